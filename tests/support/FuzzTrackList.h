#pragma once

#include "Datalayer/Track.h"

#include <initializer_list>

class TrackList;

namespace quelto::test {

// A track list the fuzz bodies parse into, kept across inputs (the samples
// are dropped after each one): tracks made directly, with the given widths.
class FuzzTrackList
{
public:
    struct Entry
    {
        Track::TrackIDs id;
        quint8 width;
    };
    FuzzTrackList(quint64 serial, quint64 measurement, std::initializer_list<Entry> tracks);
    ~FuzzTrackList();
    FuzzTrackList(const FuzzTrackList&) = delete;
    FuzzTrackList& operator=(const FuzzTrackList&) = delete;

    void dropSamples();
    TrackList* list;
};

} // namespace quelto::test
