#include "Controller/MeasurementController.h"

#include "Datalayer/Measurement.h"
#include "QueltoHelper.h"

#include <QDebug>

MeasurementController::MeasurementController(QObject* parent)
    : QObject(parent)
{
}

MeasurementController::~MeasurementController()
{
    for (const QPointer<Measurement>& measurement : qAsConst(createdOnHost)) {
        if (measurement.isNull())
            continue;
        measurement->unloadAllData();
        delete measurement.data();
    }
}

void MeasurementController::addMeasurementOnHost(Measurement* measurement)
{
    if (measurement != nullptr && !measurementsOnHost.contains(measurement))
        measurementsOnHost.prepend(measurement);
}

Measurement* MeasurementController::addMeasurementOnHost(quint64 id)
{
    auto* measurement = new Measurement(nullptr, id);
    createdOnHost << measurement;
    measurement->setMeasurementType(int(QueltoHelper::getInstance()->getSelectedApp()));
    measurement->saveToDisk();
    addMeasurementOnHost(measurement);
    return measurement;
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
    qDebug().noquote() << " MeasurementController was asked for non-existing measurement: " << QString::number(id, 16);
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
