/*
 * Runs a live measurement: switches on the data streams of its devices, has the arriving bytes
 * parsed, saves at intervals and switches the streams off again. Starting picks one named device
 * or those from getCurrentLiveDevices and gives each a header parser and a stream parser. The
 * tracks found in the header go to the measurement controller, to AddLiveTrack here and to the
 * stream parser. Meanwhile one timer sends pings and another saves on a pool thread. Stopping ends
 * both timers, waits for a running save, saves once more and then retires the parsers.
 */
#include "Controller/LiveController.h"

#include "Communication/Messages/ParseHeader.h"
#include "Communication/Messages/ParseLiveStream.h"
#include "Communication/Messages/Queries.h"
#include "Communication/Messages/Requests.h"
#include "Controller/DeviceManager.h"
#include "Controller/MeasurementController.h"
#include "Datalayer/DecaKitModel.h"
#include "Datalayer/DecaPlace.h"
#include "Datalayer/DecaPlacesModel.h"
#include "Datalayer/Measurement.h"
#include "Datalayer/QueltoteDevice.h"
#include "Datalayer/TrackList.h"
#include "FirmwareCommon/FirmwareEnums.h"
#include "Helper.h"
#include "Log/LoggingCategories.h"
#include "QueltoHelper.h"

#include <QtConcurrent/QtConcurrentRun>

namespace {
QString hex(quint64 value)
{
    return QString::number(value, 16);
}

// Called from a pool thread as well as from the controller's own thread, so it touches nothing but
// the measurement. The callers make sure that two saves do not overlap.
void saveLiveMeasurement(Measurement* measurement)
{
    if (measurement == nullptr)
        return;
    measurement->saveToDisk();
    measurement->saveAllTrackLists();
}
} // namespace

LiveController::LiveController(DeviceManager* deviceManager, MeasurementController* measurements,
                               ProcessorController* processorController, QObject* parent)
    : AppController(deviceManager, measurements, parent)
    , processorController(processorController)
{
    // Pings go out every 10 s and saves are tried every 5 s. The timers are only prepared here;
    // startLiveStream starts them.
    streamKeepAliveTimer.setInterval(10000);
    connect(&streamKeepAliveTimer, &QTimer::timeout, this, &LiveController::sendStreamKeepAlive);
    measurementSaveTimer.setInterval(5000);
    connect(&measurementSaveTimer, &QTimer::timeout, this, &LiveController::saveStreamDataToMeasurement);
}

LiveController::~LiveController()
{
    streamKeepAliveTimer.stop();
    measurementSaveTimer.stop();
    // A save may still be running on the pool, and it must not outlast the controller. With no
    // save started yet, this returns at once.
    runningSave.waitForFinished();
}

// ---- start ------------------------------------------------------------------------------

void LiveController::startLiveStream(Measurement* measurement, QString deviceSerial)
{
    // A second start is ignored until stopLiveStream has cleared isRunning.
    if (measurement == nullptr || isRunning)
        return;
    // Must be set before any device is set up: getCurrentLiveDevices reads the device list from it
    // and setupLiveDevice its id.
    currentLiveMeasurement = measurement;
    isRunning = true;
    measurementSaveTimer.start();
    streamKeepAliveTimer.start();
    if (!deviceSerial.isEmpty()) {
        setupLiveDevice(Helper::quint64FromHexString(deviceSerial), true);
        return;
    }
    for (quint64 serial : getCurrentLiveDevices())
        setupLiveDevice(serial, true);
}

// Worked out anew at each call, for starting, pinging and stopping alike, so the answer follows
// the measurement and the selected place as they are at that moment.
QList<quint64> LiveController::getCurrentLiveDevices()
{
    QList<quint64> serials;
    Measurement* measurement = currentLiveMeasurement.data();
    if (measurement == nullptr)
        return serials;
    // For this type the devices come from the selected place, and only those in the anchor role
    // count. A missing model, place list or selection gives an empty list. Other types ask the
    // measurement controller.
    if (measurement->getMeasurementType() == int(QueltoHelper::FALDRIN)) {
        auto* model = qobject_cast<DecaKitModel*>(measurement->getKitInMeasurementModel());
        DecaPlacesModel* places = model != nullptr ? model->getPlacesModel() : nullptr;
        DecaPlace* place = places != nullptr ? places->getSelectedPlace() : nullptr;
        if (place == nullptr)
            return serials;
        for (QueltoteDevice* anchor : place->getAnchors()) {
            if (anchor != nullptr && anchor->getDeviceRole() == QueltoteDevice::ROLE_ANCHOR)
                serials << anchor->getSerial();
        }
        return serials;
    }
    if (measurementController != nullptr)
        serials = measurementController->getDeviceSerialsInMeasurement(measurement->getMeasurementID());
    return serials;
}

void LiveController::setupLiveDevice(quint64 deviceSerial, bool streamTimeout)
{
    QueltoteDevice* device = devManager != nullptr ? devManager->getDeviceBySerial(deviceSerial) : nullptr;
    if (device == nullptr) {
        qCWarning(quLive).noquote() << "Did not find device for live setup: " + hex(deviceSerial) + ", aborting.";
        return;
    }
    const quint64 measurementId = currentLiveMeasurement ? currentLiveMeasurement->getMeasurementID() : 0;
    auto* header = new LiveStreamParseHeader(deviceSerial);
    auto* stream = new ParseLiveStream(deviceSerial, measurementId);
    qCDebug(quLive) << " headerParser generated: " << header;
    qCDebug(quLive) << " Parse livestream generated " << stream;

    // Qt calls the slots of a signal in the order they were connected. The measurement controller
    // comes first, so that it has handled the track before AddLiveTrack looks for it.
    connect(header, &ParseHeader::DeviceTrackFound, measurementController, &MeasurementController::DeviceTrackFound);
    connect(header, &ParseHeader::DeviceTrackFound, this, &LiveController::AddLiveTrack);
    connect(header, &ParseHeader::deviceTracksComplete, measurementController,
            &MeasurementController::trackListComplete);
    connect(header, &ParseHeader::BaseFrequencyFound, measurementController,
            &MeasurementController::BaseFrequencyFound);
    // The parsers live on the parse thread but parse on this one, header
    // first: the stream parser must know its tracks before the frames that
    // follow the header in the same bytes, so it is told directly (under
    // its own lock).
    stream->cutAtDisposal(connect(measurementController, &MeasurementController::DeviceTrackListChanged, stream,
                                  &ParseDataStream::DeviceTrackListChanged, Qt::DirectConnection));
    // Left automatic, this connection would be queued, since the receiver belongs to another
    // thread than the one that emits.
    stream->cutAtDisposal(connect(header, &ParseHeader::DeviceTrackFound, stream, &ParseDataStream::headerTrackFound,
                                  Qt::DirectConnection));
    stream->cutAtDisposal(connect(header, &ParseHeader::deviceTracksComplete, stream,
                                  &ParseDataStream::headerTracksComplete, Qt::DirectConnection));

    // Both parsers listen before any message that switches the stream on is queued, so the first
    // bytes, which carry the header, are not missed.
    addListeningMessage(header);
    addListeningMessage(stream);
    // Kept by serial so that stopDeviceLiveStream can find and retire them.
    parseHeaderMessages.insert(deviceSerial, header);
    parseStreamMessages.insert(deviceSerial, stream);

    // Over WiFi the device must first be asked which interfaces it has. The choice of source then
    // follows in chooseWifiLivestreamSource when the answer arrives.
    if (device->getWifiConnected()) {
        auto* query = new GetConnectedInterfaces(deviceSerial);
        connect(query, &GetConnectedInterfaces::gotConnectedInterfaces, this,
                &LiveController::chooseWifiLivestreamSource);
        queueOrRelease(query);
        return;
    }
    // USB wins when both links are up; just one source is switched on.
    if (device->getUsbConnected()) {
        queueOrRelease(new SetFeature(deviceSerial, INDEX_FEATURE_LIVE_USB, true));
    } else if (device->getBtConnected()) {
        queueOrRelease(new SetFeature(deviceSerial, INDEX_FEATURE_LIVE_BT, true));
    } else {
        qCCritical(quData).noquote() << "Livecontroller can not start any live stream on device " + hex(deviceSerial);
        return;
    }
    queueOrRelease(new SetFeature(deviceSerial, INDEX_FEATURE_STREAM_TIMEOUT, streamTimeout));
}

void LiveController::chooseWifiLivestreamSource(qulonglong deviceSerial, uchar connectedInterfaces)
{
    // Bit 0 is tested before bit 1, so one source at most is started: 0x03 gives USB, 0x02 gives
    // Bluetooth, and 0x00 or 0x04 gives only the log line.
    if (connectedInterfaces & 0x01)
        queueOrRelease(new SetFeature(deviceSerial, INDEX_FEATURE_LIVE_USB, true));
    else if (connectedInterfaces & 0x02)
        queueOrRelease(new SetFeature(deviceSerial, INDEX_FEATURE_LIVE_BT, true));
    else
        qCCritical(quData).noquote() << "Livecontroller can not start any live stream on device " + hex(deviceSerial);
}

// Creates no track itself. It checks that the announced track is in the measurement's list and
// then writes both to disk at once, instead of leaving them to the next timed save.
void LiveController::AddLiveTrack(qulonglong deviceSerial, qulonglong measurementId, ushort trackID, uchar dataWidth,
                                  ushort downSampling, uchar configIndex)
{
    Q_UNUSED(dataWidth)
    Q_UNUSED(downSampling)
    Q_UNUSED(configIndex)
    TrackList* list = measurementController ? measurementController->getTrackList(measurementId, deviceSerial)
                                            : nullptr;
    if (list == nullptr) {
        qCCritical(quData).noquote() << " TrackList for device :" + hex(deviceSerial)
                                            + " not found in measurement: " + hex(measurementId);
        return;
    }
    if (list->getTrackById(trackID, false) == nullptr) {
        // Ids are logged in hex, so track 16 appears as "10".
        qCCritical(quData).noquote() << " Track:" + hex(trackID) + "  for device :" + hex(deviceSerial)
                                            + " not found in measurement: " + hex(measurementId);
        return;
    }
    list->saveToDisk();
    // measurementController cannot be null here: without it there is no list, and the method has
    // returned above.
    if (Measurement* measurement = measurementController->getMeasurementOnHostById(measurementId))
        measurement->saveToDisk();
}

// ---- keeping alive and saving ---------------------------------------------------------------

void LiveController::sendStreamKeepAlive()
{
    // The measurement pointer turns null when the measurement is deleted, and the pings then end.
    if (currentLiveMeasurement.isNull())
        return;
    for (quint64 serial : getCurrentLiveDevices())
        queueOrRelease(new StreamPing(serial));
}

void LiveController::saveStreamDataToMeasurement()
{
    // One save at a time: a slow disk must not pile them up.
    if (runningSave.isRunning())
        return;
    // A tick that comes during a running save is dropped, not queued; a later save or the final
    // one in stopLiveStream covers its data.
    QPointer<Measurement> measurement = currentLiveMeasurement;
    if (measurement.isNull())
        return;
    Measurement* target = measurement.data();
    // The future must be kept in the member, because the check above and the waits in
    // stopLiveStream and the destructor go by it.
    runningSave = QtConcurrent::run([target] { saveLiveMeasurement(target); });
}

// Saves on the calling thread and returns when the save is done, which stopLiveStream relies on
// for its final save.
void LiveController::parallelSaveStreamData()
{
    saveLiveMeasurement(currentLiveMeasurement.data());
}

// ---- stop -----------------------------------------------------------------------------------

void LiveController::stopLiveStream(QString deviceSerial)
{
    if (currentLiveMeasurement.isNull())
        return;
    // Allows a new start. currentLiveMeasurement is left set, since getCurrentLiveDevices still
    // needs it below.
    isRunning = false;
    streamKeepAliveTimer.stop();
    measurementSaveTimer.stop();
    // The pool's save must not write beside the final one.
    runningSave.waitForFinished();
    parallelSaveStreamData();
    if (!deviceSerial.isEmpty()) {
        stopDeviceLiveStream(Helper::quint64FromHexString(deviceSerial));
        return;
    }
    for (quint64 serial : getCurrentLiveDevices())
        stopDeviceLiveStream(serial);
}

// take() gives null for a serial that was not set up or was already stopped, and the stored
// pointers turn null when a parser has been deleted, so both cases pass quietly.
void LiveController::stopDeviceLiveStream(quint64 deviceSerial)
{
    // Retired here, disposed of by the base at the device's next chunk.
    if (QPointer<LiveStreamParseHeader> header = parseHeaderMessages.take(deviceSerial))
        header->setDone(true);
    if (QPointer<ParseLiveStream> stream = parseStreamMessages.take(deviceSerial))
        stream->setDone(true);
    // Both sources are switched off because the one chosen at the start is not remembered. The
    // signal is connected before queueing so that its completion is not missed.
    auto* usbOff = new SetFeature(deviceSerial, INDEX_FEATURE_LIVE_USB, false);
    connect(usbOff, &Message::messageDone, this, &LiveController::streamStopped);
    queueOrRelease(usbOff);
    queueOrRelease(new SetFeature(deviceSerial, INDEX_FEATURE_LIVE_BT, false));
}

void LiveController::streamStopped(qulonglong deviceSerial)
{
    qCDebug(quLive) << " LiveController, stream stopped, clearing buffers...";
    // Done when the switch-off message has finished rather than when it is queued, since stream
    // bytes may still come in until then.
    if (devManager != nullptr)
        devManager->clearDeviceDataBuffers(deviceSerial);
}
