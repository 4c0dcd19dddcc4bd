/*
 * Replays prepared Bluetooth behaviour: the socket turns scripted states and chunks into queued
 * events on its own thread, the factory hands out such sockets and records them, and the adapter
 * notes what it was asked and emits its reports when a test calls for them. Mutexes guard the
 * socket's buffers, the list of made sockets and the pairing data, while the socket's state and
 * counters are atomic, so a test can read them from another thread. The adapter's discovery flags
 * and counts are plain fields and belong to one thread. A discovery start takes effect only after
 * a prepare.
 */
#include "support/ScriptedBluetooth.h"

#include <QMetaObject>
#include <QMutexLocker>

namespace quelto::test {

// ---- socket ----------------------------------------------------------------------

ScriptedRfcommSocket::ScriptedRfcommSocket(QList<SocketStates> onConnect, quint64 peer)
    : script(std::move(onConnect))
    , peerAddressValue(peer)
{
}

void ScriptedRfcommSocket::connectToService(const QBluetoothServiceInfo& info, QIODevice::OpenMode openMode)
{
    // Read before the increment, so the first connect has n = 0.
    const int n = connects++;
    {
        QMutexLocker locker(&mutex);
        service = info;
        mode = openMode;
    }
    // With two entries the third connect has n = 2, and qMin(2, 1) plays entry 1 again. An empty
    // script plays nothing, which leaves the states to the test's own play() calls.
    if (!script.isEmpty())
        play(script.at(qMin(n, script.size() - 1)));
}

void ScriptedRfcommSocket::disconnectFromService()
{
    ++disconnects;
    // state() is the last state delivered; states still queued do not count here.
    if (state() != QBluetoothSocket::UnconnectedState)
        play({QBluetoothSocket::ClosingState, QBluetoothSocket::UnconnectedState});
}

QBluetoothSocket::SocketState ScriptedRfcommSocket::state() const
{
    return QBluetoothSocket::SocketState(current.load());
}

QByteArray ScriptedRfcommSocket::readAll()
{
    QMutexLocker locker(&mutex);
    QByteArray all;
    // The swap empties the buffer under the same lock, so each byte is handed out once and a chunk
    // arriving meanwhile is kept for the next read.
    all.swap(incoming);
    return all;
}

qint64 ScriptedRfcommSocket::write(const QByteArray& bytes)
{
    QMutexLocker locker(&mutex);
    written << bytes;
    return bytes.size();
}

QBluetoothAddress ScriptedRfcommSocket::peerAddress() const
{
    return QBluetoothAddress(peerAddressValue);
}

qint64 ScriptedRfcommSocket::bytesAvailable() const
{
    QMutexLocker locker(&mutex);
    return incoming.size();
}

void ScriptedRfcommSocket::play(const SocketStates& states)
{
    for (QBluetoothSocket::SocketState next : states) {
        // Raised before the event is posted and lowered after the signal, so a test that waits for
        // 0 cannot get it while a report is still queued or being delivered.
        ++pending;
        QMetaObject::invokeMethod(
            this,
            [this, next] {
                // Stored before the signal, so a slot that asks state() sees the new state.
                current.store(next);
                emit stateChanged(next);
                --pending;
            },
            Qt::QueuedConnection);
    }
}

void ScriptedRfcommSocket::receive(const QByteArray& chunk)
{
    ++pending;
    QMetaObject::invokeMethod(
        this,
        [this, chunk] {
            {
                // The lock ends before readyRead(): a directly connected slot will call readAll(),
                // which takes this same non-recursive mutex.
                QMutexLocker locker(&mutex);
                incoming.append(chunk);
            }
            emit readyRead();
            --pending;
        },
        Qt::QueuedConnection);
}

QList<QByteArray> ScriptedRfcommSocket::writes() const
{
    QMutexLocker locker(&mutex);
    return written;
}

QBluetoothServiceInfo ScriptedRfcommSocket::lastService() const
{
    QMutexLocker locker(&mutex);
    return service;
}

QIODevice::OpenMode ScriptedRfcommSocket::lastMode() const
{
    QMutexLocker locker(&mutex);
    return mode;
}

ScriptedSockets::ScriptedSockets(QList<SocketStates> onConnect)
    : script(std::move(onConnect))
{
}

std::function<RfcommSocketPort*()> ScriptedSockets::factory()
{
    // The function captures copies, so it works without this object and keeps the shared list
    // alive. A later setPeer() reaches only factories taken after it.
    const QList<SocketStates> states = script;
    const quint64 peer = peerAddress;
    std::shared_ptr<Shared> list = shared;
    return [states, peer, list]() -> RfcommSocketPort* {
        auto* socket = new ScriptedRfcommSocket(states, peer);
        QMutexLocker locker(&list->mutex);
        list->made << socket;
        return socket;
    };
}

QList<ScriptedRfcommSocket*> ScriptedSockets::made() const
{
    QMutexLocker locker(&shared->mutex);
    return shared->made;
}

ScriptedRfcommSocket* ScriptedSockets::last() const
{
    QMutexLocker locker(&shared->mutex);
    return shared->made.isEmpty() ? nullptr : shared->made.last();
}

// ---- adapter ---------------------------------------------------------------------

QBluetoothLocalDevice::Pairing ScriptedBluetoothAdapter::pairingStatus(const QBluetoothAddress& address) const
{
    QMutexLocker locker(&mutex);
    // An address without an entry counts as Unpaired.
    return pairing.value(address.toUInt64(), QBluetoothLocalDevice::Unpaired);
}

void ScriptedBluetoothAdapter::requestPairing(const QBluetoothAddress& address, QBluetoothLocalDevice::Pairing kind)
{
    QMutexLocker locker(&mutex);
    // Only recorded: the status changes when the test calls setPairing().
    requests << qMakePair(address.toUInt64(), kind);
}

void ScriptedBluetoothAdapter::prepareDiscovery()
{
    ++prepares;
    // Preparing again while an agent exists raises prepares but not agentsMade.
    if (!agent) {
        agent = true;
        ++agentsMade;
    }
}

void ScriptedBluetoothAdapter::startDiscovery()
{
    if (!agent)
        return;
    ++starts;
    active = true;
}

void ScriptedBluetoothAdapter::shutdownDiscovery()
{
    ++shutdowns;
    agent = false;
    active = false;
}

void ScriptedBluetoothAdapter::setPairing(quint64 address, QBluetoothLocalDevice::Pairing kind)
{
    QMutexLocker locker(&mutex);
    pairing.insert(address, kind);
}

QList<QPair<quint64, QBluetoothLocalDevice::Pairing>> ScriptedBluetoothAdapter::pairingRequests() const
{
    QMutexLocker locker(&mutex);
    return requests;
}

void ScriptedBluetoothAdapter::discover(const QString& name, quint64 address)
{
    emit deviceDiscovered(QBluetoothDeviceInfo(QBluetoothAddress(address), name, 0));
}

void ScriptedBluetoothAdapter::finish()
{
    // Cleared before the signal, so a slot sees discovery as inactive. The agent stays, and a new
    // start needs no further prepare.
    active = false;
    emit discoveryFinished();
}

void ScriptedBluetoothAdapter::cancel()
{
    active = false;
    emit discoveryCanceled();
}

void ScriptedBluetoothAdapter::fail(const QString& text)
{
    active = false;
    emit discoveryError(text);
}

void ScriptedBluetoothAdapter::adapterError(QBluetoothLocalDevice::Error code)
{
    emit error(code);
}

} // namespace quelto::test
