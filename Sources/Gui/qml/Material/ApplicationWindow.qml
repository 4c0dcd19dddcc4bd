import QtQuick 2.15
import QtQuick.Controls 2.15 as QQC
import QtQuick.Controls.Material 2.15

// The main window: a page stack starting at `initialPage`.
QQC.ApplicationWindow {
    id: window

    property var initialPage: null
    readonly property alias pageStack: stack
    readonly property QtObject theme: Theme

    width: Units.dp(1000)
    height: Units.dp(700)
    color: Theme.backgroundColor
    Material.primary: Theme.primaryColor
    Material.accent: Theme.accentColor

    QQC.StackView {
        id: stack
        anchors.fill: parent
        initialItem: window.initialPage
    }
}
