// Stages 0 and 1 and the statistics over a synthetic 60-s match with
// drifting, wrapping anchor clocks: the arrival maps equal what was sent,
// every compensated slot keeps the true arrival differences, and the same
// data fed in 500-ms increments between live runs gives the same slots.
#include "OpenDecaProcessor.h"

#include "Datalayer/DecaKit.h"
#include "Datalayer/DecaKitModel.h"
#include "Datalayer/DecaPlace.h"
#include "Datalayer/DecaPlacesModel.h"
#include "QueltoHelper.h"
#include "support/TestEnvironment.h"
#include "Datalayer/Measurement.h"
#include "Datalayer/TrackList.h"
#include "support/ProcessingFixture.h"
#include "support/StorageThreads.h"
#include "support/TestRegistry.h"
#include "support/UwbMatchGenerator.h"

#include <QtTest>

#include <cmath>
#include <memory>
#include <vector>

using quelto::test::ProcessingFixture;
using quelto::test::UwbMatchGenerator;

namespace {

QList<QList<QueltoteDevice*>> kitTags(const UwbMatchGenerator& gen)
{
    QList<QList<QueltoteDevice*>> list;
    for (DecaKit* kit : gen.kits())
        list << kit->getTags();
    return list;
}

// Every stamp of the compensated map: tag minus time master at the same
// anchor and slot against the true arrival difference; returns the number
// of slots checked per (tag, anchor).
QMap<QPair<quint8, quint8>, int> checkSlots(const TagAnchorArrivalMap& compensated, const UwbMatchGenerator& gen,
                                            QString* failure)
{
    const auto truth = gen.truth();
    QMap<QPair<quint8, quint8>, int> checked;
    for (quint8 t : gen.tagAddresses()) {
        const AnchorArrivalMap perAnchor = compensated.value(t);
        for (auto a = perAnchor.cbegin(); a != perAnchor.cend(); ++a) {
            const ArrivalMap master = compensated.value(255).value(a.key());
            for (auto s = a->cbegin(); s != a->cend(); ++s) {
                if (!master.contains(s.key())) {
                    *failure = QString("tag %1 anchor %2 seq %3 without master").arg(t).arg(a.key()).arg(s.key());
                    return checked;
                }
                const double expected = (truth.value(t).value(a.key()).value(s.key()).arrival
                                         - truth.value(255).value(a.key()).value(s.key()).arrival)
                                        * UwbMatchGenerator::kTicksPerSecond;
                const double got = double(s.value() - master.value(s.key()));
                if (std::fabs(got - expected) > 2.0) {
                    *failure = QString("tag %1 anchor %2 seq %3: %4 instead of %5")
                                   .arg(t)
                                   .arg(a.key())
                                   .arg(s.key())
                                   .arg(got, 0, 'f', 2)
                                   .arg(expected, 0, 'f', 2);
                    return checked;
                }
                ++checked[qMakePair(t, a.key())];
            }
        }
    }
    return checked;
}

void mergeInto(TagAnchorArrivalMap* all, const TagAnchorArrivalMap& part)
{
    for (auto t = part.cbegin(); t != part.cend(); ++t)
        for (auto a = t->cbegin(); a != t->cend(); ++a)
            for (auto s = a->cbegin(); s != a->cend(); ++s)
                (*all)[t.key()][a.key()].insert(s.key(), s.value());
}

} // namespace

class DecaPipelineMatchTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { quelto::test::startStorageThreads(); }
    void cleanup() { quelto::test::drainStorageThreads(); }
    void cleanupTestCase() { quelto::test::settleStorageThreads(); }

    void initialisationAndOfflineRunThroughPlaceAndKits()
    {
        UwbMatchGenerator::Config config;
        config.seconds = 2.0;
        UwbMatchGenerator gen(config);
        ProcessingFixture f(0x9a0e05, 2);
        quelto::test::writeRawSetting("selectedApp", QueltoHelper::FALDRIN);
        Measurement* m = f.measurement();
        gen.writeAll(m);
        std::vector<std::unique_ptr<DecaKit>> modelKits; // the model lists them, never owns them
        DecaKitModel model(nullptr, nullptr, true);
        for (DecaKit* kit : gen.kits()) {
            QVERIFY(m->copyKitToMeasurement(kit));
            modelKits.emplace_back(kit->clone());
            model.addKit(modelKits.back().get());
        }
        DecaPlace* place = gen.place()->clone();
        model.getPlacesModel()->addDecaPlace(place);
        QVERIFY(model.getPlacesModel()->selectPlace(QString::number(place->getID(), 16)));
        m->setKitInMeasurementModel(&model);
        const auto restore = qScopeGuard([&] {
            m->setKitInMeasurementModel(nullptr);
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            for (Kit* kit : m->getKitList())
                delete kit;
            m->getKitListPointer()->clear();
        });
        // Results of an earlier run.
        const auto three = [](quint32) { return QList<double>{1, 2, 3}; };
        f.addVectorTrack(gen.anchorSerial(1), Track::DW1000_NETWORK_STATS, 10, 3, 1, three);
        f.addVectorTrack(gen.tagSerial(1), Track::DW1000_3DPOSITION_REF4, 10, 3, 1, three);
        f.addVectorTrack(gen.tagSerial(2), Track::DW1000_3DPOSITION_SMOOTH_MEDIAN_AVG, 10, 3, 1, three);

        OpenDecaProcessor p;
        p.setInputMeasurement(m);
        for (int round = 0; round < 2; ++round) {
            p.initProcessing();
            const QList<quint8> numbers = p.tagNumbers();
            QCOMPARE(numbers.size(), 6);
            QCOMPARE(numbers.count(255), 2);
            QCOMPARE(numbers.at(2), quint8(255));
            QCOMPARE(numbers.last(), quint8(255));
            QCOMPARE(p.anchorCount(), 6);
            QCOMPARE(p.buffered().keys(), QList<quint8>({1, 2, 3, 4, 255}));
            QCOMPARE(p.buffered().value(3).keys(), QList<quint8>({1, 2, 3, 4, 5, 6}));
            QVERIFY(p.statTimer()->isActive());
            for (quint8 tag : gen.tagAddresses()) {
                TrackList* list = m->getTrackList(gen.tagSerial(tag));
                QVERIFY(list);
                for (Track::TrackIDs id :
                     {Track::DW1000_3DPOSITION_MEDIAN_ALL_REF, Track::DW1000_3DPOSITION, Track::DW1000_3DPOSITION_REF6})
                    QVERIFY(list->containsTrack(id));
            }
            for (quint64 kitId : m->getKitIDsInMeasurement()) {
                QVERIFY(m->getTrackList(kitId) && m->getTrackList(kitId)->containsTrack(Track::DW1000_3DPOSITION));
                QVERIFY(!qobject_cast<DecaKit*>(model.getKitByID(kitId))->getHeatmap().isNull());
            }
        }

        QSignalSpy complete(m, &Measurement::signalProcessingComplete);
        QSignalSpy saved(m, &Measurement::savedMeasurementDataToDisk);
        p.startProcessing();
        QCOMPARE(complete.count(), 1);
        QTRY_COMPARE(saved.count(), 1);
        QTRY_VERIFY(!p.statTimer()->isActive());
        QVERIFY(f.vectorColumn(gen.anchorSerial(1), Track::DW1000_NETWORK_STATS, 0).isEmpty());
        QVERIFY(f.vectorColumn(gen.tagSerial(1), Track::DW1000_3DPOSITION_REF4, 0).isEmpty());
        QVERIFY(f.vectorColumn(gen.tagSerial(2), Track::DW1000_3DPOSITION_SMOOTH_MEDIAN_AVG, 0).isEmpty());
        // Stage 0 read every anchor from sample 10 on.
        QCOMPARE(p.sampleNumbers().size(), 6);
    }

    void offlineMatchKeepsTrueArrivalDifferences()
    {
        UwbMatchGenerator gen{UwbMatchGenerator::Config()};
        const quint32 slotCount = quint32(gen.blinks().first().size() / 5);
        ProcessingFixture f(0x9a0e01, 2);
        gen.writeAll(f.measurement());
        OpenDecaProcessor p;
        p.useDevices(gen.anchors(), kitTags(gen));
        p.setInputMeasurement(f.measurement());

        p.runStage0();
        const TagAnchorArrivalMap stage0 = p.queue0().head();
        const auto truth = gen.truth();
        QCOMPARE(stage0.keys(), truth.keys());
        for (auto t = truth.cbegin(); t != truth.cend(); ++t) {
            for (auto a = t->cbegin(); a != t->cend(); ++a) {
                const ArrivalMap got = stage0.value(t.key()).value(a.key());
                QCOMPARE(got.keys(), a->keys());
                for (auto s = a->cbegin(); s != a->cend(); ++s)
                    QCOMPARE(got.value(s.key()), s->stamp);
            }
        }

        p.runStage1();
        const TagAnchorArrivalMap compensated = p.queue1().head();
        QString failure;
        const auto checked = checkSlots(compensated, gen, &failure);
        QVERIFY2(failure.isEmpty(), qPrintable(failure));
        // Every slot but the first (no predecessor) at every anchor.
        QCOMPARE(checked.size(), gen.tagAddresses().size() * 6);
        for (int n : checked)
            QCOMPARE(quint32(n), slotCount - 1);

        p.tick();
        for (QueltoteDevice* anchor : gen.anchors()) {
            for (int column = 0; column < 5; ++column) {
                const QMap<quint32, double> rates =
                    f.vectorColumn(anchor->getSerial(), Track::DW1000_NETWORK_STATS, column);
                QCOMPARE(rates.size(), 1);
                QCOMPARE(rates.first(), 100.0);
            }
        }
    }

    void anAnchorThatStopsHearingATagCutTheTagWithoutTheMend()
    {
        UwbMatchGenerator::Config config;
        const quint32 half = config.firstRawSequence + 600;
        config.dropOuts << UwbMatchGenerator::DropOut{2, 3, half, 0xFFFFFFFFu};
        UwbMatchGenerator gen(config);
        ProcessingFixture f(0x9a0e02, 2);
        gen.writeAll(f.measurement());
        OpenDecaProcessor p;
        p.useDevices(gen.anchors(), kitTags(gen));
        p.setInputMeasurement(f.measurement());
        p.runStage0();
        p.runStage1();
        const TagAnchorArrivalMap compensated = p.queue1().head();
        QString failure;
        checkSlots(compensated, gen, &failure);
        QVERIFY2(failure.isEmpty(), qPrintable(failure));
        const quint32 lastSlot = gen.truth().value(2).value(1).lastKey();
        for (quint8 a : {1, 2, 4, 5, 6})
            QCOMPARE(compensated.value(2).value(a).lastKey(), lastSlot);
        QCOMPARE(compensated.value(2).value(3).lastKey(), half - 1);
    }

    void liveRunsEvery500msGiveTheOfflineSlots()
    {
        UwbMatchGenerator::Config config;
        config.seconds = 20.0;
        config.lateBlinks << UwbMatchGenerator::LateBlink{1, 4, config.firstRawSequence + 50, 3};
        config.dropOuts << UwbMatchGenerator::DropOut{3, 2, config.firstRawSequence + 70, config.firstRawSequence + 72};
        UwbMatchGenerator gen(config);

        ProcessingFixture offlineData(0x9a0e03, 2);
        gen.writeAll(offlineData.measurement());
        OpenDecaProcessor offline;
        offline.useDevices(gen.anchors(), kitTags(gen));
        offline.setInputMeasurement(offlineData.measurement());
        offline.runStage0();
        offline.runStage1();
        const TagAnchorArrivalMap expected = offline.queue1().head();

        ProcessingFixture liveData(0x9a0e04, 2);
        OpenDecaProcessor live;
        live.useDevices(gen.anchors(), kitTags(gen));
        live.setInputMeasurement(liveData.measurement());
        live.setLiveFlag(true);
        TagAnchorArrivalMap all;
        for (double t = 0.5; t < config.seconds + 1.0; t += 0.5) {
            gen.writeSamples(liveData.measurement(), t - 0.5, t);
            live.runStage0();
            live.runStage1();
            mergeInto(&all, live.queue1().dequeue());
        }
        QString failure;
        checkSlots(all, gen, &failure);
        QVERIFY2(failure.isEmpty(), qPrintable(failure));
        for (auto t = expected.cbegin(); t != expected.cend(); ++t) {
            for (auto a = t->cbegin(); a != t->cend(); ++a) {
                const ArrivalMap got = all.value(t.key()).value(a.key());
                QCOMPARE(got.keys(), a->keys());
                for (auto s = a->cbegin(); s != a->cend(); ++s)
                    QVERIFY2(std::llabs(got.value(s.key()) - s.value()) <= 1,
                             qPrintable(QString("%1/%2/%3").arg(t.key()).arg(a.key()).arg(s.key())));
            }
        }
    }
};

QUELTO_TEST_CLASS(DecaPipelineMatchTest)
#include "tst_DecaPipelineMatch.moc"
