// The host self-test cases at full scale, as end-to-end benchmarks of the
// storage and processing paths. The storage-timing case's own step times are
// read from its log; its byte form is set against a raw write of the same
// bytes. The week of synthetic data reports its time, peak memory and bytes
// on disk against a raw write of as many bytes; the repeated processing
// reports runs per minute.
#include "BenchEnvironment.h"
#include "Controller/MeasurementController.h"
#include "Controller/ProcessorController.h"
#include "Datalayer/DevicesModel.h"
#include "Datalayer/Measurement.h"
#include "Datalayer/MerlaKit.h"
#include "Datalayer/MerlaKitModel.h"
#include "Datalayer/Track.h"
#include "QueltoHelper.h"
#include "SettingsDefaults.h"
#include "Test/TestBigDataProcessing.h"
#include "Test/TestController.h"
#include "Test/TestLoadingTimes.h"
#include "Test/TestProcess.h"
#include "support/StorageThreads.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLoggingCategory>
#include <QRegularExpression>
#include <benchmark/benchmark.h>

#include <memory>

namespace {

// The figure that follows `prefix` in a log, or -1.
qint64 figure(const QString& log, const QString& prefix)
{
    // Escaping keeps dots and brackets in a prefix literal. Only the first match counts, and only
    // its leading digits: "took: 12.5" would give 12.
    const QRegularExpressionMatch match =
        QRegularExpression(QRegularExpression::escape(prefix) + QStringLiteral("(\\d+)")).match(log);
    return match.hasMatch() ? match.captured(1).toLongLong() : -1;
}

// Runs a case through the runner until it has ended; its log's text.
QString runCase(TestController& runner, TestCase* testCase)
{
    QString log;
    // The log is read while the case is ending, as the case may be gone once this function
    // returns. A log that cannot be opened leaves the text empty, which the success checks of the
    // callers then reject.
    QObject::connect(testCase, &TestCase::testEnded, testCase, [&log, testCase] {
        QFile file(testCase->logFilePath());
        if (file.open(QIODevice::ReadOnly))
            log = QString::fromUtf8(file.readAll());
    });
    runner.appendTestCase(testCase);
    runner.startTesting();
    // Both conditions are needed: with no current test there may still be one waiting in the
    // queue.
    while (runner.getCurrentTest() || !runner.getScheduledTests().isEmpty())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 100);
    // processEvents() called outside a running event loop can leave deferred deletes pending, so
    // they are sent by hand. Callers must not use the case's pointer after this.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    return log;
}

void setUp()
{
    quelto::bench::prepareEnvironment();
    setupDefaultSettings();
    QueltoHelper::getInstance()->setSetting(QStringLiteral("selectedApp"), 1);
    // mkpath() also succeeds when the folder is already there.
    QDir().mkpath(QueltoHelper::getInstance()->getDataPath());
}

void BM_LoadingTimesCase(benchmark::State& state)
{
    setUp();
    const quint32 n = TestLoadingTimes::defaultSampleCount;
    for (auto _ : state) {
        // This case gets by without any controller, hence the null arguments.
        TestController runner(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
        QElapsedTimer timer;
        timer.start();
        const QString log = runCase(runner, new TestLoadingTimes(nullptr, &runner));
        state.SetIterationTime(timer.nsecsElapsed() / 1e9);
        // A missing "lines read" line gives -1, which cannot equal n because n widens to qint64
        // for the comparison. The status text must occur exactly three times, so one failed stream
        // is enough to reject the run.
        if (figure(log, QStringLiteral(" lines read: ")) != n || log.count(QStringLiteral("stream status: 0")) != 3
            || !log.contains(QStringLiteral("Overall result: Succeeded "))) {
            state.SkipWithError("the case did not read back every sample");
            return;
        }
        // Each sample counts as 12 bytes. The map form adds 4 bytes and the form with lists 8, the
        // size of one and of two 32-bit element counts. For n = 1000 that is 12004, 12008 and
        // 12000 bytes.
        const double mapMB = (4.0 + 12.0 * n) / quelto::bench::kMB;
        const double listsMB = (8.0 + 12.0 * n) / quelto::bench::kMB;
        const double bytesMB = 12.0 * n / quelto::bench::kMB;
        const struct
        {
            const char* name;
            const char* prefix;
            double mb;
        } steps[] = {
            {"create_map_ms", "creating samples in a map took: ", 0},
            {"write_map", "Streaming samples from a map took: ", mapMB},
            {"read_map", "Streaming samples in a map took: ", mapMB},
            {"write_lists", "Streaming samples from lists took: ", listsMB},
            {"read_lists", "Streaming samples in lists took: ", listsMB},
            {"write_bytes", "Writing samples from ByteArray took: ", bytesMB},
            {"read_bytes", "Read back samples to byteArray took: ", bytesMB},
        };
        for (const auto& step : steps) {
            // The prefixes must match the wording of the log exactly. A step that is not found
            // reports -1 as its time and 0 as its rate.
            const qint64 ms = figure(log, QString::fromLatin1(step.prefix));
            // A size of 0 marks a step without a transfer rate. Its name already ends in _ms, so
            // it is used as it stands.
            if (step.mb == 0) {
                state.counters[step.name] = double(ms);
                continue;
            }
            state.counters[QString::fromLatin1(step.name).append("_ms").toStdString()] = double(ms);
            // Milliseconds become seconds here: 12 MB in 40 ms gives 12 / 0.04 = 300 MB/s. A step
            // too short to measure reports 0 instead of dividing by zero.
            state.counters[QString::fromLatin1(step.name).append("_MBps").toStdString()] =
                ms > 0 ? step.mb / (ms / 1000.0) : 0;
        }
        // Baseline: the same bytes written raw (one fdatasync; the case does
        // none, which only favours the case).
        const QByteArray record = QByteArray::fromHex("000102030405060708090a0b");
        // The 24 hex digits make a record of 12 bytes, so n repeats match the size behind bytesMB.
        const double raw =
            quelto::bench::rawWriteFiles(quelto::bench::sharedFolder() + "/raw-bytes", {record.repeated(int(n))});
        // This also keeps the divisor of the ratio below above zero.
        if (raw <= 0) {
            state.SkipWithError("raw baseline failed");
            return;
        }
        state.counters["raw_write_bytes_ms"] = raw * 1000;
        // The log has milliseconds and raw is in seconds: 90 ms against 0.06 s gives 1.5, so a
        // figure above 1 means slower than the raw write.
        state.counters["write_bytes_ratio_to_raw"] =
            figure(log, "Writing samples from ByteArray took: ") / (raw * 1000);
        QDir(quelto::bench::sharedFolder() + "/raw-bytes").removeRecursively();
        QFile::remove(TestLoadingTimes::ioTestFilePath());
    }
}
// Manual time takes the figure from SetIterationTime(), so the checks, the baseline and the
// removal of files stay out of the reported time.
BENCHMARK(BM_LoadingTimesCase)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

void BM_BigDataCase(benchmark::State& state)
{
    setUp();
    quelto::test::startStorageThreads();
    for (auto _ : state) {
        DevicesModel devices;
        MeasurementController measurements;
        MerlaKitModel kits(&devices, &measurements, false);
        auto kit = std::make_unique<MerlaKit>(quelto::bench::uniqueId());
        // Serials are hexadecimal text: these two are the devices 0x11 and 0x22 whose samples are
        // counted after the run.
        kit->setKitAttribute(MerlaKit::ATTR_HIP_SERIAL, QStringLiteral("11"));
        kit->setKitAttribute(MerlaKit::ATTR_BACKPACK_SERIAL, QStringLiteral("22"));
        kits.addKit(kit.get());
        TestController runner(nullptr, &measurements, nullptr, nullptr, nullptr, nullptr, &kits);
        auto* testCase = new TestBigDataProcessing(nullptr, &runner);
        // The pointer is taken when the case ends, since the case may be deleted before runCase()
        // returns. QPointer turns null if the measurement itself is deleted, which the check below
        // catches.
        QPointer<Measurement> made;
        QObject::connect(testCase, &TestCase::testEnded, testCase,
                         [&made, testCase] { made = testCase->getActiveMeasurement(); });
        quelto::bench::resetPeakRss();
        QElapsedTimer timer;
        timer.start();
        const QString log = runCase(runner, testCase);
        // The flush belongs to the timed span, so that work still waiting in the storage threads
        // counts, and it comes before the files are measured.
        quelto::test::flushStorageThreads();
        const double seconds = timer.nsecsElapsed() / 1e9;
        state.SetIterationTime(seconds);
        // Read before the checks and the baseline, which holds as many bytes as the whole week in
        // memory and would raise the peak.
        const double peak = quelto::bench::peakRssMiB();
        const quint32 n = TestBigDataProcessing::defaultSampleCount;
        // Both devices must hold exactly n samples, so a lost or doubled sample fails the run.
        if (!made || made->getNumberOfSamples(0x22, Track::TrackIDs(274)) != n
            || made->getNumberOfSamples(0x11, Track::TrackIDs(272)) != n
            || !log.contains(QStringLiteral("Overall result: Succeeded "))) {
            state.SkipWithError("the week was not stored whole");
            return;
        }
        const QString folder = QueltoHelper::getInstance()->getBasePath();
        qint64 bytes = 0;
        // Whatever lies below the base path counts, not just the samples. The baseline is sized
        // from this sum.
        const int files = quelto::bench::filesBelow(folder, &bytes);
        state.counters["seconds"] = seconds;
        state.counters["peak_rss_MiB"] = peak;
        state.counters["disk_MB"] = bytes / quelto::bench::kMB;
        state.counters["files"] = files;
        for (Measurement* m : measurements.getMeasurementsOnHost()) {
            measurements.removeMeasurementOnHost(m);
            // The kit copies are deleted by hand, and the list is cleared afterwards so that no
            // pointer to a deleted kit stays in it.
            for (Kit* copy : m->getKitList())
                delete copy;
            m->getKitListPointer()->clear();
        }
        // Objects go first, then the storage threads are drained, and only then is the folder
        // removed, so that no late work meets a folder already gone.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        quelto::test::drainStorageThreads();
        QDir(folder).removeRecursively();

        // Baseline: as many bytes written raw, in 64 MB files with one
        // fdatasync each.
        const int size = 64 * 1000 * 1000;
        QList<QByteArray> contents;
        // The last file takes the remainder: 150,000,000 bytes become two files of 64,000,000 and
        // one of 22,000,000.
        for (qint64 left = bytes; left > 0; left -= size)
            contents << QByteArray(int(qMin<qint64>(left, size)), 'q');
        const double raw = quelto::bench::rawWriteFiles(quelto::bench::sharedFolder() + "/raw-week", contents);
        QDir(quelto::bench::sharedFolder() + "/raw-week").removeRecursively();
        if (raw <= 0) {
            state.SkipWithError("raw baseline failed");
            return;
        }
        state.counters["raw_write_s"] = raw;
        state.counters["time_ratio_to_raw"] = seconds / raw;
    }
}
BENCHMARK(BM_BigDataCase)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

void BM_ProcessCase(benchmark::State& state)
{
    setUp();
    quelto::test::startStorageThreads();
    for (auto _ : state) {
        MeasurementController measurements;
        ProcessorController processor(&measurements);
        for (int i = 0; i < 2; ++i)
            measurements.addMeasurementOnHost(quelto::bench::uniqueId());
        TestController runner(nullptr, &measurements, nullptr, nullptr, nullptr, &processor, nullptr);
        auto* testCase = new TestProcess(nullptr, &runner);
        QElapsedTimer timer;
        timer.start();
        const QString log = runCase(runner, testCase);
        const double seconds = timer.nsecsElapsed() / 1e9;
        state.SetIterationTime(seconds);
        // The log joins both results without a separator, which pins the count: neither 2 nor 200
        // successes would match. The spelling has to stay as the log writes it.
        if (!log.contains(QStringLiteral("Signal Processings Suceeded: 20Signal Processings Failed: 0"))) {
            state.SkipWithError("not every run reported");
            return;
        }
        // The 20 is the count just checked in the log; 30 seconds would give 40 per minute.
        state.counters["processings_per_minute"] = 20 / (seconds / 60);
        for (Measurement* m : measurements.getMeasurementsOnHost())
            measurements.removeMeasurementOnHost(m);
    }
}
BENCHMARK(BM_ProcessCase)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    // A negative result means that this process is to run the benchmarks itself; otherwise the
    // value is the exit code. Separate processes keep one case's memory and singletons out of the
    // next case's figures.
    const int ran = quelto::bench::runCasesInOwnProcesses(argc, argv);
    if (ran >= 0)
        return ran;
    QCoreApplication app(argc, argv);
    // Debug and info messages are silenced so that printing them does not add to the times.
    QLoggingCategory::setFilterRules(QStringLiteral("*.debug=false\n*.info=false"));
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
