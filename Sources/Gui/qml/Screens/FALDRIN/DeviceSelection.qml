import QtQuick 2.15
import QtQuick.Layouts 1.15
import Material 0.3

// "Device selection": a count of the offered devices, "Identify all" and one
// row per device; a click chooses it.
Dialog {
    id: selection

    property var devicesModel
    property string explanation
    property string chosenSerial: ""
    property int countAtOpening: 0

    signal deviceChosen(string serial)
    signal identifyAll()
    signal opening()

    title: qsTr("Device selection")
    dismissOnTap: false

    function openSelection() {
        chosenSerial = ""
        opening()
        countAtOpening = rows.count
        show()
    }

    ColumnLayout {
        width: Units.dp(600)
        spacing: Units.dp(6)

        RowLayout {
            Layout.fillWidth: true
            Label {
                objectName: "unassignedCount"
                Layout.fillWidth: true
                text: selection.countAtOpening + qsTr(" unassigned Devices")
                style: "title"
            }
            Button {
                objectName: "identifyAllButton"
                text: qsTr("Identify all")
                onClicked: selection.identifyAll()
            }
        }
        ColumnLayout {
            visible: rows.count === 0
            Label { text: qsTr("No unassigned devices"); style: "subheading" }
            Label {
                Layout.preferredWidth: Units.dp(560)
                text: selection.explanation
                wrapMode: Text.WordWrap
                style: "body1"
            }
        }
        Repeater {
            id: rows
            model: selection.devicesModel
            delegate: Rectangle {
                objectName: "selectableDevice"
                readonly property string serial: model.Name !== undefined ? model.Name : ""
                Layout.fillWidth: true
                height: Units.dp(48)
                color: selection.chosenSerial === serial ? Theme.backgroundColor : "white"
                border.color: Theme.light.dividerColor
                MouseArea {
                    anchors.fill: parent
                    onClicked: {
                        selection.chosenSerial = parent.serial
                        selection.deviceChosen(parent.serial)
                    }
                }
                RowLayout {
                    anchors.fill: parent
                    anchors.margins: Units.dp(8)
                    Icon { name: "image/quelto"; color: "red"; size: Units.dp(24) }
                    Icon { visible: Boolean(model.UsbConnected); name: "device/usb"; size: Units.dp(16) }
                    Label {
                        Layout.fillWidth: true
                        text: model.DeviceLabel !== undefined && model.DeviceLabel !== "" ? model.DeviceLabel : parent.parent.serial
                        style: "subheading"
                    }
                    Icon {
                        name: commonScripts.getBatteryLevelIcon(Number(model.BatteryVoltage), Boolean(model.IsCharging))
                        color: commonScripts.getBatteryLevelColor(Number(model.BatteryVoltage))
                        size: Units.dp(24)
                    }
                }
            }
        }
    }
}
