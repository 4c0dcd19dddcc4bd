#pragma once

#include "Datalayer/Track.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QMap>
#include <QVector>

#include <functional>

class FlashAddress;

namespace quelto::test {

class FlashImage;

// A recording as a device writes it to flash: the measurement header in the
// first page, then pages of whole sample packets (erased flash after the last
// packet of a page). Sample values are raw integers drawn deterministically
// from (track, component, sample number), so a test can say what every
// sample must decode to.
class SyntheticRecording
{
public:
    struct TrackLayout
    {
        Track::TrackIDs id = Track::Unknown;
        quint8 headerWidth = 0; // the width the header gives the track
        quint16 downSampling = 1;
        quint8 configIndex = 0;
        int every = 1;          // a sample in every n-th packet
        QVector<quint8> widths; // bytes of each component in device data
        QVector<bool> isSigned;
        bool blob = false; // 63 raw bytes, tag id 0
    };

    SyntheticRecording(quint64 measurementId, quint64 deviceSerial, quint16 baseFrequency = 100);

    // Devices above firmware 170704000000 end each packet with a CRC.
    void setTrailingCrc(bool on) { trailingCrc = on; }
    bool hasTrailingCrc() const { return trailingCrc; }

    // Adds a track laid out as the catalogue describes it; a scalar gets
    // `scalarWidth` bytes. Returns its index (its flag bit).
    int addTrack(Track::TrackIDs id, int every = 1, quint8 scalarWidth = 2, quint8 configIndex = 0,
                 quint16 downSampling = 1);
    const QList<TrackLayout>& tracks() const { return layouts; }
    // When set, the raw integers of every sample (one per component) in
    // place of the drawn ones: a recording of chosen values, such as an
    // anchor's time stamps of the blinks it heard.
    std::function<QList<qint64>(int track, quint32 sampleNumber)> values;

    // A scalar track whose samples the test chooses: present only at these
    // sample numbers, with these raw values. Packets that would carry no
    // sample at all are then not written, as a device writes a packet only
    // when it has something to store.
    void chooseSamples(Track::TrackIDs id, const QMap<quint32, qint64>& samples);

    // Packets for sample numbers first, first + step, ... (count of them).
    void generate(int count, quint32 first = 0, quint32 step = 1);
    // The same series grown to `count` packets: only the packets after the
    // last one are made, into the last page and those after it. A device
    // recording for minutes at 1000 Hz grows at every tick of its clock;
    // made again from the first sample each time, the recording costs more
    // at each tick than the tick's own time. Anything else than a series of
    // generate() and grow() calls with the same settings is made anew.
    void grow(int count);
    // More sample numbers in the same series, without flash pages: a live
    // stream sends packets one by one and would otherwise rebuild every page
    // from the first sample at every tick.
    void extendStream(int count);
    // Packets that fill exactly `pages` data pages.
    void generatePages(int pages, quint32 first = 0, quint32 step = 1);

    QList<quint32> sampleNumbers(int track) const;
    // The raw integers of one sample, one per component.
    QList<qint64> raw(int track, quint32 sampleNumber) const;
    // What that sample must read as in the track it was stored in: scaled by
    // the track's factors, a fused quaternion as the stored unit quaternion.
    QList<double> expectedValues(int track, quint32 sampleNumber, Track* stored) const;
    QByteArray blob(int track, quint32 sampleNumber) const;

    quint64 measurementId() const { return measurement; }
    quint64 deviceSerial() const { return serial; }
    quint16 baseFrequency() const { return frequency; }

    QByteArray headerBlock() const;
    QByteArray packet(quint32 sampleNumber) const;
    const QList<QByteArray>& dataPages() const { return pages; }
    // The header page at `start`, the data pages after it; returns the last
    // page written (the stop address a device stores). From `fromPage` (the
    // index of a data page) on only, when the pages before are written.
    FlashAddress writeTo(FlashImage& image, const FlashAddress& start, int fromPage = 0) const;

private:
    bool present(int track, quint32 sampleNumber) const;
    // Whether the track has a sample in this packet by its own rule.
    bool due(int track, qint64 ordinal, quint32 sampleNumber) const;
    bool anyPresent(quint32 sampleNumber) const;
    // Packets until `count` (or, when negative, until `pageLimit` pages are full).
    void pack(int count, int pageLimit, quint32 first, quint32 step);
    // Packs packet `from` on to `count` onto the open page.
    void packFrom(int from, int count, int pageLimit);
    QByteArray sampleBytes(int track, quint32 sampleNumber) const;

    quint64 measurement;
    quint64 serial;
    quint16 frequency;
    bool trailingCrc = true;
    QList<TrackLayout> layouts;
    QList<quint32> numbers;
    quint32 firstNumber = 0;
    quint32 stepNumber = 1;
    QList<QByteArray> pages;
    // The last page's packets without the erased rest, while the pages are
    // those of generate() or grow() with these numbers.
    QByteArray openPage;
    bool growable = false;
    QHash<int, QMap<quint32, qint64>> chosen; // track id -> sample number -> raw value
};

} // namespace quelto::test
