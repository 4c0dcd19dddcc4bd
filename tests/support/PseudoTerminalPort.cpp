/*
 * Joins a simulated device to a pseudo-terminal so that the code under test can open it like a
 * serial port. Host bytes arrive at readMaster() and go to the device; its answers come back
 * through deviceOutput() into `pending`, which writeMaster() empties at once, by timer in pieces,
 * or when the descriptor has room again. hangUp() and plugIn() both go through closePair(), which
 * drops unsent bytes, while counters and fault settings outlive a re-plug. The port list has a
 * lock of its own, so it can be read from another thread.
 */
#include "support/PseudoTerminalPort.h"

#include "support/SimulatedDevice.h"

#include <QFile>
#include <QMutexLocker>
#include <QSocketNotifier>
#include <atomic>
#include <cerrno>
#include <fcntl.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

namespace quelto::test {

constexpr quint16 ListedSerialPorts::kDeviceVendorId;
constexpr quint16 ListedSerialPorts::kDeviceProductId;

QList<SerialPortListing> ListedSerialPorts::availablePorts() const
{
    // The caller gets a copy, so it can walk the list after the lock is released.
    QMutexLocker locker(&mutex);
    return ports;
}

void ListedSerialPorts::list(const QString& name, quint16 vendorId, quint16 productId)
{
    QMutexLocker locker(&mutex);
    for (SerialPortListing& port : ports) {
        // A name already listed only gets the new ids, so plugging in again makes no second entry.
        if (port.portName == name) {
            port.vendorId = vendorId;
            port.productId = productId;
            return;
        }
    }
    SerialPortListing port;
    port.portName = name;
    port.vendorId = vendorId;
    port.productId = productId;
    ports << port;
}

void ListedSerialPorts::unlist(const QString& portName)
{
    QMutexLocker locker(&mutex);
    // Walks backwards so that a removal does not shift entries still to be looked at.
    for (int i = ports.size() - 1; i >= 0; --i) {
        if (ports.at(i).portName == portName)
            ports.removeAt(i);
    }
}

namespace {
std::atomic<int> portsMade{0};
}

PseudoTerminalPort::PseudoTerminalPort(SimulatedDevice& device, std::shared_ptr<ListedSerialPorts> ports,
                                       const QString& folder, QObject* parent)
    : QObject(parent)
    , dev(device)
    , listed(std::move(ports))
{
    // The process id keeps test processes that share a folder apart, the counter keeps ports
    // within one process apart: ttyQuelto1234_1, then ttyQuelto1234_2.
    name = QStringLiteral("%1/ttyQuelto%2_%3").arg(folder).arg(::getpid()).arg(++portsMade);
    connect(&dev, &SimulatedDevice::output, this, &PseudoTerminalPort::deviceOutput);
    pieceTimer.setInterval(1);
    connect(&pieceTimer, &QTimer::timeout, this, &PseudoTerminalPort::writeMaster);
}

PseudoTerminalPort::~PseudoTerminalPort()
{
    closePair();
    listed->unlist(name);
    QFile::remove(name);
}

bool PseudoTerminalPort::plugIn(quint16 vendorId, quint16 productId)
{
    closePair();
    char path[256] = {};
    if (::openpty(&masterFd, &slaveFd, path, nullptr, nullptr) != 0) {
        masterFd = slaveFd = -1;
        return false;
    }
    // Raw from the start: no echo, no line editing, no CR/LF translation.
    termios mode{};
    ::tcgetattr(slaveFd, &mode);
    ::cfmakeraw(&mode);
    ::tcsetattr(slaveFd, TCSANOW, &mode);
    ::fcntl(masterFd, F_SETFL, ::fcntl(masterFd, F_GETFL) | O_NONBLOCK);
    ::fcntl(masterFd, F_SETFD, FD_CLOEXEC);
    ::fcntl(slaveFd, F_SETFD, FD_CLOEXEC);
    slave = QString::fromLocal8Bit(path);
    // The slave stays open here while the pair lives: without any opener
    // the master side reads end-of-file over and over.
    QFile::remove(name);
    if (!QFile::link(slave, name)) {
        closePair();
        return false;
    }
    readNotifier = new QSocketNotifier(masterFd, QSocketNotifier::Read, this);
    connect(readNotifier, &QSocketNotifier::activated, this, &PseudoTerminalPort::readMaster);
    writeNotifier = new QSocketNotifier(masterFd, QSocketNotifier::Write, this);
    // Off until a write finds the terminal full; a descriptor with room would otherwise fire
    // without end.
    writeNotifier->setEnabled(false);
    connect(writeNotifier, &QSocketNotifier::activated, this, &PseudoTerminalPort::writeMaster);
    listed->list(name, vendorId, productId);
    return true;
}

void PseudoTerminalPort::hangUp()
{
    if (!isPluggedIn())
        return;
    closePair();
    listed->unlist(name);
    QFile::remove(name);
    // Emitted last, so a receiver sees the port unplugged and may plug it in again.
    emit hungUp();
}

void PseudoTerminalPort::closePair()
{
    pieceTimer.stop();
    // The notifiers go before the descriptors they watch, since a closed number can be reused for
    // another file.
    delete readNotifier;
    delete writeNotifier;
    readNotifier = writeNotifier = nullptr;
    pending.clear();
    if (masterFd >= 0)
        ::close(masterFd);
    if (slaveFd >= 0)
        ::close(slaveFd);
    masterFd = slaveFd = -1;
}

void PseudoTerminalPort::deviceOutput(const QByteArray& chunk)
{
    if (!isPluggedIn())
        return;
    pending.append(chunk);
    if (pieceSize > 0) {
        if (!pieceTimer.isActive())
            pieceTimer.start();
        return;
    }
    writeMaster();
}

// Sends as much as the faults allow. With hangUpAfter(5) and an 8-byte answer, 5 bytes go out and
// closePair() drops the other 3; in pieces of 2 the writes are 2, 2 and 1.
void PseudoTerminalPort::writeMaster()
{
    while (isPluggedIn() && !pending.isEmpty()) {
        qint64 size = pending.size();
        if (pieceSize > 0)
            size = qMin<qint64>(size, pieceSize);
        if (hangUpBytesLeft >= 0)
            size = qMin(size, hangUpBytesLeft);
        // `pending` is not empty here, so a size of 0 means hangUpAfter(0): the line drops before
        // the next answer byte.
        if (size == 0) {
            hangUpBytesLeft = -1;
            hangUp();
            return;
        }
        const ssize_t written = ::write(masterFd, pending.constData(), size_t(size));
        if (written < 0) {
            if (errno == EINTR)
                continue;
            break; // full: the write notifier resumes
        }
        toHost += written;
        ++writes;
        if (hangUpBytesLeft >= 0)
            hangUpBytesLeft -= written;
        pending.remove(0, int(written));
        if (hangUpBytesLeft == 0) {
            // Reset before hanging up, so that the fault strikes once and a re-plugged port works
            // normally.
            hangUpBytesLeft = -1;
            hangUp();
            return;
        }
        if (pieceSize > 0)
            break; // one piece per tick
    }
    if (!isPluggedIn())
        return;
    if (pending.isEmpty())
        pieceTimer.stop();
    // In pieces the running timer retries, so the notifier serves only whole answers.
    writeNotifier->setEnabled(!pending.isEmpty() && pieceSize == 0);
}

void PseudoTerminalPort::readMaster()
{
    char buffer[65536];
    for (;;) {
        // Checked on every turn because receive() can answer at once, and that answer may reach
        // the hang-up limit and close the descriptor inside this loop.
        if (!isPluggedIn())
            return;
        const ssize_t n = ::read(masterFd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return;
        const QByteArray bytes(buffer, int(n));
        fromHost += n;
        fromHostBytes += bytes;
        emit hostWrote(bytes);
        dev.receive(bytes);
    }
}

} // namespace quelto::test
