/*
 * Checks detached Ed25519 signatures in the minisign text format against a caller's list of public
 * keys, for bytes in memory or a file on disk. Both entry points parse the signature text first,
 * then settle what was signed, either the content itself or its BLAKE2b-512 hash, and hand that
 * message to one shared check. That check picks the key by its id and tests two signatures in
 * turn: one over the message, one over the trusted comment. Parsing and verification report
 * failure through return values and a reason text; no state is kept between calls, apart from
 * libsodium's own initialisation.
 */
#include "Update/Signing/Minisign.h"

#include <QFile>
#include <sodium.h>

namespace minisign {

namespace {

const QByteArray kUntrusted = QByteArrayLiteral("untrusted comment:");
// The trailing space belongs to the prefix: parseSignature cuts off exactly this many characters,
// and what remains has to be the comment as it was signed.
const QByteArray kTrusted = QByteArrayLiteral("trusted comment: ");
constexpr int kAlgorithmBytes = 2;
constexpr int kKeyLineBytes = kAlgorithmBytes + kKeyIdBytes + kPublicKeyBytes;
constexpr int kSignatureLineBytes = kAlgorithmBytes + kKeyIdBytes + kSignatureBytes;
constexpr int kPrehashBytes = 64; // BLAKE2b-512

void fail(QString* failure, const QString& why)
{
    // Callers that don't care about the reason may pass null.
    if (failure != nullptr)
        *failure = why;
}

// Lines without their line ends; trailing empty lines dropped.
QList<QByteArray> lines(const QByteArray& text)
{
    // The text "a\r\nb\n" splits into "a\r", "b" and "", and ends up as "a" and "b". Carriage
    // returns go first, so that a last line holding just "\r" also counts as empty below. Empty
    // lines in the middle stay and count towards the line totals the parsers check.
    QList<QByteArray> result = text.split('\n');
    for (QByteArray& line : result) {
        if (line.endsWith('\r'))
            line.chop(1);
    }
    while (!result.isEmpty() && result.last().isEmpty())
        result.removeLast();
    return result;
}

// Decodes one line that must yield exactly expectedBytes; out is left untouched on failure.
bool strictBase64(const QByteArray& line, int expectedBytes, QByteArray* out)
{
    const QByteArray trimmed = line.trimmed();
    // The bound is the padded base64 length: for 64 bytes, 4 * ((64 + 2) / 3) = 88 characters.
    // Longer input is turned away before any decoding.
    if (trimmed.isEmpty() || trimmed.size() > 4 * ((expectedBytes + 2) / 3))
        return false;
    const QByteArray::FromBase64Result decoded =
        QByteArray::fromBase64Encoding(trimmed, QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded || decoded.decoded.size() != expectedBytes)
        return false;
    *out = decoded.decoded;
    return true;
}

bool sodiumReady()
{
    // sodium_init returns 0 the first time, 1 when it has already run and -1 on failure, so
    // calling this repeatedly is fine.
    return sodium_init() >= 0;
}

bool verifyDetached(const QByteArray& signature, const QByteArray& message, const QByteArray& key)
{
    // libsodium takes the signature and key as bare pointers and reads fixed lengths from them; a
    // shorter array would be read past its end.
    if (signature.size() != kSignatureBytes || key.size() != kPublicKeyBytes)
        return false;
    return crypto_sign_verify_detached(reinterpret_cast<const unsigned char*>(signature.constData()),
                                       reinterpret_cast<const unsigned char*>(message.constData()),
                                       static_cast<unsigned long long>(message.size()),
                                       reinterpret_cast<const unsigned char*>(key.constData()))
           == 0;
}

// The result points into the caller's list and is valid as long as that list is. The id merely
// selects a key and proves nothing by itself. With two keys of the same id, the first of the right
// length is used and the second is not tried.
const PublicKey* keyFor(const Signature& signature, const QList<PublicKey>& keys)
{
    for (const PublicKey& key : keys) {
        if (key.keyId == signature.keyId && key.key.size() == kPublicKeyBytes)
            return &key;
    }
    return nullptr;
}

// Key ids are stored lowest byte first and shown as a number, highest byte first: the bytes 01 02
// AB become "AB0201".
QString idText(const QByteArray& keyId)
{
    QByteArray reversed;
    for (int i = keyId.size() - 1; i >= 0; --i)
        reversed.append(keyId.at(i));
    return QString::fromLatin1(reversed.toHex().toUpper());
}

// The part both entry points share once the signed message is known.
Verification check(const Signature& signature, const QByteArray& message, const QList<PublicKey>& keys)
{
    Verification result;
    const PublicKey* key = keyFor(signature, keys);
    if (key == nullptr) {
        result.outcome = Outcome::UnknownKey;
        result.reason = QStringLiteral("signed with key %1, which is not trusted").arg(idText(signature.keyId));
        return result;
    }
    if (!sodiumReady()) {
        result.outcome = Outcome::Mismatch;
        result.reason = QStringLiteral("the signature library cannot start");
        return result;
    }
    if (!verifyDetached(signature.signature, message, key->key)) {
        result.outcome = Outcome::Mismatch;
        result.reason = QStringLiteral("the signature does not match the file");
        return result;
    }
    // The trusted comment is signed apart: it must not be swapped either.
    if (!verifyDetached(signature.globalSignature, signature.signature + signature.trustedComment, key->key)) {
        result.outcome = Outcome::Mismatch;
        result.reason = QStringLiteral("the trusted comment does not match its signature");
        return result;
    }
    result.outcome = Outcome::Verified;
    result.keyId = key->idText();
    return result;
}

// Hashes from the file's current position in 64 KiB pieces, so memory use doesn't grow with the
// file. An empty file gives the hash of empty input, not an error.
bool prehashFile(QFile& file, QByteArray* hash)
{
    crypto_generichash_state state;
    if (crypto_generichash_init(&state, nullptr, 0, kPrehashBytes) != 0)
        return false;
    QByteArray buffer(64 * 1024, Qt::Uninitialized);
    for (;;) {
        const qint64 n = file.read(buffer.data(), buffer.size());
        if (n < 0)
            return false;
        if (n == 0)
            break;
        crypto_generichash_update(&state, reinterpret_cast<const unsigned char*>(buffer.constData()),
                                  static_cast<unsigned long long>(n));
    }
    hash->resize(kPrehashBytes);
    return crypto_generichash_final(&state, reinterpret_cast<unsigned char*>(hash->data()), kPrehashBytes) == 0;
}

// Must use the same length and no key, as prehashFile does, or the same content would verify from
// disk and fail from memory.
QByteArray prehash(const QByteArray& data)
{
    QByteArray hash(kPrehashBytes, Qt::Uninitialized);
    crypto_generichash(reinterpret_cast<unsigned char*>(hash.data()), kPrehashBytes,
                       reinterpret_cast<const unsigned char*>(data.constData()),
                       static_cast<unsigned long long>(data.size()), nullptr, 0);
    return hash;
}

Verification malformed(const QString& why)
{
    Verification result;
    result.outcome = Outcome::Malformed;
    result.reason = why;
    return result;
}

} // namespace

QString PublicKey::idText() const
{
    // Unqualified, the name would find this member instead of the free function.
    return minisign::idText(keyId);
}

// Accepts the bare key line or a comment line followed by it. The key is written after the last
// check, so a failure leaves it as it was.
bool parsePublicKey(const QByteArray& text, PublicKey* key, QString* failure)
{
    if (text.size() > kMaximumSignatureFileBytes) {
        fail(failure, QStringLiteral("a public key file is not this long"));
        return false;
    }
    const QList<QByteArray> all = lines(text);
    QByteArray keyLine;
    if (all.size() == 1) {
        keyLine = all.first();
    } else if (all.size() == 2 && all.first().startsWith(kUntrusted)) {
        keyLine = all.at(1);
    } else {
        fail(failure, QStringLiteral("not a public key: expected a comment line and a key line"));
        return false;
    }
    QByteArray raw;
    if (!strictBase64(keyLine, kKeyLineBytes, &raw)) {
        fail(failure, QStringLiteral("the key line is not %1 bytes of base64").arg(kKeyLineBytes));
        return false;
    }
    if (raw.left(kAlgorithmBytes) != "Ed") {
        fail(failure, QStringLiteral("not an Ed25519 key"));
        return false;
    }
    key->keyId = raw.mid(kAlgorithmBytes, kKeyIdBytes);
    key->key = raw.mid(kAlgorithmBytes + kKeyIdBytes, kPublicKeyBytes);
    return true;
}

// Expects an untrusted comment, the signature, the trusted comment and the signature over that
// comment, in this order. The output is filled in after all checks, never halfway.
bool parseSignature(const QByteArray& text, Signature* signature, QString* failure)
{
    if (text.size() > kMaximumSignatureFileBytes) {
        fail(failure, QStringLiteral("a signature file is not this long"));
        return false;
    }
    const QList<QByteArray> all = lines(text);
    if (all.size() != 4) {
        fail(failure, QStringLiteral("a signature file has four lines, this one %1").arg(all.size()));
        return false;
    }
    if (!all.at(0).startsWith(kUntrusted)) {
        fail(failure, QStringLiteral("the first line is no untrusted comment"));
        return false;
    }
    QByteArray raw;
    if (!strictBase64(all.at(1), kSignatureLineBytes, &raw)) {
        fail(failure, QStringLiteral("the signature line is not %1 bytes of base64").arg(kSignatureLineBytes));
        return false;
    }
    // "Ed" means the content itself was signed, "ED" that its hash was; the case of the second
    // letter decides which message gets verified.
    const QByteArray algorithm = raw.left(kAlgorithmBytes);
    if (algorithm != "Ed" && algorithm != "ED") {
        fail(failure, QStringLiteral("unknown signature algorithm"));
        return false;
    }
    if (!all.at(2).startsWith(kTrusted)) {
        fail(failure, QStringLiteral("the third line is no trusted comment"));
        return false;
    }
    QByteArray global;
    if (!strictBase64(all.at(3), kSignatureBytes, &global)) {
        fail(failure, QStringLiteral("the comment's signature is not %1 bytes of base64").arg(kSignatureBytes));
        return false;
    }
    signature->prehashed = algorithm == "ED";
    signature->keyId = raw.mid(kAlgorithmBytes, kKeyIdBytes);
    signature->signature = raw.mid(kAlgorithmBytes + kKeyIdBytes, kSignatureBytes);
    signature->trustedComment = all.at(2).mid(kTrusted.size());
    signature->globalSignature = global;
    return true;
}

Verification verifyData(const QByteArray& data, const QByteArray& signatureText, const QList<PublicKey>& keys)
{
    Signature signature;
    QString why;
    if (!parseSignature(signatureText, &signature, &why))
        return malformed(why);
    // Unhashed signatures need the whole content as one message, hence the size limit; prehashed
    // ones have none here.
    if (!signature.prehashed && data.size() > kMaximumLegacyMessageBytes) {
        Verification result;
        result.outcome = Outcome::TooLarge;
        result.reason = QStringLiteral("a file this large must be signed prehashed");
        return result;
    }
    // Has to come before prehash, which already uses libsodium.
    if (!sodiumReady())
        return malformed(QStringLiteral("the signature library cannot start"));
    return check(signature, signature.prehashed ? prehash(data) : data, keys);
}

Verification verifyFile(const QString& path, const QByteArray& signatureText, const QList<PublicKey>& keys)
{
    Signature signature;
    QString why;
    // Parsing comes before opening the file, so a malformed signature is reported as such even
    // when the file can't be read.
    if (!parseSignature(signatureText, &signature, &why))
        return malformed(why);
    Verification result;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        result.outcome = Outcome::Unreadable;
        result.reason = QStringLiteral("cannot read %1").arg(path);
        return result;
    }
    if (!sodiumReady())
        return malformed(QStringLiteral("the signature library cannot start"));
    QByteArray message;
    if (signature.prehashed) {
        if (!prehashFile(file, &message)) {
            result.outcome = Outcome::Unreadable;
            result.reason = QStringLiteral("cannot read %1").arg(path);
            return result;
        }
    } else {
        if (file.size() > kMaximumLegacyMessageBytes) {
            result.outcome = Outcome::TooLarge;
            result.reason = QStringLiteral("a file this large must be signed prehashed");
            return result;
        }
        // Asks for one byte more than allowed: a file that grew after the size check shows up as
        // limit + 1 bytes and is refused rather than verified cut short.
        message = file.read(kMaximumLegacyMessageBytes + 1);
        if (message.size() > kMaximumLegacyMessageBytes || file.error() != QFile::NoError) {
            result.outcome = Outcome::TooLarge;
            result.reason = QStringLiteral("a file this large must be signed prehashed");
            return result;
        }
    }
    return check(signature, message, keys);
}

} // namespace minisign
