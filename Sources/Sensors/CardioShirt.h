#pragma once

#include <QObject>
#include <QPointer>
#include <QString>

class Measurement;
class MeasurementController;
class SetupController;

// The ECG shirt as the LUPENTA screens see it: the measurement being
// recorded and the serial its samples are stored under (the host's own
// device serial, under which the shirt's and the phone's sensors record).
class CardioShirt : public QObject
{
    Q_OBJECT
    Q_PROPERTY(Measurement* Measurement READ getMeasurement NOTIFY measurementChanged)
    Q_PROPERTY(QString serialNumber READ getSerialNumber CONSTANT)

public:
    CardioShirt(SetupController* setup, MeasurementController* measurements, QObject* parent = nullptr);

    Measurement* getMeasurement() const { return measurement.data(); }
    QString getSerialNumber() const;
    void setMeasurement(Measurement* recorded);

    // A new host measurement for the shirt's serial, made the measurement
    // being recorded; null when no measurement could be made.
    Q_INVOKABLE Measurement* newMeasurement();

signals:
    void measurementChanged();

private:
    QPointer<SetupController> setupController;
    QPointer<MeasurementController> measurementController;
    QPointer<Measurement> measurement;
};
