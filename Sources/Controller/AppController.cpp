/*
 * Queues requests per device serial, sends them and matches what comes back to the request waiting
 * for it. scheduleMessage files a request in the scheduled list; on a timer tick
 * sendScheduledMessages writes the head to the device and moves it to the active list, where
 * incoming frames are offered to it until it is done, fails or aborts. Listeners skip the queue
 * and are fed raw chunks. Controllers share these lists, so the controller noted on a message
 * decides who checks it and who drops it. One controller per device manager takes the manager's
 * signals and passes the data to the owners. The query methods at the end build requests, wire
 * their answers to the device manager and queue them.
 */
#include "Controller/AppController.h"

#include "Communication/Messages/Message.h"
#include "Communication/Messages/ParseBtleScan.h"
#include "Communication/Messages/FlashMaintenance.h"
#include "Communication/Messages/FlashTables.h"
#include "Communication/Messages/Queries.h"
#include "Communication/Messages/Requests.h"
#include "Controller/DeviceManager.h"
#include "Controller/MeasurementController.h"
#include "Datalayer/FlashAddress.h"
#include "Datalayer/Measurement.h"
#include "FirmwareCommon/FirmwareEnums.h"
#include "Datalayer/QueltoteDevice.h"
#include "Helper.h"
#include "Log/LoggingCategories.h"
#include "QueltoHelper.h"

#include <QHash>
#include <QMutexLocker>
#include <QPointer>
#include <QThread>

// ---- MessageLists --------------------------------------------------------------

MessageLists* MessageLists::instance()
{
    // The lock is taken on each call, so two threads that ask first at the same moment still get
    // one and the same object.
    static QMutex creation;
    static MessageLists* lists = nullptr;
    QMutexLocker lock(&creation);
    if (lists == nullptr)
        lists = new MessageLists(); // lives as long as the process
    return lists;
}

// The weight is stored because iterationsLeft can change while the request waits. Queued with 5
// left it adds 5, and 5 is taken back later even if only 3 are left by then, so the sum cannot
// drift.
void MessageLists::countQueued(Message* message)
{
    const int weight = message->iterationsLeft();
    queuedTasks += weight;
    queuedWeights.insert(message, weight);
}

void MessageLists::uncountQueued(Message* message)
{
    // A request queued twice has two entries; find gives one of them, so one call takes back one
    // count. A request without an entry changes nothing, which makes a repeated call harmless to
    // the sum.
    auto it = queuedWeights.find(message);
    if (it == queuedWeights.end())
        return;
    queuedTasks -= it.value();
    queuedWeights.erase(it);
}

// Goes together with emptying the scheduled lists for all devices; called alone it would leave
// queued requests that no longer count.
void MessageLists::uncountAllQueued()
{
    queuedWeights.clear();
    queuedTasks = 0;
}

// ---- AppController --------------------------------------------------------------

bool AppController::devManagerSlotsConnected = false;

namespace {
// Controllers live on the GUI thread only: these need no lock.
QHash<DeviceManager*, AppController*>& routers()
{
    // A static inside the function is built at its first use, so it does not depend on the order
    // in which other files set up their globals.
    static QHash<DeviceManager*, AppController*> map;
    return map;
}

// In the order they were built.
QList<AppController*>& liveControllers()
{
    static QList<AppController*> list;
    return list;
}
// A request fills its tag while it is composed; one never written yet is
// asked to fill it, so the log line names it.
QString tagOf(Message* message)
{
    if (message->getCommandToken().isEmpty())
        message->BeforeComposeHook();
    return message->getCommandToken();
}
} // namespace

AppController::AppController(DeviceManager* deviceManager, MeasurementController* measurements, QObject* parent)
    : QObject(parent)
    , devManager(deviceManager)
    , measurementController(measurements)
    , activeMessageList(MessageLists::instance()->getActiveMessageList())
    , scheduledMessageList(MessageLists::instance()->getScheduledMessageList())
    , listeningMessageList(MessageLists::instance()->getListeningMessageList())
{
    // Timeouts are delivered by the event loop, so no tick can run while the rest of this
    // constructor is still at work.
    scheduleTimer.setInterval(3);
    connect(&scheduleTimer, &QTimer::timeout, this, &AppController::sendScheduledMessages);
    scheduleTimer.start();

    liveControllers().append(this);
    // A later controller of a manager that already has a router only joins the list above, where
    // the destructor of the router looks for its successor.
    if (devManager != nullptr && !routers().contains(devManager))
        takeOverRouting();

    // Named while only the base is built: every controller's thread bears this name.
    liveParseThread = new QThread();
    liveParseThread->setObjectName(QStringLiteral("liveParseThread_") + AppController::staticMetaObject.className());
    // The default run of a QThread is an event loop; calls queued to objects living on this thread
    // need it.
    liveParseThread->start(QThread::InheritPriority);
}

AppController::~AppController()
{
    scheduleTimer.stop();
    // Must come before the search for a successor below, or this controller could find itself and
    // take the routing back.
    liveControllers().removeOne(this);
    if (devManager != nullptr && routers().value(devManager) == this) {
        // This also drops the destroyed handler from takeOverRouting, because that lambda was
        // connected with this controller as its context.
        disconnect(devManager, nullptr, this, nullptr);
        routers().remove(devManager);
        for (AppController* next : qAsConst(liveControllers())) {
            if (next->devManager == devManager) {
                next->takeOverRouting();
                break;
            }
        }
    }
    // Another device manager may still have its router, so the flag follows the whole map instead
    // of simply being cleared.
    devManagerSlotsConnected = !routers().isEmpty();
    // No other controller sends or checks what this one owns: left listed,
    // a queued head of its would hold its device's queue for ever and an
    // answer would be handed to a controller that is gone.
    for (MessageMap* lists : {&scheduledMessageList, &activeMessageList}) {
        for (auto it = lists->begin(); it != lists->end(); ++it) {
            QList<Message*>& list = it.value();
            // Walking from the back keeps the indexes still to be visited valid when removeAt
            // shifts the entries behind i.
            for (int i = list.size() - 1; i >= 0; --i) {
                Message* message = list.at(i);
                if (message->getController() != this)
                    continue;
                list.removeAt(i);
                if (lists == &scheduledMessageList)
                    MessageLists::instance()->uncountQueued(message);
                // Its slots here belong to a controller half taken down.
                disconnect(message, nullptr, this, nullptr);
                // The owner is cleared before the disposal, so code reached from there finds no
                // controller instead of this dying one.
                message->setController(nullptr);
                message->disposalHook();
            }
        }
    }
    // Listeners living on the parse thread go with it.
    for (auto it = listeningMessageList.begin(); it != listeningMessageList.end(); ++it) {
        QList<Message*>& list = it.value();
        for (int i = list.size() - 1; i >= 0; --i) {
            if (list.at(i)->getController() == this) {
                Message* message = list.takeAt(i);
                // Called through the meta-object system, deleteLater runs in the thread the
                // listener lives on and not in this one.
                QMetaObject::invokeMethod(message, "deleteLater");
            }
        }
    }
    liveParseThread->quit();
    // A QThread must not be deleted while it runs, so the destructor blocks here until the
    // thread's event loop has ended.
    liveParseThread->wait();
    delete liveParseThread;
}

// Needs a device manager that is not null; the constructor and the destructor both check this
// before they call it.
void AppController::takeOverRouting()
{
    routers().insert(devManager, this);
    devManagerSlotsConnected = true;
    // UniqueConnection makes a repeated take-over harmless here: a doubled connection would handle
    // each frame, chunk and disconnect twice.
    connect(devManager, &DeviceManager::deviceDisconnected, this, &AppController::clearMessageLists,
            Qt::UniqueConnection);
    connect(devManager, &DeviceManager::receivedMessageFromDevice, this, &AppController::receivedMessageFromDevice,
            Qt::UniqueConnection);
    connect(devManager, &DeviceManager::receivedDataFromDevice, this, &AppController::receivedDataFromDevice,
            Qt::UniqueConnection);
    // A manager that goes before its controllers leaves no entry behind for
    // a later one built at the same address.
    DeviceManager* routed = devManager;
    // When destroyed is emitted only the QObject part of the manager is left, so the handler uses
    // the captured pointer as a map key and never follows it.
    connect(devManager, &QObject::destroyed, this, [this, routed] {
        if (routers().value(routed) == this)
            routers().remove(routed);
        devManagerSlotsConnected = !routers().isEmpty();
    });
}

// The index operator adds an empty list for a serial it has not seen, so merely asking makes the
// map grow. Paths that only want to look, such as checkPendingMessages, use constFind instead. The
// reference points into the shared map, so changes to it are seen by the other controllers.
QList<Message*>& AppController::activeMessages(quint64 serial)
{
    return activeMessageList[serial];
}

QList<Message*>& AppController::scheduledMessages(quint64 serial)
{
    return scheduledMessageList[serial];
}

QList<Message*>& AppController::listeningMessages(quint64 serial)
{
    return listeningMessageList[serial];
}

// The null receiver cuts the four outcome signals off from whoever listens, not just from
// controllers. It has to happen before disposalHook, so that an outcome emitted during the
// disposal reaches nobody.
void AppController::releaseDropped(Message* message)
{
    QObject::disconnect(message, &Message::messageDone, nullptr, nullptr);
    QObject::disconnect(message, &Message::messageFailed, nullptr, nullptr);
    QObject::disconnect(message, &Message::messageTimeout, nullptr, nullptr);
    QObject::disconnect(message, &Message::messageAborted, nullptr, nullptr);
    message->disposalHook();
}

// Returns false for a null request, an unknown device or an offline one, and then no list holds
// the request: it stays with the caller. On true the lists hold it until it is disposed of.
// Requests made in this class go through queueOrRelease, which handles the refusal.
bool AppController::scheduleMessage(Message* message, bool flushOldCommands)
{
    if (message == nullptr)
        return false;
    // Set before the device is checked, so a refused request carries this controller as well.
    message->setController(this);
    qCDebug(quSetup).noquote() << " schedule message " << message->metaObject()->className() << " for controller "
                               << metaObject()->className();
    const quint64 serial = message->getDeviceSerial();
    QueltoteDevice* device = devManager ? devManager->getDeviceBySerial(serial) : nullptr;
    if (device == nullptr)
        return false;
    if (!device->getOnline()) {
        qCDebug(quSetup).noquote().nospace()
            << "Device with serial " << serialText(serial) << " unknown or offline for message: " << tagOf(message);
        return false;
    }
    QList<Message*>& scheduled = scheduledMessages(serial);
    QList<Message*>& active = activeMessages(serial);
    if (flushOldCommands) {
        // The flush covers the device's requests from all controllers. They are copied and the
        // lists emptied before the first disposal, so code reached from a disposal finds empty
        // lists and cannot dispose of a request a second time.
        const QList<Message*> dropped = scheduled + active;
        // Only queued requests have a stored weight. With weights 1, 1 and 4 in the queue the
        // count drops by 6 here; active requests are counted afresh at each recount.
        for (Message* old : scheduled)
            MessageLists::instance()->uncountQueued(old);
        scheduled.clear();
        active.clear();
        devManager->clearDeviceDataBuffers(serial);
        for (Message* old : dropped) {
            // The new request may itself have been in one of the old lists; it is queued again
            // below and must stay alive.
            if (old != message)
                releaseDropped(old);
        }
    }
    scheduled.append(message);
    MessageLists::instance()->countQueued(message);
    updateNumberOfTasks();
    return true;
}

void AppController::sendScheduledMessages()
{
    // The serials come from the scheduled map, whose entries stay after their list has run empty.
    // That is how a request that already left the queue is still visited for its retry; removing
    // empty entries would end the retries.
    const QList<quint64> serials = scheduledMessageList.keys();
    for (quint64 serial : serials) {
        QList<Message*>& active = activeMessages(serial);
        // Sending can append to the active list, so the loop walks a copy.
        const QList<Message*> activeCopy = active;
        for (Message* message : activeCopy) {
            // A retry is not tied to the owner: whichever controller ticks first resends the
            // request, and sendMessageAndListenForAnswer then makes that controller the owner.
            if (message->getController() != nullptr && message->wantsToRetry())
                sendMessageAndListenForAnswer(message, true);
        }
        QList<Message*>& scheduled = scheduledMessages(serial);
        // With the limit at 1, one active request gives 1 < 1, so the queue waits; with none, 0 <
        // 1 lets the head go. A head queued by another controller is left for that controller's
        // tick and holds back what stands behind it.
        if (active.size() < maxActiveMessages && !scheduled.isEmpty()) {
            Message* head = scheduled.first();
            if (head->getController() == this) {
                // A head that was written is in the active list before it leaves the queue, so the
                // recount in removeScheduledMessage still includes it and the total does not dip
                // in between.
                sendMessageAndListenForAnswer(head, false);
                removeScheduledMessage(head);
            }
        }
    }
}

// Serves first sends and retries alike. Apart from the offline case below, the request ends up
// active with its retry timer running from the moment of the write.
void AppController::sendMessageAndListenForAnswer(Message* message, bool isARetry)
{
    message->setController(this);
    message->setIsARetry(isARetry);
    const quint64 serial = message->getDeviceSerial();
    if (serial == 0)
        return;
    if (devManager == nullptr || !devManager->getDeviceOnline(serial)) {
        qCDebug(quSetup).noquote().nospace()
            << "Device with serial " << serialText(serial) << " unknown or offline for message: " << tagOf(message);
        // A resend that finds the device gone still counts: the request
        // fails after its time-outs instead of waiting for ever.
        if (isARetry && !message->retryTimerRunning())
            message->startRetryTimer();
        return;
    }
    QList<Message*>& active = activeMessages(serial);
    // Retries pass here again. UniqueConnection does not work for the lambda in
    // connectMessageSlots, so without this flag each resend would add one more retire call.
    if (!message->slotsConnected()) {
        connectMessageSlots(message);
        message->setSlotsConnected(true);
    }
    devManager->writeToDevice(serial, message->Compose());
    qCDebug(quSetup).noquote() << "Message " << message << message->getCommandToken() << " was written to device ";
    message->startRetryTimer();
    // A retry is listed already; a second entry would survive the single removeOne at its end and
    // block the device's queue.
    if (!active.contains(message))
        active.append(message);
}

// Sends without waiting for an answer: no retry timer, no entry in the active list and so no frame
// offered to the message. The caller keeps it and must release it.
void AppController::sendMessage(Message* message)
{
    if (devManager == nullptr)
        return;
    devManager->writeToDevice(message->getDeviceSerial(), message->Compose());
    qCDebug(quSetup).noquote() << "Message " << message << message->getCommandToken() << " was written to device ";
}

// The outcome slots are virtual and connected by member pointer, so an override in a subclass is
// the one that gets called.
void AppController::connectMessageSlots(Message* message)
{
    connect(message, &Message::messageDone, this, &AppController::messageDone, Qt::UniqueConnection);
    connect(message, &Message::messageFailed, this, &AppController::messageFailed, Qt::UniqueConnection);
    connect(message, &Message::messageAborted, this, &AppController::messageAborted, Qt::UniqueConnection);
    connect(message, &Message::messageTimeout, this, &AppController::messageTimeout, Qt::UniqueConnection);
    // Connected after the failure slot, so the first sender's failure
    // handling runs first; the request then leaves at the next turn of the
    // event loop unless an answer check disposed of it already.
    QPointer<Message> guarded(message);
    connect(message, &Message::messageFailed, this, [this, guarded](qulonglong) {
        // Queued so that the code emitting messageFailed has returned before the request is
        // disposed of. If this controller is destroyed first, Qt drops the pending call.
        QMetaObject::invokeMethod(
            this,
            [this, guarded] {
                // The QPointer turns null if the request was deleted between the failure and this
                // call.
                if (!guarded.isNull())
                    retireFailedMessage(guarded.data());
            },
            Qt::QueuedConnection);
    });
}

// Checks everything again because time has passed since the failure: a flush, a disconnect or an
// answer check may have taken the request off the list, and then it has been dealt with.
void AppController::retireFailedMessage(Message* message)
{
    const quint64 serial = message->getDeviceSerial();
    auto it = activeMessageList.find(serial);
    if (it == activeMessageList.end() || !it.value().contains(message) || !message->failed())
        return;
    // Read before disposalHook, after which the message must not be touched. A retry may have
    // moved the request to a controller other than the one that connected the failure slot.
    AppController* owner = message->getController() ? message->getController() : this;
    it.value().removeOne(message);
    message->disposalHook();
    owner->updateNumberOfTasks();
    owner->checkIdle();
    // Sends the next queued request at once instead of waiting for the coming tick.
    owner->sendScheduledMessages();
}

void AppController::removeScheduledMessage(Message* message)
{
    {
        // The inner block frees the mutex before updateNumberOfTasks locks it again; QMutex is not
        // recursive, so holding it any longer would deadlock.
        QMutexLocker lock(&scheduledMessageMutex);
        QList<Message*>& scheduled = scheduledMessages(message->getDeviceSerial());
        if (scheduled.removeOne(message))
            MessageLists::instance()->uncountQueued(message);
    }
    updateNumberOfTasks();
}

// Does not send the next request itself; the following tick finds the free place and does so.
void AppController::removeActiveMessage(Message* message)
{
    qCDebug(quSetup).noquote() << "Message " << message->metaObject()->className()
                               << " done, remove from active list. Controller: " << metaObject()->className();
    activeMessages(message->getDeviceSerial()).removeOne(message);
    message->disposalHook();
    updateNumberOfTasks();
    checkIdle();
}

// Counts requests over all devices and controllers, not iterations: one queued request with 10
// iterations left gives 1 here but adds 10 in updateNumberOfTasks.
int AppController::numberOfScheduledMessages()
{
    QMutexLocker lock(&scheduledMessageMutex);
    int sum = 0;
    for (auto it = scheduledMessageList.cbegin(); it != scheduledMessageList.cend(); ++it)
        sum += it.value().size();
    return sum;
}

int AppController::numberOfActiveMessages()
{
    QMutexLocker lock(&activeMessageMutex);
    int sum = 0;
    for (auto it = activeMessageList.cbegin(); it != activeMessageList.cend(); ++it)
        sum += it.value().size();
    return sum;
}

// Idle means that the shared lists are empty, so requests of other controllers hold the signal
// back too, while listeners do not. It is not limited to the change to idle: two calls in a row on
// empty lists emit isIdle twice.
void AppController::checkIdle()
{
    // FlushAllMessages holds both mutexes while it disposes, and the counting below would lock
    // them again on the same thread.
    if (flushing)
        return;
    if (numberOfScheduledMessages() == 0 && numberOfActiveMessages() == 0) {
        idleHook();
        qCDebug(quSetup).noquote() << " Appcontroller " << metaObject()->className() << " is idle ";
        emit isIdle();
    }
}

// Adds the kept sum of the queued weights to what the active requests still have to do. Queued
// weights 1 and 4 and an active request with 2 iterations left give 7.
void AppController::updateNumberOfTasks()
{
    // The flush recounts once it is done and its locks are free.
    if (flushing)
        return;
    qint64 sum = 0;
    {
        // FlushAllMessages takes the two locks in this same order; keep it that way, since
        // opposite orders could deadlock.
        QMutexLocker scheduledLock(&scheduledMessageMutex);
        QMutexLocker activeLock(&activeMessageMutex);
        sum = MessageLists::instance()->scheduledTasks();
        for (auto it = activeMessageList.cbegin(); it != activeMessageList.cend(); ++it) {
            for (Message* message : it.value())
                sum += message->iterationsLeft();
        }
    }
    // Emitted after the locks are released, so a connected slot may call the counting methods.
    emit numberOfMessagesChanged(int(sum));
}

// Empty here; checkIdle calls it just before it emits isIdle, so an override runs ahead of the
// connected slots.
void AppController::idleHook()
{
}

// ---- frames ------------------------------------------------------------------------

void AppController::receivedMessageFromDevice(quint64 serial, QByteArray frame)
{
    if (serial == 0)
        return;
    checkPendingMessages(serial, frame);
}

// Runs on the routing controller. It gathers the distinct owners first and then calls each once,
// so an owner with two active requests does not check the same frame twice.
void AppController::checkPendingMessages(quint64 serial, const QByteArray& frame)
{
    auto it = activeMessageList.constFind(serial);
    if (it == activeMessageList.constEnd())
        return;
    const QList<Message*> copy = it.value();
    QList<AppController*> owners;
    for (Message* message : copy) {
        AppController* owner = message->getController();
        if (owner == nullptr || owners.contains(owner))
            continue;
        owners << owner;
        qCDebug(quSetup).noquote() << " controller " << metaObject()->className()
                                   << " check message: " << message->metaObject()->className();
    }
    for (AppController* owner : owners)
        owner->checkPendingMessagesPrivate(serial, frame);
}

// An aborting request is disposed of without seeing the frame. One that accepts the frame is
// disposed of when done, queued again when it asks for that, and otherwise stays active for
// further frames. The verdicts are collected first and the lists changed only after the loop.
void AppController::checkPendingMessagesPrivate(quint64 serial, const QByteArray& frame)
{
    const QList<Message*> copy = activeMessages(serial);
    QList<Message*> toDispose;
    QList<Message*> toRequeue;
    for (Message* message : copy) {
        if (message->getController() != this || message->getDeviceSerial() != serial)
            continue;
        bool dispose = false;
        if (message->wantsToAbort()) {
            dispose = true;
        } else if (message->tryToParse(frame)) {
            if (message->done())
                dispose = true;
            else if (message->reschedule())
                toRequeue << message;
        }
        // Failure wins over a wish to be queued again. Taking the request out of toRequeue keeps
        // it from being scheduled after it was disposed of.
        if (!dispose && message->failed()) {
            dispose = true;
            toRequeue.removeAll(message);
        }
        if (dispose)
            toDispose << message;
    }
    for (Message* message : toDispose) {
        activeMessages(serial).removeOne(message);
        message->disposalHook();
    }
    for (Message* message : toRequeue) {
        // It must leave the active list before it queues again, or it would fill the one active
        // place and block its own next send. It joins at the tail: with B and C waiting, A comes
        // back as B, C, A, so long requests take turns with others.
        activeMessages(serial).removeOne(message);
        scheduleMessage(message, false);
    }
    updateNumberOfTasks();
    checkIdle();
    // Comes last, when finished requests have freed their places, so the next one leaves without
    // waiting for a tick.
    sendScheduledMessages();
}

// ---- listeners ---------------------------------------------------------------------

void AppController::addListeningMessage(Message* message)
{
    message->setController(this);
    message->registerWorkerThread(liveParseThread, QStringLiteral("liveParsingThread"));
    qCDebug(quThreading) << "liveParsingThread: " << liveParseThread;
    QList<Message*>& list = listeningMessages(message->getDeviceSerial());
    // A listener entered twice would be given each chunk twice.
    if (!list.contains(message))
        list.append(message);
}

void AppController::receivedDataFromDevice(quint64 serial, QByteArray chunk)
{
    if (serial == 0)
        return;
    checkListeningMessages(serial, chunk);
}

// Works like checkPendingMessages: a controller with three listeners on this device is called once
// and hands the chunk to all three.
void AppController::checkListeningMessages(quint64 serial, const QByteArray& chunk)
{
    auto it = listeningMessageList.constFind(serial);
    if (it == listeningMessageList.constEnd())
        return;
    const QList<Message*> copy = it.value();
    QList<AppController*> owners;
    for (Message* message : copy) {
        AppController* owner = message->getController();
        if (owner != nullptr && !owners.contains(owner))
            owners << owner;
    }
    for (AppController* owner : owners)
        owner->checkListeningMessagesPrivate(serial, chunk);
}

void AppController::checkListeningMessagesPrivate(quint64 serial, const QByteArray& chunk)
{
    const QList<Message*> copy = listeningMessages(serial);
    for (Message* message : copy) {
        if (message->getController() == this && message->getDeviceSerial() == serial)
            message->tryToParseStream(chunk);
    }
    // A second pass over the copy, since removal changes the list. A listener that gets done only
    // after this check is taken out at a later chunk.
    for (Message* message : copy) {
        if (message->done())
            removeListeningMessage(message);
    }
}

void AppController::removeListeningMessage(Message* message)
{
    if (message == nullptr)
        return;
    QList<Message*>& list = listeningMessages(message->getDeviceSerial());
    // A scan can be reported both by its timeout signal and by the done check; only the call that
    // finds it in the list disposes of it.
    if (!list.removeOne(message))
        return;
    message->disposalHook();
    updateNumberOfTasks();
}

// Only builds and wires the scan. The caller has to pass it to addListeningMessage, because
// removeListeningMessage disposes of listed messages only.
ParseBtleScan* AppController::getBtleScan(quint64 serial)
{
    auto* scan = new ParseBtleScan(serial);
    connect(scan, &ParseBtleScan::HeartBeltFound, this, &AppController::HeartBeltFound);
    connect(scan, &ParseBtleScan::answerTimePassed, this, &AppController::removeListeningMessage);
    return scan;
}

// ---- outcome slots -----------------------------------------------------------------

void AppController::messageDone(qulonglong serial)
{
    // The outcome slots only count and log. Taking the request off its list is done elsewhere, by
    // checkPendingMessagesPrivate or retireFailedMessage.
    Q_UNUSED(serial)
    ++messagesDone;
    qCDebug(quSetup).noquote() << " Appcontroller, message " << sender() << " done.";
}

void AppController::messageFailed(qulonglong serial)
{
    Q_UNUSED(serial)
    ++messagesFailed;
    qCDebug(quSetup).noquote() << " Appcontroller, message " << sender() << " failed.";
}

void AppController::messageAborted(qulonglong serial)
{
    Q_UNUSED(serial)
    ++messagesAborted;
    qCDebug(quSetup).noquote() << " Appcontroller, message " << sender() << " aborted.";
}

void AppController::messageTimeout(qulonglong serial)
{
    // A time-out is not final: a request can time out several times before it fails, so this count
    // can exceed the number of requests.
    Q_UNUSED(serial)
    ++messagesTimedOut;
    qCDebug(quSetup).noquote() << " Appcontroller, message " << sender() << " timeout.";
}

// ---- clearing ------------------------------------------------------------------------

void AppController::clearMessageLists(qulonglong serial)
{
    qCDebug(quSetup).noquote() << " Clearing message lists: " << serialText(serial);
    clearMessageList(activeMessages(serial));
    clearMessageList(listeningMessages(serial));
    QList<Message*>& scheduled = scheduledMessages(serial);
    // clearMessageList knows nothing of the weights, so they are taken back while the list still
    // names its requests.
    for (Message* message : scheduled)
        MessageLists::instance()->uncountQueued(message);
    clearMessageList(scheduled);
    updateNumberOfTasks();
}

void AppController::clearMessageList(QList<Message*>& list)
{
    if (list.isEmpty())
        return;
    qCDebug(quSetup).noquote() << " deleting all elements of list: " << &list;
    // Each request leaves the list before its disposal, and the list is asked again on each round,
    // so one appended by a disposal is taken out as well.
    while (!list.isEmpty()) {
        Message* message = list.takeLast();
        qCDebug(quSetup).noquote() << " remove message: " << message << " from list " << &list;
        message->disposalHook();
    }
}

// Empties the queued and active lists of all devices and controllers; listeners stay. Code reached
// from the disposals must not call methods of this controller that lock these mutexes, such as
// removeScheduledMessage.
void AppController::FlushAllMessages()
{
    {
        QMutexLocker scheduledLock(&scheduledMessageMutex);
        QMutexLocker activeLock(&activeMessageMutex);
        // Taken out first: a request queued by a slot the disposals reach
        // lands in the fresh lists and survives the flush.
        MessageMap scheduled;
        scheduled.swap(scheduledMessageList);
        // Zeroed before the disposals, so that a request queued during them is counted from a
        // clean start and keeps its weight.
        MessageLists::instance()->uncountAllQueued();
        MessageMap active;
        active.swap(activeMessageList);
        flushing = true;
        for (auto it = scheduled.begin(); it != scheduled.end(); ++it) {
            QList<Message*>& list = it.value();
            while (!list.isEmpty())
                list.takeLast()->disposalHook();
        }
        for (auto it = active.begin(); it != active.end(); ++it) {
            QList<Message*>& list = it.value();
            while (!list.isEmpty())
                list.takeLast()->disposalHook();
        }
        flushing = false;
    }
    updateNumberOfTasks();
}

// ---- device queries ------------------------------------------------------------------

void AppController::requestDeviceState(quint64 serial)
{
    if (devManager == nullptr || !devManager->getDeviceOnline(serial))
        return;
    auto* lastAddress = new GetLastAddress(serial);
    // Answers go straight to the device manager. The connection is made before queueOrRelease,
    // which marks a refused request for deletion.
    connect(lastAddress, &GetLastAddress::gotLastAdress, devManager, &DeviceManager::updateDeviceMemoryLevel);
    queueOrRelease(lastAddress);
    auto* charging = new GetIsCharging(serial);
    connect(charging, &GetIsCharging::gotIsCharging, devManager, &DeviceManager::updateIsCharging);
    queueOrRelease(charging);
    auto* state = new GetState(serial);
    connect(state, &GetState::gotDeviceState, devManager, &DeviceManager::updateDeviceState);
    queueOrRelease(state);
    auto* voltage = new GetBatVoltage(serial);
    connect(voltage, &GetBatVoltage::gotBatVoltage, devManager, &DeviceManager::updateDeviceBatVoltage);
    queueOrRelease(voltage);
    QueltoteDevice* device = devManager->getDeviceBySerial(serial);
    // This is the charging state stored so far; the GetIsCharging queued above has not been
    // answered yet. A device that has just begun to charge is asked for its current on a later
    // call.
    if (device != nullptr && device->getIsCharging()) {
        bool ok = false;
        // The first 12 characters are read as one number. 180227103500 itself is not above the
        // bound and is left out, 180227103501 passes, and text that is not a number clears ok and
        // skips the query.
        const quint64 revision = device->getFirmware().left(12).toULongLong(&ok, 10);
        if (ok && revision > 180227103500ULL) {
            auto* current = new GetChgCurrent(serial);
            connect(current, &GetChgCurrent::gotChargingCurrent, devManager, &DeviceManager::updateChargingCurrent);
            queueOrRelease(current);
        }
    }
    auto* features = new GetFeatures(serial);
    connect(features, &GetFeatures::gotDeviceFeatures, devManager, &DeviceManager::updateDeviceFeatures);
    queueOrRelease(features);
}

// A QML number is a double and exact only up to 2^53, so the 64-bit serial comes as hex text.
void AppController::requestDeviceStateQml(QString serial)
{
    requestDeviceState(Helper::quint64FromHexString(serial));
}

void AppController::requestDeviceFirmware(quint64 serial)
{
    auto* firmware = new GetFirmware(serial);
    connect(firmware, &GetFirmware::gotFirmwareRevision, devManager, &DeviceManager::updateDeviceFirmware);
    // Connected second: with direct connections, slots run in the order of connecting, so the
    // manager has taken in the revision before the follow-up queries are chosen.
    connect(firmware, &GetFirmware::gotFirmwareRevision, this, &AppController::scheduleFwRevDependentInitialQueries);
    queueOrRelease(firmware);
}

void AppController::requestBluetoothAddress(quint64 serial)
{
    auto* address = new GetBtAddress(serial);
    connect(address, &GetBtAddress::gotBtAddress, devManager, &DeviceManager::updateDeviceBtAddress);
    queueOrRelease(address);
}

void AppController::scheduleFwRevDependentInitialQueries(qulonglong serial, QString firmware)
{
    bool ok = false;
    const quint64 revision = firmware.left(12).toULongLong(&ok, 10);
    if (!ok) {
        qCCritical(quData) << "Fatal: Invalid FW revision parsed";
        return;
    }
    // The number comes from the first 12 characters and the type from the last 4. A revision equal
    // to the bound gets no address query; a higher one does, unless its ending equals
    // getDeviceType(1).
    if (revision > 170608104229ULL && firmware.right(4) != QueltoHelper::getInstance()->getDeviceType(1))
        requestBluetoothAddress(serial);
}

quint64 AppController::generateNewMeasurement()
{
    // Drawn again while a data folder already holds the id.
    const quint64 id = Measurement::drawUnusedMeasurementId(measurementIdSource);
    // The host has the id before the devices are told. Their requests are only queued here, so the
    // id is returned before they have received it.
    if (measurementController != nullptr)
        measurementController->addMeasurementOnHost(id);
    if (devManager == nullptr)
        return id;
    const QList<quint64> serials = devManager->getConnectedDeviceSerials();
    for (quint64 serial : serials)
        queueOrRelease(new SetMeasurementId(serial, id));
    return id;
}

// Without a device manager the list is empty, so the loops over it do nothing and their callers
// need no null check.
QList<quint64> AppController::connectedSerials() const
{
    return devManager ? devManager->getConnectedDeviceSerials() : QList<quint64>{};
}

void AppController::requestDecaConfig(quint64 serial)
{
    auto* eui = new GetDecaEUI(serial);
    connect(eui, &GetDecaEUI::gotDecaEUI, devManager, &DeviceManager::updateDecaEUI);
    queueOrRelease(eui);
    auto* nid = new GetDecaNID(serial);
    connect(nid, &GetDecaNID::gotDecaNID, devManager, &DeviceManager::updateDecaNID);
    queueOrRelease(nid);
}

void AppController::requestEventLog()
{
    for (quint64 serial : connectedSerials())
        queueOrRelease(new UploadEventLog(serial));
}

void AppController::deleteEventLog()
{
    // Block 2 of unit 0 holds the event log.
    const FlashAddress block(0, 2, 0);
    for (quint64 serial : connectedSerials())
        queueOrRelease(new DeleteFlashBlock(serial, block, block));
}

void AppController::storeSettings()
{
    for (quint64 serial : connectedSerials())
        queueOrRelease(new StoreSettings(serial));
}

// A serial that belongs to no known device is refused by scheduleMessage and the request released,
// so a wrong text sends nothing.
void AppController::storeSettings(QString serial)
{
    queueOrRelease(new StoreSettings(Helper::quint64FromHexString(serial)));
}

// The index is cast without a range check, here and in setDeviceFeature; the caller must pass a
// value of FeatureFlagIndex.
void AppController::setFeature(int featureIndex, bool value)
{
    for (quint64 serial : connectedSerials())
        queueOrRelease(new SetFeature(serial, FeatureFlagIndex(featureIndex), value));
}

void AppController::setDeviceFeature(QString serial, int featureIndex, bool value)
{
    queueOrRelease(new SetFeature(Helper::quint64FromHexString(serial), FeatureFlagIndex(featureIndex), value));
}

void AppController::setDecaRole(QString serial, bool isAnchor)
{
    const quint64 device = Helper::quint64FromHexString(serial);
    queueOrRelease(new SetFeature(device, INDEX_FEATURE_DECA_ROLE, isAnchor));
    // Switched off for both roles, whatever isAnchor says.
    queueOrRelease(new SetFeature(device, INDEX_FEATURE_DECA_TIMEMASTER, false));
    // Queued behind the two changes, so the state and features read back are asked for after the
    // device was sent the new role.
    requestDeviceState(device);
}

void AppController::setPowerManager(int powerManager)
{
    for (quint64 serial : connectedSerials())
        queueOrRelease(new SetPowerMan(serial, SetPowerMan::PowerManagers(powerManager)));
}

void AppController::startBtleScanning()
{
    for (quint64 serial : connectedSerials()) {
        // The listener is in place before the start request is queued, so no chunk of the scan can
        // come too early. The flush asked for in the next step leaves the listening list alone.
        addListeningMessage(getBtleScan(serial));
        queueOrRelease(new StartBtleScan(serial), true);
    }
}

void AppController::rebootAllDevicesToFirmware()
{
    for (quint64 serial : connectedSerials())
        queueOrRelease(new Reboot(serial, 0));
}

// Queued at the tail without a flush, so requests already waiting for a device are sent before it
// is told to switch off.
void AppController::powerOffAllDevices()
{
    for (quint64 serial : connectedSerials())
        queueOrRelease(new PowerOff(serial));
}

void AppController::deleteMeasurementsOnAllDevices()
{
    for (quint64 serial : connectedSerials())
        queueOrRelease(new DeleteMeasurements(serial));
}

// The message must not be null. After false it is marked for deletion and must not be used once
// control returns to the event loop.
bool AppController::queueOrRelease(Message* message, bool flushOldCommands)
{
    if (scheduleMessage(message, flushOldCommands))
        return true;
    // Refused: no list holds it, and no caller keeps it.
    message->deleteLater();
    return false;
}
