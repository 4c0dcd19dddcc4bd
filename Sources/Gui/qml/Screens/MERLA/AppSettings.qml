import QtQuick 2.15
import QtQuick.Layouts 1.15
import Material 0.3
import "../../Dialogs"

// The MERLA rows of the settings dialog; the values are read once, when
// the main window is made.
ColumnLayout {
    id: panel
    objectName: "appSettingsMERLA"
    property var appWindow: null
    Layout.fillWidth: true

    SettingRow {
        maintext: qsTr("Automatic Mode")
        subtitled: qsTr("Applied on next application start")
        Switch {
            objectName: "appSettingsSwitch"
            checked: String(helper.getSetting("MERLA/AutomaticMode")) === "true"
            onClicked: helper.setSetting("MERLA/AutomaticMode", checked)
        }
    }
}
