#pragma once
// The UWB processor with its state open to the tests; devices are chosen
// directly, without a place or kit model.

#include "DSP/DecaProcessor.h"

#include "Datalayer/QueltoteDevice.h"

#include <QMetaObject>
#include <QtTest>

#include <functional>
#include <memory>
#include <vector>

// Opens the processor's state to the tests and lets them choose devices
// without a place or kit model.
class OpenDecaProcessor : public DecaProcessor
{
public:
    std::vector<std::unique_ptr<QueltoteDevice>> owned;

    QueltoteDevice* addAnchor(quint8 position, quint64 serial = 0)
    {
        auto* d = new QueltoteDevice(serial ? serial : 0xa000 + position, QString());
        d->setDeviceRole(QueltoteDevice::ROLE_ANCHOR);
        d->setDevicePosition(position);
        d->setDecaEUI(quint64(position) * 256);
        owned.emplace_back(d);
        anchors.append(d);
        return d;
    }
    QueltoteDevice* addTag(quint8 address)
    {
        auto* d = new QueltoteDevice(0xb000 + address, QString());
        d->setDeviceRole(QueltoteDevice::ROLE_TAG);
        d->setDecaEUI(address);
        owned.emplace_back(d);
        tags.append(d);
        TagNumbers.append(address);
        return d;
    }
    // Devices as a generator made them: TagNumbers kit by kit with 255.
    void useDevices(const QList<QueltoteDevice*>& anchorList, const QList<QList<QueltoteDevice*>>& kitTags)
    {
        anchors = anchorList;
        for (const QList<QueltoteDevice*>& kit : kitTags) {
            for (QueltoteDevice* tag : kit) {
                tags.append(tag);
                TagNumbers.append(tag->getDecaAddress());
            }
            TagNumbers.append(TIMEMASTER_ADDRESS);
        }
        taamBuffered = createComlpeteTAAMPipe();
    }
    void setLiveFlag(bool on) { liveMode = on; }
    // Anchor locations as stage 0 would have taken them from the place.
    void useAnchorPositions(const AnchorPositionMap& positions)
    {
        anchorPositions = positions;
        for (FriedLanderSolver* solver : qAsConst(solverMap))
            solver->setAnchorPositions(anchorPositions);
    }
    void usePlayers(const QList<DecaKit*>& kits, DecaPlace* decaPlace)
    {
        players = kits;
        place = decaPlace;
    }
    void finishDevices()
    {
        TagNumbers.append(TIMEMASTER_ADDRESS);
        taamBuffered = createComlpeteTAAMPipe();
    }

    QTimer* statTimer() const { return decaStatTimer; }
    QList<quint8> tagNumbers() const { return TagNumbers; }
    int anchorCount() const { return anchors.size(); }
    QList<DecaStageRunner*> runners() const { return stageRunners.values(); }
    HitMissPerTagAndAnchor& hitMiss() { return hitMissMap; }
    // Entries the next statistics tick walks.
    int hitMissEntries()
    {
        int n = 0;
        for (const HitMissPerAnchor& perAnchor : qAsConst(hitMissMap)) {
            for (const HitMissInfoList& entries : perAnchor)
                n += entries.size();
        }
        return n;
    }
    SeqPerDeviceMap& sampleNumbers() { return lastInsertedSampleNr; }
    TagAnchorArrivalMap& buffered() { return taamBuffered; }
    QQueue<TagAnchorArrivalMap>& queue0() { return stage0Queue; }
    QQueue<TagAnchorArrivalMap>& queue1() { return stage1Queue; }
    QQueue<QPair<TdoaResMap, TagAnchorArrivalMap>>& queue2() { return stage2Queue; }
    const QMap<quint32, AnchorPair>& ownPairs() const { return AnchorPairs; }
    void startStatTimer() { setStatTimerRunning(true); }
    void tick() { QVERIFY(QMetaObject::invokeMethod(this, "updateReceiveRate", Qt::DirectConnection)); }
    // Called when a run ends, before its results are saved.
    std::function<void()> atStop;
    void stopProcessing() override
    {
        if (atStop)
            atStop();
        DecaProcessor::stopProcessing();
    }
};
