import QtQuick 2.15
import QtQuick.Layouts 1.15
import Material 0.3
import Material.ListItems 0.1 as ListItem
import "../.."

// The devices an athlete's foot may take: the unassigned ones and the
// athlete's own. Accept stores the chosen device in the side asked for.
Dialog {
    id: dialog
    objectName: "sensorSelection"

    // The KOLM main window, which owns both dialogs.
    property var appWindow: null
    property string kitId: ""
    property int role: 0
    property string chosen: ""

    title: devicesView.count + qsTr(" unassigned Devices")
    positiveButtonText: qsTr("Ok")
    negativeButtonText: qsTr("Cancel")
    positiveButtonEnabled: chosen !== ""
    dismissOnTap: false

    Scripts {
        id: scripts
    }

    function openFor(id, sideRole) {
        kitId = id
        role = sideRole
        chosen = ""
        devUnassignedModel.setKolmKitID(id)
        devUnassignedModel.updateFilter()
        show()
    }

    onAccepted: {
        var configuration = appWindow.athleteConfiguration()
        if (configuration && chosen !== "")
            configuration.assign(chosen)
    }

    property var __emptyExplanation: null

    ColumnLayout {
        width: Units.dp(380)
        spacing: 0

        ListItem.Standard {
            objectName: "noUnassignedDevices"
            Layout.fillWidth: true
            visible: devicesView.count === 0
            text: qsTr("No unassigned devices")
            interactive: false
            secondaryItem: IconButton {
                objectName: "noUnassignedDevicesInfo"
                iconName: "action/info"
                onClicked: {
                    if (!dialog.__emptyExplanation) {
                        var component = Qt.createComponent("qrc:/qml/DialogFunctionExplanation.qml")
                        dialog.__emptyExplanation = component.createObject(appWindow.contentItem, {
                            "title": qsTr("No unassigned devices"),
                            "explanationText": qsTr("There are no available devices for assigning to an athlete. Either release a device from an existing kit or connect more devices.")
                        })
                    }
                    dialog.__emptyExplanation.show()
                }
            }
        }
        ListView {
            id: devicesView
            objectName: "unassignedDevicesView"
            Layout.fillWidth: true
            Layout.preferredHeight: Math.min(count, 6) * Units.dp(48)
            interactive: count > 6
            clip: true
            model: devUnassignedModel
            delegate: ListItem.Standard {
                objectName: "sensorRow_" + model.Name
                width: devicesView.width
                text: model.Name
                selected: dialog.chosen === model.Name
                action: Icon {
                    name: "image/quelto"
                    color: "red"
                    size: Units.dp(24)
                }
                secondaryItem: Icon {
                    name: scripts.getBatteryLevelIcon(model.BatteryVoltage, model.IsCharging)
                    color: scripts.getBatteryLevelColor(model.BatteryVoltage)
                    size: Units.dp(24)
                }
                onClicked: dialog.chosen = model.Name
            }
        }
    }
}
