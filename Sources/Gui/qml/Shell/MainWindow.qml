import QtQuick 2.15
import QtQuick.Controls 2.15 as Controls
import QtQuick.Layouts 1.15
import Material 0.3
import Material.ListItems 0.1 as ListItem
import "ShellTables.js" as Tables
import ".."
import "../Dialogs"

// The main window every edition shares: its action bar, its pages as tabs
// or through the drawer, the page stack and the shared dialogs driven by the
// notification hub. The edition's main.qml names the edition.
ApplicationWindow {
    id: mainWindow
    objectName: "mainWindow"

    property string editionCode: helper.getAppCodeName()

    property bool expertMode: false
    property string language: "en"
    property bool useCloud: true
    property bool useHTTPS: true
    property var basicComponents: []
    property var sectionTitles: []
    property url selectedComponent
    property int selectedIndex: 0
    property real maxWidth: Units.dp(Tables.maxWidth(editionCode, Device.isMobile))
    readonly property real dynamicMargin: mainWindow.width < maxWidth ? 0 : (mainWindow.width - maxWidth) / 2
    readonly property bool drawerMode: editionCode === "KOLM" ? Device.isMobile : mainWindow.width < Units.dp(500)
    readonly property string singleScreen: Tables.singleScreen(editionCode, expertMode)
    property var plotterWindowComponent: null
    property bool ioHandlerConnected: false

    signal startRecording
    signal stopRecording
    signal exportMeasurement

    title: helper.nameHostSoftware()
    width: 1280
    height: 800
    visible: true

    function hasAction(key) {
        var list = Tables.actions(editionCode)
        for (var i = 0; i < list.length; ++i) {
            if (list[i].key === key)
                return true
        }
        return false
    }

    function actionText(key) {
        var list = Tables.actions(editionCode)
        for (var i = 0; i < list.length; ++i) {
            if (list[i].key === key)
                return list[i].text
        }
        return ""
    }

    function cloudOnline() {
        return cloudSync !== null && cloudSync.online === true
    }

    // The last run's outcome ("" before the first run ends) and whether it
    // failed: the cloud action tells both.
    readonly property string lastSyncText: cloudSync !== null && typeof cloudSync.lastSyncSummary === "string"
                                           ? cloudSync.lastSyncSummary : ""
    readonly property bool lastSyncFailed: lastSyncText !== "" && cloudSync.lastSyncHasFailures === true

    function cloudIcon() {
        if (lastSyncFailed)
            return "notification/sync_problem"
        if (!cloudOnline())
            return "file/cloud_off"
        return lastSyncText !== "" ? "file/cloud_done" : "file/cloud_queue"
    }

    // ---- notification hub ------------------------------------------------------

    function onConnectionProgress(text, progress) {
        snackbar.open(text)
    }

    function onIOProgress(text, progress) {
        if (progress === 1) {
            dialogIO.timedClose(1000)
            dialogIO.label = text
        } else {
            dialogIO.title = text
            dialogIO.show()
        }
    }

    // The dialog ends on a failed upload and says when the device is quiet;
    // the page that starts an upload opens the dialog.
    function onUploadProgress(text, progress, speed) {
        dialogIO.uploadProgress(text, progress, speed)
    }

    function onProcessProgress(text, progress) {
        console.log("progress process: + " + progress)
        if (progress === 1)
            dialogIO.timedClose(2000)
        else
            dialogIO.title = text
    }

    function connectIOHandler() {
        if (ioHandlerConnected)
            return
        notificationHub.progressIO.connect(onIOProgress)
        ioHandlerConnected = true
    }

    // ---- start ---------------------------------------------------------------------

    function startStep(n) {
        console.log("Main window start step " + n)
    }

    Component.onCompleted: {
        var code = editionCode
        var virlo = code === "Virlo"

        startStep(1)
        if (!virlo && code !== "LUPENTA") {
            commonScripts.createSplashScreen(mainWindow)
            commonScripts.createVirtualKeyboard(mainWindow)
        }

        startStep(2)
        if (Tables.handles(code, "progressConnection"))
            notificationHub.progressConnection.connect(onConnectionProgress)
        if (Tables.handles(code, "progressUpload"))
            notificationHub.progressUpload.connect(onUploadProgress)
        if (Tables.handles(code, "progressProcess"))
            notificationHub.progressProcess.connect(onProcessProgress)
        if (Tables.handles(code, "progressIO") && code !== "MERLA")
            connectIOHandler()

        startStep(3)
        if (code === "MERLA") {
            // No progress dialog may cover the welcome dialog while the
            // sample data is imported.
            if (isFirstStart)
                welcomeDialog.show()
            else
                connectIOHandler()
        }

        if (!virlo) {
            startStep(4)
            Units.setMultiplier(Tables.positiveNumber(helper.getSetting("Gui/GuiScalingFactor"), 1.0)
                                * commonScripts.getDeviceDpiMul())

            startStep(5)
            expertMode = Tables.isTrue(helper.getSetting("ExpertMode"))
            useCloud = Tables.isNotFalse(helper.getSetting("CloudSync/Enabled"))
            useHTTPS = Tables.isNotFalse(helper.getSetting("CloudSync/UseHTTPS"))
            var lang = String(helper.getSetting("Gui/GuiLanguage"))
            language = (lang === "ge") ? "ge" : "en"

            startStep(6)
            if (code !== "LUPENTA")
                measurementController.reloadStorables()
            devManager.reloadStorables()
            if (code === "MERLA" || code === "LUPENTA")
                hrBeltModel.reloadStorables()
            kitModel.reloadStorables()
        }

        if (code === "KOLM") {
            startStep(7)
            if (!helper.isBasePathWritable()) {
                dialogExplanation.title = qsTr("Error")
                dialogExplanation.explanationText = qsTr("Storage path not writable: ") + helper.getBasePath()
                dialogExplanation.show()
            }
        }

        startStep(8)
        updatePages()

        if (code === "MERLA") {
            startStep(9)
            var plotter = Qt.createComponent(Tables.editionPage(code, "PlotterWindow.qml"))
            if (plotter.status === Component.Error)
                console.log("Error:" + plotter.errorString())
            else
                plotterWindowComponent = plotter
        }
    }

    onExpertModeChanged: updatePages()

    function updatePages() {
        var p = Tables.pages(editionCode, expertMode)
        sectionTitles = p.titles
        basicComponents = p.files
        if (selectedIndex >= basicComponents.length)
            selectedIndex = 0
        selectedComponent = basicComponents.length > 0 ? basicComponents[selectedIndex] : ""
    }

    function selectPage(index) {
        selectedIndex = index
        selectedComponent = basicComponents[index]
        navDrawer.close()
    }

    // ---- pages -----------------------------------------------------------------------

    initialPage: Page {
        id: mainPage
        objectName: "mainPage"
        title: mainWindow.title

        // In drawer mode the bar's left button opens the drawer: without it a
        // mouse user would have no way to the other pages.
        backAction: Action {
            objectName: "actionMenu"
            tooltip: qsTr("Show the list of pages")
            iconName: "navigation/menu"
            text: qsTr("Menu")
            visible: mainWindow.drawerMode && mainWindow.basicComponents.length > 0
            onTriggered: navDrawer.toggle()
        }
        actionBar.maxActionCount: Tables.maxActionCount(mainWindow.editionCode, mainWindow.drawerMode)
        actionBar.customContent: barTitle.used ? barTitle : null

        // MERLA shows its logo, LUPENTA its banner, and both and KOLM the
        // display name in the bar; the others carry it as the page title.
        Row {
            id: barTitle
            objectName: "barTitle"
            readonly property string code: mainWindow.editionCode
            readonly property bool used: code === "MERLA" || code === "KOLM" || code === "LUPENTA"
            visible: used
            spacing: Units.dp(8)
            // The bar's free width: a narrow window elides the name instead
            // of drawing it under the actions.
            width: parent ? parent.width - Units.dp(12) : implicitWidth

            Image {
                id: barLogo
                objectName: "barLogo"
                visible: barTitle.code === "MERLA" || barTitle.code === "LUPENTA"
                source: barTitle.code === "MERLA" ? "qrc:/qml/images/imagelogo_100.png"
                      : barTitle.code === "LUPENTA" ? Tables.editionPage("LUPENTA", "banner.png") : ""
                // Loaded at the bar's height, so the width is the picture's own.
                sourceSize.height: Units.dp(30)
                fillMode: Image.PreserveAspectFit
                anchors.verticalCenter: parent.verticalCenter
            }
            Label {
                objectName: "barName"
                text: helper.nameHostSoftware()
                style: "title"
                color: "white"
                elide: Text.ElideRight
                width: Math.max(0, Math.min(implicitWidth, barTitle.width
                                            - (barLogo.visible ? barLogo.width + barTitle.spacing : 0)))
                anchors.verticalCenter: parent.verticalCenter
            }
        }

        actions: [
            Action {
                objectName: "actionSync"
                tooltip: qsTr("Synchronize measurements, kits and devices with the cloud")
                         + (mainWindow.lastSyncText !== "" ? "\n" + mainWindow.lastSyncText : "")
                text: mainWindow.actionText("sync")
                iconName: mainWindow.cloudIcon()
                visible: mainWindow.hasAction("sync") && mainWindow.useCloud
                enabled: mainWindow.editionCode === "KOLM" || mainWindow.cloudOnline()
                onTriggered: synchronizationDialog.show()
            },
            Action {
                objectName: "actionStart"
                tooltip: qsTr("Start recording")
                text: mainWindow.actionText("start")
                iconName: "av/play_circle_outline"
                visible: mainWindow.hasAction("start")
                onTriggered: mainWindow.startRecording()
            },
            Action {
                objectName: "actionStop"
                tooltip: qsTr("Stop recording")
                text: mainWindow.actionText("stop")
                iconName: "av/stop_circle_outline"
                visible: mainWindow.hasAction("stop")
                onTriggered: mainWindow.stopRecording()
            },
            Action {
                objectName: "actionExport"
                tooltip: qsTr("Export the measurement as CSV files")
                text: mainWindow.actionText("export")
                iconName: "action/assignment"
                visible: mainWindow.hasAction("export")
                onTriggered: mainWindow.exportMeasurement()
            },
            Action {
                objectName: "actionSession"
                tooltip: qsTr("Choose the session folder and enter the cloud credentials")
                text: mainWindow.actionText("session")
                iconName: "account/settings"
                visible: mainWindow.hasAction("session")
                onTriggered: sessionChooser.show()
            },
            Action {
                objectName: "actionSettings"
                tooltip: qsTr("Change the settings of this program")
                text: mainWindow.actionText("settings")
                iconName: "action/settings"
                visible: mainWindow.hasAction("settings")
                onTriggered: dialogSettings.show()
            },
            Action {
                objectName: "actionVersion"
                tooltip: qsTr("Show the version of this program")
                text: mainWindow.actionText("version")
                iconName: "action/info_outline"
                visible: mainWindow.hasAction("version")
                onTriggered: versionInfo.show()
            },
            Action {
                objectName: "actionUpdates"
                tooltip: qsTr("Update this program and the firmware of the devices")
                text: mainWindow.actionText("updates")
                iconName: "notification/system_update"
                visible: mainWindow.hasAction("updates")
                onTriggered: softwareUpdater.show()
            }
        ]

        ColumnLayout {
            anchors.fill: parent
            spacing: 0

            Controls.TabBar {
                id: tabBar
                objectName: "tabBar"
                Layout.fillWidth: true
                visible: !mainWindow.drawerMode && mainWindow.basicComponents.length > 0
                currentIndex: mainWindow.selectedIndex
                onCurrentIndexChanged: if (!mainWindow.drawerMode) mainWindow.selectedIndex = currentIndex

                Repeater {
                    model: mainWindow.sectionTitles
                    Controls.TabButton {
                        objectName: "tab_" + modelData
                        text: modelData
                        font.pixelSize: Units.dp(14)
                        width: implicitWidth
                    }
                }
            }

            StackLayout {
                id: tabPages
                objectName: "tabPages"
                Layout.fillWidth: true
                Layout.fillHeight: true
                visible: !mainWindow.drawerMode && mainWindow.basicComponents.length > 0
                currentIndex: tabBar.currentIndex

                Repeater {
                    model: mainWindow.basicComponents
                    PageArea {
                        objectName: "tabPage_" + index
                        pageSource: modelData
                        active: !mainWindow.drawerMode
                    }
                }
            }

            PageArea {
                id: drawerPage
                objectName: "drawerPage"
                Layout.fillWidth: true
                Layout.fillHeight: true
                visible: mainWindow.drawerMode && mainWindow.basicComponents.length > 0
                active: visible
                pageSource: mainWindow.selectedComponent
            }

            PageArea {
                objectName: "singleScreen"
                Layout.fillWidth: true
                Layout.fillHeight: true
                visible: mainWindow.singleScreen !== ""
                active: visible
                pageSource: mainWindow.singleScreen
            }
        }
    }

    NavigationDrawer {
        id: navDrawer
        objectName: "navDrawer"
        enabled: mainWindow.drawerMode

        Flickable {
            anchors.fill: parent
            contentHeight: drawerList.height

            Column {
                id: drawerList
                width: parent.width

                Repeater {
                    model: mainWindow.sectionTitles
                    ListItem.Standard {
                        objectName: "drawerItem_" + modelData
                        text: modelData
                        selected: mainWindow.selectedIndex === index
                        onClicked: mainWindow.selectPage(index)
                    }
                }
            }
        }
    }

    // ---- shared objects and dialogs ---------------------------------------------

    Scripts {
        id: commonScripts
        objectName: "commonScripts"
        formFactor: Device.formFactor
    }

    Snackbar {
        id: snackbar
        objectName: "snackbar"
    }

    DialogActiveTask {
        id: dialogIO
        showActions: false
    }

    DialogFunctionExplanation {
        id: dialogExplanation
    }

    VersionInfo {
        id: versionInfo
    }

    FirstStart {
        id: welcomeDialog
        onClosed: mainWindow.connectIOHandler()
    }

    SessionChooser {
        id: sessionChooser
    }
    DialogSynchronization {
        id: synchronizationDialog
    }
    DialogSettings {
        id: dialogSettings
        appWindow: mainWindow
    }
    SoftwareUpdater {
        id: softwareUpdater
        expertMode: mainWindow.expertMode
    }
}
