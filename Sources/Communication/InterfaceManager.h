#pragma once

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QMap>
#include <QMutex>
#include <QObject>
#include <QPair>
#include <QQueue>
#include <QString>
#include <QTimer>

#include <functional>

class Blueman;
class DeviceManager;
class GetSerial;
class InterfaceModel;
class QThread;
class RemoteInterface;
class RfcommSocketPort;
class SummarisedLog;
class WifiReceiver;

// Owns every device link: registers it on the one link worker thread,
// identifies it by the serial-number query, logs what it receives and sends,
// cuts its received bytes into frames that reach the device registry keyed
// by device serial, and writes to a device through its connected link of
// lowest rank. Lives on the GUI thread, as do its slots and signals.
//
// The receive-buffer lock guards the buffers only: frames are raised with it
// released, so a receiver may call back (write, clear the buffers) or run a
// nested event loop; a chunk arriving meanwhile is handled after the frames
// being raised, in arrival order.
class InterfaceManager : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QString btScanStatus READ btScanStatusString NOTIFY btScanStatusChanged)
public:
    static constexpr int kMaxDeviceDataBufferSize = 83968;

    explicit InterfaceManager(QObject* parent = nullptr);
    ~InterfaceManager() override;

    // ---- virtual operations, in this order ----------------------------------
    virtual void writeToDevice(quint64 serial, QByteArray bytes);
    virtual void writeToInterface(QString identifier, QByteArray bytes);
    virtual int numberOfConnectedInterfaces();
    virtual bool btScanStatus();
    virtual QString btScanStatusString();
public slots:
    virtual void startScan();
    virtual void stopScan();
    virtual void scanBluetoothInterfaces();

public:
    void setDeviceManager(DeviceManager* manager);
    void clearDeviceDataBuffers(quint64 serial);
    void removeAllInterfaces();
    bool isConnected(QString identifier);
    bool interfaceKnown(QString identifier);
    static bool RemoteInterfaceSlower(RemoteInterface* a, RemoteInterface* b);
    QThread* getWorkerThread() const { return interfaceWorkerThread; }
    int enumerationInterval() const { return enumerationTimer.interval(); }
    // Pending serial-number queries (tests shorten their retry period).
    QList<GetSerial*> pendingSerialQueries() const { return getSerialMessageList; }
    // The WiFi bridge receiver; null unless "Network/WifiReceiverActive" was set at construction.
    WifiReceiver* getWifiReceiver() const { return wifiReceiver; }

public slots:
    bool registerNewInterface(RemoteInterface* link);
    void tryConnectToDevice(quint64 serial, QString btAddress = QString(), QString usbPort = QString());
    void tryConnectToDevice(QString serial, QString btAddress = QString(), QString usbPort = QString());
    void disconnectAllInterfacesOfDevice(QString serial);
    void interfaceConnected(QString Identifier);
    void InterfaceDisconnected(QString Identifier);
    void InterfaceFailedToConnect(QString InterfaceIdentifier);
    bool transferDataFromInterface(QString InterfaceIdentifier, QByteArray Data);
    void tryKnownBluetooth();

    // ---- Bluetooth ------------------------------------------------------------
    // Links for stored addresses and for discovered devices; the adapter
    // wrapper and the list of discovered devices. Both are made by the
    // constructor from the program's Bluetooth backend (BluetoothPorts.h).
public slots:
    void registerBluetoothDevice(qulonglong BtAddress, qulonglong DeviceSerial);
    void btInterfaceFound(QString name, qulonglong address);
    void startPairing(QString BtAddress);
public:
    InterfaceModel* getInterfaceModel() const { return interfaceModel; }
    Blueman* getBlueman() const { return blueman; }
private:
    void makeBluetoothParts();
    Blueman* blueman = nullptr;
    InterfaceModel* interfaceModel = nullptr;
    std::function<RfcommSocketPort*()> makeBluetoothSocket;
    // -----------------------------------------------------------------------------

signals:
    void btScanStatusChanged();
    void numberOfConnectedInterfacesChanged();

protected:
    // For the desktop manager's own enumeration step.
    void setEnumerationInterval(int ms) { enumerationTimer.setInterval(ms); }

private:
    void queryConnectedInterface(const QString& identifier);
    void checkPendingIdMessages(const QString& identifier, const QByteArray& buffer);
    void identified(GetSerial* query, RemoteInterface* link, quint64 serial);
    void checkDeviceStillConnected(quint64 serial);
    void removeInterfaceMap(RemoteInterface* link, quint64 serial);
    void handleChunk(const QString& identifier, const QByteArray& data);
    void release(RemoteInterface* link);
    // The name a link's communication logs go by.
    QString logName(const QString& identifier) const;
    static QString bridgeLogName(const QString& identifier);
    // Closes the logs of a link that goes and drops what it alone kept.
    void forgetLink(RemoteInterface* link, const QString& logNameWhileMapped);

    QThread* interfaceWorkerThread = nullptr;
    WifiReceiver* wifiReceiver = nullptr;
    DeviceManager* devManager = nullptr;
    QMap<QString, RemoteInterface*> UnconnectedRemoteInterfaces;
    QMap<QString, RemoteInterface*> ConnectedInterfaces;
    QMultiMap<quint64, RemoteInterface*> DeviceInterfaceMap;
    QMap<RemoteInterface*, quint64> InterfaceDeviceMap;
    QList<GetSerial*> getSerialMessageList;
    QTimer enumerationTimer;
    QMap<QString, QByteArray*> interfaceDataBuffers;
    // Moves on per link whenever its buffer is emptied: the frames cut before
    // stop being raised. Only that link's: another device's frames go on.
    QHash<QString, quint64> bufferGenerations;
    bool writeLog = true;
    bool writeInLog = true;
    bool writeOutLog = true;
    QMutex DeviceDataBufferMutex;
    // Bridge links that have not named a device: closed after a time-out,
    // and no more than a bound of them at once (further connections are
    // closed at accept by the receiver).
    int unidentifiedBridgeLinks() const;
    void dropIfUnidentified(RemoteInterface* link, const QString& identifier);
    int unidentifiedTimeoutMs = 30000;
    int maxUnidentified = 64;
    // Bridge links that went without naming a device are logged as a count
    // once a minute, not one line each, with the silent ones closed meanwhile.
    void unidentifiedLinkEnded();
    SummarisedLog* unidentifiedEnded = nullptr;
    int silentLinksClosed = 0;
    // Chunks that arrived while the frames of an earlier one were raised.
    QQueue<QPair<QString, QByteArray>> chunksWaiting;
    bool handlingChunk = false;
};
