// The run report of a KOLM kit: the split-based averages track of the kit in
// a measurement turned into the "gct" and "steps" tables.
#include "support/OwnedMeasurement.h"
#include "support/StorageThreads.h"
#include "support/TestEnvironment.h"
#include "support/TestRegistry.h"

#include "Datalayer/KolmKitModel.h"
#include "Datalayer/Measurement.h"
#include "Datalayer/Store.h"
#include "Datalayer/Track.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QtTest>

namespace QUELTO_TEST_FILE {

using namespace quelto::test;

namespace {

// The tests use this id in two forms: as a number when they add the track, and as the hex text
// "5eed" when they ask for the report. Change both together.
constexpr quint64 kKit = 0x5eed;

// Sample k holds 10k, 10k + 1, ... in its components.
QList<double> sampleValues(int k, int components)
{
    QList<double> values;
    for (int c = 0; c < components; ++c)
        values << 10.0 * k + c;
    return values;
}

// The report holds each table as JSON text inside a string, so it has to be parsed a second time.
// Text that is missing or doesn't parse yields a one-element array rather than an empty one. An
// empty one would match the "no sample" row, which expects zero entries. Where one entry is
// expected, the string element turns into an empty object and the key comparison fails.
QJsonArray table(const QJsonObject& report, const char* member)
{
    const QString text = report.value(QLatin1String(member)).toString();
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(text.toUtf8(), &error);
    if (error.error != QJsonParseError::NoError || !document.isArray())
        return QJsonArray{QStringLiteral("not an array")};
    return document.array();
}

} // namespace

class KolmSplitReportTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { startStorageThreads(); }
    void cleanupTestCase() { settleStorageThreads(); }
    // Qt Test runs init and cleanup around each data row, so the five rows of entriesAndLabels can
    // share measurement id 0xd1.
    void init()
    {
        freshSession();
        writeRawSetting("selectedApp", 3);
    }
    // A storage thread logging while the test logger switches functions crashes it.
    void cleanup()
    {
        Store::drop();
        drainStorageThreads();
    }

    // Entry k belongs to sample k. Entry 0 spans the whole run, and the later ones cover the
    // stretches between neighbouring marks, so n samples from three up give n entries with splits
    // 1 to n - 2.
    void entriesAndLabels_data()
    {
        QTest::addColumn<QList<quint32>>("sampleNumbers");
        QTest::addColumn<QStringList>("labels");
        // Sample numbers cross the chunk border at 100000.
        // clang-format off
        QTest::newRow("no sample") << QList<quint32>{} << QStringList{};
        QTest::newRow("1 sample") << QList<quint32>{99999} << QStringList{"Start - Finish"};
        // With two samples the only stretch would again be Start to Finish, so the second sample
        // adds no entry.
        QTest::newRow("2 samples: the first only") << QList<quint32>{99999, 100000} << QStringList{"Start - Finish"};
        QTest::newRow("3 samples")
            << QList<quint32>{99999, 100000, 100001}
            << QStringList{"Start - Finish", "Start - Split 1", "Split 1 - Finish"};
        // The uneven gaps show that labels follow a sample's position in the track, not its
        // number.
        QTest::newRow("5 samples")
            << QList<quint32>{5, 99999, 100000, 150000, 250000}
            << QStringList{"Start - Finish", "Start - Split 1", "Split 1 - Split 2", "Split 2 - Split 3",
                           "Split 3 - Finish"};
        // clang-format on
    }
    void entriesAndLabels()
    {
        QFETCH(QList<quint32>, sampleNumbers);
        QFETCH(QStringList, labels);
        OwnedMeasurement m(new Measurement(nullptr, 0xd1));
        Track* track = m->AddTrackFromID(kKit, Track::DSP_SPLIT_BASED_AVERAGES, 0);
        QVERIFY(track);
        // The report draws on components 0 to 4: Both, Left, Right, Steps and Rate.
        QVERIFY(track->getVectorLength() >= 5);
        for (int k = 0; k < sampleNumbers.size(); ++k)
            track->AddVectorSample(sampleNumbers.at(k), sampleValues(k, 6));

        KolmKitModel model;
        const QJsonObject report = model.getSplitBasedModels(m.get(), QStringLiteral("5eed"));
        // QJsonObject returns its keys sorted, so the expected lists here and below must be
        // alphabetical.
        QCOMPARE(report.keys(), (QStringList{"gct", "steps"}));
        const QString gctText = report.value("gct").toString();
        // Parsing and printing the text again must reproduce it exactly, which pins the indented
        // layout as well as the content.
        QCOMPARE(gctText, QString::fromUtf8(QJsonDocument::fromJson(gctText.toUtf8()).toJson(QJsonDocument::Indented)));
        const QJsonArray gct = table(report, "gct");
        const QJsonArray steps = table(report, "steps");
        QCOMPARE(gct.size(), labels.size());
        QCOMPARE(steps.size(), labels.size());
        // For k = 2 the sample holds 20 to 25: gct gets 20, 21 and 22, steps gets 23 and 24, and
        // the sixth value is not expected in either.
        for (int k = 0; k < labels.size(); ++k) {
            const QJsonObject g = gct.at(k).toObject();
            const QJsonObject s = steps.at(k).toObject();
            QCOMPARE(g.keys(), (QStringList{"Both", "LabelText", "Left", "Right"}));
            QCOMPARE(s.keys(), (QStringList{"LabelText", "Rate", "Steps"}));
            QCOMPARE(g.value("LabelText").toString(), labels.at(k));
            QCOMPARE(s.value("LabelText").toString(), labels.at(k));
            QCOMPARE(g.value("Both").toDouble(), 10.0 * k);
            QCOMPARE(g.value("Left").toDouble(), 10.0 * k + 1);
            QCOMPARE(g.value("Right").toDouble(), 10.0 * k + 2);
            QCOMPARE(s.value("Steps").toDouble(), 10.0 * k + 3);
            QCOMPARE(s.value("Rate").toDouble(), 10.0 * k + 4);
        }
    }

    // Without the mend a sample of a damaged or foreign track shorter than
    // five components was read past its end.
    void shortSampleCountsMissingComponentsAsZeroInsteadOfReadingPastIt()
    {
        OwnedMeasurement m(new Measurement(nullptr, 0xd2));
        Track* track = m->AddTrackFromID(kKit, Track::DSP_SPLIT_BASED_AVERAGES, 0);
        track->AddVectorSample(7, QList<double>{1.5, 2.5, 3.5});
        KolmKitModel model;
        const QJsonObject report = model.getSplitBasedModels(m.get(), QStringLiteral("5eed"));
        const QJsonObject g = table(report, "gct").at(0).toObject();
        const QJsonObject s = table(report, "steps").at(0).toObject();
        QCOMPARE(g.value("LabelText").toString(), QStringLiteral("Start - Finish"));
        QCOMPARE(g.value("Both").toDouble(), 1.5);
        QCOMPARE(g.value("Left").toDouble(), 2.5);
        QCOMPARE(g.value("Right").toDouble(), 3.5);
        QCOMPARE(s.value("Steps"), QJsonValue(0.0));
        QCOMPARE(s.value("Rate"), QJsonValue(0.0));
    }

    // An empty object differs from the "no sample" case above, where both members are present and
    // hold empty tables.
    void missingInputGivesAnEmptyObject()
    {
        OwnedMeasurement m(new Measurement(nullptr, 0xd3));
        Track* track = m->AddTrackFromID(kKit, Track::DSP_SPLIT_BASED_AVERAGES, 0);
        track->AddVectorSample(1, sampleValues(0, 6));
        // Gives kit 0x77 a track of another type, so that its query below fails for want of a
        // split track, while 0x88 has no tracks at all.
        m->AddTrackFromID(0x77, Track::MS5637_PRESS, 0)->addScalarSample(0, 1.0);
        KolmKitModel model;
        // Shows first that this measurement does yield a report, so each empty result below comes
        // from the changed argument.
        QVERIFY(!model.getSplitBasedModels(m.get(), QStringLiteral("5eed")).isEmpty());
        QVERIFY(model.getSplitBasedModels(m.get(), QStringLiteral("0")).isEmpty());
        QVERIFY(model.getSplitBasedModels(m.get(), QStringLiteral("not hex")).isEmpty());
        QVERIFY(model.getSplitBasedModels(nullptr, QStringLiteral("5eed")).isEmpty());
        QVERIFY(model.getSplitBasedModels(m.get(), QStringLiteral("77")).isEmpty()); // no split track
        QVERIFY(model.getSplitBasedModels(m.get(), QStringLiteral("88")).isEmpty()); // no track list
    }
};

QUELTO_TEST_CLASS(KolmSplitReportTest)

} // namespace QUELTO_TEST_FILE

#include "tst_KolmSplitReport.moc"
