// The MERLA export: the file kinds with their rows, folders and names, the
// meta block, the daily report's extra columns, the statistics file, and the
// measurement's choice of processed kits.
#include "support/LogCapture.h"
#include "support/MerlaKitRig.h"
#include "support/OwnedMeasurement.h"
#include "support/PythonCsv.h"
#include "support/ScopedTimeZone.h"
#include "support/StorageThreads.h"
#include "support/TestEnvironment.h"
#include "support/TestRegistry.h"

#include "Controller/ProcessorController.h"
#include "Datalayer/Exporters/MerlaExporter.h"
#include "Datalayer/Measurement.h"
#include "Datalayer/MerlaKit.h"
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

const QDateTime kStart(QDate(2021, 3, 4), QTime(5, 6, 7));
const QString kStamp = QStringLiteral("04-03-21_05-06-07");

QString exportRoot()
{
    return QueltoHelper::getInstance()->getExportPath();
}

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

Measurement* merlaMeasurement(quint64 id, const QString& label)
{
    auto* m = new Measurement(nullptr, id);
    m->setMeasurementType(QueltoHelper::MERLA);
    m->setLabel(label);
    m->setStartTime(kStart);
    m->setStopTime(kStart.addSecs(3600));
    return m;
}

void addKit(Measurement* m, quint64 id, const QString& name, const QString& hip, const QString& backpack, int state)
{
    std::unique_ptr<MerlaKit> kit(merlaKit(id, name, hip, backpack, state));
    kit->setKitAttribute(MerlaKit::ATTR_RESTING_HR_USER, 57);
    kit->setKitAttribute(MerlaKit::ATTR_REE, QStringLiteral("1.01"));
    QVERIFY(m->copyKitToMeasurement(kit.get()));
}

// A hip sensor with 2-second values, an empty 60-second track and a daily
// track: 300 samples (two 2-second rows, no 60-second row).
void addHipTracks(Measurement* m, quint64 serial)
{
    m->addDeviceToMeasurement(serial);
    Track* pressure = m->AddTrackFromID(serial, Track::MS5637_PRESS, 0);
    pressure->addScalarSample(10, 1000.0);
    pressure->addScalarSample(130, 1001.5);
    pressure->addScalarSample(300, 1002.0);
    m->AddTrackFromID(serial, Track::MS5637_TEMP, 0); // empty: left out of the 2-second file
    m->AddTrackFromID(serial, Track::DSP_MERLA_CLASS_60s, 0);
    Track* daily = m->AddTrackFromID(serial, Track::DSP_MERLA_DAILY_STAT, 0);
    QList<double> day;
    for (int i = 0; i < qMax(1, daily->getVectorLength()); ++i)
        day << 4.5;
    daily->AddVectorSample(10, day);
    m->AddTrackFromID(serial, Track::DSP_MERLA_CLASS_2s, 0)->addScalarSample(128, 2.0);
    m->AddTrackFromID(serial, Track::MPU9250_ACC_X_RAW, 0)->addScalarSample(3, 0.25);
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

PythonCsvResult readBack(const QString& file, const QList<int>& numbers, int metaLines = 11)
{
    PythonCsvCheck check;
    check.separator = QStringLiteral(";");
    check.metaLines = metaLines;
    check.decimals = 3;
    check.numberColumns = numbers;
    check.allowMissingNumbers = true;
    return readCsvWithPython(exportRoot() + file, check);
}

// The one export folder below "Exports/".
QString exportFolder()
{
    const QStringList folders = QDir(exportRoot()).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    return folders.size() == 1 ? folders.first() + QLatin1Char('/') : QString();
}

} // namespace

class MerlaExporterTest : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase() { startStorageThreads(); }
    void init()
    {
        resetSettings();
        writeRawSetting("selectedApp", int(QueltoHelper::MERLA));
        writeRawSetting("dateFormat", "dd.MM.yy");
        writeRawSetting("timeFormat", "hh:mm:ss");
        writeRawSetting("Exporter/exportSeparationChar", ";");
        QDir(exportRoot()).removeRecursively();
    }
    void cleanup()
    {
        QThreadPool::globalInstance()->waitForDone();
        flushStorageThreads();
    }
    void cleanupTestCase() { settleStorageThreads(); }

    // Two processed kits of one name and a stopped kit: the stopped one is
    // logged and skipped; the two others get their ids in their names, as
    // without it both tasks wrote the same files at once. A stop time kept
    // in UTC is written in the start's zone, named beside it: without that
    // it stood an hour from the start time's clock under Europe/Berlin.
    void kitsOfOneNameOverwriteEachOthersFilesWithoutKitId()
    {
        const ScopedTimeZone zone("Europe/Berlin");
        writeRawSetting("MERLA/exportStats", true);
        OwnedMeasurement m(merlaMeasurement(0x41, QStringLiteral("Walk")));
        m->setStopTime(kStart.addSecs(3600).toUTC());
        const auto copies = qScopeGuard([&] { deleteCopies(m.get()); });
        addKit(m.get(), 0x11, QStringLiteral("Anna"), QStringLiteral("a1"), QString(), MerlaKit::STATE_PROCESSED);
        addKit(m.get(), 0x12, QStringLiteral("Anna"), QStringLiteral("b1"), QString(), MerlaKit::STATE_PROCESSED);
        addKit(m.get(), 0x13, QStringLiteral("Carl"), QStringLiteral("c1"), QString(), MerlaKit::STATE_STOPPED);
        addHipTracks(m.get(), 0xa1);
        addHipTracks(m.get(), 0xb1);
        addHipTracks(m.get(), 0xc1);
        m->AddTrackFromID(0xa1, Track::DSP_MERLA_MEASUREMENT_STATS, 0)->AddVectorSample(1, QList<double>{0.5, 0.25, 1});
        m->AddTrackFromID(0xb1, Track::DSP_MERLA_MEASUREMENT_STATS, 0)->AddVectorSample(1, QList<double>{0.5, 0.25});
        m->saveAllTrackLists();
        LogCapture log;
        QVERIFY(exportAndWait(m.get()));
        QCOMPARE(log.count(QStringLiteral("Not exporting Kit: Carl! not yet processed!")), 1);
        const QString folder = exportFolder();
        QVERIFY(folder.startsWith(QStringLiteral("Export_Walk_")));
        QStringList expected{folder + "statistics.csv"};
        for (const QString& kit : {QStringLiteral("Anna_11"), QStringLiteral("Anna_12")}) {
            expected << folder + "2seconds/Walk_" + kStamp + "_" + kit + "_2s.csv"
                     << folder + "60seconds/Walk_" + kStamp + "_" + kit + "_60s.csv"
                     << folder + "DailyReport/Walk_" + kStamp + "_" + kit + "_daily.csv";
        }
        expected.sort();
        QCOMPARE(exportedFiles(), expected);

        // The statistics: four head lines, one row for the kit with three values.
        const QStringList stats =
            QString::fromUtf8(readFile(exportRoot() + folder + "statistics.csv")).split(QStringLiteral("\r\n"));
        QCOMPARE(stats.mid(0, 4),
                 (QStringList{"Measurement Statistics:;Walk", "Start Time:;04.03.21 05:06:07;Europe/Berlin (UTC+01:00)",
                              "Stop Time:;04.03.21 06:06:07;Europe/Berlin (UTC+01:00)",
                              "Kit Name;Active Ratio;HR to Active Ratio;Days OK Ratio"}));
        QCOMPARE(stats.mid(4), (QStringList{"Anna;0.5;0.25;1", ""}));

        // The 2-second file: rows at 128 and 256, the meta block's short numbers.
        const PythonCsvResult twoSeconds = readBack(folder + "2seconds/Walk_" + kStamp + "_Anna_11_2s.csv", {3});
        QVERIFY2(twoSeconds.ok, qPrintable(twoSeconds.error));
        QCOMPARE(twoSeconds.meta.at(0).value(1), QStringLiteral("2s File"));
        QCOMPARE(twoSeconds.meta.at(4), (QStringList{"Start Time:", "04.03.21 05:06:07", "Europe/Berlin (UTC+01:00)"}));
        QCOMPARE(twoSeconds.meta.at(5), (QStringList{"Stop Time:", "04.03.21 06:06:07", "Europe/Berlin (UTC+01:00)"}));
        QCOMPARE(twoSeconds.meta.at(6), (QStringList{"Kit Name:", "Anna "}));
        QCOMPARE(twoSeconds.meta.at(7), (QStringList{"Resting Heart Rate: [bpm]", "57"}));
        QCOMPARE(twoSeconds.meta.at(9), (QStringList{"Resting Energy Expenditure [kJ/min]:", "1.01"}));
        QCOMPARE(twoSeconds.header.size(), 4); // SampleNr, Second, Date, pressure: no empty track
        QCOMPARE(twoSeconds.rows.size(), 2);
        QCOMPARE(twoSeconds.rows.at(0).value(0), QStringLiteral("128"));
        QCOMPARE(twoSeconds.rows.at(0).value(3), QStringLiteral("1000.000")); // looked up to the left
        QCOMPARE(twoSeconds.rows.at(1).value(0), QStringLiteral("256"));

        // Shorter than 3840 samples: header only.
        const PythonCsvResult minutes = readBack(folder + "60seconds/Walk_" + kStamp + "_Anna_12_60s.csv", {});
        QVERIFY2(minutes.ok, qPrintable(minutes.error));
        QVERIFY(minutes.rows.isEmpty());

        const PythonCsvResult daily = readBack(folder + "DailyReport/Walk_" + kStamp + "_Anna_11_daily.csv", {5});
        QVERIFY2(daily.ok, qPrintable(daily.error));
        QCOMPARE(daily.header.mid(0, 2), (QStringList{"Measurement Name ", "Subject Name "}));
        QCOMPARE(daily.rows.size(), 1);
        QCOMPARE(daily.rows.at(0).mid(0, 3), (QStringList{"Walk", "Anna", "10"}));
    }

    // The raw file of a kit without backpack, and the 2-second class column.
    void rawFileOfHipOnlyAndClassColumn()
    {
        writeRawSetting("MERLA/export64HzRawData", true);
        writeRawSetting("MERLA/export60sData", false);
        writeRawSetting("MERLA/exportDailyReport", false);
        writeRawSetting("MERLA/export2sClass", true);
        OwnedMeasurement m(merlaMeasurement(0x42, QStringLiteral("Raw")));
        const auto copies = qScopeGuard([&] { deleteCopies(m.get()); });
        addKit(m.get(), 0x21, QStringLiteral("Bo"), QStringLiteral("a1"), QString(), MerlaKit::STATE_PROCESSED);
        addHipTracks(m.get(), 0xa1);
        m->saveAllTrackLists();
        QVERIFY(exportAndWait(m.get()));
        const QString folder = exportFolder();
        QCOMPARE(exportedFiles(), (QStringList{folder + "2seconds/Raw_" + kStamp + "_Bo_2s.csv",
                                               folder + "Raw_64Hz/Raw_" + kStamp + "_Bo_raw_hip.csv"}));
        const PythonCsvResult raw = readBack(folder + "Raw_64Hz/Raw_" + kStamp + "_Bo_raw_hip.csv", {3});
        QVERIFY2(raw.ok, qPrintable(raw.error));
        QCOMPARE(raw.header.size(), 4);
        QCOMPARE(raw.rows.size(), 1);
        const PythonCsvResult twoSeconds = readBack(folder + "2seconds/Raw_" + kStamp + "_Bo_2s.csv", {3});
        QVERIFY2(twoSeconds.ok, qPrintable(twoSeconds.error));
        QCOMPARE(twoSeconds.header.size(), 5);
        const QString classCell = twoSeconds.rows.at(0).value(4);
        QVERIFY2(classCell.startsWith(QStringLiteral("2.000 ")) && classCell.endsWith(QLatin1Char(' '))
                     && classCell.size() > 7,
                 qPrintable(classCell));
    }

    // A kit with a backpack: a raw file for each sensor, the backpack's
    // with the three acceleration tracks only.
    void rawFilesOfHipAndBackpack()
    {
        writeRawSetting("MERLA/export64HzRawData", true);
        writeRawSetting("MERLA/export2sRawData", false);
        writeRawSetting("MERLA/export60sData", false);
        writeRawSetting("MERLA/exportDailyReport", false);
        OwnedMeasurement m(merlaMeasurement(0x46, QStringLiteral("Pack")));
        const auto copies = qScopeGuard([&] { deleteCopies(m.get()); });
        addKit(m.get(), 0x51, QStringLiteral("Eve"), QStringLiteral("a1"), QStringLiteral("b2"),
               MerlaKit::STATE_PROCESSED);
        for (quint64 serial : {quint64(0xa1), quint64(0xb2)}) {
            m->addDeviceToMeasurement(serial);
            m->AddTrackFromID(serial, Track::MPU9250_ACC_X_RAW, 0)->addScalarSample(3, 0.25);
            m->AddTrackFromID(serial, Track::MPU9250_ACC_Y_RAW, 0)->addScalarSample(4, -0.5);
            m->AddTrackFromID(serial, Track::BLE_HEARTRATE, 0)->addScalarSample(3, 80);
            m->AddTrackFromID(serial, Track::MS5637_PRESS, 0)->addScalarSample(3, 1000);
        }
        m->saveAllTrackLists();
        QVERIFY(exportAndWait(m.get()));
        const QString folder = exportFolder();
        const QString hip = folder + "Raw_64Hz/Pack_" + kStamp + "_Eve_raw_hip.csv";
        const QString backpack = folder + "Raw_64Hz/Pack_" + kStamp + "_Eve_raw_backpack.csv";
        QCOMPARE(exportedFiles(), (QStringList{backpack, hip}));
        const PythonCsvResult hipCsv = readBack(hip, {3, 4, 5});
        QVERIFY2(hipCsv.ok, qPrintable(hipCsv.error));
        QCOMPARE(hipCsv.header.size(), 6); // SampleNr, Second, Date, x, y, heart rate
        const PythonCsvResult packCsv = readBack(backpack, {3, 4});
        QVERIFY2(packCsv.ok, qPrintable(packCsv.error));
        QCOMPARE(packCsv.header.size(), 5); // no heart rate on the backpack
        QCOMPARE(packCsv.rows.size(), 2);   // sparse: 3 and 4
        // Looked up to the left within 128: y has nothing at or before 3, an
        // empty cell.
        QCOMPARE(packCsv.rows.at(0).mid(3, 2), (QStringList{"0.250", ""}));
        QCOMPARE(packCsv.rows.at(1).mid(3, 2), (QStringList{"0.250", "-0.500"}));
    }

    // Fixed width: every number and sample-number cell 50 wide with 3
    // decimals; the meta block's program and processor versions.
    void fixedWidthCellsAndVersionLines()
    {
        writeRawSetting("Exporter/exportFixedWidth", true);
        writeRawSetting("MERLA/export60sData", false);
        writeRawSetting("MERLA/exportDailyReport", false);
        OwnedMeasurement m(merlaMeasurement(0x47, QStringLiteral("Wide")));
        const auto copies = qScopeGuard([&] { deleteCopies(m.get()); });
        addKit(m.get(), 0x61, QStringLiteral("Flo"), QStringLiteral("a1"), QString(), MerlaKit::STATE_PROCESSED);
        m->getKit(0x61)->setIsProcessed(ProcessorController::KMerlaProcessor); // the measurement's copy
        m->addDeviceToMeasurement(0xa1);
        Track* pressure = m->AddTrackFromID(0xa1, Track::MS5637_PRESS, 0);
        pressure->addScalarSample(100, -12.5);
        pressure->addScalarSample(200, 1013.25);
        pressure->addScalarSample(300, 5.0); // rows 128 and 256
        m->saveAllTrackLists();
        QVERIFY(exportAndWait(m.get()));
        const QString file = exportFolder() + "2seconds/Wide_" + kStamp + "_Flo_2s.csv";
        const QList<QByteArray> lines = readFile(exportRoot() + file).split('\n');
        QCOMPARE(lines.value(1),
                 "Program Version:;" + QueltoHelper::getInstance()->buildDateHostSoftware().toUtf8() + " \r");
        QCOMPARE(lines.value(2), QByteArray("Processor Version:;1.01 \r"));
        const QList<QByteArray> row = lines.value(12).split(';'); // 11 meta lines, the header
        QCOMPARE(row.value(0), QByteArray(47, '0') + "128");
        QCOMPARE(row.value(3), "-" + QByteArray(43, '0') + "12.500");
        QCOMPARE(row.value(3).size(), 50);
        const QList<QByteArray> next = lines.value(13).split(';');
        QCOMPARE(next.value(3), QByteArray(42, '0') + "1013.250");
        QCOMPARE(lines.value(11).split(';').value(3).size(), 50); // the header cell, cut or padded to width
    }

    // 60-second rows at 3840, 7680, ... up to the last sample: a minute
    // with data shows it, a minute without shows empty cells, or an empty
    // line while "Exporter/exportEmptyLines" is off.
    void minuteRowsWithAndWithoutData_data()
    {
        QTest::addColumn<bool>("emptyLines");
        QTest::newRow("empty lines on") << true;
        QTest::newRow("empty lines off") << false;
    }
    void minuteRowsWithAndWithoutData()
    {
        QFETCH(bool, emptyLines);
        writeRawSetting("Exporter/exportEmptyLines", emptyLines);
        writeRawSetting("MERLA/export2sRawData", false);
        writeRawSetting("MERLA/exportDailyReport", false);
        OwnedMeasurement m(merlaMeasurement(0x48, QStringLiteral("Minutes")));
        const auto copies = qScopeGuard([&] { deleteCopies(m.get()); });
        addKit(m.get(), 0x71, QStringLiteral("Gus"), QStringLiteral("a1"), QString(), MerlaKit::STATE_PROCESSED);
        m->addDeviceToMeasurement(0xa1);
        Track* minutes = m->AddTrackFromID(0xa1, Track::DSP_MERLA_TOTAL_EE, 0);
        minutes->addScalarSample(3840, 1.5);
        minutes->addScalarSample(7000, 2.25); // within one minute to the left of 7680
        minutes->addScalarSample(15360, 4.0); // 11520 has nothing within 3840
        m->saveAllTrackLists();
        QVERIFY(exportAndWait(m.get()));
        const QString file = exportFolder() + "60seconds/Minutes_" + kStamp + "_Gus_60s.csv";
        PythonCsvCheck check;
        check.separator = QStringLiteral(";");
        check.metaLines = 11;
        check.decimals = 3;
        check.numberColumns = {3};
        check.allowEmptyLines = !emptyLines;
        check.allowMissingNumbers = true;
        const PythonCsvResult csv = readCsvWithPython(exportRoot() + file, check);
        QVERIFY2(csv.ok, qPrintable(csv.error));
        QCOMPARE(csv.header.value(3), QStringLiteral("Total Energy Expenditure [kJ/min]"));
        QCOMPARE(csv.rows.size(), 4);
        QCOMPARE(csv.rows.at(0).mid(0, 1) + csv.rows.at(0).mid(3, 1), (QStringList{"3840", "1.500"}));
        QCOMPARE(csv.rows.at(1).mid(0, 1) + csv.rows.at(1).mid(3, 1), (QStringList{"7680", "2.250"}));
        if (emptyLines)
            QCOMPARE(csv.rows.at(2).mid(0, 1) + csv.rows.at(2).mid(3, 1), (QStringList{"11520", ""}));
        else
            QCOMPARE(csv.rows.at(2), QStringList{});
        QCOMPARE(csv.rows.at(3).mid(0, 1) + csv.rows.at(3).mid(3, 1), (QStringList{"15360", "4.000"}));
    }

    // Texts are written as they are: a kit name holding the separator
    // splits its cells (the reader sees one cell more), and the file name
    // is cleaned.
    void kitNameHoldingTheSeparatorIsWrittenUnescaped()
    {
        writeRawSetting("MERLA/export2sRawData", false);
        writeRawSetting("MERLA/export60sData", false);
        OwnedMeasurement m(merlaMeasurement(0x49, QStringLiteral("Day")));
        const auto copies = qScopeGuard([&] { deleteCopies(m.get()); });
        addKit(m.get(), 0x81, QStringLiteral("A;B"), QStringLiteral("a1"), QString(), MerlaKit::STATE_PROCESSED);
        addHipTracks(m.get(), 0xa1);
        m->saveAllTrackLists();
        QVERIFY(exportAndWait(m.get()));
        const QStringList files = exportedFiles();
        QCOMPARE(files.size(), 1);
        QVERIFY2(files.first().startsWith(exportFolder() + "DailyReport/Day_" + kStamp + "_"),
                 qPrintable(files.first()));
        QVERIFY(!files.first().mid(exportFolder().size()).contains(QLatin1Char(';')));
        const QList<QByteArray> lines = readFile(exportRoot() + files.first()).split('\n');
        QCOMPARE(lines.value(6), QByteArray("Kit Name:;A;B \r"));
        QVERIFY2(lines.value(12).startsWith("Day;A;B;10;"), lines.value(12).constData());
        QCOMPARE(lines.value(12).count(';'), lines.value(11).count(';') + 1);
    }

    // All four kinds off: nothing written is no success, and the job still
    // reports done.
    void exportWithEveryKindOffReportedSuccess()
    {
        writeRawSetting("MERLA/export2sRawData", false);
        writeRawSetting("MERLA/export60sData", false);
        writeRawSetting("MERLA/exportDailyReport", false);
        OwnedMeasurement m(merlaMeasurement(0x43, QStringLiteral("Off")));
        const auto copies = qScopeGuard([&] { deleteCopies(m.get()); });
        addKit(m.get(), 0x31, QStringLiteral("Cy"), QStringLiteral("a1"), QString(), MerlaKit::STATE_PROCESSED);
        addHipTracks(m.get(), 0xa1);
        MerlaExporter exporter(nullptr, m.get());
        exporter.setKit(m->getKit(0x31));
        QSignalSpy done(&exporter, &Exporter::exportDone);
        LogCapture log;
        QVERIFY(!exporter.ExportAllTracks(0xa1));
        QCOMPARE(done.count(), 1);
        QCOMPARE(log.count(QStringLiteral("wrote no file"), QtWarningMsg), 1);
        QVERIFY(exportedFiles().isEmpty());
    }

    // No processed kit: nothing scheduled, and done is reported at once
    // rather than never.
    void exportWithoutProcessedKitNeverReportedDone()
    {
        OwnedMeasurement m(merlaMeasurement(0x44, QStringLiteral("None")));
        const auto copies = qScopeGuard([&] { deleteCopies(m.get()); });
        addKit(m.get(), 0x41, QStringLiteral("Di"), QStringLiteral("a1"), QString(), MerlaKit::STATE_RUNNING);
        QSignalSpy done(m.get(), &Measurement::allExportsDone);
        m->Export();
        QCOMPARE(done.count(), 1);
        QVERIFY(exportedFiles().isEmpty());
    }

    // The statistics exporter alone: no kind was ever set, and the file
    // lies in the export folder itself; a label with a path stays inside.
    void statisticsFileInExportFolderItself()
    {
        OwnedMeasurement m(merlaMeasurement(0x45, QStringLiteral("../x y/z")));
        MerlaExporter exporter(nullptr, m.get());
        exporter.setExportDateTime(kStart);
        exporter.exportMeasurementStatistics();
        QCOMPARE(exportedFiles(), QStringList{"Export_x_yz_" + kStamp + "/statistics.csv"});
    }
};

QUELTO_TEST_CLASS(MerlaExporterTest)

} // namespace QUELTO_TEST_FILE

#include "tst_MerlaExporter.moc"
