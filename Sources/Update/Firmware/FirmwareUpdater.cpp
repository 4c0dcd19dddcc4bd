/*
 * Fetches signed firmware images and flashes them onto devices through their serial bootloader. A
 * small state machine drives it: checkTimer calls pollingTasks, which looks for updatable devices
 * while idle, starts transfers while updating and waits for the devices to return while rebooting.
 * start() fixes the image and the number of devices, the reboot timer sends the devices into their
 * bootloader one by one, and transfers report progress by port name. A run that has got under way
 * finishes in endRun, which stops the run's timers and releases the transfers. Automatic and
 * manual mode share this path but differ in how they pick the image, the devices and the end of
 * the run.
 */
#include "Update/Firmware/FirmwareUpdater.h"

#include "Communication/InterfaceManager.h"
#include "Communication/InterfaceManagerPC.h"
#include "Communication/Messages/Requests.h"
#include "Communication/Network/FileDownloader.h"
#include "Communication/SerialPortEnumerator.h"
#include "Controller/DeviceManager.h"
#include "Datalayer/QueltoteDevice.h"
#include "Helper.h"
#include "Log/LoggingCategories.h"
#include "NotificationHub.h"
#include "QueltoHelper.h"
#include "Update/Firmware/USBcommunication.h"
#include "Update/Signing/ReleaseKeys.h"
#include "Update/UpdatePolicy.h"

#include <QDebug>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSerialPort>
#include <QTextStream>

// Before C++17 a static constexpr member needs a definition outside its class as soon as it is
// bound to a reference or its address is taken.
constexpr quint16 FirmwareUpdater::kBootloaderVendorId;
constexpr quint16 FirmwareUpdater::kBootloaderProductId;
constexpr qint64 FirmwareUpdater::kMaximumImageSize;
constexpr qint64 FirmwareUpdater::kMaximumIndexSize;
constexpr int FirmwareUpdater::kDefaultBootloaderWaitMs;
constexpr int FirmwareUpdater::kSerialQueryRetryMs;

namespace {
// Accepts a file URL as well as a plain path: "/tmp/a.bin" has no scheme, so it is no local file
// URL and its path part is returned instead.
QString localPath(const QString& fileUrl)
{
    const QUrl url(fileUrl);
    return url.isLocalFile() ? url.toLocalFile() : url.path(QUrl::FullyDecoded);
}
} // namespace

FirmwareUpdater::FirmwareUpdater(DeviceManager* deviceManager, MeasurementController* measurements, QObject* parent)
    : AppController(deviceManager, measurements, parent)
{
    fwFilenamePrependedName = QStringLiteral("QueltoteFirmware_");
    fwFirmwareVersionFormat = QStringLiteral("YYMMDDHHMMSS");
    indexFile = QStringLiteral("index.txt");
    Helper* settings = Helper::getInstance();
    const QString branch = settings->getSetting(QStringLiteral("Updater/RemoteBranch")).toString();
    const QString server = settings->getSetting(QStringLiteral("Updater/FirmwareUrl")).toString();
    const QString type = QueltoHelper::getInstance()->getAppDeviceType();
    // Server and branch are joined without a separator, so the server setting has to bring its own
    // trailing slash.
    REMOTE_FWFOLDER = QUrl(server + branch + QLatin1Char('/') + type + QLatin1Char('/'));
    REMOTE_INDEXFILE = QUrl(REMOTE_FWFOLDER.toString() + indexFile);
    LOCAL_INDEXFILE = QUrl::fromLocalFile(QueltoHelper::getInstance()->getFirmwarePath() + indexFile);

    currentTask = UPDATER_IDLE;
    currentFwRevision = 0;
    automaticUpdate = true;
    connect(&checkTimer, &QTimer::timeout, this, &FirmwareUpdater::pollingTasks);
    connect(&progressReportTimer, &QTimer::timeout, this, &FirmwareUpdater::reportProgressToGUI);
    connect(&rebootBootloaderTimer, &QTimer::timeout, this, &FirmwareUpdater::rebootNextDeviceToBootloader);
    // The timers only get their intervals here. checkTimer starts in setEnabled, the others in the
    // course of a run.
    checkTimer.setInterval(1000);
    progressReportTimer.setInterval(50);
    rebootBootloaderTimer.setInterval(3000);
    bootloaderWaitTimer.setSingleShot(true);
    connect(&bootloaderWaitTimer, &QTimer::timeout, this, &FirmwareUpdater::bootloaderWaitExpired);
}

FirmwareUpdater::~FirmwareUpdater()
{
    checkTimer.stop();
    progressReportTimer.stop();
    rebootBootloaderTimer.stop();
    bootloaderWaitTimer.stop();
    // The transfers are children: they close their ports as they go.
}

void FirmwareUpdater::setTimerIntervals(int pollMs, int progressMs, int rebootMs)
{
    checkTimer.setInterval(pollMs);
    progressReportTimer.setInterval(progressMs);
    rebootBootloaderTimer.setInterval(rebootMs);
}

// A value of zero or less leaves the transfer's own default in place, as startUpdate passes on
// only positive ones. Transfers that exist already keep what they have.
void FirmwareUpdater::setTransferTimeouts(int ackMs, int readyQueryMs, int readyTimeoutMs, int rebootMs)
{
    transferAckMs = ackMs;
    transferReadyQueryMs = readyQueryMs;
    transferReadyTimeoutMs = readyTimeoutMs;
    transferRebootMs = rebootMs;
}

// Has to build the same name that downloadLatestFirmware accepts from the index. Revision
// 240131120000 and a type "ABCD" give QueltoteFirmware_240131120000ABCD.bin.
QString FirmwareUpdater::fwRevisionToFilename(quint64 revision) const
{
    return fwFilenamePrependedName + QString::number(revision) + QueltoHelper::getInstance()->getAppDeviceType()
           + QStringLiteral(".bin");
}

// ---- screen operations ---------------------------------------------------------

void FirmwareUpdater::setEnabled(bool enabled)
{
    // checkTimer also carries a running update forward, since the flashing and the check for
    // rebooted devices happen in pollingTasks. A run therefore needs the updater enabled until its
    // end.
    currentTask = UPDATER_IDLE;
    if (enabled)
        checkTimer.start();
    else
        checkTimer.stop();
}

// The mode is read again at several points of a run (image, port choice, end condition), so it has
// to stay the same from start() until endRun().
void FirmwareUpdater::setAutomatic(bool automatic)
{
    automaticUpdate = automatic;
}

QString FirmwareUpdater::getUpdateRevision()
{
    return QString::number(currentFwRevision) + QueltoHelper::getInstance()->getAppDeviceType();
}

bool FirmwareUpdater::downloadLatestFirmware()
{
    // Cleared before anything can fail: if the index cannot be fetched, verified or matched, the
    // revision stays 0 and checkUpdatableDevices reports no device.
    currentFwRevision = 0;
    setRefusal(QString());
    const QString folder = QueltoHelper::getInstance()->getFirmwarePath();
    if (!QueltoHelper::getInstance()->assureDirectoryExists(folder)) {
        qDebug().noquote() << QStringLiteral("Could not create directory: ") + folder;
        return false;
    }
    QString why;
    if (!UpdatePolicy::urlAllowed(REMOTE_INDEXFILE, &why)) {
        qCWarning(quUpdate).noquote() << "Firmware update:" << why;
        setRefusal(QStringLiteral("Update refused: ") + why);
        return false;
    }
    if (!downloadFile(REMOTE_INDEXFILE, LOCAL_INDEXFILE, kMaximumIndexSize))
        return false;
    // Read only once the maker's signature holds: otherwise the server could
    // name another file or an older image.
    if (!indexVerified())
        return false;

    // An index that is empty or cannot be opened leaves this dash, which the name pattern below
    // rejects, so no separate error path is needed.
    QString last = QStringLiteral("-");
    QFile index(LOCAL_INDEXFILE.toLocalFile());
    if (index.open(QIODevice::ReadOnly)) {
        QTextStream lines(&index);
        // Keeps overwriting, so the last line wins. readLine drops the line end, and a single
        // newline at the end of the file does not produce an extra empty line.
        while (!lines.atEnd())
            last = lines.readLine();
    }
    // The last line names a file here and on the server: only an image
    // name of this edition's type is taken, never a path.
    const QString type = QueltoHelper::getInstance()->getAppDeviceType();
    // The version format serves only through its length: its 12 characters turn the group into
    // exactly 12 digits. The anchors at both ends keep out a name with a folder in front or text
    // behind it.
    const QRegularExpression imageName(QStringLiteral("^") + QRegularExpression::escape(fwFilenamePrependedName)
                                       + QStringLiteral("(\\d{%1})").arg(fwFirmwareVersionFormat.size())
                                       + QRegularExpression::escape(type) + QStringLiteral("\\.bin$"));
    const QRegularExpressionMatch match = imageName.match(last);
    if (!match.hasMatch()) {
        qCWarning(quUpdate).noquote() << "The firmware index names no image of type" << type << ":" << last.left(80);
        return false;
    }
    // Twelve digits fit easily into 64 bits, so the conversion cannot overflow.
    currentFwRevision = match.captured(1).toULongLong();

    const QString image = folder + last;
    const QString signature = UpdatePolicy::signaturePath(image);
    // A signature left from an earlier download must not stand in for this one.
    QFile::remove(signature);
    const QString remoteImage = REMOTE_FWFOLDER.toString() + last;
    if (!downloadFile(QUrl(remoteImage), QUrl::fromLocalFile(image), kMaximumImageSize))
        return false;
    // A download can succeed and still deliver no bytes. Such a file is removed at once, before a
    // signature is requested for it.
    if (QFileInfo(image).size() <= 0) {
        qCWarning(quUpdate).noquote() << "The firmware image is empty:" << image;
        QFile::remove(image);
        return false;
    }
    // Only an image the maker signed is offered: a refused one is deleted
    // and no device counts as updatable.
    QString failure;
    // Only the branch with both a fetched signature and a valid one returns; the other two
    // outcomes fall through to the common clean-up with their reason in failure.
    if (!downloadFile(QUrl(UpdatePolicy::signaturePath(remoteImage)), QUrl::fromLocalFile(signature),
                      minisign::kMaximumSignatureFileBytes)) {
        failure = QStringLiteral("no signature file on the server");
    } else if (imageVerified(image, &failure)) {
        return true;
    }
    // Image, signature and revision go together: with the revision at 0, runImageFile names no
    // file in automatic mode, so a refused image cannot be started from there.
    QFile::remove(image);
    QFile::remove(signature);
    currentFwRevision = 0;
    setRefusal(UpdatePolicy::refusalText(last));
    qCWarning(quUpdate).noquote() << refusal + QStringLiteral(" (") + failure + QLatin1Char(')');
    return false;
}

// Fetches the signature of the index just downloaded and checks it. On failure both files are
// deleted, so the caller must not read the index after a false result.
bool FirmwareUpdater::indexVerified()
{
    const QString index = LOCAL_INDEXFILE.toLocalFile();
    const QString signature = UpdatePolicy::signaturePath(index);
    // A signature left from an earlier download must not stand in for this one.
    QFile::remove(signature);
    QString failure;
    if (!downloadFile(QUrl(UpdatePolicy::signaturePath(REMOTE_INDEXFILE.toString())), QUrl::fromLocalFile(signature),
                      minisign::kMaximumSignatureFileBytes)) {
        failure = QStringLiteral("no signature file on the server");
    } else {
        const minisign::Verification verified = ReleaseKeys::verify(index, signature);
        if (verified.ok()) {
            qCInfo(quUpdate).noquote() << "Firmware index" << indexFile << "verified with key" << verified.keyId;
            return true;
        }
        failure = verified.reason;
    }
    QFile::remove(index);
    QFile::remove(signature);
    // Set before the log line, which is built from the refusal text. The user gets the short text,
    // while the precise reason goes to the log only.
    setRefusal(UpdatePolicy::refusalText(indexFile));
    qCWarning(quUpdate).noquote() << refusal + QStringLiteral(" (") + failure + QLatin1Char(')');
    return false;
}

// Expects the signature file at the path that UpdatePolicy derives from the image path. failure
// must point to a string; it is written only when the result is false.
bool FirmwareUpdater::imageVerified(const QString& path, QString* failure)
{
    const minisign::Verification verified = ReleaseKeys::verify(path, UpdatePolicy::signaturePath(path));
    if (!verified.ok()) {
        *failure = verified.reason;
        return false;
    }
    qCInfo(quUpdate).noquote() << "Firmware image" << QFileInfo(path).fileName() << "verified with key"
                               << verified.keyId;
    return true;
}

// Takes a signed file at once. An unsigned one is only remembered as pending and has to come back
// through confirmUnsignedManualFile before a run can use it.
bool FirmwareUpdater::setManualUpdateFile(QString fileUrl)
{
    const QFileInfo file(localPath(fileUrl));
    const QString folder = file.absolutePath();
    // A confirmation belongs to one chosen file, so a new choice drops it before anything else is
    // decided.
    manualFileConfirmedUnsigned = false;
    // completeSuffix is everything after the first dot of the name: "fw.bin" passes, "fw.1.bin"
    // has the suffix "1.bin" and does not.
    if (file.completeSuffix() != QLatin1String("bin") || !file.exists()) {
        qDebug().noquote() << QStringLiteral("File not valid. Aborting firmware update... ") + folder;
        setPendingUnsignedFile(QString());
        return false;
    }
    QString failure;
    if (!imageVerified(file.absoluteFilePath(), &failure)) {
        // Not taken until the user confirms it (confirmUnsignedManualFile).
        qCWarning(quUpdate).noquote() << "The chosen firmware file is not signed by the maker:"
                                      << file.absoluteFilePath() << "(" + failure + ")";
        // The earlier choice is dropped too; otherwise a run started before the confirmation would
        // flash the previous file.
        manualFirmwareUpdateFile.clear();
        setPendingUnsignedFile(fileUrl);
        return false;
    }
    setPendingUnsignedFile(QString());
    manualFirmwareUpdateFile = fileUrl;
    Helper::getInstance()->setSetting(QStringLiteral("LastManualFirmwarePath"), folder);
    qDebug().noquote() << "Set manual firmware update file to:" << folder;
    return true;
}

bool FirmwareUpdater::confirmUnsignedManualFile(QString fileUrl)
{
    // The text is compared exactly, so the caller has to pass the same string it gave to
    // setManualUpdateFile. The path of the same file written in another way is refused.
    if (pendingUnsignedFile.isEmpty() || fileUrl != pendingUnsignedFile) {
        qCWarning(quUpdate).noquote() << "No unsigned firmware file awaits confirmation:" << fileUrl;
        return false;
    }
    const QFileInfo file(localPath(fileUrl));
    if (!file.exists())
        return false;
    qCWarning(quUpdate).noquote() << "Flashing a firmware file not signed by the maker, as the user confirmed:"
                                  << file.absoluteFilePath();
    manualFirmwareUpdateFile = fileUrl;
    // This flag lets start() skip the signature check in manual mode. It is set nowhere else and
    // lasts until the next call of setManualUpdateFile.
    manualFileConfirmedUnsigned = true;
    setPendingUnsignedFile(QString());
    Helper::getInstance()->setSetting(QStringLiteral("LastManualFirmwarePath"), file.absolutePath());
    return true;
}

void FirmwareUpdater::setRefusal(const QString& text)
{
    // Listeners are told only of a real change; setting the same text twice emits one signal.
    if (refusal == text)
        return;
    refusal = text;
    emit refusalReasonChanged();
}

void FirmwareUpdater::setPendingUnsignedFile(const QString& fileUrl)
{
    if (pendingUnsignedFile == fileUrl)
        return;
    pendingUnsignedFile = fileUrl;
    emit unsignedManualFileChanged();
}

// Rebuilds the list from the devices connected now, on each poll while idle. start() works on the
// list left by the latest call.
void FirmwareUpdater::checkUpdatableDevices()
{
    devicesAutomaticUpdate.clear();
    NotificationHub* hub = NotificationHub::instance();
    const QString type = QueltoHelper::getInstance()->getAppDeviceType();
    if (type == QLatin1String("NONE")) {
        hub->sendUpdatableDevices(0, QStringLiteral("NONE"));
        return;
    }
    if (currentFwRevision == 0) {
        hub->sendUpdatableDevices(0, QStringLiteral("0"));
        return;
    }
    for (quint64 serial : devManager->getConnectedDeviceSerials()) {
        QueltoteDevice* device = devManager->getDeviceBySerial(serial);
        if (device == nullptr)
            continue;
        const QString firmware = device->getFirmware();
        bool ok = false;
        // A firmware text such as "240131120000ABCD" splits into the revision 240131120000 and the
        // type "ABCD". If the first part is no number the revision becomes 0, so a device of the
        // right type is still offered the update.
        quint64 revision = firmware.left(12).toULongLong(&ok, 10);
        if (!ok)
            revision = 0;
        // Any difference counts, not only a lower revision: a device with a later firmware than
        // the offered one is listed as well.
        if (revision != currentFwRevision && firmware.right(4) == type) {
            qDebug() << "Device" << QString::number(serial, 16) << "can be updated from" << revision << "to"
                     << currentFwRevision;
            devicesAutomaticUpdate << serial;
        }
    }
    hub->sendUpdatableDevices(devicesAutomaticUpdate.size(), QString::number(currentFwRevision) + type);
}

// ---- a run ---------------------------------------------------------------------

QString FirmwareUpdater::runImageFile() const
{
    // An empty result means there is no image. imageUsable rejects it in start(), and startUpdate
    // leaves the port alone.
    if (!automaticUpdate)
        return manualFirmwareUpdateFile.isEmpty() ? QString() : localPath(manualFirmwareUpdateFile);
    if (currentFwRevision == 0)
        return QString();
    return QueltoHelper::getInstance()->getFirmwarePath() + fwRevisionToFilename(currentFwRevision);
}

bool FirmwareUpdater::imageUsable(const QString& path) const
{
    if (path.isEmpty())
        return false;
    const QFileInfo image(path);
    // The upper limit matters for manual files, which never went through the size limit of
    // downloadFile. A folder fails at isFile.
    return image.isFile() && image.size() > 0 && image.size() <= kMaximumImageSize;
}

// The type is the last four characters of the firmware text. A serial without a device object
// counts as not matching.
bool FirmwareUpdater::hasEditionType(quint64 serial)
{
    QueltoteDevice* device = devManager->getDeviceBySerial(serial);
    return device != nullptr && device->getFirmware().right(4) == QueltoHelper::getInstance()->getAppDeviceType();
}

// Does all its checks while the task is still idle, so a refused start needs no clean-up beyond
// the failure report. The work itself follows later from the timers.
void FirmwareUpdater::start()
{
    // A second start would orphan the transfers of the running one.
    if (currentTask != UPDATER_IDLE) {
        qCWarning(quUpdate) << "A firmware update is running, start refused";
        return;
    }
    releaseTransfers();
    const QString image = runImageFile();
    if (!imageUsable(image)) {
        qCWarning(quUpdate).noquote() << "No usable firmware image, update not started:"
                                      << (image.isEmpty() ? QStringLiteral("(none)") : image);
        setRunFailed(true);
        NotificationHub::instance()->sendProgressFwUpdate(tr("Update failed"), 1, 0);
        return;
    }
    // Checked again right before it is flashed: the file may have changed
    // since it was downloaded or chosen. Only a manual file the user
    // confirmed goes without a valid signature.
    QString failure;
    if (!(!automaticUpdate && manualFileConfirmedUnsigned) && !imageVerified(image, &failure)) {
        setRefusal(UpdatePolicy::refusalText(QFileInfo(image).fileName()));
        qCWarning(quUpdate).noquote() << refusal + QStringLiteral(" (") + failure
                                             + QStringLiteral("), update not started");
        setRunFailed(true);
        NotificationHub::instance()->sendProgressFwUpdate(tr("Update failed"), 1, 0);
        return;
    }

    setRunFailed(false);
    currentTask = UPDATER_UPDATING;
    updatesInProgress.clear();
    updateProcesses.clear();
    portsAtStart.clear();
    if (automaticUpdate) {
        // A copy, because checkIfAllDevicesRebooted removes the devices from it as they return.
        // The count beside it stays fixed and is the measure for progress and completion.
        devicesUpdating = devicesAutomaticUpdate;
        devicesUpdateStarted = devicesUpdating.size();
    } else {
        // One image fits one device type: devices of other types stay as they are.
        devicesUpdating.clear();
        for (quint64 serial : devManager->getConnectedDeviceSerials()) {
            if (hasEditionType(serial))
                devicesUpdating << serial;
        }
        // Devices already waiting in their bootloader have no serial in the device manager, so
        // their ports are noted instead. Two connected devices of the type and one waiting port
        // make three devices to update.
        const QStringList present = bootloaderPorts();
        portsAtStart = QSet<QString>(present.begin(), present.end());
        devicesUpdateStarted = devicesUpdating.size() + getNumberOfDevicesInBootloader();
    }
    if (devicesUpdateStarted == 0) {
        endRun(false, QStringLiteral("no device to update"));
        return;
    }
    // The wait for bootloaders begins only after the last reboot request, or at once when no
    // device has to be rebooted.
    if (!devicesUpdating.isEmpty()) {
        rebootBootloaderDeviceIndex = 0;
        rebootBootloaderTimer.start();
    } else {
        bootloaderWaitTimer.start(bootloaderWaitMs);
    }
}

// Handles one device per timer tick. With the default interval of 3 seconds, three devices are
// asked at about 3, 6 and 9 seconds, and the ninth second also starts the bootloader wait.
void FirmwareUpdater::rebootNextDeviceToBootloader()
{
    if (rebootBootloaderDeviceIndex >= devicesUpdating.size()) {
        rebootBootloaderTimer.stop();
        return;
    }
    queueOrRelease(new Reboot(devicesUpdating.at(rebootBootloaderDeviceIndex), 1));
    ++rebootBootloaderDeviceIndex;
    if (rebootBootloaderDeviceIndex >= devicesUpdating.size()) {
        rebootBootloaderTimer.stop();
        bootloaderWaitTimer.start(bootloaderWaitMs);
    }
}

// Each tick does the work of the current state only. The step from updating to rebooting is made
// in reportProgressToGUI, the step back to idle in endRun.
void FirmwareUpdater::pollingTasks()
{
    switch (currentTask) {
    case UPDATER_IDLE:
        qDebug() << "FW updater checks for automatically updatable devices";
        checkUpdatableDevices();
        break;
    case UPDATER_UPDATING:
        qDebug() << "FW updater starts updates for devices in bootloader";
        listAndFlashDevicesInBootloader();
        break;
    case UPDATER_REBOOTING:
        qDebug() << "FW updater checks if all devices rebooted after firmware update";
        checkIfAllDevicesRebooted();
        break;
    }
}

QStringList FirmwareUpdater::bootloaderPorts()
{
    // Chosen on first use and then kept. The cast gives null when the interface manager is not the
    // desktop one, and the system's own port list is used instead.
    if (!portList) {
        auto* desktop = qobject_cast<InterfaceManagerPC*>(devManager->getInterfaceManager());
        portList = desktop != nullptr ? desktop->portEnumerator() : SerialPortEnumerator::systemPorts();
    }
    InterfaceManager* interfaces = devManager->getInterfaceManager();
    QStringList ports;
    for (const SerialPortListing& port : portList->availablePorts()) {
        if (port.vendorId != kBootloaderVendorId || port.productId != kBootloaderProductId)
            continue;
        // A port that the interface manager already has connected belongs to normal communication
        // and must not be opened for flashing.
        if (interfaces != nullptr && interfaces->isConnected(port.portName))
            continue;
        ports << port.portName;
    }
    return ports;
}

int FirmwareUpdater::getNumberOfDevicesInBootloader()
{
    return bootloaderPorts().size();
}

void FirmwareUpdater::listAndFlashDevicesInBootloader()
{
    for (const QString& port : bootloaderPorts()) {
        // startUpdate can end the run when the image cannot be read. Without this test the
        // remaining ports would be taken up again after endRun has cleared the tables.
        if (currentTask != UPDATER_UPDATING)
            return;
        if (updatesInProgress.contains(port)) {
            // Taken up already: only a bootloader that has not told its
            // serial yet is asked again, once its pause is over.
            const auto retry = serialQueryRetries.constFind(port);
            if (retry == serialQueryRetries.constEnd() || !retry->hasExpired())
                continue;
            serialQueryRetries.remove(port);
        } else {
            // The entry marks the port as taken up, so the next poll does not start a second
            // transfer on it. It stays at 0 for a port that is never flashed and adds nothing to
            // the progress.
            updatesInProgress.insert(port, 0);
        }
        startUpdate(port);
    }
}

// Asks a bootloader for its serial number and blocks while doing so, about 600 ms on a port that
// opens but stays silent. answered separates silence from an unreadable reply: startUpdate repeats
// the query only when nothing came back or the port could not be opened.
quint64 FirmwareUpdater::querySerial(const QString& port, bool* answered)
{
    *answered = false;
    QSerialPort serial;
    serial.setPortName(port);
    if (!serial.open(QIODevice::ReadWrite)) {
        qCWarning(quUpdate).noquote() << "Cannot open bootloader port" << port << ":" << serial.errorString();
        return 0;
    }
    // Discards bytes that were already on their way, which would otherwise be read as the
    // beginning of the serial number.
    if (serial.waitForReadyRead(200))
        serial.readAll();
    serial.write("s");
    serial.waitForBytesWritten(200);
    QByteArray answer;
    if (serial.waitForReadyRead(200)) {
        answer = serial.readAll();
        // The reply may arrive in pieces, so reading goes on until the line has been quiet for 10
        // ms.
        while (serial.waitForReadyRead(10))
            answer += serial.readAll();
    }
    // Closed before the caller creates a transfer on the same port.
    serial.close();
    if (answer.isEmpty())
        return 0;
    *answered = true;
    // The reply is raw bytes, not text: the bytes 0x12 and 0xAB become "12ab", which is then
    // parsed as one hexadecimal number.
    const QString hex = QString::fromLatin1(answer.toHex());
    qDebug().noquote() << QStringLiteral("Found Serial Number from Bootloader: ") + hex;
    bool ok = false;
    const quint64 value = Helper::quint64FromHexString(hex, &ok);
    return ok ? value : 0;
}

// Decides whether this port belongs to the run and, if so, creates its transfer. A port that is
// not flashed leaves file empty.
void FirmwareUpdater::startUpdate(QString port)
{
    QString file;
    // In manual mode a port present at the start was counted into the run already, so it is
    // flashed without asking for its serial.
    if (!automaticUpdate && portsAtStart.contains(port)) {
        file = manualFirmwareUpdateFile;
    } else {
        // A port that came up during the run is flashed only when it is one
        // of the devices this run rebooted.
        bool answered = false;
        const quint64 serial = querySerial(port, &answered);
        if (serial != 0 && devicesUpdating.contains(serial))
            file = automaticUpdate ? runImageFile() : manualFirmwareUpdateFile;
        // A bootloader still starting up when its port appears misses the
        // query or answers after the wait: asked again until the run's
        // bootloader wait ends, instead of failing a device that is ready.
        if (!answered && currentTask == UPDATER_UPDATING) {
            qDebug().noquote()
                << QStringLiteral("No serial number from bootloader on port %1 yet, asking again").arg(port);
            // listAndFlashDevicesInBootloader tries the port again on the first poll after this
            // deadline has passed.
            serialQueryRetries.insert(port, QDeadlineTimer(kSerialQueryRetryMs));
        }
    }
    if (file.isEmpty())
        return;

    qDebug().noquote() << QStringLiteral("Start update for port: ") + port + QStringLiteral(" with File ") + file;
    auto* transfer = new USBcommunication(port, file, this);
    if (transferAckMs > 0)
        transfer->setAckTimeout(transferAckMs);
    if (transferReadyQueryMs > 0)
        transfer->setReadyQueryInterval(transferReadyQueryMs);
    if (transferReadyTimeoutMs > 0)
        transfer->setReadyTimeout(transferReadyTimeoutMs);
    if (transferRebootMs > 0)
        transfer->setRebootInterval(transferRebootMs);
    usbcomm = transfer;
    // Registered before the started check below, so that endRun also releases a transfer that
    // could not begin.
    updateProcesses.insert(port, transfer);
    connect(transfer, &USBcommunication::progress, this, &FirmwareUpdater::reportProgress);
    connect(transfer, &USBcommunication::failed, this, &FirmwareUpdater::transferFailed);
    if (!transfer->isStarted()) {
        endRun(false, QStringLiteral("the image for port %1 cannot be read").arg(port));
        return;
    }
    // All expected devices now have a transfer, so the wait for further bootloaders has no
    // purpose. From here on a failed transfer is what can stop the run early.
    if (updateProcesses.size() >= devicesUpdateStarted)
        bootloaderWaitTimer.stop();
}

void FirmwareUpdater::reportProgress(QString port, double progress)
{
    // A late signal for a port that is not in the table must not create an entry, which the index
    // operator would do.
    if (!updatesInProgress.contains(port))
        return;
    updatesInProgress[port] = progress;
    // Transfers may report often; the timer gathers these reports into one message per interval.
    if (!progressReportTimer.isActive())
        progressReportTimer.start();
}

void FirmwareUpdater::reportProgressToGUI()
{
    // Progress arriving after the switch to rebooting starts the timer once more, and this stops
    // it again without a message.
    if (currentTask != UPDATER_UPDATING || devicesUpdateStarted <= 0) {
        progressReportTimer.stop();
        return;
    }
    double sum = 0;
    for (double value : qAsConst(updatesInProgress))
        sum += value;
    // Divides by the devices of the run, not by the ports seen so far. With four devices, two at
    // 1.0 and two not yet begun, the result is 0.5.
    double overall = sum / double(devicesUpdateStarted);
    // Full progress only means that the data is transferred. The display is held at 99 percent
    // until endRun sends the final 1, after the devices have reconnected.
    if (overall > 0.99) {
        currentTask = UPDATER_REBOOTING;
        overall = 0.99;
        progressReportTimer.stop();
    }
    NotificationHub::instance()->sendProgressFwUpdate(
        tr("Update in progress: ") + QString::number(overall * 100, 'g', 6) + QStringLiteral("%."), float(overall),
        float(updateProcesses.size()));
}

void FirmwareUpdater::checkIfAllDevicesRebooted()
{
    const QList<quint64> connected = devManager->getConnectedDeviceSerials();
    bool over = false;
    if (automaticUpdate) {
        // A device needs to be seen only once: its serial leaves the list for good, even if it
        // disconnects again before the others are back.
        for (quint64 serial : connected)
            devicesUpdating.removeAll(serial);
        over = devicesUpdating.isEmpty();
    } else {
        // The serials of devices that started in their bootloader may be unknown here, so manual
        // mode counts instead. A run over three devices ends once three connected devices have the
        // edition's type.
        int typed = 0;
        for (quint64 serial : connected) {
            if (hasEditionType(serial))
                ++typed;
        }
        over = typed >= devicesUpdateStarted;
    }
    if (over)
        endRun(true);
}

// One failed transfer ends the run for the other ports as well. A signal that comes when idle, or
// from a port without a transfer, is ignored.
void FirmwareUpdater::transferFailed(QString port)
{
    if (currentTask == UPDATER_IDLE || !updateProcesses.contains(port))
        return;
    endRun(false, QStringLiteral("the transfer on port %1 failed").arg(port));
}

void FirmwareUpdater::bootloaderWaitExpired()
{
    // A timeout may be delivered although the run has moved on or the last transfer was just
    // created. With two of three transfers present the run fails, with three it continues.
    if (currentTask != UPDATER_UPDATING || updateProcesses.size() >= devicesUpdateStarted)
        return;
    endRun(false, QStringLiteral("only %1 of %2 devices reached their bootloader within %3 ms")
                      .arg(updateProcesses.size())
                      .arg(devicesUpdateStarted)
                      .arg(bootloaderWaitMs));
}

void FirmwareUpdater::endRun(bool succeeded, const QString& why)
{
    // Read before releaseTransfers empties the table; the final message would otherwise report 0
    // transfers.
    const int transfers = updateProcesses.size();
    // The updater is idle and its tables are empty before the signal and the notification go out,
    // so their receivers find the run closed.
    currentTask = UPDATER_IDLE;
    rebootBootloaderTimer.stop();
    progressReportTimer.stop();
    bootloaderWaitTimer.stop();
    releaseTransfers();
    setRunFailed(!succeeded);
    if (succeeded) {
        qDebug() << "Finished updating all devices";
        NotificationHub::instance()->sendProgressFwUpdate(tr("Update done"), 1, float(transfers));
    } else {
        qCWarning(quUpdate).noquote() << "Firmware update failed:" << why;
        NotificationHub::instance()->sendProgressFwUpdate(tr("Update failed"), 1, float(transfers));
    }
}

void FirmwareUpdater::setRunFailed(bool failed)
{
    if (runFailed == failed)
        return;
    runFailed = failed;
    emit lastRunFailedChanged();
}

void FirmwareUpdater::releaseTransfers()
{
    // At the next turn of the event loop: a transfer may be the sender of
    // the signal that ends the run.
    for (USBcommunication* transfer : qAsConst(updateProcesses)) {
        // The object lives on until the event loop deletes it. Cutting its signals first keeps a
        // late report from reaching a run started in the meantime.
        transfer->disconnect(this);
        transfer->deleteLater();
    }
    updateProcesses.clear();
    updatesInProgress.clear();
    serialQueryRetries.clear();
    usbcomm = nullptr;
}

// Used for the index, the images and the signatures, with a size limit chosen by the caller. A
// stall timeout of zero or less keeps the downloader's own value.
bool FirmwareUpdater::downloadFile(const QUrl& source, const QUrl& target, qint64 maximumSize)
{
    FileDownloader downloader(source, target);
    if (downloadStallMs > 0)
        downloader.setStallTimeout(downloadStallMs);
    downloader.setMaximumSize(maximumSize);
    return downloader.download();
}
