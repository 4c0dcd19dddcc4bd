/*
 * Keeps one table of replies in which each inserted file lies beside a signature of its body,
 * under the same name plus .minisig. A fault is a changed or removed entry in that table, and
 * inserting the file again restores a matching pair.
 */
#include "support/SignedFiles.h"

namespace quelto::test {

void SignedFiles::insert(const QByteArray& name, const CannedReply& reply)
{
    replies.insert(name, reply);
    replies.insert(name + ".minisig", CannedReply::ok(key.sign(reply.body)));
}

QStringList SignedFiles::faults()
{
    return {QStringLiteral("unsigned"), QStringLiteral("another key"), QStringLiteral("tampered"),
            QStringLiteral("malformed signature"), QStringLiteral("empty signature")};
}

void SignedFiles::setFault(const QByteArray& name, const QString& fault)
{
    const QByteArray signature = name + ".minisig";
    // Taken before the table changes, since the signatures made below cover the bytes served at
    // this moment.
    const QByteArray bytes = body(name);
    // "tampered" adds one newline and keeps the old signature, so 10 signed bytes are served as
    // 11. A text matching no branch, such as "good", ends in the last one and signs anew.
    if (fault == QLatin1String("unsigned"))
        replies.remove(signature);
    else if (fault == QLatin1String("another key"))
        replies.insert(signature, CannedReply::ok(TestSigningKey().sign(bytes)));
    else if (fault == QLatin1String("tampered"))
        serveInstead(name, bytes + "\n");
    else if (fault == QLatin1String("malformed signature"))
        replies.insert(signature, CannedReply::ok("untrusted comment: x\nRUQAAAA=\n"));
    else if (fault == QLatin1String("empty signature"))
        replies.insert(signature, CannedReply::ok(QByteArray()));
    else
        replies.insert(signature, CannedReply::ok(key.sign(bytes)));
}

CannedReply SignedFiles::reply(const QByteArray& name) const
{
    return replies.value(name, CannedReply::withStatus(404));
}

} // namespace quelto::test
