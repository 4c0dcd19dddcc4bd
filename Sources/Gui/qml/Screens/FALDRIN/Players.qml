import QtQuick 2.15
import QtQuick.Layouts 1.15
import QtQuick.Dialogs 1.3 as FileDialogs
import Material 0.3

// The "Players" page: the editable players list, kit import and export and
// the floating button for a new player.
Item {
    id: page
    objectName: "playersPage"
    readonly property real sideMargin: typeof mainWindow === "undefined" ? 0 : mainWindow.dynamicMargin

    implicitHeight: column.implicitHeight + Units.dp(96)
    height: implicitHeight

    function configuration() {
        if (!__configuration)
            __configuration = configurationComponent.createObject(page)
        return __configuration
    }
    property var __configuration: null

    function importFrom(url) {
        kitModel.importKitsFrom(url.toString())
        snackbar.open(qsTr("Kits imported from file: ") + url)
    }

    function exportTo(url) {
        kitModel.exportKitsTo(url.toString())
        snackbar.open(qsTr("Kits exported to: ") + url)
    }

    Column {
        id: column
        objectName: "playersContent"
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.top: parent.top
        anchors.margins: Units.dp(8)
        anchors.leftMargin: page.sideMargin + Units.dp(8)
        anchors.rightMargin: page.sideMargin + Units.dp(8)
        spacing: Units.dp(8)

        RowLayout {
            spacing: Units.dp(8)
            Button {
                objectName: "importKits"
                text: qsTr("Import Kits")
                onClicked: importChooser.open()
            }
            Button {
                objectName: "exportKits"
                text: qsTr("Export Kits")
                onClicked: exportChooser.open()
            }
        }

        PlayersList {
            id: players
            width: parent.width
            model: kitModel
            kitEditable: true
            onConfigureKit: page.configuration().openFor(kitId)
        }
    }

    // Inside the content column: on a wide window the column stands centred
    // and a button at the window's edge would belong to no content.
    ActionButton {
        objectName: "newPlayerButton"
        anchors.right: column.right
        anchors.bottom: parent.bottom
        anchors.rightMargin: Units.dp(16)
        anchors.bottomMargin: Units.dp(24)
        action: Action {
            text: qsTr("&New")
            iconName: "content/add"
            shortcut: "Ctrl+N"
            onTriggered: page.configuration().openNew()
        }
    }

    Component {
        id: configurationComponent
        PlayerConfiguration {}
    }

    FileDialogs.FileDialog {
        id: importChooser
        objectName: "importKitsChooser"
        title: qsTr("Choose Kit definition file")
        nameFilters: [qsTr("Quelto kit definition (*.zip)"), qsTr("All files (*)")]
        onAccepted: page.importFrom(fileUrl)
    }

    FileDialogs.FileDialog {
        id: exportChooser
        objectName: "exportKitsChooser"
        title: qsTr("Choose where to store Kit definition")
        selectFolder: true
        onAccepted: page.exportTo(fileUrl)
    }
}
