// Measurements: the record written and read back, and a measurement's data
// saved, unloaded and loaded again on the global thread pool, then read.
//
// Figures: record write and read (µs, bytes); for 3 devices with one
// 300000-sample scalar track and one 100000-sample vector track each, the
// samples added and saved, the unload, the parallel load of the lists and a
// full read of every sample, checked (ms each), the write and the read beside
// raw baselines of the same run. Each case runs in a process of its own.
#include "BenchEnvironment.h"

#include "Datalayer/Measurement.h"
#include "QueltoFactory.h"
#include "QueltoHelper.h"
#include "Datalayer/Track.h"
#include "Datalayer/TrackList.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QDataStream>
#include <QDir>
#include <QDirIterator>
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

double scalarValue(quint64 device, quint32 n)
{
    return n * 0.5 + double(device);
}

QList<double> vectorValue(quint64 device, quint32 n)
{
    return QList<double>{double(n), 1.0 + double(device), -1.0};
}

// Runs the event loop until the measurement announces its loaded lists.
void loadAndWait(Measurement& m)
{
    QEventLoop loop;
    QObject::connect(&m, &Measurement::loadedMeasurementDataFromDisk, &loop, &QEventLoop::quit, Qt::QueuedConnection);
    m.parallelLoadMeasurementDataFromDisk();
    loop.exec();
}

// Every sample of every track, read range by range as readers do; false when
// one is missing or differs. The values are checked outside the timed reads.
bool readAll(Measurement& m, double* seconds)
{
    *seconds = 0;
    QElapsedTimer timer;
    for (quint64 device : kDevices) {
        Track* scalar = m.getDeviceTrack(device, Track::MS5637_PRESS);
        Track* vector = m.getDeviceTrack(device, Track::MPU9250_ACC_XYZ_RAW);
        if (!scalar || !vector)
            return false;
        for (quint32 from = 0; from < kScalarSamples; from += 100000) {
            timer.start();
            scalar->requestData(from, from + 99999);
            const auto pairs = scalar->getScalarSamplePairs(from, from + 99999);
            scalar->releaseData(from, from + 99999);
            *seconds += timer.nsecsElapsed() / 1e9;
            if (pairs.first.size() != 100000)
                return false;
            for (int i = 0; i < pairs.first.size(); ++i)
                if (pairs.first.at(i) != from + quint32(i)
                    || pairs.second.at(i) != scalarValue(device, from + quint32(i)))
                    return false;
        }
        timer.start();
        vector->requestData(0, kVectorSamples - 1);
        const auto pairs = vector->getVectorSamplePairs(0, kVectorSamples - 1);
        vector->releaseData(0, kVectorSamples - 1);
        *seconds += timer.nsecsElapsed() / 1e9;
        if (pairs.first.size() != int(kVectorSamples))
            return false;
        for (int i = 0; i < pairs.first.size(); ++i)
            if (pairs.first.at(i) != quint32(i) || pairs.second.at(i) != vectorValue(device, quint32(i)))
                return false;
    }
    return true;
}

// For 3 devices: the samples added and saved (every sample reaches its chunk
// file), the unload, the parallel load of the lists and a read of every
// sample; the write and the read beside raw baselines of the same bytes in
// as many files (one fdatasync each).
void BM_ParallelSaveUnloadLoadRead(benchmark::State& state)
{
    double writeMs = 0, unloadMs = 0, loadMs = 0, readMs = 0, rawWriteMs = 0, rawReadMs = 0;
    for (auto _ : state) {
        const quint64 id = quelto::bench::uniqueId();
        QElapsedTimer timer;
        {
            Measurement m(nullptr, id);
            timer.start();
            for (quint64 device : kDevices) {
                m.addDeviceToMeasurement(device);
                Track* scalar = m.AddTrackFromID(device, Track::MS5637_PRESS, 0);
                for (quint32 n = 0; n < kScalarSamples; ++n)
                    scalar->addScalarSample(n, scalarValue(device, n));
                Track* vector = m.AddTrackFromID(device, Track::MPU9250_ACC_XYZ_RAW, 0);
                for (quint32 n = 0; n < kVectorSamples; ++n)
                    vector->AddVectorSample(n, vectorValue(device, n));
            }
            m.parallelSaveMeasurementData();
            QThreadPool::globalInstance()->waitForDone();
            writeMs += timer.nsecsElapsed() / 1e6;

            timer.restart();
            m.unloadAllData();
            unloadMs += timer.nsecsElapsed() / 1e6;
        }
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);

        Measurement again(nullptr, id);
        timer.restart();
        loadAndWait(again);
        loadMs += timer.nsecsElapsed() / 1e6;
        double readSeconds = 0;
        if (!readAll(again, &readSeconds)) {
            state.SkipWithError("samples lost or changed");
            return;
        }
        readMs += readSeconds * 1e3;
        again.unloadAllData();

        // Baselines: the measurement's files, byte for byte, written into as
        // many files with one fdatasync each, and read back.
        const QString folder = QueltoHelper::getInstance()->getDataPath() + QString::number(id, 16);
        QList<QByteArray> contents;
        QDirIterator it(folder, QDir::Files, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            QFile file(it.next());
            if (file.open(QIODevice::ReadOnly))
                contents << file.readAll();
        }
        const QString rawFolder = quelto::bench::sharedFolder() + "/raw_" + QString::number(id, 16);
        const double rawWrite = quelto::bench::rawWriteFiles(rawFolder, contents);
        QList<QByteArray> back;
        const double rawRead = quelto::bench::rawReadFiles(rawFolder, contents.size(), &back);
        QDir(rawFolder).removeRecursively();
        if (rawWrite < 0 || rawRead < 0 || back != contents) {
            state.SkipWithError("raw baseline failed");
            return;
        }
        rawWriteMs += rawWrite * 1e3;
        rawReadMs += rawRead * 1e3;
    }
    const double runs = double(state.iterations());
    state.counters["write_ms"] = writeMs / runs;
    state.counters["raw_write_ms"] = rawWriteMs / runs;
    state.counters["write_ratio_to_raw"] = writeMs / rawWriteMs;
    state.counters["unload_ms"] = unloadMs / runs;
    state.counters["load_ms"] = loadMs / runs;
    state.counters["read_ms"] = readMs / runs;
    state.counters["raw_read_ms"] = rawReadMs / runs;
    state.counters["read_ratio_to_raw"] = readMs / rawReadMs;
}
BENCHMARK(BM_ParallelSaveUnloadLoadRead)->Unit(benchmark::kMillisecond)->Iterations(3);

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
