/*
 * Lets the setup controller create a measurement on the host, finds it again by its id through the
 * measurement controller and keeps it as the one being recorded. Screens bound to the property
 * follow through measurementChanged.
 */
#include "Sensors/CardioShirt.h"

#include "Controller/MeasurementController.h"
#include "Controller/SetupController.h"
#include "Datalayer/Measurement.h"
#include "Log/LoggingCategories.h"
#include "QueltoHelper.h"

CardioShirt::CardioShirt(SetupController* setup, MeasurementController* measurements, QObject* parent)
    : QObject(parent)
    , setupController(setup)
    , measurementController(measurements)
{
}

QString CardioShirt::getSerialNumber() const
{
    return QueltoHelper::getInstance()->getMobileDeviceSerialString();
}

void CardioShirt::setMeasurement(Measurement* recorded)
{
    // Setting the same measurement again emits nothing, so bindings are not evaluated for no
    // change.
    if (measurement == recorded)
        return;
    measurement = recorded;
    emit measurementChanged();
}

Measurement* CardioShirt::newMeasurement()
{
    if (setupController.isNull() || measurementController.isNull()) {
        qCWarning(quCardioShirt) << "No measurement made: the controllers are missing";
        return nullptr;
    }
    const quint64 id = setupController->generateNewMeasurement();
    Measurement* made = measurementController->getMeasurementOnHostById(id);
    if (made == nullptr) {
        qCWarning(quCardioShirt) << "No measurement made for id" << Qt::hex << id;
        return nullptr;
    }
    // The serial is added before setMeasurement announces the measurement, so whoever reacts to
    // measurementChanged already finds the device in it.
    made->addDeviceToMeasurement(QueltoHelper::getInstance()->getMobileDeviceSerial());
    qCDebug(quCardioShirt).noquote() << "Recording into measurement" << QString::number(id, 16);
    setMeasurement(made);
    return made;
}
