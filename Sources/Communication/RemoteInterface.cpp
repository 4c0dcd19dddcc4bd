/*
 * Shared base of the device links: ties a link to its worker thread and passes received chunks on
 * as signals.
 */
#include "Communication/RemoteInterface.h"

#include <QMutexLocker>
#include <QThread>

constexpr int RemoteInterface::kRankBluetooth;
constexpr int RemoteInterface::kRankUsb;
constexpr int RemoteInterface::kRankWlan;

RemoteInterface::RemoteInterface(QObject* parent)
    : QObject(parent)
{
}

RemoteInterface::~RemoteInterface() = default;

// The thread must not be null and the link must have no parent, as Qt does not move a child
// object. init() runs when the thread starts; on a thread already running this connection does not
// fire.
void RemoteInterface::registerWorkerThread(QThread* thread, QString name)
{
    workerThread = thread;
    thread->setObjectName(name);
    connect(thread, &QThread::started, this, &RemoteInterface::init);
    moveToThread(thread);
}

QByteArray RemoteInterface::readFromQueue()
{
    QMutexLocker locker(&queueMutex);
    return dataQueue.isEmpty() ? QByteArray() : dataQueue.dequeue();
}

void RemoteInterface::setAutoConnect(bool doConnect)
{
    autoConnect = doConnect;
}

bool RemoteInterface::getAutoConnect() const
{
    return autoConnect;
}

quint8 RemoteInterface::getLinkQuality() const
{
    return linkQuality;
}

// Empty chunks end here, so USBinterface::readData() can pass on its reads unchecked.
void RemoteInterface::reportChunk(const QByteArray& chunk)
{
    if (chunk.isEmpty())
        return;
    const QString id = identifier();
    emit dataReceived(id);
    emit dataReceived(id, chunk);
}
