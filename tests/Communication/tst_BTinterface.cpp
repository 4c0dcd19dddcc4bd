// The Bluetooth link over a scripted RFCOMM socket on a worker thread: its
// identifier, the service it connects to, the retry bursts and the signals of
// each sequence of socket states, reading and writing.
#include "Communication/BTinterface.h"
#include "platforms/linux/Blueman.h"
#include "support/LogCapture.h"
#include "support/ScriptedBluetooth.h"
#include "support/TestRegistry.h"

#include <QBluetoothUuid>
#include <QSemaphore>
#include <QThread>
#include <QtTest>
#include <memory>

namespace QUELTO_TEST_FILE {

using namespace quelto::test;

namespace {

// One letter stands for one state, in order: "CU" becomes Connecting, Unconnected. An empty string
// gives an empty list.
SocketStates statesFrom(const QString& letters)
{
    SocketStates states;
    for (const QChar c : letters) {
        switch (c.toLatin1()) {
        case 'U':
            states << QBluetoothSocket::UnconnectedState;
            break;
        case 'C':
            states << QBluetoothSocket::ConnectingState;
            break;
        case 'K':
            states << QBluetoothSocket::ConnectedState;
            break;
        case 'X':
            states << QBluetoothSocket::ClosingState;
            break;
        default:
            // Ends the whole run, so a typing error in a table cannot shorten a sequence
            // unnoticed. A character outside Latin-1 turns into 0 and ends up here as well.
            qFatal("unknown state letter");
        }
    }
    return states;
}

// Waits until everything queued to the object's thread so far has run.
void flushThread(QObject* onThread)
{
    // The empty call queues behind the earlier ones, and the caller blocks until it has run. The
    // object must live in another thread whose event loop is running; called from the object's own
    // thread, this would deadlock.
    QMetaObject::invokeMethod(
        onThread, [] {}, Qt::BlockingQueuedConnection);
}

// stateSequences finds the link's log lines by these fragments and checks their category. A
// fragment that matches no line checks nothing, so a change of wording in the link has to be
// repeated here.
const char* const kLinkTexts[] = {"BtInterface constructed with address: ",
                                  "BTinterface, do connect attempt ",
                                  "Connecting BT: ",
                                  "Device connected: ",
                                  "========== BT INTERFACE: ",
                                  "Socket state changed for address:",
                                  "New socket state: ",
                                  "retrying connect ",
                                  "Do disconnect: ",
                                  " Btinterface is connected, state: "};

} // namespace

// Each test gets a fresh worker thread, adapter and Blueman from init. makeLink then builds a link
// over scripted sockets, the test queues calls to it by name, and settle lets both threads come to
// rest before raised, chunks or the socket's counters are compared. Reading them without settle
// would race with the worker.
class BTinterfaceTest : public QObject
{
    Q_OBJECT
    std::unique_ptr<QThread> worker;
    // Handed to Blueman in init and not deleted here; tests keep the pointer to change the pairing
    // state.
    ScriptedBluetoothAdapter* adapter = nullptr;
    std::unique_ptr<Blueman> blueman;
    // Outlives the link: cleanup leaves it alone, and the next makeLink replaces it once the
    // former link is gone.
    std::unique_ptr<ScriptedSockets> sockets;
    BTinterface* link = nullptr;
    // Lives in the main thread. As the receiver of the link's signals it makes Qt queue them
    // across, so raised and chunks are touched by the main thread alone and need no lock.
    QObject recorder;
    QStringList raised; // link signals, in order, as the main thread received them
    QList<QByteArray> chunks;

    // The script holds one state sequence for each connect. It may be empty when a test never
    // connects.
    void makeLink(quint64 address, const QList<SocketStates>& script)
    {
        sockets.reset(new ScriptedSockets(script));
        sockets->setPeer(address);
        link = new BTinterface(address, blueman.get(), sockets->factory());
        // The recording connections are made before the link is handed to the worker, so that no
        // signal from init onwards is lost.
        connect(link, &RemoteInterface::didConnect, &recorder, [this](QString id) { raised << "didConnect " + id; });
        connect(link, &RemoteInterface::didDisconnect, &recorder,
                [this](QString id) { raised << "didDisconnect " + id; });
        connect(link, &RemoteInterface::failedToConnect, &recorder,
                [this](QString id) { raised << "failedToConnect " + id; });
        connect(link, QOverload<QString, QByteArray>::of(&RemoteInterface::dataReceived), &recorder,
                [this](QString, QByteArray chunk) { chunks << chunk; });
        link->registerWorkerThread(worker.get(), link->identifier() + "_Thread");
        // The worker has been running since init(), so its started() will not fire again for this
        // link, and the link's init has to be queued by hand.
        QMetaObject::invokeMethod(link, "init", Qt::QueuedConnection);
        settle();
    }

    // Runs the link's thread until the socket has delivered everything it
    // was scripted to, then delivers the link's signals here.
    void settle()
    {
        // A played state can make the link queue more work, so one flush is not enough. The limit
        // of 1000 rounds turns a socket that never comes to rest into a failed comparison and not
        // a hang.
        for (int round = 0; round < 1000; ++round) {
            flushThread(link);
            bool busy = false;
            for (ScriptedRfcommSocket* socket : sockets->made())
                busy = busy || socket->pending.load() > 0;
            if (!busy)
                break;
        }
        // No event loop runs in the main thread here, so the queued signals are delivered by hand,
        // and only those meant for the recorder.
        QCoreApplication::sendPostedEvents(&recorder);
    }

private slots:
    void init()
    {
        worker.reset(new QThread());
        // Running before a link registers, as the interface manager's thread
        // is: a link connects its init to started(), and each test starts its
        // link itself; a thread still starting ran init twice.
        QSemaphore running;
        // The direct connection makes the lambda run in the new thread. The QThread object itself
        // belongs to the main thread, so a default connection would queue the call there, while
        // that thread is blocked in acquire, and the test would hang.
        const QMetaObject::Connection started = connect(
            worker.get(), &QThread::started, worker.get(), [&running] { running.release(); }, Qt::DirectConnection);
        worker->start();
        running.acquire();
        // The lambda refers to a semaphore on this stack frame, so it must be disconnected before
        // init returns.
        disconnect(started);
        adapter = new ScriptedBluetoothAdapter();
        blueman.reset(new Blueman(nullptr, adapter));
        raised.clear();
        chunks.clear();
    }
    void cleanup()
    {
        // The link lives on the worker, so it is deleted there. The deletion is carried out at the
        // latest when the thread finishes, which makes it complete once wait() returns. The link
        // is null after a test that did not call makeLink.
        if (link != nullptr)
            link->deleteLater();
        link = nullptr;
        worker->quit();
        // Destroying a QThread that still runs aborts the program, so the wait has to precede the
        // reset. Blueman goes last because the link was given a pointer to it.
        worker->wait();
        worker.reset();
        blueman.reset();
    }

    void identifierRankAndType_data()
    {
        // The identifier is the address in lower-case hex without leading zeros, so its length
        // varies: 0x0a1b2c3d4e5f gives eleven digits and 0xbeef only four.
        QTest::addColumn<quint64>("address");
        QTest::addColumn<QString>("identifier");
        QTest::newRow("twelve digits") << quint64(0xa1b2c3d4e5f6) << "a1b2c3d4e5f6";
        QTest::newRow("top nibble 0") << quint64(0x0a1b2c3d4e5f) << "a1b2c3d4e5f";
        QTest::newRow("upper bytes 0") << quint64(0x00000000beef) << "beef";
    }
    void identifierRankAndType()
    {
        QFETCH(quint64, address);
        QFETCH(QString, identifier);
        // Built on the stack, without a worker or a call to init; the member link stays null and
        // cleanup has nothing to delete.
        BTinterface made(address, blueman.get(), ScriptedSockets().factory());
        QCOMPARE(made.identifier(), identifier);
        QCOMPARE(made.Rank(), 2);
        QCOMPARE(made.type(), int(RemoteInterface::Bluetooth));
        QVERIFY(!made.isConnected()); // no socket before init
    }

    void initBuildsTheChannelOneServiceOnTheWorker()
    {
        // Must exist before makeLink, because the constructor already logs the line that is
        // counted below.
        LogCapture capture;
        // The socket stays in Connecting, so no retry follows and the service examined is that of
        // the single attempt.
        makeLink(0x0a1b2c3d4e5f, {statesFrom("C")});
        QCOMPARE(sockets->made().size(), 1);
        ScriptedRfcommSocket* socket = sockets->last();
        QCOMPARE(socket->thread(), worker.get());
        QCOMPARE(capture.count("qu.Bluetooth: BtInterface constructed with address: a1b2c3d4e5f"), 1);
        QCOMPARE(socket->connects.load(), 0); // no auto-connect by default

        QMetaObject::invokeMethod(link, "doConnect", Qt::QueuedConnection, Q_ARG(bool, true));
        settle();
        const QBluetoothServiceInfo service = socket->lastService();
        QCOMPARE(socket->lastMode(), QIODevice::ReadWrite);
        QCOMPARE(service.serverChannel(), 1);
        QVERIFY(service.protocolServiceMultiplexer() <= 0); // no L2CAP channel named: RFCOMM it is
        QCOMPARE(service.serviceClassUuids(), QList<QBluetoothUuid>{QBluetoothUuid(quint16(0x1101))});
        QCOMPARE(service.attribute(0x0003).value<QBluetoothUuid>(), QBluetoothUuid(quint16(0x1101)));
        // The protocol list is nested: each of its two entries is a sequence that starts with a
        // UUID, and the second also carries the channel number.
        const auto protocols = service.attribute(0x0004).value<QBluetoothServiceInfo::Sequence>();
        QCOMPARE(protocols.size(), 2);
        QCOMPARE(protocols.at(0).value<QBluetoothServiceInfo::Sequence>().at(0).value<QBluetoothUuid>(),
                 QBluetoothUuid(quint16(0x0100)));
        const auto rfcomm = protocols.at(1).value<QBluetoothServiceInfo::Sequence>();
        QCOMPARE(rfcomm.at(0).value<QBluetoothUuid>(), QBluetoothUuid(quint16(0x0003)));
        // The stored type is checked apart from the value, since toInt() would accept a wider
        // integer just as well.
        QCOMPARE(rfcomm.at(1).userType(), qMetaTypeId<qint8>());
        QCOMPARE(rfcomm.at(1).toInt(), 1);
        QCOMPARE(service.attribute(0x0005).value<QBluetoothServiceInfo::Sequence>().at(0).value<QBluetoothUuid>(),
                 QBluetoothUuid(quint16(0x1002)));
        QCOMPARE(service.device().address(), QBluetoothAddress(quint64(0x0a1b2c3d4e5f)));
        QVERIFY(service.device().name().isEmpty());
    }

    // One table over the socket's state sequences. Steps: "connect" asks for
    // a fresh burst, "disconnect" asks the link to disconnect, "drop" lets
    // the device close the connection. States: U Unconnected, C Connecting,
    // K Connected, X Closing; each connect plays the next script entry.
    void stateSequences_data()
    {
        QTest::addColumn<QStringList>("script");
        QTest::addColumn<QStringList>("steps");
        // A burst is one attempt and up to three retries, and the log numbers the retries from 1.
        // Two failing bursts thus give 8 connects, the retries 1, 2, 3 twice and one
        // failedToConnect for each burst. These rows need the last script entry to repeat when the
        // script is shorter than the number of connects.
        QTest::addColumn<int>("connects");
        QTest::addColumn<QStringList>("retries");
        QTest::addColumn<QStringList>("signalsRaised");
        const QString id = QStringLiteral("a1b2c3d4e5f6");
        const QString didConnect = "didConnect " + id;
        const QString didDisconnect = "didDisconnect " + id;
        const QString failed = "failedToConnect " + id;

        QTest::newRow("never connects: four attempts per burst")
            << QStringList{"CU"} << QStringList{"connect", "connect"} << 8 << QStringList{"1", "2", "3", "1", "2", "3"}
            << QStringList{failed, failed};
        // The second Connected must not raise didConnect again.
        QTest::newRow("connected reported twice")
            << QStringList{"CKK"} << QStringList{"connect"} << 1 << QStringList{} << QStringList{didConnect};
        QTest::newRow("doDisconnect") << QStringList{"CK"} << QStringList{"connect", "disconnect"} << 1 << QStringList{}
                                      << QStringList{didConnect, didDisconnect};
        QTest::newRow("lost after connecting") << QStringList{"CK"} << QStringList{"connect", "drop"} << 1
                                               << QStringList{} << QStringList{didConnect, didDisconnect};
        // The socket never leaves Connecting, so the second request must be ignored: no second
        // connect and no signal.
        QTest::newRow("doConnect while connecting")
            << QStringList{"C"} << QStringList{"connect", "connect"} << 1 << QStringList{} << QStringList{};
        QTest::newRow("doConnect while connected")
            << QStringList{"CK"} << QStringList{"connect", "connect"} << 1 << QStringList{} << QStringList{didConnect};
        // Success ends the burst: two retries are logged, and the failed attempts before it raise
        // no signal of their own.
        QTest::newRow("connects at the third attempt") << QStringList{"CU", "CU", "CK"} << QStringList{"connect"} << 3
                                                       << QStringList{"1", "2"} << QStringList{didConnect};
        // One connect for the first burst and four for the second make 5. The retry numbers begin
        // at 1 because the second burst starts a fresh count.
        QTest::newRow("lost, then a new burst that fails")
            << QStringList{"CK", "CU"} << QStringList{"connect", "drop", "connect"} << 5 << QStringList{"1", "2", "3"}
            << QStringList{didConnect, didDisconnect, failed};
    }
    void stateSequences()
    {
        QFETCH(QStringList, script);
        QFETCH(QStringList, steps);
        QFETCH(int, connects);
        QFETCH(QStringList, retries);
        QFETCH(QStringList, signalsRaised);

        QList<SocketStates> perConnect;
        for (const QString& entry : script)
            perConnect << statesFrom(entry);
        LogCapture capture;
        makeLink(0xa1b2c3d4e5f6, perConnect);
        // The socket is created by init on the worker, so it can be fetched only after makeLink
        // has settled. All attempts are counted on this one object, which means that retries must
        // reuse it.
        ScriptedRfcommSocket* socket = sockets->last();
        for (const QString& step : steps) {
            if (step == "connect")
                QMetaObject::invokeMethod(link, "doConnect", Qt::QueuedConnection, Q_ARG(bool, true));
            else if (step == "disconnect")
                QMetaObject::invokeMethod(link, "doDisconnect", Qt::QueuedConnection);
            else if (step == "drop")
                socket->play(statesFrom("XU"));
            // Settling after every step lets the next one meet the finished result of the last;
            // otherwise a second "connect" would arrive in the middle of the first burst.
            settle();
        }
        QCOMPARE(socket->connects.load(), connects);
        QCOMPARE(raised, signalsRaised);
        QStringList retryLines;
        // Takes the last word of the line, so "retrying connect 2" yields "2".
        for (const QString& line : capture.lines().filter("retrying connect "))
            retryLines << line.section(' ', -1);
        QCOMPARE(retryLines, retries);
        // Every line of the link goes to "qu.Bluetooth", at debug level.
        for (const char* text : kLinkTexts) {
            for (const QString& line : capture.lines().filter(QLatin1String(text)))
                QVERIFY2(line.startsWith("qu.Bluetooth: "), qPrintable(line));
        }
        // The total number of these lines must equal the number logged at debug level, so a single
        // one at another level fails the test.
        QCOMPARE(capture.lines().filter("BTinterface, do connect attempt ").size(),
                 capture.count("BTinterface, do connect attempt ", QtDebugMsg));
    }

    void readsEveryChunkAndWritesUnchanged()
    {
        makeLink(0xa1b2c3d4e5f6, {statesFrom("CK")});
        QMetaObject::invokeMethod(link, "doConnect", Qt::QueuedConnection, Q_ARG(bool, true));
        settle();
        QSignalSpy readySpy(link, QOverload<QString>::of(&RemoteInterface::readyRead));
        ScriptedRfcommSocket* socket = sockets->last();
        // The lengths are given because the data contains zero bytes, at which a plain C string
        // would end. The two pieces must arrive as two chunks, neither joined nor cut at the zero.
        socket->receive(QByteArray("<msg>\x01", 6));
        socket->receive(QByteArray("\x00\xff</msg>\r\n", 10));
        settle();
        QCOMPARE(chunks, (QList<QByteArray>{QByteArray("<msg>\x01", 6), QByteArray("\x00\xff</msg>\r\n", 10)}));
        QCOMPARE(readySpy.count(), 2);
        QCOMPARE(readySpy.first().at(0).toString(), QStringLiteral("a1b2c3d4e5f6"));

        // Thirteen bytes: the eleven of the tag and a zero on each side. They must reach the
        // socket in one write with nothing added or removed.
        const QByteArray bytes("\x00<GetSerial>\x00", 13);
        QMetaObject::invokeMethod(link, "write", Qt::QueuedConnection, Q_ARG(QByteArray, bytes));
        settle();
        QCOMPARE(socket->writes(), QList<QByteArray>{bytes});
        QVERIFY(link->isConnected());
    }

    void isPairedAsksTheAdapter()
    {
        // No connection is made, so the script is empty. The same link is asked before and after
        // the adapter changes, which shows that the answer is looked up each time and not
        // remembered.
        makeLink(0xa1b2c3d4e5f6, {});
        QVERIFY(!link->isPaired());
        adapter->setPairing(0xa1b2c3d4e5f6, QBluetoothLocalDevice::AuthorizedPaired);
        QVERIFY(link->isPaired());
    }
};

QUELTO_TEST_CLASS(BTinterfaceTest)

} // namespace QUELTO_TEST_FILE

#include "tst_BTinterface.moc"
