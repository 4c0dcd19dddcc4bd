// The numbers shared with the firmware and their display texts, including
// the German device-state texts of the embedded translation.
#include "FirmwareCommon/FirmwareEnums.h"
#include "QueltoHelper.h"
#include "support/TestRegistry.h"

#include <QTranslator>
#include <QtTest>
#include <type_traits>

namespace QUELTO_TEST_FILE {

// The text tests below cast plain ints to these types, down to the smallest int for a feature
// index. An enumeration that changed its size would stop the build here, before a test could
// compare values that had been cut to fewer bits.
static_assert(sizeof(FeatureFlagIndex) == 4 && sizeof(FW_ERROR_CODES) == 4 && sizeof(EventIDs) == 4
                  && sizeof(MPU_MODES) == 4 && sizeof(ActivityStates) == 4,
              "the firmware's enumerations are 4 bytes");

namespace {

// Fetched on each call instead of held in a static pointer, so the instance is first asked for
// when a test function runs and not while the program's statics are set up.
QueltoHelper* helper()
{
    return QueltoHelper::getInstance();
}

// clang-format off
const char* const kFeatureNames[] = {
    "FEATURE_TIMED_IDENTIFY",   "FEATURE_IDLE_SHUTDOWN",      "FEATURE_SENSOR_TEST",     "FEATURE_DEBUG_MESSAGES",
    "FEATURE_LIVE_USB",         "FEATURE_LIVE_BT",            "FEATURE_RECORD",          "FEATURE_ENTER_BT_OTA_MODE",
    "FEATURE_FREQ_MEAS",        "FEATURE_EVENT_LOGGER",       "FEATURE_LED_ALIVE_DEVCOLOR", "FEATURE_LED_RECORDING",
    "FEATURE_LED_SAMPLING",     "FEATURE_LED_ALIVE_BLINK",    "FEATURE_LED_BT_ACTIVITY", "FEATURE_LED_IDENTIFY",
    "FEATURE_REC_ON_TIME",      "FEATURE_DISABLE_CHARGING",   "FEATURE_BTLE_ADVERTISING", "FEATURE_BT_ENABLED",
    "FEATURE_RECORDING_PAUSABLE", "FEATURE_BTLE_HR_SLEEPABLE", "FEATURE_COM_TEST",       "FEATURE_POWER_MANAGER",
    "FEATURE_SAMPLE",           "FEATURE_STREAM_TIMEOUT",     "FEATURE_DECA_ALWAYS_ACTIVE", "FEATURE_DECA_ROLE",
    "FEATURE_DECA_TIMEMASTER",  "FEATURE_SYNC_ON_START",      "FEATURE_CHARGE_ANIMATION", "FEATURE_LOW_POWER_MODE",
};

// Indexed by the negated code: entry i is the text for -i, so entry 7, "ERROR_DELETE_FLASH_PAGE",
// belongs to -7. The order is therefore part of the expectation, and a name put in the middle
// shifts each one after it.
const char* const kErrorNames[] = {
    "COMMAND_RESULT_SUCCESS",        "ERROR_ALREADY_RECORDING",         "ERROR_PARTLY_FAILED",
    "ERROR_BASE_FREQ_INVALID",       "ERROR_NOT_SAMPLING",              "ERROR_TRACK_NOT_ADDED",
    "ERROR_LOW_BATTERY",             "ERROR_DELETE_FLASH_PAGE",         "ERROR_GET_FLASH_PAGE",
    "ERROR_COMMAND_NOT_IMPLEMENTED", "ERROR_READ_SETTINGS_FAILED",      "ERROR_TRACK_DATA_NOT_AVAILABLE",
    "ERROR_FLASH_ADDRESS",           "ERROR_ALREADY_UPLOADING",         "ERROR_INCORRECT_ARGUMENT_LENGTH",
    "ERROR_NO_MESSAGE_FOUND",        "ERROR_ALREADY_SAMPLING",          "ERROR_INVALID_POWERMAN_ID",
    "ERROR_BTLE_NOT_IDLE",           "ERROR_START_TIME_INVALID",        "ERROR_DEVICE_NOT_IDLE",
    "ERROR_MESSAGE_NOT_UNDERSTOOD",
};
// clang-format on

} // namespace

// Qt Test pairs each "_data" slot with the slot of the same name and runs the latter once per row,
// so the two must be renamed together. The tables mix valid values with neighbours just outside
// the range, because the lookups must return a fallback text for numbers they don't know. The test
// functions leave no translator installed, since the English expectations depend on that.
class DeviceEnumerationsTest : public QObject
{
    Q_OBJECT
private slots:
    // The feature and error tables feed bare numbers to the lookups and would still pass if an
    // enumerator moved. Comparing the enumerators themselves ties the names to those numbers.
    void enumeratorValues()
    {
        // Spot checks of the header against the firmware's numbers; the text
        // tables below check every value through its text.
        QCOMPARE(int(INDEX_FEATURE_TIMED_IDENTIFY), 0);
        QCOMPARE(int(INDEX_FEATURE_COM_TEST), 22);
        // The highest index of the feature table: its loop ends at 31, and 32 is already expected
        // to be unknown.
        QCOMPARE(int(INDEX_FEATURE_LOW_POWER_MODE), 31);
        QCOMPARE(int(ERROR_ALREADY_RECORDING), -1);
        QCOMPARE(int(ERROR_MESSAGE_NOT_UNDERSTOOD), -21);
        // Events are single bits, and 256 is 1 << 8, the highest one in the event table.
        QCOMPARE(int(EVENT_SPI), 256);
        QCOMPARE(int(MPU_MODE_SAMPLING), 1);
        QCOMPARE(int(DeepSleep), 3);
    }

    void featureTexts_data()
    {
        QTest::addColumn<int>("index");
        QTest::addColumn<QString>("text");
        // The bound must equal the number of entries in kFeatureNames, as nothing checks it. A new
        // feature needs its name there, a higher bound here, and another value for the "32" row
        // below.
        for (int i = 0; i < 32; ++i)
            QTest::addRow("%d", i) << i << kFeatureNames[i];
        QTest::newRow("32") << 32 << "UNKNOWN_FEATURE";
        // Negative indexes test the lower bound, which a check against the upper end alone would
        // let through.
        QTest::newRow("-1") << -1 << "UNKNOWN_FEATURE";
        // 255 is what -1 becomes when it passes through an unsigned byte.
        QTest::newRow("255") << 255 << "UNKNOWN_FEATURE";
        QTest::newRow("min int") << std::numeric_limits<int>::min() << "UNKNOWN_FEATURE";
    }
    void featureTexts()
    {
        QFETCH(int, index);
        QFETCH(QString, text);
        QCOMPARE(helper()->deviceFeatureIndexToString(static_cast<FeatureFlagIndex>(index)), text);
        // The same lookup by plain int. Both must agree on every row, including the fallback for
        // unknown indexes.
        QCOMPARE(helper()->featureIndexToString(index), text);
    }

    // Goes from enumerator to text, where the table goes from number to text.
    // INDEX_FEATURE_ENTER_BT_OTA_MODE, for one, must yield entry 7 of kFeatureNames.
    void featureEnumeratorsMatchTheirTexts()
    {
        // The enumerator's name without "INDEX_".
        QCOMPARE(helper()->deviceFeatureIndexToString(INDEX_FEATURE_ENTER_BT_OTA_MODE),
                 QString("FEATURE_ENTER_BT_OTA_MODE"));
        QCOMPARE(helper()->deviceFeatureIndexToString(INDEX_FEATURE_DECA_TIMEMASTER),
                 QString("FEATURE_DECA_TIMEMASTER"));
        QCOMPARE(helper()->deviceFeatureIndexToString(INDEX_FEATURE_BTLE_HR_SLEEPABLE),
                 QString("FEATURE_BTLE_HR_SLEEPABLE"));
    }

    void errorCodeTexts_data()
    {
        QTest::addColumn<int>("code");
        QTest::addColumn<QString>("text");
        // Runs through 21 inclusive, covering the 22 entries from 0 down to -21.
        for (int i = 0; i <= 21; ++i)
            QTest::addRow("%d", -i) << -i << kErrorNames[i];
        // A code held in one byte has to be sign-extended first: 0xEB is 235, and 235 - 256 gives
        // -21.
        QTest::newRow("byte 0xEB") << int(qint8(0xEB)) << "ERROR_MESSAGE_NOT_UNDERSTOOD";
        QTest::newRow("-22") << -22 << "ERROR CODE -22 NOT UNDERSTOOD";
        // Known codes are zero or negative, so the positive counterpart of a known error must not
        // be taken for it.
        QTest::newRow("1") << 1 << "ERROR CODE 1 NOT UNDERSTOOD";
        // The smallest signed byte; the fallback text shows the signed value -128, not 128.
        QTest::newRow("byte 0x80") << int(qint8(0x80)) << "ERROR CODE -128 NOT UNDERSTOOD";
        QTest::newRow("127") << 127 << "ERROR CODE 127 NOT UNDERSTOOD";
    }
    void errorCodeTexts()
    {
        QFETCH(int, code);
        QFETCH(QString, text);
        QCOMPARE(helper()->stringFromFwErrorCode(static_cast<FW_ERROR_CODES>(code)), text);
    }

    void eventTexts_data()
    {
        QTest::addColumn<int>("event");
        QTest::addColumn<QString>("text");
        QTest::newRow("1") << int(EVENT_DEVICE_BOOTED) << "Device Booted";
        QTest::newRow("2") << int(EVENT_HW_TEST_FINISHED) << "Hardware test finished";
        QTest::newRow("4") << int(EVENT_RECORDING) << "Recording changed";
        QTest::newRow("8") << int(EVENT_POWERMAN_STATE) << "PowerState changed";
        QTest::newRow("16") << int(EVENT_BTLE_STATE) << "BTLE State";
        QTest::newRow("32") << int(EVENT_BATTERY) << "Battery Voltage";
        QTest::newRow("64") << int(EVENT_MPU_MODE) << "MPU mode changed";
        QTest::newRow("128") << int(EVENT_INTERRUPT_PIN) << "GPIO Interrupt";
        QTest::newRow("256") << int(EVENT_SPI) << "SPI Event";
        // 3 is 1 | 2. The lookup matches whole values, so a combination of known flags gets the
        // fallback and not the text of either flag.
        QTest::newRow("3: two flags") << 3 << "Unknown Event";
        QTest::newRow("0") << 0 << "Unknown Event";
        QTest::newRow("512") << 512 << "Unknown Event";
        QTest::newRow("-1") << -1 << "Unknown Event";
    }
    void eventTexts()
    {
        QFETCH(int, event);
        QFETCH(QString, text);
        QCOMPARE(helper()->StringFromEvent(static_cast<EventIDs>(event)), text);
    }

    // Two enumerations share one table, and "kind" picks the lookup. The fallbacks differ: the one
    // for MPU modes includes the number, the one for activity states doesn't.
    void modeAndActivityTexts_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<int>("value");
        QTest::addColumn<QString>("text");
        QTest::newRow("mpu 0") << "mpu" << int(MPU_MODE_MOTION_IRQ) << "Motion IRQ";
        QTest::newRow("mpu 1") << "mpu" << int(MPU_MODE_SAMPLING) << "Sampling";
        QTest::newRow("mpu 5") << "mpu" << 5 << "Unknown MPU mode: 5";
        QTest::newRow("mpu -2") << "mpu" << -2 << "Unknown MPU mode: -2";
        QTest::newRow("activity 0") << "activity" << int(Sleeping) << "Sleeping";
        QTest::newRow("activity 1") << "activity" << int(Active) << "Active";
        QTest::newRow("activity 2") << "activity" << int(AboutToSleep) << "AboutToSleep";
        QTest::newRow("activity 3") << "activity" << int(DeepSleep) << "DeepSleep";
        QTest::newRow("activity 4") << "activity" << 4 << "Unknown Activity State";
        QTest::newRow("activity -1") << "activity" << -1 << "Unknown Activity State";
    }
    void modeAndActivityTexts()
    {
        QFETCH(QString, kind);
        QFETCH(int, value);
        QFETCH(QString, text);
        // Any kind other than "mpu" goes to the activity lookup, so a misspelt kind in a row would
        // test the wrong function.
        if (kind == "mpu")
            QCOMPARE(helper()->stringFromMpuMode(static_cast<MPU_MODES>(value)), text);
        else
            QCOMPARE(helper()->stringFromActivityState(static_cast<ActivityStates>(value)), text);
    }

    void deviceStateTexts_data()
    {
        QTest::addColumn<int>("state");
        QTest::addColumn<QString>("english");
        QTest::addColumn<QString>("german");
        // clang-format off
        QTest::newRow("0") << 0 << "Initializing" << "Initialisierung";
        QTest::newRow("1") << 1 << "Hardware Error" << "Hardwarefehler";
        QTest::newRow("2") << 2 << "Idle" << "Bereit";
        QTest::newRow("3") << 3 << "Waiting To Record" << "Warten auf Messbeginn";
        QTest::newRow("4") << 4 << "Running" << "Aktiv";
        QTest::newRow("5") << 5 << "Paused" << "Pausiert";
        QTest::newRow("6") << 6 << "Low Battery" << "Batterie leer";
        QTest::newRow("7") << 7 << "Not Connected" << "Nicht angeschlossen";
        // clang-format on
        QTest::newRow("8") << 8 << "Unknown Device State" << QString::fromUtf8("Unbekannter Gerätestatus");
        QTest::newRow("-1") << -1 << "Unknown Device State" << QString::fromUtf8("Unbekannter Gerätestatus");
    }
    // Compares English, German and English again, so the text has to be looked up on each call. A
    // helper that kept its first answer would fail one of the later comparisons.
    void deviceStateTexts()
    {
        QFETCH(int, state);
        QFETCH(QString, english);
        QFETCH(QString, german);
        QCOMPARE(helper()->devStateToString(state), english);

        QTranslator translator;
        // The resource name the start-up loads for the language code "ge".
        QVERIFY(translator.load(QStringLiteral("://Translations/quelto_ge.qm")));
        QVERIFY(QCoreApplication::installTranslator(&translator));
        // Only stored here and compared after the translator is removed: a failing QCOMPARE leaves
        // the function at once, and the application should be back to English by then.
        const QString translated = helper()->devStateToString(state);
        QCoreApplication::removeTranslator(&translator);
        QCOMPARE(translated, german);
        QCOMPARE(helper()->devStateToString(state), english);
    }

    void translationResourceIsEmbedded()
    {
        // Checked apart from loading, so a missing resource can be told from one that exists but
        // can't be read as a translation.
        QVERIFY(QFile::exists(QStringLiteral(":/Translations/quelto_ge.qm")));
        QTranslator translator;
        QVERIFY(translator.load(QStringLiteral(":/Translations/quelto_ge.qm")));
        // Asks the translator directly without installing it. The lookup needs the context as well
        // as the source text, here the class name "QueltoHelper".
        QCOMPARE(translator.translate("QueltoHelper", "Idle"), QString("Bereit"));
        // Texts of other contexts stay untranslated.
        QCOMPARE(translator.translate("SomethingElse", "Idle"), QString());
    }
};

QUELTO_TEST_CLASS(DeviceEnumerationsTest)

} // namespace QUELTO_TEST_FILE

#include "tst_DeviceEnumerations.moc"
