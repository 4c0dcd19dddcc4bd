import QtQuick 2.15
import Material 0.3

// Asks the connected devices for their event logs (the entries go to the
// log) or erases the logs.
Item {
    id: eventLogPage
    objectName: "eventLogPage"

    implicitHeight: caption.height + Units.dp(32)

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
}
