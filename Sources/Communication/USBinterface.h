#pragma once

#include "Communication/RemoteInterface.h"

#include <QSerialPort>
#include <atomic>
#include <memory>

class QTimer;
class SerialPortEnumerator;
struct SerialPortListing;

// The link to a device on a USB serial port. Built on the manager's thread
// with the port name only; init, on the link worker thread, builds the port
// and the port check there. The port keeps the library's default line
// settings. Opened by init (auto-connect) or a later doConnect; closed only
// when the link is released.
class USBinterface : public RemoteInterface
{
    Q_OBJECT
public:
    // `ports` is where the link asks whether its port is still listed; none
    // means the serial-port library's list.
    explicit USBinterface(QString portName, std::shared_ptr<SerialPortEnumerator> ports = nullptr);
    ~USBinterface() override;

    bool doConnect(bool connectBurst) override;
    void doDisconnect() override;
    int Rank() override { return kRankUsb; }
    QString identifier() override { return PortName; }
    bool isConnected() override { return portOpen.load(); }
    int type() override { return USB; }
    void closePort() override;
    qint64 bytesAvailable() override;

    // What init built, for tests: null before init.
    QSerialPort* serialPort() const { return serPort.load(); }
    QTimer* portCheckTimer() const { return checkPortTimer; }

public slots:
    void readData();
    void init() override;

private slots:
    void write(QByteArray Message) override;
    void error(QSerialPort::SerialPortError error);
    void checkPort();

private:
    // Set on the worker thread in init; closePort reads it from the manager's thread.
    std::atomic<QSerialPort*> serPort{nullptr};
    std::unique_ptr<SerialPortListing> serPortInfo;
    QMutex serPortMutex;
    QTimer* checkPortTimer = nullptr;
    const QString PortName;

    std::shared_ptr<SerialPortEnumerator> portList;
    // isConnected is asked from the manager's thread.
    std::atomic<bool> portOpen{false};
    // A released link's name may already belong to the link of the returning
    // port: a second didDisconnect would make the manager release that one.
    bool disconnectReported = false;
};
