// One track under a writer, readers and a registry-like releaser at once:
// the run completes (one lock order everywhere) and no sample is lost.
#include "support/TryTimeouts.h"
#include "support/TestRegistry.h"
#include "tst_TrackFixtures.h"

#include <QRandomGenerator>
#include <QThread>
#include <QtTest>

#include <atomic>

using namespace trackfixtures;

namespace {

constexpr quint32 kSamples = 10000;
constexpr quint32 kCapacity = 50;
constexpr int kReaderRounds = 1000;

double valueOf(quint32 n)
{
    return n * 0.5;
}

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
};

QUELTO_TEST_CLASS(TrackConcurrencyTest)
#include "tst_TrackConcurrency.moc"
