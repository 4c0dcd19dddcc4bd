/*
 * Carries SIGTERM and SIGINT from signal context into the Qt event loop. The static handler writes
 * the signal number into one end of a process-wide socket pair, and a notifier on the other end
 * makes readSignal emit quitRequested. The constructor prepares the sockets before it installs the
 * handlers, and the destructor undoes this in the reverse order.
 */
#include "QuitSignals.h"

#include "Log/LoggingCategories.h"

#include <QSocketNotifier>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {
// One installation per process: the handler can reach only globals.
int signalSockets[2] = {-1, -1};
struct sigaction previousTerm;
struct sigaction previousInt;
} // namespace

QuitSignals::QuitSignals(QObject* parent)
    : QObject(parent)
{
    // A second instance stops at the first test, before socketpair could overwrite the descriptors
    // in use. It stays uninstalled, so its destructor leaves the first one's handlers alone.
    if (signalSockets[0] >= 0 || ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, signalSockets) != 0) {
        qCWarning(quDebug) << "Quit signals not installed";
        return;
    }
    // The handler must never block on a full pair.
    ::fcntl(signalSockets[0], F_SETFL, ::fcntl(signalSockets[0], F_GETFL) | O_NONBLOCK);
    ::fcntl(signalSockets[1], F_SETFL, ::fcntl(signalSockets[1], F_GETFL) | O_NONBLOCK);
    notifier = new QSocketNotifier(signalSockets[1], QSocketNotifier::Read, this);
    connect(notifier, &QSocketNotifier::activated, this, &QuitSignals::readSignal);

    struct sigaction action = {};
    action.sa_handler = &QuitSignals::handler;
    sigemptyset(&action.sa_mask);
    // System calls that can be restarted resume after the handler instead of failing with EINTR.
    action.sa_flags = SA_RESTART;
    ::sigaction(SIGTERM, &action, &previousTerm);
    ::sigaction(SIGINT, &action, &previousInt);
    installed = true;
}

QuitSignals::~QuitSignals()
{
    // Handlers go back first, so no signal writes to a closed descriptor. Resetting the
    // descriptors to -1 lets a later instance install itself.
    if (!installed)
        return;
    ::sigaction(SIGTERM, &previousTerm, nullptr);
    ::sigaction(SIGINT, &previousInt, nullptr);
    delete notifier;
    ::close(signalSockets[0]);
    ::close(signalSockets[1]);
    signalSockets[0] = signalSockets[1] = -1;
}

void QuitSignals::handler(int signalNumber)
{
    // The interrupted code may be about to read errno, which write can change.
    const int saved = errno;
    const unsigned char byte = static_cast<unsigned char>(signalNumber);
    [[maybe_unused]] const ssize_t written = ::write(signalSockets[0], &byte, 1);
    errno = saved;
}

void QuitSignals::readSignal()
{
    unsigned char byte = 0;
    // Drains all waiting bytes, one emission each. The loop ends because the socket is
    // non-blocking: an empty one makes read return -1 instead of stalling the event loop.
    while (::read(signalSockets[1], &byte, 1) == 1) {
        qCDebug(quDebug).nospace() << "Quit requested by signal " << int(byte);
        emit quitRequested(int(byte));
    }
}
