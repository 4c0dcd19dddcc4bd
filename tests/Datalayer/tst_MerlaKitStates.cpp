// The MERLA kit state machine in the model of a measurement's kits: checks
// driven by device records changed through the registry's update slots, the
// stop time read from a clock the test sets, the requests to stop, upload
// and process, and the revert of states when a measurement's kits load.
#include "support/LogCapture.h"
#include "support/MerlaKitRig.h"
#include "support/OwnedMeasurement.h"
#include "support/StorageThreads.h"
#include "support/TestEnvironment.h"
#include "support/TestRegistry.h"

#include "Controller/ProcessorController.h"
#include "Datalayer/Measurement.h"
#include "Datalayer/MerlaKit.h"
#include "Datalayer/MerlaKitModel.h"
#include "Datalayer/QueltoteDevice.h"
#include "Datalayer/Store.h"
#include "Datalayer/Track.h"
#include "QueltoHelper.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QtTest>
#include <memory>

namespace QUELTO_TEST_FILE {

using namespace quelto::test;

namespace {

// Goes into the "selectedApp" setting before a test builds its kits.
constexpr int kMerla = 1;
// The id also names the files: written in hexadecimal it is the folder "5e1" and the measurement
// record "5e1.nxm". The serials below are likewise the hexadecimal texts "11" and "12" in the kit
// records, so number and text must be changed together.
constexpr quint64 kMeasurement = 0x5e1;
constexpr quint64 kHip = 0x11;
constexpr quint64 kBackpack = 0x12;
// The tests place their clock relative to this moment, seconds or a minute to either side, so no
// check depends on the real time.
const QDateTime kStop(QDate(2024, 5, 6), QTime(14, 0, 0));

QString dataFolder()
{
    return QueltoHelper::getInstance()->getDataPath() + QString::number(kMeasurement, 16) + "/";
}

// For the backpack, serial 0x12, the name ends in "5e1/5e1_12.nxt". Tests delete or write this
// file directly, so the pattern has to match the one the measurement uses when it saves a track
// list.
QString trackListFile(quint64 serial)
{
    return dataFolder() + QString::number(kMeasurement, 16) + "_" + QString::number(serial, 16) + ".nxt";
}

// A measurement of the host with one MERLA kit (hip 11, backpack 12) whose
// copy in the measurement's folder holds `record`, shown in a
// kits-in-measurement model over the rig's devices.
struct StateRig
{
    // Members are destroyed in reverse order, so the devices and their controller, which the model
    // points to, are declared first and outlive both the measurement and the model.
    MerlaKitRig devices{{kHip, kBackpack}};
    OwnedMeasurement measurement{new Measurement(nullptr, kMeasurement)};
    std::unique_ptr<MerlaKitModel> model;

    // The order of steps matters. The kit's record and the uploaded devices are in place before
    // the model loads the measurement, so that the load sees them together and applies its revert
    // of states to them.
    explicit StateRig(const QByteArray& record = merlaKitRecord(0xa, 0, "11", "12"),
                      const QList<quint64>& uploaded = {})
    {
        measurement->setStopTime(kStop);
        devices.controller.addMeasurementOnHost(measurement.get());
        // This kit only serves as the source for the copy. The object that the model shows later
        // comes from the measurement's list, and the destructor deletes what that list holds.
        MerlaKit kit(0xa);
        kit.setKitAttribute(MerlaKit::ATTR_HIP_SERIAL, "11");
        Kit* copy = measurement->copyKitToMeasurement(&kit);
        const QString file = copy->getAbsoluteFileName();
        // The record replaces the content of the copy's file, and the load further down reads it
        // back. That is how a test chooses the state, the serials and the processed version that
        // the kit starts with.
        writeFile(file, record);
        for (quint64 serial : uploaded)
            markUploaded(serial);
        model.reset(new MerlaKitModel(&devices.devices, &devices.controller, true));
        model->loadKitsForMeasurement(measurement.get());
    }
    ~StateRig()
    {
        // The model goes first, while the kits and devices it refers to still exist. The kits are
        // then deleted by hand and the list is cleared, so that the measurement keeps no pointers
        // to deleted objects when it is destroyed itself.
        model.reset();
        devices.controller.removeMeasurementOnHost(measurement.get());
        for (Kit* kit : measurement->getKitList())
            delete kit;
        measurement->getKitListPointer()->clear();
        // Objects given to deleteLater are otherwise freed only when an event loop runs, which may
        // be in a later test. Sending these events here ends them with the rig.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    // Device data on the host: a stored track list and the bookkeeping.
    void markUploaded(quint64 serial)
    {
        // One sample is enough to give the device a track, so that saving its list produces a
        // file. A QVERIFY that fails in this helper returns from the helper alone: the device
        // stays unmarked and the calling test runs on, already recorded as failed.
        Track* track = measurement->AddTrackFromID(serial, Track::MS5637_PRESS, 0);
        track->addScalarSample(1, 1000.0);
        QVERIFY(measurement->saveSingleTrackList(serial));
        // The list's own saves, queued to the track thread, are done before
        // a test deletes its file.
        flushStorageThreads();
        QVERIFY(QFile::exists(trackListFile(serial)));
        // The mark comes last, when the file is already on disk. With a model loaded this call can
        // move the kit to its next state at once, as the test of the uploading kit shows.
        measurement->addUploadedDevice(serial);
    }
    // Looked up anew at each call, so a test that loads the measurement a second time reads the
    // kit the model shows then and not an earlier pointer.
    MerlaKit* kit() const { return qobject_cast<MerlaKit*>(model->getKitByIndex(0)); }
    int state() const { return kit()->getKitAttribute(0).toInt(); }
    // One state check, through a changed device record.
    void check()
    {
        // The counter is static and rises with each call, so two checks never pass the same
        // voltage. The first call passes 3901, which also differs from the 3900 that setDevice
        // stores; a repeated value would be no change to the record.
        static quint16 millivolts = 3900;
        devices.registry->updateDeviceBatVoltage(kHip, ++millivolts);
    }
};

// Counts the model's three requests from the moment it is created. Tests create it after their
// set-up, so signals sent while the rig was being built are not counted.
struct Requests
{
    QSignalSpy stop, upload, process;
    explicit Requests(MerlaKitModel* model)
        : stop(model, &KitModel::stopKit)
        , upload(model, &KitModel::startUploadKit)
        , process(model, &KitModel::startProcessKit)
    {
    }
    // The order is stop, upload, process, the same as in the "requests" column of the state table.
    QList<int> counts() const { return {stop.count(), upload.count(), process.count()}; }
};

// Device states for the rows; 7 means offline.
void setDevice(StateRig& rig, quint64 serial, int state)
{
    // The second field is derived from the state: it is false for STATE_NOT_CONNECTED and true for
    // the other states, so a row needs one number per device.
    rig.devices.set({serial, state != QueltoteDevice::STATE_NOT_CONNECTED, state, 3900});
}

// A measurement record of format version 20170705, which kept no uploaded
// devices: id, addresses, names, times, rate, attributes, devices, kits,
// Bluetooth identifications and type.
QByteArray legacyMeasurementRecord(quint64 id, const QList<quint64>& devices, const QList<quint64>& kits)
{
    // The stream carries no field names, so a reader depends on order and width alone. The casts
    // below fix the width of the numbers: qint16(64) takes two bytes, while a plain 64 would take
    // four and shift everything after it.
    QByteArray bytes;
    QDataStream s(&bytes, QIODevice::WriteOnly);
    Storable::prepareStream(s);
    // A list is a four-byte count followed by eight bytes per value, so the two device serials
    // take 4 + 16 = 20 bytes and an empty list takes 4.
    const auto ids = [&s](const QList<quint64>& list) {
        s << quint32(list.size());
        for (quint64 value : list)
            s << value;
    };
    s << qint64(20170705) << qint64(id);
    s << quint32(0) << quint32(0); // start and stop addresses
    s << QString("MERLA") << QString("Setup") << QString("Legacy") << QString("User");
    s << QDateTime(QDate(2017, 6, 1), QTime(8, 0)) << kStop;
    s << qint16(64) << quint32(0); // rate, last upload addresses
    s << quint32(0);               // attributes
    ids(devices);
    ids(kits);
    s << quint32(0) << qint32(1); // Bluetooth identifications, type
    return bytes;
}

} // namespace

class MerlaKitStatesTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        // The signal spies store arguments as QVariant. The pointer type has to be registered for
        // a Kit* to be recorded and read back with value<Kit*>().
        qRegisterMetaType<Kit*>();
        startStorageThreads();
    }
    void cleanupTestCase()
    {
        resetTestClock();
        settleStorageThreads();
    }
    void init()
    {
        // The settings follow the fresh session and precede the rig, which a test builds later.
        // Tests that need manual mode overwrite the second setting before they build theirs. The
        // clock starts a minute before the stop time, so nothing is due until a test moves it.
        freshSession();
        writeRawSetting("selectedApp", kMerla);
        writeRawSetting("MERLA/AutomaticMode", true);
        setTestClock(kStop.addSecs(-60));
    }
    void cleanup()
    {
        // What the test left the storage threads (track lists deleted on the
        // track thread log as they go) ends within this test.
        drainStorageThreads();
        // Pending deletions run before the store is dropped, and only after the storage threads
        // have finished their work for this test.
        resetTestClock();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        Store::drop();
    }

    // A row gives the state before, both device states and the clock, then the state and the
    // requests after two checks. Two checks tell a repeated request from a single one: a busy kit
    // past its stop time asks to stop both times, {2, 0, 0}, while an upload is asked for once,
    // because the kit is then already uploading.
    void stateChecks_data()
    {
        QTest::addColumn<bool>("automatic");
        QTest::addColumn<int>("from");
        QTest::addColumn<int>("hip"); // device states; 7 offline
        QTest::addColumn<int>("backpack");
        QTest::addColumn<bool>("pastStop");
        QTest::addColumn<double>("processed"); // version stored in the kit, 0 none
        QTest::addColumn<int>("to");
        QTest::addColumn<QList<int>>("requests"); // stop, upload, process after two checks
        // The constants are copied into plain int variables because the columns are declared as
        // int, and QTest requires the streamed type to match the column type.
        const int C = MerlaKit::STATE_CONFIGURED, I = MerlaKit::STATE_INITIALIZED, R = MerlaKit::STATE_RUNNING,
                  S = MerlaKit::STATE_STOPPED, U = MerlaKit::STATE_UPLOADED, P = MerlaKit::STATE_PROCESSED,
                  UG = MerlaKit::STATE_UPLOADING, PG = MerlaKit::STATE_PROCESSING;
        const int idle = 2, wait = 3, run = 4, off = 7, init = 0;
        // clang-format off
        QTest::newRow("configured: nothing") << true << C << run << run << true << 0.0 << C << QList<int>{0, 0, 0};
        // A kit starts running when its devices agree, both running or both waiting. A mix of the
        // two leaves it initialized.
        QTest::newRow("initialized, running and waiting: stays") << true << I << run << wait << false << 0.0 << I << QList<int>{0, 0, 0};
        QTest::newRow("initialized, all running") << true << I << run << run << false << 0.0 << R << QList<int>{0, 0, 0};
        QTest::newRow("initialized, all waiting") << true << I << wait << wait << false << 0.0 << R << QList<int>{0, 0, 0};
        QTest::newRow("running, busy, past stop: stopKit at every check") << true << R << run << idle << true << 0.0 << R << QList<int>{2, 0, 0};
        QTest::newRow("running, busy, before stop") << true << R << run << run << false << 0.0 << R << QList<int>{0, 0, 0};
        QTest::newRow("running, a device in STATE_INIT is busy") << true << R << init << idle << true << 0.0 << R << QList<int>{2, 0, 0};
        QTest::newRow("running, offline counts as busy") << true << R << idle << off << true << 0.0 << R << QList<int>{2, 0, 0};
        // The clock stays before the stop time to show a single step. Past it, the second check
        // would find the kit stopped with no busy device and go on to uploading, as the next row
        // does.
        QTest::newRow("running, none busy: stopped") << true << R << idle << idle << false << 0.0 << S << QList<int>{0, 0, 0};
        QTest::newRow("stopped, past stop, none busy: uploading") << true << S << idle << idle << true << 0.0 << UG << QList<int>{0, 1, 0};
        QTest::newRow("stopped, before stop") << true << S << idle << idle << false << 0.0 << S << QList<int>{0, 0, 0};
        // An offline device holds the upload back even though the stop time has passed and the
        // other device is idle. In the running state it likewise counts as busy.
        QTest::newRow("stopped, past stop, offline device") << true << S << idle << off << true << 0.0 << S << QList<int>{0, 0, 0};
        QTest::newRow("uploaded (failed processing): sent again") << true << U << idle << idle << false << 0.0 << PG << QList<int>{0, 0, 1};
        QTest::newRow("uploading: waits") << true << UG << idle << idle << true << 0.0 << UG << QList<int>{0, 0, 0};
        QTest::newRow("processing: waits") << true << PG << idle << idle << true << 0.0 << PG << QList<int>{0, 0, 0};
        QTest::newRow("processed, current version") << true << P << idle << idle << true << 1.01 << P << QList<int>{0, 0, 0};
        // A stored version of 1.0 is behind the current one and leads to one processing request;
        // 1.01 in the row above does not. The second check finds the kit processing and adds no
        // further request.
        QTest::newRow("processed, older version") << true << P << idle << idle << false << 1.0 << PG << QList<int>{0, 0, 1};
        // Without automatic mode no one receives a request: marked processing,
        // the kit read "Processing" for good.
        QTest::newRow("manual: processed, older version: not left processing") << false << P << idle << idle << false << 1.0 << P << QList<int>{0, 0, 0};
        QTest::newRow("manual: processed, never processed: not left processing") << false << P << idle << idle << false << 0.0 << P << QList<int>{0, 0, 0};
        QTest::newRow("manual: initialized, all running") << false << I << run << run << false << 0.0 << R << QList<int>{0, 0, 0};
        QTest::newRow("manual: running past stop, no stopKit") << false << R << run << run << true << 0.0 << R << QList<int>{0, 0, 0};
        QTest::newRow("manual: running, none busy: stopped") << false << R << idle << idle << true << 0.0 << S << QList<int>{0, 0, 0};
        QTest::newRow("manual: stopped past stop, no upload") << false << S << idle << idle << true << 0.0 << S << QList<int>{0, 0, 0};
        QTest::newRow("manual: uploaded stays") << false << U << idle << idle << true << 0.0 << U << QList<int>{0, 0, 0};
        // clang-format on
    }
    void stateChecks()
    {
        QFETCH(bool, automatic);
        QFETCH(int, from);
        QFETCH(int, hip);
        QFETCH(int, backpack);
        QFETCH(bool, pastStop);
        QFETCH(double, processed);
        QFETCH(int, to);
        QFETCH(QList<int>, requests);
        // Written before the rig is built, because the model already has to report this mode in
        // the comparison two lines down.
        writeRawSetting("MERLA/AutomaticMode", automatic);
        StateRig rig(merlaKitRecord(0xa, 0, "11", "12", processed));
        QCOMPARE(rig.model->getAutoMode(), automatic);
        setDevice(rig, kHip, hip);
        setDevice(rig, kBackpack, backpack);
        // The state is set on the loaded kit and not in its record, because loading would change
        // some of them: a stored uploading state, for example, comes back as stopped. Devices are
        // set beforehand, so their updates meet the kit in the state from its record.
        rig.kit()->setKitState(0, from);
        setTestClock(pastStop ? kStop.addSecs(1) : kStop.addSecs(-1));
        Requests spies(rig.model.get());
        rig.check();
        rig.check();
        QCOMPARE(rig.state(), to);
        QCOMPARE(spies.counts(), requests);
        for (const QSignalSpy* spy : {&spies.stop, &spies.upload, &spies.process}) {
            for (const QList<QVariant>& call : *spy) {
                // stopKit has the kit as its first argument. The other two signals start with the
                // measurement's id and have the kit second.
                const int kitArgument = spy == &spies.stop ? 0 : 1;
                QCOMPARE(call.at(kitArgument).value<Kit*>(), static_cast<Kit*>(rig.kit()));
                if (spy != &spies.stop)
                    QCOMPARE(call.at(0).toULongLong(), kMeasurement);
            }
        }
        for (const QList<QVariant>& call : spies.process)
            QCOMPARE(call.at(2).toInt(), int(ProcessorController::KMerlaProcessor));
        // The state is on disk.
        if (to != from) {
            // A new kit object reads the file, so the comparison sees what was saved and not the
            // live object's memory. Rows without a change of state skip this.
            std::unique_ptr<MerlaKit> stored(new MerlaKit());
            QVERIFY(stored->loadManualFromDisk(rig.kit()->getAbsoluteFileName()));
            QCOMPARE(stored->getKitAttribute(0).toInt(), to);
        }
    }

    // The numbers are the states reported by the kit's change signal, in order. In manual mode it
    // stops after 4; in automatic mode 7 follows with one processing request.
    void uploadedKitGoesToProcessingInTheSameCall_data()
    {
        QTest::addColumn<bool>("automatic");
        QTest::addColumn<QList<int>>("states");
        QTest::addColumn<int>("processRequests");
        QTest::newRow("automatic") << true << QList<int>{4, 7} << 1;
        QTest::newRow("manual") << false << QList<int>{4} << 0;
    }
    // No device check is made here: the changes come from marking the devices as uploaded. The spy
    // on the kit is attached after the state has been set by hand, so that change does not appear
    // among those seen.
    void uploadedKitGoesToProcessingInTheSameCall()
    {
        QFETCH(bool, automatic);
        QFETCH(QList<int>, states);
        QFETCH(int, processRequests);
        writeRawSetting("MERLA/AutomaticMode", automatic);
        StateRig rig;
        setDevice(rig, kHip, 2);
        setDevice(rig, kBackpack, 2);
        rig.kit()->setKitState(0, MerlaKit::STATE_UPLOADING);
        QSignalSpy changes(rig.kit(), &Kit::kitStateChanged);
        Requests spies(rig.model.get());
        rig.markUploaded(kHip);
        QCOMPARE(changes.count(), 0); // the backpack is still missing
        rig.markUploaded(kBackpack);
        QList<int> seen;
        for (const QList<QVariant>& change : changes)
            seen << change.at(0).toInt();
        QCOMPARE(seen, states);
        QCOMPARE(spies.process.count(), processRequests);
    }

    // The kit is named by its id in hexadecimal text, so "a" is the rig's kit 0xa and "b" matches
    // none. A processed kit is sent to processing in automatic mode and waits as uploaded in
    // manual mode.
    void resetKitProcessed_data()
    {
        QTest::addColumn<bool>("automatic");
        QTest::addColumn<int>("from");
        QTest::addColumn<QString>("id");
        QTest::addColumn<int>("to");
        QTest::addColumn<int>("processRequests");
        // clang-format off
        QTest::newRow("automatic: processed to processing") << true << int(MerlaKit::STATE_PROCESSED) << "a" << int(MerlaKit::STATE_PROCESSING) << 1;
        QTest::newRow("manual: processed to uploaded") << false << int(MerlaKit::STATE_PROCESSED) << "a" << int(MerlaKit::STATE_UPLOADED) << 0;
        QTest::newRow("not processed: nothing") << true << int(MerlaKit::STATE_STOPPED) << "a" << int(MerlaKit::STATE_STOPPED) << 0;
        QTest::newRow("unknown kit: nothing") << true << int(MerlaKit::STATE_PROCESSED) << "b" << int(MerlaKit::STATE_PROCESSED) << 0;
        // clang-format on
    }
    void resetKitProcessed()
    {
        QFETCH(bool, automatic);
        QFETCH(int, from);
        QFETCH(QString, id);
        QFETCH(int, to);
        QFETCH(int, processRequests);
        writeRawSetting("MERLA/AutomaticMode", automatic);
        StateRig rig(merlaKitRecord(0xa, 0, "11", "12", 1.01));
        rig.kit()->setKitState(0, from);
        Requests spies(rig.model.get());
        rig.model->resetKitProcessed(id);
        QCOMPARE(rig.state(), to);
        QCOMPARE(spies.process.count(), processRequests);
    }

    // Uploaded and processed survive a load only when both devices count as uploaded. Uploading
    // goes back to stopped, so that the upload can be asked for again, and initialized goes on to
    // running. Running and stopped stay as stored.
    void revertOnLoad_data()
    {
        QTest::addColumn<int>("stored");
        QTest::addColumn<QList<quint64>>("uploaded");
        QTest::addColumn<int>("loaded");
        const QList<quint64> both{kHip, kBackpack};
        const QList<quint64> hipOnly{kHip};
        // clang-format off
        QTest::newRow("uploaded, a device not uploaded") << int(MerlaKit::STATE_UPLOADED) << hipOnly << int(MerlaKit::STATE_STOPPED);
        QTest::newRow("processed, a device not uploaded") << int(MerlaKit::STATE_PROCESSED) << QList<quint64>{} << int(MerlaKit::STATE_STOPPED);
        QTest::newRow("uploaded, all uploaded") << int(MerlaKit::STATE_UPLOADED) << both << int(MerlaKit::STATE_UPLOADED);
        QTest::newRow("processed, all uploaded") << int(MerlaKit::STATE_PROCESSED) << both << int(MerlaKit::STATE_PROCESSED);
        QTest::newRow("uploading") << int(MerlaKit::STATE_UPLOADING) << hipOnly << int(MerlaKit::STATE_STOPPED);
        QTest::newRow("initialized") << int(MerlaKit::STATE_INITIALIZED) << QList<quint64>{} << int(MerlaKit::STATE_RUNNING);
        QTest::newRow("processing, all uploaded") << int(MerlaKit::STATE_PROCESSING) << both << int(MerlaKit::STATE_UPLOADED);
        QTest::newRow("running stays") << int(MerlaKit::STATE_RUNNING) << QList<quint64>{} << int(MerlaKit::STATE_RUNNING);
        QTest::newRow("stopped stays") << int(MerlaKit::STATE_STOPPED) << both << int(MerlaKit::STATE_STOPPED);
        // clang-format on
    }
    // The state is read straight after the rig is built, with no device check in between, so it is
    // the result of the load itself.
    void revertOnLoad()
    {
        QFETCH(int, stored);
        QFETCH(QList<quint64>, uploaded);
        QFETCH(int, loaded);
        writeRawSetting("MERLA/AutomaticMode", false); // the revert alone, no follow-up requests
        StateRig rig(merlaKitRecord(0xa, stored, "11", "12", 1.01), uploaded);
        QCOMPARE(rig.state(), loaded);
    }

    // Without the mend the kit read in STATE_PROCESSING ended in
    // STATE_UPLOADED and the next check sent it to processing with the
    // backpack's data missing.
    void processingKitWithDeletedDeviceDataIsNotProcessedButUploadedAgain()
    {
        // The first load gives a stopped kit with both devices uploaded. Both are set to state 2,
        // which does not count as busy, so later only the clock keeps the upload from being
        // requested.
        StateRig rig(merlaKitRecord(0xa, MerlaKit::STATE_STOPPED, "11", "12"), {kHip, kBackpack});
        setDevice(rig, kHip, 2);
        setDevice(rig, kBackpack, 2);
        QCOMPARE(rig.state(), int(MerlaKit::STATE_STOPPED));
        // The kit was left in processing; then the backpack's track list went.
        QVERIFY(
            writeFile(rig.kit()->getAbsoluteFileName(), merlaKitRecord(0xa, MerlaKit::STATE_PROCESSING, "11", "12")));
        QVERIFY(QFile::remove(trackListFile(kBackpack)));

        // Attached before the second load, so a processing request sent during the load would be
        // counted as well.
        Requests spies(rig.model.get());
        rig.model->loadKitsForMeasurement(rig.measurement.get());
        QCOMPARE(rig.state(), int(MerlaKit::STATE_STOPPED));
        QVERIFY(rig.measurement->isDeviceUploaded(kHip));
        QVERIFY(!rig.measurement->isDeviceUploaded(kBackpack));
        rig.check();
        QCOMPARE(spies.counts(), (QList<int>{0, 0, 0})); // before the stop time: nothing
        // Now past the stop time, the stopped kit with no busy device asks for one upload, which
        // brings back the missing data. The count for processing is still zero.
        setTestClock(kStop.addSecs(30));
        rig.check();
        QCOMPARE(spies.counts(), (QList<int>{0, 1, 0}));
        QCOMPARE(rig.state(), int(MerlaKit::STATE_UPLOADING));
    }

    // Without the mend the filled-in uploads counted as new uploads: the
    // processed kit fell back to STATE_UPLOADED and was processed again.
    void legacyRecordFillsInUploadsWithoutReprocessingTheKit_data()
    {
        QTest::addColumn<int>("stored");
        QTest::addColumn<QList<quint64>>("uploaded");
        QTest::newRow("processed kit") << int(MerlaKit::STATE_PROCESSED) << QList<quint64>{kHip, kBackpack};
        QTest::newRow("uploaded kit") << int(MerlaKit::STATE_UPLOADED) << QList<quint64>{kHip, kBackpack};
        QTest::newRow("stopped kit: nothing filled in") << int(MerlaKit::STATE_STOPPED) << QList<quint64>{};
    }
    // The measurement is read from a record on disk and not built by StateRig, because the version
    // of that record decides whether uploads are filled in from the track lists.
    void legacyRecordFillsInUploadsWithoutReprocessingTheKit()
    {
        QFETCH(int, stored);
        QFETCH(QList<quint64>, uploaded);
        writeRawSetting("MERLA/AutomaticMode", true);
        QDir().mkpath(dataFolder());
        QVERIFY(writeFile(QueltoHelper::getInstance()->getDataPath() + QString::number(kMeasurement, 16) + ".nxm",
                          legacyMeasurementRecord(kMeasurement, {kHip, kBackpack}, {0xa})));
        QVERIFY(writeFile(dataFolder() + "a.nxk", merlaKitRecord(0xa, stored, "11", "12", 1.01)));
        // The files only need to exist. Their content is the word "list", and the devices are
        // still expected to count as uploaded.
        for (quint64 serial : {kHip, kBackpack})
            QVERIFY(writeFile(trackListFile(serial), "list"));

        MerlaKitRig devices({kHip, kBackpack});
        OwnedMeasurement m(new Measurement(nullptr, kMeasurement));
        m->setLoadMode(Storable::MetaDataOnly);
        QVERIFY(m->loadFileFromDisk(m->getAbsoluteFileName(), true));
        QCOMPARE(m->getSerializationVersion(), quint64(20170705));
        // Reading the record alone marks nothing as uploaded. The marks checked further down
        // therefore come from loading the kits into the model.
        QVERIFY(!m->isDeviceUploaded(kHip));
        MerlaKitModel model(&devices.devices, &devices.controller, true);
        // Automatic mode is on and the spy is in place before the load, so a kit sent to
        // processing again would show in the count. The stored state must also be unchanged
        // afterwards.
        QSignalSpy processing(&model, &KitModel::startProcessKit);
        model.loadKitsForMeasurement(m.get());
        QCOMPARE(m->isDeviceUploaded(kHip), uploaded.contains(kHip));
        QCOMPARE(m->isDeviceUploaded(kBackpack), uploaded.contains(kBackpack));
        QCOMPARE(model.getKitByIndex(0)->getKitAttribute(0).toInt(), stored);
        QCOMPARE(processing.count(), 0);
        for (Kit* kit : m->getKitList())
            delete kit;
        m->getKitListPointer()->clear();
    }

    // The revert drops deleted device data first: a kit whose hip track
    // list went is uploaded no longer.
    void deletedDeviceDataIsDroppedBeforeTheRevert()
    {
        writeRawSetting("MERLA/AutomaticMode", false);
        StateRig rig(merlaKitRecord(0xa, MerlaKit::STATE_UPLOADED, "11", "12"), {kHip, kBackpack});
        QCOMPARE(rig.state(), int(MerlaKit::STATE_UPLOADED));
        QVERIFY(QFile::remove(trackListFile(kHip)));
        // The second load finds the hip's file gone and removes its mark, and the kit then falls
        // back to stopped. In the opposite order both devices would still count as uploaded when
        // the state is judged, and the kit would stay uploaded.
        rig.model->loadKitsForMeasurement(rig.measurement.get());
        QVERIFY(!rig.measurement->isDeviceUploaded(kHip));
        QCOMPARE(rig.state(), int(MerlaKit::STATE_STOPPED));
    }
};

QUELTO_TEST_CLASS(MerlaKitStatesTest)

} // namespace QUELTO_TEST_FILE

#include "tst_MerlaKitStates.moc"
