import QtQuick 2.15
import QtQuick.Layouts 1.15
import Material 0.3
import DecaKitEnum 1.0
import DecaKitAttributeEnum 1.0

// "Player Configuration": name, number, team, age, height, weight and the
// two shin devices of one player. Opening for a new player creates it;
// cancelling a player that still has no stored name removes it again.
Dialog {
    id: config
    objectName: "playerConfiguration"

    property string kitId
    property string pendingRole: ""
    readonly property color leftColor: "#1f8fff"
    readonly property color rightColor: "#ffa600"

    title: qsTr("Player Configuration")
    dismissOnTap: false
    positiveButtonEnabled: nameField.text !== ""

    function openNew() {
        openFor(kitModel.createKitQML())
    }

    function openFor(id) {
        kitId = id
        var left = shinSerial(DecaKitRole.KitShinLeftSerial)
        var right = shinSerial(DecaKitRole.KitShinRightSerial)
        if (left !== "")
            setupController.setIdentifyDevice(left, true)
        if (right !== "")
            setupController.setIdentifyDevice(right, true)
        refill()
        show()
        nameField.forceActiveFocus()
    }

    function shinSerial(role) {
        var value = kitModel.getDataByID(kitId, role)
        return value === undefined || value === null ? "" : String(value)
    }

    function attribute(a) {
        return kitModel.getKitAttributeQML(kitId, a)
    }

    // Every field from the stored player, on opening.
    function refill() {
        nameField.text = attribute(DecaKitAttribute.ATTR_KIT_NAME)
        numberField.text = attribute(DecaKitAttribute.ATTR_PLAYER_NUMBER)
        var team = attribute(DecaKitAttribute.ATTR_TEAM)
        teamA.checked = team !== "2"
        teamB.checked = team === "2"
        ageField.text = attribute(DecaKitAttribute.ATTR_AGE)
        heightField.text = attribute(DecaKitAttribute.ATTR_HEIGHT)
        weightField.text = attribute(DecaKitAttribute.ATTR_WEIGHT)
        refillShins()
    }

    // Only the shins: a shin picked or released is stored at once, while
    // what the user typed waits for "Ok" and must stay in its field.
    function refillShins() {
        leftRow.serial = shinSerial(DecaKitRole.KitShinLeftSerial)
        rightRow.serial = shinSerial(DecaKitRole.KitShinRightSerial)
    }

    function identifyOff() {
        var left = shinSerial(DecaKitRole.KitShinLeftSerial)
        var right = shinSerial(DecaKitRole.KitShinRightSerial)
        if (left !== "")
            setupController.setIdentifyDevice(left, false)
        if (right !== "")
            setupController.setIdentifyDevice(right, false)
    }

    function selectFor(role) {
        pendingRole = role
        selection().openSelection()
    }

    function release(role) {
        var serial = shinSerial(role)
        if (serial !== "") {
            setupController.setDeviceColor(serial, 0xFFFFFF)
            setupController.setIdentifyDevice(serial, false)
        }
        kitModel.setDataByID(kitId, "", role)
        devUnassignedModel.updateFilter()
        refillShins()
    }

    function assign(serial) {
        var role = pendingRole === "left" ? DecaKitRole.KitShinLeftSerial : DecaKitRole.KitShinRightSerial
        kitModel.setDataByID(kitId, serial, role)
        setupController.setDeviceColor(serial, pendingRole === "left" ? 0x1F8FFF : 0xFFA600)
        setupController.setIdentifyDevice(serial, true)
        devUnassignedModel.updateFilter()
        refillShins()
    }

    onAccepted: {
        kitModel.setKitAttributeQML(kitId, DecaKitAttribute.ATTR_TEAM, teamB.checked ? "2" : "1")
        kitModel.setKitAttributeQML(kitId, DecaKitAttribute.ATTR_AGE, ageField.text)
        kitModel.setKitAttributeQML(kitId, DecaKitAttribute.ATTR_HEIGHT, heightField.text)
        kitModel.setKitAttributeQML(kitId, DecaKitAttribute.ATTR_WEIGHT, weightField.text)
        kitModel.setKitAttributeQML(kitId, DecaKitAttribute.ATTR_KIT_NAME, nameField.text)
        kitModel.setKitAttributeQML(kitId, DecaKitAttribute.ATTR_PLAYER_NUMBER, numberField.text)
        identifyOff()
    }
    onRejected: {
        identifyOff()
        if (attribute(DecaKitAttribute.ATTR_KIT_NAME) === "")
            kitModel.deleteKitByIdQML(kitId)
    }

    GridLayout {
        columns: 2
        columnSpacing: Units.dp(16)
        rowSpacing: Units.dp(4)
        Layout.fillWidth: true
        Layout.preferredWidth: Math.max(Units.dp(420), implicitWidth)

        Label { text: qsTr("Player name"); style: "body2" }
        HintField {
            id: nameField
            objectName: "playerNameField"
            placeholderText: qsTr("Please enter a Player name")
        }
        Label { text: qsTr("Player number"); style: "body2" }
        HintField {
            id: numberField
            objectName: "playerNumberField"
            placeholderText: qsTr("Please enter a Player number")
            validator: IntValidator { bottom: 0; top: 99 }
        }
        Label { text: qsTr("Team"); style: "body2" }
        RowLayout {
            RadioButton { id: teamA; objectName: "teamA"; text: qsTr("Team A"); checked: true }
            RadioButton { id: teamB; objectName: "teamB"; text: qsTr("Team B") }
        }
        Label { text: qsTr("Age in years"); style: "body2" }
        HintField {
            id: ageField
            objectName: "ageField"
            placeholderText: qsTr("age")
            validator: IntValidator { bottom: 1; top: 120 }
        }
        Label { text: qsTr("Height in cm"); style: "body2" }
        HintField {
            id: heightField
            objectName: "heightField"
            placeholderText: qsTr("height")
            validator: IntValidator { bottom: 1; top: 250 }
        }
        Label { text: qsTr("Weight in kg"); style: "body2" }
        HintField {
            id: weightField
            objectName: "weightField"
            placeholderText: qsTr("weight")
            validator: IntValidator { bottom: 1; top: 200 }
        }
        Label { text: qsTr("Shin Left"); style: "body2" }
        ShinRow { id: leftRow; objectName: "leftShinRow"; side: "left"; roleColor: config.leftColor }
        Label { text: qsTr("Shin Right"); style: "body2" }
        ShinRow { id: rightRow; objectName: "rightShinRow"; side: "right"; roleColor: config.rightColor }
    }

    // A field at least as wide as its whole placeholder: a cut-off hint
    // (longer in German) no longer says what to enter.
    component HintField: TextField {
        id: hinted
        Layout.fillWidth: true
        Layout.minimumWidth: Math.ceil(hintMeasure.advanceWidth) + Units.dp(8)
        TextMetrics {
            id: hintMeasure
            font: hinted.font
            text: hinted.placeholderText
        }
    }

    component ShinRow: RowLayout {
        id: shin
        property string side
        property string serial
        property color roleColor
        readonly property int role: side === "left" ? DecaKitRole.KitShinLeftSerial : DecaKitRole.KitShinRightSerial
        Icon {
            name: "image/quelto"
            color: shin.serial !== "" ? shin.roleColor : "grey"
            size: Units.dp(24)
        }
        Label {
            objectName: shin.side + "ShinDevice"
            Layout.fillWidth: true
            text: shin.serial !== "" ? shin.serial : qsTr("(not assigned)")
            style: "body1"
        }
        Button {
            objectName: shin.side + "ShinButton"
            text: shin.serial !== "" ? qsTr("Release") : qsTr("Select")
            onClicked: shin.serial !== "" ? config.release(shin.role) : config.selectFor(shin.side)
        }
    }

    property var __selection: null
    function selection() {
        if (!__selection)
            __selection = selectionComponent.createObject(config.parent)
        return __selection
    }

    Component {
        id: selectionComponent
        DeviceSelection {
            objectName: "shinSelection"
            devicesModel: devUnassignedModel
            explanation: qsTr("There are no available devices for assigning to a kit. Either release a device from an existing kit or connect more devices.")
            onDeviceChosen: setupController.setTimedIdentifyDevice(serial)
            onAccepted: {
                if (chosenSerial !== "")
                    config.assign(chosenSerial)
            }
            onIdentifyAll: setupController.identifyAllUnassignedDevices(kitModel)
            onOpening: devUnassignedModel.updateFilter()
        }
    }
}
