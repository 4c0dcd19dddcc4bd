#pragma once

#include <QList>
#include <QMap>
#include <QSizeF>
#include <QVector3D>
#include <QtGlobal>

#include <functional>
#include <memory>
#include <vector>

class DecaKit;
class DecaPlace;
class Measurement;
class QueltoteDevice;

// A synthetic UWB match built from the radio clock model alone: a place of
// W x H metres with anchors at positions 1..6 (the time master at position
// 7 in the origin), player kits whose tags move on scripted paths, one radio
// clock per anchor (nominal rate times 1 + e, an offset, 40-bit wrap), the
// time master blinking once per period and every tag in the same slot at
// its own delay. It writes each anchor's DW1000_TOA samples (stamp, sender
// address, raw sequence) into a measurement and keeps the truth of every
// blink, so the pipeline's results can be checked against it.
namespace quelto::test {

class UwbMatchGenerator
{
public:
    static constexpr double kTicksPerSecond = 63897763560.0;
    static constexpr quint64 kTicksPerPeriod = 3194888178ULL;
    static constexpr quint64 kClockWrap = 1099511627776ULL; // 2^40
    static constexpr quint32 kRawSequenceWrap = 32766;      // raw numbers 0..32765
    static constexpr double kSpeedOfLight = 299792458.0;
    static constexpr quint8 kTimeMaster = 255;

    // A range of slots (unwrapped sequence numbers) in which one anchor hears
    // nothing of one sender.
    struct DropOut
    {
        quint8 sender = 0;
        quint8 anchor = 0;
        quint32 firstSeq = 0;
        quint32 lastSeq = 0xFFFFFFFFu;
    };
    // A blink an anchor records only after `laterBy` further samples.
    struct LateBlink
    {
        quint8 sender = 0;
        quint8 anchor = 0;
        quint32 seq = 0;
        int laterBy = 1;
    };

    struct Config
    {
        QSizeF pitch{68.0, 105.0};
        int kits = 2;
        int tagsPerKit = 2;
        double seconds = 60.0;
        quint32 firstRawSequence = 100;
        // Per anchor position 1..6: clock error (parts per million) and offset
        // (ticks). Defaults spread within +/-20 ppm.
        QMap<quint8, double> ppm{{1, 12.0}, {2, -7.5}, {3, 19.0}, {4, -18.0}, {5, 3.0}, {6, -11.0}};
        QMap<quint8, quint64> clockOffset{
            {1, 10000000000ULL}, {2, 400000000000ULL}, {3, 777000000000ULL}, {4, 1000000000000ULL},
            {5, 5ULL},           {6, 1099000000000ULL}};
        QList<DropOut> dropOuts;
        QList<LateBlink> lateBlinks;
        // Where tag `address` is at true time t (metres, the place's
        // coordinates); unset, every tag circles a centre of its kit 1 m
        // above the ground.
        std::function<QVector3D(quint8 address, double t)> path;
        // False: no blink is held (a 90-minute match of 44 tags would need
        // gigabytes); writeSlots makes them as it writes, and blinks(),
        // truth(), writeSamples() and late blinks are not available.
        bool keepBlinks = true;
    };

    // One recorded blink.
    struct Blink
    {
        quint8 sender = 0;
        quint8 anchor = 0;
        quint32 seq = 0; // unwrapped: first raw sequence + slot index
        quint32 rawSeq = 0;
        qint64 stamp = 0;   // anchor clock, 40 bits
        double arrival = 0; // true time in seconds
        // When the anchor hands the sample on: the latest arrival up to it
        // in sample order (a late blink is recorded after its successors).
        double recorded = 0;
        quint32 sampleNumber = 0;
    };

    explicit UwbMatchGenerator(const Config& config);
    ~UwbMatchGenerator();
    UwbMatchGenerator(const UwbMatchGenerator&) = delete;
    UwbMatchGenerator& operator=(const UwbMatchGenerator&) = delete;

    const Config& config() const { return cfg; }
    DecaPlace* place() const { return decaPlace.get(); }
    // The place's anchors (role anchor, identifier p x 256, location set).
    QList<QueltoteDevice*> anchors() const;
    QList<QueltoteDevice*> tags() const;
    QList<DecaKit*> kits() const;
    quint64 anchorSerial(quint8 position) const { return 0xA00 + position; }
    quint64 tagSerial(quint8 address) const { return 0xB00 + address; }
    QList<quint8> tagAddresses() const;

    // True position of a tag at true time t.
    QVector3D tagPosition(quint8 address, double t) const;
    // True time at which a sender blinks in the slot of unwrapped sequence seq.
    double sendTime(quint8 sender, quint32 seq) const;

    // Every recorded blink, per anchor in sample order.
    const QMap<quint8, QList<Blink>>& blinks() const { return perAnchor; }
    // sender -> anchor -> unwrapped sequence -> blink.
    QMap<quint8, QMap<quint8, QMap<quint32, Blink>>> truth() const;

    // Adds the anchors to the measurement and writes, per anchor, the
    // samples recorded in [from, to) seconds of true time.
    void writeSamples(Measurement* measurement, double from, double to) const;
    void writeAll(Measurement* measurement) const { writeSamples(measurement, -1.0, 1e12); }
    // Slots of the match.
    quint32 slotCount() const;
    // Adds the anchors to the measurement and writes the blinks of
    // `count` slots from `firstSlot` on, made now; sample numbers go on
    // from the previous call. Calls go in slot order.
    void writeSlots(Measurement* measurement, quint32 firstSlot, quint32 count);

private:
    void generate();
    // One anchor's blinks of the slots, in arrival order, without sample numbers.
    QList<Blink> slotBlinks(QueltoteDevice* anchor, quint32 firstSlot, quint32 count) const;
    QMap<quint8, quint32> nextSampleNumber;
    Config cfg;
    std::unique_ptr<DecaPlace> decaPlace;
    std::vector<std::unique_ptr<QueltoteDevice>> tagDevices;
    std::vector<std::unique_ptr<DecaKit>> playerKits;
    QMap<quint8, QList<Blink>> perAnchor;
};

} // namespace quelto::test
