// Measurements: the record written and read back, and a measurement's data
// saved, unloaded and loaded again on the global thread pool, then read.
//
// Figures: record write and read (µs, bytes); for 3 devices with one
// 300000-sample scalar track and one 100000-sample vector track each, the
// parallel save, the unload, the parallel load of the lists and a full read
// of every sample (ms each).
#include "BenchEnvironment.h"

#include "Datalayer/Measurement.h"
#include "QueltoFactory.h"
#include "Datalayer/Track.h"
#include "Datalayer/TrackList.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QDataStream>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QLoggingCategory>
#include <QThread>
#include <QThreadPool>
#include <QTimer>
#include <benchmark/benchmark.h>

namespace {

void fillRecord(Measurement& m)
{
    m.setLabel("Benchmark run");
    m.setStartTime(QDateTime(QDate(2020, 1, 1), QTime(8, 0)));
    m.setStopTime(QDateTime(QDate(2020, 1, 8), QTime(8, 0)));
    QVariantMap plotters;
    for (int device = 0; device < 16; ++device) {
        m.addDeviceToMeasurement(0x1000 + device);
        m.addUploadedDevice(0x1000 + device);
        m.setStartAddress(0x1000 + device, 0x100);
        m.setStopAddress(0x1000 + device, 0x1FFFF);
        m.setLastUploadAddress(0x1000 + device, 0x1FFFF);
        plotters.insert(QString::number(0x1000 + device, 16),
                        QVariantMap{{"acc", true}, {"gyr", false}, {"order", QVariantList{1, 2, 3}}});
    }
    m.setAttribute("DevicePlotters", plotters);
    for (int i = 0; i < 4; ++i)
        m.addVideoMapping(QUrl::fromLocalFile(QString("/videos/camera%1.mp4").arg(i)));
}

void BM_RecordWrite(benchmark::State& state)
{
    Measurement m(nullptr, 0x5a0c1e);
    fillRecord(m);
    qint64 bytes = 0;
    for (auto _ : state) {
        QBuffer buffer;
        buffer.open(QIODevice::WriteOnly);
        QDataStream out(&buffer);
        Storable::prepareStream(out);
        m.saveToStream(out);
        bytes = buffer.size();
        benchmark::DoNotOptimize(bytes);
    }
    state.counters["bytes"] = double(bytes);
}
BENCHMARK(BM_RecordWrite)->Unit(benchmark::kMicrosecond);

void BM_RecordRead(benchmark::State& state)
{
    Measurement m(nullptr, 0x5a0c1e);
    fillRecord(m);
    QBuffer written;
    written.open(QIODevice::WriteOnly);
    QDataStream out(&written);
    Storable::prepareStream(out);
    m.saveToStream(out);
    const QByteArray bytes = written.data();
    for (auto _ : state) {
        QBuffer buffer;
        buffer.setData(bytes);
        buffer.open(QIODevice::ReadOnly);
        QDataStream in(&buffer);
        Storable::prepareStream(in);
        Measurement target(nullptr, 0);
        Storable* created = nullptr;
        benchmark::DoNotOptimize(target.tryLoadFromStream(in, true, &created));
    }
    state.counters["bytes"] = double(bytes.size());
}
BENCHMARK(BM_RecordRead)->Unit(benchmark::kMicrosecond);

const QList<quint64> kDevices{0xa1, 0xb2, 0xc3};
constexpr quint32 kScalarSamples = 300000;
constexpr quint32 kVectorSamples = 100000;

void buildData(quint64 id)
{
    Measurement m(nullptr, id);
    for (quint64 device : kDevices) {
        m.addDeviceToMeasurement(device);
        Track* scalar = m.AddTrackFromID(device, Track::MS5637_PRESS, 0);
        for (quint32 n = 0; n < kScalarSamples; ++n)
            scalar->addScalarSample(n, n * 0.5);
        Track* vector = m.AddTrackFromID(device, Track::MPU9250_ACC_XYZ_RAW, 0);
        for (quint32 n = 0; n < kVectorSamples; ++n)
            vector->AddVectorSample(n, QList<double>{double(n), 1.0, -1.0});
    }
    m.saveAllTrackLists();
    m.unloadAllData();
}

// Runs the event loop until the measurement announces its loaded lists.
void loadAndWait(Measurement& m)
{
    QEventLoop loop;
    QObject::connect(&m, &Measurement::loadedMeasurementDataFromDisk, &loop, &QEventLoop::quit,
                     Qt::QueuedConnection);
    m.parallelLoadMeasurementDataFromDisk();
    loop.exec();
}

void BM_ParallelSaveUnloadLoadRead(benchmark::State& state)
{
    const quint64 id = 0xbe7c4;
    buildData(id);
    double saveMs = 0, unloadMs = 0, loadMs = 0, readMs = 0;
    for (auto _ : state) {
        Measurement m(nullptr, id);
        loadAndWait(m);
        QElapsedTimer timer;

        timer.start();
        quint64 samples = 0;
        for (quint64 device : kDevices) {
            Track* scalar = m.getDeviceTrack(device, Track::MS5637_PRESS);
            for (quint32 from = 0; from < kScalarSamples; from += 100000) {
                scalar->requestData(from, from + 99999);
                samples += quint64(scalar->getScalarSamplePairs(from, from + 99999).first.size());
                scalar->releaseData(from, from + 99999);
            }
            Track* vector = m.getDeviceTrack(device, Track::MPU9250_ACC_XYZ_RAW);
            vector->requestData(0, kVectorSamples - 1);
            samples += quint64(vector->getVectorSamplePairs(0, kVectorSamples - 1).first.size());
            vector->releaseData(0, kVectorSamples - 1);
        }
        readMs += timer.nsecsElapsed() / 1e6;
        benchmark::DoNotOptimize(samples);

        timer.restart();
        m.parallelSaveMeasurementData();
        QThreadPool::globalInstance()->waitForDone();
        saveMs += timer.nsecsElapsed() / 1e6;

        timer.restart();
        m.unloadAllData();
        unloadMs += timer.nsecsElapsed() / 1e6;

        Measurement again(nullptr, id);
        timer.restart();
        loadAndWait(again);
        loadMs += timer.nsecsElapsed() / 1e6;
        again.unloadAllData();
    }
    const double runs = double(state.iterations());
    state.counters["read_ms"] = readMs / runs;
    state.counters["save_ms"] = saveMs / runs;
    state.counters["unload_ms"] = unloadMs / runs;
    state.counters["load_ms"] = loadMs / runs;
}
BENCHMARK(BM_ParallelSaveUnloadLoadRead)->Unit(benchmark::kMillisecond)->Iterations(3);

} // namespace

int main(int argc, char** argv)
{
    quelto::bench::prepareEnvironment();
    QCoreApplication app(argc, argv);
    // The storage model logs every chunk and lock at debug level.
    QLoggingCategory::setFilterRules(QStringLiteral("*.debug=false"));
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
