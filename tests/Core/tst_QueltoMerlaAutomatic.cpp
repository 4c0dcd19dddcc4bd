// The MERLA edition's automatic course in the composed application, with a
// kit of two devices on pseudo-terminals: set up with a record window, the
// devices record by themselves; past the stop time a device still recording
// is stopped, the kit is uploaded and then processed, each step started by
// the kit model alone. Without automatic mode nothing of this happens.
//
// The controllers' message scheduling is one per process: each class makes
// one composition.
#include "support/TryTimeouts.h"
#include "Controller/DeviceManager.h"
#include "Controller/MeasurementController.h"
#include "Controller/ProcessorController.h"
#include "Controller/SetupController.h"
#include "DSP/Processor.h"
#include "Datalayer/Kit.h"
#include "Datalayer/KitModel.h"
#include "Datalayer/Measurement.h"
#include "Datalayer/MerlaKit.h"
#include "Datalayer/Track.h"
#include "FirmwareCommon/FirmwareEnums.h"
#include "Quelto.h"
#include "QueltoHelper.h"
#include "support/FakePrograms.h"
#include "support/MerlaKitRig.h"
#include "support/PseudoTerminalPort.h"
#include "support/SimulatedDevice.h"
#include "support/SimulatedDeviceRecordings.h"
#include "support/StorageThreads.h"
#include "support/TestEnvironment.h"
#include "support/TestRegistry.h"

#include <QSemaphore>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QThreadPool>
#include <QUdpSocket>
#include <QtTest>
#include <memory>

namespace QUELTO_TEST_FILE {

using namespace quelto::test;

namespace {

constexpr quint64 HipSerial = 0x0bad5e4101ULL;
constexpr quint64 BackpackSerial = 0x0bad5e4102ULL;
constexpr quint64 KitId = 0x4b17;

quint16 freeUdpPort()
{
    QUdpSocket probe;
    return probe.bind(QHostAddress(QHostAddress::LocalHost), 0) ? probe.localPort() : 0;
}

QByteArray featureOff(int index)
{
    return QByteArray(1, char(index)) + QByteArray(1, 0);
}

// Which recorded samples the measurement lacks, by sample number (the
// values of these tracks are clipped to their range when stored, which the
// drawn raw values exceed).
QString missingSamples(Measurement* measurement, const SyntheticRecording& recording)
{
    for (int i = 0; i < recording.tracks().size(); ++i) {
        const Track::TrackIDs id = recording.tracks().at(i).id;
        Track* track = measurement->getDeviceTrack(recording.deviceSerial(), id);
        if (track == nullptr)
            return QStringLiteral("no track %1").arg(id, 0, 16);
        track->requestData(0, 0xFFFFFFFF);
        const QList<quint32> stored = track->getScalarSamplePairs().first;
        track->releaseData(0, 0xFFFFFFFF);
        if (stored != recording.sampleNumbers(i))
            return QStringLiteral("track %1: %2 of %3 samples")
                .arg(id, 0, 16)
                .arg(stored.size())
                .arg(recording.sampleNumbers(i).size());
    }
    return QString();
}

// Occupies every thread of the global pool until released, so that a run
// queued meanwhile waits.
class PoolHold
{
public:
    void fill()
    {
        QThreadPool* pool = QThreadPool::globalInstance();
        count = pool->maxThreadCount();
        for (int i = 0; i < count; ++i)
            pool->start([this] {
                started.release();
                gate.acquire();
            });
        started.acquire(count);
    }
    void release()
    {
        gate.release(count);
        count = 0;
    }
    bool holding() const { return count > 0; }
    ~PoolHold() { release(); }

private:
    QSemaphore started;
    QSemaphore gate;
    int count = 0;
};

// A kit of two simulated devices plugged into a composed MERLA application,
// and one measurement with the kit shown in the kit-in-measurement model.
class MerlaCourse
{
public:
    explicit MerlaCourse(bool automatic)
    {
        resetSettings();
        programs.setOutput("ip", "1: lo: <LOOPBACK,UP,LOWER_UP> mtu 65536\n");
        programs.setOutput("iwconfig", "");
        programs.setOutput("ping", "");
        writeRawSetting("selectedApp", 1);
        writeRawSetting("MERLA/AutomaticMode", automatic);
        writeRawSetting("Network/BeaconScannerUdpPort", QString::number(freeUdpPort()));
        writeRawSetting("Network/WifiBridgeTcpPortData", 0);
        writeRawSetting("Network/WifiBridgeTcpPortHeartBeat", 0);
        writeRawSetting("Interfaces/AutoConnectUsb", true);
        writeRawSetting("Interfaces/AutoConnectBluetooth", false);
        writeRawSetting("ShowAllDeviceTypes", true);
        writeRawSetting("Interfaces/DeviceStateRefreshInterval", 200);
        writeRawSetting("CloudSync/Enabled", false);
        Quelto::setSerialPortEnumerator(ports);
        hip.recordsPastWindow = true;
        quelto = std::make_unique<Quelto>();
    }
    ~MerlaCourse()
    {
        QThreadPool::globalInstance()->waitForDone();
        quelto.reset();
        Quelto::setSerialPortEnumerator(nullptr);
        resetTestClock();
    }

    bool plugIn()
    {
        if (!hipPort.plugIn() || !backpackPort.plugIn())
            return false;
        return QTest::qWaitFor(
            [&] {
                return QueltoHelper::getInstance()->getDeviceFwRevision(HipSerial) != 0
                       && QueltoHelper::getInstance()->getDeviceFwRevision(BackpackSerial) != 0;
            },
            20000);
    }

    // Records from a few seconds on, for ten seconds of device time.
    void setUp()
    {
        const QDateTime now = QDateTime::currentDateTime();
        setTestClock(now);
        measurement = quelto->getMeasurementController()->addMeasurementOnHost(Measurement::drawUnusedMeasurementId());
        start = now.addSecs(2);
        stop = now.addSecs(12);
        measurement->setStartTime(start);
        measurement->setStopTime(stop);
        const std::unique_ptr<MerlaKit> original(merlaKit(KitId, "kit", QString::number(HipSerial, 16),
                                                          QString::number(BackpackSerial, 16),
                                                          MerlaKit::STATE_CONFIGURED));
        measurement->copyKitToMeasurement(original.get());
        quelto->getKitInMeasurementModel()->loadKitsForMeasurement(measurement);
        kit = qobject_cast<MerlaKit*>(measurement->getKit(KitId));
        quelto->getSetupController()->setupMERLA(measurement, false, false, false, false, false);
    }

    bool setUpSent() const
    {
        for (const SimulatedDevice* device : {&hip, &backpack})
            if (device->count("<StoreSettings>") < 1)
                return false;
        return true;
    }

    // Both device clocks, and what they record, move on.
    void pass(qint64 seconds)
    {
        for (SimulatedDevice* device : {&hip, &backpack})
            device->advanceClock(seconds);
        hipRecorder.advance(seconds * 1000);
        backpackRecorder.advance(seconds * 1000);
    }

    int kitState() const { return kit ? kit->getKitAttribute(MerlaKit::ATTR_KIT_STATE).toInt() : -1; }
    bool offReceived(const SimulatedDevice& device, int index) const
    {
        for (const SimulatedDevice::Request& r : device.requests("<SetFeature>"))
            if (r.payload == featureOff(index))
                return true;
        return false;
    }

    FakePrograms programs;
    std::shared_ptr<ListedSerialPorts> ports = std::make_shared<ListedSerialPorts>();
    QTemporaryDir folder;
    SimulatedDevice hip{HipSerial};
    SimulatedDevice backpack{BackpackSerial};
    PseudoTerminalPort hipPort{hip, ports, folder.path()};
    PseudoTerminalPort backpackPort{backpack, ports, folder.path()};
    DeviceRecorder hipRecorder{hip};
    DeviceRecorder backpackRecorder{backpack};
    std::unique_ptr<Quelto> quelto;
    Measurement* measurement = nullptr;
    MerlaKit* kit = nullptr;
    QDateTime start;
    QDateTime stop;
};

} // namespace

class QueltoMerlaAutomaticTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        qRegisterMetaType<Kit*>();
        startStorageThreads();
    }
    void cleanupTestCase() { settleStorageThreads(); }
    void cleanup() { drainStorageThreads(); }

    void kitRecordsStopsUploadsAndProcessesByItself()
    {
        MerlaCourse course(true);
        QVERIFY(course.plugIn());
        KitModel* kits = course.quelto->getKitInMeasurementModel();
        QSignalSpy stops(kits, &KitModel::stopKit);
        QSignalSpy uploads(kits, &KitModel::startUploadKit);
        QSignalSpy processings(kits, &KitModel::startProcessKit);
        QSignalSpy processed(course.quelto->getProcessorController(), &ProcessorController::allProcessingsFinished);
        course.setUp();
        QVERIFY(course.kit);
        QTRY_VERIFY_WITH_TIMEOUT(course.setUpSent(), 20000);
        // The processing waits until the upload has been compared.
        PoolHold hold;
        connect(course.kit, &Kit::kitStateChanged, this, [&](int state) {
            if (state == MerlaKit::STATE_UPLOADED)
                hold.fill();
        });

        // Inside the window both record without being told to.
        course.pass(5);
        QVERIFY(course.hipRecorder.isRecording());
        QVERIFY(course.backpackRecorder.isRecording());
        QTRY_COMPARE_WITH_TIMEOUT(course.kitState(), int(MerlaKit::STATE_RUNNING), 20000);
        QCOMPARE(stops.count(), 0);

        // Past the window the backpack ends; the hip goes on until the stop
        // time has passed on the host and the kit is stopped.
        course.pass(20);
        QVERIFY(!course.backpackRecorder.isRecording());
        QVERIFY(course.hipRecorder.isRecording());
        QCOMPARE(stops.count(), 0);
        setTestClock(course.stop.addSecs(30));
        QTRY_VERIFY_WITH_TIMEOUT(stops.count() >= 1, 20000);
        QCOMPARE(stops.first().at(0).value<QObject*>(), static_cast<QObject*>(course.kit));
        QTRY_VERIFY_WITH_TIMEOUT(course.offReceived(course.hip, INDEX_FEATURE_REC_ON_TIME), 20000);
        QTRY_VERIFY_WITH_TIMEOUT(course.offReceived(course.hip, INDEX_FEATURE_RECORD), 20000);
        QVERIFY(!course.hipRecorder.isRecording());

        // Once both are idle the kit is uploaded, every sample of both.
        QTRY_COMPARE_WITH_TIMEOUT(uploads.count(), 1, 30000);
        QCOMPARE(uploads.first().at(0).toULongLong(), course.measurement->getMeasurementID());
        QTRY_VERIFY_WITH_TIMEOUT(processings.count() >= 1, 60000);
        QVERIFY(hold.holding());
        QCOMPARE(course.hipRecorder.recordingCount(), 1);
        QCOMPARE(course.backpackRecorder.recordingCount(), 1);
        QVERIFY(course.hipRecorder.samplesRecorded(0) > course.backpackRecorder.samplesRecorded(0));
        for (const DeviceRecorder* recorder : {&course.hipRecorder, &course.backpackRecorder})
            QCOMPARE(missingSamples(course.measurement, recorder->recording(0)), QString());

        // The uploaded kit goes to the MERLA processor.
        QCOMPARE(processings.first().at(2).toInt(), int(ProcessorController::KMerlaProcessor));
        Processor* processor = course.quelto->getProcessorController()->getCurrentProcessor();
        QVERIFY(processor);
        QCOMPARE(QString::fromLatin1(processor->metaObject()->className()), QStringLiteral("MerlaProcessor"));
        QCOMPARE(processor->getInputMeasurement(), course.measurement);
        QCOMPARE(processed.count(), 0);
        hold.release();
        QTRY_VERIFY_WITH_TIMEOUT(processed.count() >= 1, 60000);
    }
};

class QueltoMerlaManualTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { startStorageThreads(); }
    void cleanupTestCase() { settleStorageThreads(); }
    void cleanup() { drainStorageThreads(); }

    void withoutAutomaticModeNothingHappensByItself()
    {
        MerlaCourse course(false);
        QVERIFY(course.plugIn());
        QSignalSpy processed(course.quelto->getProcessorController(), &ProcessorController::allProcessingsFinished);
        course.setUp();
        QVERIFY(course.kit);
        QTRY_VERIFY_WITH_TIMEOUT(course.setUpSent(), 20000);
        course.pass(5);
        QTRY_COMPARE_WITH_TIMEOUT(course.kitState(), int(MerlaKit::STATE_RUNNING), 20000);
        course.pass(20);
        setTestClock(course.stop.addSecs(30));

        // The kit's state is looked at again on every state answer: a few
        // rounds after the stop time nothing was stopped, uploaded or processed.
        const int asked = course.hip.count("<GetState>");
        QTRY_VERIFY_WITH_TIMEOUT(course.hip.count("<GetState>") >= asked + 5, 20000);
        QVERIFY(course.hipRecorder.isRecording());
        QVERIFY(!course.offReceived(course.hip, INDEX_FEATURE_REC_ON_TIME));
        QVERIFY(!course.offReceived(course.hip, INDEX_FEATURE_RECORD));
        for (const SimulatedDevice* device : {&course.hip, &course.backpack})
            for (const char* read : {"<SndLastAddr>", "<SndFlashPage>", "<SndFlashPages>"})
                QCOMPARE(device->count(read), 0);
        QCOMPARE(course.kitState(), int(MerlaKit::STATE_RUNNING));
        QCOMPARE(processed.count(), 0);
        QVERIFY(course.quelto->getProcessorController()->getCurrentProcessor() == nullptr);
    }
};

QUELTO_TEST_CLASS(QueltoMerlaAutomaticTest)
QUELTO_TEST_CLASS(QueltoMerlaManualTest)

} // namespace QUELTO_TEST_FILE

#include "tst_QueltoMerlaAutomatic.moc"
