import QtQuick 2.15
import QtQuick.Layouts 1.15
import Material 0.3
import DeviceStateEnum 1.0
import DecaRoleEnum 1.0
import "../../Dialogs"

// The connected devices with their UWB role, WiFi link quality and round
// trip; the settings of a row set the role. Rows are keyed by serial text.
Item {
    id: roleList
    objectName: "roleDeviceList"

    property var devicesModel: devOnlineModel
    readonly property real rowHeight: Units.dp(64)

    implicitHeight: column.implicitHeight + Units.dp(16)
    height: implicitHeight

    function linkIcon(online, usb, bt) {
        if (!online)
            return "device/usb_unconnected"
        if (usb)
            return "device/usb"
        return bt ? "device/bluetooth" : "device/network_wifi"
    }

    function roleIcon(role) {
        if (role === DecaRole.ROLE_TIMEMASTER)
            return "action/schedule"
        if (role === DecaRole.ROLE_ANCHOR)
            return "device/antenna"
        return "account/account"
    }

    // Anchors and the time master are set up alike: one choice for both.
    function isAnchorRole(role) {
        return role === DecaRole.ROLE_ANCHOR || role === DecaRole.ROLE_TIMEMASTER
    }

    Column {
        id: column
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.top: parent.top
        anchors.margins: Units.dp(8)
        spacing: Units.dp(8)

        Label {
            objectName: "noOnlineDevices"
            visible: rows.count === 0
            text: qsTr("No connected devices")
            style: "subheading"
        }

        Repeater {
            id: rows
            model: roleList.devicesModel

            delegate: Item {
                id: row
                objectName: "roleRow"
                readonly property string serial: model.Name !== undefined ? model.Name : ""
                readonly property int decaRole: model.DeviceRole !== undefined ? model.DeviceRole : 0
                readonly property bool online: Boolean(model.Online)
                readonly property var values: ({ "serial": serial, "label": model.DeviceLabel,
                                                 "firmware": model.Firmware, "voltage": model.BatteryVoltage,
                                                 "memory": model.MemoryLevel, "role": decaRole,
                                                 "bluetooth": Boolean(model.BluetoothEnabled) })
                width: column.width
                height: roleList.rowHeight

                Rectangle {
                    anchors.fill: parent
                    color: "white"
                    radius: Units.dp(2)
                    border.color: Theme.light.dividerColor
                }
                MouseArea {
                    anchors.fill: parent
                    onPressAndHold: roleList.settingsDialog().openFor(row.values)
                }

                RowLayout {
                    anchors.fill: parent
                    anchors.leftMargin: Units.dp(8)
                    anchors.rightMargin: Units.dp(8)
                    spacing: Units.dp(10)

                    IconButton {
                        objectName: "identifyButton"
                        iconName: "image/quelto"
                        color: "red"
                        onClicked: setupController.setTimedIdentifyDevice(row.serial)
                    }
                    Label {
                        objectName: "deviceLabel"
                        Layout.fillWidth: true
                        Layout.minimumWidth: Units.dp(60)
                        text: model.DeviceLabel !== undefined ? model.DeviceLabel : ""
                        style: "subheading"
                        elide: Text.ElideRight
                    }
                    Icon {
                        objectName: "linkIcon"
                        name: roleList.linkIcon(row.online, Boolean(model.UsbConnected), Boolean(model.BtConnected))
                        size: Units.dp(24)
                    }
                    Label {
                        objectName: "wifiQuality"
                        text: Number(model.WifiQuality) + "%"
                        style: "body1"
                    }
                    Label {
                        objectName: "pingTime"
                        text: Math.round(Number(model.PingTime)) + "ms"
                        style: "body1"
                    }
                    Icon {
                        objectName: "batteryIcon"
                        name: commonScripts.getBatteryLevelIcon(Number(model.BatteryVoltage), Boolean(model.IsCharging))
                        color: commonScripts.getBatteryLevelColor(Number(model.BatteryVoltage))
                        size: Units.dp(24)
                    }
                    Label {
                        objectName: "stateLabel"
                        text: model.DevStateString !== undefined ? model.DevStateString : ""
                        color: Theme.accentColor
                        style: "body2"
                    }
                    Icon {
                        objectName: "roleIcon"
                        name: roleList.roleIcon(row.decaRole)
                        size: Units.dp(24)
                    }
                    Label {
                        objectName: "decaAddress"
                        text: qsTr("Address:") + " " + (model.DecaAddress !== undefined ? model.DecaAddress : "")
                        style: "body1"
                    }
                    IconButton {
                        objectName: "settingsButton"
                        iconName: "action/settings"
                        onClicked: roleList.settingsDialog().openFor(row.values)
                    }
                }
            }
        }
    }

    // Made on first use, as the other device pages do: a closed dialog with
    // wrapping texts re-laid out on every resize gave binding loops.
    property var __settingsDialog: null
    function settingsDialog() {
        if (!__settingsDialog)
            __settingsDialog = settingsComponent.createObject(roleList)
        return __settingsDialog
    }
    property var __deleteDialog: null
    function deleteDialog() {
        if (!__deleteDialog)
            __deleteDialog = deleteComponent.createObject(roleList)
        return __deleteDialog
    }

    Component {
        id: deleteComponent
        DialogDeleteMeasurements {}
    }

    Component {
        id: settingsComponent

        Dialog {
            id: dialog
            objectName: "roleSettingsDialog"
            property string serial
            title: qsTr("Device Settings")
            positiveButtonText: qsTr("Save")
            negativeButtonText: qsTr("Abort")
            dismissOnTap: false

            function openFor(values) {
                serial = values.serial
                serialText.text = values.serial
                firmwareText.text = values.firmware !== undefined ? values.firmware : ""
                voltageText.text = values.voltage + " " + qsTr("V")
                memorySlider.value = Number(values.memory)
                bluetoothSwitch.checked = values.bluetooth
                anchorRadio.checked = roleList.isAnchorRole(values.role)
                tagRadio.checked = !anchorRadio.checked
                show()
            }

            onAccepted: setupController.setDecaRole(serial, anchorRadio.checked)

            ColumnLayout {
                width: Units.dp(360)
                spacing: Units.dp(4)

                Label { text: qsTr("Serial number"); style: "body2" }
                Label { id: serialText; objectName: "settingsSerial"; style: "body1" }
                Label { text: qsTr("Bluetooth"); style: "body2" }
                Switch {
                    id: bluetoothSwitch
                    objectName: "bluetoothSwitch"
                    text: qsTr("Bluetooth Module Enabled")
                    onClicked: setupController.setBluetoothEnabled(dialog.serial, checked)
                }
                Label { text: qsTr("Firmware revision"); style: "body2" }
                Label { id: firmwareText; style: "body1" }
                Label { text: qsTr("Battery voltage"); style: "body2" }
                Label { id: voltageText; style: "body1" }
                Label { text: qsTr("Memory level"); style: "body2" }
                RowLayout {
                    Layout.fillWidth: true
                    Slider {
                        id: memorySlider
                        Layout.fillWidth: true
                        enabled: false
                        minimumValue: 0
                        maximumValue: 100
                    }
                    IconButton {
                        objectName: "deleteDeviceData"
                        iconName: "action/delete"
                        onClicked: {
                            var d = roleList.deleteDialog()
                            d.deviceSerial = dialog.serial
                            d.show()
                        }
                    }
                }
                Label { text: qsTr("Device Configuration"); style: "body2" }
                RadioButton {
                    id: anchorRadio
                    objectName: "anchorRadio"
                    text: qsTr("Anchor / Timemaster")
                }
                RadioButton {
                    id: tagRadio
                    objectName: "tagRadio"
                    text: qsTr("Tag")
                }
            }
        }
    }
}
