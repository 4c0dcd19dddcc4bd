/*
 * Fills the settings store in two passes. The first overwrites the keys that define an edition, at
 * every start, and the second supplies a default for keys still absent. The order matters: a value
 * forced by the first pass is already stored when the second arrives and so wins over the general
 * default, and the second reads the edition's code name back to build the update branch and the
 * session folder. Passwords and WiFi configurations go through a separate helper that asks for
 * enciphered storage.
 */
#include "SettingsDefaults.h"

#include "QueltoHelper.h"

#include <QDebug>
#include <QStandardPaths>
#include <QString>
#include <QUrl>
#include <QVariant>

#ifndef QUELTO_EDITION_CODE_NAME
// Used only when the build defines no edition. The value must be a plain string literal, since
// QStringLiteral is applied to it below.
#define QUELTO_EDITION_CODE_NAME "ORVEL"
#endif

// Installation values: the servers and units of this installation. The
// names lie under the reserved ".example" domain until an installation sets
// its own; the unit addresses are locally administered ones.
namespace {
// The three base addresses end in a slash, so a relative name can be appended directly. The cloud
// entry is a bare host name instead; its port has a key of its own.
const char kFirmwareUrl[] = "https://firmware.quelto.example/firmware/";
const char kHostSoftwareUrl[] = "https://updates.quelto.example/hostsoftware/";
const char kHospitalRestBase[] = "https://rest.hospital.example/api/";
const char kCloudHost[] = "cloud.quelto.example";
// In the first byte, 02, the bit for local administration is set and the multicast bit is clear,
// so such an address cannot collide with one assigned to a manufacturer.
const char kAnchorMac[] = "02:51:AE:00:00:01";
const char kCardioDeviceAddress[] = "02:51:AE:00:00:02";
// Means "no password set"; stored enciphered like every other password.
const char kNoDevicePassword[] = "-";

// Replaces the stored value, so a change the user makes to a forced key lasts only until the next
// start. A key meant to be adjustable belongs in setupDefaultSettings.
void force(Helper* helper, const char* key, const QVariant& value)
{
    helper->setSetting(QLatin1String(key), value);
}
} // namespace

void forceDefaultAppSettings()
{
    forceDefaultAppSettings(QStringLiteral(QUELTO_EDITION_CODE_NAME));
}

void forceDefaultAppSettings(const QString& codeName)
{
    QueltoHelper* h = QueltoHelper::getInstance();
    // The names are compared exactly: "Virlo" matches its branch, "VIRLO" does not. There is no
    // final else, so an unknown name leaves the edition stored earlier in place.
    if (codeName == QLatin1String("ORVEL")) {
        force(h, "selectedApp", int(QueltoHelper::ORVEL));
        force(h, "Network/HostAnnouncerActive", false);
    } else if (codeName == QLatin1String("KOLM")) {
        force(h, "selectedApp", int(QueltoHelper::KOLM));
        // Four of these five reverse the general defaults below: seconds and date go off, sample
        // time and the sample number offset go on. The sample number column is on by default too;
        // forcing it undoes a stored false.
        force(h, "Exporter/exportSampleNr", true);
        force(h, "Exporter/exportSecond", false);
        force(h, "Exporter/exportDate", false);
        force(h, "Exporter/exportSampleTime", true);
        force(h, "Exporter/offsetSampleNr", true);
        force(h, "Network/HostAnnouncerActive", false);
    } else if (codeName == QLatin1String("FALDRIN")) {
        force(h, "selectedApp", int(QueltoHelper::FALDRIN));
        // The general default of these three keys is false. This is the one edition here that
        // forces the host announcer on.
        force(h, "Network/WifiReceiverActive", true);
        force(h, "Interfaces/AutoConnectWifi", true);
        force(h, "Network/HostAnnouncerActive", true);
    } else if (codeName == QLatin1String("Virlo")) {
        // Only the edition is written, so network and export keys keep their stored values or get
        // the general defaults.
        force(h, "selectedApp", int(QueltoHelper::VIRLO));
    } else if (codeName == QLatin1String("MERLA")) {
        qDebug(" MERLA app chosen ");
        force(h, "Network/HostAnnouncerActive", false);
        // Receiver and automatic connections are forced off although false is already their
        // default, because a default would not replace a true left in the settings file.
        force(h, "Network/WifiReceiverActive", false);
        force(h, "Interfaces/AutoConnectWifi", false);
        force(h, "Interfaces/AutoConnectBluetooth", false);
        force(h, "selectedApp", int(QueltoHelper::MERLA));
        force(h, "Exporter/exportDate", true);
    } else if (codeName == QLatin1String("DUNEL")) {
        // The log calls this edition Pellwick, so that is the word to look for in a log, not the
        // code name.
        qDebug(" Pellwick app chosen ");
        // The general default keeps the updater off; this edition turns it on at every start.
        force(h, "Updater/UpdaterActive", true);
        force(h, "Network/WifiReceiverActive", true);
        force(h, "Interfaces/AutoConnectWifi", true);
        force(h, "Interfaces/AutoConnectBluetooth", false);
        // This key gets no general default in setupDefaultSettings, so for the other editions
        // nothing here writes it.
        force(h, "Hospital/BedSensorEnabled", true);
        force(h, "Network/HostAnnouncerActive", false);
        force(h, "selectedApp", int(QueltoHelper::DUNEL));
    } else if (codeName == QLatin1String("LUPENTA")) {
        qDebug(" LUPENTA app chosen ");
        // Turned off again at every start, even if the user or another edition left it on.
        force(h, "Interfaces/AutoConnectBluetooth", false);
        force(h, "selectedApp", int(QueltoHelper::LUPENTA));
        force(h, "Network/HostAnnouncerActive", false);
    }
}

void setupDefaultSettings()
{
    QueltoHelper* h = QueltoHelper::getInstance();
    // Keys are read as Latin-1, so they have to stay plain ASCII. Each is also the name under
    // which the rest of the program looks the value up; renaming one here abandons the value
    // already stored under the old name.
    const auto def = [h](const char* key, const QVariant& value) { h->setDefaultSetting(QLatin1String(key), value); };
    // The extra true asks for enciphered storage. A new secret has to use this helper, because def
    // would write it readable.
    const auto defEnciphered = [h](const char* key, const QString& value) {
        h->setDefaultSetting(QLatin1String(key), value, true);
    };
    const QString text;

    // The edition written by forceDefaultAppSettings decides these.
    const QString codeName = h->getAppCodeName();
    const QString sessionUrl = QUrl::fromUserInput(QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation)
                                                   + QStringLiteral("/Quelto") + codeName + QStringLiteral("/Storage"))
                                   .toString();

    def("Exporter/exportEmptyLines", true);
    // The defaults of this key and the next are opposites: one common file, no separate ones.
    def("Exporter/exportSingleCSVFile", true);
    def("Exporter/exportSeparateCSVFiles", false);
    def("Exporter/exportSeparationChar", QStringLiteral("\t"));
    def("Exporter/exportFixedWidth", false);
    def("Exporter/exportSampleNr", true);
    def("Exporter/offsetSampleNr", false);
    def("Exporter/exportSampleTime", false);
    def("Exporter/compensateSampleNumbers", false);
    def("Exporter/exportSecond", true);
    def("Exporter/exportDate", true);
    def("Exporter/exportStringValues", true);
    def("Exporter/sampleLookupTolerance", 10);

    def("MERLA/export64HzRawData", false);
    def("MERLA/export2sRawData", true);
    def("MERLA/export60sData", true);
    def("MERLA/exportDailyReport", true);
    def("MERLA/exportStats", false);
    def("MERLA/export2sClass", false);
    def("MERLA/AutomaticMode", true);
    def("MERLA/PreferTargetValues", true);
    def("MERLA/BtleWaitInBurst", 60);
    def("MERLA/BtleBurstTries", 2);
    def("MERLA/BtleWaitBetweenBursts", 120);
    def("MERLA/BtleTimeoutAfter", 20);

    // For an edition that forces these keys the defaults change nothing: FALDRIN has already
    // stored true for both, and a stored value is kept.
    def("Network/HostAnnouncerActive", false);
    def("Network/WifiReceiverActive", false);
    // The data, heartbeat, bridge and beacon ports all differ, and each lies above 1023, so
    // opening them needs no special rights on Unix-like systems.
    def("Network/WifiBridgeTcpPortData", 23456);
    def("Network/WifiBridgeTcpPortHeartBeat", 23457);
    def("Network/WifiBridgeUdpPort", 45678);
    def("Network/WifiHeartBeatInterval", 2000);
    def("Network/WifiUnidentifiedTimeout", 30000);
    def("Network/WifiMaxUnidentified", 64);
    def("Network/HostAnnouncerInterval", 10000);
    def("Network/BeaconScannerUdpPort", 23458);
    def("Network/lastDecaMode", 0);
    def("Network/lastDecaRoundTimeIndex", 0);
    def("Network/lastPayloadSelect", 0);
    def("Network/lastDecaPlace", 0);
    defEnciphered("Network/WiFiConfigs", text);
    def("Network/MQTTrate", 100);

    def("Interfaces/AutoConnectWifi", false);
    def("Interfaces/AutoConnectBluetooth", false);
    def("Interfaces/AutoConnectUsb", true);
    def("Interfaces/DeviceStateRefreshInterval", 10000);

    // Gives release_KOLM for the code name KOLM. As a default it is written once, so a settings
    // file later used with another edition keeps the branch of the first.
    def("Updater/RemoteBranch", QStringLiteral("release_") + codeName);
    def("Updater/FirmwareUrl", QString::fromLatin1(kFirmwareUrl));
    def("Updater/HostSoftwareUrl", QString::fromLatin1(kHostSoftwareUrl));
    def("Updater/AutoUpdateToLatestVersion", false);
    def("Updater/UpdaterActive", false);
    // Plain http only for a local test server; a warning is logged each use.
    def("Updater/AllowInsecureHttp", false);
    // Bounds of an update archive's extraction.
    def("Updater/MaxExtractedBytes", 1024 * 1024 * 1024);
    // The byte bound above comes to 1073741824, which still fits a 32-bit int. Doubling that
    // product would overflow, so a larger bound needs a 64-bit factor.
    def("Updater/MaxArchiveEntries", 20000);

    def("ExpertMode", false);
    // Qt format strings: 7 March 2024 is shown as 07.03.24, and five past two in the afternoon as
    // 14:05:00, since there is no AM/PM marker.
    def("dateFormat", QStringLiteral("dd.MM.yy"));
    def("timeFormat", QStringLiteral("hh:mm:ss"));
    def("selectedSession", 0);
    // Both keys start with the same folder, so the last session path is usable before any session
    // has been opened.
    def("sessions", sessionUrl);
    def("lastSessionPath", sessionUrl);
    // Text, not a boolean: it still reads as false.
    def("ShowAllDeviceTypes", QStringLiteral("false"));

    // Two rules in the syntax of Qt's logging categories, one per line. They silence debug and
    // info messages in every category; warnings and critical messages still pass.
    def("Logging/LoggingFilter", QStringLiteral("*.debug=false\n*.info=false"));
    def("Logging/WriteCommLog", true);
    def("Logging/WriteInCommLog", true);
    def("Logging/WriteOutCommLog", true);
    // 16777216 bytes, or 16 MiB.
    def("Logging/CommLogMaxSize", 16 * 1024 * 1024);
    def("Logging/LogRamUsage", false);
    def("Logging/WriteApplicationLog", false);
    def("Logging/WriteLogToStdOut", false);

    def("Gui/GuiScalingFactor", 1.0);
    def("Gui/GuiShowSplashScreen", true);
    def("Gui/GuiShowWelcomeScreen", true);
    def("Gui/GuiLanguage", QStringLiteral("en"));
    def("Gui/GuiVirtualKeyboard", false);

    def("Proximity/BeaconReceiverEnabled", true);
    def("Proximity/thresholdNextProximity", -70);
    def("Proximity/thresholdRoomLevelProximity", -80);
    def("Proximity/mSecsToAverage", 2000);
    def("Proximity/ThisAnchorMAC", QString::fromLatin1(kAnchorMac));

    def("Hospital/BedSensorDevice", QStringLiteral("/dev/ttyS0"));
    def("Hospital/SensorInitPollTimeOut", 1000);
    def("Hospital/RestBaseAdress", QString::fromLatin1(kHospitalRestBase));
    def("Hospital/DepartmentID", text);
    def("Hospital/DepartmentName", text);
    def("Hospital/RoomId", 0);
    def("Hospital/RoomNumber", QStringLiteral("TestRoom01"));
    def("Hospital/BedId", QStringLiteral("0"));
    def("Hospital/DeviceId", QStringLiteral("-"));
    def("Hospital/DeviceName", QStringLiteral("-"));
    // A password is never kept in the clear in the settings file.
    defEnciphered("Hospital/DevicePassword", QString::fromLatin1(kNoDevicePassword));
    def("Hospital/nurseFilter", QStringLiteral("nurse"));
    // 600000 ms are ten minutes, while the next key counts in seconds. Units change from key to
    // key in this group, so check the name before copying a number.
    def("Hospital/AutoSaveTimeoutMs", 600000);
    def("Hospital/DisplayTimeoutSeconds", 10);
    def("Hospital/LastVisitedNurseId", 0);
    def("Hospital/BedIdleDetectionTimeout", 5000);
    def("Hospital/LogNurses", true);
    def("Hospital/AbsenceUntil", 0);
    // Stored as the number 0, not as false; read with toBool it still gives false.
    def("Hospital/BedExitAlarmEnabled", 0);
    def("Hospital/BedEdgeAlarmEnabled", 0);
    def("Hospital/MobilityAlarmTimeout", 0);
    def("Hospital/MobilityAlarmTestmode", false);
    def("Hospital/AlarmOutPulseLength", 1000);
    def("Hospital/RestPingInterval", 30000);
    def("Hospital/BedOccupiedForceThreshold", 3500);
    def("Hospital/CalibMaxAttempts", 3);
    def("Hospital/CalibRefreshSecs", 300);
    def("Hospital/Portname", QStringLiteral("/dev/ttyUSB0"));

    // The group is written in lower case, unlike the edition's code name, and readers have to
    // spell it the same way.
    def("kolm/lastAthleteID", text);
    def("CloudSync/AddressFTP", QString::fromLatin1(kCloudHost));
    // The standard control port of FTP.
    def("CloudSync/AddressFTPport", 21);
    def("CloudSync/User", text);
    defEnciphered("CloudSync/Password", text);
    def("CloudSync/FtpPollInterval", 60000);
    def("CloudSync/Enabled", true);
    def("CloudSync/UseHTTPS", true);
    // The longest folder listing a server may send (bytes).
    def("CloudSync/MaxListingBytes", 64 * 1024 * 1024);
    // The SHA-256 fingerprint of the one server certificate the user trusted
    // although the TLS check refused it; empty: none.
    def("CloudSync/TrustedCertificateSha256", text);
    def("SignalProcessing/LiveProcessIntervalMs", 500);
    def("SignalProcessing/LiveProcessEnabled", true);
    // The group name is spelled so in every installed settings file.
    def("FADLRIN/UploadTags", true);
    def("FADLRIN/UploadAnchors", false);
    // Taken as hours of the day, the night runs across midnight: 23 and 3 lie inside it, 12 does
    // not. Code that uses the pair cannot assume that the beginning is smaller than the end.
    def("Screen/NightTimeBegins", 22);
    def("Screen/NightTimeEnds", 7);
    // Day and night start with the same pair of values, so nightfall changes nothing until one of
    // them is edited.
    def("Screen/BRIGHT_DAYTIME", 255);
    def("Screen/DARK_DAYTIME", 200);
    def("Screen/BRIGHT_NIGHTTIME", 255);
    def("Screen/DARK_NIGHTTIME", 200);
    def("LocalSensors/HrMac", QStringLiteral("00:00:00:00:00:00"));
    def("LocalSensors/HrEnabled", true);
    def("LocalSensors/ConnectionCheckInterval", 5000);

    // Only when absent: an address typed into the settings must survive the
    // next start.
    def("Cardio/deviceAddress", QString::fromLatin1(kCardioDeviceAddress));
}
