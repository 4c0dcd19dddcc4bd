/*
 * Gives tests a network cut off from the machine's, in one of two ways. Either the process itself
 * moves into a new namespace, and the outcome is kept in a static state that can be asked for
 * later, or a program is started through the unshare command with a shell script that sets up the
 * interfaces before it runs. A probe for the second way runs that very wrapper once and checks
 * that loopback is up and alone.
 */
#include "support/NetworkNamespace.h"

#include <QProcess>
#include <QStandardPaths>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace quelto::test {

namespace {
// Ends the script made by wrapperArguments(), which sets PROGRAM_PATH at its start. The shell's $0
// is the program and "$@" its arguments, so neither needs quoting. exec replaces the shell, so
// exit code and signals are the program's own; 97 says that loopback did not come up.
const char kBringUpLoopbackThenExec[] = "ip link set lo up || exit 97; PATH=\"$PROGRAM_PATH\"; exec \"$0\" \"$@\"";

struct Probe
{
    bool ok = false;
    QString reason;
};

// Checks for both programs first, to give a clear reason, and then lists the links through the
// same wrapper that tests use.
Probe probe()
{
    Probe result;
    if (QStandardPaths::findExecutable(QStringLiteral("unshare")).isEmpty()) {
        result.reason = QStringLiteral("the program \"unshare\" is not installed");
        return result;
    }
    // The second search is needed because the administrator folders are often not on an ordinary
    // user's PATH. The wrapper's script looks there too.
    if (QStandardPaths::findExecutable(QStringLiteral("ip")).isEmpty()
        && QStandardPaths::findExecutable(QStringLiteral("ip"), {QStringLiteral("/usr/sbin"), QStringLiteral("/sbin")})
               .isEmpty()) {
        result.reason = QStringLiteral("the program \"ip\" is not installed");
        return result;
    }
    QProcess process;
    process.start(NetworkNamespace::wrapperProgram(),
                  NetworkNamespace::wrapperArguments(
                      QStringLiteral("ip"), {QStringLiteral("-o"), QStringLiteral("link"), QStringLiteral("show")}));
    if (!process.waitForFinished(10000)) {
        process.kill();
        process.waitForFinished();
        result.reason = QStringLiteral("\"unshare --net\" did not finish");
        return result;
    }
    // Read apart from the error channel, since a warning mixed in would count as a second
    // interface below.
    const QString out = QString::fromLocal8Bit(process.readAllStandardOutput());
    if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
        result.reason = QStringLiteral("\"unshare --net\" failed (exit code %1): %2")
                            .arg(process.exitCode())
                            .arg(QString::fromLocal8Bit(process.readAllStandardError()).trimmed());
        return result;
    }
    // A fresh namespace holds loopback and nothing else.
    const QStringList links = out.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    // With -o each interface takes one line, so one line means one interface. A line that begins
    // "1: lo: <LOOPBACK,UP,LOWER_UP>" passes.
    if (links.size() != 1 || !links.first().contains(QLatin1String(": lo:"))
        || !links.first().contains(QLatin1String("UP"))) {
        result.reason = QStringLiteral("the new namespace does not hold loopback alone, up: ") + out.trimmed();
        return result;
    }
    result.ok = true;
    return result;
}
} // namespace

namespace {
// Plain characters: set before main, read once the tests run.
struct OwnNamespace
{
    bool asked = false;
    bool ok = false;
    // This text is what inFreshNamespace() reports when the namespace was never entered.
    char reason[256] = "not asked for";
};
// A local static is built at first use, so the state is ready before main, whatever the order in
// which other globals are set up.
OwnNamespace& ownNamespace()
{
    static OwnNamespace state;
    return state;
}

// The error number comes in as an argument, taken by the caller before a later call can change
// errno. snprintf cuts a text that is too long for the 256 bytes and still ends it with a zero.
bool failWith(const char* what, int error)
{
    OwnNamespace& state = ownNamespace();
    snprintf(state.reason, sizeof state.reason, "%s: %s", what, strerror(error));
    state.ok = false;
    return false;
}

// Loopback starts down in a fresh namespace.
bool bringLoopbackUp()
{
    // The socket carries no traffic; the kernel only wants one as a handle for interface requests.
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return failWith("no socket for loopback", errno);
    struct ifreq request;
    memset(&request, 0, sizeof request);
    // Copies at most one byte less than the field holds, so the zero left by memset ends the name.
    strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
    // The present flags are read first, so that writing them back adds IFF_UP and clears none of
    // the others.
    bool ok = ::ioctl(fd, SIOCGIFFLAGS, &request) == 0;
    if (ok) {
        request.ifr_flags |= IFF_UP;
        ok = ::ioctl(fd, SIOCSIFFLAGS, &request) == 0;
    }
    // Saved before close(), which may overwrite it.
    const int error = errno;
    ::close(fd);
    return ok ? true : failWith("loopback cannot be brought up", error);
}

// A fresh namespace holds loopback and nothing else.
bool onlyLoopback()
{
    struct if_nameindex* names = if_nameindex();
    if (names == nullptr)
        return failWith("the interfaces cannot be listed", errno);
    int count = 0;
    bool onlyLo = true;
    // The list ends with an entry whose index is 0. Counting all entries lets the message say how
    // many there were, for example when the kernel adds tunnel devices to a new namespace.
    for (struct if_nameindex* at = names; at->if_index != 0; ++at) {
        ++count;
        onlyLo = onlyLo && strcmp(at->if_name, "lo") == 0;
    }
    if_freenameindex(names);
    if (count != 1 || !onlyLo) {
        snprintf(ownNamespace().reason, sizeof ownNamespace().reason,
                 "the new namespace holds %d interfaces, not loopback alone", count);
        return false;
    }
    return true;
}
} // namespace

bool NetworkNamespace::enterFreshNamespace(QString* reason)
{
    OwnNamespace& state = ownNamespace();
    state.asked = true;
    // Moves only the calling thread. Threads started later inherit the new namespace, so this has
    // to run before others exist.
    if (::unshare(CLONE_NEWNET) != 0)
        failWith("unshare(CLONE_NEWNET) failed", errno);
    else
        state.ok = bringLoopbackUp() && onlyLoopback();
    // Clears the initial text. After a failure, the step that failed has already left its reason.
    if (state.ok)
        state.reason[0] = '\0';
    if (reason)
        *reason = QString::fromLocal8Bit(state.reason);
    return state.ok;
}

bool NetworkNamespace::inFreshNamespace(QString* reason)
{
    const OwnNamespace& state = ownNamespace();
    if (reason)
        *reason = QString::fromLocal8Bit(state.reason);
    return state.asked && state.ok;
}

bool NetworkNamespace::available(QString* reason)
{
    // Probed once per process; a local static's start is thread-safe.
    static const Probe result = probe();
    if (reason)
        *reason = result.reason;
    return result.ok;
}

QString NetworkNamespace::wrapperProgram()
{
    return QStringLiteral("unshare");
}

QStringList NetworkNamespace::wrapperArguments(const QString& program, const QStringList& arguments)
{
    return wrapperArguments(program, arguments, {});
}

QStringList NetworkNamespace::wrapperArguments(const QString& program, const QStringList& arguments,
                                               const QList<Interface>& interfaces)
{
    // Nothing is special to the shell inside single quotes except the quote itself, which is
    // closed, escaped and opened again: it's becomes 'it'\''s'.
    const auto quoted = [](QString word) { return "'" + word.replace("'", "'\\''") + "'"; };
    QString makeInterfaces;
    for (const Interface& i : interfaces) {
        const QString name = quoted(i.name);
        // Some types take a hardware address only when made.
        const QString add =
            "ip link add " + name + (i.hardwareAddress.isEmpty() ? QString() : " address " + quoted(i.hardwareAddress));
        // Tries a dummy interface first and falls back to ifb where that type cannot be made. The
        // first error is hidden, the second stays visible. The braces make the pair one step of
        // the chain below.
        QStringList steps{"{ " + add + " type dummy 2>/dev/null || " + add + " type ifb; }"};
        // An IPv6 address skips duplicate detection, so it is usable at once.
        for (const QString& address : i.addresses)
            steps << "ip addr add " + quoted(address) + " dev " + name + (address.contains(':') ? " nodad" : "");
        steps << "ip link set " + name + " up";
        // The steps are joined with &&, so the first failure leaves the script before the program
        // starts, with an exit code of its own. For an interface d0 without addresses the chain is
        // to make it and then run ip link set 'd0' up.
        makeInterfaces += "{ " + steps.join(" && ") + "; } || exit " + QString::number(kInterfaceFailedExitCode) + "; ";
    }
    // The namespace is set up with the system's "ip", never a stand-in that a
    // test put first on PATH for the program; the program gets that PATH
    // back, with the administrator folders where "ip" lives added.
    const QString script = QStringLiteral("PROGRAM_PATH=\"$PATH:/usr/sbin:/sbin\"; "
                                          "PATH=\"/usr/sbin:/sbin:/usr/bin:/bin:$PATH\"; ")
                           + makeInterfaces + QLatin1String(kBringUpLoopbackThenExec);
    // The "--" ends unshare's own options. The word after the script becomes $0 in the shell, so
    // the program has to stand right there.
    QStringList args{QStringLiteral("--net"),
                     QStringLiteral("--"),
                     QStringLiteral("/bin/sh"),
                     QStringLiteral("-c"),
                     script,
                     program};
    // Added as separate items and not written into the script, so spaces and quotes in them reach
    // the program unchanged.
    args += arguments;
    return args;
}

} // namespace quelto::test
