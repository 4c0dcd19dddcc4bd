// Exports: the generic exporter's non-sparse export of one device with 10
// scalar tracks, read from their chunk files.
//
// Figures per length (500,000 and 1,000,000 samples per track), without and
// with the sample-time column: rows per second, MB/s written, the peak
// resident memory during the export (it must not grow with the length:
// finished chunks are released), the chunks still loaded afterwards out of
// all chunks, and the export beside two baselines of the same run: a raw
// write of the same bytes with one fdatasync, and the same rows formatted by
// plain fprintf from the values (with one fdatasync), which must give the
// export's bytes. Every row is read back and checked. Goals: 300,000 rows/s
// and at most 3 times the fprintf rows. Each case runs in a process of its own.
//
// The MERLA dashboard's summary and heart-rate histogram over 7 days of
// 2-second samples (302,400), read as the screens read them: the measurement
// written to disk, opened again with no chunk in memory before every call.
// ms per call on the calling (GUI) thread, beside a plain read of the same
// heart-rate range from disk (ratio).
#include "BenchEnvironment.h"

#include "Datalayer/Exporters/Exporter.h"
#include "Datalayer/Measurement.h"
#include "Datalayer/MerlaKit.h"
#include "Datalayer/MerlaKitModel.h"
#include "Datalayer/Track.h"
#include "Datalayer/TrackList.h"
#include "QueltoFactory.h"
#include "QueltoHelper.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QLoggingCategory>
#include <QThread>
#include <QThreadPool>
#include <benchmark/benchmark.h>
#include <QJsonObject>
#include <QJsonValue>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <malloc.h>
#include <unistd.h>

namespace {

constexpr quint64 kDevice = 0xa1;
const QList<Track::TrackIDs> kTracks{Track::MPU9250_ACC_X_RAW, Track::MPU9250_ACC_Y_RAW, Track::MPU9250_ACC_Z_RAW,
                                     Track::MPU9250_GYR_X_RAW, Track::MPU9250_GYR_Y_RAW, Track::MPU9250_GYR_Z_RAW,
                                     Track::MPU9250_MAG_X_RAW, Track::MPU9250_MAG_Y_RAW, Track::MPU9250_MAG_Z_RAW,
                                     Track::MS5637_PRESS};

double value(int track, quint32 n)
{
    return n * 0.25 + track; // exact in 4 decimals
}

void loadAndWait(Measurement& m)
{
    QEventLoop loop;
    QObject::connect(&m, &Measurement::loadedMeasurementDataFromDisk, &loop, &QEventLoop::quit, Qt::QueuedConnection);
    m.parallelLoadMeasurementDataFromDisk();
    loop.exec();
}

// The file holds the meta block, the header and one row per sample number
// with every track's value.
bool checkExport(const QByteArray& bytes, quint32 samples, bool sampleTime)
{
    const QList<QByteArray> lines = bytes.split('\n');
    // 8 meta lines, the header, the rows, and the empty rest after the last CR LF.
    if (lines.size() != int(samples) + 10)
        return false;
    const int first = sampleTime ? 4 : 3;
    for (quint32 n = 0; n < samples; ++n) {
        const QList<QByteArray> cells = lines.at(int(n) + 9).split('\t');
        if (cells.size() != first + kTracks.size() + 1 || cells.at(0).toUInt() != n)
            return false;
        for (int t = 0; t < kTracks.size(); ++t) {
            if (cells.at(first + t) != QByteArray::number(value(t, n), 'f', 4))
                return false;
        }
    }
    return true;
}

// The baseline: the bytes before the first row copied, then every row
// formatted by fprintf from its numbers (the start's wall clock plus the
// row's time, at the start's fixed offset: no zone changes on the bench's
// day), one fdatasync. Seconds, or negative on a failure.
double fprintfRows(const QString& path, const QByteArray& head, const QDateTime& start, quint32 samples,
                   quint32 rate, bool sampleTime)
{
    const qint64 wallStartMs = start.toMSecsSinceEpoch() + qint64(start.offsetFromUtc()) * 1000;
    QElapsedTimer timer;
    timer.start();
    FILE* file = std::fopen(QFile::encodeName(path).constData(), "wb");
    if (!file)
        return -1;
    std::fwrite(head.constData(), 1, size_t(head.size()), file);
    for (quint32 n = 0; n < samples; ++n) {
        std::fprintf(file, "%u\t", n);
        if (sampleTime) {
            const qint64 ms = wallStartMs + qint64(n) * 1000 / rate;
            const time_t secs = time_t(ms / 1000);
            struct tm fields;
            gmtime_r(&secs, &fields);
            std::fprintf(file, "%02d:%02d:%02d.%03d\t", fields.tm_hour, fields.tm_min, fields.tm_sec, int(ms % 1000));
        }
        const time_t secs = time_t(wallStartMs / 1000 + n / rate);
        struct tm fields;
        gmtime_r(&secs, &fields);
        std::fprintf(file, "%u\t%02d.%02d.%02d %02d:%02d:%02d\t", n / rate, fields.tm_mday, fields.tm_mon + 1,
                     fields.tm_year % 100, fields.tm_hour, fields.tm_min, fields.tm_sec);
        for (int t = 0; t < kTracks.size(); ++t)
            std::fprintf(file, "%.4f\t", value(t, n));
        std::fputs("\r\n", file);
    }
    const bool ok = std::fflush(file) == 0 && ::fdatasync(fileno(file)) == 0;
    if (std::fclose(file) != 0 || !ok)
        return -1;
    return timer.nsecsElapsed() / 1e9;
}

void BM_GenericNonSparseExport(benchmark::State& state)
{
    const auto samples = quint32(state.range(0));
    const bool sampleTime = state.range(1) != 0;
    QueltoHelper::getInstance()->setSetting(QStringLiteral("Exporter/exportSampleTime"), sampleTime);
    const QDateTime startTime(QDate(2020, 1, 1), QTime(8, 0));
    double exportSeconds = 0, rawSeconds = 0, fprintfSeconds = 0, bytesWritten = 0, peakMiB = 0, loadedAfter = 0,
           chunks = 0;
    for (auto _ : state) {
        const quint64 id = quelto::bench::uniqueId();
        {
            Measurement m(nullptr, id);
            m.setLabel(QStringLiteral("Bench"));
            m.setSamplingRate(100);
            m.setStartTime(startTime);
            m.addDeviceToMeasurement(kDevice);
            for (int t = 0; t < kTracks.size(); ++t) {
                Track* track = m.AddTrackFromID(kDevice, kTracks.at(t), 0);
                for (quint32 n = 0; n < samples; ++n)
                    track->addScalarSample(n, value(t, n));
            }
            m.saveToDisk();
            m.parallelSaveMeasurementData();
            QThreadPool::globalInstance()->waitForDone();
            m.unloadAllData();
        }
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);

        Measurement again(nullptr, id);
        again.setLabel(QStringLiteral("Bench"));
        again.setSamplingRate(100);
        again.setStartTime(startTime);
        loadAndWait(again);
        const QString folder = QueltoHelper::getInstance()->getExportPath();
        QDir(folder).removeRecursively();

        // The samples written above were freed; hand their pages back so the
        // peak below is the export's own.
        malloc_trim(0);
        quelto::bench::resetPeakRss();
        QElapsedTimer timer;
        timer.start();
        Exporter exporter(nullptr, &again);
        if (!exporter.ExportAllTracks(kDevice)) {
            state.SkipWithError("export failed");
            return;
        }
        exportSeconds += timer.nsecsElapsed() / 1e9;
        peakMiB = qMax(peakMiB, quelto::bench::peakRssMiB());

        TrackList* list = again.getTrackListConst(kDevice);
        chunks = 0;
        loadedAfter = 0;
        for (Track* track : list->getAllTracks()) {
            chunks += track->getTrackChunks().size();
            loadedAfter += track->getLoadedTrackChunks().size();
        }

        const QStringList files = QDir(folder).entryList({QStringLiteral("*.csv")}, QDir::Files);
        QFile file(folder + files.value(0));
        if (files.size() != 1 || !file.open(QIODevice::ReadOnly)) {
            state.SkipWithError("no export file");
            return;
        }
        const QByteArray bytes = file.readAll();
        if (!checkExport(bytes, samples, sampleTime)) {
            state.SkipWithError("export differs from the samples");
            return;
        }
        bytesWritten = double(bytes.size());
        const QString rawFolder = quelto::bench::sharedFolder() + "/raw_" + QString::number(id, 16);
        const double raw = quelto::bench::rawWriteFiles(rawFolder, {bytes});
        QList<QByteArray> back;
        if (raw < 0 || quelto::bench::rawReadFiles(rawFolder, 1, &back) < 0 || back.value(0) != bytes) {
            state.SkipWithError("raw baseline failed");
            return;
        }
        QDir(rawFolder).removeRecursively();
        rawSeconds += raw;

        // The head is everything before the first row: the meta block and the header.
        int head = 0;
        for (int line = 0; line < 9; ++line)
            head = bytes.indexOf('\n', head) + 1;
        const QString plainPath = quelto::bench::sharedFolder() + "/fprintf_" + QString::number(id, 16);
        const double plain = fprintfRows(plainPath, bytes.left(head), startTime, samples, 100, sampleTime);
        QFile plainFile(plainPath);
        if (plain < 0 || !plainFile.open(QIODevice::ReadOnly) || plainFile.readAll() != bytes) {
            state.SkipWithError("the fprintf rows differ from the export");
            return;
        }
        plainFile.remove();
        fprintfSeconds += plain;
        again.unloadAllData();
    }
    const double runs = double(state.iterations());
    state.counters["rows_per_s"] = samples * runs / exportSeconds;
    state.counters["MB_per_s"] = bytesWritten * runs / exportSeconds / quelto::bench::kMB;
    state.counters["MB_written"] = bytesWritten / quelto::bench::kMB;
    state.counters["peak_rss_MiB"] = peakMiB;
    state.counters["chunks"] = chunks;
    state.counters["chunks_loaded_after"] = loadedAfter;
    state.counters["chunks_released"] = chunks - loadedAfter; // every chunk was read for its rows
    state.counters["export_ms"] = exportSeconds * 1e3 / runs;
    state.counters["raw_write_ms"] = rawSeconds * 1e3 / runs;
    state.counters["ratio_to_raw"] = exportSeconds / rawSeconds;
    state.counters["fprintf_ms"] = fprintfSeconds * 1e3 / runs;
    state.counters["ratio_to_fprintf"] = exportSeconds / fprintfSeconds;
    std::printf("%u rows%s: %.0f rows/s, export %.0f ms; plain write %.0f ms (ratio %.1f); fprintf rows %.0f ms "
                "(ratio %.2f)\n",
                samples, sampleTime ? " with sample time" : "", samples * runs / exportSeconds,
                exportSeconds * 1e3 / runs, rawSeconds * 1e3 / runs, exportSeconds / rawSeconds,
                fprintfSeconds * 1e3 / runs, exportSeconds / fprintfSeconds);
}
// Samples per track; 1: with the sample-time column.
BENCHMARK(BM_GenericNonSparseExport)
    ->Args({500000, 0})
    ->Args({1000000, 0})
    ->Args({500000, 1})
    ->Args({1000000, 1})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

constexpr quint64 kHip = 0xa1;
constexpr quint64 kKitId = 0x5;

// 7 days at 64 Hz with a heart rate every 2 s (128 samples) and one daily
// statistics sample per day just after midnight.
void fillSevenDays(Measurement& m, quint32* hrSamples, double* hrInBins)
{
    const QDateTime start(QDate(2021, 3, 1), QTime(0, 0, 0));
    m.setMeasurementType(1); // MERLA: 64 Hz
    m.setStartTime(start);
    m.setStopTime(start.addDays(7));
    m.addDeviceToMeasurement(kHip);
    Track* hr = m.AddTrackFromID(kHip, Track::DSP_MERLA_HEARTRATE_AVG_2s, 0);
    const quint32 count = 7 * 24 * 3600 / 2;
    double inBins = 0;
    for (quint32 i = 0; i < count; ++i) {
        const double v = 30 + (i % 200); // 30..229 bpm
        hr->addScalarSample(i * 128, v);
        if (v >= 40 && v < 205)
            inBins += 1;
    }
    Track* daily = m.AddTrackFromID(kHip, Track::DSP_MERLA_DAILY_STAT, 0);
    QList<double> day;
    for (int c = 0; c < qMax(1, daily->getVectorLength()); ++c)
        day << c + 1;
    for (int d = 1; d <= 7; ++d)
        daily->AddVectorSample(quint32((d * 86400 + 5) * 64), day);
    *hrSamples = count;
    *hrInBins = inBins / count;
}

// Opens a measurement as the screens find it: its track lists loaded from
// disk, no chunk in memory, so the call reads the chunk files.
void openFromDisk(Measurement& m)
{
    m.unloadAllData();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    loadAndWait(m);
}

void BM_MerlaDashboard(benchmark::State& state)
{
    const bool summary = state.range(0) == 0;
    const quint64 id = quelto::bench::uniqueId();
    quint32 hrSamples = 0;
    double inBins = 0;
    {
        Measurement written(nullptr, id);
        fillSevenDays(written, &hrSamples, &inBins);
        written.saveToDisk();
        written.parallelSaveMeasurementData();
        QThreadPool::globalInstance()->waitForDone();
        written.unloadAllData();
    }
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    Measurement m(nullptr, id);
    m.setMeasurementType(1);
    m.setStartTime(QDateTime(QDate(2021, 3, 1), QTime(0, 0, 0)));
    m.setStopTime(m.getStartTime().addDays(7));
    MerlaKitModel model(nullptr, nullptr, false);
    MerlaKit kit(kKitId);
    kit.setKitAttribute(MerlaKit::ATTR_KIT_NAME, QStringLiteral("Bench"));
    kit.setKitAttribute(MerlaKit::ATTR_HIP_SERIAL, QStringLiteral("a1"));
    kit.setKitAttribute(MerlaKit::ATTR_RESTING_HR_USER, 57);
    model.addKit(&kit);

    double callSeconds = 0, readSeconds = 0, chunksRead = 0;
    for (auto _ : state) {
        openFromDisk(m);
        Track* hr = m.getDeviceTrack(kHip, Track::DSP_MERLA_HEARTRATE_AVG_2s);
        if (!hr || !hr->getLoadedTrackChunks().isEmpty()) {
            state.SkipWithError("measurement not opened from disk");
            break;
        }
        QElapsedTimer timer;
        timer.start();
        const QJsonObject result = summary ? model.getActivitiesSummary(&m, QStringLiteral("5"))
                                           : model.getHrHistogram(&m, QStringLiteral("a1"), 0, 0xFFFFFFFFu);
        callSeconds += timer.nsecsElapsed() / 1e9;
        chunksRead = hr->getTrackChunks().size();
        if (summary) {
            if (result.value("data").toObject().size() != 8 || result.value("samples").toObject().size() != 7) {
                state.SkipWithError("summary differs");
                break;
            }
        } else {
            double sum = 0;
            for (const QJsonValue& share : result)
                sum += share.toDouble();
            if (result.size() != 33 || std::abs(sum - inBins) > 1e-9) {
                state.SkipWithError("histogram differs");
                break;
            }
        }
        // Baseline: the plain read of the whole heart-rate range, from disk
        // as well.
        openFromDisk(m);
        hr = m.getDeviceTrack(kHip, Track::DSP_MERLA_HEARTRATE_AVG_2s);
        timer.restart();
        hr->requestData(0, 0xFFFFFFFFu);
        const QList<double> values = hr->getScalarSamplePairs(0, 0xFFFFFFFFu).second;
        hr->releaseData(0, 0xFFFFFFFFu);
        readSeconds += timer.nsecsElapsed() / 1e9;
        if (quint32(values.size()) != hrSamples) {
            state.SkipWithError("read differs");
            break;
        }
    }
    model.getDataList()->clear();
    m.unloadAllData();
    const double runs = double(state.iterations());
    state.counters["ms_per_call"] = callSeconds * 1e3 / runs;
    state.counters["read_ms"] = readSeconds * 1e3 / runs;
    state.counters["ratio_to_read"] = callSeconds / readSeconds;
    state.counters["hr_samples"] = hrSamples;
    state.counters["hr_chunk_files"] = chunksRead;
}
// 0: getActivitiesSummary, 1: getHrHistogram.
BENCHMARK(BM_MerlaDashboard)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(5);

} // namespace

int main(int argc, char** argv)
{
    const int ran = quelto::bench::runCasesInOwnProcesses(argc, argv);
    if (ran >= 0)
        return ran;
    quelto::bench::prepareEnvironment();
    QCoreApplication app(argc, argv);
    // The storage model logs every chunk and lock at debug level.
    QLoggingCategory::setFilterRules(QStringLiteral("*.debug=false"));
    QueltoHelper::getInstance()->setSetting(QStringLiteral("dateFormat"), QStringLiteral("dd.MM.yy"));
    QueltoHelper::getInstance()->setSetting(QStringLiteral("timeFormat"), QStringLiteral("hh:mm:ss"));
    auto* trackThread = new QThread;
    QueltoFactory::instance()->registerWorkerThread(trackThread, "TrackThread");
    trackThread->start();

    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();

    QThreadPool::globalInstance()->waitForDone();
    trackThread->quit();
    trackThread->wait();
    delete trackThread;
    return 0;
}
