import QtQuick 2.15
import QtQuick.Layouts 1.15
import Material 0.3
import DeviceStateEnum 1.0
import DeviceRoleEnum 1.0
import "Components"

// One device row of the device lists and its settings dialog. The row reads
// the roles of the device models; every call is keyed by the serial text.
Item {
    id: row
    objectName: "deviceRow"

    property bool kitInMeasurement: false
    readonly property string serial: model.Name !== undefined ? model.Name : ""
    readonly property string deviceLabel: model.DeviceLabel !== undefined ? model.DeviceLabel : ""
    readonly property bool online: Boolean(model.Online)
    readonly property bool usbConnected: Boolean(model.UsbConnected)
    readonly property bool btConnected: Boolean(model.BtConnected)
    readonly property real batteryVoltage: Number(model.BatteryVoltage)
    readonly property bool isCharging: Boolean(model.IsCharging)
    readonly property real chargingCurrent: Number(model.ChargingCurrent)
    readonly property var lastCalib: model.LastCalib
    readonly property int devState: model.DevState !== undefined ? model.DevState : -1
    readonly property bool running: devState === DeviceState.STATE_RUNNING
    readonly property string linkIcon: !online ? "device/usb_unconnected"
                                               : usbConnected ? "device/usb"
                                                              : btConnected ? "device/bluetooth" : "device/network_wifi"
    readonly property string calibratedText: qsTr("Calibrated: ") + calibrationDate(lastCalib)

    signal eyeIconClicked(bool liveMode)
    signal calibrateClicked(string serial, string label)

    width: parent ? parent.width : Units.dp(600)
    height: Units.dp(56)

    // The record's date, or "(never)" for an empty or invalid one.
    function calibrationDate(value) {
        if (value === undefined || value === null || value === "")
            return qsTr("(never)")
        var date = value instanceof Date ? value : new Date(value)
        if (isNaN(date.getTime()))
            return qsTr("(never)")
        return date.toLocaleDateString(Qt.locale(), helper.getDateFormat())
    }

    function openSettings() {
        settingsDialog.show()
    }

    MouseArea {
        anchors.fill: parent
        onPressAndHold: row.openSettings()
    }

    Rectangle {
        anchors.fill: parent
        color: "white"
        radius: Units.dp(2)
        border.color: Theme.light.dividerColor
    }

    RowLayout {
        anchors.fill: parent
        anchors.leftMargin: Units.dp(8)
        anchors.rightMargin: Units.dp(8)
        spacing: Units.dp(8)

        IconButton {
            objectName: "identifyButton"
            iconName: "image/quelto"
            color: "red"
            onClicked: setupController.setTimedIdentifyDevice(row.serial)
        }
        Icon {
            objectName: "linkIcon"
            name: row.linkIcon
            size: Units.dp(24)
        }
        Label {
            objectName: "deviceLabel"
            Layout.fillWidth: true
            Layout.minimumWidth: Units.dp(60)
            text: row.deviceLabel
            style: "subheading"
            elide: Text.ElideRight
        }
        Icon {
            objectName: "batteryIcon"
            name: commonScripts.getBatteryLevelIcon(row.batteryVoltage, row.isCharging)
            color: commonScripts.getBatteryLevelColor(row.batteryVoltage)
            size: Units.dp(24)
        }
        Label {
            objectName: "calibratedLabel"
            visible: !row.kitInMeasurement
            text: row.calibratedText
            style: "body1"
        }
        Label {
            objectName: "stateLabel"
            text: model.DevStateString !== undefined ? model.DevStateString : ""
            color: Theme.accentColor
            style: "body2"
        }
        Button {
            objectName: "btButton"
            text: row.btConnected ? qsTr("Disconnect Bt") : qsTr("Connect Bt")
            onClicked: {
                if (row.btConnected)
                    devManager.disconnectDeviceQml(row.serial)
                else
                    devManager.tryConnectToDevice(row.serial)
            }
        }
        IconButton {
            id: eye
            objectName: "eyeButton"
            visible: row.kitInMeasurement
            iconName: "action/visibility"
            onClicked: row.eyeIconClicked(row.running)

            SequentialAnimation on color {
                running: eye.visible && row.running
                loops: Animation.Infinite
                ColorAnimation { to: "dodgerblue"; duration: 1000 }
                ColorAnimation { to: Theme.light.iconColor; duration: 1000 }
                onRunningChanged: if (!running) eye.color = Theme.light.iconColor
            }
        }
        IconButton {
            objectName: "settingsButton"
            iconName: "action/settings"
            onClicked: row.openSettings()
        }
    }

    Dialog {
        id: settingsDialog
        objectName: "deviceSettingsDialog"
        title: qsTr("Device Settings")
        positiveButtonText: qsTr("Close")
        negativeButtonText: ""
        dismissOnTap: false

        onAboutToShow: {
            memoryTile.mode = "slider"
            erase.reset()
        }

        GridLayout {
            columns: 2
            columnSpacing: Units.dp(16)
            rowSpacing: Units.dp(12)
            Layout.fillWidth: true

            Label { text: qsTr("Serial number"); style: "body2" }
            Label { objectName: "settingsSerial"; text: row.serial }

            Label { text: qsTr("Firmware revision"); style: "body2" }
            Label { objectName: "settingsFirmware"; text: model.Firmware !== undefined ? model.Firmware : "" }

            Label { text: qsTr("Bluetooth"); style: "body2" }
            Switch {
                objectName: "bluetoothSwitch"
                text: qsTr("Bluetooth Module Enabled")
                checked: Boolean(model.BluetoothEnabled)
                onClicked: setupController.setBluetoothEnabled(row.serial, checked)
            }

            Label { text: qsTr("Device Label"); style: "body2" }
            TextField {
                objectName: "labelField"
                Layout.fillWidth: true
                placeholderText: row.deviceLabel
                onTextChanged: if (text !== "") devModel.setDataBySerial(row.serial, text, DeviceRoles.DeviceLabel)
            }

            Label { text: qsTr("Battery voltage"); style: "body2" }
            Column {
                Label {
                    objectName: "settingsVoltage"
                    text: model.BatteryVoltage + "V"
                }
                Label {
                    objectName: "chargingLabel"
                    visible: row.isCharging && row.chargingCurrent > 0
                    text: qsTr("Charging: ") + row.chargingCurrent + " mA"
                }
            }

            Label { text: qsTr("Memory level"); style: "body2" }
            Item {
                id: memoryTile
                objectName: "memoryTile"
                // "slider", "confirm", "erasing" or "failed"
                property string mode: "slider"
                property bool barEnded: false
                Layout.fillWidth: true
                implicitWidth: Units.dp(280)
                implicitHeight: Units.dp(64)

                function finishIfSettled() {
                    if (barEnded && erase.outcome === "done")
                        mode = "slider"
                }

                DeviceEraseWatch {
                    id: erase
                    objectName: "deviceEraseWatch"
                    serial: row.serial
                    onFinished: {
                        if (success)
                            memoryTile.finishIfSettled()
                        else
                            memoryTile.mode = "failed"
                    }
                }

                RowLayout {
                    anchors.fill: parent
                    visible: memoryTile.mode === "slider" || memoryTile.mode === "failed"
                    Column {
                        Layout.fillWidth: true
                        Label {
                            objectName: "eraseFailedLabel"
                            visible: memoryTile.mode === "failed"
                            text: qsTr("Deleting data failed.")
                            color: "#f44336"
                        }
                        Slider {
                            objectName: "memorySlider"
                            width: parent.width
                            enabled: false
                            minimumValue: 0
                            maximumValue: 100
                            value: Number(model.MemoryLevel)
                            alwaysShowValueLabel: true
                            knobLabel: Math.round(value) + "%"
                        }
                    }
                    IconButton {
                        objectName: "deleteDataButton"
                        iconName: "content/delete_sweep"
                        onClicked: memoryTile.mode = "confirm"
                    }
                }
                RowLayout {
                    anchors.fill: parent
                    visible: memoryTile.mode === "confirm"
                    Label { Layout.fillWidth: true; text: qsTr("Really delete data?") }
                    Button {
                        objectName: "confirmDeleteButton"
                        text: qsTr("Yes")
                        onClicked: {
                            memoryTile.mode = "erasing"
                            memoryTile.barEnded = false
                            eraseBar.value = 0
                            eraseBarAnimation.restart()
                            erase.start()
                        }
                    }
                }
                Column {
                    anchors.fill: parent
                    visible: memoryTile.mode === "erasing"
                    spacing: Units.dp(8)
                    Label { text: qsTr("Deleting data. Please wait...") }
                    ProgressBar {
                        id: eraseBar
                        objectName: "eraseProgress"
                        width: parent.width
                        NumberAnimation on value {
                            id: eraseBarAnimation
                            running: false
                            from: 0
                            to: 1
                            duration: 5000
                            onFinished: {
                                memoryTile.barEnded = true
                                memoryTile.finishIfSettled()
                            }
                        }
                    }
                }
            }

            Label { text: qsTr("Calibration"); style: "body2" }
            RowLayout {
                Label { objectName: "settingsCalibrated"; text: row.calibratedText }
                Button {
                    objectName: "calibrateButton"
                    text: qsTr("Calibrate")
                    onClicked: {
                        settingsDialog.close()
                        row.calibrateClicked(row.serial, row.deviceLabel)
                    }
                }
            }
        }
    }
}
