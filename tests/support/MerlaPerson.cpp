/*
 * Turns a fixed one-hour script into a measurement with one kit and the tracks of its two sensors.
 * `segmentAt` maps a sample number to a segment, and acceleration, counts and steps are computed
 * from that, so the raw signal and the targets agree; the belt and the pressure follow the same
 * segment limits by second. The constructor resets the settings, creates the fixture, adds the
 * devices, copies the kit and records last; the destructor frees the kit copies before the
 * fixture.
 */
#include "support/MerlaPerson.h"

#include "Datalayer/Measurement.h"
#include "Datalayer/MerlaKit.h"
#include "support/TestEnvironment.h"

#include <QCoreApplication>
#include <QTimeZone>

#include <cmath>

namespace quelto::test {

namespace {

constexpr int kMerlaEdition = 1;
constexpr double kGravity = 9.81;
// Step oscillation per axis; the counts of the x axis then lie between 50
// and 220 walking and above 220 running, the backpack's at 50 or more only
// while marching.
constexpr double kWalkAmplitude = 0.35;
constexpr double kRunAmplitude = 1.5;
constexpr double kBackpackAmplitude = 0.6;
// Oscillation maxima (and so steps) sit 5 samples after a multiple of the
// period, never on an epoch boundary.
constexpr double kPhaseSamples = 5.0;
constexpr double kPi = 3.14159265358979323846;

double oscillation(quint32 n, double stepsPerSecond)
{
    // At 2 steps/s the period is 32 samples, so the first epoch of 128 samples has its maxima at
    // 5, 37, 69 and 101; at 3 steps/s six maxima fit.
    return std::cos(2.0 * kPi * stepsPerSecond * (double(n) - kPhaseSamples) / 64.0);
}

// Chosen to fit the raw signal's ranges: 120 lies between 50 and 220, 300 above 220.
double countsTarget(MerlaPerson::Segment s)
{
    switch (s) {
    case MerlaPerson::Walking:
    case MerlaPerson::Marching:
        return 120.0;
    case MerlaPerson::Running:
        return 300.0;
    default:
        return 0.0;
    }
}

// Steps per epoch of 128 samples, which is 2 s: 2 steps/s give 4, 3 steps/s give 6.
double stepsTarget(MerlaPerson::Segment s)
{
    switch (s) {
    case MerlaPerson::Walking:
    case MerlaPerson::Marching:
        return 4.0;
    case MerlaPerson::Running:
        return 6.0;
    default:
        return 0.0;
    }
}

} // namespace

const QDateTime MerlaPerson::kStart(QDate(2026, 4, 20), QTime(10, 0, 0), Qt::UTC);

MerlaPerson::MerlaPerson()
    : MerlaPerson(Parts())
{
}

MerlaPerson::MerlaPerson(const Parts& parts)
{
    // Every person starts from the default settings.
    resetSettings();
    f = std::make_unique<ProcessingFixture>(kMeasurement, kMerlaEdition);
    // Written after the reset, which would otherwise undo it.
    writeRawSetting(QStringLiteral("selectedApp"), kMerlaEdition);
    Measurement* m = f->measurement();
    m->setStartTime(kStart);
    m->setStopTime(kStart.addSecs(parts.seconds));
    if (parts.hip)
        f->addDevice(kHip);
    if (parts.backpack)
        f->addDevice(kBackpack);
    MerlaKit person(kKit);
    person.setKitAttribute(MerlaKit::ATTR_KIT_NAME, QStringLiteral("Person 1a"));
    person.setKitAttribute(MerlaKit::ATTR_HIP_SERIAL, parts.hip ? QString::number(kHip, 16) : QStringLiteral("0"));
    person.setKitAttribute(MerlaKit::ATTR_BACKPACK_SERIAL,
                           parts.backpack ? QString::number(kBackpack, 16) : QStringLiteral("0"));
    person.setKitAttribute(MerlaKit::ATTR_GENDER, QStringLiteral("male"));
    person.setKitAttribute(MerlaKit::ATTR_WEIGHT, 75);
    person.setKitAttribute(MerlaKit::ATTR_HEIGHT, 180);
    person.setKitAttribute(MerlaKit::ATTR_AGE, 30);
    person.setKitAttribute(MerlaKit::ATTR_KIT_STATE, int(MerlaKit::STATE_UPLOADED));
    // `person` is only a template that ends with this constructor; the copy is what `kit` returns
    // and what the destructor deletes.
    copy = qobject_cast<MerlaKit*>(m->copyKitToMeasurement(&person));
    copies.append(copy);
    record(parts);
}

MerlaPerson::~MerlaPerson()
{
    // The measurement does not own its kit copies.
    for (Kit* kit : qAsConst(copies))
        delete kit;
    // The list still holds the deleted pointers, so it is emptied before the fixture takes the
    // measurement down.
    f->measurement()->getKitListPointer()->clear();
    f.reset();
    // Carries out deletions put off with deleteLater, so they do not linger into the next test.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

MerlaKit* MerlaPerson::addKit(quint64 id, int state)
{
    // Only the serials and the state are set; name, gender and body data are not taken over from
    // the first kit.
    MerlaKit other(id);
    other.setKitAttribute(MerlaKit::ATTR_HIP_SERIAL, copy->getKitAttribute(MerlaKit::ATTR_HIP_SERIAL));
    other.setKitAttribute(MerlaKit::ATTR_BACKPACK_SERIAL, copy->getKitAttribute(MerlaKit::ATTR_BACKPACK_SERIAL));
    other.setKitAttribute(MerlaKit::ATTR_KIT_STATE, state);
    auto* added = qobject_cast<MerlaKit*>(measurement()->copyKitToMeasurement(&other));
    if (added)
        copies.append(added);
    return added;
}

MerlaPerson::Segment MerlaPerson::segmentAt(quint32 sampleNumber)
{
    // Whole seconds decide: sample 57599 is second 899 and still rest, 57600 is second 900 and
    // walking.
    const quint32 s = sampleNumber / kRate;
    if (s < kWalkStart)
        return Rest;
    if (s < kMarchStart)
        return Walking;
    if (s < kRunStart)
        return Marching;
    if (s < kRestAgain)
        return Running;
    return Rest;
}

bool MerlaPerson::nearChange(quint32 sampleNumber, quint32 margin)
{
    // Signed, so that seconds before a change give a negative difference. With margin 2, the whole
    // of seconds 898 to 902 counts as near the walk's start.
    const qint64 s = qint64(sampleNumber) / kRate;
    for (const qint64 change : {kWalkStart, kMarchStart, kRunStart, kRestAgain}) {
        if (std::llabs(s - change) <= qint64(margin))
            return true;
    }
    return false;
}

double MerlaPerson::beltAt(quint32 second)
{
    // The rate rises a second after a rest ends and falls two seconds before
    // one begins: every rest minute sees only resting readings.
    if (second <= kWalkStart)
        return 60.0;
    if (second < kRunStart)
        return 100.0;
    // 150 holds up to second 2697; from 2698 on the belt reads 60.
    if (second < kRestAgain - 2)
        return 150.0;
    return 60.0;
}

double MerlaPerson::hipAxis(quint32 n, int axis)
{
    const double g = axis == 2 ? kGravity : 0.0;
    switch (segmentAt(n)) {
    case Walking:
    case Marching:
        return g + kWalkAmplitude * oscillation(n, 2.0);
    case Running:
        return g + kRunAmplitude * oscillation(n, 3.0);
    default:
        return g;
    }
}

double MerlaPerson::backpackAxis(quint32 n, int axis)
{
    const double g = axis == 2 ? kGravity : 0.0;
    // Walking and marching look alike at the hip, so this oscillation is what sets them apart in
    // the acceleration.
    return segmentAt(n) == Marching ? g + kBackpackAmplitude * oscillation(n, 2.0) : g;
}

void MerlaPerson::record(const Parts& parts)
{
    const quint32 samples = parts.seconds * kRate;
    const Track::TrackIDs raw[3] = {Track::MPU9250_ACC_X_RAW, Track::MPU9250_ACC_Y_RAW, Track::MPU9250_ACC_Z_RAW};
    const Track::TrackIDs targets[3] = {Track::DSP_MERLA_COUNTS_X_TARGET, Track::DSP_MERLA_COUNTS_Y_TARGET,
                                        Track::DSP_MERLA_COUNTS_Z_TARGET};
    // A last part epoch is dropped: 3600 s give 230400 samples and 1800 epochs, 3601 s also give
    // 1800.
    const quint32 epochs = samples / 128;
    if (parts.hip) {
        if (parts.raw) {
            for (int axis = 0; axis < 3; ++axis)
                f->addScalarTrack(kHip, raw[axis], 0, samples, 1, [axis](quint32 n) { return hipAxis(n, axis); });
        }
        // One value per epoch, taken at its first sample. The segments start at even seconds, so
        // an epoch of 2 s lies wholly in one segment.
        if (parts.targets) {
            for (int axis = 0; axis < 3; ++axis)
                f->addScalarTrack(kHip, targets[axis], 0, epochs, 128,
                                  [](quint32 n) { return countsTarget(segmentAt(n)); });
            f->addScalarTrack(kHip, Track::DSP_MERLA_STEPS_TARGET, 0, epochs, 128,
                              [](quint32 n) { return stepsTarget(segmentAt(n)); });
        }
        if (parts.belt) {
            f->addScalarTrack(kHip, Track::BLE_HEARTRATE, 0, parts.seconds, kRate,
                              [](quint32 n) { return beltAt(n / kRate); });
            // Milliseconds between beats: 60 bpm give 1000, 100 give 600 and 150 give 400.
            f->addScalarTrack(kHip, Track::BLE_RR_INTERVAL, 0, parts.seconds, kRate,
                              [](quint32 n) { return 60000.0 / beltAt(n / kRate); });
        }
        if (parts.pressure) {
            // 10 m up over the marching, about 0.12 hPa per metre.
            f->addScalarTrack(kHip, Track::MS5637_PRESS, 0, parts.seconds, kRate, [](quint32 n) {
                const double s = double(n / kRate);
                // The clamp keeps the height at 0 before the march and at 10 m after it. At second
                // 1800 it is 300 / 600 * 10 = 5 m, hence 1012.65 hPa.
                const double climbed = qBound(0.0, (s - kMarchStart) / double(kRunStart - kMarchStart), 1.0) * 10.0;
                return 1013.25 - 0.12 * climbed;
            });
        }
    }
    if (parts.backpack) {
        if (parts.raw) {
            for (int axis = 0; axis < 3; ++axis)
                f->addScalarTrack(kBackpack, raw[axis], 0, samples, 1,
                                  [axis](quint32 n) { return backpackAxis(n, axis); });
        }
        if (parts.targets) {
            for (int axis = 0; axis < 3; ++axis)
                f->addScalarTrack(kBackpack, targets[axis], 0, epochs, 128,
                                  [](quint32 n) { return segmentAt(n) == Marching ? 80.0 : 0.0; });
        }
    }
}

} // namespace quelto::test
