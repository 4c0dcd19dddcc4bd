/*
 * Answers a measurement header on behalf of tests and serves the static lookups that the parsers
 * call. The constructor makes the object the active hook and installs three plain functions, which
 * reach its tables through one file-wide pointer; the destructor takes them out again. The slots
 * connected by `watch` change the measurement's rate and track lists, and `feed` passes the
 * results on to a packet parser. One mutex guards the pointer and the tables, but not the
 * measurements they point to.
 */
#include "support/MeasurementRegistryHook.h"

#include "Communication/Messages/ParseDataStream.h"
#include "Communication/Messages/ParseHeader.h"
#include "Datalayer/Measurement.h"
#include "Datalayer/TrackList.h"
#include "QueltoHelper.h"

#include <QDebug>
#include <QMutex>
#include <QMutexLocker>

namespace quelto::test {

namespace {
// The lookups run on parse threads while the test body changes the tables.
QMutex& hookMutex()
{
    static QMutex mutex;
    return mutex;
}
MeasurementRegistryHook* activeHook = nullptr;
} // namespace

MeasurementRegistryHook::MeasurementRegistryHook()
{
    {
        QMutexLocker locker(&hookMutex());
        activeHook = this;
    }
    // The pointer is set before the functions are installed, so a lookup arriving at once already
    // finds the tables.
    QueltoHelper::getInstance()->setHostMeasurementLookup(&MeasurementRegistryHook::lookupMeasurement);
    QueltoHelper::getInstance()->setDecaTagLookup(&MeasurementRegistryHook::lookupTag);
    ParseDataStream::setFirmwareRevisionSource(&MeasurementRegistryHook::lookupRevision);
}

MeasurementRegistryHook::~MeasurementRegistryHook()
{
    QueltoHelper::getInstance()->setHostMeasurementLookup(nullptr);
    QueltoHelper::getInstance()->setDecaTagLookup(nullptr);
    ParseDataStream::setFirmwareRevisionSource(nullptr);
    // A lookup already under way either finishes before this lock is taken or finds no hook and
    // answers null or 0.
    QMutexLocker locker(&hookMutex());
    if (activeHook == this)
        activeHook = nullptr;
}

void MeasurementRegistryHook::addMeasurement(Measurement* m)
{
    QMutexLocker locker(&hookMutex());
    // The id is read once, here; a second measurement with the same id replaces the first.
    measurements.insert(m->getMeasurementID(), m);
}

void MeasurementRegistryHook::removeMeasurement(quint64 measurementId)
{
    QMutexLocker locker(&hookMutex());
    measurements.remove(measurementId);
}

Measurement* MeasurementRegistryHook::measurement(quint64 measurementId) const
{
    QMutexLocker locker(&hookMutex());
    return measurements.value(measurementId);
}

void MeasurementRegistryHook::setTag(quint64 measurementId, quint8 tagId, quint64 tagSerial)
{
    QMutexLocker locker(&hookMutex());
    tags.insert(qMakePair(measurementId, tagId), tagSerial);
}

void MeasurementRegistryHook::setFirmwareRevision(quint64 deviceSerial, quint64 revision)
{
    QMutexLocker locker(&hookMutex());
    revisions.insert(deviceSerial, revision);
}

Measurement* MeasurementRegistryHook::lookupMeasurement(quint64 measurementId)
{
    QMutexLocker locker(&hookMutex());
    return activeHook ? activeHook->measurements.value(measurementId) : nullptr;
}

quint64 MeasurementRegistryHook::lookupTag(Measurement* m, quint8 tagId)
{
    QMutexLocker locker(&hookMutex());
    // A null measurement, an unknown tag and no active hook all give 0.
    return activeHook && m ? activeHook->tags.value(qMakePair(m->getMeasurementID(), tagId)) : 0;
}

quint64 MeasurementRegistryHook::lookupRevision(quint64 deviceSerial)
{
    QMutexLocker locker(&hookMutex());
    return activeHook ? activeHook->revisions.value(deviceSerial) : 0;
}

void MeasurementRegistryHook::watch(ParseHeader* header)
{
    connect(header, &ParseHeader::BaseFrequencyFound, this, &MeasurementRegistryHook::BaseFrequencyFound);
    connect(header, &ParseHeader::DeviceTrackFound, this, &MeasurementRegistryHook::DeviceTrackFound);
    connect(header, &ParseHeader::deviceTracksComplete, this, &MeasurementRegistryHook::trackListComplete);
}

void MeasurementRegistryHook::feed(ParseHeader* header, ParseDataStream* parser)
{
    connect(this, &MeasurementRegistryHook::DeviceTrackListChanged, parser, &ParseDataStream::DeviceTrackListChanged);
    // Qt calls direct connections in the order they were made: with `watch` called before `feed`,
    // the track is in the list and announced before the parser hears of it here.
    connect(header, &ParseHeader::DeviceTrackFound, parser, &ParseDataStream::headerTrackFound);
    connect(header, &ParseHeader::deviceTracksComplete, parser, &ParseDataStream::headerTracksComplete);
}

void MeasurementRegistryHook::BaseFrequencyFound(qulonglong, qulonglong MeasurementID, ushort baseFrequency)
{
    if (Measurement* m = measurement(MeasurementID))
        m->setSamplingRate(baseFrequency);
}

void MeasurementRegistryHook::DeviceTrackFound(qulonglong deviceSerial, qulonglong MeasurementID, ushort trackID,
                                               uchar dataWidth, ushort downSampling, uchar configIndex)
{
    // `measurement` holds the mutex only for the search, so receivers of the signal below can call
    // the lookups without blocking on it.
    Measurement* m = measurement(MeasurementID);
    if (m == nullptr || dataWidth == 0)
        return;
    TrackList* list = m->getTrackList(deviceSerial);
    if (list == nullptr)
        return;
    list->AddTrack(trackID, downSampling, dataWidth, configIndex);
    emit DeviceTrackListChanged(deviceSerial, MeasurementID, list);
}

void MeasurementRegistryHook::trackListComplete(qulonglong deviceSerial, qulonglong MeasurementID)
{
    Measurement* m = measurement(MeasurementID);
    if (m == nullptr)
        return;
    // The count rises even when the device has no list, but not for an unknown measurement.
    if (TrackList* list = m->getTrackList(deviceSerial))
        list->emitComplete();
    ++completeCount;
}

} // namespace quelto::test
