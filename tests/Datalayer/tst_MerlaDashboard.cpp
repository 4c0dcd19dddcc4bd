// The MERLA dashboard's queries: heart-rate histogram and zones, hourly
// distances and ratios, and the daily summary with its day keys, in a
// pinned time zone.
#include "support/MerlaKitRig.h"
#include "support/OwnedMeasurement.h"
#include "support/StorageThreads.h"
#include "support/TestEnvironment.h"
#include "support/TestRegistry.h"

#include "Datalayer/Measurement.h"
#include "Datalayer/MerlaKit.h"
#include "Datalayer/MerlaKitModel.h"
#include "Datalayer/Track.h"
#include "QueltoHelper.h"

#include <QJsonObject>
#include <QScopeGuard>
#include <QtTest>
#include <cmath>
#include <ctime>
#include <memory>

namespace QUELTO_TEST_FILE {

using namespace quelto::test;

namespace {

// The queries take this address as hexadecimal text, "a1"; in the same way the kit id below is
// passed as "5".
constexpr quint64 kHip = 0xa1;
constexpr quint64 kKitId = 0x5;
const QDateTime kStart(QDate(2021, 3, 1), QTime(8, 0, 0));

// The caller owns the result. The span from 1 March 08:00 to 3 March 12:00 crosses two midnights,
// which gives activitiesSummary() two days to report.
Measurement* merlaMeasurement(quint64 id)
{
    auto* m = new Measurement(nullptr, id);
    m->setMeasurementType(QueltoHelper::MERLA); // 64 Hz
    m->setStartTime(kStart);
    m->setStopTime(QDateTime(QDate(2021, 3, 3), QTime(12, 0, 0)));
    m->addDeviceToMeasurement(kHip);
    return m;
}

// Turns a time into a sample number counted from kStart at 64 samples a second. 2 March 00:00:05
// is 57605 s after the start, so sample 3686720. The time must not precede kStart, because a
// negative count would wrap in the unsigned result.
quint32 sampleAt(const QDateTime& time)
{
    return quint32(kStart.secsTo(time) * 64);
}

// Frees the kits in the measurement's list and then empties it, so that no deleted pointer is left
// for the measurement's own destruction.
void deleteCopies(Measurement* m)
{
    for (Kit* kit : m->getKitList())
        delete kit;
    m->getKitListPointer()->clear();
}

} // namespace

// Each test builds its own rig, model and measurement, fills tracks with a few samples and
// compares the JSON answer with values worked out by hand. Only the time zone is shared: it is set
// once for the class and restored at the end.
class MerlaDashboardTest : public QObject
{
    Q_OBJECT
    QByteArray previousTz;

private slots:
    void initTestCase()
    {
        startStorageThreads();
        // The day keys are local noons: pinned to a zone with a summer time.
        previousTz = qgetenv("TZ");
        qputenv("TZ", "Europe/Berlin");
        // Makes the C library take over the changed TZ; setting the variable alone does not
        // guarantee that.
        tzset();
    }
    void init()
    {
        resetSettings();
        writeRawSetting("selectedApp", int(QueltoHelper::MERLA));
    }
    void cleanup() { flushStorageThreads(); }
    void cleanupTestCase()
    {
        // A null array means TZ was not set before, so it is removed again instead of being left
        // behind as an empty value.
        if (previousTz.isNull())
            qunsetenv("TZ");
        else
            qputenv("TZ", previousTz);
        tzset();
        settleStorageThreads();
    }

    void hrHistogramBins()
    {
        MerlaKitRig rig({});
        MerlaKitModel model(&rig.devices, &rig.controller, false);
        OwnedMeasurement m(merlaMeasurement(0x71));
        // An absent track answers an empty object, unlike a track without samples in the window,
        // which answers all bins with 0.
        QCOMPARE(model.getHrHistogram(m.get(), "a1", 0, 100), QJsonObject()); // no track yet
        Track* hr = m->AddTrackFromID(kHip, Track::DSP_MERLA_HEARTRATE_AVG_2s, 0);
        int n = 1;
        // Bins are 5 wide and named by their lower edge: 72.4 falls in "70" and 204.9 in "200".
        // 205.0 is just past the last bin and 30.0 is below the first, 40.
        for (const double v : {72.4, 204.9, 205.0, 30.0})
            hr->addScalarSample(quint32(n++), v);

        const QJsonObject all = model.getHrHistogram(m.get(), "a1", 0, 100);
        // Lower edges from 40 to 200 in steps of 5 make 33 bins, and empty ones are included.
        QCOMPARE(all.size(), 33);
        // One of four samples. The divisor counts the samples outside the bins too, otherwise this
        // would be 0.5.
        QCOMPARE(all.value("70").toDouble(), 0.25);
        QCOMPARE(all.value("200").toDouble(), 0.25);
        double sum = 0;
        for (const QJsonValue& share : all)
            sum += share.toDouble();
        QCOMPARE(sum, 0.5); // 205 and 30 count in N only

        // The samples are numbered 1 to 4, so the window from 50 to 60 holds none.
        const QJsonObject empty = model.getHrHistogram(m.get(), "a1", 50, 60);
        QCOMPARE(empty.size(), 33);
        for (const QJsonValue& share : empty)
            QCOMPARE(share.toDouble(), 0.0);
        QCOMPARE(model.getHrHistogram(m.get(), "0", 0, 100), QJsonObject());
        QCOMPARE(model.getHrHistogram(nullptr, "a1", 0, 100), QJsonObject());

        const QStringList categories = model.getHrHistogramCategories();
        QCOMPARE(categories.size(), 33);
        QCOMPARE(categories.first(), QStringLiteral("40"));
        QCOMPARE(categories.last(), QStringLiteral("200"));
        QCOMPARE(int(model.getHrHistogramBinWidth()), 5);
    }

    void hrZoneCounts()
    {
        MerlaKitRig rig({});
        MerlaKitModel model(&rig.devices, &rig.controller, false);
        OwnedMeasurement m(merlaMeasurement(0x72));
        // Declared after the measurement, so it runs before the measurement is destroyed, and also
        // when a failed check leaves the test early.
        const auto copies = qScopeGuard([&] { deleteCopies(m.get()); });
        std::unique_ptr<MerlaKit> kit(merlaKit(kKitId, "Eve", "a1", "", MerlaKit::STATE_PROCESSED));
        // The measurement gets its own copy. The original stays with the unique_ptr, so the guard
        // and the pointer free different objects.
        QVERIFY(m->copyKitToMeasurement(kit.get()));
        // This query takes a kit id, not a device address; the kit names the device a1 whose track
        // is read.
        QCOMPARE(model.getHrZonesHistogram(m.get(), "5", 0, 10), QJsonObject()); // no zones track
        Track* zones = m->AddTrackFromID(kHip, Track::DSP_MERLA_HR_ZONES, 0);
        zones->addScalarSample(1, 1.0);
        // The fraction is cut off, not rounded: 1.7 counts in zone 1, which therefore reaches 2.
        zones->addScalarSample(2, 1.7);
        zones->addScalarSample(3, 6.0);
        const QJsonObject counts = model.getHrZonesHistogram(m.get(), "5", 0, 10);
        // Keys "0" to "5" are present even without samples, while "6" appears only because a
        // sample has that value. The empty window further down shows the six fixed keys.
        QCOMPARE(counts.keys(), (QStringList{"0", "1", "2", "3", "4", "5", "6"}));
        QCOMPARE(counts.value("1").toDouble(), 2.0);
        QCOMPARE(counts.value("6").toDouble(), 1.0);
        const QJsonObject none = model.getHrZonesHistogram(m.get(), "5", 20, 30);
        QCOMPARE(none.keys(), (QStringList{"0", "1", "2", "3", "4", "5"}));
        QCOMPARE(model.getHrZonesHistogram(m.get(), "6", 0, 10), QJsonObject()); // no such kit
    }

    // Day 0 asks for the whole measurement folded onto one day, and a positive number asks for
    // that single day, counted from 1.
    void distanceHours_data()
    {
        QTest::addColumn<int>("distanceCount");
        QTest::addColumn<int>("validCount");
        QTest::addColumn<int>("activityCount");
        QTest::addColumn<int>("day");
        // clang-format off
        QTest::newRow("day 2 of two") << 48 << 48 << 48 << 2;
        QTest::newRow("whole, two days") << 48 << 48 << 48 << 0;
        // Ten hours are no full day, as 10 / 24 is 0 in whole numbers; the ratios are expected
        // undivided.
        QTest::newRow("whole, ten hours divided by zero days") << 10 << 10 << 10 << 0;
        // Hours missing from a ratio list count as 0. Hour 23 has a valid ratio on the first day
        // only, so its average is 0.5; activity for hour 6 is 0.5 and 0, on average 0.25.
        QTest::newRow("whole, shorter ratio lists read past their end") << 48 << 47 << 30 << 0;
        QTest::newRow("day 2, shorter ratio lists read past their end") << 48 << 47 << 30 << 2;
        // clang-format on
    }
    void distanceHours()
    {
        QFETCH(int, distanceCount);
        QFETCH(int, validCount);
        QFETCH(int, activityCount);
        QFETCH(int, day);
        MerlaKitRig rig({});
        MerlaKitModel model(&rig.devices, &rig.controller, false);
        OwnedMeasurement m(merlaMeasurement(0x73));
        Track* distance = m->AddTrackFromID(kHip, Track::DSP_MERLA_DISTANCE_PER_HOUR, 0);
        Track* valid = m->AddTrackFromID(kHip, Track::DSP_MERLA_VALID_HR_PER_HOUR, 0);
        // All three tracks are needed, so the answer stays empty until the activity track is added
        // below.
        QCOMPARE(model.getDistanceHours(m.get(), "a1", day), QJsonObject()); // activity track missing
        Track* activity = m->AddTrackFromID(kHip, Track::DSP_MERLA_ACTIVITY_PER_HOUR, 0);
        // Hour h (from 1) holds distance h, valid ratio 1 and activity 0.5.
        for (int h = 1; h <= distanceCount; ++h)
            distance->addScalarSample(quint32(h), h);
        for (int h = 1; h <= validCount; ++h)
            valid->addScalarSample(quint32(h), 1.0);
        for (int h = 1; h <= activityCount; ++h)
            activity->addScalarSample(quint32(h), 0.5);

        const QJsonObject result = model.getDistanceHours(m.get(), "a1", day);
        const QJsonObject distances = result.value("distances").toObject();
        const QJsonObject validRatio = result.value("hrValidRatio").toObject();
        const QJsonObject activityRatio = result.value("activityRatio").toObject();
        // The result is keyed by hour of the day from "0", with at most 24 entries; ten recorded
        // hours give ten.
        const int hours = qMin(distanceCount, 24);
        QCOMPARE(distances.size(), hours);
        QCOMPARE(validRatio.size(), hours);
        QCOMPARE(activityRatio.size(), hours);
        const int days = qMax(1, distanceCount / 24);
        for (int i = 0; i < hours; ++i) {
            const QString key = QString::number(i);
            double expectedDistance = 0, expectedValid = 0, expectedActivity = 0;
            if (day > 0) {
                // For day 2 and i = 3 the position is 27, and the distance there is 28 because the
                // samples count from 1.
                const int position = 24 * (day - 1) + i; // index into the whole lists
                expectedDistance = position + 1;
                // With 47 valid hours, day 2 has 47 - 24 = 23 of them, so hour 23 is expected to
                // be 0.
                expectedValid = i < validCount - 24 * (day - 1) ? 1.0 : 0.0;
                expectedActivity = i < activityCount - 24 * (day - 1) ? 0.5 : 0.0;
            } else {
                // Steps through the same hour of each day: with 48 hours, hour 0 adds positions 0
                // and 24, a distance of 1 + 25 = 26.
                for (int position = i; position < distanceCount; position += 24) {
                    expectedDistance += position + 1;
                    expectedValid += position < validCount ? 1.0 : 0.0;
                    expectedActivity += position < activityCount ? 0.5 : 0.0;
                }
                // Only the ratios become daily averages; the distance stays a sum over the days.
                expectedValid /= days;
                expectedActivity /= days;
            }
            QCOMPARE(distances.value(key).toDouble(), expectedDistance);
            QVERIFY(std::isfinite(validRatio.value(key).toDouble()));
            QCOMPARE(validRatio.value(key).toDouble(), expectedValid);
            QCOMPARE(activityRatio.value(key).toDouble(), expectedActivity);
        }
    }

    void activitiesSummary()
    {
        MerlaKitRig rig({});
        MerlaKitModel model(&rig.devices, &rig.controller, false);
        std::unique_ptr<MerlaKit> kit(merlaKit(kKitId, "Eve", "a1", "", MerlaKit::STATE_PROCESSED));
        // Serves as the lower limit for the heart rate in the summary: the sample of 45 below is
        // reported as 57.
        kit->setKitAttribute(MerlaKit::ATTR_RESTING_HR_USER, 57);
        model.addKit(kit.get());
        // The model holds a raw pointer to a kit owned by the unique_ptr. The guard is declared
        // after both, so it empties the model's list before either of them is destroyed.
        const auto detach = qScopeGuard([&] { model.getDataList()->clear(); });
        OwnedMeasurement m(merlaMeasurement(0x74));
        QCOMPARE(model.getActivitiesSummary(m.get(), "5"), QJsonObject()); // no tracks
        QCOMPARE(model.getActivitiesSummary(nullptr, "5"), QJsonObject());

        Track* daily = m->AddTrackFromID(kHip, Track::DSP_MERLA_DAILY_STAT, 0);
        Track* hr = m->AddTrackFromID(kHip, Track::DSP_MERLA_HEARTRATE_AVG_2s, 0);
        // The length is taken from the track, so the test does not fix the number of components.
        const int components = daily->getVectorLength();
        QVERIFY(components > 0);
        // The second day is ten times the first, which makes a mix-up of days visible: component 0
        // is 1 and 10, in total 11.
        QList<double> one, two;
        for (int i = 0; i < components; ++i) {
            one << i + 1;
            two << 10 * (i + 1);
        }
        // Stamped just after midnight: each describes the day before.
        daily->AddVectorSample(sampleAt(QDateTime(QDate(2021, 3, 2), QTime(0, 0, 5))), one);
        daily->AddVectorSample(sampleAt(QDateTime(QDate(2021, 3, 3), QTime(0, 0, 5))), two);
        hr->addScalarSample(sampleAt(QDateTime(QDate(2021, 3, 1), QTime(9, 0))), 45); // below the resting rate
        hr->addScalarSample(sampleAt(QDateTime(QDate(2021, 3, 1), QTime(10, 0))), 120);

        const QJsonObject summary = model.getActivitiesSummary(m.get(), "5");
        QCOMPARE(summary.keys(), (QStringList{"data", "hrMinMax", "labels", "samples"}));
        // A day is keyed by its local noon in epoch seconds. For 1 March in Berlin that is 11:00
        // UTC, so 1614596400.
        const QString first = QString::number(QDateTime(QDate(2021, 3, 1), QTime(12, 0)).toSecsSinceEpoch());
        const QString second = QString::number(QDateTime(QDate(2021, 3, 2), QTime(12, 0)).toSecsSinceEpoch());
        const QJsonObject data = summary.value("data").toObject();
        // QJsonObject returns its keys sorted, which puts the digits of the day keys before
        // "totals".
        QCOMPARE(data.keys(), (QStringList{first, second, "totals"}));
        QCOMPARE(data.value(first).toObject().value("0").toDouble(), 1.0);
        QCOMPARE(data.value("totals").toObject().value("0").toDouble(), 11.0);
        QCOMPARE(summary.value("labels").toObject().size(), components);

        const QJsonObject window = summary.value("samples").toObject().value(first).toObject();
        // The midnight that opens 1 March lies before the start at 08:00, so the window begins at
        // sample 0.
        QCOMPARE(window.value("from").toString(), QStringLiteral("0")); // clipped to the start
        // The window ends one second after the next midnight, 57601 s from the start, so at sample
        // 3686464. Both bounds are strings.
        QCOMPARE(window.value("to").toString(),
                 QString::number(sampleAt(QDateTime(QDate(2021, 3, 2), QTime(0, 0, 1)))));
        QVERIFY(!summary.value("samples").toObject().contains("totals"));

        const QJsonObject minMax = summary.value("hrMinMax").toObject();
        QCOMPARE(minMax.value(first).toObject().value("min").toString(), QStringLiteral("57"));
        QCOMPARE(minMax.value(first).toObject().value("max").toString(), QStringLiteral("120"));
        // No heart rate was recorded on 2 March, so its minimum is "0".
        QCOMPARE(minMax.value(second).toObject().value("min").toString(), QStringLiteral("0"));
        QCOMPARE(minMax.value("totals").toObject().value("min").toDouble(), 57.0);
        QCOMPARE(minMax.value("totals").toObject().value("max").toDouble(), 120.0);
    }
};

QUELTO_TEST_CLASS(MerlaDashboardTest)

} // namespace QUELTO_TEST_FILE

#include "tst_MerlaDashboard.moc"
