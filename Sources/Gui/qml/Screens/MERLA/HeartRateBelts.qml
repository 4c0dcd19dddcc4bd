import QtQuick 2.15
import QtQuick.Layouts 1.15
import Material 0.3
import Material.ListItems 0.1 as ListItem
import "../.."

// The MERLA "Heart Rate Belts" page: the belts the devices have found, each
// deletable; "Scan" makes the online devices search for belts.
Item {
    id: page
    objectName: "heartRateBeltsPage"

    readonly property real sideMargin: typeof mainWindow === "undefined" ? 0 : mainWindow.dynamicMargin
    // How long the scan dialog shows its bar.
    property int scanTime: 20000
    property string pendingDeleteName

    implicitHeight: Math.max(column.implicitHeight + Units.dp(96), Units.dp(200))
    height: implicitHeight

    function scan() {
        if (devOnlineModel.Count > 0) {
            setupController.startBtleScanning()
            dialog(scanComponent).start()
        } else {
            dialog(noDeviceComponent).show()
        }
    }

    function askDelete(name) {
        pendingDeleteName = name
        dialog(deleteComponent).show()
    }

    ColumnLayout {
        id: column
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.top: parent.top
        anchors.leftMargin: page.sideMargin + Units.dp(8)
        anchors.rightMargin: page.sideMargin + Units.dp(8)
        anchors.topMargin: Units.dp(8)
        spacing: Units.dp(4)

        ListItem.Standard {
            objectName: "noBeltsRow"
            Layout.fillWidth: true
            visible: beltRows.count === 0
            text: qsTr("No available heart rate belts")
            interactive: false
            secondaryItem: IconButton {
                objectName: "noBeltsInfo"
                iconName: "action/info"
                onClicked: page.dialog(explanationComponent).show()
            }
        }

        Repeater {
            id: beltRows
            model: hrBeltModel
            ListItem.Subtitled {
                objectName: "beltRow_" + model.Name
                Layout.fillWidth: true
                text: model.Name
                subText: commonScripts.btleStatusText(model.SecondsSinceLastUpdate, model.LastUpdate, model.Rssi)
                interactive: false
                action: Icon {
                    name: commonScripts.getSignalStrengthIcon(model.SecondsSinceLastUpdate, model.Rssi)
                    size: Units.dp(24)
                }
                secondaryItem: IconButton {
                    objectName: "deleteBelt_" + model.Name
                    iconName: "content/delete_sweep"
                    onClicked: page.askDelete(model.Name)
                }
            }
        }
    }

    ActionButton {
        objectName: "scanButton"
        anchors.right: parent.right
        anchors.top: parent.top
        anchors.rightMargin: page.sideMargin + Units.dp(24)
        anchors.topMargin: column.implicitHeight + Units.dp(24)
        action: Action {
            text: qsTr("Scan")
            iconName: "action/search"
            onTriggered: page.scan()
        }
    }

    property var __dialogComponents: []
    property var __dialogs: []

    function dialog(component) {
        var at = __dialogComponents.indexOf(component)
        if (at >= 0)
            return __dialogs[at]
        var made = component.createObject(page)
        __dialogComponents.push(component)
        __dialogs.push(made)
        return made
    }

    Component {
        id: explanationComponent
        DialogFunctionExplanation {
            objectName: "beltsExplanation"
            title: qsTr("No available heart rate belts")
            explanationText: qsTr("Please power on at least one BTLE heart rate belt and press \"Scan\" to start search. Found heart rate belts will appear in this list")
        }
    }

    Component {
        id: scanComponent
        Dialog {
            id: scanDialog
            objectName: "scanDialog"
            title: qsTr("Scanning...")
            text: qsTr("Scanning for heartrate belts. Please wait...")
            hasActions: false
            dismissOnTap: false

            // The dialog closes at the end of its bar; the devices keep
            // listening and belts found later still appear in the list.
            function start() {
                scanBar.value = 0
                show()
                scanAnimation.restart()
            }

            ProgressBar {
                id: scanBar
                objectName: "scanBar"
                Layout.fillWidth: true
                minimumValue: 0
                maximumValue: 1
                NumberAnimation on value {
                    id: scanAnimation
                    running: false
                    from: 0
                    to: 1
                    duration: page.scanTime
                    onFinished: scanDialog.close()
                }
            }
        }
    }

    Component {
        id: noDeviceComponent
        Dialog {
            objectName: "noScanDeviceDialog"
            title: qsTr("Scan for heartrate belts")
            text: qsTr("Please connect at least one Quelto MERLA Sensor to scan for heartrate belts.")
            positiveButtonText: qsTr("Ok")
            negativeButtonText: ""
        }
    }

    Component {
        id: deleteComponent
        Dialog {
            objectName: "deleteBeltDialog"
            title: qsTr("Delete Heart Rate Belt")
            text: qsTr("Are you sure to delete the following HR belt?")
            positiveButtonText: qsTr("Delete")
            negativeButtonText: qsTr("Cancel")
            dismissOnTap: false
            onAccepted: hrBeltModel.deleteHrBelt(page.pendingDeleteName)
            Label {
                objectName: "deleteBeltName"
                text: page.pendingDeleteName
                style: "subheading"
                color: Theme.accentColor
            }
        }
    }
}
