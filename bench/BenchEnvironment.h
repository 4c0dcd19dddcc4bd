#pragma once

#include <QByteArray>
#include <QElapsedTimer>
#include <QList>
#include <QString>

// Benchmarks run in a temporary tree like the tests: their own HOME,
// settings file and session folder.
namespace quelto::bench {

// Nanoseconds per call of `fn(i)` over `rounds` calls.
template <typename Fn>
double nsPerCall(int rounds, Fn fn)
{
    QElapsedTimer timer;
    timer.start();
    for (int i = 0; i < rounds; ++i)
        fn(i);
    return double(timer.nsecsElapsed()) / rounds;
}
QString prepareEnvironment(); // returns the session folder (trailing "/")

// Runs every case of this executable in a process of its own, one after the
// other, so that no case inherits another's heap, caches or peak memory.
// Returns -1 in such a child process (the caller goes on and runs its case),
// otherwise the exit code for main. The cases of one run share one tree
// (sharedFolder()), so a case may read back what an earlier one wrote.
int runCasesInOwnProcesses(int argc, char** argv);
// A folder that every case of this run sees, removed when the run ends.
QString sharedFolder();
// Runs one case of this executable (a full name as listed) in a child
// process and waits for it; true when it succeeded.
bool runCaseInChild(const QString& name);
// A measurement id that no other case of the run uses.
quint64 uniqueId();

// Peak resident memory of the process in MiB (0 where the system does not
// tell), and a new start for it, so one benchmark can measure its own peak.
double peakRssMiB();
void resetPeakRss();

// The raw baselines: the same bytes written to as many files, each with one
// fdatasync (as a committed save makes), and read back. Seconds; negative on
// a failure.
double rawWriteFiles(const QString& folder, const QList<QByteArray>& contents);
double rawReadFiles(const QString& folder, int files, QList<QByteArray>* contents);
// Files (and bytes) below a folder, recursively.
int filesBelow(const QString& folder, qint64* bytes = nullptr);

constexpr double kMB = 1e6; // MB is 10^6 bytes
} // namespace quelto::bench
