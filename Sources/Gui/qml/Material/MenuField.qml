import QtQuick 2.15
import QtQuick.Controls 2.15 as QQC
import QtQuick.Controls.Material 2.15

// A drop-down field. `itemSelected` reports a choice made by the user.
QQC.ComboBox {
    id: menu

    property alias selectedIndex: menu.currentIndex
    readonly property string selectedText: currentText
    property string helperText
    property color color: Theme.accentColor

    signal itemSelected(int index)

    font.pixelSize: Units.dp(14)
    Material.accent: color
    onActivated: itemSelected(index)
}
