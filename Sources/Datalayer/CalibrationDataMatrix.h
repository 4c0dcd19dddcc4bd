#pragma once

#include "Datalayer/Storable.h"

#include <QFileInfoList>

// The stored result of one magnetometer calibration of one device: the
// ellipsoid fitted to the device's magnetometer samples of one measurement.
// One record per measurement and device in the session's calibration folder.
class CalibrationDataMatrix : public Storable
{
    Q_OBJECT
public:
    struct calibrationMatrixElipsoid
    {
        double e_center[3];
        double e_radii[3];
        double e_eigenvecs[9];
        double e_algebraic[9];
    };

    CalibrationDataMatrix();
    CalibrationDataMatrix(quint64 MeasurementId, quint64 DeviceSerial, calibrationMatrixElipsoid matrix);

    void getCenter(double (&center)[3]);
    void getRadii(double (&radii)[3]);
    void getEigenVecs(double (&eigenVecs)[9]);
    void debugPrint();

    QString displayName() const override;
    QString generateFileName() override;
    QString storagePath() override;
    QString entityName() override;
    QString fileEnding() override;
    bool tryLoadFromStream(QDataStream& stream, bool replaceOwnValues, Storable** createdStorable) override;
    QDataStream& saveToStream(QDataStream& stream) override;

    // The records of one device in the calibration folder, newest modification
    // first. A record belongs to the device when the serial field of its stem
    // (the text after the last "_") equals the serial exactly: a plain name
    // suffix match would hand serial ab the records of serial 1ab.
    static QFileInfoList recordsOfDevice(quint64 DeviceSerial);

signals:
    void loadedCalibrationDataMatrixFromDisk(CalibrationDataMatrix* calibrationDataMatrix);

private:
    // Reads the record into this object; fields read before a failure stay.
    void readRecord(QDataStream& stream);

    QString Name;
    quint64 MeasurementId = 0;
    quint64 DeviceSerial = 0;
    calibrationMatrixElipsoid matrix{};
};
