// The host side of a flash upload: page answers as a link hands them on ->
// the page walker (frame matching, page parse, sample packets) -> samples in
// the chunks of the tracks -> tracks saved and released, over a generated
// recording of many thousand pages with a vector, a quaternion and scalars.
//
// Figures: pages/s, samples/s and MB/s of page data for the whole path and
// for its parts (packet parsing into tracks, storing the same samples without
// any bytes, frame matching alone), and the peak resident memory. The goal is 100 x the fastest link (USB full speed, about
// 1 MB/s): at least 100 MB/s, about 50000 pages/s.
#include "BenchEnvironment.h"
#include "Communication/Messages/ParseDataStream.h"
#include "Communication/Messages/UploadDataPages.h"
#include "Datalayer/FlashAddress.h"
#include "Datalayer/Track.h"
#include "Datalayer/TrackChunk.h"
#include "Datalayer/TrackList.h"
#include "QueltoHelper.h"
#include "support/FrameBuilder.h"
#include "support/SyntheticRecording.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QLoggingCategory>
#include <benchmark/benchmark.h>

#include <memory>

namespace {

constexpr quint64 kSerial = 0xB0B;
constexpr int kPages = 20000; // about 40 MB of page data
constexpr quint64 kPageBytes = 2048;

quint64 revisionWithCrc(quint64)
{
    return 180101120000ULL;
}

quint64 nextMeasurement = 0x7A00;

// A recording at 100 Hz: acceleration and orientation in every packet,
// pressure in every 4th, battery in every 64th.
const quelto::test::SyntheticRecording& recording()
{
    static quelto::test::SyntheticRecording* made = [] {
        auto* r = new quelto::test::SyntheticRecording(0x7A00, kSerial, 100);
        r->setTrailingCrc(true);
        r->addTrack(Track::MPU9250_ACC_XYZ_RAW, 1, 0, 7);
        r->addTrack(Track::MPU9250_FUS_Q_FUS, 1, 0, 7);
        r->addTrack(Track::MS5637_PRESS, 4, 4);
        r->addTrack(Track::GPIO_BATT_VOLT, 64, 2);
        r->generatePages(kPages);
        return r;
    }();
    return *made;
}

quint64 recordedSamples()
{
    quint64 n = 0;
    for (int t = 0; t < recording().tracks().size(); ++t)
        n += quint64(recording().sampleNumbers(t).size());
    return n;
}

// The device's tracks in the header's order, as the registry builds them.
std::unique_ptr<TrackList> makeTrackList(quint64 measurementId)
{
    std::unique_ptr<TrackList> list(new TrackList(kSerial, measurementId));
    for (const auto& trackDef : recording().tracks()) {
        Track* track = Track::constructFromID(trackDef.id);
        track->setTrackWidth(trackDef.headerWidth);
        track->setConfigIndex(trackDef.configIndex);
        track->setDeviceSerial(kSerial);
        track->setMeasurementId(measurementId);
        list->AddTrack(track, false);
    }
    return list;
}

// What the chunk registry does while a long upload runs: full chunks that no
// reader holds are released once saved.
void releaseIdle(TrackList* list)
{
    for (Track* track : list->getAllTracks()) {
        const QMap<quint32, TrackChunk*> loaded = track->getLoadedTrackChunks();
        int left = loaded.size();
        for (TrackChunk* chunk : loaded) {
            if (left <= 1)
                break;
            if (chunk->getUsageCount() == 0) {
                chunk->saveToDisk();
                track->releaseChunk(chunk);
                --left;
            }
        }
    }
}

void report(benchmark::State& state, quint64 pages, quint64 samples, double seconds)
{
    state.counters["pages_per_s"] = double(pages) / seconds;
    state.counters["samples_per_s"] = double(samples) / seconds;
    state.counters["MB_per_s"] = double(pages * kPageBytes) / 1048576.0 / seconds;
    state.counters["pages"] = double(pages);
    state.counters["samples"] = double(samples);
    state.counters["peak_rss_MB"] = quelto::bench::peakRssMB();
}

// The whole path, range by range, as the owner drives the walker: compose a
// range request, offer each page answer, reschedule; then save and release.
void BM_UploadWholePath(benchmark::State& state)
{
    const QList<QByteArray>& pages = recording().dataPages();
    const FlashAddress start(0, 10, 1);
    FlashAddress stop = start;
    stop.incrementAddressByPage(pages.size() - 1);
    for (auto _ : state) {
        state.PauseTiming();
        const quint64 measurementId = ++nextMeasurement;
        std::unique_ptr<TrackList> list = makeTrackList(measurementId);
        auto walker = std::make_unique<UploadDataPages>(kSerial, measurementId, start, stop);
        walker->DeviceTrackListChanged(kSerial, measurementId, list.get());
        quelto::bench::resetPeakRss();
        state.ResumeTiming();

        QElapsedTimer timer;
        timer.start();
        int page = 0;
        while (page < pages.size()) {
            walker->setIsARetry(false);
            const quint8 number = quint8(walker->Compose().at(5));
            // Each answer frame as the link's framing hands it on.
            do {
                const QByteArray frame = quelto::test::frame(number, "<SndFlashPage>", pages.at(page++));
                walker->tryToParse(frame);
            } while (walker->expectsMoreResponses() && page < pages.size());
            if (page % 4000 < 40)
                releaseIdle(list.get());
            if (walker->done() || walker->failed() || !walker->reschedule())
                break;
        }
        list->saveAllTracksToDisk();
        const double seconds = timer.nsecsElapsed() / 1e9;

        state.PauseTiming();
        quint64 stored = 0;
        for (Track* track : list->getAllTracks())
            stored += track->getNumberOfSamples();
        if (!walker->done() || stored != recordedSamples())
            state.SkipWithError("upload incomplete");
        report(state, quint64(page), stored, seconds);
        walker.reset();
        list->unloadData();
        list.reset();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_UploadWholePath)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

// The page parse alone: sample packets into tracks, no frames, no saving.
void BM_PacketParseOnly(benchmark::State& state)
{
    const QList<QByteArray>& pages = recording().dataPages();
    for (auto _ : state) {
        state.PauseTiming();
        const quint64 measurementId = ++nextMeasurement;
        std::unique_ptr<TrackList> list = makeTrackList(measurementId);
        ParseDataStream parser(kSerial, measurementId);
        parser.DeviceTrackListChanged(kSerial, measurementId, list.get());
        state.ResumeTiming();

        QElapsedTimer timer;
        timer.start();
        for (const QByteArray& page : pages)
            parser.ParsePacket(page, 0, page.size());
        const double seconds = timer.nsecsElapsed() / 1e9;

        state.PauseTiming();
        quint64 stored = 0;
        for (Track* track : list->getAllTracks())
            stored += track->getNumberOfSamples();
        report(state, quint64(pages.size()), stored, seconds);
        list->unloadData();
        list.reset();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_PacketParseOnly)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

// Storing the same samples alone, through the tracks' own adding calls,
// without any bytes: what the storage model costs of the path above.
void BM_SampleStoreOnly(benchmark::State& state)
{
    const quelto::test::SyntheticRecording& r = recording();
    // Decoded values laid out before timing, per track in sample order.
    QVector<QVector<quint32>> numbers;
    QVector<QVector<QList<double>>> values;
    for (int t = 0; t < r.tracks().size(); ++t) {
        numbers << QVector<quint32>();
        values << QVector<QList<double>>();
        for (quint32 n : r.sampleNumbers(t)) {
            numbers.last() << n;
            QList<double> v;
            for (qint64 raw : r.raw(t, n))
                v << double(raw);
            values.last() << v;
        }
    }
    for (auto _ : state) {
        state.PauseTiming();
        const quint64 measurementId = ++nextMeasurement;
        std::unique_ptr<TrackList> list = makeTrackList(measurementId);
        QList<Track*> tracks;
        for (const auto& trackDef : r.tracks())
            tracks << list->getTrackById(quint16(trackDef.id));
        state.ResumeTiming();

        QElapsedTimer timer;
        timer.start();
        quint64 stored = 0;
        for (int t = 0; t < tracks.size(); ++t) {
            Track* track = tracks.at(t);
            for (int i = 0; i < numbers.at(t).size(); ++i) {
                if (track->getType() == Vector)
                    track->AddVectorSample(numbers.at(t).at(i), values.at(t).at(i));
                else
                    track->addScalarSample(numbers.at(t).at(i), values.at(t).at(i).first());
                ++stored;
            }
        }
        const double seconds = timer.nsecsElapsed() / 1e9;

        state.PauseTiming();
        report(state, quint64(r.dataPages().size()), stored, seconds);
        list->unloadData();
        list.reset();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_SampleStoreOnly)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

// Matching the page answers alone: a walker without tracks (every packet
// finds no track), so what is left is framing, counters and progress.
void BM_PageFramesOnly(benchmark::State& state)
{
    const QList<QByteArray> pages = recording().dataPages().mid(0, 4000);
    QList<QByteArray> erased;
    for (int i = 0; i < pages.size(); ++i)
        erased << QByteArray(2048, char(0xFF));
    const FlashAddress start(0, 10, 1);
    FlashAddress stop = start;
    stop.incrementAddressByPage(erased.size() - 1);
    for (auto _ : state) {
        UploadDataPages walker(kSerial, 1, start, stop);
        QElapsedTimer timer;
        timer.start();
        int page = 0;
        while (page < erased.size()) {
            walker.setIsARetry(false);
            const quint8 number = quint8(walker.Compose().at(5));
            do {
                walker.tryToParse(quelto::test::frame(number, "<SndFlashPage>", erased.at(page++)));
            } while (walker.expectsMoreResponses() && page < erased.size());
            if (walker.done() || !walker.reschedule())
                break;
        }
        report(state, quint64(page), 0, timer.nsecsElapsed() / 1e9);
    }
}
BENCHMARK(BM_PageFramesOnly)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

int main(int argc, char** argv)
{
    quelto::bench::prepareEnvironment();
    QCoreApplication app(argc, argv);
    QLoggingCategory::setFilterRules(QStringLiteral("*.debug=false\n*.info=false"));
    ParseDataStream::setFirmwareRevisionSource(&revisionWithCrc);
    QueltoHelper::getInstance();
    recording();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
