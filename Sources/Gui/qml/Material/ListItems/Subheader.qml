import QtQuick 2.15
import Material 0.3

Item {
    id: header

    property alias text: label.text
    property color textColor: Theme.accentColor
    // The indent of the rows below; 0 where they start at the edge (dialogs).
    property real textMargin: Units.dp(16)

    implicitWidth: Units.dp(300)
    implicitHeight: Units.dp(48)

    Label {
        id: label
        anchors.verticalCenter: parent.verticalCenter
        anchors.left: parent.left
        anchors.leftMargin: header.textMargin
        style: "body2"
        color: header.textColor
    }
}
