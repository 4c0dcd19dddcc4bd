// Uploading recorded measurements from simulated devices through the real
// controllers: in-process links on the interface manager's worker thread,
// the data transfers on threads of their own, real chunk files.
#include "support/TryTimeouts.h"
#include "Communication/Messages/Message.h"
#include "Communication/Messages/Requests.h"
#include "Communication/Messages/UploadDataPages.h"
#include "Controller/DeviceManager.h"
#include "Controller/MeasurementController.h"
#include "Controller/RecordController.h"
#include "Controller/UploadController.h"
#include "Datalayer/DecaKit.h"
#include "Datalayer/DecaKitModel.h"
#include "Datalayer/DecaPlace.h"
#include "Datalayer/DecaPlacesModel.h"
#include "Datalayer/FlashAddress.h"
#include "Datalayer/Measurement.h"
#include "Datalayer/MeasurementsModel.h"
#include "Datalayer/Track.h"
#include "NotificationHub.h"
#include "QueltoHelper.h"
#include "support/ControllerRig.h"
#include "support/FlashImage.h"
#include "support/LogCapture.h"
#include "support/MerlaKitRig.h"
#include "support/OwnedMeasurement.h"
#include "support/SimulatedDevice.h"
#include "support/SimulatedDeviceRecordings.h"
#include "support/StorageThreads.h"
#include "support/TestEnvironment.h"
#include "support/TestRegistry.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QSignalSpy>
#include <QtTest>
#include <memory>

namespace QUELTO_TEST_FILE {

using namespace quelto::test;

namespace {

// Each call of addDevice() takes the next number, so devices of different cases have different
// serials and whatever the shared controllers or the data folder keep under an old serial cannot
// match a new device.
quint64 nextSerial = 0x7400;

// Lower case digits without prefix or padding, so 0xDEAD01 becomes "dead01". The expected report
// texts, log lines and folder names are built with it and compared literally.
QString hex(quint64 value)
{
    return QString::number(value, 16);
}

// The texts of the upload reports with that progress.
QStringList reports(const QSignalSpy& spy, double progress)
{
    QStringList texts;
    for (const QList<QVariant>& call : spy) {
        // qFuzzyCompare() compares relative to the size of its operands and is of no use when one
        // of them is 0. Adding 2 to both sides moves the values looked for here, -1, 0 and 1, to
        // 1, 2 and 3.
        if (qFuzzyCompare(call.at(1).toDouble() + 2, progress + 2))
            texts << call.at(0).toString();
    }
    return texts;
}

// The kit copies a measurement holds belong to no model here: released
// when the guard goes, before the measurement.
struct KitCopies
{
    // Not owned. The guard has to be declared after the measurement, so that it is destroyed first
    // and the pointer is still valid in the destructor.
    Measurement* measurement;
    ~KitCopies()
    {
        // The kits are deleted first and the list is emptied through its pointer afterwards, so
        // the measurement is not left with pointers to deleted kits when its own destruction
        // follows.
        for (Kit* kit : measurement->getKitList())
            delete kit;
        measurement->getKitListPointer()->clear();
    }
};

// A data transfer whose page reports carry a chosen rate: `kBps` kB in each
// answer, answered in one second.
class PageRate : public UploadDataPages
{
public:
    // Such a transfer is never scheduled. It only serves as the sender of uploadPageDone() and
    // carries the two numbers from which a rate is worked out.
    PageRate(quint64 serial, quint64 id, int kBps)
        : UploadDataPages(serial, id)
    {
        // The token and 13 further bytes are taken off, so that an answer counted with them is
        // exactly kBps * 1024 bytes. With the answer time of 1000 ms, kBps = 10 then gives 10240
        // bytes in one second, reported as 10.
        expectedDataLength = kBps * 1024 - 5 - responseToken.size() - 8;
        answerTime = 1000;
    }
};
} // namespace

// All cases share one rig and one upload controller. A typical case adds a device, configures its
// tracks, records through the record controller, creates its signal spies, starts the upload and
// waits with ended() for the closing report. What a case leaves behind must be gone after
// cleanup(), or the next one starts with foreign uploads pending.
class UploadControllerTest : public QObject
{
    Q_OBJECT
    ControllerRig* rig = nullptr;
    // Created once in initTestCase() and kept for every case, so signals are counted with spies
    // made inside the case and not from the controller's start.
    UploadController* upload = nullptr;
    // Owned here. recorderOf() adds to the list and cleanup() deletes the recorders after the rig
    // was reset.
    QList<DeviceRecorder*> recorders;

    // Returns null when the device does not come online or its firmware stays unknown for 20
    // seconds, and callers have to check that. The serial is written before anything can fail.
    SimulatedDevice* addDevice(quint64* serial)
    {
        *serial = nextSerial++;
        SimulatedDevice* device = rig->addDevice(*serial);
        if (device == nullptr || !QTest::qWaitFor([&] { return rig->devices()->getDeviceOnline(*serial); }, 20000))
            return nullptr;
        // Handles the events already queued on this thread by the new link before the first
        // request goes out.
        QCoreApplication::processEvents();
        // Whether its packets end with a CRC follows the firmware it reports.
        rig->first()->requestDeviceFirmware(*serial);
        // Revision 0 stands for a firmware not yet reported, so the wait ends with the first real
        // answer.
        if (!QTest::qWaitFor([&] { return QueltoHelper::getInstance()->getDeviceFwRevision(*serial) != 0; }, 20000))
            return nullptr;
        // The firmware query and other traffic of connecting must not show up in the request
        // counts a case checks later.
        device->clearCounters();
        return device;
    }

    // The device back on a new link, with the flash it had.
    SimulatedDevice* reattach(SimulatedDevice* before)
    {
        // The old device object is still read after its link is gone: first its serial, then its
        // flash.
        const quint64 serial = before->serial();
        SimulatedDevice* device = rig->addDevice(serial);
        if (device == nullptr || !QTest::qWaitFor([&] { return rig->devices()->getDeviceOnline(serial); }, 20000))
            return nullptr;
        // The new device object starts with a flash of its own. Without this copy the recordings
        // and the allocation table would be missing and an upload after the reconnect would find
        // nothing.
        device->flash() = before->flash();
        QCoreApplication::processEvents();
        device->clearCounters();
        return device;
    }

    // Counts the threads of this process through Linux's /proc. The kernel keeps at most 15
    // characters of a thread name, so a longer name would never match; "uploadDataPages" has
    // exactly 15.
    static int threadsNamed(const QByteArray& name)
    {
        int n = 0;
        const QStringList tasks = QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
        for (const QString& task : tasks) {
            // A thread can end between the listing and this open. Its file then fails to open and
            // the thread is not counted.
            QFile comm(QStringLiteral("/proc/self/task/%1/comm").arg(task));
            if (comm.open(QIODevice::ReadOnly) && comm.readAll().trimmed() == name)
                ++n;
        }
        return n;
    }

    // Nothing is put between the data path and the measurement id, so the path has to end with a
    // separator. Id 0x70AB1E and serial 0x7400 give "70ab1e/7400" below it.
    QString deviceFolder(quint64 id, quint64 serial) const
    {
        return QueltoHelper::getInstance()->getDataPath() + hex(id) + "/" + hex(serial);
    }

    // The caller gets a pointer it must not delete, as the recorder stays in the list until
    // cleanup(). It works on the device passed in, whose flash it fills while recording.
    DeviceRecorder* recorderOf(SimulatedDevice* device)
    {
        auto* recorder = new DeviceRecorder(*device);
        recorders << recorder;
        return recorder;
    }

    // Configures the tracks and the rate through the controller base and
    // waits until every device has them.
    bool configure(const QList<SimulatedDevice*>& devices, quint16 frequency = 100)
    {
        // Everything is scheduled for all devices first and waited for together afterwards, so
        // several devices are set up side by side.
        for (SimulatedDevice* device : devices) {
            const quint64 s = device->serial();
            rig->first()->scheduleMessage(new SetBaseFreq(s, frequency));
            rig->first()->scheduleMessage(new AddTrack(s, Track::MPU9250_ACC_XYZ_RAW, 1, 1, 7));
            rig->first()->scheduleMessage(new AddTrack(s, Track::MPU9250_FUS_Q_FUS, 2, 1, 7));
            rig->first()->scheduleMessage(new AddTrack(s, Track::GPIO_BATT_VOLT, 10, 1, 0));
        }
        // The wait looks at what the devices received, not at what was sent. The count runs since
        // the last clearCounters(), so a second call for the same device without clearing in
        // between would return at once.
        return QTest::qWaitFor(
            [&] {
                for (SimulatedDevice* device : devices)
                    if (device->count("<AddTrack>") < 3)
                        return false;
                return true;
            },
            20000);
    }

    // A recording of `ms` device time on every connected device, started and
    // stopped by the record controller; its id.
    quint64 record(const QList<SimulatedDevice*>& devices, const QList<DeviceRecorder*>& clocks, qint64 ms)
    {
        // The result is 0 when one of the waits runs into its 20 seconds, and callers verify the
        // id before using it. Recording starts on everything connected, so the lists passed in
        // must cover all connected devices.
        RecordController* recordController = rig->record();
        recordController->startRecording();
        const quint64 id = recordController->getLastMeasurementId();
        // The start reaches the devices over their links. Advancing a clock before its recorder is
        // recording would lose samples, so all of them have to be running first.
        if (!QTest::qWaitFor(
                [&] {
                    for (DeviceRecorder* r : clocks)
                        if (!r->isRecording())
                            return false;
                    return true;
                },
                20000))
            return 0;
        // Only the simulated clock moves, so a minute of data costs no minute of waiting. The
        // length decides the sample count: 20000 ms at 100 Hz are 2000 samples.
        for (DeviceRecorder* r : clocks)
            r->advance(ms);
        // The stop asks every state a second later: let that pass first.
        QSignalSpy stopped(recordController, &RecordController::recordingStopped);
        recordController->stopRecording();
        // One stop signal is expected from each device, hence the comparison with their number.
        if (!QTest::qWaitFor([&] { return stopped.count() >= devices.size(); }, 20000))
            return 0;
        // The record controller's queues have to be empty for each device. A late query of its own
        // would otherwise arrive during the upload and disturb the request sequences that cases
        // compare.
        if (!QTest::qWaitFor(
                [&] {
                    for (SimulatedDevice* device : devices)
                        if (!recordController->scheduledMessages(device->serial()).isEmpty()
                            || !recordController->activeMessages(device->serial()).isEmpty())
                            return false;
                    return true;
                },
                20000))
            return 0;
        // The stop address of a recording is read by later checks, so the recorder itself has to
        // have seen the stop as well, not just the controller.
        if (!QTest::qWaitFor(
                [&] {
                    for (DeviceRecorder* r : clocks)
                        if (r->isRecording())
                            return false;
                    return true;
                },
                20000))
            return 0;
        return id;
    }

    // The first closing report decides, and it counts only with progress 1 or -1. Reports such as
    // "Upload Started" are passed over. The spy must exist before the upload starts, and be
    // cleared before it is used for a second one, or an old closing report ends the wait at once.
    static bool ended(const QSignalSpy& progress)
    {
        for (const QList<QVariant>& call : progress) {
            const double p = call.at(1).toDouble();
            if (call.at(0).toString() == QLatin1String("all uploads done")
                || call.at(0).toString().startsWith(QLatin1String("Upload incomplete: ")))
                return p == 1 || p == -1;
        }
        return false;
    }

    // Searches the active messages before the waiting ones and returns null when neither holds a
    // data transfer. The queue keeps the message, so ask again for it after events have run
    // instead of keeping the pointer.
    UploadDataPages* dataTransferOf(quint64 serial)
    {
        for (Message* message : upload->activeMessages(serial) + upload->scheduledMessages(serial))
            if (auto* data = qobject_cast<UploadDataPages*>(message))
                return data;
        return nullptr;
    }

    // Requests of one upload seen by the device, as tags.
    static QList<QByteArray> uploadTags(const SimulatedDevice& device)
    {
        QList<QByteArray> tags;
        for (const SimulatedDevice::Request& r : device.requests())
            tags << r.tag;
        return tags;
    }

private slots:
    // The storage threads and a fresh session come first, then the settings, and only then the rig
    // and the controller that work with them.
    void initTestCase()
    {
        startStorageThreads();
        freshSession();
        writeRawSetting("selectedApp", 0);
        rig = &ControllerRig::instance();
        // Packet parsers read the devices' firmware from the registry.
        QueltoHelper::getInstance()->setDevicesModel(rig->devices()->getDevicesModel());
        // The controller is built on the rig's own device, measurement and record controllers, so
        // recordings made through the rig are the ones it uploads, and a stop on the record
        // controller can reach a running upload.
        upload = new UploadController(rig->devices(), rig->measurements(), rig->record());
    }
    // The rig is reset while the upload controller still exists, and the controller is deleted
    // before the registry loses its device model and the storage threads are settled.
    void cleanupTestCase()
    {
        rig->reset();
        delete upload;
        upload = nullptr;
        // The helper is a singleton that lives on after this class, so it must not keep the
        // pointer to the rig's model.
        QueltoHelper::getInstance()->setDevicesModel(nullptr);
        settleStorageThreads();
    }
    void cleanup()
    {
        // The MERLA cases' measurements release their kits as that edition.
        writeRawSetting("selectedApp", 0);
        // The links go before the recorders that work on their devices are deleted.
        rig->reset();
        qDeleteAll(recorders);
        recorders.clear();
        // A report timer or an upload that is still running would send signals into the next
        // case's spies, so the end of one of them is waited for here.
        QTRY_VERIFY(!upload->isReportingProgress() || upload->getActiveUploads().isEmpty());
        // Writes still queued by this case must be through before the next one works on the same
        // data path.
        drainStorageThreads();
    }

    void uploadOfARecordingStoresEverySample()
    {
        quint64 a = 0;
        SimulatedDevice* device = addDevice(&a);
        QVERIFY(device);
        DeviceRecorder* clock = recorderOf(device);
        QVERIFY(configure({device}));
        const quint64 id = record({device}, {clock}, 20000);
        QVERIFY(id != 0);
        QCOMPARE(clock->recordingCount(), 1);
        // 20 seconds at the 100 Hz set by configure() make 20 * 100 = 2000 samples.
        QCOMPARE(clock->samplesRecorded(0), 2000);

        Measurement* m = rig->measurements()->getMeasurementOnHostById(id);
        QVERIFY(m);
        // The spies are created before the upload starts, because a spy sees only signals sent
        // after its creation.
        QSignalSpy progress(NotificationHub::instance(), &NotificationHub::progressUpload);
        QSignalSpy done(upload, &UploadController::uploadDone);
        QSignalSpy aborted(upload, &UploadController::uploadAborted);
        device->clearCounters();
        upload->uploadMeasurement(m);
        QTRY_VERIFY_WITH_TIMEOUT(ended(progress), 20000);
        QCOMPARE(done.count(), 1);
        QCOMPARE(aborted.count(), 0);
        QCOMPARE(reports(progress, 1), QStringList{"all uploads done"});
        // compareWithRecording() returns a text about the first thing that differs, so an empty
        // one means that the stored measurement matches what the device recorded.
        QCOMPARE(compareWithRecording(m, clock->recording(0)), QString());
        QVERIFY(m->isDeviceUploaded(a));
    }

    void scheduleUploadPutsTheLatestFirstAndIgnoresSerialZero()
    {
        QSignalSpy nothing(upload, &UploadController::uploadDone);
        LogCapture log;
        // Serial 0 gets neither an entry nor a log line, which the checks below look for
        // separately.
        upload->scheduleUpload(0, 0x11);
        upload->scheduleUpload(0xA1, 0x11);
        upload->scheduleUpload(0xA1, 0x22);
        upload->scheduleUpload(0xA2, 0x33);
        // One device can have several uploads waiting. 0x22 was scheduled after 0x11 and is listed
        // before it, and the other device's entry is not mixed in.
        QCOMPARE(upload->getPendingUploads().values(0xA1), (QList<quint64>{0x22, 0x11}));
        QCOMPARE(upload->getPendingUploads().values(0xA2), QList<quint64>{0x33});
        QVERIFY(!upload->getPendingUploads().contains(0));
        // The log lines are compared letter by letter, spelling included, so a change to the
        // message's wording has to be made here too.
        QCOMPARE(log.count("scheduled upload for device: a1 and measuerement: 22"), 1);
        QCOMPARE(log.count("scheduled upload for device: 0 "), 0);
        // Offline devices never start: a cancel drops every entry.
        upload->cancelAllUploads(nullptr);
        QVERIFY(upload->getPendingUploads().isEmpty());
    }

    // With none of its devices online nothing is uploaded: reported as a
    // failure naming them (it was "Upload done", progress 1).
    void offlineDevicesReportedUploadDone()
    {
        // Known on the host with two devices, neither of which was ever added to the rig.
        Measurement* m = rig->measurements()->addMeasurementOnHost(0x0FF11E);
        m->addDeviceToMeasurement(0xDEAD01);
        m->addDeviceToMeasurement(0xDEAD02);
        QSignalSpy progress(NotificationHub::instance(), &NotificationHub::progressUpload);
        upload->uploadMeasurement(m);
        // The report is sent from within the call, so the count is checked without waiting.
        // Exactly one also means that the report timer was not started.
        QCOMPARE(progress.count(), 1);
        QCOMPARE(
            progress.at(0).at(0).toString(),
            QStringLiteral("Upload incomplete: dead01, dead02\nNot connected: dead01, dead02; nothing was uploaded"));
        QCOMPARE(progress.at(0).at(1).toDouble(), -1.0);
        QCOMPARE(progress.at(0).at(2).toDouble(), 0.0);
        QVERIFY(upload->getPendingUploads().isEmpty());
        // The measurement does exist on the host, so it is the null kit alone that keeps anything
        // from being queued.
        upload->uploadKit(0x0FF11E, nullptr);
        QVERIFY(upload->getPendingUploads().isEmpty());
    }

    // An empty text stands for no report at all, and the progress of such a row is not looked at.
    // -1 comes with the names of the missing devices while the rest of the kit is uploaded, -2
    // with the text that nothing was found to upload.
    void merlaEntryPoint_data()
    {
        QTest::addColumn<int>("state");
        QTest::addColumn<bool>("force");
        QTest::addColumn<bool>("hipOnline");
        QTest::addColumn<bool>("backpackOnline");
        QTest::addColumn<bool>("selected");
        QTest::addColumn<double>("progress");
        QTest::addColumn<QString>("text");
        const QString notFound = "No data to upload. Measurement not found or all devices offline.";
        // clang-format off
        QTest::newRow("both online")              << 0 << false << true  << true  << true  << 0.0  << "";
        QTest::newRow("backpack offline")         << 0 << false << true  << false << true  << -1.0 << "Anna: Backpack\n";
        // States 0 and 4 do not keep a kit from being uploaded, while 6 and 7 do unless the upload
        // is forced.
        QTest::newRow("hip offline")              << 4 << false << false << true  << true  << -1.0 << "Anna: Hip\n";
        QTest::newRow("both offline")             << 0 << false << false << false << false << -2.0 << notFound;
        QTest::newRow("uploading kit skipped")    << 6 << false << true  << true  << false << -2.0 << notFound;
        QTest::newRow("processing kit skipped")   << 7 << false << true  << true  << false << -2.0 << notFound;
        // The same kit state as in the row before, but force overrides it, so both devices are
        // queued again and no report is sent.
        QTest::newRow("processing kit forced")    << 7 << true  << true  << true  << true  << 0.0  << "";
        // clang-format on
    }
    void merlaEntryPoint()
    {
        QFETCH(int, state);
        QFETCH(bool, force);
        QFETCH(bool, hipOnline);
        QFETCH(bool, backpackOnline);
        QFETCH(bool, selected);
        QFETCH(double, progress);
        QFETCH(QString, text);
        quint64 a = 0, b = 0;
        QVERIFY(addDevice(&a) && addDevice(&b));
        // Both devices are always connected. An offline one is simulated by writing a serial into
        // the kit that no device has.
        const quint64 hip = hipOnline ? a : 0xDEAD11;
        const quint64 backpack = backpackOnline ? b : 0xDEAD22;
        // Set only after the devices are connected. cleanup() puts the setting back to 0 once the
        // local measurement and its kit copies are gone, as locals are destroyed when the function
        // returns.
        writeRawSetting("selectedApp", 1);
        OwnedMeasurement m(new Measurement(nullptr, 0x3E41A));
        KitCopies copies{m.get()};
        m->setMeasurementType(1);
        std::unique_ptr<MerlaKit> kit(merlaKit(0x51, "Anna", hex(hip), hex(backpack), state));
        // The measurement gets a copy. The original stays with its unique_ptr and the copy is
        // released by the guard declared above.
        QVERIFY(m->copyKitToMeasurement(kit.get()));
        QSignalSpy reportsSeen(NotificationHub::instance(), &NotificationHub::progressUpload);
        upload->uploadMerlaMeasurement(m.get(), force);
        QList<quint64> pendingDevices = upload->getPendingUploads().keys();
        // Serials are handed out in ascending order, so a is smaller than b, and the sorted keys
        // can be compared with a list built as a, then b.
        std::sort(pendingDevices.begin(), pendingDevices.end());
        QList<quint64> expected;
        // One offline device does not hold back the other: with only the backpack missing, the hip
        // is still queued.
        if (selected && hipOnline)
            expected << a;
        if (selected && backpackOnline)
            expected << b;
        QCOMPARE(pendingDevices, expected);
        if (text.isEmpty()) {
            QCOMPARE(reportsSeen.count(), 0);
        } else {
            QCOMPARE(reportsSeen.count(), 1);
            QCOMPARE(reportsSeen.at(0).at(0).toString(), text);
            QCOMPARE(reportsSeen.at(0).at(1).toDouble(), progress);
        }
        // The controller is shared with the following cases, so the entries are dropped here
        // instead of being uploaded.
        upload->cancelAllUploads(nullptr);
    }

    void merlaReportNamesEveryKitMissingADevice()
    {
        quint64 a = 0;
        QVERIFY(addDevice(&a));
        writeRawSetting("selectedApp", 1);
        OwnedMeasurement m(new Measurement(nullptr, 0x3E41B));
        KitCopies copies{m.get()};
        m->setMeasurementType(1);
        // Neither device of this kit is connected, so both are named, separated by a slash. The
        // next kit has its hip device online and is listed with the backpack alone.
        std::unique_ptr<MerlaKit> gone(merlaKit(0x53, "Cleo", "dead33", "dead44"));
        std::unique_ptr<MerlaKit> half(merlaKit(0x54, "Dan", hex(a), "dead55"));
        QVERIFY(m->copyKitToMeasurement(gone.get()) && m->copyKitToMeasurement(half.get()));
        QSignalSpy reportsSeen(NotificationHub::instance(), &NotificationHub::progressUpload);
        upload->uploadMerlaMeasurement(m.get(), false);
        // Two incomplete kits still make a single report, with their lines joined in one text.
        QCOMPARE(reportsSeen.count(), 1);
        // One line per kit, in the measurement's kit order.
        const QMap<quint64, QString> lines{{0x53, "Cleo: Hip/Backpack\n"}, {0x54, "Dan: Backpack\n"}};
        QString expected;
        // The order comes from the measurement itself, as it need not be the one in which the kits
        // were copied.
        for (quint64 kitId : m->getKitIDsInMeasurement())
            expected += lines.value(kitId);
        QCOMPARE(reportsSeen.at(0).at(0).toString(), expected);
        // -1 and not -2, because one device of the second kit is there to upload from.
        QCOMPARE(reportsSeen.at(0).at(1).toDouble(), -1.0);
        upload->cancelAllUploads(nullptr);
    }

    // The settings are passed as QVariant so that a row can also say that there is no setting.
    // Without one the tags are uploaded and the anchors are not, and a stored true or false
    // overrides this for each of the two.
    void faldrinEntryPoint_data()
    {
        QTest::addColumn<QVariant>("tags");    // "FADLRIN/UploadTags", unset when invalid
        QTest::addColumn<QVariant>("anchors"); // "FADLRIN/UploadAnchors"
        QTest::addColumn<bool>("tagSelected");
        QTest::addColumn<bool>("anchorSelected");
        // clang-format off
        QTest::newRow("unset: tags only")     << QVariant()      << QVariant()      << true  << false;
        QTest::newRow("anchors too")          << QVariant(true)  << QVariant(true)  << true  << true;
        QTest::newRow("anchors only")         << QVariant(false) << QVariant(true)  << false << true;
        QTest::newRow("neither")              << QVariant(false) << QVariant(false) << false << false;
        // clang-format on
    }
    // The kits' tags, and the anchors of the selected place, as the settings say.
    void faldrinEntryPoint()
    {
        QFETCH(QVariant, tags);
        QFETCH(QVariant, anchors);
        QFETCH(bool, tagSelected);
        QFETCH(bool, anchorSelected);
        quint64 tag = 0, anchor = 0;
        QVERIFY(addDevice(&tag) && addDevice(&anchor));
        // An invalid value reads as no setting.
        writeRawSetting("FADLRIN/UploadTags", tags);
        writeRawSetting("FADLRIN/UploadAnchors", anchors);
        // The application is chosen before the kit model below is built and before the upload
        // looks at the settings.
        writeRawSetting("selectedApp", int(QueltoHelper::FALDRIN));

        DecaKitModel kits(rig->devices()->getDevicesModel(), rig->measurements(), false);
        const quint64 kitId = kits.createKit();
        auto* kit = qobject_cast<DecaKit*>(kits.getKitByID(kitId));
        QVERIFY(kit);
        kit->addTag(rig->devices()->getDeviceBySerial(tag), 1);
        DecaPlacesModel* places = kits.getPlacesModel();
        const quint64 placeId = places->createPlace("Pitch");
        // Places are selected by their id as hex text. The call returns the selected place, to
        // which the anchor is then added.
        DecaPlace* place = places->selectPlace(hex(placeId));
        QVERIFY(place);
        place->addAnchor(rig->devices()->getDeviceBySerial(anchor), 0);
        // An anchor of a place not selected is never asked.
        places->getPlaceByID(places->createPlace("Hall"))->addAnchor(rig->devices()->getDeviceBySerial(tag), 0);

        OwnedMeasurement m(new Measurement(nullptr, 0xFA1D0));
        KitCopies copies{m.get()};
        m->setMeasurementType(int(QueltoHelper::FALDRIN));
        QVERIFY(m->copyKitToMeasurement(kit));
        m->setKitInMeasurementModel(&kits);
        upload->uploadFaldrinMeasurement(m.get());
        // The place that is not selected has the tag's device as its anchor. If it were asked too,
        // the tag would turn up in the "anchors only" row, where just the anchor is expected.
        QList<quint64> expected;
        if (tagSelected)
            expected << tag;
        if (anchorSelected)
            expected << anchor;
        QList<quint64> selected = upload->getPendingUploads().keys();
        std::sort(selected.begin(), selected.end());
        QCOMPARE(selected, expected);
        upload->cancelAllUploads(nullptr);
        // The kit model is about to be emptied, so the measurement gives up its pointer to it
        // first.
        m->setKitInMeasurementModel(nullptr);
        // The list is copied before clear(), since the pointers are needed afterwards to delete
        // the objects.
        const QList<Storable*> listed = *kits.getDataList();
        kits.clear();
        qDeleteAll(listed);
        // An invalid value removes the setting again, so other tests find both keys unset.
        writeRawSetting("FADLRIN/UploadTags", QVariant());
        writeRawSetting("FADLRIN/UploadAnchors", QVariant());
    }

    void kitUploadOnlyIntoAnExistingHostMeasurement()
    {
        quint64 a = 0;
        QVERIFY(addDevice(&a));
        writeRawSetting("selectedApp", 1);
        std::unique_ptr<MerlaKit> kit(merlaKit(0x52, "Ben", hex(a), QString()));
        // The device is online and the kit is valid, but the host has no measurement with this id.
        // Uploading a kit does not create one, so nothing is queued.
        upload->uploadKit(0xAB5E17, kit.get());
        QVERIFY(upload->getPendingUploads().isEmpty());
        Measurement* m = rig->measurements()->addMeasurementOnHost(0x0E415);
        upload->uploadKit(m->getMeasurementID(), kit.get());
        // With the measurement on the host the same kit is accepted, and its one device is queued
        // under the measurement's id. The kit's empty backpack serial adds nothing.
        QCOMPARE(upload->getPendingUploads().values(a), QList<quint64>{0x0E415});
        upload->cancelAllUploads(nullptr);
    }

    void twoMeasurementsOnOneDeviceUploadTheLastScheduledFirst()
    {
        quint64 a = 0;
        SimulatedDevice* device = addDevice(&a);
        QVERIFY(device);
        DeviceRecorder* clock = recorderOf(device);
        QVERIFY(configure({device}));
        // Two different lengths, so that data stored under the wrong measurement would not match
        // its recording.
        const quint64 first = record({device}, {clock}, 3000);
        const quint64 second = record({device}, {clock}, 4000);
        QVERIFY(first && second && first != second);
        QCOMPARE(clock->recordingCount(), 2);
        // Recordings lie one behind the other in the flash: the second one starts at the address
        // right after the last page of the first.
        QCOMPARE(clock->recordingStart(1).toQuint32(),
                 FlashAddress(clock->recordingStop(0).toQuint32() + 1).toQuint32());

        QSignalSpy progress(NotificationHub::instance(), &NotificationHub::progressUpload);
        QSignalSpy done(upload, &UploadController::uploadDone);
        LogCapture log;
        // The table read and the two uploads are requested one by one instead of through
        // uploadMeasurement(). Both uploads then wait for the same table read, which the log
        // confirms below with a single line for two measurements.
        upload->uploadMatFromDevice(a);
        upload->scheduleUpload(a, first);
        upload->scheduleUpload(a, second);
        QTRY_VERIFY_WITH_TIMEOUT(ended(progress), 20000);
        QCOMPARE(log.count(" Device MAT is complete for device: " + hex(a) + " Number of measurements on device : 2"),
                 1);
        QCOMPARE(done.count(), 2);
        // Argument 1 of the signal is the measurement id. The later scheduled one is finished
        // first, then the older one.
        QCOMPARE(done.at(0).at(1).toULongLong(), second);
        QCOMPARE(done.at(1).at(1).toULongLong(), first);
        // One closing report covers both uploads; none is sent when just the first is finished.
        QCOMPARE(reports(progress, 1), QStringList{"all uploads done"});
        QVERIFY(reports(progress, 0).contains("Upload Started"));
        Measurement* m1 = rig->measurements()->getMeasurementOnHostById(first);
        Measurement* m2 = rig->measurements()->getMeasurementOnHostById(second);
        QCOMPARE(compareWithRecording(m1, clock->recording(0)), QString());
        QCOMPARE(compareWithRecording(m2, clock->recording(1)), QString());
        // The device's list was refilled from its table, in ascending id order.
        QCOMPARE(rig->measurements()->getMeasurementsOnDeviceModel(a)->rowCount(), 2);
    }

    void twoDevicesUploadSideBySide()
    {
        quint64 a = 0, b = 0;
        SimulatedDevice* devA = addDevice(&a);
        SimulatedDevice* devB = addDevice(&b);
        QVERIFY(devA && devB);
        DeviceRecorder* clockA = recorderOf(devA);
        DeviceRecorder* clockB = recorderOf(devB);
        QVERIFY(configure({devA, devB}));
        // Two minutes of data keep both transfers running long enough to be seen at the same
        // moment.
        const quint64 id = record({devA, devB}, {clockA, clockB}, 120000);
        QVERIFY(id);
        Measurement* m = rig->measurements()->getMeasurementOnHostById(id);
        QSignalSpy progress(NotificationHub::instance(), &NotificationHub::progressUpload);
        QSignalSpy done(upload, &UploadController::uploadDone);
        bool together = false;
        // Looked at on every page the registry records.
        QMetaObject::Connection watch = connect(m, &Measurement::persistentChanged, this,
                                                [&] { together = together || upload->getActiveUploads().size() == 2; });
        QTimer look;
        // A second look every millisecond, in case the page signals all fall into moments with one
        // active upload. The flag is only ever set, so one sighting from either source is enough.
        connect(&look, &QTimer::timeout, this, [&] { together = together || upload->getActiveUploads().size() == 2; });
        look.start(1);
        upload->uploadMeasurement(m);
        QTRY_VERIFY_WITH_TIMEOUT(ended(progress), 20000);
        look.stop();
        // The lambda writes to a local variable, and the measurement may go on changing after this
        // function has returned.
        disconnect(watch);
        QVERIFY(together);
        QCOMPARE(done.count(), 2);
        QCOMPARE(reports(progress, 1), QStringList{"all uploads done"});
        // Both devices store into the same measurement, so each recording is compared with it to
        // show that neither overwrote the other's data.
        QCOMPARE(compareWithRecording(m, clockA->recording(0)), QString());
        QCOMPARE(compareWithRecording(m, clockB->recording(0)), QString());
        QVERIFY(m->isDeviceUploaded(a) && m->isDeviceUploaded(b));
    }

    void oneUploadAsksForTableHeaderRangesAndState()
    {
        quint64 a = 0;
        SimulatedDevice* device = addDevice(&a);
        QVERIFY(device);
        DeviceRecorder* clock = recorderOf(device);
        QVERIFY(configure({device}));
        const quint64 id = record({device}, {clock}, 60000); // a minute at 100 Hz
        QVERIFY(id);
        const FlashAddress start = clock->recordingStart(0);
        const FlashAddress stop = clock->recordingStop(0);
        // One request covers at most 40 pages, so more than 40 data pages are needed to see the
        // transfer split into at least two ranges.
        QVERIFY(start.pagesTo(stop) > 40);
        QSignalSpy progress(NotificationHub::instance(), &NotificationHub::progressUpload);
        device->clearCounters();
        upload->uploadMeasurement(rig->measurements()->getMeasurementOnHostById(id));
        QTRY_VERIFY_WITH_TIMEOUT(ended(progress), 20000);
        // This query may reach the device after the closing report, so it is waited for before the
        // list of requests is read.
        QTRY_COMPARE(device->count("<GetFeatures>"), 1);

        const QList<QByteArray> tags = uploadTags(*device);
        // indexOf() gives -1 when the tag is missing, which makes this 0 and fails the check
        // below. Otherwise it is the position right behind the <SetFeature> request, where the
        // header page is asked for.
        const int header = tags.indexOf("<SetFeature>") + 1;
        QVERIFY(header > 0);
        // Table pages until the first without entries, COM_TEST off, the
        // header page, the ranges, then the state queries.
        QVERIFY(header > 2);
        for (int i = 0; i < header - 1; ++i)
            QCOMPARE(tags.at(i), QByteArray("<GetFlashPage>"));
        // The length is given because the payload contains a zero byte, at which a plain C string
        // would end.
        QCOMPARE(device->requests("<SetFeature>").first().payload, QByteArray("\x16\x00", 2));
        QCOMPARE(tags.at(header), QByteArray("<GetFlashPage>"));
        // The header is the first page of the recording, and no further single page is asked for
        // after it; the data pages are fetched as ranges.
        QCOMPARE(device->addressesAsked("<GetFlashPage>").last(), start.toQuint32());
        QList<QPair<quint32, quint32>> expected;
        FlashAddress page = start;
        page.incrementAddressByOnePage();
        while (page.toQuint32() <= stop.toQuint32()) {
            // Both ends of a range are included, hence 39 and not 40. For 45 data pages counted
            // from 0 this expects the ranges 0 to 39 and 40 to 44, without gap or overlap.
            FlashAddress last = page;
            last.incrementAddressByPage(int(qMin<quint32>(39, page.pagesTo(stop))));
            expected << qMakePair(page.toQuint32(), last.toQuint32());
            page = last;
            page.incrementAddressByOnePage();
        }
        QCOMPARE(device->rangesAsked(), expected);
        const int afterRanges = tags.lastIndexOf("<GetFlashPages>") + 1;
        QCOMPARE(tags.mid(afterRanges, 3), (QList<QByteArray>{"<GetLastAddr>", "<GetIsCharging>", "<GetState>"}));
    }

    void measurementMissingFromTheTableMarksTheDeviceUploaded()
    {
        quint64 a = 0;
        SimulatedDevice* device = addDevice(&a);
        QVERIFY(device);
        // The measurement exists on the host only. The device never recorded it, so its allocation
        // table has no entry for it.
        Measurement* m = rig->measurements()->addMeasurementOnHost(0x70AB1E);
        QSignalSpy done(upload, &UploadController::uploadDone);
        LogCapture log;
        upload->uploadMatFromDevice(a);
        upload->scheduleUpload(a, 0x70AB1E);
        QTRY_VERIFY(m->isDeviceUploaded(a));
        QCOMPARE(log.count(" Device MAT is complete for device: " + hex(a) + " Number of measurements on device : 0"),
                 1);
        // The wording is matched exactly, including the missing space before the id.
        QCOMPARE(log.count(" Upload for measurement and device70ab1e / " + hex(a) + " has no data!!!"), 1);
        QVERIFY(upload->getPendingUploads().isEmpty());
        QVERIFY(upload->getActiveUploads().isEmpty());
        // The entry ends without uploadDone() and without a request for data. The device's mark on
        // the measurement is the only sign that it was dealt with.
        QCOMPARE(done.count(), 0);
        QCOMPARE(device->count("<GetFlashPages>"), 0);
    }

    void failedHeaderEndsThatUploadOnly_data()
    {
        QTest::addColumn<bool>("refused");
        QTest::newRow("garbage header page") << false;
        QTest::newRow("refused header page") << true;
    }
    // Without the mend the data transfer queued behind the failed header
    // still ran and reported the device uploaded.
    void failedHeaderEndsThatUploadOnly()
    {
        QFETCH(bool, refused);
        quint64 a = 0;
        SimulatedDevice* device = addDevice(&a);
        QVERIFY(device);
        DeviceRecorder* clock = recorderOf(device);
        QVERIFY(configure({device}));
        const quint64 first = record({device}, {clock}, 3000);
        const quint64 second = record({device}, {clock}, 3000);
        QVERIFY(first && second);
        // The header page of the measurement uploaded first (the later one) fails.
        const FlashAddress header = clock->recordingStart(1);
        // Refusing makes the request itself fail, while the other row delivers a page of the right
        // size whose content cannot be read as a header. Both have to end in the same way.
        if (refused)
            device->refuse("<GetFlashPage>", -5, 3); // two table pages, then the header
        else
            device->flash().setPage(header, QByteArray(2048, char(0x5A)));

        QSignalSpy progress(NotificationHub::instance(), &NotificationHub::progressUpload);
        QSignalSpy done(upload, &UploadController::uploadDone);
        QSignalSpy aborted(upload, &UploadController::uploadAborted);
        device->clearCounters();
        upload->uploadMatFromDevice(a);
        upload->scheduleUpload(a, first);
        upload->scheduleUpload(a, second);
        QTRY_VERIFY_WITH_TIMEOUT(ended(progress), 20000);
        // The failure concerns one measurement: the later one is aborted, and the first one, still
        // pending then, is uploaded normally from the same device.
        QCOMPARE(aborted.count(), 1);
        QCOMPARE(aborted.at(0).at(1).toULongLong(), second);
        QCOMPARE(done.count(), 1);
        QCOMPARE(done.at(0).at(1).toULongLong(), first);
        Measurement* failed = rig->measurements()->getMeasurementOnHostById(second);
        QVERIFY(!failed->isDeviceUploaded(a));
        QVERIFY(rig->measurements()->getMeasurementOnHostById(first)->isDeviceUploaded(a));
        // No range of the failed measurement was ever asked for.
        QVERIFY(!device->rangesAsked().isEmpty());
        // The second recording lies behind the first in the flash, so any range of it would end
        // above the first one's stop address. The list was checked not to be empty, as the loop
        // would otherwise pass without looking at anything.
        for (const auto& range : device->rangesAsked())
            QVERIFY(range.second <= clock->recordingStop(0).toQuint32());
        // One finished upload does not hide the failed one: the closing report for the device is
        // the incomplete one, and no report with progress 1 is sent.
        QCOMPARE(reports(progress, -1), QStringList{"Upload incomplete: " + hex(a)});
        QCOMPARE(reports(progress, 1), QStringList());
    }

    // Without the mend a lost link ended as "all uploads done", and the
    // device's other pending upload kept the report running for ever.
    void lostLinkReportsIncompleteAndANewRequestUploadsAgain()
    {
        quint64 a = 0;
        SimulatedDevice* device = addDevice(&a);
        QVERIFY(device);
        DeviceRecorder* clock = recorderOf(device);
        QVERIFY(configure({device}));
        // This shorter recording is scheduled first and so stays pending while the other one is
        // transferred. The loss of the link has to clear it as well.
        const quint64 older = record({device}, {clock}, 5000);
        const quint64 id = record({device}, {clock}, 60000);
        QVERIFY(older && id);
        Measurement* m = rig->measurements()->getMeasurementOnHostById(id);
        // The device goes silent after ten pages of the range, which holds the transfer in the
        // middle until the link is cut.
        device->stallRange(10);

        QSignalSpy progress(NotificationHub::instance(), &NotificationHub::progressUpload);
        QSignalSpy done(upload, &UploadController::uploadDone);
        QSignalSpy aborted(upload, &UploadController::uploadAborted);
        upload->uploadMatFromDevice(a);
        upload->scheduleUpload(a, older);
        upload->scheduleUpload(a, id);
        // Progress above 0 means that pages have arrived, so there is partial data that the abort
        // has to remove.
        QTRY_VERIFY(upload->getActiveUploads().value(a).progress > 0);
        QVERIFY(QDir(deviceFolder(id, a)).exists() || m->getTrackList(a) != nullptr);
        QVERIFY(rig->disconnect(a));
        QTRY_VERIFY_WITH_TIMEOUT(ended(progress), 20000);
        QCOMPARE(aborted.count(), 1);
        // Only the running upload sends uploadAborted(). The older one had not started and
        // disappears from the pending list without a signal.
        QCOMPARE(aborted.at(0).at(1).toULongLong(), id);
        QCOMPARE(done.count(), 0);
        QCOMPARE(reports(progress, -1), QStringList{"Upload incomplete: " + hex(a)});
        QCOMPARE(reports(progress, 1), QStringList());
        QVERIFY(!upload->isReportingProgress());
        QVERIFY(upload->getPendingUploads().isEmpty());
        QVERIFY(!m->isDeviceUploaded(a));
        // The pages that had already arrived are not kept on disk, since a later upload reads the
        // measurement from the beginning.
        QVERIFY(!QDir(deviceFolder(id, a)).exists());

        // Back again: the whole measurement from its first data page.
        SimulatedDevice* again = reattach(device);
        QVERIFY(again);
        // ended() would find the closing report of the lost upload and return before the new one
        // has begun.
        progress.clear();
        upload->uploadMeasurement(m);
        QTRY_VERIFY_WITH_TIMEOUT(ended(progress), 20000);
        QCOMPARE(reports(progress, 1), QStringList{"all uploads done"});
        // The recording with index 1 is the long one. Its first page is the header, so the data
        // start one page later, and the first range has to begin there again rather than where the
        // lost transfer stopped.
        FlashAddress first = clock->recordingStart(1);
        first.incrementAddressByOnePage();
        QCOMPARE(again->rangesAsked().first().first, first.toQuint32());
        QCOMPARE(compareWithRecording(m, clock->recording(1)), QString());
        QVERIFY(m->isDeviceUploaded(a));
    }

    void stopRecordingDuringAnUploadEndsItAborted()
    {
        quint64 a = 0;
        SimulatedDevice* device = addDevice(&a);
        QVERIFY(device);
        DeviceRecorder* clock = recorderOf(device);
        QVERIFY(configure({device}));
        const quint64 id = record({device}, {clock}, 60000);
        QVERIFY(id);
        device->stallRange(5);
        QSignalSpy progress(NotificationHub::instance(), &NotificationHub::progressUpload);
        QSignalSpy aborted(upload, &UploadController::uploadAborted);
        upload->uploadMeasurement(rig->measurements()->getMeasurementOnHostById(id));
        QTRY_VERIFY(upload->getActiveUploads().value(a).progress > 0);
        // Starting the upload has sent this request already, so the stop is recognised by one more
        // of them and not by an absolute count.
        const int features = device->count("<SetFeature>");
        rig->record()->stopRecording();
        // The stop has to get through to the device although a transfer is occupying it with a
        // range that has not been answered completely.
        QTRY_COMPARE(device->count("<SetFeature>"), features + 1);
        QCOMPARE(device->requests("<SetFeature>").last().payload, QByteArray("\x06\x00", 2));
        QTRY_COMPARE(aborted.count(), 1);
        QVERIFY(upload->getActiveUploads().isEmpty());
        QTRY_VERIFY_WITH_TIMEOUT(ended(progress), 20000);
        QCOMPARE(reports(progress, -1), QStringList{"Upload incomplete: " + hex(a)});
        // The pages received before the stop do not count as an upload, so the measurement can be
        // requested from this device again.
        QVERIFY(!rig->measurements()->getMeasurementOnHostById(id)->isDeviceUploaded(a));
    }

    // Every aborted transfer leaves its device's queue at once, also one of
    // another measurement: left to its device's next answer, one waiting for
    // a silent device went on asking at every retry after the cancel.
    void cancelEndsTheUploadsOfEveryMeasurementAtOnce()
    {
        quint64 a = 0, b = 0;
        SimulatedDevice* devA = addDevice(&a);
        QVERIFY(devA);
        DeviceRecorder* clockA = recorderOf(devA);
        QVERIFY(configure({devA}));
        // Recorded while A is the only device connected. After the second recording A therefore
        // holds both measurements and B just the common one.
        const quint64 onA = record({devA}, {clockA}, 60000);
        SimulatedDevice* devB = addDevice(&b);
        QVERIFY(devB);
        DeviceRecorder* clockB = recorderOf(devB);
        QVERIFY(configure({devB}));
        const quint64 onB = record({devA, devB}, {clockA, clockB}, 60000);
        QVERIFY(onA && onB);
        devA->stallRange(5);
        devB->stallRange(5);

        QSignalSpy progress(NotificationHub::instance(), &NotificationHub::progressUpload);
        QSignalSpy aborted(upload, &UploadController::uploadAborted);
        upload->uploadMatFromDevice(a);
        // The common measurement is scheduled first for A, so A transfers its own one while B
        // transfers the common one, and one entry of A is left waiting.
        upload->scheduleUpload(a, onB);
        upload->scheduleUpload(a, onA);
        upload->uploadMatFromDevice(b);
        upload->scheduleUpload(b, onB);
        QTRY_VERIFY(upload->getActiveUploads().value(a).progress > 0
                    && upload->getActiveUploads().value(b).progress > 0);
        QCOMPARE(upload->getActiveUploads().value(a).measurementID, onA);
        // B's transfer asks again soon, and its answer check disposes of it.
        UploadDataPages* transferB = dataTransferOf(b);
        QVERIFY(transferB);
        transferB->setRetryTime(200);

        // The call names the measurement running on A, but B's transfer of the other one and A's
        // waiting entry have to end as well.
        upload->cancelAllUploads(rig->measurements()->getMeasurementOnHostById(onA));
        QVERIFY(upload->getPendingUploads().isEmpty());
        QVERIFY(!upload->getActiveUploads().contains(a));
        // A cancelled upload moves to the completed ones and is not simply forgotten, which lets
        // the closing report name its device.
        QCOMPARE(upload->getCompletedUploads().value(a).measurementID, onA);
        QVERIFY(!upload->getActiveUploads().contains(b));
        // No event has been handled since the cancel, so these checks show that the transfers left
        // the queues within the call itself.
        QVERIFY(dataTransferOf(a) == nullptr);
        QVERIFY(dataTransferOf(b) == nullptr);
        // One signal for each of the two running transfers. The entry that was still waiting for A
        // adds none.
        QCOMPARE(aborted.count(), 2);
        QTRY_VERIFY_WITH_TIMEOUT(ended(progress), 20000);
        // Cancelled is not done: the closing report names both devices.
        QVERIFY(reports(progress, 1).isEmpty());
        QVERIFY(reports(progress, -1).first().contains(hex(a)));
        QVERIFY(reports(progress, -1).first().contains(hex(b)));
        QVERIFY(!rig->measurements()->getMeasurementOnHostById(onA)->isDeviceUploaded(a));
    }

    void stalledRangeIsAskedAgainAndEverySampleArrivesOnce()
    {
        quint64 a = 0;
        SimulatedDevice* device = addDevice(&a);
        QVERIFY(device);
        DeviceRecorder* clock = recorderOf(device);
        QVERIFY(configure({device}));
        const quint64 id = record({device}, {clock}, 30000);
        QVERIFY(id);
        // Seven pages of the first range arrive, then the device stays silent until the range is
        // asked for again.
        device->stallRange(7);
        QSignalSpy progress(NotificationHub::instance(), &NotificationHub::progressUpload);
        Measurement* m = rig->measurements()->getMeasurementOnHostById(id);
        upload->uploadMeasurement(m);
        QTRY_VERIFY(dataTransferOf(a) != nullptr);
        // Shortens the wait for the missing pages to 300 ms, so that the repeated request comes
        // well within the time limit below.
        dataTransferOf(a)->setRetryTime(300);
        QTRY_VERIFY_WITH_TIMEOUT(ended(progress), 20000);
        QCOMPARE(reports(progress, 1), QStringList{"all uploads done"});
        const QList<QPair<quint32, quint32>> ranges = device->rangesAsked();
        QVERIFY(ranges.size() >= 2);
        FlashAddress unstored = clock->recordingStart(0);
        // One page for the header and seven for the data that arrived. With the header at page p,
        // the pages p+1 to p+7 are there and p+8 is the first one missing.
        unstored.incrementAddressByPage(1 + 7);
        // The repeated range may start earlier than the first missing page, but not after it, or
        // that page would be skipped. Pages that come twice must not be stored twice, which the
        // comparison below shows.
        QVERIFY(ranges.at(1).first <= unstored.toQuint32());
        QCOMPARE(compareWithRecording(m, clock->recording(0)), QString());
    }

    // The device's list is emptied for the new table read; an upload ending
    // meanwhile found its next measurement missing, dropped it and marked the
    // device uploaded without data.
    void newRequestWhileUploadingWaitsForTheTableInsteadOfFindingNoData()
    {
        quint64 a = 0;
        SimulatedDevice* device = addDevice(&a);
        QVERIFY(device);
        DeviceRecorder* clock = recorderOf(device);
        QVERIFY(configure({device}));
        const quint64 first = record({device}, {clock}, 60000);
        const quint64 second = record({device}, {clock}, 3000);
        QVERIFY(first && second);
        device->stallRange(5);
        QSignalSpy progress(NotificationHub::instance(), &NotificationHub::progressUpload);
        QSignalSpy done(upload, &UploadController::uploadDone);
        upload->uploadMeasurement(rig->measurements()->getMeasurementOnHostById(first));
        QTRY_VERIFY(upload->getActiveUploads().value(a).progress > 0);
        // Every table read starts with this page, so counting the requests for it counts the table
        // reads, however many pages each of them takes.
        const int tableReads = device->addressesAsked("<GetFlashPage>").count(FlashAddress(0, 1, 0).toQuint32());
        // Where things stand when the running upload ends.
        int tableReadsAtEnd = 0;
        QList<quint64> pendingAtEnd;
        // Two uploads end in this case, but the state at the end of the first is wanted. The
        // values are kept once one of them is set, so the second signal changes nothing.
        QMetaObject::Connection watch = connect(upload, &UploadController::uploadDone, this, [&] {
            if (!pendingAtEnd.isEmpty() || tableReadsAtEnd != 0)
                return;
            tableReadsAtEnd = device->addressesAsked("<GetFlashPage>").count(FlashAddress(0, 1, 0).toQuint32());
            pendingAtEnd = upload->getPendingUploads().values(a);
        });
        upload->uploadMeasurement(rig->measurements()->getMeasurementOnHostById(second));
        // The device's list is emptied right in the call, before any table page was answered. This
        // is the state in which the running upload must not look for its next measurement.
        QCOMPARE(rig->measurements()->getMeasurementsOnDeviceModel(a)->rowCount(), 0);
        // The stalled range is asked again; the table read takes turns with it.
        dataTransferOf(a)->setRetryTime(300);
        QTRY_VERIFY_WITH_TIMEOUT(ended(progress), 20000);
        QCOMPARE(done.count(), 2);
        QCOMPARE(done.at(0).at(1).toULongLong(), first);
        QCOMPARE(done.at(1).at(1).toULongLong(), second);
        // The lambda refers to local variables, so the connection must not outlive them.
        disconnect(watch);
        // By the end of the first upload the table had been read once more, and the second
        // measurement was still waiting instead of having been dropped.
        QCOMPARE(tableReadsAtEnd, tableReads + 1);
        QCOMPARE(pendingAtEnd, QList<quint64>{second});
        QCOMPARE(rig->measurements()->getMeasurementsOnDeviceModel(a)->rowCount(), 2);
    }

    // Twenty uploads of one recording: each stores the device's data again
    // (the list record left behind by clearing the device refused every
    // save after the first), and no transfer's thread stays behind.
    void uploadingAgainStoresInsteadOfRefusingForAStaleListRecord()
    {
        quint64 a = 0;
        SimulatedDevice* device = addDevice(&a);
        QVERIFY(device);
        DeviceRecorder* clock = recorderOf(device);
        QVERIFY(configure({device}));
        const quint64 id = record({device}, {clock}, 2000);
        QVERIFY(id);
        Measurement* m = rig->measurements()->getMeasurementOnHostById(id);
        // No transfer thread may be left from earlier cases, or the same check after the loop
        // would say nothing about this one.
        QCOMPARE(threadsNamed("uploadDataPages"), 0);
        for (int i = 0; i < 20; ++i) {
            // A new spy for every round, so that ended() cannot see the closing report of the
            // round before.
            QSignalSpy progress(NotificationHub::instance(), &NotificationHub::progressUpload);
            upload->uploadMeasurement(m);
            QTRY_VERIFY_WITH_TIMEOUT(ended(progress), 20000);
            QCOMPARE(reports(progress, 1), QStringList{"all uploads done"});
            // The round number is printed on failure, which tells a first upload that fails from a
            // repeated one.
            QVERIFY2(m->isDeviceUploaded(a), qPrintable(QString::number(i)));
        }
        // A thread may take a moment to finish after its upload was reported, so the count is
        // given time to drop to 0.
        QTRY_COMPARE(threadsNamed("uploadDataPages"), 0);
        QCOMPARE(compareWithRecording(m, clock->recording(0)), QString());
    }

    void progressAndSpeed_data()
    {
        QTest::addColumn<bool>("firstCompletes");
        QTest::addColumn<QList<int>>("rates");        // kB/s of the pages reported, per device
        QTest::addColumn<QList<float>>("progresses"); // progress of those pages, per device
        // In the first row the finished upload counts as 1, so the mean is (1 + 0.5) / 2 = 0.75.
        QTest::addColumn<double>("progress");
        QTest::addColumn<double>("speed"); // -1: not looked at
        // clang-format off
        QTest::newRow("one completed, one at half")  << true  << QList<int>{0, 7}   << QList<float>{0, 0.5f}
                                                     << 0.75 << -1.0;
        // The mean progress is (0.25 + 0.5) / 2 = 0.375, while the rates are added and not
        // averaged: 10 + 20 = 30.
        QTest::newRow("two active at 10 and 20 kB/s") << false << QList<int>{10, 20} << QList<float>{0.25f, 0.5f}
                                                     << 0.375 << 30.0;
        // clang-format on
    }
    // The report every 100 ms while uploads run: the mean of the active and
    // completed uploads' progress (nothing pending), and the sum of the
    // active transfers' rates.
    void progressAndSpeed()
    {
        QFETCH(bool, firstCompletes);
        QFETCH(QList<int>, rates);
        QFETCH(QList<float>, progresses);
        QFETCH(double, progress);
        QFETCH(double, speed);
        quint64 a = 0, b = 0;
        SimulatedDevice* devA = addDevice(&a);
        SimulatedDevice* devB = addDevice(&b);
        QVERIFY(devA && devB);
        DeviceRecorder* clockA = recorderOf(devA);
        DeviceRecorder* clockB = recorderOf(devB);
        QVERIFY(configure({devA, devB}));
        const quint64 id = record({devA, devB}, {clockA, clockB}, 3000);
        QVERIFY(id);
        // No page of the first range comes: the uploads stay active.
        if (!firstCompletes)
            devA->stallRange(0);
        devB->stallRange(0);

        QSignalSpy progressSeen(NotificationHub::instance(), &NotificationHub::progressUpload);
        // The time of each running report, measured from the start of the timer below. The
        // intervals are worked out from it at the end.
        QList<qint64> inProgressAt;
        QElapsedTimer since;
        since.start();
        QObject watch; // the connection ends with this test function, also when it fails
        connect(NotificationHub::instance(), &NotificationHub::progressUpload, &watch, [&](const QString& text) {
            if (text == QLatin1String("Upload in Progress"))
                inProgressAt << since.elapsed();
        });
        QSignalSpy done(upload, &UploadController::uploadDone);
        Measurement* m = rig->measurements()->getMeasurementOnHostById(id);
        upload->uploadMeasurement(m);
        if (firstCompletes)
            QTRY_COMPARE_WITH_TIMEOUT(done.count(), 1, 20000);
        // The transfer starts some time after the upload was scheduled, and its page reports are
        // imitated only once it is there.
        QTRY_VERIFY(dataTransferOf(b) != nullptr && (firstCompletes || dataTransferOf(a) != nullptr));
        QCOMPARE(upload->getActiveUploads().size(), firstCompletes ? 1 : 2);
        QVERIFY(upload->getPendingUploads().isEmpty());

        const QList<quint64> serials{a, b};
        // The page objects are kept until the end of the function, so the senders of the imitated
        // reports exist while the rates are worked out.
        std::vector<std::unique_ptr<PageRate>> pages;
        for (int i = 0; i < serials.size(); ++i) {
            // Rate 0 marks a device for which no page is reported, here the one that has already
            // finished.
            if (rates.at(i) == 0)
                continue;
            pages.emplace_back(new PageRate(serials.at(i), id, rates.at(i)));
            connect(pages.back().get(), &UploadDataPages::uploadPageDone, upload, &UploadController::uploadPageDone);
            // Sent through the same signal and slot as the report of a real transfer, so the
            // controller cannot tell the difference. The last argument is the progress that the
            // mean is taken from.
            emit pages.back()->uploadPageDone(serials.at(i), id, 0, progresses.at(i));
        }
        progressSeen.clear();
        // Called by name, so the report comes at once and not with the next tick. invokeMethod()
        // returns false if the controller has no such slot.
        QVERIFY(QMetaObject::invokeMethod(upload, "reportProgressToGUI"));
        QVERIFY(!progressSeen.isEmpty());
        const QList<QVariant> report = progressSeen.last();
        QCOMPARE(report.at(0).toString(), QStringLiteral("Upload in Progress"));
        QCOMPARE(report.at(1).toDouble(), progress);
        if (speed >= 0)
            QCOMPARE(report.at(2).toDouble(), speed);

        // Its timer keeps reporting, 100 ms apart, while the uploads run. A
        // late tick is followed by one on its old schedule, so only the span
        // of many ticks tells the interval: at least 95 ms a tick, less the
        // lateness of the first (under one interval).
        const int before = inProgressAt.size();
        // Nine further reports give at least 8 intervals, as the first of them only starts the
        // measurement. The span must then be at least 8 * 95 - 100 = 660 ms.
        QTRY_VERIFY(inProgressAt.size() >= before + 9);
        const int ticks = inProgressAt.size() - 1 - before;
        const qint64 span = inProgressAt.last() - inProgressAt.at(before);
        QVERIFY2(span >= ticks * 95 - 100, qPrintable(QStringLiteral("%1 ticks in %2 ms").arg(ticks).arg(span)));

        // Cancelled: one closing report, then the timer stops.
        progressSeen.clear();
        // The stalled devices would keep their uploads active, so the cancel is what ends them
        // here.
        upload->cancelAllUploads(m);
        QTRY_VERIFY(ended(progressSeen));
        QVERIFY(!upload->isReportingProgress());
        // Counts both kinds of closing report, so a second one of either kind would be noticed.
        QCOMPARE(reports(progressSeen, -1).size() + reports(progressSeen, 1).size(), 1);
    }

    void badDeviceInput_data()
    {
        QTest::addColumn<QString>("fault");
        QTest::addColumn<QString>("outcome");
        // Page answers count from the upload's first: two table pages, the
        // header, then the data pages. A table entry that cannot be read
        // leaves the measurement missing from the device, which marks the
        // device uploaded without any page asked.
        // clang-format off
        QTest::newRow("garbage between page frames") << "garbage"   << "done";
        QTest::newRow("bad CRC in a data page")      << "crc"       << "done";
        QTest::newRow("data page lost")              << "lost"      << "done";
        QTest::newRow("data page sent twice")        << "twice"     << "done";
        // A page of the wrong length ends the upload, unlike a damaged or lost one, which is asked
        // for again.
        QTest::newRow("data page too short")         << "short"     << "aborted";
        QTest::newRow("data page too long")          << "long"      << "aborted";
        QTest::newRow("table page of garbage")       << "table"     << "missing";
        QTest::newRow("table stop before start")     << "backwards" << "missing";
        QTest::newRow("table stop beyond the flash") << "beyond"    << "missing";
        // clang-format on
    }
    // Pages and table pages come from devices: a damaged page is read again
    // or ends that upload; an upload is never reported done without every
    // sample stored.
    void badDeviceInput()
    {
        QFETCH(QString, fault);
        QFETCH(QString, outcome);
        quint64 a = 0;
        SimulatedDevice* device = addDevice(&a);
        QVERIFY(device);
        DeviceRecorder* clock = recorderOf(device);
        QVERIFY(configure({device}));
        const quint64 id = record({device}, {clock}, 20000);
        QVERIFY(id);
        const quint32 start = clock->recordingStart(0).toQuint32();
        const quint32 stop = clock->recordingStop(0).toQuint32();
        // The faults are placed at the page answers 6 and 8. With more than 8 pages after the
        // header, both of them fall on data pages.
        QVERIFY(FlashAddress(start).pagesTo(FlashAddress(stop)) > 8);
        // The answers are counted from here, so the clearing has to come before the faults are set
        // up.
        device->clearCounters();
        // The first six faults disturb the answers on their way and leave the flash as it is. The
        // last three change the table in the flash itself: one fills its first page with garbage,
        // one puts the stop 5 before the start, and one puts it 64 past the last page of the last
        // block. The length given for the garbage keeps its leading zero byte.
        if (fault == "garbage")
            device->garbageBefore(8, QByteArray("\x00<ms<msg>\xff</msg>\r\n<msg", 17));
        else if (fault == "crc")
            device->corruptPageAnswer(6, 700);
        else if (fault == "lost")
            device->dropPageAnswer(6);
        else if (fault == "twice")
            device->repeatPageAnswer(6);
        else if (fault == "short")
            device->wrongPageLength(6, 1000);
        else if (fault == "long")
            device->wrongPageLength(6, 3000);
        else if (fault == "table")
            device->flash().setPage(FlashAddress(0, 1, 0), QByteArray(2048, char(0x3C)));
        else if (fault == "backwards")
            writeAllocationTable(device->flash(), {matEntry(id, start, start - 5)});
        else if (fault == "beyond")
            writeAllocationTable(device->flash(), {matEntry(id, start, FlashAddress(1, 4095, 63).toQuint32() + 64)});

        Measurement* m = rig->measurements()->getMeasurementOnHostById(id);
        QSignalSpy progress(NotificationHub::instance(), &NotificationHub::progressUpload);
        QSignalSpy done(upload, &UploadController::uploadDone);
        upload->uploadMeasurement(m);
        // No transfer is started in this case, so the mark on the measurement is waited for
        // instead of a closing report.
        if (outcome == "missing") {
            QTRY_VERIFY(m->isDeviceUploaded(a));
            QVERIFY(upload->getPendingUploads().isEmpty() && upload->getActiveUploads().isEmpty());
            QCOMPARE(done.count(), 0);
            QCOMPARE(device->count("<GetFlashPages>"), 0);
            return;
        }
        // A re-ask waits for the transfer's retry time.
        QTRY_VERIFY(dataTransferOf(a) != nullptr || ended(progress));
        // The transfer may be over already, so the pointer is checked. If it is still there, the
        // repeated request comes after 300 ms.
        if (UploadDataPages* transfer = dataTransferOf(a))
            transfer->setRetryTime(300);
        QTRY_VERIFY_WITH_TIMEOUT(ended(progress), 30000);
        QTRY_VERIFY(upload->getActiveUploads().isEmpty());
        // An undisturbed upload takes 2 table pages, 1 header page and the data pages. With 9 data
        // pages that is 12 answers, so a page that was read again makes at least 13.
        if (outcome == "done") {
            QCOMPARE(reports(progress, 1), QStringList{"all uploads done"});
            QCOMPARE(done.count(), 1);
            QCOMPARE(compareWithRecording(m, clock->recording(0)), QString());
            QVERIFY(m->isDeviceUploaded(a));
            // The damaged or missing page was read again.
            if (fault == "crc" || fault == "lost")
                QVERIFY(device->pageAnswersSent() > 2 + 1 + int(FlashAddress(start).pagesTo(FlashAddress(stop))));
        } else {
            // The pages before the faulty one were fine, but a part of the samples is no upload:
            // the device is named as incomplete and is not marked.
            QCOMPARE(reports(progress, -1), QStringList{"Upload incomplete: " + hex(a)});
            QCOMPARE(done.count(), 0);
            QVERIFY(!m->isDeviceUploaded(a));
        }
    }

    void flashMaintenanceForEveryConnectedDevice()
    {
        quint64 a = 0;
        SimulatedDevice* device = addDevice(&a);
        QVERIFY(device);
        upload->getLastAddress();
        QTRY_COMPARE(device->count("<GetLastAddr>"), 1);
        // Nothing else outstanding: the count below is the erase alone.
        QTRY_VERIFY(upload->numberOfScheduledMessages() == 0 && upload->numberOfActiveMessages() == 0);
        // Created before the erase is requested, since the number of tasks is reported from within
        // that call.
        QSignalSpy tasks(upload, &AppController::numberOfMessagesChanged);
        upload->deleteAllDataBlocks();
        // Every block from block 1 of unit 0 to the last one, counted as work.
        QVERIFY(!tasks.isEmpty());
        // Unit 0 leaves out block 0 and has the blocks 1 to 4095, which are 4095, and unit 1 has
        // all 4096, together 8191 tasks.
        QCOMPARE(tasks.last().at(0).toInt(), 4095 + 4096);
        // Two erased blocks are enough to see where the erase begins and in which direction it
        // goes. Waiting for all of them would take thousands of round trips.
        QTRY_VERIFY(device->count("<DeleteBlock>") >= 2);
        QCOMPARE(device->addressesAsked("<DeleteBlock>").mid(0, 2),
                 (QList<quint32>{FlashAddress(0, 1, 0).toQuint32(), FlashAddress(0, 2, 0).toQuint32()}));
    }
};

// Stands inside the namespace because the class is declared there. The moc file included below
// needs the complete class and therefore comes after it.
QUELTO_TEST_CLASS(UploadControllerTest)

} // namespace QUELTO_TEST_FILE

#include "tst_UploadController.moc"
