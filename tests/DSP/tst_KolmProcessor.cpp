// The running processor: stride rate and flight time of alternating
// contacts, trimming to the run, split averages, and a whole KOLM kit run
// through startProcessing on the global pool.
#include "support/TryTimeouts.h"
#include "Controller/ProcessorController.h"
#include "DSP/KolmProcessor.h"
#include "Datalayer/KolmKit.h"
#include "Datalayer/LockOrder.h"
#include "Datalayer/Measurement.h"
#include "Datalayer/Track.h"
#include "Datalayer/TrackList.h"
#include "Datalayer/TrackSettings.h"
#include "support/ProcessingFixture.h"
#include "support/StorageThreads.h"
#include "support/TestEnvironment.h"
#include "support/TestRegistry.h"

#include <QCryptographicHash>
#include <QDirIterator>
#include <QSemaphore>
#include <QThread>
#include <QThreadPool>
#include <QtTest>

#include <atomic>
#include <cmath>
#include <memory>

namespace QUELTO_TEST_FILE {

using quelto::test::ProcessingFixture;
using Samples = QMap<quint32, double>;

namespace {

// The ids are written in hex because their hex text matters later: the log check in
// strideRateAndFlightTime looks for "5eed", and rig() gives the kit its feet as the serial texts
// "c1" and "c2", which must match kLeft and kRight.
constexpr quint64 kKit = 0x5eed;
constexpr quint64 kLeft = 0xc1;
constexpr quint64 kRight = 0xc2;

// Measurement attributes are set under text keys, so the numeric attribute ids are turned into
// strings once here for the trimming tests and the whole kit run.
const QString kRunStart = QString::number(Measurement::ATTR_KOLM_RUN_START_TIME);
const QString kRunStop = QString::number(Measurement::ATTR_KOLM_RUN_STOP_TIME);

// A KOLM kit copied into the measurement as the recording does; the copy
// goes with the measurement.
struct Rig
{
    // Declared before the processor so that it is destroyed after it: members go in reverse order,
    // and the processor was given this fixture's measurement as its input.
    std::unique_ptr<ProcessingFixture> f;
    std::unique_ptr<KolmProcessor> p;
    // Points at the copy returned by copyKitToMeasurement, not at the local kit that rig() fills
    // in. It is not owned here and must not be used once the fixture is gone.
    Kit* kit = nullptr;
};

// Builds a measurement with two feet, one KOLM kit that names them, and a processor set to work on
// it. The default of 100 Hz is built into the expected values: 2 s is sample 200 in the trimming
// tests, and the running averages are checked with a spacing of 100.
std::unique_ptr<Rig> rig(quint16 rate = 100)
{
    auto r = std::make_unique<Rig>();
    r->f = std::make_unique<ProcessingFixture>(0x9a0c53, 3);
    quelto::test::writeRawSetting("selectedApp", 3);
    r->f->addDevice(kLeft);
    r->f->addDevice(kRight);
    r->f->measurement()->setSamplingRate(rate);
    KolmKit kit(kKit);
    kit.setKitAttribute(KolmKit::ATTR_KIT_NAME, QStringLiteral("Runner"));
    kit.setKitAttribute(KolmKit::ATTR_LEFT_SERIAL, QStringLiteral("c1"));
    kit.setKitAttribute(KolmKit::ATTR_RIGHT_SERIAL, QStringLiteral("c2"));
    // The local kit ends with this function, so tests must go through the returned copy, both to
    // call the processor and to read or set the processed state.
    r->kit = r->f->measurement()->copyKitToMeasurement(&kit);
    r->p = std::make_unique<KolmProcessor>();
    r->p->reset();
    r->p->setInputMeasurement(r->f->measurement());
    return r;
}

// Contacts of one kit track: sample number -> ground-contact value.
void addContacts(ProcessingFixture& f, Track::TrackIDs id, const Samples& contacts)
{
    // keys() and values() of a QMap both come in ascending key order, so entry i of one belongs to
    // entry i of the other. An empty map still makes this call, which differs from never calling
    // it for that foot.
    f.addScalarTrack(kKit, id, contacts.keys(), contacts.values());
}

QDateTime measurementStart(ProcessingFixture& f)
{
    return f.measurement()->getStartTime();
}

// The filter's rule for a trailing window of `window` values, labelled
// `window / 2` positions back unless the samples there lie further apart
// than `fs` each (a gap), then at the newest.
Samples centredRunningAverage(const Samples& source, int window, qint64 fs)
{
    Samples out;
    const QList<quint32> sn = source.keys();
    const QList<double> values = source.values();
    for (int i = 0; i < sn.size(); ++i) {
        // At the start fewer than `window` values exist, so the window is shortened and the sum is
        // divided by the real count: with window 4, position 1 averages two values.
        const int from = qMax(0, i - window + 1);
        double sum = 0;
        for (int k = from; k <= i; ++k)
            sum += values.at(k);
        const int d = qMax(0, i - window / 2);
        // With window 4 and fs 100, samples 1500 and 2000 lie 500 apart where one step allows 100,
        // so the second average is labelled 2000. At a spacing of 50 it would be labelled with the
        // first sample instead. The casts keep the subtraction in 64 bits.
        const quint32 at = qint64(sn.at(i)) - qint64(sn.at(d)) > (i - d) * fs ? sn.at(i) : sn.at(d);
        // Early positions can share a label, and insert replaces the earlier value. Without gaps
        // and with window 4, positions 0, 1 and 2 all land on the first sample, which ends with
        // the average of three values, and the last two samples get no entry.
        out.insert(at, sum / (i - from + 1));
    }
    return out;
}

// Reads a vector track as a map from sample number to its values, over the full quint32 range. A
// track that does not exist gives an empty map, so callers that care about the difference check
// the track itself as well. Only the first five values of each vector are kept, the ones the
// expected rows list.
QMap<quint32, QList<double>> vectors(ProcessingFixture& f, quint64 owner, Track::TrackIDs id)
{
    QMap<quint32, QList<double>> result;
    Track* t = f.track(owner, id);
    if (!t)
        return result;
    const auto pairs = t->getVectorSamplePairs(0, 4294967295u);
    for (int i = 0; i < pairs.first.size(); ++i)
        result.insert(pairs.first.at(i), pairs.second.at(i).mid(0, 5));
    return result;
}

// Content hashes of every file under the session folder.
QMap<QString, QByteArray> sessionFiles()
{
    QMap<QString, QByteArray> files;
    QDirIterator it(quelto::test::sessionPath(), QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        files.insert(path, QCryptographicHash::hash(quelto::test::readFile(path), QCryptographicHash::Sha1));
    }
    return files;
}

// Gives failure messages something to print: QCOMPARE on two QMaps only says that they differ.
// Values are formatted with QString's default of six significant digits, so this is text for
// reading, not an exact comparison.
QString describe(const Samples& samples)
{
    QStringList parts;
    for (auto it = samples.cbegin(); it != samples.cend(); ++it)
        parts << QString("%1:%2").arg(it.key()).arg(it.value());
    return parts.join(' ');
}

// An empty list gives 0, which is what the processor's averages are expected to hold when an
// interval has no values.
double mean(const QList<double>& values)
{
    double sum = 0;
    for (double v : values)
        sum += v;
    return values.isEmpty() ? 0.0 : sum / values.size();
}

} // namespace

// The tests that touch tracks each build their own rig as a local, so no tracks, kit state or log
// carry over from one data row to the next. The storage threads are the shared part: started once,
// drained after each row and settled at the end.
class KolmProcessorTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { quelto::test::startStorageThreads(); }
    void cleanupTestCase() { quelto::test::settleStorageThreads(); }
    // Qt Test calls this after every test function and data row, when the rig local to that row
    // has already been destroyed.
    void cleanup() { quelto::test::drainStorageThreads(); }

    void identifiers()
    {
        KolmProcessor p;
        QCOMPARE(p.AppIdentifier(), QStringLiteral("KOLM"));
        QCOMPARE(p.SetupIdentifier(), QStringLiteral("Kit Processor"));
    }

    // The rows fix two rules for neighbouring contacts of different feet, with the result stored
    // at the later one. Stride rate is 1000 divided by the distance between the contact starts, a
    // start being sample number minus contact value. Flight time is the distance between the
    // sample numbers minus the later contact value. For 1000:200 then 1500:190 the starts are 800
    // and 1310, giving 1000/510, and the flight is 500 - 190 = 310.
    void strideRateAndFlightTime_data()
    {
        QTest::addColumn<Samples>("left");
        QTest::addColumn<Samples>("right");
        QTest::addColumn<Samples>("rates");
        QTest::addColumn<Samples>("flights");
        // clang-format off
        QTest::newRow("L R L")
            << Samples{{1000, 200}, {2000, 210}} << Samples{{1500, 190}}
            << Samples{{1500, 1000.0 / 510}, {2000, 1000.0 / 480}} << Samples{{1500, 310}, {2000, 290}};
        // Contacts at 1000 and 1500 are both left, so 1500 gets no result but still serves as the
        // earlier partner of 2000: starts 1310 and 1790 give 1000/480.
        QTest::newRow("same foot twice: no pair at the later")
            << Samples{{1000, 200}, {1500, 190}} << Samples{{2000, 210}}
            << Samples{{2000, 1000.0 / 480}} << Samples{{2000, 290}};
        // Left 180 and right 190 compete for number 1500. The results use 190: 1000/510 and 500 -
        // 190 = 310; the left value would have given 320 for the flight.
        QTest::newRow("both feet at one number count as right")
            << Samples{{1000, 200}, {1500, 180}} << Samples{{1500, 190}}
            << Samples{{1500, 1000.0 / 510}} << Samples{{1500, 310}};
        // Both starts are 800 (1000 - 200 and 1500 - 700), so the rate would divide by zero and is
        // left out. The flight time needs no division and is kept although it is negative: 500 -
        // 700 = -200.
        QTest::newRow("contact starts coincide: stride rate was infinite")
            << Samples{{1000, 200}} << Samples{{1500, 700}}
            << Samples{} << Samples{{1500, -200}};
        // The second contact sits at the largest quint32. The numbers lie 295 apart, so the starts
        // differ by 295 - 190 + 200 = 305 and the flight is 295 - 190 = 105.
        QTest::newRow("at the last sample numbers")
            << Samples{{4294967000u, 200}} << Samples{{4294967295u, 190}}
            << Samples{{4294967295u, 1000.0 / 305}} << Samples{{4294967295u, 105}};
        // The NaN spoils the start of the contact at 1500, so neither pair that uses it has a
        // rate. Flight time needs only the later contact's value, so 2000 keeps 500 - 210 = 290
        // while 1500 gets none.
        QTest::newRow("NaN contact value: no rate on either side, no flight where it is the contact")
            << Samples{{1000, 200}, {2000, 210}} << Samples{{1500, std::nan("")}}
            << Samples{} << Samples{{2000, 290}};
        QTest::newRow("one contact") << Samples{{1000, 200}} << Samples{} << Samples{} << Samples{};
        QTest::newRow("right first") << Samples{{1500, 190}} << Samples{{1000, 200}}
            << Samples{{1500, 1000.0 / ((1500 - 190) - (1000 - 200))}} << Samples{{1500, 310}};
        // clang-format on
    }
    void strideRateAndFlightTime()
    {
        QFETCH(Samples, left);
        QFETCH(Samples, right);
        QFETCH(Samples, rates);
        QFETCH(Samples, flights);
        auto r = rig();
        ProcessingFixture& f = *r->f;
        addContacts(f, Track::DSP_GROUND_CONTACT_TIME_LEFT, left);
        addContacts(f, Track::DSP_GROUND_CONTACT_TIME_RIGHT, right);
        r->p->calcStrideRateFlightRatio(r->kit);
        // Map equality compares the doubles exactly, without the fuzz QCOMPARE gives plain
        // doubles. The expected rates are therefore written as the same division, such as 1000.0 /
        // 510, and not as rounded decimals.
        QCOMPARE(f.scalars(kKit, Track::DSP_STRIDE_RATE), rates);
        QCOMPARE(f.scalars(kKit, Track::DSP_FLIGHT_TIME), flights);
        // The track must exist even for rows without any rate. That sets it apart from
        // strideRateNeedsBothFeet, where one foot's track was never added and no result track may
        // appear.
        QVERIFY(f.track(kKit, Track::DSP_STRIDE_RATE));
        if (!rates.isEmpty())
            QCOMPARE(f.scalars(kKit, Track::DSP_STRIDE_RATE_FILTERED), centredRunningAverage(rates, 4, 100));
        // Selects the rows where a pair existed but gave no rate: the coinciding starts and the
        // NaN. The single contact has no pair, so no message is demanded there.
        if (rates.isEmpty() && right.size() == 1 && left.size() + right.size() > 1)
            QVERIFY(f.log().contains(QStringLiteral(" contact pairs without a finite stride rate skipped, kit 5eed")));
    }

    void strideRateNeedsBothFeet()
    {
        auto r = rig();
        addContacts(*r->f, Track::DSP_GROUND_CONTACT_TIME_LEFT, {{1000, 200}, {2000, 210}});
        r->p->calcStrideRateFlightRatio(r->kit);
        QVERIFY(!r->f->track(kKit, Track::DSP_STRIDE_RATE));
        QVERIFY(!r->f->track(kKit, Track::DSP_FLIGHT_TIME));
    }

    // At 100 Hz a run time in seconds times 100 is the sample number, and both ends of the run are
    // kept: 2 s to 5 s keeps 200 through 500.
    void trimming_data()
    {
        QTest::addColumn<QVariant>("start"); // seconds from the measurement start, or a text
        QTest::addColumn<QVariant>("stop");
        QTest::addColumn<quint32>("first"); // samples kept, of 0, 100, ..., 1000
        QTest::addColumn<quint32>("last");
        // clang-format off
        QTest::newRow("run at the measurement start")       << QVariant(0)      << QVariant(5)   << 0u   << 500u;
        QTest::newRow("run from 2 s to 5 s")                << QVariant(2)      << QVariant(5)   << 200u << 500u;
        // 5.5 s is sample 550, which lies between two samples, so 500 is the last one kept.
        QTest::newRow("stop between samples")               << QVariant(2)      << QVariant(5.5) << 200u << 500u;
        // Ten seconds before the start would be sample -1000. The lower bound counts as 0 instead,
        // so the samples up to 500 stay.
        QTest::newRow("start before the measurement removed every sample")
                                                            << QVariant(-10)    << QVariant(5)   << 0u   << 500u;
        // 1e9 seconds at 100 Hz is 1e11 samples, far above the largest quint32 of 4294967295. The
        // bound must not wrap to a small number, so everything from 200 on is kept.
        QTest::newRow("stop decades after the start wrapped")
                                                            << QVariant(2)      << QVariant(1e9) << 200u << 1000u;
        QTest::newRow("stop before start: unchanged")       << QVariant(5)      << QVariant(2)   << 0u   << 1000u;
        QTest::newRow("stop equals start: unchanged")       << QVariant(5)      << QVariant(5)   << 0u   << 1000u;
        // Both bounds end up at 0, so the one sample at 0 remains and the track does not become
        // empty.
        QTest::newRow("both before the measurement")        << QVariant(-20)    << QVariant(-10) << 0u   << 0u;
        QTest::newRow("start not a time: unchanged")        << QVariant("soon") << QVariant(5)   << 0u   << 1000u;
        QTest::newRow("no run times: unchanged")            << QVariant()       << QVariant()    << 0u   << 1000u;
        // clang-format on
    }
    void trimming()
    {
        QFETCH(QVariant, start);
        QFETCH(QVariant, stop);
        QFETCH(quint32, first);
        QFETCH(quint32, last);
        auto r = rig();
        ProcessingFixture& f = *r->f;
        // Eleven samples, 0 to 1000 in steps of 100, each holding a tenth of its number.
        f.addScalarTrack(kKit, Track::DSP_GROUND_CONTACT_TIME_LEFT, 0, 11, 100, [](quint32 n) { return n / 10.0; });
        // Numbers become a time relative to the measurement start, with fractions kept to the
        // millisecond. Any other variant passes through unchanged, so the text "soon" reaches the
        // processor as it is.
        const auto asTime = [&](const QVariant& v) -> QVariant {
            if (v.type() == QVariant::Int || v.type() == QVariant::Double)
                return measurementStart(f).addMSecs(qint64(v.toDouble() * 1000));
            return v;
        };
        // An invalid variant means the attribute is not set at all, which is the case of a
        // measurement without run times.
        if (start.isValid())
            f.measurement()->setAttribute(kRunStart, asTime(start));
        if (stop.isValid())
            f.measurement()->setAttribute(kRunStop, asTime(stop));
        const auto probe = f.pinProbe();
        r->p->trimTrack(kKit, Track::DSP_GROUND_CONTACT_TIME_LEFT);
        QCOMPARE(probe.differences(), QStringList());
        const Samples kept = f.scalars(kKit, Track::DSP_GROUND_CONTACT_TIME_LEFT);
        // Must come before firstKey and lastKey, which may not be called on an empty map.
        QVERIFY(!kept.isEmpty());
        QCOMPARE(kept.firstKey(), first);
        QCOMPARE(kept.lastKey(), last);
        // Right ends alone would not show a hole in the middle. With one sample per 100 the count
        // is fixed as well: 200 to 500 must be 4 samples.
        QCOMPARE(kept.size(), int((last - first) / 100 + 1));
        // What is kept is what the files hold.
        quelto::test::flushStorageThreads();
        // Dropping the data from memory makes the second comparison read what was written. The
        // storage threads are flushed before the unload and again after the load, so neither step
        // overtakes work still queued.
        f.measurement()->unloadAllData();
        f.measurement()->loadMeasurementDataFromDisk();
        quelto::test::flushStorageThreads();
        QCOMPARE(f.scalars(kKit, Track::DSP_GROUND_CONTACT_TIME_LEFT), kept);
        // A missing track is no failure.
        r->p->trimTrack(kKit, Track::DSP_GROUND_CONTACT_TIME_RIGHT);
    }

    // Trimming saved the chunks the track handed back after the track had
    // let go of its lock, so an unload on another thread could delete them
    // first; the track's own save writes them now. A track of several
    // chunks, on disk only, is trimmed while another thread keeps dropping
    // its chunks (saving what is unsaved) and reading them back: the trim,
    // which empties whole chunks, is what a reload finds.
    void trimmingWhileAnotherThreadDropsTheTracksChunksKeepsTheTrimOnDisk()
    {
        const Track::TrackIDs id = Track::DSP_GROUND_CONTACT_TIME_LEFT;
        auto r = rig();
        ProcessingFixture& f = *r->f;
        {
            TrackSettings settings = TrackSettings::TrackSettingsFromId(id);
            // 101 samples at ten per chunk make the 11 chunks checked below, the last with a
            // single sample. Keeping 200 to 500 then empties some chunks completely and cuts the
            // one that starts at 500.
            settings.maxNumberOfSamplesPerChunk = 10;
            Track* written = f.measurement()->getTrackList(kKit)->AddTrack(new Track(&settings), true);
            for (quint32 n = 0; n <= 1000; n += 10)
                written->addScalarSample(n, n / 10.0);
            QVERIFY(written->saveAndReleaseData());
        }
        f.measurement()->setAttribute(kRunStart, measurementStart(f).addMSecs(2000));
        f.measurement()->setAttribute(kRunStop, measurementStart(f).addMSecs(5000));
        quelto::test::flushStorageThreads();
        f.measurement()->unloadAllData();
        f.measurement()->loadMeasurementDataFromDisk();
        quelto::test::flushStorageThreads();
        Track* track = f.track(kKit, id);
        QVERIFY(track);
        QCOMPARE(track->getTrackChunks().size(), 11);
        Samples kept;
        // The expected result has 31 samples, since both run ends, 200 and 500, belong to the run.
        for (quint32 n = 200; n <= 500; n += 10)
            kept.insert(n, n / 10.0);

        // A fixed number of rounds, the trim started after the first: a
        // dropper taking the track's lock without end could keep the trim
        // waiting for it.
        constexpr int kRounds = 40;
        // Fetched before the other thread starts, so the file name is not read while the track is
        // being unloaded.
        const QString record = track->getAbsoluteFileName();
        QSemaphore firstRound;
        // Written by the dropper and read here. The dropper only notes a failed reload, and the
        // check itself runs on the test thread after the wait.
        std::atomic<bool> reread{true};
        QScopedPointer<QThread> dropper(QThread::create([&] {
            for (int round = 0; round < kRounds; ++round) {
                {
                    // One lock spans the unload and the reload, so no other holder of the chunk
                    // list lock can find the track emptied but not yet read back. It is released
                    // between rounds, which gives the trim its chance to get in.
                    OrderedLocker locker(track->getChunkListMutex(), LockLevel::ChunkList);
                    track->unloadData();
                    if (!track->loadFileFromDisk(record, true))
                        reread = false;
                }
                // One release matches the single acquire below, which holds the trim back until a
                // full unload and reload has been done.
                if (round == 0)
                    firstRound.release();
            }
        }));
        dropper->start();
        firstRound.acquire();
        r->p->trimTrack(kKit, id);
        // The dropper must have ended before the samples are read, and before the locals it
        // captured by reference go out of scope.
        QVERIFY(dropper->wait(60000));
        QVERIFY(reread.load());
        QCOMPARE(f.scalars(kKit, id), kept);

        quelto::test::flushStorageThreads();
        f.measurement()->unloadAllData();
        f.measurement()->loadMeasurementDataFromDisk();
        quelto::test::flushStorageThreads();
        QCOMPARE(describe(f.scalars(kKit, id)), describe(kept));
    }

    // Expected rows hold, in order: the mean of the left and right means, left mean, right mean,
    // number of filtered rates, and their mean. The row at 0 covers the first to the last split;
    // every other row is stored at the split that opens its interval.
    void splitAverages_data()
    {
        QTest::addColumn<QList<quint32>>("splits"); // empty: no split track
        QTest::addColumn<bool>("withRate");
        QTest::addColumn<QMap<quint32, QList<double>>>("expected");
        using Rows = QMap<quint32, QList<double>>;
        // Left 10, 20, 30 at 100, 200, 300; right 11, 13 at 150, 250;
        // filtered rate 2, 4 at 150, 250.
        // clang-format off
        QTest::newRow("no split track") << QList<quint32>{} << true << Rows{};
        QTest::newRow("one split") << QList<quint32>{100} << true << Rows{};
        // Both interval ends count, so the left contact at 200 enters two rows. Row 100 has left
        // (10 + 20) / 2 = 15 and right 11, so 13, with one rate of 2. Row 200 has left 25 and
        // right 13, so 19, with one rate of 4. Row 0 has left 20 and right 12, so 16, with two
        // rates averaging 3.
        QTest::newRow("three splits") << QList<quint32>{100, 200, 300} << true
            << Rows{{0, {16, 20, 12, 2, 3}}, {100, {13, 15, 11, 1, 2}}, {200, {19, 25, 13, 1, 4}}};
        // The whole-run row and the first interval share sample number 0, so only one row remains:
        // left 15, right 11, their mean 13, and the single rate 2.
        QTest::newRow("first split at 0 replaces the run sample") << QList<quint32>{0, 200} << true
            << Rows{{0, {13, 15, 11, 1, 2}}};
        // Without the filtered track the rate count and rate mean are 0, while the contact
        // averages are still written. With just two splits the run and the only interval cover the
        // same samples, so both rows agree.
        QTest::newRow("no filtered rate") << QList<quint32>{100, 300} << false
            << Rows{{0, {16, 20, 12, 0, 0}}, {100, {16, 20, 12, 0, 0}}};
        // clang-format on
    }
    void splitAverages()
    {
        QFETCH(QList<quint32>, splits);
        QFETCH(bool, withRate);
        using Rows = QMap<quint32, QList<double>>;
        QFETCH(Rows, expected);
        auto r = rig();
        ProcessingFixture& f = *r->f;
        addContacts(f, Track::DSP_GROUND_CONTACT_TIME_LEFT, {{100, 10}, {200, 20}, {300, 30}});
        addContacts(f, Track::DSP_GROUND_CONTACT_TIME_RIGHT, {{150, 11}, {250, 13}});
        if (withRate)
            addContacts(f, Track::DSP_STRIDE_RATE_FILTERED, {{150, 2}, {250, 4}});
        if (!splits.isEmpty()) {
            QMap<quint32, QVariantMap> marks;
            for (quint32 s : splits)
                marks.insert(s, {{QStringLiteral("split"), true}});
            f.addMapTrack(kKit, Track::USER_TAG_ONE, marks);
        }
        r->p->calcSplitBasedAverages(r->kit);
        QCOMPARE(vectors(f, kKit, Track::DSP_SPLIT_BASED_AVERAGES), expected);
        // Rows that expect no averages must log the reason exactly once, and the others must not
        // log it at all.
        QCOMPARE(f.log().count(QStringLiteral("too less splits for calcSplitBasedAverages. returning...")),
                 expected.isEmpty() ? 1 : 0);
        if (expected.isEmpty())
            QVERIFY(!f.track(kKit, Track::DSP_SPLIT_BASED_AVERAGES));
    }

    // A synthetic run: 10 s at 100 Hz of both feet, 20 alternating contacts
    // (left first) recorded by the feet with their times, the run from 2 s
    // to 9.5 s, four splits. Then a second run that must find the kit done.
    void wholeKitRun()
    {
        auto r = rig();
        ProcessingFixture& f = *r->f;
        const Track::TrackIDs raw[6] = {Track::MPU9250_ACC_X_RAW, Track::MPU9250_ACC_Y_RAW, Track::MPU9250_ACC_Z_RAW,
                                        Track::MPU9250_GYR_X_RAW, Track::MPU9250_GYR_Y_RAW, Track::MPU9250_GYR_Z_RAW};
        for (quint64 foot : {kLeft, kRight})
            for (int k = 0; k < 6; ++k)
                f.addScalarTrack(foot, raw[k], 0, 1000, 1, [k](quint32 n) {
                    return k == 2 ? 1.0 : (k == 5 ? 6.0 * std::sin(n * 0.05) : 0.05 * k);
                });
        QList<quint32> times;
        QList<double> gcts;
        for (int k = 0; k < 20; ++k) {
            // The steps between contacts are 55, 55 and 40, uneven so that a wrong pairing changes
            // the results. Contact values run from 20 to 28, always below the step, so each flight
            // time in the run is positive and each rate finite.
            times << quint32(100 + 50 * k + (k % 3) * 5);
            gcts << 20.0 + (k * 7) % 9;
        }
        // Each foot's contact j at device sample number 10 j, its time in the time track.
        for (int side = 0; side < 2; ++side) {
            const quint64 foot = side == 0 ? kLeft : kRight;
            QList<quint32> at;
            QList<double> value, time;
            for (int k = side; k < 20; k += 2) {
                // Both feet use the same device numbers 0, 10, ..., 90, so these say nothing about
                // the order of the contacts. The kit tracks can only come out right when contacts
                // are placed by the values of the time track.
                at << quint32(10 * (k / 2));
                value << gcts.at(k);
                time << times.at(k);
            }
            f.addScalarTrack(foot, Track::DSP_GROUND_CONTACT_TIME, at, value);
            f.addScalarTrack(foot, Track::DSP_GROUND_CONTACT_TIME_TIME, at, time);
            // The second form: the left foot only, twice the values.
            if (side == 0) {
                QList<double> doubled;
                for (double v : value)
                    doubled << 2 * v;
                f.addScalarTrack(foot, Track::DSP_GROUND_CONTACT_TIME_V2, at, doubled);
                f.addScalarTrack(foot, Track::DSP_GROUND_CONTACT_TIME_TIME_V2, at, time);
            }
        }
        f.measurement()->setAttribute(kRunStart, measurementStart(f).addMSecs(2000));
        f.measurement()->setAttribute(kRunStop, measurementStart(f).addMSecs(9500));
        // All four splits fall on left contacts (2, 6, 12 and 16), so the contacts at 400 and 700
        // must count in the intervals on both sides.
        const QList<quint32> splits = {210, 400, 700, 905};
        QMap<quint32, QVariantMap> marks;
        for (quint32 s : splits)
            marks.insert(s, {{QStringLiteral("lap"), s}});
        f.addMapTrack(kKit, Track::USER_TAG_ONE, marks);
        QVERIFY(r->kit->isProcessingNeeded(ProcessorController::KKolmProcessor));
        // Loaded as a measurement opened for processing is: a first load from
        // the pool would hand its lists to this thread only after the run.
        quelto::test::flushStorageThreads();
        f.measurement()->loadMeasurementDataFromDisk();
        quelto::test::flushStorageThreads();
        QCoreApplication::processEvents();
        QVERIFY(f.track(kLeft, Track::DSP_GROUND_CONTACT_TIME_TIME));
        QVERIFY(f.track(kKit, Track::USER_TAG_ONE));

        // Contacts 2 .. 16 lie in the run (210 .. 905; 950 is its last sample).
        Samples left, right, leftV2, rates, flights;
        // Contact 1 at 155 lies before sample 200 and contact 17 at 960 after 950, so both are
        // trimmed away. Even contacts are left, odd ones right.
        for (int k = 2; k <= 16; ++k) {
            (k % 2 == 0 ? left : right).insert(times.at(k), gcts.at(k));
            if (k % 2 == 0)
                leftV2.insert(times.at(k), 2 * gcts.at(k));
            // Contact 2 has no partner left after trimming, so results begin at contact 3: 25 at
            // 210 and 23 at 250 give starts 185 and 227, a rate of 1000/42 and a flight of 40 - 23
            // = 17.
            if (k > 2) {
                rates.insert(times.at(k), 1000.0 / ((times.at(k) - gcts.at(k)) - (times.at(k - 1) - gcts.at(k - 1))));
                flights.insert(times.at(k), (times.at(k) - times.at(k - 1)) - gcts.at(k));
            }
        }

        // The context object lives on the test thread, so the queued slots run there and
        // signalOrder is never touched by the pool thread.
        QObject context;
        QStringList signalOrder;
        connect(
            r->p.get(), &Processor::processingStarted, &context, [&] { signalOrder << "started"; },
            Qt::QueuedConnection);
        connect(
            r->p.get(), &Processor::AllProcessingsDone, &context, [&] { signalOrder << "done"; }, Qt::QueuedConnection);
        QThreadPool::globalInstance()->start([&] { r->p->startProcessing(); });
        QThreadPool::globalInstance()->waitForDone();
        // waitForDone blocks this thread without running its events, so the queued signals arrive
        // only now, while QTRY_COMPARE spins the event loop.
        QTRY_COMPARE(signalOrder, (QStringList{"started", "done"}));
        quelto::test::flushStorageThreads();

        QCOMPARE(f.scalars(kKit, Track::DSP_GROUND_CONTACT_TIME_LEFT), left);
        QVERIFY2(f.scalars(kKit, Track::DSP_GROUND_CONTACT_TIME_RIGHT) == right,
                 qPrintable(describe(f.scalars(kKit, Track::DSP_GROUND_CONTACT_TIME_RIGHT)) + " / " + describe(right)));
        QCOMPARE(f.scalars(kKit, Track::DSP_GROUND_CONTACT_TIME_LEFT_V2), leftV2);
        // The second form was recorded by the left foot only, so no right track may be made up for
        // it.
        QVERIFY(!f.track(kKit, Track::DSP_GROUND_CONTACT_TIME_RIGHT_V2));
        for (quint64 foot : {kLeft, kRight}) {
            Track* q = f.track(foot, Track::DSP_QUAT_MAHONY);
            QVERIFY(q);
            // One orientation per raw sample over the full 10 s: unlike the contact tracks, this
            // one is not cut down to the run.
            QCOMPARE(q->getNumberOfSamples(), quint64(1000));
        }
        QCOMPARE(f.scalars(kKit, Track::DSP_STRIDE_RATE), rates);
        QCOMPARE(f.scalars(kKit, Track::DSP_FLIGHT_TIME), flights);
        // Rates are averaged over 4 values and flight times over 8. Contacts lie at most 55 apart,
        // under the spacing of 100, so no gap is found and the labels are shifted back.
        const Samples rateFiltered = centredRunningAverage(rates, 4, 100);
        QCOMPARE(f.scalars(kKit, Track::DSP_STRIDE_RATE_FILTERED), rateFiltered);
        QCOMPARE(f.scalars(kKit, Track::DSP_FLIGHT_TIME_FILTERED), centredRunningAverage(flights, 8, 100));

        // Computes one expected row from the trimmed contacts and the filtered rates, not the raw
        // rates, with both interval ends included.
        const auto averagesOver = [&](quint32 from, quint32 to) {
            QList<double> l, rr, rate;
            for (auto it = left.cbegin(); it != left.cend(); ++it)
                if (it.key() >= from && it.key() <= to)
                    l << it.value();
            for (auto it = right.cbegin(); it != right.cend(); ++it)
                if (it.key() >= from && it.key() <= to)
                    rr << it.value();
            for (auto it = rateFiltered.cbegin(); it != rateFiltered.cend(); ++it)
                if (it.key() >= from && it.key() <= to)
                    rate << it.value();
            return QList<double>{0.5 * (mean(l) + mean(rr)), mean(l), mean(rr), double(rate.size()), mean(rate)};
        };
        QMap<quint32, QList<double>> expected{{0, averagesOver(210, 905)}};
        // Four splits make three intervals, stored at 210, 400 and 700. The last split only closes
        // an interval and gets no row of its own.
        for (int i = 0; i + 1 < splits.size(); ++i)
            expected.insert(splits.at(i), averagesOver(splits.at(i), splits.at(i + 1)));
        const auto averages = vectors(f, kKit, Track::DSP_SPLIT_BASED_AVERAGES);
        QCOMPARE(averages.keys(), expected.keys());
        // Sums may be rounded differently depending on how they are formed, hence a tolerance
        // instead of exact equality. value(c) returns 0 beyond the end, so a short vector fails
        // the comparison rather than reading out of range.
        for (auto it = expected.cbegin(); it != expected.cend(); ++it)
            for (int c = 0; c < 5; ++c)
                QVERIFY2(std::fabs(averages.value(it.key()).value(c) - it.value().at(c)) < 1e-9,
                         qPrintable(QString("%1/%2").arg(it.key()).arg(c)));
        QVERIFY(!r->kit->isProcessingNeeded(ProcessorController::KKolmProcessor));

        // Done by this version: a second run changes no file.
        const auto before = sessionFiles();
        // Guards the comparison below, which would also hold between two empty listings.
        QVERIFY(before.size() > 10);
        signalOrder.clear();
        QThreadPool::globalInstance()->start([&] { r->p->startProcessing(); });
        QThreadPool::globalInstance()->waitForDone();
        // Both signals must come again even though the kit needs no work, so that a caller waiting
        // for the end is not left waiting.
        QTRY_COMPARE(signalOrder, (QStringList{"started", "done"}));
        quelto::test::flushStorageThreads();
        QCOMPARE(sessionFiles(), before);
    }

    // Kits of other editions and kits done are left alone.
    void onlyKolmKitsThatNeedIt()
    {
        auto r = rig();
        ProcessingFixture& f = *r->f;
        f.addKit(0x77, QStringLiteral("plain"));
        // Both feet have contacts that would give a stride rate, so the absence of that track
        // shows the kit was skipped for being marked as processed.
        addContacts(f, Track::DSP_GROUND_CONTACT_TIME_LEFT, {{1000, 200}, {2000, 210}});
        addContacts(f, Track::DSP_GROUND_CONTACT_TIME_RIGHT, {{1500, 190}});
        r->kit->setIsProcessed(ProcessorController::KKolmProcessor);
        QSignalSpy done(r->p.get(), &Processor::AllProcessingsDone);
        // Called directly on the test thread, so the spy already holds the signal when the call
        // returns and no event loop is needed.
        r->p->startProcessing();
        QCOMPARE(done.count(), 1);
        QVERIFY(!f.track(kKit, Track::DSP_STRIDE_RATE));
        QVERIFY(!f.track(0x77, Track::DSP_STRIDE_RATE));
    }
};

QUELTO_TEST_CLASS(KolmProcessorTest)

} // namespace QUELTO_TEST_FILE

#include "tst_KolmProcessor.moc"
