import QtQuick 2.15
import QtQuick.Controls 2.15 as QQC
import QtQuick.Controls.Material 2.15

// Exclusive within a QtQuick.Controls ButtonGroup (ButtonGroup.group).
QQC.RadioButton {
    property color color: Theme.accentColor
    font.pixelSize: Units.dp(14)
    Material.accent: color
}
