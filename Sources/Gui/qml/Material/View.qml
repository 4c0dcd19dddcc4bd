import QtQuick 2.15
import QtQuick.Controls 2.15 as QQC

// A raised surface. Its shadow is a few soft rectangles below it, drawn
// without shader effects so that it looks the same under every scene graph
// back end.
QQC.Pane {
    id: view

    property int elevation: 1
    property real radius: Units.dp(2)
    property color backgroundColor: "white"

    padding: 0

    background: Item {
        Repeater {
            model: Math.max(0, Math.min(view.elevation, 6))
            delegate: Rectangle {
                anchors.fill: parent
                anchors.topMargin: index
                anchors.bottomMargin: -(index + 1)
                anchors.leftMargin: -index / 2
                anchors.rightMargin: -index / 2
                radius: view.radius + index
                color: Qt.rgba(0, 0, 0, 0.06)
            }
        }
        Rectangle {
            anchors.fill: parent
            color: view.backgroundColor
            radius: view.radius
        }
    }
}
