import QtQuick 2.15
import QtQuick.Layouts 1.15
import Material 0.3
import "../../Dialogs"

// The LUPENTA rows of the settings dialog; the values are read once, when
// the main window is made, and written on every change.
ColumnLayout {
    id: panel
    objectName: "appSettingsLUPENTA"
    property var appWindow: null
    Layout.fillWidth: true

    SettingRow {
        maintext: qsTr("Expert Mode")
        subtitled: qsTr("Add debug tabs to application")
        Switch {
            objectName: "expertModeSwitch"
            checked: String(helper.getSetting("ExpertMode")) !== "false"
            onClicked: {
                helper.setSetting("ExpertMode", checked ? "true" : "false")
                if (panel.appWindow)
                    panel.appWindow.expertMode = checked
            }
        }
    }

    Repeater {
        model: [
            { caption: qsTr("Cardio Shirt"), subtitle: qsTr("The cardio shirt to connect to"),
              hint: qsTr("Cardio shirt BT address"), key: "Cardio/deviceAddress", name: "cardioAddressField" },
            { caption: qsTr("Heart Rate Sensor"), subtitle: qsTr("BTLE HR sensor address"),
              hint: qsTr("Heart rate sensor address"), key: "LocalSensors/HrMac", name: "hrMacField" },
            { caption: qsTr("MQTT Rate"), subtitle: qsTr("The MQTT update rate in ms"),
              hint: qsTr("MQTT update rate in ms"), key: "Network/MQTTrate", name: "mqttRateField" }
        ]
        delegate: SettingRow {
            maintext: modelData.caption
            subtitled: modelData.subtitle
            TextField {
                objectName: modelData.name
                width: Units.dp(200)
                placeholderText: modelData.hint
                text: {
                    var value = helper.getSetting(modelData.key)
                    return value === undefined || value === null ? "" : String(value)
                }
                onTextChanged: helper.setSetting(modelData.key, text)
            }
        }
    }
}
