// Streaming simulated devices into a live measurement through the real
// controllers: in-process links on the interface manager's worker thread,
// the parsers on the controller's parse thread, real chunk files.
#include "support/TryTimeouts.h"
#include "Communication/Messages/Requests.h"
#include "Controller/DeviceManager.h"
#include "Controller/LiveController.h"
#include "Controller/MeasurementController.h"
#include "Controller/RecordController.h"
#include "Datalayer/DecaKitModel.h"
#include "Datalayer/DecaPlace.h"
#include "Datalayer/DecaPlacesModel.h"
#include "Datalayer/Measurement.h"
#include "Datalayer/QueltoteDevice.h"
#include "Datalayer/Track.h"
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

#include <QFileInfo>
#include <QScopeGuard>
#include <QSemaphore>
#include <QSignalSpy>
#include <QThreadPool>
#include <QtTest>

namespace QUELTO_TEST_FILE {

using namespace quelto::test;

namespace {

// Drives one LiveController with simulated devices and checks both the requests a device receives
// and the samples the host stores. A test adds devices, sets up their tracks, starts the stream
// and then moves the device clock by hand; since links, parsing and storage run on other threads,
// results are awaited with QTRY rather than read at once. The rig and the controller are shared by
// all tests, so cleanup() must stop the stream, wait for pool saves and reset the rig before the
// next one. Serials and measurement ids are counted up and not reused within a run.
quint64 nextSerial = 0x7800;
quint64 nextId = 0x11FE000;

QString hex(quint64 value)
{
    return QString::number(value, 16);
}

// The payload of a SetFeature request as the device records it: the feature's index, then 1 for on
// or 0 for off.
QByteArray feature(int index, bool on)
{
    return QByteArray(1, char(index)) + QByteArray(1, char(on ? 1 : 0));
}

// Payloads stay in the order the device lists its requests, so comparing with an expected list
// checks the order as well as the content.
QList<QByteArray> featuresAsked(const SimulatedDevice& device)
{
    QList<QByteArray> payloads;
    for (const SimulatedDevice::Request& r : device.requests("<SetFeature>"))
        payloads << r.payload;
    return payloads;
}

// A slow disk for saves made off the GUI thread and the storage threads
// (the pool's): each waits until the test lets it go.
struct SlowPoolSaves
{
    static inline QSemaphore release{0};

    static void hook(TrackList*)
    {
        QThread* here = QThread::currentThread();
        if (here == qApp->thread() || here == trackThread() || here == registryThread())
            return;
        // Without a release the test has failed already; the save then runs.
        release.tryAcquire(1, 120000);
    }
};

} // namespace

class LiveControllerTest : public QObject
{
    Q_OBJECT
    ControllerRig* rig = nullptr;
    LiveController* live = nullptr;
    QList<DeviceRecorder*> recorders;

    // Gives back a device that is online and whose firmware revision has arrived, or null when
    // either takes longer than 20 seconds. The serial is used up and written out even then. The
    // counters are cleared at the end, so a test counts just the requests it causes itself.
    SimulatedDevice* addDevice(quint64* serial)
    {
        *serial = nextSerial++;
        SimulatedDevice* device = rig->addDevice(*serial);
        if (device == nullptr || !QTest::qWaitFor([&] { return rig->devices()->getDeviceOnline(*serial); }, 20000))
            return nullptr;
        QCoreApplication::processEvents();
        rig->first()->requestDeviceFirmware(*serial);
        if (!QTest::qWaitFor([&] { return QueltoHelper::getInstance()->getDeviceFwRevision(*serial) != 0; }, 20000))
            return nullptr;
        device->clearCounters();
        return device;
    }

    Measurement* measurementWith(const QList<quint64>& serials)
    {
        Measurement* m = rig->measurements()->addMeasurementOnHost(nextId++);
        for (quint64 serial : serials)
            m->addDeviceToMeasurement(serial);
        return m;
    }

    // Tracks, rate and measurement id through the controller base.
    bool configure(SimulatedDevice* device, quint64 measurementId)
    {
        const quint64 s = device->serial();
        rig->first()->scheduleMessage(new SetMeasurementId(s, measurementId));
        // 100 samples per second of device time: the later sample counts rest on this, such as 10
        // steps of 1000 ms giving 1000 samples.
        rig->first()->scheduleMessage(new SetBaseFreq(s, 100));
        rig->first()->scheduleMessage(new AddTrack(s, Track::MPU9250_ACC_XYZ_RAW, 1, 1, 7));
        rig->first()->scheduleMessage(new AddTrack(s, Track::MPU9250_FUS_Q_FUS, 2, 1, 7));
        rig->first()->scheduleMessage(new AddTrack(s, Track::GPIO_BATT_VOLT, 10, 1, 0));
        // The count must be exactly 3, so configure() needs counters at zero, as addDevice()
        // leaves them. They are cleared again for the test's own counting.
        const bool ok = QTest::qWaitFor([&] { return device->count("<AddTrack>") == 3; }, 20000);
        device->clearCounters();
        return ok;
    }

    // One simulated device set up and asked to stream live into a new
    // measurement of its own.
    struct Streaming
    {
        quint64 serial = 0;
        SimulatedDevice* device = nullptr;
        DeviceRecorder* clock = nullptr;
        Measurement* measurement = nullptr;
    };
    bool startStreaming(Streaming* one)
    {
        one->device = addDevice(&one->serial);
        if (one->device == nullptr)
            return false;
        // The recorder is attached before the tracks are configured, and goes into the list at
        // once, so cleanup() deletes it even when a later step fails.
        one->clock = new DeviceRecorder(*one->device);
        recorders << one->clock;
        one->measurement = measurementWith({one->serial});
        if (!configure(one->device, one->measurement->getMeasurementID()))
            return false;
        live->startLiveStream(one->measurement);
        // True means the stream was asked for, not that it runs: callers still wait for
        // clock->isStreaming().
        return true;
    }

    // Can be called again after a stop: a controller that is not running is left alone, and the
    // pool is waited for in either case.
    void stopAndSettle()
    {
        if (live->running())
            live->stopLiveStream();
        QThreadPool::globalInstance()->waitForDone();
    }

private slots:
    void initTestCase()
    {
        startStorageThreads();
        freshSession();
        writeRawSetting("selectedApp", 0);
        rig = &ControllerRig::instance();
        QueltoHelper::getInstance()->setDevicesModel(rig->devices()->getDevicesModel());
        live = new LiveController(rig->devices(), rig->measurements());
    }
    void cleanupTestCase()
    {
        stopAndSettle();
        rig->reset();
        delete live;
        live = nullptr;
        QueltoHelper::getInstance()->setDevicesModel(nullptr);
        settleStorageThreads();
    }
    // Runs after a failed test too. The stream is stopped before the rig is reset, and the
    // recorders, which refer to the rig's devices, are deleted after it.
    void cleanup()
    {
        stopAndSettle();
        rig->reset();
        qDeleteAll(recorders);
        recorders.clear();
        drainStorageThreads();
    }

    void nullOrSecondStartChangesNothing()
    {
        quint64 a = 0, b = 0;
        SimulatedDevice* devA = addDevice(&a);
        SimulatedDevice* devB = addDevice(&b);
        QVERIFY(devA && devB);
        live->startLiveStream(nullptr);
        QVERIFY(!live->running());
        Measurement* first = measurementWith({a});
        Measurement* other = measurementWith({b});
        live->startLiveStream(first);
        QVERIFY(live->running());
        QVERIFY(live->timersRunning());
        QTRY_COMPARE(featuresAsked(*devA).size(), 2);
        live->startLiveStream(other);
        live->startLiveStream(first, hex(b));
        QCOMPARE(live->getCurrentLiveMeasurement(), first);
        // The empty queues matter beside the count: zero requests at the device could also mean
        // that one was still on its way.
        QVERIFY(live->scheduledMessages(b).isEmpty() && live->activeMessages(b).isEmpty());
        QCOMPARE(devB->count("<SetFeature>"), 0);
    }

    void linkChoice_data()
    {
        QTest::addColumn<QString>("link");
        // The device's answer to GetConnected, used by the wifi rows: 1 stands for USB, 2 for
        // Bluetooth and 3 for both.
        QTest::addColumn<int>("connected");
        QTest::addColumn<QList<QByteArray>>("features");
        const QByteArray usbOn = feature(INDEX_FEATURE_LIVE_USB, true);
        const QByteArray btOn = feature(INDEX_FEATURE_LIVE_BT, true);
        const QByteArray timeoutOn = feature(INDEX_FEATURE_STREAM_TIMEOUT, true);
        // clang-format off
        QTest::newRow("usb")          << "usb"  << 0 << QList<QByteArray>{usbOn, timeoutOn};
        QTest::newRow("bluetooth")    << "bt"   << 0 << QList<QByteArray>{btOn, timeoutOn};
        QTest::newRow("wifi, none")   << "wifi" << 0 << QList<QByteArray>{};
        // One request here against two in the direct rows: the stream time-out is not switched on
        // when the device is reached over WiFi.
        QTest::newRow("wifi, usb")    << "wifi" << 1 << QList<QByteArray>{usbOn};
        QTest::newRow("wifi, bt")     << "wifi" << 2 << QList<QByteArray>{btOn};
        // USB wins when both are there.
        QTest::newRow("wifi, both")   << "wifi" << 3 << QList<QByteArray>{usbOn};
        QTest::newRow("no link")      << "none" << 0 << QList<QByteArray>{};
        // clang-format on
    }
    void linkChoice()
    {
        QFETCH(QString, link);
        QFETCH(int, connected);
        QFETCH(QList<QByteArray>, features);
        quint64 a = 0;
        SimulatedDevice* device = addDevice(&a);
        QVERIFY(device);
        device->connectedInterfaces = quint8(connected);
        QueltoteDevice* record = rig->devices()->getDeviceBySerial(a);
        QVERIFY(record);
        // The flags are set by hand, exactly one or none, because they decide the choice; the
        // rig's own link to the device carries the requests either way.
        record->setUsbConnected(link == "usb");
        record->setBtConnected(link == "bt");
        record->setWifiConnected(link == "wifi");
        LogCapture log;
        live->startLiveStream(measurementWith({a}));
        if (link == "wifi")
            QTRY_COMPARE(device->count("<GetConnected>"), 1);
        QTRY_COMPARE(featuresAsked(*device), features);
        // Nothing more follows.
        QTRY_VERIFY(live->scheduledMessages(a).isEmpty() && live->activeMessages(a).isEmpty());
        // For rows expecting no request the first comparison holds at once, so it is repeated when
        // the queues are empty and nothing can follow.
        QCOMPARE(featuresAsked(*device), features);
        const QString noStream = "Livecontroller can not start any live stream on device " + hex(a);
        QCOMPARE(log.count(noStream, QtCriticalMsg), features.isEmpty() ? 1 : 0);
    }

    // In FALDRIN the live devices are the anchors with role 1 of the selected
    // place: not its time master, nor the measurement's devices.
    void faldrinStartsTheAnchorsOfTheSelectedPlace()
    {
        // Three devices for three cases: an anchor that must stream, the place's time master, and
        // a device that belongs to the measurement but not to the place.
        quint64 anchor = 0, timeMaster = 0, member = 0;
        SimulatedDevice* devAnchor = addDevice(&anchor);
        SimulatedDevice* devTimeMaster = addDevice(&timeMaster);
        SimulatedDevice* devMember = addDevice(&member);
        QVERIFY(devAnchor && devTimeMaster && devMember);
        writeRawSetting("selectedApp", int(QueltoHelper::FALDRIN));
        DecaKitModel kits(rig->devices()->getDevicesModel(), rig->measurements(), false);
        DecaPlacesModel* places = kits.getPlacesModel();
        DecaPlace* place = places->selectPlace(hex(places->createPlace("Pitch")));
        QVERIFY(place);
        // The place keeps copies; the time master's position gives role 2.
        place->addAnchor(rig->devices()->getDeviceBySerial(anchor), 0);
        place->addAnchor(rig->devices()->getDeviceBySerial(timeMaster),
                         QueltoteDevice::DECA_ANCHOR_POS_BOTTOM_CENTER_TIMEMASTER);

        Measurement* m = measurementWith({member});
        m->setMeasurementType(int(QueltoHelper::FALDRIN));
        m->setKitInMeasurementModel(&kits);
        live->startLiveStream(m);
        QTRY_COMPARE(devAnchor->count("<SetFeature>"), 2);
        QVERIFY(live->scheduledMessages(member).isEmpty() && live->activeMessages(member).isEmpty());
        QVERIFY(live->scheduledMessages(timeMaster).isEmpty() && live->activeMessages(timeMaster).isEmpty());
        QCOMPARE(devTimeMaster->count("<SetFeature>"), 0);
        QCOMPARE(devMember->count("<SetFeature>"), 0);
        // The kit model is on the stack: the stream is stopped and the measurement let go of it
        // before it is destroyed. The setting is shared with later tests and goes back to 0.
        stopAndSettle();
        m->setKitInMeasurementModel(nullptr);
        writeRawSetting("selectedApp", 0);
    }

    void unknownDeviceIsSkippedWithItsLine()
    {
        LogCapture log;
        live->startLiveStream(measurementWith({0xFEEDF00D}));
        QVERIFY(live->running());
        QCOMPARE(log.count("Did not find device for live setup: feedf00d, aborting.", QtWarningMsg), 1);
        QVERIFY(MessageLists::instance()->getListeningMessageList().value(0xFEEDF00D).isEmpty());
    }

    void keepAlivePingsEveryDeviceOfTheMeasurement()
    {
        quint64 a = 0, b = 0;
        SimulatedDevice* devA = addDevice(&a);
        SimulatedDevice* devB = addDevice(&b);
        QVERIFY(devA && devB);
        // Started for one device only.
        live->startLiveStream(measurementWith({a, b}), hex(a));
        QTRY_COMPARE(devA->count("<SetFeature>"), 2);
        QCOMPARE(devB->count("<SetFeature>"), 0);
        live->sendStreamKeepAlive();
        QTRY_COMPARE(devA->count("<StreamPing>"), 1);
        QTRY_COMPARE(devB->count("<StreamPing>"), 1);
    }

    void stopSwitchesBothStreamsOffAndOnlyTheUsbAnswerClearsBuffers()
    {
        quint64 a = 0, b = 0;
        SimulatedDevice* devA = addDevice(&a);
        SimulatedDevice* devB = addDevice(&b);
        QVERIFY(devA && devB);
        live->startLiveStream(measurementWith({a, b}), hex(a));
        QTRY_COMPARE(devA->count("<SetFeature>"), 2);
        // The pointers are noted before the stop, to check afterwards that these same parsers were
        // marked done.
        const QList<Message*> listening = MessageLists::instance()->getListeningMessageList().value(a);
        QCOMPARE(listening.size(), 2);
        LogCapture log;
        // The Bluetooth switch is refused: it must not clear anything either way.
        devA->refuse("<SetFeature>", -3, 4);
        // Device a got two SetFeature requests at the start; the stop adds USB off as the third
        // and Bluetooth off as the fourth, which is the refused one.
        live->stopLiveStream();
        QVERIFY(!live->running());
        QVERIFY(!live->timersRunning());
        for (Message* parser : listening)
            QVERIFY(parser->done());
        const QList<QByteArray> off{feature(INDEX_FEATURE_LIVE_USB, false), feature(INDEX_FEATURE_LIVE_BT, false)};
        // mid(2) skips the two requests of the start. Device b was never started, yet gets both
        // switches off as well.
        QTRY_COMPARE(featuresAsked(*devA).mid(2), off);
        QTRY_COMPARE(featuresAsked(*devB), off);
        QTRY_VERIFY(live->scheduledMessages(a).isEmpty() && live->activeMessages(a).isEmpty());
        QTRY_VERIFY(live->scheduledMessages(b).isEmpty() && live->activeMessages(b).isEmpty());
        // Two devices with two answers each, but two lines: one for each USB answer.
        QCOMPARE(log.count(" LiveController, stream stopped, clearing buffers..."), 2);
    }

    void liveTrackSavesListAndMeasurementOrSaysWhatIsMissing()
    {
        quint64 a = 0;
        SimulatedDevice* device = addDevice(&a);
        QVERIFY(device);
        Measurement* m = measurementWith({a});
        const quint64 id = m->getMeasurementID();
        live->startLiveStream(m);
        LogCapture log;
        // The track must be in the measurement before AddLiveTrack() runs, as it looks the track
        // up and saves the list and the measurement when it is there.
        rig->measurements()->DeviceTrackFound(a, id, Track::GPIO_BATT_VOLT, 2, 1, 0);
        // Called by name, with argument types that must match the slot's signature, or
        // invokeMethod() returns false. In the same thread the call runs directly, so the files
        // must exist right after it.
        QVERIFY(QMetaObject::invokeMethod(live, "AddLiveTrack", Q_ARG(qulonglong, a), Q_ARG(qulonglong, id),
                                          Q_ARG(ushort, Track::GPIO_BATT_VOLT), Q_ARG(uchar, 2), Q_ARG(ushort, 1),
                                          Q_ARG(uchar, 0)));
        QVERIFY(QFileInfo::exists(m->getTrackList(a)->getAbsoluteFileName()));
        QVERIFY(QFileInfo::exists(m->getAbsoluteFileName()));
        QVERIFY(QMetaObject::invokeMethod(live, "AddLiveTrack", Q_ARG(qulonglong, a), Q_ARG(qulonglong, id),
                                          Q_ARG(ushort, Track::MS5637_PRESS), Q_ARG(uchar, 4), Q_ARG(ushort, 1),
                                          Q_ARG(uchar, 0)));
        QCOMPARE(log.count(" Track:" + hex(Track::MS5637_PRESS) + "  for device :" + hex(a)
                               + " not found in measurement: " + hex(id),
                           QtCriticalMsg),
                 1);
        // No measurement has id 0x404, so the look-up fails one step earlier and logs the other
        // line.
        QVERIFY(QMetaObject::invokeMethod(live, "AddLiveTrack", Q_ARG(qulonglong, a), Q_ARG(qulonglong, 0x404),
                                          Q_ARG(ushort, Track::MS5637_PRESS), Q_ARG(uchar, 4), Q_ARG(ushort, 1),
                                          Q_ARG(uchar, 0)));
        QCOMPARE(log.count(" TrackList for device :" + hex(a) + " not found in measurement: 404", QtCriticalMsg), 1);
    }

    // Every second of device time arrives as one chunk of about 3.5 kB:
    // the stream parser kept only the newest 2048 bytes of it and lost the
    // frames in front.
    void streamedSamplesAreStoredEqualAlsoFromChunksLongerThanTheParserWindow()
    {
        Streaming one;
        QVERIFY(startStreaming(&one));
        const quint64 a = one.serial;
        SimulatedDevice* device = one.device;
        DeviceRecorder* clock = one.clock;
        Measurement* m = one.measurement;
        const quint64 id = m->getMeasurementID();
        QTRY_VERIFY(clock->isStreaming());
        QTRY_VERIFY(m->getDeviceTrack(a, Track::MPU9250_ACC_XYZ_RAW) != nullptr);
        for (int step = 0; step < 10; ++step) {
            clock->advance(1000);
            // Kept alive through the device's silence rule.
            live->sendStreamKeepAlive();
            // Each step waits until its ping has arrived, so the device clock does not run ahead
            // of the keep-alives.
            QTRY_COMPARE(device->count("<StreamPing>"), step + 1);
        }
        QCOMPARE(clock->samplesStreamed(), 1000);
        // compareWithRecording() gives an empty text when all samples match. Parsing runs on
        // another thread, hence the wait.
        QTRY_COMPARE(compareWithRecording(m, *clock->liveStream(), clock->samplesStreamed()), QString());
        // The periodic save, as its timer runs it.
        QVERIFY(QMetaObject::invokeMethod(live, "saveStreamDataToMeasurement"));
        live->stopLiveStream();
        // The order matters for the read below: pool saves finish first, then the storage threads
        // are flushed, and after that the files are complete.
        QThreadPool::globalInstance()->waitForDone();
        QTRY_VERIFY(!clock->isStreaming());
        QCOMPARE(clock->samplesStreamed(), 1000);
        flushStorageThreads();

        // Read back from disk.
        Measurement copy(nullptr, id);
        // A second object with the same id, filled from the files alone, so nothing still in
        // memory can hide a missing save.
        QVERIFY(copy.loadSelfFromDisk());
        QCOMPARE(compareWithRecording(&copy, *clock->liveStream(), clock->samplesStreamed()), QString());
        copy.unloadAllData();
    }

    // The stop's save is done when the stop returns, also when the disk is
    // slow for the pool: an upload that clears the device's data, a switch
    // of the session folder or an export right after it would otherwise
    // meet a save still to come, writing the last samples after them or not
    // at all.
    void stopReturnedBeforeTheLastSamplesWereOnDisk()
    {
        Streaming one;
        QVERIFY(startStreaming(&one));
        const quint64 a = one.serial;
        SimulatedDevice* device = one.device;
        DeviceRecorder* clock = one.clock;
        Measurement* m = one.measurement;
        const quint64 id = m->getMeasurementID();
        QTRY_VERIFY(clock->isStreaming());
        QTRY_VERIFY(m->getDeviceTrack(a, Track::MPU9250_ACC_XYZ_RAW) != nullptr);
        clock->advance(1000);
        live->sendStreamKeepAlive();
        QTRY_COMPARE(device->count("<StreamPing>"), 1);
        QTRY_COMPARE(compareWithRecording(m, *clock->liveStream(), clock->samplesStreamed()), QString());
        // A periodic save of the first samples, done.
        QVERIFY(QMetaObject::invokeMethod(live, "saveStreamDataToMeasurement"));
        QThreadPool::globalInstance()->waitForDone();

        // From here on a save on the pool waits for the test.
        SlowPoolSaves::release.tryAcquire(SlowPoolSaves::release.available());
        // Set after the periodic save has finished, and with leftover permits taken away, or a
        // save could pass without being held.
        TrackList::setSaveHook(&SlowPoolSaves::hook);
        // Runs on every way out, a failed check included. The hook goes first so that no new save
        // is held, then the permits free those waiting, and the wait makes sure none is left for
        // the next test.
        const auto unhook = qScopeGuard([] {
            TrackList::setSaveHook(nullptr);
            SlowPoolSaves::release.release(100);
            QThreadPool::globalInstance()->waitForDone();
        });
        clock->advance(1000);
        live->sendStreamKeepAlive();
        QTRY_COMPARE(device->count("<StreamPing>"), 2);
        QCOMPARE(clock->samplesStreamed(), 200);
        QTRY_COMPARE(compareWithRecording(m, *clock->liveStream(), clock->samplesStreamed()), QString());
        // The pool is not waited for here: a save there is held by the hook, so all 200 samples
        // can be on disk just when the stop wrote them itself. With the earlier save alone the
        // file would hold 100.
        live->stopLiveStream();
        flushStorageThreads();

        Measurement copy(nullptr, id);
        QVERIFY(copy.loadSelfFromDisk());
        QCOMPARE(compareWithRecording(&copy, *clock->liveStream(), 200), QString());
        copy.unloadAllData();
    }

    void garbageInTheStream_data()
    {
        QTest::addColumn<QByteArray>("garbage");
        QByteArray starts;
        for (int i = 0; i < 400; ++i)
            starts += QByteArray("\xAA\x55\xFF", 3) + QByteArray(255, char(0x11));
        QByteArray noise(300000, Qt::Uninitialized);
        // A fixed start value gives the same noise in every run; the unsigned product wraps, which
        // is well defined.
        quint32 x = 12345;
        for (char& c : noise) {
            x = x * 1103515245u + 12345u;
            c = char((x >> 16) & 0x7F); // no 0xAA nor 0xBB: nothing frame-like
        }
        // clang-format off
        QTest::newRow("a megabyte of zeros")          << QByteArray(1 << 20, '\0');
        QTest::newRow("frame starts without ends")    << starts;
        QTest::newRow("noise")                        << noise;
        // Ends after six bytes, so the next real frame follows directly on the unfinished one.
        QTest::newRow("truncated frame")              << QByteArray("\xAA\x55\x30\x01\x02\x03", 6);
        // clang-format on
    }
    // Bytes between the device's frames that are none: the buffers stay
    // within their bounds, and every real frame after them is stored, once.
    void garbageInTheStream()
    {
        QFETCH(QByteArray, garbage);
        quint64 a = 0;
        SimulatedDevice* device = addDevice(&a);
        QVERIFY(device);
        auto* clock = new DeviceRecorder(*device);
        recorders << clock;
        Measurement* m = measurementWith({a});
        QVERIFY(configure(device, m->getMeasurementID()));
        live->startLiveStream(m);
        QTRY_VERIFY(clock->isStreaming());
        QTRY_VERIFY(m->getDeviceTrack(a, Track::MPU9250_ACC_XYZ_RAW) != nullptr);
        // Garbage follows each of four 500 ms pieces, and a last piece comes after the final
        // garbage, to show that the parser finds its way back: 5 x 500 ms make 250 samples.
        for (int step = 0; step < 4; ++step) {
            clock->advance(500);
            device->push(garbage);
            live->sendStreamKeepAlive();
            QTRY_COMPARE(device->count("<StreamPing>"), step + 1);
        }
        clock->advance(500);
        QCOMPARE(clock->samplesStreamed(), 250);
        QTRY_COMPARE(compareWithRecording(m, *clock->liveStream(), clock->samplesStreamed()), QString());
    }

    void deviceEndsItsStreamAfterSilenceWhenTimeoutIsOn()
    {
        quint64 a = 0;
        SimulatedDevice* device = addDevice(&a);
        QVERIFY(device);
        auto* clock = new DeviceRecorder(*device);
        recorders << clock;
        clock->streamTimeoutMs = 5000;
        Measurement* m = measurementWith({a});
        QVERIFY(configure(device, m->getMeasurementID()));
        live->startLiveStream(m);
        QTRY_VERIFY(clock->isStreaming());
        // The switch for the time-out comes after the one for the stream, so isStreaming() alone
        // would let the clock advance too early.
        QTRY_COMPARE(device->count("<SetFeature>"), 2); // the time-out is on
        clock->advance(4000);
        QVERIFY(clock->isStreaming());
        // No keep-alive is sent: after 4000 ms the 5000 ms limit is not reached, after 6000 it is.
        // The count stays at 400, so the step that passes the limit adds no samples.
        clock->advance(2000);
        QVERIFY(!clock->isStreaming());
        QCOMPARE(clock->samplesStreamed(), 400);
    }
};

QUELTO_TEST_CLASS(LiveControllerTest)

} // namespace QUELTO_TEST_FILE

#include "tst_LiveController.moc"
