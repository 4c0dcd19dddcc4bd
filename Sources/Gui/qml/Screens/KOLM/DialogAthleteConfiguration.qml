import QtQuick 2.15
import QtQuick.Layouts 1.15
import Material 0.3
import KolmKitEnum 1.0
import "../.."

// Name and foot sensors of one athlete. A new athlete is stored at once and
// removed again when the dialog is cancelled without a name.
Dialog {
    id: dialog
    objectName: "athleteConfiguration"

    // The KOLM main window, which owns both dialogs.
    property var appWindow: null
    property string kitId: ""
    property string storedName: ""
    property bool leftAssigned: false
    property bool rightAssigned: false
    property string leftName: ""
    property string rightName: ""
    // The side the sensor selection fills.
    property int pendingRole: 0

    title: qsTr("Athlete Configuration")
    positiveButtonText: qsTr("Ok")
    negativeButtonText: qsTr("Cancel")
    positiveButtonEnabled: storedName !== ""
    dismissOnTap: false

    Scripts {
        id: scripts
    }

    function openFor(id) {
        kitId = id !== "" ? id : kitModel.createKitQML("", "", "")
        refresh()
        nameField.text = storedName
        show()
        nameField.forceActiveFocus()
    }

    function refresh() {
        storedName = String(kitModel.getDataByID(kitId, KolmKitRole.KitNameRole))
        leftAssigned = scripts.isKitRoleAssigned(kitId, KolmKitRole.KitLeftDeviceRole)
        rightAssigned = scripts.isKitRoleAssigned(kitId, KolmKitRole.KitRightDeviceRole)
        leftName = scripts.getKitDeviceName(kitId, KolmKitRole.KitLeftDeviceRole)
        rightName = scripts.getKitDeviceName(kitId, KolmKitRole.KitRightDeviceRole)
    }

    function select(role) {
        pendingRole = role
        var chooser = appWindow.sensorSelection()
        if (chooser)
            chooser.openFor(kitId, role)
    }

    function assign(serial) {
        kitModel.setDataByID(kitId, serial, pendingRole)
        refresh()
    }

    function release(role) {
        kitModel.setDataByID(kitId, "", role)
        refresh()
        devUnassignedModel.updateFilter()
    }

    onRejected: {
        if (String(kitModel.getDataByID(kitId, KolmKitRole.KitNameRole)) === "")
            kitModel.deleteKitByIdQML(kitId)
    }

    ColumnLayout {
        spacing: Units.dp(8)
        width: Units.dp(380)

        Label {
            text: qsTr("Athlete name")
            style: "subheading"
        }
        TextField {
            id: nameField
            objectName: "athleteNameField"
            Layout.fillWidth: true
            placeholderText: qsTr("Please enter a Athlete name")
            onTextChanged: {
                if (dialog.kitId === "" || text === dialog.storedName)
                    return
                kitModel.setDataByID(dialog.kitId, text, KolmKitRole.KitNameRole)
                dialog.storedName = text
            }
        }
        Repeater {
            model: [
                { title: qsTr("Left Sensor"), role: KolmKitRole.KitLeftDeviceRole, colour: "#00bcd4", side: "left" },
                { title: qsTr("Right Sensor"), role: KolmKitRole.KitRightDeviceRole, colour: "#7b60ca", side: "right" }
            ]
            delegate: ColumnLayout {
                readonly property bool assigned: modelData.side === "left" ? dialog.leftAssigned : dialog.rightAssigned
                Layout.fillWidth: true
                Label {
                    text: modelData.title
                    style: "subheading"
                }
                RowLayout {
                    Layout.fillWidth: true
                    Icon {
                        objectName: modelData.side + "SensorIcon"
                        name: "image/quelto"
                        color: parent.parent.assigned ? modelData.colour : "grey"
                        size: Units.dp(32)
                    }
                    Label {
                        objectName: modelData.side + "SensorName"
                        Layout.fillWidth: true
                        text: modelData.side === "left" ? dialog.leftName : dialog.rightName
                    }
                    Button {
                        objectName: modelData.side + "SensorButton"
                        text: parent.parent.assigned ? qsTr("Release") : qsTr("Select")
                        onClicked: parent.parent.assigned ? dialog.release(modelData.role) : dialog.select(modelData.role)
                    }
                }
            }
        }
    }
}
