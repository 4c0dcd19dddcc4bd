#pragma once

#include <QList>
#include <QObject>

class Measurement;

// Keeps the measurements on the host and answers look-ups of them by id.
// The host list does not own its measurements yet.
class MeasurementController : public QObject
{
    Q_OBJECT
public:
    explicit MeasurementController(QObject* parent = nullptr);
    ~MeasurementController() override;

    // Puts a measurement on top of the host list (once).
    void addMeasurementOnHost(Measurement* measurement);
    void removeMeasurementOnHost(Measurement* measurement);

    // The first host measurement with that id from the top; null when none.
    Q_INVOKABLE Measurement* getMeasurementOnHostById(quint64 id) const;
    QList<Measurement*> getMeasurementsOnHost() const;
    // The device serials of that host measurement; empty when unknown.
    QList<quint64> getDeviceSerialsInMeasurement(quint64 id) const;

private:
    QList<Measurement*> measurementsOnHost;
};
