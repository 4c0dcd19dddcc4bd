/*
 * Builds a track list once from pairs of id and width, so that between inputs only the tracks'
 * data is unloaded.
 */
#include "support/FuzzTrackList.h"

#include "Datalayer/TrackList.h"

namespace quelto::test {

FuzzTrackList::FuzzTrackList(quint64 serial, quint64 measurement, std::initializer_list<Entry> tracks)
    : list(new TrackList(serial, measurement))
{
    for (const Entry& t : tracks) {
        Track* track = Track::constructFromID(t.id);
        track->setTrackWidth(t.width);
        list->AddTrack(track, false);
    }
}

FuzzTrackList::~FuzzTrackList()
{
    list->unloadData();
    delete list;
}

void FuzzTrackList::dropSamples()
{
    // Unloads each track directly; the list object stays, so `list` remains valid.
    for (Track* track : list->getAllTracks())
        track->unloadData();
}

} // namespace quelto::test
