/*
 * Lets a test place code inside a processing run and watch how the base class reacts.
 * startProcessing works through the callbacks on the calling thread and then reports the end,
 * unless the test has chosen to do that itself through finish. The counters tell how far runs got,
 * and the progress maps are copied under the base's mutex.
 */
#pragma once
// A processor for the framework tests: its run calls the steps a test hands
// it, checks for an abort between them and finishes like a leaf processor.
// It opens the base's state to the tests.

#include "DSP/Processor.h"

#include <QList>
#include <QMutex>
#include <QTimer>

#include <atomic>
#include <functional>

class TestProcessor : public Processor
{
    Q_OBJECT
public:
    using Step = std::function<void(TestProcessor*)>;

    QList<Step> steps;
    // When false, a run stays open after its last step until the test calls finish.
    bool finishRuns = true;
    std::atomic<int> runs{0};
    // Adds up over all runs and is not reset by a new one. Atomic, so another thread may read it
    // during a run.
    std::atomic<int> stepsDone{0};

    void startProcessing() override
    {
        ++runs;
        for (const Step& step : qAsConst(steps)) {
            // An abort skips the remaining steps but still reaches finishedProcessing below, so an
            // aborted run reports its end too.
            if (!checkDoProcess())
                break;
            step(this);
            ++stepsDone;
        }
        if (finishRuns)
            finishedProcessing();
    }

    void finish() { finishedProcessing(); }
    void fail(const QString& kitName) { markRunFailed(kitName); }
    void announceStart() { emit processingStarted(); }
    void setKitCounts(qint16 total, qint16 remaining)
    {
        kitsToProcessTotal = total;
        kitsToProcessRemaining = remaining;
    }
    QTimer* liveTimer() const { return liveProcessTimer; }
    QTimer* progressTimer() const { return progressReportTimer; }
    bool abortFlag() const { return abortProcessing.load(); }
    qint16 kitsTotal() const { return kitsToProcessTotal.load(); }
    qint16 kitsRemaining() const { return kitsToProcessRemaining.load(); }
    bool allKits() const { return processAll; }
    QVariantMap attributes() const { return Attributes; }
    quint32 chunkSize() const { return processingChunkSize; }
    void setChunkSize(quint32 size) { processingChunkSize = size; }

    QMap<Kit*, QList<ProgressEntry>> stats()
    {
        QMutexLocker locker(&reportProgressMutex);
        return processingStats;
    }
    void setStats(Kit* kit, const QList<ProgressEntry>& entries)
    {
        QMutexLocker locker(&reportProgressMutex);
        processingStats.insert(kit, entries);
    }
    QMap<QString, QString> shownKits()
    {
        QMutexLocker locker(&reportProgressMutex);
        return currentlyProcessedKits;
    }
};
