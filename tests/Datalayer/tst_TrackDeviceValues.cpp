// Device bytes into stored values: widths, signedness, scale, vectors, raw
// blocks, scale factors from the sampling mode, quaternions and texts.
#include "support/TestRegistry.h"
#include "tst_TrackFixtures.h"

#include <QSignalSpy>
#include <QtTest>

#include <cmath>

namespace QUELTO_TEST_FILE {

using namespace trackfixtures;

namespace {

// A scalar track decoding `width` bytes with the given sign and scale.
std::unique_ptr<Track> scalarTrack(quint8 width, bool isSigned, double scale)
{
    // Starts from the DSP_CHANNEL0 catalogue entry and overrides sign and scale before the track
    // is built from it. The width is set on the finished track, so a row can ask for any width,
    // even 0 or 6.
    TrackSettings settings = TrackSettings::TrackSettingsFromId(Track::DSP_CHANNEL0);
    settings.Signed = isSigned;
    settings.ScaleFactor = scale;
    std::unique_ptr<Track> track(new Track(&settings));
    setIds(track.get());
    track->setTrackWidth(width);
    return track;
}

// The stored value at n, if any.
bool storedAt(Track* track, quint32 n, double* value)
{
    // Two results come back: `exact` tells whether a sample sits at precisely n, and the value is
    // written even when none does. The scalar rows that store nothing rely on that and expect 0.0
    // there.
    bool exact = false;
    *value = track->getScalarSample(n, &exact, nullptr, 0, Track::Left, nullptr);
    return exact;
}

} // namespace

// QtTest runs a slot once per row of its `_data` partner. Most cases hand raw bytes and an offset
// to parseAndStoreSample, then check both the stored value and where the offset ended, because the
// next channel of a packet starts there.
class DeviceValueDecodingTest : public QObject
{
    Q_OBJECT
private slots:
    // Runs before each row as well as each plain test, so samples saved under the same track id by
    // an earlier case cannot be picked up by a later one.
    void init() { wipeData(); }

    // `start` is the offset handed in and `offsetAfter` the one expected back. Rows with `stored`
    // false show whether bytes were skipped (the offset moves) or left alone (it stays).
    void scalar_data()
    {
        QTest::addColumn<int>("width");
        QTest::addColumn<bool>("isSigned");
        QTest::addColumn<double>("scale");
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<quint64>("start");
        QTest::addColumn<bool>("stored");
        QTest::addColumn<double>("value");
        QTest::addColumn<quint64>("offsetAfter");
        auto hex = [](const char* h) { return QByteArray::fromHex(h); };
        // Bytes are read most significant first: FFFE as a signed 16-bit number is -2, and times
        // 0.5 gives -1.0. The next row reads the same bytes unsigned as 65534.
        QTest::newRow("w2 signed x0.5") << 2 << true << 0.5 << hex("FFFE") << quint64(0) << true << -1.0 << quint64(2);
        QTest::newRow("w2 unsigned") << 2 << false << 1.0 << hex("FFFE") << quint64(0) << true << 65534.0 << quint64(2);
        // From offset 1 only one of the two needed bytes remains, so nothing is stored and the
        // offset stays at 1 instead of running past the data.
        QTest::newRow("w2 one byte left")
            << 2 << true << 0.5 << hex("00FF") << quint64(1) << false << 0.0 << quint64(1);
        QTest::newRow("w1 signed") << 1 << true << 1.0 << hex("80") << quint64(0) << true << -128.0 << quint64(1);
        QTest::newRow("w1 unsigned") << 1 << false << 1.0 << hex("80") << quint64(0) << true << 128.0 << quint64(1);
        // The leading AA must be passed over: bytes 1 to 4 are -1, scaled by 2.0 to -2.0, and the
        // offset ends at 1 + 4 = 5.
        QTest::newRow("w4 signed at offset")
            << 4 << true << 2.0 << hex("AAFFFFFFFF") << quint64(1) << true << -2.0 << quint64(5);
        // Five bytes of FF give 2^40 - 1 although the row asks for a signed track: the sign
        // setting has no effect at this width.
        QTest::newRow("w5 never signed") << 5 << true << 1.0 << hex("FFFFFFFFFF") << quint64(0) << true
                                         << 1099511627775.0 << quint64(5);
        QTest::newRow("w8 signed") << 8 << true << 1.0 << hex("FFFFFFFFFFFFFFFD") << quint64(0) << true << -3.0
                                   << quint64(8);
        // Without the mend width 3 stores nothing and leaves the offset.
        QTest::newRow("w3 signed") << 3 << true << 1.0 << hex("FFFFFE") << quint64(0) << true << -2.0 << quint64(3);
        QTest::newRow("w3 unsigned") << 3 << false << 1.0 << hex("FFFFFE") << quint64(0) << true << 16777214.0
                                     << quint64(3);
        // The largest positive 24-bit value: the top bit is clear, so sign extension must leave it
        // alone.
        QTest::newRow("w3 positive signed")
            << 3 << true << 1.0 << hex("7FFFFF") << quint64(0) << true << 8388607.0 << quint64(3);
        // Six bytes are consumed without a value being stored, which keeps a following channel in
        // step. With only three bytes there, as in the next row, the offset does not move either.
        QTest::newRow("w6 skipped") << 6 << true << 1.0 << hex("010203040506") << quint64(0) << false << 0.0
                                    << quint64(6);
        QTest::newRow("w6 short data") << 6 << true << 1.0 << hex("010203") << quint64(0) << false << 0.0 << quint64(0);
        QTest::newRow("w0") << 0 << true << 1.0 << hex("0102") << quint64(0) << false << 0.0 << quint64(0);
        // The offset already lies beyond the two bytes. Computing the remainder as an unsigned 2 -
        // 5 would wrap to a huge count and seem to leave plenty of data, so this case needs its
        // own row.
        QTest::newRow("offset past the end")
            << 2 << true << 1.0 << hex("0102") << quint64(5) << false << 0.0 << quint64(5);
    }
    void scalar()
    {
        QFETCH(int, width);
        QFETCH(bool, isSigned);
        QFETCH(double, scale);
        QFETCH(QByteArray, bytes);
        QFETCH(quint64, start);
        QFETCH(bool, stored);
        QFETCH(double, value);
        QFETCH(quint64, offsetAfter);
        auto track = scalarTrack(quint8(width), isSigned, scale);
        quint64 offset = start;
        track->parseAndStoreSample(42, bytes, offset);
        QCOMPARE(offset, offsetAfter);
        double got = 0;
        // storedAt fills `got` as a side effect, so this comparison has to come before the one on
        // the value.
        QCOMPARE(storedAt(track.get(), 42, &got), stored);
        QCOMPARE(got, value);
    }

    // Each first channel is followed by a width-2 channel that must decode
    // from its own bytes (without the mend the width-3 and the bed-sensor
    // tracks leave the offset behind).
    void unusualWidthsKeepLaterChannelsAligned_data()
    {
        // Kind 0 is the width-3 scalar, 1 the bed sensor vector and 2 the width-6 scalar. The
        // number selects both how the first track is built and what it must hold afterwards.
        QTest::addColumn<int>("kind");
        QTest::addColumn<QByteArray>("firstBytes");
        QTest::newRow("width-3 signed scalar") << 0 << QByteArray::fromHex("FFFFFE");
        // Eight components of three bytes each: 1 to 7, then FFFFFF, which is -1 when the sign is
        // extended from 24 bits.
        QTest::newRow("bed sensor vector")
            << 1 << QByteArray::fromHex("000001000002000003000004000005000006000007FFFFFF");
        QTest::newRow("width-6 scalar") << 2 << QByteArray::fromHex("010203040506");
    }
    void unusualWidthsKeepLaterChannelsAligned()
    {
        QFETCH(int, kind);
        QFETCH(QByteArray, firstBytes);
        std::unique_ptr<Track> first;
        if (kind == 1) {
            first = makeTrack(Track::PWL_BED_SENSOR_TRACK);
            QCOMPARE(first->getTrackWidth(), 24);
        } else {
            first = scalarTrack(kind == 0 ? 3 : 6, true, 1.0);
        }
        auto second = scalarTrack(2, true, 1.0);
        // scalarTrack builds from DSP_CHANNEL0 each time, so the second track gets an id of its
        // own to stay distinct from a scalar first track.
        second->setTrackId(Track::DSP_CHANNEL1);
        // For kind 0 the packet is FFFFFE1234: the first track must leave the offset at 3, and the
        // second then reads 1234 and ends at 5. Had the offset stayed at 0, the second would
        // decode FFFF instead.
        const QByteArray packet = firstBytes + QByteArray::fromHex("1234");
        quint64 offset = 0;
        first->parseAndStoreSample(1, packet, offset);
        QCOMPARE(offset, quint64(firstBytes.size()));
        second->parseAndStoreSample(1, packet, offset);
        QCOMPARE(offset, quint64(packet.size()));
        double value = 0;
        QVERIFY(storedAt(second.get(), 1, &value));
        QCOMPARE(value, double(0x1234));

        if (kind == 0) {
            QVERIFY(storedAt(first.get(), 1, &value));
            QCOMPARE(value, -2.0);
        } else if (kind == 1) {
            QCOMPARE(first->getVectorSample(1, nullptr, nullptr, 0, {}), (QList<double>{1, 2, 3, 4, 5, 6, 7, -1}));
        } else {
            // The six bytes were passed over, as the offset check above showed, yet no sample may
            // exist for them.
            QVERIFY(!storedAt(first.get(), 1, &value));
        }
    }

    void vector()
    {
        auto track = makeTrack(Track::MPU9250_ACC_XYZ_RAW);
        QCOMPARE(track->getTrackWidth(), 6);
        // Three signed 16-bit components: 0001, FFFF and 0002 become 1, -1 and 2.
        const QByteArray six = QByteArray::fromHex("0001FFFF0002");
        quint64 offset = 0;
        track->parseAndStoreSample(3, six, offset);
        QCOMPARE(offset, quint64(6));
        QCOMPARE(track->getVectorSample(3, nullptr, nullptr, 0, {}), (QList<double>{1, -1, 2}));

        // Five bytes left: nothing stored.
        offset = 1;
        // Must be announced before the call that logs it. QtTest also fails the test if the
        // message does not appear, so this checks that the short vector is reported, and the text
        // has to match exactly.
        QTest::ignoreMessage(QtDebugMsg, "Tried to parse vector after end of stream.");
        track->parseAndStoreSample(4, six, offset);
        QVERIFY(track->getVectorSample(4, nullptr, nullptr, 0, {}).isEmpty());
        QCOMPARE(track->getNumberOfSamples(), quint64(1));
    }

    // The block is 63 bytes long: `emitted` is what is available, capped at 63.
    void decaBlob_data()
    {
        QTest::addColumn<int>("available");
        QTest::addColumn<int>("emitted");
        QTest::newRow("40 bytes left") << 40 << 40;
        QTest::newRow("a whole block") << 100 << 63;
        QTest::newRow("nothing left") << 0 << 0;
    }
    void decaBlob()
    {
        QFETCH(int, available);
        QFETCH(int, emitted);
        auto track = makeTrack(Track::DW1000_TOA_PAYLOAD);
        QCOMPARE(track->getType(), DecaBlob);
        // The spy has to be attached before parsing, since the payload leaves the track only
        // through this signal.
        QSignalSpy spy(track.get(), &Track::foundBlob);
        // Ten filler bytes put the block at offset 10, and the counting bytes after them make a
        // payload taken from the wrong position show up.
        QByteArray data(10, 'h');
        for (int i = 0; i < available; ++i)
            data.append(char(i));
        quint64 offset = 10;
        track->parseAndStoreSample(1, data, offset);
        // The offset moves by the full 63 even when fewer bytes are left. With 40 available the
        // data ends at 50 but the offset becomes 73, so callers must expect an offset beyond the
        // end.
        QCOMPARE(offset, quint64(10 + 63));
        // One signal is sent even with nothing left; its payload is then empty.
        QCOMPARE(spy.count(), 1);
        QCOMPARE(spy.at(0).at(0).toByteArray(), data.mid(10, emitted));
        QVERIFY(track->getTrackChunks().isEmpty());
    }

    void variantMapReadsNothing()
    {
        auto track = makeTrack(Track::USER_TAG_ONE);
        // A start other than 0 tells an untouched offset apart from one that was reset.
        quint64 offset = 2;
        track->parseAndStoreSample(1, QByteArray(20, 'x'), offset);
        QCOMPARE(offset, quint64(2));
        QVERIFY(track->getTrackChunks().isEmpty());
    }

    void scaleFromSamplingMode_data()
    {
        QTest::addColumn<quint32>("id");
        QTest::addColumn<int>("mode");
        QTest::addColumn<double>("scale");
        // These are 1/16384 and 1/2048. In the accelerometer rows below, modes 0 and 5 expect the
        // first, 4 and 6 the second, while 7 and 9 fall back to 1.0.
        const double lowRange = 6.103515625e-05;
        const double highRange = 0.00048828125;
        QTest::newRow("acc xyz raw, mode 4") << quint32(Track::MPU9250_ACC_XYZ_RAW) << 4 << highRange;
        QTest::newRow("acc xyz raw, mode 9") << quint32(Track::MPU9250_ACC_XYZ_RAW) << 9 << 1.0;
        QTest::newRow("acc x raw, mode 0") << quint32(Track::MPU9250_ACC_X_RAW) << 0 << lowRange;
        QTest::newRow("acc z mpl, mode 5") << quint32(Track::MPU9250_ACC_Z_MPL) << 5 << lowRange;
        QTest::newRow("acc xyz mpl, mode 6") << quint32(Track::MPU9250_ACC_XYZ_MPL) << 6 << highRange;
        QTest::newRow("acc y raw, mode 7") << quint32(Track::MPU9250_ACC_Y_RAW) << 7 << 1.0;
        QTest::newRow("gyr x raw, mode 1") << quint32(Track::MPU9250_GYR_X_RAW) << 1 << 1 / 32.8;
        QTest::newRow("gyr xyz mpl, mode 2") << quint32(Track::MPU9250_GYR_XYZ_MPL) << 2 << 1 / 16.4;
        QTest::newRow("gyr z mpl, mode 6") << quint32(Track::MPU9250_GYR_Z_MPL) << 6 << 1 / 16.4;
        QTest::newRow("gyr y raw, mode 8") << quint32(Track::MPU9250_GYR_Y_RAW) << 8 << 1.0;
        // Modes 3 and 200 expect the same factor, 1/65536, so for these two tracks the mode plays
        // no part.
        QTest::newRow("madgwick, any mode") << quint32(Track::MPU9250_FUS_MAD) << 3 << 1.52587890625e-05;
        QTest::newRow("mahony, any mode") << quint32(Track::MPU9250_FUS_MAH) << 200 << 1.52587890625e-05;
        QTest::newRow("pressure unchanged") << quint32(Track::MS5637_PRESS) << 4 << 0.01;
        QTest::newRow("mag unchanged") << quint32(Track::MPU9250_MAG_X_RAW) << 4 << 0.15;
    }
    void scaleFromSamplingMode()
    {
        QFETCH(quint32, id);
        QFETCH(int, mode);
        QFETCH(double, scale);
        auto track = makeTrack(Track::TrackIDs(id));
        track->setConfigIndex(quint8(mode));
        QCOMPARE(track->getConfigIndex(), quint8(mode));
        // QCOMPARE compares doubles with a relative tolerance, so factors such as 1 / 32.8 need
        // not match to the last bit.
        QCOMPARE(track->getScaleFactor(), scale);
        // Each component of a vector track carries a factor of its own, which must follow the mode
        // together with the track's.
        for (const VectorIndex* component : track->getVectorIndices())
            QCOMPARE(component->ScaleFactor, scale);
    }

    // Without the mend a resumed upload stores the same bytes with the
    // catalogue's factor 1 after the track was read back.
    void scaleSurvivesReadBack()
    {
        // 0x1000 is 4096, and mode 4 scales it by 1/2048, giving 2.0.
        const QByteArray bytes = QByteArray::fromHex("1000");
        {
            auto track = makeTrack(Track::MPU9250_ACC_X_RAW);
            track->setTrackWidth(2);
            track->setConfigIndex(4);
            quint64 offset = 0;
            track->parseAndStoreSample(1, bytes, offset);
            track->saveAndReleaseData();
        }
        // Neither the width nor the mode is set again here: both must come back from disk. With a
        // factor of 1 the second sample would be 4096 instead of 2.0.
        auto track = readTrack(Track::MPU9250_ACC_X_RAW);
        QVERIFY(track);
        quint64 offset = 0;
        track->parseAndStoreSample(2, bytes, offset);
        double before = 0;
        double after = 0;
        QVERIFY(storedAt(track.get(), 1, &before));
        QVERIFY(storedAt(track.get(), 2, &after));
        QCOMPARE(before, 2.0);
        QCOMPARE(after, before);
    }

    // The decoded order has w last and the stored order has it first. The result is scaled to
    // length 1, and its last two components change sign: z = 4 ends up as -1 in the last place, w
    // = 2 as 1 in the first.
    void quaternions_data()
    {
        QTest::addColumn<quint32>("id");
        QTest::addColumn<QList<double>>("decoded");
        QTest::addColumn<QList<double>>("stored");
        for (quint32 id :
             {Track::MPU9250_FUS_Q_DMP, Track::MPU9250_FUS_Q_FUS, Track::MPU9250_FUS_MAD, Track::MPU9250_FUS_MAH}) {
            const QByteArray name = QByteArray::number(id);
            QTest::newRow((name + " z only").constData())
                << id << QList<double>{4, 0, 0, 0} << QList<double>{0, 0, -0.0, -1};
            QTest::newRow((name + " w only").constData())
                << id << QList<double>{0, 0, 0, 2} << QList<double>{1, 0, -0.0, -0.0};
        }
        // Still 4 rather than 1: other tracks are neither reordered nor normalised.
        QTest::newRow("other track unchanged")
            << quint32(Track::DSP_QUAT_MADGWICK) << QList<double>{4, 0, 0, 0} << QList<double>{4, 0, 0, 0};
        QTest::newRow("fewer than four unchanged")
            << quint32(Track::MPU9250_FUS_MAD) << QList<double>{4, 0, 0} << QList<double>{4, 0, 0};
    }
    void quaternions()
    {
        QFETCH(quint32, id);
        QFETCH(QList<double>, decoded);
        QFETCH(QList<double>, stored);
        auto track = makeTrack(Track::TrackIDs(id));
        QList<double> value = decoded;
        track->postProcessVectorValue(&value);
        QCOMPARE(value, stored);
        // -0.0 equals 0.0 in the comparison above, so the sign bits are checked separately to
        // catch a missing negation of a zero. That comparison also ensures equal sizes, which
        // keeps stored.at(i) in range.
        for (int i = 0; i < value.size(); ++i)
            QCOMPARE(std::signbit(value.at(i)), std::signbit(stored.at(i)));
    }

    void stringRepresentation()
    {
        QueltoHelper* helper = QueltoHelper::getInstance();
        auto classes = makeTrack(Track::DSP_MERLA_CLASS_2s);
        // The fraction is cut off, not rounded: 3.7 names class 3.
        QCOMPARE(classes->getStringRepresentation(3.7), " " + helper->getActivityClassName(3) + " ");
        // Without a real name for class 3 the comparison above would hold for two blanks and prove
        // nothing.
        QVERIFY(!helper->getActivityClassName(3).isEmpty());
        auto minutes = makeTrack(Track::DSP_MERLA_CLASS_60s);
        QCOMPARE(minutes->getStringRepresentation(0.2), " " + helper->getActivityClassName(0) + " ");
        QCOMPARE(minutes->getStringRepresentation(12), QString());
        // Converting 1e300 or NaN to an integer is undefined in C++, so such values have to be
        // turned away while they are still doubles.
        QCOMPARE(minutes->getStringRepresentation(1e300), QString());
        QCOMPARE(minutes->getStringRepresentation(std::nan("")), QString());
        auto other = makeTrack(Track::DSP_MERLA_STEPS);
        QCOMPARE(other->getStringRepresentation(3), QString());
    }

    void trackWidthIsSummedWide()
    {
        auto scalar = scalarTrack(4, true, 1);
        QCOMPARE(scalar->getTrackWidth(), 4);
        QCOMPARE(makeTrack(Track::DW1000_NETWORK_STATS)->getTrackWidth(), 23);
        // 40 components of 8 bytes: 320, not 320 mod 256.
        TrackSettings settings = TrackSettings::TrackSettingsFromId(Track::DSP_GONIO_VEC);
        // Components are appended before the track is built from the settings. An 8-bit sum would
        // come out as 64.
        while (settings.VectorIndices.size() < 40)
            settings.VectorIndices.append(new VectorIndex("extra", 8, true, 1.0, "-", -1));
        Track wide(&settings);
        QCOMPARE(wide.getTrackWidth(), 320);
    }
};

QUELTO_TEST_CLASS(DeviceValueDecodingTest)

} // namespace QUELTO_TEST_FILE

#include "tst_TrackDeviceValues.moc"
