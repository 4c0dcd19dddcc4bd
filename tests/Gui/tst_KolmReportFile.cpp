// The report image of a KOLM run and the run texts the KOLM screens compute
// without screen objects.
#include "Gui/KolmReportFile.h"
#include "Gui/ScreenResources.h"
#include "support/TestRegistry.h"

#include <QDir>
#include <QImage>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QTemporaryDir>
#include <QtTest>

namespace QUELTO_TEST_FILE {

// Checks two things that need no open screen: how a report picture is named and saved, and what
// the KOLM script computes for durations, result rows and split marks. The picture tests call
// KolmReportFile directly and write only to temporary folders. The script tests go through one
// small QML object, built on first use and shared afterwards; it passes plain values to the script
// and flattens the answers into strings joined by "|", so a whole row is compared at once. No test
// relies on what another left behind, so they can run in any order.
class KolmReportFileTest : public QObject
{
    Q_OBJECT

private slots:
    void fileNameCleansTheAthletesName_data()
    {
        QTest::addColumn<QString>("label");
        QTest::addColumn<QString>("format");
        QTest::addColumn<QString>("expected");
        // clang-format off
        QTest::newRow("plain")        << "Anna"        << "hh:mm:ss"    << "Report_KOLM_Anna_07-08-09.png";
        // A blank in the name becomes an underscore, while the dots and slashes of the next two
        // rows are dropped without a replacement.
        QTest::newRow("blank")        << "Anna Berg"   << "hh:mm:ss"    << "Report_KOLM_Anna_Berg_07-08-09.png";
        QTest::newRow("parent path")  << "../x/y"      << "hh:mm:ss"    << "Report_KOLM_xy_07-08-09.png";
        QTest::newRow("absolute")     << "/etc/passwd" << "hh:mm:ss"    << "Report_KOLM_etcpasswd_07-08-09.png";
        // The cleaning covers the time text too: "07:08:09 AM" has its colons turned into hyphens
        // and its blank into an underscore.
        QTest::newRow("12 hours")     << "Anna"        << "hh:mm:ss AP" << "Report_KOLM_Anna_07-08-09_AM.png";
        // An empty name is not replaced by a default; the two separators around it simply meet.
        QTest::newRow("empty")        << ""            << "hh:mm:ss"    << "Report_KOLM__07-08-09.png";
        // clang-format on
    }

    void fileNameCleansTheAthletesName()
    {
        QFETCH(QString, label);
        QFETCH(QString, format);
        QFETCH(QString, expected);
        // Single-digit hour, minute and second show that the zeros are kept. The date does not
        // appear in the expected name.
        const QDateTime start(QDate(2024, 5, 6), QTime(7, 8, 9));
        QCOMPARE(KolmReportFile::fileName(label, start, format), expected);
    }

    // An athlete named "../x/y" would have written outside the folder (or
    // failed for a missing sub-folder): one file lands in the folder itself.
    void nameWithPathPartsWritesOneFileInTheFolderNotOutside()
    {
        QTemporaryDir root;
        QVERIFY(root.isValid());
        // The target lies one level below the temporary root, so a file that escaped through ".."
        // would still land inside the root, where the last listing finds it.
        const QString folder = root.path() + "/work";
        QVERIFY(QDir().mkpath(folder));
        QImage image(40, 30, QImage::Format_RGB32);
        image.fill(Qt::cyan);
        const QDateTime start(QDate(2024, 5, 6), QTime(7, 8, 9));

        const QString written = KolmReportFile::saveImage(image, folder, "../x/y", start, "hh:mm:ss");
        QCOMPARE(written, folder + "/Report_KOLM_xy_07-08-09.png");
        QCOMPARE(QDir(folder).entryList(QDir::Files | QDir::NoDotAndDotDot),
                 QStringList{"Report_KOLM_xy_07-08-09.png"});
        // Lists folders as well as files, so a stray "x" folder beside "work" would also fail the
        // test.
        QCOMPARE(QDir(root.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList{"work"});
        // Reading the file back proves it holds a real picture: an unreadable file gives a null
        // image of size 0 x 0. PNG is lossless, so the colour can be compared exactly.
        QImage back(written);
        QCOMPARE(back.size(), image.size());
        QCOMPARE(back.pixelColor(5, 5), QColor(Qt::cyan));
    }

    void nothingGrabbedWritesNothing()
    {
        QTemporaryDir root;
        // A null image must yield an empty path, which is how the caller learns that nothing was
        // saved.
        QCOMPARE(KolmReportFile::saveImage(QImage(), root.path(), "Anna", QDateTime::currentDateTime(), "hh:mm:ss"),
                 QString());
        QVERIFY(QDir(root.path()).entryList(QDir::Files).isEmpty());
    }

    // The runs list's duration: a run that has not stopped (stop not after
    // start) is running; a finished one shows its run time, or without run
    // times the measurement's duration.
    void runDurationText_data()
    {
        QTest::addColumn<int>("stopAfterS");
        QTest::addColumn<int>("runStartS");
        QTest::addColumn<int>("runStopS");
        QTest::addColumn<QString>("expected");
        // -1: not set
        // clang-format off
        QTest::newRow("stop = start")          << 0  << -1 << -1 << "Running...";
        // The run times alone would give 15 s; the measurement that has not stopped takes
        // precedence.
        QTest::newRow("stop = start, run set") << 0  << 5  << 20 << "Running...";
        QTest::newRow("no run times")          << 75 << -1 << -1 << "01:15.00";
        // One run time is not enough for a difference, so the measurement's 75 s are shown.
        QTest::newRow("run start only")        << 75 << 5  << -1 << "01:15.00";
        // 20 - 5 = 15 s: the run's own times win over the measurement's 75 s.
        QTest::newRow("run times")             << 75 << 5  << 20 << "00:15.00";
        // clang-format on
    }

    void runDurationText()
    {
        QFETCH(int, stopAfterS);
        QFETCH(int, runStartS);
        QFETCH(int, runStopS);
        QFETCH(QString, expected);
        QObject* texts = runTexts();
        QVERIFY(texts);
        const QDateTime start(QDate(2024, 5, 6), QTime(7, 8, 9));
        QVariant result;
        // Functions declared in QML take and return QVariant, so each argument is wrapped as one.
        // An invalid QVariant reaches the script as undefined, which stands for a run time that
        // was not set.
        QVERIFY(QMetaObject::invokeMethod(texts, "duration", Q_RETURN_ARG(QVariant, result), Q_ARG(QVariant, start),
                                          Q_ARG(QVariant, start.addSecs(stopAfterS)),
                                          Q_ARG(QVariant, runStartS < 0 ? QVariant() : start.addSecs(runStartS)),
                                          Q_ARG(QVariant, runStopS < 0 ? QVariant() : start.addSecs(runStopS))));
        QCOMPARE(result.toString(), expected);
    }

    // The report's "Results" rows from the split marks at 1000 samples per
    // second, and the sample of a moment at other rates.
    void resultRowsAndSamples()
    {
        QObject* texts = runTexts();
        QVERIFY(texts);
        QVariant rows;
        const QVariantList samples{1000, 13500, 25010, 40000};
        QVERIFY(QMetaObject::invokeMethod(texts, "results", Q_RETURN_ARG(QVariant, rows), Q_ARG(QVariant, samples),
                                          Q_ARG(QVariant, 1000)));
        // Times count from the first mark, not from sample 0, and the last column is the step from
        // the mark before. Split 2: 25010 - 1000 = 24010 ms gives 00:24.01, and 25010 - 13500 =
        // 11510 ms gives +00:11.51. The whole run, 40000 - 1000, leads the list and has no step.
        const QStringList expected{"Result|00:39.00|", "Split 1|00:12.50|+00:12.50", "Split 2|00:24.01|+00:11.51",
                                   "Finish|00:39.00|+00:14.99"};
        QCOMPARE(rows.toStringList(), expected);

        QVariant sample;
        // clang-format off
        const QList<QList<double>> cases{
            // ms since start, rate, sample
            {1234, 1000, 1234},
            {1234, 64,   79},   // 78.976
            {1242, 64,   79},   // 79.488 -> 79
            {1250, 64,   80},
            {0,    20,   0},
        };
        // clang-format on
        for (const QList<double>& c : cases) {
            QVERIFY(QMetaObject::invokeMethod(texts, "sample", Q_RETURN_ARG(QVariant, sample), Q_ARG(QVariant, c.at(0)),
                                              Q_ARG(QVariant, c.at(1))));
            QCOMPARE(sample.toInt(), int(c.at(2)));
        }
    }

    // The marks of a finished run in today's form: "Start" first, the marks
    // between named "Split ..." by their index, "End" with the run time
    // last; "changed" says which must be written again.
    void splitsInCurrentForm_data()
    {
        QTest::addColumn<QStringList>("texts"); // "text|time" per mark
        QTest::addColumn<int>("runMs");
        QTest::addColumn<QStringList>("expected"); // "text|time|changed"
        // "Split 1" and "Split 3" shrink to their index, while "lap" is a name of its own and
        // stays, hence its 0. The outer marks get their texts and times whatever they held before.
        QTest::newRow("earlier names") << QStringList{"Go|", "Split 1|00:07.00", "lap|00:14.50", "Split 3|00:20.00",
                                                      "Ziel|"}
                                       << 30000
                                       << QStringList{"Start|00:00.00|1", "1|00:07.00|1", "lap|00:14.50|0",
                                                      "3|00:20.00|1", "End|00:30.00|1"};
        QTest::newRow("already current") << QStringList{"Start|00:00.00", "1|00:04.00", "End|00:09.50"} << 9500
                                         << QStringList{"Start|00:00.00|0", "1|00:04.00|0", "End|00:09.50|0"};
        // The name is already right, but 9500 ms is 00:09.50, so the time alone marks the split as
        // changed.
        QTest::newRow("end time differs from the run time") << QStringList{"Start|00:00.00", "End|00:09.00"} << 9500
                                                            << QStringList{"Start|00:00.00|0", "End|00:09.50|1"};
        // A lone mark counts as the start, not the end: its time goes back to zero and the run
        // time is not used.
        QTest::newRow("one mark") << QStringList{"Split 1|00:01.00"} << 5000 << QStringList{"Start|00:00.00|1"};
        QTest::newRow("no marks") << QStringList{} << 5000 << QStringList{};
    }

    void splitsInCurrentForm()
    {
        QFETCH(QStringList, texts);
        QFETCH(int, runMs);
        QFETCH(QStringList, expected);
        // Named differently here because the fetched "texts" hides the member of that name.
        QObject* probe = runTexts();
        QVERIFY(probe);
        QVariant result;
        QVERIFY(QMetaObject::invokeMethod(probe, "currentForm", Q_RETURN_ARG(QVariant, result), Q_ARG(QVariant, texts),
                                          Q_ARG(QVariant, runMs)));
        QCOMPARE(result.toStringList(), expected);
    }

private:
    // Declared before the object it creates: members are destroyed in reverse order, so the object
    // goes before its engine.
    QQmlEngine engine;
    QScopedPointer<QObject> texts;

    // A small object that calls the run texts of the KOLM screens.
    QObject* runTexts()
    {
        if (texts)
            return texts.data();
        // Must come before the component is built, since its import is resolved from the qrc path.
        initScreenResources();
        QQmlComponent component(&engine);
        // The script gets its time format handed in, so the expected texts follow ms() here: it
        // cuts to hundredths, and 75000 becomes 01:15.00. currentForm() gives mark i the sample
        // 100 * i and answers "moved" if that sample comes back different, so renaming a mark may
        // not shift it. sample() counts from a start of 1000000, so only the distance to the start
        // may matter.
        component.setData(R"(import QtQuick 2.15
import "qrc:/qml/Screens/KOLM/RunTexts.js" as RunTexts
QtObject {
    function ms(v) {
        var s = Math.floor(v / 1000), h = Math.floor((v % 1000) / 10), m = Math.floor(s / 60)
        s = s % 60
        return (m < 10 ? "0" : "") + m + ":" + (s < 10 ? "0" : "") + s + "." + (h < 10 ? "0" : "") + h
    }
    function duration(start, stop, runStart, runStop) {
        return RunTexts.runDuration(start, stop, runStart, runStop, ms)
    }
    function results(samples, rate) {
        var splits = samples.map(function (s) { return { text: "", time: "", sample: s } })
        return RunTexts.resultRows(splits, rate, ms).map(function (r) { return r.name + "|" + r.time + "|" + r.delta })
    }
    function currentForm(marks, runMs) {
        var splits = marks.map(function (m, i) {
            var parts = m.split("|")
            return { text: parts[0], time: parts[1], sample: 100 * i }
        })
        return RunTexts.currentFormSplits(splits, runMs, ms).map(function (s, i) {
            return s.sample === 100 * i ? s.text + "|" + s.time + "|" + (s.changed ? 1 : 0) : "moved"
        })
    }
    function sample(msSinceStart, rate) {
        return RunTexts.sampleAt(1000000 + msSinceStart, 1000000, rate)
    }
}
)",
                          QUrl("qrc:/qml/Screens/KOLM/RunTextsProbe.qml"));
        // The caller owns what create() returns, so the scoped pointer takes it over. On an error
        // it returns null; the callers' QVERIFY then fails, and the next call tries again.
        texts.reset(component.create());
        if (!texts)
            qWarning("%s", qPrintable(component.errorString()));
        return texts.data();
    }
};

QUELTO_TEST_CLASS(KolmReportFileTest)

} // namespace QUELTO_TEST_FILE

#include "tst_KolmReportFile.moc"
