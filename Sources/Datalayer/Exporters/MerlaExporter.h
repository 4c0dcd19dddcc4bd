#pragma once

#include "Datalayer/Exporters/Exporter.h"

class Kit;
class MerlaKit;

// The files of one processed MERLA kit: raw 64 Hz files of its sensors, the
// 2-second and 60-second files and the daily report, each kind in its own
// sub-folder of one export folder per export; and, from an exporter without
// a kit, the measurement's "statistics.csv".
class MerlaExporter : public Exporter
{
    Q_OBJECT
public:
    enum ExportType { RawData = 0, TwoSecondsFile = 1, MinutesFile = 2, DailyReportFile = 3 };
    Q_ENUM(ExportType)

    MerlaExporter(QObject* parent, Measurement* measurementToExport);

    // Keeps a MERLA kit, none for any other. Also decides, from the
    // measurement's kit list, whether the kit's name is shared with another
    // kit, so that parallel exports never write one file.
    void setKit(Kit* kitToExport);
    void setExportDateTime(QDateTime dateTime);

    bool ExportAllTracks(quint64 hipSerial) override;
    bool ExportRawDataFile(quint64 DeviceSerial);
    bool Export2sFile(quint64 DeviceSerial);
    bool Export60sFile(quint64 DeviceSerial);
    bool ExportDailyReportFile(quint64 DeviceSerial);
    void exportMeasurementStatistics();

protected:
    QString getExportFileName(quint64 DeviceSerial, quint16 trackID) override;
    QString getExportDirectory() override;
    void ExportMetaData(quint64 DeviceSerial, QString label) override;
    void findMinMaxSampleNumber(quint32 trackNumber) override;
    void outputAdditionalColumnHeaders() override;
    void outputAdditionalColumnValues() override;

    // The statistics exporter never sets a kind: a defined one keeps the
    // sub-folder lookup from reading an unset value.
    ExportType type = RawData;
    MerlaKit* kit = nullptr;
    bool export64HzRawData = false;
    bool export2sRawData = true;
    bool export60sData = true;
    bool exportDailyReport = true;
    QDateTime exportDateTime;

private:
    // The folder all kinds of one export share.
    QString exportBaseDirectory();
    bool exportKind(quint64 DeviceSerial, EXPORT_MODE rowMode, const QString& metaLabel, int step);
    QString kitFileName; // the kit's name, with its id when another kit shares it
};
