// Recording, uploading and streaming end to end over the links a device
// really comes through: simulated devices behind real pseudo-terminals that
// the port scan opens as USB links, and behind WiFi bridges on loopback that
// the real bridge receiver accepts. Each case runs over both.
#include "support/TryTimeouts.h"
#include "Communication/Messages/Message.h"
#include "Communication/Messages/Requests.h"
#include "Communication/Messages/UploadDataPages.h"
#include "Controller/DeviceManager.h"
#include "Controller/LiveController.h"
#include "Controller/MeasurementController.h"
#include "Controller/RecordController.h"
#include "Controller/UploadController.h"
#include "Datalayer/FlashAddress.h"
#include "Datalayer/Measurement.h"
#include "Datalayer/QueltoteDevice.h"
#include "Datalayer/Track.h"
#include "NotificationHub.h"
#include "QueltoHelper.h"
#include "support/ControllerRig.h"
#include "support/FlashImage.h"
#include "support/SimulatedDevice.h"
#include "support/SimulatedDeviceRecordings.h"
#include "support/StorageThreads.h"
#include "support/TestEnvironment.h"
#include "support/TestRegistry.h"

#include <QDir>
#include <QSignalSpy>
#include <QThreadPool>
#include <QTimer>
#include <QtTest>

namespace QUELTO_TEST_FILE {

using namespace quelto::test;

namespace {

// Serials count up over all cases and rows, so a new device never meets state that a process-wide
// object such as QueltoHelper may still hold for an earlier one. The firmware wait in addDevice()
// relies on that: a revision known from a former row must not end it early.
quint64 nextSerial = 0x7C00;
// Ids for measurements made on the host without the record controller. The recorded cases take
// theirs from RecordController::getLastMeasurementId() instead.
quint64 nextLiveId = 0x12FE000;

// Lower case without prefix or padding, so 0x7C00 becomes "7c00". The same form is expected in the
// folder names and in the "Upload incomplete: " report, so a change here breaks both checks.
QString hex(quint64 value)
{
    return QString::number(value, 16);
}

// The texts of the upload reports with that progress.
QStringList reports(const QSignalSpy& spy, double progress)
{
    QStringList texts;
    for (const QList<QVariant>& call : spy) {
        // qFuzzyCompare() compares relative to the size of its operands and is of no use around
        // zero. Adding 2 moves the progress values away from it: -1 is compared as 1, 0 as 2 and 1
        // as 3.
        if (qFuzzyCompare(call.at(1).toDouble() + 2, progress + 2))
            texts << call.at(0).toString();
    }
    return texts;
}

// The closing report came.
bool ended(const QSignalSpy& progress)
{
    // Looks through everything the spy has gathered, for the good and the bad ending alike, so a
    // wait on it also returns when an upload fails. The spy has to be new or cleared for each
    // upload, otherwise the closing text of the previous one counts.
    for (const QList<QVariant>& call : progress) {
        const QString text = call.at(0).toString();
        if (text == QLatin1String("all uploads done") || text.startsWith(QLatin1String("Upload incomplete: ")))
            return true;
    }
    return false;
}

} // namespace

// The rig and both controllers live for the whole class, devices and recorders for one row. A row
// goes through addDevice(), recorderOf(), configure() and, for uploads, record(), and then drives
// the controller under test. The helpers report failure as null, false or 0 instead of asserting,
// because a QVERIFY inside them would merely return from the helper; the case itself has to check
// the result.
class UploadLiveOverLinksTest : public QObject
{
    Q_OBJECT
    ControllerRig* rig = nullptr;
    // Created in initTestCase() and deleted in cleanupTestCase(). The rig is a shared instance
    // that is reset but not deleted here, while the recorders belong to this list until cleanup().
    UploadController* upload = nullptr;
    LiveController* live = nullptr;
    QList<DeviceRecorder*> recorders;

    // A device behind the link of the row, online and with its firmware
    // known (its packets' CRC follows it).
    SimulatedDevice* addDevice(const QString& link, quint64 serial)
    {
        // Any link name other than "bridge" means USB, matching the rows made by links().
        SimulatedDevice* device = link == QLatin1String("bridge") ? rig->addBridgeDevice(serial)
                                                                  : rig->addUsbDevice(serial);
        if (device == nullptr || !QTest::qWaitFor([&] { return rig->devices()->getDeviceOnline(serial); }, 20000))
            return nullptr;
        // Lets events already queued at the moment the device came online be handled before its
        // record is read.
        QCoreApplication::processEvents();
        QueltoteDevice* record = rig->devices()->getDeviceBySerial(serial);
        // Being online is not enough: the device must be connected through the link the row names,
        // or a bridge row could pass without using the bridge.
        const bool throughIt = link == QLatin1String("bridge") ? record->getWifiConnected() : record->getUsbConnected();
        if (!throughIt)
            return nullptr;
        rig->first()->requestDeviceFirmware(serial);
        if (!QTest::qWaitFor([&] { return QueltoHelper::getInstance()->getDeviceFwRevision(serial) != 0; }, 20000))
            return nullptr;
        // Drops what was counted while connecting, so that the counts configure() waits for start
        // at zero.
        device->clearCounters();
        return device;
    }

    // Takes the next unused serial and hands it back through the pointer, also when the device
    // fails to come up. The overload with a serial by value is for bringing a known device back,
    // as the lost link case does.
    SimulatedDevice* addDevice(const QString& link, quint64* serial)
    {
        *serial = nextSerial++;
        return addDevice(link, *serial);
    }

    DeviceRecorder* recorderOf(SimulatedDevice* device)
    {
        // Kept in the list so that cleanup() frees it even when a failed check leaves the case
        // early.
        auto* recorder = new DeviceRecorder(*device);
        recorders << recorder;
        return recorder;
    }

    // Tracks and rate through the controller base: a vector, a quaternion at
    // half rate and a scalar at a tenth.
    bool configure(const QList<SimulatedDevice*>& devices)
    {
        // With a base rate of 100 the tracks run at 100, 50 and 10 samples per second. Ten seconds
        // of device time therefore hold 1000 vectors, 500 quaternions and 100 scalars.
        for (SimulatedDevice* device : devices) {
            const quint64 s = device->serial();
            rig->first()->scheduleMessage(new SetBaseFreq(s, 100));
            rig->first()->scheduleMessage(new AddTrack(s, Track::MPU9250_ACC_XYZ_RAW, 1, 1, 7));
            rig->first()->scheduleMessage(new AddTrack(s, Track::MPU9250_FUS_Q_FUS, 2, 1, 7));
            rig->first()->scheduleMessage(new AddTrack(s, Track::GPIO_BATT_VOLT, 10, 1, 0));
        }
        // Waits until each device itself has received its three AddTrack requests, since
        // scheduling a message only queues it. The count includes requests from before, so it
        // needs the cleared counters addDevice() leaves behind.
        return QTest::qWaitFor(
            [&] {
                for (SimulatedDevice* device : devices)
                    if (device->count("<AddTrack>") < 3)
                        return false;
                return true;
            },
            20000);
    }

    // A recording of `ms` device time on every connected device, started
    // and stopped by the record controller (which also sends the id); the id.
    quint64 record(const QList<SimulatedDevice*>& devices, const QList<DeviceRecorder*>& clocks, qint64 ms)
    {
        RecordController* recordController = rig->record();
        recordController->startRecording();
        // The id is read right after the start because the caller gets it as the result. 0 is
        // reserved for failure, which is why the cases check it before using it.
        const quint64 id = recordController->getLastMeasurementId();
        // Waits until all recorders agree on the given state: the devices receive the command over
        // their own links and need not switch at the same moment.
        auto all = [&](bool recording) {
            return QTest::qWaitFor(
                [&] {
                    for (DeviceRecorder* r : clocks)
                        if (r->isRecording() != recording)
                            return false;
                    return true;
                },
                20000);
        };
        if (!all(true))
            return 0;
        // The length is device time moved on by hand after all devices are recording, so the
        // number of samples is exact: 30000 ms at the base rate of 100 give 3000.
        for (DeviceRecorder* r : clocks)
            r->advance(ms);
        // Created before the stop is sent, so that no signal can be missed; one per device is
        // awaited.
        QSignalSpy stopped(recordController, &RecordController::recordingStopped);
        recordController->stopRecording();
        if (!QTest::qWaitFor([&] { return stopped.count() >= devices.size(); }, 20000))
            return 0;
        // The state queries a second after the stop are through.
        if (!QTest::qWaitFor(
                [&] {
                    // Both queues have to be empty: a message leaves the scheduled list before it
                    // is finished. Otherwise leftover requests would mix with those of the upload
                    // the case starts next.
                    for (SimulatedDevice* device : devices)
                        if (!recordController->scheduledMessages(device->serial()).isEmpty()
                            || !recordController->activeMessages(device->serial()).isEmpty())
                            return false;
                    return true;
                },
                20000))
            return 0;
        return all(false) ? id : 0;
    }

    // Null as long as the transfer has not been created, so callers have to poll. The pointer
    // belongs to the controller's queues and should be fetched anew for each use, not kept.
    UploadDataPages* dataTransferOf(quint64 serial)
    {
        for (Message* message : upload->activeMessages(serial) + upload->scheduledMessages(serial))
            if (auto* data = qobject_cast<UploadDataPages*>(message))
                return data;
        return nullptr;
    }

    // The measurement as saved, read back from its folder: empty when every
    // sample equals the recording's, else the first difference.
    static QString savedEqual(quint64 id, const QList<const SyntheticRecording*>& recordings, int count = -1)
    {
        // Pending writes have to reach the disk first. The comparison then uses a second
        // Measurement object with the same id, so that samples still in memory cannot hide
        // something missing from the files.
        flushStorageThreads();
        Measurement copy(nullptr, id);
        if (!copy.loadSelfFromDisk())
            return QStringLiteral("measurement %1 not readable").arg(hex(id));
        QString difference;
        for (const SyntheticRecording* r : recordings) {
            difference = compareWithRecording(&copy, *r, count);
            if (!difference.isEmpty())
                break;
        }
        // The loop is left with break and not with return, so that the data is unloaded after a
        // difference as well.
        copy.unloadAllData();
        return difference;
    }

    static void links()
    {
        QTest::addColumn<QString>("link");
        QTest::newRow("pseudo-terminal") << "usb";
        QTest::newRow("bridge") << "bridge";
    }

private slots:
    void initTestCase()
    {
        // The order matters: the storage threads and the fresh session come before the rig, and
        // the controllers are built last because they take the rig's devices, measurements and
        // record controller.
        startStorageThreads();
        freshSession();
        writeRawSetting("selectedApp", 0);
        rig = &ControllerRig::instance();
        QueltoHelper::getInstance()->setDevicesModel(rig->devices()->getDevicesModel());
        upload = new UploadController(rig->devices(), rig->measurements(), rig->record());
        live = new LiveController(rig->devices(), rig->measurements());
    }
    void cleanupTestCase()
    {
        // The rig lets go of its devices while the controllers still exist. The helper outlives
        // this class, so its pointer to the devices model is taken back at the end.
        rig->reset();
        delete live;
        live = nullptr;
        delete upload;
        upload = nullptr;
        QueltoHelper::getInstance()->setDevicesModel(nullptr);
        settleStorageThreads();
    }
    void cleanup()
    {
        // Runs after each row, also after a failed one. A failed check returns from the case at
        // once, so a stream may still be running here.
        if (live->running())
            live->stopLiveStream();
        QThreadPool::globalInstance()->waitForDone();
        rig->reset();
        qDeleteAll(recorders);
        recorders.clear();
        // An upload left active by a failed row has to be over before the next row starts, or its
        // reports would end up in that row's spies.
        QTRY_VERIFY(!upload->isReportingProgress() || upload->getActiveUploads().isEmpty());
        drainStorageThreads();
    }

    void recordingUploadsEqualAndSaved_data() { links(); }
    void recordingUploadsEqualAndSaved()
    {
        QFETCH(QString, link);
        quint64 a = 0;
        SimulatedDevice* device = addDevice(link, &a);
        QVERIFY(device);
        DeviceRecorder* clock = recorderOf(device);
        QVERIFY(configure({device}));
        const quint64 id = record({device}, {clock}, 30000);
        QVERIFY(id != 0);
        QCOMPARE(clock->samplesRecorded(0), 3000);
        // The id the device recorded under came through the controller base.
        QCOMPARE(clock->recording(0).measurementId(), id);

        // The host already has the measurement from the recording, but not yet its samples; the
        // upload fills this same object.
        Measurement* m = rig->measurements()->getMeasurementOnHostById(id);
        QVERIFY(m);
        QSignalSpy progress(NotificationHub::instance(), &NotificationHub::progressUpload);
        QSignalSpy done(upload, &UploadController::uploadDone);
        QSignalSpy aborted(upload, &UploadController::uploadAborted);
        upload->uploadMeasurement(m);
        QTRY_VERIFY_WITH_TIMEOUT(ended(progress), 30000);
        QCOMPARE(done.count(), 1);
        QCOMPARE(aborted.count(), 0);
        // Comparing the whole list also proves that the closing report came exactly once.
        QCOMPARE(reports(progress, 1), QStringList{"all uploads done"});
        QCOMPARE(reports(progress, -1), QStringList());
        // First the samples in memory, then, further down, those read back from disk: either can
        // be wrong while the other is right.
        QCOMPARE(compareWithRecording(m, clock->recording(0)), QString());
        QVERIFY(m->isDeviceUploaded(a));
        QCOMPARE(savedEqual(id, {&clock->recording(0)}), QString());
    }

    // Two devices at once, and two measurements on each: the last scheduled
    // of a device first, then the other.
    void devicesUploadSideBySide_data() { links(); }
    void devicesUploadSideBySide()
    {
        QFETCH(QString, link);
        quint64 a = 0, b = 0;
        SimulatedDevice* devA = addDevice(link, &a);
        SimulatedDevice* devB = addDevice(link, &b);
        QVERIFY(devA && devB);
        DeviceRecorder* clockA = recorderOf(devA);
        DeviceRecorder* clockB = recorderOf(devB);
        QVERIFY(configure({devA, devB}));
        const quint64 first = record({devA, devB}, {clockA, clockB}, 3000);
        // The longer recording is made second and so uploaded first: 6000 base samples against
        // 300. That gives both devices a long transfer at the same time for the timer below to
        // observe.
        const quint64 second = record({devA, devB}, {clockA, clockB}, 60000);
        QVERIFY(first && second);

        QSignalSpy progress(NotificationHub::instance(), &NotificationHub::progressUpload);
        QSignalSpy done(upload, &UploadController::uploadDone);
        bool together = false;
        QTimer look;
        // Overlap is a passing state, so it is sampled every millisecond and remembered once seen.
        // Checking after the end would find no active upload.
        connect(&look, &QTimer::timeout, this, [&] { together = together || upload->getActiveUploads().size() == 2; });
        look.start(1);
        for (quint64 serial : {a, b}) {
            upload->uploadMatFromDevice(serial);
            upload->scheduleUpload(serial, first);
            upload->scheduleUpload(serial, second);
        }
        QTRY_VERIFY_WITH_TIMEOUT(ended(progress), 60000);
        look.stop();
        QVERIFY(together);
        QCOMPARE(reports(progress, 1), QStringList{"all uploads done"});
        QCOMPARE(done.count(), 4);
        for (quint64 serial : {a, b}) {
            QList<quint64> order;
            // The signal carries the serial first and the measurement id second. The order is
            // checked per device, because how the two devices interleave is not fixed.
            for (const QList<QVariant>& call : done)
                if (call.at(0).toULongLong() == serial)
                    order << call.at(1).toULongLong();
            QCOMPARE(order, (QList<quint64>{second, first}));
        }
        Measurement* m1 = rig->measurements()->getMeasurementOnHostById(first);
        Measurement* m2 = rig->measurements()->getMeasurementOnHostById(second);
        QCOMPARE(compareWithRecording(m1, clockA->recording(0)), QString());
        QCOMPARE(compareWithRecording(m1, clockB->recording(0)), QString());
        QCOMPARE(compareWithRecording(m2, clockA->recording(1)), QString());
        QCOMPARE(compareWithRecording(m2, clockB->recording(1)), QString());
        QVERIFY(m1->isDeviceUploaded(a) && m1->isDeviceUploaded(b));
        QVERIFY(m2->isDeviceUploaded(a) && m2->isDeviceUploaded(b));
    }

    // The device stops answering in the middle of a range while its link
    // stays: the transfer asks again after its (shortened) retry time, and
    // every sample is stored exactly once.
    void stalledRangeIsAskedAgain_data() { links(); }
    void stalledRangeIsAskedAgain()
    {
        QFETCH(QString, link);
        quint64 a = 0;
        SimulatedDevice* device = addDevice(link, &a);
        QVERIFY(device);
        DeviceRecorder* clock = recorderOf(device);
        QVERIFY(configure({device}));
        const quint64 id = record({device}, {clock}, 30000);
        QVERIFY(id);
        // Set before the upload starts, so that the stall is certain to hit its first range.
        device->stallRange(7);
        QSignalSpy progress(NotificationHub::instance(), &NotificationHub::progressUpload);
        Measurement* m = rig->measurements()->getMeasurementOnHostById(id);
        upload->uploadMeasurement(m);
        // The transfer exists only once the upload has got that far, hence the wait before its
        // retry time can be shortened.
        QTRY_VERIFY(dataTransferOf(a) != nullptr);
        dataTransferOf(a)->setRetryTime(300);
        QTRY_VERIFY_WITH_TIMEOUT(ended(progress), 30000);
        QCOMPARE(reports(progress, 1), QStringList{"all uploads done"});
        const QList<QPair<quint32, quint32>> ranges = device->rangesAsked();
        QVERIFY(ranges.size() >= 2);
        // Asked again no later than the first page it had not stored.
        FlashAddress unstored = clock->recordingStart(0);
        // The recording starts with its header page, followed by the data. With seven data pages
        // sent, pages start+1 to start+7 have arrived and start+8 is the first one missing. The
        // second range may begin earlier, as repeated pages must not store samples twice, but
        // never later, which would leave a gap.
        unstored.incrementAddressByPage(1 + 7);
        QCOMPARE(ranges.at(1).second, ranges.at(0).second);
        QVERIFY(ranges.at(1).first <= unstored.toQuint32());
        QCOMPARE(compareWithRecording(m, clock->recording(0)), QString());
    }

    // The link goes in the middle of an upload (the terminal hangs up, the
    // bridge closes its connection): the upload ends aborted with its data
    // deleted; back on a new link the whole measurement is uploaded again.
    void lostLinkEndsIncompleteAndTheDeviceUploadsAgainLater_data() { links(); }
    void lostLinkEndsIncompleteAndTheDeviceUploadsAgainLater()
    {
        QFETCH(QString, link);
        quint64 a = 0;
        SimulatedDevice* device = addDevice(link, &a);
        QVERIFY(device);
        DeviceRecorder* clock = recorderOf(device);
        QVERIFY(configure({device}));
        const quint64 id = record({device}, {clock}, 60000);
        QVERIFY(id);
        Measurement* m = rig->measurements()->getMeasurementOnHostById(id);
        // The stall holds the transfer after ten pages, so the link is sure to be cut with
        // progress above zero and the upload unfinished.
        device->stallRange(10);

        QSignalSpy progress(NotificationHub::instance(), &NotificationHub::progressUpload);
        QSignalSpy done(upload, &UploadController::uploadDone);
        QSignalSpy aborted(upload, &UploadController::uploadAborted);
        upload->uploadMeasurement(m);
        QTRY_VERIFY_WITH_TIMEOUT(upload->getActiveUploads().value(a).progress > 0, 20000);
        // Samples lie in a folder per measurement with one per device inside, both named in hex.
        // Only the device's folder is expected to vanish.
        const QString folder = QueltoHelper::getInstance()->getDataPath() + hex(id) + "/" + hex(a);
        QVERIFY(rig->disconnect(a));
        QTRY_VERIFY_WITH_TIMEOUT(ended(progress), 30000);
        QCOMPARE(aborted.count(), 1);
        QCOMPARE(done.count(), 0);
        QCOMPARE(reports(progress, -1), QStringList{"Upload incomplete: " + hex(a)});
        QCOMPARE(reports(progress, 1), QStringList());
        QVERIFY(!m->isDeviceUploaded(a));
        QVERIFY(!QDir(folder).exists());
        QVERIFY(!upload->isReportingProgress());

        // The same device back with its flash, on a new link of the same kind.
        const FlashImage flash = device->flash();
        // Same serial but a new simulated device, which needs the copied flash to hold the
        // recording. The recorder still belongs to the first device and serves as the reference
        // for the comparison.
        SimulatedDevice* again = addDevice(link, a);
        QVERIFY(again);
        again->flash() = flash;
        // Without this the "Upload incomplete" report of the first attempt would satisfy ended()
        // at once.
        progress.clear();
        upload->uploadMeasurement(m);
        QTRY_VERIFY_WITH_TIMEOUT(ended(progress), 30000);
        QCOMPARE(reports(progress, 1), QStringList{"all uploads done"});
        FlashAddress firstData = clock->recordingStart(0);
        firstData.incrementAddressByOnePage();
        QVERIFY(!again->rangesAsked().isEmpty());
        // The first range begins at the page right after the header, so the upload starts over and
        // does not resume where the link was lost.
        QCOMPARE(again->rangesAsked().first().first, firstData.toQuint32());
        QCOMPARE(compareWithRecording(m, clock->recording(0)), QString());
        QVERIFY(m->isDeviceUploaded(a));
        QCOMPARE(savedEqual(id, {&clock->recording(0)}), QString());
    }

    // The header page of the measurement uploaded first is garbage: that
    // upload ends aborted without any of its ranges asked, the device's
    // other pending upload runs and completes.
    void failedHeaderEndsThatUploadAndTheNextRuns_data() { links(); }
    void failedHeaderEndsThatUploadAndTheNextRuns()
    {
        QFETCH(QString, link);
        quint64 a = 0;
        SimulatedDevice* device = addDevice(link, &a);
        QVERIFY(device);
        DeviceRecorder* clock = recorderOf(device);
        QVERIFY(configure({device}));
        const quint64 first = record({device}, {clock}, 3000);
        const quint64 second = record({device}, {clock}, 3000);
        QVERIFY(first && second);
        // Index 1 is the second recording, which is uploaded first because the last one scheduled
        // runs first. One full page of 2048 bytes replaces its header; its data pages stay as they
        // are.
        device->flash().setPage(clock->recordingStart(1), QByteArray(2048, char(0x5A)));
        QSignalSpy progress(NotificationHub::instance(), &NotificationHub::progressUpload);
        QSignalSpy done(upload, &UploadController::uploadDone);
        QSignalSpy aborted(upload, &UploadController::uploadAborted);
        device->clearCounters();
        upload->uploadMatFromDevice(a);
        upload->scheduleUpload(a, first);
        upload->scheduleUpload(a, second);
        QTRY_VERIFY_WITH_TIMEOUT(ended(progress), 30000);
        QCOMPARE(aborted.count(), 1);
        QCOMPARE(aborted.at(0).at(1).toULongLong(), second);
        QCOMPARE(done.count(), 1);
        QCOMPARE(done.at(0).at(1).toULongLong(), first);
        QVERIFY(!rig->measurements()->getMeasurementOnHostById(second)->isDeviceUploaded(a));
        Measurement* m = rig->measurements()->getMeasurementOnHostById(first);
        QVERIFY(m->isDeviceUploaded(a));
        QCOMPARE(compareWithRecording(m, clock->recording(0)), QString());
        // The first recording lies before the second in flash, so no range ending beyond its stop
        // means that none of the second's data was asked for.
        for (const auto& range : device->rangesAsked())
            QVERIFY(range.second <= clock->recordingStop(0).toQuint32());
        QCOMPARE(reports(progress, -1), QStringList{"Upload incomplete: " + hex(a)});
    }

    // The record controller's stop during an upload: RECORD off goes out at
    // once and the upload ends aborted instead of staying active.
    void stopRecordingDuringAnUploadEndsItAborted_data() { links(); }
    void stopRecordingDuringAnUploadEndsItAborted()
    {
        QFETCH(QString, link);
        quint64 a = 0;
        SimulatedDevice* device = addDevice(link, &a);
        QVERIFY(device);
        DeviceRecorder* clock = recorderOf(device);
        QVERIFY(configure({device}));
        const quint64 id = record({device}, {clock}, 60000);
        QVERIFY(id);
        device->stallRange(5);
        QSignalSpy progress(NotificationHub::instance(), &NotificationHub::progressUpload);
        QSignalSpy aborted(upload, &UploadController::uploadAborted);
        upload->uploadMeasurement(rig->measurements()->getMeasurementOnHostById(id));
        QTRY_VERIFY_WITH_TIMEOUT(upload->getActiveUploads().value(a).progress > 0, 20000);
        const int features = device->count("<SetFeature>");
        // The recording itself ended in record(), so this stop arrives with only the upload under
        // way. The stall keeps that upload from completing first.
        rig->record()->stopRecording();
        QTRY_COMPARE(device->count("<SetFeature>"), features + 1);
        // The length is given because the payload ends in a zero byte; built from the literal
        // alone, the array would stop there and hold one byte.
        QCOMPARE(device->requests("<SetFeature>").last().payload, QByteArray("\x06\x00", 2));
        QTRY_COMPARE(aborted.count(), 1);
        QVERIFY(upload->getActiveUploads().isEmpty());
        QTRY_VERIFY_WITH_TIMEOUT(ended(progress), 30000);
        QCOMPARE(reports(progress, -1), QStringList{"Upload incomplete: " + hex(a)});
        QVERIFY(!rig->measurements()->getMeasurementOnHostById(id)->isDeviceUploaded(a));
    }

    // The header's tracks appear in the host measurement; every streamed
    // sample is stored equal and the saved measurement reads back equal.
    void liveStreamStoresEverySample_data() { links(); }
    void liveStreamStoresEverySample()
    {
        QFETCH(QString, link);
        quint64 a = 0;
        SimulatedDevice* device = addDevice(link, &a);
        QVERIFY(device);
        DeviceRecorder* clock = recorderOf(device);
        // No record controller is involved here, so the case makes the measurement, adds the
        // device and sends the id itself.
        Measurement* m = rig->measurements()->addMeasurementOnHost(nextLiveId++);
        m->addDeviceToMeasurement(a);
        const quint64 id = m->getMeasurementID();
        rig->first()->scheduleMessage(new SetMeasurementId(a, id));
        QVERIFY(configure({device}));
        device->clearCounters();

        live->startLiveStream(m);
        QTRY_VERIFY(clock->isStreaming());
        // The host measurement has no tracks until the header has come, so device time is moved on
        // only after all three exist.
        for (Track::TrackIDs track : {Track::MPU9250_ACC_XYZ_RAW, Track::MPU9250_FUS_Q_FUS, Track::GPIO_BATT_VOLT})
            QTRY_VERIFY(m->getDeviceTrack(a, track) != nullptr);
        // Ten steps of 1000 ms at the base rate of 100 give the 1000 samples checked below.
        // Waiting for each ping to reach the device keeps the steps apart and lets the event loop
        // handle the streamed packets in between.
        for (int step = 0; step < 10; ++step) {
            clock->advance(1000);
            live->sendStreamKeepAlive();
            QTRY_COMPARE(device->count("<StreamPing>"), step + 1);
        }
        QCOMPARE(clock->samplesStreamed(), 1000);
        // Polled, because the last packets may still be on their way when the device has already
        // counted them as streamed.
        QTRY_COMPARE(compareWithRecording(m, *clock->liveStream(), clock->samplesStreamed()), QString());
        live->stopLiveStream();
        // Work handed to the thread pool has to finish before the saved files are compared.
        QThreadPool::globalInstance()->waitForDone();
        QTRY_VERIFY(!clock->isStreaming());
        QCOMPARE(savedEqual(id, {clock->liveStream()}, clock->samplesStreamed()), QString());
    }
};

QUELTO_TEST_CLASS(UploadLiveOverLinksTest)

} // namespace QUELTO_TEST_FILE

#include "tst_UploadLiveOverLinks.moc"
