#pragma once

#include "Communication/SerialPortEnumerator.h"

#include <QByteArray>
#include <QList>
#include <QMutex>
#include <QObject>
#include <QString>
#include <QTimer>
#include <memory>

class QSocketNotifier;

namespace quelto::test {

class SimulatedDevice;

// The serial ports a test made, each listed under the name and USB ids the
// test chooses: pseudo-terminals carry no USB ids of their own.
class ListedSerialPorts : public SerialPortEnumerator
{
public:
    static constexpr quint16 kDeviceVendorId = 0x10C4;
    static constexpr quint16 kDeviceProductId = 0x8AE8;

    QList<SerialPortListing> availablePorts() const override;
    void list(const QString& name, quint16 vendorId = kDeviceVendorId, quint16 productId = kDeviceProductId);
    void unlist(const QString& name);

private:
    mutable QMutex mutex;
    QList<SerialPortListing> ports;
};

// A simulated device on the master side of a real pseudo-terminal pair, so
// that a USB link opens the slave side as its serial port. The port is
// listed under a name of its own: a symbolic link in `folder` to the slave,
// which survives a re-plug. Everything runs on the test's event loop: bytes
// the host writes reach the device's receive(), and each answer chunk the
// device sends is written to the master side.
//
// Besides the device's own faults (drop an answer, answer only the retry,
// garbage before a frame, silence), the port can split the device's writes
// and hang up, also in the middle of a frame.
class PseudoTerminalPort : public QObject
{
    Q_OBJECT
public:
    PseudoTerminalPort(SimulatedDevice& device, std::shared_ptr<ListedSerialPorts> ports, const QString& folder,
                       QObject* parent = nullptr);
    ~PseudoTerminalPort() override;

    // A fresh pair: the name points at its slave and is listed with the ids.
    bool plugIn(quint16 vendorId = ListedSerialPorts::kDeviceVendorId,
                quint16 productId = ListedSerialPorts::kDeviceProductId);
    // Closes the master side (the slave hangs up) and unlists the name.
    void hangUp();
    bool isPluggedIn() const { return masterFd >= 0; }

    // The name the port is listed under (unique in the process: the serial-
    // port library locks ports by name).
    QString portName() const { return name; }
    QString slavePath() const { return slave; }
    SimulatedDevice& device() { return dev; }

    // ---- faults ----------------------------------------------------------------
    // The device writes its answers in pieces of this many bytes, one piece
    // per millisecond (0: each answer at once).
    void splitWrites(int bytes) { pieceSize = bytes; }
    // Hangs up once this many further bytes of answers have been written.
    void hangUpAfter(int bytes) { hangUpBytesLeft = bytes; }

    qint64 bytesFromHost() const { return fromHost; }
    qint64 bytesToHost() const { return toHost; }
    qint64 writesToHost() const { return writes; }
    // What the host wrote, in the pieces read from the master side.
    QByteArray hostBytes() const { return fromHostBytes; }

signals:
    void hostWrote(QByteArray bytes);
    void hungUp();

private:
    void deviceOutput(const QByteArray& chunk);
    void readMaster();
    void writeMaster();
    void closePair();

    SimulatedDevice& dev;
    std::shared_ptr<ListedSerialPorts> listed;
    QString name;
    QString slave;
    int masterFd = -1;
    int slaveFd = -1;
    QSocketNotifier* readNotifier = nullptr;
    QSocketNotifier* writeNotifier = nullptr;
    QTimer pieceTimer;
    QByteArray pending;
    int pieceSize = 0;
    qint64 hangUpBytesLeft = -1;
    qint64 fromHost = 0;
    qint64 toHost = 0;
    qint64 writes = 0;
    QByteArray fromHostBytes;
};

} // namespace quelto::test
