// The beacon receiver on loopback on its named thread: datagrams from the
// test to 127.0.0.1, and the bounds-checked decoder.
#include "support/TryTimeouts.h"
#include "Communication/Network/BeaconReceiver.h"
#include "Communication/Network/WpaSupplicantConfWriter.h"
#include "support/LogCapture.h"
#include "support/TestEnvironment.h"
#include "support/TestRegistry.h"

#include <QDataStream>
#include <QThread>
#include <QUdpSocket>
#include <QtEndian>
#include <QtTest>

namespace QUELTO_TEST_FILE {

using namespace quelto::test;

namespace {

// A beacon datagram as a data stream writes it.
QByteArray beacon(const QString& sender, qint64 time, const QString& tag, qint8 rssi)
{
    // A data stream writes a QString as a 4-byte big-endian byte count followed by its UTF-16
    // text, and the numbers big-endian too. So beacon("a", 1, "t", 1) is 6 + 8 + 6 + 1 = 21 bytes.
    QByteArray bytes;
    QDataStream out(&bytes, QIODevice::WriteOnly);
    out << sender << time << tag << rssi;
    return bytes;
}

// Builds the length prefix of a text field by hand, in the byte order the data stream uses, for
// datagrams that beacon() cannot produce.
QByteArray be32(quint32 value)
{
    QByteArray bytes(4, '\0');
    qToBigEndian(value, bytes.data());
    return bytes;
}

} // namespace

// Two kinds of test share this fixture: those that call startReceiver() and send to the port
// chosen in init(), and those that call the static decode() directly without a thread.
class BeaconReceiverTest : public QObject
{
    Q_OBJECT
    QThread* thread = nullptr;
    // Usable from startReceiver() until cleanup(); the end of the thread deletes it.
    BeaconReceiver* receiver = nullptr;
    quint16 port = 0;
    // The receiver's reports as this thread gets them: queued here, so they
    // are read where they are written (a signal spy fills its list in the
    // emitting thread while the test reads it).
    QList<QVariantList> reports;

    void startReceiver()
    {
        thread = new QThread();
        receiver = new BeaconReceiver();
        receiver->registerWorkerThread(thread, QStringLiteral("beaconReceiverWorkerThread"));
        // Qt still carries out deferred deletions once the thread's loop has ended, so the
        // receiver is gone by the time wait() returns in cleanup().
        connect(thread, &QThread::finished, receiver, &QObject::deleteLater);
        reports.clear();
        // The context object puts the lambda on the test's thread; without it the lambda would run
        // on the emitting thread and append to the list while the test reads it.
        connect(receiver, &BeaconReceiver::newRSSI, this,
                [this](QString anchor, QString tag, qulonglong time, signed char rssi) {
                    reports << QVariantList{anchor, tag, time, QVariant::fromValue(rssi)};
                });
        thread->start();
    }

private slots:
    void initTestCase() { qRegisterMetaType<qulonglong>("qulonglong"); }
    void init()
    {
        freshSession();
        // A free port, chosen by the system and handed over through the setting.
        QUdpSocket probe;
        QVERIFY(probe.bind(QHostAddress(QHostAddress::LocalHost), 0));
        port = probe.localPort();
        writeRawSetting("Network/BeaconScannerUdpPort", QString::number(port));
        // The probe has to let go of the port before the receiver can bind it.
        probe.close();
    }
    void cleanup()
    {
        // Null for tests that used the decoder alone.
        if (thread) {
            thread->quit();
            // quit() merely asks the loop to end, and a QThread must not be destroyed while it
            // still runs.
            thread->wait();
            delete thread;
            thread = nullptr;
        }
    }

    void reportsEachDatagramInOrderOnItsThread()
    {
        LogCapture capture;
        startReceiver();
        // Binding happens on the other thread; a datagram sent earlier would be lost.
        QTRY_COMPARE(receiver->boundPort(), port);
        QCOMPARE(receiver->thread()->objectName(), QStringLiteral("beaconReceiverWorkerThread"));
        // Logged on the receiver's thread just after the port is bound.
        QTRY_VERIFY(capture.contains(" Listening for Beacons on Port: " + QString::number(port)));

        QUdpSocket sender;
        const QHostAddress to(QHostAddress::LocalHost);
        sender.writeDatagram(beacon("anchor-one", 42, "tag-A", -70), to, port);
        // The top bit is set, so the value is negative as qint64. Reading it back as
        // 0x8000000000000001 shows that the 64 bits pass through unchanged.
        sender.writeDatagram(beacon("something else", qint64(0x8000000000000001ULL), "tag-B", 12), to, port);
        QTRY_COMPARE(reports.count(), 2);
        // The source address in the toolkit's text form (IPv4-mapped on a dual-stack socket).
        const QString anchor = reports.at(0).at(0).toString();
        QVERIFY(
            QHostAddress(anchor).isEqual(QHostAddress(QHostAddress::LocalHost), QHostAddress::ConvertV4MappedToIPv4));
        QCOMPARE(reports.at(0).at(1).toString(), QStringLiteral("tag-A"));
        QCOMPARE(reports.at(0).at(2).toULongLong(), 42ULL);
        QCOMPARE(int(reports.at(0).at(3).value<signed char>()), -70);
        // Same host, same anchor text, whatever the first field says.
        QCOMPARE(reports.at(1).at(0).toString(), anchor);
        QCOMPARE(reports.at(1).at(1).toString(), QStringLiteral("tag-B"));
        QCOMPARE(reports.at(1).at(2).toULongLong(), 0x8000000000000001ULL);
        // The first datagram carried "anchor-one" as its sender, which must not surface in the
        // anchor or the tag.
        for (const QList<QVariant>& report : reports)
            QVERIFY(!report.at(0).toString().contains("anchor") && !report.at(1).toString().contains("anchor"));
    }

    void malformedDatagramIsDroppedNotReported()
    {
        startReceiver();
        QTRY_COMPARE(receiver->boundPort(), port);
        LogCapture capture;
        QUdpSocket sender;
        const QByteArray good = beacon("a", 1, "t", 1);
        // Cut to 20 of 21 bytes, so just the signal byte is missing. The good datagram sent after
        // it marks the moment by which the bad one has been handled.
        sender.writeDatagram(good.left(good.size() - 1), QHostAddress(QHostAddress::LocalHost), port);
        sender.writeDatagram(good, QHostAddress(QHostAddress::LocalHost), port);
        QTRY_COMPARE(reports.count(), 1);
        QCOMPARE(reports.first().at(1).toString(), QStringLiteral("t"));
        QCOMPARE(capture.count(" Dropped malformed beacon datagram of ", QtWarningMsg), 1);
    }

    void truncatedDatagramsWereReportedAsBeacons_data()
    {
        QTest::addColumn<QByteArray>("datagram");
        const QByteArray good = beacon("anchor", 7, "tag", -5);
        // For "anchor" and "tag" this gives 16, 24 and 34, and the whole datagram has 35 bytes. A
        // cut at 34 therefore loses just the signal, and one at 29 leaves a single byte of tag
        // text.
        QTest::newRow("empty") << QByteArray();
        // Cut inside each field: sender (length, text), time, tag (length, text), signal.
        const int senderEnd = 4 + 12, timeEnd = senderEnd + 8, tagEnd = timeEnd + 4 + 6;
        for (int cut : {2, 4, 9, senderEnd, senderEnd + 3, timeEnd, timeEnd + 2, timeEnd + 5, tagEnd})
            QTest::newRow(qPrintable(QStringLiteral("cut at %1").arg(cut))) << good.left(cut);
        // Three bytes cannot be UTF-16 text. The remaining fields are complete, so the odd length
        // is the sole reason to refuse.
        QTest::newRow("odd text length") << (be32(3) + QByteArray("abc") + QByteArray(8, '\0') + be32(0xFFFFFFFF)
                                             + "x");
        // One below the null-text mark 0xFFFFFFFF, so it counts as a length, far beyond the 32
        // bytes that follow.
        QTest::newRow("length 0xFFFFFFFE") << (be32(0xFFFFFFFE) + QByteArray(32, 'a'));
        QTest::newRow("tag longer than the datagram") << (be32(0) + QByteArray(8, '\0') + be32(1000) + "ab" + "x");
    }
    void truncatedDatagramsWereReportedAsBeacons()
    {
        QFETCH(QByteArray, datagram);
        BeaconReceiver::Report report;
        QVERIFY(!BeaconReceiver::decode(datagram, &report));
    }

    void validDatagrams_data()
    {
        QTest::addColumn<QByteArray>("datagram");
        QTest::addColumn<QString>("tag");
        QTest::addColumn<qulonglong>("time");
        QTest::addColumn<int>("rssi");
        QTest::newRow("plain") << beacon("x", 5, "tag", -1) << "tag" << 5ULL << -1;
        // A null QString travels as length 0xFFFFFFFF without text. The time -1 comes back as the
        // largest unsigned value.
        QTest::newRow("null texts") << beacon(QString(), -1, QString(), 127) << QString() << ~0ULL << 127;
        QTest::newRow("trailing bytes ignored") << beacon("x", 1, "t", 3) + "tail"
                                                << "t" << 1ULL << 3;
        QTest::newRow("non-latin tag") << beacon("x", 2, QString::fromUtf8("b\xC3\xA4r"), 0)
                                       << QString::fromUtf8("b\xC3\xA4r") << 2ULL << 0;
    }
    void validDatagrams()
    {
        QFETCH(QByteArray, datagram);
        QFETCH(QString, tag);
        QFETCH(qulonglong, time);
        QFETCH(int, rssi);
        BeaconReceiver::Report report;
        QVERIFY(BeaconReceiver::decode(datagram, &report));
        QCOMPARE(report.tag, tag);
        // Comparing QStrings treats null and empty as equal, so nullness needs its own check.
        QCOMPARE(report.tag.isNull(), tag.isNull());
        QCOMPARE(report.timeStamp, time);
        QCOMPARE(int(report.rssi), rssi);
    }

    void confWriterIsAnEmptyObject()
    {
        WpaSupplicantConfWriter writer;
        // methodCount() includes inherited methods; equality means the class adds no signal, slot
        // or invokable of its own.
        QCOMPARE(writer.metaObject()->methodCount(), QObject::staticMetaObject.methodCount());
    }
};

QUELTO_TEST_CLASS(BeaconReceiverTest)

} // namespace QUELTO_TEST_FILE

#include "tst_BeaconReceiver.moc"
