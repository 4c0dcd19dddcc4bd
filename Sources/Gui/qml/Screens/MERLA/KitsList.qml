import QtQuick 2.15
import QtQuick.Layouts 1.15
import Material 0.3
import Material.ListItems 0.1 as ListItem
import MerlaKitStateEnum 1.0
import MerlaKitEnum 1.0
import "../.."

// The MERLA kits of one kit model, one row each: selection, identify, label,
// state, the hip, backpack and belt blocks, and the actions that fit where
// the list is shown (in a measurement, for adding, or on the kits page).
Item {
    id: list

    property var model: null
    property bool kitEditable: false
    property bool kitSelectable: false
    property bool isInMeasurement: false
    property var measurement: null
    readonly property int count: rows.count
    readonly property real rowHeight: Units.dp(64)
    readonly property bool expertMode: typeof mainWindow !== "undefined" && mainWindow.expertMode

    // The device colours of the roles, as the devices get them.
    readonly property int hipColour: 0x1F8FFF
    readonly property int backpackColour: 0xFFA600
    readonly property int neutralColour: 0xFFFFFF

    signal forceProcessKit(string kitId)

    implicitHeight: column.implicitHeight

    Component.onCompleted: kitModel.setAllKitsSelected(false)

    function emptyTexts() {
        if (isInMeasurement)
            return [qsTr("No Kits in measurement"), qsTr("No Kits in measurement")]
        if (model === kitsAvailableModel)
            return [qsTr("No Kits available for measurement"),
                    qsTr("There are no available Kits to include in the new measurement. Please import the Kit definitions file for your Quelto MERLA sensors received from Quelto")]
        return [qsTr("No Kits defined"),
                qsTr("There are no Kit definitions loaded. Either create your Kits manually or import Quelto Kit definition files.")]
    }

    function identify(hip, backpack) {
        if (hip !== "")
            setupController.setTimedIdentifyDevice(hip)
        if (backpack !== "")
            setupController.setTimedIdentifyDevice(backpack)
    }

    function openVisualization(kitId) {
        var component = (typeof mainWindow !== "undefined" && mainWindow.plotterWindowComponent)
                ? mainWindow.plotterWindowComponent
                : Qt.createComponent("qrc:/qml/Screens/MERLA/PlotterWindow.qml")
        if (component.status !== Component.Ready) {
            console.log("Error: " + component.errorString())
            return null
        }
        var window = component.createObject(typeof mainWindow !== "undefined" ? mainWindow : list,
                                            { "measurementObj": list.measurement, "selectedKitID": kitId })
        if (window !== null && window.show !== undefined)
            window.show()
        return window
    }

    // ---- dialogs made on first use ---------------------------------------------------
    property var __dialogComponents: []
    property var __dialogs: []

    function dialog(component) {
        var at = __dialogComponents.indexOf(component)
        if (at >= 0)
            return __dialogs[at]
        var made = component.createObject(list)
        __dialogComponents.push(component)
        __dialogs.push(made)
        return made
    }

    function configureKit(kitId) {
        return dialog(configurationComponent).openFor(kitId)
    }
    function configureNewKit() {
        return dialog(configurationComponent).openFor("")
    }
    function askDelete(kitId, name) {
        var d = dialog(deleteComponent)
        d.kitId = kitId
        d.kitName = name
        d.show()
    }
    function openSoldierDetails(kitId) {
        var d = dialog(soldierComponent)
        d.kitId = kitId
        d.show()
    }

    Column {
        id: column
        width: parent.width
        spacing: Units.dp(4)

        ListItem.Standard {
            objectName: "noKitsRow"
            width: parent.width
            visible: rows.count === 0
            text: list.emptyTexts()[0]
            interactive: false
            secondaryItem: IconButton {
                objectName: "noKitsInfo"
                iconName: "action/info"
                onClicked: {
                    var d = list.dialog(explanationComponent)
                    d.title = list.emptyTexts()[0]
                    d.explanationText = list.emptyTexts()[1]
                    d.show()
                }
            }
        }

        ListView {
            id: rows
            objectName: "kitRows"
            width: parent.width
            height: count > 0 ? count * list.rowHeight + (count - 1) * spacing : 0
            interactive: false
            spacing: Units.dp(4)
            model: list.model

            delegate: Item {
                id: row
                objectName: "kitRow_" + model.KitName
                width: rows.width
                height: list.rowHeight

                readonly property string kitId: model.KitID
                readonly property string kitName: model.KitName
                readonly property int kitState: model.KitCurrentState === undefined ? 0 : model.KitCurrentState
                readonly property string hip: model.KitHipDevice === undefined ? "" : model.KitHipDevice
                readonly property string backpack: model.KitBackpackDevice === undefined ? "" : model.KitBackpackDevice
                readonly property string beltName: model.KitHrName === undefined ? "" : model.KitHrName
                readonly property string beltAddress: model.KitHrAddress === undefined ? "" : model.KitHrAddress
                readonly property bool uploadedOrLater: kitState >= KitState.STATE_UPLOADED
                                                        && kitState !== KitState.STATE_UPLOADING

                Rectangle {
                    anchors.fill: parent
                    color: rowArea.containsMouse && list.kitEditable ? "#f5f5f5" : "white"
                    border.color: Theme.light.dividerColor
                    radius: Units.dp(2)
                }
                MouseArea {
                    id: rowArea
                    anchors.fill: parent
                    hoverEnabled: true
                    onClicked: {
                        if (list.kitEditable)
                            list.configureKit(row.kitId)
                    }
                }

                RowLayout {
                    anchors.fill: parent
                    anchors.leftMargin: Units.dp(8)
                    anchors.rightMargin: Units.dp(8)
                    spacing: Units.dp(8)

                    CheckBox {
                        objectName: "kitSelectBox"
                        visible: list.kitSelectable
                        checked: model.KitSelected === true
                        onClicked: kitModel.setDataByID(row.kitId, checked, MerlaKitRole.SelectedRole)
                    }
                    IconButton {
                        objectName: "identifyButton"
                        iconName: "action/identify"
                        color: "red"
                        onClicked: list.identify(row.hip, row.backpack)
                    }
                    ColumnLayout {
                        Layout.fillWidth: true
                        Layout.minimumWidth: Units.dp(100)
                        spacing: 0
                        Label {
                            objectName: "kitLabel"
                            Layout.fillWidth: true
                            text: row.kitName
                            style: "subheading"
                            elide: Text.ElideRight
                        }
                        Label {
                            objectName: "kitStateText"
                            visible: list.isInMeasurement
                            text: visible ? kitInMeasurementModel.kitStateToString(row.kitState) : ""
                            style: "caption"
                            color: Theme.light.subTextColor
                        }
                    }
                    KitDeviceBlock {
                        objectName: "hipBlock"
                        iconName: "action/accessibility"
                        roleColour: "dodgerblue"
                        assigned: row.hip !== ""
                        online: model.KitHipOnline === true
                        battery: model.KitHipBattery === undefined ? 0 : model.KitHipBattery
                        charging: model.KitHipCharging === true
                    }
                    KitDeviceBlock {
                        objectName: "backpackBlock"
                        iconName: "action/backpack"
                        roleColour: "orange"
                        assigned: row.backpack !== ""
                        online: model.KitBackpackOnline === true
                        battery: model.KitBackpackBattery === undefined ? 0 : model.KitBackpackBattery
                        charging: model.KitBackpackCharging === true
                    }
                    RowLayout {
                        objectName: "beltBlock"
                        spacing: Units.dp(4)
                        Layout.preferredWidth: Units.dp(120)
                        Icon {
                            objectName: "beltIcon"
                            name: "device/heart_pulse"
                            color: row.beltAddress !== "" ? "red" : "grey"
                            size: Units.dp(24)
                        }
                        Label {
                            objectName: "beltName"
                            Layout.fillWidth: true
                            text: row.beltName
                            style: "caption"
                            elide: Text.ElideRight
                        }
                    }
                    IconButton {
                        objectName: "visualizeButton"
                        visible: list.isInMeasurement && row.uploadedOrLater
                        enabled: row.kitState === KitState.STATE_PROCESSED
                        iconName: "action/visibility"
                        onClicked: list.openVisualization(row.kitId)
                    }
                    IconButton {
                        objectName: "forceProcessButton"
                        visible: list.isInMeasurement && row.uploadedOrLater && list.expertMode
                        iconName: "editor/multiline_chart_force"
                        onClicked: list.forceProcessKit(row.kitId)
                    }
                    IconButton {
                        objectName: "soldierDetailsButton"
                        visible: list.isInMeasurement
                        iconName: "account/settings"
                        onClicked: list.openSoldierDetails(row.kitId)
                    }
                    IconButton {
                        objectName: "deleteKitButton"
                        visible: !list.isInMeasurement || row.kitState === KitState.STATE_CONFIGURED
                        iconName: "content/delete_sweep"
                        onClicked: list.askDelete(row.kitId, row.kitName)
                    }
                    IconButton {
                        objectName: "configureKitButton"
                        visible: list.kitEditable
                        iconName: "action/settings"
                        onClicked: list.configureKit(row.kitId)
                    }
                }
            }
        }
    }

    Component {
        id: explanationComponent
        DialogFunctionExplanation {
            objectName: "kitsExplanation"
        }
    }

    Component {
        id: deleteComponent
        Dialog {
            id: deleteDialog
            objectName: "deleteKitDialog"
            property string kitId
            property string kitName
            title: list.isInMeasurement ? qsTr("Delete From Measurement") : qsTr("Delete Kit Assignment")
            text: list.isInMeasurement ? qsTr("Are you sure to remove the following kit from the measurement?")
                                       : qsTr("Are you sure to delete the following kit assignment?")
            positiveButtonText: qsTr("Delete")
            negativeButtonText: qsTr("Cancel")
            dismissOnTap: false
            onAccepted: {
                if (list.isInMeasurement)
                    list.measurement.removeKit(kitId)
                else
                    kitModel.deleteKitByIdQML(kitId)
            }
            Label {
                objectName: "deleteKitName"
                text: deleteDialog.kitName
                style: "subheading"
                color: Theme.accentColor
            }
        }
    }

    Component {
        id: configurationComponent
        KitConfiguration {
            objectName: "kitConfiguration"
            host: list
            hipColour: list.hipColour
            backpackColour: list.backpackColour
            neutralColour: list.neutralColour
        }
    }

    Component {
        id: soldierComponent
        SoldierDetailsForm {
            objectName: "soldierDetails"
        }
    }
}
