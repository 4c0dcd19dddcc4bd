import QtQuick 2.15
import QtQuick.Layouts 1.15
import Material 0.3
import AppEnum 1.0
import ProcessorEnum 1.0
import TrackEnum 1.0
import "../../"
import "../../Components"
import "PlaceMenus.js" as Menus

// A football session: a new one is started on a chosen place with the chosen
// players and shown live on the pitch; an existing one is stopped, uploaded,
// processed, exported and replayed along its time line.
Page {
    id: screen
    objectName: "faldrinMeasurementDetails"

    property var activeMeasurement: null
    property bool liveMode: false
    // A stopped measurement keeps its stop time: "Stop" is pressed once.
    property bool stopped: false
    readonly property bool exists: activeMeasurement !== null && activeMeasurement !== undefined
    readonly property bool expertMode: String(helper.getSetting("ExpertMode")) === "true"
    property bool isNewSession: !exists
    property bool liveApplied: false
    // The measurement whose players and place this screen has loaded: after
    // "Stop" they stay, as the stopping live processing still writes the
    // players' heat maps (a reload would free them under it).
    property string kitsLoadedFor: ""
    property var timeBar: null
    property var processorChooser: null

    title: exists ? qsTr("Measurement ") + activeMeasurement.LabelText : qsTr("New Measurement")
    actionBar.maxActionCount: width < 500 ? 1 : 7

    actions: [
        Action {
            objectName: "testAction"
            text: qsTr("Test")
            iconName: "action/assignment"
            // It overwrites anchor data with a recorded log: experts only, and
            // only after a confirmation.
            visible: screen.expertMode
            enabled: screen.exists
            onTriggered: screen.testConfirmation().show()
        },
        Action {
            objectName: "stopAction"
            text: qsTr("Stop")
            iconName: "av/stop_circle_outline"
            enabled: screen.exists && !screen.stopped
            onTriggered: screen.stop()
        },
        Action {
            objectName: "uploadAction"
            text: qsTr("Upload")
            iconName: "file/file_upload"
            enabled: screen.exists
            onTriggered: screen.upload()
        },
        Action {
            objectName: "processAction"
            text: qsTr("Process")
            iconName: "editor/multiline_chart"
            enabled: screen.exists
            onTriggered: screen.openProcessorChooser()
        },
        Action {
            objectName: "exportAction"
            text: qsTr("Export")
            iconName: "action/assignment"
            enabled: screen.exists
            onTriggered: screen.exportMeasurement()
        }
    ]

    onLiveModeChanged: applyLiveMode(liveMode)

    Component.onCompleted: {
        var component = Qt.createComponent("qrc:/qml/PlotterController.qml")
        if (component.status === Component.Ready) {
            timeBar = component.createObject(timeBarHolder, {
                                                 "zoomLevels": [1],
                                                 "width": Qt.binding(function () { return timeBarHolder.width }),
                                                 "height": Qt.binding(function () { return timeBarHolder.height })
                                             })
        } else {
            console.log("Error: " + component.errorString())
        }
        if (timeBar) {
            timeBar.header.visible = false
            // Its side bar holds only the ball-contact tagger of a match.
            timeBar.useSidebar = Qt.binding(function () { return timeBar.tagger !== null })
            timeBar.sidebarTrackLegends.visible = false
            timeBar.sidebarZoomControls.visible = false
            if (timeBar.plotterBar)
                timeBar.plotterBar.streamInterval = 100
            timeBar.newSampleNumber.connect(function (sample) {
                if (screen.exists)
                    kitInMeasurementModel.setPlayerLocation(screen.activeMeasurement, sample)
            })
        }
        if (exists)
            openExisting()
        else
            openNew()
        nameField.forceActiveFocus()
    }

    Component.onDestruction: {
        if (liveApplied)
            applyLiveMode(false)
        pitch.unloadPlace()
    }

    // ---- opening ----------------------------------------------------------------
    function openNew() {
        configuration.expanded = true
        var count = kitModel.Places.rowCount()
        if (count === 0)
            return
        var index = Menus.menuIndex(helper.getSetting("Network/lastDecaPlace"), count)
        placeMenu.selectedIndex = index
        pitch.loadPlace(index === 0 ? kitModel.getFirstPlaceId() : placeMenu.valueAt(index), false)
    }

    function openExisting() {
        configuration.expanded = false
        // A measurement stopped before keeps its stop time.
        if (activeMeasurement.StopTime.getTime() > activeMeasurement.StartTime.getTime())
            stopped = true
        activeMeasurement.loadedMeasurementDataFromDisk.connect(measurementLoaded)
        activeMeasurement.parallelLoadMeasurementDataFromDisk()
    }

    function measurementLoaded(loaded) {
        var m = activeMeasurement
        m.loadedMeasurementDataFromDisk.disconnect(measurementLoaded)
        nameField.text = m.LabelText
        if (timeBar) {
            // Tags go to the match's player: an annotation needs a device.
            timeBar.startSetupPlotter(m, m.getFirstKitIdInMeasurementString())
            timeBar.setMinMaxSampleNumber(m.getMinSample(TrackIDs.DW1000_3DPOSITION),
                                          m.getMaxSample(TrackIDs.DW1000_3DPOSITION))
        }
        if (kitsLoadedFor !== m.MeasurementIdString) {
            kitInMeasurementModel.loadKitsForMeasurement(m)
            kitInMeasurementModel.Places.loadPlaceInMeasurement(m.MeasurementIdString)
            pitch.measurement = m
            pitch.loadPlace(kitInMeasurementModel.getMeasurementPlace(), true)
            kitsLoadedFor = m.MeasurementIdString
        }
        console.log("selected measurement (name/id): " + m.LabelText + "/" + m.MeasurementIdString)
    }

    function choosePlace(index) {
        helper.setSetting("Network/lastDecaPlace", index)
        pitch.loadPlace(placeMenu.valueAt(index), false)
    }

    // ---- start, live mode and stop ----------------------------------------------------
    function start() {
        if (exists || nameField.text === "" || !pitch.place)
            return
        var m = measurementController.generateMeasurementOnHost()
        if (!m)
            return
        m.LabelText = nameField.text
        m.MeasurementType = QueltoApp.FALDRIN
        m.saveToDisk()
        measurementController.addMeasurementOnHostToList(m)
        var now = new Date()
        m.StartTime = now
        m.StopTime = now
        activeMeasurement = m
        if (timeBar) {
            timeBar.measurementObj = m
            timeBar.setupPlotter()
        }
        kitModel.addSelectedKitsToMeasurement(m.MeasurementIdString)
        kitInMeasurementModel.loadKitsForMeasurement(m)
        kitInMeasurementModel.Places.loadPlaceInMeasurement(m.MeasurementIdString)
        pitch.measurement = m
        pitch.loadPlace(kitInMeasurementModel.getMeasurementPlace(), true)
        kitsLoadedFor = m.MeasurementIdString
        setupController.setupTavon(m)
        m.saveToDisk()
        liveMode = true
        snackbar.open("Measurement" + " " + m.LabelText + " " + "started")
    }

    function applyLiveMode(on) {
        if (on === liveApplied || !exists)
            return
        liveApplied = on
        var m = activeMeasurement
        if (on) {
            liveController.startLiveStream(m)
            processorController.processMeasurementQml(m.MeasurementIdString, String(Processors.KDecaProcessor), true)
            decaNetworkStatsModel.startNetworkStats(m)
            setTimeBarLive(true)
            setupController.setStateRefreshEnabled(false)
        } else {
            decaNetworkStatsModel.stopNetworkStats()
            processorController.stopLiveMode()
            liveController.stopLiveStream()
            setTimeBarLive(false)
            setupController.setStateRefreshEnabled(true)
        }
    }

    function setTimeBarLive(on) {
        if (!timeBar)
            return
        timeBar.liveMode = on
        if (timeBar.plotterBar)
            timeBar.plotterBar.liveStreamMode = on
    }

    function stop() {
        if (!exists || stopped)
            return
        stopped = true
        var m = activeMeasurement
        setupController.stopDecaRecording(m)
        m.StopTime = new Date()
        liveMode = false
        m.saveToDisk()
        openExisting()
    }

    function runTestReplay() {
        if (exists)
            activeMeasurement.testParseCommLog()
    }

    // ---- upload, processing and export ------------------------------------------------------
    function upload() {
        if (!exists)
            return
        // Opened first: a start that fails at once (no device online)
        // reports before the opening would reset the dialog.
        uploadDialog.title = qsTr("Uploading")
        uploadDialog.show()
        uploadController.uploadFaldrinMeasurement(activeMeasurement)
    }

    // The shared upload dialog ends on a failure (what failed, that the
    // devices keep their data, "Try again") and says when the devices have
    // gone quiet; it stayed at its percentage before.
    function onUploadProgress(text, progress, speed) {
        if (!uploadDialog.visible)
            return
        uploadDialog.uploadProgress(text, progress, speed)
        // This page's dialog keeps its own title while the upload runs.
        if (!uploadDialog.finished)
            uploadDialog.title = qsTr("Uploading")
    }

    function openProcessorChooser() {
        if (!processorChooser) {
            var component = Qt.createComponent("qrc:/qml/Dialogs/ProcessorChooser.qml")
            if (component.status !== Component.Ready) {
                console.log("Error: " + component.errorString())
                return
            }
            processorChooser = component.createObject(screen)
        }
        processorChooser.activeMeasurement = activeMeasurement
        processorChooser.show()
    }

    function exportMeasurement() {
        if (!exists)
            return
        dialogIO.show()
        measurementController.exportMeasurement(activeMeasurement)
    }

    Connections {
        target: notificationHub
        function onProgressUpload(text, progress, speed) { screen.onUploadProgress(text, progress, speed) }
    }

    // ---- content --------------------------------------------------------------------
    Flickable {
        id: area
        objectName: "measurementArea"
        anchors.fill: parent
        contentWidth: width
        contentHeight: column.implicitHeight + Units.dp(96)
        clip: true

        Column {
            id: column
            x: Units.dp(16)
            y: Units.dp(16)
            width: area.width - Units.dp(32)
            spacing: Units.dp(10)

            Label { text: qsTr("Measurement Name"); style: "body2" }
            TextField {
                id: nameField
                objectName: "measurementNameField"
                width: Math.min(parent.width, Units.dp(400))
                placeholderText: qsTr("Enter measurement name")
                enabled: !screen.exists
            }

            Label { text: qsTr("Measurement Location"); style: "body2" }
            MenuField {
                id: placeMenu
                objectName: "placeMenu"
                width: Math.min(parent.width, Units.dp(400))
                visible: screen.isNewSession && count > 0
                model: kitModel.Places
                textRole: "PlaceName"
                valueRole: "PlaceID"
                onItemSelected: screen.choosePlace(index)
            }
            Label {
                objectName: "noPlaces"
                visible: screen.isNewSession && placeMenu.count === 0
                text: qsTr("No places defined!")
                color: "red"
                style: "subheading"
            }
            GridLayout {
                visible: !screen.isNewSession
                columns: 2
                Label { text: qsTr("Name:"); style: "body1" }
                Label {
                    objectName: "placeNameText"
                    text: pitch.place ? pitch.place.PlaceName : ""
                    style: "body1"
                }
                Label { text: qsTr("Dimensions:"); style: "body1" }
                Label {
                    text: pitch.place ? pitch.place.PlaceSize.width + "x" + pitch.place.PlaceSize.height + " " + qsTr("meters") : ""
                    style: "body1"
                }
            }
            GridLayout {
                columns: 2
                Label { text: qsTr("Deca Config"); style: "body1" }
                Label { objectName: "placeConfigText"; text: pitch.place ? pitch.place.PlaceConfig : ""; style: "body1" }
                Label { text: qsTr("Round Time"); style: "body1" }
                Label { objectName: "placeRoundTimeText"; text: pitch.place ? pitch.place.PlaceRoundTime : ""; style: "body1" }
            }

            DecaKitView {
                id: pitch
                width: Math.min(parent.width, Units.dp(800))
                kitEditable: false
                showPlaceSize: screen.isNewSession
            }

            Item {
                id: timeBarHolder
                objectName: "timeBarHolder"
                width: parent.width
                height: visible ? Units.dp(screen.timeBar && screen.timeBar.tagger ? 180 : 120) : 0
                visible: screen.exists && !screen.liveMode
            }

            MenuCollapser {
                id: configuration
                objectName: "configurationSection"
                width: parent.width
                title: qsTr("Configuration")
                expandedHeight: Units.dp(300)

                Flickable {
                    anchors.fill: parent
                    clip: true
                    contentHeight: configColumn.implicitHeight
                    Column {
                        id: configColumn
                        width: parent.width
                        visible: !screen.liveMode
                        spacing: Units.dp(6)
                        RowLayout {
                            width: parent.width
                            Label {
                                Layout.fillWidth: true
                                text: qsTr("Players to add to measurement")
                                style: "subheading"
                            }
                            Button {
                                objectName: "selectAllPlayers"
                                text: qsTr("Select all")
                                onClicked: kitModel.setAllKitsSelected(true)
                            }
                            Button {
                                objectName: "selectNoPlayers"
                                text: qsTr("Select none")
                                onClicked: kitModel.setAllKitsSelected(false)
                            }
                        }
                        PlayersList {
                            width: parent.width
                            model: screen.isNewSession ? kitModel : kitInMeasurementModel
                            inMeasurement: !screen.isNewSession
                            kitSelectable: true
                        }
                    }
                    NetworkStatsTable {
                        visible: screen.liveMode
                        width: parent.width
                    }
                }
            }
        }
        Scrollbar { flickableItem: area }
    }

    ActionButton {
        objectName: "startButton"
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        anchors.margins: Units.dp(24)
        visible: screen.isNewSession && nameField.text !== "" && pitch.place !== null
        iconName: "av/play_circle_outline"
        onClicked: screen.start()
    }

    component NetworkStatsTable: Column {
        objectName: "networkStats"
        readonly property var columns: ["Stat", "A1", "A2", "A3", "A4", "A5", "A6"]
        readonly property var roles: ["Num", "A1", "A2", "A3", "A4", "A5", "A6"]
        Row {
            Repeater {
                model: parent.parent.columns
                Label { width: Units.dp(80); text: modelData; style: "body2" }
            }
        }
        Repeater {
            model: decaNetworkStatsModel
            delegate: Row {
                readonly property var values: [model.Num, model.A1, model.A2, model.A3, model.A4, model.A5, model.A6]
                Repeater {
                    model: 7
                    Label {
                        width: Units.dp(80)
                        text: values[index] !== undefined ? String(values[index]) : ""
                        style: "body1"
                    }
                }
            }
        }
    }

    DialogActiveTask {
        id: uploadDialog
        objectName: "uploadDialog"
        title: qsTr("Uploading")
        indeterminate: false
        activeLabelText: qsTr("Speed:")
        showActions: true
        activeButtonText: qsTr("Abort")
        onRejected: {
            if (screen.exists && !finished)
                uploadController.cancelAllUploads(screen.activeMeasurement)
        }
        // "Try again" of a failed upload: the same start as the first time.
        onRetryRequested: {
            if (screen.exists)
                uploadController.uploadFaldrinMeasurement(screen.activeMeasurement)
        }
    }

    // Made on first use: a closed dialog with a long text laid out again on
    // every resize gave binding loops.
    property var __testConfirmation: null
    function testConfirmation() {
        if (!__testConfirmation)
            __testConfirmation = testConfirmationComponent.createObject(screen)
        return __testConfirmation
    }

    Component {
        id: testConfirmationComponent
        Dialog {
            objectName: "testConfirmation"
            title: qsTr("Replay recorded log")
            positiveButtonText: qsTr("Replay")
            negativeButtonText: qsTr("Cancel")
            onAccepted: screen.runTestReplay()
            Label {
                width: Units.dp(360)
                wrapMode: Text.WordWrap
                text: qsTr("Replaying the recorded live-stream log overwrites the positions of the first anchor of this measurement. Continue?")
                style: "body1"
            }
        }
    }
}
