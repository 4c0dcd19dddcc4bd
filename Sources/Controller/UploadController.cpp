#include "Controller/UploadController.h"

#include "Communication/InterfaceManager.h"
#include "Communication/Messages/FlashMaintenance.h"
#include "Communication/Messages/FlashTables.h"
#include "Communication/Messages/Message.h"
#include "Communication/Messages/ParseHeader.h"
#include "Communication/Messages/Requests.h"
#include "Communication/Messages/UploadDataPages.h"
#include "Controller/DeviceManager.h"
#include "Controller/MeasurementController.h"
#include "Datalayer/DecaKit.h"
#include "Datalayer/DecaKitModel.h"
#include "Datalayer/DecaPlace.h"
#include "Datalayer/DecaPlacesModel.h"
#include "Datalayer/FlashAddress.h"
#include "Datalayer/Measurement.h"
#include "Datalayer/MeasurementsModel.h"
#include "Datalayer/MerlaKit.h"
#include "Datalayer/QueltoteDevice.h"
#include "FirmwareCommon/FirmwareEnums.h"
#include "Helper.h"
#include "QueltoHelper.h"
#include "Log/LoggingCategories.h"
#include "NotificationHub.h"

#include <QDir>
#include <QFileInfo>
#include <QLocale>
#include <QStorageInfo>
#include <QThread>
#include <memory>

namespace {

// The most an upload in progress reports (shown as 99 %).
constexpr double kLastInProgress = 0.99;

// Room an upload needs in the data folder per flash page it reads: the
// page's samples as stored, twice over for the records and the chunk files
// written beside the ones they replace.
constexpr qint64 kBytesPerPage = 2048 * 2;

// The open end of a recording whose stop was never written.
const FlashAddress kLastFlashPage(1, 4095, 63);

enum class FolderProblem { None, ReadOnly, NotWritable, NoSpace };

struct FolderState
{
    FolderProblem problem = FolderProblem::None;
    qint64 available = -1;
};

// Whether the data folder can take `bytes` more. The session folder's own
// writability check first, then the data folder in it (a medium mounted
// there read-only, a folder of another user).
FolderState dataFolderState(const QString& folder, qint64 bytes)
{
    // A folder not made yet is made by the first save, where its nearest
    // existing parent lies.
    QString existing = QDir::cleanPath(folder);
    while (!QFileInfo::exists(existing)) {
        const QString parent = QFileInfo(existing).path();
        if (parent == existing)
            break;
        existing = parent;
    }
    const QStorageInfo storage(existing);
    FolderState state;
    state.available = storage.isValid() ? storage.bytesAvailable() : -1;
    if (storage.isValid() && storage.isReadOnly())
        state.problem = FolderProblem::ReadOnly;
    else if (!QueltoHelper::getInstance()->isBasePathWritable() || !QFileInfo(existing).isWritable())
        state.problem = FolderProblem::NotWritable;
    else if (state.available >= 0 && state.available < bytes)
        state.problem = FolderProblem::NoSpace;
    return state;
}

QString folderText(const QString& folder)
{
    return QDir::toNativeSeparators(QDir::cleanPath(folder));
}

QString problemText(FolderProblem problem, const QString& folder)
{
    switch (problem) {
    case FolderProblem::ReadOnly:
        return UploadController::tr("Read-only data folder %1").arg(folderText(folder));
    case FolderProblem::NotWritable:
        return UploadController::tr("No permission to write to %1").arg(folderText(folder));
    case FolderProblem::NoSpace:
        return UploadController::tr("No space left on %1").arg(folderText(folder));
    case FolderProblem::None:
        break;
    }
    return UploadController::tr("Could not store the data in %1").arg(folderText(folder));
}

QString hex(quint64 value)
{
    return QString::number(value, 16);
}

bool settingOr(const QString& key, bool fallback)
{
    const QVariant value = Helper::getInstance()->getSetting(key);
    return value.isValid() ? value.toBool() : fallback;
}
} // namespace

UploadController::UploadController(DeviceManager* deviceManager, MeasurementController* measurements,
                                   RecordController* recordController, ProcessorController* processorController,
                                   QObject* parent)
    : AppController(deviceManager, measurements, parent)
    , recordController(recordController)
    , processorController(processorController)
{
    progressReportTimer.setInterval(100);
    connect(&progressReportTimer, &QTimer::timeout, this, &UploadController::reportProgressToGUI);
    if (devManager != nullptr)
        connect(devManager, &DeviceManager::deviceDisconnected, this, &UploadController::deviceDisconnected);
}

UploadController::~UploadController()
{
    progressReportTimer.stop();
    // Transfers still alive at the end go down with their threads.
    for (const QPointer<QThread>& thread : qAsConst(transferThreads)) {
        if (thread.isNull())
            continue;
        thread->quit();
        thread->wait();
        delete thread.data();
    }
}

// ---- starting uploads ---------------------------------------------------------------

bool UploadController::selectDevice(quint64 deviceSerial, quint64 measurementId)
{
    if (deviceSerial == 0 || devManager == nullptr || !devManager->getDeviceOnline(deviceSerial))
        return false;
    uploadMatFromDevice(deviceSerial);
    scheduleUpload(deviceSerial, measurementId);
    return true;
}

void UploadController::uploadMeasurement(Measurement* measurement)
{
    if (measurement == nullptr)
        return;
    qCDebug(quUpload).noquote() << " Uploading measurement: " << hex(measurement->getMeasurementID());
    bool selected = false;
    QStringList offline;
    for (quint64 serial : measurement->getDeviceSerialsInMeasurement()) {
        const bool started = selectDevice(serial, measurement->getMeasurementID());
        selected = started || selected;
        if (!started)
            offline << hex(serial);
    }
    // Nothing asked of any device is a failed upload, never a done one: a
    // user told "done" with the device unplugged would erase it next.
    if (!selected) {
        const QString why = offline.isEmpty()
                                ? tr("No device was recorded in this measurement: nothing to upload")
                                : tr("Not connected: %1; nothing was uploaded").arg(offline.join(QStringLiteral(", ")));
        NotificationHub::instance()->sendProgressUpload(
            tr("Upload incomplete: ") + offline.join(QStringLiteral(", ")) + QLatin1Char('\n') + why, -1, 0);
        // Who waits for these uploads learns that they ended unstored.
        for (quint64 serial : measurement->getDeviceSerialsInMeasurement())
            emit uploadAborted(serial, measurement->getMeasurementID());
    }
}

void UploadController::uploadMerlaMeasurement(Measurement* measurement, bool forceUpload)
{
    if (measurement == nullptr)
        return;
    const quint64 id = measurement->getMeasurementID();
    bool selected = false;
    QString report;
    for (quint64 kitId : measurement->getKitIDsInMeasurement()) {
        auto* kit = qobject_cast<MerlaKit*>(measurement->getKit(kitId));
        if (kit == nullptr) {
            qCCritical(quUpload) << " Kit assigned to measurement was returned as NULL";
            continue;
        }
        if (!forceUpload && kit->getKitAttribute(0).toInt() > MerlaKit::STATE_PROCESSED)
            continue;
        QString missing;
        if (const quint64 hip = kit->getHipSerial()) {
            if (selectDevice(hip, id))
                selected = true;
            else
                missing += tr("Hip");
        }
        if (const quint64 backpack = kit->getBpSerial()) {
            if (selectDevice(backpack, id)) {
                selected = true;
            } else {
                if (!missing.isEmpty())
                    missing += QStringLiteral("/");
                missing += tr("Backpack");
            }
        }
        if (!missing.isEmpty())
            report += kit->getName() + QStringLiteral(": ") + missing + QStringLiteral("\n");
    }
    if (!selected)
        NotificationHub::instance()->sendProgressMeasurementNotFound();
    else if (!report.isEmpty())
        NotificationHub::instance()->sendProgressMERLAUploadIncomplete(report);
}

void UploadController::uploadFaldrinMeasurement(Measurement* measurement)
{
    if (measurement == nullptr)
        return;
    const quint64 id = measurement->getMeasurementID();
    auto* model = qobject_cast<DecaKitModel*>(measurement->getKitInMeasurementModel());
    if (model == nullptr)
        return;
    if (settingOr(QStringLiteral("FADLRIN/UploadTags"), true)) {
        for (quint64 kitId : measurement->getKitIDsInMeasurement()) {
            auto* kit = qobject_cast<DecaKit*>(model->getKitByID(kitId));
            if (kit == nullptr)
                continue;
            for (QueltoteDevice* tag : kit->getTags())
                if (tag != nullptr)
                    selectDevice(tag->getSerial(), id);
        }
    }
    if (settingOr(QStringLiteral("FADLRIN/UploadAnchors"), false)) {
        DecaPlacesModel* places = model->getPlacesModel();
        DecaPlace* place = places != nullptr ? places->getSelectedPlace() : nullptr;
        if (place != nullptr) {
            for (QueltoteDevice* anchor : place->getAnchors())
                if (anchor != nullptr)
                    selectDevice(anchor->getSerial(), id);
        }
    }
}

void UploadController::uploadKit(quint64 measurementID, Kit* kit)
{
    if (kit == nullptr || measurementController == nullptr
        || measurementController->getMeasurementOnHostById(measurementID) == nullptr)
        return;
    for (quint64 serial : kit->getKitDeviceSerials())
        selectDevice(serial, measurementID);
}

void UploadController::scheduleUpload(quint64 deviceId, quint64 measurementId)
{
    if (deviceId == 0)
        return;
    // The newest entry of a device comes first.
    pendingUploads.insert(deviceId, measurementId);
    qCDebug(quUpload).noquote() << "scheduled upload for device: " + hex(deviceId)
                                       + " and measuerement: " + hex(measurementId);
}

// ---- allocation tables --------------------------------------------------------------

void UploadController::uploadMATfromAllDevices()
{
    if (devManager == nullptr)
        return;
    for (quint64 serial : devManager->getConnectedDeviceSerials())
        uploadMatFromDevice(serial);
}

UploadMAT* UploadController::matUploader(quint64 deviceSerial)
{
    auto* reader = new UploadMAT(deviceSerial);
    connect(reader, &UploadMAT::deviceMATcomplete, this, &UploadController::deviceMATcomplete, Qt::UniqueConnection);
    // Uploads waiting for a table that never comes could never start.
    auto delivered = std::make_shared<bool>(false);
    connect(reader, &UploadMAT::deviceMATcomplete, this, [delivered] { *delivered = true; });
    connect(reader, &Message::messageFailed, this, [this](qulonglong serial) {
        tablesReading.remove(serial);
        dropPendingUploads(serial, "its table read failed");
    });
    connect(reader, &QObject::destroyed, this, [this, delivered, deviceSerial] {
        if (*delivered)
            return;
        tablesReading.remove(deviceSerial);
        dropPendingUploads(deviceSerial, "its table read ended unfinished");
    });
    return reader;
}

void UploadController::uploadMatFromDevice(quint64 deviceSerial)
{
    if (deviceSerial == 0)
        return;
    if (measurementController != nullptr)
        measurementController->getMeasurementsOnDeviceModel(deviceSerial)->clear();
    if (devManager != nullptr && devManager->getInterfaceManager() != nullptr)
        devManager->getInterfaceManager()->clearDeviceDataBuffers(deviceSerial);
    UploadMAT* reader = matUploader(deviceSerial);
    reader->reset();
    reader->setSerial(deviceSerial);
    // A refused reader is released; its entries are dropped once scheduled.
    if (queueOrRelease(reader))
        tablesReading.insert(deviceSerial);
}

void UploadController::deviceMATcomplete(qulonglong deviceSerial, QMap<quint64, QPair<quint32, quint32>> table)
{
    tablesReading.remove(deviceSerial);
    if (measurementController == nullptr)
        return;
    for (auto it = table.cbegin(); it != table.cend(); ++it)
        measurementController->foundCompleteMeasurement(deviceSerial, it.key(), it.value().first, it.value().second);
    qCDebug(quUpload).noquote()
        << " Device MAT is complete for device: " + hex(deviceSerial) + " Number of measurements on device : "
               + QString::number(measurementController->getMeasurementsOnDeviceModel(deviceSerial)->rowCount());
    CheckPendingUploads(deviceSerial);
}

// ---- one upload -----------------------------------------------------------------------

bool UploadController::CheckPendingUploads(quint64 deviceSerial)
{
    qCDebug(quUpload).noquote() << "UploadController, check PendingUploads for device: " << hex(deviceSerial);
    const QList<quint64> pending = pendingUploads.values(deviceSerial);
    QStringList ids;
    for (quint64 id : pending)
        ids << hex(id);
    qCDebug(quUpload).noquote() << " active measurement: "
                                << (activeUploads.contains(deviceSerial)
                                        ? hex(activeUploads.value(deviceSerial).measurementID)
                                        : QStringLiteral("none"))
                                << " pending: " << !pending.isEmpty() << " " << ids.join(QStringLiteral(", "));
    if (pending.isEmpty())
        return false;
    if (activeUploads.contains(deviceSerial))
        return true;
    // The table read that is under way checks again when it is complete.
    if (tablesReading.contains(deviceSerial))
        return true;
    const quint64 id = pending.first();
    qCDebug(quUpload).noquote() << "PendingUpload found, try to upload measurement " << hex(id)
                                << " for device: " << hex(deviceSerial);
    if (!uploadMeasurementFromDevice(deviceSerial, id))
        return true;
    pendingUploads.remove(deviceSerial, id);
    activeUploads.insert(deviceSerial, upload{id, 0});
    return true;
}

bool UploadController::uploadMeasurementFromDevice(quint64 deviceSerial, quint64 measurementID)
{
    qCDebug(quUpload).noquote() << "Measurementcontroller uploads measuerement: " << hex(measurementID)
                                << " from device" << hex(deviceSerial);
    if (measurementController == nullptr)
        return false;
    Measurement* host = measurementController->getMeasurementOnHostById(measurementID);
    Measurement* onDevice = measurementController->getMeasurementOnDeviceById(deviceSerial, measurementID);
    if (onDevice == nullptr) {
        uploadMeasurementNoData(deviceSerial, measurementID);
        return false;
    }
    // Checked before anything is asked of the device or cleared on the host:
    // a folder that cannot take the data is named now, not after the pages
    // were read for nothing. A recording without a stored stop runs to the
    // flash's end; its size is known only once it is read.
    const FlashAddress firstPage(onDevice->getStartAddress(deviceSerial));
    const FlashAddress stopPage(onDevice->getStopAddress(deviceSerial));
    const bool openEnd = stopPage.toQuint32() >= kLastFlashPage.toQuint32();
    const qint64 needed = openEnd ? 0 : qint64(firstPage.pagesTo(stopPage) + 1) * kBytesPerPage;
    const QString folder = QueltoHelper::getInstance()->getDataPath();
    const FolderState state = dataFolderState(folder, needed);
    if (state.problem != FolderProblem::None) {
        QString why = problemText(state.problem, folder);
        if (state.problem == FolderProblem::NoSpace) {
            const QLocale locale;
            why = tr("Not enough space on %1 (%2 free, %3 needed)")
                      .arg(folderText(folder), locale.formattedDataSize(state.available),
                           locale.formattedDataSize(needed));
        }
        pendingUploads.remove(deviceSerial, measurementID);
        storageFailed(deviceSerial, measurementID, why + tr("; upload not started, the device's data is kept"));
        // The device's other uploads may be smaller, or the folder mended.
        QMetaObject::invokeMethod(
            this, [this, deviceSerial] { CheckPendingUploads(deviceSerial); }, Qt::QueuedConnection);
        return false;
    }
    queueOrRelease(new SetFeature(deviceSerial, INDEX_FEATURE_COM_TEST, false));
    if (host == nullptr) {
        measurementController->addMeasurementOnHost(onDevice->getMeasurementID());
        host = measurementController->getMeasurementOnHostById(measurementID);
    }
    if (host == nullptr) {
        dropPendingUploads(deviceSerial, "no host measurement could be made");
        return false;
    }
    host->clearDataForDevice(deviceSerial);
    host->setStartAddress(deviceSerial, onDevice->getStartAddress(deviceSerial));
    host->setStopAddress(deviceSerial, onDevice->getStopAddress(deviceSerial));
    // What an earlier upload stored is gone: nothing past the header counts
    // as uploaded until this upload's data are stored.
    host->setLastUploadAddress(deviceSerial, onDevice->getStartAddress(deviceSerial));
    lastPageRead.insert(deviceSerial, onDevice->getStartAddress(deviceSerial));
    bytesNeeded.insert(deviceSerial, needed);

    UploadHeader* header = headerUploader(deviceSerial, onDevice);
    UploadDataPages* data = dataUploader(deviceSerial, onDevice);
    // The packets' flag bits follow the header's order; the data transfer
    // learns it (and its track list) under its own lock before any page of
    // it is parsed, which happens on this thread right after the header.
    connect(header, &ParseHeader::DeviceTrackFound, data, &ParseDataStream::headerTrackFound, Qt::DirectConnection);
    connect(header, &ParseHeader::deviceTracksComplete, data, &ParseDataStream::headerTracksComplete,
            Qt::DirectConnection);

    if (!scheduleMessage(header)) {
        header->deleteLater();
        QObject::disconnect(data, nullptr, this, nullptr);
        data->disposalHook();
        dropPendingUploads(deviceSerial, "its transfers could not be queued");
        return false;
    }
    if (!scheduleMessage(data)) {
        removeScheduledMessage(header);
        QObject::disconnect(header, nullptr, this, nullptr);
        header->disposalHook();
        QObject::disconnect(data, nullptr, this, nullptr);
        data->disposalHook();
        dropPendingUploads(deviceSerial, "its transfers could not be queued");
        return false;
    }
    dataTransfers.insert(deviceSerial, data);
    timing.restart();
    return true;
}

void UploadController::uploadMeasurementNoData(quint64 deviceSerial, quint64 measurementID)
{
    qCDebug(quUpload).noquote() << " Upload for measurement and device" + hex(measurementID) + " / " + hex(deviceSerial)
                                       + " has no data!!!";
    pendingUploads.remove(deviceSerial, measurementID);
    Measurement* host = measurementController ? measurementController->getMeasurementOnHostById(measurementID)
                                              : nullptr;
    if (host != nullptr)
        host->addUploadedDevice(deviceSerial);
}

UploadHeader* UploadController::headerUploader(quint64 deviceSerial, Measurement* measurement)
{
    const quint64 id = measurement->getMeasurementID();
    auto* header = new UploadHeader(deviceSerial, FlashAddress(measurement->getStartAddress(deviceSerial)), id);
    connect(this, &UploadController::abortAllUploadMessages, header, &Message::abort, Qt::DirectConnection);
    connect(header, &ParseHeader::DeviceTrackFound, measurementController, &MeasurementController::DeviceTrackFound);
    connect(header, &ParseHeader::deviceTracksComplete, measurementController,
            &MeasurementController::trackListComplete);
    connect(header, &ParseHeader::BaseFrequencyFound, measurementController,
            &MeasurementController::BaseFrequencyFound);
    // A page without a header and a refused or unanswered page end the
    // upload alike; a page of garbage reports both, the first one counts.
    auto reported = std::make_shared<bool>(false);
    auto failed = [this, reported, deviceSerial, id] {
        if (*reported)
            return;
        *reported = true;
        headerFailed(deviceSerial, id);
    };
    connect(header, &UploadHeader::uploadAborted, this, failed);
    connect(header, &Message::messageFailed, this, failed);
    NotificationHub::instance()->sendProgressUpload(tr("Upload Started"), 0, 0);
    return header;
}

UploadDataPages* UploadController::dataUploader(quint64 deviceSerial, Measurement* measurement)
{
    const quint64 id = measurement->getMeasurementID();
    FlashAddress start(measurement->getStartAddress(deviceSerial));
    start.incrementAddressByOnePage();
    const FlashAddress stop(measurement->getStopAddress(deviceSerial));
    auto* data = new UploadDataPages(deviceSerial, id, start, stop);

    // A thread per transfer, ended and released when the transfer is gone.
    auto* thread = new QThread();
    data->registerWorkerThread(thread, QStringLiteral("uploadDataPagesThread"));
    transferThreads << thread;
    connect(data, &QObject::destroyed, thread, &QThread::quit, Qt::DirectConnection);
    connect(
        thread, &QThread::finished, this,
        [this, thread] {
            transferThreads.removeAll(thread);
            thread->wait();
            thread->deleteLater();
        },
        Qt::QueuedConnection);
    thread->start();

    // The flag is read where the answers are checked: set it there.
    connect(this, &UploadController::abortAllUploadMessages, data, &Message::abort, Qt::DirectConnection);
    data->cutAtDisposal(connect(measurementController, &MeasurementController::DeviceTrackListChanged, data,
                                &ParseDataStream::DeviceTrackListChanged,
                                Qt::ConnectionType(Qt::DirectConnection | Qt::UniqueConnection)));

    connect(data, &UploadDataPages::uploadDone, this, &UploadController::dataTransferDone, Qt::UniqueConnection);

    QPointer<UploadDataPages> guarded(data);
    connect(data, &UploadDataPages::uploadAborted, this, [this, guarded](qulonglong serial, qulonglong measurementId) {
        // An older transfer of a measurement that runs again on the
        // device must not delete the new upload's data.
        const bool superseded = dataTransfers.contains(serial) && dataTransfers.value(serial) != guarded
                                && activeUploads.value(serial).measurementID == measurementId
                                && activeUploads.contains(serial);
        if (!superseded)
            cleanupAbortedUpload(serial, measurementId);
        dataAborted(serial, measurementId);
        if (!superseded)
            removeFromActiveUploads(serial, measurementId);
    });

    // The pages read are this controller's to remember; the measurement
    // takes the last of them once the data are stored (dataTransferDone).
    connect(data, &UploadDataPages::uploadPageDone, this, &UploadController::uploadPageDone, Qt::UniqueConnection);
    return data;
}

void UploadController::headerFailed(quint64 deviceSerial, quint64 measurementID)
{
    if (!activeUploads.contains(deviceSerial) || activeUploads.value(deviceSerial).measurementID != measurementID)
        return;
    QPointer<UploadDataPages> data = dataTransfers.value(deviceSerial);
    if (!data.isNull() && data->getMeasurementID() == measurementID && scheduledMessages(deviceSerial).contains(data)) {
        // Never sent: the track list it would fill was never made. Its
        // disposal reports the upload aborted.
        removeScheduledMessage(data);
        data->disposalHook();
        return;
    }
    if (!data.isNull() && activeMessages(deviceSerial).contains(data))
        return; // already running: it ends by its own report
    cleanupAbortedUpload(deviceSerial, measurementID);
    dataAborted(deviceSerial, measurementID);
    removeFromActiveUploads(deviceSerial, measurementID);
}

void UploadController::dataAborted(quint64 deviceSerial, quint64 measurementID)
{
    if (!abortedDevices.contains(deviceSerial))
        abortedDevices << deviceSerial;
    emit uploadAborted(deviceSerial, measurementID);
    // The closing report names it, also when no page ever came.
    if (!progressReportTimer.isActive())
        progressReportTimer.start();
}

void UploadController::dropPendingUploads(quint64 deviceSerial, const char* why)
{
    if (!pendingUploads.contains(deviceSerial))
        return;
    qCInfo(quUpload).noquote() << "Dropping the pending uploads of device " << hex(deviceSerial) << ": " << why;
    pendingUploads.remove(deviceSerial);
    if (!abortedDevices.contains(deviceSerial))
        abortedDevices << deviceSerial;
    if (!progressReportTimer.isActive())
        progressReportTimer.start();
}

void UploadController::storageFailed(quint64 deviceSerial, quint64 measurementID, const QString& why)
{
    qCWarning(quUpload).noquote() << "Upload of measurement " + hex(measurementID) + " from device " + hex(deviceSerial)
                                         + " not stored: " + why;
    storageFailures << hex(deviceSerial) + QStringLiteral(": ") + why;
    dataAborted(deviceSerial, measurementID);
}

void UploadController::deviceDisconnected(qulonglong deviceSerial)
{
    dropPendingUploads(deviceSerial, "it disconnected");
}

// ---- progress ---------------------------------------------------------------------------

void UploadController::uploadPageDone(qulonglong deviceSerial, qulonglong measurementID, uint Address, float progress)
{
    if (auto* data = qobject_cast<UploadDataPages*>(sender())) {
        speedAverageSum += quint64(qMax(0.0, data->getDataRate()));
        ++speedAverageCounter;
        if (activeUploads.contains(deviceSerial)) {
            activeUploads.insert(deviceSerial, upload{measurementID, progress});
            lastPageRead.insert(deviceSerial, Address);
        }
    }
    if (!progressReportTimer.isActive())
        progressReportTimer.start();
}

void UploadController::reportProgressToGUI()
{
    double sum = 0;
    for (const upload& u : qAsConst(activeUploads))
        sum += double(u.progress);
    for (const upload& u : qAsConst(completedUploads))
        sum += double(u.progress);
    const int total = pendingUploads.size() + activeUploads.size() + completedUploads.size();
    double progress = total > 0 ? sum / total : 0;
    averageUploadSpeed =
        speedAverageCounter > 0 ? double(quint64(activeUploads.size()) * speedAverageSum / speedAverageCounter) : 0;

    if (!pendingUploads.isEmpty() || !activeUploads.isEmpty()) {
        // A transfer stands at its last page while a page it must read again
        // (a damaged or lost one) is still to come: 1 is the screens' "done",
        // said only once every upload has ended.
        progress = qMin(progress, kLastInProgress);
        qCDebug(quProgress).noquote() << "progress: " << progress << "  total : " << total
                                      << "  pending: " << pendingUploads.size() << " active: " << activeUploads.size()
                                      << " complete: " << completedUploads.size();
        NotificationHub::instance()->sendProgressUpload(tr("Upload in Progress"), progress, averageUploadSpeed);
        return;
    }
    qCDebug(quUpload) << " ++++++++++++++++++++++++UPLOAD COMPLETE!++++++++++++++++++++++++++1";
    if (abortedDevices.isEmpty()) {
        NotificationHub::instance()->sendProgressUpload(tr("all uploads done"), 1, averageUploadSpeed);
    } else {
        // Not every upload arrived: say which devices are missing, and for
        // those whose data could not be stored, why and what was kept.
        QStringList serials;
        for (quint64 serial : qAsConst(abortedDevices))
            serials << hex(serial);
        QStringList lines{tr("Upload incomplete: ") + serials.join(QStringLiteral(", "))};
        lines << storageFailures;
        NotificationHub::instance()->sendProgressUpload(lines.join(QLatin1Char('\n')), -1, averageUploadSpeed);
    }
    progressReportTimer.stop();
    completedUploads.clear();
    abortedDevices.clear();
    storageFailures.clear();
    speedAverageCounter = 0;
    speedAverageSum = 0;
}

// ---- end of an upload ---------------------------------------------------------------------

void UploadController::dataTransferDone(qulonglong deviceSerial, qulonglong measurementID)
{
    Measurement* host = measurementController ? measurementController->getMeasurementOnHostById(measurementID)
                                              : nullptr;
    int tracksStored = 0;
    int tracks = 0;
    const bool tracksSaved = host != nullptr && host->saveSingleTrackList(deviceSerial, &tracksStored, &tracks);
    bool recordSaved = false;
    if (tracksSaved) {
        // Only now do the pages count as uploaded, in the record first.
        host->setLastUploadAddress(deviceSerial, lastPageRead.value(deviceSerial, host->getStartAddress(deviceSerial)));
        recordSaved = host->saveToDisk();
        if (recordSaved)
            host->addUploadedDevice(deviceSerial);
        else
            host->setLastUploadAddress(deviceSerial, host->getStartAddress(deviceSerial));
    }
    const qint64 needed = bytesNeeded.value(deviceSerial);
    lastPageRead.remove(deviceSerial);
    bytesNeeded.remove(deviceSerial);
    if (recordSaved) {
        emit uploadDone(deviceSerial, measurementID);
    } else {
        // Named while the folder is as the save found it.
        const QString folder = QueltoHelper::getInstance()->getDataPath();
        QString why = problemText(dataFolderState(folder, qMax<qint64>(needed, 1)).problem, folder);
        why += tr(": %1 of %2 tracks stored").arg(tracksStored).arg(tracks);
        if (tracksSaved)
            why += tr(", the measurement record not");
        // Nothing half stored stays: the device still holds all of it.
        cleanupAbortedUpload(deviceSerial, measurementID);
        storageFailed(deviceSerial, measurementID, why + tr("; the device's data is kept"));
    }
    removeFromActiveUploads(deviceSerial, measurementID);
    refreshDeviceState(deviceSerial, measurementID);
}

void UploadController::removeFromActiveUploads(qulonglong deviceSerial, qulonglong measurementID)
{
    qCDebug(quTiming).noquote() << "Upload took " << timing.elapsed() << " ms";
    auto it = activeUploads.find(deviceSerial);
    if (it == activeUploads.end() || it.value().measurementID != measurementID)
        return;
    completedUploads.insert(deviceSerial, upload{measurementID, 1.0f});
    activeUploads.erase(it);
    dataTransfers.remove(deviceSerial);
    CheckPendingUploads(deviceSerial);
}

void UploadController::refreshDeviceState(qulonglong deviceSerial, qulonglong measurementID)
{
    Q_UNUSED(measurementID)
    requestDeviceState(deviceSerial);
}

void UploadController::cleanupAbortedUpload(qulonglong deviceSerial, qulonglong measurementID)
{
    Measurement* host = measurementController ? measurementController->getMeasurementOnHostById(measurementID)
                                              : nullptr;
    if (host == nullptr)
        return;
    // Its partial data goes; the tracks of its set-up stay.
    host->discardUploadForDevice(deviceSerial);
}

void UploadController::cancelAllUploads(Measurement* measurement)
{
    emit abortAllUploadMessages();
    const QList<quint64> dropped = pendingUploads.uniqueKeys();
    pendingUploads.clear();
    // A running upload's transfer goes now, reporting its upload aborted.
    disposeAbortedTransfers();
    const quint64 id = measurement != nullptr ? measurement->getMeasurementID() : 0;
    const QList<quint64> serials = activeUploads.keys();
    for (quint64 serial : serials)
        removeFromActiveUploads(serial, id);
    // The closing report to come names the devices whose upload will not
    // come: cancelled is never reported as all done.
    if (progressReportTimer.isActive())
        for (quint64 serial : dropped)
            if (!abortedDevices.contains(serial))
                abortedDevices << serial;
}

void UploadController::disposeAbortedTransfers()
{
    // Left to its device's next answer, an aborted transfer that was still
    // queued was sent first, and one waiting for a silent device asked again
    // at every retry after the abort. They go now; a data transfer's going
    // reports its upload aborted and deletes what it had stored.
    QList<Message*> queued;
    for (auto it = scheduledMessageList.cbegin(); it != scheduledMessageList.cend(); ++it)
        for (Message* message : it.value())
            if (message->getController() == this && message->wantsToAbort())
                queued << message;
    for (Message* message : qAsConst(queued)) {
        removeScheduledMessage(message);
        message->disposalHook();
    }
    QList<Message*> waiting;
    for (auto it = activeMessageList.cbegin(); it != activeMessageList.cend(); ++it)
        for (Message* message : it.value())
            if (message->getController() == this && message->wantsToAbort())
                waiting << message;
    for (Message* message : qAsConst(waiting))
        removeActiveMessage(message);
}

// ---- flash maintenance ----------------------------------------------------------------------

void UploadController::getLastAddress()
{
    if (devManager == nullptr)
        return;
    for (quint64 serial : devManager->getConnectedDeviceSerials())
        queueOrRelease(new GetLastAddress(serial));
}

void UploadController::deleteAllDataBlocks()
{
    if (devManager == nullptr)
        return;
    for (quint64 serial : devManager->getConnectedDeviceSerials())
        queueOrRelease(new DeleteFlashBlock(serial, FlashAddress(0, 1, 0), FlashAddress(1, 4095, 0)));
}
