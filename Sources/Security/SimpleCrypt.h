#pragma once

#include <QByteArray>
#include <QString>
#include <QVector>

// Small symmetric cipher for short values kept in the settings file (the
// cloud password, the WiFi configurations). A 64-bit key is mixed into the
// data with a chained XOR; a random first byte makes equal plaintexts differ,
// and a checksum or a SHA-1 digest tells a wrong key or damaged data.
//
// Ciphertext: version byte 0x03, flags byte (CryptoFlag bits), enciphered
// body = random byte, integrity block, payload (optionally compressed).
class SimpleCrypt
{
public:
    enum CompressionMode {
        CompressionAuto = 0, // compress only when that makes the data shorter
        CompressionAlways = 1,
        CompressionNever = 2
    };
    enum IntegrityProtectionMode {
        ProtectionNone = 0,
        ProtectionChecksum = 1, // 16-bit checksum
        ProtectionHash = 2      // SHA-1
    };
    enum Error { ErrorNoError = 0, ErrorNoKeySet = 1, ErrorUnknownVersion = 2, ErrorIntegrityFailed = 3 };
    enum CryptoFlag {
        CryptoFlagNone = 0x00,
        CryptoFlagCompression = 0x01,
        CryptoFlagChecksum = 0x02,
        CryptoFlagHash = 0x04
    };

    SimpleCrypt();
    explicit SimpleCrypt(quint64 key);

    void setKey(quint64 key);
    void setCompressionMode(CompressionMode mode) { m_compressionMode = mode; }
    void setIntegrityProtectionMode(IntegrityProtectionMode mode) { m_protectionMode = mode; }

    QByteArray encryptToByteArray(const QByteArray& plaintext);
    QByteArray encryptToByteArray(const QString& plaintext);
    QString encryptToString(const QByteArray& plaintext);
    QString encryptToString(const QString& plaintext);

    QByteArray decryptToByteArray(const QByteArray& cypher);
    QByteArray decryptToByteArray(const QString& cyphertext);
    QString decryptToString(const QByteArray& cypher);
    QString decryptToString(const QString& cyphertext);

    // Result of the last encipher or decipher call.
    Error lastError() const { return m_lastError; }
    bool hasKey() const { return !m_keyParts.isEmpty(); }

private:
    static void seedThreadGenerator();

    quint64 m_key = 0;
    QVector<char> m_keyParts; // K0 = least significant byte of the key .. K7
    CompressionMode m_compressionMode = CompressionAuto;
    IntegrityProtectionMode m_protectionMode = ProtectionChecksum;
    Error m_lastError = ErrorNoError;
};
