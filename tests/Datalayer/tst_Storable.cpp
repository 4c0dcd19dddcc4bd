// The persistent object base: record file, atomic save, loads by mode, folder
// scans on the thread pool, erasing, attributes and the modify lock.
#include "support/TryTimeouts.h"
#include "support/FileAccessChecks.h"
#include "support/LogCapture.h"
#include "support/TestEnvironment.h"
#include "support/TestRegistry.h"
#include "tst_StorableRecord.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QThread>
#include <QThreadPool>
#include <QtTest>
#include <atomic>
#include <unistd.h>

namespace QUELTO_TEST_FILE {

namespace {

// Builds the eight bytes in the order in which QDataStream writes a 64-bit integer by default, so
// expected files can be put together by hand.
QByteArray bigEndian64(quint64 v)
{
    QByteArray out(8, '\0');
    // Fills from the last byte backwards while v moves down by eight bits. For 0x1A2B, index 7
    // gets 2B, index 6 gets 1A and the rest stay zero.
    for (int i = 7; i >= 0; --i, v >>= 8)
        out[i] = char(v & 0xFF);
    return out;
}

// Collects the records a scan or load announces and deletes them at the end.
struct Collected : QObject
{
    QList<TestRecord*> records;
    QList<QThread*> threadsWhenAnnounced;
    // The receiver owns what a scan announces. Do not connect this to a load that reads into the
    // object itself, or that object would be deleted twice.
    ~Collected() override { qDeleteAll(records); }
    void take(TestRecord* r)
    {
        records << r;
        // The thread the record belongs to is noted at the moment of the signal, because a later
        // look could not tell whether it was moved before or after being announced.
        threadsWhenAnnounced << r->thread();
    }
};

// Opening for reading and writing keeps the content, and an open file is needed to set its time. A
// failed QVERIFY leaves just this helper; the calling test is marked as failed but goes on.
void setModified(const QString& file, const QDateTime& when)
{
    QFile f(file);
    QVERIFY(f.open(QIODevice::ReadWrite));
    QVERIFY(f.setFileTime(when, QFileDevice::FileModificationTime));
}

} // namespace

class StorableTest : public QObject
{
    Q_OBJECT
    QString folder;

    // Writes a record and hands it to the caller, who owns it. The value is derived from the id,
    // so 0x77 is stored with 119.0. When the save fails the result is null.
    TestRecord* saved(quint64 id, const QByteArray& payload, const QString& in = QString())
    {
        auto* r = new TestRecord(id, in.isEmpty() ? folder : in);
        r->payload = payload;
        r->value = double(id);
        if (!r->saveToDiskImmediate()) {
            delete r;
            return nullptr;
        }
        return r;
    }

private slots:
    // The name is appended directly, so the session path has to end in a separator. Each test and
    // each data row starts with a new session.
    void init() { folder = quelto::test::freshSession() + "Records"; }
    // Waits for tasks still on the shared pool, so a scan started by one test does not run into
    // the next one. Qt Test calls this after failed tests too.
    void cleanup() { QThreadPool::globalInstance()->waitForDone(); }

    void recordFileIsNamedAndWrittenInTheRecordStreamForm()
    {
        const QString nested = folder + "/deeper/still";
        TestRecord r(0x1A2B, nested);
        r.value = 1.0;
        r.payload = "xy";
        // The file name is the id in lower-case hexadecimal without leading zeros, followed by the
        // ending.
        QCOMPARE(r.getAbsoluteFileName(), nested + "/1a2b.tst");
        // Asking for the name creates nothing on disk. The save below has to create both missing
        // folder levels itself.
        QVERIFY(!QDir(nested).exists());

        QVERIFY(r.saveToDiskImmediate());
        const QByteArray bytes = quelto::test::readFile(nested + "/1a2b.tst");
        // version 20190107 as qint64, the id, 1.0 as a big-endian 64-bit double, then the array.
        QByteArray expected = bigEndian64(20190107) + bigEndian64(0x1A2B) + QByteArray::fromHex("3ff0000000000000")
                              + QByteArray::fromHex("00000002") + "xy";
        // The record has 30 bytes: three fields of eight, four for the array length and two for
        // "xy". Comparing as hex makes a mismatch readable in the output.
        QCOMPARE(bytes.toHex(), expected.toHex());
        QVERIFY(r.getLastModification().isValid());
        QVERIFY(qAbs(r.getLastModification().secsTo(QDateTime::currentDateTime())) < 60);
    }

    void savedRecordLoadsBackIntoAnEmptyObject()
    {
        // The length is given because the payload has a zero byte in it: 7 + 1 + 5 = 13. Without
        // it the array would end after "payload".
        QScopedPointer<TestRecord> original(saved(0x77, QByteArray("payload\0bytes", 13)));
        QVERIFY(original);
        TestRecord copy(0x77, folder);
        QVERIFY(copy.loadSelfFromDisk());
        QCOMPARE(copy.payload, original->payload);
        QCOMPARE(copy.value, 119.0);
        // No mode was set on the copy, so this also fixes the default: a record is read in full.
        QCOMPARE(copy.getLoadMode(), Storable::AllData);
        QVERIFY(copy.isLoaded());
    }

    void failedWriteLeavesThePreviousRecordIntact()
    {
        QScopedPointer<TestRecord> r(saved(0x5, "first content"));
        QVERIFY(r);
        const QString file = r->getAbsoluteFileName();
        const QByteArray before = quelto::test::readFile(file);

        r->payload = "second content that never lands";
        r->failMidWrite = true;
        // An expected message has to be announced before the call that logs it. If it then fails
        // to appear, Qt Test reports a failure, so this line is a check as well.
        QTest::ignoreMessage(QtDebugMsg, qPrintable(" Error writing to data file: " + file));
        QVERIFY(!r->saveToDiskImmediate());
        // The old bytes must survive a write that breaks off halfway, so new content may not go
        // into the record file before it is complete.
        QCOMPARE(quelto::test::readFile(file), before);
        // No temporary file left beside the record.
        QCOMPARE(QDir(folder).entryList(QDir::Files | QDir::Hidden), QStringList{"5.tst"});
    }

    void unopenableRecordFileFailsTheSave()
    {
        // The folder path is taken by a regular file.
        QVERIFY(quelto::test::writeFile(folder, "not a folder"));
        TestRecord r(0x9, folder);
        QTest::ignoreMessage(QtDebugMsg, qPrintable(" Failed to open data file: " + folder + "/9.tst"));
        QVERIFY(!r.saveToDiskImmediate());
    }

    void persistentChangedSavesInTheObjectsThread()
    {
        TestRecord r(0x31, folder);
        // The signal is what triggers the save; nothing here calls a save method directly.
        emit r.persistentChanged(&r);
        QCOMPARE(r.writes, 1); // at once in the object's own thread
        QVERIFY(QFileInfo::exists(r.getAbsoluteFileName()));

        QThread* other = QThread::create([&r] { emit r.persistentChanged(&r); });
        other->start();
        // The thread uses r by reference, so it has to end before the test goes on and before the
        // thread object is deleted.
        QVERIFY(other->wait(10000));
        delete other;
        // The emitting thread has finished, but this thread has not run its event loop since, so
        // the second save is still waiting.
        QCOMPARE(r.writes, 1); // queued to the object's thread
        QTRY_COMPARE(r.writes, 2);
        QCOMPARE(r.writerThread, QThread::currentThread());
    }

    void lazySaveWritesOnceAfterTheLastChange()
    {
        TestRecord r(0x32, folder);
        r.useLazySave = true;
        QSignalSpy started(&r, &Storable::startSaveTimer);
        // With lazy saving the call returns true before anything is written: it means that the
        // save was accepted, not that the file exists.
        QVERIFY(r.saveToDisk());
        QVERIFY(r.saveToDisk());
        QVERIFY(r.saveToDisk());
        // Each request starts the timer anew, so three requests in a row end in a single write.
        QCOMPARE(started.count(), 3);
        QCOMPARE(r.writes, 0);
        QVERIFY(!QFileInfo::exists(r.getAbsoluteFileName()));
        // The write comes when the timer runs out, so the wait gets a generous limit of 10000 ms
        // and ends as soon as the count reaches 1.
        QTRY_COMPARE_WITH_TIMEOUT(r.writes, 1, 10000);
        QVERIFY(QFileInfo::exists(r.getAbsoluteFileName()));
    }

    void isLoadedFollowsTheLoadMode_data()
    {
        QTest::addColumn<int>("mode");
        QTest::addColumn<bool>("meta");
        QTest::addColumn<bool>("all");
        QTest::addColumn<bool>("expected");
        QTest::newRow("meta mode, meta read") << int(Storable::MetaDataOnly) << true << false << true;
        // Each mode looks at its own mark. In meta mode a set all-data mark does not help, and in
        // full mode a set meta mark is not enough.
        QTest::newRow("meta mode, nothing read") << int(Storable::MetaDataOnly) << false << true << false;
        QTest::newRow("all mode, meta read") << int(Storable::AllData) << true << false << false;
        QTest::newRow("all mode, all read") << int(Storable::AllData) << true << true << true;
    }
    void isLoadedFollowsTheLoadMode()
    {
        QFETCH(int, mode);
        QFETCH(bool, meta);
        QFETCH(bool, all);
        QFETCH(bool, expected);
        TestRecord r;
        r.setLoadMode(Storable::LoadModes(mode));
        r.loadedMeta = meta;
        r.loadedAllData = all;
        QCOMPARE(r.isLoaded(), expected);
    }

    void loadMarksTheObjectByTheReadersMode()
    {
        QScopedPointer<TestRecord> original(saved(0x40, "abc"));
        TestRecord meta(0x40, folder);
        meta.setLoadMode(Storable::MetaDataOnly);
        // The second argument true reads into this object; with false the record goes into a new
        // one, as in the scan tests.
        QVERIFY(meta.loadFileFromDisk(meta.getAbsoluteFileName(), true));
        QVERIFY(meta.loadedMeta);
        QVERIFY(!meta.loadedAllData);
        // Raising the mode makes the object count as not loaded, since the full data were not
        // read. No file access is involved.
        meta.setLoadMode(Storable::AllData);
        QVERIFY(!meta.isLoaded());
    }

    void fullyLoadedObjectIsReadAgainOnlyAfterItsDataWereDropped()
    {
        QScopedPointer<TestRecord> original(saved(0x41, "old"));
        TestRecord r(0x41, folder);
        QVERIFY(r.loadSelfFromDisk());
        QCOMPARE(r.reads, 1);

        original->payload = "new";
        QVERIFY(original->saveToDiskImmediate());
        // The load succeeds without touching the file: the read count stays at 1 and the payload
        // is still the old one, although the file has changed.
        QVERIFY(r.loadSelfFromDisk());
        QCOMPARE(r.reads, 1);
        QCOMPARE(r.payload, QByteArray("old"));

        r.loadedAllData = false; // what a class does when it drops its samples
        QVERIFY(r.loadSelfFromDisk());
        QCOMPARE(r.reads, 2);
        QCOMPARE(r.payload, QByteArray("new"));
    }

    void failedLoadsReportFalseAndAnnounceNothing_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<bool>("missing");
        QTest::addColumn<QString>("line");
        QTest::newRow("missing file") << QByteArray() << true << " Failed to open data file: ";
        QTest::newRow("empty file") << QByteArray() << false << " Failed to load data file: ";
        QTest::newRow("cut in the id") << bigEndian64(20190107) + "\x00\x01" << false << " Failed to load data file: ";
        // The array claims 0x7ffffff0 bytes, about 2 GiB, while two follow. The length has to be
        // checked against the file before memory is set aside for it.
        QTest::newRow("payload longer than the file")
            << bigEndian64(20190107) + bigEndian64(1) + bigEndian64(0) + QByteArray::fromHex("7ffffff0") + "ab" << false
            << " Failed to load data file: ";
    }
    void failedLoadsReportFalseAndAnnounceNothing()
    {
        QFETCH(QByteArray, content);
        QFETCH(bool, missing);
        QFETCH(QString, line);
        // Decided by the row's name, so the row must keep a name that starts with "payload". It is
        // the one row where a message about the length comes in addition to the general one.
        const bool lengthRejected = QByteArray(QTest::currentDataTag()).startsWith("payload");
        const QString file = folder + "/bad.tst";
        if (!missing)
            QVERIFY(quelto::test::writeFile(file, content));

        // Into a new object (as a scan does): the new object must not leak.
        TestRecord scanner(0, folder);
        QSignalSpy announced(&scanner, &TestRecord::loadedTestRecordFromDisk);
        if (lengthRejected)
            QTest::ignoreMessage(QtDebugMsg, QRegularExpression("^ Record length"));
        QTest::ignoreMessage(QtDebugMsg, qPrintable(line + file));
        QVERIFY(!scanner.loadFileFromDisk(file, false));
        QCOMPARE(announced.count(), 0);

        // Into the object itself.
        TestRecord self(0, folder);
        if (lengthRejected)
            QTest::ignoreMessage(QtDebugMsg, QRegularExpression("^ Record length"));
        QTest::ignoreMessage(QtDebugMsg, qPrintable(line + file));
        // A manual load reads into the object itself, and after a failure the object must not pass
        // for loaded.
        QVERIFY(!self.loadManualFromDisk(file));
        QVERIFY(!self.isLoaded());
    }

    // A record the object could not read into itself (damaged, or away for a
    // moment) holds more than the object: without the rule the next save
    // replaced it with the object's emptier content.
    void unreadRecordIsNeverSavedOverUntilALoadSucceeds_data()
    {
        QTest::addColumn<QString>("damage");
        QTest::newRow("cut short") << "cut";
        QTest::newRow("moved away while loading") << "moved";
        QTest::newRow("not readable while loading") << "unreadable";
    }
    void unreadRecordIsNeverSavedOverUntilALoadSucceeds()
    {
        QFETCH(QString, damage);
        // Permissions apply to every thread, root's too.
        quelto::test::ScopedFileAccessChecks checks(quelto::test::ScopedFileAccessChecks::Scope::WholeProcess);
        // Where permissions cannot be enforced, the file would still be readable and the load
        // would succeed. Just this row is skipped; the other two do not depend on permissions.
        if (damage == "unreadable" && !checks.active())
            QSKIP("file permissions cannot be made to apply here");
        QScopedPointer<TestRecord> original(saved(0x31, "all the stored content"));
        QVERIFY(original);
        const QString file = original->getAbsoluteFileName();
        const QByteArray stored = quelto::test::readFile(file);
        const QString aside = folder + "/aside";
        // The payload has 22 bytes. Cutting four leaves 18 behind a length that still says 22, so
        // the record ends too early.
        if (damage == "cut")
            QVERIFY(quelto::test::writeFile(file, stored.left(stored.size() - 4)));
        else if (damage == "moved")
            QVERIFY(QFile::rename(file, aside));
        else
            QVERIFY(QFile::setPermissions(file, QFileDevice::WriteOwner));
        // What the file must hold after the refused saves: the shortened bytes in the "cut" row,
        // the complete record in the other two.
        const QByteArray onDisk = damage == "cut" ? stored.left(stored.size() - 4) : stored;

        TestRecord r(0x31, folder);
        QVERIFY(!r.loadSelfFromDisk());
        QVERIFY(r.isRecordUnread());
        // The file is whole and reachable again before the saves are tried. They must still be
        // refused, because what counts is that the object has not read it.
        if (damage == "moved")
            QVERIFY(QFile::rename(aside, file));
        else if (damage == "unreadable")
            QVERIFY(QFile::setPermissions(file, QFileDevice::ReadOwner | QFileDevice::WriteOwner));

        // Capturing starts after the failed load, so the counts below cover the refused saves and
        // not the load's own messages.
        quelto::test::LogCapture log;
        r.payload = "less";
        const int writesBefore = r.writes;
        QVERIFY(!r.saveToDiskImmediate());
        QVERIFY(!r.saveToDisk());
        // The third way to a save, through the signal, has to be blocked as well as the two direct
        // calls.
        emit r.persistentChanged(&r);
        QCOMPARE(r.writes, writesBefore);
        QCOMPARE(quelto::test::readFile(file), onDisk);
        QVERIFY(log.count(file, QtWarningMsg) >= 2);
        // The warning names the class and, by the check above, the file. At least two are
        // required, one for each direct call; more are allowed.
        QVERIFY(log.count("Refusing to save TestRecord", QtWarningMsg) >= 2);

        if (damage == "cut")
            QVERIFY(quelto::test::writeFile(file, stored));
        // A load that succeeds clears the mark; the content read is saved.
        QVERIFY(r.loadSelfFromDisk());
        QVERIFY(!r.isRecordUnread());
        QCOMPARE(r.payload, QByteArray("all the stored content"));
        // The stored value was 49.0, from the id 0x31, so reading back 5.0 proves that this later
        // save reached the file.
        r.value = 5.0;
        QVERIFY(r.saveToDiskImmediate());
        TestRecord back(0x31, folder);
        QVERIFY(back.loadSelfFromDisk());
        QCOMPARE(back.value, 5.0);
        QCOMPARE(back.payload, QByteArray("all the stored content"));
    }

    void aRecordReadIntoANewObjectLeavesTheReaderSaveable()
    {
        const QString file = folder + "/bad.tst";
        QVERIFY(quelto::test::writeFile(file, bigEndian64(20190107)));
        TestRecord scanner(0x44, folder);
        // The failed read was meant for a new object, so it says nothing about the scanner's own
        // record 44.tst. The scanner stays unmarked and can save.
        QVERIFY(!scanner.loadFileFromDisk(file, false));
        QVERIFY(!scanner.isRecordUnread());
        QVERIFY(scanner.saveToDiskImmediate());
    }

    void retiredObjectNeverSavesAgain()
    {
        QScopedPointer<TestRecord> r(saved(0x32, "kept"));
        QVERIFY(r);
        const QByteArray before = quelto::test::readFile(r->getAbsoluteFileName());
        // Retiring is final. It differs from the unread mark, which a successful load takes away.
        r->retire();
        r->payload = "stale";
        QVERIFY(!r->saveToDiskImmediate());
        QCOMPARE(quelto::test::readFile(r->getAbsoluteFileName()), before);
        // Also a successful load does not bring it back.
        QVERIFY(r->loadSelfFromDisk());
        QVERIFY(!r->saveToDiskImmediate());
    }

    void manualLoadsReadIntoTheObjectItself()
    {
        QScopedPointer<TestRecord> original(saved(0x50, "manual"));
        TestRecord r(0, folder);
        QSignalSpy announced(&r, &TestRecord::loadedTestRecordFromDisk);
        QVERIFY(r.loadManualFromDisk(original->getAbsoluteFileName()));
        // The object started with id 0, so its id is taken from the file along with the data.
        QCOMPARE(r.getId(), quint64(0x50));
        QCOMPARE(announced.count(), 1);
        // The object announces itself here, not a new record, so the receiver gains nothing to
        // delete.
        QCOMPARE(announced.at(0).at(0).value<TestRecord*>(), &r);

        TestRecord parallel(0, folder);
        int parallelAnnounced = 0;
        // With this test object as context the lambda runs in the test's thread, so a plain int is
        // enough even though the load works on a pool thread.
        connect(&parallel, &TestRecord::loadedTestRecordFromDisk, this, [&parallelAnnounced] { ++parallelAnnounced; });
        QVERIFY(parallel.loadManualFromDiskParallel(original->getAbsoluteFileName()));
        // The starting thread is already noted when the call returns, before the load has
        // necessarily ended.
        QCOMPARE(parallel.mainThread, QThread::currentThread());
        QTRY_COMPARE_WITH_TIMEOUT(parallelAnnounced, 1, 10000);
        // The announcement may arrive while the pool task is still finishing. Waiting for it makes
        // the fields below safe to read and keeps the local object alive long enough.
        QThreadPool::globalInstance()->waitForDone();
        QCOMPARE(parallel.payload, QByteArray("manual"));
        QVERIFY(parallel.isLoaded());
        QCOMPARE(parallel.thread(), QThread::currentThread());
    }

    void scanLoadsRecordsOldestFirstWhateverTheirNames()
    {
        QScopedPointer<TestRecord> a(saved(0xa, "a"));
        QScopedPointer<TestRecord> b(saved(0xb, "b"));
        QScopedPointer<TestRecord> c(saved(0xc, "c"));
        const QDateTime now = QDateTime::currentDateTime();
        // The times give the order c, a, b, which matches neither the names nor the order of
        // creation, so a scan sorted by either would fail.
        setModified(c->getAbsoluteFileName(), now.addSecs(-300));
        setModified(a->getAbsoluteFileName(), now.addSecs(-200));
        setModified(b->getAbsoluteFileName(), now.addSecs(-100));

        TestRecord scanner(0, folder);
        Collected got;
        connect(&scanner, &TestRecord::loadedTestRecordFromDisk, &got, &Collected::take);
        QSignalSpy finished(&scanner, &Storable::scanFinished);
        QTest::ignoreMessage(QtDebugMsg, qPrintable(" Scanning for TestRecord in folder: " + folder));
        scanner.scanForFilesAndLoad();
        // This scan runs in the calling thread: the end is announced before the call returns, and
        // no event loop is needed.
        QCOMPARE(finished.count(), 1);
        QCOMPARE(got.records.size(), 3);
        QCOMPARE(got.records[0]->getId(), quint64(0xc));
        QCOMPARE(got.records[1]->getId(), quint64(0xa));
        QCOMPARE(got.records[2]->getId(), quint64(0xb));
        for (TestRecord* r : got.records) {
            QVERIFY(r->isLoaded());
            QCOMPARE(r->getLoadMode(), Storable::AllData);
        }
    }

    void scanSkipsOtherEndingsHiddenFilesAndFolders()
    {
        QScopedPointer<TestRecord> good(saved(0x1, "good"));
        QScopedPointer<TestRecord> upper(saved(0x2, "upper"));
        // The ending is compared with case, so "2.TST" does not count as a record although its
        // content is valid.
        QVERIFY(QFile::rename(upper->getAbsoluteFileName(), folder + "/2.TST"));
        QVERIFY(QFile::copy(good->getAbsoluteFileName(), folder + "/.hidden.tst"));
        QVERIFY(QFile::copy(good->getAbsoluteFileName(), folder + "/3.tst.bak"));
        // A folder whose name fits the pattern must not be opened as a record.
        QVERIFY(QDir(folder).mkdir("4.tst"));

        TestRecord scanner(0, folder);
        Collected got;
        connect(&scanner, &TestRecord::loadedTestRecordFromDisk, &got, &Collected::take);
        scanner.scanForFilesAndLoad();
        QCOMPARE(got.records.size(), 1);
        QCOMPARE(got.records[0]->payload, QByteArray("good"));
    }

    void scanGoesOnAfterADamagedRecord()
    {
        QScopedPointer<TestRecord> good(saved(0x1, "good"));
        QVERIFY(quelto::test::writeFile(folder + "/0.tst", "garbage"));
        // The damaged file is made the oldest, so it is read first. A scan that stopped at a
        // failure would not reach the good record.
        setModified(folder + "/0.tst", QDateTime::currentDateTime().addSecs(-500));

        TestRecord scanner(0, folder);
        Collected got;
        connect(&scanner, &TestRecord::loadedTestRecordFromDisk, &got, &Collected::take);
        QTest::ignoreMessage(QtDebugMsg, qPrintable(" Failed to load data file: " + folder + "/0.tst"));
        scanner.scanForFilesAndLoad();
        QCOMPARE(got.records.size(), 1);
        QCOMPARE(got.records[0]->getId(), quint64(1));
    }

    void missingFolderFinishesTheScanAtOnce()
    {
        TestRecord scanner(0, folder + "/absent");
        Collected got;
        connect(&scanner, &TestRecord::loadedTestRecordFromDisk, &got, &Collected::take);
        QSignalSpy finished(&scanner, &Storable::scanFinished);
        scanner.scanForFilesAndLoad();
        // The end is announced even when there is nothing to scan, so whoever waits for the signal
        // is not left hanging.
        QCOMPARE(finished.count(), 1);
        QCOMPARE(got.records.size(), 0);
    }

    void parallelScanMovesRecordsToTheStartingThreadAndDeletesTheScanner()
    {
        QScopedPointer<TestRecord> a(saved(0xa, "a"));
        QScopedPointer<TestRecord> b(saved(0xb, "b"));
        setModified(b->getAbsoluteFileName(), QDateTime::currentDateTime().addSecs(-100));

        // Created with new because the scan is asked to delete it. The QPointer turns null when
        // that happens, which the test can watch without touching a deleted object.
        QPointer<TestRecord> scanner = new TestRecord(0, folder);
        Collected got;
        connect(scanner.data(), &TestRecord::loadedTestRecordFromDisk, &got, &Collected::take);
        // Counted on this thread: the scan may end before any wait starts.
        int finished = 0;
        connect(scanner.data(), &Storable::scanFinished, &got, [&finished] { ++finished; });
        scanner->scanForFilesAndLoadParallel(true);
        QTRY_COMPARE_WITH_TIMEOUT(finished, 1, 10000);
        // The deletion may come after the finish signal, so it is waited for separately.
        QTRY_VERIFY(scanner.isNull());
        QCOMPARE(got.records.size(), 2);
        QCOMPARE(got.records[0]->getId(), quint64(0xb));
        QCOMPARE(got.records[1]->getId(), quint64(0xa));
        // The records belonged to this thread by the time they were announced, so Collected can
        // use and delete them here.
        for (QThread* t : got.threadsWhenAnnounced)
            QCOMPARE(t, QThread::currentThread());
    }

    void parallelScanKeepsTheScannerWhenNotAsked()
    {
        TestRecord scanner(0, folder + "/absent");
        int finished = 0;
        connect(&scanner, &Storable::scanFinished, this, [&finished] { ++finished; });
        QSignalSpy destroyed(&scanner, &QObject::destroyed);
        // The scanner is a local variable, so the scan must leave its deletion alone; false asks
        // for that.
        scanner.scanForFilesAndLoadParallel(false);
        QTRY_COMPARE_WITH_TIMEOUT(finished, 1, 10000);
        QThreadPool::globalInstance()->waitForDone();
        // processEvents() does not by itself carry out a deleteLater() posted at this level.
        // Sending the deferred deletions explicitly makes sure that a wrongly posted one would
        // show up.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QCoreApplication::processEvents();
        QCOMPARE(destroyed.count(), 0);
    }

    void eraseRemovesOnlyTheRecordFile()
    {
        QScopedPointer<TestRecord> r(saved(0x60, "x"));
        // A folder with the record's base name but no ending stands beside 60.tst, and erasing
        // must not take it along.
        QVERIFY(QDir(folder).mkpath("60"));
        QTest::ignoreMessage(QtDebugMsg, qPrintable("erasing TestRecord from folder: " + folder));
        QVERIFY(r->eraseFromDisk());
        QVERIFY(!QFileInfo::exists(r->getAbsoluteFileName()));
        QVERIFY(QDir(folder + "/60").exists());

        QTest::ignoreMessage(QtDebugMsg, qPrintable("erasing TestRecord from folder: " + folder));
        QTest::ignoreMessage(QtDebugMsg, qPrintable(" Failed to erase TestRecord file: " + r->getAbsoluteFileName()));
        // A second erase finds no file and returns false. The opening message is still logged,
        // followed by the failure.
        QVERIFY(!r->eraseFromDisk());
    }

    void attributesAreStoredWithoutSignalOrSave()
    {
        TestRecord r(0x70, folder);
        QSignalSpy changed(&r, &Storable::persistentChanged);
        QSignalSpy volatileSpy(&r, &Storable::volatileChanged);
        r.setAttribute("Colour", "red");
        // Setting a name again replaces the value, and the type may change with it, here from text
        // to a number.
        r.setAttribute("Colour", 3);
        QCOMPARE(r.getAttribute("Colour", "none"), QVariant(3));
        QCOMPARE(r.getAttribute("Absent", "none"), QVariant("none"));
        QMap<QString, QVariant> copy = r.getAttributeMap();
        // The map is returned as a copy, so adding to it leaves the object with its single
        // attribute.
        copy.insert("Other", 1);
        QCOMPARE(r.getAttributeMap().size(), 1);
        QCOMPARE(changed.count(), 0);
        QCOMPARE(volatileSpy.count(), 0);
        QCOMPARE(r.writes, 0);
        // Invokable by name, as the screens call it.
        QVERIFY(QMetaObject::invokeMethod(&r, "setAttribute", Q_ARG(QString, "ByName"), Q_ARG(QVariant, 5)));
        QCOMPARE(r.getAttribute("ByName", 0), QVariant(5));
    }

    void lockLogsForTrackListsAndAfterEveryWait_data()
    {
        QTest::addColumn<QString>("entity");
        QTest::addColumn<bool>("contended");
        QTest::addColumn<QStringList>("expected");
        QTest::newRow("track list, free") << "Tracklist" << false << QStringList{"lock Tracklist : list successful"};
        QTest::newRow("track list, contended")
            << "Tracklist" << true << QStringList{"lock Tracklist : list waiting", "lock Tracklist : list successful"};
        QTest::newRow("other class, free") << "Track" << false << QStringList{};
        // Classes other than the track list stay silent about a free lock and about the start of a
        // wait; they log once the wait is over.
        QTest::newRow("other class, contended") << "Track" << true << QStringList{"lock Track : list successful"};
    }
    void lockLogsForTrackListsAndAfterEveryWait()
    {
        QFETCH(QString, entity);
        QFETCH(bool, contended);
        QFETCH(QStringList, expected);
        TestRecord r(0x80, folder);
        r.entity = entity;
        r.label = "list";

        // The message handler has to be a plain function pointer, so its lambda cannot capture
        // anything. Static variables carry the mutex, the target list and the former handler
        // instead.
        static QMutex linesMutex;
        static QStringList* lines = nullptr;
        static QtMessageHandler previous = nullptr;
        QStringList captured;
        lines = &captured;
        previous = qInstallMessageHandler([](QtMsgType type, const QMessageLogContext& ctx, const QString& msg) {
            if (QByteArray(ctx.category) == "qu.Data" && msg.startsWith("lock ")) {
                // The waiting thread logs through this handler too, so the list may not be changed
                // without the mutex.
                QMutexLocker locker(&linesMutex);
                lines->append(msg);
                return;
            }
            previous(type, ctx, msg);
        });

        if (!contended) {
            r.lock();
        } else {
            r.lock();
            QMutexLocker locker(&linesMutex);
            // Drops the line from this thread's own lock, so that the list starts with what the
            // waiter logs.
            captured.clear();
            locker.unlock();
            // Atomic because the waiter writes it and this thread reads it. Zero means that the
            // waiter has not started yet.
            std::atomic<int> tid{0};
            QThread* waiter = QThread::create([&] {
                tid = quelto::test::currentThreadId();
                r.lock();
                r.unlock();
            });
            waiter->start();
            // Release only once the other thread sleeps on the lock.
            QTRY_VERIFY(tid != 0);
            // Releasing earlier could let the waiter take a free lock, and then the lines about
            // waiting would be missing.
            QTRY_VERIFY_WITH_TIMEOUT(quelto::test::threadSleeps(tid), 10000);
            r.unlock();
            QVERIFY(waiter->wait(10000));
            delete waiter;
        }
        r.lock(); // recursive: no deadlock
        r.unlock();
        // The uncontended case has locked twice and needs a second unlock. In the contended case
        // the first lock was already released for the waiter.
        if (!contended)
            r.unlock();
        // The former handler goes back before the local list that the static pointer refers to is
        // gone.
        qInstallMessageHandler(previous);

        // Compares just the beginning, because the lock taken after the wait may add lines of its
        // own.
        QCOMPARE(captured.mid(0, expected.size()), expected);
        if (!contended)
            QCOMPARE(captured.size(), expected.size() * 2); // the recursive lock logs the same again
    }
};

QUELTO_TEST_CLASS(StorableTest)

} // namespace QUELTO_TEST_FILE

#include "tst_Storable.moc"
