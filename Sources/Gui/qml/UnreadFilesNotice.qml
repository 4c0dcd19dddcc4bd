import QtQuick 2.15
import Material 0.3

// Above a measurement list: the stored files that exist but could not be
// read, so a measurement or a device's tracks do not go missing from the
// list without a word. A click shows (and hides) the files' paths.
Item {
    id: notice
    objectName: "unreadFilesNotice"

    readonly property var model: typeof measurementsModel === "undefined" ? null : measurementsModel
    readonly property int count: model ? model.UnreadFileCount : 0
    readonly property var files: model ? model.UnreadFiles : []
    property bool expanded: false

    visible: count > 0
    implicitHeight: visible ? content.implicitHeight + Units.dp(16) : 0
    height: implicitHeight

    Rectangle {
        anchors.fill: parent
        color: "#fff3e0"
        border.color: "#ef6c00"
        radius: Units.dp(2)
    }

    MouseArea {
        objectName: "unreadFilesNoticeArea"
        anchors.fill: parent
        onClicked: notice.expanded = !notice.expanded
    }

    Column {
        id: content
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.top: parent.top
        anchors.margins: Units.dp(8)
        spacing: Units.dp(4)

        Row {
            spacing: Units.dp(8)
            Icon {
                name: "action/info"
                color: "#ef6c00"
                size: Units.dp(20)
            }
            Label {
                objectName: "unreadFilesNoticeText"
                text: notice.count === 1 ? qsTr("1 stored file could not be read: see the log")
                                         : qsTr("%1 stored files could not be read: see the log").arg(notice.count)
                style: "body1"
            }
        }
        Label {
            objectName: "unreadFilesNoticeToggle"
            text: notice.expanded ? qsTr("Hide the files") : qsTr("Show the files")
            style: "caption"
            color: Theme.accentColor
        }
        Repeater {
            model: notice.expanded ? notice.files : []
            Label {
                objectName: "unreadFile"
                width: content.width
                text: modelData
                style: "caption"
                wrapMode: Text.WrapAnywhere
            }
        }
    }
}
