/*
 * Prepares the scratch folders in which benchmarks run and splits one benchmark program into a
 * parent and a child process per case. The parent first asks a child for the case names, then
 * starts the program again for one name at a time and turns the results into an exit code. Two
 * environment variables carry the state across: one marks a process as a child, the other names
 * the folder the run shares. The remaining functions read peak memory from /proc and time plain
 * file access for comparison.
 */
#include "BenchEnvironment.h"

#include "Helper.h"

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSettings>
#include <QTemporaryDir>
#include <QUrl>

#include <fcntl.h>
#include <unistd.h>

namespace quelto::bench {

namespace {
const char* const kChildVariable = "QUELTO_BENCH_CHILD";
const char* const kSharedVariable = "QUELTO_BENCH_SHARED";
QString ownProgram;
} // namespace

QString prepareEnvironment()
{
    // Children of one run share the tree of their parent; a run of a single
    // case by hand gets a tree of its own.
    static QTemporaryDir own(QDir::tempPath() + "/quelto-bench-XXXXXX");
    const QString root = qEnvironmentVariableIsSet(kSharedVariable) ? sharedFolder() + "/tree" : own.path();
    QDir().mkpath(root + "/home/.config");
    QDir().mkpath(root + "/session");
    QDir().mkpath(root + "/work");
    // The variables are set before the first QSettings here, because its user scope path comes
    // from them; the other way round, the settings would land in the real home.
    qputenv("HOME", (root + "/home").toUtf8());
    qputenv("XDG_CONFIG_HOME", (root + "/home/.config").toUtf8());
    QDir::setCurrent(root + "/work");
    QSettings s(QSettings::IniFormat, QSettings::UserScope, "Quelto", "Quelto");
    s.setValue("sessions", QStringList{QUrl::fromLocalFile(root + "/session").toString()});
    s.setValue("selectedSession", 0);
    return root + "/session/";
}

QString sharedFolder()
{
    // The parent's folder lives as long as this static object. A child makes one too, but uses the
    // path in the variable and removes just its own at exit.
    static QTemporaryDir own(QDir::tempPath() + "/quelto-bench-shared-XXXXXX");
    const QString shared = qEnvironmentVariable(kSharedVariable);
    return shared.isEmpty() ? own.path() : shared;
}

quint64 uniqueId()
{
    // The process id fills the upper bits, which leaves about a million ids before the ranges of
    // neighbouring processes meet: process 5 starts at 5242881.
    static quint64 next = quint64(getpid()) << 20;
    return ++next;
}

namespace {

bool listCases(const QString& program, const QStringList& filterArgs, QStringList* names)
{
    QProcess lister;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(kChildVariable, "1");
    lister.setProcessEnvironment(env);
    // The filter goes to the lister, so the benchmark library itself selects the names.
    lister.start(program, QStringList(filterArgs) << "--benchmark_list_tests=true");
    // A lister that never ran must not read as "no cases, all passed".
    if (!lister.waitForFinished(-1) || lister.exitStatus() != QProcess::NormalExit || lister.exitCode() != 0) {
        fprintf(stderr, "could not list the cases of %s: %s\n", qPrintable(program), qPrintable(lister.errorString()));
        return false;
    }
    for (const QByteArray& line : lister.readAllStandardOutput().split('\n'))
        if (!line.trimmed().isEmpty())
            *names << QString::fromUtf8(line.trimmed());
    return true;
}

// The arguments without the filter, which runCaseInChild() hands on to the process it starts.
QStringList passedArgs;

// The benchmark library's expressions take no escaped slash: escape only
// what is special in them.
QString escaped(const QString& name)
{
    // A name such as a.b becomes a\.b, while the slashes in a/100/0 stay as they are.
    QString out;
    for (const QChar c : name) {
        if (QStringLiteral(".[]()*+?{}|^$\\").contains(c))
            out += QLatin1Char('\\');
        out += c;
    }
    return out;
}

} // namespace

bool runCaseInChild(const QString& name)
{
    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(kChildVariable, "1");
    env.insert(kSharedVariable, sharedFolder());
    child.setProcessEnvironment(env);
    child.setProcessChannelMode(QProcess::ForwardedChannels);
    // Both anchors are needed: without the closing one, a case ending in /1 would also run those
    // ending in /10.
    child.start(ownProgram.isEmpty() ? QCoreApplication::applicationFilePath() : ownProgram,
                QStringList(passedArgs) << "--benchmark_filter=^" + escaped(name) + "$");
    if (!child.waitForFinished(-1))
        return false;
    return child.exitStatus() == QProcess::NormalExit && child.exitCode() == 0;
}

int runCasesInOwnProcesses(int argc, char** argv)
{
    // The cases run after the working directory moved into the scratch
    // folder, where a relative argv[0] no longer names this program.
    ownProgram = QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath();
    if (ownProgram.isEmpty())
        ownProgram = QFileInfo(QString::fromLocal8Bit(argv[0])).absoluteFilePath();
    if (qEnvironmentVariableIsSet(kChildVariable)) {
        for (int i = 1; i < argc; ++i)
            passedArgs << QString::fromLocal8Bit(argv[i]);
        // A case may start further cases through runCaseInChild(). An inherited filter would
        // compete with the one added there, so it is dropped here; argv keeps it for this process.
        passedArgs.erase(std::remove_if(passedArgs.begin(), passedArgs.end(),
                                        [](const QString& a) { return a.startsWith("--benchmark_filter"); }),
                         passedArgs.end());
        return -1;
    }
    QStringList filterArgs;
    for (int i = 1; i < argc; ++i) {
        const QString arg = QString::fromLocal8Bit(argv[i]);
        // Listing and help need no child processes, so the caller handles them directly.
        if (arg.startsWith("--benchmark_list_tests") || arg == "--help")
            return -1;
        if (arg.startsWith("--benchmark_filter"))
            filterArgs << arg;
        else
            passedArgs << arg;
    }
    QCoreApplication app(argc, argv);
    // Set before the lister starts, so that it and the cases inherit the same folder.
    qputenv(kSharedVariable, sharedFolder().toUtf8());
    QStringList names;
    if (!listCases(ownProgram, filterArgs, &names))
        return 1;
    // A failed case does not stop the later ones; it only turns the final exit code into 1.
    int failed = 0;
    for (const QString& name : names) {
        if (!runCaseInChild(name)) {
            fprintf(stderr, "case %s failed\n", qPrintable(name));
            ++failed;
        }
    }
    return failed == 0 ? 0 : 1;
}

double peakRssMiB()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray& line : status.readAll().split('\n')) {
        // The kernel gives this line in kB, so 2048 becomes 2 MiB.
        if (line.startsWith("VmHWM:"))
            return Helper::parseMemUsageLine(line.constData()) / 1024.0;
    }
    return 0;
}

void resetPeakRss()
{
    QFile clear(QStringLiteral("/proc/self/clear_refs"));
    // Writing 5 sets the peak back to the current resident size, not to zero. If the file cannot
    // be opened, the old peak stays.
    if (clear.open(QIODevice::WriteOnly))
        clear.write("5");
}

double rawWriteFiles(const QString& folder, const QList<QByteArray>& contents)
{
    QDir().mkpath(folder);
    QElapsedTimer timer;
    timer.start();
    for (int i = 0; i < contents.size(); ++i) {
        const QByteArray path = QFile::encodeName(folder + "/raw_" + QString::number(i));
        const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (fd < 0)
            return -1;
        const QByteArray& bytes = contents.at(i);
        qint64 done = 0;
        // A write may take fewer bytes than offered, so the loop goes on from what is done. Empty
        // content skips it but still gives a synced file.
        while (done < bytes.size()) {
            const ssize_t n = ::write(fd, bytes.constData() + done, size_t(bytes.size() - done));
            if (n <= 0) {
                ::close(fd);
                return -1;
            }
            done += n;
        }
        if (::fdatasync(fd) != 0) {
            ::close(fd);
            return -1;
        }
        ::close(fd);
    }
    return timer.nsecsElapsed() / 1e9;
}

// Expects the names raw_0, raw_1 and so on from rawWriteFiles(). On a failure, contents keeps what
// was read up to then.
double rawReadFiles(const QString& folder, int files, QList<QByteArray>* contents)
{
    contents->clear();
    QElapsedTimer timer;
    timer.start();
    for (int i = 0; i < files; ++i) {
        QFile file(folder + "/raw_" + QString::number(i));
        if (!file.open(QIODevice::ReadOnly))
            return -1;
        contents->append(file.readAll());
    }
    return timer.nsecsElapsed() / 1e9;
}

int filesBelow(const QString& folder, qint64* bytes)
{
    int files = 0;
    qint64 total = 0;
    // Hidden files are not counted, since the filter does not ask for them.
    QDirIterator it(folder, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        it.next();
        ++files;
        total += it.fileInfo().size();
    }
    if (bytes)
        *bytes = total;
    return files;
}

} // namespace quelto::bench
