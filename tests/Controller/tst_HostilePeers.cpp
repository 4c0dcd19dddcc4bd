// Hostile peers on 127.0.0.1 attack the bridge receiver's data and heartbeat
// ports and a beacon receiver while a device behind a real bridge (on its own
// loopback address) records at its real rate. The attack runs in a child
// process (support/HostileAttacker), so it does not ride on this thread's
// event loop. Afterwards the
// device is still online over the same bridge connection, its recording
// uploads with every sample, and the descriptors the attack cost are given
// back once the unidentified time-out and the heartbeat misses have run.
#include "support/TryTimeouts.h"
#include "Communication/Messages/Requests.h"
#include "Communication/Network/BeaconReceiver.h"
#include "Communication/Network/WiFiPingReporter.h"
#include "Communication/Network/WifiReceiver.h"
#include "Communication/InterfaceManager.h"
#include "Controller/DeviceManager.h"
#include "Controller/MeasurementController.h"
#include "Controller/RecordController.h"
#include "Controller/UploadController.h"
#include "Datalayer/Measurement.h"
#include "Datalayer/QueltoteDevice.h"
#include "Datalayer/Track.h"
#include "NotificationHub.h"
#include "QueltoHelper.h"
#include "support/ControllerRig.h"
#include "support/FakePrograms.h"
#include "support/HostileAttacker.h"
#include "support/LogCapture.h"
#include "support/SimulatedDevice.h"
#include "support/SimulatedDeviceRecordings.h"
#include "support/StorageThreads.h"
#include "support/TestEnvironment.h"
#include "support/TestRegistry.h"

#include <QDataStream>
#include <QDir>
#include <QElapsedTimer>
#include <QSignalSpy>
#include <QThread>
#include <QThreadPool>
#include <QTimer>
#include <QUdpSocket>
#include <QtTest>

#include <memory>

namespace QUELTO_TEST_FILE {

using namespace quelto::test;

namespace {

quint64 nextSerial = 0x9D00;

// Open descriptors of this process.
int openDescriptors()
{
    return QDir(QStringLiteral("/proc/self/fd")).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System).size();
}

// What the open descriptors are, for a failure message.
QString descriptorKinds()
{
    QStringList kinds;
    const QDir fds(QStringLiteral("/proc/self/fd"));
    for (const QFileInfo& fd : fds.entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System))
        kinds << fd.symLinkTarget().section(QLatin1Char('/'), -1).section(QLatin1Char(':'), 0, 0);
    kinds.sort();
    return kinds.join(QLatin1Char(' '));
}

QByteArray beacon(const QString& sender, qint64 time, const QString& tag, qint8 rssi)
{
    QByteArray bytes;
    QDataStream out(&bytes, QIODevice::WriteOnly);
    out << sender << time << tag << rssi;
    return bytes;
}

bool ended(const QSignalSpy& progress)
{
    for (const QList<QVariant>& call : progress) {
        const QString text = call.at(0).toString();
        if (text == QLatin1String("all uploads done") || text.startsWith(QLatin1String("Upload incomplete: ")))
            return true;
    }
    return false;
}

} // namespace

class HostilePeersTest : public QObject
{
    Q_OBJECT
    std::unique_ptr<FakePrograms> programs;
    std::unique_ptr<HostileAttacker> attacker;
    ControllerRig* rig = nullptr;
    UploadController* upload = nullptr;
    QThread* beaconThread = nullptr;
    BeaconReceiver* beacons = nullptr;
    QList<QString> beaconTags;
    QList<DeviceRecorder*> recorders;

    WifiReceiver* receiver() const { return rig->interfaces()->getWifiReceiver(); }

    // How often the ping reporter holds 127.0.0.1 as a target.
    int attackerPingTargets() const
    {
        int count = 0;
        for (const QHostAddress& target : receiver()->pingReporter()->targets())
            count += target.isEqual(QHostAddress::LocalHost, QHostAddress::ConvertV4MappedToIPv4) ? 1 : 0;
        return count;
    }

    SimulatedDevice* addDevice(quint64 serial)
    {
        SimulatedDevice* device = rig->addBridgeDevice(serial);
        if (device == nullptr || !QTest::qWaitFor([&] { return rig->devices()->getDeviceOnline(serial); }, 20000))
            return nullptr;
        QCoreApplication::processEvents();
        QueltoteDevice* record = rig->devices()->getDeviceBySerial(serial);
        if (record == nullptr || !record->getWifiConnected())
            return nullptr;
        rig->first()->requestDeviceFirmware(serial);
        if (!QTest::qWaitFor([&] { return QueltoHelper::getInstance()->getDeviceFwRevision(serial) != 0; }, 20000))
            return nullptr;
        rig->first()->scheduleMessage(new SetBaseFreq(serial, 100));
        rig->first()->scheduleMessage(new AddTrack(serial, Track::MPU9250_ACC_XYZ_RAW, 1, 1, 7));
        rig->first()->scheduleMessage(new AddTrack(serial, Track::MPU9250_FUS_Q_FUS, 2, 1, 7));
        rig->first()->scheduleMessage(new AddTrack(serial, Track::GPIO_BATT_VOLT, 10, 1, 0));
        if (!QTest::qWaitFor([&] { return device->count("<AddTrack>") >= 3; }, 20000))
            return nullptr;
        return device;
    }

private slots:
    void initTestCase()
    {
        qRegisterMetaType<qulonglong>("qulonglong");
        attacker.reset(new HostileAttacker());
        if (!attacker->isReady())
            QSKIP("python3 is needed for the attacker");

        startStorageThreads();
        freshSession();
        writeRawSetting("selectedApp", 0);
        // The rig reads these as it builds the receiver: a silent connection
        // is closed soon, and heartbeat connections are polled often enough
        // that one gone quiet is dropped within the test. The ping reporter
        // then runs too: only ever the stand-in. Soon, not too soon: the
        // time-out counts from the accept, and the device's own bridge must
        // name its device within it (1.5 s was missed once in 30 loaded
        // runs, the link thread still releasing the row before's links).
        programs.reset(new FakePrograms());
        writeRawSetting("Network/WifiUnidentifiedTimeout", 5000);
        writeRawSetting("Network/WifiMaxUnidentified", 64);
        ControllerRig::heartBeatIntervalMs = 200;
        rig = &ControllerRig::instance();
        QVERIFY(receiver());
        QueltoHelper::getInstance()->setDevicesModel(rig->devices()->getDevicesModel());
        upload = new UploadController(rig->devices(), rig->measurements(), rig->record());

        writeRawSetting("Network/BeaconScannerUdpPort", QStringLiteral("0"));
        beaconThread = new QThread();
        beacons = new BeaconReceiver();
        beacons->registerWorkerThread(beaconThread, QStringLiteral("beaconReceiverWorkerThread"));
        connect(beaconThread, &QThread::finished, beacons, &QObject::deleteLater);
        connect(beacons, &BeaconReceiver::newRSSI, this,
                [this](QString, QString tag, qulonglong, signed char) { beaconTags << tag; });
        beaconThread->start();
        QTRY_VERIFY(beacons->boundPort() != 0);
    }
    void cleanupTestCase()
    {
        if (beaconThread) {
            beaconThread->quit();
            beaconThread->wait();
            delete beaconThread;
        }
        if (rig)
            rig->reset();
        delete upload;
        upload = nullptr;
        QueltoHelper::getInstance()->setDevicesModel(nullptr);
        settleStorageThreads();
        programs.reset();
    }
    void cleanup()
    {
        QThreadPool::globalInstance()->waitForDone();
        if (rig)
            rig->reset();
        qDeleteAll(recorders);
        recorders.clear();
        drainStorageThreads();
    }

    void recordingBesideAnAttackKeepsEverySample_data()
    {
        QTest::addColumn<QString>("attack");
        QTest::newRow("garbage") << "garbage";
        QTest::newRow("frames announcing more than comes") << "huge";
        QTest::newRow("half frames then silence") << "half";
        QTest::newRow("thousands of connections") << "burst";
        QTest::newRow("heartbeat flood") << "heartbeats";
        QTest::newRow("malformed beacons") << "beacons";
        QTest::newRow("everything at once") << "all";
    }
    void recordingBesideAnAttackKeepsEverySample()
    {
        QFETCH(QString, attack);
        const quint64 serial = nextSerial++;
        SimulatedDevice* device = addDevice(serial);
        QVERIFY(device);
        auto* clock = new DeviceRecorder(*device);
        recorders << clock;
        QSignalSpy offline(rig->devices(), &DeviceManager::deviceDisconnected);
        beaconTags.clear();
        LogCapture log;

        RecordController* recordController = rig->record();
        recordController->startRecording();
        const quint64 id = recordController->getLastMeasurementId();
        QTRY_VERIFY(clock->isRecording());
        flushStorageThreads();
        const int before = openDescriptors();

        // The device records at its real rate while the attack runs.
        QElapsedTimer wall;
        wall.start();
        QTimer ticks;
        const qint64 clockAtStart = clock->clockMs();
        connect(&ticks, &QTimer::timeout, this, [&] {
            const qint64 due = clockAtStart + wall.elapsed();
            if (due > clock->clockMs())
                clock->advance(due - clock->clockMs());
        });
        ticks.start(10);

        attacker->start(attack, receiver()->dataPort(), receiver()->heartBeatPort(), beacons->boundPort(), serial);
        QVERIFY(attacker->waitForStarted(20000));
        QTRY_VERIFY_WITH_TIMEOUT(!attacker->isRunning(), 120000);
        int held = 0;
        int closedByHost = 0;
        QString error;
        QVERIFY2(attacker->readReport(&held, &closedByHost, &error), qPrintable(error));
        // Every connection it held was closed by the host, none by the script's limit.
        QCOMPARE(closedByHost, held);

        // What the attack opened is closed again.
        QTRY_VERIFY2_WITH_TIMEOUT(openDescriptors() <= before + 3,
                                  qPrintable(QStringLiteral("%1 descriptors open, %2 before; %3 heartbeat "
                                                            "connections, %4 ping targets: %5")
                                                 .arg(openDescriptors())
                                                 .arg(before)
                                                 .arg(receiver()->heartBeatConnectionCount())
                                                 .arg(receiver()->pingReporter()->targets().size())
                                                 .arg(descriptorKinds())),
                                  30000);
        QTRY_COMPARE(attackerPingTargets(), 0);
        // Every link made for an attacker's connection is released again.
        QTRY_COMPARE(log.count(QStringLiteral(" destroyed Wifi interface ")),
                     log.count(QStringLiteral(" new wifi interface: ")));
        qInfo() << "attacker links:" << log.count(QStringLiteral(" new wifi interface: "));
        // None of them wrote an info line of its own: they are summed up.
        QCOMPARE(log.count(QStringLiteral(" new wifi interface: "), QtInfoMsg), 0);
        QVERIFY(log.count(QStringLiteral(" named no device within "), QtInfoMsg) == 0);

        // The beacon receiver still reports a good beacon.
        {
            QUdpSocket sender;
            QVERIFY(sender.bind(QHostAddress(QHostAddress::LocalHost), 0));
            sender.writeDatagram(beacon("anchor", 7, "after-the-attack", -50), QHostAddress(QHostAddress::LocalHost),
                                 beacons->boundPort());
            QTRY_VERIFY(beaconTags.contains(QStringLiteral("after-the-attack")));
        }
        // Thousands of bad datagrams are told in the log once, with their count.
        QVERIFY(log.count(QStringLiteral(" Dropped malformed beacon datagram of "), QtWarningMsg) <= 1);

        // The device stayed online over its bridge all along.
        QVERIFY2(!offline.contains(QList<QVariant>{serial}), "the real bridge's device went offline");
        QVERIFY(rig->devices()->getDeviceOnline(serial));
        QVERIFY(rig->devices()->getDeviceBySerial(serial)->getWifiConnected());

        ticks.stop();
        QSignalSpy stopped(recordController, &RecordController::recordingStopped);
        recordController->stopRecording();
        QTRY_VERIFY(stopped.count() >= 1);
        QTRY_VERIFY(recordController->scheduledMessages(serial).isEmpty()
                    && recordController->activeMessages(serial).isEmpty());
        QTRY_VERIFY(!clock->isRecording());
        QCOMPARE(clock->recordingCount(), 1);
        QVERIFY(clock->samplesRecorded(0) > 0);
        QCOMPARE(clock->recording(0).measurementId(), id);

        Measurement* m = rig->measurements()->getMeasurementOnHostById(id);
        QVERIFY(m);
        QSignalSpy progress(NotificationHub::instance(), &NotificationHub::progressUpload);
        QSignalSpy done(upload, &UploadController::uploadDone);
        upload->uploadMeasurement(m);
        QTRY_VERIFY_WITH_TIMEOUT(ended(progress), 60000);
        QCOMPARE(done.count(), 1);
        QCOMPARE(compareWithRecording(m, clock->recording(0)), QString());
        QVERIFY(m->isDeviceUploaded(serial));
        QVERIFY(!offline.contains(QList<QVariant>{serial}));
    }
};

QUELTO_TEST_CLASS(HostilePeersTest)

} // namespace QUELTO_TEST_FILE

#include "tst_HostilePeers.moc"
