import QtQuick 2.15
import Material 0.3

// The "Roles" page: every connected device with its UWB role.
Item {
    id: page
    objectName: "rolesPage"
    readonly property real sideMargin: typeof mainWindow === "undefined" ? 0 : mainWindow.dynamicMargin

    implicitHeight: list.implicitHeight + Units.dp(16)
    height: implicitHeight

    DeviceList {
        id: list
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.top: parent.top
        anchors.leftMargin: page.sideMargin
        anchors.rightMargin: page.sideMargin
    }
}
