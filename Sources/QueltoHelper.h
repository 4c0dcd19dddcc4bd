#pragma once

#include "Helper.h"

#include <QMap>
#include <QMutex>
#include <QQuaternion>
#include <QTimer>
#include <QVector3D>
#include <QVariantMap>
#include <atomic>

class QBluetoothAddress;
class QDateTime;
class QThread;
class CalibrationDataMatrix;
class DecaKit;
class DevicesModel;
class FlashAddress;
class Measurement;
class MeasurementController;
class ParseDataStream;
class QueltoteDevice;
class Track;

// The firmware enumerations have int as their fixed base, so they can be
// declared here without pulling the firmware's names into every includer.
enum FeatureFlagIndex : int;
enum FW_ERROR_CODES : int;
enum EventIDs : int;
enum MPU_MODES : int;
enum ActivityStates : int;

// The process-wide helper of the running edition: which edition runs, where
// every folder of the session's data tree lies, date and time formats, the
// JSON object store of the screens, shared vector and text helpers, the
// memory log, object counters and the display texts of the firmware numbers.
// Settings operations are inherited from Helper (same settings file).
class QueltoHelper : public Helper
{
    Q_OBJECT
public:
    // int base: any stored edition number (7, 261, ...) is a valid value of the type.
    enum QueltoApp : int { ORVEL = 0, MERLA = 1, FALDRIN = 2, KOLM = 3, VIRLO = 4, DUNEL = 5, LUPENTA = 6 };
    Q_ENUM(QueltoApp)

    enum SoldierDefaults {
        DEFAULT_SOLDIER_AGE = 20,
        DEFAULT_SOLDIER_WEIGHT = 75,
        DEFAULT_SOLDIER_HEIGHT = 170,
        DEFAULT_SOLDIER_RESTING_HR = 57,
        DEFAULT_SOLDIER_MAXIMUM_HR = 200
    };
    Q_ENUM(SoldierDefaults)

    enum ScreenBrightnessModes : int { DARK = 0, BRIGHT = 1 };
    Q_ENUM(ScreenBrightnessModes)

    static QueltoHelper* getInstance();

    // ---- clock -----------------------------------------------------------
    // Every clock-dependent helper (screen brightness, log-file stamp, the
    // busy wait) reads the local time here, so tests can set it.
    using DateTimeSource = QDateTime (*)();
    static QDateTime currentDateTime();
    // The same instant as milliseconds since the epoch (UTC), without
    // building a local time: cheap enough for per-lookup stamps.
    static qint64 currentMSecsSinceEpoch();
    static void setDateTimeSource(DateTimeSource source); // nullptr: system clock

    // ---- wiring ----------------------------------------------------------
    void setDevicesModel(DevicesModel* model);
    void setMeasurementController(MeasurementController* controller);
    MeasurementController* getMeasurementController() const;
    QThread* getInterfacesThread() const;

    // ---- edition and build -------------------------------------------------
    QueltoApp getSelectedApp();
    Q_INVOKABLE QString getAppCodeName();
    Q_INVOKABLE QString nameHostSoftware();
    QString getDeviceType(quint8 app);
    QString getAppDeviceType();
    Q_INVOKABLE QString revisionHostSoftware();
    Q_INVOKABLE QString buildDateHostSoftware();

    // ---- data tree (base path + suffix) ------------------------------------
    QString getDataPath();
    QString getDevicePath();
    QString getUserPath();
    QString getTestLogPath();
    Q_INVOKABLE QString getFirmwarePath();
    QString getHostSoftwarePath();
    QString getJsObjectPath();
    Q_INVOKABLE QString getCloudSyncOutDir();
    Q_INVOKABLE QString getCloudSyncInDir();
    QString getJsonStoragePath();
    QString getKitPath();
    QString getDecaPlacePath();
    QString getHrBeltPath();
    QString getInterfacesPath();
    QString getCalibrationPath();
    QString getExportPath();
    QString getTestSettingsPath();
    QString getDecaAnchorPath();
    QString getDecaTagPath();
    QString getTempPath();
    QString getBeaconWhiteListFile();
    QString getNurseMappingFile();
    QString getRoomMappingFile();
    QString getContentPath();
    Q_INVOKABLE QString getBinPath();
    QString getBinary();

    // ---- session and folders ---------------------------------------------
    Q_INVOKABLE bool assureDirectoryExists(const QString& path);
    Q_INVOKABLE bool assureAllDirectoriesExist();
    bool deleteDirectoryIfExists(const QString& path);
    Q_INVOKABLE void setSessionSetting(const QStringList& sessions);
    Q_INVOKABLE bool deleteSession(const QString& sessionUrl);
    Q_INVOKABLE bool isBasePathWritable();
    Q_INVOKABLE QString localFileFromUrl(const QString& url);
    Q_INVOKABLE QString getLastManualFirmwarePath();

    // ---- date and time formats ---------------------------------------------
    Q_INVOKABLE QString getDateFormat();
    Q_INVOKABLE QString getTimeFormat();
    Q_INVOKABLE QString getDateTimeFormat();
    Q_INVOKABLE QString getDateTimeFilenameFormat();

    // ---- JSON object store ---------------------------------------------------
    Q_INVOKABLE QVariantMap loadJsObject(const QString& fileName);

    // ---- vectors and quaternions -------------------------------------------
    Q_INVOKABLE float angleBetweenVectors(const QVector3D& a, const QVector3D& b);
    Q_INVOKABLE float angleBetweenVectorsBeta(const QVector3D& a, const QVector3D& b);
    Q_INVOKABLE QQuaternion normalQuat(float angle, const QVector3D& axis);
    Q_INVOKABLE QVector3D rotateVectorByQuaternion(const QVector3D& vector, const QQuaternion& quat);
    Q_INVOKABLE QVector3D addVectors(const QVector3D& a, const QVector3D& b);
    Q_INVOKABLE QVector3D getEulerFromQuaternion(const QQuaternion& quat);
    Q_INVOKABLE QQuaternion quaternionNoRoll(const QQuaternion& quat, double angle);
    Q_INVOKABLE QVector3D getQuaternionAxis(const QQuaternion& quat, quint8 index, float length = 1.0f);
    Q_INVOKABLE QVector3D normVectorLength(const QVector3D& vector, float length);
    Q_INVOKABLE double rad2Deg(double radians);

    // ---- display texts -----------------------------------------------------
    Q_INVOKABLE QString msToTimeString(quint32 ms);
    Q_INVOKABLE QString hrZoneString(quint8 zone);
    Q_INVOKABLE QString getActivityClassName(int activityClass);
    Q_INVOKABLE QString trackLabelFromID(int trackId);
    QString StringFromBTaddress(const QBluetoothAddress& address);
    Q_INVOKABLE QString boolToConnectedString(bool connected);
    Q_INVOKABLE QString boolToScanStatusString(bool scanning);

    // ---- firmware numbers ----------------------------------------------------
    QString deviceFeatureIndexToString(FeatureFlagIndex index);
    Q_INVOKABLE QString featureIndexToString(int index);
    QString stringFromFwErrorCode(FW_ERROR_CODES code);
    QString StringFromEvent(EventIDs event);
    QString stringFromMpuMode(MPU_MODES mode);
    QString stringFromActivityState(ActivityStates state);
    Q_INVOKABLE QString devStateToString(int state);

    // ---- other services ------------------------------------------------------
    double parseGearRatio(const QString& ratio);
    void setLoggingFilter();
    static void delayProcessEvents(int seconds);
    quint32 getScreenBrightness(ScreenBrightnessModes mode);
    void startRamLog();
    // Resident memory in MB from a status file in the format of
    // "/proc/self/status"; the argument exists so tests can feed fixtures.
    quint32 getRamUsageMB(const QString& statusFile = QStringLiteral("/proc/self/status"));

    // ---- parser registry and measurement lookups -----------------------------
    // The sample-packet parser of a (measurement, device) pair, created on
    // first request and handed the device's track list of the host
    // measurement. Parsers stay until clearDeviceDataStreams, or until the
    // track list they were handed is deleted (the measurement's data were
    // unloaded): a later request then builds a parser on the new list.
    ParseDataStream* getParseDataStream(quint64 measurementId, quint64 deviceSerial);
    void clearDeviceDataStreams();
    // A new record owned by the caller: the device's newest calibration, or
    // an empty record. `dateTime` gets the newest file's modification time.
    CalibrationDataMatrix* getLatestCalibration(quint64 deviceSerial, QDateTime* dateTime = nullptr);
    // The serial of the UWB tag with that address in the measurement's
    // player kits, or 0.
    quint64 decaTagIdToDeviceSerial(quint64 measurementId, quint8 tagId);
    void clearTrackSamples(Track* track);
    // (page + 1) + (block + 1) * 64 + ((lun + 1) << 18); only differences of
    // two such numbers are meaningful.
    quint32 getAbsolutePagesNumberFromAddress(FlashAddress address);

    // The host measurement of an id comes from the lookup set here (tests),
    // otherwise from the measurement controller set above. The UWB
    // tag of a tag id comes from the player kits of the measurement, or from
    // the tag lookup where one is set (tests).
    using HostMeasurementLookup = Measurement* (*)(quint64 measurementId);
    using DecaTagLookup = quint64 (*)(Measurement* measurement, quint8 tagId);
    void setHostMeasurementLookup(HostMeasurementLookup lookup);
    void setDecaTagLookup(DecaTagLookup lookup);
    Measurement* getHostMeasurementById(quint64 measurementId);

    // File names of the football edition's exports and set-up: the player's
    // name, and for a tag "-LeftShin" or "-RightShin" after it.
    static QString FileNameFromPlayer(DecaKit* player);
    static QString FileNameFromPlayerAndTag(DecaKit* player, QueltoteDevice* tag);

    // ---- device lookups (any thread) ------------------------------------------
    // Answers come from the devices model; without it, or for a device it
    // lacks, the fallbacks: the serial in hexadecimal, "DEVICE_OFFLINE", 0.
    QString getDeviceLabel(quint64 deviceSerial);
    QString getDeviceFw(quint64 deviceSerial);
    // The firmware build date YYMMDDHHMMSS (the first 12 characters of the
    // firmware text as a decimal number), 0 when they are no number.
    quint64 getDeviceFwRevision(quint64 deviceSerial);
    // The serial under which the host records its own sensors.
    Q_INVOKABLE quint64 getMobileDeviceSerial();
    Q_INVOKABLE QString getMobileDeviceSerialString();

    // ---- object counters -----------------------------------------------------
    void initObjectCounters();
    void countTrackCreation();
    void countTrackDestruction();
    void countTrackListCreation();
    void countTrackListDestruction();
    void countMeasurementCreation();
    void countMeasurementDestruction();

    QTimer ramLogTimer;
    quint32 maxRamUseage = 0;
    // Set once by the application object; used by the device and measurement lookups.
    // Read by the device lookups of any thread.
    std::atomic<DevicesModel*> devModel{nullptr};
    // Read by the host-measurement lookup of any thread.
    std::atomic<MeasurementController*> measurementController{nullptr};
    QThread* interfacesThread = nullptr;
    std::atomic<quint64> TracksCreated{0};
    std::atomic<quint64> TracksDestroyed{0};
    std::atomic<quint64> TrackListsCreated{0};
    std::atomic<quint64> TracksListsDestroyed{0};
    std::atomic<quint64> MeasurementsCreated{0};
    std::atomic<quint64> MeasurementsDestroyed{0};
    // Parse-stream registry: "<measurement hex>_<device hex>" -> parser.
    QMap<QString, ParseDataStream*> deviceParseDataStream;

public slots:
    QString getPlatform();
    void saveJsObject(const QString& fileName, const QVariantMap& object);
    bool copyRecursively(const QString& sourceFolder, const QString& destFolder);
    void updateRamLog();
    QString getDeviceLabelBySerialString(const QString& serial);

signals:
    void playerLocationChanged(quint64 kitId, QVector3D location);

protected:
    QueltoHelper();
    // Guards deviceParseDataStream, the creation of a parser and the handing
    // over of its track list.
    QMutex deviceParseDataStreamMutex;
    std::atomic<HostMeasurementLookup> hostMeasurementLookup{nullptr};
    std::atomic<DecaTagLookup> decaTagLookup{nullptr};
    ~QueltoHelper() override;
    Q_DISABLE_COPY(QueltoHelper)
};
