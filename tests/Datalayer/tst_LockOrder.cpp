// The lock order of the storage layer as Debug builds check it: a thread
// that takes a lock of an earlier level while it holds one of a later level
// is stopped, with both locks named.
#include "support/TryTimeouts.h"
#include "Datalayer/LockOrder.h"
#include "Datalayer/Track.h"
#include "Datalayer/TrackChunkRegistry.h"
#include "support/LogCapture.h"
#include "support/TestRegistry.h"

#include <QProcess>
#include <QScopeGuard>
#include <QThread>
#include <QtTest>

#include <atomic>

#include <map>
#include <memory>
#include <vector>

namespace QUELTO_TEST_FILE {

namespace {

const char* const kSequenceVariable = "QUELTO_LOCK_SEQUENCE";

// Runs a sequence of lock steps on one mutex per name: "C" takes the lock
// named C, "-C" lets it go, "?C" takes it by tryLock. R is of the registry
// level, C and D of the chunk-list level, W and X of the write level, S of
// the sample level, M of the modify level and U outside the order. T asks a
// track for its sample count and G asks the chunk registry for its chunks:
// each takes and lets go its real lock. Whatever is still held at the end is
// let go in reverse order.
void runSequence(const QString& sequence)
{
    std::unique_ptr<Track> track(Track::constructFromID(Track::MS5637_PRESS));
    static const std::map<QChar, LockLevel> levels{{'R', LockLevel::Registry},  {'C', LockLevel::ChunkList},
                                                   {'D', LockLevel::ChunkList}, {'W', LockLevel::Write},
                                                   {'X', LockLevel::Write},     {'S', LockLevel::Sample},
                                                   {'M', LockLevel::Modify},    {'U', LockLevel::Unordered}};
    std::map<QChar, std::unique_ptr<OrderedMutex>> mutexes;
    for (const auto& [name, level] : levels)
        mutexes[name] = std::make_unique<OrderedMutex>(level);
    std::vector<OrderedMutex*> held;
    for (const QString& step : sequence.split(' ', Qt::SkipEmptyParts)) {
        if (step == "T") {
            track->getNumberOfSamples();
            continue;
        }
        if (step == "G") {
            TrackChunkRegistry::getInstance()->registeredChunkNames();
            continue;
        }
        OrderedMutex* mutex = mutexes.at(step.back()).get();
        if (step.startsWith('-')) {
            mutex->unlock();
            held.erase(std::find(held.begin(), held.end(), mutex));
        } else if (step.startsWith('?')) {
            QVERIFY(mutex->tryLock());
            held.push_back(mutex);
        } else {
            mutex->lock();
            held.push_back(mutex);
        }
    }
    for (auto it = held.rbegin(); it != held.rend(); ++it)
        (*it)->unlock();
}

} // namespace

class LockOrderTest : public QObject
{
    Q_OBJECT
private slots:
    void orderKeptRunsThrough_data()
    {
        QTest::addColumn<QString>("sequence");
        QTest::newRow("every level in order") << "R C W S M";
        // A save: the bytes taken under the chunk-list lock, which is let go
        // before the write; the next chunk then under the chunk-list lock again.
        QTest::newRow("a write outliving its chunk-list lock") << "C W S M -M -S -C -W C X S";
        QTest::newRow("a held lock taken again under later ones") << "C S M C S";
        QTest::newRow("two locks of one level") << "C D S C";
        QTest::newRow("an earlier level after letting go") << "S -S C S";
        QTest::newRow("try-locked in order") << "?R ?C S";
        QTest::newRow("a lock outside the order, before and under others") << "U R C U";
        QTest::newRow("a track's and the registry's own locks in order") << "R T C T S";
    }
    void orderKeptRunsThrough()
    {
        QFETCH(QString, sequence);
        runSequence(sequence);
        // The thread's list is empty again: the same order still holds.
        runSequence("S -S R");
    }

    void brokenOrderAbortsNamingBothLocks_data()
    {
        QTest::addColumn<QString>("sequence");
        QTest::addColumn<QString>("taken");
        QTest::addColumn<QString>("holding");
        // clang-format off
        QTest::newRow("chunk list under a sample lock") << "C S D" << "chunk-list" << "sample";
        QTest::newRow("registry under a modify lock") << "M R" << "chunk registry" << "modify";
        QTest::newRow("sample under a modify lock, taken again") << "S M -S S" << "sample" << "modify";
        QTest::newRow("try-locked chunk list under a sample lock") << "S ?C" << "chunk-list" << "sample";
        QTest::newRow("a track's query under a sample lock") << "S T" << "chunk-list" << "sample";
        QTest::newRow("the registry under a chunk-list lock") << "C G" << "chunk registry" << "chunk-list";
        QTest::newRow("chunk list under a write lock") << "W C" << "chunk-list" << "write";
        QTest::newRow("write lock under a sample lock") << "S W" << "write" << "sample";
        // clang-format on
    }
    void brokenOrderAbortsNamingBothLocks()
    {
#ifdef NDEBUG
        QSKIP("the lock order is checked in Debug builds");
#endif
        QFETCH(QString, sequence);
        QFETCH(QString, taken);
        QFETCH(QString, holding);
        QProcess child;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(kSequenceVariable, sequence);
        child.setProcessEnvironment(environment);
        child.setProcessChannelMode(QProcess::MergedChannels);
        child.start(QCoreApplication::applicationFilePath(), {"LockOrderTest", "childRunsSequence"});
        QVERIFY(child.waitForFinished(60000));
        const QString output = QString::fromLocal8Bit(child.readAll());
        QVERIFY2(child.exitStatus() == QProcess::CrashExit, qPrintable(output));
        const QString expected = "Lock order broken: taking the " + taken + " lock ";
        QVERIFY2(output.contains(expected), qPrintable(output));
        QVERIFY2(output.contains(" while holding the " + holding + " lock "), qPrintable(output));
    }

    // The body of brokenOrderAbortsNamingBothLocks' child process.
    void childRunsSequence()
    {
        const QString sequence = qEnvironmentVariable(kSequenceVariable);
        if (sequence.isEmpty())
            QSKIP("runs only in the child process of brokenOrderAbortsNamingBothLocks");
        runSequence(sequence);
    }
};

QUELTO_TEST_CLASS(LockOrderTest)

class ChunkListLockWaitTest : public QObject
{
    Q_OBJECT
private slots:
    // A thread that waits long for a track's chunk-list lock says so, with
    // the operation that took the lock last, and goes on waiting until the
    // holder lets go.
    void longWaitIsLoggedAndEndsWhenTheHolderLetsGo()
    {
        Track::setChunkListStallTime(50);
        const auto restore = qScopeGuard([] { Track::setChunkListStallTime(5000); });
        std::unique_ptr<Track> track(Track::constructFromID(Track::MS5637_PRESS));
        track->getNumberOfSamples();
        quelto::test::LogCapture log;
        QRecursiveMutex* lock = track->getChunkListMutex();
        lock->lock();
        std::atomic<bool> done{false};
        std::unique_ptr<QThread> reader(QThread::create([&] {
            track->getMaxSampleNumber();
            done = true;
        }));
        reader->start();
        QTRY_VERIFY(log.count("Waiting for the chunk-list lock", QtWarningMsg) > 0);
        QVERIFY(!done);
        const QStringList lines = log.lines().filter("Waiting for the chunk-list lock");
        QVERIFY2(lines.first().contains("in quint32 Track::getMaxSampleNumber()"), qPrintable(lines.first()));
        QVERIFY2(lines.first().contains("last taken by quint64 Track::getNumberOfSamples()"),
                 qPrintable(lines.first()));
        lock->unlock();
        QVERIFY(reader->wait(10000));
        QVERIFY(done);
    }
};

QUELTO_TEST_CLASS(ChunkListLockWaitTest)

} // namespace QUELTO_TEST_FILE

#include "tst_LockOrder.moc"
