/*
 * Picks report texts out of the spied calls by their progress value and tells from them whether
 * the upload has ended.
 */
#include "support/UploadReports.h"

#include <QSignalSpy>
#include <QtGlobal>

namespace quelto::test {

QStringList uploadReports(const QSignalSpy& progress, double value)
{
    QStringList texts;
    for (const QList<QVariant>& call : progress) {
        // qFuzzyCompare is relative and useless near zero; adding 2 compares -1, 0 and 1 as 1, 2
        // and 3.
        if (qFuzzyCompare(call.at(1).toDouble() + 2, value + 2))
            texts << call.at(0).toString();
    }
    return texts;
}

bool uploadEnded(const QSignalSpy& progress)
{
    return uploadReports(progress, 1).contains(QStringLiteral("all uploads done"))
           || !uploadReports(progress, -1).isEmpty();
}

} // namespace quelto::test
