// The real application started on a session folder with damaged stored
// files: every edition's measurement list says how many files could not be
// read, and a click on the notice shows their paths.
#include "support/TryTimeouts.h"
#include "Controller/MeasurementController.h"
#include "Datalayer/Measurement.h"
#include "Datalayer/Track.h"
#include "Quelto.h"
#include "support/ScreenRig.h"
#include "support/StorageThreads.h"
#include "support/TestEnvironment.h"
#include "support/TestRegistry.h"

#include <QDir>
#include <QDirIterator>
#include <QQuickItem>
#include <QThreadPool>
#include <QUrl>
#include <QtTest>

namespace QUELTO_TEST_FILE {

using namespace quelto::test;

namespace {

// The ids end up in the stored file names. The record of kZeroed is overwritten with zero bytes
// for every edition, that of kCut is halved only for MERLA and KOLM, and that of kGood stays
// whole, though the ORVEL row zeroes its pressure track.
constexpr quint64 kDevice = 0xd0e1ULL;
constexpr quint64 kZeroed = 0xa1;
constexpr quint64 kCut = 0xa2;
constexpr quint64 kGood = 0xb2;

QString hex(quint64 v)
{
    // Lower-case digits without prefix or padding, so 0xa1 gives "a1". The paths built for the
    // data rows must match the names on disk character for character.
    return QString::number(v, 16);
}

QMap<QString, QVariant> sessionSettings(const QString& folder)
{
    // The folder goes in as a file URL, not as a plain path, and index 0 selects the only entry of
    // the list.
    return {{"sessions", QStringList{QUrl::fromLocalFile(folder).toString()}}, {"selectedSession", 0}};
}

// Walks the files below `from` and rebuilds their relative paths below `to`. Empty folders are not
// carried over. The first failure ends the walk and leaves a partial copy; a target that already
// exists counts as one, since QFile::copy does not overwrite.
bool copyTree(const QString& from, const QString& to)
{
    QDirIterator it(from, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString source = it.next();
        const QString target = to + "/" + QDir(from).relativeFilePath(source);
        // QFile::copy creates no folders, so the target's folder has to exist first; mkpath also
        // succeeds when it is already there.
        if (!QDir().mkpath(QFileInfo(target).absolutePath()) || !QFile::copy(source, target))
            return false;
    }
    return true;
}

} // namespace

// The fixture is recorded once, and each data row damages its own copy of it, so no row sees the
// damage of another.
class UnreadFilesScreensTest : public QObject
{
    Q_OBJECT

    // A session folder with three stored measurements of one device, each
    // with a pressure and a temperature track, made by the application.
    QString fixture;

    bool makeFixture()
    {
        fixture = rootPath() + "/unread-fixture";
        ScreenRig::Options options;
        options.settings = sessionSettings(fixture);
        ScreenRig rig(options);
        if (!rig.start() || !rig.waitUntilStartProgressGone())
            return false;
        MeasurementController* controller = rig.application()->getMeasurementController();
        int minute = 0;
        for (quint64 id : {kZeroed, kCut, kGood}) {
            Measurement* m = controller->addMeasurementOnHost(id);
            m->setLabel("Run " + hex(id));
            m->setSamplingRate(10);
            // The step is applied before each use: the runs start at 9:05, 9:10 and 9:15 and last
            // 65 seconds, so they do not overlap.
            m->setStartTime(QDateTime(QDate(2024, 3, 4), QTime(9, minute += 5)));
            m->setStopTime(m->getStartTime().addSecs(65));
            m->addDeviceToMeasurement(kDevice);
            m->AddTrackFromID(kDevice, Track::MS5637_PRESS, 0)->addScalarSample(1, 1);
            m->AddTrackFromID(kDevice, Track::MS5637_TEMP, 0)->addScalarSample(2, 2);
            if (!m->saveToDisk() || !m->saveAllTrackLists())
                return false;
        }
        // Pool jobs end while the rig still lives; it is destroyed on return.
        QThreadPool::globalInstance()->waitForDone();
        return true;
    }

private slots:
    void initTestCase()
    {
        QUELTO_REQUIRE_OWN_NETWORK_NAMESPACE();
        QVERIFY(makeFixture());
        // By now the rig inside makeFixture is gone; the fixture's files are to be settled before
        // a row copies them.
        drainStorageThreads();
    }

    void cleanup()
    {
        // Runs after each row, also a failed one, when the row's local rig has already been
        // destroyed.
        QThreadPool::globalInstance()->waitForDone();
        drainStorageThreads();
    }

    void listNamesTheFilesThatCouldNotBeRead_data()
    {
        QTest::addColumn<int>("edition");
        QTest::addColumn<QString>("page");
        QTest::addColumn<QStringList>("zeroed");
        QTest::addColumn<QStringList>("cut");

        // Paths are relative to the session folder. The track file repeats both ids, as in
        // Data/b2/d0e1/b2_d0e1_, followed by the track type in hex.
        const QString zeroedRecord = "Data/" + hex(kZeroed) + ".nxm";
        const QString zeroedTrack = "Data/" + hex(kGood) + "/" + hex(kDevice) + "/" + hex(kGood) + "_" + hex(kDevice)
                                    + "_" + hex(Track::MS5637_PRESS) + ".nxst";
        const QString cutRecord = "Data/" + hex(kCut) + ".nxm";
        // The ORVEL list shows each measurement's tracks: a track file that
        // cannot be read is found as the list is drawn.
        QTest::newRow("ORVEL") << 0 << "measurementsPage" << QStringList{zeroedRecord, zeroedTrack} << QStringList{};
        QTest::newRow("MERLA") << 1 << "merlaMeasurementsPage" << QStringList{zeroedRecord} << QStringList{cutRecord};
        QTest::newRow("KOLM") << 3 << "runsPage" << QStringList{zeroedRecord} << QStringList{cutRecord};
    }

    // Without the notice a zeroed measurement record and a zeroed track
    // record dropped out of the list without a word.
    void listNamesTheFilesThatCouldNotBeRead()
    {
        QFETCH(int, edition);
        QFETCH(QString, page);
        QFETCH(QStringList, zeroed);
        QFETCH(QStringList, cut);
        QUELTO_REQUIRE_OWN_NETWORK_NAMESPACE();

        // The row's tag keeps the folders apart, as in unread-ORVEL.
        const QString session = rootPath() + "/unread-" + QTest::currentDataTag();
        QVERIFY(copyTree(fixture, session));
        QStringList paths;
        for (const QString& file : zeroed) {
            // The same string is later compared with the texts on the screen and in the log, so it
            // is brought to one clean form here.
            const QString path = QDir::cleanPath(session + "/" + file);
            const QByteArray bytes = readFile(path);
            // With no bytes to start from, the damage below would change nothing and the row would
            // prove nothing.
            QVERIFY2(!bytes.isEmpty(), qPrintable(path));
            // The length is kept and only the content is lost, unlike the cut files below.
            QVERIFY(writeFile(path, QByteArray(bytes.size(), '\0')));
            paths << path;
        }
        for (const QString& file : cut) {
            const QString path = QDir::cleanPath(session + "/" + file);
            const QByteArray bytes = readFile(path);
            QVERIFY2(!bytes.isEmpty(), qPrintable(path));
            // Keeps the first half, rounded down: 101 bytes become 50.
            QVERIFY(writeFile(path, bytes.left(bytes.size() / 2)));
            paths << path;
        }

        // The rig is made only after the damage, so the application never meets the whole files in
        // this session.
        ScreenRig::Options options;
        options.edition = edition;
        options.settings = sessionSettings(session);
        ScreenRig rig(options);
        QUELTO_START_SCREENS(rig);
        QVERIFY(rig.waitUntilStartProgressGone());
        QTRY_VERIFY(rig.findItem(page));

        // Both kinds of damage count together: each row has two damaged files, so the text begins
        // with "2 stored files".
        const QString notice = QString::number(paths.size()) + " stored files could not be read: see the log";
        QTRY_VERIFY2(rig.findItemByText(notice), qPrintable(rig.shownTexts().join(" | ")));
        // Paths already on the screen would let the check after the click pass without the click
        // doing anything.
        for (const QString& path : qAsConst(paths))
            QVERIFY2(!rig.shownTexts().contains(path), qPrintable(path + " shown before the notice was clicked"));

        QVERIFY(rig.click(rig.findItemByText(notice)));
        QTRY_VERIFY(rig.findItemByText("Hide the files"));
        for (const QString& path : qAsConst(paths))
            QTRY_VERIFY2(rig.findItemByText(path), qPrintable(path + " not shown: " + rig.shownTexts().join(" | ")));
        rig.screenshot("unread_files");

        const QStringList log = rig.logLines();
        for (const QString& path : qAsConst(paths)) {
            bool named = false;
            // A single line has to carry the category, the phrase and the path; finding them
            // spread over several lines does not count.
            for (const QString& line : log)
                named = named
                        || (line.startsWith("qu.Data: ") && line.contains("could not be read") && line.contains(path));
            QVERIFY2(named, qPrintable(path + " not named in a qu.Data warning"));
        }

        // A second click hides the paths again.
        QVERIFY(rig.click(rig.findItemByText(notice)));
        QTRY_VERIFY(rig.findItemByText("Show the files"));
        for (const QString& path : qAsConst(paths))
            QTRY_VERIFY(rig.findItemByText(path) == nullptr);
        // Checked last, so that it covers the clicks as well as the start.
        QVERIFY2(rig.screenProblems().isEmpty(), qPrintable(rig.screenProblems().join('\n')));
    }
};

QUELTO_TEST_CLASS(UnreadFilesScreensTest)

} // namespace QUELTO_TEST_FILE

#include "tst_UnreadFilesScreens.moc"
