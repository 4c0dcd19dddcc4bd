#pragma once

#include <QByteArray>
#include <QMutex>
#include <QObject>
#include <QQueue>
#include <QString>

class QThread;

// One link to a device: a USB serial port, a Bluetooth RFCOMM socket or a
// WiFi bridge's TCP connection. The interface manager registers every link
// on its one link worker thread and reaches it only through queued calls,
// except isConnected and closePort, which must be safe from the manager's thread.
class RemoteInterface : public QObject
{
    Q_OBJECT
public:
    enum interfaceType { USB = 0, Bluetooth = 1, WLAN = 2 };
    Q_ENUM(interfaceType)

    // Ranks for writing: lower is preferred.
    static constexpr int kRankBluetooth = 2;
    static constexpr int kRankUsb = 3;
    static constexpr int kRankWlan = 3;

    explicit RemoteInterface(QObject* parent = nullptr);
    ~RemoteInterface() override;

    // ---- virtual operations, in this order ----------------------------------
    virtual void registerWorkerThread(QThread* thread, QString name);
    Q_INVOKABLE virtual bool doConnect(bool connectBurst) = 0;
    Q_INVOKABLE virtual void doDisconnect() = 0;
    Q_INVOKABLE virtual void write(QByteArray Message) = 0;
    virtual int Rank() = 0;
    virtual QString identifier() = 0;
    virtual bool isConnected() = 0;
    virtual int type() = 0;
    virtual void closePort() = 0;
    virtual qint64 bytesAvailable() = 0;
    virtual QByteArray readFromQueue();
public slots:
    virtual void init() = 0;

public:
    void setAutoConnect(bool doConnect);
    bool getAutoConnect() const;
    quint8 getLinkQuality() const;

signals:
    void newLinkQuality(qint8 quality);
    void dataReceived(QString identifier);
    void dataReceived(QString identifier, QByteArray dataRead);
    void readyRead(QString identifier);
    void interfaceIsBlocked(QString identifier);
    void didConnect(QString identifier);
    void failedToConnect(QString identifier);
    void didDisconnect(QString identifier);
    void readyRead();

protected:
    // A link reports each non-empty chunk it read through here: both
    // dataReceived signals. The receive queue keeps nothing (nothing reads it).
    void reportChunk(const QByteArray& chunk);

    bool autoConnect = false;
    QThread* workerThread = nullptr;
    QQueue<QByteArray> dataQueue;
    QMutex queueMutex;
    quint8 linkQuality = 0;
};
