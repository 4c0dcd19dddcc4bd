import QtQuick 2.15
import QtQuick.Controls 2.15 as QQC

// A round, flat button showing one icon. With `action` set it shows the
// action's icon and triggers it.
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

    QQC.ToolTip.visible: hovered && action && action.tooltip ? true : false
    QQC.ToolTip.text: action && action.tooltip ? action.tooltip : ""

    contentItem: Icon {
        name: button.iconName
        source: button.iconSource
        color: button.color
        size: button.size
    }
}
