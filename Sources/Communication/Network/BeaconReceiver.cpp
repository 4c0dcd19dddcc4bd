/*
 * Receives UDP datagrams on a thread of its own and turns each well-formed one into a newRSSI
 * signal. registerWorkerThread() has to be called before the thread starts, because the thread's
 * start signal runs init(), which makes and binds the socket. From then on readBeacon() empties
 * the socket and hands the bytes to decode(), which reads them front to back with one moving
 * offset. Malformed datagrams are counted and dropped.
 */
#include "Communication/Network/BeaconReceiver.h"

#include "Communication/Network/NetworkSettings.h"
#include "Log/LoggingCategories.h"

#include <QDataStream>
#include <QDebug>
#include <QNetworkDatagram>
#include <QThread>
#include <QUdpSocket>
#include <QtEndian>

namespace {

// A data-stream text field: 32-bit length in bytes (all ones for a null
// text), then that many bytes of UTF-16 big-endian. Moves `offset` past it.
bool readText(const QByteArray& bytes, int* offset, QString* text)
{
    if (bytes.size() - *offset < 4)
        return false;
    const quint32 length = qFromBigEndian<quint32>(bytes.constData() + *offset);
    *offset += 4;
    if (length == 0xFFFFFFFFu) {
        *text = QString();
        return true;
    }
    // The offset already stands behind the length field, so the length is held against the text
    // bytes alone: "AB" has length 4 and the bytes 00 41 00 42.
    if (length % 2 != 0 || length > quint32(bytes.size() - *offset))
        return false;
    QString result(int(length / 2), Qt::Uninitialized);
    for (int i = 0; i < result.size(); ++i)
        result[i] = QChar(qFromBigEndian<quint16>(bytes.constData() + *offset + 2 * i));
    *offset += int(length);
    *text = length == 0 ? QStringLiteral("") : result;
    return true;
}

} // namespace

BeaconReceiver::BeaconReceiver()
{
    qRegisterMetaType<qulonglong>("qulonglong");
}

void BeaconReceiver::registerWorkerThread(QThread* thread, QString name)
{
    workerThread = thread;
    thread->setObjectName(name);
    // The start signal is emitted in the new thread, where the receiver lives by then, so the
    // socket is made in the thread that uses it.
    connect(thread, &QThread::started, this, &BeaconReceiver::init);
    moveToThread(thread);
}

void BeaconReceiver::init()
{
    initBeaconReceiverSocket();
}

quint16 BeaconReceiver::boundPort() const
{
    return boundPortNumber.load();
}

void BeaconReceiver::initBeaconReceiverSocket()
{
    beaconReceiverSocket = new QUdpSocket(this);
    const quint16 port = quint16(networkSetting("Network/BeaconScannerUdpPort", 23458).toString().toUInt());
    // With port 0 the system picks a free port, so localPort() is stored and not the setting.
    if (beaconReceiverSocket->bind(QHostAddress::Any, port, QUdpSocket::ShareAddress))
        boundPortNumber.store(beaconReceiverSocket->localPort());
    connect(beaconReceiverSocket, &QUdpSocket::readyRead, this, &BeaconReceiver::readBeacon);
    qDebug().noquote().nospace() << " Listening for Beacons on Port: " << port;
}

bool BeaconReceiver::decode(const QByteArray& datagram, Report* report)
{
    int offset = 0;
    QString sender;
    if (!readText(datagram, &offset, &sender))
        return false;
    if (datagram.size() - offset < 8)
        return false;
    // A failure further down leaves the report partly filled: it counts only when decode() returns
    // true.
    report->timeStamp = qFromBigEndian<quint64>(datagram.constData() + offset);
    offset += 8;
    if (!readText(datagram, &offset, &report->tag))
        return false;
    if (datagram.size() - offset < 1)
        return false;
    // The byte is read as signed: 0xC4 gives -60.
    report->rssi = static_cast<signed char>(datagram.at(offset));
    // Bytes after the signal strength are not part of a report.
    return true;
}

void BeaconReceiver::readBeacon()
{
    while (beaconReceiverSocket->hasPendingDatagrams()) {
        const QNetworkDatagram datagram = beaconReceiverSocket->receiveDatagram();
        const QByteArray bytes = datagram.data();
        Report report;
        if (!decode(bytes, &report)) {
            // Logged at most once a minute, with the count since: anyone can
            // send datagrams here, and a flood of them must not become a
            // flood of log lines.
            ++droppedSinceLogged;
            // The timer is invalid before the first drop, which is therefore logged at once. If
            // 499 more follow within the minute, the next one after it logs a count of 500.
            if (!droppedLogged.isValid() || droppedLogged.elapsed() >= 60000) {
                qCWarning(quNet).noquote().nospace()
                    << " Dropped malformed beacon datagram of " << bytes.size() << " bytes from "
                    << datagram.senderAddress().toString() << " (" << droppedSinceLogged << " dropped since last told)";
                droppedSinceLogged = 0;
                droppedLogged.start();
            }
            continue;
        }
        // The first argument is the network address the datagram came from, not the sender text
        // inside it.
        emit newRSSI(datagram.senderAddress().toString(), report.tag, report.timeStamp, report.rssi);
    }
}
