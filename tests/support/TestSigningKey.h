#pragma once

#include <QByteArray>
#include <QString>

// A key pair made at test time with libsodium, writing public keys and
// detached signatures in the minisign format, as the maker's release tools
// do. Nothing here is a secret of the product: each key lives and dies with
// its test.
namespace quelto::test {

class TestSigningKey
{
public:
    TestSigningKey();

    // The two-line ".pub" file and its base64 line alone.
    QByteArray publicKeyFile() const;
    QByteArray publicKeyLine() const;
    // The key id as minisign prints it.
    QString idText() const;

    // A whole ".minisig" file for `data`: prehashed ("ED", minisign's
    // default) or over the bytes themselves ("Ed").
    QByteArray sign(const QByteArray& data, bool prehashed = true,
                    const QByteArray& trustedComment = "timestamp:0\tfile:test") const;
    // Writes `path` + ".minisig".
    bool signFile(const QString& path, bool prehashed = true) const;

private:
    QByteArray publicKey;
    QByteArray secretKey;
    QByteArray keyId;
};

// The updaters accept signatures of `key` while this lives.
class ScopedTrustedKey
{
public:
    explicit ScopedTrustedKey(const TestSigningKey& key);
    ~ScopedTrustedKey();
    ScopedTrustedKey(const ScopedTrustedKey&) = delete;
    ScopedTrustedKey& operator=(const ScopedTrustedKey&) = delete;
    bool ok() const { return added; }

private:
    bool added = false;
};

} // namespace quelto::test
