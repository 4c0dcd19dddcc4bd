#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

// Detached Ed25519 signatures in the minisign format, as the maker signs
// releases and firmware images. Everything read here comes from outside:
// every length is checked before use, nothing is trusted.
namespace minisign {

constexpr int kKeyIdBytes = 8;
constexpr int kPublicKeyBytes = 32;
constexpr int kSignatureBytes = 64;
// A signature file is four short lines; anything much longer is not one.
constexpr int kMaximumSignatureFileBytes = 8192;
// Signatures over the file itself ("Ed") need it whole in memory; larger
// files must be signed prehashed ("ED", minisign's default).
constexpr qint64 kMaximumLegacyMessageBytes = 64LL * 1024 * 1024;

struct PublicKey
{
    QByteArray keyId; // 8 bytes, as stored (little-endian)
    QByteArray key;   // 32 bytes
    // The key id as minisign prints it: 16 upper-case hexadecimal digits.
    QString idText() const;
};

struct Signature
{
    bool prehashed = false; // "ED": the signed message is BLAKE2b-512 of the file
    QByteArray keyId;
    QByteArray signature;
    QByteArray trustedComment; // without the "trusted comment: " prefix
    QByteArray globalSignature;
};

// A key as a bare base64 line or as a minisign public-key file (an
// "untrusted comment:" line, then the base64 line).
bool parsePublicKey(const QByteArray& text, PublicKey* key, QString* failure = nullptr);
bool parseSignature(const QByteArray& text, Signature* signature, QString* failure = nullptr);

enum class Outcome {
    Verified,
    Unreadable, // the file or its signature file cannot be read
    Malformed,  // the signature file is not one
    UnknownKey, // made with a key that is not trusted
    Mismatch,   // a trusted key, but the bytes or the trusted comment do not match
    TooLarge,   // a legacy signature over a file too large to check
};

struct Verification
{
    Outcome outcome = Outcome::Unreadable;
    QString keyId;  // of the trusted key that verified it
    QString reason; // for the log
    bool ok() const { return outcome == Outcome::Verified; }
};

// Checks `data` or the file at `path` against the signature text with any
// of `keys`.
Verification verifyData(const QByteArray& data, const QByteArray& signatureText, const QList<PublicKey>& keys);
Verification verifyFile(const QString& path, const QByteArray& signatureText, const QList<PublicKey>& keys);

} // namespace minisign
