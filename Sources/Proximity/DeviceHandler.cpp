/*
 * Takes one belt from connection to heart-rate values, each step started by the signal of the one
 * before. setDevice() builds a controller and connects; connected starts the service search, its
 * end creates the service object, and once the details are known the notifications are switched
 * on. From then on each value report updates the rate and emits statsChanged. Ending runs
 * backwards: notifications off first, then the link. m_connecting covers the set-up phase and
 * keeps the monitor's periodic check from starting a new search meanwhile.
 */
#include "Proximity/DeviceHandler.h"

#include "Log/LoggingCategories.h"
#include "Proximity/BlePorts.h"
#include "Proximity/DeviceInfo.h"

namespace {

const QBluetoothUuid kHeartRateService(QBluetoothUuid::HeartRate);
const QBluetoothUuid kHeartRateMeasurement(QBluetoothUuid::HeartRateMeasurement);
const QBluetoothUuid kClientConfiguration(QBluetoothUuid::ClientCharacteristicConfiguration);
// The descriptor is a 16-bit field sent low byte first, so 01 00 is the value 1, notifications on.
const QByteArray kNotificationsOn = QByteArray::fromHex("0100");
const QByteArray kNotificationsOff = QByteArray::fromHex("0000");

} // namespace

DeviceHandler::DeviceHandler(QObject* parent)
    : BluetoothBaseClass(parent)
{
}

DeviceHandler::~DeviceHandler()
{
    // The service goes before the controller it depends on, the same order as in setDevice().
    delete m_service;
    delete m_control;
}

void DeviceHandler::setAddressType(AddressType type)
{
    // Other values cast to the enum are ignored. A change acts on the next setDevice(), as a
    // controller gets its type when it is made.
    if (type == AddressType::PublicAddress || type == AddressType::RandomAddress)
        m_addressType = type;
}

bool DeviceHandler::alive() const
{
    return m_service && m_service->state() == QLowEnergyService::ServiceDiscovered;
}

void DeviceHandler::dropService(bool fromItsOwnSignal)
{
    if (!m_service)
        return;
    // From within one of its own signals it goes once control returns to the
    // loop, and reports nothing more until then.
    m_service->disconnect(this);
    if (fromItsOwnSignal)
        m_service->deleteLater();
    else
        delete m_service;
    m_service = nullptr;
    // The descriptor belonged to the dropped service; cleared, it cannot steer a disconnect of the
    // next one.
    m_notificationDesc = NotificationDescriptor();
    emit aliveChanged();
}

void DeviceHandler::setDevice(DeviceInfo* device)
{
    clearMessages();
    m_currentDevice = device;
    if (m_control) {
        // Cut the signals first: otherwise the disconnect below could run the handler's own slot
        // and show an error for a link dropped on purpose.
        m_control->disconnect(this);
        m_control->disconnectFromDevice();
        // A service object does not outlive its controller: left behind, it
        // would keep the handler alive for a link that no longer exists.
        dropService();
        delete m_control;
        m_control = nullptr;
    }
    m_foundHeartRateService = false;
    m_connecting = false;
    if (!device)
        return;
    // Set before connectToDevice(), so that a failure reported during that call clears it and is
    // not overwritten afterwards.
    m_connecting = true;

    m_control = BleBackend::current().makeController(device->getDevice());
    m_control->setRemoteAddressType(m_addressType == AddressType::RandomAddress ? QLowEnergyController::RandomAddress
                                                                                : QLowEnergyController::PublicAddress);
    connect(m_control, &BleControllerPort::serviceDiscovered, this, &DeviceHandler::serviceDiscovered);
    connect(m_control, &BleControllerPort::discoveryFinished, this, &DeviceHandler::serviceScanDone);
    connect(m_control, &BleControllerPort::errorOccurred, this, [this](QLowEnergyController::Error) {
        // With the flag cleared and no live service, the monitor's next check is free to search
        // again.
        m_connecting = false;
        setError(tr("Cannot connect to remote device."));
        qCDebug(quBtHr).noquote() << "Cannot connect to remote device.";
    });
    connect(m_control, &BleControllerPort::connected, this, [this] {
        setInfo(tr("Controller connected. Search services..."));
        qCDebug(quBtHr).noquote() << "Controller connected. Search services...";
        m_control->discoverServices();
    });
    connect(m_control, &BleControllerPort::disconnected, this, [this] {
        m_connecting = false;
        setError(tr("LowEnergy controller disconnected"));
        qCDebug(quBtHr).noquote() << "LowEnergy controller disconnected";
    });
    m_control->connectToDevice();
}

void DeviceHandler::serviceDiscovered(const QBluetoothUuid& service)
{
    if (service != kHeartRateService)
        return;
    setInfo(tr("Heart Rate service discovered. Waiting for service scan to be done..."));
    qCDebug(quBtHr).noquote() << "Heart Rate service discovered. Waiting for service scan to be done...";
    // Just noted here; the service object is created when the whole scan has ended.
    m_foundHeartRateService = true;
}

void DeviceHandler::serviceScanDone()
{
    setInfo(tr("Service scan done."));
    qCDebug(quBtHr).noquote() << "Service scan done.";
    dropService();
    if (m_foundHeartRateService)
        m_service = m_control->createServiceObject(kHeartRateService);
    // Reached with null either because the service was never reported or because the controller
    // could not create it.
    if (!m_service) {
        m_connecting = false;
        setError(tr("Heart Rate Service not found."));
        qCDebug(quBtHr).noquote() << "Heart Rate Service not found.";
        return;
    }
    // With a parent, the object could be deleted along with it and leave m_service dangling.
    // Without one, its lifetime is the handler's alone.
    m_service->setParent(nullptr);
    connect(m_service, &BleServicePort::stateChanged, this, &DeviceHandler::serviceStateChanged);
    connect(m_service, &BleServicePort::characteristicChanged, this, &DeviceHandler::updateHeartRateValue);
    connect(m_service, &BleServicePort::descriptorWritten, this, &DeviceHandler::confirmedDescriptorWrite);
    m_service->discoverDetails();
}

void DeviceHandler::serviceStateChanged(QLowEnergyService::ServiceState state)
{
    // Discovered, the link is set up; invalid, it is lost.
    if (state == QLowEnergyService::ServiceDiscovered || state == QLowEnergyService::InvalidService)
        m_connecting = false;
    switch (state) {
    case QLowEnergyService::DiscoveringServices:
        setInfo(tr("Discovering services..."));
        qCDebug(quBtHr).noquote() << "Discovering services...";
        break;
    case QLowEnergyService::ServiceDiscovered: {
        setInfo(tr("Service discovered."));
        qCDebug(quBtHr).noquote() << "Service discovered.";
        if (!m_service->hasCharacteristic(kHeartRateMeasurement)) {
            setError(tr("HR Data not found."));
            qCDebug(quBtHr).noquote() << "HR Data not found.";
            // Leaves only the switch, so aliveChanged is still sent below.
            break;
        }
        if (m_service->hasDescriptor(kHeartRateMeasurement, kClientConfiguration)) {
            // Remembered before the write, because both the confirmation and disconnectService()
            // look it up here. Without the descriptor it stays invalid, and disconnectService()
            // then ends the link at once.
            m_notificationDesc = {true, kHeartRateMeasurement, kClientConfiguration};
            m_service->writeDescriptor(kHeartRateMeasurement, kClientConfiguration, kNotificationsOn);
        }
        break;
    }
    default:
        break;
    }
    emit aliveChanged();
}

void DeviceHandler::updateHeartRateValue(const QBluetoothUuid& characteristic, const QByteArray& value)
{
    if (characteristic != kHeartRateMeasurement)
        return;
    // The flags byte comes first; without a second byte there is no value.
    if (value.size() < 2)
        return;
    // Bytes 00 48 (hex) give 72. The cast matters from 128 up: where char is signed, C8 would
    // otherwise read as -56 instead of 200.
    m_currentValue = quint8(value.at(1));
    qCDebug(quBtHr).noquote() << "Hr: " + QString::number(m_currentValue);
    // Sent for an unchanged rate too, so a steady pulse still yields a sample per report.
    emit statsChanged();
}

void DeviceHandler::confirmedDescriptorWrite(const QBluetoothUuid& characteristic, const QBluetoothUuid& descriptor,
                                             const QByteArray& value)
{
    // The confirmation of switching on arrives here as well and is passed over; only the one for
    // switching off ends the link.
    if (!m_notificationDesc.valid || characteristic != m_notificationDesc.characteristic
        || descriptor != m_notificationDesc.descriptor || value != kNotificationsOff)
        return;
    // The belt has switched its notifications off: now the link may go.
    if (m_control)
        m_control->disconnectFromDevice();
    // The service is still emitting descriptorWritten at this point, so it must not be deleted
    // directly.
    dropService(true);
}

// Ends the link in one of two ways. While notifications are on, it only writes the off value and
// returns, and confirmedDescriptorWrite() finishes the job when the belt answers; until then the
// service object stays. Otherwise there is nothing to switch off and the link is dropped at once.
void DeviceHandler::disconnectService()
{
    m_foundHeartRateService = false;
    if (m_notificationDesc.valid && m_service
        && m_service->descriptorValue(m_notificationDesc.characteristic, m_notificationDesc.descriptor)
               == kNotificationsOn) {
        m_service->writeDescriptor(m_notificationDesc.characteristic, m_notificationDesc.descriptor, kNotificationsOff);
        return;
    }
    if (m_control)
        m_control->disconnectFromDevice();
    dropService();
}
