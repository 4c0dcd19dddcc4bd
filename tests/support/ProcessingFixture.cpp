/*
 * Builds a measurement whose tracks hold chosen samples, so that processing can be run on it and
 * its results read back as maps from sample number to value. The fixture starts the storage
 * threads before it makes the measurement and drains them after deleting it, as track data is
 * handled on those threads. Two helpers watch side effects: one compares the usage counts of track
 * chunks with those noted at its construction, the other counts the queued calls that reach the
 * chunk registry.
 */
#include "support/ProcessingFixture.h"

#include "Datalayer/Measurement.h"
#include "Datalayer/TrackChunk.h"
#include "Datalayer/TrackChunkRegistry.h"
#include "Datalayer/TrackList.h"
#include "NotificationHub.h"
#include "support/StorageThreads.h"
#include "support/TestEnvironment.h"

#include <QEvent>
#include <QMetaObject>

#include <atomic>

namespace quelto::test {

// ---- named kit -----------------------------------------------------------------

NamedKit::NamedKit(quint64 id, const QString& name)
    : Kit(id)
{
    setKitAttribute(ATTR_KIT_NAME, name);
}

QString NamedKit::getName() const
{
    return getKitAttribute(ATTR_KIT_NAME).toString();
}

// ---- pin probe -------------------------------------------------------------------

QList<Track*> PinProbe::tracksOf(Measurement* measurement)
{
    // Track lists are looked up by owner, which is a device serial or a kit id, so both kinds are
    // gathered. Owners without a list are skipped, and a null measurement gives no tracks.
    QList<Track*> tracks;
    if (!measurement)
        return tracks;
    QList<quint64> owners = measurement->getDeviceSerialsInMeasurement();
    for (Kit* kit : measurement->getKitList())
        owners.append(kit->getID());
    for (const quint64 owner : owners) {
        if (TrackList* list = measurement->getTrackListConst(owner))
            tracks += list->getAllTracks();
    }
    return tracks;
}

PinProbe::PinProbe(Measurement* measurement)
    : measurement(measurement)
{
    // The counts noted here are the baseline, so the probe has to be made before the work it is to
    // watch.
    for (Track* track : tracksOf(measurement)) {
        for (TrackChunk* chunk : track->getTrackChunks())
            noted.append({track, chunk, chunk->getUsageCount()});
    }
}

QStringList PinProbe::differences() const
{
    // A replaced output track is deleted later on the track thread, with its
    // chunks: a guarded pointer is nulled there, so reading it here while that
    // deletion runs reads a half-destroyed object. Settled first, every track
    // and chunk that is going is gone.
    drainStorageThreads();
    QStringList found;
    // Serial and track id are in hexadecimal, the chunk's first sample in decimal: serial 255,
    // track 16, first sample 0 and a count going from 1 to 2 give "ff/10/0: 1 -> 2".
    const auto describe = [](Track* track, TrackChunk* chunk, quint32 before, quint32 now) {
        return QString::number(track->getDeviceSerial(), 16) + "/" + QString::number(track->getTrackId(), 16) + "/"
               + QString::number(chunk->getMinSample()) + ": " + QString::number(before) + " -> "
               + QString::number(now);
    };
    QSet<TrackChunk*> seen;
    for (const Noted& n : noted) {
        // A chunk that has been deleted can hold no pin any more, so it is not a difference.
        if (!n.track || !n.chunk)
            continue;
        seen.insert(n.chunk.data());
        const quint32 now = n.chunk->getUsageCount();
        if (now != n.count)
            found << describe(n.track, n.chunk, n.count, now);
    }
    // Chunks made since the baseline have no noted count and are measured against 0: one still in
    // use is reported.
    for (Track* track : tracksOf(measurement)) {
        for (TrackChunk* chunk : track->getTrackChunks()) {
            if (seen.contains(chunk))
                continue;
            if (const quint32 now = chunk->getUsageCount())
                found << describe(track, chunk, 0, now);
        }
    }
    return found;
}

// ---- fixture ---------------------------------------------------------------------

ProcessingFixture::ProcessingFixture(quint64 measurementId, int edition)
{
    startStorageThreads();
    freshSession();
    owned.reset(new Measurement(nullptr, measurementId));
    owned->setMeasurementType(edition);
    owned->setSamplingRate(64);
    // A fixed start in UTC keeps results independent of the clock and the time zone.
    owned->setStartTime(QDateTime(QDate(2026, 3, 2), QTime(8, 0), Qt::UTC));
    // The spies come last, so signals sent during the set-up above are not in them.
    progressSpy.reset(new QSignalSpy(NotificationHub::instance(), &NotificationHub::progressProcess));
    stateSpy.reset(new QSignalSpy(NotificationHub::instance(), &NotificationHub::newProcessingState));
}

ProcessingFixture::~ProcessingFixture()
{
    // The kits the measurement still lists go with it.
    const QList<Kit*> listed = owned->getKitList();
    // Listed kits are deleted by the measurement, so they are released here to avoid a second
    // deletion. A kit taken out of the measurement during the test stays owned and goes with
    // kits.clear(). The list has to be read while the measurement still exists.
    for (std::unique_ptr<Kit>& kit : kits) {
        if (listed.contains(kit.get()))
            (void)kit.release();
    }
    owned.reset();
    kits.clear();
    drainStorageThreads();
}

void ProcessingFixture::addDevice(quint64 serial)
{
    owned->addDeviceToMeasurement(serial);
}

Kit* ProcessingFixture::addKit(quint64 id, const QString& name)
{
    // Only a null name gives a plain Kit; an empty but non-null string still makes a NamedKit.
    Kit* kit = name.isNull() ? new Kit(id) : new NamedKit(id, name);
    kits.emplace_back(kit);
    owned->addKit(kit);
    return kit;
}

Track* ProcessingFixture::addEmptyTrack(quint64 serial, Track::TrackIDs id)
{
    return owned->AddTrackFromID(serial, id, 0);
}

Track* ProcessingFixture::addScalarTrack(quint64 serial, Track::TrackIDs id, const QList<quint32>& numbers,
                                         const QList<double>& values)
{
    Track* track = addEmptyTrack(serial, id);
    Track::SampleRun run;
    track->prepareSampleRun(run);
    // Stops at the shorter list: three numbers with two values store two samples.
    for (int i = 0; i < numbers.size() && i < values.size(); ++i) {
        run.numbers.append(numbers.at(i));
        run.values.append(values.at(i));
    }
    track->storeSampleRun(run);
    track->saveAndReleaseData();
    return track;
}

Track* ProcessingFixture::addScalarTrack(quint64 serial, Track::TrackIDs id, quint32 first, quint32 count, quint32 step,
                                         const std::function<double(quint32)>& value)
{
    Track* track = addEmptyTrack(serial, id);
    Track::SampleRun run;
    track->prepareSampleRun(run);
    run.numbers.reserve(int(count));
    run.values.reserve(int(count));
    for (quint32 i = 0; i < count; ++i) {
        // The function gets the sample number, not the index: first 10, count 3 and step 5 call it
        // with 10, 15 and 20.
        const quint32 n = first + i * step;
        run.numbers.append(n);
        run.values.append(value(n));
    }
    track->storeSampleRun(run);
    track->saveAndReleaseData();
    return track;
}

Track* ProcessingFixture::addVectorTrack(quint64 serial, Track::TrackIDs id, quint32 first, quint32 count, quint32 step,
                                         const std::function<QList<double>(quint32)>& value)
{
    Track* track = addEmptyTrack(serial, id);
    // Vector samples are added one at a time, without the run that the scalar tracks use.
    for (quint32 i = 0; i < count; ++i) {
        const quint32 n = first + i * step;
        track->AddVectorSample(n, value(n));
    }
    track->saveAndReleaseData();
    return track;
}

Track* ProcessingFixture::addMapTrack(quint64 serial, Track::TrackIDs id, const QMap<quint32, QVariantMap>& samples)
{
    Track* track = addEmptyTrack(serial, id);
    // QMap iterates by ascending key, so samples go in by rising number whatever order the test
    // listed them in.
    for (auto it = samples.cbegin(); it != samples.cend(); ++it)
        track->AddVariantMapSample(it.key(), it.value());
    track->saveAndReleaseData();
    return track;
}

Track* ProcessingFixture::track(quint64 serial, Track::TrackIDs id) const
{
    TrackList* list = owned->getTrackListConst(serial);
    return list ? list->findTrack(int(id)) : nullptr;
}

// A missing track and one without samples both give an empty map; track() tells them apart.
QMap<quint32, double> ProcessingFixture::scalars(quint64 serial, Track::TrackIDs id) const
{
    QMap<quint32, double> result;
    Track* t = track(serial, id);
    if (!t)
        return result;
    // The upper limit is the largest quint32, so the request spans the whole range of sample
    // numbers.
    const auto pairs = t->getScalarSamplePairs(0, 4294967295u);
    for (int i = 0; i < pairs.first.size(); ++i)
        result.insert(pairs.first.at(i), pairs.second.at(i));
    return result;
}

QMap<quint32, double> ProcessingFixture::vectorColumn(quint64 serial, Track::TrackIDs id, int column) const
{
    QMap<quint32, double> result;
    Track* t = track(serial, id);
    if (!t)
        return result;
    const auto pairs = t->getVectorSamplePairs(0, 4294967295u);
    for (int i = 0; i < pairs.first.size(); ++i) {
        const QList<double>& v = pairs.second.at(i);
        // A vector too short for the column gives NaN, so its sample number still shows in the
        // result instead of vanishing.
        result.insert(pairs.first.at(i), column < v.size() ? v.at(column) : qQNaN());
    }
    return result;
}

// ---- registry calls -----------------------------------------------------------------

class RegistryCallCounter::Filter : public QObject
{
public:
    // Atomic because the filter adds to it on the registry's thread while calls() subtracts on the
    // caller's.
    std::atomic<int> metaCalls{0};
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        // Queued calls arrive as MetaCall events; direct calls send none and are not counted. The
        // event is passed on, so the registry still runs the call.
        if (event->type() == QEvent::MetaCall)
            ++metaCalls;
        return QObject::eventFilter(watched, event);
    }
};

RegistryCallCounter::RegistryCallCounter()
{
    // The blocking call below would wait forever if the registry's thread were not running. For
    // the same reason this class must not be used from that thread.
    startStorageThreads();
    TrackChunkRegistry* registry = TrackChunkRegistry::getInstance();
    QMetaObject::invokeMethod(
        registry,
        [this, registry] {
            // Qt needs a filter to live in the thread of the object it watches, so it is made
            // there. This call is not counted itself, as its event was delivered before the filter
            // was installed.
            filter = new Filter;
            registry->installEventFilter(filter);
        },
        Qt::BlockingQueuedConnection);
}

RegistryCallCounter::~RegistryCallCounter()
{
    TrackChunkRegistry* registry = TrackChunkRegistry::getInstance();
    QMetaObject::invokeMethod(
        registry,
        [this, registry] {
            // Removed and deleted on the registry's thread, so no event can be passing through the
            // filter meanwhile.
            registry->removeEventFilter(filter);
            delete filter;
        },
        Qt::BlockingQueuedConnection);
}

int RegistryCallCounter::calls()
{
    // The wait itself is a queued call the filter sees: not counted.
    int seen = 0;
    // Calls queued earlier from this thread are delivered first, so they are in the count by the
    // time this one runs. With three calls before it the counter stands at 4 and seen becomes 3.
    QMetaObject::invokeMethod(
        TrackChunkRegistry::getInstance(), [this, &seen] { seen = filter->metaCalls.load() - 1; },
        Qt::BlockingQueuedConnection);
    // Takes this wait out of the counter as well, so the total keeps adding up over the object's
    // life: asked again with nothing new, it gives 3 once more.
    filter->metaCalls.fetch_sub(1);
    return seen;
}

} // namespace quelto::test
