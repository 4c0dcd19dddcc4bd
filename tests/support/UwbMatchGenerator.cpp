/*
 * Simulates a match in which a time master and moving tags send blinks at fixed times, and each
 * anchor stamps their arrival with a clock of its own offset and rate. slotBlinks() computes the
 * blinks for both ways out. The constructor sets up anchors and kits and then lets generate() keep
 * whole lists per anchor, which truth() and writeSamples() read. writeSlots() computes its slots
 * afresh and carries just the sample numbers from call to call.
 */
#include "support/UwbMatchGenerator.h"

#include "Datalayer/DecaKit.h"
#include "Datalayer/DecaPlace.h"
#include "Datalayer/Measurement.h"
#include "Datalayer/QueltoteDevice.h"
#include "Datalayer/Track.h"
#include "Datalayer/TrackList.h"

#include <algorithm>
#include <cmath>

namespace quelto::test {

UwbMatchGenerator::UwbMatchGenerator(const Config& config)
    : cfg(config)
{
    decaPlace = std::make_unique<DecaPlace>(0xDEC0);
    decaPlace->setDecaPlaceSize(cfg.pitch);
    // Added in reverse so the place (which puts the newest first) lists
    // positions 1..7 in order.
    for (int p = 7; p >= 1; --p) {
        QueltoteDevice device(anchorSerial(quint8(p)), QString());
        // Positions 1 to 6 get 256 to 1536, whose low byte is 0, while tag addresses count from 1.
        device.setDecaEUI(p == 7 ? kTimeMaster : quint64(p) * 256);
        decaPlace->addAnchor(&device, quint8(p));
    }
    // slotBlinks() takes distances from the anchors' locations, so this has to come before
    // generate().
    decaPlace->calculateAnchorLocations();

    // Addresses run on across kits: with 2 tags per kit, kit 0 has 1 and 2, kit 1 has 3 and 4.
    // tagPosition() gets the kit back by division, so the numbering must stay without gaps.
    quint8 address = 1;
    for (int k = 0; k < cfg.kits; ++k) {
        auto kit = std::make_unique<DecaKit>(0xC00 + quint64(k));
        for (int t = 0; t < cfg.tagsPerKit; ++t, ++address) {
            auto tag = std::make_unique<QueltoteDevice>(tagSerial(address), QString());
            tag->setDeviceRole(QueltoteDevice::ROLE_TAG);
            tag->setDecaEUI(address);
            kit->addTag(tag.get(), quint8(t + 1));
            // tagDevices owns the tag; the kit's bare pointer stays good because the move changes
            // the owner, not the object.
            tagDevices.push_back(std::move(tag));
        }
        playerKits.push_back(std::move(kit));
    }
    generate();
}

UwbMatchGenerator::~UwbMatchGenerator() = default;

QList<QueltoteDevice*> UwbMatchGenerator::anchors() const
{
    QList<QueltoteDevice*> list;
    for (QueltoteDevice* d : decaPlace->getAnchors()) {
        if (d->getDeviceRole() == QueltoteDevice::ROLE_ANCHOR)
            list << d;
    }
    return list;
}

QList<QueltoteDevice*> UwbMatchGenerator::tags() const
{
    QList<QueltoteDevice*> list;
    for (const auto& kit : playerKits)
        list << kit->getTags();
    return list;
}

QList<DecaKit*> UwbMatchGenerator::kits() const
{
    QList<DecaKit*> list;
    for (const auto& kit : playerKits)
        list << kit.get();
    return list;
}

// The order matters: a tag's index here sets its millisecond within the slot, in sendTime() and
// slotBlinks() alike.
QList<quint8> UwbMatchGenerator::tagAddresses() const
{
    QList<quint8> list;
    for (const auto& tag : tagDevices)
        list << quint8(tag->getDecaEUI() & 0xFF);
    return list;
}

QVector3D UwbMatchGenerator::tagPosition(quint8 address, double t) const
{
    if (cfg.path)
        return cfg.path(address, t);
    // Each tag circles its own centre; tags of one kit stay close together.
    const int kit = (address - 1) / qMax(1, cfg.tagsPerKit);
    const double cx = (kit % 2 ? 0.2 : -0.2) * cfg.pitch.width();
    // Spreads the kits over the pitch: kit 1 gives 37 % 10 = 7, so its centre lies at 0.3 + 0.28 =
    // 0.58 of the height.
    const double cy = cfg.pitch.height() * (0.3 + 0.4 * ((kit * 37) % 10) / 10.0);
    const double r = 8.0 + 3.0 * kit;
    const double w = 0.15 + 0.02 * kit;
    const double side = 0.25 * ((address % 2) ? 1 : -1);
    return QVector3D(float(cx + r * std::cos(w * t) + side), float(cy + r * std::sin(w * t)), 1.0f);
}

double UwbMatchGenerator::sendTime(quint8 sender, quint32 seq) const
{
    const double period = double(kTicksPerPeriod) / kTicksPerSecond;
    // Takes the unwrapped sequence number, which must not be below firstRawSequence; that one is
    // slot 0, starting at 1 ms.
    const double slotStart = 0.001 + double(seq - cfg.firstRawSequence) * period;
    if (sender == kTimeMaster)
        return slotStart;
    // The first tag sends 1 ms after the master. An unknown sender has index -1 and so gets the
    // slot's start.
    return slotStart + 0.001 * (tagAddresses().indexOf(sender) + 1);
}

quint32 UwbMatchGenerator::slotCount() const
{
    return quint32(cfg.seconds / (double(kTicksPerPeriod) / kTicksPerSecond));
}

QList<UwbMatchGenerator::Blink> UwbMatchGenerator::slotBlinks(QueltoteDevice* anchor, quint32 firstSlot,
                                                              quint32 count) const
{
    const QVector3D masterAt(0, 0, 0);
    const double period = double(kTicksPerPeriod) / kTicksPerSecond;
    const QList<quint8> addresses = tagAddresses();
    auto dropped = [&](quint8 sender, quint8 anchor, quint32 seq) {
        for (const DropOut& d : cfg.dropOuts) {
            if (d.sender == sender && d.anchor == anchor && seq >= d.firstSeq && seq <= d.lastSeq)
                return true;
        }
        return false;
    };
    const quint8 a = anchor->getDevicePosition();
    const QVector3D at = anchor->getDeviceLocation();
    // An anchor without an entry runs at the nominal rate; 10 ppm makes it 1.00001 times as fast.
    const long double rate = (long double)kTicksPerSecond * (1.0L + cfg.ppm.value(a) * 1e-6L);
    const quint64 offset = cfg.clockOffset.value(a);
    QList<Blink> list;
    list.reserve(int(count) * (addresses.size() + 1));
    for (quint32 k = firstSlot; k < firstSlot + count; ++k) {
        const double slotStart = 0.001 + k * period;
        const quint32 seq = cfg.firstRawSequence + k;
        // Index -1 stands for the time master, which opens each slot.
        for (int s = -1; s < addresses.size(); ++s) {
            const quint8 sender = s < 0 ? kTimeMaster : addresses.at(s);
            if (dropped(sender, a, seq))
                continue;
            const double sent = slotStart + (s < 0 ? 0.0 : 0.001 * (s + 1));
            const QVector3D from = s < 0 ? masterAt : tagPosition(sender, sent);
            const double arrival = sent + double((from - at).length()) / kSpeedOfLight;
            const long double ticks = (long double)offset + rate * (long double)arrival;
            Blink b;
            b.sender = sender;
            b.anchor = a;
            b.seq = seq;
            b.rawSeq = seq % kRawSequenceWrap;
            // Whole ticks, wrapped like the counter: kClockWrap + 5 is stamped as 5.
            b.stamp = qint64(quint64(std::floor(ticks)) % kClockWrap);
            b.arrival = arrival;
            list << b;
        }
    }
    // Flight times differ, so sending order need not be arrival order; equal arrivals keep the
    // sending order.
    std::stable_sort(list.begin(), list.end(), [](const Blink& x, const Blink& y) { return x.arrival < y.arrival; });
    return list;
}

void UwbMatchGenerator::generate()
{
    // Without kept blinks perAnchor stays empty, and truth() and writeSamples() yield nothing.
    if (!cfg.keepBlinks)
        return;
    for (QueltoteDevice* anchor : anchors()) {
        const quint8 a = anchor->getDevicePosition();
        QList<Blink> list = slotBlinks(anchor, 0, slotCount());
        for (const LateBlink& late : cfg.lateBlinks) {
            if (late.anchor != a)
                continue;
            for (int i = 0; i < list.size(); ++i) {
                if (list.at(i).sender == late.sender && list.at(i).seq == late.seq) {
                    list.move(i, qMin(list.size() - 1, i + late.laterBy));
                    // Going on would meet the moved blink again further down and move it once
                    // more.
                    break;
                }
            }
        }
        quint32 sampleNumber = 10;
        double recorded = 0;
        for (Blink& b : list) {
            b.sampleNumber = sampleNumber++;
            // The running maximum keeps recorded from falling along the list: a blink that arrived
            // at 2.1 s but was moved behind one of 2.5 s is recorded at 2.5 s.
            recorded = qMax(recorded, b.arrival);
            b.recorded = recorded;
        }
        perAnchor.insert(a, list);
    }
}

void UwbMatchGenerator::writeSlots(Measurement* measurement, quint32 firstSlot, quint32 count)
{
    for (QueltoteDevice* anchor : anchors()) {
        const quint8 a = anchor->getDevicePosition();
        const quint64 serial = anchorSerial(a);
        measurement->addDeviceToMeasurement(serial);
        TrackList* list = measurement->getTrackList(serial);
        Track* track = list ? list->getTrackById(Track::DW1000_TOA, true) : nullptr;
        if (!track)
            continue;
        // A reference, so the count goes on in the next call; a new entry is 0 and starts at 10,
        // as in generate(). Late blinks are not applied here.
        quint32& sampleNumber = nextSampleNumber[a];
        if (sampleNumber == 0)
            sampleNumber = 10;
        const QList<Blink> blinks = slotBlinks(anchor, firstSlot, count);
        for (const Blink& b : blinks)
            track->AddVectorSample(sampleNumber++, QList<double>{double(b.stamp), double(b.sender), double(b.rawSeq)});
        if (!blinks.isEmpty())
            track->saveAndReleaseData();
    }
}

QMap<quint8, QMap<quint8, QMap<quint32, UwbMatchGenerator::Blink>>> UwbMatchGenerator::truth() const
{
    QMap<quint8, QMap<quint8, QMap<quint32, Blink>>> map;
    for (const QList<Blink>& list : perAnchor) {
        // Keyed by the unwrapped number, so blinks whose rawSeq repeats after a wrap stay apart.
        for (const Blink& b : list)
            map[b.sender][b.anchor].insert(b.seq, b);
    }
    return map;
}

void UwbMatchGenerator::writeSamples(Measurement* measurement, double from, double to) const
{
    for (auto it = perAnchor.cbegin(); it != perAnchor.cend(); ++it) {
        const quint64 serial = anchorSerial(it.key());
        measurement->addDeviceToMeasurement(serial);
        TrackList* list = measurement->getTrackList(serial);
        Track* track = list ? list->getTrackById(Track::DW1000_TOA, true) : nullptr;
        if (!track)
            continue;
        // Samples go in in sample order; a late blink keeps its place there.
        bool any = false;
        for (const Blink& b : it.value()) {
            // The window is half open: calls for 0 to 10 and 10 to 20 write a blink recorded at 10
            // once, in the second.
            if (b.recorded < from || b.recorded >= to)
                continue;
            track->AddVectorSample(b.sampleNumber, QList<double>{double(b.stamp), double(b.sender), double(b.rawSeq)});
            any = true;
        }
        if (any)
            track->saveAndReleaseData();
    }
}

} // namespace quelto::test
