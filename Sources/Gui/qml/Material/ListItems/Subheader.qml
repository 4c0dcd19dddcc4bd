import QtQuick 2.15
import Material 0.3

Item {
    id: header

    property alias text: label.text
    property color textColor: Theme.accentColor

    implicitWidth: Units.dp(300)
    implicitHeight: Units.dp(48)

    Label {
        id: label
        anchors.verticalCenter: parent.verticalCenter
        anchors.left: parent.left
        anchors.leftMargin: Units.dp(16)
        style: "body2"
        color: header.textColor
    }
}
