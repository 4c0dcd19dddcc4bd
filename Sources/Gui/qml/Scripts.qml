import QtQuick 2.15
import QtQuick.Window 2.15
import TrackEnum 1.0

// Script functions the screens share. The form functions work on the fields
// of the page that holds this item (measurementLabelField, startDateTime, ...),
// which they reach by name through the page's scope.
Item {
    id: scripts
    visible: false

    // Form factor of the running device as the component layer names it;
    // the main window binds it, "desktop" until then.
    property string formFactor: "desktop"

    // ---- display choices -------------------------------------------------

    function getBatteryLevelIcon(voltage, charging) {
        var icon = "device/battery" + (charging ? "_charging" : "")
        if (voltage >= 4.0)
            return icon + "_full"
        if (voltage >= 3.9)
            return icon + "_90"
        if (voltage >= 3.8)
            return icon + "_80"
        if (voltage >= 3.7)
            return icon + "_60"
        if (voltage >= 3.6)
            return icon + "_50"
        if (voltage >= 3.5)
            return icon + "_30"
        return icon + "_20"
    }

    function getBatteryLevelColor(voltage) {
        if (voltage >= 4.0)
            return "#8bc34a"
        if (voltage >= 3.7)
            return "#ffeb3b"
        if (voltage >= 3.5)
            return "#ff5722"
        return "#f44336"
    }

    function getSignalStrengthIcon(secondsSinceUpdate, rssi) {
        if (secondsSinceUpdate > 120)
            return "device/signal_cellular_0_bar"
        if (rssi >= -60)
            return "device/signal_cellular_4_bar"
        if (rssi >= -65)
            return "device/signal_cellular_3_bar"
        if (rssi >= -70)
            return "device/signal_cellular_2_bar"
        if (rssi >= -80)
            return "device/signal_cellular_1_bar"
        return "device/signal_cellular_0_bar"
    }

    function btleStatusText(secondsSinceUpdate, lastUpdate, rssi) {
        if (secondsSinceUpdate <= 120)
            return "Last update: " + secondsSinceUpdate + " seconds ago. Signal: " + rssi
        return "Last update: " + Qt.formatDateTime(lastUpdate, "dd.MM.yyyy hh:mm:ss") + " Signal: ?"
    }

    function getTrackIdIcon(trackId) {
        switch (trackId) {
        case TrackIDs.MPU9250_ACC_X_RAW:
        case TrackIDs.MPU9250_ACC_Y_RAW:
        case TrackIDs.MPU9250_ACC_Z_RAW:
        case TrackIDs.MPU9250_ACC_XYZ_RAW:
        case TrackIDs.ACC_X_EARTH_REF:
        case TrackIDs.ACC_Y_EARTH_REF:
        case TrackIDs.ACC_Z_EARTH_REF:
            return "sensor/accelerometer"
        case TrackIDs.MPU9250_GYR_X_RAW:
        case TrackIDs.MPU9250_GYR_Y_RAW:
        case TrackIDs.MPU9250_GYR_Z_RAW:
        case TrackIDs.MPU9250_GYR_XYZ_RAW:
        case TrackIDs.GYR_X_EARTH_REF:
        case TrackIDs.GYR_Y_EARTH_REF:
        case TrackIDs.GYR_Z_EARTH_REF:
            return "sensor/gyro"
        case TrackIDs.MPU9250_MAG_X_RAW:
        case TrackIDs.MPU9250_MAG_Y_RAW:
        case TrackIDs.MPU9250_MAG_Z_RAW:
        case TrackIDs.MPU9250_MAG_XYZ_RAW:
        case TrackIDs.MAG_X_EARTH_REF:
        case TrackIDs.MAG_Y_EARTH_REF:
        case TrackIDs.MAG_Z_EARTH_REF:
            return "sensor/compass"
        case TrackIDs.MPU9250_FUS_E_FUS:
        case TrackIDs.MPU9250_FUS_Q_DMP:
        case TrackIDs.MPU9250_FUS_Q_FUS:
            return "action/3d_rotation"
        case TrackIDs.MS5637_ASL:
        case TrackIDs.MS5637_PRESS:
            return "sensor/barometer"
        case TrackIDs.MS5637_TEMP:
            return "sensor/temperature"
        }
        return "sensor/dsp"
    }

    // One id per sensor group: ids whose hexadecimal text reads as the same
    // decimal number once divided by ten stand for one group.
    function filterTrackIDs(trackIds) {
        var seen = {}
        var result = []
        for (var i = 0; i < trackIds.length; ++i) {
            var id = trackIds[i]
            var hex = decimalToHex(id)
            if (!/^[0-9]+$/.test(hex)) {
                result.push(id)
                continue
            }
            var key = Math.round(parseInt(hex, 10) / 10)
            if (seen.hasOwnProperty(key))
                continue
            seen[key] = true
            result.push(id)
        }
        return result
    }

    function getDeviceDpiMul(factor) {
        var form = factor === undefined ? formFactor : factor
        var mul = 1.0
        switch (form) {
        case "phone":
            mul = 0.3
            break
        case "phablet":
            mul = 0.4
            break
        case "tablet":
            mul = 0.7
            break
        case "desktop":
            mul = 1.0
            break
        case "tv":
            mul = 1.2
            break
        }
        return Screen.pixelDensity / 3.705 * mul
    }

    function decimalToHex(d, padding) {
        var hex = Number(d).toString(16).toLowerCase()
        var size = (padding === undefined || padding === null) ? 2 : padding
        while (hex.length < size)
            hex = "0" + hex
        return hex
    }

    function isKitRoleAssigned(kitId, role) {
        return kitModel.getDataByID(kitId, role) !== ""
    }

    function getKitDeviceName(kitId, role) {
        var name = kitModel.getDataByID(kitId, role)
        return name !== "" ? name : qsTr("(not assigned)")
    }

    function toFormattedKilobytesString(kbPerSecond) {
        var mb = Math.round(kbPerSecond / 1024 * 100) / 100
        if (mb > 1.0)
            return mb + " MB/s"
        return Math.round(kbPerSecond) + " kB/s"
    }

    function getFormattedDate(dateTime) {
        if (dateTime === undefined)
            return ""
        return dateTime.toLocaleDateString(Qt.locale(), helper.getDateFormat())
    }

    function getFormattedTime(dateTime) {
        if (dateTime === undefined)
            return ""
        return dateTime.toLocaleTimeString(Qt.locale(), helper.getTimeFormat())
    }

    function use24hClock() {
        var format = helper.getTimeFormat()
        return format.indexOf("ap") < 0 && format.indexOf("AP") < 0
    }

    // ---- durations ----------------------------------------------------------

    function secsToDHM(seconds) {
        var days = Math.floor(seconds / 86400)
        var hours = Math.floor((seconds % 86400) / 3600)
        var minutes = Math.floor((seconds % 3600) / 60)
        var secs = Math.floor(seconds % 60)
        return [days, hours, minutes, secs]
    }

    function joinParts(parts, precision, singular, plural, empty) {
        var text = ""
        for (var i = 0; i < 4; ++i) {
            if (parts[i] > 0 && precision >= i)
                text += parts[i] + (parts[i] === 1 ? singular[i] : plural[i])
        }
        if (text !== "")
            return text
        if (precision >= 0 && precision < empty.length - 1)
            return empty[precision]
        return empty[empty.length - 1]
    }

    function secsToTimeString(seconds, precision) {
        return joinParts(secsToDHM(seconds), precision,
                         [" day ", " hour ", " minute ", " second "],
                         [" days ", " hours ", " minutes ", " seconds "],
                         ["0 days ", "0 hours ", "0 minutes ", "0 seconds "])
    }

    function secsToDHMString(seconds, precision) {
        var suffix = ["d ", "h ", "m ", "s "]
        return joinParts(secsToDHM(seconds), precision, suffix, suffix, ["0d ", "0h ", "0m ", "0s "])
    }

    function secsToHMString(seconds, precision) {
        var parts = secsToDHM(seconds)
        parts[1] += parts[0] * 24
        parts[0] = 0
        var suffix = ["d ", "h ", "m ", "s "]
        return joinParts(parts, precision, suffix, suffix, ["0s ", "0h ", "0m ", "0s "])
    }

    function msToTimeString(ms) {
        var seconds = Math.floor(ms / 1000)
        var hundredths = Math.floor((ms % 1000) / 10)
        var minutes = Math.floor(seconds / 60)
        seconds = seconds % 60
        return pad(minutes, 2) + ":" + pad(seconds, 2) + "." + pad(hundredths, 2)
    }

    function pad(number, size) {
        var text = "" + number
        while (text.length < size)
            text = "0" + text
        return text
    }

    // ---- dialogs made at start ------------------------------------------------

    function createSplashScreen(window) {
        if (String(helper.getSetting("Gui/GuiShowSplashScreen")) !== "true")
            return null
        var component = Qt.createComponent("Dialogs/SplashScreen.qml")
        if (component.status !== Component.Ready) {
            console.log("Error creating splash screen component: " + component.errorString())
            return null
        }
        return component.createObject(window)
    }

    function createVirtualKeyboard(window) {
        if (String(helper.getSetting("Gui/GuiVirtualKeyboard")) !== "true")
            return null
        var component = Qt.createComponent("VirtualKeyboard.qml")
        if (component.status !== Component.Ready) {
            console.log("Error creating keyboard component: " + component.errorString())
            return null
        }
        return component.createObject(window)
    }

    // ---- form of the measurement set-up screens --------------------------------

    function loadFormFieldDefaults() {
        measurementLabelField.text = ""
        var start = new Date()
        start.setHours(6, 0, 0, 0)
        var stop = new Date(start.getTime())
        stop.setDate(stop.getDate() + 7)
        stop.setHours(23, 0, 0, 0)
        startDateTime = start
        stopDateTime = stop
    }

    function dateSelection(field) {
        activeDateField = field
        datePicker.selectedDate = (field === startDateField) ? startDateTime : stopDateTime
        datePickerDialog.show()
    }

    function timeSelection(field) {
        activeTimeField = field
        timePicker.defaultTime = (field === startTimeField) ? startDateTime : stopDateTime
        timePicker.reset()
        timePickerDialog.show()
    }

    // The picked day with the time of day the edited value already had.
    function withDayOf(picked, timeOf) {
        var d = new Date(picked.getTime())
        d.setHours(timeOf.getHours(), timeOf.getMinutes(), timeOf.getSeconds(), timeOf.getMilliseconds())
        return d
    }

    function sameDay(a, b) {
        return a.getFullYear() === b.getFullYear() && a.getMonth() === b.getMonth() && a.getDate() === b.getDate()
    }

    function updateDate(picked, field) {
        var target = field === undefined ? activeDateField : field
        console.log("Picked date: " + picked)
        if (target === startDateField) {
            if (!sameDay(picked, startDateTime))
                startDateTime = withDayOf(picked, startDateTime)
        } else if (target === stopDateField) {
            if (!sameDay(picked, stopDateTime))
                stopDateTime = withDayOf(picked, stopDateTime)
        }
    }

    function withTimeOf(base, picked) {
        var d = new Date(base.getTime())
        d.setHours(picked.getHours(), picked.getMinutes(), picked.getSeconds())
        return d
    }

    function updateTime(picked, field) {
        var target = field === undefined ? activeTimeField : field
        console.log("Picked time: " + picked)
        if (target === startTimeField)
            startDateTime = withTimeOf(startDateTime, picked)
        else if (target === stopTimeField)
            stopDateTime = withTimeOf(stopDateTime, picked)
    }
}
