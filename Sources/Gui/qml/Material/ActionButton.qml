import QtQuick 2.15
import QtQuick.Controls 2.15 as QQC
import QtQuick.Controls.Material 2.15

// The floating action button of a page.
QQC.RoundButton {
    id: button

    property string iconName: action && action.iconName !== undefined ? action.iconName : ""
    property bool isMiniSize: false
    property color backgroundColor: Theme.accentColor
    property color color: Theme.lightDark(backgroundColor, Theme.light.iconColor, Theme.dark.iconColor)

    visible: action && action.visible !== undefined ? action.visible : true
    width: Units.dp(isMiniSize ? 40 : 56)
    height: width
    radius: width / 2
    display: QQC.AbstractButton.IconOnly
    Material.background: backgroundColor
    Material.elevation: 6

    contentItem: Icon {
        name: button.iconName
        color: button.color
        size: Units.dp(24)
    }
}
