#include "Datalayer/Track.h"

#include "Datalayer/TrackSettings.h"

TrackSettings Track::TrackSettingsFromId(TrackIDs id)
{
    return TrackSettings::TrackSettingsFromId(id);
}

QString Track::LabelFromId(TrackIDs id)
{
    return TrackSettings::TrackSettingsFromId(id).Label;
}

// The meta-object code lives with the class, not in the library's shared moc unit.
#include "moc_Track.cpp"
