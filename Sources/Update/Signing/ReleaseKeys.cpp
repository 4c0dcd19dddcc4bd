/*
 * Gathers the public keys that signatures are checked against: the compiled-in texts are parsed
 * anew on each request and joined with a process-wide list of extra keys. One mutex guards that
 * list and its sealed flag, which nothing here resets once set. Verification reads the signature
 * text first, then passes it on with the joined list as it stands at that moment.
 */
#include "Update/Signing/ReleaseKeys.h"

#include "Log/LoggingCategories.h"

#include <QFile>
#include <QMutex>
#include <QMutexLocker>

namespace ReleaseKeys {

namespace {

// Generated at configure time from QUELTO_RELEASE_PUBLIC_KEYS.
const char* const kBuiltIn[] = {
#include "ReleaseKeys.inc"
    nullptr};

struct TestKeys
{
    QMutex mutex;
    QList<minisign::PublicKey> keys;
    bool sealed = false;
};

TestKeys& testKeys()
{
    // Built on first use, and C++ makes that construction thread-safe, so the mutex exists before
    // anyone locks it.
    static TestKeys instance;
    return instance;
}

} // namespace

QList<minisign::PublicKey> builtIn()
{
    QList<minisign::PublicKey> keys;
    // The nullptr after the include ends the loop, even when the include adds no entries.
    for (const char* const* text = kBuiltIn; *text != nullptr; ++text) {
        minisign::PublicKey key;
        QString why;
        // One bad text is logged and skipped; the keys after it still count.
        if (minisign::parsePublicKey(QByteArray(*text), &key, &why))
            keys << key;
        else
            qCWarning(quUpdate).noquote() << "A built-in release key is unusable:" << why;
    }
    return keys;
}

QList<minisign::PublicKey> trusted()
{
    QList<minisign::PublicKey> keys = builtIn();
    TestKeys& extra = testKeys();
    QMutexLocker locker(&extra.mutex);
    return keys + extra.keys;
}

bool trustForTesting(const QByteArray& publicKeyText)
{
    TestKeys& extra = testKeys();
    QMutexLocker locker(&extra.mutex);
    // Tested under the lock that also covers the append, so no key can slip in once seal() has
    // returned.
    if (extra.sealed) {
        qCWarning(quUpdate) << "The list of release keys is sealed: no key added";
        return false;
    }
    minisign::PublicKey key;
    if (!minisign::parsePublicKey(publicKeyText, &key))
        return false;
    extra.keys << key;
    return true;
}

void forgetTestKeys()
{
    TestKeys& extra = testKeys();
    QMutexLocker locker(&extra.mutex);
    extra.keys.clear();
}

void seal()
{
    TestKeys& extra = testKeys();
    QMutexLocker locker(&extra.mutex);
    extra.sealed = true;
    // Keys added before sealing are dropped too, leaving just the built-in ones.
    extra.keys.clear();
}

minisign::Verification verify(const QString& path, const QString& signaturePath)
{
    QFile signatureFile(signaturePath);
    if (!signatureFile.open(QIODevice::ReadOnly)) {
        minisign::Verification missing;
        missing.outcome = minisign::Outcome::Unreadable;
        missing.reason = QStringLiteral("no signature file %1").arg(signaturePath);
        return missing;
    }
    // One byte more than a signature file may have: a longer one is refused.
    const QByteArray text = signatureFile.read(minisign::kMaximumSignatureFileBytes + 1);
    return minisign::verifyFile(path, text, trusted());
}

} // namespace ReleaseKeys
