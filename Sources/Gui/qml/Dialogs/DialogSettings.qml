import QtQuick 2.15
import QtQuick.Layouts 1.15
import Material 0.3
import Material.ListItems 0.1 as ListItem

// The general settings and, below them, the running edition's own panel.
Dialog {
    id: dialog
    objectName: "dialogSettings"

    // The main window: its language, cloud and expert-mode properties.
    property var appWindow: null
    property Item editionPanel: null

    readonly property var formats: [
        { text: "31.12.17 15:30:01", date: "dd.MM.yy", time: "hh:mm:ss" },
        { text: "17/12/31 03:30:01 PM", date: "yy/MM/dd", time: "hh:mm:ss AP" }
    ]

    title: helper.nameHostSoftware() + qsTr(" Settings")
    positiveButtonText: qsTr("Close")
    negativeButtonText: ""
    dismissOnTap: false

    function isNotFalse(value) {
        return String(value) !== "false"
    }

    function dpiMul() {
        return typeof commonScripts !== "undefined" ? commonScripts.getDeviceDpiMul() : 1.0
    }

    // The general rows follow the settings at every opening.
    function reload() {
        var factor = Number(helper.getSetting("Gui/GuiScalingFactor"))
        scaling.value = isFinite(factor) && factor > 0 ? Math.round(factor * 100) : 100
        splashSwitch.checked = isNotFalse(helper.getSetting("Gui/GuiShowSplashScreen"))
        welcomeSwitch.checked = isNotFalse(helper.getSetting("Gui/GuiShowWelcomeScreen"))
        languageMenu.selectedIndex = appWindow && appWindow.language === "ge" ? 1 : 0
        formatMenu.selectedIndex = String(helper.getSetting("dateFormat")) === "dd.MM.yy" ? 0 : 1
    }

    function createEditionPanel() {
        var component = Qt.createComponent("../Screens/" + helper.getAppCodeName() + "/AppSettings.qml")
        // KOLM and Virlo have no panel of their own.
        if (component.status !== Component.Ready)
            return
        editionPanel = component.createObject(panelHolder, { appWindow: dialog.appWindow })
    }

    Component.onCompleted: createEditionPanel()
    onAboutToShow: reload()

    onAccepted: {
        helper.setSetting("Gui/GuiScalingFactor", scaling.value / 100)
        helper.setSetting("Gui/GuiShowSplashScreen", splashSwitch.checked ? "true" : "false")
        helper.setSetting("Gui/GuiShowWelcomeScreen", welcomeSwitch.checked ? "true" : "false")
        var cloud = appWindow ? appWindow.useCloud : cloudSwitch.checked
        var https = appWindow ? appWindow.useHTTPS : secureSwitch.checked
        helper.setSetting("CloudSync/Enabled", cloud ? "true" : "false")
        helper.setSetting("CloudSync/UseHTTPS", https ? "true" : "false")
        Units.setMultiplier(scaling.value * dpiMul() / 100)
        if (cloudSync)
            cloudSync.setEnabled(cloud)
    }

    Flickable {
        Layout.fillWidth: true
        Layout.preferredWidth: Units.dp(560)
        Layout.preferredHeight: Math.min(contentHeight, (dialog.parent ? dialog.parent.height : 800) - Units.dp(200))
        contentHeight: rows.implicitHeight
        clip: true

        ColumnLayout {
            id: rows
            width: parent.width
            spacing: Units.dp(8)

            ListItem.Subheader {
                Layout.fillWidth: true
                textMargin: 0
                text: qsTr("General Settings")
            }

            SettingRow {
                maintext: qsTr("Language")
                subtitled: qsTr("Applied on next application start")
                MenuField {
                    id: languageMenu
                    objectName: "languageMenu"
                    width: Units.dp(240)
                    model: [qsTr("English"), qsTr("Deutsch")]
                    onItemSelected: {
                        var code = index === 1 ? "ge" : "en"
                        helper.setSetting("Gui/GuiLanguage", code)
                        if (dialog.appWindow)
                            dialog.appWindow.language = code
                    }
                }
            }

            SettingRow {
                maintext: qsTr("Date and time format")
                subtitled: qsTr("Applied on next application start")
                MenuField {
                    id: formatMenu
                    objectName: "formatMenu"
                    width: Units.dp(240)
                    model: dialog.formats.map(function (f) { return f.text })
                    onItemSelected: {
                        helper.setSetting("dateFormat", dialog.formats[index].date)
                        helper.setSetting("timeFormat", dialog.formats[index].time)
                    }
                }
            }

            SettingRow {
                visible: !Device.isMobile
                maintext: qsTr("Show Splash Screen")
                subtitled: qsTr("Applied on next application start")
                Switch {
                    id: splashSwitch
                    objectName: "splashSwitch"
                }
            }

            SettingRow {
                maintext: qsTr("Show Welcome Screen")
                subtitled: qsTr("Applied on next application start")
                Switch {
                    id: welcomeSwitch
                    objectName: "welcomeSwitch"
                }
            }

            SettingRow {
                maintext: qsTr("Enable Cloud Storage")
                subtitled: qsTr("Use Quelto Cloud to mirror application data")
                Switch {
                    id: cloudSwitch
                    objectName: "cloudSwitch"
                    checked: dialog.appWindow ? dialog.appWindow.useCloud : true
                    onClicked: if (dialog.appWindow) dialog.appWindow.useCloud = checked
                }
            }

            SettingRow {
                maintext: qsTr("Use Secure Connection")
                subtitled: qsTr("HTTPS connection for Quelto Cloud ")
                Switch {
                    id: secureSwitch
                    objectName: "secureSwitch"
                    // Disabled with the cloud off, but its value is kept and stored.
                    enabled: cloudSwitch.checked
                    checked: dialog.appWindow ? dialog.appWindow.useHTTPS : true
                    onClicked: if (dialog.appWindow) dialog.appWindow.useHTTPS = checked
                }
            }

            // Plain HTTP is the user's choice, never a silent one.
            Label {
                objectName: "plainHttpWarning"
                Layout.fillWidth: true
                visible: cloudSwitch.checked && !secureSwitch.checked
                text: qsTr("Without a secure connection your cloud user name and password travel unencrypted: anyone on the network path can read them.")
                wrapMode: Text.WordWrap
                color: "#d32f2f"
            }

            SettingRow {
                maintext: qsTr("Interface Scaling")
                subtitled: qsTr("Overall size of program elements")
                Row {
                    spacing: Units.dp(8)
                    Slider {
                        id: scaling
                        objectName: "scalingSlider"
                        width: Units.dp(180)
                        minimumValue: 60
                        maximumValue: 140
                        stepSize: 10
                        tickmarksEnabled: true
                        numericValueLabel: true
                        alwaysShowValueLabel: true
                        knobLabel: Math.round(value) + "%"
                        value: 100
                    }
                    Button {
                        objectName: "scalingApply"
                        anchors.verticalCenter: parent.verticalCenter
                        text: qsTr("Apply")
                        onClicked: Units.setMultiplier(scaling.value * dialog.dpiMul() / 100)
                    }
                }
            }

            ColumnLayout {
                id: panelHolder
                objectName: "editionPanelHolder"
                Layout.fillWidth: true
                spacing: Units.dp(8)
            }
        }
    }
}
