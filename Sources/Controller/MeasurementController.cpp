#include "Controller/MeasurementController.h"

#include "Datalayer/Measurement.h"

#include <QDebug>

MeasurementController::MeasurementController(QObject* parent)
    : QObject(parent)
{
}

MeasurementController::~MeasurementController() = default;

void MeasurementController::addMeasurementOnHost(Measurement* measurement)
{
    if (measurement != nullptr && !measurementsOnHost.contains(measurement))
        measurementsOnHost.prepend(measurement);
}

void MeasurementController::removeMeasurementOnHost(Measurement* measurement)
{
    measurementsOnHost.removeAll(measurement);
}

Measurement* MeasurementController::getMeasurementOnHostById(quint64 id) const
{
    for (Measurement* m : measurementsOnHost) {
        if (m->getMeasurementID() == id)
            return m;
    }
    qDebug().noquote() << " MeasurementController was asked for non-existing measurement: "
                       << QString::number(id, 16);
    return nullptr;
}

QList<Measurement*> MeasurementController::getMeasurementsOnHost() const
{
    return measurementsOnHost;
}

QList<quint64> MeasurementController::getDeviceSerialsInMeasurement(quint64 id) const
{
    Measurement* m = getMeasurementOnHostById(id);
    return m ? m->getDeviceSerialsInMeasurement() : QList<quint64>{};
}
