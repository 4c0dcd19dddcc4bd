#pragma once

#include "Datalayer/Storable.h"
#include "Datalayer/Track.h"

#include <QDateTime>
#include <QList>
#include <QMap>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QVariant>
#include <QVariantMap>
#include <atomic>

class Exporter;
class Kit;
class KitModel;
class TrackList;
class VideoMapping;
class QThread;

// One recording session on the host: its devices, kits, flash addresses,
// names, times, rate, edition, status and video mappings, stored as one
// record "<id>.nxm" in the data folder, with a data folder "<id>/" of its own
// that holds one track list per device (tracks and chunks below it) and the
// kit copies.
class Measurement : public Storable
{
    Q_OBJECT
    Q_PROPERTY(QString LabelText READ getLabel WRITE setLabel NOTIFY labelChanged)
    Q_PROPERTY(QDateTime StartTime READ getStartTime WRITE setStartTime NOTIFY startTimeChanged)
    Q_PROPERTY(QDateTime MaxTime READ getMaxTime)
    Q_PROPERTY(QDateTime StopTime READ getStopTime WRITE setStopTime NOTIFY stopTimeChanged)
    Q_PROPERTY(quint16 SamplingRate READ getSamplingRate NOTIFY samplingRateChanged)
    Q_PROPERTY(quint32 MinSample READ getMinSample)
    Q_PROPERTY(quint32 MaxSample READ getMaxSample)
    Q_PROPERTY(quint32 SampleNumberLive READ getAbsoluteSampleNumber)
    Q_PROPERTY(quint64 id READ getMeasurementID)
    Q_PROPERTY(QString MeasurementIdString READ getMeasurementIDString)
    Q_PROPERTY(int MeasurementType READ getMeasurementType WRITE setMeasurementType)
    Q_PROPERTY(int NumberOfKits READ getNumberOfKitsInMeasurement NOTIFY numberOfKitsChanged)
    Q_PROPERTY(QVariant videoMappings READ getVideoMappings NOTIFY videoMappingsChanged)
    Q_PROPERTY(QStringList MeasurementTrackIDs READ getTrackIDsForMeasurement NOTIFY trackIDsChanged)
    Q_PROPERTY(quint8 MeasurementStatus READ getMeasurementStatus NOTIFY measurementStatusChanged)

public:
    enum MeasurementState {
        STATE_WAITING_FOR_START = 0,
        STATE_RUNNING = 1,
        STATE_STOPPED = 2,
        STATE_UPLOADED = 3,
        STATE_PROCESSED = 4,
        STATE_EXPORTED = 5
    };
    Q_ENUM(MeasurementState)

    // How many kits of the measurement reached a kit state.
    enum StateStatus { STATUS_COMPLETELY = 0, STATUS_PARTLY = 1, STATUS_NONE = 2 };
    Q_ENUM(StateStatus)

    enum MeasurementStatus { MEASUREMENT_PENDING = 0, MEASUREMENT_ACTIVE = 1, MEASUREMENT_FINISHED = 2 };
    Q_ENUM(MeasurementStatus)

    // Attribute keys: the enumerator's value as decimal text.
    enum KOLM_MeasurementAttributes {
        ATTR_KOLM_RUN_NUMBER = 0,
        ATTR_KOLM_RUN_DESCRIPTION = 1,
        ATTR_KOLM_RUN_START_TIME = 2,
        ATTR_KOLM_RUN_STOP_TIME = 3
    };
    Q_ENUM(KOLM_MeasurementAttributes)

    enum TIRK_MeasurementAttributes { ATTR_TIRK_SHIN_ANGLE_ZERO = 0, ATTR_TIRK_FOOT_ANGLE_ZERO = 1 };
    Q_ENUM(TIRK_MeasurementAttributes)

    // The parent is not passed on: a measurement has no object parent.
    explicit Measurement(QObject* parent = nullptr, quint64 MeasurementId = 0);
    // A copy for the meta-type system: the stored identity and fields only;
    // everything else starts as in a new measurement.
    Measurement(const Measurement& other);
    ~Measurement() override;

    // Source of candidate ids for a new host measurement (tests replace it).
    using IdSource = quint64 (*)();
    // An id for a new host measurement that names no existing record
    // "<id>.nxm" and no folder "<id>" in the data folder (and is not 0).
    // Draws again until it finds one; 0 when none was found in many draws.
    static quint64 drawUnusedMeasurementId(IdSource idSource = nullptr);

    // ---- Storable ---------------------------------------------------------
    QString displayName() const override;
    // Also the screens' key for files kept per measurement.
    Q_INVOKABLE QString generateFileName() override;
    quint8 getStorableState() const override;
    bool eraseFromDisk() override;
    QString storagePath() override;
    QString entityName() override;
    QString fileEnding() override;
    QString StorageShortName() override;
    bool tryLoadFromStream(QDataStream& loadStream, bool replaceOwnValues, Storable** createdStorable) override;
    QDataStream& saveToStream(QDataStream& stream) override;

    // ---- accessors ----------------------------------------------------------
    quint64 getMeasurementID() const;
    QString getMeasurementIDString() const;
    quint64 getSerializationVersion() const;
    QString getUserName() const;
    QString getLabel() const;
    QString getAppName() const;
    QString getSetupName() const;
    void setUserName(QString name);
    void setAppName(QString name);
    void setSetupName(QString name);
    void setLabel(QString label);
    QDateTime getStartTime() const;
    QDateTime getStopTime() const;
    void setStartTime(QDateTime time);
    void setStopTime(QDateTime time);
    void setSamplingRate(quint16 rate);
    quint8 getMeasurementStatus() const;
    QString getStartTimeFileName() const;
    void addBtIdentificationToMeasurement(QString identification);
    QString getBtIdentificationsInMeasurement() const;
    void setKitInMeasurementModel(KitModel* model);
    KitModel* getKitInMeasurementModel() const;
    QList<Kit*> getKitList() const;
    int getNumberOfKitsInMeasurement() const;

    // ---- kit copies (MeasurementKits.cpp) ------------------------------------
    // The measurement keeps its own copy of every kit recorded in it, stored
    // in its data folder as "<kit id>.<ending>".
    Kit* copyKitToMeasurement(Kit* kit);
    Kit* getKit(quint64 kitID) const;
    QList<quint64> getKitIDsInMeasurement() const;
    Q_INVOKABLE QString getFirstKitIdInMeasurementString() const;
    // The list the kits-in-measurement model edits in place.
    QList<Storable*>* getKitListPointer();

    // ---- status and export (MeasurementExport.cpp) ---------------------------------
    // How many kit copies reached at least that kit state of the running
    // edition's kit class.
    StateStatus isInKitState(int state);
    Q_INVOKABLE Measurement::StateStatus isInKitStateQML(int state);
    // Raises the status from the kit states; never lowers it.
    bool updateMeasurementStatus();
    // A new exporter of this measurement's edition (MeasurementType), with
    // this measurement as its parent.
    Exporter* createExporter();
    void emitComplete();
    void emitSignalProcessingComplete();

    Q_INVOKABLE QVariantMap getActivePlottersQml(QString deviceSerial) const;
    Q_INVOKABLE void setActivePlottersQml(QString deviceSerial, QVariantMap plotters);

    Q_INVOKABLE VideoMapping* getVideoMapping(int index) const;
    Q_INVOKABLE QVariant getVideoMappings() const;
    void moveChildrenToThread(QThread* thread);

    // ---- track lists -------------------------------------------------------------
    // Serial 0 never has a list. Device serials from the screens are
    // hexadecimal texts; a text that is not hexadecimal counts as serial 0.
    TrackList* getTrackList(quint64 deviceSerial);
    TrackList* getTrackListConst(quint64 deviceSerial);
    Track* AddTrackFromID(quint64 DeviceSerial, Track::TrackIDs TrackId, quint8 configIndex);
    // Both answer whether everything was stored: the list records, the
    // track records and every chunk holding unsaved samples. The counts, when
    // asked for, say how many of the device's tracks were stored whole.
    bool saveSingleTrackList(quint64 deviceSerial, int* tracksStored = nullptr, int* tracks = nullptr);
    bool saveAllTrackLists();
    void releaseSingleTrackList(quint64 deviceSerial);
    void releaseAllTrackLists();
    void sanitizeSingleTrackList(quint64 deviceSerial);
    void unloadAllDataForDevice(quint64 deviceSerial);
    void clearDataForDevice(quint64 deviceSerial);
    // An upload from the device that ended without its data: the partial
    // data goes and the device counts as not uploaded, while the tracks it
    // had before the upload (those of its set-up) come back without samples.
    void discardUploadForDevice(quint64 deviceSerial);

    // ---- tracks and samples ----------------------------------------------------------
    Track* getDeviceTrack(quint64 dev, Track::TrackIDs trackID);
    Q_INVOKABLE bool hasDeviceTrack(QString dev, int trackID);
    bool hasDeviceTracks(QString dev, QList<int> trackIDs);
    quint32 getNumberOfSamples(quint64 deviceSerial, Track::TrackIDs trackID);
    Q_INVOKABLE quint32 getNumberOfSamplesQML(QString deviceSerial, uint trackID);
    Q_INVOKABLE QStringList getTrackIDsForDevice(QString device);
    QStringList getTrackIDsForMeasurement();
    Q_INVOKABLE quint32 getMaxSample(ushort trackID = 0);
    Q_INVOKABLE quint32 getMinSample(ushort trackID = 0);
    QDateTime getMaxTime();
    Q_INVOKABLE double getScalarSampleQML(QString dev, ushort trackID, uint sampleNumber = 4294967295u);
    Q_INVOKABLE QList<double> getVectorSampleQML(QString dev, ushort trackID, uint sampleNumber = 4294967295u);
    Q_INVOKABLE QVariantMap getMaxSampleValue(QString dev, int trackID, uint from, uint to);
    Q_INVOKABLE QVariantMap getMinSampleValue(QString dev, int trackID, uint from, uint to);

    // ---- annotations ----------------------------------------------------------------
    void insertUserAnnotation(quint64 deviceSerial, Track::TrackIDs trackId, uint sampleNumber,
                              QMap<QString, QVariant> annotation);
    Q_INVOKABLE void insertUserAnnotationQml(QString deviceSerial, ushort trackId, uint sampleNumber,
                                             QVariantMap annotation);
    void deleteUserAnnotation(quint64 deviceSerial, Track::TrackIDs trackId, uint sampleNumber);
    Q_INVOKABLE void deleteUserAnnotationQml(QString deviceSerial, ushort trackId, uint sampleNumber);
    Q_INVOKABLE QVariantList getAnnotationsQml(QString deviceSerialString, ushort trackId, uint from = 0, uint to = 0);
    // Replaces every annotation of the track by the given list (maps with a
    // "sampleNumber"). The whole list is checked first, and a failed save
    // puts the previous entries back: false and the stored entries kept.
    Q_INVOKABLE bool replaceUserAnnotationsQml(QString deviceSerialString, ushort trackId, QVariantList annotations);

    // ---- sample time ----------------------------------------------------------
    // The rule every component uses to turn sample numbers into times.
    quint16 getSamplingRate() const;
    Q_INVOKABLE QDateTime getSampleDateTime(int sampleNumber, bool relative = false) const;
    quint64 getTimeStampFromSampleNumber(quint64 sampleNumber) const;
    quint32 getAbsoluteSampleNumber() const;
    QList<quint32> getMinMaxSampleNumbersForDay(QDateTime day) const;

    // ---- devices, upload progress and flash addresses --------------------------
    void addDeviceToMeasurement(quint64 deviceSerial);
    QList<quint64> getDeviceSerialsInMeasurement() const;
    Q_INVOKABLE QStringList getDeviceSerialsStringInMeasurement() const;
    void addUploadedDevice(quint64 deviceSerial);
    bool isDeviceUploaded(quint64 deviceSerial) const;
    void setDeviceNotUploaded(quint64 deviceSerial);
    void checkForDeletedMeasurements();
    void setStartAddress(quint64 deviceSerial, uint address);
    void setStopAddress(quint64 deviceSerial, uint address);
    void setLastUploadAddress(quint64 deviceSerial, uint address);
    uint getStartAddress(quint64 deviceSerial) const;
    uint getStopAddress(quint64 deviceSerial) const;
    bool uploadFromDeviceComplete(quint64 deviceSerial) const;
    // An upload from a device of this measurement began (its flash addresses
    // were taken) and did not end with its data stored.
    bool isUploadIncomplete() const;

public slots:
    void addKit(Kit* kitToAdd);
    bool loadKitsForMeasurement();
    void Export(QSet<quint64> devsToExport = QSet<quint64>(), QSet<int> tracksToExport = QSet<int>());
    void countExportsDone(Measurement* measurement, quint64 serial);
    void removeKit(QString kitIDString);
    void setDeviceTrackList(TrackList* tracklist);
    void loadMeasurementDataFromDisk();
    void parallelLoadMeasurementDataFromDisk();
    void parallelSaveMeasurementData();
    void unloadAllData();
    void parallelUnloadAllData();
    void deleteAllUserAnnotations(QString deviceSerialString, ushort trackId);
    void testParseCommLog();
    // Replays a file of raw live-stream bytes into the tracks of the first
    // anchor of the selected place; false when nothing could be replayed.
    bool replayCommLog(const QString& fileName);
    int getMeasurementType() const;
    void setMeasurementType(int type);
    void setAttribute(QString Key, QVariant Value);
    void addVideoMapping(QUrl videoFile);
    void deleteVideoMapping(int index);
    QStringList getDeviceLabelsStringInMeasurement() const;

signals:
    void deviceUploaded(quint64 deviceSerial, Measurement* measurement);
    void loadedMeasurementFromDisk(Measurement* loadedMeasurement);
    void loadedMeasurementDataFromDisk(Measurement* loadedMeasurement);
    void allExportsDone(Measurement* measurement);
    void measurementTrackListComplete(Measurement*);
    void signalProcessingComplete(Measurement*);
    void labelChanged(QString Label);
    void startTimeChanged(QDateTime);
    void stopTimeChanged(QDateTime);
    void videoMappingsChanged();
    void trackIDsChanged();
    void samplingRateChanged();
    void measurementStatusChanged();
    void numberOfKitsChanged();
    void kitInMeasurementDeleted();
    // The end of parallelSaveMeasurementData: whether the record and all
    // track data were stored ("stored"), or something was not ("not stored").
    void savedMeasurementDataToDisk(Measurement* measurement, bool stored);

private:
    struct Record;
    bool readRecord(QDataStream& stream, Record& record) const;
    void applyRecord(Record& record);
    bool namesUnreadFiles() const override { return true; }
    // A record whose id is 0, or not that of its file name or of the
    // measurement reading itself, does not belong where it lies.
    bool recordBelongsHere(quint64 id, bool intoItself, QString* why) const;
    // The data folder of this measurement: data path + hexadecimal id.
    QString getDataFolder() const;
    QString trackListFileName(quint64 deviceSerial) const;
    // The map lock guards DeviceTrackMap only: it is held for the map access
    // alone, never across a save, a factory call, a signal or a wait.
    TrackList* findTrackList(quint64 deviceSerial) const;
    QList<quint64> trackListSerials() const;
    QList<TrackList*> trackLists() const;
    // The track of a device given as text (hex serial), or null; quiet.
    Track* findDeviceTrack(const QString& dev, int trackID);
    void connectTrackList(TrackList* list);
    // The exports of the editions with exporters of their own; answers the
    // number of exportDone signals scheduled.
    int exportEdition(const QDateTime& exportTime);
    int exportKolm();
    int exportFaldrin();
    int exportDunel();
    int exportMerla(const QDateTime& exportTime);
    int exportGeneric(QSet<quint64> devsToExport, const QSet<int>& tracksToExport);
    // allExportsDone and the "Done Exporting measurement" progress.
    void reportExportsDone();
    Track* annotationTrack(quint64 key, ushort trackId);

    QSet<quint64> devicesInMeasurement;
    QSet<quint64> devicesUploaded;
    QSet<quint64> kitsInMeasurement;
    QStringList btIdentificationsInMeasurement;
    // Kit copies; Storable* so a list model can work on this very list.
    QList<Storable*> kitsList;
    quint64 SerializationVersion = 0;
    KitModel* kitInMeasurementModel = nullptr;
    QMap<quint64, quint32> StartAddress;
    QMap<quint64, quint32> StopAddress;
    QMap<quint64, quint32> LastUploadAddresses;
    // Per device the tracks (id, configuration) its list held when an upload
    // cleared it, for an upload that does not end; GUI thread only.
    QMap<quint64, QList<QPair<quint16, quint8>>> tracksBeforeUpload;
    QList<VideoMapping*> videoMappings;
    QString UserName;
    QString AppName;
    QString SetupName;
    QString Label;
    QDateTime StartTime;
    QDateTime StopTime;
    quint16 SamplingRate = 0;
    quint8 measurementStatus = MEASUREMENT_PENDING;
    int MeasurementType = 0;
    QMap<quint64, TrackList*> DeviceTrackMap;
    mutable QMutex trackMapMutex;
    int numberOfExportsScheduled = 0;
    int numberOfExportsDone = 0;
    std::atomic<bool> dataIsLoaded{false};
};

Q_DECLARE_METATYPE(Measurement)
