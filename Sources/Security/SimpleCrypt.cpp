/*
 * Enciphers byte arrays with an eight-byte key and reverses the process. The string overloads only
 * convert, through UTF-8 for plaintext and Base64 for ciphertext, and end in the two byte array
 * methods that do the work. A key must be set before either is called. The compression and
 * protection modes steer enciphering alone, since deciphering follows the flags stored in the
 * data.
 */
#include "Security/SimpleCrypt.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QDebug>
#include <QtGlobal>

namespace {
// Deciphering rejects any other first byte, so changing this makes values already stored
// unreadable.
constexpr char kVersion = 0x03;
constexpr int kHashSize = 20; // SHA-1
} // namespace

SimpleCrypt::SimpleCrypt()
{
    seedThreadGenerator();
}

SimpleCrypt::SimpleCrypt(quint64 key)
{
    seedThreadGenerator();
    setKey(key);
}

// qsrand seeds only the calling thread's generator, which is why each constructor does it.
void SimpleCrypt::seedThreadGenerator()
{
    // Only the random first byte of a ciphertext comes from this generator;
    // ids are drawn elsewhere from the system generator, so reseeding here
    // cannot make them repeat.
    QT_WARNING_PUSH
    QT_WARNING_DISABLE_DEPRECATED
    qsrand(uint(QDateTime::currentMSecsSinceEpoch() & 0xFFFF));
    QT_WARNING_POP
}

void SimpleCrypt::setKey(quint64 key)
{
    m_key = key;
    m_keyParts.clear();
    m_keyParts.reserve(8);
    // Least significant byte first: key 0x0102030405060708 gives the parts 08, 07, and so on to
    // 01. The cipher loops index exactly eight parts.
    for (int i = 0; i < 8; ++i)
        m_keyParts.append(char((key >> (8 * i)) & 0xFF));
}

QByteArray SimpleCrypt::encryptToByteArray(const QString& plaintext)
{
    return encryptToByteArray(plaintext.toUtf8());
}

QByteArray SimpleCrypt::encryptToByteArray(const QByteArray& plaintext)
{
    if (m_keyParts.isEmpty()) {
        qWarning() << "No key set.";
        m_lastError = ErrorNoKeySet;
        return QByteArray();
    }

    QByteArray payload = plaintext;
    char flags = CryptoFlagNone;
    if (m_compressionMode == CompressionAlways) {
        payload = qCompress(payload, 9);
        flags |= CryptoFlagCompression;
    } else if (m_compressionMode == CompressionAuto) {
        // qCompress adds a length prefix and a zlib header, so short texts often grow. At equal or
        // larger size the plain bytes are kept and the flag stays clear.
        const QByteArray compressed = qCompress(payload, 9);
        if (compressed.size() < payload.size()) {
            payload = compressed;
            flags |= CryptoFlagCompression;
        }
    }

    // The integrity block covers the payload as stored, after any compression, so deciphering can
    // check it before unpacking. The checksum goes high byte first: 0x1234 becomes 0x12, 0x34.
    QByteArray block;
    if (m_protectionMode == ProtectionChecksum) {
        flags |= CryptoFlagChecksum;
        const quint16 sum = qChecksum(payload.constData(), uint(payload.size()));
        block.append(char(sum >> 8));
        block.append(char(sum & 0xFF));
    } else if (m_protectionMode == ProtectionHash) {
        flags |= CryptoFlagHash;
        block = QCryptographicHash::hash(payload, QCryptographicHash::Sha1);
    }

    QT_WARNING_PUSH
    QT_WARNING_DISABLE_DEPRECATED
    const char randomByte = char(qrand() & 0xFF);
    QT_WARNING_POP

    QByteArray body;
    body.reserve(1 + block.size() + payload.size());
    body.append(randomByte);
    body.append(block);
    body.append(payload);

    // Each byte is mixed with its key byte and the enciphered byte before it, which carries the
    // random first byte through the whole body. With key bytes 08 and 07, the body 41 42 becomes
    // 49 (41^08) and then 0C (42^07^49).
    char previous = 0;
    for (int i = 0; i < body.size(); ++i) {
        body[i] = char(body.at(i) ^ m_keyParts.at(i % 8) ^ previous);
        previous = body.at(i);
    }

    QByteArray result;
    result.reserve(2 + body.size());
    result.append(kVersion);
    result.append(flags);
    result.append(body);
    m_lastError = ErrorNoError;
    return result;
}

// Raw ciphertext can hold any byte value, including zero. Base64 is pure ASCII, so the Latin-1
// conversions in both directions lose nothing.
QString SimpleCrypt::encryptToString(const QByteArray& plaintext)
{
    return QString::fromLatin1(encryptToByteArray(plaintext).toBase64());
}

QString SimpleCrypt::encryptToString(const QString& plaintext)
{
    return encryptToString(plaintext.toUtf8());
}

QByteArray SimpleCrypt::decryptToByteArray(const QString& cyphertext)
{
    return decryptToByteArray(QByteArray::fromBase64(cyphertext.toLatin1()));
}

QByteArray SimpleCrypt::decryptToByteArray(const QByteArray& cypher)
{
    if (m_keyParts.isEmpty()) {
        qWarning() << "No key set.";
        m_lastError = ErrorNoKeySet;
        return QByteArray();
    }
    // Three bytes are the minimum: version, flags and the random byte.
    if (cypher.size() < 3)
        return QByteArray();
    if (cypher.at(0) != kVersion) {
        m_lastError = ErrorUnknownVersion;
        qWarning() << "Invalid version or not a cyphertext.";
        return QByteArray();
    }

    const char flags = cypher.at(1);
    QByteArray body = cypher.mid(2);
    char previous = 0;
    for (int i = 0; i < body.size(); ++i) {
        // Saved before it is overwritten, because the chain runs over enciphered bytes: 0C^07^49
        // gives back 42 only with the enciphered 49, not the plain 41.
        const char enciphered = body.at(i);
        body[i] = char(enciphered ^ m_keyParts.at(i % 8) ^ previous);
        previous = enciphered;
    }
    // Has to go before the split below, which expects the integrity block at index 0.
    body.remove(0, 1); // the random byte

    QByteArray payload;
    if (flags & CryptoFlagChecksum) {
        if (body.size() < 2) {
            m_lastError = ErrorIntegrityFailed;
            return QByteArray();
        }
        // The quint8 casts matter where char is signed: a low byte of 0xFF would otherwise extend
        // to all ones and wipe out the high byte.
        const quint16 stored = quint16((quint8(body.at(0)) << 8) | quint8(body.at(1)));
        payload = body.mid(2);
        if (qChecksum(payload.constData(), uint(payload.size())) != stored) {
            m_lastError = ErrorIntegrityFailed;
            return QByteArray();
        }
    } else if (flags & CryptoFlagHash) {
        // A body shorter than the digest is reported as damaged before it is split.
        if (body.size() < kHashSize) {
            m_lastError = ErrorIntegrityFailed;
            return QByteArray();
        }
        const QByteArray stored = body.left(kHashSize);
        payload = body.mid(kHashSize);
        if (QCryptographicHash::hash(payload, QCryptographicHash::Sha1) != stored) {
            m_lastError = ErrorIntegrityFailed;
            return QByteArray();
        }
    } else {
        payload = body;
    }

    // Unpacking comes last because the checksum or digest was taken over the compressed bytes.
    if (flags & CryptoFlagCompression)
        payload = qUncompress(payload);

    m_lastError = ErrorNoError;
    return payload;
}

// A failed decipher yields an empty byte array and so an empty string.
QString SimpleCrypt::decryptToString(const QByteArray& cypher)
{
    return QString::fromUtf8(decryptToByteArray(cypher));
}

QString SimpleCrypt::decryptToString(const QString& cyphertext)
{
    return QString::fromUtf8(decryptToByteArray(cyphertext));
}
