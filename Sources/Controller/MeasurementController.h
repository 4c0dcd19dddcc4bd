#pragma once

#include <QList>
#include <QObject>
#include <QPointer>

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
    // A new measurement with that id and the running edition as its type,
    // saved and listed; kept by this controller.
    Measurement* addMeasurementOnHost(quint64 id);
    void removeMeasurementOnHost(Measurement* measurement);

    // The first host measurement with that id from the top; null when none.
    Q_INVOKABLE Measurement* getMeasurementOnHostById(quint64 id) const;
    QList<Measurement*> getMeasurementsOnHost() const;
    // The device serials of that host measurement; empty when unknown.
    QList<quint64> getDeviceSerialsInMeasurement(quint64 id) const;

private:
    QList<Measurement*> measurementsOnHost;
    // Those it created itself: released with the controller.
    QList<QPointer<Measurement>> createdOnHost;
};
