import QtQuick 2.15
import QtQuick.Layouts 1.15
import Material 0.3
import Material.ListItems 0.1 as ListItem
import "Components"
import "Dialogs"

// The device list: connected devices over known-but-offline ones, each in a
// collapsible section whose height follows its rows.
Item {
    id: deviceList
    objectName: "devicesList"

    property bool isEmbedded: false
    property bool kitInMeasurement: false
    property bool showOnlineDevices: true
    property bool showOfflineDevices: true
    property bool onlineExpandable: true
    property bool offlineExpandable: true
    property string onlineCaption: qsTr("Online Devices")
    property string offlineCaption: qsTr("Offline Devices")
    property var onlineDevicesModel: devOnlineModel

    signal openPlotter(string serial, bool liveMode)

    readonly property real sideMargin: isEmbedded || typeof mainWindow === "undefined" ? 0 : mainWindow.dynamicMargin
    readonly property real rowHeight: Units.dp(56)
    readonly property real rowSpacing: Units.dp(10)
    // The page area scrolls, so the sections may grow with their rows; an
    // embedding screen bounds them by its own height.
    property real availableHeight: height > 0 ? height : 100000

    implicitHeight: sections.implicitHeight + Units.dp(16)
    height: implicitHeight

    function listHeight(count) {
        return count <= 0 ? 0 : count * rowHeight + (count - 1) * rowSpacing
    }

    onOpenPlotter: console.log("now open plotter for device " + serial)

    Column {
        id: sections
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.top: parent.top
        anchors.leftMargin: deviceList.sideMargin + Units.dp(8)
        anchors.rightMargin: deviceList.sideMargin + Units.dp(8)
        anchors.topMargin: Units.dp(8)
        spacing: Units.dp(8)

        MenuCollapser {
            id: onlineSection
            objectName: "onlineSection"
            width: parent.width
            visible: deviceList.showOnlineDevices
            title: deviceList.onlineCaption
            showHeader: deviceList.onlineExpandable
            readonly property int rows: onlineView.count
            expandedHeight: rows > 0 ? deviceList.listHeight(rows) : deviceList.rowHeight

            ListView {
                id: onlineView
                objectName: "onlineDevicesView"
                anchors.fill: parent
                interactive: false
                spacing: deviceList.rowSpacing
                model: deviceList.onlineDevicesModel
                delegate: DeviceListDelegate {
                    width: onlineView.width
                    kitInMeasurement: deviceList.kitInMeasurement
                    onEyeIconClicked: deviceList.openPlotter(serial, liveMode)
                    onCalibrateClicked: deviceList.calibrationDialog().openFor(serial, label)
                }
            }
            ListItem.Standard {
                objectName: "noConnectedDevices"
                anchors.left: parent.left
                anchors.right: parent.right
                visible: onlineView.count === 0
                text: qsTr("No connected devices")
                interactive: false
                secondaryItem: IconButton {
                    objectName: "noDevicesInfo"
                    iconName: "action/info"
                    onClicked: deviceList.noDevicesExplanation().show()
                }
            }
        }

        MenuCollapser {
            id: offlineSection
            objectName: "offlineSection"
            width: parent.width
            visible: deviceList.showOfflineDevices
            title: deviceList.offlineCaption
            showHeader: deviceList.offlineExpandable
            expandedHeight: deviceList.listHeight(offlineView.count)

            ListView {
                id: offlineView
                objectName: "offlineDevicesView"
                anchors.fill: parent
                interactive: false
                spacing: deviceList.rowSpacing
                model: deviceList.showOfflineDevices ? devOfflineModel : null
                delegate: DeviceListDelegate {
                    width: offlineView.width
                    kitInMeasurement: deviceList.kitInMeasurement
                    onEyeIconClicked: deviceList.openPlotter(serial, liveMode)
                    onCalibrateClicked: deviceList.calibrationDialog().openFor(serial, label)
                }
            }
        }
    }

    // The page's dialogs are made on their first use: declared in the page,
    // their wrapping texts were laid out again with every change of the
    // window's width or the interface scale while closed, and the dialogs'
    // size bindings reported binding loops.
    property var __noDevicesExplanation: null

    function noDevicesExplanation() {
        if (!__noDevicesExplanation)
            __noDevicesExplanation = noDevicesExplanationComponent.createObject(deviceList)
        return __noDevicesExplanation
    }

    Component {
        id: noDevicesExplanationComponent

        DialogFunctionExplanation {
            objectName: "noDevicesExplanation"
            title: qsTr("No connected devices")
            explanationText: qsTr("Please connect devices to view them in this list")
        }
    }

    property var __calibrationDialog: null

    function calibrationDialog() {
        if (!__calibrationDialog)
            __calibrationDialog = calibrationDialogComponent.createObject(deviceList)
        return __calibrationDialog
    }

    Component {
        id: calibrationDialogComponent

        DialogCalibration {}
    }
}
