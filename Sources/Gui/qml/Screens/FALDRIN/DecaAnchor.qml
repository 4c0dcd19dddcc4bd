import QtQuick 2.15
import QtQuick.Layouts 1.15
import Material 0.3
import DeviceStateEnum 1.0

// An anchor assigned to a slot of a place: icon, position number, link and
// battery, and over WiFi its link quality and round trip.
Item {
    id: anchor
    objectName: "decaAnchor"

    property string serial
    property int position: 0
    property bool online: false
    property bool usb: false
    property bool wifi: false
    property int devState: -1
    property real batteryVoltage: 0
    property bool charging: false
    property int wifiQuality: 0
    property real pingTime: 0
    property bool editable: false

    signal removeRequested(string serial, int position)

    width: Units.dp(56)
    height: Units.dp(56)
    z: 1

    // A card behind the anchor's lines, as wide as they are.
    Rectangle {
        anchors.fill: lines
        anchors.margins: -Units.dp(3)
        color: "white"
        radius: Units.dp(4)
        border.color: Theme.light.dividerColor
    }

    ColumnLayout {
        id: lines
        anchors.centerIn: parent
        spacing: 0
        RowLayout {
            Layout.alignment: Qt.AlignHCenter
            spacing: 0
            Icon {
                objectName: "anchorIcon"
                name: anchor.position === 7 ? "device/timemaster" : "device/antenna"
                color: anchor.serial !== "" ? "yellowgreen" : "lightgrey"
                size: Units.dp(24)
                MouseArea {
                    anchors.fill: parent
                    onClicked: setupController.setTimedIdentifyDevice(anchor.serial)
                }
            }
            Label { objectName: "anchorPosition"; text: String(anchor.position); style: "caption" }
            IconButton {
                objectName: "removeAnchor"
                visible: anchor.editable
                iconName: "navigation/close"
                size: Units.dp(16)
                onClicked: anchor.removeRequested(anchor.serial, anchor.position)
            }
        }
        RowLayout {
            Layout.alignment: Qt.AlignHCenter
            spacing: 0
            Icon {
                objectName: "anchorLink"
                name: anchor.wifi ? "device/network_wifi" : anchor.usb ? "device/usb" : "device/usb_unconnected"
                color: anchor.devState === DeviceState.STATE_RUNNING ? "orange" : "grey"
                size: Units.dp(16)
            }
            Icon {
                visible: anchor.online
                name: commonScripts.getBatteryLevelIcon(anchor.batteryVoltage, anchor.charging)
                color: commonScripts.getBatteryLevelColor(anchor.batteryVoltage)
                size: Units.dp(16)
            }
        }
        Label {
            objectName: "anchorPower"
            visible: anchor.wifi
            Layout.alignment: Qt.AlignHCenter
            text: qsTr("Power: ") + anchor.wifiQuality + "%"
            style: "caption"
        }
        Label {
            objectName: "anchorPing"
            visible: anchor.wifi
            Layout.alignment: Qt.AlignHCenter
            text: qsTr("Ping: ") + Math.round(anchor.pingTime) + "ms"
            style: "caption"
        }
    }
}
