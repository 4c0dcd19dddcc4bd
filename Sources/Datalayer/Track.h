#pragma once

#include "Datalayer/Storable.h"

#include <QAtomicInt>
#include <QByteArray>
#include <QList>
#include <QMap>
#include <QPair>
#include <QRecursiveMutex>
#include <QSet>
#include <QString>
#include <QVariantMap>
#include <QVector>

#include <atomic>

class QDataStream;
class QThread;
class TrackChunk;
template <typename T>
class SampleSeries;
class TrackSettings;
class VectorIndex;

// The kind of sample a track holds.
enum TrackType : quint32 {
    Scalar = 0,     // one double per sample
    Vector = 1,     // one value per component (VectorIndex) per sample
    DecaBlob = 2,   // a raw block of UWB data, handed on instead of stored
    VariantMap = 3, // one text-keyed map per sample (annotations)
};

// One channel of samples of one device in one measurement, addressed by an
// unsigned 32-bit sample number from the start of the measurement and kept in
// chunks of at most maxNumberOfSamplesPerChunk samples, each with a file of
// its own, loaded on demand, pinned while in use and released when idle.
//
// The class also carries the vocabulary every track shares: the track ids,
// the component columns of the vector tracks and the catalogue lookups. The
// catalogue itself lives in TrackCatalogue.cpp and TrackSettings.h.
//
// Locks, always in this order: the chunk-list lock (chunkListMutex), a
// chunk's write lock or the track's record write lock (recordWriteMutex), a
// chunk's sample lock, a stored object's modify lock. A save holds the
// chunk-list lock only to pick a chunk and take its bytes, and to take the
// record's bytes; the disk writes run under the write locks alone.
class Track : public Storable
{
    Q_OBJECT

public:
    // The high byte names the source of the channel: 0x01 inertial unit,
    // 0x02 pressure sensor, 0x03 battery and inputs, 0x04 second
    // accelerometer, 0x05 UWB radio, 0x06 heart-rate belt, 0x07 bed sensor,
    // 0x08 user tags, 0x09 ECG, 0x0A mobile device, 0x80 processing results.
    // Track lists key tracks by the id as quint16.
    enum TrackIDs : quint32 {
        Unknown = 0x0000,

        MPU9250_ACC_X_RAW = 0x0110,
        MPU9250_ACC_Y_RAW = 0x0111,
        MPU9250_ACC_Z_RAW = 0x0112,
        MPU9250_ACC_XYZ_RAW = 0x0113,
        MPU9250_GYR_X_RAW = 0x0120,
        MPU9250_GYR_Y_RAW = 0x0121,
        MPU9250_GYR_Z_RAW = 0x0122,
        MPU9250_GYR_XYZ_RAW = 0x0123,
        MPU9250_MAG_X_RAW = 0x0130,
        MPU9250_MAG_Y_RAW = 0x0131,
        MPU9250_MAG_Z_RAW = 0x0132,
        MPU9250_MAG_XYZ_RAW = 0x0133,
        MPU9250_FUS_Q_DMP = 0x0140,
        MPU9250_FUS_Q_FUS = 0x0141,
        MPU9250_FUS_E_FUS = 0x0142,
        MPU9250_ACC_X_MPL = 0x0150,
        MPU9250_ACC_Y_MPL = 0x0151,
        MPU9250_ACC_Z_MPL = 0x0152,
        MPU9250_ACC_XYZ_MPL = 0x0153,
        MPU9250_GYR_X_MPL = 0x0160,
        MPU9250_GYR_Y_MPL = 0x0161,
        MPU9250_GYR_Z_MPL = 0x0162,
        MPU9250_GYR_XYZ_MPL = 0x0163,
        MPU9250_MAG_X_MPL = 0x0170,
        MPU9250_MAG_Y_MPL = 0x0171,
        MPU9250_MAG_Z_MPL = 0x0172,
        MPU9250_MAG_XYZ_MPL = 0x0173,
        MPU9250_FUS_MAD = 0x0180,
        MPU9250_FUS_MAH = 0x0181,

        MS5637_PRESS = 0x0210,
        MS5637_TEMP = 0x0211,
        MS5637_ASL = 0x0212,
        MS5637_PRESS_MEDIAN = 0x021F,
        MS5637_PRESS_FILT = 0x0220,

        GPIO_BATT_VOLT = 0x0310,
        GPIO_CHARGE_STATE = 0x0311,
        GPIO_CHARGE_CURRENT = 0x0312,
        GPIO_ADC_CH3 = 0x0330,
        GPIO_ADC_CH4 = 0x0340,
        GPIO_FRQ_CH0 = 0x0350,
        GPIO_FRQ_CH1 = 0x0360,
        GPIO_FRQ_CH2 = 0x0370,

        LIS331DL_ACC_X = 0x0410,
        LIS331DL_ACC_Y = 0x0411,
        LIS331DL_ACC_Z = 0x0412,

        DW1000_RANGE = 0x0510,
        DW1000_DECA_STATS = 0x0511,
        DW1000_TOA = 0x0512,
        DW1000_TDOA = 0x0513,
        DW1000_TDOA_AVG = 0x0514,
        DW1000_3DPOSITION = 0x0515,
        DW1000_3DPOSITION_MEDIAN = 0x0516,
        DW1000_TOA_PAYLOAD = 0x051A,
        DW1000_NETWORK_STATS = 0x0520,
        DW1000_3DPOSITION_REF1 = 0x0521,
        DW1000_3DPOSITION_REF2 = 0x0522,
        DW1000_3DPOSITION_REF3 = 0x0523,
        DW1000_3DPOSITION_REF4 = 0x0524,
        DW1000_3DPOSITION_REF5 = 0x0525,
        DW1000_3DPOSITION_REF6 = 0x0526,
        DW1000_3DPOSITION_MEDIAN_REF1 = 0x0527,
        DW1000_3DPOSITION_MEDIAN_REF2 = 0x0528,
        DW1000_3DPOSITION_MEDIAN_REF3 = 0x0529,
        DW1000_3DPOSITION_MEDIAN_REF4 = 0x0530,
        DW1000_3DPOSITION_MEDIAN_REF5 = 0x0531,
        DW1000_3DPOSITION_MEDIAN_REF6 = 0x0532,
        DW1000_SPEED = 0x0533,
        DW1000_SPRINTS = 0x0534,
        DW1000_3DPOSITION_MEDIAN_ALL_REF = 0x0535,
        DW1000_3DPOSITION_SMOOTH_MEDIAN = 0x0536,
        DW1000_3DPOSITION_SMOOTH_MEDIAN_AVG = 0x0537,

        BLE_HEARTRATE = 0x0610,
        BLE_RR_INTERVAL = 0x0611,

        PWL_BED_SENSOR_TRACK_RAW = 0x0700,
        PWL_BED_SENSOR_TRACK = 0x0701,
        PWL_POSITION = 0x0702,
        PWL_POSITION_MEAN = 0x0703,
        PWL_POSITION_VARIANCE = 0x0704,
        PWL_TOTAL_FORCE = 0x0705,
        PWL_FORCE_MEAN = 0x0706,
        PWL_FORCE_VARIANCE = 0x0707,
        PWL_POSITION_MEAN_60s = 0x0708,
        PWL_POSITION_VARIANCE_60s = 0x0709,
        PWL_FORCE_MEAN_60s = 0x070A,
        PWL_FORCE_VARIANCE_60s = 0x070B,
        PWL_STATE_GREEN = 0x070C,
        PWL_STATE_ORANGE = 0x070D,
        PWL_STATE_RED = 0x070E,
        PWL_STATE = 0x070F,
        PWL_STATE_BED_EMPTY = 0x0710,
        PWL_MICROACTIVITY_60s = 0x071A,
        PWL_MICROACTIVITY_15min = 0x071B,
        PWL_RELEVANT_MOVEMENTS = 0x071C,
        PWL_IRRELEVANT_MOVEMENTS = 0x071D,
        PWL_STATE_SYSTEM_ERROR = 0x071E,
        PWL_SUMMARY_1s = 0x07E0,
        PWL_SUMMARY_60s = 0x07E1,

        USER_TAG_ONE = 0x0801,
        USER_TAG_ONE_STAT = 0x0802,
        USER_TIMESTAMP = 0x0803,

        CC_ECG_CHANNEL_1 = 0x0901,
        CC_ECG_CHANNEL_2 = 0x0902,
        CC_ECG_CHANNEL_3 = 0x0903,
        CC_ECG_CHANNEL_4 = 0x0904,
        CC_ECG_CHANNEL_5 = 0x0905,
        CC_ECG_CHANNEL_6 = 0x0906,
        CC_ECG_CHANNEL_7 = 0x0907,
        CC_ECG_CHANNEL_8 = 0x0908,
        CC_ECG_CHANNEL_9 = 0x0909,

        MOBILE_ACC_X = 0x0A10,
        MOBILE_ACC_Y = 0x0A11,
        MOBILE_ACC_Z = 0x0A12,
        MOBILE_ACC_VEC = 0x0A13,
        MOBILE_GYR_X = 0x0A20,
        MOBILE_GYR_Y = 0x0A21,
        MOBILE_GYR_Z = 0x0A22,
        MOBILE_MAG_X = 0x0A30,
        MOBILE_MAG_Y = 0x0A31,
        MOBILE_MAG_Z = 0x0A32,
        MOBILE_GPS_LONG = 0x0A40,
        MOBILE_GPS_LAT = 0x0A41,
        MOBILE_GPS_SPEED = 0x0A42,
        MOBILE_GPS_ALTITUDE = 0x0A43,
        MOBILE_HR = 0x0A50,

        DSP_CHANNEL0 = 0x8001,
        DSP_CHANNEL1 = 0x8002,
        DSP_CHANNEL2 = 0x8003,
        DSP_SQUAT_JUMP_TIME = 0x8004,
        DSP_SQUAT_JUMP_STATE = 0x8005,
        DSP_GROUND_CONTACT_TIME = 0x8014,
        DSP_GROUND_CONTACT_STATE = 0x8015,
        DSP_GROUND_CONTACT_TIME_TIME = 0x8016,
        DSP_STRIDE_LENGTH = 0x8017,
        DSP_STRIDE_LENGTH_LEFT = 0x8018,
        DSP_STRIDE_LENGTH_RIGHT = 0x8019,
        DSP_STRIDE_LENGTH_UNITED = 0x801A,
        DSP_SPLIT_BASED_AVERAGES = 0x801B,
        DSP_GROUND_CONTACT_TOE_OFF = 0x8021,
        DSP_GROUND_CONTACT_IMPACT = 0x8022,
        DSP_GROUND_CONTACT_TIME_LEFT = 0x8023,
        DSP_GROUND_CONTACT_TIME_RIGHT = 0x8024,
        DSP_GROUND_CONTACT_TIME_V2 = 0x8025,
        DSP_GROUND_CONTACT_STATE_V2 = 0x8026,
        DSP_GROUND_CONTACT_TIME_TIME_V2 = 0x8027,
        DSP_GROUND_CONTACT_TIME_LEFT_V2 = 0x8028,
        DSP_GROUND_CONTACT_TIME_RIGHT_V2 = 0x8029,
        DSP_STRIDE_RATE = 0x802A,
        DSP_STRIDE_RATE_FILTERED = 0x802B,
        DSP_FLIGHT_TIME = 0x802C,
        DSP_FLIGHT_TIME_FILTERED = 0x802D,
        DSP_CADENCE = 0x8030,
        DSP_TORQUE = 0x8031,
        DSP_SPEED = 0x8032,
        DSP_POWER = 0x8033,
        DSP_POWER_AVG_PER_ROT = 0x8034,
        DSP_POWER_AVG_PER_HALF_ROT = 0x8035,
        DSP_HALF_ROT_NUMBER = 0x8036,
        DSP_CADENCE_INTERPOL = 0x8037,
        DSP_POWER_INTERPOL = 0x8038,
        DSP_SPEED_INTERPOL = 0x8039,
        DSP_ANGLE_ABS = 0x803A,
        MAG_X_COMP = 0x8040,
        MAG_Y_COMP = 0x8041,
        MAG_Z_COMP = 0x8042,
        MAG_X_IDEAL = 0x8043,
        MAG_Y_IDEAL = 0x8044,
        MAG_Z_IDEAL = 0x8045,
        ACC_X_EARTH_REF = 0x8046,
        ACC_Y_EARTH_REF = 0x8047,
        ACC_Z_EARTH_REF = 0x8048,
        GYR_X_EARTH_REF = 0x8049,
        GYR_Y_EARTH_REF = 0x8050,
        GYR_Z_EARTH_REF = 0x8051,
        MAG_X_EARTH_REF = 0x8052,
        MAG_Y_EARTH_REF = 0x8053,
        MAG_Z_EARTH_REF = 0x8054,
        MAG_EARTH_ANGLE = 0x8055,
        FOOTBALL_BALL_CONTACT_INDEX = 0x8056,
        RUNNING_SPEED_ESTIMATION = 0x8057,
        RUNNING_SPEED_ESTIMATION_RAW = 0x8058,
        FOOTBALL_BALL_CONTACT_UNIFY = 0x8059,
        FOOTBALL_BALL_CONTACT_UNIFY_PLAYER = 0x805A,
        FOOTBALL_PASSES = 0x805B,
        DSP_GONIO_FOOT = 0x8060,
        DSP_GONIO_KNEE = 0x8061,
        DSP_GONIO_X = 0x8062,
        DSP_GONIO_VEC = 0x8063,
        DSP_GONIO_Y = 0x8064,
        DSP_GONIO_PITCH = 0x8065,
        DSP_GONIO_YAW = 0x8066,
        DSP_GONIO_ROLL = 0x8067,
        DSP_GYR_X_COMP = 0x8068,
        DSP_GYR_Y_COMP = 0x8069,
        DSP_GYR_Z_COMP = 0x806A,
        DSP_TEST = 0x80A0,
        DSP_MERLA_COUNTS_X = 0x80B0,
        DSP_MERLA_COUNTS_Y = 0x80B1,
        DSP_MERLA_COUNTS_Z = 0x80B2,
        DSP_MERLA_STEPS = 0x80B3,
        DSP_MERLA_HEARTRATE_AVG_2s = 0x80B4,
        DSP_MERLA_HEARTRATE_RESTING_HR = 0x80B5,
        DSP_MERLA_HEARTRATE_RELATIVE_HR = 0x80B6,
        DSP_MERLA_SPEED = 0x80B7,
        DSP_MERLA_DISTANCE_PER_STEP = 0x80B8,
        DSP_MERLA_PAEE_RODEZ = 0x80B9,
        DSP_MERLA_CLASS_2s = 0x80BA,
        DSP_MERLA_DISTANCE_ACCUMULATED = 0x80BB,
        DSP_MERLA_DAILY_STAT = 0x80BC,
        DSP_MERLA_HR_HISTOGRAMM = 0x80BD,
        DSP_MERLA_COUNTS_VEC_MAG = 0x80BE,
        DSP_MERLA_COUNTS_BACKPACK = 0x80BF,
        DSP_MERLA_CLASS_60s = 0x80C0,
        DSP_MERLA_PAEE_AC_DEP = 0x80C1,
        DSP_MERLA_60S_STAT = 0x80C2,
        DSP_MERLA_DISTANCE_PER_2S = 0x80C3,
        DSP_MERLA_TOTAL_EE = 0x80C4,
        DSP_MERLA_DAY_CHANGE = 0x80C5,
        DSP_MERLA_ACTIVITY_CLASS = 0x80C6,
        DSP_MERLA_PAEE_PER_ACTIVITY = 0x80C7,
        DSP_MERLA_STEPS_AVG = 0x80C8,
        DSP_MERLA_HR_ZONES = 0x80C9,
        DSP_MERLA_COUNTS_X_TARGET = 0x80CA,
        DSP_MERLA_COUNTS_Y_TARGET = 0x80CB,
        DSP_MERLA_COUNTS_Z_TARGET = 0x80CC,
        DSP_MERLA_STEPS_TARGET = 0x80CD,
        DSP_MERLA_COUNTS_RELEVANT = 0x80CE,
        DSP_MERLA_HR_VARIABILITY = 0x80CF,
        DSP_QUAT_MADGWICK = 0x80D0,
        DSP_QUAT_MAHONY = 0x80D1,
        DSP_VEC_MAG_ACC = 0x80D2,
        DSP_VEC_MAG_MAGNETOMETER = 0x80D3,
        DSP_VEC_MAG_COMP_MAGNETOMETER = 0x80D4,
        DSP_ABOVE_SEA_LEVEL = 0x80D5,
        DSP_ALTITUDE_DIFF = 0x80D6,
        DSP_MERLA_DAILY_HOURS = 0x80D7,
        DSP_MERLA_DISTANCE_PER_HOUR = 0x80D8,
        DSP_MERLA_HEARTRATE_INTERPOLATION = 0x80D9,
        DSP_MERLA_ACTIVITY_PER_HOUR = 0x80DA,
        DSP_MERLA_VALID_HR_PER_HOUR = 0x80DB,
        DSP_MERLA_MEASUREMENT_STATS = 0x80DC,
        DSP_MERLA_HEIGHTDIFF = 0x80DE,
        DSP_MERLA_WALKED_INCLINATION = 0x80E0,
        DSP_MERLA_WALKED_DECLINATION = 0x80E1,
    };
    Q_ENUM(TrackIDs)

    // Columns of DW1000_TOA.
    enum ToaColumns : quint32 {
        ToaTsColumn = 0,
        ToaIdColumn = 1,
        ToaSeqColumn = 2,
    };

    // Columns of the UWB position tracks.
    enum PositionColumns : quint32 {
        PositionXColumn = 0,
        PositionYColumn = 1,
        PositionZColumn = 2,
    };

    // Columns of DSP_SPLIT_BASED_AVERAGES.
    enum KOLMvectorColumns : quint32 {
        KOLM_GCT_BOTH = 0,
        KOLM_GCT_LEFT = 1,
        KOLM_GCT_RIGHT = 2,
        KOLM_STEPS_NUM = 3,
        KOLM_STEP_FREQ = 4,
        KOLM_STEP_LENGTH = 5,
    };

    // Columns of DSP_GONIO_VEC; the screens address them by name.
    enum GonioVectorColumn : quint32 {
        AlphaFootCol = 0,
        AlphaShinCol = 1,
        AlphaUpperLegCol = 2,
        AlphaDiffFootShinCol = 3,
        AlphaDiffShinUpperLeg = 4,
        QuatFootWCol = 5,
        QuatFootXCol = 6,
        QuatFootYCol = 7,
        QuatFootZCol = 8,
        QuatShinWCol = 9,
        QuatShinXCol = 10,
        QuatShinYCol = 11,
        QuatShinZCol = 12,
        QuatUpperLegWCol = 13,
        QuatUpperLegXCol = 14,
        QuatUpperLegYCol = 15,
        QuatUpperLegZCol = 16,
    };
    Q_ENUM(GonioVectorColumn)

    // Columns of DSP_MERLA_DAILY_STAT; the screens address them by name.
    enum MERLAvectorColumnDailyStat : quint32 {
        MERLAValidCountsDayColumn = 0,
        MERLAValidHRPerDayColumn = 1,
        MERLAActivityClass0PerDayColumn = 2,
        MERLAActivityClass1PerDayColumn = 3,
        MERLAActivityClass2PerDayColumn = 4,
        MERLAActivityClass3PerDayColumn = 5,
        MERLAActivityClass4PerDayColumn = 6,
        MERLAActivityClass5PerDayColumn = 7,
        MERLAActivityClass6PerDayColumn = 8,
        MERLAActivityClass7PerDayColumn = 9,
        MERLAActivityClass8PerDayColumn = 10,
        MERLAAvgPAEEperActivityClass0PerDayColumn = 11,
        MERLAAvgPAEEperActivityClass1PerDayColumn = 12,
        MERLAAvgPAEEperActivityClass2PerDayColumn = 13,
        MERLAAvgPAEEperActivityClass3PerDayColumn = 14,
        MERLAAvgPAEEperActivityClass4PerDayColumn = 15,
        MERLAAvgPAEEperActivityClass5PerDayColumn = 16,
        MERLAAvgPAEEperActivityClass6PerDayColumn = 17,
        MERLAAvgPAEEperActivityClass7PerDayColumn = 18,
        MERLAAvgPAEEperActivityClass8PerDayColumn = 19,
        MERLASumPAEEperActivityClass0PerDayColumn = 20,
        MERLASumPAEEperActivityClass1PerDayColumn = 21,
        MERLASumPAEEperActivityClass2PerDayColumn = 22,
        MERLASumPAEEperActivityClass3PerDayColumn = 23,
        MERLASumPAEEperActivityClass4PerDayColumn = 24,
        MERLASumPAEEperActivityClass5PerDayColumn = 25,
        MERLASumPAEEperActivityClass6PerDayColumn = 26,
        MERLASumPAEEperActivityClass7PerDayColumn = 27,
        MERLASumPAEEperActivityClass8PerDayColumn = 28,
        MERLAdistancePerDayColumn = 29,
        MERLAPaeePerDayColumn = 30,
        MERLATotaleePerDayColumn = 31,
        MERLATotalInclinationColumn = 32,
        MERLATotalDeclinationColumn = 33,
    };
    Q_ENUM(MERLAvectorColumnDailyStat)

    // Columns of DSP_MERLA_60S_STAT.
    enum MERLAvectorColumn60sStat : quint32 {
        MERLAhearRatePer60sColumn = 0,
        MERLAspeedPer60sColumn = 1,
        MERLAdistancePer60sColumn = 2,
        MERLAcountsXHipPer60sColumn = 3,
        MERLAcountsYHipPer60sColumn = 4,
        MERLAcountsZHipPer60sColumn = 5,
        MERLAcountsBpPer60sColumn = 6,
        MERLAstepsPer60sColumn = 7,
        MERLAaslPer60sColumn = 8,
        MERLAinclinationPer60sColumn = 9,
        MERLAdeclinationPer60sColumn = 10,
    };

    // Heart-rate zones of DSP_MERLA_HR_ZONES, between the resting and the
    // maximum heart rate.
    enum HeartZone : quint32 {
        HR_ZONE_TOO_LOW = 0,
        HR_ZONE_WARMUP = 1,
        HR_ZONE_FITNESS = 2,
        HR_ZONE_ENDURANCE = 3,
        HR_ZONE_PERFORMACE = 4,
        HR_ZONE_MAX_EFFORT = 5,
    };
    Q_ENUM(HeartZone)

    // Columns of DSP_MERLA_HR_VARIABILITY.
    enum hrVariabilityColumns : quint32 {
        MERLAhrVariability_Difference_Column = 0,
        MERLAhrVariability_SDNN_Column = 1,
        MERLAhrVariability_RMSSD_Column = 2,
    };

    // Columns of PWL_SUMMARY_1s and PWL_SUMMARY_60s.
    enum PWLSummaryColumns : quint32 {
        Time = 0,
        BedExitFunctionSetting = 1,
        BedExitAlert = 2,
        BedExitCall = 3,
        BedExitConfirmation = 4,
        MobilityFunctionEnabled = 5,
        MobilityFunctionSettings = 6,
        MobilityAlert = 7,
        MobilityCall = 8,
        MobilityUserInput = 9,
        AcousticAlert = 10,
        LockStatus = 11,
        ControlSignal = 12,
        BedEmptySince = 13,
        IsRelevantMovement = 14,
        Displacement = 15,
        Variance = 16,
        LastActivity = 17,
        Position = 18,
        Mass = 19,
        Error = 20,
        ErrorTimer = 21,
    };

    // The side on which a scalar lookup takes the nearest sample when the
    // asked number holds none.
    enum SearchDirection : quint32 {
        Left = 0,
        Right = 1,
    };
    Q_ENUM(SearchDirection)

    // The device's sampling mode of a channel (configIndex).
    enum SamplingMode : quint8 {
        MODE_LOSPEED_LORANGE = 0,
        MODE_HISPEED_LORANGE = 1,
        MODE_LOSPEED_HIRANGE = 2,
        MODE_MPUFUSION_6AXIS = 3,
        MODE_HISPEED_HIRANGE = 4,
        MODE_MPLFUSION_9AXIS = 5,
        MODE_CUSTOMSPEED_HIRANGE = 6,
    };
    Q_ENUM(SamplingMode)

    // Bounds of a valid heart rate.
    static constexpr quint8 kMinValidHeartRate = 30;
    static constexpr quint8 kMaxValidHeartRate = 250;
    // The most chunks that one data request pins and loads.
    static constexpr quint32 kLimitChunkRequests = 4;

    // ---- construction and description -----------------------------------
    explicit Track(QObject* parent = nullptr);
    explicit Track(TrackSettings* settings);
    ~Track() override;

    // A new track of the id's class with the id's catalogue entry applied.
    // Components ask the object factory, which calls this.
    static Track* constructFromID(TrackIDs id);
    // The catalogue entry of an id, built anew on every call.
    static TrackSettings TrackSettingsFromId(TrackIDs id);
    // The label of that entry.
    static QString LabelFromId(TrackIDs id);
    // How long a thread waits for a chunk-list lock before it logs a stall
    // (and goes on waiting); 5000 ms unless set.
    static void setChunkListStallTime(int milliseconds);
    // Takes over the entry's description and components; byte width,
    // configuration index and down-sampling stay as they are.
    void applyTrackSettings(TrackSettings* settings);

    quint64 getDeviceSerial() const { return deviceSerial; }
    void setDeviceSerial(quint64 serial) { deviceSerial = serial; }
    quint64 getMeasurementId() const { return measurementId; }
    void setMeasurementId(quint64 id) { measurementId = id; }
    TrackIDs getTrackId() const { return TrackIDs(TrackId); }
    void setTrackId(TrackIDs id) { TrackId = id; }
    TrackType getType() const { return Type; }
    double getScaleFactor() const { return ScaleFactor; }
    quint32 getSampleLookupTolerance() const { return sampleLookupTolerance; }
    quint16 getDownSamplingFactor() const { return downSamplingFactor; }
    void setDownSamplingFactor(quint16 factor) { downSamplingFactor = factor; }
    void setTrackWidth(quint8 width) { ByteWidth = width; }
    quint8 getByteWidth() const { return ByteWidth; }
    bool isSigned() const { return Signed; }
    quint8 getConfigIndex() const { return configIndex; }
    int getVectorLength() const { return VectorIndices.size(); }
    QString getLabel() const { return Label; }
    QString getUnit() const { return Unit; }
    QString getVarName() const { return VarName; }
    qint8 getPrecisionScalar() const { return precisionScalar; }
    QString getVectorLabel(int i) const;
    QString getVectorUnit(quint8 i) const;
    QList<qint8> getPrecisionVector() const;
    // The component descriptors (owned by the track).
    const QVector<VectorIndex*>& getVectorIndices() const { return VectorIndices; }

    // ---- stored object -----------------------------------------------------
    QString displayName() const override;
    QString generateFileName() override;
    QString entityName() override;
    QString fileEnding() override;
    bool tryLoadFromStream(QDataStream& stream, bool replaceOwnValues, Storable** created) override;
    QDataStream& saveToStream(QDataStream& stream) override;
    // Takes the chunk-list lock before the stored-object path, so loading
    // keeps the one lock order.
    bool loadFileFromDisk(QString fileName, bool replaceOwnValues) override;
    // The folder of the track's chunk files.
    QString chunkFolder();

    // The value to store for a scalar decoded from device data.
    virtual double postProcessScalarValue(quint32 sampleNumber, double value);

    // ---- adding samples ------------------------------------------------------
    void addScalarSample(quint32 sampleNumber, double value);
    void AddVectorSample(quint32 sampleNumber, QList<double> value);
    void AddVectorSample(quint32 sampleNumber, QList<int> value);
    void AddVectorSample(quint32 sampleNumber, quint8 index, double value);

    // ---- runs of samples -------------------------------------------------------
    // Samples decoded from device data (or made by a writer) and stored in
    // one go: the track's locks are held once for the run, not per sample.
    struct SampleRun
    {
        // How the track's device data is laid out (one field for a scalar),
        // read once for the run.
        struct Field
        {
            quint8 width = 0;
            bool isSigned = false;
            double scale = 0;
            bool present = false;
        };
        QVector<Field> fields;
        QVector<quint32> numbers;
        QVector<double> values; // `stride` values per sample, in the numbers' order
        int stride = 1;
        bool prepared = false;
    };
    void prepareSampleRun(SampleRun& run);
    // Decodes one sample as parseAndStoreSample does (the same offsets, logs
    // and skipped samples), into the run instead of the track.
    void decodeIntoSampleRun(SampleRun& run, uint sampleCounter, const QByteArray& data, quint64& offset);
    // Stores the run's samples as the adding calls would one by one, and
    // empties it.
    void storeSampleRun(SampleRun& run);

    // ---- chunk lists -----------------------------------------------------------
    // Asks the chunk to drop its samples; when it agrees (it is not pinned)
    // it stops being current and leaves the loaded chunks. The registry calls
    // this for idle chunks.
    void releaseChunk(TrackChunk* chunk);
    void loadChunk(TrackChunk* chunk);
    // The chunk currently receiving samples, if any.
    TrackChunk* getCurrentChunk();
    // The chunk number the next new chunk gets.
    quint32 getNextChunkNumber();

    // ---- data requests -------------------------------------------------------
    // A reader requests a range before reading it and releases the same
    // range afterwards. A release undoes exactly the pins of the open request
    // of the same range; a release that matches no open request drops only
    // the writer's own pin of the current chunk. No release removes the pins
    // of another reader.
    void requestData(quint32 startSample, quint32 endSample);
    void releaseData(quint32 startSample, quint32 endSample);
    // The owner's release of the whole track (its list or measurement
    // dropping the data): saves the writer's samples and drops only the
    // writer's pin. Told apart from a reader's release by who asks, never by
    // the range, so a reader whose open request spans the whole track keeps
    // its pins.
    bool releaseAllData();
    // Saves the track, drops the writer's pin and leaves no chunk current.
    bool saveAndReleaseData();

    // ---- queries ---------------------------------------------------------------
    double getScalarSample(quint32 sampleNumber, bool* exactSampleFound, bool* inExactSampleFound,
                           quint32 maxSampleDistance, Track::SearchDirection direction, quint32* foundSampleNumber);
    QList<double> getVectorSample(quint32 sampleNumber, bool* exactsampleFound, bool* inexactsampleFound,
                                  quint32 maxSampleDistance, QList<double> defaultValue);
    QPair<QList<quint32>, QList<double>> getScalarSamplePairs(quint32 minSample = 0, quint32 maxSample = 4294967295u);
    QPair<QList<quint32>, QList<QList<double>>> getVectorSamplePairs(quint32 minSample = 0,
                                                                     quint32 maxSample = 4294967295u);
    quint32 getMinSampleNumber();
    quint32 getMaxSampleNumber();
    QSet<TrackChunk*> removeSamples(quint32 fromSample, quint32 toSample);

    // ---- device values -----------------------------------------------------------
    // Bytes of one sample in device data (the components' sum for a vector).
    int getTrackWidth() const;
    void setConfigIndex(quint8 configIndex);
    // Sets the scale factor from the sampling mode for the ids that take it
    // from there; leaves every other id's factor as it is.
    void setTrackScaleFactor();
    void postProcessVectorValue(QList<double>* value);

    // ---- record and repair ---------------------------------------------------------
    void scanForTrackChunksOnDisk();

public slots:
    QVariantMap getVariantMapSample(uint sampleNumber, bool* exactsampleFound, bool* inexactsampleFound,
                                    uint maxSampleDistance, QVariantMap result);
    void parseAndStoreSample(uint sampleCounter, QByteArray data, quint64& offset);
    QList<quint32> getSampleNumbers(uint minSample = 0, uint maxSample = 4294967295u);
    quint64 getNumberOfSamples();
    void clearSamples();
    QList<TrackChunk*> getTrackChunks();
    void startNewChunk();
    double getMaxSampleValue(uint from = 0, uint to = 4294967295u);
    double getMinSampleValue(uint from = 0, uint to = 4294967295u);
    QString getStringRepresentation(double value);
    void requestOrReleaseData(quint32 startSample, quint32 endSample, bool request);
    QMap<quint32, TrackChunk*> getLoadedTrackChunks();
    void registerLoadedChunk(TrackChunk* chunk);
    void unregisterLoadedChunk(TrackChunk* chunk);
    void sanitizeSamples();
    void lockChunkRelease();
    void unlockChunkRelease();
    int getChunkReleaseLockCount();
    void unregisterChunk(TrackChunk* chunk);
    void unloadData();
    // For a track whose files are being erased: no save of it writes from
    // now on, and one writing now has finished when this returns.
    void retireAndSettle();
    QRecursiveMutex* getChunkListMutex();
    quint32 getMaxNumberOfSamplesPerChunk();
    TrackChunk* removeSample(uint sampleNumber);
    void AddVariantMapSample(quint32 sampleNumber, QVariantMap value);
    QString storagePath() override;
    bool saveToDisk() override;
    void AddTrackChunk(TrackChunk* chunk);
    quint64 currentSamplesLoaded();
    QPair<QList<quint32>, QList<QVariantMap>> getVariantMapSamplePairs(uint minSample = 0,
                                                                       uint maxSample = 4294967295u);

signals:
    void loadedMeta();
    void loadedTrackFromDisk(Track* track, bool autosave);
    void foundBlob(QByteArray BlobContent);

protected:
    quint64 deviceSerial = 0;
    quint64 measurementId = 0;
    TrackType Type = Scalar;
    quint32 TrackId = Unknown;
    quint16 downSamplingFactor = 0;
    bool Signed = false;
    quint8 ByteWidth = 0;
    quint8 configIndex = 0;
    double ScaleFactor = 0.0;
    QString Unit;
    QString Label;
    QString VarName;
    qint8 precisionScalar = 0;
    quint32 maxNumberOfSamplesPerChunk = 0;
    QVector<VectorIndex*> VectorIndices;
    QMap<quint32, TrackChunk*> trackChunks;
    QMap<quint32, TrackChunk*> loadedTrackChunks;
    TrackChunk* currentChunk = nullptr;
    quint32 numberOfChunks = 0;
    QAtomicInt chunkReleaseLock;
    OrderedMutex chunkListMutex{LockLevel::ChunkList};
    // Held from taking the record's bytes until they are on disk, so that
    // records of this track land in the order they were taken.
    OrderedMutex recordWriteMutex{LockLevel::Write};
    // Saves under way; they let go of the chunk-list lock between their
    // steps, so the destructor waits for them.
    QAtomicInt savesInFlight;
    quint32 sampleLookupTolerance = 0;
    // Read by a thread that waits for the lock, so atomic.
    std::atomic<QThread*> lastBlockerThread{nullptr};
    std::atomic<const char*> lastBlockerFunction{nullptr};

private:
    friend class TrackChunk;
    friend QDataStream& operator>>(QDataStream& in, Track& track);
    bool namesUnreadFiles() const override { return true; }

    // Holds the chunk-list lock for one operation; records the holder for
    // diagnosis.
    class ChunkListLocker
    {
    public:
        ChunkListLocker(Track* track, const char* function)
            : track(track)
        {
            track->lockChunkList(function);
        }
        ~ChunkListLocker() { track->unlockChunkList(); }
        ChunkListLocker(const ChunkListLocker&) = delete;
        ChunkListLocker& operator=(const ChunkListLocker&) = delete;

    private:
        Track* track;
    };
    // One open data request: its range and the chunks it pinned.
    struct DataRequest
    {
        quint32 start;
        quint32 end;
        QVector<TrackChunk*> pinned;
    };

    void lockChunkList(const char* function);
    void unlockChunkList();
    void storeVectorInCurrentChunk(quint32 sampleNumber, const double* components, int componentCount);
    // The quaternion tracks' post-processing on components in place; may
    // shorten them (to 4).
    void postProcessVectorComponents(double* components, int* componentCount);
    // Enters a chunk that just received its first sample in both maps.
    void enterAtFirstWrite(TrackChunk* chunk);
    void enterAtFirstWrite(TrackChunk* chunk, quint32 count);
    TrackChunk* chunkForSample(quint32 sampleNumber);
    QMap<quint32, TrackChunk*>::const_iterator firstChunkForRange(quint32 minSample);
    // Where the chosen chunk holds no sample at or beyond the number on the
    // asked side, a lookup continues into the neighbouring chunk on that
    // side (before the first chunk to the right, after the last to the
    // left): where the chunk files are cut must not change the answer.
    enum class NearbySample { Found, OutOfReach, None };
    template <typename Series, typename T>
    NearbySample nearestAcrossChunks(Series* TrackChunk::*container, TrackChunk* chosen, quint32 sampleNumber,
                                     quint32 maxSampleDistance, SearchDirection side, bool pin, quint32* key, T* value);
    TrackChunk* adjacentChunk(TrackChunk* chunk, SearchDirection side);
    // The vector and map lookups; the caller holds the chunk-list lock.
    template <typename Series, typename T, typename ChunkLookup>
    T lookupLeft(Series* TrackChunk::*container, quint32 sampleNumber, bool* exactFlag, bool* inexactFlag,
                 quint32 maxSampleDistance, const T& defaultValue, ChunkLookup chunkLookup);
    // Reads [minSample, maxSample] chunk by chunk, each pinned while it is read.
    template <typename Series, typename T>
    void readRange(Series* TrackChunk::*container, quint32 minSample, quint32 maxSample, QList<quint32>& keys,
                   QList<T>& values);
    // Pins and loads the chunks overlapping the range, at most
    // kLimitChunkRequests of them.
    QVector<TrackChunk*> pinRange(quint32 startSample, quint32 endSample);
    void dropWriterPin();
    // The steps of saveToDisk.
    bool saveChunksAndRecord();
    // The next chunk a save writes: the current chunk, then every chunk with
    // samples not on disk, each once per save (`taken`).
    TrackChunk* nextChunkToSave(const QSet<TrackChunk*>& taken);
    // Returns once no save of this track is writing a file. Every write
    // begins under the chunk-list lock, which the caller holds, so none
    // begins before the caller lets go of it.
    void settleWrites();
    void deleteAllChunks();
    // Every chunk the track owns, each once: a chunk can sit in several lists.
    QSet<TrackChunk*> allChunks() const;
    void computeNextChunkNumber();
    // Numbers of chunk files of this track present in its chunk folder.
    QSet<quint32> chunkNumbersOnDisk();
    bool renumberChunks();
    bool readRecord(QDataStream& in, qint64* version);

    QList<DataRequest> openRequests;
    // Numbers that no new chunk may take: files of the track that could not
    // be read, or that the record does not name.
    QSet<quint32> reservedChunkNumbers;
    // Chunk files the record names that could not be read (a passing
    // failure: too many open files, a sync still writing). The record keeps
    // naming them, so a later load tries them again.
    QStringList unreadChunkFiles;
    // Chunks displaced from the maps by another chunk of the same key; kept
    // so that nobody is left holding a deleted chunk.
    QList<TrackChunk*> displacedChunks;
};

// The track record ("nxst"). The reference forms read into and write an
// existing track; the pointer form of the reader makes a new track of id
// Unknown and reads into it.
QDataStream& operator<<(QDataStream& out, Track& track);
QDataStream& operator<<(QDataStream& out, Track* track);
QDataStream& operator>>(QDataStream& in, Track& track);
QDataStream& operator>>(QDataStream& in, Track*& track);
