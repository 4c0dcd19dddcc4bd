import QtQuick 2.15
import QtQuick.Layouts 1.15
import QtQuick.Dialogs 1.3 as Dialogs
import Material 0.3

// The MERLA "Kits" page: every kit with its devices and belt, editable;
// kit definition archives are imported and exported here.
Item {
    id: page
    objectName: "merlaKitsPage"

    readonly property real sideMargin: typeof mainWindow === "undefined" ? 0 : mainWindow.dynamicMargin

    implicitHeight: Math.max(column.implicitHeight + Units.dp(96), Units.dp(200))
    height: implicitHeight

    function importFrom(url) {
        kitModel.importKitsFrom(url.toString())
        snackbar.open(qsTr("Kits imported from file: ") + url)
    }

    function exportTo(url) {
        kitModel.exportKitsTo(url.toString())
        snackbar.open(qsTr("Kits exported to: ") + url)
    }

    ColumnLayout {
        id: column
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.top: parent.top
        anchors.leftMargin: page.sideMargin + Units.dp(8)
        anchors.rightMargin: page.sideMargin + Units.dp(8)
        anchors.topMargin: Units.dp(8)
        spacing: Units.dp(8)

        RowLayout {
            Layout.fillWidth: true
            Item {
                Layout.fillWidth: true
            }
            Button {
                objectName: "importKitsButton"
                text: qsTr("Import Kits")
                onClicked: importChooser.open()
            }
            Button {
                objectName: "exportKitsButton"
                text: qsTr("Export Kits")
                onClicked: exportChooser.open()
            }
        }

        KitsList {
            id: kits
            objectName: "kitsTabList"
            Layout.fillWidth: true
            model: kitModel
            kitEditable: true
        }
    }

    ActionButton {
        objectName: "newKitButton"
        anchors.right: parent.right
        anchors.top: parent.top
        anchors.rightMargin: page.sideMargin + Units.dp(24)
        anchors.topMargin: column.implicitHeight + Units.dp(24)
        action: Action {
            text: qsTr("&New")
            iconName: "content/add"
            shortcut: "Ctrl+N"
            onTriggered: kits.configureNewKit()
        }
    }

    Dialogs.FileDialog {
        id: importChooser
        objectName: "importKitsChooser"
        title: qsTr("Choose Kit definition file")
        folder: shortcuts.home
        nameFilters: [qsTr("Quelto kit definition (*.zip)"), qsTr("All files (*)")]
        selectExisting: true
        onAccepted: page.importFrom(fileUrl)
    }

    Dialogs.FileDialog {
        id: exportChooser
        objectName: "exportKitsChooser"
        title: qsTr("Choose where to store Kit definition")
        folder: shortcuts.home
        selectFolder: true
        onAccepted: page.exportTo(fileUrl)
    }
}
