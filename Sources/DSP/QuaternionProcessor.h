#pragma once

#include "DSP/Processor.h"

#include <QList>

// The orientation of every device of a measurement as a quaternion track,
// one sample per sample number of the accelerometer, from Madgwick's
// gradient-descent filter or Mahony's complementary filter (attribute
// "quatAlgo"). The gyroscope offsets are removed and the magnetometer
// compensated by two common processors run on the device first.
//
// The filter state lives in the object: the quaternion starts anew for each
// device, the Mahony integral terms only at construction, so they carry over
// from one device (and one run) to the next. Two runs of one object at the
// same time would share that state; nothing starts them so.
class QuaternionProcessor : public Processor
{
    Q_OBJECT

public:
    QuaternionProcessor();
    ~QuaternionProcessor() override;

public slots:
    void startProcessing() override;

public:
    QString SetupIdentifier() override;
    QString AppIdentifier() override;

    void calcDeviceQuaternions(quint64 device);

    void MadgwickAHRSupdate(double gx, double gy, double gz, double ax, double ay, double az, double mx, double my,
                            double mz);
    void MadgwickAHRSupdateIMU(double gx, double gy, double gz, double ax, double ay, double az);
    void MahonyAHRSupdate(double gx, double gy, double gz, double ax, double ay, double az, double mx, double my,
                          double mz);
    void MahonyAHRSupdateIMU(double gx, double gy, double gz, double ax, double ay, double az);
    double invSqrt(double x);

    // The raw tracks a device needs before anything is computed for it.
    static const QList<int> neededQuatTracks;

    // Filter state and gains, in declaration order.
    double GyroMeasError;
    double beta;
    double sampleFreq = 0.0;
    double twoKp = 20.0;
    double twoKi = 10.0;
    double integralFBx = 0.0;
    double integralFBy = 0.0;
    double integralFBz = 0.0;
    double q0 = 1.0;
    double q1 = 0.0;
    double q2 = 0.0;
    double q3 = 0.0;

private:
    // Adds beta times the normalised gradient to the rate of change; a
    // gradient of length 0 (nothing to correct) leaves the rate as it is.
    void applyGradient(double s0, double s1, double s2, double s3, double* qDot);
    void integrateRate(const double* qDot);
    // Mahony's filter: the error's proportional and integral feedback into
    // the rates, then the rates integrated into the attitude.
    void mahonyFeedback(double halfex, double halfey, double halfez, double* gx, double* gy, double* gz);
    void mahonyIntegrate(double gx, double gy, double gz);
    void normaliseQuaternion();
};
