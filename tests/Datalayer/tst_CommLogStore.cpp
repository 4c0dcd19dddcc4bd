// The communication-log store: the singleton, the three logs per link
// identifier, their file names, truncation at the first opening in a run,
// records, failures to open and identifiers that clean to the same name.
#include "support/LogCapture.h"
#include "support/TestEnvironment.h"
#include "support/TestRegistry.h"

#include "Datalayer/Store.h"
#include "Helper.h"

#include <QDataStream>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QtTest>

#include <sys/stat.h>
#include <unistd.h>

namespace QUELTO_TEST_FILE {

using namespace quelto::test;

class CommLogStoreTest : public QObject
{
    Q_OBJECT
    QString logs;

private slots:
    void init() { logs = freshSession() + QStringLiteral("/commlogs/"); }
    void cleanup() { Store::drop(); }

    void singletonAndDrop()
    {
        Store* store = Store::instance();
        QCOMPARE(Store::instance(), store);
        LogCapture capture;
        Store::drop();
        QCOMPARE(capture.count(QStringLiteral("In Store destructor.")), 1);
        QCOMPARE(capture.count(QStringLiteral("Store destructor done.")), 1);
        QVERIFY(Store::instance() != nullptr);
        Store::drop();
        Store::drop(); // nothing left to drop
    }

    void fileNames_data()
    {
        QTest::addColumn<QString>("identifier");
        QTest::addColumn<QString>("cleaned");
        // clang-format off
        QTest::newRow("USB port") << "ttyACM0" << "ttyACM0";
        QTest::newRow("Bluetooth") << "a1b2c3d4e5f6" << "a1b2c3d4e5f6";
        QTest::newRow("bridge") << "192.168.1.20" << "192168120";
        QTest::newRow("blank") << "COM 3" << "COM_3";
        // clang-format on
    }

    void fileNames()
    {
        QFETCH(QString, identifier);
        QFETCH(QString, cleaned);
        Store* store = Store::instance();
        Store::appendRecord(store->commLog(identifier), "a");
        Store::appendRecord(store->commLogIn(identifier), "b");
        Store::appendRecord(store->commLogOut(identifier), "c");
        QCOMPARE(readFile(logs + "CommLog " + cleaned + ".dat"), QByteArray("a||||"));
        QCOMPARE(readFile(logs + "CommLogIn " + cleaned + ".dat"), QByteArray("b||||"));
        QCOMPARE(readFile(logs + "CommLogOut " + cleaned + ".dat"), QByteArray("c||||"));
        QCOMPARE(QDir(logs).entryList(QDir::Files).size(), 3);
        // One stream per identifier and direction.
        QCOMPARE(store->commLog(identifier), store->commLog(identifier));
    }

    void chunkAndWriteGiveSixteenBytes()
    {
        Store* store = Store::instance();
        Store::appendRecord(store->commLog("ttyUSB0"), QByteArray("\x00\x01<ms", 5)); // received chunk
        Store::appendRecord(store->commLog("ttyUSB0"), QByteArray("abc"));            // a write
        const QByteArray bytes = readFile(logs + "CommLog ttyUSB0.dat");
        QCOMPARE(bytes.size(), 16);
        QCOMPARE(bytes, QByteArray("\x00\x01<ms||||abc||||", 16));
    }

    void truncatedAtTheFirstOpeningOfARunOnly()
    {
        QVERIFY(QDir().mkpath(logs));
        QVERIFY(writeFile(logs + "CommLog ttyS1.dat", "previous run"));
        Store::appendRecord(Store::instance()->commLog("ttyS1"), "one");
        QCOMPARE(readFile(logs + "CommLog ttyS1.dat"), QByteArray("one||||"));
        // A new store in the same run writes on.
        Store::drop();
        Store::appendRecord(Store::instance()->commLog("ttyS1"), "two");
        QCOMPARE(readFile(logs + "CommLog ttyS1.dat"), QByteArray("one||||two||||"));
    }

    void identifiersWithTheSameCleanedFormAreKeptApart()
    {
        Store* store = Store::instance();
        Store::appendRecord(store->commLog("tty:ACM9"), "first");
        Store::appendRecord(store->commLog("ttyACM9"), "second");
        Store::appendRecord(store->commLog("tty.ACM9"), "third");
        Store::appendRecord(store->commLog("tty:ACM9"), "again");
        QCOMPARE(readFile(logs + "CommLog ttyACM9.dat"), QByteArray("first||||again||||"));
        QCOMPARE(readFile(logs + "CommLog ttyACM9_2.dat"), QByteArray("second||||"));
        QCOMPARE(readFile(logs + "CommLog ttyACM9_3.dat"), QByteArray("third||||"));
    }

    void logThatCannotBeOpened()
    {
        // A file where the folder should be.
        QVERIFY(writeFile(sessionPath() + "commlogs", "not a folder"));
        LogCapture capture;
        Store* store = Store::instance();
        QVERIFY(store->commLog("ttyACM0") == nullptr);
        QVERIFY(store->commLogIn("ttyACM0") == nullptr);
        Store::appendRecord(store->commLog("ttyACM0"), "x"); // skipped, no crash
        QCOMPARE(capture.count(QStringLiteral("Could not open comm log file, abort")), 3);
    }

    // A name planted where a log goes: the log used to be opened through it
    // and truncated, so a symbolic link to someone's file emptied that file
    // and filled it with the peer's bytes.
    void plantedNameAtALogWasFollowedAndTruncated_data()
    {
        QTest::addColumn<QString>("kind");
        // clang-format off
        QTest::newRow("symbolic link to a file")   << "symlink";
        QTest::newRow("dangling symbolic link")     << "dangling";
        QTest::newRow("hard link to a file")        << "hardlink";
        QTest::newRow("FIFO")                       << "fifo";
        QTest::newRow("folder")                     << "folder";
        QTest::newRow("log folder a symbolic link") << "linkedfolder";
        // clang-format on
    }

    void plantedNameAtALogWasFollowedAndTruncated()
    {
        QFETCH(QString, kind);
        QVERIFY(QDir().mkpath(logs));
        const QString victimFolder = sessionPath() + "elsewhere/";
        QVERIFY(QDir().mkpath(victimFolder));
        const QString victim = victimFolder + "bashrc";
        QVERIFY(writeFile(victim, "alias ls='ls -F'\n"));
        const QString log = logs + "CommLogIn ttyP0.dat";
        const QByteArray logPath = QFile::encodeName(log);
        if (kind == "symlink")
            QVERIFY(QFile::link(victim, log));
        else if (kind == "dangling")
            QVERIFY(QFile::link(victimFolder + "created-through-link", log));
        else if (kind == "hardlink")
            QCOMPARE(::link(QFile::encodeName(victim).constData(), logPath.constData()), 0);
        else if (kind == "fifo")
            QCOMPARE(::mkfifo(logPath.constData(), 0600), 0);
        else if (kind == "folder")
            QVERIFY(QDir().mkpath(log));
        else if (kind == "linkedfolder") {
            QVERIFY(QDir(logs).removeRecursively());
            QVERIFY(QFile::link(victimFolder, sessionPath() + "commlogs"));
            QVERIFY(writeFile(victimFolder + "CommLogIn ttyP0.dat", "someone's file"));
        }

        LogCapture capture;
        Store* store = Store::instance();
        QVERIFY(store->commLogIn("ttyP0") == nullptr);
        Store::appendRecord(store->commLogIn("ttyP0"), "peer bytes");
        QCOMPARE(capture.count(QStringLiteral("Could not open comm log file, abort")), 2);
        QCOMPARE(readFile(victim), QByteArray("alias ls='ls -F'\n"));
        QVERIFY(!QFileInfo::exists(victimFolder + "created-through-link"));
        if (kind == "linkedfolder")
            QCOMPARE(readFile(victimFolder + "CommLogIn ttyP0.dat"), QByteArray("someone's file"));
        // The other logs of the link are not hindered.
        Store::appendRecord(store->commLogOut("ttyP0"), "ours");
        if (kind != "linkedfolder")
            QCOMPARE(readFile(logs + "CommLogOut ttyP0.dat"), QByteArray("ours||||"));
    }

    // A log grew without limit: a peer sending garbage filled the disk.
    void logGrewWithoutLimitIsRotatedKeepingTwoOldFiles()
    {
        writeRawSetting(QStringLiteral("Logging/CommLogMaxSize"), 20);
        Store* store = Store::instance();
        const QString name = logs + "CommLogIn bridge-127001.dat";
        for (const char* record : {"0123456789", "abcdef", "ABCDEFGHIJ", "klmnop", "KLMNOPQRST", "uvwxyz"})
            Store::appendRecord(store->commLogIn("bridge-127.0.0.1"), record);
        // Records of 14 and 10 bytes: no two fit in 20, so each file holds
        // one, the newest three kept.
        QCOMPARE(readFile(name), QByteArray("uvwxyz||||"));
        QCOMPARE(readFile(name + ".1"), QByteArray("KLMNOPQRST||||"));
        QCOMPARE(readFile(name + ".2"), QByteArray("klmnop||||"));
        QCOMPARE(QDir(logs).entryList(QDir::Files).size(), 3);

        // Small records share a file up to the cap.
        Store::appendRecord(store->commLogIn("ttyS2"), "ab");  // 6
        Store::appendRecord(store->commLogIn("ttyS2"), "cd");  // 12
        Store::appendRecord(store->commLogIn("ttyS2"), "efg"); // 19
        Store::appendRecord(store->commLogIn("ttyS2"), "h");   // 24: rotates first
        QCOMPARE(readFile(logs + "CommLogIn ttyS2.dat"), QByteArray("h||||"));
        QCOMPARE(readFile(logs + "CommLogIn ttyS2.dat.1"), QByteArray("ab||||cd||||efg||||"));

        // A non-numeric, zero or negative cap is the default one.
        for (const QVariant& cap : {QVariant(QStringLiteral("lots")), QVariant(0), QVariant(-5)}) {
            writeRawSetting(QStringLiteral("Logging/CommLogMaxSize"), cap);
            store->closeCommLogs("ttyS3");
            for (int i = 0; i < 4; ++i)
                Store::appendRecord(store->commLogIn("ttyS3"), QByteArray(100, 'x'));
            QVERIFY(!QFileInfo::exists(logs + "CommLogIn ttyS3.dat.1"));
        }
    }

    // A closed log opens again and writes on: a link that comes back in the
    // same run keeps its file.
    void closedLogsAreReopenedAndWrittenOn()
    {
        Store* store = Store::instance();
        Store::appendRecord(store->commLog("ttyS4"), "one");
        Store::appendRecord(store->commLogIn("ttyS4"), "in");
        QCOMPARE(store->openCommLogCount(), 2);
        store->closeCommLogs("ttyS4");
        QCOMPARE(store->openCommLogCount(), 0);
        Store::appendRecord(store->commLog("ttyS4"), "two");
        QCOMPARE(readFile(logs + "CommLog ttyS4.dat"), QByteArray("one||||two||||"));
    }

    // Without a session folder the logs went to "/commlogs/" at the root.
    void noSessionWroteLogsAtTheFileSystemRoot()
    {
        writeRawSetting(QStringLiteral("sessions"), QStringList());
        writeRawSetting(QStringLiteral("selectedSession"), 0);
        QVERIFY(Helper::getInstance()->getBasePath().isEmpty());
        LogCapture capture;
        QVERIFY(Store::instance()->commLog("ttyNoSession") == nullptr);
        QCOMPARE(capture.count(QStringLiteral("Could not open comm log file, abort")), 1);
        QVERIFY(!QFile::exists(QStringLiteral("/commlogs/CommLog ttyNoSession.dat")));
    }
};

QUELTO_TEST_CLASS(CommLogStoreTest)

} // namespace QUELTO_TEST_FILE

#include "tst_CommLogStore.moc"
