// The desktop interface manager's port scan over the port list seam, and the
// whole cable path end to end: a simulated device on a real pseudo-terminal
// found by the scan, identified, written to and read from, pulled and
// plugged in again, and the bad input it can send.
#include "support/TryTimeouts.h"
#include "Communication/InterfaceManagerPC.h"
#include "Communication/Messages/Queries.h"
#include "Communication/USBinterface.h"
#include "Controller/DeviceManager.h"
#include "Datalayer/FlashAddress.h"
#include "Datalayer/QueltoteDevice.h"
#include "Datalayer/Store.h"
#include "support/FlashImage.h"
#include "support/FrameBuilder.h"
#include "support/LogCapture.h"
#include "support/PseudoTerminalPort.h"
#include "support/SimulatedDevice.h"
#include "support/TestEnvironment.h"
#include "support/TestRegistry.h"
#include "support/UsbRig.h"

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QThread>
#include <QtTest>
#include <memory>

namespace QUELTO_TEST_FILE {

using namespace quelto::test;

namespace {
// A pulled port is found by the port check within its 1000 ms period; the
// margin is for loaded machines (the wait ends as soon as it holds).
constexpr int kGoneMs = 10000;

quint64 serialOf(const QList<QVariant>& emission)
{
    return emission.at(0).toULongLong();
}

QByteArray frameOf(const QList<QVariant>& emission)
{
    return emission.at(1).toByteArray();
}

QByteArray stateRequest(quint64 serial, quint8* number)
{
    GetState request(serial);
    const QByteArray bytes = request.Compose();
    *number = request.getMessageNumber();
    return bytes;
}

} // namespace

class InterfaceManagerPCTest : public QObject
{
    Q_OBJECT
    std::unique_ptr<UsbRig> rig;

private slots:
    void init()
    {
        freshSession();
        // Listed names here have no port behind them: nothing is opened.
        writeRawSetting("Interfaces/AutoConnectUsb", false);
        rig.reset(new UsbRig());
        rig->manager->stopScan();
    }
    void cleanup()
    {
        rig.reset();
        Store::drop();
    }

    void startScanSetsTheIntervalThenScans()
    {
        QCOMPARE(rig->manager->enumerationInterval(), 1); // first scan right after start
        rig->ports->list("ttyQ1");
        rig->manager->startScan();
        QCOMPARE(rig->manager->enumerationInterval(), 5000);
        QVERIFY(rig->manager->interfaceKnown("ttyQ1"));
    }

    void portFilter_data()
    {
        QTest::addColumn<int>("vendor");
        QTest::addColumn<int>("product");
        QTest::addColumn<bool>("linked");
        QTest::newRow("device") << 0x10C4 << 0x8AE8 << true;
        QTest::newRow("same bridge, bootloader") << 0x10C4 << 0xEA60 << false;
        QTest::newRow("other vendor, device product") << 0x0403 << 0x8AE8 << false;
        QTest::newRow("no USB ids") << 0 << 0 << false;
    }
    void portFilter()
    {
        QFETCH(int, vendor);
        QFETCH(int, product);
        QFETCH(bool, linked);
        rig->ports->list("ttyUSB3", quint16(vendor), quint16(product));
        rig->manager->scanUSB();
        QCOMPARE(rig->manager->interfaceKnown("ttyUSB3"), linked);
        QCOMPARE(rig->manager->made.size(), linked ? 1 : 0);
    }

    void knownNameIsSkippedAndTheNameIsTheIdentifier()
    {
        const QString path = QStringLiteral("/tmp/some folder/ttyACM0");
        rig->ports->list("ttyACM0");
        rig->ports->list(path);
        rig->manager->scanUSB();
        rig->manager->scanUSB();
        QCOMPARE(rig->manager->made.size(), 2);
        QCOMPARE(rig->manager->made.at(0)->identifier(), QStringLiteral("ttyACM0"));
        QCOMPARE(rig->manager->made.at(1)->identifier(), path);
        QVERIFY(rig->manager->interfaceKnown(path));
        QCOMPARE(rig->manager->getWorkerThread()->objectName(), path + "_Thread");
    }

    void refusedRegistrationReleasesTheLink()
    {
        rig->ports->list("ttyACM0");
        rig->manager->scanUSB();
        // A port whose link answers with a name already registered.
        rig->ports->list("ttyACM1");
        std::unique_ptr<LinkSignals> watch;
        rig->manager->makeLink = [&](const QString&) {
            auto* link = new USBinterface("ttyACM0", rig->ports);
            watch.reset(new LinkSignals(link));
            return link;
        };
        rig->manager->scanUSB();
        QVERIFY(watch);
        QVERIFY(!watch->destroyed); // deferred
        QTRY_VERIFY(watch->destroyed);
        QCOMPARE(watch->destroyedOn.load(), QThread::currentThread()); // never moved
        QVERIFY(!rig->manager->interfaceKnown("ttyACM1"));
        QVERIFY(rig->manager->interfaceKnown("ttyACM0"));
    }
};

class UsbSimulatedDeviceTest : public QObject
{
    Q_OBJECT
    std::unique_ptr<QTemporaryDir> folder;
    std::unique_ptr<UsbRig> rig;
    std::unique_ptr<SimulatedDevice> device;
    std::unique_ptr<PseudoTerminalPort> port;
    std::unique_ptr<QSignalSpy> frames;
    std::unique_ptr<QSignalSpy> chunks;

    USBinterface* scan()
    {
        const int before = rig->manager->made.size();
        rig->manager->scanUSB();
        return rig->manager->made.size() == before + 1 ? rig->manager->made.last() : nullptr;
    }

    bool online() { return rig->registry->getDeviceOnline(device->serial()); }

    // Writes a state request to the device; the answer it should bring.
    QByteArray askState()
    {
        quint8 number = 0;
        const QByteArray request = stateRequest(device->serial(), &number);
        rig->registry->writeToDevice(device->serial(), request);
        return frame(number, "<SndState>", u8(device->state));
    }

private slots:
    void init()
    {
        freshSession();
        writeRawSetting("Interfaces/AutoConnectUsb", true);
        folder.reset(new QTemporaryDir());
        rig.reset(new UsbRig());
        rig->manager->stopScan();
        device.reset(new SimulatedDevice(0x0bad5e41a1ULL));
        port.reset(new PseudoTerminalPort(*device, rig->ports, folder->path()));
        QVERIFY(port->plugIn());
        frames.reset(new QSignalSpy(rig->registry.get(), &DeviceManager::receivedMessageFromDevice));
        chunks.reset(new QSignalSpy(rig->registry.get(), &DeviceManager::receivedDataFromDevice));
    }
    void cleanup()
    {
        frames.reset();
        chunks.reset();
        rig.reset();
        port.reset();
        device.reset();
        folder.reset();
        Store::drop();
    }

    void cablePathEndToEnd()
    {
        QSignalSpy connected(rig->registry.get(), &DeviceManager::deviceConnected);
        QSignalSpy disconnected(rig->registry.get(), &DeviceManager::deviceDisconnected);

        // Scan, open, "<GetSerial>", online with the USB flag.
        USBinterface* first = scan();
        QVERIFY(first);
        LinkSignals& firstSignals = *rig->manager->watched.last();
        QTRY_COMPARE(connected.count(), 1);
        QCOMPARE(connected.first().at(0).toULongLong(), device->serial());
        QueltoteDevice* record = rig->registry->getDeviceBySerial(device->serial());
        QVERIFY(record);
        QVERIFY(record->getOnline());
        QVERIFY(record->getUsbConnected());

        // A state request through the registry is answered under the serial.
        const QByteArray stateAnswer = askState();
        QTRY_VERIFY(!frames->isEmpty() && frameOf(frames->last()) == stateAnswer);
        QCOMPARE(serialOf(frames->last()), device->serial());

        // A flash page whose data holds the end token arrives as one frame.
        QByteArray page = testPatternPage();
        page.replace(700, 8, QByteArray("</msg>\r\n"));
        const FlashAddress address(0, 5, 3);
        device->flash().setPage(address, page);
        rig->registry->writeToDevice(device->serial(), frame(9, "<GetFlashPage>", be32(address.toQuint32())));
        const QByteArray pageAnswer = frame(9, "<SndFlashPage>", page);
        QTRY_VERIFY(frameOf(frames->last()) == pageAnswer);
        QCOMPARE(serialOf(frames->last()), device->serial());

        // A partial frame is on its way when the cable is pulled.
        const QByteArray partial("<msg>\x0b<SndSt", 12);
        const int chunksBefore = chunks->count();
        device->push(partial);
        QTRY_VERIFY(chunks->count() > chunksBefore);
        const int framesBefore = frames->count();
        port->hangUp();
        QTRY_COMPARE_WITH_TIMEOUT(firstSignals.disconnected, 1, kGoneMs);
        QTRY_COMPARE(disconnected.count(), 1);
        QVERIFY(!record->getOnline());
        QVERIFY(!record->getUsbConnected());
        QTRY_VERIFY(firstSignals.destroyed);
        QCOMPARE(firstSignals.destroyedOn.load(), rig->manager->getWorkerThread());
        QVERIFY(!rig->manager->interfaceKnown(port->portName()));
        QCOMPARE(frames->count(), framesBefore);

        // Plugged in again under the same name: a new link, identified again.
        QVERIFY(port->plugIn());
        USBinterface* second = scan();
        QVERIFY(second);
        QVERIFY(second != first || firstSignals.destroyed);
        QTRY_COMPARE(connected.count(), 2);
        QVERIFY(record->getOnline());
        QVERIFY(record->getUsbConnected());
        // The old partial bytes travel in front of the serial answer ...
        QVERIFY(frameOf(frames->last()).startsWith(partial));
        QVERIFY(frameOf(frames->last()).endsWith(frame(0, "<SndSerial>", be64(device->serial()))));
        // ... and the next whole frame is raised as it was sent.
        const QByteArray again = askState();
        QTRY_VERIFY(frameOf(frames->last()) == again);
        QCOMPARE(serialOf(frames->last()), device->serial());

        QCOMPARE(device->count("<GetSerial>"), 2);
        QCOMPARE(device->count("<GetState>"), 2);
        QCOMPARE(device->count("<GetFlashPage>"), 1);
    }

    // ---- bad input ---------------------------------------------------------------

    void garbageBetweenFramesTravelsWithTheNextFrame()
    {
        const QByteArray junk("\x00\xff<ms>g\r\n", 9);
        device->garbageBefore(2, junk); // the frame after the serial answer
        QVERIFY(scan());
        QTRY_VERIFY(online());
        const QByteArray answer = askState();
        QTRY_VERIFY(!frames->isEmpty() && frameOf(frames->last()).endsWith(answer));
        QCOMPARE(frameOf(frames->last()), junk + answer);
        QCOMPARE(serialOf(frames->last()), device->serial());
        // The next frame is clean again.
        const QByteArray next = askState();
        QTRY_COMPARE(frameOf(frames->last()), next);
    }

    void answersWrittenOneByteAtATime()
    {
        port->splitWrites(1);
        QVERIFY(scan());
        QTRY_VERIFY(online());
        const int before = frames->count();
        const QByteArray answer = askState();
        QTRY_COMPARE(frames->count(), before + 1);
        QCOMPARE(frameOf(frames->last()), answer);
        QCOMPARE(serialOf(frames->last()), device->serial());
        QCOMPARE(port->writesToHost(), port->bytesToHost()); // it really left byte by byte
    }

    void hangUpInTheMiddleOfAFrame()
    {
        USBinterface* link = scan();
        QVERIFY(link);
        LinkSignals& signals_ = *rig->manager->watched.last();
        QTRY_VERIFY(online());
        const int before = frames->count();
        LogCapture capture;
        port->hangUpAfter(40);
        rig->registry->writeToDevice(device->serial(), frame(4, "<GetFlashPage>", be32(0)));
        QTRY_VERIFY(!port->isPluggedIn());
        QTRY_COMPARE_WITH_TIMEOUT(signals_.disconnected, 1, kGoneMs);
        QTRY_VERIFY(!online());
        QTRY_VERIFY(signals_.destroyed);
        QCOMPARE(capture.count(" Interface did disconnect: " + port->portName()), 1);
        QCOMPARE(frames->count(), before);
    }

    // Pulled in the middle of a page answer and plugged in again: the old
    // partial page took the new serial answer as page data, and the device
    // was never identified again.
    void replugAfterAHangUpInAPageAnswerStayedUnidentified()
    {
        QSignalSpy connected(rig->registry.get(), &DeviceManager::deviceConnected);
        QVERIFY(scan());
        LinkSignals& firstSignals = *rig->manager->watched.last();
        QTRY_COMPARE(connected.count(), 1);

        // A part of a page answer has reached the host when the cable is pulled.
        const QByteArray partial = frame(9, "<SndFlashPage>", testPatternPage()).left(300);
        const int chunksBefore = chunks->count();
        const auto receivedSince = [&] {
            QByteArray bytes;
            for (int i = chunksBefore; i < chunks->count(); ++i)
                bytes += chunks->at(i).at(1).toByteArray();
            return bytes;
        };
        device->push(partial);
        QTRY_COMPARE(receivedSince().toHex(), partial.toHex());
        port->hangUp();
        QTRY_COMPARE_WITH_TIMEOUT(firstSignals.disconnected, 1, kGoneMs);
        QTRY_VERIFY(firstSignals.destroyed);
        QVERIFY(!online());

        LogCapture capture;
        QVERIFY(port->plugIn());
        QVERIFY(scan());
        QTRY_COMPARE(connected.count(), 2);
        QVERIFY(rig->registry->getDeviceBySerial(device->serial())->getUsbConnected());
        QCOMPARE(capture.count(" Receive buffer of " + port->portName()
                                   + " held an unfinished answer of its previous connection, 300 bytes dropped",
                               QtWarningMsg),
                 1);
        QCOMPARE(frameOf(frames->last()), frame(0, "<SndSerial>", be64(device->serial())));
        const QByteArray answer = askState();
        QTRY_COMPARE(frameOf(frames->last()), answer);
        QCOMPARE(serialOf(frames->last()), device->serial());
        QCOMPARE(device->count("<GetSerial>"), 2);
    }

    void deviceNeverAnswersTheSerialQuery()
    {
        device->dropAnswer("<GetSerial>");
        USBinterface* link = scan();
        QVERIFY(link);
        LinkSignals& signals_ = *rig->manager->watched.last();
        QTRY_COMPARE(device->count("<GetSerial>"), 1);
        QVERIFY(rig->manager->isConnected(port->portName()));
        QCOMPARE(rig->manager->pendingSerialQueries().size(), 1);
        QVERIFY(rig->registry->getDeviceBySerial(device->serial()) == nullptr);
        // What it sends is raised under serial 0.
        const QByteArray pushed = frame(0x21, "<SndState>", u8(2));
        device->push(pushed);
        QTRY_VERIFY(!frames->isEmpty());
        QCOMPARE(frameOf(frames->last()), pushed);
        QCOMPARE(serialOf(frames->last()), quint64(0));
        // Pulled unidentified: released all the same.
        port->hangUp();
        QTRY_VERIFY_WITH_TIMEOUT(signals_.destroyed, kGoneMs);
        QVERIFY(!rig->manager->interfaceKnown(port->portName()));
    }

    void answerCarryingAnotherDevicesSerial()
    {
        // A second port whose device answers with the first device's serial.
        SimulatedDevice twin(device->serial());
        PseudoTerminalPort twinPort(twin, rig->ports, folder->path());
        QVERIFY(twinPort.plugIn());
        rig->manager->scanUSB();
        QCOMPARE(rig->manager->made.size(), 2);
        LinkSignals& firstSignals = *rig->manager->watched.at(0);
        LinkSignals& twinSignals = *rig->manager->watched.at(1);
        QTRY_VERIFY(device->count("<GetSerial>") == 1 && twin.count("<GetSerial>") == 1);
        QTRY_VERIFY(online());
        QTRY_VERIFY(rig->manager->pendingSerialQueries().isEmpty()); // both identified
        QCOMPARE(rig->registry->getAllDevices().size(), 1);          // one record for the serial

        // One of the two pulled: the device is still reached through the other.
        twinPort.hangUp();
        QTRY_VERIFY_WITH_TIMEOUT(twinSignals.destroyed, kGoneMs);
        QVERIFY(online());
        const QByteArray answer = askState();
        QTRY_COMPARE(frameOf(frames->last()), answer);
        QCOMPARE(device->count("<GetState>"), 1);
        QCOMPARE(twin.count("<GetState>"), 0);
        port->hangUp();
        QTRY_VERIFY_WITH_TIMEOUT(!online(), kGoneMs);
        QTRY_VERIFY(firstSignals.destroyed);
    }
};

QUELTO_TEST_CLASS(InterfaceManagerPCTest)
QUELTO_TEST_CLASS(UsbSimulatedDeviceTest)

} // namespace QUELTO_TEST_FILE

#include "tst_InterfaceManagerPC.moc"
