// The USB link on real pseudo-terminals: built on the link worker thread,
// opened at once or on request, reading and writing raw bytes, its port
// errors, the port check and its release.
#include "support/TryTimeouts.h"
#include "Communication/InterfaceManagerPC.h"
#include "Communication/USBinterface.h"
#include "Controller/DeviceManager.h"
#include "Datalayer/QueltoteDevice.h"
#include "Datalayer/Store.h"
#include "support/FileAccessChecks.h"
#include "support/FrameBuilder.h"
#include "support/LogCapture.h"
#include "support/PseudoTerminalPort.h"
#include "support/SimulatedDevice.h"
#include "support/TestEnvironment.h"
#include "support/TestRegistry.h"
#include "support/UsbRig.h"

#include <QFile>
#include <QSemaphore>
#include <QSerialPort>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <QtTest>
#include <memory>
#include <unistd.h>

namespace QUELTO_TEST_FILE {

using namespace quelto::test;

namespace {
// A pulled port is found by the port check within its 1000 ms period; the
// margin is for loaded machines (the wait ends as soon as it holds).
constexpr int kGoneMs = 10000;
const QByteArray kQuery = QByteArray("<msg>", 5) + QByteArray(1, '\0') + "<GetSerial></msg>\r\n";
} // namespace

class USBinterfaceTest : public QObject
{
    Q_OBJECT
    std::unique_ptr<QTemporaryDir> folder;
    std::unique_ptr<UsbRig> rig;
    std::unique_ptr<SimulatedDevice> device;
    std::unique_ptr<PseudoTerminalPort> port;

    // One scan with the port plugged in: the link made for it.
    USBinterface* scanned()
    {
        const int before = rig->manager->made.size();
        rig->manager->scanUSB();
        if (rig->manager->made.size() != before + 1)
            return nullptr;
        return rig->manager->made.last();
    }

    QSerialPort::SerialPortError portError(USBinterface* link)
    {
        QSerialPort::SerialPortError error = QSerialPort::NoError;
        QMetaObject::invokeMethod(
            link, [&] { error = link->serialPort()->error(); }, Qt::BlockingQueuedConnection);
        return error;
    }

private slots:
    void init()
    {
        freshSession();
        writeRawSetting("Interfaces/AutoConnectUsb", true);
        folder.reset(new QTemporaryDir());
        rig.reset(new UsbRig());
        rig->manager->stopScan(); // the tests scan themselves
        device.reset(new SimulatedDevice(0x5e41a1));
        port.reset(new PseudoTerminalPort(*device, rig->ports, folder->path()));
        QVERIFY(port->plugIn());
    }
    void cleanup()
    {
        rig.reset();
        port.reset();
        device.reset();
        folder.reset();
        Store::drop();
    }

    void initBuildsPortAndCheckOnTheWorkerThread()
    {
        writeRawSetting("Interfaces/AutoConnectUsb", false);
        LogCapture capture;
        USBinterface* link = scanned();
        QVERIFY(link);
        flushLinks(*rig->manager);
        QThread* worker = rig->manager->getWorkerThread();
        QVERIFY(link->serialPort());
        QCOMPARE(link->serialPort()->thread(), worker);
        QCOMPARE(link->portCheckTimer()->thread(), worker);
        QCOMPARE(link->portCheckTimer()->interval(), 1000);
        QCOMPARE(link->identifier(), port->portName());
        QCOMPARE(capture.count("Constructed USB-Interface : " + port->portName()), 1);
        QVERIFY(!link->isConnected());
        QVERIFY(!rig->manager->isConnected(port->portName()));

        // Opened with the library's defaults: the link sets no line settings.
        QVERIFY(QMetaObject::invokeMethod(link, "doConnect", Qt::BlockingQueuedConnection, Q_ARG(bool, false)));
        const QSerialPort fresh;
        QSerialPort* serial = link->serialPort();
        QCOMPARE(serial->baudRate(), fresh.baudRate());
        QCOMPARE(serial->dataBits(), fresh.dataBits());
        QCOMPARE(serial->parity(), fresh.parity());
        QCOMPARE(serial->stopBits(), fresh.stopBits());
        QCOMPARE(serial->flowControl(), fresh.flowControl());
    }

    void autoConnect_data()
    {
        QTest::addColumn<bool>("autoConnect");
        QTest::newRow("opened at once") << true;
        QTest::newRow("closed until asked by port name") << false;
    }
    void autoConnect()
    {
        QFETCH(bool, autoConnect);
        writeRawSetting("Interfaces/AutoConnectUsb", autoConnect);
        LogCapture capture;
        USBinterface* link = scanned();
        QVERIFY(link);
        LinkSignals& signals_ = *rig->manager->watched.last();
        flushLinks(*rig->manager);
        if (!autoConnect) {
            QCOMPARE(signals_.connected, 0);
            QVERIFY(!link->isConnected());
            QVERIFY(device->requests().isEmpty());
            rig->manager->tryConnectToDevice(quint64(0), QString(), port->portName());
        }
        QTRY_COMPARE(signals_.connected, 1);
        QCOMPARE(capture.count("connect( USB-Interface : " + port->portName()), 1);
        QVERIFY(link->isConnected());
        // Connected: the manager's query goes out through the port and is answered.
        QTRY_VERIFY(rig->registry->getDeviceOnline(device->serial()));
        QCOMPARE(device->count("<GetSerial>"), 1);
        QueltoteDevice* record = rig->registry->getDeviceBySerial(device->serial());
        QVERIFY(record && record->getUsbConnected());
    }

    void failedOpen_data()
    {
        QTest::addColumn<QString>("fault");
        QTest::addColumn<QString>("errorText");
        QTest::addColumn<int>("blocked");
        QTest::newRow("port gone") << "gone"
                                   << "DeviceNotFoundError, No such file or directory" << 0;
        QTest::newRow("port held by another program")
            << "busy"
            << "PermissionError, Permission error while locking the device" << 1;
    }
    void failedOpen()
    {
        QFETCH(QString, fault);
        QFETCH(QString, errorText);
        QFETCH(int, blocked);
        QSerialPort other(port->portName());
        if (fault == "gone") {
            // Still listed, but its node is gone.
            QVERIFY(QFile::remove(port->portName()));
        } else {
            QVERIFY(other.open(QIODevice::ReadWrite));
        }
        LogCapture capture;
        USBinterface* link = scanned();
        QVERIFY(link);
        LinkSignals& signals_ = *rig->manager->watched.last();
        flushLinks(*rig->manager);
        const QString line = " error happened connecting USB interface " + port->portName() + ": " + errorText;
        QCOMPARE(capture.count(line), 1);
        QCOMPARE(signals_.connected, 0);
        QCOMPARE(signals_.failed, 0);
        QCOMPARE(signals_.blocked, blocked);
        QVERIFY(rig->manager->interfaceKnown(port->portName()));
        QVERIFY(!rig->manager->isConnected(port->portName()));

        // Later scans leave it alone: no new link, no new attempt.
        rig->manager->scanUSB();
        rig->manager->scanUSB();
        flushLinks(*rig->manager);
        QCOMPARE(rig->manager->made.size(), 1);
        QCOMPARE(capture.count("connect( USB-Interface : " + port->portName()), 1);
        QVERIFY(!signals_.destroyed);
    }

    void permissionRefusedBySystem()
    {
        // The port is opened on the link thread: permissions apply to every
        // thread, root's too.
        ScopedFileAccessChecks checks(ScopedFileAccessChecks::Scope::WholeProcess);
        if (!checks.active())
            QSKIP("file permissions cannot be made to apply here");
        QVERIFY(QFile::setPermissions(port->slavePath(), QFileDevice::Permissions()));
        USBinterface* link = scanned();
        QVERIFY(link);
        LinkSignals& signals_ = *rig->manager->watched.last();
        QTRY_COMPARE(signals_.blocked, 1);
        QCOMPARE(signals_.connected, 0);
    }

    void readsEverythingAndWritesBytesUnchanged()
    {
        USBinterface* link = scanned();
        QVERIFY(link);
        LinkSignals& signals_ = *rig->manager->watched.last();
        QTRY_COMPARE(signals_.connected, 1);
        QTRY_COMPARE(port->hostBytes(), kQuery);
        QTRY_VERIFY(rig->registry->getDeviceOnline(device->serial()));

        // Every byte value, line ends and flow-control characters included.
        QByteArray all;
        for (int i = 0; i < 256; ++i)
            all.append(char(i));
        const QByteArray fromDevice = all + QByteArray("\r\n\n\r\x11\x13\x03\x04", 8) + all;
        const QByteArray before = signals_.data;
        device->push(fromDevice.left(100));
        device->push(fromDevice.mid(100));
        QTRY_COMPARE(signals_.data, before + fromDevice);

        QMetaObject::invokeMethod(link, "write", Qt::QueuedConnection, Q_ARG(QByteArray, fromDevice));
        QTRY_COMPARE(port->hostBytes(), kQuery + fromDevice);

        // A read with nothing waiting raises nothing.
        const int chunks = signals_.chunks;
        QVERIFY(QMetaObject::invokeMethod(link, "readData", Qt::BlockingQueuedConnection));
        flushLinks(*rig->manager);
        QCOMPARE(signals_.chunks, chunks);
    }

    void portErrors_data()
    {
        QTest::addColumn<int>("code");
        QTest::addColumn<QString>("line"); // %1: the port name
        QTest::addColumn<int>("blocked");
        QTest::addColumn<int>("disconnected");
        QTest::newRow("2 permission") << 2 << QString() << 1 << 0;
        QTest::newRow("9 resource") << 9 << " Port %1 unplugged. " << 0 << 1;
        QTest::newRow("13 not open") << 13 << "error NotOpenError happend on serport: %1,Device is not open" << 0 << 1;
        QTest::newRow("0 none") << 0 << QString() << 0 << 0;
        QTest::newRow("1 not found") << 1 << QString() << 0 << 0;
        QTest::newRow("8 read") << 8 << QString() << 0 << 0;
        QTest::newRow("12 time-out") << 12 << QString() << 0 << 0;
    }
    void portErrors()
    {
        QFETCH(int, code);
        QFETCH(QString, line);
        QFETCH(int, blocked);
        QFETCH(int, disconnected);
        writeRawSetting("Interfaces/AutoConnectUsb", false);
        USBinterface* link = scanned();
        QVERIFY(link);
        LinkSignals& signals_ = *rig->manager->watched.last();
        flushLinks(*rig->manager);
        LogCapture capture;
        if (code == QSerialPort::NotOpenError) {
            // Made for real: an operation on the closed port; the error is cleared.
            QSerialPort::SerialPortError after = QSerialPort::UnknownError;
            QMetaObject::invokeMethod(
                link,
                [&] {
                    link->serialPort()->clear();
                    after = link->serialPort()->error();
                },
                Qt::BlockingQueuedConnection);
            QCOMPARE(after, QSerialPort::NoError);
        } else {
            QVERIFY(QMetaObject::invokeMethod(link, "error", Qt::BlockingQueuedConnection,
                                              Q_ARG(QSerialPort::SerialPortError, QSerialPort::SerialPortError(code))));
        }
        flushLinks(*rig->manager);
        QCOMPARE(signals_.blocked, blocked);
        QCOMPARE(signals_.disconnected, disconnected);
        if (!line.isEmpty())
            QCOMPARE(capture.count(line.arg(port->portName())), 1);
        QCOMPARE(capture.count("unplugged") + capture.count("happend on serport"), line.isEmpty() ? 0 : 1);
        if (disconnected) {
            // Released: the scan makes a new link for the port.
            QTRY_VERIFY(signals_.destroyed);
            QVERIFY(!rig->manager->interfaceKnown(port->portName()));
        } else {
            QVERIFY(rig->manager->interfaceKnown(port->portName()));
            QVERIFY(!signals_.destroyed);
        }
    }

    void closePortBlocksThePortsSignals()
    {
        USBinterface* link = scanned();
        QVERIFY(link);
        LinkSignals& signals_ = *rig->manager->watched.last();
        QTRY_VERIFY(rig->registry->getDeviceOnline(device->serial()));
        const int chunks = signals_.chunks;
        link->closePort(); // from the manager's thread, as the manager calls it
        device->push("<msg>");
        // The port still takes the bytes in; nothing is reported.
        const auto waiting = [&] {
            qint64 n = 0;
            QMetaObject::invokeMethod(
                link, [&] { n = link->bytesAvailable(); }, Qt::BlockingQueuedConnection);
            return n;
        };
        QTRY_COMPARE(waiting(), qint64(5));
        flushLinks(*rig->manager);
        QCOMPARE(signals_.chunks, chunks);
        QVERIFY(link->isConnected()); // closed only when released
    }

    void releasedOnItsOwnThreadAfterHangUp()
    {
        USBinterface* link = scanned();
        QVERIFY(link);
        LinkSignals& signals_ = *rig->manager->watched.last();
        QSignalSpy offline(rig->registry.get(), &DeviceManager::deviceDisconnected);
        QTRY_VERIFY(rig->registry->getDeviceOnline(device->serial()));
        LogCapture capture;
        port->hangUp();
        // The port check finds it unlisted within its period.
        QTRY_COMPARE_WITH_TIMEOUT(signals_.disconnected, 1, kGoneMs);
        QTRY_VERIFY(signals_.destroyed);
        QCOMPARE(signals_.destroyedOn.load(), rig->manager->getWorkerThread());
        QCOMPARE(capture.count(" destroyed usb interface " + port->portName()), 1);
        // doDisconnect, its closePort, and the manager's closePort on release
        QCOMPARE(capture.count("disconnect USB-Interface : " + port->portName()), 3);
        QTRY_COMPARE(offline.count(), 1);
        QVERIFY(!rig->registry->getDeviceBySerial(device->serial())->getUsbConnected());
    }

    // A port already gone when its link starts is let go by the port check.
    void portGoneAtStartIsLetGo()
    {
        port->hangUp();
        auto* link = new USBinterface(port->portName(), rig->ports);
        LinkSignals signals_(link);
        QVERIFY(rig->manager->registerNewInterface(link));
        QTRY_COMPARE_WITH_TIMEOUT(signals_.disconnected, 1, kGoneMs);
        QTRY_VERIFY(signals_.destroyed);
        QVERIFY(!rig->manager->interfaceKnown(port->portName()));
    }

    // A link reported its disconnection twice (the unplug error, then the port
    // check before its release): the second report reached the manager after
    // the returning port had its new link and released that one.
    void secondDisconnectReleasedReturningPortsLink()
    {
        USBinterface* old = scanned();
        QVERIFY(old);
        LinkSignals& oldSignals = *rig->manager->watched.last();
        QTRY_VERIFY(rig->registry->getDeviceOnline(device->serial()));

        QVERIFY(QMetaObject::invokeMethod(old, "doDisconnect", Qt::BlockingQueuedConnection));
        // Hold the worker so the old link is still there for a second report.
        QSemaphore hold;
        QObject stall;
        stall.moveToThread(rig->manager->getWorkerThread());
        QMetaObject::invokeMethod(
            &stall, [&hold] { hold.acquire(); }, Qt::QueuedConnection);
        QMetaObject::invokeMethod(old, "doDisconnect", Qt::QueuedConnection);
        QTRY_COMPARE(oldSignals.disconnected, 1); // the manager releases it (deferred)
        port->hangUp();
        QVERIFY(port->plugIn());
        USBinterface* fresh = scanned();
        QVERIFY(fresh);
        LinkSignals& freshSignals = *rig->manager->watched.last();
        hold.release();
        QTRY_VERIFY(oldSignals.destroyed);
        flushLinks(*rig->manager);
        QCOMPARE(oldSignals.disconnected, 1);
        QVERIFY(!freshSignals.destroyed);
        QVERIFY(rig->manager->interfaceKnown(port->portName()));
        QTRY_VERIFY(rig->registry->getDeviceOnline(device->serial()));
        QMetaObject::invokeMethod(
            &stall, [&stall] { stall.moveToThread(nullptr); }, Qt::BlockingQueuedConnection);
    }
};

QUELTO_TEST_CLASS(USBinterfaceTest)

} // namespace QUELTO_TEST_FILE

#include "tst_USBinterface.moc"
