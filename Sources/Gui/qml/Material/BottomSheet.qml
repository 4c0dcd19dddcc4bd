import QtQuick 2.15
import QtQuick.Controls 2.15 as QQC

// A sheet that slides up from the bottom edge over the window.
QQC.Drawer {
    id: sheet

    property string title
    property real maxHeight: parent ? parent.height * 0.6 : Units.dp(300)
    readonly property bool showing: visible
    default property alias sheetContent: column.data

    edge: Qt.BottomEdge
    width: parent ? parent.width : 0
    height: Math.min(maxHeight, column.implicitHeight + Units.dp(32))
    modal: false
    interactive: true

    contentItem: Flickable {
        clip: true
        contentHeight: column.implicitHeight
        Column {
            id: column
            width: parent.width
            spacing: Units.dp(8)
            topPadding: Units.dp(16)

            Label {
                x: Units.dp(16)
                visible: sheet.title !== ""
                text: sheet.title
                style: "subheading"
            }
        }
    }
}
