#pragma once

#include "Datalayer/Kit.h"
#include "Datalayer/Track.h"
#include "support/LogCapture.h"
#include "support/OwnedMeasurement.h"

#include <QList>
#include <QMap>
#include <QPointer>
#include <QSignalSpy>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <vector>

class TrackChunk;

// What the processor tests share: a measurement built through the storage
// model in the test's own session folder, with devices, kits and tracks of
// every kind, the log lines and the notification hub's processing signals
// recorded, and a probe that shows pins a processing step left behind.
namespace quelto::test {

// A kit that shows a name of its own, as the edition kits do.
class NamedKit : public Kit
{
    Q_OBJECT
public:
    NamedKit(quint64 id, const QString& name);
    QString getName() const override;
};

// Notes the pin count (TrackChunk::getUsageCount) of every chunk of the
// measurement's tracks when made; unpinned() then lists each chunk whose
// count differs from the noted one, and each chunk made since that holds a
// pin. Chunks and tracks deleted meanwhile (replaced outputs) are skipped:
// it lets the storage threads and the pool finish their work first.
class PinProbe
{
public:
    explicit PinProbe(Measurement* measurement);
    // Chunk descriptions ("<device>/<track id>/<first sample>: <before> -> <now>").
    QStringList differences() const;
    // How many chunks were noted (a probe over nothing proves nothing).
    int notedChunks() const { return noted.size(); }

private:
    struct Noted
    {
        QPointer<Track> track;
        QPointer<TrackChunk> chunk;
        quint32 count;
    };
    static QList<Track*> tracksOf(Measurement* measurement);
    Measurement* measurement;
    QList<Noted> noted;
};

class ProcessingFixture
{
public:
    // Chunk capacity of the catalogue's raw channels.
    static constexpr quint32 kChunkSamples = 100000;

    // A new measurement in a fresh session folder; `edition` is its
    // measurement type (0 ORVEL, 1 MERLA, 2 FALDRIN ...).
    explicit ProcessingFixture(quint64 measurementId = 0x9a0c35, int edition = 0);
    ~ProcessingFixture();
    ProcessingFixture(const ProcessingFixture&) = delete;
    ProcessingFixture& operator=(const ProcessingFixture&) = delete;

    Measurement* measurement() const { return owned.get(); }

    void addDevice(quint64 serial);
    // A kit of the measurement (owned by the fixture); a name makes it a
    // NamedKit, none a plain Kit showing its id.
    Kit* addKit(quint64 id, const QString& name = QString());

    // Tracks of a device, filled, saved and released (no pin left). The
    // value of sample number n is value(n).
    Track* addScalarTrack(quint64 serial, Track::TrackIDs id, const QList<quint32>& numbers,
                          const QList<double>& values);
    Track* addScalarTrack(quint64 serial, Track::TrackIDs id, quint32 first, quint32 count, quint32 step,
                          const std::function<double(quint32)>& value);
    Track* addVectorTrack(quint64 serial, Track::TrackIDs id, quint32 first, quint32 count, quint32 step,
                          const std::function<QList<double>(quint32)>& value);
    Track* addMapTrack(quint64 serial, Track::TrackIDs id, const QMap<quint32, QVariantMap>& samples);
    // An empty track of the id in the device's list.
    Track* addEmptyTrack(quint64 serial, Track::TrackIDs id);

    Track* track(quint64 serial, Track::TrackIDs id) const;
    // All scalar samples of a device's track, by sample number.
    QMap<quint32, double> scalars(quint64 serial, Track::TrackIDs id) const;
    // Column `column` of all vector samples of a device's track.
    QMap<quint32, double> vectorColumn(quint64 serial, Track::TrackIDs id, int column) const;

    LogCapture& log() { return capture; }
    // The hub's signals: progressProcess (info, progress) and
    // newProcessingState (kits done, kits total, states).
    QSignalSpy& progressProcess() { return *progressSpy; }
    QSignalSpy& hubProcessingState() { return *stateSpy; }

    PinProbe pinProbe() const { return PinProbe(owned.get()); }

private:
    LogCapture capture;
    OwnedMeasurement owned;
    std::vector<std::unique_ptr<Kit>> kits;
    std::unique_ptr<QSignalSpy> progressSpy;
    std::unique_ptr<QSignalSpy> stateSpy;
};

// Counts the queued calls that reach the chunk registry on its thread (the
// storage threads must be running), so a test can see the release request
// a finished run sends.
class RegistryCallCounter
{
public:
    RegistryCallCounter();
    ~RegistryCallCounter();
    // Calls handled so far; waits for those already queued.
    int calls();

private:
    class Filter;
    Filter* filter = nullptr;
};

} // namespace quelto::test
