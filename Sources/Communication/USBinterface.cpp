#include "Communication/USBinterface.h"

#include "Communication/SerialPortEnumerator.h"

#include <QDebug>
#include <QMetaEnum>
#include <QMutexLocker>
#include <QTimer>

namespace {

constexpr int kPortCheckMs = 1000;

QString errorName(QSerialPort::SerialPortError error)
{
    return QString::fromLatin1(QMetaEnum::fromType<QSerialPort::SerialPortError>().valueToKey(error));
}

} // namespace

USBinterface::USBinterface(QString portName, std::shared_ptr<SerialPortEnumerator> ports)
    : PortName(std::move(portName))
    , portList(ports ? std::move(ports) : SerialPortEnumerator::systemPorts())
{
    // Errors are delivered to the link's thread by name in tests and tools.
    static const int registered = qRegisterMetaType<QSerialPort::SerialPortError>("QSerialPort::SerialPortError");
    Q_UNUSED(registered)
}

USBinterface::~USBinterface()
{
    // Runs on the link worker thread (deferred deletion); releasing the port closes it.
    QSerialPort* port = serPort.exchange(nullptr);
    portOpen = false;
    delete port;
    qDebug().noquote().nospace() << " destroyed usb interface " << PortName;
    delete checkPortTimer;
}

void USBinterface::init()
{
    auto* port = new QSerialPort(PortName);
    serPort = port;
    connect(port, &QSerialPort::readyRead, this, &USBinterface::readData);
    serPortInfo.reset(new SerialPortListing(portList->find(PortName)));
    qDebug().noquote() << "Constructed USB-Interface :" << PortName;
    connect(port, &QSerialPort::errorOccurred, this, &USBinterface::error);
    checkPortTimer = new QTimer();
    checkPortTimer->setInterval(kPortCheckMs);
    connect(checkPortTimer, &QTimer::timeout, this, &USBinterface::checkPort);
    checkPortTimer->start();
    if (autoConnect)
        doConnect(false);
}

bool USBinterface::doConnect(bool connectBurst)
{
    Q_UNUSED(connectBurst)
    qDebug().noquote() << "connect( USB-Interface :" << PortName;
    QSerialPort* port = serPort.load();
    if (port == nullptr)
        return false;
    // No line settings: the library's defaults.
    if (port->open(QIODevice::ReadWrite)) {
        portOpen = true;
        emit didConnect(PortName);
        return true;
    }
    qDebug().noquote().nospace() << " error happened connecting USB interface " << PortName << ": "
                                 << errorName(port->error()) << ", " << port->errorString();
    return false;
}

void USBinterface::doDisconnect()
{
    if (disconnectReported)
        return;
    disconnectReported = true;
    qDebug().noquote() << "disconnect USB-Interface :" << PortName;
    closePort();
    // The link is on its way to release: nothing further to check.
    if (checkPortTimer)
        checkPortTimer->stop();
    emit didDisconnect(PortName);
}

void USBinterface::closePort()
{
    qDebug().noquote() << "disconnect USB-Interface :" << PortName;
    if (QSerialPort* port = serPort.load())
        port->blockSignals(true);
}

qint64 USBinterface::bytesAvailable()
{
    QSerialPort* port = serPort.load();
    return port ? port->bytesAvailable() : 0;
}

void USBinterface::readData()
{
    QMutexLocker locker(&serPortMutex);
    QSerialPort* port = serPort.load();
    if (port == nullptr)
        return;
    // Empty reads raise nothing; the receive queue keeps nothing (nothing reads it).
    reportChunk(port->readAll());
}

void USBinterface::write(QByteArray Message)
{
    if (QSerialPort* port = serPort.load())
        port->write(Message);
}

void USBinterface::error(QSerialPort::SerialPortError error)
{
    QSerialPort* port = serPort.load();
    switch (error) {
    case QSerialPort::PermissionError:
        emit interfaceIsBlocked(PortName);
        break;
    case QSerialPort::ResourceError:
        qDebug().noquote().nospace() << " Port " << PortName << " unplugged. ";
        doDisconnect();
        break;
    case QSerialPort::NotOpenError: {
        // The text is taken before clearing: afterwards it would read "No error".
        const QString text = port ? port->errorString() : QString();
        if (port)
            port->clearError();
        qDebug().noquote().nospace() << "error " << errorName(error) << " happend on serport: " << PortName << ","
                                     << text;
        doDisconnect();
        break;
    }
    default:
        break;
    }
}

void USBinterface::checkPort()
{
    // Asked afresh each time: a pulled port is no longer listed.
    *serPortInfo = portList->find(PortName);
    if (!serPortInfo->isValid())
        doDisconnect();
}
