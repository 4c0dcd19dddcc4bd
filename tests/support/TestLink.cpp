/*
 * Plays a device link whose test commands are queued to its own thread, where connecting and
 * disconnecting change the state before the signal goes out, while written chunks are logged under
 * a mutex for other threads to read.
 */
#include "support/TestLink.h"

#include <QMetaObject>
#include <QMutexLocker>

namespace quelto::test {

TestLink::TestLink(const QString& identifier, int type, int linkRank)
    : id(identifier)
    , linkType(type)
    , rank(linkRank)
{
}

void TestLink::connectNow()
{
    QMetaObject::invokeMethod(
        this, [this] { doConnect(false); }, Qt::QueuedConnection);
}

void TestLink::disconnectNow()
{
    QMetaObject::invokeMethod(
        this, [this] { doDisconnect(); }, Qt::QueuedConnection);
}

void TestLink::receive(const QByteArray& chunk)
{
    QMetaObject::invokeMethod(
        this, [this, chunk] { reportChunk(chunk); }, Qt::QueuedConnection);
}

QList<QByteArray> TestLink::writes() const
{
    QMutexLocker locker(&writesMutex);
    return written;
}

bool TestLink::doConnect(bool connectBurst)
{
    ++connectRequests;
    if (connectBurst)
        ++burstRequests;
    connected = true;
    emit didConnect(id);
    return true;
}

void TestLink::doDisconnect()
{
    ++disconnectRequests;
    connected = false;
    emit didDisconnect(id);
}

void TestLink::write(QByteArray Message)
{
    {
        QMutexLocker locker(&writesMutex);
        written << Message;
    }
    // Emitted after the lock is released: the mutex is not recursive, so a directly connected slot
    // that calls writes() would otherwise deadlock.
    emit wrote(Message);
}

void TestLink::init()
{
    ++initCount;
    if (autoConnect)
        doConnect(false);
}

} // namespace quelto::test
