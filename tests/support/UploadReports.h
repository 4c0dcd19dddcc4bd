#pragma once

#include <QStringList>

class QSignalSpy;

// Reading the upload reports the notification hub sent (a spy on its
// progressUpload signal: text, progress, speed).
namespace quelto::test {

// The texts of the reports with that progress (1 done, -1 incomplete).
QStringList uploadReports(const QSignalSpy& progress, double value);
// The closing report came: "all uploads done" or an incomplete one.
bool uploadEnded(const QSignalSpy& progress);

} // namespace quelto::test
