/*
 * Launches the built program as a child process in a folder tree made for one runner and gathers
 * what it prints. Settings go to an INI file on disk, since the child shares no memory with the
 * test; start() then fills in missing ports, builds the environment and launches. From there the
 * waiting calls move the child's output into two buffers through drain(), and the text accessors
 * read those buffers, so they show output only up to the last wait or stop(). A runner can start
 * again once its child has ended, with the same folders and settings.
 */
#include "support/ProgramRunner.h"

#include "support/NetworkNamespace.h"
#include "support/TestEnvironment.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QSettings>
#include <QTcpServer>
#include <QUdpSocket>
#include <QTemporaryFile>
#include <QUrl>

namespace quelto::test {

namespace {
// Counts from 1 within this process, so runners get different folders: the first programs/run1,
// the second programs/run2.
int nextRunNumber()
{
    static int n = 0;
    return ++n;
}

// A port free on every address right now, as the system picks it.
quint16 freePort(bool tcp)
{
    // Port 0 lets the system choose. TCP and UDP ports are separate sets, so the probe must be of
    // the kind the program will open. It closes on return, which frees the number for the program;
    // 0 comes back when the probe could not bind.
    if (tcp) {
        QTcpServer probe;
        return probe.listen(QHostAddress::Any, 0) ? probe.serverPort() : 0;
    }
    QUdpSocket probe;
    return probe.bind(QHostAddress(QHostAddress::Any), 0) ? probe.localPort() : 0;
}
} // namespace

ProgramRunner::ProgramRunner()
    : root(quelto::test::rootPath() + QStringLiteral("/programs/run%1").arg(nextRunNumber()))
{
    for (const char* sub : {"home/.config", "home/.local/share", "home/.cache", "runtime", "work"})
        QDir().mkpath(root + "/" + sub);
    // The XDG rules ask for a runtime folder that only its owner can enter, hence mode 0700.
    QFile::setPermissions(root + "/runtime", QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
}

ProgramRunner::~ProgramRunner()
{
    stop();
}

QString ProgramRunner::settingsFilePath() const
{
    // Must lie under the folder start() passes as XDG_CONFIG_HOME, or the test and the program
    // would use different files.
    return homePath() + QStringLiteral("/.config/Quelto/Quelto.ini");
}

QString ProgramRunner::defaultSessionPath(const QString& codeName) const
{
    return homePath() + QStringLiteral("/Documents/Quelto") + codeName + QStringLiteral("/Storage");
}

void ProgramRunner::writeSetting(const QString& key, const QVariant& value)
{
    QSettings settings(settingsFilePath(), QSettings::IniFormat);
    settings.setValue(key, value);
    settings.sync();
}

QString ProgramRunner::selectSession(const QString& name)
{
    const QString folder = root + QStringLiteral("/sessions/") + name;
    QDir().mkpath(folder);
    // The list is replaced by this one entry, so index 0 is the folder just made; a second call
    // drops the earlier selection.
    writeSetting(QStringLiteral("sessions"), QStringList{QUrl::fromLocalFile(folder).toString()});
    writeSetting(QStringLiteral("selectedSession"), 0);
    return folder + QLatin1Char('/');
}

QVariantMap ProgramRunner::readSettings() const
{
    return readSettingsFile(settingsFilePath());
}

bool ProgramRunner::start(const QStringList& arguments)
{
    if (isRunning())
        return false;
    // Cleared only after the running check, so a refused second start keeps the output of the run
    // in progress.
    out.clear();
    err.clear();

    {
        const QVariantMap stored = readSettings();
        const struct
        {
            const char* key;
            bool tcp;
        } networkPorts[] = {{"Network/WifiBridgeTcpPortData", true},
                            {"Network/WifiBridgeTcpPortHeartBeat", true},
                            {"Network/WifiBridgeUdpPort", false},
                            {"Network/BeaconScannerUdpPort", false}};
        for (const auto& port : networkPorts) {
            const QString key = QLatin1String(port.key);
            // A port the test wrote, or one left by an earlier start of this runner, stays as it
            // is, so a restart keeps its ports.
            if (stored.contains(key))
                continue;
            const QString value = QString::number(freePort(port.tcp));
            writeSetting(key, value);
            ports.insert(key, value);
        }
    }

    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("HOME"), homePath());
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), homePath() + QStringLiteral("/.config"));
    env.insert(QStringLiteral("XDG_DATA_HOME"), homePath() + QStringLiteral("/.local/share"));
    env.insert(QStringLiteral("XDG_CACHE_HOME"), homePath() + QStringLiteral("/.cache"));
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), root + QStringLiteral("/runtime"));
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    // Nothing from the caller's environment may change what the program logs or loads.
    for (const char* name : {"QT_LOGGING_RULES", "QT_MESSAGE_PATTERN", "QT_IM_MODULE", "QT_QPA_PLATFORMTHEME"})
        env.remove(QLatin1String(name));
    // The offscreen platform never frees a shown window's picture; only full
    // stacks let the leak checker see that the toolkit's plug-in made it.
    const QString sanitizer = env.value(QStringLiteral("ASAN_OPTIONS"));
    if (!noWindow && sanitizer.contains(QLatin1String("fast_unwind_on_malloc=1")))
        env.insert(QStringLiteral("ASAN_OPTIONS"),
                   QString(sanitizer).replace(QLatin1String("fast_unwind_on_malloc=1"),
                                              QLatin1String("fast_unwind_on_malloc=0")));
    fakePrograms.applyTo(env);
    process.setProcessEnvironment(env);
    process.setWorkingDirectory(workPath());

    const QString program = QStringLiteral(QUELTO_PROGRAM_PATH);
    // The football and bed-sensor editions force the bridge receiver on at
    // every start, and the football edition broadcasts: such a build only
    // ever runs in a namespace of its own.
    const QString edition = QStringLiteral(QUELTO_EDITION_CODE_NAME);
    if (ownNetwork || edition == QLatin1String("FALDRIN") || edition == QLatin1String("DUNEL")) {
        // Refusing here leaves no process behind, but the ports above are already in the settings
        // file.
        if (!NetworkNamespace::available())
            return false;
        process.start(NetworkNamespace::wrapperProgram(), NetworkNamespace::wrapperArguments(program, arguments));
    } else {
        process.start(program, arguments);
    }
    // In the namespace case the process started is the wrapper, so true then says only that the
    // wrapper was launched.
    return process.waitForStarted(kTimeoutMs);
}

void ProgramRunner::drain()
{
    out += process.readAllStandardOutput();
    err += process.readAllStandardError();
}

bool ProgramRunner::waitUntil(const std::function<bool()>& condition, int timeoutMs)
{
    QDeadlineTimer deadline(timeoutMs);
    for (;;) {
        drain();
        if (condition())
            return true;
        // Output written just before the child ended or the time ran out may still be unread, so
        // it is drained and the condition gets one last try. A child that has ended can therefore
        // still give true.
        if (!isRunning() || deadline.hasExpired()) {
            drain();
            return condition();
        }
        // Events are processed so that timers and sockets of the test itself keep working; the
        // short wait on the child then keeps the loop from spinning.
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        process.waitForReadyRead(20);
    }
}

bool ProgramRunner::waitForStandardOutput(const QString& text, int timeoutMs)
{
    return waitUntil([&] { return standardOutput().contains(text); }, timeoutMs);
}

bool ProgramRunner::waitForStandardError(const QString& text, int timeoutMs)
{
    return waitUntil([&] { return standardError().contains(text); }, timeoutMs);
}

bool ProgramRunner::waitForExit(int timeoutMs)
{
    // The state is checked first because waitForFinished() returns false for a process that has
    // already ended.
    const bool ended = process.state() == QProcess::NotRunning || process.waitForFinished(timeoutMs);
    drain();
    return ended;
}

void ProgramRunner::stop(int graceMs)
{
    // Even with nothing to end, the last output is fetched, so the accessors are complete after
    // stop().
    if (process.state() == QProcess::NotRunning) {
        drain();
        return;
    }
    process.terminate();
    if (!process.waitForFinished(graceMs)) {
        process.kill();
        process.waitForFinished(10000);
    }
    drain();
}

QVariantMap readSettingsFile(const QString& path)
{
    QVariantMap values;
    if (!QFile::exists(path))
        return values;
    // A name this process never opened is parsed afresh from the disk.
    QTemporaryFile copy(QDir::tempPath() + QStringLiteral("/quelto-settings-XXXXXX.ini"));
    if (!copy.open())
        return values;
    copy.write(readFile(path));
    // Closing flushes the text for QSettings to read; the temporary file itself stays until `copy`
    // is destroyed, after `settings`.
    copy.close();
    QSettings settings(copy.fileName(), QSettings::IniFormat);
    for (const QString& key : settings.allKeys())
        values.insert(key, settings.value(key));
    return values;
}

} // namespace quelto::test
