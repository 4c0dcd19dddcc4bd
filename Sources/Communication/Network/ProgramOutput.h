#pragma once

#include <QString>
#include <QStringList>

class QProcess;

// Runs `program` with a fixed argument list on `process` and waits at most
// `timeoutMs` for it; returns its standard output followed by its standard
// error as text up to the first NUL byte (empty when it did not start).
// A program still running after the wait is killed so that the next run can start.
QString runProgramForOutput(QProcess& process, const QString& program, const QStringList& arguments, int timeoutMs);
