import QtQuick 2.15
import QtQuick.Layouts 1.15
import Material 0.3
import DecaKitEnum 1.0
import "../../"

// One row per player of a kit model: selection, identification, name, tags,
// team, number and the two shin devices; editable lists delete and open the
// player configuration.
Item {
    id: list
    objectName: "playersList"

    property var model: kitModel
    property bool kitEditable: false
    property bool kitSelectable: false
    property bool inMeasurement: false
    readonly property real rowHeight: Units.dp(64)
    readonly property int count: rows.count

    signal configureKit(string kitId)

    implicitHeight: column.implicitHeight
    height: implicitHeight

    Component.onCompleted: {
        if (typeof kitModel !== "undefined" && kitModel)
            kitModel.setAllKitsSelected(false)
    }

    function emptyTitle() {
        if (inMeasurement)
            return qsTr("No Kits in measurement")
        if (model === kitsAvailableModel)
            return qsTr("No Kits available for measurement")
        return qsTr("No Kits defined")
    }

    function emptyExplanation() {
        if (inMeasurement)
            return qsTr("No Kits in measurement")
        if (model === kitsAvailableModel)
            return qsTr("There are no available Kits to include in the new measurement. Either your Kits are powered off, not connected to the computer or already running in a different measurement.")
        return qsTr("There are no Kit definitions loaded. Either create your Kits manually or import Quelto Kit definition files.")
    }

    function identifyShins(left, right) {
        if (left !== "")
            setupController.setTimedIdentifyDevice(left)
        if (right !== "")
            setupController.setTimedIdentifyDevice(right)
    }

    Column {
        id: column
        width: parent.width
        spacing: Units.dp(8)

        RowLayout {
            objectName: "noPlayers"
            visible: rows.count === 0
            width: parent.width
            Label {
                text: list.emptyTitle()
                style: "subheading"
                Layout.fillWidth: true
            }
            IconButton {
                iconName: "action/info"
                onClicked: {
                    dialogExplanation.title = list.emptyTitle()
                    dialogExplanation.explanationText = list.emptyExplanation()
                    dialogExplanation.show()
                }
            }
        }

        Repeater {
            id: rows
            model: list.model

            delegate: Item {
                id: row
                objectName: "playerRow"
                readonly property string kitId: model.KitID !== undefined ? String(model.KitID) : ""
                readonly property string kitName: model.KitName !== undefined ? model.KitName : ""
                readonly property string leftSerial: model.KitShinLeftSerial !== undefined ? model.KitShinLeftSerial : ""
                readonly property string rightSerial: model.KitShinRightSerial !== undefined ? model.KitShinRightSerial : ""
                width: column.width
                height: list.rowHeight

                Rectangle {
                    anchors.fill: parent
                    color: "white"
                    radius: Units.dp(2)
                    border.color: Theme.light.dividerColor
                }
                MouseArea {
                    anchors.fill: parent
                    enabled: list.kitEditable
                    onClicked: list.configureKit(row.kitId)
                }

                RowLayout {
                    anchors.fill: parent
                    anchors.leftMargin: Units.dp(8)
                    anchors.rightMargin: Units.dp(8)
                    spacing: Units.dp(10)

                    CheckBox {
                        objectName: "playerSelected"
                        visible: list.kitSelectable
                        checked: Boolean(model.KitSelected)
                        onClicked: list.model.setDataByID(row.kitId, checked, DecaKitRole.KitSelectedRole)
                    }
                    IconButton {
                        objectName: "identifyPlayer"
                        iconName: "action/identify"
                        onClicked: list.identifyShins(row.leftSerial, row.rightSerial)
                    }
                    Column {
                        Layout.fillWidth: true
                        Label {
                            objectName: "playerName"
                            text: row.kitName
                            style: "subheading"
                            elide: Text.ElideRight
                            width: parent.width
                        }
                        Label {
                            // The role lists each tag's EUI with a trailing
                            // comma; a tag whose EUI is not known yet reads 0.
                            // Only known EUIs are shown, comma-separated, and
                            // the line goes when there is none.
                            readonly property var knownEuis: String(model.KitTags !== undefined ? model.KitTags : "")
                                .split(",").filter(function (eui) { return eui !== "" && eui !== "0" })
                            objectName: "playerEuis"
                            visible: knownEuis.length > 0
                            text: qsTr("EUIs ") + knownEuis.join(", ")
                            style: "caption"
                        }
                    }
                    Label {
                        objectName: "playerTeam"
                        text: qsTr("Team ") + (String(model.KitTeam) === "1" ? "A" : "B")
                        style: "body1"
                    }
                    Label {
                        objectName: "playerNumber"
                        text: qsTr("Player ") + (model.KitNumber !== undefined ? model.KitNumber : "")
                        style: "body1"
                    }
                    ShinBlock {
                        objectName: "leftShin"
                        serial: row.leftSerial
                        online: Boolean(model.KitShinLeftOnline)
                        roleColor: "#1f8fff"
                    }
                    ShinBlock {
                        objectName: "rightShin"
                        serial: row.rightSerial
                        online: Boolean(model.KitShinRightOnline)
                        roleColor: "#ffa600"
                    }
                    IconButton {
                        objectName: "deletePlayer"
                        visible: list.kitEditable
                        iconName: "action/delete"
                        onClicked: list.deleteDialog().askFor(row.kitId, row.kitName)
                    }
                    IconButton {
                        objectName: "configurePlayer"
                        visible: list.kitEditable
                        iconName: "action/settings"
                        onClicked: list.configureKit(row.kitId)
                    }
                }
            }
        }
    }

    component ShinBlock: Item {
        property string serial
        property bool online
        property color roleColor
        implicitWidth: Units.dp(32)
        implicitHeight: Units.dp(32)
        Icon {
            anchors.centerIn: parent
            name: "image/quelto"
            color: parent.serial !== "" ? parent.roleColor : "grey"
            size: Units.dp(28)
        }
        Icon {
            anchors.right: parent.right
            anchors.bottom: parent.bottom
            visible: parent.online
            name: "device/usb"
            size: Units.dp(12)
        }
    }

    property var __deleteDialog: null
    function deleteDialog() {
        if (!__deleteDialog)
            __deleteDialog = deleteComponent.createObject(list)
        return __deleteDialog
    }

    Component {
        id: deleteComponent
        Dialog {
            id: deletePlayer
            objectName: "deletePlayerDialog"
            property string kitId
            title: qsTr("Delete Kit Assignment")
            positiveButtonText: qsTr("Delete")
            negativeButtonText: qsTr("Cancel")
            property string kitName
            function askFor(id, name) {
                kitId = id
                kitName = name
                show()
            }
            onAccepted: kitModel.deleteKitByIdQML(kitId)
            // A fixed width: the dialog's own text measured itself against
            // the dialog's width (a binding loop).
            Label {
                width: Units.dp(360)
                wrapMode: Text.WordWrap
                text: qsTr("Are you sure to delete the following kit assignment?") + "\n" + deletePlayer.kitName
                style: "body1"
            }
        }
    }
}
