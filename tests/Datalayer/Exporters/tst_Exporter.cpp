// The CSV exporter: file names and folder, the meta block, header and rows
// (sparse and stepped), the cells, the settings, the file modes with the
// black list, the failure lines, the chunk loop at the top of the sample
// numbers, empty cells where no sample lies within the tolerance, every time
// of a file in one named zone, and every file read back by Python's csv
// module.
#include "support/TryTimeouts.h"
#include "support/LogCapture.h"
#include "support/OwnedMeasurement.h"
#include "support/PythonCsv.h"
#include "support/ScopedTimeZone.h"
#include "support/StorageThreads.h"
#include "support/TestEnvironment.h"
#include "support/TestRegistry.h"

#include "Datalayer/Exporters/Exporter.h"
#include "Datalayer/Measurement.h"
#include "Datalayer/Track.h"
#include "Datalayer/TrackList.h"
#include "QueltoHelper.h"

#include <QDir>
#include <QSignalSpy>
#include <QTextStream>
#include <QThread>
#include <QThreadPool>
#include <QTimeZone>
#include <QtTest>
#include <atomic>
#include <cmath>
#include <limits>

namespace QUELTO_TEST_FILE {

using namespace quelto::test;

namespace {

constexpr quint64 kDevice = 0xa1;

QString exportDir()
{
    return QueltoHelper::getInstance()->getExportPath();
}

QStringList exportedFiles()
{
    return QDir(exportDir()).entryList({QStringLiteral("*.csv")}, QDir::Files, QDir::Name);
}

Measurement* newMeasurement(quint64 id, const QString& label)
{
    auto* m = new Measurement(nullptr, id);
    m->setLabel(label);
    m->setSamplingRate(100);
    m->setStartTime(QDateTime(QDate(2021, 3, 4), QTime(5, 6, 7)));
    m->addDeviceToMeasurement(kDevice);
    return m;
}

// The tiny measurement of the golden file: a scalar, a vector and an
// annotation track whose samples lie on both sides of the exporter's chunk
// border (the first sample number plus 100000).
Measurement* tinyMeasurement(quint64 id)
{
    Measurement* m = newMeasurement(id, QStringLiteral("Golden run"));
    Track* scalar = m->AddTrackFromID(kDevice, Track::MS5637_PRESS, 0);
    scalar->addScalarSample(5, 1013.25);
    scalar->addScalarSample(7, -1.5);
    scalar->addScalarSample(100005, 2.0);
    Track* vector = m->AddTrackFromID(kDevice, Track::MPU9250_ACC_XYZ_RAW, 0);
    vector->AddVectorSample(6, QList<double>{1, -2, 0.5});
    vector->AddVectorSample(100004, QList<double>{3, 3, 3.12345});
    Track* notes = m->AddTrackFromID(kDevice, Track::USER_TAG_ONE, 0);
    notes->AddVariantMapSample(7, QVariantMap{{"Split", 3}, {"Note", "a b"}});
    notes->AddVariantMapSample(100005, QVariantMap{});
    m->saveAllTrackLists();
    return m;
}

// Opens the exporter's operations to the tests and writes cells into a text.
class OpenExporter : public Exporter
{
public:
    using Exporter::ExportData;
    using Exporter::Exporter;
    using Exporter::exportFixedWidth;
    using Exporter::outputDate;
    using Exporter::outputNumberSample;
    using Exporter::outputSampleNumber;
    using Exporter::outputSampleTime;
    using Exporter::outputSecond;
    using Exporter::outputVariantMapSample;
    using Exporter::sampleNumberIncreasePerRow;

    QString cells;
    void captureCells()
    {
        delete textExportStream;
        cells.clear();
        textExportStream = new QTextStream(&cells);
    }
    QString takeCells()
    {
        textExportStream->flush();
        const QString text = cells;
        cells.clear();
        return text;
    }
    int offsetCalls = 0;

protected:
    quint32 offsetSampleNumber(quint32 n) override
    {
        ++offsetCalls;
        return n + 1000;
    }
};

QString goldenText()
{
    QString text = QString::fromUtf8(readFile(dataPath(QStringLiteral("exports/generic_sparse.csv"))));
    text.replace(QStringLiteral("@REV@"), QueltoHelper::getInstance()->revisionHostSoftware().left(7));
    // The data file is stored with LF; the export writes CR LF.
    text.replace(QStringLiteral("\n"), QStringLiteral("\r\n"));
    return text;
}

PythonCsvResult readBack(const QString& file, const QString& separator, const QList<int>& numbers,
                         bool emptyLines = false)
{
    PythonCsvCheck check;
    check.separator = separator;
    check.numberColumns = numbers;
    check.allowEmptyLines = emptyLines;
    check.allowMissingNumbers = true;
    return readCsvWithPython(exportDir() + file, check);
}

// Runs a job on the calling thread and answers its result.
bool exportNow(Exporter& exporter, quint64 serial = kDevice)
{
    return exporter.ExportAllTracks(serial);
}

} // namespace

class ExporterTest : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase() { startStorageThreads(); }
    void init()
    {
        resetSettings();
        writeRawSetting("selectedApp", 0);
        // Written by every start; the exporter reads them.
        writeRawSetting("dateFormat", "dd.MM.yy");
        writeRawSetting("timeFormat", "hh:mm:ss");
    }
    void cleanup()
    {
        QThreadPool::globalInstance()->waitForDone();
        flushStorageThreads();
    }
    void cleanupTestCase() { settleStorageThreads(); }

    // The measurement's generic export: sparse rows at tolerance 10 on the
    // pool, one file per device, byte for byte the golden file.
    void genericExportMatchesGoldenFile()
    {
        const ScopedTimeZone zone("UTC"); // named in the "Date:" line
        OwnedMeasurement m(tinyMeasurement(0xe1));
        QSignalSpy done(m.get(), &Measurement::allExportsDone);
        m->Export();
        QTRY_COMPARE_WITH_TIMEOUT(done.count(), 1, 120000);
        QThreadPool::globalInstance()->waitForDone();
        const QString name = QStringLiteral("Golden_run_04-03-21_05-06-07_a1_a1.csv");
        QCOMPARE(exportedFiles(), QStringList{name});
        const QString written = QString::fromUtf8(readFile(exportDir() + name));
        QCOMPARE(written, goldenText());
        // SampleNr, Second, Date, Pressure, three components, the note.
        const PythonCsvResult csv = readBack(name, QStringLiteral("\t"), {3, 4, 5, 6});
        QVERIFY2(csv.ok, qPrintable(csv.error));
        QCOMPARE(csv.meta.at(1).value(0), QStringLiteral("Export"));
        QCOMPARE(csv.meta.at(3), (QStringList{"Label:", "Golden run"}));
        QCOMPARE(csv.header.size(), 8);
        QCOMPARE(csv.rows.size(), 5); // 5, 6, 7 and both sides of the border, once each
        QCOMPARE(csv.rows.at(3).value(0), QStringLiteral("100004"));
        QCOMPARE(csv.rows.at(4).value(0), QStringLiteral("100005"));
    }

    void stepRowsAreMultiplesCountedFromZero_data()
    {
        QTest::addColumn<QList<quint32>>("samples");
        QTest::addColumn<int>("step");
        QTest::addColumn<QStringList>("rows");
        // clang-format off
        QTest::newRow("border sample once") << QList<quint32>{0, 50000, 100000, 150000} << 50000
            << QStringList{"0", "50000", "100000", "150000"};
        QTest::newRow("start not a multiple") << QList<quint32>{3, 300} << 128
            << QStringList{"128", "256"};
        QTest::newRow("step one") << QList<quint32>{10, 12} << 1
            << QStringList{"10", "11", "12"};
        // clang-format on
    }
    void stepRowsAreMultiplesCountedFromZero()
    {
        QFETCH(QList<quint32>, samples);
        QFETCH(int, step);
        QFETCH(QStringList, rows);
        OwnedMeasurement m(newMeasurement(0xe2, QStringLiteral("Steps")));
        Track* t = m->AddTrackFromID(kDevice, Track::MS5637_PRESS, 0);
        for (quint32 n : samples)
            t->addScalarSample(n, n);
        OpenExporter exporter(nullptr, m.get());
        exporter.sampleNumberIncreasePerRow = quint16(step);
        QVERIFY(exportNow(exporter));
        const PythonCsvResult csv = readBack(exportedFiles().value(0), QStringLiteral("\t"), {3});
        QVERIFY2(csv.ok, qPrintable(csv.error));
        QStringList numbers;
        for (const QStringList& row : csv.rows)
            numbers << row.value(0);
        QCOMPARE(numbers, rows);
    }

    void cellsAreWrittenAsSpecified_data()
    {
        QTest::addColumn<bool>("fixedWidth");
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QVariant>("value");
        QTest::addColumn<QString>("expected");
        // clang-format off
        QTest::newRow("number") << false << "number" << QVariant(1013.25) << "1013.2500\t";
        QTest::newRow("number rounded") << false << "number" << QVariant(-0.123456) << "-0.1235\t";
        QTest::newRow("fixed negative") << true << "number" << QVariant(-1.5) << "-000001.5000\t";
        QTest::newRow("fixed positive") << true << "number" << QVariant(2.25) << "0000002.2500\t";
        QTest::newRow("fixed too long in full") << true << "number" << QVariant(123456789012.5) << "123456789012.5000\t";
        QTest::newRow("sample number") << false << "sampleNr" << QVariant(42) << "42\t";
        QTest::newRow("fixed sample number") << true << "sampleNr" << QVariant(42) << "000000000042\t";
        QTest::newRow("second") << false << "second" << QVariant(250) << "2\t";
        QTest::newRow("fixed second") << true << "second" << QVariant(250) << "000000000002\t";
        QTest::newRow("date") << false << "date" << QVariant(6100) << "04.03.21 05:07:08\t";
        QTest::newRow("fixed date cut") << true << "date" << QVariant(6100) << "04.03.21 05:\t";
        QTest::newRow("sample time") << false << "time" << QVariant(6105) << "05:07:08.050\t";
        QTest::newRow("map sorted") << false << "map" << QVariant(QVariantMap{{"b", 2}, {"a", "x y"}}) << "\"a: x y, b: 2\"\t";
        QTest::newRow("empty map") << false << "map" << QVariant(QVariantMap{}) << "\"\"\t";
        // Values of any kind: what has no text form gives none; texts go out
        // unescaped, separator, quote and line end included.
        QTest::newRow("map of odd values") << false << "map"
            << QVariant(QVariantMap{{"nested", QVariantMap{{"x", 1}}}, {"flag", true}, {"none", QVariant()},
                                    {"text", "a\tb\"c\r\nd"}, {"nan", std::nan("")}, {"", 7}})
            << "\": 7, flag: true, nan: nan, nested: , none: , text: a\tb\"c\r\nd\"\t";
        // clang-format on
    }
    void cellsAreWrittenAsSpecified()
    {
        QFETCH(bool, fixedWidth);
        QFETCH(QString, kind);
        QFETCH(QVariant, value);
        QFETCH(QString, expected);
        OwnedMeasurement m(newMeasurement(0xe3, QStringLiteral("Cells")));
        OpenExporter exporter(nullptr, m.get());
        exporter.exportFixedWidth = fixedWidth;
        exporter.captureCells();
        if (kind == "number")
            exporter.outputNumberSample(value.toDouble(), QString(), 2);
        else if (kind == "sampleNr")
            exporter.outputSampleNumber(value.toUInt());
        else if (kind == "second")
            exporter.outputSecond(value.toUInt());
        else if (kind == "date")
            exporter.outputDate(value.toUInt());
        else if (kind == "time")
            exporter.outputSampleTime(value.toUInt());
        else
            exporter.outputVariantMapSample(0x801, value.toMap());
        QCOMPARE(exporter.takeCells(), expected);
    }

    // Number cells are formatted without the toolkit's number formatter, yet
    // must be its text: values halfway between two last digits (which it
    // rounds away from zero), zeros of either sign, tiny negatives, large and
    // odd values, and a sweep over many magnitudes; plain and fixed width.
    void numberCellsAreTheToolkitsFixedText()
    {
        QList<double> values{0.0,     -0.0,         0.03125,  -0.03125, 0.00005,     -0.00005, 0.00015, -0.00001,
                             2.5,     1013.25,      -1.5,     1e-300,   -1e-300,     1e14,     9.99999999999999e14,
                             1e15,    -1e15,        1e20,     0.1,      0.7,         123456789012.5,
                             99999.99995, 1.00005, std::nan(""), std::numeric_limits<double>::infinity(),
                             -std::numeric_limits<double>::infinity(), std::numeric_limits<double>::denorm_min()};
        quint64 state = 7;
        for (int i = 0; i < 20000; ++i) {
            state = state * 6364136223846793005ull + 1442695040888963407ull;
            const double mantissa = double(state >> 11) / double(1ull << 53) - 0.5;
            values << std::ldexp(mantissa, int(state % 64) - 20);
            // Multiples of 1/64: many lie exactly halfway at 4 decimals.
            values << double(qint64(state >> 40) - (1 << 23)) / 64.0;
        }
        OwnedMeasurement m(newMeasurement(0xe4, QStringLiteral("Numbers")));
        OpenExporter exporter(nullptr, m.get());
        exporter.captureCells();
        for (const double v : qAsConst(values)) {
            exporter.exportFixedWidth = false;
            exporter.outputNumberSample(v, QStringLiteral(" x "), 0);
            const QString plain = exporter.takeCells();
            QCOMPARE(plain, QString::number(v, 'f', 4) + QStringLiteral(" x \t"));
            exporter.exportFixedWidth = true;
            exporter.outputNumberSample(v, QString(), 0);
            const QString fixed = exporter.takeCells();
            QString expected = QString::number(v, 'f', 4);
            if (std::isfinite(v)) {
                const bool negative = v < 0;
                expected = QString::number(std::fabs(v), 'f', 4);
                expected = (negative ? QStringLiteral("-") : QString())
                           + expected.rightJustified(12 - (negative ? 1 : 0), QLatin1Char('0'));
            }
            QCOMPARE(fixed, expected + QStringLiteral("\t"));
        }
    }

    // A scalar, a vector and a map track looked up where none has a sample
    // within the tolerance: empty cells; with empty lines off the row is an
    // empty line, and an inexact hit keeps it.
    void missingValuesAndEmptyLines_data()
    {
        QTest::addColumn<bool>("emptyLines");
        QTest::newRow("empty lines on") << true;
        QTest::newRow("empty lines off") << false;
    }
    void missingValuesAndEmptyLines()
    {
        QFETCH(bool, emptyLines);
        writeRawSetting("Exporter/exportEmptyLines", emptyLines);
        writeRawSetting("Exporter/exportSeparationChar", ";");
        OwnedMeasurement m(newMeasurement(0xe4, QStringLiteral("Gaps")));
        m->AddTrackFromID(kDevice, Track::MS5637_PRESS, 0)->addScalarSample(0, 1);
        m->AddTrackFromID(kDevice, Track::MPU9250_ACC_XYZ_RAW, 0)->AddVectorSample(20, QList<double>{1, 2, 3});
        m->AddTrackFromID(kDevice, Track::USER_TAG_ONE, 0)->AddVariantMapSample(0, QVariantMap{{"k", 1}});
        Exporter exporter(nullptr, m.get());
        exporter.setEnforcedSampleTolerance(2);
        QVERIFY(exportNow(exporter));
        const QString name = exportedFiles().value(0);
        const PythonCsvResult csv = readBack(name, QStringLiteral(";"), {3, 4, 5, 6}, !emptyLines);
        QVERIFY2(csv.ok, qPrintable(csv.error));
        QCOMPARE(csv.rows.size(), 21); // rows 0..20 whatever the setting
        // Row 1: inexact hits of the scalar and the map keep the row (a hit lies
        // closer than the tolerance).
        QCOMPARE(csv.rows.at(1).value(6), QStringLiteral("1.0000")); // the pressure
        QCOMPARE(csv.rows.at(1).value(7), QStringLiteral("k: 1"));
        QCOMPARE(csv.rows.at(2).value(6), QString()); // not within 2
        if (emptyLines) {
            QCOMPARE(csv.rows.at(10), (QStringList{"10", "0", "04.03.21 05:06:07", "", "", "", "", ""}));
        } else {
            QCOMPARE(csv.rows.at(10), QStringList{});
            // Vectors look to the left only: the sample at 20 keeps row 20 alone.
            QCOMPARE(csv.rows.at(19), QStringList{});
            QCOMPARE(csv.rows.at(20).value(3), QStringLiteral("1.0000"));
        }
        // Every cell of the header ends with the semicolon.
        const QByteArray bytes = readFile(exportDir() + name);
        QVERIFY(bytes.contains("SampleNr;Second;Date;Acceleration X [g];Acceleration Y [g];Acceleration Z [g];"
                               "Pressure [mbar];User Tag One [-];\r\n"));
    }

    // A 100 Hz track beside 1 Hz tracks in the measurement's export (sparse
    // rows, tolerance 10): without the mend the 1 Hz cells read 0.0000 in 90
    // rows of every 100, like a measured zero. Now they are empty there,
    // blanks of the field width in fixed-width mode, while every stored value,
    // a genuine 0 included, is written as a number.
    void slowTrackCellsReadZeroWhereNoSampleWithinTolerance_data()
    {
        QTest::addColumn<bool>("fixedWidth");
        QTest::newRow("delimited") << false;
        QTest::newRow("fixed width") << true;
    }
    void slowTrackCellsReadZeroWhereNoSampleWithinTolerance()
    {
        QFETCH(bool, fixedWidth);
        writeRawSetting("Exporter/exportFixedWidth", fixedWidth);
        OwnedMeasurement m(newMeasurement(0xef, QStringLiteral("Rates")));
        Track* fast = m->AddTrackFromID(kDevice, Track::MPU9250_ACC_X_RAW, 0);
        for (quint32 n = 0; n < 300; ++n)
            fast->addScalarSample(n, 0.25);
        Track* pressure = m->AddTrackFromID(kDevice, Track::MS5637_PRESS, 0);
        Track* vector = m->AddTrackFromID(kDevice, Track::MPU9250_ACC_XYZ_RAW, 0);
        const QList<double> pressures{0.0, 1013.5, -2.25};
        for (quint32 k = 0; k < 3; ++k) {
            pressure->addScalarSample(k * 100, pressures.at(int(k)));
            vector->AddVectorSample(k * 100, QList<double>{0.0, double(k), -1.0});
        }
        m->saveAllTrackLists();
        QSignalSpy done(m.get(), &Measurement::allExportsDone);
        m->Export();
        QTRY_COMPARE_WITH_TIMEOUT(done.count(), 1, 120000);
        QThreadPool::globalInstance()->waitForDone();
        const QString name = exportedFiles().value(0);
        const QString text = QString::fromUtf8(readFile(exportDir() + name));
        const QStringList lines = text.split(QStringLiteral("\r\n"));
        QCOMPARE(lines.size(), 8 + 1 + 300 + 1); // meta, header, a row per 100 Hz sample, after the last end
        const auto number = [&](double value) {
            const QString digits = QString::number(std::fabs(value), 'f', 4);
            if (!fixedWidth)
                return QString::number(value, 'f', 4);
            return (value < 0 ? QStringLiteral("-") : QString())
                   + digits.rightJustified(12 - (value < 0 ? 1 : 0), QLatin1Char('0'));
        };
        const QString missing = fixedWidth ? QString(12, QLatin1Char(' ')) : QString();
        int emptyPressures = 0;
        for (quint32 n = 0; n < 300; ++n) {
            // SampleNr, Second, Date, fast, x, y, z, pressure, after the last separator.
            const QStringList cells = lines.at(int(9 + n)).split(QLatin1Char('\t'));
            QCOMPARE(cells.size(), 9);
            QCOMPARE(cells.at(3), number(0.25));
            const quint32 holder = n / 100;
            const bool within = n % 100 < 10; // looked up to the left, less than 10 away
            QCOMPARE(cells.mid(4, 4), within ? (QStringList{number(0.0), number(holder), number(-1.0),
                                                            number(pressures.at(int(holder)))})
                                             : (QStringList{missing, missing, missing, missing}));
            emptyPressures += within ? 0 : 1;
        }
        QCOMPARE(emptyPressures, 3 * 90);
        if (fixedWidth)
            return;
        // An independent reader sees numbers and empty cells, nothing else.
        const PythonCsvResult csv = readBack(name, QStringLiteral("\t"), {3, 4, 5, 6, 7});
        QVERIFY2(csv.ok, qPrintable(csv.error));
        QCOMPARE(csv.rows.at(0).value(7), QStringLiteral("0.0000"));
        QCOMPARE(csv.rows.at(10).value(7), QString());
    }

    // Every time of a generic file in the start time's own zone, named in the
    // "Date:" line, whatever zone the program runs in. Without the mend the
    // "SampleTime" cells were local time while "Date" kept the start's zone:
    // under Europe/Berlin a start in UTC read 11:00:10 beside 10:00:10.
    void sampleTimeAndDateDisagreedOutsideUtc_data()
    {
        QTest::addColumn<QByteArray>("tz");
        QTest::addColumn<QDate>("day");
        QTest::addColumn<QString>("kind"); // of the start time, made once the zone is set
        QTest::addColumn<QString>("startText");
        QTest::addColumn<QString>("zone");
        const QDate winter(2026, 12, 17);
        const QDate summer(2026, 7, 1);
        // clang-format off
        QTest::newRow("UTC, start in UTC") << QByteArray("UTC") << winter << "utc" << "17.12.26 10:00:00" << "UTC";
        QTest::newRow("Berlin, start in UTC") << QByteArray("Europe/Berlin") << winter << "utc"
            << "17.12.26 10:00:00" << "UTC";
        QTest::newRow("UTC, start local") << QByteArray("UTC") << winter << "local" << "17.12.26 10:00:00" << "UTC";
        QTest::newRow("Berlin, start local") << QByteArray("Europe/Berlin") << winter << "local"
            << "17.12.26 10:00:00" << "Europe/Berlin (UTC+01:00)";
        QTest::newRow("Berlin, start local in summer") << QByteArray("Europe/Berlin") << summer << "local"
            << "01.07.26 10:00:00" << "Europe/Berlin (UTC+02:00)";
        QTest::newRow("Berlin, start at an offset") << QByteArray("Europe/Berlin") << winter << "offset"
            << "17.12.26 10:00:00" << "UTC-05:30";
        QTest::newRow("Berlin, start in a named zone") << QByteArray("Europe/Berlin") << winter << "zone"
            << "17.12.26 10:00:00" << "America/New_York (UTC-05:00)";
        // clang-format on
    }
    void sampleTimeAndDateDisagreedOutsideUtc()
    {
        QFETCH(QByteArray, tz);
        QFETCH(QDate, day);
        QFETCH(QString, kind);
        QFETCH(QString, startText);
        QFETCH(QString, zone);
        const ScopedTimeZone scoped(tz);
        writeRawSetting("Exporter/exportSampleTime", true);
        const QTime ten(10, 0, 0);
        const QDateTime start = kind == "utc"      ? QDateTime(day, ten, Qt::UTC)
                                : kind == "offset" ? QDateTime(day, ten, Qt::OffsetFromUTC, -(5 * 3600 + 30 * 60))
                                : kind == "zone"   ? QDateTime(day, ten, QTimeZone("America/New_York"))
                                                   : QDateTime(day, ten);
        OwnedMeasurement m(newMeasurement(0xf0, QStringLiteral("Zones")));
        m->setStartTime(start);
        Track* t = m->AddTrackFromID(kDevice, Track::MS5637_PRESS, 0);
        t->addScalarSample(0, 1);
        t->addScalarSample(1000, 2); // 10 s at 100 Hz
        t->addScalarSample(1005, 3);
        Exporter exporter(nullptr, m.get());
        exporter.setExportMode(Exporter::EXPORT_SPARSE);
        QVERIFY(exportNow(exporter));
        const PythonCsvResult csv = readBack(exportedFiles().value(0), QStringLiteral("\t"), {4});
        QVERIFY2(csv.ok, qPrintable(csv.error));
        QCOMPARE(csv.meta.at(4), (QStringList{"Date:", startText, zone}));
        QCOMPARE(csv.header.mid(0, 4), (QStringList{"SampleNr", "SampleTime", "Second", "Date"}));
        const QString date = startText.left(8);
        const QList<QStringList> expected{{"0", "10:00:00.000", "0", date + " 10:00:00"},
                                          {"1000", "10:00:10.000", "10", date + " 10:00:10"},
                                          {"1005", "10:00:10.050", "10", date + " 10:00:10"}};
        QCOMPARE(csv.rows.size(), expected.size());
        for (int r = 0; r < expected.size(); ++r)
            QCOMPARE(csv.rows.at(r).mid(0, 4), expected.at(r));
    }

    // "SampleTime" and "Date" cells on both sides of a change of daylight
    // saving time, in the process's zone and in a named one: the wall clock
    // jumps where the zone's offset changes, to the millisecond.
    void sampleTimesAcrossDaylightSavingChanges_data()
    {
        QTest::addColumn<QString>("timeFormat");
        QTest::addColumn<QDateTime>("start"); // made once TZ is set
        QTest::addColumn<QString>("zone"); // "": the process's zone
        QTest::addColumn<QList<quint32>>("samples"); // at 1000 Hz: milliseconds
        QTest::addColumn<QStringList>("rows"); // SampleTime and Date cells
        const QString hms = QStringLiteral("hh:mm:ss");
        // clang-format off
        QTest::newRow("Berlin, spring forward") << hms << QDateTime(QDate(2026, 3, 29), QTime(1, 59, 58)) << ""
            << QList<quint32>{0, 1999, 2000, 2001, 3602000}
            << QStringList{"01:59:58.000 29.03.26 01:59:58", "01:59:59.999 29.03.26 01:59:59",
                           "03:00:00.000 29.03.26 03:00:00", "03:00:00.001 29.03.26 03:00:00",
                           "04:00:00.000 29.03.26 04:00:00"};
        QTest::newRow("Berlin, fall back") << hms << QDateTime(QDate(2026, 10, 25), QTime(1, 59, 58)) << ""
            << QList<quint32>{0, 3601999, 3602000, 7202000}
            << QStringList{"01:59:58.000 25.10.26 01:59:58", "02:59:59.999 25.10.26 02:59:59",
                           "02:00:00.000 25.10.26 02:00:00", "03:00:00.000 25.10.26 03:00:00"};
        QTest::newRow("New York start, Berlin process") << hms << QDateTime() << "America/New_York"
            << QList<quint32>{0, 1999, 2000}
            << QStringList{"01:59:58.000 08.03.26 01:59:58", "01:59:59.999 08.03.26 01:59:59",
                           "03:00:00.000 08.03.26 03:00:00"};
        QTest::newRow("zone named in the format") << QStringLiteral("hh:mm:ss t")
            << QDateTime(QDate(2026, 3, 29), QTime(1, 59, 58)) << ""
            << QList<quint32>{1999, 2000}
            << QStringList{"01:59:59 CET.999 29.03.26 01:59:59 CET", "03:00:00 CEST.000 29.03.26 03:00:00 CEST"};
        // clang-format on
    }
    void sampleTimesAcrossDaylightSavingChanges()
    {
        QFETCH(QString, timeFormat);
        QFETCH(QDateTime, start);
        QFETCH(QString, zone);
        QFETCH(QList<quint32>, samples);
        QFETCH(QStringList, rows);
        const ScopedTimeZone scoped("Europe/Berlin");
        writeRawSetting("timeFormat", timeFormat);
        writeRawSetting("Exporter/exportSampleTime", true);
        writeRawSetting("Exporter/exportSampleNr", false);
        writeRawSetting("Exporter/exportSecond", false);
        // The data row's local time was made before TZ was set: made again.
        const QDateTime begin = zone.isEmpty()
                                    ? QDateTime(start.date(), start.time())
                                    : QDateTime(QDate(2026, 3, 8), QTime(1, 59, 58), QTimeZone(zone.toLatin1()));
        OwnedMeasurement m(newMeasurement(0xf1, QStringLiteral("Daylight")));
        m->setSamplingRate(1000);
        m->setStartTime(begin);
        Track* t = m->AddTrackFromID(kDevice, Track::MS5637_PRESS, 0);
        for (const quint32 n : samples)
            t->addScalarSample(n, 1);
        Exporter exporter(nullptr, m.get());
        exporter.setExportMode(Exporter::EXPORT_SPARSE);
        QVERIFY(exportNow(exporter));
        const QStringList lines =
            QString::fromUtf8(readFile(exportDir() + exportedFiles().value(0))).split(QStringLiteral("\r\n"));
        QCOMPARE(lines.size(), 8 + 1 + rows.size() + 1);
        for (int r = 0; r < rows.size(); ++r) {
            const QStringList cells = lines.at(9 + r).split(QLatin1Char('\t'));
            QCOMPARE(cells.mid(0, 2).join(QLatin1Char(' ')), rows.at(r));
        }
    }

    // Every second of two hours around a change, each in its own row: the
    // cells are the start's instant plus the row's time, converted on its own.
    void everySecondAroundADaylightSavingChange()
    {
        const ScopedTimeZone scoped("Europe/Berlin");
        writeRawSetting("Exporter/exportSampleTime", true);
        OwnedMeasurement m(newMeasurement(0xf2, QStringLiteral("Seconds")));
        m->setSamplingRate(1);
        const QDateTime start(QDate(2026, 10, 25), QTime(1, 30, 0));
        m->setStartTime(start);
        Track* t = m->AddTrackFromID(kDevice, Track::MS5637_PRESS, 0);
        const quint32 seconds = 2 * 3600;
        for (quint32 n = 0; n <= seconds; n += 600)
            t->addScalarSample(n, 1);
        Exporter exporter(nullptr, m.get());
        QVERIFY(exportNow(exporter));
        const QStringList lines =
            QString::fromUtf8(readFile(exportDir() + exportedFiles().value(0))).split(QStringLiteral("\r\n"));
        QCOMPARE(lines.size(), 8 + 1 + int(seconds) + 1 + 1);
        for (quint32 n = 0; n <= seconds; ++n) {
            const QDateTime at =
                QDateTime::fromMSecsSinceEpoch(start.toMSecsSinceEpoch() + qint64(n) * 1000, Qt::UTC).toLocalTime();
            const QStringList expected{QString::number(n), at.toString("hh:mm:ss.zzz"), QString::number(n),
                                       at.toString("dd.MM.yy hh:mm:ss")};
            const QStringList cells = lines.at(9 + int(n)).split(QLatin1Char('\t'));
            if (cells.mid(0, 4) != expected)
                QFAIL(qPrintable(QString("row %1: %2 instead of %3")
                                     .arg(n)
                                     .arg(cells.mid(0, 4).join(' '), expected.join(' '))));
        }
    }

    // The setting is read for every row, not once: switched on after the
    // exporter was made, it still offsets the numbers.
    void offsetSampleNumberIsReadPerRow()
    {
        OwnedMeasurement m(newMeasurement(0xe5, QStringLiteral("Offset")));
        m->AddTrackFromID(kDevice, Track::MS5637_PRESS, 0)->addScalarSample(3, 1);
        OpenExporter exporter(nullptr, m.get());
        writeRawSetting("Exporter/offsetSampleNr", true);
        exporter.captureCells();
        exporter.outputSampleNumber(3);
        QCOMPARE(exporter.takeCells(), QStringLiteral("1003\t"));
        writeRawSetting("Exporter/offsetSampleNr", false);
        exporter.outputSampleNumber(3);
        QCOMPARE(exporter.takeCells(), QStringLiteral("3\t"));
        QCOMPARE(exporter.offsetCalls, 1);
    }

    // Separate files first (one per track, named by its variable), then the
    // single file with the tracks the caller chose.
    void singleFileKeepsCallersBlackListAfterSeparateFiles()
    {
        writeRawSetting("Exporter/exportSeparateCSVFiles", true);
        OwnedMeasurement m(tinyMeasurement(0xe6));
        Exporter exporter(nullptr, m.get());
        exporter.setExportMode(Exporter::EXPORT_SPARSE);
        exporter.addAllTracksToBlackList(kDevice);
        exporter.removeOneBlacklistedTrack(Track::MS5637_PRESS);
        QVERIFY(exportNow(exporter));
        const QString base = QStringLiteral("Golden_run_04-03-21_05-06-07_a1_a1");
        QCOMPARE(exportedFiles(), (QStringList{base + ".csv", base + "_UnkownTrack_275.csv", base + "_UserTagOne.csv",
                                               base + "_pressure.csv"}));
        const PythonCsvResult single = readBack(base + ".csv", QStringLiteral("\t"), {3});
        QVERIFY2(single.ok, qPrintable(single.error));
        QCOMPARE(single.header, (QStringList{"SampleNr", "Second", "Date", "Pressure [mbar]"}));
        QCOMPARE(single.rows.size(), 3);
        const PythonCsvResult vector = readBack(base + "_UnkownTrack_275.csv", QStringLiteral("\t"), {3, 4, 5});
        QVERIFY2(vector.ok, qPrintable(vector.error));
        QCOMPARE(vector.header.mid(3), (QStringList{"Acceleration X [g]", "Acceleration Y [g]", "Acceleration Z [g]"}));
        QCOMPARE(vector.rows.size(), 2);
    }

    void blackListFollowsTheDevicesTracks()
    {
        OwnedMeasurement m(tinyMeasurement(0xee));
        m->AddTrackFromID(kDevice, Track::MS5637_TEMP, 0); // no samples
        Exporter exporter(nullptr, m.get());
        exporter.addAllTracksToBlackList(kDevice);
        QCOMPARE(exporter.getBlackList(), (QList<quint32>{0x0113, 0x0210, 0x0211, 0x0801}));
        exporter.removeOneBlacklistedTrack(0x0210);
        exporter.removeOneBlacklistedTrack(0x0999); // absent: nothing
        QCOMPARE(exporter.getBlackList(), (QList<quint32>{0x0113, 0x0211, 0x0801}));
        TrackList* list = m->getTrackListConst(kDevice);
        exporter.RemoveTrackFromBlackListIfExists(list, 0x0211); // holds no sample
        exporter.RemoveTrackFromBlackListIfExists(list, 0x0113);
        exporter.RemoveTrackFromBlackListIfExists(nullptr, 0x0801);
        QCOMPARE(exporter.getBlackList(), (QList<quint32>{0x0211, 0x0801}));
        exporter.addAllTracksToBlackList(0xb2); // a device without tracks
        QVERIFY(exporter.getBlackList().isEmpty());
    }

    // Without the mend an export that wrote no file at all reported success.
    void exportWithBothFileModesOffReportedSuccess()
    {
        writeRawSetting("Exporter/exportSingleCSVFile", false);
        OwnedMeasurement m(tinyMeasurement(0xe7));
        Exporter exporter(nullptr, m.get());
        QSignalSpy done(&exporter, &Exporter::exportDone);
        LogCapture log;
        QVERIFY(!exportNow(exporter));
        QCOMPARE(done.count(), 1);
        QCOMPARE(done.at(0).at(1).toULongLong(), kDevice);
        QCOMPARE(log.count(QStringLiteral("Export of device a1 wrote no file"), QtWarningMsg), 1);
        QVERIFY(exportedFiles().isEmpty());
    }

    void failuresAreLoggedAndReported_data()
    {
        QTest::addColumn<QString>("fault");
        QTest::addColumn<QString>("line");
        QTest::addColumn<bool>("result");
        QTest::addColumn<bool>("metaOnly");
        // clang-format off
        QTest::newRow("no track list") << "serial" << "Measurement to export contains no data" << true << true;
        QTest::newRow("all black-listed") << "blacklist" << " No tracks to export, aborting." << true << true;
        QTest::newRow("folder is a file") << "folder" << " Could not create export directory: " << false << false;
        QTest::newRow("file is a folder") << "file" << " Could not open export file: " << false << false;
        // clang-format on
    }
    void failuresAreLoggedAndReported()
    {
        QFETCH(QString, fault);
        QFETCH(QString, line);
        QFETCH(bool, result);
        QFETCH(bool, metaOnly);
        OwnedMeasurement m(tinyMeasurement(0xe8));
        Exporter exporter(nullptr, m.get());
        quint64 serial = kDevice;
        const QString file = QStringLiteral("Golden_run_04-03-21_05-06-07_a1_a1.csv");
        if (fault == "serial")
            serial = 0xb2;
        if (fault == "blacklist")
            exporter.addAllTracksToBlackList(kDevice);
        if (fault == "folder") {
            QDir().rmpath(exportDir());
            QVERIFY(writeFile(QDir::cleanPath(exportDir()), "not a folder"));
        }
        if (fault == "file")
            QVERIFY(QDir().mkpath(exportDir() + file));
        QSignalSpy done(&exporter, &Exporter::exportDone);
        LogCapture log;
        QCOMPARE(exportNow(exporter, serial), result);
        QCOMPARE(done.count(), 1);
        QVERIFY2(log.contains(line), qPrintable(log.lines().join('\n')));
        if (metaOnly) {
            const QStringList files = exportedFiles();
            QCOMPARE(files.size(), 1);
            const PythonCsvResult csv = readBack(files.first(), QStringLiteral("\t"), {});
            QVERIFY2(csv.ok, qPrintable(csv.error));
            QCOMPARE(csv.meta.size(), 8);
            QVERIFY(csv.header.isEmpty());
        }
    }

    void parallelExportRunsOnThePool()
    {
        OwnedMeasurement m(tinyMeasurement(0xe9));
        Exporter exporter(nullptr, m.get());
        // Set on the pool thread, read here: atomics, not a spy's list.
        std::atomic<QThread*> ranOn{nullptr};
        std::atomic<int> done{0};
        connect(
            &exporter, &Exporter::exportDone, this,
            [&]() {
                ranOn = QThread::currentThread();
                ++done;
            },
            Qt::DirectConnection);
        QVERIFY(exporter.parallelExport(kDevice));
        QTRY_COMPARE_WITH_TIMEOUT(done.load(), 1, 120000);
        QThreadPool::globalInstance()->waitForDone();
        QVERIFY(ranOn.load() != nullptr);
        QVERIFY(ranOn.load() != QThread::currentThread());
        QCOMPARE(exportedFiles().size(), 1);
    }

    // With a 32-bit chunk start the loop never ended for a last sample
    // within one chunk of 0xFFFFFFFF.
    void chunkLoopNeverEndedNearTopSampleNumber_data()
    {
        QTest::addColumn<int>("mode");
        QTest::newRow("sparse") << int(Exporter::EXPORT_SPARSE);
        QTest::newRow("non-sparse") << int(Exporter::EXPORT_NON_SPARSE);
    }
    void chunkLoopNeverEndedNearTopSampleNumber()
    {
        QFETCH(int, mode);
        OwnedMeasurement m(newMeasurement(0xea, QStringLiteral("Top")));
        Track* t = m->AddTrackFromID(kDevice, Track::MS5637_PRESS, 0);
        t->addScalarSample(0xFFFFFFE0u, 1);
        t->addScalarSample(0xFFFFFFF0u, 2);
        Exporter exporter(nullptr, m.get());
        exporter.setExportMode(Exporter::EXPORT_MODE(mode));
        exporter.setEnforcedSampleTolerance(0);
        QVERIFY(exportNow(exporter));
        const PythonCsvResult csv = readBack(exportedFiles().value(0), QStringLiteral("\t"), {3});
        QVERIFY2(csv.ok, qPrintable(csv.error));
        QCOMPARE(csv.rows.size(), mode == Exporter::EXPORT_SPARSE ? 2 : 17);
        QCOMPARE(csv.rows.last().value(0), QStringLiteral("4294967280"));
        QCOMPARE(csv.rows.last().value(3), QStringLiteral("2.0000"));
    }

    // Names a user typed stay inside the exports folder; the file is UTF-8.
    void typedNamesStayInsideExportsAndTextIsUtf8()
    {
        OwnedMeasurement m(newMeasurement(0xeb, QStringLiteral("../x y/zürich")));
        m->AddTrackFromID(kDevice, Track::MS5637_PRESS, 0)->addScalarSample(1, 1);
        Exporter exporter(nullptr, m.get());
        QVERIFY(exportNow(exporter));
        QCOMPARE(exportedFiles(), QStringList{"x_yzrich_04-03-21_05-06-07_a1_a1.csv"});
        QCOMPARE(QDir(exportDir() + "..").entryList({"*.csv"}, QDir::Files), QStringList{});
        const QByteArray bytes = readFile(exportDir() + exportedFiles().first());
        QVERIFY(bytes.contains(QStringLiteral("Label:\t../x y/zürich\r\n").toUtf8()));
    }

    // Track data of any shape gives rows, never a crash; texts are written
    // as they are, unescaped. Without the mend a vector sample shorter than
    // its track's components left out cells, so every later cell of the row
    // stood under the wrong header.
    void shortVectorSampleMovedLaterCellsUnderWrongHeaders()
    {
        OwnedMeasurement m(newMeasurement(0xed, QStringLiteral("tab\there")));
        m->AddTrackFromID(kDevice, Track::MS5637_TEMP, 0); // no samples
        Track* vector = m->AddTrackFromID(kDevice, Track::MPU9250_ACC_XYZ_RAW, 0);
        vector->AddVectorSample(4, QList<double>{1, 2}); // shorter than its three components
        Track* notes = m->AddTrackFromID(kDevice, Track::USER_TAG_ONE, 0);
        notes->AddVariantMapSample(4, QVariantMap{{"list", QVariantList{1, 2}}, {"none", QVariant()}, {"x", 1.5}});
        Exporter exporter(nullptr, m.get());
        exporter.setExportMode(Exporter::EXPORT_SPARSE);
        QVERIFY(exportNow(exporter));
        const QByteArray bytes = readFile(exportDir() + exportedFiles().value(0));
        const QList<QByteArray> lines = bytes.split('\n');
        QCOMPARE(lines.value(3), QByteArray("Label:\ttab\there\r"));
        QCOMPARE(lines.size(), 11); // 8 meta lines, header, one row, the rest after the last line end
        // The temperature track holds no sample: its cell is empty.
        QCOMPARE(lines.value(9), QByteArray("4\t0\t04.03.21 05:06:07\t1.0000\t2.0000\t0.0000\t\t"
                                            "\"list: , none: , x: 1.5\"\t\r"));
    }

    // Lookups at tolerance 10 near the track's chunk cuts (gaps of 5 sample
    // numbers right at them) take the sample on the left, also in the
    // neighbouring chunk: no cell falls back to the default.
    void noEmptyCellAtTrackChunkBorders()
    {
        OwnedMeasurement m(newMeasurement(0xec, QStringLiteral("Borders")));
        Track* cut = m->AddTrackFromID(kDevice, Track::MS5637_PRESS, 0);
        Track* rows = m->AddTrackFromID(kDevice, Track::MS5637_TEMP, 0);
        for (quint32 i = 0; i < 250000; ++i) {
            const quint32 n = i + (i >= 100000 ? 5 : 0) + (i >= 200000 ? 5 : 0);
            cut->addScalarSample(n, n + 1);
            rows->addScalarSample(i, 0.5);
        }
        m->saveAllTrackLists();
        QSignalSpy done(m.get(), &Measurement::allExportsDone);
        m->Export();
        QTRY_COMPARE_WITH_TIMEOUT(done.count(), 1, 300000); // 250,000 rows, slow on a loaded machine
        QThreadPool::globalInstance()->waitForDone();
        const PythonCsvResult csv = readBack(exportedFiles().value(0), QStringLiteral("\t"), {3, 4});
        QVERIFY2(csv.ok, qPrintable(csv.error));
        QCOMPARE(csv.rows.size(), 250010);
        // Pressure is column 3: at n the sample at or left of n (value + 1).
        const QList<quint32> numbers{99999, 100000, 100004, 100005, 199999, 200000, 200004, 200009, 200010};
        const QList<quint32> holders{99999, 99999, 99999, 100005, 199999, 200000, 200004, 200004, 200010};
        for (int k = 0; k < numbers.size(); ++k) {
            const QStringList row = csv.rows.at(int(numbers.at(k)));
            QCOMPARE(row.value(0), QString::number(numbers.at(k)));
            QCOMPARE(row.value(3), QString::number(holders.at(k) + 1) + QStringLiteral(".0000"));
        }
    }
};

QUELTO_TEST_CLASS(ExporterTest)

} // namespace QUELTO_TEST_FILE

#include "tst_Exporter.moc"
