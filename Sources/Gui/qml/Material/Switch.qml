import QtQuick 2.15
import QtQuick.Controls 2.15 as QQC
import QtQuick.Controls.Material 2.15

QQC.Switch {
    property color color: Theme.accentColor
    font.pixelSize: Units.dp(14)
    Material.accent: color
}
