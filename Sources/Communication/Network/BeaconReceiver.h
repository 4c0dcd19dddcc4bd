#pragma once

#include <QByteArray>
#include <QElapsedTimer>
#include <QObject>
#include <QString>

#include <atomic>

class QThread;
class QUdpSocket;

// Listens on the beacon port for proximity-beacon reports, one per datagram,
// and emits each as a signal; runs on its own thread.
class BeaconReceiver : public QObject
{
    Q_OBJECT
public:
    BeaconReceiver();

    void registerWorkerThread(QThread* thread, QString name);
    void initBeaconReceiverSocket();
    // The port bound (0 before the socket exists or when the bind failed;
    // tests). Safe from any thread: the socket belongs to the receiver's.
    quint16 boundPort() const;

    struct Report
    {
        qulonglong timeStamp = 0;
        QString tag;
        signed char rssi = 0;
    };
    // Reads the fields of one datagram with every length checked against the
    // bytes there are; false for a datagram too short or malformed.
    static bool decode(const QByteArray& datagram, Report* report);

signals:
    void newRSSI(QString MacAnchor, QString MacTag, qulonglong timeStamp, signed char RSSI);

private slots:
    void readBeacon();
    void init();

private:
    QUdpSocket* beaconReceiverSocket = nullptr;
    QThread* workerThread = nullptr;
    std::atomic<quint16> boundPortNumber{0};
    QElapsedTimer droppedLogged;
    int droppedSinceLogged = 0;
};
