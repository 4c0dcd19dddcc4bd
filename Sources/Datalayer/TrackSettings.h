#pragma once

#include "Datalayer/Track.h"

#include <QString>
#include <QVector>

class VectorIndex;

// The catalogue's fixed description of a track id. A plain value record.
//
// The record owns its components until a track takes them over with
// takeVectorIndices(); a record destroyed with its components still in it
// deletes them. A copy holds copies of the components, so every record, and
// every lookup, has components of its own.
class TrackSettings
{
public:
    // The default entry of the id.
    explicit TrackSettings(Track::TrackIDs id);
    TrackSettings(const TrackSettings& other);
    TrackSettings(TrackSettings&& other) noexcept;
    TrackSettings& operator=(const TrackSettings& other);
    TrackSettings& operator=(TrackSettings&& other) noexcept;
    ~TrackSettings();

    // The entry of the id: the default entry with the fields of the id's own
    // entry, if it has one. Translated labels are in the language loaded at
    // the time of the call. Safe to call from any thread.
    static TrackSettings TrackSettingsFromId(Track::TrackIDs id);

    // Hands the components over to the caller, who then owns them; the record
    // keeps none.
    QVector<VectorIndex*> takeVectorIndices();

    Track::TrackIDs TrackId;
    TrackType Type;
    qint8 precisionScalar;
    bool Signed;
    double ScaleFactor;
    QString Unit;
    QString Label;
    QString VarName;
    double minY;
    double maxY;
    QVector<VectorIndex*> VectorIndices;
    quint8 VectorLength;
    bool doEmitUpdates;
    quint32 maxNumberOfSamplesPerChunk;
    quint32 sampleLookupTolerance;

private:
    void copyComponentsFrom(const TrackSettings& other);
};
