// The shared request scheduling of the controllers, driven against simulated
// devices on in-process links served by the interface manager's real worker
// thread.
#include "support/TryTimeouts.h"
#include "Communication/Messages/Message.h"
#include "Communication/Messages/ParseBtleScan.h"
#include "Communication/Messages/Queries.h"
#include "Controller/AppController.h"
#include "Controller/DeviceManager.h"
#include "Controller/MeasurementController.h"
#include "Controller/RecordController.h"
#include "Communication/InterfaceManager.h"
#include "Datalayer/DevicesModel.h"
#include "FirmwareCommon/FirmwareEnums.h"
#include "QueltoHelper.h"
#include "support/StorageThreads.h"
#include "support/ControllerRig.h"
#include "support/DeviceDataBuilder.h"
#include "support/FrameBuilder.h"
#include "support/LogCapture.h"
#include "support/SimulatedDevice.h"
#include "support/TestEnvironment.h"
#include "support/TestLink.h"
#include "support/TestRegistry.h"

#include <QPointer>
#include <QRandomGenerator>
#include <atomic>
#include <memory>
#include <QSignalSpy>
#include <QtTest>

namespace QUELTO_TEST_FILE {

using namespace quelto::test;

namespace {

// Each call of addDevice() and each SchedulingSetUp takes the next value (0x5100, 0x5101 and so
// on), so no two devices set up through them in one run share a serial and a late frame or request
// of one test cannot be taken for another's.
quint64 nextSerial = 0x5100;

// Tags the device received, without the link's identification.
QList<QByteArray> tagsSeen(const SimulatedDevice& device)
{
    QList<QByteArray> tags;
    for (const SimulatedDevice::Request& r : device.requests()) {
        // Leaving the identification out lets a test compare the whole list for equality, so an
        // extra request or a wrong order fails it just as a missing request does.
        if (r.tag != "<GetSerial>")
            tags << r.tag;
    }
    return tags;
}

// Objects released with deleteLater() go only when their deferred delete event is handled. This
// handles those of the calling thread at once, so that a QPointer can be checked on the next line;
// objects living on another thread, such as the listeners, are not reached by it.
void flushDeletes()
{
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

// The task count taken the long way, over every list of every device.
int fullTaskSum()
{
    // The lists are walked in full on purpose: the result is the yardstick for the number that
    // numberOfMessagesChanged carries. A request counts with its iterationsLeft(), not as one, and
    // active and scheduled requests both count.
    int sum = 0;
    for (const auto& list : MessageLists::instance()->getActiveMessageList())
        for (Message* m : list)
            sum += m->iterationsLeft();
    for (const auto& list : MessageLists::instance()->getScheduledMessageList())
        for (Message* m : list)
            sum += m->iterationsLeft();
    return sum;
}

// What a listener was given; outlives the listener, which is deleted on
// the parse thread once done.
struct ChunkRecord
{
    // The parse thread appends while the test thread reads, so both sides take this mutex. seen()
    // makes its copy under the lock, and a later append does not change what the caller holds.
    QMutex mutex;
    QList<QByteArray> chunks;
    QList<QByteArray> seen()
    {
        QMutexLocker lock(&mutex);
        return chunks;
    }
};

// A listener that keeps every chunk it is given; done once a chunk holds "END".
class ChunkListener : public Message
{
public:
    ChunkListener(quint64 serial, std::shared_ptr<ChunkRecord> into)
        : Message(serial)
        , record(std::move(into))
    {
    }
    void BeforeComposeHook() override {}
    bool tryToParseStream(const QByteArray& data) override
    {
        QMutexLocker lock(&record->mutex);
        record->chunks << data;
        // The chunk is recorded before the mark is looked for, so the chunk holding "END" is still
        // the last entry of the record. Every chunk is accepted, whatever it holds, and isDone
        // alone tells that the listener has finished.
        if (data.contains("END"))
            isDone = true;
        return true;
    }

private:
    std::shared_ptr<ChunkRecord> record;
};

// A state query of several parts: each answered part sends it back to its
// device's queue until the last.
class MultiPartState : public GetState
{
public:
    // The number of parts is the number of answers needed in all; with 1 the class behaves like a
    // plain GetState.
    MultiPartState(quint64 serial, int parts)
        : GetState(serial)
        , partsLeft(parts)
    {
    }
    void successfullyParsedHook() override
    {
        // With three parts the first answer leaves 2 and the second leaves 1, and both send the
        // request back; the third leaves 0 and falls through to the base hook, which ends it.
        // isDone has to be cleared along with setting doReschedule, as the request still has parts
        // to ask for.
        if (--partsLeft > 0) {
            isDone = false;
            doReschedule = true;
            return;
        }
        GetState::successfullyParsedHook();
    }

private:
    int partsLeft;
};

// Measurement ids drawn in a fixed order: the first two are in use.
const quint64 kDrawnIds[] = {0x7A01, 0x7A02, 0x7A03};
// Counts the draws, also those past the end of the table. A test sets it to 0 before use and reads
// it afterwards as the number of ids that were asked for.
int drawnIdNext = 0;
quint64 nextDrawnId()
{
    // The index stops at 2, so a fourth draw would return 0x7A03 again instead of reading past the
    // table.
    return kDrawnIds[qMin(drawnIdNext++, 2)];
}

// A controller as the program builds one at start; it counts its own ticks
// and idle hooks.
class StartingController : public AppController
{
public:
    StartingController(DeviceManager* devices, MeasurementController* measurements)
        : AppController(devices, measurements)
    {
        // Counting the timeouts of the timer itself lets a test wait for a number of ticks rather
        // than for a span of time, which would mean fewer ticks on a loaded machine.
        connect(&scheduleTimer, &QTimer::timeout, this, [this] { ++ticks; });
    }
    void idleHook() override { ++hooks; }
    int ticks = 0;
    int hooks = 0;
};

// A scheduling set-up of its own beside the rig's, built as the program
// builds one: registry, interface manager, the record controller first,
// then a plain controller; one simulated device on an in-process link.
struct SchedulingSetUp
{
    // The order of the members matters: the registry takes the addresses of the model and the
    // measurements, so they are built before it and, as members go in reverse order, destroyed
    // after it.
    DevicesModel model;
    MeasurementController measurements;
    DeviceManager registry{&measurements, &model, nullptr, nullptr};
    std::unique_ptr<SimulatedDevice> device; // outlives the link the manager owns
    std::unique_ptr<InterfaceManager> manager;
    std::unique_ptr<RecordController> record;
    std::unique_ptr<AppController> controller;
    quint64 serial = 0;

    explicit SchedulingSetUp(quint64 deviceSerial)
        : serial(deviceSerial)
    {
        manager.reset(new InterfaceManager());
        manager->stopScan();
        // The registry and the manager are made known to each other in both directions before the
        // first controller is built on the registry.
        registry.setInterfaceManager(manager.get());
        manager->setDeviceManager(&registry);
        // Being built first makes the record controller the one that routes the frames, which is
        // why laterSetUpsDrainTheirQueuesInOrder destroys exactly this one to take the router
        // away.
        record.reset(new RecordController(&registry, &measurements));
        controller.reset(new AppController(&registry, &measurements));
    }
    ~SchedulingSetUp()
    {
        // The controllers go while the manager and the registry they work with still exist, in
        // reverse order of their construction. The registry itself is destroyed only after this
        // body, so its pointer to the manager is cleared here and its destructor does not meet a
        // deleted object.
        controller.reset();
        record.reset();
        manager.reset();
        registry.setInterfaceManager(nullptr);
    }
    bool addDevice()
    {
        device.reset(new SimulatedDevice(serial));
        auto* link = new TestLink(QStringLiteral("ttySETUP%1").arg(serial, 0, 16), RemoteInterface::USB, 3);
        // The queued connection hands a written request to the device only when the event loop
        // runs, so an answer cannot come back from inside the write that asked for it. The answer
        // takes the direct way and enters the link in the thread that emits it.
        QObject::connect(link, &TestLink::wrote, device.get(), &SimulatedDevice::receive, Qt::QueuedConnection);
        QObject::connect(device.get(), &SimulatedDevice::output, link, &TestLink::receive, Qt::DirectConnection);
        // The link is registered before it is connected, so the manager already knows it when it
        // comes up. From then on the manager owns it, which is why only a plain pointer is kept
        // here.
        if (!manager->registerNewInterface(link))
            return false;
        link->connectNow();
        // True means that the device has been identified and is online in the registry, so a
        // request for it can be queued at once. After five seconds without that the result is
        // false.
        return QTest::qWaitFor([&] { return registry.getDeviceOnline(serial); }, 5000);
    }
};

// Queues `count` state queries for `serial` through `controller` and
// records the order in which they complete.
std::shared_ptr<QList<int>> queueStateQueries(AppController* controller, quint64 serial, int count)
{
    // The list is shared with the connected slots, which run long after this function has
    // returned. Each slot holds its own copy of the pointer, so the list lives as long as any of
    // them can still write to it.
    auto order = std::make_shared<QList<int>>();
    for (int i = 0; i < count; ++i) {
        auto* query = new GetState(serial);
        // The position is captured by value: if the second query queued finishes first, the list
        // begins with 1, and the comparison with firstNumbers() fails.
        QObject::connect(query, &Message::messageDone, [order, i] { order->append(i); });
        // One refused request ends the set-up with a null pointer, which the callers check before
        // they wait for completions that could never add up.
        if (!controller->scheduleMessage(query))
            return nullptr;
    }
    return order;
}

// Gives the order of completion expected of queueStateQueries(): a count of 3 gives 0, 1, 2.
QList<int> firstNumbers(int count)
{
    QList<int> numbers;
    for (int i = 0; i < count; ++i)
        numbers << i;
    return numbers;
}

} // namespace

// The slots share one rig for the whole run. QtTest calls cleanup() after every test function and
// every data row, also a failed one, so the rig is reset between them. Counters of the controllers
// can still hold earlier events, so tests compare differences, not totals.
class AppControllerTest : public QObject
{
    Q_OBJECT
    ControllerRig* rig = nullptr;

    // The serial is written before the device is added, so it is set even when the result is null.
    // A device is returned only once the registry reports it online; callers must check for null,
    // as neither a failed set-up nor five seconds without the device coming online stops the test
    // by itself.
    SimulatedDevice* addDevice(quint64* serial)
    {
        *serial = nextSerial++;
        SimulatedDevice* device = rig->addDevice(*serial);
        if (device == nullptr || !QTest::qWaitFor([&] { return rig->devices()->getDeviceOnline(*serial); }, 5000))
            return nullptr;
        return device;
    }

private slots:
    void initTestCase()
    {
        // The session and the setting are in place before the rig is asked for the first time,
        // since its controllers are built on them.
        freshSession();
        writeRawSetting("selectedApp", 2);
        rig = &ControllerRig::instance();
    }
    void cleanup()
    {
        // The storage threads are drained after the reset, so work that the reset still hands to
        // them is finished before the next test starts.
        rig->reset();
        drainStorageThreads();
    }

    void onlyTheOwnerSendsAQueueHead()
    {
        quint64 a = 0, b = 0;
        SimulatedDevice* devA = addDevice(&a);
        SimulatedDevice* devB = addDevice(&b);
        QVERIFY(devA && devB);
        // With its ticks paused the first controller leaves its own request at the head of the
        // queue, which is the state that the second controller must respect.
        rig->first()->pauseTicks();

        QVERIFY(rig->first()->scheduleMessage(new GetState(a)));
        QVERIFY(rig->second()->scheduleMessage(new GetFirmware(a)));
        auto* other = new GetBatVoltage(b);
        QSignalSpy otherDone(other, &Message::messageDone);
        QVERIFY(rig->second()->scheduleMessage(other));
        // The answer from device b proves that the second controller's ticks have run. Without
        // this wait the empty list of device a could merely mean that nothing had been sent yet.
        QVERIFY(otherDone.wait(5000));
        // The second controller's own request for the other device went out;
        // its request behind the first controller's head did not.
        QCOMPARE(tagsSeen(*devB), QList<QByteArray>{"<GetBatVoltage>"});
        QVERIFY(tagsSeen(*devA).isEmpty());
        // Both requests show up through the second controller although it queued only one of them:
        // the queue belongs to the device, not to a controller.
        QCOMPARE(rig->second()->scheduledMessages(a).size(), 2);

        rig->first()->resumeTicks();
        QTRY_COMPARE(tagsSeen(*devA), (QList<QByteArray>{"<GetState>", "<GetFirmware>"}));
    }

    void requestQueuedBehindAnActiveOneGoesOutInTheAnswerCheck()
    {
        quint64 a = 0;
        SimulatedDevice* device = addDevice(&a);
        QVERIFY(device);
        rig->first()->pauseTicks();
        rig->second()->pauseTicks();
        auto* head = new GetState(a);
        // The request is sent directly instead of being queued, because with the ticks paused
        // nothing would take it from the queue. It is therefore active already when the next one
        // is queued.
        rig->first()->sendMessageAndListenForAnswer(head, false);
        QVERIFY(rig->first()->scheduleMessage(new GetFirmware(a)));
        // No tick runs: only the answer check can send the second request.
        QTRY_COMPARE(tagsSeen(*device), (QList<QByteArray>{"<GetState>", "<GetFirmware>"}));
    }

    void silentRequestIsWrittenTwentyTimesThenFails()
    {
        quint64 a = 0;
        SimulatedDevice* device = addDevice(&a);
        QVERIFY(device);
        device->setSilent(true);
        auto* silent = new GetState(a);
        silent->setRetryTime(100); // well above a tick, so no period passes without its re-send
        QSignalSpy timeouts(silent, &Message::messageTimeout);
        QSignalSpy failed(silent, &Message::messageFailed);
        // The counter runs on across the tests, so only its growth from here says something about
        // this request.
        const quint64 timedOutBefore = rig->first()->getMessagesTimedOut();
        QVERIFY(rig->first()->scheduleMessage(silent));
        QTRY_COMPARE_WITH_TIMEOUT(failed.count(), 1, 20000);
        // Twenty writes are the first one and 19 re-sends. Each of the first 19 periods without an
        // answer ends in messageTimeout and a new write; the twentieth ends in messageFailed
        // instead.
        QCOMPARE(timeouts.count(), 19);
        QTRY_COMPARE(device->count("<GetState>"), 20);
        const QList<quint8> numbers = device->numbersSeen("<GetState>");
        // A set of size 1 means that all twenty writes carried the same message number: a re-send
        // repeats the request and does not count as a new one.
        QCOMPARE(QSet<quint8>(numbers.begin(), numbers.end()).size(), 1);
        // Outcome signals reach the first sender, whoever re-sent.
        QCOMPARE(rig->first()->getMessagesTimedOut() - timedOutBefore, quint64(19));
    }

    // Without the mend, a request that failed by time-out stays active and
    // holds every later request of its device until a frame arrives.
    void failedRequestNoLongerBlocksItsDevice_data()
    {
        QTest::addColumn<bool>("withFollower");
        QTest::newRow("request behind it") << true;
        QTest::newRow("nothing behind it") << false;
    }
    void failedRequestNoLongerBlocksItsDevice()
    {
        QFETCH(bool, withFollower);
        quint64 a = 0;
        SimulatedDevice* device = addDevice(&a);
        QVERIFY(device);
        // Only the answers to this tag are held back. The device still answers <GetFirmware>, so
        // the request behind the failed one can finish.
        device->dropAnswer("<GetState>");
        auto* silent = new GetState(a);
        silent->setRetryTime(2);
        // The guard turns null when the request is deleted, which shows that a failed request is
        // disposed of and not merely taken off the list.
        QPointer<Message> guard(silent);
        QSignalSpy failed(silent, &Message::messageFailed);
        // A re-send by any controller's tick makes it the owner that reports idle.
        QSignalSpy idleRecord(rig->record(), &AppController::isIdle);
        QSignalSpy idleFirst(rig->first(), &AppController::isIdle);
        QSignalSpy idleSecond(rig->second(), &AppController::isIdle);
        // The retry period is so short that it is open which controller re-sent last and so
        // reports idle. The sum over all three shows that exactly one of them did, once.
        const auto idle = [&] { return idleRecord.count() + idleFirst.count() + idleSecond.count(); };
        QVERIFY(rig->first()->scheduleMessage(silent));
        if (withFollower)
            QVERIFY(rig->first()->scheduleMessage(new GetFirmware(a)));
        QTRY_COMPARE_WITH_TIMEOUT(failed.count(), 1, 10000);
        if (withFollower)
            QTRY_COMPARE(device->count("<GetFirmware>"), 1);
        // One report is expected in both rows. With a follower it comes after the follower's
        // answer, as the failure alone does not leave the device without work.
        QTRY_COMPARE(idle(), 1);
        QTRY_VERIFY(rig->first()->activeMessages(a).isEmpty());
        flushDeletes();
        QVERIFY(guard.isNull());
        // Checked again after the deletion, since disposing of the request must not bring a second
        // report.
        QCOMPARE(idle(), 1);
    }

    // Without the mend, dropped requests keep their retry timers and fail
    // later into their controllers' slots.
    void flushedRequestsAreReleasedSilently()
    {
        quint64 a = 0;
        SimulatedDevice* device = addDevice(&a);
        QVERIFY(device);
        device->setSilent(true);
        // The second controller must not send on its own, so that one request is active and the
        // other still queued when the flush comes.
        rig->second()->pauseTicks();
        auto* active = new GetState(a);
        active->setRetryTime(3);
        auto* queued = new GetBatVoltage(a);
        QPointer<Message> activeGuard(active), queuedGuard(queued);
        QVERIFY(rig->first()->scheduleMessage(active));
        QTRY_COMPARE(rig->first()->activeMessages(a).size(), 1);
        QVERIFY(rig->second()->scheduleMessage(queued));
        QList<QSignalSpy*> spies;
        for (Message* m : {static_cast<Message*>(active), static_cast<Message*>(queued)}) {
            // Four spies for each request in a fixed order: 0 to 3 watch the active one and 4 to 7
            // the queued one, each time for time-out, failure, abort and completion. The index
            // checks below rest on this order.
            spies << new QSignalSpy(m, &Message::messageTimeout) << new QSignalSpy(m, &Message::messageFailed)
                  << new QSignalSpy(m, &Message::messageAborted) << new QSignalSpy(m, &Message::messageDone);
        }
        const quint64 abortedBefore = rig->first()->getMessagesAborted() + rig->second()->getMessagesAborted();
        // With so short a retry time the active request may already have timed out before the
        // flush, so the count up to here is kept and only growth after it would be wrong.
        const int timeoutsBefore = spies.at(0)->count();

        auto* fresh = new GetFirmware(a);
        // With true as the second argument the new request replaces all that the device had,
        // active or queued, including what another controller sent. The other controller's request
        // leaves the active list within this call.
        QVERIFY(rig->second()->scheduleMessage(fresh, true));
        QCOMPARE(rig->first()->activeMessages(a).size(), 0);
        QCOMPARE(rig->first()->scheduledMessages(a), QList<Message*>{fresh});
        flushDeletes();
        QVERIFY(activeGuard.isNull());
        QVERIFY(queuedGuard.isNull());
        QCOMPARE(spies.at(0)->count(), timeoutsBefore); // no time-out after the flush
        // Their outcome signals were cut before the disposal: nobody hears the abort.
        for (int i = 1; i < spies.size(); ++i) {
            // Index 4 is the time-out spy of the queued request and is left out. Indexes 1 to 3
            // and 5 to 7 must all have stayed at zero.
            if (i != 4)
                QCOMPARE(spies.at(i)->count(), 0);
        }
        QCOMPARE(rig->first()->getMessagesAborted() + rig->second()->getMessagesAborted(), abortedBefore);
        qDeleteAll(spies);
    }

    void refusedQueueing()
    {
        LogCapture capture;
        auto* unknown = new GetState(0xdead0001);
        QVERIFY(!rig->first()->scheduleMessage(unknown));
        // A serial that the registry has never seen is refused without a log line. Only a device
        // that is known but offline, as in the second half, gets one.
        QCOMPARE(capture.count("unknown or offline for message: "), 0);
        // A refused request stays with the caller, who has to delete it; only an accepted one
        // passes to the lists.
        delete unknown;

        quint64 a = 0;
        QVERIFY(addDevice(&a));
        QVERIFY(rig->disconnect(a));
        auto* offline = new GetState(a);
        QVERIFY(!rig->first()->scheduleMessage(offline));
        // The serial is logged in hexadecimal without a prefix, followed by the tag of the refused
        // request.
        QCOMPARE(capture.count(QStringLiteral("Device with serial %1 unknown or offline for message: <GetState>")
                                   .arg(QString::number(a, 16))),
                 1);
        delete offline;
    }

    void idleComesOnceFromTheOwner()
    {
        quint64 a = 0;
        QVERIFY(addDevice(&a));
        QSignalSpy idleFirst(rig->first(), &AppController::isIdle);
        QSignalSpy idleSecond(rig->second(), &AppController::isIdle);
        QVERIFY(rig->second()->scheduleMessage(new GetState(a)));
        QTRY_COMPARE(idleSecond.count(), 1);
        QCOMPARE(idleFirst.count(), 0);
        // Flushing when nothing is left to flush is no end of work, so the count of reports must
        // stay at one. The events are processed before the check so that a queued report would be
        // seen.
        rig->first()->FlushAllMessages();
        QCoreApplication::processEvents();
        QCOMPARE(idleFirst.count() + idleSecond.count(), 1);
    }

    // Idle is the end of work: a controller that has had none reports none,
    // however often it ticks, also with a device connected.
    void noIdleReportAtStart()
    {
        quint64 a = 0;
        QVERIFY(addDevice(&a));
        LogCapture log;
        StartingController fresh(rig->devices(), rig->measurements());
        QSignalSpy idle(&fresh, &AppController::isIdle);
        // Twenty ticks give the controller ample occasion to report. Checking right after its
        // construction would prove nothing, as no tick would have run.
        QTRY_VERIFY(fresh.ticks >= 20);
        QCOMPARE(idle.count(), 0);
        QCOMPARE(fresh.hooks, 0);
        QCOMPARE(log.count(" is idle "), 0);
    }

    void frameFromDeviceWithoutActiveRequestRunsNoCheck()
    {
        quint64 a = 0;
        QVERIFY(addDevice(&a));
        QSignalSpy idle(rig->first(), &AppController::isIdle);
        QSignalSpy count(rig->first(), &AppController::numberOfMessagesChanged);
        // The slot is called directly, as if the frame had been routed here. The first call names
        // a connected device without an active request, the second a serial of 0 that belongs to
        // no device; neither may lead to an idle report or a new task count.
        rig->first()->receivedMessageFromDevice(a, frame(3, "<SndState>", QByteArray(1, 2)));
        rig->first()->receivedMessageFromDevice(0, frame(3, "<SndState>", QByteArray(1, 2)));
        QCOMPARE(idle.count(), 0);
        QCOMPARE(count.count(), 0);
    }

    void disconnectAbortsTowardsTheFirstSender()
    {
        quint64 a = 0;
        SimulatedDevice* device = addDevice(&a);
        QVERIFY(device);
        device->setSilent(true);
        auto* active = new GetState(a);
        QVERIFY(rig->first()->scheduleMessage(active));
        QTRY_COMPARE(rig->first()->activeMessages(a).size(), 1);
        auto* queued = new GetFirmware(a);
        QVERIFY(rig->second()->scheduleMessage(queued));
        QSignalSpy activeAborted(active, &Message::messageAborted);
        QSignalSpy queuedAborted(queued, &Message::messageAborted);
        // Taken after the request has become active, so the growth covers the disconnect alone.
        const quint64 before = rig->first()->getMessagesAborted();
        QVERIFY(rig->disconnect(a));
        QTRY_COMPARE(activeAborted.count(), 1);
        // The queued request emits its abort signal as well, and the spy hears it. The
        // controller's counter still grows by one only, because the outcome slots are connected
        // when a request is sent.
        QCOMPARE(queuedAborted.count(), 1);
        // Only the sent one had slots connected: to its first sender.
        QCOMPARE(rig->first()->getMessagesAborted() - before, quint64(1));
        QVERIFY(rig->first()->activeMessages(a).isEmpty());
        QVERIFY(rig->first()->scheduledMessages(a).isEmpty());
    }

    void flushAllWithASlotQueueingAgainDoesNotDeadlock()
    {
        quint64 a = 0;
        SimulatedDevice* device = addDevice(&a);
        QVERIFY(device);
        device->setSilent(true);
        auto* active = new GetState(a);
        QVERIFY(rig->first()->scheduleMessage(active));
        QTRY_COMPARE(rig->first()->activeMessages(a).size(), 1);
        Message* again = nullptr;
        // The slot runs inside FlushAllMessages() and calls back into the scheduling. It would
        // hang there if the flush still held a lock on the lists while it aborts the requests.
        connect(active, &Message::messageAborted, rig->first(), [&, a] {
            again = new GetFirmware(a);
            rig->first()->scheduleMessage(again);
        });
        QSignalSpy count(rig->first(), &AppController::numberOfMessagesChanged);
        rig->first()->FlushAllMessages();
        // This is set without any event loop run after the flush, so it proves that the slot was
        // called from within it.
        QVERIFY(again != nullptr);
        // The request queued during the flush is not swept away by it, and the task count reported
        // last must already include it.
        QCOMPARE(rig->first()->scheduledMessages(a), QList<Message*>{again});
        QVERIFY(!count.isEmpty());
        QCOMPARE(count.last().at(0).toInt(), fullTaskSum());
    }

    void listenersGetEachChunkOnceOnTheParseThread()
    {
        quint64 a = 0;
        SimulatedDevice* device = addDevice(&a);
        QVERIFY(device);
        QCOMPARE(rig->second()->parseThread()->objectName(), QStringLiteral("liveParseThread_AppController"));
        LogCapture capture;
        auto headerSeen = std::make_shared<ChunkRecord>();
        auto streamSeen = std::make_shared<ChunkRecord>();
        auto* header = new ChunkListener(a, headerSeen);
        auto* stream = new ChunkListener(a, streamSeen);
        // Deleted on the parse thread: seen through an atomic flag.
        auto headerGone = std::make_shared<std::atomic<bool>>(false);
        // The direct connection sets the flag in whichever thread deletes the listener. The flag
        // is shared so that it outlives the listener, and atomic because the test thread reads it.
        connect(
            header, &QObject::destroyed, header, [headerGone] { *headerGone = true; }, Qt::DirectConnection);
        rig->first()->addListeningMessage(header);
        rig->first()->addListeningMessage(stream);
        rig->first()->addListeningMessage(stream); // listed once
        QCOMPARE(rig->first()->parseThread()->objectName(), QStringLiteral("liveParsingThread"));
        // Adding a listener moves it to the parse thread, so its parsing and its deletion happen
        // there and not in the test's thread.
        QCOMPARE(header->thread(), rig->first()->parseThread());
        // Each of the three calls logs a line, the repeated one too, but the list holds the two
        // listeners only once each.
        QCOMPARE(capture.count("liveParsingThread: "), 3);
        QCOMPARE(rig->first()->listeningMessages(a).size(), 2);

        device->push("one");
        QTRY_COMPARE(streamSeen->seen(), QList<QByteArray>{"one"});
        // No wait is needed here: the header listener was added first and is served first, so once
        // the second listener has the chunk, the first has it as well.
        QCOMPARE(headerSeen->seen(), QList<QByteArray>{"one"});
        device->push("END");
        QTRY_COMPARE(streamSeen->seen(), (QList<QByteArray>{"one", "END"}));
        QCOMPARE(headerSeen->seen(), (QList<QByteArray>{"one", "END"}));
        // Both were done at that chunk: removed and disposed of.
        QTRY_VERIFY(rig->first()->listeningMessages(a).isEmpty());
        QTRY_VERIFY(headerGone->load());
    }

    // The number in the first column picks the call in deviceOperations(), and the tags are the
    // full sequence that each of the two devices must then receive. A new row needs its own case
    // there; a number without one would send nothing and time out.
    void deviceOperations_data()
    {
        QTest::addColumn<int>("operation");
        QTest::addColumn<QList<QByteArray>>("tags");
        using Tags = QList<QByteArray>;
        // clang-format off
        QTest::newRow("deleteEventLog") << 0 << Tags{"<DeleteBlock>"};
        QTest::newRow("storeSettings") << 1 << Tags{"<StoreSettings>"};
        QTest::newRow("setFeature") << 2 << Tags{"<SetFeature>"};
        QTest::newRow("setPowerManager") << 3 << Tags{"<SetPowerMan>"};
        QTest::newRow("rebootAllDevicesToFirmware") << 4 << Tags{"<Reboot>"};
        QTest::newRow("powerOffAllDevices") << 5 << Tags{"<PowerOff>"};
        QTest::newRow("deleteMeasurementsOnAllDevices") << 6 << Tags{"<DelMeas>"};
        QTest::newRow("requestDeviceState") << 7
            << Tags{"<GetLastAddr>", "<GetIsCharging>", "<GetState>", "<GetBatVoltage>", "<GetFeatures>"};
        QTest::newRow("requestDecaConfig") << 8 << Tags{"<GetDecaEUI>", "<GetDecaNID>"};
        // Setting the role takes two feature changes, followed by the same five queries as
        // requestDeviceState sends.
        QTest::newRow("setDecaRole") << 9
            << Tags{"<SetFeature>", "<SetFeature>", "<GetLastAddr>", "<GetIsCharging>", "<GetState>",
                    "<GetBatVoltage>", "<GetFeatures>"};
        // clang-format on
    }
    void deviceOperations()
    {
        QFETCH(int, operation);
        QFETCH(QList<QByteArray>, tags);
        quint64 a = 0, b = 0;
        SimulatedDevice* devA = addDevice(&a);
        SimulatedDevice* devB = addDevice(&b);
        QVERIFY(devA && devB);
        // The value is changed only after the device has come online, so the registry can hold
        // 0x10 only if the feature query of this test fetched it.
        devA->features = 0x10; // seen again by the feature query
        AppController* c = rig->second();
        // Operations 7 to 9 address one device and are called for each serial. The others, in the
        // second switch, are called once and must reach both devices by themselves.
        for (quint64 serial : {a, b}) {
            switch (operation) {
            case 7:
                c->requestDeviceState(serial);
                break;
            case 8:
                c->requestDecaConfig(serial);
                break;
            case 9:
                // The role call takes the serial as hexadecimal text, not as a number.
                c->setDecaRole(QString::number(serial, 16), true);
                break;
            default:
                break;
            }
        }
        switch (operation) {
        case 0:
            c->deleteEventLog();
            break;
        case 1:
            c->storeSettings();
            break;
        case 2:
            c->setFeature(INDEX_FEATURE_RECORD, true);
            break;
        case 3:
            c->setPowerManager(1);
            break;
        case 4:
            c->rebootAllDevicesToFirmware();
            break;
        case 5:
            c->powerOffAllDevices();
            break;
        case 6:
            c->deleteMeasurementsOnAllDevices();
            break;
        default:
            break;
        }
        QTRY_COMPARE(tagsSeen(*devA), tags);
        QTRY_COMPARE(tagsSeen(*devB), tags);
        QTRY_VERIFY(c->activeMessages(a).isEmpty() && c->activeMessages(b).isEmpty());
        if (operation == 0) {
            // Block 2 of unit 0.
            QCOMPARE(devA->requests("<DeleteBlock>").first().payload, QByteArray::fromHex("00000200"));
        }
        if (operation == 7)
            QTRY_COMPARE(rig->devices()->getDeviceBySerial(a)->getDeviceFeatures(), quint64(0x10));
        // The mask keeps bits 27 and 28 only. Equality with bit 27 alone means that the first of
        // them is set and the other one cleared, whatever other features the device has.
        if (operation == 9)
            QCOMPARE(devA->features & ((1ULL << 27) | (1ULL << 28)), 1ULL << 27);
    }

    void stateOfAnOfflineDeviceQueuesNothing()
    {
        quint64 a = 0;
        QVERIFY(addDevice(&a));
        QVERIFY(rig->disconnect(a));
        // The device is still known to the registry here, only offline; the call must drop the
        // queries silently instead of queueing them for a later connection.
        rig->second()->requestDeviceState(a);
        QVERIFY(rig->second()->scheduledMessages(a).isEmpty());
    }

    void firmwareDependentQueries_data()
    {
        QTest::addColumn<QString>("firmware");
        QTest::addColumn<bool>("asksAddress");
        // clang-format off
        QTest::newRow("cut-off date") << "170608104229Q" << false;
        QTest::newRow("later") << "170608104230Q" << true;
        QTest::newRow("later MERLA") << "180101120000K2TF" << false;
        QTest::newRow("not a number") << "17x608104230Q" << false;
        // clang-format on
    }
    void firmwareDependentQueries()
    {
        QFETCH(QString, firmware);
        QFETCH(bool, asksAddress);
        quint64 a = 0;
        SimulatedDevice* device = addDevice(&a);
        QVERIFY(device);
        device->firmware = firmware;
        LogCapture capture;
        rig->second()->requestDeviceFirmware(a);
        // The address query is queued only when the firmware answer has arrived, so the test first
        // waits for some request and then for both lists to run empty. Looking at the lists alone
        // could pass before anything was sent.
        QTRY_VERIFY(!tagsSeen(*device).isEmpty());
        QTRY_VERIFY(rig->second()->activeMessages(a).isEmpty() && rig->second()->scheduledMessages(a).isEmpty());
        QCOMPARE(device->count("<GetBtAddr>"), asksAddress ? 1 : 0);
        QCOMPARE(capture.count("Fatal: Invalid FW revision parsed", QtCriticalMsg), firmware.startsWith("17x") ? 1 : 0);
    }

    void chargingCurrentIsAskedAfterTheFirmwareDate_data()
    {
        QTest::addColumn<QString>("firmware");
        QTest::addColumn<bool>("charging");
        QTest::addColumn<int>("asked");
        // clang-format off
        QTest::newRow("cut-off date")   << "180227103500Q" << true  << 0;
        QTest::newRow("a second later") << "180227103501Q" << true  << 1;
        QTest::newRow("not charging")   << "190101000000Q" << false << 0;
        QTest::newRow("not a number")   << "1802x7103501Q" << true  << 0;
        // clang-format on
    }
    void chargingCurrentIsAskedAfterTheFirmwareDate()
    {
        QFETCH(QString, firmware);
        QFETCH(bool, charging);
        QFETCH(int, asked);
        quint64 a = 0;
        SimulatedDevice* device = addDevice(&a);
        QVERIFY(device);
        // The firmware and the charging state are put into the registry directly, because the
        // choice of queries is made from what is stored there when requestDeviceState() is called.
        rig->devices()->updateDeviceFirmware(a, firmware);
        rig->devices()->updateIsCharging(a, charging);
        device->clearCounters();
        rig->second()->requestDeviceState(a);
        // The queries go out in a fixed order with this one at the end. Once it has been received,
        // a charging current query that is still missing will not come any more.
        QTRY_COMPARE(device->count("<GetFeatures>"), 1); // the last of the queries
        QCOMPARE(device->count("<GetChgCurrent>"), asked);
    }

    // A re-send by another controller's tick makes that controller the owner
    // (its answer check and idle report), while the outcome signals stay with
    // the controller that first sent the request.
    void retryResentByAnotherControllerMovesOwnershipOnly()
    {
        quint64 a = 0;
        SimulatedDevice* device = addDevice(&a);
        QVERIFY(device);
        // Only the first answer is dropped, so the request times out once and its one re-send is
        // answered.
        device->dropAnswer("<GetState>", 1);
        auto* request = new GetState(a);
        // Long enough for the ticks to be paused before the re-send and for
        // its answer to arrive before another, also on a loaded machine.
        request->setRetryTime(1000);
        QSignalSpy done(request, &Message::messageDone);
        QSignalSpy idleFirst(rig->first(), &AppController::isIdle);
        QSignalSpy idleSecond(rig->second(), &AppController::isIdle);
        QSignalSpy idleRecord(rig->record(), &AppController::isIdle);
        const quint64 doneFirst = rig->first()->getMessagesDone();
        const quint64 doneSecond = rig->second()->getMessagesDone();
        const quint64 timeoutsFirst = rig->first()->getMessagesTimedOut();
        QVERIFY(rig->first()->scheduleMessage(request));
        // The first controller must have sent the request before its ticks are paused, as
        // otherwise it would never go out and would have no first sender to report to.
        QTRY_COMPARE(device->count("<GetState>"), 1);
        rig->first()->pauseTicks(); // the re-send must come from another controller's tick
        QTRY_COMPARE_WITH_TIMEOUT(done.count(), 1, 5000);
        QCOMPARE(device->count("<GetState>"), 2);
        QCOMPARE(device->resends("<GetState>"), 1);
        QCOMPARE(rig->first()->getMessagesDone() - doneFirst, quint64(1));
        QCOMPARE(rig->second()->getMessagesDone() - doneSecond, quint64(0));
        QCOMPARE(rig->first()->getMessagesTimedOut() - timeoutsFirst, quint64(1));
        // The re-send may come from either of the controllers that still tick, so one report from
        // the two together is all that can be expected. The paused first controller must stay
        // quiet although it gets the outcome.
        QTRY_COMPARE(idleSecond.count() + idleRecord.count(), 1);
        QCOMPARE(idleFirst.count(), 0);
    }

    void disconnectDisposesActiveThenListeningThenScheduled()
    {
        quint64 a = 0;
        SimulatedDevice* device = addDevice(&a);
        QVERIFY(device);
        device->setSilent(true);
        auto* active = new GetState(a);
        QVERIFY(rig->first()->scheduleMessage(active));
        QTRY_COMPARE(rig->first()->activeMessages(a).size(), 1);
        auto* listener = new ChunkListener(a, std::make_shared<ChunkRecord>());
        rig->first()->addListeningMessage(listener);
        auto* queued = new GetFirmware(a);
        QVERIFY(rig->second()->scheduleMessage(queued));
        QStringList order;
        // Direct connections run the slots within the emission, so the list shows the order of the
        // aborts themselves. Queued ones would show the order of delivery, which can differ as the
        // listener lives on the parse thread.
        connect(
            active, &Message::messageAborted, this, [&] { order << "active"; }, Qt::DirectConnection);
        connect(
            listener, &Message::messageAborted, this, [&] { order << "listening"; }, Qt::DirectConnection);
        connect(
            queued, &Message::messageAborted, this, [&] { order << "scheduled"; }, Qt::DirectConnection);
        QSignalSpy idleFirst(rig->first(), &AppController::isIdle);
        QSignalSpy idleSecond(rig->second(), &AppController::isIdle);
        LogCapture log;
        QVERIFY(rig->disconnect(a));
        QTRY_COMPARE(order, (QStringList{"active", "listening", "scheduled"}));
        QVERIFY(rig->first()->listeningMessages(a).isEmpty());
        // No idle report after a disconnect.
        QCoreApplication::processEvents();
        QCOMPARE(idleFirst.count() + idleSecond.count(), 0);
        QCOMPARE(log.count(" is idle "), 0);
    }

    void requeuedMultiPartRequestTakesTurnsAtTheTail()
    {
        quint64 a = 0;
        SimulatedDevice* device = addDevice(&a);
        QVERIFY(device);
        device->clearCounters();
        rig->first()->pauseTicks(); // all three are queued before the first goes out
        auto* multi = new MultiPartState(a, 3);
        QSignalSpy done(multi, &Message::messageDone);
        QVERIFY(rig->first()->scheduleMessage(multi));
        QVERIFY(rig->first()->scheduleMessage(new GetFirmware(a)));
        QVERIFY(rig->first()->scheduleMessage(new GetBatVoltage(a)));
        rig->first()->resumeTicks();
        QTRY_COMPARE(done.count(), 1);
        // The queue starts as state, firmware, voltage. The answer to the first part puts the
        // state query behind the voltage query, so the two others go out before the second part.
        // By then the queue is empty, and the third part follows directly.
        const QList<QByteArray> expected{"<GetState>", "<GetFirmware>", "<GetBatVoltage>", "<GetState>", "<GetState>"};
        QTRY_COMPARE(tagsSeen(*device), expected);
        // Each part goes out as a new request, with a number of its own.
        const QList<quint8> numbers = device->numbersSeen("<GetState>");
        QCOMPARE(QSet<quint8>(numbers.begin(), numbers.end()).size(), 3);
    }

    void unacceptedFrameDisposesOnlyOfAbortingRequests_data()
    {
        QTest::addColumn<bool>("aborting");
        QTest::newRow("asked to abort") << true;
        QTest::newRow("still waiting") << false;
    }
    void unacceptedFrameDisposesOnlyOfAbortingRequests()
    {
        QFETCH(bool, aborting);
        quint64 a = 0;
        SimulatedDevice* device = addDevice(&a);
        QVERIFY(device);
        device->setSilent(true);
        auto* waiting = new GetState(a);
        QPointer<Message> guard(waiting);
        QSignalSpy aborted(waiting, &Message::messageAborted);
        QVERIFY(rig->first()->scheduleMessage(waiting));
        // The frame must meet an active request; one still in the queue would not be looked at by
        // the answer check.
        QTRY_COMPARE(rig->first()->activeMessages(a).size(), 1);
        if (aborting)
            waiting->abort();
        // A frame that the waiting request does not take: another tag and number.
        QSignalSpy frames(rig->devices(), &DeviceManager::receivedMessageFromDevice);
        device->push(frame(quint8(0xEE), "<SndFirmware>", QByteArray(16, 'x')));
        // The count shows that the frame has passed the registry. Only then does processing the
        // events give the answer check its turn, so the unchanged state in the second row is a
        // real result and not one read too early.
        QTRY_COMPARE(frames.count(), 1);
        QCoreApplication::processEvents(); // the routing controller's answer check
        QCOMPARE(aborted.count(), aborting ? 1 : 0);
        if (aborting)
            QVERIFY(rig->first()->activeMessages(a).isEmpty());
        else
            QCOMPARE(rig->first()->activeMessages(a), QList<Message*>{waiting});
    }

    void idleIsLoggedByItsController()
    {
        quint64 a = 0;
        QVERIFY(addDevice(&a));
        QSignalSpy idle(rig->second(), &AppController::isIdle);
        LogCapture log;
        QVERIFY(rig->second()->scheduleMessage(new GetState(a)));
        QTRY_COMPARE(idle.count(), 1);
        QCOMPARE(log.count(" Appcontroller  AppController  is idle "), 1);
    }

    void beltScanListenerLeavesWhenItsAnswerTimeHasPassed()
    {
        quint64 a = 0;
        QVERIFY(addDevice(&a));
        AppController* c = rig->second();
        c->startBtleScanning();
        // The listener is in place when the call returns, without the event loop having run.
        QCOMPARE(c->listeningMessages(a).size(), 1);
        QPointer<Message> scan(c->listeningMessages(a).first());
        // What the parser's answer timer reports when its time has passed.
        QMetaObject::invokeMethod(
            scan.data(), [scan] { emit static_cast<ParseBtleScan*>(scan.data())->answerTimePassed(scan.data()); });
        QTRY_VERIFY(c->listeningMessages(a).isEmpty());
    }

    void generateNewMeasurementWithoutDevices()
    {
        // With no device to tell, the measurement must still get a valid id and be entered on the
        // host side.
        const quint64 id = rig->second()->generateNewMeasurement();
        QVERIFY(id != 0);
        QVERIFY(rig->measurements()->getMeasurementOnHostById(id) != nullptr);
    }

    // A new measurement must not take over the data of one already on disk.
    void newMeasurementDrawsAgainWhileTheIdIsInUse()
    {
        quint64 a = 0;
        SimulatedDevice* device = addDevice(&a);
        QVERIFY(device);
        const QString dataPath = QueltoHelper::getInstance()->getDataPath();
        // The two ids are taken in different ways, 0x7A01 by a directory and 0x7A02 by a file.
        // Both must count as in use; names on disk are the id in lower-case hexadecimal.
        QVERIFY(QDir().mkpath(dataPath + "7a01"));
        QVERIFY(writeFile(dataPath + "7a02.nxm", "kept"));
        drawnIdNext = 0;
        LogCapture log;
        AppController* c = rig->second();
        c->setMeasurementIdSource(&nextDrawnId);
        const quint64 id = c->generateNewMeasurement();
        // The source is taken back before the first check, because a failed check leaves the
        // function and later tests would go on drawing from the fixed table.
        c->setMeasurementIdSource(nullptr);

        QCOMPARE(id, quint64(0x7A03));
        // Two ids are rejected with one warning each, and the third draw is the first free one. No
        // more draws may follow it.
        QCOMPARE(drawnIdNext, 3);
        QCOMPARE(log.count("is in use, drawing another", QtWarningMsg), 2);
        QVERIFY(rig->measurements()->getMeasurementOnHostById(0x7A03) != nullptr);
        QVERIFY(rig->measurements()->getMeasurementOnHostById(0x7A01) == nullptr);
        QVERIFY(rig->measurements()->getMeasurementOnHostById(0x7A02) == nullptr);
        QTRY_COMPARE(device->count("<SetMeasID>"), 1);
        // The device gets the id that was finally chosen, as eight bytes with the highest first,
        // and not one of the rejected ones.
        QCOMPARE(device->requests("<SetMeasID>").first().payload, be64(0x7A03));
        QCOMPARE(readFile(dataPath + "7a02.nxm"), QByteArray("kept"));
    }

    void beltScanListensBeforeTheScanStarts()
    {
        quint64 a = 0;
        SimulatedDevice* device = addDevice(&a);
        QVERIFY(device);
        AppController* c = rig->second();
        QSignalSpy belts(c, &AppController::HeartBeltFound);
        c->startBtleScanning();
        // The listener and the request are both there on return and nothing has been sent yet, as
        // no events have run. An answer can therefore not arrive before somebody listens for it.
        QCOMPARE(c->listeningMessages(a).size(), 1);
        QCOMPARE(c->scheduledMessages(a).size(), 1);
        QTRY_COMPARE(tagsSeen(*device), QList<QByteArray>{"<StartBtleScan>"});
        device->push(btleScanFrame(9, btleScanLine("A0B1C2D3E4F5", "t3", -67, "Belt 7")));
        QTRY_COMPARE(belts.count(), 1);
        // The signal carries the address of the belt as its first argument and the name as its
        // fourth, both as given in the scan line.
        QCOMPARE(belts.at(0).at(0).toString(), QStringLiteral("A0B1C2D3E4F5"));
        QCOMPARE(belts.at(0).at(3).toString(), QStringLiteral("Belt 7"));
        // Done after its frame: gone from the device's listeners.
        QTRY_VERIFY(c->listeningMessages(a).isEmpty());
    }

    // Without the mend, every recount walks every queued request.
    void taskCountFollowsEveryStepIncrementally()
    {
        quint64 a = 0, b = 0;
        SimulatedDevice* devA = addDevice(&a);
        SimulatedDevice* devB = addDevice(&b);
        QVERIFY(devA && devB);
        // Device b never answers, so its requests pile up and are re-sent, while those of device a
        // drain. The count has to be right for both kinds of change.
        devB->setSilent(true);
        QSignalSpy count(rig->first(), &AppController::numberOfMessagesChanged);
        QSignalSpy countSecond(rig->second(), &AppController::numberOfMessagesChanged);
        // The fixed seed gives the same sequence of actions in every run, so a step that fails can
        // be reached again.
        QRandomGenerator random(42);
        for (int step = 0; step < 200; ++step) {
            // Values 0 to 5 queue a state query, 6 queues a voltage query that first flushes the
            // device, and 7 flushes everything. 8 and 9 do nothing but give the event loop up to 2
            // ms for sends and answers.
            const int action = random.bounded(10);
            const quint64 serial = random.bounded(2) ? a : b;
            RigController* controller = random.bounded(2) ? rig->first() : rig->second();
            if (action < 6)
                controller->scheduleMessage(new GetState(serial));
            else if (action < 7)
                controller->scheduleMessage(new GetBatVoltage(serial), true);
            else if (action < 8)
                controller->FlushAllMessages();
            const QSignalSpy& spy = controller == rig->first() ? count : countSecond;
            // The last reported value is compared only directly after a step that changed the
            // lists, before any events run. A controller that has not reported yet has nothing to
            // compare.
            if (!spy.isEmpty() && action < 8)
                QCOMPARE(spy.last().at(0).toInt(), fullTaskSum());
            // Sends, answers and re-sends happen between the steps.
            QCoreApplication::processEvents(QEventLoop::AllEvents, action < 8 ? 0 : 2);
        }
        // Asks for a report at the end, so the last value is current even if the final steps
        // changed the lists without this controller reporting.
        rig->first()->updateNumberOfTasks();
        QCOMPARE(count.last().at(0).toInt(), fullTaskSum());
    }
    // Without the mend, the first controller ever built routed every frame
    // for good: a set-up built later in the same process (or after its
    // router went) had no controller checking its answers, and its queue
    // stalled behind its first request.
    void laterSetUpsDrainTheirQueuesInOrder_data()
    {
        QTest::addColumn<bool>("routerGoesFirst");
        QTest::newRow("two set-ups one after the other") << false;
        QTest::newRow("routing controller destroyed before the queue drains") << true;
    }
    void laterSetUpsDrainTheirQueuesInOrder()
    {
        QFETCH(bool, routerGoesFirst);
        constexpr int kRequests = 50;
        // The set-up is built and destroyed inside the loop, so the second round runs with new
        // controllers in a process where the first ones are already gone.
        for (int round = 0; round < 2; ++round) {
            SchedulingSetUp setUp(nextSerial++);
            QVERIFY2(setUp.addDevice(), qPrintable(QStringLiteral("set-up %1").arg(round + 1)));
            // The router goes before the first request is queued, so all fifty answers have to be
            // checked without it.
            if (routerGoesFirst)
                setUp.record.reset();
            const auto order = queueStateQueries(setUp.controller.get(), setUp.serial, kRequests);
            QVERIFY(order);
            QTRY_COMPARE(order->size(), kRequests);
            QCOMPARE(*order, firstNumbers(kRequests));
            QCOMPARE(setUp.device->count("<GetState>"), kRequests);
            // The completion signal can come before the request has left the active list, hence
            // the wait. The queue needs none, as every request had been taken from it before it
            // could complete.
            QTRY_VERIFY(setUp.controller->activeMessages(setUp.serial).isEmpty());
            QVERIFY(setUp.controller->scheduledMessages(setUp.serial).isEmpty());
        }
    }

    // Queued at once and drained by the ticks and answer checks: each one
    // written once, answered once, in the order queued.
    void longQueueDrainsEveryRequestOnceInOrder()
    {
        constexpr int kRequests = 4000;
        quint64 a = 0;
        SimulatedDevice* device = addDevice(&a);
        QVERIFY(device);
        device->clearCounters();
        const auto order = queueStateQueries(rig->first(), a, kRequests);
        QVERIFY(order);
        QTRY_COMPARE_WITH_TIMEOUT(order->size(), kRequests, 300000);
        QCOMPARE(*order, firstNumbers(kRequests));
        QCOMPARE(device->count("<GetState>"), kRequests);
        // Without a single re-send, the number of writes equals the number of requests because
        // each was answered in time, not because of repeats that happened to add up.
        QCOMPARE(device->resends("<GetState>"), 0);
        QTRY_VERIFY(rig->first()->activeMessages(a).isEmpty());
        QVERIFY(rig->first()->scheduledMessages(a).isEmpty());
        // Requests that were released but not yet deleted are freed here, so the thousands of them
        // do not weigh on the next test.
        flushDeletes();
    }

    // Without the mend, a request whose controller was destroyed stayed at
    // the head of its device's queue, where no tick sends it: everything
    // queued behind it waited for ever.
    void goneControllersRequestsLeaveTheQueue()
    {
        quint64 a = 0;
        SimulatedDevice* device = addDevice(&a);
        QVERIFY(device);
        auto* gone = new RigController(rig->devices(), rig->measurements());
        // The paused ticks keep the request at the head of the queue until its controller is
        // deleted; otherwise it might already have been sent and answered.
        gone->pauseTicks();
        auto* orphan = new GetState(a);
        QSignalSpy orphanAborted(orphan, &Message::messageAborted);
        QVERIFY(gone->scheduleMessage(orphan));
        auto* behind = new GetFirmware(a);
        QSignalSpy behindDone(behind, &Message::messageDone);
        QVERIFY(rig->first()->scheduleMessage(behind));
        delete gone;
        // The destructor itself aborts the request, so the count is right immediately, before any
        // events have run.
        QCOMPARE(orphanAborted.count(), 1);
        QTRY_COMPARE(behindDone.count(), 1);
        // The orphan was never written. It left the queue with its controller, and the request
        // behind it moved up and was sent by the first controller.
        QCOMPARE(tagsSeen(*device), QList<QByteArray>{"<GetFirmware>"});
        flushDeletes();
    }
};

QUELTO_TEST_CLASS(AppControllerTest)

} // namespace QUELTO_TEST_FILE

#include "tst_AppController.moc"
