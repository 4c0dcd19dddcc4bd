#pragma once

#include "support/HttpCaptureServer.h"
#include "support/TestSigningKey.h"

#include <QByteArray>
#include <QHash>
#include <QString>
#include <QStringList>

// The files of an update server's folder, each served with its signature
// NAME.minisig made by a key, as the maker publishes them; a test breaks
// the signature of one file in one of the ways an attacker or a broken
// upload would.
namespace quelto::test {

class SignedFiles
{
public:
    explicit SignedFiles(const TestSigningKey& key)
        : key(key)
    {
    }

    // `name` and, signed by the key, `name`.minisig (replacing any fault).
    void insert(const QByteArray& name, const CannedReply& reply);
    void insert(const QByteArray& name, const QByteArray& bytes) { insert(name, CannedReply::ok(bytes)); }

    // Serves `reply` for `name` with the signature `name` has now, as bytes
    // changed on the way.
    void serveInstead(const QByteArray& name, const CannedReply& reply) { replies.insert(name, reply); }
    void serveInstead(const QByteArray& name, const QByteArray& bytes) { serveInstead(name, CannedReply::ok(bytes)); }

    // Breaks the signature served for `name`: "unsigned" (none), "another
    // key", "tampered" (the bytes changed after signing), "malformed
    // signature" or "empty signature". "good" signs the bytes served now.
    void setFault(const QByteArray& name, const QString& fault);
    static QStringList faults();

    bool contains(const QByteArray& name) const { return replies.contains(name); }
    QByteArray body(const QByteArray& name) const { return replies.value(name).body; }
    // The reply for a requested name; 404 for one not served.
    CannedReply reply(const QByteArray& name) const;

private:
    const TestSigningKey& key;
    QHash<QByteArray, CannedReply> replies;
};

} // namespace quelto::test
