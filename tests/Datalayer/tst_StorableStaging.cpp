// Cloud description and staging of the persistent object base, with the
// archive checked by an independent reader (Python's zipfile).
#include "support/TestEnvironment.h"
#include "support/TestRegistry.h"
#include "tst_StorableRecord.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QtTest>

namespace QUELTO_TEST_FILE {

namespace {

// One archive entry as an independent reader sees it.
struct Entry
{
    QString name;
    // Taken from the reader's own verdict, so it can be compared with the trailing slash in the
    // name.
    bool directory = false;
    int method = -1;
    QByteArray content;
};

// The script prints one JSON array in the order the archive lists its entries, which lets tests
// check order as well as content. Contents travel as base64 because JSON text cannot carry
// arbitrary bytes.
const char* kReader = R"(
import base64, json, sys, zipfile
out = []
with zipfile.ZipFile(sys.argv[1]) as z:
    for info in z.infolist():
        out.append({"name": info.filename, "dir": info.is_dir(), "method": info.compress_type,
                    "data": base64.b64encode(z.read(info)).decode()})
print(json.dumps(out))
)";

// An empty list can mean an empty archive or a failed read, so callers must check ok. It stays
// false when python3 does not start, takes over 30 seconds or exits with an error, as it does for
// a file that is not a zip archive.
QList<Entry> readArchive(const QString& archive, bool* ok)
{
    *ok = false;
    QProcess python;
    python.start("python3", {"-c", kReader, archive});
    if (!python.waitForFinished(30000) || python.exitCode() != 0)
        return {};
    QList<Entry> entries;
    const QJsonArray list = QJsonDocument::fromJson(python.readAllStandardOutput()).array();
    for (const QJsonValue& v : list) {
        const QJsonObject o = v.toObject();
        entries.append({o["name"].toString(), o["dir"].toBool(), o["method"].toInt(),
                        QByteArray::fromBase64(o["data"].toString().toLatin1())});
    }
    *ok = true;
    return entries;
}

QStringList namesOf(const QList<Entry>& entries)
{
    QStringList names;
    for (const Entry& e : entries)
        names << e.name;
    return names;
}

// Makes repeatable bytes of many values, so a text conversion or a lost block would show. The same
// seed gives the same array.
QByteArray binaryBytes(int size, quint32 seed)
{
    QByteArray out(size, '\0');
    for (int i = 0; i < size; ++i) {
        // Unsigned arithmetic wraps at 32 bits by definition, and the top byte is used. Seed 7
        // becomes 1025555898, whose top byte is 61.
        seed = seed * 1664525u + 1013904223u;
        out[i] = char(seed >> 24);
    }
    return out;
}

} // namespace

class StorableStagingTest : public QObject
{
    Q_OBJECT
    QString base;

    // A measurement-like record: category "Data/", record in base + "Data".
    TestRecord* record(quint64 id)
    {
        // The caller owns the record; the tests hold it in a QScopedPointer.
        auto* r = new TestRecord(id, base + "Data");
        r->shortName = "Data/";
        r->payload = "record bytes";
        return r;
    }

private slots:
    void initTestCase()
    {
        // A skip in initTestCase skips all the tests of this class.
        if (QStandardPaths::findExecutable("python3").isEmpty())
            QSKIP("python3 is needed as the independent archive reader");
    }
    // Runs before each test function and each data row, so no staged files carry over. Paths are
    // appended directly, so base has to end in a slash.
    void init() { base = quelto::test::freshSession(); }

    void descriptionCarriesIdTimeLabelAndStateAsText()
    {
        TestRecord r(0x1A2B);
        r.label = "Run 7";
        r.state = 2;
        // Midnight UTC, 17903 days after the epoch; times 86400 that is the 1546819200 expected
        // below.
        r.LastModification = QDateTime(QDate(2019, 1, 7), QTime(0, 0), Qt::UTC);
        const QJsonObject json = r.generateJSON();
        // QJsonObject returns its keys sorted, so the order of insertion does not matter, but an
        // additional key fails the test.
        QCOMPARE(json.keys(), (QStringList{"Id", "Label", "LocalChangeTime", "State"}));
        QCOMPARE(json["Id"], QJsonValue("1a2b"));
        QCOMPARE(json["LocalChangeTime"], QJsonValue("1546819200"));
        QCOMPARE(json["Label"], QJsonValue("Run 7"));
        QCOMPARE(json["State"], QJsonValue("2"));

        // The same instant in local time gives the same seconds.
        r.LastModification = r.LastModification.toLocalTime();
        QCOMPARE(r.generateJSON()["LocalChangeTime"], QJsonValue("1546819200"));
        // The largest 8-bit state has to appear as decimal digits, not as a single character.
        r.state = 255;
        QCOMPARE(r.generateJSON()["State"], QJsonValue("255"));
    }

    void stagingFileNamesUseCategoryAndHexId()
    {
        QScopedPointer<TestRecord> r(record(0x1A2B));
        // The category brings its own slash: "Outgoing/" + "Data/" + "1a2b". The first name of the
        // pair is the description, the second the archive.
        QCOMPARE(r->getOutSyncFileNames().first, base + "CloudSync/Outgoing/Data/1a2b.json");
        QCOMPARE(r->getOutSyncFileNames().second, base + "CloudSync/Outgoing/Data/1a2b.zip");
        QCOMPARE(r->getInSyncFileNames().first, base + "CloudSync/Incoming/Data/1a2b.json");
        QCOMPARE(r->getInSyncFileNames().second, base + "CloudSync/Incoming/Data/1a2b.zip");
    }

    void archiveHoldsTheDataTreeFoldersFirstAndTheRecordAtTheRoot()
    {
        QScopedPointer<TestRecord> r(record(0x1A2B));
        // Staging packs the record file from disk, so the record has to be saved first.
        QVERIFY(r->saveToDiskImmediate());
        const QString data = base + "Data/1a2b/";
        const QByteArray binary = binaryBytes(300000, 7);
        QVERIFY(quelto::test::writeFile(data + "z.txt", "zed"));
        QVERIFY(quelto::test::writeFile(data + "a.bin", binary));
        QVERIFY(quelto::test::writeFile(data + "b_sub/x.dat", "x"));
        QVERIFY(quelto::test::writeFile(data + "b_sub/inner/deep.txt", "deep"));
        // A folder without files still needs an entry of its own, or it would be lost on
        // unpacking.
        QVERIFY(QDir().mkpath(data + "a_sub"));
        // Hidden files and folders are left out: neither this one nor .hiddendir is in the list
        // expected below.
        QVERIFY(quelto::test::writeFile(data + ".hidden", "hidden"));
        QVERIFY(quelto::test::writeFile(data + ".hiddendir/file", "hidden"));
        // A folder link back up would recurse forever: it is left out.
        QVERIFY(QFile::link(data, data + "b_sub/loop"));

        // The text form of ignoreMessage matches the whole message exactly, doubled slashes
        // included.
        QTest::ignoreMessage(QtDebugMsg, qPrintable(" Staging for cloudsync, sourceDir = " + base + "/Data//1a2b"
                                                    + " source file = " + base + "/Data//1a2b.tst"));
        QVERIFY(r->stageForCloudSync());

        bool ok = false;
        const QList<Entry> entries = readArchive(r->getOutSyncFileNames().second, &ok);
        QVERIFY(ok);
        // At each level the subfolders come before the files, both by name, and a folder's entry
        // precedes its content. So b_sub/inner/deep.txt comes before b_sub/x.dat, and a.bin
        // follows both folders. The record file comes last, outside the 1a2b folder.
        QCOMPARE(namesOf(entries),
                 (QStringList{"1a2b/a_sub/", "1a2b/b_sub/", "1a2b/b_sub/inner/", "1a2b/b_sub/inner/deep.txt",
                              "1a2b/b_sub/x.dat", "1a2b/a.bin", "1a2b/z.txt", "1a2b.tst"}));
        QHash<QString, QByteArray> expected{{"1a2b/b_sub/inner/deep.txt", "deep"},
                                            {"1a2b/b_sub/x.dat", "x"},
                                            {"1a2b/a.bin", binary},
                                            {"1a2b/z.txt", "zed"},
                                            {"1a2b.tst", quelto::test::readFile(r->getAbsoluteFileName())}};
        for (const Entry& e : entries) {
            QCOMPARE(e.directory, e.name.endsWith('/'));
            if (e.directory) {
                QVERIFY(e.content.isEmpty());
                continue;
            }
            QCOMPARE(e.method, 8); // deflate
            QCOMPARE(e.content, expected.value(e.name));
        }

        const QJsonDocument description =
            QJsonDocument::fromJson(quelto::test::readFile(r->getOutSyncFileNames().first));
        // Compared as parsed objects, so the layout of the text is free. It also shows that
        // staging leaves the described values unchanged.
        QCOMPARE(description.object(), r->generateJSON());
    }

    void recordWithoutDataFolderIsArchivedAlone()
    {
        QScopedPointer<TestRecord> r(record(0x99));
        QVERIFY(r->saveToDiskImmediate());
        // An old archive of that name is replaced.
        QVERIFY(quelto::test::writeFile(r->getOutSyncFileNames().second, "stale, not an archive"));
        QVERIFY(r->stageForCloudSync());
        bool ok = false;
        const QList<Entry> entries = readArchive(r->getOutSyncFileNames().second, &ok);
        QVERIFY(ok);
        // With no folder 99 beside the record, not even an empty folder entry may appear.
        QCOMPARE(namesOf(entries), QStringList{"99.tst"});
        QCOMPARE(entries[0].content, quelto::test::readFile(r->getAbsoluteFileName()));
    }

    void archiveDoesNotContainItself()
    {
        // A category-less object whose data folder holds the outgoing folder.
        TestRecord r(0x5, base);
        // The stem makes base + "CloudSync" the data folder, while the archive is still named
        // after the id, 5.zip, and so lies inside the tree being packed.
        r.stem = "CloudSync";
        QVERIFY(r.saveToDiskImmediate());
        QVERIFY(quelto::test::writeFile(base + "CloudSync/Outgoing/5.zip", "old archive"));
        QVERIFY(r.stageForCloudSync());
        bool ok = false;
        const QList<Entry> entries = readArchive(base + "CloudSync/Outgoing/5.zip", &ok);
        QVERIFY(ok);
        // The Outgoing folder keeps its entry, but 5.zip is missing from it, both as the old file
        // and as the one being written.
        QCOMPARE(namesOf(entries), (QStringList{"CloudSync/Outgoing/", "CloudSync.tst"}));
    }

    void failedArchiveIsNotReportedAsStaged_data()
    {
        QTest::addColumn<QString>("fault");
        // The start of the failing step as the warning names it; it is appended to a regular
        // expression.
        QTest::addColumn<QString>("line");
        // clang-format off
        QTest::newRow("outgoing folder taken by a file") << "outgoing" << "create folder";
        QTest::newRow("unreadable data file") << "dangling" << "read ";
        QTest::newRow("record never saved") << "norecord" << "read ";
        // clang-format on
    }
    void failedArchiveIsNotReportedAsStaged()
    {
        QFETCH(QString, fault);
        QFETCH(QString, line);
        QScopedPointer<TestRecord> r(record(0xAB));
        if (fault != "norecord")
            QVERIFY(r->saveToDiskImmediate());
        // This readable file sorts before link.txt, so in the dangling case a good entry comes
        // ahead of the failing one.
        QVERIFY(quelto::test::writeFile(base + "Data/ab/good.txt", "good"));
        // A file in this place keeps the folder Outgoing/Data from being created.
        if (fault == "outgoing")
            QVERIFY(quelto::test::writeFile(base + "CloudSync/Outgoing", "a file, not a folder"));
        // The target gone.txt is never created, so the link exists but cannot be read.
        if (fault == "dangling")
            QVERIFY(QFile::link(base + "Data/ab/gone.txt", base + "Data/ab/link.txt"));

        // The test also fails if this warning does not come, so each fault must be reported at its
        // own step.
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("^ Staging for cloudsync failed to " + line));
        QVERIFY(!r->stageForCloudSync());
        QVERIFY(!QFileInfo(r->getOutSyncFileNames().second).isFile());
        // No description without its archive: nothing could send it alone.
        QVERIFY(!QFileInfo(r->getOutSyncFileNames().first).exists());
    }
};

QUELTO_TEST_CLASS(StorableStagingTest)

} // namespace QUELTO_TEST_FILE

#include "tst_StorableStaging.moc"
