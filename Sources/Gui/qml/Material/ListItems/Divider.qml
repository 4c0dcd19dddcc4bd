import QtQuick 2.15
import Material 0.3

Item {
    implicitWidth: Units.dp(300)
    implicitHeight: Units.dp(16)

    Rectangle {
        anchors.verticalCenter: parent.verticalCenter
        width: parent.width
        height: Math.max(1, Units.dp(1))
        color: Theme.light.dividerColor
    }
}
