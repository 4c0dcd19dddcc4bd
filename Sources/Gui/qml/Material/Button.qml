import QtQuick 2.15
import QtQuick.Controls 2.15 as QQC
import QtQuick.Controls.Material 2.15

// A text button: flat while `elevation` is 0, raised in the accent colour above.
QQC.Button {
    id: button

    property int elevation: 0
    property color textColor: elevation > 0 ? Theme.dark.textColor : Theme.accentColor
    property color backgroundColor: elevation > 0 ? Theme.accentColor : "transparent"

    font.pixelSize: Units.dp(14)
    flat: elevation === 0
    Material.elevation: elevation
    Material.foreground: textColor
    Material.background: backgroundColor
}
