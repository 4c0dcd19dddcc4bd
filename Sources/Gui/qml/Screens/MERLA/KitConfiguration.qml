import QtQuick 2.15
import QtQuick.Layouts 1.15
import Material 0.3
import Material.ListItems 0.1 as ListItem
import MerlaKitEnum 1.0

// "Kit Configuration": the label and the three roles of one kit. A role is
// released here or chosen in the device or belt selection, which this
// dialog opens in its place and comes back from.
Dialog {
    id: config
    objectName: "kitConfiguration"

    property string kitId
    property int hipColour: 0x1F8FFF
    property int backpackColour: 0xFFA600
    property int neutralColour: 0xFFFFFF

    property string hipSerial
    property string backpackSerial
    property string beltAddress
    property string beltName
    property bool __filling: false
    // The selection that opens once this dialog has closed ("" for none).
    property string __next: ""

    title: qsTr("Kit Configuration")
    positiveButtonText: qsTr("Ok")
    negativeButtonText: qsTr("Cancel")
    positiveButtonEnabled: labelField.text !== ""
    dismissOnTap: false

    // Opens for a kit; an empty id makes a new kit first.
    function openFor(id) {
        if (id === "")
            id = kitModel.createKitQML("", "", "", "", "", "")
        kitId = id
        reopen()
        return kitId
    }

    function reopen() {
        refresh()
        __filling = true
        labelField.text = kitModel.getDataByID(kitId, MerlaKitRole.KitNameRole)
        __filling = false
        if (hipSerial !== "")
            setupController.setIdentifyDevice(hipSerial, true)
        if (backpackSerial !== "")
            setupController.setIdentifyDevice(backpackSerial, true)
        show()
        labelField.forceActiveFocus()
    }

    function refresh() {
        hipSerial = kitModel.getDataByID(kitId, MerlaKitRole.HipDeviceRole)
        backpackSerial = kitModel.getDataByID(kitId, MerlaKitRole.BackpackDeviceRole)
        beltAddress = kitModel.getDataByID(kitId, MerlaKitRole.HrAddressRole)
        beltName = kitModel.getDataByID(kitId, MerlaKitRole.HrNameRole)
    }

    function release(role) {
        var serial = role === MerlaKitRole.HipDeviceRole ? hipSerial
                   : role === MerlaKitRole.BackpackDeviceRole ? backpackSerial : ""
        if (serial !== "") {
            setupController.setDeviceColor(serial, neutralColour)
            setupController.setIdentifyDevice(serial, false)
        }
        kitModel.setDataByID(kitId, "", role)
        if (role === MerlaKitRole.HrAddressRole) {
            kitModel.setDataByID(kitId, "", MerlaKitRole.HrNameRole)
            kitModel.setDataByID(kitId, "", MerlaKitRole.HrTypeRole)
        }
        refresh()
        devUnassignedModel.updateFilter()
        hrUnassignedModel.updateFilter()
    }

    function select(role) {
        __next = role === MerlaKitRole.HrAddressRole ? "belt" : (role === MerlaKitRole.HipDeviceRole ? "hip" : "backpack")
        close()
    }

    // Cancelling a kit whose label was never stored removes it, so that a
    // new kit without label does not remain.
    onRejected: {
        if (kitModel.getDataByID(kitId, MerlaKitRole.KitNameRole) === "")
            kitModel.deleteKitByIdQML(kitId)
    }

    onClosed: {
        if (hipSerial !== "")
            setupController.setIdentifyDevice(hipSerial, false)
        if (backpackSerial !== "")
            setupController.setIdentifyDevice(backpackSerial, false)
        var next = __next
        __next = ""
        selectionDialogs()
        if (next === "belt")
            beltSelection.show()
        else if (next !== "")
            deviceSelection.openFor(next)
    }

    ColumnLayout {
        spacing: Units.dp(8)

        Label {
            text: qsTr("Kit Label")
            style: "body2"
        }
        TextField {
            id: labelField
            objectName: "kitLabelField"
            Layout.fillWidth: true
            Layout.preferredWidth: Units.dp(360)
            placeholderText: qsTr("Please enter a Kit label")
            onTextChanged: {
                if (!config.__filling)
                    kitModel.setDataByID(config.kitId, text, MerlaKitRole.KitNameRole)
            }
        }

        Repeater {
            model: [
                { caption: qsTr("Hip Sensor"), role: MerlaKitRole.HipDeviceRole, icon: "action/accessibility", colour: "dodgerblue", name: "hip" },
                { caption: qsTr("Backpack Sensor"), role: MerlaKitRole.BackpackDeviceRole, icon: "action/backpack", colour: "orange", name: "backpack" },
                { caption: qsTr("Heartrate Belt"), role: MerlaKitRole.HrAddressRole, icon: "device/heart_pulse", colour: "red", name: "belt" }
            ]
            RowLayout {
                objectName: "roleRow_" + modelData.name
                Layout.fillWidth: true
                spacing: Units.dp(12)
                readonly property string assignedText: modelData.name === "hip" ? config.hipSerial
                                                     : modelData.name === "backpack" ? config.backpackSerial
                                                     : (config.beltAddress !== "" ? config.beltName : "")
                readonly property bool assigned: modelData.name === "belt" ? config.beltAddress !== "" : assignedText !== ""
                Icon {
                    objectName: "roleIcon"
                    name: modelData.icon
                    color: parent.assigned ? modelData.colour : "grey"
                    size: Units.dp(28)
                }
                ColumnLayout {
                    Layout.fillWidth: true
                    spacing: 0
                    Label {
                        text: modelData.caption
                        style: "caption"
                    }
                    Label {
                        objectName: "roleName"
                        text: parent.parent.assigned ? parent.parent.assignedText : qsTr("(not assigned)")
                        style: "subheading"
                    }
                }
                Button {
                    objectName: "roleButton"
                    text: parent.assigned ? qsTr("Release") : qsTr("Select")
                    onClicked: parent.assigned ? config.release(modelData.role) : config.select(modelData.role)
                }
            }
        }
    }

    // ---- device selection ----------------------------------------------------------
    // The selections are made over the item that holds this dialog: a popup
    // declared inside another popup finds no window to open in.
    property Item host: null
    property var deviceSelection: null
    property var beltSelection: null

    function selectionDialogs() {
        if (deviceSelection === null)
            deviceSelection = deviceSelectionComponent.createObject(host)
        if (beltSelection === null)
            beltSelection = beltSelectionComponent.createObject(host)
    }

    property Component deviceSelectionComponent: Component {
        Dialog {
            id: deviceSelection
            objectName: "deviceSelection"
            property string role: "hip"
            property string chosen: ""
            title: qsTr("Device selection")
            positiveButtonText: qsTr("Ok")
            negativeButtonText: qsTr("Cancel")
            positiveButtonEnabled: chosen !== ""
            dismissOnTap: false

            function openFor(r) {
                role = r
                chosen = ""
                devUnassignedModel.updateFilter()
                show()
            }
            function choose(serial) {
                chosen = serial
                setupController.setDeviceColor(serial, config.neutralColour)
                setupController.setTimedIdentifyDevice(serial)
            }
            onAccepted: {
                var hip = role === "hip"
                kitModel.setDataByID(config.kitId, chosen, hip ? MerlaKitRole.HipDeviceRole : MerlaKitRole.BackpackDeviceRole)
                setupController.setDeviceColor(chosen, hip ? config.hipColour : config.backpackColour)
                setupController.setIdentifyDevice(chosen, true)
                config.refresh()
            }
            onClosed: config.reopen()

            // A column of fixed width: list rows that fill the dialog's
            // width made its height loop.
            Column {
                width: Units.dp(400)
                spacing: Units.dp(4)
                RowLayout {
                    width: parent.width
                    Label {
                        objectName: "unassignedDevicesHeader"
                        Layout.fillWidth: true
                        text: devUnassignedModel.Count + qsTr(" unassigned Devices")
                        style: "subheading"
                    }
                    Button {
                        objectName: "identifyAllButton"
                        text: qsTr("Identify all")
                        onClicked: setupController.identifyAllUnassignedDevices(kitModel)
                    }
                }
                ListItem.Standard {
                    objectName: "noUnassignedDevices"
                    width: parent.width
                    visible: devUnassignedModel.Count === 0
                    text: qsTr("No unassigned devices")
                    interactive: false
                }
                Label {
                    visible: devUnassignedModel.Count === 0
                    text: qsTr("Please release or connect more devices.")
                    style: "caption"
                }
                Repeater {
                    model: devUnassignedModel
                    ListItem.Standard {
                        objectName: "unassignedDevice_" + model.Name
                        width: parent.width
                        text: model.Name
                        selected: deviceSelection.chosen === model.Name
                        iconName: "hardware/memory"
                        secondaryItem: Row {
                            spacing: Units.dp(4)
                            Icon {
                                name: model.UsbConnected ? "device/usb" : "device/usb_unconnected"
                                size: Units.dp(18)
                            }
                            Icon {
                                name: commonScripts.getBatteryLevelIcon(model.BatteryVoltage, model.IsCharging)
                                color: commonScripts.getBatteryLevelColor(model.BatteryVoltage)
                                size: Units.dp(18)
                            }
                        }
                        onClicked: deviceSelection.choose(model.Name)
                    }
                }
            }
        }
    }

    // ---- belt selection --------------------------------------------------------------
    property Component beltSelectionComponent: Component {
        Dialog {
            id: beltSelection
            objectName: "beltSelection"
            property string address: ""
            property string name: ""
            property string type: ""
            title: qsTr("Heartrate Belt selection")
            positiveButtonText: qsTr("Ok")
            negativeButtonText: qsTr("Cancel")
            positiveButtonEnabled: address !== ""
            dismissOnTap: false

            onAboutToShow: {
                address = ""
                name = ""
                type = ""
                hrUnassignedModel.updateFilter()
            }
            function choose(a, n, t) {
                address = a
                name = n
                type = t
                console.log("selected device: A: " + a + " N: " + n + "T: " + t)
            }
            onAccepted: {
                kitModel.setDataByID(config.kitId, address, MerlaKitRole.HrAddressRole)
                kitModel.setDataByID(config.kitId, name, MerlaKitRole.HrNameRole)
                kitModel.setDataByID(config.kitId, type, MerlaKitRole.HrTypeRole)
                config.refresh()
            }
            onClosed: config.reopen()

            // A column of fixed width: list rows that fill the dialog's
            // width made its height loop.
            Column {
                width: Units.dp(400)
                spacing: Units.dp(4)
                Label {
                    objectName: "unassignedBeltsHeader"
                    width: parent.width
                    text: hrUnassignedModel.Count + qsTr(" unassigned heart rate belts")
                    style: "subheading"
                }
                ListItem.Standard {
                    objectName: "noUnassignedBelts"
                    width: parent.width
                    visible: hrUnassignedModel.Count === 0
                    text: qsTr("No unassigned heart rate belts")
                    interactive: false
                }
                Label {
                    visible: hrUnassignedModel.Count === 0
                    text: qsTr("Please release or scan for new heart rate belts.")
                    style: "caption"
                }
                Repeater {
                    model: hrUnassignedModel
                    ListItem.Subtitled {
                        objectName: "unassignedBelt_" + model.Name
                        width: parent.width
                        text: model.Name
                        subText: commonScripts.btleStatusText(model.SecondsSinceLastUpdate, model.LastUpdate, model.Rssi)
                        selected: beltSelection.address === model.BtAddress
                        secondaryItem: Icon {
                            name: commonScripts.getSignalStrengthIcon(model.SecondsSinceLastUpdate, model.Rssi)
                            size: Units.dp(20)
                        }
                        onClicked: beltSelection.choose(model.BtAddress, model.Name, model.Type)
                    }
                }
            }
        }
    }
}
