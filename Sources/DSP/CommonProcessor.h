#pragma once

#include "DSP/KernelProcessor.h"

#include <QVector3D>

class QQuaternion;

// Runs one of the inertial-sensor operations that no edition owns, chosen
// by its attribute "ProcessorId": magnetometer calibration and compensation,
// the ideal magnetometer sphere, magnitudes, earth-referenced tracks, the
// gyroscope offset removal, tag counts, UWB speed and sprints, joint angles
// and ground contact.
class CommonProcessor : public KernelProcessor
{
    Q_OBJECT

public:
    CommonProcessor();
    ~CommonProcessor() override;

public slots:
    void startProcessing() override;

public:
    QString SetupIdentifier() override;
    QString AppIdentifier() override;

    bool calcGoniometry(QList<quint64> deviceSerials);
    bool calcGyroCompensated(quint64 deviceSerial);
    void calcOffsettedTrack(Track* input, Track* output, double offset);
    void generateIdealMagnetoSphere(quint64 deviceSerial);
    QVector3D smallestDiff(QVector3D vec1, QVector3D vec2);

    // Joint angles from the Madgwick orientation tracks
    // (CommonProcessorJointAngles.cpp).
    bool anglesBetweenSensors(quint64 Sensor1, quint64 Sensor2);
    void eulerAnglesFromQuat(QList<quint64> deviceSerials);
    bool calcAbsoluteAngles(QList<quint64> deviceSerials);
    double absoluteXAngleFromquat(QQuaternion quat);
    double absoluteYAngleFromquat(QQuaternion quat);
};
