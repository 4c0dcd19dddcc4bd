/*
 * Serves shared needs from one object: clock, edition names, folder paths, JSON files, vector
 * maths, display texts, a memory log and object counters. getInstance() builds it once and moves
 * it to the application object's thread; its constructor also sets up the InterfacesThread,
 * started at once or as soon as the application object appears. Edition, format and brightness
 * lookups ask getSetting() at each call and keep nothing here. The session's folder paths are
 * built on getBasePath(). The brightness choice and the timed wait read the replaceable clock, so
 * a source set for it steers them too.
 */
#include "QueltoHelper.h"
#include "Datalayer/Track.h"

#include "FirmwareCommon/FirmwareEnums.h"
#include "Log/LoggingCategories.h"

#include <QBluetoothAddress>
#include <QCoreApplication>
#include <QDateTime>
#include <QDebug>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLoggingCategory>
#include <QSaveFile>
#include <QTemporaryFile>
#include <QThread>
#include <QUrl>

#include <cmath>

// Written by the build into one small generated source file.
extern const char* const kQueltoRevision;
extern const char* const kQueltoBuildDate;

// The German translation is compiled into a resource of the library; naming
// its initialiser here keeps it linked into every program that uses the helper.
static void initTranslationResources()
{
    // The macro declares a global symbol and must not be used inside a namespace; moved into the
    // anonymous one below, this function would no longer link.
    Q_INIT_RESOURCE(quelto_translations);
}

namespace {

std::atomic<QueltoHelper::DateTimeSource> dateTimeSource{nullptr};

// A JSON object file of the screens is a few kilobytes; anything beyond this
// is not read into memory.
constexpr qint64 kMaxJsObjectFileSize = 16 * 1024 * 1024;

// JSON knows one kind of number: the store hands every number back as a
// floating-point value, whole numbers included.
QVariant numbersAsDouble(const QVariant& value)
{
    // Works on copies and descends into maps and lists, so {"n": 3, "l": [1, 2]} comes back with
    // 3.0, 1.0 and 2.0. Whole numbers above 2^53 may be rounded. Texts and booleans fall to the
    // default branch and keep their type.
    switch (value.userType()) {
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
        return value.toDouble();
    case QMetaType::QVariantMap: {
        QVariantMap map = value.toMap();
        for (auto it = map.begin(); it != map.end(); ++it)
            it.value() = numbersAsDouble(it.value());
        return map;
    }
    case QMetaType::QVariantList: {
        QVariantList list = value.toList();
        for (QVariant& item : list)
            item = numbersAsDouble(item);
        return list;
    }
    default:
        return value;
    }
}

} // namespace

QueltoHelper* QueltoHelper::getInstance()
{
    // Whichever thread asks first, the helper (and its memory-log timer)
    // belongs to the main thread, which outlives every worker.
    static QueltoHelper* const instance = [] {
        static QueltoHelper helper;
        // The move takes ramLogTimer along, because it is a child of the helper. Without an
        // application object there is no thread to move to yet, and the helper stays in the one
        // that made it.
        if (QCoreApplication* app = QCoreApplication::instance())
            helper.moveToThread(app->thread());
        return &helper;
    }();
    return instance;
}

static void startInterfacesThread()
{
    // Runs as a Qt pre-routine while the application object is being constructed; by then
    // getInstance() returns the finished helper.
    QueltoHelper::getInstance()->getInterfacesThread()->start(QThread::InheritPriority);
}

// With an application object present the thread is started directly. qAddPreRoutine() would then
// call startInterfacesThread() on the spot, which asks getInstance() for a helper still under
// construction.
QueltoHelper::QueltoHelper()
    : Helper(nullptr)
    , ramLogTimer(this)
{
    initTranslationResources();
    // Carries no work; it runs an idle event loop for the life of the process
    // and is deliberately neither stopped nor deleted.
    interfacesThread = new QThread();
    interfacesThread->setObjectName(QStringLiteral("InterfacesThread"));
    // The start-up asks for the helper before the application object exists;
    // an event loop started then would complain, so the thread starts as soon
    // as the application object is made.
    if (QCoreApplication::instance())
        interfacesThread->start(QThread::InheritPriority);
    else
        qAddPreRoutine(startInterfacesThread);
}

QueltoHelper::~QueltoHelper() = default;

// ---- clock ------------------------------------------------------------------

QDateTime QueltoHelper::currentDateTime()
{
    // Loaded once into a local, so the test and the call see the same source even if another
    // thread replaces it in between.
    const DateTimeSource source = dateTimeSource.load();
    return source ? source() : QDateTime::currentDateTime();
}

qint64 QueltoHelper::currentMSecsSinceEpoch()
{
    const DateTimeSource source = dateTimeSource.load();
    return source ? source().toMSecsSinceEpoch() : QDateTime::currentMSecsSinceEpoch();
}

// Takes effect from the next time query on; passing null returns to the system clock. The source
// is called in whichever thread asks for the time, so it must cope with that.
void QueltoHelper::setDateTimeSource(DateTimeSource source)
{
    dateTimeSource.store(source);
}

// ---- wiring -----------------------------------------------------------------

void QueltoHelper::setDevicesModel(DevicesModel* model)
{
    devModel = model;
}

void QueltoHelper::setMeasurementController(MeasurementController* controller)
{
    measurementController = controller;
}

MeasurementController* QueltoHelper::getMeasurementController() const
{
    return measurementController.load();
}

QThread* QueltoHelper::getInterfacesThread() const
{
    return interfacesThread;
}

// ---- edition and build ------------------------------------------------------

QueltoHelper::QueltoApp QueltoHelper::getSelectedApp()
{
    return static_cast<QueltoApp>(getSetting(QStringLiteral("selectedApp")).toUInt());
}

QString QueltoHelper::getAppCodeName()
{
    // Decides on the whole edition number, unlike the other lookups.
    switch (getSetting(QStringLiteral("selectedApp")).toUInt()) {
    case ORVEL:
        return QStringLiteral("ORVEL");
    case MERLA:
        return QStringLiteral("MERLA");
    case FALDRIN:
        return QStringLiteral("FALDRIN");
    case KOLM:
        return QStringLiteral("KOLM");
    case VIRLO:
        return QStringLiteral("Virlo");
    case DUNEL:
        return QStringLiteral("DUNEL");
    case LUPENTA:
        return QStringLiteral("LUPENTA");
    default:
        return QString();
    }
}

QString QueltoHelper::nameHostSoftware()
{
    // Just the low byte chooses the name, so a stored 257 is looked up as 1, while
    // getAppCodeName() compares the full 257.
    switch (getSetting(QStringLiteral("selectedApp")).toUInt() & 0xFFu) {
    case ORVEL:
        return QStringLiteral("Quelto ORVEL");
    case MERLA:
        return QStringLiteral("Quelto MERLA");
    case FALDRIN:
        return QStringLiteral("Quelto FALDRIN");
    case KOLM:
        return QStringLiteral("Quelto KOLM");
    case VIRLO:
        return QStringLiteral("Quelto Testings");
    case DUNEL:
        return QStringLiteral("Pellwick");
    case LUPENTA:
        return QStringLiteral("Quelto LUPENTA");
    default:
        return QString();
    }
}

QString QueltoHelper::getDeviceType(quint8 app)
{
    switch (app) {
    case ORVEL:
        return QStringLiteral("K2TE");
    case MERLA:
        return QStringLiteral("K2TF");
    case FALDRIN:
        return QStringLiteral("K6TG");
    case KOLM:
        return QStringLiteral("K2TH");
    case DUNEL:
        return QStringLiteral("K2TE");
    default:
        return QStringLiteral("NONE");
    }
}

QString QueltoHelper::getAppDeviceType()
{
    return getDeviceType(static_cast<quint8>(getSetting(QStringLiteral("selectedApp")).toUInt() & 0xFFu));
}

QString QueltoHelper::getPlatform()
{
    return QStringLiteral("Linux64");
}

QString QueltoHelper::revisionHostSoftware()
{
    return QString::fromLatin1(kQueltoRevision);
}

QString QueltoHelper::buildDateHostSoftware()
{
    const QString date = QString::fromLatin1(kQueltoBuildDate);
    qDebug().noquote() << QStringLiteral(" Build Date Host: ") + date;
    return date;
}

// ---- data tree ----------------------------------------------------------------

QString QueltoHelper::getDataPath()
{
    // The folder name is put straight behind the base path, so that has to end in a separator:
    // "/s/" gives "/s/Data/". With an empty base the result is relative to the working directory.
    return getBasePath() + QStringLiteral("Data/");
}
QString QueltoHelper::getDevicePath()
{
    return getBasePath() + QStringLiteral("Devices/");
}
QString QueltoHelper::getUserPath()
{
    return getBasePath() + QStringLiteral("Users/");
}
QString QueltoHelper::getTestLogPath()
{
    return getBasePath() + QStringLiteral("TestLog/");
}
QString QueltoHelper::getFirmwarePath()
{
    return getBasePath() + QStringLiteral("Firmware/");
}
QString QueltoHelper::getHostSoftwarePath()
{
    return getBasePath() + QStringLiteral("HostSoftware/");
}
QString QueltoHelper::getJsObjectPath()
{
    return getBasePath() + QStringLiteral("JsObject/");
}
QString QueltoHelper::getCloudSyncOutDir()
{
    return getBasePath() + QStringLiteral("CloudSync/Outgoing/");
}
QString QueltoHelper::getCloudSyncInDir()
{
    return getBasePath() + QStringLiteral("CloudSync/Incoming/");
}
QString QueltoHelper::getJsonStoragePath()
{
    const QString base = getBasePath();
    // The suffix begins with a separator; without a session that would make
    // the path absolute, at the file-system root, while every other folder
    // of the tree lies in the working directory.
    if (base.isEmpty())
        return QStringLiteral("JsonStorage/");
    return base + QStringLiteral("/JsonStorage/");
}
QString QueltoHelper::getKitPath()
{
    return getBasePath() + QStringLiteral("Kits/");
}
QString QueltoHelper::getDecaPlacePath()
{
    return getBasePath() + QStringLiteral("Places/");
}
QString QueltoHelper::getHrBeltPath()
{
    return getBasePath() + QStringLiteral("HeartRateBelts/");
}
QString QueltoHelper::getInterfacesPath()
{
    return getBasePath() + QStringLiteral("Interfaces/");
}
QString QueltoHelper::getCalibrationPath()
{
    return getBasePath() + QStringLiteral("Calibration/");
}
QString QueltoHelper::getExportPath()
{
    return getBasePath() + QStringLiteral("Exports/");
}
QString QueltoHelper::getTestSettingsPath()
{
    return getBasePath() + QStringLiteral("TestSettings/");
}
QString QueltoHelper::getDecaAnchorPath()
{
    return getBasePath() + QStringLiteral("DecaAnchors/");
}
QString QueltoHelper::getDecaTagPath()
{
    return getBasePath() + QStringLiteral("DecaTags/");
}
QString QueltoHelper::getTempPath()
{
    // The folder getters above end in a separator and this one does not, so whoever appends a file
    // name must add the separator too.
    return getBasePath() + QStringLiteral("Temp");
}
QString QueltoHelper::getBeaconWhiteListFile()
{
    return getJsonStoragePath() + QStringLiteral("BeaconWhiteList.json");
}
QString QueltoHelper::getNurseMappingFile()
{
    return getJsonStoragePath() + QStringLiteral("NurseMapping.json");
}
QString QueltoHelper::getRoomMappingFile()
{
    return getJsonStoragePath() + QStringLiteral("RoomMapping.json");
}

QString QueltoHelper::getContentPath()
{
    // Independent of the session: for a program in /opt/x/app the result is /opt/x/app/../bin/,
    // with the ".." left in the text.
    return QCoreApplication::applicationDirPath() + QStringLiteral("/../bin/");
}

QString QueltoHelper::getBinPath()
{
    return QFileInfo(QCoreApplication::applicationFilePath()).absolutePath();
}

QString QueltoHelper::getBinary()
{
    return QFileInfo(QCoreApplication::applicationFilePath()).absoluteFilePath();
}

// ---- session and folders ------------------------------------------------------

bool QueltoHelper::assureDirectoryExists(const QString& path)
{
    QDir dir;
    // mkpath() also creates missing parents and succeeds when the folder is already there. The
    // isDir() test then confirms that the path is a folder and not a file of that name.
    return dir.mkpath(path) && QFileInfo(path).isDir();
}

bool QueltoHelper::assureAllDirectoriesExist()
{
    // clang-format off
    const QString folders[] = {getDataPath(),        getDevicePath(),      getUserPath(),      getTestLogPath(),
                               getFirmwarePath(),    getHostSoftwarePath(), getJsObjectPath(), getCloudSyncOutDir(),
                               getCloudSyncInDir(),  getJsonStoragePath()};
    // clang-format on
    bool all = true;
    // Because the call stands left of &&, it runs even after a failure; the other way round, the
    // first failed folder would keep the rest from being created.
    for (const QString& folder : folders)
        all = assureDirectoryExists(folder) && all; // every folder is attempted
    return all;
}

bool QueltoHelper::deleteDirectoryIfExists(const QString& path)
{
    QDir dir(path);
    if (!dir.exists())
        return true;
    if (dir.removeRecursively())
        return true;
    qDebug().noquote() << QStringLiteral("Could not cleanup export Directory.");
    return false;
}

void QueltoHelper::setSessionSetting(const QStringList& sessions)
{
    // An empty list also clears the selection, so no session stays selected that is no longer
    // listed. A non-empty list leaves selectedSession as it was.
    if (sessions.isEmpty()) {
        setSetting(QStringLiteral("sessions"), QString(""));
        setSetting(QStringLiteral("selectedSession"), QString(""));
        return;
    }
    setSetting(QStringLiteral("sessions"), sessions);
}

// The path is cleaned before it is compared with the root, so "/x/.." is recognised as the root as
// well.
bool QueltoHelper::deleteSession(const QString& sessionUrl)
{
    const QString path = localFileFromUrl(sessionUrl);
    // A URL that is not a local file gives no path; QDir would read that as
    // the working directory. The file-system root is never a session either.
    if (path.isEmpty() || QDir::cleanPath(path) == QStringLiteral("/"))
        return false;
    // A folder that is already missing counts as deleted. After a failure part of the contents may
    // be gone, since nothing is restored.
    return QDir(path).removeRecursively();
}

// The answer comes from really creating a file, so a missing folder or a read-only mount counts as
// not writable, whatever the permission bits say.
bool QueltoHelper::isBasePathWritable()
{
    const QString base = getBasePath();
    // Probe with a new file of our own; a file the user keeps in the session
    // folder is never opened or removed.
    QTemporaryFile probe(base + QStringLiteral(".quelto-write-probe-XXXXXX"));
    const bool writable = probe.open();
    if (writable)
        probe.remove();
    qCDebug(quData).noquote() << QStringLiteral("Storage ") + base + QStringLiteral(" writable: ")
                                     + (writable ? QStringLiteral("true") : QStringLiteral("false"));
    return writable;
}

QString QueltoHelper::localFileFromUrl(const QString& url)
{
    return QUrl(url, QUrl::TolerantMode).toLocalFile();
}

QString QueltoHelper::getLastManualFirmwarePath()
{
    return getSetting(QStringLiteral("LastManualFirmwarePath")).toString();
}

// ---- date and time formats ------------------------------------------------------

QString QueltoHelper::getDateFormat()
{
    return getSetting(QStringLiteral("dateFormat")).toString();
}

QString QueltoHelper::getTimeFormat()
{
    return getSetting(QStringLiteral("timeFormat")).toString();
}

QString QueltoHelper::getDateTimeFormat()
{
    return getDateFormat() + QStringLiteral(" ") + getTimeFormat();
}

QString QueltoHelper::getDateTimeFilenameFormat()
{
    // The separators are exchanged and the pattern letters stay usable for QDateTime: "dd.MM.yyyy
    // HH:mm" becomes "dd-MM-yyyy_HH-mm". A slash left in place would split the file name into
    // folders.
    QString format = getDateTimeFormat();
    format.replace(QLatin1Char('.'), QLatin1Char('-'));
    format.replace(QLatin1Char('/'), QLatin1Char('-'));
    format.replace(QLatin1Char(':'), QLatin1Char('-'));
    format.replace(QLatin1Char(' '), QLatin1Char('_'));
    return format;
}

// ---- JSON object store ----------------------------------------------------------

void QueltoHelper::saveJsObject(const QString& fileName, const QVariantMap& object)
{
    // QSaveFile writes to a temporary file that replaces the old one at commit(), so the previous
    // contents survive a failure. The folder must exist already. Failures are logged and not
    // reported to the caller.
    QSaveFile file(getJsObjectPath() + fileName);
    if (!file.open(QIODevice::WriteOnly)) {
        qWarning().noquote() << QStringLiteral("Couldn't open save file: ") + fileName;
        return;
    }
    file.write(QJsonDocument(QJsonObject::fromVariantMap(object)).toJson(QJsonDocument::Indented));
    if (!file.commit())
        qWarning().noquote() << QStringLiteral("Couldn't open save file: ") + fileName;
}

// A missing, oversized or unparsable file and one whose top level is not an object all give an
// empty map, so the caller cannot tell them from a stored empty object.
QVariantMap QueltoHelper::loadJsObject(const QString& fileName)
{
    QFile file(getJsObjectPath() + fileName);
    if (!file.open(QIODevice::ReadOnly)) {
        qWarning().noquote() << QStringLiteral("Couldn't open save file.") + fileName;
        return {};
    }
    if (file.size() > kMaxJsObjectFileSize) {
        qWarning().noquote() << QStringLiteral("JSON object file too large: ") + fileName;
        return {};
    }
    // The read is capped as well, so a file that grows after the size test cannot fill the memory.
    const QJsonDocument doc = QJsonDocument::fromJson(file.read(kMaxJsObjectFileSize + 1));
    if (!doc.isObject())
        return {};
    return numbersAsDouble(doc.object().toVariantMap()).toMap();
}

// ---- vectors and quaternions ------------------------------------------------------

float QueltoHelper::angleBetweenVectors(const QVector3D& a, const QVector3D& b)
{
    // The dot product divided by both lengths is the cosine, so the result is in radians from 0 to
    // pi, without a sign: (1,0,0) and (0,2,0) give acos(0), about 1.571. Both vectors need a
    // length above zero.
    const float quotient = QVector3D::dotProduct(a, b) / (a.length() * b.length());
    return std::acos(quotient);
}

float QueltoHelper::angleBetweenVectorsBeta(const QVector3D& a, const QVector3D& b)
{
    qCDebug(quDsp).noquote() << QStringLiteral("X/Y:") + QString::number(a.x()) + QStringLiteral("/")
                                    + QString::number(a.y());
    const float angle = angleBetweenVectors(a, b);
    // The sign comes from the first vector alone: a positive y makes the angle negative, a y of
    // zero or less leaves it as it is.
    return a.y() > 0 ? -angle : angle;
}

QQuaternion QueltoHelper::normalQuat(float angle, const QVector3D& axis)
{
    // The angle is in degrees, so a result of angleBetweenVectors() must go through rad2Deg()
    // first. 90 about (0,0,1) gives a scalar and a z of about 0.707 each.
    return QQuaternion::fromAxisAndAngle(axis, angle).normalized();
}

QVector3D QueltoHelper::rotateVectorByQuaternion(const QVector3D& vector, const QQuaternion& quat)
{
    return quat.rotatedVector(vector);
}

QVector3D QueltoHelper::addVectors(const QVector3D& a, const QVector3D& b)
{
    return a + b;
}

QVector3D QueltoHelper::getEulerFromQuaternion(const QQuaternion& quat)
{
    return quat.toEulerAngles();
}

QQuaternion QueltoHelper::quaternionNoRoll(const QQuaternion& quat, double angle)
{
    // Multiplied from the right, the extra turn happens about the z axis of the rotated frame and
    // not about the fixed one. The angle is in degrees.
    return quat * QQuaternion::fromAxisAndAngle(QVector3D(0.0f, 0.0f, 1.0f), static_cast<float>(angle));
}

QVector3D QueltoHelper::getQuaternionAxis(const QQuaternion& quat, quint8 index, float length)
{
    QVector3D x, y, z;
    quat.getAxes(&x, &y, &z);
    switch (index) {
    case 0:
        return x * length;
    case 1:
        return y * length;
    case 2:
        return z * length;
    default:
        return QVector3D(0.0f, 0.0f, 0.0f);
    }
}

QVector3D QueltoHelper::normVectorLength(const QVector3D& vector, float length)
{
    // A zero vector has no direction: the result is then not a number.
    const float factor = length / vector.length();
    // (3,4,0) has length 5; for a wanted length of 10 the factor is 2 and the result (6,8,0). A
    // negative length reverses the direction.
    return QVector3D(vector.x() * factor, vector.y() * factor, vector.z() * factor);
}

double QueltoHelper::rad2Deg(double radians)
{
    return radians * 57.29577951308232;
}

// ---- display texts --------------------------------------------------------------

QString QueltoHelper::msToTimeString(quint32 ms)
{
    // Each remainder strips the larger units: 3723004 ms gives 1 h, 2 min, 3 s and 4 ms, shown as
    // 01:02:03:004. The widths are minimums, so hours may grow past two digits; the largest
    // quint32 gives 1193:02:47:295.
    const quint32 hours = ms / 3600000u;
    const quint32 minutes = (ms % 3600000u) / 60000u;
    const quint32 seconds = (ms % 60000u) / 1000u;
    const quint32 millis = ms % 1000u;
    const QChar zero(QLatin1Char('0'));
    return QStringLiteral("%1:%2:%3:%4")
        .arg(hours, 2, 10, zero)
        .arg(minutes, 2, 10, zero)
        .arg(seconds, 2, 10, zero)
        .arg(millis, 3, 10, zero);
}

QString QueltoHelper::hrZoneString(quint8 zone)
{
    switch (zone) {
    case 0:
        return tr("Resting");
    case 1:
        return tr("Very Light");
    case 2:
        return tr("Light");
    case 3:
        return tr("Moderate");
    case 4:
        return tr("Hard");
    case 5:
        return tr("Maximum");
    default:
        return tr("Unknown");
    }
}

QString QueltoHelper::getActivityClassName(int activityClass)
{
    // An unknown class gives an empty string, where hrZoneString() and devStateToString() return a
    // visible text.
    switch (activityClass) {
    case 0:
        return tr("Inactivity");
    case 1:
        return tr("Low Activity");
    case 2:
        return tr("Walking");
    case 3:
        return tr("March With Backpack");
    case 4:
        return tr("Material Handling");
    case 5:
        return tr("Moderate Activity");
    case 6:
        return tr("Running");
    case 7:
        return tr("Sport");
    case 8:
        return tr("Intense Activity");
    default:
        return QString();
    }
}

QString QueltoHelper::StringFromBTaddress(const QBluetoothAddress& address)
{
    // Lower-case hex without colons or leading zeros: 00:1A:7D:00:00:01 becomes 1a7d000001, so it
    // does not match the usual colon notation.
    return QString::number(address.toUInt64(), 16);
}

QString QueltoHelper::boolToConnectedString(bool connected)
{
    return connected ? tr("connected") : tr("disconnected");
}

QString QueltoHelper::boolToScanStatusString(bool scanning)
{
    return scanning ? tr("Scanning") : tr("Scan");
}

// ---- firmware numbers -----------------------------------------------------------

QString QueltoHelper::deviceFeatureIndexToString(FeatureFlagIndex index)
{
    // clang-format off
    static const char* const names[] = {
        "FEATURE_TIMED_IDENTIFY",     "FEATURE_IDLE_SHUTDOWN",      "FEATURE_SENSOR_TEST",
        "FEATURE_DEBUG_MESSAGES",     "FEATURE_LIVE_USB",           "FEATURE_LIVE_BT",
        "FEATURE_RECORD",             "FEATURE_ENTER_BT_OTA_MODE",  "FEATURE_FREQ_MEAS",
        "FEATURE_EVENT_LOGGER",       "FEATURE_LED_ALIVE_DEVCOLOR", "FEATURE_LED_RECORDING",
        "FEATURE_LED_SAMPLING",       "FEATURE_LED_ALIVE_BLINK",    "FEATURE_LED_BT_ACTIVITY",
        "FEATURE_LED_IDENTIFY",       "FEATURE_REC_ON_TIME",        "FEATURE_DISABLE_CHARGING",
        "FEATURE_BTLE_ADVERTISING",   "FEATURE_BT_ENABLED",         "FEATURE_RECORDING_PAUSABLE",
        "FEATURE_BTLE_HR_SLEEPABLE",  "FEATURE_COM_TEST",           "FEATURE_POWER_MANAGER",
        "FEATURE_SAMPLE",             "FEATURE_STREAM_TIMEOUT",     "FEATURE_DECA_ALWAYS_ACTIVE",
        "FEATURE_DECA_ROLE",          "FEATURE_DECA_TIMEMASTER",    "FEATURE_SYNC_ON_START",
        "FEATURE_CHARGE_ANIMATION",   "FEATURE_LOW_POWER_MODE",
    };
    // clang-format on
    static_assert(sizeof(names) / sizeof(names[0]) == INDEX_FEATURE_LOW_POWER_MODE + 1, "one name per feature bit");
    // The names are picked by position, so their order must be that of the enum. The static_assert
    // catches a wrong count, but not two swapped names.
    const int i = static_cast<int>(index);
    // featureIndexToString() casts a plain int to the enum, so negative and too large values can
    // arrive here and must not reach the array.
    if (i < 0 || i > INDEX_FEATURE_LOW_POWER_MODE)
        return QStringLiteral("UNKNOWN_FEATURE");
    return QString::fromLatin1(names[i]);
}

QString QueltoHelper::featureIndexToString(int index)
{
    return deviceFeatureIndexToString(static_cast<FeatureFlagIndex>(index));
}

QString QueltoHelper::stringFromFwErrorCode(FW_ERROR_CODES code)
{
    // clang-format off
    static const char* const names[] = {
        "COMMAND_RESULT_SUCCESS",         "ERROR_ALREADY_RECORDING",       "ERROR_PARTLY_FAILED",
        "ERROR_BASE_FREQ_INVALID",        "ERROR_NOT_SAMPLING",            "ERROR_TRACK_NOT_ADDED",
        "ERROR_LOW_BATTERY",              "ERROR_DELETE_FLASH_PAGE",       "ERROR_GET_FLASH_PAGE",
        "ERROR_COMMAND_NOT_IMPLEMENTED",  "ERROR_READ_SETTINGS_FAILED",    "ERROR_TRACK_DATA_NOT_AVAILABLE",
        "ERROR_FLASH_ADDRESS",            "ERROR_ALREADY_UPLOADING",       "ERROR_INCORRECT_ARGUMENT_LENGTH",
        "ERROR_NO_MESSAGE_FOUND",         "ERROR_ALREADY_SAMPLING",        "ERROR_INVALID_POWERMAN_ID",
        "ERROR_BTLE_NOT_IDLE",            "ERROR_START_TIME_INVALID",      "ERROR_DEVICE_NOT_IDLE",
        "ERROR_MESSAGE_NOT_UNDERSTOOD",
    };
    // clang-format on
    static_assert(sizeof(names) / sizeof(names[0]) == -ERROR_MESSAGE_NOT_UNDERSTOOD + 1, "one name per result code");
    // Codes run from 0 down to ERROR_MESSAGE_NOT_UNDERSTOOD, which the assertion pins at -21 for
    // 22 names, and the negated code is the index: -2 gives names[2], ERROR_PARTLY_FAILED. -22
    // gives "ERROR CODE -22 NOT UNDERSTOOD".
    const int value = static_cast<int>(code);
    if (value > 0 || value < ERROR_MESSAGE_NOT_UNDERSTOOD)
        return QStringLiteral("ERROR CODE ") + QString::number(value) + QStringLiteral(" NOT UNDERSTOOD");
    return QString::fromLatin1(names[-value]);
}

QString QueltoHelper::StringFromEvent(EventIDs event)
{
    // Without a default branch the compiler can warn when the enum gains an event that has no text
    // here. A number outside the enum ends at the return below.
    switch (event) {
    case EVENT_DEVICE_BOOTED:
        return QStringLiteral("Device Booted");
    case EVENT_HW_TEST_FINISHED:
        return QStringLiteral("Hardware test finished");
    case EVENT_RECORDING:
        return QStringLiteral("Recording changed");
    case EVENT_POWERMAN_STATE:
        return QStringLiteral("PowerState changed");
    case EVENT_BTLE_STATE:
        return QStringLiteral("BTLE State");
    case EVENT_BATTERY:
        return QStringLiteral("Battery Voltage");
    case EVENT_MPU_MODE:
        return QStringLiteral("MPU mode changed");
    case EVENT_INTERRUPT_PIN:
        return QStringLiteral("GPIO Interrupt");
    case EVENT_SPI:
        return QStringLiteral("SPI Event");
    }
    return QStringLiteral("Unknown Event");
}

QString QueltoHelper::stringFromMpuMode(MPU_MODES mode)
{
    switch (mode) {
    case MPU_MODE_MOTION_IRQ:
        return QStringLiteral("Motion IRQ");
    case MPU_MODE_SAMPLING:
        return QStringLiteral("Sampling");
    }
    return QStringLiteral("Unknown MPU mode: ") + QString::number(static_cast<int>(mode));
}

QString QueltoHelper::stringFromActivityState(ActivityStates state)
{
    switch (state) {
    case Sleeping:
        return QStringLiteral("Sleeping");
    case Active:
        return QStringLiteral("Active");
    case AboutToSleep:
        return QStringLiteral("AboutToSleep");
    case DeepSleep:
        return QStringLiteral("DeepSleep");
    }
    return QStringLiteral("Unknown Activity State");
}

QString QueltoHelper::devStateToString(int state)
{
    switch (state) {
    case 0:
        return tr("Initializing");
    case 1:
        return tr("Hardware Error");
    case 2:
        return tr("Idle");
    case 3:
        return tr("Waiting To Record");
    case 4:
        return tr("Running");
    case 5:
        return tr("Paused");
    case 6:
        return tr("Low Battery");
    case 7:
        return tr("Not Connected");
    default:
        return tr("Unknown Device State");
    }
}

// ---- other services -----------------------------------------------------------------

double QueltoHelper::parseGearRatio(const QString& ratio)
{
    const QStringList parts = ratio.split(QLatin1Char(':'));
    if (parts.size() != 2) {
        qDebug().noquote() << QStringLiteral("GearRatio to parse had incorrect format: ") + ratio;
        return 1.0;
    }
    const double first = parts.at(0).toDouble();
    const double second = parts.at(1).toDouble();
    if (first == 0.0 || second == 0.0) {
        qDebug().noquote() << QStringLiteral(" Gearratio cotainted zero ") + ratio;
        return 1.0;
    }
    return first / second;
}

bool QueltoHelper::copyRecursively(const QString& sourceFolder, const QString& destFolder)
{
    QDir source(sourceFolder);
    if (!source.exists())
        return false;
    // mkdir() makes one level, so the parent of destFolder must exist. An existing destination is
    // accepted and files are added to it.
    if (!QDir(destFolder).exists() && !QDir().mkdir(destFolder))
        return false;
    const QString sep = QDir::separator();
    // Hidden entries are not listed without QDir::Hidden, so dot files and dot folders are left
    // out of the copy.
    const QStringList files = source.entryList(QDir::Files);
    for (const QString& name : files) {
        // QFile::copy() does not overwrite, so a file of the same name in the destination ends the
        // whole copy with false. What was copied before stays there.
        if (!QFile::copy(sourceFolder + sep + name, destFolder + sep + name))
            return false;
    }
    const QStringList folders = source.entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString& name : folders) {
        if (!copyRecursively(sourceFolder + sep + name, destFolder + sep + name))
            return false;
    }
    return true;
}

void QueltoHelper::setLoggingFilter()
{
    // setFilterRules() replaces the rules of an earlier call, so an empty setting leaves the
    // present rules alone instead of clearing them.
    const QString rules = getSetting(QStringLiteral("Logging/LoggingFilter")).toString();
    if (!rules.isEmpty())
        QLoggingCategory::setFilterRules(rules);
}

// Events are handled during the wait, so slots of the caller's own objects may run before this
// returns. Zero or negative seconds return at once.
void QueltoHelper::delayProcessEvents(int seconds)
{
    // Measured on the full date and time, so a wait across midnight lasts as
    // long as any other. Waits in slices of at most 100 ms on a local event
    // loop instead of spinning.
    const qint64 end = currentDateTime().toMSecsSinceEpoch() + qint64(seconds) * 1000;
    for (;;) {
        const qint64 remaining = end - currentDateTime().toMSecsSinceEpoch();
        if (remaining <= 0)
            break;
        QEventLoop loop;
        // The last slice is what remains: with 250 ms to go, the slices are about 100, 100 and 50.
        QTimer::singleShot(static_cast<int>(qMin<qint64>(remaining, 100)), &loop, &QEventLoop::quit);
        loop.exec();
    }
}

quint32 QueltoHelper::getScreenBrightness(ScreenBrightnessModes mode)
{
    const int hour = currentDateTime().time().hour();
    const int nightBegins = getSetting(QStringLiteral("Screen/NightTimeBegins")).toInt();
    const int nightEnds = getSetting(QStringLiteral("Screen/NightTimeEnds")).toInt();
    // Fits a night that runs across midnight: with 22 and 6, the hours 23 and 5 are night and 12
    // is day. The begin hour belongs to the night, the end hour already to the day.
    const bool night = hour >= nightBegins || hour < nightEnds;
    switch (mode) {
    case DARK:
        return getSetting(night ? QStringLiteral("Screen/DARK_NIGHTTIME") : QStringLiteral("Screen/DARK_DAYTIME"))
            .toUInt();
    case BRIGHT:
        return getSetting(night ? QStringLiteral("Screen/BRIGHT_NIGHTTIME") : QStringLiteral("Screen/BRIGHT_DAYTIME"))
            .toUInt();
    }
    return 4294967295u;
}

void QueltoHelper::startRamLog()
{
    ramLogTimer.setInterval(5000);
    // Calling startRamLog() twice makes no second connection, which would double the log lines;
    // start() merely restarts the 5 seconds. It must run in the helper's thread, because a QTimer
    // can be started only from the thread it lives in.
    connect(&ramLogTimer, &QTimer::timeout, this, &QueltoHelper::updateRamLog, Qt::UniqueConnection);
    ramLogTimer.start();
}

void QueltoHelper::updateRamLog()
{
    // A failed reading comes back as 0 and so cannot change the maximum.
    const quint32 usage = getRamUsageMB();
    if (usage > maxRamUseage)
        maxRamUseage = usage;
    qDebug() << "Ram usage: " << usage << "MB (Max: " << maxRamUseage << "MB)";
}

quint32 QueltoHelper::getRamUsageMB(const QString& statusFile)
{
    QFile file(statusFile);
    if (!file.open(QIODevice::ReadOnly))
        return 0;
    // readLine() stores at most 127 characters here and ends them with a zero byte, so the
    // comparison sees a terminated text. A longer line arrives in pieces.
    char line[128];
    for (;;) {
        const qint64 n = file.readLine(line, sizeof(line));
        // End of file and a read error both land here, so a result of 0 can mean that no figure
        // was found.
        if (n <= 0)
            return 0;
        if (qstrncmp(line, "VmRSS:", 6) == 0) {
            const int kilobytes = parseMemUsageLine(line);
            // Kilobytes are turned into whole megabytes, rounded down: 204800 becomes 200 and 1023
            // becomes 0.
            return kilobytes > 0 ? static_cast<quint32>(kilobytes) / 1024u : 0u;
        }
    }
}

// ---- object counters ------------------------------------------------------------------

void QueltoHelper::initObjectCounters()
{
    // Created minus destroyed is the number of objects alive: 5 and 3 leave 2. A reset while
    // objects exist breaks that, as they will later count as destroyed without having counted as
    // created.
    TracksCreated = 0;
    TracksDestroyed = 0;
    TrackListsCreated = 0;
    TracksListsDestroyed = 0;
    MeasurementsCreated = 0;
    MeasurementsDestroyed = 0;
}

void QueltoHelper::countTrackCreation()
{
    ++TracksCreated;
}
void QueltoHelper::countTrackDestruction()
{
    ++TracksDestroyed;
}
void QueltoHelper::countTrackListCreation()
{
    ++TrackListsCreated;
}
void QueltoHelper::countTrackListDestruction()
{
    ++TracksListsDestroyed;
}
void QueltoHelper::countMeasurementCreation()
{
    ++MeasurementsCreated;
}
void QueltoHelper::countMeasurementDestruction()
{
    ++MeasurementsDestroyed;
}

QString QueltoHelper::trackLabelFromID(int trackId)
{
    // The cast does no range check; what an unlisted ID gives is decided by Track::LabelFromId().
    return Track::LabelFromId(static_cast<Track::TrackIDs>(trackId));
}
