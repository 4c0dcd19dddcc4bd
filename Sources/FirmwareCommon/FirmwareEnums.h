#ifndef FIRMWARE_ENUMS_H
#define FIRMWARE_ENUMS_H

/*
 * Numbers shared with the device firmware: bit numbers of the feature word,
 * result codes of negative answers, event-log ids, motion-sensor modes and
 * activity states. Names and values must stay exactly those of the firmware.
 * Declarations only; the host's display texts live in QueltoHelper.
 *
 * Plain C so that the firmware can include the same file. In C++ the
 * enumerations get int as their fixed base, so any value a device sends
 * (even one outside every range) is a valid value of the type.
 */

#ifdef __cplusplus
#define QU_FW_ENUM_BASE : int
#else
#define QU_FW_ENUM_BASE
#endif

/* Bit numbers 0..31 of the device feature word. */
enum FeatureFlagIndex QU_FW_ENUM_BASE {
    INDEX_FEATURE_TIMED_IDENTIFY = 0,
    INDEX_FEATURE_IDLE_SHUTDOWN = 1,
    INDEX_FEATURE_SENSOR_TEST = 2,
    INDEX_FEATURE_DEBUG_MESSAGES = 3,
    INDEX_FEATURE_LIVE_USB = 4,
    INDEX_FEATURE_LIVE_BT = 5,
    INDEX_FEATURE_RECORD = 6,
    INDEX_FEATURE_ENTER_BT_OTA_MODE = 7,
    INDEX_FEATURE_FREQ_MEAS = 8,
    INDEX_FEATURE_EVENT_LOGGER = 9,
    INDEX_FEATURE_LED_ALIVE_DEVCOLOR = 10,
    INDEX_FEATURE_LED_RECORDING = 11,
    INDEX_FEATURE_LED_SAMPLING = 12,
    INDEX_FEATURE_LED_ALIVE_BLINK = 13,
    INDEX_FEATURE_LED_BT_ACTIVITY = 14,
    INDEX_FEATURE_LED_IDENTIFY = 15,
    INDEX_FEATURE_REC_ON_TIME = 16,
    INDEX_FEATURE_DISABLE_CHARGING = 17,
    INDEX_FEATURE_BTLE_ADVERTISING = 18,
    INDEX_FEATURE_BT_ENABLED = 19,
    INDEX_FEATURE_RECORDING_PAUSABLE = 20,
    INDEX_FEATURE_BTLE_HR_SLEEPABLE = 21,
    INDEX_FEATURE_COM_TEST = 22,
    INDEX_FEATURE_POWER_MANAGER = 23,
    INDEX_FEATURE_SAMPLE = 24,
    INDEX_FEATURE_STREAM_TIMEOUT = 25,
    INDEX_FEATURE_DECA_ALWAYS_ACTIVE = 26,
    INDEX_FEATURE_DECA_ROLE = 27,
    INDEX_FEATURE_DECA_TIMEMASTER = 28,
    INDEX_FEATURE_SYNC_ON_START = 29,
    INDEX_FEATURE_CHARGE_ANIMATION = 30,
    INDEX_FEATURE_LOW_POWER_MODE = 31
};

/* Result codes: the signed byte after "<NOK>"; 0 is success. */
enum FW_ERROR_CODES QU_FW_ENUM_BASE {
    COMMAND_RESULT_SUCCESS = 0,
    ERROR_ALREADY_RECORDING = -1,
    ERROR_PARTLY_FAILED = -2,
    ERROR_BASE_FREQ_INVALID = -3,
    ERROR_NOT_SAMPLING = -4,
    ERROR_TRACK_NOT_ADDED = -5,
    ERROR_LOW_BATTERY = -6,
    ERROR_DELETE_FLASH_PAGE = -7,
    ERROR_GET_FLASH_PAGE = -8,
    ERROR_COMMAND_NOT_IMPLEMENTED = -9,
    ERROR_READ_SETTINGS_FAILED = -10,
    ERROR_TRACK_DATA_NOT_AVAILABLE = -11,
    ERROR_FLASH_ADDRESS = -12,
    ERROR_ALREADY_UPLOADING = -13,
    ERROR_INCORRECT_ARGUMENT_LENGTH = -14,
    ERROR_NO_MESSAGE_FOUND = -15,
    ERROR_ALREADY_SAMPLING = -16,
    ERROR_INVALID_POWERMAN_ID = -17,
    ERROR_BTLE_NOT_IDLE = -18,
    ERROR_START_TIME_INVALID = -19,
    ERROR_DEVICE_NOT_IDLE = -20,
    ERROR_MESSAGE_NOT_UNDERSTOOD = -21
};

/* Event-log ids, one bit each. */
enum EventIDs QU_FW_ENUM_BASE {
    EVENT_DEVICE_BOOTED = 1,
    EVENT_HW_TEST_FINISHED = 2,
    EVENT_RECORDING = 4,
    EVENT_POWERMAN_STATE = 8,
    EVENT_BTLE_STATE = 16,
    EVENT_BATTERY = 32,
    EVENT_MPU_MODE = 64,
    EVENT_INTERRUPT_PIN = 128,
    EVENT_SPI = 256
};

/* Motion-sensor modes (argument of EVENT_MPU_MODE). */
enum MPU_MODES QU_FW_ENUM_BASE { MPU_MODE_MOTION_IRQ = 0, MPU_MODE_SAMPLING = 1 };

/* Power-manager activity states (argument of EVENT_POWERMAN_STATE). */
enum ActivityStates QU_FW_ENUM_BASE { Sleeping = 0, Active = 1, AboutToSleep = 2, DeepSleep = 3 };

#ifndef __cplusplus
typedef enum FeatureFlagIndex FeatureFlagIndex;
typedef enum FW_ERROR_CODES FW_ERROR_CODES;
typedef enum EventIDs EventIDs;
typedef enum MPU_MODES MPU_MODES;
typedef enum ActivityStates ActivityStates;
#endif

#undef QU_FW_ENUM_BASE

#endif /* FIRMWARE_ENUMS_H */
