// QueltoHelper: the parser registry and the lookups that need a measurement
// or a stored record.
#include "QueltoHelper.h"

#include "Communication/Messages/ParseDataStream.h"
#include "Controller/MeasurementController.h"
#include "Datalayer/CalibrationDataMatrix.h"
#include "Datalayer/DecaKit.h"
#include "Datalayer/FlashAddress.h"
#include "Datalayer/Measurement.h"
#include "Datalayer/QueltoteDevice.h"
#include "Datalayer/Track.h"
#include "Datalayer/TrackList.h"
#include "Log/LoggingCategories.h"

#include <QDateTime>
#include <QDebug>
#include <QFileInfo>
#include <QMutexLocker>

namespace {
// Both numbers are unpadded hexadecimal, so the separator is what keeps pairs apart: (0x1, 0x23)
// gives "1_23" and (0x12, 0x3) gives "12_3", where plain joining would give "123" for both.
QString parseStreamKey(quint64 measurementId, quint64 deviceSerial)
{
    return QString::number(measurementId, 16) + QLatin1Char('_') + QString::number(deviceSerial, 16);
}
} // namespace

void QueltoHelper::setHostMeasurementLookup(HostMeasurementLookup lookup)
{
    hostMeasurementLookup.store(lookup);
}

void QueltoHelper::setDecaTagLookup(DecaTagLookup lookup)
{
    decaTagLookup.store(lookup);
}

// A lookup that is set decides alone: its null result is returned as it is, without asking the
// controller. Each atomic is loaded once into a local, so the pointer tested is the pointer called
// even if a setter runs in between.
Measurement* QueltoHelper::getHostMeasurementById(quint64 measurementId)
{
    const HostMeasurementLookup lookup = hostMeasurementLookup.load();
    if (lookup)
        return lookup(measurementId);
    MeasurementController* controller = measurementController.load();
    return controller ? controller->getMeasurementOnHostById(measurementId) : nullptr;
}

// The lock covers search, creation and hand-over, so two threads asking for the same pair get one
// parser. The mutex is not recursive, so nothing called below may come back to this registry or
// delete the track list on this thread.
ParseDataStream* QueltoHelper::getParseDataStream(quint64 measurementId, quint64 deviceSerial)
{
    const QString key = parseStreamKey(measurementId, deviceSerial);
    QMutexLocker locker(&deviceParseDataStreamMutex);
    if (ParseDataStream* existing = deviceParseDataStream.value(key))
        return existing;

    auto* parser = new ParseDataStream(deviceSerial, measurementId);
    // Made on the asking thread, which may be an upload walker's that ends
    // with its upload; the helper's thread lasts, so a later deletion of the
    // parser is carried out.
    if (parser->thread() != thread())
        parser->moveToThread(thread());
    // Registered before the measurement is looked up, so a parser that gets no list here is still
    // the one later requests return.
    deviceParseDataStream.insert(key, parser);

    Measurement* measurement = getHostMeasurementById(measurementId);
    if (measurement == nullptr)
        return parser; // without tracks until the measurement's owner hands it a list
    TrackList* list = measurement->getTrackList(deviceSerial);
    if (list == nullptr)
        return parser;
    parser->DeviceTrackListChanged(deviceSerial, measurementId, list);
    // Unloading the measurement's data deletes this list and its tracks:
    // the parser built on it goes with it, so that the next request builds
    // one on the list the measurement has then.
    connect(
        list, &QObject::destroyed, this,
        [this, key, parser] {
            // The direct connection runs this on the deleting thread, inside the list's
            // destruction. A queued call would leave a gap in which a request could still get the
            // parser of a dead list.
            QMutexLocker guard(&deviceParseDataStreamMutex);
            // After clearDeviceDataStreams the key may be absent or belong to a newer parser. The
            // captured pointer may then be dangling, so it is only compared, not dereferenced,
            // until it matches.
            if (deviceParseDataStream.value(key) != parser)
                return;
            deviceParseDataStream.remove(key);
            qCDebug(quData).noquote() << " parse stream dropped with its track list: " << key;
            parser->deleteLater();
        },
        Qt::DirectConnection);
    return parser;
}

void QueltoHelper::clearDeviceDataStreams()
{
    QMutexLocker locker(&deviceParseDataStreamMutex);
    // Deletion is posted to the thread the parsers live in, while the entries vanish at once under
    // the lock, so a following request builds a new parser.
    for (ParseDataStream* parser : qAsConst(deviceParseDataStream))
        parser->deleteLater();
    deviceParseDataStream.clear();
}

CalibrationDataMatrix* QueltoHelper::getLatestCalibration(quint64 deviceSerial, QDateTime* dateTime)
{
    // Created before the search, so the caller has a record to delete on every path. Without
    // files, dateTime keeps the value the caller gave it.
    auto* record = new CalibrationDataMatrix();
    const QFileInfoList files = CalibrationDataMatrix::recordsOfDevice(deviceSerial);
    if (files.isEmpty())
        return record;
    // Taking the first entry relies on recordsOfDevice listing the newest file first.
    const QFileInfo& newest = files.first();
    if (dateTime != nullptr)
        *dateTime = newest.lastModified();
    record->loadManualFromDisk(newest.absoluteFilePath());
    return record;
}

quint64 QueltoHelper::decaTagIdToDeviceSerial(quint64 measurementId, quint8 tagId)
{
    Measurement* measurement = getHostMeasurementById(measurementId);
    if (measurement == nullptr)
        return 0;
    const DecaTagLookup lookup = decaTagLookup.load();
    return lookup ? lookup(measurement, tagId) : DecaKit::tagSerialForAddress(measurement, tagId);
}

void QueltoHelper::clearTrackSamples(Track* track)
{
    if (track != nullptr)
        track->clearSamples();
}

quint32 QueltoHelper::getAbsolutePagesNumberFromAddress(FlashAddress address)
{
    // Page 3, block 2, lun 0 gives 4 + 192 + 262144 = 262340. With pages 0 to 63 the count runs on
    // across blocks: page 63 of block 0 adds 64 + 64 = 128, page 0 of block 1 adds 1 + 128 = 129.
    // The added ones form a constant offset that cancels in a difference.
    return quint32(address.getPage() + 1) + quint32(address.getBlock() + 1) * 64u
           + (quint32(address.getLun() + 1) << 18);
}

QString QueltoHelper::FileNameFromPlayer(DecaKit* player)
{
    return player ? player->getPlayerName() : QString();
}

QString QueltoHelper::FileNameFromPlayerAndTag(DecaKit* player, QueltoteDevice* tag)
{
    // Without a player the name is empty, so a left shin tag then yields just "-LeftShin".
    QString name = FileNameFromPlayer(player);
    if (tag == nullptr)
        return name;
    switch (tag->getDevicePosition()) {
    case QueltoteDevice::HUMAN_POS_LEFT_SHIN:
        return name + QStringLiteral("-LeftShin");
    case QueltoteDevice::HUMAN_POS_RIGHT_SHIN:
        return name + QStringLiteral("-RightShin");
    default:
        return name;
    }
}
