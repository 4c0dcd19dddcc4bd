#pragma once

#include <QMultiHash>
#include <QList>
#include <QMap>
#include <QMutex>
#include <QObject>
#include <QRecursiveMutex>
#include <QString>
#include <QTimer>

class DeviceManager;
class MeasurementController;
class Message;
class ParseBtleScan;
class QThread;

using MessageMap = QMap<quint64, QList<Message*>>;

// The per-device request lists every controller shares. Only the GUI thread
// touches them; the mutexes exist for callers that look from elsewhere.
class MessageLists
{
public:
    static MessageLists* instance();

    MessageMap& getActiveMessageList() { return activeMessageList; }
    MessageMap& getScheduledMessageList() { return scheduledMessageList; }
    MessageMap& getListeningMessageList() { return listeningMessageList; }
    QRecursiveMutex* getActiveMessageMutex() { return &activeMessageMutex; }
    QRecursiveMutex* getScheduledMessageMutex() { return &scheduledMessageMutex; }
    QRecursiveMutex* getListeningMessageMutex() { return &listeningMessageMutex; }

    // The queued part of the task count, kept as requests enter and leave
    // the scheduled lists, so a recount does not walk long queues. Each
    // queued request keeps the weight it was counted with.
    qint64 scheduledTasks() const { return queuedTasks; }
    void countQueued(Message* message);
    void uncountQueued(Message* message);
    void uncountAllQueued();

private:
    MessageLists() = default;
    MessageMap activeMessageList;
    MessageMap scheduledMessageList;
    MessageMap listeningMessageList;
    QRecursiveMutex activeMessageMutex;
    QRecursiveMutex scheduledMessageMutex;
    QRecursiveMutex listeningMessageMutex;
    QMultiHash<Message*, int> queuedWeights;
    qint64 queuedTasks = 0;
};

// Base of every component that sends requests to devices. Requests wait in
// the shared per-device queues; each controller sends only the heads it
// queued, on its own 3 ms tick, and at most one request per device awaits
// its answer. The first controller built receives every frame, chunk and
// disconnect and routes them to the controllers owning the requests.
class AppController : public QObject
{
    Q_OBJECT
public:
    AppController(DeviceManager* deviceManager, MeasurementController* measurements, QObject* parent = nullptr);
    ~AppController() override;

    bool scheduleMessage(Message* message, bool flushOldCommands = false);
    void sendMessageAndListenForAnswer(Message* message, bool isARetry);
    void sendMessage(Message* message);
    void connectMessageSlots(Message* message);
    void addListeningMessage(Message* message);
    void removeScheduledMessage(Message* message);
    void removeActiveMessage(Message* message);

    QList<Message*>& activeMessages(quint64 serial);
    QList<Message*>& scheduledMessages(quint64 serial);
    QList<Message*>& listeningMessages(quint64 serial);
    int numberOfScheduledMessages();
    int numberOfActiveMessages();
    void checkIdle();
    void checkPendingMessages(quint64 serial, const QByteArray& frame);
    void checkPendingMessagesPrivate(quint64 serial, const QByteArray& frame);
    void checkListeningMessages(quint64 serial, const QByteArray& chunk);
    void checkListeningMessagesPrivate(quint64 serial, const QByteArray& chunk);

    quint64 getMessagesDone() const { return messagesDone; }
    quint64 getMessagesFailed() const { return messagesFailed; }
    quint64 getMessagesTimedOut() const { return messagesTimedOut; }
    quint64 getMessagesAborted() const { return messagesAborted; }

    QThread* parseThread() const { return liveParseThread; }
    // Where generateNewMeasurement draws ids from; null is the system's own
    // generator. Lets tests draw ids that are already in use.
    using MeasurementIdSource = quint64 (*)();
    void setMeasurementIdSource(MeasurementIdSource source) { measurementIdSource = source; }
    // True while a controller routes a device manager's frames, chunks and
    // disconnects.
    static bool routingConnected() { return devManagerSlotsConnected; }

signals:
    void isIdle();
    void numberOfMessagesChanged(int numberOfMessaages);
    void HeartBeltFound(QString BtAddress, QString ConnType, QString Rssi, QString Name);

public slots:
    virtual void receivedMessageFromDevice(quint64 serial, QByteArray frame);
    virtual void receivedDataFromDevice(quint64 serial, QByteArray chunk);
    virtual void messageDone(qulonglong serial);
    virtual void messageFailed(qulonglong serial);
    virtual void messageAborted(qulonglong serial);
    virtual void messageTimeout(qulonglong serial);
    virtual void updateNumberOfTasks();
    virtual void idleHook();

    void sendScheduledMessages();
    void clearMessageLists(qulonglong serial);
    void clearMessageList(QList<Message*>& list);
    void FlushAllMessages();
    ParseBtleScan* getBtleScan(quint64 serial);

    void requestDeviceState(quint64 serial);
    Q_INVOKABLE void requestDeviceStateQml(QString serial);
    void requestDeviceFirmware(quint64 serial);
    void requestBluetoothAddress(quint64 serial);
    // A new host measurement (also without devices) whose id every connected
    // device is given; its id.
    quint64 generateNewMeasurement();
    void requestDecaConfig(quint64 serial);
    void requestEventLog();
    void deleteEventLog();
    void storeSettings();
    void storeSettings(QString serial);
    void setFeature(int featureIndex, bool value);
    void setDeviceFeature(QString serial, int featureIndex, bool value);
    void setDecaRole(QString serial, bool isAnchor);
    void setPowerManager(int powerManager);
    void startBtleScanning();
    void rebootAllDevicesToFirmware();
    void powerOffAllDevices();
    void deleteMeasurementsOnAllDevices();

protected slots:
    void removeListeningMessage(Message* message);

private slots:
    void scheduleFwRevDependentInitialQueries(qulonglong serial, QString firmware);

protected:
    // scheduleMessage for requests made here: a refused one is released.
    bool queueOrRelease(Message* message, bool flushOldCommands = false);

    static bool devManagerSlotsConnected;
    DeviceManager* devManager = nullptr;
    MeasurementController* measurementController = nullptr;
    int maxActiveMessages = 1;
    quint64 messagesDone = 0;
    quint64 messagesFailed = 0;
    quint64 messagesTimedOut = 0;
    quint64 messagesAborted = 0;
    MessageMap& activeMessageList;
    MessageMap& scheduledMessageList;
    MessageMap& listeningMessageList;
    QMutex scheduledMessageMutex;
    QMutex activeMessageMutex;
    QTimer scheduleTimer;
    QThread* liveParseThread = nullptr;

private:
    // The first controller built for a device manager routes its frames,
    // chunks and disconnects; when it goes, the oldest remaining controller
    // of that manager takes over, and a manager built later (a second
    // set-up in the same process) gets a router of its own.
    void takeOverRouting();
    // A request dropped by a device flush: no controller hears of it again,
    // its retry timer stops and it is released.
    static void releaseDropped(Message* message);
    // After the first sender has handled a failure, the failed request
    // leaves its device's active list so the device's queue moves on.
    void retireFailedMessage(Message* message);
    QList<quint64> connectedSerials() const;
    static QString serialText(quint64 serial) { return QString::number(serial, 16); }
    bool flushing = false;
    MeasurementIdSource measurementIdSource = nullptr;
};
