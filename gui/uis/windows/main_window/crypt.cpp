/*
 * Loads a 16-byte AES key from a deployment file and uses it to encrypt or decrypt short messages
 * with OpenSSL. Construction runs in a fixed order: the path is found, the file's type and
 * permissions are checked, then its content is read and decoded, and a failure at any of these
 * steps prints a line and throws, so no object exists without a key. Encryption and decryption
 * then share one cipher routine and differ in where the vector comes from.
 */
#include "gui/uis/windows/main_window/crypt.h"

#include "gui/core/Console.h"

#include <QDate>
#include <QFile>

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <memory>
#include <stdexcept>
#include <sys/stat.h>

namespace {

constexpr int blockSize = 16;
constexpr char fillerByte = '#';

using CipherContext = std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)>;

// Prints the reason and throws the same text. Callers pass the variable name or the file path,
// never key content. Being noreturn, it lets them go on without a return of their own.
[[noreturn]] void refuseKey(const QString& line) {
    brisel::consoleLine(line);
    throw std::runtime_error(line.toStdString());
}

QString configuredKeyFile() {
    const char* path = std::getenv(Brisel_AES::keyFileVariable);
    if (path == nullptr || *path == '\0') {
        refuseKey(QStringLiteral("AES key file not configured: set ") +
                  QLatin1String(Brisel_AES::keyFileVariable));
    }
    return QString::fromLocal8Bit(path);
}

// Mode 0600 passes while 0640 is refused, since one group or other bit is enough. stat follows
// symbolic links, so the target's type and mode are what count.
void requireOwnerOnly(const QString& keyFile) {
    struct stat info {};
    const QByteArray native = QFile::encodeName(keyFile);
    if (::stat(native.constData(), &info) != 0 || !S_ISREG(info.st_mode)) {
        refuseKey(QStringLiteral("AES key file not found: ") + keyFile);
    }
    if ((info.st_mode & (S_IRWXG | S_IRWXO)) != 0) {
        refuseKey(QStringLiteral("AES key file must be readable by its owner only: ") + keyFile);
    }
}

// 16 raw bytes, or 32 hex digits with optional surrounding white space.
bool decodeKey(const QByteArray& content, std::array<std::uint8_t, 16>& key) {
    QByteArray bytes = content;
    // The length alone picks the format: exactly 16 bytes are taken raw, untrimmed, even if they
    // look like hex. 32 digits and a newline (33 bytes) trim to 32 and decode to 16, but a raw key
    // with a newline (17 bytes) is refused.
    if (content.size() != blockSize) {
        const QByteArray hex = content.trimmed();
        if (hex.size() != 2 * blockSize ||
            !std::all_of(hex.begin(), hex.end(), [](char c) { return std::isxdigit(c) != 0; })) {
            return false;
        }
        bytes = QByteArray::fromHex(hex);
    }
    std::copy(bytes.begin(), bytes.end(), key.begin());
    OPENSSL_cleanse(bytes.data(), static_cast<std::size_t>(bytes.size()));
    return true;
}

QByteArray runCipher(const std::array<std::uint8_t, 16>& key, const unsigned char* iv,
                     const unsigned char* input, int length, bool encrypt) {
    CipherContext context(EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free);
    QByteArray output(length, '\0');
    auto* out = reinterpret_cast<unsigned char*>(output.data());
    int written = 0;
    int finalWritten = 0;
    // With padding off, the output is as long as the input, which is what the buffer is sized for;
    // with padding, 16 bytes would encrypt to 32 and overrun it. In return, the length must be a
    // multiple of 16 or the final step fails.
    if (!context ||
        EVP_CipherInit_ex(context.get(), EVP_aes_128_cbc(), nullptr, key.data(), iv,
                          encrypt ? 1 : 0) != 1 ||
        EVP_CIPHER_CTX_set_padding(context.get(), 0) != 1 ||
        EVP_CipherUpdate(context.get(), out, &written, input, length) != 1 ||
        EVP_CipherFinal_ex(context.get(), out + written, &finalWritten) != 1) {
        throw std::runtime_error("AES-128-CBC failed");
    }
    output.resize(written + finalWritten);
    return output;
}

const unsigned char* bytesOf(const QByteArray& data) {
    return reinterpret_cast<const unsigned char*>(data.constData());
}

} // namespace

Brisel_AES::Brisel_AES() : Brisel_AES(configuredKeyFile()) {}

Brisel_AES::Brisel_AES(const QString& keyFile) {
    requireOwnerOnly(keyFile);
    QFile file(keyFile);
    if (!file.open(QIODevice::ReadOnly)) {
        refuseKey(QStringLiteral("AES key file cannot be read: ") + keyFile);
    }
    QByteArray content = file.read(4 * blockSize);
    const bool decoded = decodeKey(content, key);
    // Wiped before the result is tested, because refuseKey throws and would skip it.
    OPENSSL_cleanse(content.data(), static_cast<std::size_t>(content.size()));
    if (!decoded) {
        refuseKey(QStringLiteral("AES key file holds no 16-byte key: ") + keyFile);
    }
}

Brisel_AES::~Brisel_AES() {
    OPENSSL_cleanse(key.data(), key.size());
}

QByteArray Brisel_AES::aes_cbc_encrypt(const QByteArray& data) const {
    if (data.size() < blockSize) {
        throw std::invalid_argument("AES-128-CBC needs one whole 16-byte block");
    }
    unsigned char iv[blockSize];
    if (RAND_bytes(iv, blockSize) != 1) {
        throw std::runtime_error("no secure random bytes for the initialisation vector");
    }
    QByteArray message(reinterpret_cast<const char*>(iv), blockSize);
    // The vector stays in front of the ciphertext because aes_cbc_decrypt reads it from there.
    message += runCipher(key, iv, bytesOf(data), blockSize, true);
    return message;
}

QByteArray Brisel_AES::aes_cbc_decrypt(const QByteArray& data) const {
    if (data.size() < blockSize || data.size() % blockSize != 0) {
        throw std::invalid_argument(
            "AES-128-CBC needs a 16-byte vector followed by whole 16-byte blocks");
    }
    // For 48 bytes, the first 16 serve as the vector and the other 32 are decrypted.
    return runCipher(key, bytesOf(data), bytesOf(data) + blockSize,
                     static_cast<int>(data.size()) - blockSize, false);
}

QByteArray Brisel_AES::make_data() const {
    const QDate today = QDate::currentDate();
    const QString digits =
        QString::asprintf("%04d%02d%02d", today.year(), today.month(), today.day());
    // The date gives 8 digits, so 16 - 8 = 8 fillers complete the single block that
    // aes_cbc_encrypt requires.
    return QByteArray(blockSize - digits.size(), fillerByte) + digits.toLatin1();
}
