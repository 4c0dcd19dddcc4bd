#pragma once

#include <QDateTime>
#include <QList>
#include <QObject>
#include <QString>
#include <QVariantMap>
#include <QVector>

class Measurement;
class QSaveFile;
class QTextStream;
class Track;
class TrackList;

// Writes the tracks of one device of one measurement (or the tracks a kit
// owns in it, keyed by the kit id) as delimited text: a meta block, one
// header line and one row per exported sample number. The generic exporter
// of every edition without one of its own; the edition exporters derive from
// it and replace names, folders, meta blocks and extra columns through the
// virtual operations, reusing the row engine.
//
// One exporter serves one job and is used by one thread at a time; the
// tracks guard their chunks themselves.
class Exporter : public QObject
{
    Q_OBJECT
public:
    enum EXPORT_MODE { EXPORT_SPARSE = 0, EXPORT_NON_SPARSE = 1 };
    Q_ENUM(EXPORT_MODE)

    Exporter(QObject* parent, Measurement* measurementToExport);
    ~Exporter() override;

    // The exporter class of a measurement's edition number: an edition
    // exporter enters its class here, every other number gets the generic
    // exporter.
    using Factory = Exporter* (*)(QObject* parent, Measurement* measurement);
    static void setEditionFactory(int measurementType, Factory factory);
    static Exporter* createForType(int measurementType, QObject* parent, Measurement* measurement);
    // The class entered for an edition number, or null.
    static Factory editionFactory(int measurementType);

    // ---- configuration ------------------------------------------------------
    void setExportMode(const EXPORT_MODE& exportMode);
    void setEnforcedSampleTolerance(const qint64& tolerance);
    void addAllTracksToBlackList(quint64 DeviceSerial);
    void removeOneBlacklistedTrack(quint32 trackID);
    void RemoveTrackFromBlackListIfExists(TrackList* trackList, quint16 trackID);
    QList<quint32> getBlackList() const { return BlackListedTracks; }
    EXPORT_MODE getExportMode() const { return mode; }
    qint64 getEnforcedSampleTolerance() const { return enforcedSampleTolerance; }

    // ---- running ----------------------------------------------------------------
    // Starts ExportAllTracks on the global thread pool and answers at once.
    bool parallelExport(quint64 DeviceSerial);
    // Writes the files of one device or kit, then emits exportDone; false
    // when a file failed or nothing at all was written.
    virtual bool ExportAllTracks(quint64 DeviceSerial);

    bool ExportAllTracksToSingleCSV(quint64 DeviceSerial);
    bool ExportAllTracksToSeparateCSV(quint64 DeviceSerial);
    bool ExportAllTracksToSingleMAT(quint64 DeviceSerial);

signals:
    void exportDone(Measurement* measurement, qulonglong DeviceSerial);

protected:
    virtual QString getExportFileName(quint64 DeviceSerial, quint16 trackID);
    virtual QString getExportDirectory();
    virtual void ExportMetaData(quint64 DeviceSerial, QString label);
    virtual void ExportData(quint64 DeviceSerial);
    virtual void outputVariantMapSample(quint32 trackID, QVariantMap map);
    virtual QDateTime offsetSampleTime(QDateTime time);
    virtual quint32 offsetSampleNumber(quint32 sampleNumber);
    virtual void findMinMaxSampleNumber(quint32 trackNumber);
    virtual void generateSampleNumberVectorNonSparse(quint32 sampleStartNumber);
    virtual void generateSampleNumberVectorSparse(quint32 sampleStartNumber);
    virtual void outputAdditionalColumnHeaders();
    virtual void outputAdditionalColumnValues();

    bool openTextStream(quint64 DeviceSerial, quint16 trackID);
    // Commits the file; false when it could not be written completely.
    bool closeTextStream();
    bool prepareExport(quint64 DeviceSerial);
    QList<Track*> FilterUnwantedTracks(QList<Track*> inTracks);
    void OutputLabels();

    // Cell writers: one cell, then the separator.
    virtual void outputSampleNumber(quint32 sampleNumber);
    virtual void outputSampleTime(quint32 sampleNumber);
    void outputSecond(quint32 sampleNumber);
    void outputDate(quint32 sampleNumber);
    void outputNumberSample(double value, QString valueString, qint8 precision);
    void outputStringSample(QString text);
    // The cell of a track that holds no sample within the lookup tolerance:
    // empty (blanks in fixed-width mode), so that no reader takes it for a
    // measured 0.
    void outputMissingSample();

    // Every time of a file is written in one zone, the start time's own, in
    // which the meta block and the "Date" cells give it.
    QDateTime inFileZone(const QDateTime& time) const;
    // The zone's name as the meta lines give it: "UTC", an offset such as
    // "UTC+05:30", or the zone's id with its offset at that time, such as
    // "Europe/Berlin (UTC+01:00)".
    static QString zoneName(const QDateTime& timeInFileZone);
    // A meta time: the time in the file's zone, the separator and the zone's
    // name; empty for a time that is not set.
    QString zonedTimeCells(const QDateTime& time) const;
    // Writes text without a separator (line ends, meta lines).
    void write(const QString& text);
    void endLine();
    // "Exporter/offsetSampleNr": while ExportData writes rows, as read at the
    // start of their chunk (a running export follows a change from the next
    // chunk on, and no row pays a settings read); a cell written on its own
    // reads it afresh.
    bool offsetSampleNumbersOn();
    void write(QLatin1String text);
    // A plain decimal cell and its separator, without a string made for it.
    void writeCounter(quint64 value);

    EXPORT_MODE mode = EXPORT_NON_SPARSE;
    Measurement* measurementToExport = nullptr;
    QTextStream* textExportStream = nullptr;
    QSaveFile* exportFile = nullptr;
    TrackList* TrackListToExport = nullptr;
    QList<Track*> TracksToExport;
    QVector<quint32> sampleNumberVector;
    qint32 numberOfTracks = 0;
    QList<quint32> BlackListedTracks;
    quint32 minSampleNumber = 0;
    quint32 maxSampleNumber = 0;
    quint16 sampleNumberIncreasePerRow = 1;
    quint16 samplingRate = 1;
    quint32 exportChunkSize = 100000;
    QString separator;
    bool exportFixedWidth = false;
    quint8 exportFieldWidth = 12;
    quint8 decimalPlaces = 4;
    bool exportSingleCSVFile = true;
    bool exportSeparateCSVFiles = false;
    bool exportSampleNr = true;
    bool exportSampleTime = false;
    bool exportSecond = true;
    bool exportDate = true;
    bool exportEmptyLines = true;
    bool exportStringValues = true;
    qint64 enforcedSampleTolerance = -1;
    QString ExportFileName;
    QString dateTimeFormat; // "dateFormat", a blank, "timeFormat"
    QString timeFormat;

private:
    // The tracks' data before `nextStart` is not needed again: chunks lying
    // wholly before it are dropped from memory now rather than when the
    // chunk registry next looks, so an export holds about one chunk per track.
    void releaseFinishedChunks(quint64 nextStart);
    void writeRow(quint32 sampleNumber);

    // What the rows of one chunk share, taken at its start: the setting
    // above, the start time, its instant and the measurement's rate. A zone
    // lookup per row (a stat of the zone file each) cost more than the rest
    // of the row.
    void takeRowContext();
    // The instant in the file's zone, as inFileZone gives it, at a fixed
    // offset: the same date and time fields without a zone lookup per row.
    QDateTime atFileZoneOffset(qint64 msecsSinceEpoch);
    // The file zone's offset from UTC (s) at an instant, known for a span of
    // instants at a time.
    int fileZoneOffset(qint64 msecsSinceEpoch);

    bool rowContext = false;
    bool rowOffsetSampleNr = false;
    // Sample-time and date cells without a zone lookup per row: off where a
    // format names the zone ("t"), which a fixed offset would name otherwise.
    bool rowFastSampleTime = false;
    bool rowFastDate = false;
    qint64 rowStartMsecs = 0;
    quint16 rowRate = 0;
    QString rowSampleTimeFormat;
    bool zoneKnown = false;
    int zoneOffset = 0;
    qint64 zoneFrom = 0;
    qint64 zoneUntil = -1;
    // Texts that neighbouring rows share: the date cell of one instant (a
    // second holds many rows), and the sample-time cell's text up to the
    // milliseconds for one second of the wall clock (when the time format
    // holds neither milliseconds nor quotes, the milliseconds just follow it).
    bool rowSampleTimeBySecond = false;
    bool dateKnown = false;
    qint64 dateMsecs = 0;
    QString dateText;
    bool secondKnown = false;
    qint64 secondOfText = 0;
    QString secondText;
};
