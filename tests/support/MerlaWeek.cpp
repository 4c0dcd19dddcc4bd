/*
 * Records several days of one person as epoch values and belt readings, and runs the processor
 * over them. `record` turns each sample number into a second of the day and looks up the activity
 * there, so counts, steps and belt readings agree; the kit copy is added last and returned.
 * `process` expects a measurement filled that way: it names the kit by its fixed id, waits in a
 * running event loop and judges success by the kit's state.
 */
#include "support/MerlaWeek.h"

#include "DSP/MerlaProcessor.h"
#include "Datalayer/Measurement.h"
#include "Datalayer/MerlaKit.h"
#include "Datalayer/Track.h"
#include "QueltoHelper.h"
#include "support/TestEnvironment.h"

#include <QCoreApplication>
#include <QThreadPool>
#include <QtTest>

#include <functional>

namespace quelto::test {

namespace {

constexpr quint32 kRate = 64;
constexpr quint32 kEpoch = 128;

// Stores `count` samples every `step` sample numbers from `first`, saved and
// released.
void fill(Measurement* m, quint64 serial, Track::TrackIDs id, quint32 first, quint32 count, quint32 step,
          const std::function<double(quint32)>& value)
{
    Track* track = m->AddTrackFromID(serial, id, 0);
    if (!track)
        return;
    Track::SampleRun run;
    track->prepareSampleRun(run);
    for (quint32 i = 0; i < count; ++i) {
        const quint32 n = first + i * step;
        run.numbers.append(n);
        run.values.append(value(n));
        // Full blocks are stored as they fill, which bounds the memory held. The default week has
        // 289800 epochs: two blocks of 100000 go out here and the last 89800 after the loop.
        if (run.numbers.size() >= 100000) {
            track->storeSampleRun(run);
            track->prepareSampleRun(run);
        }
    }
    track->storeSampleRun(run);
    track->saveAndReleaseData();
}

double counts(MerlaWeek::Activity a)
{
    switch (a) {
    case MerlaWeek::Walking:
    case MerlaWeek::Marching:
        return 120.0;
    case MerlaWeek::Running:
        return 300.0;
    default:
        return 0.0;
    }
}

double steps(MerlaWeek::Activity a)
{
    switch (a) {
    case MerlaWeek::Walking:
    case MerlaWeek::Marching:
        return 4.0;
    case MerlaWeek::Running:
        return 6.0;
    default:
        return 0.0;
    }
}

double belt(MerlaWeek::Activity a)
{
    switch (a) {
    // Brisk enough that the walk reaches the lower training zones.
    case MerlaWeek::Walking:
    case MerlaWeek::Marching:
        return 135.0;
    case MerlaWeek::Running:
        return 170.0;
    default:
        return 62.0;
    }
}

} // namespace

MerlaWeek::Activity MerlaWeek::activityAt(int secondOfDay)
{
    const int hour = secondOfDay / 3600;
    if (hour == 7)
        return Walking;
    if (hour == 10)
        return Marching;
    if (secondOfDay >= 17 * 3600 && secondOfDay < 17 * 3600 + 1800)
        return Running;
    return Rest;
}

MerlaKit* MerlaWeek::record(Measurement* m, const Options& options)
{
    m->setMeasurementType(QueltoHelper::MERLA);
    m->setStartTime(options.start);
    // Ends at 23:00 of the last day: with a stop exactly at midnight the
    // summary showed the last day nearly empty.
    const quint32 seconds = quint32(options.days) * 86400u - quint32(QTime(0, 0).secsTo(options.start.time())) - 3600u;
    // With the defaults, 7 * 86400 less 21600 for the start at 06:00 and less 3600 gives 579600 s,
    // which ends at 23:00 on the seventh day.
    m->setStopTime(options.start.addSecs(seconds));
    m->addDeviceToMeasurement(kHip);
    m->addDeviceToMeasurement(kBackpack);
    const int startSecond = QTime(0, 0).secsTo(options.start.time());
    // Sample 0 is the start time, not midnight, so the start second is added: from 06:00, sample
    // 230400 is 3600 s later, 07:00, and walking. The remainder makes the day repeat.
    auto activity = [startSecond](quint32 n) { return activityAt(int((n / kRate + startSecond) % 86400)); };
    const quint32 epochs = seconds * kRate / kEpoch;
    const Track::TrackIDs targets[3] = {Track::DSP_MERLA_COUNTS_X_TARGET, Track::DSP_MERLA_COUNTS_Y_TARGET,
                                        Track::DSP_MERLA_COUNTS_Z_TARGET};
    for (Track::TrackIDs id : targets)
        fill(m, kHip, id, 0, epochs, kEpoch, [&](quint32 n) { return counts(activity(n)); });
    fill(m, kHip, Track::DSP_MERLA_STEPS_TARGET, 0, epochs, kEpoch, [&](quint32 n) { return steps(activity(n)); });
    for (Track::TrackIDs id : targets)
        fill(m, kBackpack, id, 0, epochs, kEpoch, [&](quint32 n) { return activity(n) == Marching ? 80.0 : 0.0; });
    // The belt per day while worn, as separate runs of readings.
    Track* hr = m->AddTrackFromID(kHip, Track::BLE_HEARTRATE, 0);
    Track* rr = m->AddTrackFromID(kHip, Track::BLE_RR_INTERVAL, 0);
    Track::SampleRun hrRun, rrRun;
    hr->prepareSampleRun(hrRun);
    rr->prepareSampleRun(rrRun);
    for (quint32 s = 0; s < seconds; ++s) {
        // Days change at midnight, not 24 h after the start: with a start at 06:00, day 1 begins
        // at s = 64800.
        const int day = int((s + quint32(startSecond)) / 86400);
        const int secondOfDay = int((s + quint32(startSecond)) % 86400);
        // The lower limit is included and the upper one is not: 6 to 8 gives 7200 readings a day.
        if (options.daysWithoutHeartRate.contains(day) || secondOfDay < options.beltFrom * 3600
            || secondOfDay >= options.beltTo * 3600)
            continue;
        const double bpm = belt(activityAt(secondOfDay));
        // Both tracks get the same sample number, so each reading has its interval; the skipped
        // seconds leave the gaps between runs.
        hrRun.numbers.append(s * kRate);
        hrRun.values.append(bpm);
        rrRun.numbers.append(s * kRate);
        rrRun.values.append(60000.0 / bpm);
    }
    hr->storeSampleRun(hrRun);
    rr->storeSampleRun(rrRun);
    hr->saveAndReleaseData();
    rr->saveAndReleaseData();
    if (options.pressure) {
        // One reading a minute, 10 m up while marching: enough for the kit to
        // have pressure data (finer readings make the processing much slower).
        fill(m, kHip, Track::MS5637_PRESS, 0, seconds / 60, 60 * kRate, [startSecond](quint32 n) {
            const int secondOfDay = int((n / kRate + quint32(startSecond)) % 86400);
            // At 10:30 this is 0.5 * 10 = 5 m. From 11:00 the height stays at 10 m until midnight,
            // when the second of the day starts again at 0.
            const double up = qBound(0.0, (secondOfDay - 10 * 3600) / 3600.0, 1.0) * 10.0;
            return 1013.25 - 0.12 * up;
        });
    }
    m->saveToDisk();

    MerlaKit person(kKit);
    person.setKitAttribute(MerlaKit::ATTR_KIT_NAME, QStringLiteral("Person 2c"));
    person.setKitAttribute(MerlaKit::ATTR_HIP_SERIAL, QString::number(kHip, 16));
    person.setKitAttribute(MerlaKit::ATTR_BACKPACK_SERIAL, QString::number(kBackpack, 16));
    person.setKitAttribute(MerlaKit::ATTR_GENDER, QStringLiteral("female"));
    person.setKitAttribute(MerlaKit::ATTR_WEIGHT, 64);
    person.setKitAttribute(MerlaKit::ATTR_HEIGHT, 170);
    person.setKitAttribute(MerlaKit::ATTR_AGE, 28);
    person.setKitAttribute(MerlaKit::ATTR_KIT_STATE, int(MerlaKit::STATE_UPLOADED));
    return qobject_cast<MerlaKit*>(m->copyKitToMeasurement(&person));
}

bool MerlaWeek::process(Measurement* m, int timeoutMs)
{
    // `record` stores target tracks and no raw acceleration, so the processing has to work from
    // the targets.
    writeRawSetting(QStringLiteral("MERLA/PreferTargetValues"), true);
    MerlaProcessor processor;
    processor.reset();
    processor.setInputMeasurement(m);
    int done = 0;
    QObject context;
    // The queued call runs in the thread of `context`, the one that waits below, so `done` needs
    // no lock.
    QObject::connect(
        &processor, &Processor::AllProcessingsDone, &context, [&done] { ++done; }, Qt::QueuedConnection);
    processor.startProcessKit(false, QString::number(kKit, 16));
    const bool ended = QTest::qWaitFor([&done] { return done > 0; }, timeoutMs);
    // Pool work may still be running after the signal or a time-out, and it has to end while the
    // processor exists. This wait has no limit, so `timeoutMs` bounds only the wait for the
    // signal.
    QThreadPool::globalInstance()->waitForDone();
    QCoreApplication::processEvents();
    Kit* kit = m->getKit(kKit);
    // The signal alone is not enough: the kit must also be marked processed.
    return ended && kit && kit->getKitAttribute(MerlaKit::ATTR_KIT_STATE).toInt() == int(MerlaKit::STATE_PROCESSED);
}

} // namespace quelto::test
