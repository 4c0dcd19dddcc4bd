/*
 * Lets a test change mounts without touching the machine's own, by running this executable again
 * under the unshare program. The parent asks available() and then calls runChild(), which marks
 * the child's environment; in the child, the mounting methods look for that mark before they do
 * anything. They work through system calls and return false with a text when one fails. That text
 * is made from errno, which must therefore still belong to the failed call when fail() is reached.
 */
#include "support/MountNamespace.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStandardPaths>
#include <QThread>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/mount.h>
#include <unistd.h>

namespace quelto::test {

namespace {
// Set in the environment of a child started by runChild.
const char kInside[] = "QUELTO_TEST_INSIDE_OWN_MOUNT_NAMESPACE";

// Private propagation keeps mounts made in the child from spreading back to the parent's
// namespace. The probe and runChild() share these arguments, so the probe tests the same kind of
// namespace that the tests get.
QStringList unshareArguments()
{
    return {QStringLiteral("--mount"), QStringLiteral("--propagation"), QStringLiteral("private")};
}

struct Probe
{
    bool ok = false;
    QString reason;
};

// Tries a real mount after two cheap checks, because even root may be denied it, for instance in a
// container. The result is ok only when unshare and the mount command inside it both succeed.
Probe probe()
{
    Probe result;
    const QString unshare = QStandardPaths::findExecutable(QStringLiteral("unshare"));
    if (unshare.isEmpty()) {
        result.reason = QStringLiteral("the program \"unshare\" is not installed");
        return result;
    }
    if (::geteuid() != 0) {
        result.reason = QStringLiteral("mounting needs root here");
        return result;
    }
    // A tmpfs mounted in a throw-away namespace: gone with it.
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(unshare, unshareArguments()
                               + QStringList{QStringLiteral("mount"), QStringLiteral("-t"), QStringLiteral("tmpfs"),
                                             QStringLiteral("-o"), QStringLiteral("size=64k"), QStringLiteral("tmpfs"),
                                             QStringLiteral("/tmp")});
    // Also false when the program could not be started. After the kill, the second wait collects
    // the process before the QProcess is destroyed.
    if (!process.waitForFinished(10000)) {
        process.kill();
        process.waitForFinished();
        result.reason = QStringLiteral("\"unshare --mount\" did not finish");
        return result;
    }
    // The exit code means something only after a normal exit, so both are checked.
    if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
        result.reason = QStringLiteral("\"unshare --mount\" with a tmpfs failed (exit code %1): %2")
                            .arg(process.exitCode())
                            .arg(QString::fromLocal8Bit(process.readAll()).trimmed());
        return result;
    }
    result.ok = true;
    return result;
}

// Returns false with or without an error string, so that callers can report and leave in one
// statement. A refused mount reads like "mounting a tmpfs on /x: Operation not permitted".
bool fail(QString* error, const QString& what)
{
    if (error)
        *error = what + QStringLiteral(": ") + QString::fromLocal8Bit(std::strerror(errno));
    return false;
}

// True means refused, and the caller has to return before its first system call.
bool refuseOutside(QString* error)
{
    if (MountNamespace::inside())
        return false;
    if (error)
        *error = QStringLiteral("not inside a mount namespace of the test's own");
    return true;
}
} // namespace

bool MountNamespace::available(QString* reason)
{
    // Probed once per process; a local static's start is thread-safe.
    static const Probe result = probe();
    if (reason)
        *reason = result.reason;
    return result.ok;
}

int MountNamespace::runChild(const QStringList& arguments, QByteArray* output, int timeoutMs)
{
    QProcess child;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // The variable passes through unshare to the test program, where inside() looks for it.
    environment.insert(QString::fromLatin1(kInside), QStringLiteral("1"));
    child.setProcessEnvironment(environment);
    child.setProcessChannelMode(QProcess::MergedChannels);
    // unshare replaces itself with the program once the namespace exists, so the exit code read
    // below is the program's own.
    child.start(QStandardPaths::findExecutable(QStringLiteral("unshare")),
                unshareArguments() + QStringList{QCoreApplication::applicationFilePath()} + arguments);
    // A failed start and a timeout are handled alike. What the child wrote until then is still
    // passed on before -1 is returned, a value that no normal exit code takes.
    const bool ended = child.waitForStarted(30000) && child.waitForFinished(timeoutMs);
    if (!ended) {
        child.kill();
        child.waitForFinished();
    }
    if (output)
        *output = child.readAll();
    if (!ended || child.exitStatus() != QProcess::NormalExit)
        return -1;
    return child.exitCode();
}

bool MountNamespace::inside()
{
    // An unset variable and an empty one both count as outside.
    return !qEnvironmentVariableIsEmpty(kInside);
}

bool MountNamespace::mountTmpfs(const QString& folder, qint64 bytes, QString* error)
{
    if (refuseOutside(error))
        return false;
    // For 65536 bytes the option reads "size=65536". The kernel rounds the size up to whole pages.
    const QByteArray options = "size=" + QByteArray::number(bytes);
    if (::mount("tmpfs", QFile::encodeName(folder).constData(), "tmpfs", 0, options.constData()) != 0)
        return fail(error, QStringLiteral("mounting a tmpfs on ") + folder);
    return true;
}

bool MountNamespace::bindOntoItself(const QString& folder, QString* error)
{
    if (refuseOutside(error))
        return false;
    const QByteArray path = QFile::encodeName(folder);
    // The bind turns an ordinary folder into a mount point. setReadOnly() needs that, as a remount
    // works only on a mount.
    if (::mount(path.constData(), path.constData(), nullptr, MS_BIND, nullptr) != 0)
        return fail(error, QStringLiteral("binding ") + folder);
    return true;
}

bool MountNamespace::setReadOnly(const QString& folder, bool readOnly, QString* error)
{
    if (refuseOutside(error))
        return false;
    // Together with MS_BIND, the remount changes the flags of this one mount and leaves the file
    // system below it writable elsewhere. Without MS_RDONLY the same call makes the mount writable
    // again.
    const unsigned long flags = MS_REMOUNT | MS_BIND | (readOnly ? MS_RDONLY : 0);
    const QByteArray path = QFile::encodeName(folder);
    // The kernel refuses to make a mount read-only while a file on it is
    // open for writing (EBUSY): a storage thread's save in flight ends soon.
    QDeadlineTimer deadline(30000);
    while (::mount(nullptr, path.constData(), nullptr, flags, nullptr) != 0) {
        // Only EBUSY is worth another try, and only until the 30 seconds are over.
        if (errno != EBUSY || deadline.hasExpired())
            return fail(error, QStringLiteral("remounting ") + folder);
        QThread::yieldCurrentThread();
    }
    return true;
}

bool MountNamespace::fillUp(const QString& file, QString* error)
{
    if (refuseOutside(error))
        return false;
    const int fd = ::open(QFile::encodeName(file).constData(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (fd < 0)
        return fail(error, QStringLiteral("creating ") + file);
    // Small blocks, so that the last bytes of the file system go too.
    const QByteArray block(512, 'x');
    int code = 0;
    while (code == 0) {
        // A short write is no error: the loop goes on, and the next write reports the full file
        // system.
        if (::write(fd, block.constData(), size_t(block.size())) < 0)
            code = errno;
    }
    ::close(fd);
    // close() may have changed errno, and fail() reads it.
    errno = code;
    // Running out of space is the success here; any other code means that the file system was not
    // filled. The file stays, as removing it would give the space back.
    if (code != ENOSPC)
        return fail(error, QStringLiteral("filling ") + file);
    return true;
}

} // namespace quelto::test
