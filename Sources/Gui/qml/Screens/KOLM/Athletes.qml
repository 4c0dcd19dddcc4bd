import QtQuick 2.15
import Material 0.3

// The athletes of this session and their foot sensors.
Item {
    id: page
    objectName: "athletesPage"

    property string pendingDeleteId
    property string pendingDeleteLabel
    readonly property real sideMargin: typeof mainWindow === "undefined" ? 0 : mainWindow.dynamicMargin

    implicitHeight: (noAthletes.visible ? noAthletes.height + Units.dp(16) : 0) + athletes.implicitHeight + Units.dp(112)
    height: implicitHeight

    property var __deleteDialog: null

    function askDelete(id, label) {
        pendingDeleteId = id
        pendingDeleteLabel = label
        if (!__deleteDialog)
            __deleteDialog = deleteDialogComponent.createObject(page)
        __deleteDialog.show()
    }

    // An empty page says what it is for and what to do first.
    Label {
        id: noAthletes
        objectName: "noAthletes"
        visible: athletes.count === 0
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.top: parent.top
        anchors.leftMargin: page.sideMargin + Units.dp(16)
        anchors.rightMargin: page.sideMargin + Units.dp(16)
        anchors.topMargin: Units.dp(16)
        text: qsTr("No athletes yet. An athlete's runs are recorded with the sensors on his feet: add him with + and choose his left and right sensor.")
        wrapMode: Text.WordWrap
        style: "subheading"
    }

    AthletesList {
        id: athletes
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.top: noAthletes.visible ? noAthletes.bottom : parent.top
        anchors.leftMargin: page.sideMargin + Units.dp(8)
        anchors.rightMargin: page.sideMargin + Units.dp(8)
        anchors.topMargin: Units.dp(8)
        onConfigure: mainWindow.configureAthlete(kitId)
        onAskDelete: page.askDelete(kitId, name)
    }

    ActionButton {
        objectName: "newAthleteButton"
        anchors.right: parent.right
        anchors.top: athletes.bottom
        anchors.rightMargin: page.sideMargin + Units.dp(24)
        anchors.topMargin: Units.dp(24)
        action: Action {
            text: qsTr("&New")
            iconName: "content/add"
            shortcut: page.visible ? "Ctrl+N" : ""
            onTriggered: mainWindow.configureAthlete("")
        }
    }

    Component {
        id: deleteDialogComponent

        Dialog {
            objectName: "deleteAthleteDialog"
            title: qsTr("Delete Kit Assignment")
            text: qsTr("Are you sure to delete the following kit assignment?")
            positiveButtonText: qsTr("Delete")
            negativeButtonText: qsTr("Cancel")
            dismissOnTap: false
            onAccepted: kitModel.deleteKitByIdQML(page.pendingDeleteId)

            Label {
                objectName: "deleteAthleteLabel"
                text: page.pendingDeleteLabel
                style: "subheading"
            }
        }
    }
}
