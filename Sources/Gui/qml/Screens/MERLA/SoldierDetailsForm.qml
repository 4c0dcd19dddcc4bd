import QtQuick 2.15
import QtQuick.Controls 2.15 as QQC
import QtQuick.Layouts 1.15
import Material 0.3
import MerlaKitAttributeEnum 1.0
import SoldierValueSourceEnum 1.0

// "Soldier Details": the person values of one kit. Each field shows the
// value in use as its placeholder and where it comes from; what is typed is
// stored on "Ok", and the kit is processed again only when something was
// stored or reset.
Dialog {
    id: form
    objectName: "soldierDetails"

    property string kitId
    property string storedGender: ""
    property bool resetDone: false

    title: qsTr("Soldier Details")
    positiveButtonText: qsTr("Ok")
    negativeButtonText: qsTr("Cancel")
    dismissOnTap: false
    positiveButtonEnabled: allAcceptable()

    // Typed values outside a field's range are not taken.
    function allAcceptable() {
        for (var i = 0; i < fieldRows.count; ++i) {
            var row = fieldRows.itemAt(i)
            if (row !== null && !row.acceptable)
                return false
        }
        return true
    }

    function sourceText(source) {
        switch (source) {
        case SoldierValueSource.VALUE_USER:
            return qsTr("user value")
        case SoldierValueSource.VALUE_SYSTEM:
            return qsTr("system value")
        case SoldierValueSource.VALUE_DEFAULT:
            return qsTr("default value")
        }
        return qsTr("unknown source")
    }

    // [caption, unit, bottom, top, attribute, getter, resettable]
    readonly property var fields: [
        [qsTr("Age"), qsTr("years"), 10, 120, MerlaKitAttribute.ATTR_AGE, "getAge", false],
        [qsTr("Weight"), qsTr("kg"), 10, 200, MerlaKitAttribute.ATTR_WEIGHT, "getWeight", false],
        [qsTr("Size"), qsTr("cm"), 100, 250, MerlaKitAttribute.ATTR_HEIGHT, "getHeight", false],
        [qsTr("Resting Heart Rate"), qsTr("bpm"), 0, 250, MerlaKitAttribute.ATTR_RESTING_HR_USER, "getRestingHR", true],
        [qsTr("Maximum Heart Rate"), qsTr("bpm"), 0, 250, MerlaKitAttribute.ATTR_MAX_HEART_RATE_USER, "getMaxHR", true]
    ]

    function reload() {
        storedGender = kitInMeasurementModel.getKitAttributeQML(kitId, MerlaKitAttribute.ATTR_GENDER)
        maleButton.checked = storedGender === "male"
        femaleButton.checked = storedGender === "female"
        for (var i = 0; i < fieldRows.count; ++i)
            fieldRows.itemAt(i).load()
    }

    onAboutToShow: {
        resetDone = false
        reload()
    }

    onAccepted: {
        var stored = false
        var gender = maleButton.checked ? "male" : (femaleButton.checked ? "female" : "")
        if (gender !== "" && gender !== storedGender) {
            kitInMeasurementModel.setKitAttributeQML(kitId, MerlaKitAttribute.ATTR_GENDER, gender)
            stored = true
        }
        for (var i = 0; i < fieldRows.count; ++i) {
            var row = fieldRows.itemAt(i)
            if (row.input !== "" && row.acceptable) {
                kitInMeasurementModel.setKitAttributeQML(kitId, row.attribute, row.input)
                stored = true
            }
        }
        if (stored || resetDone)
            kitInMeasurementModel.resetKitProcessed(kitId)
    }

    ColumnLayout {
        spacing: Units.dp(8)

        Label {
            text: qsTr("Gender")
            style: "body2"
        }
        RowLayout {
            QQC.ButtonGroup {
                id: genderGroup
            }
            RadioButton {
                id: maleButton
                objectName: "maleButton"
                text: qsTr("Male")
                QQC.ButtonGroup.group: genderGroup
            }
            RadioButton {
                id: femaleButton
                objectName: "femaleButton"
                text: qsTr("Female")
                QQC.ButtonGroup.group: genderGroup
            }
        }

        Repeater {
            id: fieldRows
            model: form.fields
            RowLayout {
                id: fieldRow
                objectName: "field_" + modelData[5]
                Layout.fillWidth: true
                spacing: Units.dp(8)

                readonly property int attribute: modelData[4]
                readonly property alias input: valueField.text
                readonly property bool acceptable: valueField.text === "" || valueField.acceptableInput
                property int source: -1

                function load() {
                    var value = kitInMeasurementModel[modelData[5]](form.kitId)
                    valueField.text = ""
                    valueField.placeholderText = value.value === undefined ? "" : String(value.value)
                    source = value.source === undefined ? -1 : value.source
                }

                Label {
                    Layout.preferredWidth: Units.dp(150)
                    text: modelData[0]
                }
                ColumnLayout {
                    spacing: 0
                    TextField {
                        id: valueField
                        objectName: "valueField"
                        Layout.preferredWidth: Units.dp(100)
                        validator: IntValidator {
                            bottom: modelData[2]
                            top: modelData[3]
                        }
                    }
                    Label {
                        objectName: "sourceText"
                        style: "caption"
                        color: Theme.light.subTextColor
                        text: valueField.text !== "" ? form.sourceText(SoldierValueSource.VALUE_USER)
                                                     : form.sourceText(fieldRow.source)
                    }
                }
                Label {
                    text: modelData[1]
                }
                IconButton {
                    objectName: "resetButton"
                    visible: modelData[6] && fieldRow.source === SoldierValueSource.VALUE_USER
                    iconName: "navigation/close"
                    onClicked: {
                        kitInMeasurementModel.setKitAttributeQML(form.kitId, fieldRow.attribute, "")
                        form.resetDone = true
                        fieldRow.load()
                    }
                }
            }
        }
    }
}
