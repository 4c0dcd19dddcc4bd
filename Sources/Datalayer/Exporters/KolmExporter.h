#pragma once

#include "Datalayer/Exporters/Exporter.h"

class KolmKit;

// The files of one KOLM run: the left-foot and right-foot sensors and the
// kit's own track list (results and split marks), in one folder per run,
// with times and sample numbers counted from the run start.
class KolmExporter : public Exporter
{
    Q_OBJECT
public:
    KolmExporter(QObject* parent, Measurement* measurementToExport);

    // Lists the serials to export and reads the run values; answers how many
    // serials are listed (0 without a kit).
    int prepareExportedDevices(KolmKit* kitToExport);
    bool ExportAllTracks(quint64 DeviceSerial) override;

    QList<quint64> getDevicesToExport() const { return devicesToExport; }

protected:
    QString getExportFileName(quint64 DeviceSerial, quint16 trackID) override;
    QString getExportDirectory() override;
    void ExportMetaData(quint64 DeviceSerial, QString label) override;
    void outputVariantMapSample(quint32 trackID, QVariantMap map) override;
    QDateTime offsetSampleTime(QDateTime time) override;
    quint32 offsetSampleNumber(quint32 sampleNumber) override;
    void outputAdditionalColumnHeaders() override;
    void outputAdditionalColumnValues() override;
    void outputSampleNumber(quint32 sampleNumber) override;
    void outputSampleTime(quint32 sampleNumber) override;

    KolmKit* kit = nullptr;
    QList<quint64> devicesToExport;
    QDateTime runStart;
    QString runStartTime;
    QString runNumber;
    QString runDescription;

private:
    // The sample number of the run's "Start" mark, or -1 without marks.
    qint64 firstMarkSampleNumber();
    qint64 firstMark = -2; // not yet looked up
};
