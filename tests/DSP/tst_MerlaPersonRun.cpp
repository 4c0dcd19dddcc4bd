// A scripted hour of one person through a whole kit run: counts, steps and
// heart rate as the script predicts them, the kit's values and state, and a
// forced second run that rewrites every track alike.
#include "DSP/MerlaProbe.h"

#include "Controller/ProcessorController.h"
#include "Datalayer/Measurement.h"
#include "Datalayer/MerlaKit.h"
#include "support/MerlaPerson.h"
#include "support/StorageThreads.h"
#include "support/TestEnvironment.h"
#include "support/TestRegistry.h"

#include <QtTest>

#include <cmath>

using quelto::test::MerlaPerson;
using Samples = QMap<quint32, double>;

namespace {

constexpr quint64 kHip = MerlaPerson::kHip;
constexpr quint64 kBackpack = MerlaPerson::kBackpack;

// Every epoch from 0 on the 2-s grid, once, up to the recording's end.
bool onGrid(const Samples& s)
{
    quint32 expected = 0;
    for (auto it = s.cbegin(); it != s.cend(); ++it, expected += 128) {
        if (it.key() != expected)
            return false;
    }
    return !s.isEmpty() && s.lastKey() + 256 >= MerlaPerson::kSamples;
}

// Values by segment, away from the segment changes.
QMap<int, QList<double>> bySegment(const Samples& s, quint32 margin = 12)
{
    QMap<int, QList<double>> segments;
    for (auto it = s.cbegin(); it != s.cend(); ++it) {
        if (!MerlaPerson::nearChange(it.key(), margin) && it.key() >= margin * 64)
            segments[MerlaPerson::segmentAt(it.key())] << it.value();
    }
    return segments;
}

bool allWithin(const QList<double>& values, double low, double high)
{
    return !values.isEmpty()
           && std::all_of(values.begin(), values.end(), [=](double v) { return v >= low && v <= high; });
}

const QList<QPair<quint64, Track::TrackIDs>> kResults = {
    {kBackpack, Track::DSP_VEC_MAG_ACC},
    {kBackpack, Track::DSP_MERLA_COUNTS_VEC_MAG},
    {kHip, Track::DSP_MERLA_COUNTS_BACKPACK},
    {kHip, Track::DSP_MERLA_COUNTS_X},
    {kHip, Track::DSP_MERLA_COUNTS_Y},
    {kHip, Track::DSP_MERLA_COUNTS_Z},
    {kHip, Track::DSP_MERLA_COUNTS_RELEVANT},
    {kHip, Track::DSP_VEC_MAG_ACC},
    {kHip, Track::DSP_MERLA_STEPS},
    {kHip, Track::DSP_MERLA_STEPS_AVG},
    {kHip, Track::DSP_MERLA_HEARTRATE_AVG_2s},
    {kHip, Track::DSP_MERLA_HEARTRATE_INTERPOLATION},
    {kHip, Track::DSP_MERLA_HEARTRATE_RELATIVE_HR},
    {kHip, Track::DSP_MERLA_HEARTRATE_RESTING_HR},
    {kHip, Track::DSP_MERLA_HR_ZONES},
};

} // namespace

class MerlaPersonRunTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { quelto::test::startStorageThreads(); }
    void cleanupTestCase() { quelto::test::settleStorageThreads(); }
    void cleanup()
    {
        QThreadPool::globalInstance()->waitForDone();
        quelto::test::drainStorageThreads();
    }

    void computedFromRawAcceleration()
    {
        MerlaPerson person;
        quelto::test::writeRawSetting(QStringLiteral("MERLA/PreferTargetValues"), false);
        auto& f = person.fixture();
        MerlaProbe p(person.measurement());
        RunWatch watch(&p);
        p.startProcessingAllKits(false);
        QVERIFY(watch.wait());
        MerlaKit* kit = person.kit();
        QCOMPARE(kit->getKitAttribute(MerlaKit::ATTR_KIT_STATE).toInt(), int(MerlaKit::STATE_PROCESSED));
        QCOMPARE(kit->getProcessedVersion(ProcessorController::KMerlaProcessor), 1.01);

        const Samples countsX = f.scalars(kHip, Track::DSP_MERLA_COUNTS_X);
        QVERIFY(onGrid(countsX));
        const auto x = bySegment(countsX);
        QVERIFY(allWithin(x.value(MerlaPerson::Walking), 50, 220));
        QVERIFY(allWithin(x.value(MerlaPerson::Marching), 50, 220));
        QVERIFY(allWithin(x.value(MerlaPerson::Running), 220.0001, 1e9));
        QVERIFY(allWithin(x.value(MerlaPerson::Rest), 0, 1));
        QCOMPARE(f.scalars(kHip, Track::DSP_MERLA_COUNTS_RELEVANT), countsX);

        const Samples steps = f.scalars(kHip, Track::DSP_MERLA_STEPS);
        QVERIFY(onGrid(steps));
        const auto s = bySegment(steps);
        QVERIFY(allWithin(s.value(MerlaPerson::Walking), 4, 4));
        QVERIFY(allWithin(s.value(MerlaPerson::Marching), 4, 4));
        QVERIFY(allWithin(s.value(MerlaPerson::Running), 6, 6));
        QVERIFY(allWithin(s.value(MerlaPerson::Rest), 0, 0));

        const Samples backpack = f.scalars(kBackpack, Track::DSP_MERLA_COUNTS_VEC_MAG);
        QVERIFY(onGrid(backpack));
        const auto b = bySegment(backpack);
        QVERIFY(allWithin(b.value(MerlaPerson::Marching), 50, 1e9));
        for (int other : {MerlaPerson::Rest, MerlaPerson::Walking, MerlaPerson::Running})
            QVERIFY(allWithin(b.value(other), 0, 49.999));
        QCOMPARE(f.scalars(kHip, Track::DSP_MERLA_COUNTS_BACKPACK), backpack);

        const auto hr = bySegment(f.scalars(kHip, Track::DSP_MERLA_HEARTRATE_AVG_2s), 5);
        QVERIFY(allWithin(hr.value(MerlaPerson::Rest), 60, 60));
        QVERIFY(allWithin(hr.value(MerlaPerson::Walking), 100, 100));
        QVERIFY(allWithin(hr.value(MerlaPerson::Running), 150, 150));
        QCOMPARE(kit->getKitAttribute(MerlaKit::ATTR_RESTING_HR_SYSTEM).toDouble(), 60.0);
        QCOMPARE(kit->getKitAttribute(MerlaKit::ATTR_MAX_HEART_RATE_SYSTEM).toDouble(), 150.0);
        QCOMPARE(f.scalars(kHip, Track::DSP_MERLA_HEARTRATE_RESTING_HR),
                 (Samples{{0, 60}, {MerlaPerson::kSamples, 60}}));
        // Relative to this run's estimate of 60, not the default 57 a run
        // would read if it came before the estimate.
        const auto relative = bySegment(f.scalars(kHip, Track::DSP_MERLA_HEARTRATE_RELATIVE_HR), 5);
        QVERIFY(allWithin(relative.value(MerlaPerson::Rest), 0, 0));
        QVERIFY(allWithin(relative.value(MerlaPerson::Walking), 40, 40));
        QVERIFY(allWithin(relative.value(MerlaPerson::Running), 90, 90));
        // Rest 60, maximum 190 (age 30; 150 does not exceed 220 - 30).
        const auto zones = bySegment(f.scalars(kHip, Track::DSP_MERLA_HR_ZONES), 5);
        QVERIFY(allWithin(zones.value(MerlaPerson::Walking), Track::HR_ZONE_TOO_LOW, Track::HR_ZONE_TOO_LOW));
        QVERIFY(allWithin(zones.value(MerlaPerson::Running), Track::HR_ZONE_FITNESS, Track::HR_ZONE_FITNESS));
        QVERIFY(f.track(kHip, Track::DSP_MERLA_HR_VARIABILITY));

        // A forced second run rewrites every track with the same values.
        QMap<QString, Samples> first;
        for (const auto& r : kResults)
            first.insert(QString::number(r.first, 16) + "/" + QString::number(r.second, 16),
                         f.scalars(r.first, r.second));
        for (const auto& r : kResults) {
            if (r.second == Track::DSP_MERLA_HEARTRATE_INTERPOLATION) // the belt has no gaps
                continue;
            QVERIFY2(!first.value(QString::number(r.first, 16) + "/" + QString::number(r.second, 16)).isEmpty(),
                     qPrintable(QString::number(r.second, 16)));
        }
        p.reset();
        p.setInputMeasurement(person.measurement());
        p.startProcessingAllKits(true);
        QVERIFY(watch.wait(2));
        for (const auto& r : kResults) {
            const QString name = QString::number(r.first, 16) + "/" + QString::number(r.second, 16);
            QVERIFY2(f.scalars(r.first, r.second) == first.value(name), qPrintable(name));
        }
    }

    void deviceValuesByDefault()
    {
        MerlaPerson person;
        auto& f = person.fixture();
        MerlaProbe p(person.measurement());
        RunWatch watch(&p);
        const auto probe = f.pinProbe();
        p.startProcessingAllKits(false);
        QVERIFY(watch.wait());
        QCOMPARE(probe.differences(), QStringList());
        QCOMPARE(f.track(kHip, Track::DSP_MERLA_COUNTS_X), nullptr);
        QCOMPARE(f.scalars(kHip, Track::DSP_MERLA_COUNTS_RELEVANT), f.scalars(kHip, Track::DSP_MERLA_COUNTS_X_TARGET));
        const auto backpack = bySegment(f.scalars(kHip, Track::DSP_MERLA_COUNTS_BACKPACK), 2);
        QVERIFY(allWithin(backpack.value(MerlaPerson::Marching), 240, 240));
        QVERIFY(allWithin(backpack.value(MerlaPerson::Walking), 0, 0));
        const auto steps = bySegment(f.scalars(kHip, Track::DSP_MERLA_STEPS_AVG), 6);
        QVERIFY(allWithin(steps.value(MerlaPerson::Running), 6, 6));
        QCOMPARE(person.kit()->getKitAttribute(MerlaKit::ATTR_RESTING_HR_SYSTEM).toDouble(), 60.0);
    }
};

QUELTO_TEST_CLASS(MerlaPersonRunTest)
#include "tst_MerlaPersonRun.moc"
