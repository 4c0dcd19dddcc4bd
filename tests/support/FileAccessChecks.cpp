#include "support/FileAccessChecks.h"

#include <QByteArray>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QSet>
#include <QStringList>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <linux/capability.h>
#include <mutex>
#include <sys/syscall.h>
#include <unistd.h>

namespace quelto::test {

namespace {
constexpr unsigned bit(int capability)
{
    return 1u << (capability % 32);
}
// The capabilities that let a process pass file permission checks.
constexpr unsigned kFileOverrides = bit(CAP_DAC_OVERRIDE) | bit(CAP_DAC_READ_SEARCH) | bit(CAP_FOWNER);

bool readCaps(__user_cap_data_struct data[2])
{
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    return syscall(SYS_capget, &header, data) == 0;
}

bool writeCaps(__user_cap_data_struct data[2])
{
    // The raw call: it changes the calling thread only.
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    return syscall(SYS_capset, &header, data) == 0;
}

// ---- every thread of the process -------------------------------------------
// A thread can change only its own capabilities, so each thread is asked by a
// signal to change them itself (as the C library does for setuid), and the
// kernel's view of every thread is read back until all of them follow.

std::atomic<bool> g_drop{false};
std::atomic<unsigned> g_restore{0};

// Async-signal-safe: raw system calls only.
void applyToThisThread()
{
    __user_cap_data_struct data[2] = {};
    if (!readCaps(data))
        return;
    if (g_drop.load())
        data[0].effective &= ~kFileOverrides;
    else
        data[0].effective |= g_restore.load() & data[0].permitted;
    writeCaps(data);
}

void onCapabilitySignal(int)
{
    const int saved = errno;
    applyToThisThread();
    errno = saved;
}

int capabilitySignal()
{
    // A real-time signal nothing else in the tests uses; the C library keeps
    // the ones below SIGRTMIN for itself.
    static const int number = [] {
        const int n = SIGRTMAX - 5;
        struct sigaction action = {};
        action.sa_handler = onCapabilitySignal;
        action.sa_flags = SA_RESTART;
        sigemptyset(&action.sa_mask);
        sigaction(n, &action, nullptr);
        return n;
    }();
    return number;
}

// A field of a thread's status file, as a 64-bit hexadecimal value.
bool statusField(const QByteArray& status, const QByteArray& name, quint64* value)
{
    for (const QByteArray& line : status.split('\n')) {
        if (line.startsWith(name + ':')) {
            bool ok = false;
            *value = line.mid(name.size() + 1).trimmed().toULongLong(&ok, 16);
            return ok;
        }
    }
    return false;
}

// Signals every thread not yet seen and tells whether every thread that can
// take the signal now has the wanted capabilities.
bool everyThreadFollows(QSet<QString>& signalled, bool drop, unsigned restore)
{
    const int signal = capabilitySignal();
    const quint64 signalBit = quint64(1) << (signal - 1);
    const pid_t self = ::getpid();
    bool all = true;
    const QStringList tasks = QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString& task : tasks) {
        QFile file(QStringLiteral("/proc/self/task/") + task + QStringLiteral("/status"));
        if (!file.open(QIODevice::ReadOnly))
            continue; // ended meanwhile
        const QByteArray status = file.readAll();
        quint64 effective = 0;
        quint64 blocked = 0;
        if (!statusField(status, "CapEff", &effective) || !statusField(status, "SigBlk", &blocked))
            continue;
        // A thread that blocks every signal (a sanitizer's own) is not ours.
        if (blocked & signalBit)
            continue;
        const unsigned fileCaps = unsigned(effective) & kFileOverrides;
        if (drop ? fileCaps == 0 : fileCaps == (restore & kFileOverrides))
            continue;
        all = false;
        if (!signalled.contains(task)) {
            signalled.insert(task);
            syscall(SYS_tgkill, self, task.toInt(), signal);
        }
    }
    return all;
}

bool applyToEveryThread(bool drop, unsigned restore)
{
    static std::mutex one;
    std::lock_guard<std::mutex> locker(one);
    capabilitySignal();
    g_restore.store(restore);
    g_drop.store(drop);
    applyToThisThread();
    QSet<QString> signalled;
    QElapsedTimer waited;
    waited.start();
    qint64 round = 0;
    // Signal delivery waits for each thread to be scheduled; on a loaded
    // machine that can take a while, never minutes.
    while (!everyThreadFollows(signalled, drop, restore)) {
        if (waited.elapsed() > 60000)
            return false;
        ::usleep(500);
        // A thread still behind after a second is asked again.
        if (waited.elapsed() / 1000 != round) {
            round = waited.elapsed() / 1000;
            signalled.clear();
        }
    }
    return true;
}
} // namespace

ScopedFileAccessChecks::ScopedFileAccessChecks(Scope scope)
    : m_scope(scope)
{
    __user_cap_data_struct data[2] = {};
    if (!readCaps(data))
        return;
    m_effective[0] = data[0].effective;
    m_effective[1] = data[1].effective;
    if ((data[0].effective & kFileOverrides) == 0) {
        m_active = true; // nothing to drop
        return;
    }
    if (scope == Scope::WholeProcess) {
        m_dropped = true;
        m_active = applyToEveryThread(true, 0);
        return;
    }
    data[0].effective &= ~kFileOverrides;
    if (writeCaps(data)) {
        m_dropped = true;
        m_active = true;
    }
}

ScopedFileAccessChecks::~ScopedFileAccessChecks()
{
    if (!m_dropped)
        return;
    if (m_scope == Scope::WholeProcess) {
        applyToEveryThread(false, m_effective[0] & kFileOverrides);
        return;
    }
    __user_cap_data_struct data[2] = {};
    if (!readCaps(data))
        return;
    data[0].effective = m_effective[0];
    data[1].effective = m_effective[1];
    writeCaps(data);
}

} // namespace quelto::test
