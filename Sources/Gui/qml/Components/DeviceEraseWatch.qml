import QtQuick 2.15

// Follows one erase of a device's recordings: the set-up controller reports
// its outcome; without an answer within `outcomeTimeout` the erase counts as
// failed, so the screens never show an unconfirmed erase as done.
QtObject {
    id: watch

    property string serial
    // Longer than the device takes to erase and answer at its first try.
    property int outcomeTimeout: 60000
    // "idle", "running", "done" or "failed"
    property string outcome: "idle"

    signal finished(bool success)

    function start() {
        outcome = "running"
        timer.restart()
        setupController.deleteMeasurementsOnDevice(serial)
    }

    function reset() {
        timer.stop()
        outcome = "idle"
    }

    function conclude(success) {
        if (outcome !== "running")
            return
        timer.stop()
        outcome = success ? "done" : "failed"
        console.log("erase of device " + serial + (success ? " confirmed" : " failed"))
        finished(success)
    }

    property Timer timer: Timer {
        interval: watch.outcomeTimeout
        onTriggered: watch.conclude(false)
    }

    property Connections answers: Connections {
        target: setupController
        function onMeasurementsOnDeviceDeleted(serial, success) {
            if (serial === watch.serial)
                watch.conclude(success)
        }
    }
}
