#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

// Runs a test class of this executable again in a child process inside a
// mount namespace of its own (private propagation): there it may mount a
// small tmpfs over a folder, fill it, or make a folder read-only, and
// nothing of it reaches the machine's mounts. Where no such namespace can be
// made (no root, no "unshare", a container that forbids it) the test that
// asks is skipped with the reason, never run against the real mounts.
namespace quelto::test {

class MountNamespace
{
public:
    // Whether a child can be started in a fresh mount namespace and mount a
    // tmpfs there; reason says why not. Probed once per process.
    static bool available(QString* reason = nullptr);

    // Runs "<this executable> <arguments>" inside a fresh mount namespace,
    // with the environment marked so that inside() holds there. Answers the
    // exit code (-1 when it did not start or end in `timeoutMs`) and what it
    // wrote, both channels merged.
    static int runChild(const QStringList& arguments, QByteArray* output, int timeoutMs);

    // Whether this process is such a child.
    static bool inside();

    // Inside only (each fails elsewhere, touching nothing): a tmpfs of that
    // many bytes over `folder`; `folder` bound onto itself, so that it can
    // be made read-only alone; the read-only switch of a mount at `folder`
    // (a bind mount or a tmpfs; waits while a file on it is open for
    // writing); a file filled until the file system holds
    // no more. `error` says what failed.
    static bool mountTmpfs(const QString& folder, qint64 bytes, QString* error = nullptr);
    static bool bindOntoItself(const QString& folder, QString* error = nullptr);
    static bool setReadOnly(const QString& folder, bool readOnly, QString* error = nullptr);
    static bool fillUp(const QString& file, QString* error = nullptr);
};

} // namespace quelto::test

// Skips the current test with a message when no mount namespace can be made.
#define QUELTO_REQUIRE_MOUNT_NAMESPACE()                                                                               \
    do {                                                                                                               \
        QString quelto_mnt_reason;                                                                                     \
        if (!::quelto::test::MountNamespace::available(&quelto_mnt_reason))                                            \
            QSKIP(qPrintable(QStringLiteral("No mount namespace can be made here: ") + quelto_mnt_reason));            \
    } while (false)
