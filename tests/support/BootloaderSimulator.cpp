/*
 * Plays a device's bootloader at the far end of a pseudo-terminal, so that host code opening the
 * port by name talks to a scripted device. Public calls are handed to the engine's thread,
 * blocking where the caller needs the result. Bytes from the host pass through readMaster() to
 * handle(), which takes them as one-character commands or, during an upload, as frames for
 * takeFrame(); replies leave through answer() and writeOut(). Descriptors and buffers belong to
 * the engine's thread, while behaviour and recorded are shared under one mutex.
 */
#include "support/BootloaderSimulator.h"

#include "Update/Firmware/USBcommunication.h"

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

constexpr quint16 BootloaderSimulator::kVendorId;
constexpr quint16 BootloaderSimulator::kProductId;

namespace {
std::atomic<int> bootloadersMade{0};
constexpr int kFrame = USBcommunication::kFrameSize;
constexpr int kData = USBcommunication::kPacketSize;
} // namespace

BootloaderSimulator::BootloaderSimulator(quint64 serial, std::shared_ptr<ListedSerialPorts> ports,
                                         const QString& folder, QObject* parent)
    : QObject(parent)
    , deviceSerial(serial)
    , listed(std::move(ports))
{
    // Process id and counter keep names apart between parallel test runs and simulators; folder
    // /tmp/a, process 4711 and the first simulator give /tmp/a/ttyBoot4711_1.
    name = QStringLiteral("%1/ttyBoot%2_%3").arg(folder).arg(::getpid()).arg(++bootloadersMade);
    thread.setObjectName(QStringLiteral("BootloaderSimulator"));
    // Has no parent, because Qt moves only parentless objects to another thread; the deleteLater()
    // on finished frees it instead.
    engine = new BootloaderEngine(*this);
    engine->moveToThread(&thread);
    connect(&thread, &QThread::finished, engine, &QObject::deleteLater);
    connect(engine, &BootloaderEngine::frameReceived, this, &BootloaderSimulator::frameReceived);
    connect(engine, &BootloaderEngine::reset, this, &BootloaderSimulator::reset);
    connect(engine, &BootloaderEngine::hungUp, this, &BootloaderSimulator::hungUp);
    thread.start();
}

// The pair is closed on the engine's thread, then that thread ends, and only then may the members
// go, as the engine works on them by reference.
BootloaderSimulator::~BootloaderSimulator()
{
    QMetaObject::invokeMethod(
        engine, [this] { engine->hangUp(); }, Qt::BlockingQueuedConnection);
    thread.quit();
    thread.wait();
    listed->unlist(name);
    QFile::remove(name);
}

// Waits until the engine's thread has run the call, which is why the lambda may write to a local.
// Calling this from the engine's own thread would deadlock; the same holds for hangUp() and
// isPluggedIn().
bool BootloaderSimulator::plugIn()
{
    bool ok = false;
    QMetaObject::invokeMethod(
        engine, [this, &ok] { ok = engine->plugIn(); }, Qt::BlockingQueuedConnection);
    return ok;
}

void BootloaderSimulator::hangUp()
{
    QMetaObject::invokeMethod(
        engine, [this] { engine->hangUp(); }, Qt::BlockingQueuedConnection);
}

bool BootloaderSimulator::isPluggedIn() const
{
    bool in = false;
    QMetaObject::invokeMethod(
        engine, [this, &in] { in = engine->isPluggedIn(); }, Qt::BlockingQueuedConnection);
    return in;
}

// The edit runs with the mutex held, so it must not call change() or record(), which would lock it
// again. Counters show what the engine has left of them.
void BootloaderSimulator::change(const std::function<void(BootloaderBehaviour&)>& edit)
{
    QMutexLocker locker(&mutex);
    edit(behaviour);
}

void BootloaderSimulator::sendRaw(const QByteArray& bytes)
{
    QMetaObject::invokeMethod(engine, [this, bytes] { engine->answer(bytes); });
}

BootloaderRecord BootloaderSimulator::record() const
{
    QMutexLocker locker(&mutex);
    return recorded;
}

// ---- engine -----------------------------------------------------------------

BootloaderEngine::BootloaderEngine(BootloaderSimulator& owner)
    : sim(owner)
{
}

BootloaderEngine::~BootloaderEngine()
{
    closePair();
}

bool BootloaderEngine::plugIn()
{
    closePair();
    char path[256] = {};
    // The slave end stays open here too, so the host may close and reopen the port without the
    // master reading a hang-up.
    if (::openpty(&masterFd, &slaveFd, path, nullptr, nullptr) != 0) {
        masterFd = slaveFd = -1;
        return false;
    }
    // Without raw mode the terminal would echo the answers back and change or act on control bytes
    // inside the frames.
    termios mode{};
    ::tcgetattr(slaveFd, &mode);
    ::cfmakeraw(&mode);
    ::tcsetattr(slaveFd, TCSANOW, &mode);
    ::fcntl(masterFd, F_SETFL, ::fcntl(masterFd, F_GETFL) | O_NONBLOCK);
    ::fcntl(masterFd, F_SETFD, FD_CLOEXEC);
    ::fcntl(slaveFd, F_SETFD, FD_CLOEXEC);
    slave = QString::fromLocal8Bit(path);
    // QFile::link() does not replace an existing file, so the link of an earlier plug-in goes
    // first.
    QFile::remove(sim.name);
    if (!QFile::link(slave, sim.name)) {
        closePair();
        return false;
    }
    if (pieceTimer == nullptr) {
        pieceTimer = new QTimer(this);
        pieceTimer->setInterval(1);
        connect(pieceTimer, &QTimer::timeout, this, &BootloaderEngine::writeOut);
    }
    readNotifier = new QSocketNotifier(masterFd, QSocketNotifier::Read, this);
    connect(readNotifier, &QSocketNotifier::activated, this, &BootloaderEngine::readMaster);
    // Commands and frame numbers start afresh, but behaviour and recorded are kept, so image and
    // frame count run on over several plug-ins.
    state = State::Idle;
    queries = 0;
    expected = 1;
    ++plugs;
    inbox.clear();
    sim.listed->list(sim.name, BootloaderSimulator::kVendorId, BootloaderSimulator::kProductId);
    return true;
}

void BootloaderEngine::hangUp()
{
    if (!isPluggedIn())
        return;
    closePair();
    sim.listed->unlist(sim.name);
    QFile::remove(sim.name);
    emit hungUp();
}

void BootloaderEngine::closePair()
{
    if (pieceTimer != nullptr)
        pieceTimer->stop();
    pending.clear();
    delete readNotifier;
    readNotifier = nullptr;
    if (masterFd >= 0)
        ::close(masterFd);
    if (slaveFd >= 0)
        ::close(slaveFd);
    masterFd = slaveFd = -1;
}

void BootloaderEngine::readMaster()
{
    char buffer[4096];
    // The descriptor is non-blocking, so the loop ends with an error once the input is drained
    // instead of stalling the thread.
    for (;;) {
        const ssize_t n = ::read(masterFd, buffer, sizeof buffer);
        if (n <= 0)
            break;
        inbox.append(buffer, int(n));
    }
    handle();
}

void BootloaderEngine::handle()
{
    while (!inbox.isEmpty() && isPluggedIn()) {
        if (state == State::Receiving) {
            // Frames start with 0x00; anything else in between is dropped.
            const int start = inbox.indexOf(char(0x00));
            if (start < 0) {
                inbox.clear();
                return;
            }
            inbox.remove(0, start);
            // An incomplete frame stays in the inbox until readMaster() brings more.
            if (inbox.size() < kFrame)
                return;
            const QByteArray frame = inbox.left(kFrame);
            inbox.remove(0, kFrame);
            takeFrame(frame);
            continue;
        }
        const char c = inbox.at(0);
        inbox.remove(0, 1);
        // A copy, so that the lock is free again when answer() takes the same mutex.
        BootloaderBehaviour now;
        {
            QMutexLocker locker(&sim.mutex);
            sim.recorded.commands.append(c);
            now = sim.behaviour;
        }
        if (now.silent)
            continue;
        if (c == 't' && state == State::Idle) {
            // With readyAfterQueries at 3 the first two queries get nothing, the third and later
            // ones "ready".
            if (++queries >= now.readyAfterQueries)
                answer("ready");
        } else if (c == 's' && now.answerSerial) {
            int delayMs = 0;
            {
                QMutexLocker locker(&sim.mutex);
                // The shared behaviour and not the copy, as the counters go down here. With 2 to
                // ignore and 1 late, queries one and two get nothing, the third a late answer and
                // the fourth one at once.
                BootloaderBehaviour& b = sim.behaviour;
                if (b.ignoreSerialQueries > 0) {
                    --b.ignoreSerialQueries;
                    continue;
                }
                if (b.lateSerialAnswers > 0) {
                    --b.lateSerialAnswers;
                    delayMs = b.serialAnswerDelayMs;
                }
            }
            QByteArray bytes;
            // Highest byte first: 0x0102030405060708 goes out as 01 to 08.
            for (int shift = 56; shift >= 0; shift -= 8)
                bytes.append(char((sim.deviceSerial >> shift) & 0xFF));
            if (delayMs > 0) {
                // Lost with the port when it is unplugged meanwhile.
                QTimer::singleShot(delayMs, this, [this, bytes, plug = plugs] {
                    if (plug == plugs)
                        answer(bytes);
                });
            } else
                answer(bytes);
        } else if (c == 'u' && state == State::Idle) {
            state = State::Receiving;
            answer("C");
        } else if (c == 'r' && state == State::Done && now.silentRestart) {
            // Gone at once, as a device that restarts takes its port along.
            hangUp();
            return;
        } else if (c == 'r' && state == State::Done) {
            state = State::Reset;
            {
                QMutexLocker locker(&sim.mutex);
                sim.recorded.resetAnswered = true;
            }
            answer("Reset\r\n");
            emit reset();
        }
    }
}

void BootloaderEngine::takeFrame(const QByteArray& frame)
{
    const auto kind = quint8(frame.at(1));
    const auto number = quint8(frame.at(2));
    const QByteArray data = frame.mid(4, kData);
    const quint16 crc = quint16((quint8(frame.at(132)) << 8) | quint8(frame.at(133)));
    // Byte 3 must complement the number: 5 goes with 250.
    const bool wellFormed = (kind == 0x01 || kind == 0x04) && quint8(frame.at(3)) == quint8(255 - number)
                            && USBcommunication::crc16Xmodem(data) == crc;
    QByteArray reply;
    int count = 0;
    // Only noted under the lock; the hang-up comes after frameReceived(), so the count is reported
    // first.
    bool hang = false;
    {
        QMutexLocker locker(&sim.mutex);
        BootloaderBehaviour& b = sim.behaviour;
        BootloaderRecord& r = sim.recorded;
        r.frames << frame;
        count = r.frames.size();
        // The first case that fits wins, so a damaged frame does not use up one of naksToSend. The
        // count covers the frames of earlier plug-ins too: once reached, the limit also ends the
        // next one at its first frame unless it is changed.
        if (b.hangUpAfterFrames >= 0 && count >= b.hangUpAfterFrames) {
            hang = true;
        } else if (b.silent) {
        } else if (b.ignoreFrames > 0) {
            --b.ignoreFrames;
        } else if (!wellFormed) {
            ++r.badFrames;
            reply = QByteArray(1, USBcommunication::kNak);
        } else if (b.naksToSend > 0) {
            --b.naksToSend;
            reply = QByteArray(1, USBcommunication::kNak);
        } else if (kind == 0x04 && b.naksForEnd > 0) {
            --b.naksForEnd;
            reply = QByteArray(1, USBcommunication::kNak);
        } else if (kind == 0x04) {
            r.endReceived = true;
            state = State::Done;
            reply = QByteArrayLiteral("BootLoader waiting for command\r\n");
        } else {
            // A resend of the frame already taken (its ACK got lost) is not
            // stored twice.
            if (number == expected) {
                r.image += data;
                // Wraps from 255 to 0 like the one-byte number in the frames.
                ++expected;
            }
            reply = QByteArray(1, USBcommunication::kAck) + b.garbageAfterAck;
        }
    }
    emit frameReceived(count);
    if (hang) {
        hangUp();
        return;
    }
    answer(reply);
}

// An empty reply is how takeFrame() stays silent. This takes the mutex, so it must not be called
// while the mutex is held.
void BootloaderEngine::answer(const QByteArray& bytes)
{
    if (!isPluggedIn() || bytes.isEmpty())
        return;
    pending += bytes;
    bool split = false;
    {
        QMutexLocker locker(&sim.mutex);
        split = sim.behaviour.splitAnswers;
    }
    if (split) {
        if (!pieceTimer->isActive())
            pieceTimer->start();
        return;
    }
    writeOut();
}

void BootloaderEngine::writeOut()
{
    if (!isPluggedIn()) {
        pieceTimer->stop();
        return;
    }
    bool split = false;
    {
        QMutexLocker locker(&sim.mutex);
        split = sim.behaviour.splitAnswers;
    }
    // One byte per timer tick when split. What the terminal does not take stays in pending, and
    // the timer tries again.
    const int size = split ? qMin(1, pending.size()) : pending.size();
    if (size > 0) {
        const ssize_t n = ::write(masterFd, pending.constData(), size_t(size));
        if (n > 0)
            pending.remove(0, int(n));
    }
    if (pending.isEmpty())
        pieceTimer->stop();
    else if (!pieceTimer->isActive())
        pieceTimer->start();
}

} // namespace quelto::test
