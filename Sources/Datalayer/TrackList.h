#pragma once

#include "Datalayer/Storable.h"

#include <QList>
#include <QMap>
#include <QMutex>

#include <atomic>

class Track;

// The tracks of one device in one measurement, keyed by track id, with the
// order in which they were added (the position a sample packet addresses).
// The record names the track files; the samples live in the tracks' files.
//
// Every read of the map and the order list holds the add lock for the read
// only; it is never held across a factory call, a save or a signal. A track
// that an addition replaces is deleted later on its own thread.
class TrackList : public Storable
{
    Q_OBJECT
public:
    TrackList(quint64 deviceSerial, quint64 measurementId);
    ~TrackList() override;

    // ---- stored object ----------------------------------------------------
    QString displayName() const override;
    QString generateFileName() override;
    QString storagePath() override;
    QString entityName() override;
    QString fileEnding() override;
    bool tryLoadFromStream(QDataStream& stream, bool replaceOwnValues, Storable** createdStorable) override;
    QDataStream& saveToStream(QDataStream& stream) override;
    bool saveToDisk() override;

    // ---- lookups ------------------------------------------------------------
    int numberOfTracks() const;
    bool containsTrack(int trackID) const;
    QList<Track*> getAllTracks() const; // ascending track id
    quint64 getDeviceSerial() const { return deviceSerial; }
    quint64 getMeasurementId() const { return measurementId; }
    quint16 getTrackIdByIndex(quint8 index);
    Track* getTrackByIndex(quint8 index);
    Track* getTrackById(quint16 TrackId, bool autoCreate = false);
    // The held track of that id or null, in one lookup and without a log line.
    Track* findTrack(int trackID) const;

    // ---- data ---------------------------------------------------------------
    void unloadData();
    void unloadDataNoLock();
    // For a list that a load replaced: it and its tracks stop standing for
    // their files (no save of theirs writes any more) and the tracks are
    // deleted, so two live objects never stand for one track's files.
    void retireAndUnload();
    // Writes the changes of every live list of the measurement whose save is
    // still queued to its thread, and waits for one being written there: a
    // load of the measurement's lists calls it first, so it never reads a
    // record older than the lists in memory.
    static void completePendingSaves(quint64 measurementId);
    // For a measurement whose files are being erased: every live list of it
    // and their tracks stop standing for their files. A save of theirs
    // running now is waited for, one still queued is refused when it runs,
    // so none makes the measurement's folder again after the erase.
    static void retireAllOfMeasurement(quint64 measurementId);
    // For a list that a load read while this one was in use: takes over the
    // stored tracks this list lacks (the tracks held here win) and saves the
    // joined list. Returns how many it took; `stored` keeps the rest.
    int adoptMissingTracks(TrackList* stored);
    // Called on the saving thread while a save holds the list's modify lock,
    // just before the record is written; tests set it to hold a save there.
    using SaveHook = void (*)(TrackList* list);
    static void setSaveHook(SaveHook hook);
    void scanForMeasurementDataOnDisk();
    void emitComplete();

public slots:
    Track* AddTrack(Track* trackToAdd, bool autosave = true);
    Track* AddTrack(quint16 trackID, quint16 downSampling, quint8 trackWidth, quint8 configIndex);
    // Whether every track and its unsaved samples were stored.
    bool saveAllTracksToDisk();

signals:
    void trackListChanged(quint64 deviceSerial);
    void complete(TrackList* tracklist);
    void loadedTrackListFromDisk(TrackList* tracklist);

private:
    friend QDataStream& operator>>(QDataStream& stream, TrackList& trackList);
    friend QDataStream& operator>>(QDataStream& stream, TrackList*& trackList);
    bool namesUnreadFiles() const override { return true; }

    // The record reader behind every load path; failures leave the stream's
    // status not Ok. A record of another device or measurement than the
    // expected ones (0: any), or one that does not match the name and folder
    // of the file it was read from, is refused before it changes the list.
    void readRecord(QDataStream& stream, quint64 expectedSerial = 0, quint64 expectedMeasurement = 0,
                    const QString& recordFile = QString());
    bool readEmbeddedTracks(QDataStream& stream);
    bool readTrackFiles(QDataStream& stream);
    // Adds a track made for an id that was missing, unless another thread
    // added one meanwhile: then that one is answered and the new one dropped.
    Track* addNewTrackIfAbsent(Track* fresh);

    QMap<quint16, Track*> TrackMap;
    QList<quint16> TrackOrder;
    quint64 deviceSerial = 0;
    quint64 measurementId = 0;
    mutable QMutex TrackAddMutex; // not recursive
    // Additions announced whose save may still be queued to the list's thread
    // or be running there; unloading writes them first. A save takes off only
    // the ones it counted before it read the list, and only once written, so
    // the count is never 0 while a record without them may still be read.
    std::atomic<quint32> unsavedChanges{0};
    bool hasUnsavedChanges() const { return unsavedChanges.load() != 0; }
};

QDataStream& operator<<(QDataStream& stream, TrackList& trackList);
QDataStream& operator<<(QDataStream& stream, TrackList* trackList);
QDataStream& operator>>(QDataStream& stream, TrackList& trackList);
// Reads into a new list made through the factory.
QDataStream& operator>>(QDataStream& stream, TrackList*& trackList);
