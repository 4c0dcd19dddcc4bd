// The KOLM run export: the serials of a run, the run values, the folder and
// file names, the meta block, times and sample numbers counted from the run
// start, the split marks, and the measurement's scheduling of it.
#include "support/OwnedMeasurement.h"
#include "support/PythonCsv.h"
#include "support/ScopedTimeZone.h"
#include "support/StorageThreads.h"
#include "support/TestEnvironment.h"
#include "support/TestRegistry.h"

#include "Datalayer/Exporters/KolmExporter.h"
#include "Datalayer/KolmKit.h"
#include "Datalayer/Measurement.h"
#include "Datalayer/Track.h"
#include "QueltoHelper.h"

#include <QDir>
#include <QDirIterator>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QThreadPool>
#include <QtTest>

namespace QUELTO_TEST_FILE {

using namespace quelto::test;

namespace {

constexpr quint64 kKit = 0x7001;
constexpr quint64 kLeft = 0xa1;
constexpr quint64 kRight = 0xb2;
const QDateTime kStart(QDate(2021, 3, 4), QTime(5, 6, 7));

QString exportRoot()
{
    return QueltoHelper::getInstance()->getExportPath();
}

// Every file below the export folder, relative to it.
QStringList exportedFiles()
{
    QStringList files;
    QDirIterator it(exportRoot(), {QStringLiteral("*.csv")}, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext())
        files << QDir(exportRoot()).relativeFilePath(it.next());
    files.sort();
    return files;
}

void deleteCopies(Measurement* m)
{
    for (Kit* kit : m->getKitList())
        delete kit;
    m->getKitListPointer()->clear();
}

// A KOLM run at 100 Hz: left sensor with acceleration samples, right sensor
// without; the kit's own list holds a result track and the split marks.
Measurement* kolmRun(quint64 id, const QString& label, const QString& kitName, quint64 right = kRight)
{
    auto* m = new Measurement(nullptr, id);
    m->setMeasurementType(QueltoHelper::KOLM);
    m->setLabel(label);
    m->setSamplingRate(100);
    m->setStartTime(kStart);
    m->addDeviceToMeasurement(kLeft);
    m->AddTrackFromID(kLeft, Track::MPU9250_ACC_X_RAW, 0)->addScalarSample(120, 0.5);
    Track* result = m->AddTrackFromID(kKit, Track::MS5637_PRESS, 0);
    result->addScalarSample(50, 1.0); // half a second before the run start
    result->addScalarSample(250, 2.0);
    Track* marks = m->AddTrackFromID(kKit, Track::USER_TAG_ONE, 0);
    marks->AddVariantMapSample(100, QVariantMap{{"text", "Start"}});
    marks->AddVariantMapSample(250, QVariantMap{{"text", 3}});
    marks->AddVariantMapSample(300, QVariantMap{{"other", 1}});
    marks->AddVariantMapSample(400, QVariantMap{{"text", "End"}});
    KolmKit kit(kKit);
    kit.setKitAttribute(KolmKit::ATTR_KIT_NAME, kitName);
    kit.setKitAttribute(KolmKit::ATTR_LEFT_SERIAL, QString::number(kLeft, 16));
    if (right != 0)
        kit.setKitAttribute(KolmKit::ATTR_RIGHT_SERIAL, QString::number(right, 16));
    m->copyKitToMeasurement(&kit);
    m->saveAllTrackLists();
    return m;
}

bool exportAndWait(Measurement* m)
{
    QSignalSpy done(m, &Measurement::allExportsDone);
    m->Export();
    if (done.count() == 0 && !done.wait(120000))
        return false;
    QThreadPool::globalInstance()->waitForDone();
    return done.count() == 1;
}

PythonCsvResult readBack(const QString& file, const QList<int>& numbers)
{
    PythonCsvCheck check;
    check.separator = QStringLiteral(";");
    check.metaLines = 9;
    check.numberColumns = numbers;
    check.allowMissingNumbers = true;
    return readCsvWithPython(exportRoot() + file, check);
}

} // namespace

class KolmExporterTest : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase() { startStorageThreads(); }
    void init()
    {
        resetSettings();
        writeRawSetting("selectedApp", int(QueltoHelper::KOLM));
        writeRawSetting("dateFormat", "dd.MM.yy");
        writeRawSetting("timeFormat", "hh:mm:ss");
        writeRawSetting("Exporter/exportSeparationChar", ";");
        writeRawSetting("Exporter/exportSampleTime", true);
        writeRawSetting("Exporter/offsetSampleNr", true);
        QDir(exportRoot()).removeRecursively();
    }
    void cleanup()
    {
        QThreadPool::globalInstance()->waitForDone();
        flushStorageThreads();
    }
    void cleanupTestCase() { settleStorageThreads(); }

    // The measurement's export of a run: the left sensor (it has samples)
    // and the kit's own list, in the run's folder, with the run-relative
    // columns and the split marks; in any zone the elapsed times are the
    // same and the "Date:" line names the start's zone.
    void runExportWritesSensorAndKitFiles_data()
    {
        QTest::addColumn<QByteArray>("tz");
        QTest::addColumn<QString>("zone");
        QTest::newRow("UTC") << QByteArray("UTC") << "UTC";
        QTest::newRow("Berlin") << QByteArray("Europe/Berlin") << "Europe/Berlin (UTC+01:00)";
    }
    void runExportWritesSensorAndKitFiles()
    {
        QFETCH(QByteArray, tz);
        QFETCH(QString, zone);
        const ScopedTimeZone scoped(tz);
        OwnedMeasurement m(kolmRun(0x31, QStringLiteral("Anna"), QStringLiteral("Anna K")));
        const auto copies = qScopeGuard([&] { deleteCopies(m.get()); });
        m->setAttribute(QStringLiteral("0"), 2);
        m->setAttribute(QStringLiteral("1"), QStringLiteral("Sprint"));
        m->setAttribute(QStringLiteral("2"), kStart.addSecs(1)); // sample 100
        QVERIFY(exportAndWait(m.get()));
        const QString folder = QStringLiteral("Export_Anna_K_Run2_040321_050608/");
        QCOMPARE(exportedFiles(), (QStringList{folder + "Anna_K_Run2_040321_050608.csv",
                                               folder + "Anna_K_Run2_040321_050608_Left.csv"}));

        const PythonCsvResult left = readBack(folder + "Anna_K_Run2_040321_050608_Left.csv", {4});
        QVERIFY2(left.ok, qPrintable(left.error));
        QCOMPARE(left.meta.at(3), (QStringList{"Athlete:", "Anna"}));
        QCOMPARE(left.meta.at(4), (QStringList{"Date:", "04.03.21 05:06:07", zone}));
        QCOMPARE(left.meta.at(5), (QStringList{"Sensors (L/R):", "(a1/b2)"}));
        QCOMPARE(left.meta.at(6), (QStringList{"Sampling rate:", "100Hz"}));
        QCOMPARE(left.meta.at(7), (QStringList{"Run Description:", "Sprint"}));
        QCOMPARE(left.meta.at(8), QStringList{"--------------------------"});

        const PythonCsvResult kit = readBack(folder + "Anna_K_Run2_040321_050608.csv", {4});
        QVERIFY2(kit.ok, qPrintable(kit.error));
        // SampleNr, SampleTime, Second, Date, the result, the marks.
        QStringList numbers, times, results, marks;
        for (const QStringList& row : kit.rows) {
            numbers << row.value(0);
            times << row.value(1);
            results << row.value(4);
            marks << row.value(5);
        }
        QCOMPARE(numbers, (QStringList{"-50", "0", "150", "200", "300"}));
        QCOMPARE(times, (QStringList{"-00:00:00.500", "00:00:00.000", "00:00:01.500", "00:00:02.000", "00:00:03.000"}));
        // Tolerance 0: a row without a sample of its own has an empty cell.
        QCOMPARE(results, (QStringList{"1.0000", "", "2.0000", "", ""}));
        QCOMPARE(marks, (QStringList{"", "Start", "Split 3", "", "End"}));
        const QByteArray bytes = readFile(exportRoot() + folder + "Anna_K_Run2_040321_050608.csv");
        QVERIFY(bytes.contains(";\"Split 3\";\r\n"));
        QVERIFY(bytes.contains(";1.0000;;\r\n")); // no mark at that row
        QVERIFY(bytes.contains(";;\"\";\r\n"));   // a mark without a text, where no result is
    }

    // Without the run attributes: run number 0, "(no description)" and the
    // measurement start; a kit whose sensors recorded nothing exports its
    // own list only.
    void runDefaultsAndSensorsWithoutSamples()
    {
        OwnedMeasurement m(kolmRun(0x32, QStringLiteral("Ben"), QStringLiteral("Ben")));
        const auto copies = qScopeGuard([&] { deleteCopies(m.get()); });
        auto* kit = qobject_cast<KolmKit*>(m->getKit(kKit));
        QVERIFY(kit);
        KolmExporter exporter(nullptr, m.get());
        QCOMPARE(exporter.prepareExportedDevices(kit), 2);
        QCOMPARE(exporter.getDevicesToExport(), (QList<quint64>{kLeft, kKit}));
        kit->setKitAttribute(KolmKit::ATTR_LEFT_SERIAL, QStringLiteral("c3")); // no samples recorded
        QCOMPARE(exporter.prepareExportedDevices(kit), 1);
        QSignalSpy done(&exporter, &Exporter::exportDone);
        QVERIFY(exporter.ExportAllTracks(kKit));
        QCOMPARE(done.count(), 1);
        const QString file = QStringLiteral("Export_Ben_Run0_040321_050607/Ben_Run0_040321_050607.csv");
        QCOMPARE(exportedFiles(), QStringList{file});
        const PythonCsvResult csv = readBack(file, {4});
        QVERIFY2(csv.ok, qPrintable(csv.error));
        QCOMPARE(csv.meta.at(5), (QStringList{"Sensors (L/R):", "(c3/b2)"}));
        QCOMPARE(csv.meta.at(7), (QStringList{"Run Description:", "(no description)"}));
        QCOMPARE(exporter.prepareExportedDevices(nullptr), 0);
    }

    void exportForAnotherKitWritesNothing()
    {
        OwnedMeasurement m(kolmRun(0x33, QStringLiteral("Cleo"), QStringLiteral("Cleo")));
        const auto copies = qScopeGuard([&] { deleteCopies(m.get()); });
        KolmExporter exporter(nullptr, m.get());
        QCOMPARE(exporter.prepareExportedDevices(qobject_cast<KolmKit*>(m->getKit(kKit))), 2);
        QSignalSpy done(&exporter, &Exporter::exportDone);
        QVERIFY(!exporter.ExportAllTracks(kKit + 1));
        QCOMPARE(done.count(), 0);
        QVERIFY(exportedFiles().isEmpty());
    }

    // Single-track files of one device each carry the track's name: without
    // it every track file replaced the one before.
    void separateTrackFilesOverwriteEachOtherWithoutTrackName()
    {
        writeRawSetting("Exporter/exportSeparateCSVFiles", true);
        writeRawSetting("Exporter/exportSingleCSVFile", false);
        OwnedMeasurement m(kolmRun(0x34, QStringLiteral("Dan"), QStringLiteral("Dan")));
        const auto copies = qScopeGuard([&] { deleteCopies(m.get()); });
        QVERIFY(exportAndWait(m.get()));
        const QStringList files = exportedFiles();
        QCOMPARE(files.size(), 3); // the left sensor's track and the kit's two
        QCOMPARE(QSet<QString>(files.begin(), files.end()).size(), 3);
        for (const QString& file : files)
            QVERIFY2(file.startsWith(QStringLiteral("Export_Dan_Run0_040321_050607/Dan_Run0_040321_050607_")),
                     qPrintable(file));
    }

    // Names a user typed stay inside the export folder.
    void typedNamesStayInsideExportFolder()
    {
        OwnedMeasurement m(kolmRun(0x35, QStringLiteral("../x y/z"), QStringLiteral("a/b")));
        const auto copies = qScopeGuard([&] { deleteCopies(m.get()); });
        QVERIFY(exportAndWait(m.get()));
        const QStringList files = exportedFiles();
        QCOMPARE(files.size(), 2);
        for (const QString& file : files) {
            QVERIFY2(file.startsWith(QStringLiteral("Export_ab_Run0_")), qPrintable(file));
            QVERIFY(!file.contains(QStringLiteral("..")));
        }
    }

    // A run measurement without kit copies schedules nothing and reports
    // done at once: the screens waited for ever for a done that never came.
    void exportWithoutKitsNeverReportedDone()
    {
        OwnedMeasurement m(new Measurement(nullptr, 0x36));
        m->setMeasurementType(QueltoHelper::KOLM);
        QSignalSpy done(m.get(), &Measurement::allExportsDone);
        m->Export();
        QCOMPARE(done.count(), 1);
        QVERIFY(exportedFiles().isEmpty());
    }
};

QUELTO_TEST_CLASS(KolmExporterTest)

} // namespace QUELTO_TEST_FILE

#include "tst_KolmExporter.moc"
