#pragma once

#include "Datalayer/Exporters/Exporter.h"

#include <QHash>

class DecaKit;
class QueltoteDevice;

// The football export: one file per player kit (the tracks kept under the
// kit id), one per tag of each player and one per anchor of the selected
// pitch, all in the exports folder, written on the calling thread.
class DecaExporter : public Exporter
{
    Q_OBJECT
public:
    DecaExporter(QObject* parent, Measurement* measurementToExport);

    void exportAll();
    void exportPlayer(DecaKit* player);
    QString FileNameFromAnchor(QueltoteDevice* anchor);

protected:
    QString getExportFileName(quint64 DeviceSerial, quint16 trackID) override;

private:
    // The name part of a player's or a tag's file: with the kit id or the
    // tag serial where another file of this export would get the same name.
    QString playerFileName(DecaKit* player);
    QString tagFileName(DecaKit* player, QueltoteDevice* tag);
    QHash<QString, int> plannedNames; // name part -> files of this export that would get it
};
