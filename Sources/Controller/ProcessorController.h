#pragma once

#include <QFuture>
#include <QObject>
#include <QString>

// Runs the signal processors over measurements and kits. For now it holds the
// version table the kits compare their processed versions with.
class ProcessorController : public QObject
{
    Q_OBJECT
public:
    // The processor ids (the screens know them as "Processors" of
    // "ProcessorEnum" 1.0).
    enum AvailabeProcessors : quint16 {
        KKolmProcessor = 257,
        KMerlaProcessor = 1536,
        KDecaProcessor = 1792,
        KQuaternionProcessor = 2048,
        KQuaternionProcessorMahony = 2049,
        KQuaternionProcessorMadgwick = 2050,
        KCommonProcessor = 2304,
        KMagnetoCalibrationProcessor = 2305,
        KMagnetoCompensationProcessor = 2306,
        KMagnetoMagnitudeProcessor = 2307,
        KAccelerometerEarthReferenced = 2308,
        KMagnetometerEarthReferenced = 2309,
        KEarthReferencedAndCompensated = 2310,
        KCountTags = 2311,
        KDecaSpeed = 2312,
        KSprintsDetection = 2313,
        KGonioMetry = 2314,
        KStrideLength = 2320,
        KGyroCompensatedProcessor = 2330,
        KFootballProcessor = 2560,
        KFootball = 2561,
        KSpeedEst = 2562,
        KFootballUnify = 2563,
        KFootballPasses = 2564,
    };
    Q_ENUM(AvailabeProcessors)

    explicit ProcessorController(QObject* parent = nullptr);
    ~ProcessorController() override;

    // The version of a processor id; 0 for an id without a version.
    static double getProcessorVersion(int id);

public slots:
    // No processing run exists yet: this logs the request and starts
    // nothing; the future is finished and cancelled.
    QFuture<void> processMeasurement(quint64 measurementId, quint16 processorId, bool liveMode = false,
                                     bool forceProcess = false, QString kitString = QString());

signals:
    void allProcessingsFinished();
};
