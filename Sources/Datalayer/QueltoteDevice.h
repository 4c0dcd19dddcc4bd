#pragma once

#include <QObject>

// The host's record of one sensor device. So far it carries the device state
// that the state query reports; the record itself is still to come.
class QueltoteDevice : public QObject
{
    Q_OBJECT
public:
    // int base: a device may report any byte, and the value is passed on unchecked.
    enum DeviceState : int {
        STATE_INIT = 0,
        STATE_HW_ERROR = 1,
        STATE_IDLE = 2,
        STATE_WAIT_RECORD = 3,
        STATE_RUNNING = 4,
        STATE_PAUSED = 5,
        STATE_LOW_BATTERY = 6,
        STATE_NOT_CONNECTED = 7
    };
    Q_ENUM(DeviceState)

    using QObject::QObject;
};
