/*
 * Puts Qt's Bluetooth socket, local device and discovery agent behind the program's port
 * interfaces. Calls go straight through to Qt, while state changes, readiness and discovery
 * reports come back as queued events, so a receiver runs after Qt's own call has returned. The
 * adapter's error and host mode signals are passed on directly. Discovery has an order:
 * prepareDiscovery makes the agent, startDiscovery runs it, and shutdownDiscovery must drop it
 * before a new one can be made. The backend at the end supplies factories for both wrappers.
 */
#include "platforms/linux/QtBluetoothPorts.h"

#include "Log/LoggingCategories.h"

#include <QBluetoothDeviceDiscoveryAgent>
#include <QDebug>
#include <QMetaObject>

// ---- socket ----------------------------------------------------------------------

QtRfcommSocket::QtRfcommSocket()
    : socket(new QBluetoothSocket(QBluetoothServiceInfo::RfcommProtocol, this))
{
    // The state is captured by value, so two quick changes arrive as two events, each with its own
    // state, in order.
    connect(socket, &QBluetoothSocket::stateChanged, this, [this](QBluetoothSocket::SocketState newState) {
        QMetaObject::invokeMethod(
            this,
            [this, newState] {
                // Stored before the signal goes out, so a receiver that calls state() reads the
                // state it has just been told.
                reportedState.store(newState);
                emit stateChanged(newState);
            },
            Qt::QueuedConnection);
    });
    connect(socket, &QBluetoothSocket::readyRead, this, [this] {
        QMetaObject::invokeMethod(
            this, [this] { emit readyRead(); }, Qt::QueuedConnection);
    });
    // Logged at once instead of queued, while errorString still belongs to this error.
    connect(socket, QOverload<QBluetoothSocket::SocketError>::of(&QBluetoothSocket::error), this,
            [this](QBluetoothSocket::SocketError error) {
                qCWarning(quBT).noquote().nospace()
                    << "Bluetooth socket error " << int(error) << " for " << socket->peerAddress().toString() << ": "
                    << socket->errorString();
            });
}

QtRfcommSocket::~QtRfcommSocket() = default;

void QtRfcommSocket::connectToService(const QBluetoothServiceInfo& service, QIODevice::OpenMode mode)
{
    socket->connectToService(service, mode);
}

void QtRfcommSocket::disconnectFromService()
{
    socket->disconnectFromService();
}

QBluetoothSocket::SocketState QtRfcommSocket::state() const
{
    // The last state handed on, not the Qt socket's own: right after connectToService it still
    // reads as before, until the queued event has run. The atomic lets another thread ask.
    return QBluetoothSocket::SocketState(reportedState.load());
}

QByteArray QtRfcommSocket::readAll()
{
    return socket->readAll();
}

qint64 QtRfcommSocket::write(const QByteArray& bytes)
{
    return socket->write(bytes);
}

QBluetoothAddress QtRfcommSocket::peerAddress() const
{
    return socket->peerAddress();
}

qint64 QtRfcommSocket::bytesAvailable() const
{
    return socket->bytesAvailable();
}

// ---- adapter ---------------------------------------------------------------------

QtBluetoothAdapter::QtBluetoothAdapter()
    : local(new QBluetoothLocalDevice(this))
{
    connect(local, QOverload<QBluetoothLocalDevice::Error>::of(&QBluetoothLocalDevice::error), this,
            &BluetoothAdapterPort::error);
    connect(local, &QBluetoothLocalDevice::hostModeStateChanged, this, &BluetoothAdapterPort::hostModeStateChanged);
}

QtBluetoothAdapter::~QtBluetoothAdapter()
{
    // Retires the agent while this object is still whole, before the base destructor deletes its
    // children.
    shutdownDiscovery();
}

void QtBluetoothAdapter::powerOn()
{
    local->powerOn();
}

QBluetoothLocalDevice::Pairing QtBluetoothAdapter::pairingStatus(const QBluetoothAddress& address) const
{
    return local->pairingStatus(address);
}

void QtBluetoothAdapter::requestPairing(const QBluetoothAddress& address, QBluetoothLocalDevice::Pairing pairing)
{
    local->requestPairing(address, pairing);
}

void QtBluetoothAdapter::prepareDiscovery()
{
    // An agent that exists is kept; connecting it a second time would deliver its reports twice.
    if (agent != nullptr)
        return;
    QBluetoothDeviceDiscoveryAgent* made = new QBluetoothDeviceDiscoveryAgent(local->address(), this);
    agent = made;
    // Each report is handed on in an event of its own and only while this
    // agent is still the current one.
    auto later = [this, made](std::function<void()> report) {
        QMetaObject::invokeMethod(
            this,
            [this, made, report] {
                // Checked on delivery, not on posting: a report queued before shutdownDiscovery
                // finds agent null or replaced and is dropped. The old pointer is only compared,
                // so it may already be deleted.
                if (agent == made)
                    report();
            },
            Qt::QueuedConnection);
    };
    connect(made, &QBluetoothDeviceDiscoveryAgent::deviceDiscovered, this,
            [this, later](const QBluetoothDeviceInfo& info) { later([this, info] { emit deviceDiscovered(info); }); });
    connect(made, &QBluetoothDeviceDiscoveryAgent::finished, this,
            [this, later] { later([this] { emit discoveryFinished(); }); });
    connect(made, &QBluetoothDeviceDiscoveryAgent::canceled, this,
            [this, later] { later([this] { emit discoveryCanceled(); }); });
    connect(made, QOverload<QBluetoothDeviceDiscoveryAgent::Error>::of(&QBluetoothDeviceDiscoveryAgent::error), this,
            [this, made, later](QBluetoothDeviceDiscoveryAgent::Error code) {
                // Built now, because the agent may be gone when the queued report is delivered.
                const QString text = QStringLiteral("%1 (%2)").arg(made->errorString()).arg(int(code));
                later([this, text] { emit discoveryError(text); });
            });
}

bool QtBluetoothAdapter::hasDiscovery() const
{
    return agent != nullptr;
}

bool QtBluetoothAdapter::isDiscoveryActive() const
{
    return agent != nullptr && agent->isActive();
}

void QtBluetoothAdapter::startDiscovery()
{
    // Without a preceding prepareDiscovery this does nothing and reports nothing.
    if (agent != nullptr)
        agent->start();
}

void QtBluetoothAdapter::shutdownDiscovery()
{
    QBluetoothDeviceDiscoveryAgent* gone = agent;
    // Cleared before the agent is stopped, so that hasDiscovery already answers false and reports
    // still queued are dropped.
    agent = nullptr;
    if (gone == nullptr)
        return;
    // Its reports are no longer wanted; it may be reporting right now, so it
    // goes once control is back in the event loop.
    gone->disconnect(this);
    gone->stop();
    gone->deleteLater();
}

// ---- backend ---------------------------------------------------------------------

BluetoothBackend BluetoothBackend::production()
{
    BluetoothBackend backend;
    // Each call makes a new object without a parent, so whoever calls the factory must own the
    // result.
    backend.makeSocket = [] { return static_cast<RfcommSocketPort*>(new QtRfcommSocket()); };
    backend.makeAdapter = [] { return static_cast<BluetoothAdapterPort*>(new QtBluetoothAdapter()); };
    return backend;
}
