import QtQuick 2.15
import QtQuick.Controls 2.15 as QQC

// A round, flat button showing one icon. With `action` set it shows the
// action's icon and triggers it. A hover shows `tooltip`: an icon alone does
// not say what it does.
QQC.ToolButton {
    id: button

    property string iconName: action && action.iconName !== undefined ? action.iconName : ""
    property url iconSource: action && action.iconSource !== undefined ? action.iconSource : ""
    property color color: Theme.light.iconColor
    property real size: Units.dp(24)

    display: QQC.AbstractButton.IconOnly
    visible: action && action.visible !== undefined ? action.visible : true
    implicitWidth: size + Units.dp(16)
    implicitHeight: size + Units.dp(16)
    padding: Units.dp(8)
    opacity: enabled ? 1.0 : 0.4

    // What a hover shows; the action's own tooltip by default.
    property string tooltip: action && action.tooltip ? action.tooltip : ""

    QQC.ToolTip.visible: hovered && tooltip !== ""
    QQC.ToolTip.text: tooltip
    QQC.ToolTip.delay: 500

    contentItem: Icon {
        name: button.iconName
        source: button.iconSource
        color: button.color
        size: button.size
    }
}
