// One track under a writer, readers and a registry-like releaser at once:
// the run completes (one lock order everywhere) and no sample is lost. A
// save in the middle of its disk write keeps no other user of the track
// waiting.
#include "support/TryTimeouts.h"
#include "support/TestRegistry.h"
#include "tst_TrackFixtures.h"

#include <QRandomGenerator>
#include <QSemaphore>
#include <QThread>
#include <QtTest>

#include <atomic>
#include <functional>

namespace QUELTO_TEST_FILE {

using namespace trackfixtures;

namespace {

constexpr quint32 kSamples = 10000;
constexpr quint32 kCapacity = 50;
constexpr int kReaderRounds = 1000;

double valueOf(quint32 n)
{
    return n * 0.5;
}

// How long a thread that must not wait for a held disk write is given
// before it counts as waiting. Only a bound to turn a hang into a failure:
// the held write is never let go before, so a waiting thread never gets
// through in time, and one that does not wait needs no time at all.
constexpr unsigned long kStuckMs = 60000;

// One save of a track, run on a thread of its own and held inside the disk
// write of one chunk file until let go: a latch, not a delay.
class HeldSave
{
public:
    HeldSave(Track* track, const QString& heldFile)
        : heldFile(heldFile)
    {
        current.store(this);
        TrackChunk::setBeforeWriteHook(&hold);
        saver.reset(QThread::create([this, track] { saved = track->saveToDisk(); }));
        saver->start();
    }
    ~HeldSave()
    {
        letGo();
        saver->wait();
        TrackChunk::setBeforeWriteHook(nullptr);
        current.store(nullptr);
    }
    // True once the save is inside the held write.
    bool waitUntilWriting() { return entered.tryAcquire(1, int(kStuckMs)); }
    void letGo()
    {
        if (!letGoDone) {
            letGoDone = true;
            release.release();
        }
    }
    // Lets the write go on; true when the save then ends and succeeds.
    bool finish()
    {
        letGo();
        return saver->wait(kStuckMs) && saved;
    }
    // Runs `body` on another thread; true when it ends while the write is
    // still held. The write is let go either way, so nothing hangs.
    bool runsWhileHeld(const std::function<void()>& body)
    {
        QScopedPointer<QThread> thread(QThread::create(body));
        thread->start();
        const bool ended = thread->wait(kStuckMs);
        if (!ended) {
            letGo();
            thread->wait();
        }
        return ended;
    }

private:
    static void hold(const QString& fileName)
    {
        HeldSave* held = current.load();
        if (!held || !fileName.endsWith(QLatin1Char('/') + held->heldFile) || !held->holding.exchange(false))
            return;
        held->entered.release();
        held->release.acquire();
    }

    static std::atomic<HeldSave*> current;
    const QString heldFile;
    std::atomic<bool> holding{true};
    QSemaphore entered;
    QSemaphore release;
    bool letGoDone = false;
    std::atomic<bool> saved{false};
    QScopedPointer<QThread> saver;
};

std::atomic<HeldSave*> HeldSave::current{nullptr};

// Samples 0..249 in chunks of 100: chunks 0 and 1 full and on disk, the
// current chunk 2 holding 200..249, not yet saved.
std::unique_ptr<Track> trackWithUnsavedCurrentChunk()
{
    auto track = makeSmallChunkTrack(100);
    for (quint32 n = 0; n < 250; ++n)
        track->addScalarSample(n, valueOf(n));
    return track;
}

QMap<quint32, double> expectedRun(quint32 first, quint32 last)
{
    QMap<quint32, double> samples;
    for (quint32 n = first; n <= last; ++n)
        samples.insert(n, valueOf(n));
    return samples;
}

QMap<quint32, double> samplesOnDisk()
{
    auto track = readTrack(Track::MS5637_PRESS);
    return track ? allScalars(track.get()) : QMap<quint32, double>();
}

enum UserOfTrack { DataRequest, RangeRead, Lookup, Append, ChunkList, SampleCount };

} // namespace

class TrackConcurrencyTest : public QObject
{
    Q_OBJECT
private slots:
    void init() { wipeData(); }

    void writerReadersAndReleaserTogether()
    {
        auto owner = makeSmallChunkTrack(kCapacity);
        Track* track = owner.get();
        std::atomic<quint32> written{0};
        std::atomic<bool> writing{true};
        std::atomic<int> wrongValues{0};
        std::atomic<int> readerRounds{0};

        QScopedPointer<QThread> writer(QThread::create([&] {
            for (quint32 n = 0; n < kSamples; ++n) {
                track->addScalarSample(n, valueOf(n));
                written.store(n + 1);
                if (n % 1000 == 999)
                    track->saveToDisk();
            }
            track->saveAndReleaseData();
            writing.store(false);
        }));

        auto readerBody = [&](quint32 seed) {
            QRandomGenerator random(seed);
            for (int round = 0; round < kReaderRounds;) {
                const quint32 available = written.load();
                if (available < 2) {
                    QThread::yieldCurrentThread();
                    continue;
                }
                ++round;
                const quint32 from = random.bounded(available);
                const quint32 to = from + random.bounded(3 * kCapacity);
                track->requestData(from, to);
                const auto pairs = track->getScalarSamplePairs(from, to);
                for (int i = 0; i < pairs.first.size(); ++i) {
                    if (pairs.second.at(i) != valueOf(pairs.first.at(i)))
                        ++wrongValues;
                }
                bool exact = false;
                const double value = track->getScalarSample(from, &exact, nullptr, 0, Track::Left, nullptr);
                if (exact && value != valueOf(from))
                    ++wrongValues;
                if (round % 50 == 1) {
                    track->getMinSampleValue(from, to);
                    track->getMaxSampleValue(from, to);
                    track->getNumberOfSamples();
                }
                track->releaseData(from, to);
                ++readerRounds;
            }
        };
        QScopedPointer<QThread> readerA(QThread::create(readerBody, 1u));
        QScopedPointer<QThread> readerB(QThread::create(readerBody, 2u));

        // Stands in for the chunk registry's thread.
        QScopedPointer<QThread> releaser(QThread::create([&] {
            int passes = 0;
            while ((writing.load() || readerRounds.load() < 2 * kReaderRounds) && passes < 200000) {
                ++passes;
                if (track->getChunkReleaseLockCount() == 0) {
                    const QMap<quint32, TrackChunk*> loaded = track->getLoadedTrackChunks();
                    int left = loaded.size();
                    for (TrackChunk* chunk : loaded) {
                        if (left <= 3)
                            break;
                        if (chunk->getUsageCount() == 0) {
                            track->releaseChunk(chunk);
                            --left;
                        }
                    }
                }
                if (passes % 20 == 0) {
                    for (TrackChunk* chunk : track->getTrackChunks())
                        chunk->stillAlive();
                }
                QThread::yieldCurrentThread();
            }
        }));

        QLoggingCategory::setFilterRules(QStringLiteral("qu.*.debug=false"));
        writer->start();
        readerA->start();
        readerB->start();
        releaser->start();
        // A generous bound, only to notice a deadlock.
        const bool finished = writer->wait(300000) && readerA->wait(300000) && readerB->wait(300000)
                              && releaser->wait(300000);
        QLoggingCategory::setFilterRules(QString());
        QVERIFY2(finished, "track operations deadlocked");
        QCOMPARE(wrongValues.load(), 0);
        QCOMPARE(readerRounds.load(), 2 * kReaderRounds);

        // Never loses a sample: in this track and read back from disk.
        QCOMPARE(track->getNumberOfSamples(), quint64(kSamples));
        auto check = [](Track* t) {
            const auto pairs = t->getScalarSamplePairs(0, 4294967295u);
            if (pairs.first.size() != int(kSamples))
                return false;
            for (quint32 n = 0; n < kSamples; ++n) {
                if (pairs.first.at(int(n)) != n || pairs.second.at(int(n)) != valueOf(n))
                    return false;
            }
            return true;
        };
        QVERIFY(check(track));
        auto again = readTrack(Track::MS5637_PRESS);
        QVERIFY(again);
        QCOMPARE(again->getTrackChunks().size(), int(kSamples / kCapacity));
        QVERIFY(check(again.get()));
    }

    // A receiver destroyed on its own thread asks each sender for its
    // meta-object while it drops its side of the connection. Without the
    // track dropping its connections first, that ran while the track's
    // destructor on the track thread was turning it into a plain object and
    // freeing it (the thread sanitizer build reports it).
    void receiverDestroyedWithTheTrackReadsNoHalfDestroyedTrack_data()
    {
        QTest::addColumn<Track::TrackIDs>("id");
        // clang-format off
        QTest::newRow("track") << Track::MS5637_PRESS;
        QTest::newRow("derived track") << Track::DSP_SQUAT_JUMP_TIME;
        // clang-format on
    }
    void receiverDestroyedWithTheTrackReadsNoHalfDestroyedTrack()
    {
        QFETCH(Track::TrackIDs, id);
        constexpr int kRounds = 200;
        QThread tracksThread;
        QThread receiversThread;
        tracksThread.start();
        receiversThread.start();
        std::atomic<int> destroyed{0};
        QLoggingCategory::setFilterRules(QStringLiteral("qu.*.debug=false"));
        for (int round = 0; round < kRounds; ++round) {
            Track* track = makeTrack(id).release();
            auto* receiver = new QObject;
            QObject::connect(track, &Track::foundBlob, receiver, [](const QByteArray&) {});
            for (QObject* object : {static_cast<QObject*>(track), receiver})
                QObject::connect(
                    object, &QObject::destroyed, object, [&destroyed] { ++destroyed; }, Qt::DirectConnection);
            track->moveToThread(&tracksThread);
            receiver->moveToThread(&receiversThread);
            track->deleteLater();
            receiver->deleteLater();
        }
        QTRY_COMPARE_WITH_TIMEOUT(destroyed.load(), 2 * kRounds, 60000);
        QLoggingCategory::setFilterRules(QString());
        tracksThread.quit();
        receiversThread.quit();
        QVERIFY(tracksThread.wait(60000) && receiversThread.wait(60000));
    }

    // The live view's background save held the chunk-list lock for its whole
    // disk write, so the screens' data requests (and the receiving side's
    // appends) waited for the disk: seconds on a slow one.
    void usersOfTheTrackDoNotWaitForASaveWritingToDisk_data()
    {
        QTest::addColumn<int>("user");
        // clang-format off
        QTest::newRow("data request over the chunk being written") << int(DataRequest);
        QTest::newRow("range read of the chunk being written")     << int(RangeRead);
        QTest::newRow("lookup in the chunk being written")         << int(Lookup);
        QTest::newRow("sample added to the chunk being written")   << int(Append);
        QTest::newRow("chunk list")                                << int(ChunkList);
        QTest::newRow("sample count")                              << int(SampleCount);
        // clang-format on
    }
    void usersOfTheTrackDoNotWaitForASaveWritingToDisk()
    {
        QFETCH(int, user);
        auto owner = trackWithUnsavedCurrentChunk();
        Track* track = owner.get();
        HeldSave held(track, chunkFileName(Track::MS5637_PRESS, 2));
        QVERIFY(held.waitUntilWriting());

        bool right = false;
        const bool ended = held.runsWhileHeld([&] {
            switch (user) {
            case DataRequest:
                track->requestData(150, 249);
                right = track->getScalarSamplePairs(150, 249).first.size() == 100;
                track->releaseData(150, 249);
                break;
            case RangeRead:
                right = track->getScalarSamplePairs(150, 249).first.size() == 100;
                break;
            case Lookup: {
                bool exact = false;
                right = track->getScalarSample(240, &exact, nullptr, 0, Track::Left, nullptr) == valueOf(240) && exact;
                break;
            }
            case Append:
                track->addScalarSample(250, valueOf(250));
                right = track->getNumberOfSamples() == 251;
                break;
            case ChunkList:
                right = track->getTrackChunks().size() == 3;
                break;
            case SampleCount:
                right = track->getNumberOfSamples() == 250;
                break;
            }
        });
        QVERIFY2(ended, "waited for the disk write of another thread's save");
        QVERIFY(right);
        QVERIFY(held.finish());
        QCOMPARE(samplesOnDisk(), expectedRun(0, 249));
    }

    // What the save took is on disk and nothing more is counted as saved:
    // samples added while it writes stay marked unsaved and go to disk with
    // the next save, also when they fill the chunk being written and start
    // new ones.
    void samplesAddedDuringASaveAreOnDiskAfterTheNextSave_data()
    {
        QTest::addColumn<quint32>("last");
        QTest::addColumn<bool>("staysInTheChunk");
        // clang-format off
        QTest::newRow("within the chunk being written")          << 279u << true;
        QTest::newRow("filling it and starting further chunks") << 449u << false;
        // clang-format on
    }
    void samplesAddedDuringASaveAreOnDiskAfterTheNextSave()
    {
        QFETCH(quint32, last);
        QFETCH(bool, staysInTheChunk);
        auto owner = trackWithUnsavedCurrentChunk();
        Track* track = owner.get();
        {
            HeldSave held(track, chunkFileName(Track::MS5637_PRESS, 2));
            QVERIFY(held.waitUntilWriting());
            auto append = [track, last] {
                for (quint32 n = 250; n <= last; ++n)
                    track->addScalarSample(n, valueOf(n));
            };
            QScopedPointer<QThread> appender;
            if (staysInTheChunk) {
                QVERIFY2(held.runsWhileHeld(append), "waited for the disk write of another thread's save");
            } else {
                // Filling the chunk saves it, which waits for the held write
                // of that very chunk: either order must come out whole.
                appender.reset(QThread::create(append));
                appender->start();
            }
            const bool saved = held.finish();
            const bool appended = !appender || appender->wait(kStuckMs);
            QVERIFY(saved);
            QVERIFY(appended);
        }
        if (staysInTheChunk) {
            QCOMPARE(samplesOnDisk(), expectedRun(0, 249));
            QVERIFY(track->getCurrentChunk()->hasUnsavedSamples());
        }
        QVERIFY(track->saveToDisk());
        QCOMPARE(samplesOnDisk(), expectedRun(0, last));
        QCOMPARE(allScalars(track), expectedRun(0, last));
    }

    // Clearing waits for a save that is writing a chunk file: otherwise the
    // write lands after the chunk folder is deleted and brings the file back.
    void clearingDuringASaveLeavesNoChunkFileBehind()
    {
        auto owner = trackWithUnsavedCurrentChunk();
        Track* track = owner.get();
        {
            HeldSave held(track, chunkFileName(Track::MS5637_PRESS, 2));
            QVERIFY(held.waitUntilWriting());
            QScopedPointer<QThread> clearer(QThread::create([track] { track->clearSamples(); }));
            clearer->start();
            // Let go once the clearing holds the chunk-list lock.
            QRecursiveMutex* lock = track->getChunkListMutex();
            while (!clearer->isFinished() && lock->tryLock()) {
                lock->unlock();
                QThread::yieldCurrentThread();
            }
            QVERIFY(held.finish());
            QVERIFY(clearer->wait(kStuckMs));
        }
        const QStringList left = QDir(chunkFolder(Track::MS5637_PRESS)).entryList(QDir::Files);
        QVERIFY2(left.isEmpty(), qPrintable(left.join(", ")));
        QCOMPARE(track->getNumberOfSamples(), quint64(0));
        QVERIFY(track->saveToDisk());
        QVERIFY(samplesOnDisk().isEmpty());
    }
};

QUELTO_TEST_CLASS(TrackConcurrencyTest)

} // namespace QUELTO_TEST_FILE

#include "tst_TrackConcurrency.moc"
