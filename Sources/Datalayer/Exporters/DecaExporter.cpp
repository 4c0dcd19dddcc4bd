/*
 * Builds the football export on the base exporter's single-file path. For each file the code sets
 * ExportFileName and the black list, then calls ExportAllTracksToSingleCSV, which asks for the
 * name again through the getExportFileName override. Both members are therefore shared state that
 * must be right before that call. exportAll counts the player and tag names first, then writes the
 * players with their tags, and last the anchors of the selected place.
 */
#include "Datalayer/Exporters/DecaExporter.h"

#include "Datalayer/DecaKit.h"
#include "Datalayer/DecaKitModel.h"
#include "Datalayer/DecaPlace.h"
#include "Datalayer/DecaPlacesModel.h"
#include "Datalayer/Measurement.h"
#include "Datalayer/QueltoteDevice.h"
#include "Datalayer/Track.h"
#include "Helper.h"
#include "Log/LoggingCategories.h"
#include "QueltoHelper.h"

#include <QDebug>

namespace {

// The tracks a tag file may hold; whatever else was recorded for the tag stays out. Player and
// anchor files run with an empty black list instead and take all tracks of their id.
const QList<Track::TrackIDs> kTagTracks{Track::MPU9250_ACC_X_RAW,
                                        Track::MPU9250_ACC_Y_RAW,
                                        Track::MPU9250_ACC_Z_RAW,
                                        Track::MPU9250_MAG_X_RAW,
                                        Track::MPU9250_MAG_Y_RAW,
                                        Track::MPU9250_MAG_Z_RAW,
                                        Track::DW1000_TOA,
                                        Track::DW1000_3DPOSITION_MEDIAN_ALL_REF,
                                        Track::DW1000_3DPOSITION_SMOOTH_MEDIAN,
                                        Track::DW1000_3DPOSITION_SMOOTH_MEDIAN_AVG,
                                        Track::MAG_X_COMP,
                                        Track::MAG_Y_COMP,
                                        Track::MAG_Z_COMP,
                                        Track::FOOTBALL_BALL_CONTACT_INDEX};

// qobject_cast answers null for a null kit and for a kit of another type, so the list holds no
// null entries and exportAll can use them unchecked.
QList<DecaKit*> playersOf(Measurement* measurement)
{
    QList<DecaKit*> players;
    for (const quint64 id : measurement->getKitIDsInMeasurement()) {
        if (auto* player = qobject_cast<DecaKit*>(measurement->getKit(id)))
            players.append(player);
    }
    return players;
}

} // namespace

DecaExporter::DecaExporter(QObject* parent, Measurement* measurementToExport)
    : Exporter(parent, measurementToExport)
{
    // The width matters when fixed-width export is on. Three decimals turn 1.23456 into 1.235.
    exportFieldWidth = 50;
    decimalPlaces = 3;
}

// Both arguments are ignored: what tells the files apart is the ExportFileName set last.
// Sanitizing comes after the joining, so it covers the measurement label too.
QString DecaExporter::getExportFileName(quint64 DeviceSerial, quint16 trackID)
{
    Q_UNUSED(DeviceSerial)
    Q_UNUSED(trackID)
    return Helper::SanitizeFileName(measurementToExport->getLabel() + QStringLiteral("_") + ExportFileName);
}

QString DecaExporter::FileNameFromAnchor(QueltoteDevice* anchor)
{
    return anchor ? anchor->getDeviceLabel() : QString();
}

QString DecaExporter::playerFileName(DecaKit* player)
{
    const QString name = QueltoHelper::FileNameFromPlayer(player);
    // Looked up under the sanitized name, the same key exportAll counts by, so two names that
    // become equal through sanitizing count as a clash. With a count of 2, the kit with id 255
    // gets "_ff" added. Before the first exportAll the table is empty, value() answers 0 and the
    // name stays plain.
    if (plannedNames.value(Helper::SanitizeFileName(name)) > 1)
        return name + QStringLiteral("_") + QString::number(player->getID(), 16);
    return name;
}

QString DecaExporter::tagFileName(DecaKit* player, QueltoteDevice* tag)
{
    const QString name = QueltoHelper::FileNameFromPlayerAndTag(player, tag);
    // Tags share the table with the players, so a tag name equal to a player's name is told apart
    // as well.
    if (plannedNames.value(Helper::SanitizeFileName(name)) > 1)
        return name + QStringLiteral("_") + QString::number(tag->getSerial(), 16);
    return name;
}

void DecaExporter::exportAll()
{
    if (!measurementToExport)
        return;
    const QList<DecaKit*> players = playersOf(measurementToExport);
    // Every name is known before the first file is written: files that
    // would share a name are told apart rather than replace each other.
    plannedNames.clear();
    for (DecaKit* player : players) {
        ++plannedNames[Helper::SanitizeFileName(QueltoHelper::FileNameFromPlayer(player))];
        for (QueltoteDevice* tag : player->getTags()) {
            if (tag)
                ++plannedNames[Helper::SanitizeFileName(QueltoHelper::FileNameFromPlayerAndTag(player, tag))];
        }
    }
    for (DecaKit* player : players)
        exportPlayer(player);

    auto* kitModel = qobject_cast<DecaKitModel*>(measurementToExport->getKitInMeasurementModel());
    DecaPlacesModel* places = kitModel ? kitModel->getPlacesModel() : nullptr;
    DecaPlace* place = places ? places->getSelectedPlace() : nullptr;
    // A place can only come from a kit model, so past this check kitModel is not null either and
    // is used unchecked below. The player files are already written when this returns.
    if (!place) {
        qCDebug(quData).noquote() << " No pitch selected for the export: no anchor files";
        return;
    }
    qDebug().noquote() << " places model in exporter is a kit in measurement?: "
                              + QString(kitModel->getIsKitsInMeasurement() ? "true" : "false");
    const QSizeF size = place->getDecaPlaceSize();
    qDebug().noquote().nospace() << "Place to export size is: " << size;
    // Runs before getAnchors, so the loop goes over the anchors as they stand after the update.
    kitModel->updatePlaceDevices(place);
    for (QueltoteDevice* anchor : place->getAnchors()) {
        if (!anchor)
            continue;
        qDebug().noquote() << " Exporter uses anchor saved in: " + anchor->getAbsoluteFileName();
        if (anchor->getDeviceRole() != QueltoteDevice::ROLE_ANCHOR)
            continue;
        BlackListedTracks.clear();
        ExportFileName = FileNameFromAnchor(anchor);
        ExportAllTracksToSingleCSV(anchor->getSerial());
        emit exportDone(measurementToExport, anchor->getSerial());
    }
}

void DecaExporter::exportPlayer(DecaKit* player)
{
    if (!player)
        return;
    BlackListedTracks.clear();
    const QList<QueltoteDevice*> tags = player->getTags();
    qCDebug(quData).noquote() << "Exporting player: " + player->getName();
    ExportFileName = playerFileName(player);
    qCDebug(quData).noquote() << "Exporting to file: " + ExportFileName;
    ExportAllTracksToSingleCSV(player->getID());
    emit exportDone(measurementToExport, player->getID());
    for (QueltoteDevice* tag : tags) {
        if (!tag)
            continue;
        ExportFileName = tagFileName(player, tag);
        qCDebug(quData).noquote() << "Exporting to file: " + ExportFileName;
        // This blocks every track of the tag, then the loop lifts the block from kTagTracks. An id
        // the tag has no track for is not in the list, and removing it does nothing.
        addAllTracksToBlackList(tag->getSerial());
        for (const Track::TrackIDs id : kTagTracks)
            removeOneBlacklistedTrack(quint32(id));
        ExportAllTracksToSingleCSV(tag->getSerial());
        // Leaves no tag's blocks behind for an export that follows.
        BlackListedTracks.clear();
        emit exportDone(measurementToExport, tag->getSerial());
    }
}
