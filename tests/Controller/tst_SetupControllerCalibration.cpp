// The magnetometer calibration sequence over a pseudo-terminal: the steps in
// order on the device's own events, the magnetometer samples it recorded
// while unplugged uploaded into the temporary measurement, and waits that
// only the calibrated device and measurement end.
#include "support/TryTimeouts.h"
#include "Communication/Messages/Requests.h"
#include "Controller/DeviceManager.h"
#include "Controller/MeasurementController.h"
#include "Controller/ProcessorController.h"
#include "Controller/SetupController.h"
#include "Controller/UploadController.h"
#include "DSP/CommonProcessor.h"
#include "Datalayer/Measurement.h"
#include "Datalayer/QueltoteDevice.h"
#include "Datalayer/TrackList.h"
#include "FirmwareCommon/FirmwareEnums.h"
#include "QueltoHelper.h"
#include "support/ControllerRig.h"
#include "support/LogCapture.h"
#include "support/SimulatedDevice.h"
#include "support/SimulatedDeviceRecordings.h"
#include "support/StorageThreads.h"
#include "support/TestEnvironment.h"
#include "support/TestRegistry.h"

#include <QPointer>
#include <QSignalSpy>
#include <QtTest>
#include <memory>

namespace QUELTO_TEST_FILE {

using namespace quelto::test;

namespace {

quint64 nextSerial = 0x7700;

QString hex(quint64 value)
{
    return QString::number(value, 16);
}

QByteArray be(quint64 value, int bytes)
{
    QByteArray out;
    for (int i = bytes - 1; i >= 0; --i)
        out.append(char((value >> (8 * i)) & 0xFF));
    return out;
}

QByteArray line(const char* tag, const QByteArray& payload = QByteArray())
{
    return QByteArray(tag) + ' ' + payload.toHex();
}
QByteArray feature(int index, bool on)
{
    return line("<SetFeature>", be(quint64(index), 1) + be(on ? 1 : 0, 1));
}

// The setting requests a device received, in order.
QList<QByteArray> settingsSent(const SimulatedDevice& device)
{
    QList<QByteArray> sent;
    for (const SimulatedDevice::Request& r : device.requests()) {
        if (!r.tag.startsWith("<Get"))
            sent << line(r.tag.constData(), r.payload);
    }
    return sent;
}

QList<int> stepsOf(const QSignalSpy& spy)
{
    QList<int> steps;
    for (const QList<QVariant>& args : spy)
        steps << int(args.at(0).value<SetupController::MagnetoCalibration>());
    return steps;
}

} // namespace

class SetupControllerCalibrationTest : public QObject
{
    Q_OBJECT
    ControllerRig* rig = nullptr;
    UploadController* upload = nullptr;
    ProcessorController* processors = nullptr;
    std::unique_ptr<SetupController> setup;
    std::unique_ptr<DeviceRecorder> recorder;

    // A device behind a pseudo-terminal with a recorder on its flash, its
    // firmware known to the packet parsers.
    SimulatedDevice* addDevice(quint64* serial)
    {
        *serial = nextSerial++;
        SimulatedDevice* device = rig->addUsbDevice(*serial);
        if (device == nullptr || !QTest::qWaitFor([&] { return rig->devices()->getDeviceOnline(*serial); }, 20000))
            return nullptr;
        rig->first()->requestDeviceFirmware(*serial);
        if (!QTest::qWaitFor([&] { return QueltoHelper::getInstance()->getDeviceFwRevision(*serial) != 0; }, 20000))
            return nullptr;
        recorder = std::make_unique<DeviceRecorder>(*device);
        device->clearCounters();
        return device;
    }

    QueltoteDevice* record(quint64 serial) const { return rig->devices()->getDeviceBySerial(serial); }

    // Unplugged for `ms` of device time (recording on), then back.
    bool unplugFor(quint64 serial, qint64 ms)
    {
        if (!rig->disconnect(serial))
            return false;
        recorder->advance(ms);
        return rig->replug(serial);
    }

private slots:
    void initTestCase()
    {
        startStorageThreads();
        freshSession();
        writeRawSetting("selectedApp", 0);
        writeRawSetting("ShowAllDeviceTypes", true);
        // The device states come from the refresh, as in the application.
        writeRawSetting("Interfaces/DeviceStateRefreshInterval", 200);
        rig = &ControllerRig::instance();
        QueltoHelper::getInstance()->setDevicesModel(rig->devices()->getDevicesModel());
        upload = new UploadController(rig->devices(), rig->measurements(), rig->record());
        processors = new ProcessorController();
    }
    void cleanupTestCase()
    {
        rig->reset();
        delete upload;
        upload = nullptr;
        delete processors;
        processors = nullptr;
        QueltoHelper::getInstance()->setDevicesModel(nullptr);
        settleStorageThreads();
    }
    void init()
    {
        setup = std::make_unique<SetupController>(rig->devices(), rig->measurements());
        setup->setUploadController(upload);
        setup->setProcessorController(processors);
    }
    void cleanup()
    {
        setup.reset();
        rig->reset();
        recorder.reset();
        QTRY_VERIFY(!upload->isReportingProgress() || upload->getActiveUploads().isEmpty());
        drainStorageThreads();
    }

    // The whole sequence up to the processing, which only the calibration
    // measurement's own end of processing finishes.
    void sequenceRunsOnTheDevicesEvents()
    {
        quint64 serial = 0;
        SimulatedDevice* device = addDevice(&serial);
        QVERIFY(device);
        QSignalSpy steps(setup.get(), &SetupController::calibrationStep);
        const int listed = rig->measurements()->getMeasurementsOnHost().size();
        setup->startMagCalibration(hex(serial));
        QCOMPARE(stepsOf(steps), QList<int>{SetupController::MagCalIdle});
        QPointer<Measurement> measurement = setup->getDeviceCalibration().measurement;
        QVERIFY(measurement);
        const quint64 id = measurement->getMeasurementID();
        QCOMPARE(rig->measurements()->getMeasurementOnHostById(id), measurement.data());
        QCOMPARE(rig->measurements()->getMeasurementsOnHost().size(), listed + 1);
        QCOMPARE(measurement->getDeviceSerialsInMeasurement(), QList<quint64>{serial});
        // The host has the magnetometer tracks before anything is recorded.
        TrackList* tracks = measurement->getTrackListConst(serial);
        QVERIFY(tracks);
        for (quint16 track : {304, 305, 306})
            QVERIFY(tracks->getTrackById(track));

        QTRY_COMPARE_WITH_TIMEOUT(steps.count(), 2, 20000);
        const QList<QByteArray> configured{
            line("<SetDeviceColor>", be(0x1F8FFF, 4)),
            feature(INDEX_FEATURE_LED_IDENTIFY, true),
            line("<ResetTracks>"),
            line("<SetBaseFreq>", be(100, 2)),
            line("<AddTrack>", be(serial, 8) + be(304, 2) + be(0, 2) + be(1, 1) + be(1, 1)),
            line("<AddTrack>", be(serial, 8) + be(305, 2) + be(0, 2) + be(1, 1) + be(1, 1)),
            line("<AddTrack>", be(serial, 8) + be(306, 2) + be(0, 2) + be(1, 1) + be(1, 1)),
            line("<SetMeasID>", be(id, 8)),
            feature(INDEX_FEATURE_RECORD, true),
            line("<StoreSettings>")};
        QCOMPARE(settingsSent(*device), configured);

        // A "connected" before the unplug is not the replug the step waits for.
        QueltoteDevice* registered = record(serial);
        emit registered->connected(registered);
        QCOMPARE(steps.count(), 2);

        // The fake ends of other uploads arrive once the upload wait is made.
        int stepsAfterOtherUploads = -1;
        connect(
            setup.get(), &SetupController::calibrationStep, this,
            [&](SetupController::MagnetoCalibration step) {
                if (step != SetupController::MagCalUpload)
                    return;
                emit upload->uploadDone(serial + 1, id);
                emit upload->uploadDone(serial, id + 1);
                stepsAfterOtherUploads = steps.count();
            },
            Qt::QueuedConnection);

        QVERIFY(rig->disconnect(serial));
        QCOMPARE(steps.count(), 3);
        recorder->advance(3000); // recording on while unplugged
        device->clearCounters();
        QVERIFY(rig->replug(serial));
        QTRY_VERIFY(steps.count() >= 4);
        QTRY_COMPARE_WITH_TIMEOUT(steps.count(), 6, 30000);
        QCOMPARE(stepsAfterOtherUploads, 5);
        QCOMPARE(stepsOf(steps), (QList<int>{0, 1, 2, 3, 4, 5}));
        QCOMPARE(device->requests("<SetFeature>").first().payload, be(INDEX_FEATURE_RECORD, 1) + be(0, 1));
        // The processing step asked for the magnetometer calibration
        // processor; this controller knows no measurements, so it runs none.
        QVERIFY(qobject_cast<CommonProcessor*>(processors->getCurrentProcessor()));
        // The upload holds every magnetometer sample recorded meanwhile.
        QCOMPARE(recorder->recordingCount(), 1);
        QCOMPARE(recorder->samplesRecorded(0), 300);
        QCOMPARE(compareWithRecording(measurement, recorder->recording(0)), QString());

        // Neither another measurement's processing nor the end of all runs
        // finishes the calibration; its own does.
        Measurement* other = rig->measurements()->addMeasurementOnHost(Measurement::drawUnusedMeasurementId());
        emit other->signalProcessingComplete(other);
        emit processors->allProcessingsFinished();
        QCOMPARE(steps.count(), 6);
        emit measurement->signalProcessingComplete(measurement);
        QCOMPARE(stepsOf(steps), (QList<int>{0, 1, 2, 3, 4, 5, 6}));
        QCOMPARE(setup->getDeviceCalibration().calibrationStep, SetupController::MagCalIdle);
        QVERIFY(rig->measurements()->getMeasurementOnHostById(id) == nullptr);
        QTRY_VERIFY(measurement.isNull());
        QTRY_COMPARE(settingsSent(*device).last(), feature(INDEX_FEATURE_LED_IDENTIFY, false));
    }

    // The device refuses its pages: the upload ends unstored, and the
    // sequence said nothing and waited for ever at its upload step.
    void refusedUploadLeftTheCalibrationWaiting()
    {
        quint64 serial = 0;
        SimulatedDevice* device = addDevice(&serial);
        QVERIFY(device);
        QSignalSpy steps(setup.get(), &SetupController::calibrationStep);
        QSignalSpy failed(setup.get(), &SetupController::calibrationFailed);
        setup->startMagCalibration(hex(serial));
        QPointer<Measurement> measurement = setup->getDeviceCalibration().measurement;
        QVERIFY(measurement);
        const quint64 id = measurement->getMeasurementID();
        QTRY_COMPARE_WITH_TIMEOUT(steps.count(), 2, 20000);
        device->refuse("<GetFlashPages>", ERROR_GET_FLASH_PAGE);
        QVERIFY(unplugFor(serial, 2000));
        QTRY_COMPARE_WITH_TIMEOUT(failed.count(), 1, 30000);
        QVERIFY2(failed.at(0).at(0).toString().contains("could not be uploaded"),
                 qPrintable(failed.at(0).at(0).toString()));
        QCOMPARE(stepsOf(steps), (QList<int>{0, 1, 2, 3, 4}));
        QCOMPARE(setup->getDeviceCalibration().calibrationStep, SetupController::MagCalIdle);
        QVERIFY(setup->getDeviceCalibration().measurement == nullptr);
        QVERIFY(rig->measurements()->getMeasurementOnHostById(id) == nullptr);
        QTRY_VERIFY(measurement.isNull());
        // A later upload's end of another run steps nothing.
        emit upload->uploadDone(serial, id);
        QCOMPARE(steps.count(), 5);
        device->clearFaults();
    }

    void unknownSerialStartsNothing_data()
    {
        QTest::addColumn<QString>("serial");
        QTest::newRow("never seen") << "7fffff";
        QTest::newRow("zero") << "0";
        QTest::newRow("not hexadecimal") << "xyz";
        QTest::newRow("empty") << "";
    }
    void unknownSerialStartsNothing()
    {
        QFETCH(QString, serial);
        QSignalSpy steps(setup.get(), &SetupController::calibrationStep);
        const int listed = rig->measurements()->getMeasurementsOnHost().size();
        setup->startMagCalibration(serial);
        QCOMPARE(steps.count(), 0);
        QCOMPARE(rig->measurements()->getMeasurementsOnHost().size(), listed);
        QVERIFY(setup->getDeviceCalibration().measurement == nullptr);
        QCOMPARE(setup->numberOfScheduledMessages(), 0);
    }

    // A sequence left waiting for the unplug, then started again: the old
    // wait steps nothing, its measurement goes, and the new run records and
    // uploads cleanly.
    void secondStartAfterAnAbandonedOneRunsCleanly()
    {
        quint64 serial = 0;
        SimulatedDevice* device = addDevice(&serial);
        QVERIFY(device);
        QSignalSpy steps(setup.get(), &SetupController::calibrationStep);
        setup->startMagCalibration(hex(serial));
        QPointer<Measurement> first = setup->getDeviceCalibration().measurement;
        QVERIFY(first);
        const quint64 firstId = first->getMeasurementID();
        QTRY_COMPARE_WITH_TIMEOUT(steps.count(), 2, 20000);
        QCOMPARE(record(serial)->getState(), QueltoteDevice::STATE_RUNNING);

        LogCapture log;
        setup->startMagCalibration(hex(serial));
        QCOMPARE(
            log.count("Abandoning the unfinished magnetometer calibration at step 2 of measurement " + hex(firstId)),
            1);
        QVERIFY(rig->measurements()->getMeasurementOnHostById(firstId) == nullptr);
        QTRY_VERIFY(first.isNull());
        Measurement* second = setup->getDeviceCalibration().measurement;
        QVERIFY(second && second->getMeasurementID() != firstId);
        const quint64 secondId = second->getMeasurementID();
        QCOMPARE(stepsOf(steps), (QList<int>{0, 1, 0}));
        // The new recording announces itself although the device ran before.
        QTRY_COMPARE_WITH_TIMEOUT(steps.count(), 4, 20000);
        QVERIFY(unplugFor(serial, 2000));
        QTRY_COMPARE_WITH_TIMEOUT(steps.count(), 8, 30000);
        QCOMPARE(stepsOf(steps), (QList<int>{0, 1, 0, 1, 2, 3, 4, 5}));
        QCOMPARE(recorder->recordingCount(), 2);
        QCOMPARE(recorder->samplesRecorded(1), 200);
        QCOMPARE(compareWithRecording(setup->getDeviceCalibration().measurement, recorder->recording(1)), QString());
        QCOMPARE(setup->getDeviceCalibration().measurement->getMeasurementID(), secondId);
    }
};

QUELTO_TEST_CLASS(SetupControllerCalibrationTest)

} // namespace QUELTO_TEST_FILE

#include "tst_SetupControllerCalibration.moc"
