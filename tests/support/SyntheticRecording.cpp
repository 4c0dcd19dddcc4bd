/*
 * Turns a list of track layouts into sample packets, and the packets into padded flash pages
 * behind a measurement header. generate(), grow() and generatePages() all end in packFrom(), which
 * asks present() which tracks a sample number carries and lets packet() join their bytes. raw()
 * feeds both the encoded bytes and expectedValues(), so what is written and what a test compares
 * come from one source. Layouts, chosen samples, values and the CRC setting belong before the
 * packing calls, because finished pages keep the bytes they were made with.
 */
#include "support/SyntheticRecording.h"

#include "Datalayer/FlashAddress.h"
#include "Datalayer/TrackSettings.h"
#include "Datalayer/VectorIndex.h"
#include "support/DeviceDataBuilder.h"
#include "support/FlashImage.h"
#include "support/FrameBuilder.h"

#include <QQuaternion>

namespace quelto::test {

namespace {
constexpr int kBlobBytes = 63;

quint64 mix(quint64 x)
{
    // splitmix64: well spread, and the same on every run.
    x += 0x9E3779B97F4A7C15ULL;
    x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ULL;
    x = (x ^ (x >> 27)) * 0x94D049BB133111EBULL;
    return x ^ (x >> 31);
}

// Fills from the last byte backwards, so 0x1234 at width 2 gives 12 34. A negative number cast to
// quint64 keeps its two's complement low bytes: -2 at width 2 gives FF FE.
QByteArray bigEndian(quint64 value, int width)
{
    QByteArray bytes(width, '\0');
    for (int i = width - 1; i >= 0; --i) {
        bytes[i] = char(value & 0xFF);
        value >>= 8;
    }
    return bytes;
}
} // namespace

SyntheticRecording::SyntheticRecording(quint64 measurementId, quint64 deviceSerial, quint16 baseFrequency)
    : measurement(measurementId)
    , serial(deviceSerial)
    , frequency(baseFrequency)
{
}

int SyntheticRecording::addTrack(Track::TrackIDs id, int every, quint8 scalarWidth, quint8 configIndex,
                                 quint16 downSampling)
{
    TrackLayout trackDef;
    trackDef.id = id;
    // due() takes a remainder by this number, so it must not be zero.
    trackDef.every = qMax(1, every);
    trackDef.configIndex = configIndex;
    trackDef.downSampling = downSampling;
    const TrackSettings settings = TrackSettings::TrackSettingsFromId(id);
    if (settings.Type == DecaBlob) {
        trackDef.blob = true;
        trackDef.widths = {quint8(kBlobBytes)};
        trackDef.isSigned = {false};
        trackDef.headerWidth = kBlobBytes;
    } else if (settings.Type == Vector) {
        int sum = 0;
        for (const VectorIndex* component : settings.VectorIndices) {
            trackDef.widths << component->ByteWidth;
            trackDef.isSigned << component->Signed;
            sum += component->ByteWidth;
        }
        // The header field is one byte, so the sum is held within 1 to 255; three components of
        // two bytes give 6.
        trackDef.headerWidth = quint8(qBound(1, sum, 255));
    } else {
        trackDef.widths = {scalarWidth};
        trackDef.isSigned = {settings.Signed};
        trackDef.headerWidth = scalarWidth;
    }
    layouts.append(trackDef);
    return layouts.size() - 1;
}

void SyntheticRecording::chooseSamples(Track::TrackIDs id, const QMap<quint32, qint64>& samples)
{
    // A second call for the same id replaces the first choice. Pages already packed followed the
    // old rule, so the next grow() has to start anew.
    chosen.insert(int(id), samples);
    growable = false;
}

bool SyntheticRecording::due(int track, qint64 ordinal, quint32 sampleNumber) const
{
    const auto it = chosen.constFind(int(layouts.at(track).id));
    if (it != chosen.constEnd())
        return it->contains(sampleNumber);
    // Counts packets, not sample numbers: with first 100, step 10 and every 2, the packets 100,
    // 120 and 140 carry the track.
    return ordinal % layouts.at(track).every == 0;
}

bool SyntheticRecording::present(int track, quint32 sampleNumber) const
{
    // The lower bound is tested first because the unsigned subtraction would wrap below
    // firstNumber.
    if (sampleNumber < firstNumber || stepNumber == 0 || (sampleNumber - firstNumber) % stepNumber != 0)
        return false;
    // With first 100 and step 10, number 120 is packet 2, while 125 was refused above as lying
    // between two packets.
    const qint64 ordinal = (sampleNumber - firstNumber) / stepNumber;
    if (ordinal >= numbers.size())
        return false;
    if (due(track, ordinal, sampleNumber))
        return true;
    // A packet needs at least one sample: the first track fills in, unless
    // the test chose samples and such packets are left out.
    if (track != 0 || !chosen.isEmpty())
        return false;
    // Track 0 fills in only where no other track is due. With track 0 at every 2 and track 1 at
    // every 3, packet 1 gets track 0 as filler, but packet 3 carries track 1 alone.
    for (int t = 1; t < layouts.size(); ++t)
        if (due(t, ordinal, sampleNumber))
            return false;
    return true;
}

bool SyntheticRecording::anyPresent(quint32 sampleNumber) const
{
    for (int t = 0; t < layouts.size() && t < 16; ++t)
        if (present(t, sampleNumber))
            return true;
    return false;
}

// Three sources in order of rank: the `values` function, then the chosen samples, then drawn
// numbers. A chosen track yields a single value, and 0 for a number that was not chosen.
QList<qint64> SyntheticRecording::raw(int track, quint32 sampleNumber) const
{
    if (this->values)
        return this->values(track, sampleNumber);
    QList<qint64> values;
    const TrackLayout& trackDef = layouts.at(track);
    const auto picked = chosen.constFind(int(trackDef.id));
    if (picked != chosen.constEnd())
        return {picked->value(sampleNumber)};
    for (int c = 0; c < trackDef.widths.size(); ++c) {
        const int bits = trackDef.widths.at(c) * 8;
        // Track, component and sample number occupy separate bits, so they do not cancel each
        // other out; the serial makes two devices draw different values. The draw is then cut to
        // the component's width, and a signed byte 0xFE becomes 254 - 256 = -2. Eight-byte values
        // skip the cut, as a shift by 64 is undefined.
        quint64 value = mix((quint64(track) << 48) ^ (quint64(c) << 40) ^ sampleNumber ^ serial);
        if (bits < 64)
            value &= (1ULL << bits) - 1;
        // Width 5 is never read signed.
        if (trackDef.isSigned.at(c) && trackDef.widths.at(c) != 5 && bits < 64 && (value >> (bits - 1)) & 1)
            values << qint64(value) - qint64(1ULL << bits);
        else
            values << qint64(value);
    }
    return values;
}

QList<double> SyntheticRecording::expectedValues(int track, quint32 sampleNumber, Track* stored) const
{
    const QList<qint64> values = raw(track, sampleNumber);
    QList<double> expected;
    if (stored->getType() == Scalar) {
        expected << double(values.first()) * stored->getScaleFactor();
        return expected;
    }
    // Scale factors are matched by position, so `stored` needs its components in the order of the
    // layout and at least as many as there are raw values.
    const QVector<VectorIndex*>& components = stored->getVectorIndices();
    for (int c = 0; c < values.size(); ++c)
        expected << double(values.at(c)) * components.at(c)->ScaleFactor;
    if (stored->getTrackId() == Track::MPU9250_FUS_Q_FUS) {
        // Stored as the unit quaternion (w, x, -y, -z) of the device's (z, y, x, w).
        QQuaternion q(float(expected.at(3)), float(expected.at(2)), float(expected.at(1)), float(expected.at(0)));
        // QQuaternion works in float, so these results carry single precision although they are
        // returned as double.
        q.normalize();
        expected = {double(q.scalar()), double(q.x()), double(-q.y()), double(-q.z())};
    }
    return expected;
}

QByteArray SyntheticRecording::blob(int track, quint32 sampleNumber) const
{
    QByteArray bytes(kBlobBytes, '\0');
    // The byte index takes the place of the component in the seed. The serial is not mixed in, so
    // recordings of different devices hold equal blobs for the same track index and sample number.
    for (int i = 0; i < kBlobBytes; ++i)
        bytes[i] = char(mix((quint64(track) << 48) ^ (quint64(i) << 40) ^ sampleNumber) & 0xFF);
    bytes[60] = '\0'; // tag id 0: relayed by no tag
    return bytes;
}

QByteArray SyntheticRecording::sampleBytes(int track, quint32 sampleNumber) const
{
    const TrackLayout& trackDef = layouts.at(track);
    if (trackDef.blob)
        return blob(track, sampleNumber);
    QByteArray bytes;
    // A `values` function must return at least one integer per component, since the loop reads one
    // for each width.
    const QList<qint64> values = raw(track, sampleNumber);
    for (int c = 0; c < trackDef.widths.size(); ++c)
        bytes += bigEndian(quint64(values.at(c)), trackDef.widths.at(c));
    return bytes;
}

// Worked out from the presence rules rather than from the pages, so numbers added by
// extendStream() count too.
QList<quint32> SyntheticRecording::sampleNumbers(int track) const
{
    QList<quint32> result;
    for (quint32 n : numbers)
        if (present(track, n))
            result << n;
    return result;
}

QByteArray SyntheticRecording::headerBlock() const
{
    DeviceTracks device;
    device.serial = serial;
    // The order of the definitions is the order of the flag bits in packet(), so both must walk
    // the layouts alike.
    for (const TrackLayout& trackDef : layouts)
        device.tracks << TrackDefinition{quint16(trackDef.id), trackDef.headerWidth, trackDef.downSampling,
                                         trackDef.configIndex};
    return measurementHeader(frequency, measurement, {device}, 0x5F5E1000);
}

QByteArray SyntheticRecording::packet(quint32 sampleNumber) const
{
    quint16 flags = 0;
    QByteArray samples;
    // The flags have 16 bits, so later tracks are left out. Samples follow in rising bit order
    // without separators: tracks 0 and 2 give flags 5, then the bytes of track 0, then those of
    // track 2. A number outside the series gives flags 0 and no samples.
    for (int t = 0; t < layouts.size() && t < 16; ++t) {
        if (!present(t, sampleNumber))
            continue;
        flags |= quint16(1u << t);
        samples += sampleBytes(t, sampleNumber);
    }
    return samplePacket(flags, sampleNumber, samples, trailingCrc);
}

void SyntheticRecording::generate(int count, quint32 first, quint32 step)
{
    pack(count, -1, first, step);
}

void SyntheticRecording::grow(int count)
{
    if (!growable || count < numbers.size()) {
        generate(count, firstNumber, stepNumber);
        return;
    }
    // The last entry is the padded copy of the open page; packFrom() appends it again with the new
    // packets in it.
    if (!openPage.isEmpty())
        pages.removeLast();
    packFrom(numbers.size(), count, -1);
}

void SyntheticRecording::extendStream(int count)
{
    // From here on there are numbers without pages, so a later grow() must repack from the first
    // sample.
    growable = false;
    for (int i = numbers.size(); i < count; ++i)
        numbers << firstNumber + quint32(i) * stepNumber;
}

void SyntheticRecording::generatePages(int wanted, quint32 first, quint32 step)
{
    pack(-1, wanted, first, step);
}

void SyntheticRecording::pack(int count, int pageLimit, quint32 first, quint32 step)
{
    numbers.clear();
    pages.clear();
    openPage.clear();
    firstNumber = first;
    // present() divides by the step, so 0 becomes 1.
    stepNumber = qMax<quint32>(1, step);
    packFrom(0, count, pageLimit);
    // Pages filled to a limit are not a series to grow.
    growable = pageLimit < 0;
}

void SyntheticRecording::packFrom(int from, int count, int pageLimit)
{
    QByteArray page = openPage;
    // A negative count leaves the page limit as the only end of the loop.
    for (int i = from; count < 0 || i < count; ++i) {
        const quint32 n = firstNumber + quint32(i) * stepNumber;
        // Must come before anyPresent() and packet(): present() refuses a packet whose position is
        // not yet covered by the list. Skipped numbers stay in it too, so that list index and
        // packet position remain equal.
        numbers << n;
        if (!chosen.isEmpty() && !anyPresent(n))
            continue;
        const QByteArray p = packet(n);
        if (page.size() + p.size() > kFlashPageSize) {
            // The open page counts as one. With a limit of 3, two closed pages and a full third
            // end the loop, and the third is appended below.
            if (pageLimit >= 0 && pages.size() + 1 >= pageLimit) {
                numbers.removeLast(); // the pages are full
                break;
            }
            // A packet is never split: the rest of the page is filled with 0xFF and the packet
            // opens the next one.
            pages << page + QByteArray(kFlashPageSize - page.size(), char(0xFF));
            page.clear();
        }
        page += p;
    }
    // Kept without padding, so that grow() can put further packets directly behind the last one.
    openPage = page;
    if (!page.isEmpty())
        pages << page + QByteArray(kFlashPageSize - page.size(), char(0xFF));
}

FlashAddress SyntheticRecording::writeTo(FlashImage& image, const FlashAddress& start, int fromPage) const
{
    FlashAddress address = start;
    if (fromPage <= 0)
        image.setPage(address, headerBlock());
    for (int i = 0; i < pages.size(); ++i) {
        // Moves on for skipped pages too, so data page i always lands i + 1 pages after `start`.
        // After grow(), `fromPage` must not lie beyond the page that was last before, since that
        // page may have gained packets.
        address.incrementAddressByOnePage();
        if (i >= fromPage)
            image.setPage(address, pages.at(i));
    }
    return address;
}

} // namespace quelto::test
