/*
 * Checks Brisel_AES against published AES-128-CBC vectors and pins down which key files it
 * accepts. The tests write a key file, build the cipher from its path or from the environment
 * variable, and compare the bytes that come out. A message has one layout in both directions: a
 * 16-byte vector, then the ciphertext. A refused key shows twice, as a line on standard output and
 * as a std::runtime_error, so the refusal cases capture output around the constructor.
 */
#include "brisel/test_runtime.h"
#include "gui/uis/windows/main_window/crypt.h"

#include <QDate>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::Not;

// AES-128-CBC example vectors of NIST SP 800-38A (F.2.1): key, vector, two blocks.
const QByteArray nistKeyHex = "2b7e151628aed2a6abf7158809cf4f3c";
// Decoded to bytes here, while the key stays hex text because the tests store it in a file both as
// text and decoded.
const QByteArray nistIv = QByteArray::fromHex("000102030405060708090a0b0c0d0e0f");
const QByteArray nistPlain = QByteArray::fromHex("6bc1bee22e409f96e93d7e117393172a"
                                                 "ae2d8a571e03ac9c9eb76fac45af8e51");
const QByteArray nistCipher = QByteArray::fromHex("7649abac8119b246cee98e9b12e9197d"
                                                  "5086cb9b507219ee95db113a917678b2");

class AesCipher : public ::testing::Test {
protected:
    // The default mode matters: the cipher refuses a key file that its group or others can read. A
    // second call within a test would replace the first file.
    fs::path writeKeyFile(const std::string& content,
                          fs::perms mode = fs::perms::owner_read | fs::perms::owner_write) {
        const fs::path path = runtime_.root() / "aes.key";
        std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
        // Replaces the mode the file was created with, so the umask has no say in what the cipher
        // sees.
        fs::permissions(path, mode);
        return path;
    }
    static QString q(const fs::path& path) { return QString::fromStdString(path.string()); }

    brisel::testing::TempRuntime runtime_;
};

TEST_F(AesCipher, decryptsTheStandardVectorsWithAHexKeyFile) {
    // The newline makes the file 33 characters long, and it must still count as a 16-byte key.
    const Brisel_AES aes(q(writeKeyFile(nistKeyHex.toStdString() + "\n")));
    // A CBC block depends on no later block, so the message cut to 32 bytes still gives the first
    // plaintext block.
    EXPECT_EQ(aes.aes_cbc_decrypt(nistIv + nistCipher.left(16)), nistPlain.left(16));
    EXPECT_EQ(aes.aes_cbc_decrypt(nistIv + nistCipher), nistPlain) << "48 bytes give 32";
}

TEST_F(AesCipher, rawKeyFileNamedByTheEnvironmentGivesTheSameCipher) {
    const fs::path path = writeKeyFile(QByteArray::fromHex(nistKeyHex).toStdString());
    ::setenv(Brisel_AES::keyFileVariable, path.c_str(), 1);
    // The key file is named by the variable alone here. Unsetting it before the decryption shows
    // that the finished cipher no longer needs it.
    const Brisel_AES aes;
    ::unsetenv(Brisel_AES::keyFileVariable);
    EXPECT_EQ(aes.aes_cbc_decrypt(nistIv + nistCipher.left(16)), nistPlain.left(16));
}

TEST_F(AesCipher, encryptKeepsTheFirstBlockUnderAFreshVector) {
    const Brisel_AES aes(q(writeKeyFile(nistKeyHex.toStdString())));
    // Two and a half blocks go in, but the result is 32 bytes: 16 of vector and 16 of ciphertext.
    // The 24 'z' bytes are dropped without an error.
    const QByteArray data = QByteArray("0123456789abcdef") + QByteArray(24, 'z'); // 40 bytes
    const QByteArray first = aes.aes_cbc_encrypt(data);
    const QByteArray second = aes.aes_cbc_encrypt(data);
    ASSERT_EQ(first.size(), 32);
    ASSERT_EQ(second.size(), 32);
    EXPECT_NE(first.left(16), second.left(16)) << "each message draws its own vector";
    EXPECT_NE(first.mid(16), second.mid(16));
    EXPECT_EQ(aes.aes_cbc_decrypt(first), data.left(16));
    EXPECT_EQ(aes.aes_cbc_decrypt(second), data.left(16));
}

TEST_F(AesCipher, lengthsThatAreNoWholeBlockAreRefused) {
    const Brisel_AES aes(q(writeKeyFile(nistKeyHex.toStdString())));
    for (int size : {0, 1, 15}) {
        EXPECT_THROW(aes.aes_cbc_encrypt(QByteArray(size, 'a')), std::invalid_argument) << size;
    }
    // 0 and 15 bytes are too short for the vector, and 17, 31 and 47 end in a partial block.
    for (int size : {0, 15, 17, 31, 47}) {
        EXPECT_THROW(aes.aes_cbc_decrypt(QByteArray(size, 'a')), std::invalid_argument) << size;
    }
    EXPECT_TRUE(aes.aes_cbc_decrypt(nistIv).isEmpty()) << "a vector alone has no ciphertext";
}

TEST_F(AesCipher, makeDataIsFillerThenTodaysDate) {
    const Brisel_AES aes(q(writeKeyFile(nistKeyHex.toStdString())));
    // The date is taken on both sides of the call, so a run that crosses midnight still passes.
    const QString before = QDate::currentDate().toString(QStringLiteral("yyyyMMdd"));
    const QByteArray data = aes.make_data();
    const QString after = QDate::currentDate().toString(QStringLiteral("yyyyMMdd"));
    ASSERT_EQ(data.size(), 16);
    EXPECT_EQ(data.left(8), QByteArray(8, '#'));
    EXPECT_TRUE(data.mid(8) == before.toLatin1() || data.mid(8) == after.toLatin1())
        << data.toStdString();
}

struct BadKey {
    const char* name;
    std::string content;
    fs::perms mode;
    std::string line; // followed by the key file's path
};

// Lets gtest name the case in its messages instead of dumping the bytes of the struct.
void PrintTo(const BadKey& c, std::ostream* out) {
    *out << c.name;
}

class AesKeyRefused : public AesCipher, public ::testing::WithParamInterface<BadKey> {};

TEST_P(AesKeyRefused, withALineThatNeverShowsTheKey) {
    const BadKey& c = GetParam();
    const fs::path path = writeKeyFile(c.content, c.mode);
    ::testing::internal::CaptureStdout();
    EXPECT_THROW(Brisel_AES{q(path)}, std::runtime_error);
    const std::string out = ::testing::internal::GetCapturedStdout();
    // Compares the whole output, so an additional line would fail the test too.
    EXPECT_EQ(out, c.line + path.string() + "\n");
    // These are the first digits of the key, with which four of the five files begin.
    EXPECT_THAT(out, Not(HasSubstr("2b7e1516")));
}

const fs::perms ownerOnly = fs::perms::owner_read | fs::perms::owner_write;
const std::string notOwnerOnly = "AES key file must be readable by its owner only: ";
const std::string noKey = "AES key file holds no 16-byte key: ";

// The first two hold a good key and fail on the mode alone. The others have a good mode but no key
// of 16 bytes: 30 digits make 15 bytes, 40 digits make 20, and 32 letters 'g' have the right
// length but are not hex.
INSTANTIATE_TEST_SUITE_P(
    Cases, AesKeyRefused,
    ::testing::Values(BadKey{"groupReadable", nistKeyHex.toStdString(),
                             ownerOnly | fs::perms::group_read, notOwnerOnly},
                      BadKey{"worldReadable", nistKeyHex.toStdString(),
                             ownerOnly | fs::perms::others_read, notOwnerOnly},
                      BadKey{"shortHex", nistKeyHex.left(30).toStdString(), ownerOnly, noKey},
                      BadKey{"notHex", std::string(32, 'g'), ownerOnly, noKey},
                      BadKey{"tooLong", nistKeyHex.toStdString() + "2b7e1516", ownerOnly, noKey}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(AesCipher, unsetOrMissingKeyFileIsRefused) {
    ::unsetenv(Brisel_AES::keyFileVariable);
    ::testing::internal::CaptureStdout();
    EXPECT_THROW(Brisel_AES{}, std::runtime_error);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(),
              "AES key file not configured: set BRISEL_AES_KEY_FILE\n");
    // Runs after the capture has ended, so just the exception is checked here, not the line.
    EXPECT_THROW(Brisel_AES{q(runtime_.root() / "none.key")}, std::runtime_error);
}

} // namespace
