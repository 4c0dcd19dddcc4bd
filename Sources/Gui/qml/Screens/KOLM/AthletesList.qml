import QtQuick 2.15
import QtQuick.Layouts 1.15
import Material 0.3

// One row per athlete: identify, name, the left and the right foot sensor
// with their link mark, delete and settings.
Column {
    id: list
    objectName: "athletesList"

    readonly property int count: rows.count

    signal configure(string kitId)
    signal askDelete(string kitId, string name)

    spacing: Units.dp(8)

    Repeater {
        id: rows
        model: kitModel
        delegate: Item {
            id: row
            objectName: "athleteRow_" + model.KitID
            readonly property string kitId: model.KitID
            readonly property string name: model.KitName
            readonly property string leftSerial: model.KitLeftSerial
            readonly property string rightSerial: model.KitRightSerial
            readonly property bool leftOnline: model.KitLeftOnline === true
            readonly property bool rightOnline: model.KitRightOnline === true
            width: list.width
            height: Units.dp(64)

            Rectangle {
                anchors.fill: parent
                color: rowArea.containsMouse ? "#f5f5f5" : "white"
                border.color: Theme.light.dividerColor
                radius: Units.dp(2)
            }
            MouseArea {
                id: rowArea
                anchors.fill: parent
                hoverEnabled: true
                onClicked: list.configure(row.kitId)
            }
            RowLayout {
                anchors.fill: parent
                anchors.leftMargin: Units.dp(8)
                anchors.rightMargin: Units.dp(8)
                spacing: Units.dp(12)

                IconButton {
                    objectName: "identifyAthlete"
                    iconName: "action/identify"
                    color: "red"
                    onClicked: {
                        if (row.leftSerial !== "")
                            setupController.setTimedIdentifyDevice(row.leftSerial)
                        if (row.rightSerial !== "")
                            setupController.setTimedIdentifyDevice(row.rightSerial)
                    }
                }
                Label {
                    objectName: "athleteName"
                    Layout.fillWidth: true
                    text: model.KitName
                    style: "subheading"
                    elide: Text.ElideRight
                }
                Repeater {
                    model: [
                        { side: "left", serial: row.leftSerial, online: row.leftOnline, colour: "#00bcd4" },
                        { side: "right", serial: row.rightSerial, online: row.rightOnline, colour: "#7b60ca" }
                    ]
                    delegate: Item {
                        objectName: modelData.side + "Block"
                        readonly property bool assigned: modelData.serial !== ""
                        Layout.preferredWidth: Units.dp(56)
                        Layout.preferredHeight: Units.dp(40)
                        Icon {
                            objectName: modelData.side + "DeviceIcon"
                            anchors.centerIn: parent
                            name: "image/quelto"
                            color: parent.assigned ? modelData.colour : "grey"
                            size: Units.dp(32)
                        }
                        Icon {
                            objectName: modelData.side + "LinkMark"
                            visible: parent.assigned
                            anchors.right: parent.right
                            anchors.bottom: parent.bottom
                            name: modelData.online ? "device/bluetooth" : "device/bluetooth_disabled"
                            size: Units.dp(16)
                        }
                    }
                }
                IconButton {
                    objectName: "deleteAthlete_" + row.kitId
                    iconName: "action/delete"
                    onClicked: list.askDelete(row.kitId, row.name)
                }
                IconButton {
                    objectName: "athleteSettings_" + row.kitId
                    iconName: "action/settings"
                    onClicked: list.configure(row.kitId)
                }
            }
        }
    }
}
