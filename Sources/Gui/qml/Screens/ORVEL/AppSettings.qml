import QtQuick 2.15
import QtQuick.Layouts 1.15
import Material 0.3
import "../../Dialogs"

// The ORVEL rows of the settings dialog; the values are read once, when
// the main window is made.
ColumnLayout {
    id: panel
    objectName: "appSettingsORVEL"
    property var appWindow: null
    Layout.fillWidth: true

    SettingRow {
        maintext: qsTr("Auto Connect Bluetooth")
        subtitled: qsTr("Applied on next application start")
        Switch {
            objectName: "appSettingsSwitch"
            checked: String(helper.getSetting("Interfaces/AutoConnectBluetooth")) === "true"
            onCheckedChanged: helper.setSetting("Interfaces/AutoConnectBluetooth", checked)
        }
    }
}
