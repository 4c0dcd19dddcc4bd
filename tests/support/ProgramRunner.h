#pragma once

#include "support/FakePrograms.h"

#include <QProcess>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <functional>

// Starts the built program (QUELTO_PROGRAM_PATH) in a tree of its own under
// the test's temporary folder: own HOME, XDG folders, settings file,
// working directory, QT_QPA_PLATFORM=offscreen, and the stand-in "ping",
// "iwconfig" and "ip" first on its PATH. Network ports the test did not
// write are set to free ports before the start, so the program's listeners
// never take the well-known ports of this machine. The program has no
// screens and does not end by itself: a test ends it with stop() once it
// has seen what it checks; the destructor ends it too.
namespace quelto::test {

// The "Logging/LoggingFilter" of a started program whose log a test reads:
// every line of the program's own categories. The toolkit's own debug
// categories stay off: a start wrote some 7,400 lines of layout and script
// compiler tracing that no test reads, which under the sanitizers more than
// doubled the time a start took.
inline constexpr char kProgramDebugLog[] = "*.debug=true\nqt.*.debug=false";

class ProgramRunner
{
public:
    ProgramRunner();
    ~ProgramRunner();
    ProgramRunner(const ProgramRunner&) = delete;
    ProgramRunner& operator=(const ProgramRunner&) = delete;

    QString rootPath() const { return root; }
    QString homePath() const { return root + QStringLiteral("/home"); }
    QString workPath() const { return root + QStringLiteral("/work"); }
    QString settingsFilePath() const;
    // The session folder the program creates by default for an edition:
    // <HOME>/Documents/Quelto<code name>/Storage
    QString defaultSessionPath(const QString& codeName) const;

    // Writes into this run's settings file (before start, or between runs).
    void writeSetting(const QString& key, const QVariant& value);
    // Selects a session folder inside this run's tree; returns it with "/".
    QString selectSession(const QString& name = QStringLiteral("session"));
    // The settings file as it is on disk now.
    QVariantMap readSettings() const;

    // Runs the program inside a network namespace with only loopback; start()
    // refuses when no namespace can be made (never the real network). Builds
    // of the FALDRIN and DUNEL editions always run so.
    void setOwnNetworkNamespace(bool on) { ownNetwork = on; }
    // For a start that ends before the application object (command-line
    // answers): it shows no window, so the leak checker needs no full stacks
    // (see start()), and the start is several times faster without them.
    void setEndsBeforeAnyWindow(bool on) { noWindow = on; }

    // The ports start() wrote, by setting key (text values).
    QVariantMap writtenPorts() const { return ports; }
    // The stand-in programs the started program runs, with their outputs and calls.
    FakePrograms& programs() { return fakePrograms; }

    bool start(const QStringList& arguments = {});
    qint64 processId() const { return process.processId(); }
    bool isRunning() const { return process.state() != QProcess::NotRunning; }

    // Wait, while processing events, until the text appears on standard
    // output / standard error, or the condition holds, or the process ends.
    bool waitForStandardOutput(const QString& text, int timeoutMs = kTimeoutMs);
    bool waitForStandardError(const QString& text, int timeoutMs = kTimeoutMs);
    bool waitUntil(const std::function<bool()>& condition, int timeoutMs = kTimeoutMs);
    // Waits for the program to end by itself.
    bool waitForExit(int timeoutMs = kTimeoutMs);
    // Ends a running program: SIGTERM, then SIGKILL when it does not go.
    // graceMs: how long the program may take to end before SIGKILL.
    void stop(int graceMs = 10000);

    QString standardOutput() const { return QString::fromLocal8Bit(out); }
    QString standardError() const { return QString::fromLocal8Bit(err); }
    int exitCode() const { return process.exitCode(); }
    QProcess::ExitStatus exitStatus() const { return process.exitStatus(); }

    // Start-up under the sanitizers takes a while.
    static constexpr int kTimeoutMs = 60000;

private:
    void drain();

    QString root;
    QProcess process;
    QByteArray out;
    QByteArray err;
    bool ownNetwork = false;
    bool noWindow = false;
    QVariantMap ports;
    FakePrograms fakePrograms{FakePrograms::ChildProcesses};
};

// Reads an INI settings file as it is on disk, bypassing the toolkit's
// in-process copy of files this process wrote itself. Keys with their
// values as parsed from the text (texts, text lists, byte arrays).
QVariantMap readSettingsFile(const QString& path);

} // namespace quelto::test
