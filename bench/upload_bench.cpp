// The host side of a flash upload: page answers as a link hands them on ->
// the page walker (frame matching, page parse, sample packets) -> samples in
// the chunks of the tracks -> tracks saved and released, over a generated
// recording of many thousand pages with a vector, a quaternion and scalars.
//
// Figures: pages/s, samples/s and MB/s (10^6 bytes) of page data for the
// whole path and for its parts (packet parsing into tracks, storing the same
// samples without any bytes, frame matching alone), each beside a raw
// baseline of the same run, and the peak resident memory (MiB). Each case runs
// in a process of its own and checks what was stored. The goal is 100 x the
// fastest link (USB full speed, about 1 MB/s): at least 100 MB/s.
#include "BenchEnvironment.h"
#include "Communication/Messages/ParseDataStream.h"
#include "Communication/Messages/UploadDataPages.h"
#include "Datalayer/FlashAddress.h"
#include "Datalayer/Track.h"
#include "Datalayer/TrackChunk.h"
#include "Datalayer/TrackList.h"
#include "Datalayer/VectorIndex.h"
#include "QueltoHelper.h"
#include "support/FrameBuilder.h"
#include "support/SyntheticRecording.h"

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QLoggingCategory>
#include <QQuaternion>
#include <benchmark/benchmark.h>

#include <memory>

namespace {

constexpr quint64 kSerial = 0xB0B;
constexpr int kPages = 20000; // about 41 MB of page data
constexpr quint64 kPageBytes = 2048;
constexpr int kRounds = 3; // the best of three, product and baseline alternating

quint64 revisionWithCrc(quint64)
{
    return 180101120000ULL;
}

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

QString measurementFolder(quint64 measurementId)
{
    return QueltoHelper::getInstance()->getDataPath() + QString::number(measurementId, 16);
}

// What the chunk registry does while a long upload runs: full chunks that no
// reader holds are released. They were saved when the next chunk started;
// the registry does not save them again.
void releaseIdle(TrackList* list)
{
    for (Track* track : list->getAllTracks()) {
        const QMap<quint32, TrackChunk*> loaded = track->getLoadedTrackChunks();
        int left = loaded.size();
        for (TrackChunk* chunk : loaded) {
            if (left <= 1)
                break;
            if (chunk->getUsageCount() == 0) {
                track->releaseChunk(chunk);
                --left;
            }
        }
    }
}

// Every stored sample of every track equals the recording, read chunk by
// chunk (from the files where the chunk was released); empty when so.
QString checkStored(TrackList* list, int pages)
{
    const quelto::test::SyntheticRecording& r = recording();
    for (int t = 0; t < r.tracks().size(); ++t) {
        Track* track = list->getTrackById(quint16(r.tracks().at(t).id));
        if (!track)
            return QStringLiteral("no track %1").arg(r.tracks().at(t).id, 0, 16);
        const QList<quint32> all = r.sampleNumbers(t);
        // The samples of the pages parsed: those up to the last number stored.
        const quint32 last = track->getMaxSampleNumber();
        int expectedCount = 0;
        while (expectedCount < all.size() && all.at(expectedCount) <= last)
            ++expectedCount;
        if (pages == kPages && expectedCount != all.size())
            return QStringLiteral("track %1: samples missing at the end").arg(r.tracks().at(t).id, 0, 16);
        int at = 0;
        const quint32 step = track->getMaxNumberOfSamplesPerChunk();
        for (quint64 from = 0; from <= last; from += step) {
            const quint32 to = quint32(qMin<quint64>(from + step - 1, last));
            track->requestData(quint32(from), to);
            QList<quint32> numbers;
            QList<QList<double>> values;
            if (track->getType() == Scalar) {
                const auto pairs = track->getScalarSamplePairs(quint32(from), to);
                numbers = pairs.first;
                for (double v : pairs.second)
                    values << QList<double>{v};
            } else {
                const auto pairs = track->getVectorSamplePairs(quint32(from), to);
                numbers = pairs.first;
                values = pairs.second;
            }
            track->releaseData(quint32(from), to);
            for (int i = 0; i < numbers.size(); ++i, ++at) {
                if (at >= expectedCount || numbers.at(i) != all.at(at))
                    return QStringLiteral("track %1: sample number %2 not recorded there")
                        .arg(r.tracks().at(t).id, 0, 16)
                        .arg(numbers.at(i));
                if (values.at(i) != recording().expectedValues(t, numbers.at(i), track))
                    return QStringLiteral("track %1 sample %2 differs")
                        .arg(r.tracks().at(t).id, 0, 16)
                        .arg(numbers.at(i));
            }
            releaseIdle(list);
        }
        if (at != expectedCount)
            return QStringLiteral("track %1: %2 samples stored, %3 recorded")
                .arg(r.tracks().at(t).id, 0, 16)
                .arg(at)
                .arg(expectedCount);
    }
    return QString();
}

// The baseline of the whole path: the same page bytes copied once and
// written into as many files as the upload saved, each with one fdatasync.
double rawCopyAndWrite(int files)
{
    const QList<QByteArray>& pages = recording().dataPages();
    QElapsedTimer timer;
    timer.start();
    QByteArray copy(int(pages.size() * kPageBytes), Qt::Uninitialized);
    char* p = copy.data();
    for (const QByteArray& page : pages) {
        memcpy(p, page.constData(), size_t(page.size()));
        p += page.size();
    }
    QList<QByteArray> contents;
    const int per = copy.size() / files + 1;
    for (int i = 0; i < files; ++i)
        contents << QByteArray::fromRawData(copy.constData() + i * per, qMin(per, copy.size() - i * per));
    const double copied = timer.nsecsElapsed() / 1e9;
    const QString folder = quelto::bench::sharedFolder() + "/raw_upload_" + QString::number(quelto::bench::uniqueId());
    const double written = quelto::bench::rawWriteFiles(folder, contents);
    QDir(folder).removeRecursively();
    return written < 0 ? -1 : copied + written;
}

void reportRate(benchmark::State& state, const char* name, quint64 bytes, double seconds)
{
    state.counters[name] = double(bytes) / quelto::bench::kMB / seconds;
}

// The whole path, range by range, as the owner drives the walker: compose a
// range request, offer each page answer as the link's framing hands it on,
// reschedule; then save. Beside it the raw baseline of the same run.
void BM_UploadWholePath(benchmark::State& state)
{
    const QList<QByteArray>& pages = recording().dataPages();
    const FlashAddress start(0, 10, 1);
    FlashAddress stop = start;
    stop.incrementAddressByPage(pages.size() - 1);
    // Frames built before timing; the walker's number is set into each as
    // the device would number it.
    QList<QByteArray> frames;
    for (const QByteArray& page : pages)
        frames << quelto::test::frame(0, "<SndFlashPage>", page);
    for (auto _ : state) {
        double best = 0;
        double bestRaw = 0;
        quint64 stored = 0;
        int files = 0;
        double peak = 0;
        double savedMB = 0;
        double bestRawSaved = 0;
        for (int round = 0; round < kRounds; ++round) {
            const quint64 measurementId = quelto::bench::uniqueId();
            std::unique_ptr<TrackList> list = makeTrackList(measurementId);
            auto walker = std::make_unique<UploadDataPages>(kSerial, measurementId, start, stop);
            walker->DeviceTrackListChanged(kSerial, measurementId, list.get());
            quelto::bench::resetPeakRss();

            QElapsedTimer timer;
            timer.start();
            int page = 0;
            while (page < pages.size()) {
                walker->setIsARetry(false);
                const char number = walker->Compose().at(5);
                do {
                    QByteArray& frame = frames[page++];
                    frame.data()[5] = number;
                    walker->tryToParse(frame);
                } while (walker->expectsMoreResponses() && page < pages.size());
                if (page % 4000 < 40)
                    releaseIdle(list.get());
                if (walker->done() || walker->failed() || !walker->reschedule())
                    break;
            }
            list->saveAllTracksToDisk();
            const double seconds = timer.nsecsElapsed() / 1e9;
            peak = qMax(peak, quelto::bench::peakRssMiB());

            if (!walker->done() || page != pages.size()) {
                state.SkipWithError("upload incomplete");
                return;
            }
            stored = 0;
            for (Track* track : list->getAllTracks())
                stored += track->getNumberOfSamples();
            qint64 fileBytes = 0;
            files = quelto::bench::filesBelow(measurementFolder(measurementId), &fileBytes);
            savedMB = fileBytes / quelto::bench::kMB;
            // A second baseline: the files the upload saved, byte for byte,
            // written raw into as many files with one fdatasync each; the
            // stored format is larger than the page data, so this bounds the
            // whole path from below on this disk.
            {
                QList<QByteArray> contents;
                QDirIterator it(measurementFolder(measurementId), QDir::Files, QDirIterator::Subdirectories);
                while (it.hasNext()) {
                    QFile file(it.next());
                    if (file.open(QIODevice::ReadOnly))
                        contents << file.readAll();
                }
                const QString folder =
                    quelto::bench::sharedFolder() + "/raw_saved_" + QString::number(quelto::bench::uniqueId());
                const double t = quelto::bench::rawWriteFiles(folder, contents);
                QDir(folder).removeRecursively();
                if (t < 0) {
                    state.SkipWithError("raw baseline failed");
                    return;
                }
                bestRawSaved = round == 0 ? t : qMin(bestRawSaved, t);
            }
            if (round == kRounds - 1) {
                const QString difference = checkStored(list.get(), kPages);
                if (!difference.isEmpty() || stored != recordedSamples()) {
                    state.SkipWithError(qPrintable("stored values differ: " + difference));
                    return;
                }
            }
            walker.reset();
            list->unloadData();
            list.reset();

            const double raw = rawCopyAndWrite(files);
            if (raw < 0) {
                state.SkipWithError("raw baseline failed");
                return;
            }
            best = round == 0 ? seconds : qMin(best, seconds);
            bestRaw = round == 0 ? raw : qMin(bestRaw, raw);
        }
        const quint64 bytes = quint64(pages.size()) * kPageBytes;
        state.SetIterationTime(best);
        reportRate(state, "MB_per_s", bytes, best);
        reportRate(state, "raw_MB_per_s", bytes, bestRaw);
        state.counters["time_ratio_to_raw"] = best / bestRaw;
        state.counters["pages_per_s"] = double(pages.size()) / best;
        state.counters["samples_per_s"] = double(stored) / best;
        state.counters["files_saved"] = files;
        state.counters["files_MB"] = savedMB;
        state.counters["time_ratio_to_raw_write_of_saved_files"] = best / bestRawSaved;
        // The upload's own peak: the recording and its frames are resident before it starts.
        state.counters["peak_rss_MiB"] = peak;
    }
}
BENCHMARK(BM_UploadWholePath)->Iterations(1)->Unit(benchmark::kMillisecond)->UseManualTime();

// The page parse alone: sample packets into tracks, no frames, and no chunk
// saved: only as many pages as fit into the first chunk of every track.
void BM_PacketParseOnly(benchmark::State& state)
{
    const quelto::test::SyntheticRecording& r = recording();
    // Pages whose samples stay below every track's chunk capacity.
    int pages = r.dataPages().size();
    {
        std::unique_ptr<TrackList> probe = makeTrackList(1);
        for (int t = 0; t < r.tracks().size(); ++t) {
            const quint32 capacity = probe->getTrackById(quint16(r.tracks().at(t).id))->getMaxNumberOfSamplesPerChunk();
            const double perPage = double(r.sampleNumbers(t).size()) / r.dataPages().size();
            pages = qMin(pages, int((capacity - 1) / perPage * 0.95));
        }
    }
    const QList<QByteArray> parsed = r.dataPages().mid(0, pages);
    for (auto _ : state) {
        double best = 0;
        double bestRaw = 0;
        quint64 stored = 0;
        for (int round = 0; round < kRounds; ++round) {
            const quint64 measurementId = quelto::bench::uniqueId();
            std::unique_ptr<TrackList> list = makeTrackList(measurementId);
            ParseDataStream parser(kSerial, measurementId);
            parser.DeviceTrackListChanged(kSerial, measurementId, list.get());

            QElapsedTimer timer;
            timer.start();
            for (const QByteArray& page : parsed)
                parser.ParsePacket(page, 0, page.size());
            const double seconds = timer.nsecsElapsed() / 1e9;

            if (quelto::bench::filesBelow(measurementFolder(measurementId)) != 0) {
                state.SkipWithError("a chunk was saved while parsing");
                return;
            }
            stored = 0;
            for (Track* track : list->getAllTracks())
                stored += track->getNumberOfSamples();
            if (round == kRounds - 1) {
                const QString difference = checkStored(list.get(), pages);
                if (!difference.isEmpty()) {
                    state.SkipWithError(qPrintable("stored values differ: " + difference));
                    return;
                }
            }
            list->unloadData();
            list.reset();

            // Baseline: the same bytes copied once.
            timer.restart();
            QByteArray copy(int(parsed.size() * kPageBytes), Qt::Uninitialized);
            char* p = copy.data();
            for (const QByteArray& page : parsed) {
                memcpy(p, page.constData(), size_t(page.size()));
                p += page.size();
            }
            benchmark::DoNotOptimize(copy.data());
            const double raw = timer.nsecsElapsed() / 1e9;
            best = round == 0 ? seconds : qMin(best, seconds);
            bestRaw = round == 0 ? raw : qMin(bestRaw, raw);
        }
        const quint64 bytes = quint64(parsed.size()) * kPageBytes;
        state.SetIterationTime(best);
        reportRate(state, "MB_per_s", bytes, best);
        reportRate(state, "copy_MB_per_s", bytes, bestRaw);
        state.counters["time_ratio_to_copy"] = best / bestRaw;
        state.counters["pages"] = parsed.size();
        state.counters["samples_per_s"] = double(stored) / best;
        state.counters["peak_rss_MiB"] = quelto::bench::peakRssMiB();
    }
}
BENCHMARK(BM_PacketParseOnly)->Iterations(1)->Unit(benchmark::kMillisecond)->UseManualTime();

// Storing the same samples alone, through the tracks' own adding calls,
// without any bytes: what the storage model costs of the path above (full
// chunks are saved as they fill, as in the upload).
void BM_SampleStoreOnly(benchmark::State& state)
{
    const quelto::test::SyntheticRecording& r = recording();
    // Decoded values laid out before timing, per track in sample order.
    QVector<QVector<quint32>> numbers;
    QVector<QVector<QList<double>>> values;
    quint64 total = 0;
    for (int t = 0; t < r.tracks().size(); ++t) {
        numbers << QVector<quint32>();
        values << QVector<QList<double>>();
        for (quint32 n : r.sampleNumbers(t)) {
            numbers.last() << n;
            QList<double> v;
            for (qint64 raw : r.raw(t, n))
                v << double(raw);
            values.last() << v;
            ++total;
        }
    }
    for (auto _ : state) {
        double best = 0;
        double bestRaw = 0;
        for (int round = 0; round < kRounds; ++round) {
            const quint64 measurementId = quelto::bench::uniqueId();
            std::unique_ptr<TrackList> list = makeTrackList(measurementId);
            QList<Track*> tracks;
            for (const auto& trackDef : r.tracks())
                tracks << list->getTrackById(quint16(trackDef.id));

            QElapsedTimer timer;
            timer.start();
            for (int t = 0; t < tracks.size(); ++t) {
                Track* track = tracks.at(t);
                for (int i = 0; i < numbers.at(t).size(); ++i) {
                    if (track->getType() == Vector)
                        track->AddVectorSample(numbers.at(t).at(i), values.at(t).at(i));
                    else
                        track->addScalarSample(numbers.at(t).at(i), values.at(t).at(i).first());
                }
            }
            const double seconds = timer.nsecsElapsed() / 1e9;
            quint64 stored = 0;
            for (Track* track : tracks)
                stored += track->getNumberOfSamples();
            if (stored != total) {
                state.SkipWithError("samples lost");
                return;
            }
            // Spot checks of the values: first and last sample of each track.
            for (int t = 0; t < tracks.size(); ++t) {
                for (const int i : {0, numbers.at(t).size() - 1}) {
                    const quint32 n = numbers.at(t).at(i);
                    const QList<double> expected = values.at(t).at(i);
                    Track* track = tracks.at(t);
                    track->requestData(n, n);
                    const QList<double> got = track->getType() == Vector
                                                  ? track->getVectorSamplePairs(n, n).second.value(0)
                                                  : QList<double>{track->getScalarSamplePairs(n, n).second.value(0)};
                    track->releaseData(n, n);
                    if (got != expected) {
                        state.SkipWithError("stored value differs");
                        return;
                    }
                }
            }
            list->unloadData();
            list.reset();

            // Baseline: the same numbers and values appended to flat arrays.
            timer.restart();
            QVector<quint32> flatNumbers;
            QVector<double> flatValues;
            for (int t = 0; t < numbers.size(); ++t) {
                for (int i = 0; i < numbers.at(t).size(); ++i) {
                    flatNumbers.append(numbers.at(t).at(i));
                    for (const double v : values.at(t).at(i))
                        flatValues.append(v);
                }
            }
            benchmark::DoNotOptimize(flatValues.data());
            const double raw = timer.nsecsElapsed() / 1e9;
            best = round == 0 ? seconds : qMin(best, seconds);
            bestRaw = round == 0 ? raw : qMin(bestRaw, raw);
        }
        state.SetIterationTime(best);
        state.counters["samples_per_s"] = double(total) / best;
        state.counters["time_ratio_to_flat_append"] = best / bestRaw;
        state.counters["peak_rss_MiB"] = quelto::bench::peakRssMiB();
    }
}
BENCHMARK(BM_SampleStoreOnly)->Iterations(1)->Unit(benchmark::kMillisecond)->UseManualTime();

// Matching the page answers alone: a walker without tracks (every packet
// finds no track), so what is left is framing, counters and progress.
void BM_PageFramesOnly(benchmark::State& state)
{
    constexpr int kFramePages = 4000;
    QList<QByteArray> frames;
    for (int i = 0; i < kFramePages; ++i)
        frames << quelto::test::frame(0, "<SndFlashPage>", QByteArray(2048, char(0xFF)));
    const FlashAddress start(0, 10, 1);
    FlashAddress stop = start;
    stop.incrementAddressByPage(kFramePages - 1);
    for (auto _ : state) {
        double best = 0;
        double bestRaw = 0;
        for (int round = 0; round < kRounds; ++round) {
            UploadDataPages walker(kSerial, 1, start, stop);
            QElapsedTimer timer;
            timer.start();
            int page = 0;
            while (page < kFramePages) {
                walker.setIsARetry(false);
                const char number = walker.Compose().at(5);
                do {
                    QByteArray& frame = frames[page++];
                    frame.data()[5] = number;
                    walker.tryToParse(frame);
                } while (walker.expectsMoreResponses() && page < kFramePages);
                if (walker.done() || !walker.reschedule())
                    break;
            }
            const double seconds = timer.nsecsElapsed() / 1e9;
            if (!walker.done() || walker.getPagesReceivedTotal() != quint32(kFramePages)) {
                state.SkipWithError("pages not all taken");
                return;
            }
            timer.restart();
            QByteArray copy;
            copy.reserve(kFramePages * frames.first().size());
            for (const QByteArray& frame : frames)
                copy.append(frame);
            benchmark::DoNotOptimize(copy.data());
            const double raw = timer.nsecsElapsed() / 1e9;
            best = round == 0 ? seconds : qMin(best, seconds);
            bestRaw = round == 0 ? raw : qMin(bestRaw, raw);
        }
        state.SetIterationTime(best);
        reportRate(state, "MB_per_s", quint64(kFramePages) * kPageBytes, best);
        state.counters["time_ratio_to_copy"] = best / bestRaw;
    }
}
BENCHMARK(BM_PageFramesOnly)->Iterations(1)->Unit(benchmark::kMillisecond)->UseManualTime();

} // namespace

int main(int argc, char** argv)
{
    const int ran = quelto::bench::runCasesInOwnProcesses(argc, argv);
    if (ran >= 0)
        return ran;
    quelto::bench::prepareEnvironment();
    QCoreApplication app(argc, argv);
    QLoggingCategory::setFilterRules(QStringLiteral("*.debug=false\n*.info=false"));
    ParseDataStream::setFirmwareRevisionSource(&revisionWithCrc);
    QueltoHelper::getInstance();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
