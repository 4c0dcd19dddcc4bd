import QtQuick 2.15
import Material 0.3
import DecaPlaceRoleEnum 1.0

// The "Locations" page: the places as cards and the floating button that
// creates a place and asks for its name.
Item {
    id: page
    objectName: "locationsPage"
    readonly property real sideMargin: typeof mainWindow === "undefined" ? 0 : mainWindow.dynamicMargin

    implicitHeight: chooser.implicitHeight + Units.dp(120)
    height: implicitHeight

    function openPlace(placeId) {
        var component = Qt.createComponent("DecaKitScreen.qml")
        if (component.status !== Component.Ready) {
            console.log("Error: " + component.errorString())
            return false
        }
        mainWindow.pageStack.push(component, { "placeID": placeId })
        return true
    }

    function newPlace() {
        var dialog = page.placeDialog()
        dialog.placeId = kitModel.createPlaceQML("")
        console.log("current place: " + dialog.placeId)
        dialog.openEmpty()
    }

    DecaLocationChooser {
        id: chooser
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.top: parent.top
        anchors.margins: Units.dp(8)
        anchors.leftMargin: page.sideMargin + Units.dp(8)
        anchors.rightMargin: page.sideMargin + Units.dp(8)
        onPlaceChosen: page.openPlace(placeId)
    }

    ActionButton {
        objectName: "newPlaceButton"
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        anchors.margins: Units.dp(24)
        action: Action {
            text: qsTr("&New")
            iconName: "content/add"
            shortcut: "Ctrl+N"
            onTriggered: page.newPlace()
        }
    }

    property var __placeDialog: null
    function placeDialog() {
        if (!__placeDialog)
            __placeDialog = placeDialogComponent.createObject(page)
        return __placeDialog
    }

    Component {
        id: placeDialogComponent
        Dialog {
            id: dialog
            objectName: "placeNameDialog"
            property string placeId
            title: qsTr("Kit Configuration")
            dismissOnTap: false
            positiveButtonEnabled: nameField.text !== ""
            function openEmpty() {
                nameField.text = ""
                show()
                nameField.forceActiveFocus()
            }
            onAccepted: kitModel.Places.setDataByID(placeId, nameField.text, DecaPlaceRole.PlaceNameRole)
            // A place left without a stored name goes again.
            onRejected: {
                var stored = kitModel.Places.getDataByID(placeId, DecaPlaceRole.PlaceNameRole)
                if (stored === undefined || stored === null || String(stored) === "")
                    kitModel.deletePlaceQML(placeId)
            }
            Column {
                width: Units.dp(360)
                Label { text: qsTr("Place Name"); style: "body2" }
                TextField {
                    id: nameField
                    objectName: "placeNameField"
                    width: parent.width
                    placeholderText: qsTr("Please enter a Kit place name")
                }
            }
        }
    }
}
