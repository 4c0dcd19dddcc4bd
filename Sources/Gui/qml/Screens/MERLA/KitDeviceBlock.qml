import QtQuick 2.15
import QtQuick.Layouts 1.15
import Material 0.3

// One device role of a kit row: the role icon in its colour (grey while no
// device is assigned), the link mark and, while online, the battery.
RowLayout {
    id: block

    property string iconName
    property color roleColour
    property bool assigned: false
    property bool online: false
    property real battery: 0
    property bool charging: false

    spacing: Units.dp(2)
    Layout.preferredWidth: Units.dp(84)

    Icon {
        objectName: "roleIcon"
        name: block.iconName
        color: block.assigned ? block.roleColour : "grey"
        size: Units.dp(24)
    }
    Icon {
        objectName: "linkIcon"
        name: block.online ? "device/usb" : "device/usb_unconnected"
        size: Units.dp(14)
        color: Theme.light.iconColor
    }
    Icon {
        objectName: "batteryIcon"
        visible: block.online
        name: commonScripts.getBatteryLevelIcon(block.battery, block.charging)
        color: commonScripts.getBatteryLevelColor(block.battery)
        size: Units.dp(20)
    }
}
