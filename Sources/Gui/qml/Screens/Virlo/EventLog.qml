import QtQuick 2.15
import Material 0.3

// Asks the connected devices for their event logs (the entries go to the
// log) or erases the logs.
Item {
    id: eventLogPage
    objectName: "eventLogPage"

    implicitHeight: caption.height + explanation.height + Units.dp(48)

    Row {
        id: caption
        anchors.left: parent.left
        anchors.top: parent.top
        anchors.margins: Units.dp(16)
        spacing: Units.dp(16)

        Label {
            objectName: "eventLogCaption"
            text: qsTr("Event Logs")
            style: "title"
            anchors.verticalCenter: parent.verticalCenter
        }
        IconButton {
            objectName: "requestEventLog"
            iconName: "file/file_upload"
            anchors.verticalCenter: parent.verticalCenter
            onClicked: setupController.requestEventLog()
        }
        IconButton {
            objectName: "deleteEventLog"
            iconName: "content/delete_sweep"
            anchors.verticalCenter: parent.verticalCenter
            onClicked: setupController.deleteEventLog()
        }
    }

    // The page lists nothing itself: it says what its two buttons do.
    Label {
        id: explanation
        objectName: "eventLogExplanation"
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.top: caption.bottom
        anchors.margins: Units.dp(16)
        text: qsTr("The devices keep a log of their own events. Connect them, then press the upload button to copy their logs into this program's log, or the delete button to erase the logs on the devices.")
        wrapMode: Text.WordWrap
        style: "subheading"
    }
}
