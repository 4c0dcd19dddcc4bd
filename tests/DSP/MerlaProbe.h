#pragma once

#include "DSP/MerlaProcessor.h"
#include "Datalayer/Measurement.h"
#include "Datalayer/MerlaKit.h"

#include <QAtomicInt>
#include <QCoreApplication>
#include <QMutexLocker>
#include <QSemaphore>
#include <QSignalSpy>
#include <QThreadPool>
#include <QtTest>

// The activity-monitoring processor with its run state readable, and an
// optional gate in the (virtual) magnitude step that holds kits inside
// their permit until the test opens it.
class MerlaProbe : public MerlaProcessor
{
public:
    explicit MerlaProbe(Measurement* m)
    {
        reset();
        setInputMeasurement(m);
    }

    QStringList progressKeys(Kit* kit)
    {
        QMutexLocker locker(&reportProgressMutex);
        QStringList keys;
        for (const ProgressEntry& e : processingStats.value(kit))
            keys << e.first;
        return keys;
    }
    int progressOf(Kit* kit, const QString& key)
    {
        QMutexLocker locker(&reportProgressMutex);
        for (const ProgressEntry& e : processingStats.value(kit)) {
            if (e.first == key)
                return e.second;
        }
        return -1;
    }
    int total() const { return kitsToProcessTotal.load(); }
    int remaining() const { return kitsToProcessRemaining.load(); }
    int permitsFree() const { return processingSemaphore->available(); }

    bool calcVecMagAcc(unsigned long long deviceSerial, Kit* kit) override
    {
        if (gated) {
            const int now = inside.fetchAndAddOrdered(1) + 1;
            int seen = maxInside.loadAcquire();
            while (now > seen && !maxInside.testAndSetOrdered(seen, now))
                seen = maxInside.loadAcquire();
            entered.fetchAndAddOrdered(1);
            gate.acquire();
            inside.fetchAndAddOrdered(-1);
        }
        return MerlaProcessor::calcVecMagAcc(deviceSerial, kit);
    }

    bool gated = false;
    QSemaphore gate;
    QAtomicInt inside;
    QAtomicInt maxInside;
    QAtomicInt entered;
};

// The kits' states at the moment a run's end is reported, in the reporting
// thread: whoever learns of the end (and the save made just before it) must
// see the kits' final states.
struct StatesAtEnd
{
    StatesAtEnd(Processor* p, QList<Kit*> kits)
    {
        QObject::connect(
            p, &Processor::AllProcessingsDone, &context,
            [this, kits] {
                QMutexLocker locker(&mutex);
                for (Kit* kit : kits)
                    states << kit->getKitAttribute(MerlaKit::ATTR_KIT_STATE).toInt();
            },
            Qt::DirectConnection);
    }
    QList<int> taken()
    {
        QMutexLocker locker(&mutex);
        return states;
    }
    QObject context;
    QMutex mutex;
    QList<int> states;
};

// Counts a processor's run ends on the test's thread (they are reported
// from pool threads).
struct RunWatch
{
    explicit RunWatch(Processor* p)
    {
        QObject::connect(
            p, &Processor::AllProcessingsDone, &context, [this] { ++done; }, Qt::QueuedConnection);
    }
    // Waits for `runs` ends and for every kit task to leave the pool; true
    // when exactly `runs` ends were reported.
    bool wait(int runs = 1)
    {
        (void)QTest::qWaitFor([&] { return done >= runs; }, 300000);
        QThreadPool::globalInstance()->waitForDone();
        QCoreApplication::processEvents();
        return done == runs;
    }
    QObject context;
    int done = 0;
};
