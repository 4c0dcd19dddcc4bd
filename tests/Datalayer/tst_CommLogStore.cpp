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
#include <QtTest>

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
