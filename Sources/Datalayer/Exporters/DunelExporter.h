#pragma once

#include "Datalayer/Exporters/Exporter.h"

// The bed sensor's export: the force and movement tracks in sparse rows,
// under a short meta block of its own.
class DunelExporter : public Exporter
{
    Q_OBJECT
public:
    DunelExporter(QObject* parent, Measurement* measurementToExport);

    bool ExportAllTracks(quint64 device) override;

protected:
    void ExportMetaData(quint64 DeviceSerial, QString label) override;
};
