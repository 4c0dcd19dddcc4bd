/*
 * Makes an Ed25519 key pair with a random eight-byte id and renders it as minisign text. The id
 * goes into both the public key line and each signature line, which ties a signature to its key. A
 * scoped object hands the public key file to the release keys and withdraws test keys when it
 * ends.
 */
#include "support/TestSigningKey.h"

#include "Update/Signing/ReleaseKeys.h"

#include <QFile>
#include <sodium.h>

namespace quelto::test {

namespace {
const unsigned char* bytes(const QByteArray& b)
{
    return reinterpret_cast<const unsigned char*>(b.constData());
}

QByteArray detached(const QByteArray& message, const QByteArray& secretKey)
{
    QByteArray signature(crypto_sign_BYTES, Qt::Uninitialized);
    crypto_sign_detached(reinterpret_cast<unsigned char*>(signature.data()), nullptr, bytes(message),
                         static_cast<unsigned long long>(message.size()), bytes(secretKey));
    return signature;
}
} // namespace

TestSigningKey::TestSigningKey()
{
    // A repeated sodium_init() returns 1, so only a negative result is a failure and further keys
    // can be made in one process.
    if (sodium_init() < 0)
        qFatal("libsodium cannot start");
    publicKey.resize(crypto_sign_PUBLICKEYBYTES);
    secretKey.resize(crypto_sign_SECRETKEYBYTES);
    crypto_sign_keypair(reinterpret_cast<unsigned char*>(publicKey.data()),
                        reinterpret_cast<unsigned char*>(secretKey.data()));
    keyId.resize(8);
    randombytes_buf(keyId.data(), size_t(keyId.size()));
}

QByteArray TestSigningKey::publicKeyLine() const
{
    // 2 + 8 + 32 = 42 bytes, which gives 56 base64 characters without padding.
    return (QByteArray("Ed") + keyId + publicKey).toBase64();
}

QByteArray TestSigningKey::publicKeyFile() const
{
    return "untrusted comment: minisign public key " + idText().toLatin1() + "\n" + publicKeyLine() + "\n";
}

QString TestSigningKey::idText() const
{
    QByteArray reversed;
    // The id prints as a little-endian number, last byte first: bytes 01 02 ... 08 read
    // 0807060504030201.
    for (int i = keyId.size() - 1; i >= 0; --i)
        reversed.append(keyId.at(i));
    return QString::fromLatin1(reversed.toHex().toUpper());
}

QByteArray TestSigningKey::sign(const QByteArray& data, bool prehashed, const QByteArray& trustedComment) const
{
    QByteArray message = data;
    if (prehashed) {
        // The signature then covers the 64-byte BLAKE2b hash; resizing detaches message, so data
        // still holds the full input to hash.
        message.resize(crypto_generichash_BYTES_MAX);
        crypto_generichash(reinterpret_cast<unsigned char*>(message.data()), crypto_generichash_BYTES_MAX, bytes(data),
                           static_cast<unsigned long long>(data.size()), nullptr, 0);
    }
    const QByteArray signature = detached(message, secretKey);
    // The second signature covers the first one's raw bytes followed by the comment, so changing
    // either invalidates it.
    const QByteArray global = detached(signature + trustedComment, secretKey);
    return "untrusted comment: signature from a test key\n"
           + (QByteArray(prehashed ? "ED" : "Ed") + keyId + signature).toBase64()
           + "\ntrusted comment: " + trustedComment + "\n" + global.toBase64() + "\n";
}

bool TestSigningKey::signFile(const QString& path, bool prehashed) const
{
    QFile in(path);
    if (!in.open(QIODevice::ReadOnly))
        return false;
    QFile out(path + ".minisig");
    if (!out.open(QIODevice::WriteOnly))
        return false;
    const QByteArray text = sign(in.readAll(), prehashed);
    return out.write(text) == text.size();
}

ScopedTrustedKey::ScopedTrustedKey(const TestSigningKey& key)
{
    added = ReleaseKeys::trustForTesting(key.publicKeyFile());
}

ScopedTrustedKey::~ScopedTrustedKey()
{
    ReleaseKeys::forgetTestKeys();
}

} // namespace quelto::test
