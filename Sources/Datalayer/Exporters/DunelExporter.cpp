/*
 * Narrows the base export to three force and movement tracks. The override blocks all tracks of
 * the device, lifts the block where there are samples and hands over to the base, which calls
 * ExportMetaData here for the head of the file.
 */
#include "Datalayer/Exporters/DunelExporter.h"

#include "Datalayer/Measurement.h"
#include "Datalayer/Track.h"
#include "Datalayer/TrackList.h"
#include "QueltoHelper.h"

namespace {
const QString kLineEnd = QStringLiteral("\r\n");
}

DunelExporter::DunelExporter(QObject* parent, Measurement* measurementToExport)
    : Exporter(parent, measurementToExport)
{
    mode = EXPORT_SPARSE;
}

bool DunelExporter::ExportAllTracks(quint64 device)
{
    // Has to come first, since it rebuilds the black list from nothing and would undo the
    // exceptions made below.
    addAllTracksToBlackList(device);
    TrackList* list = measurementToExport ? measurementToExport->getTrackListConst(device) : nullptr;
    for (const Track::TrackIDs id :
         {Track::PWL_FORCE_MEAN, Track::PWL_IRRELEVANT_MOVEMENTS, Track::PWL_RELEVANT_MOVEMENTS})
        RemoveTrackFromBlackListIfExists(list, quint16(id));
    return Exporter::ExportAllTracks(device);
}

void DunelExporter::ExportMetaData(quint64 DeviceSerial, QString label)
{
    Q_UNUSED(DeviceSerial)
    QueltoHelper* helper = QueltoHelper::getInstance();
    write(helper->nameHostSoftware() + QStringLiteral(" Export: ") + separator + label + kLineEnd);
    write(QStringLiteral("Program Version:") + separator + helper->buildDateHostSoftware() + QStringLiteral(" ")
          + kLineEnd);
    write(QStringLiteral("Measurement Name:") + separator + measurementToExport->getLabel() + kLineEnd);
    // zonedTimeCells gives a date cell and a zone cell, so a set time makes this line three
    // columns wide.
    write(QStringLiteral("Start Time:") + separator + zonedTimeCells(measurementToExport->getStartTime()) + kLineEnd);
    write(QStringLiteral("Stop Time:") + separator + zonedTimeCells(measurementToExport->getStopTime()) + kLineEnd);
    write(kLineEnd);
}
