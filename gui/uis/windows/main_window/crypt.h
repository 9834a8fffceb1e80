#pragma once
// AES-128-CBC on single blocks: a message is a fresh random 16-byte vector followed by the
// ciphertext, with no length field and no padding. The key is a deployment setting: a file
// named by BRISEL_AES_KEY_FILE (or given to the constructor) holding 16 raw bytes or 32 hex
// digits, readable by its owner only. The key is never printed.

#include <QByteArray>
#include <QString>

#include <array>
#include <cstdint>

class Brisel_AES {
public:
    static constexpr const char* keyFileVariable = "BRISEL_AES_KEY_FILE";

    // Loads the key from the file BRISEL_AES_KEY_FILE names; throws when it is unset,
    // unreadable, readable by others or not a 16-byte key.
    Brisel_AES();
    explicit Brisel_AES(const QString& keyFile);
    ~Brisel_AES();
    Brisel_AES(const Brisel_AES&) = delete;
    Brisel_AES& operator=(const Brisel_AES&) = delete;

    // The first 16 bytes of data under a fresh vector: 32 bytes. Throws
    // std::invalid_argument for less than one block.
    QByteArray aes_cbc_encrypt(const QByteArray& data) const;

    // Vector, then whole ciphertext blocks: the plaintext, unpadded. Exactly 16 bytes give
    // an empty result; a short vector or a partial block throws std::invalid_argument.
    QByteArray aes_cbc_decrypt(const QByteArray& data) const;

    // Eight filler bytes '#' followed by today's local date as "YYYYMMDD".
    QByteArray make_data() const;

private:
    std::array<std::uint8_t, 16> key{};
};
