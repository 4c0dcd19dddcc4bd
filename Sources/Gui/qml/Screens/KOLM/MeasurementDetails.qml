import QtQuick 2.15
import QtQuick.Layouts 1.15
import Material 0.3
import Material.ListItems 0.1 as ListItem
import StateStatusEnum 1.0
import DeviceStateEnum 1.0
import KolmKitStateEnum 1.0
import KitStateStatusEnum 1.0
import KolmKitEnum 1.0
import KOLM_MeasurementAttributesEnum 1.0
import AppEnum 1.0
import TrackEnum 1.0
import PlotterTypes 1.0
import PlottersEnum 1.0
import "../.."
import "RunTexts.js" as RunTexts

// One run of one athlete: connect the foot sensors, start the recording,
// mark start, splits and end, stop, collect and process, then the report.
Page {
    id: page
    objectName: "kolmRunScreen"

    property var activeMeasurement: null
    property string kitID: ""
    property var kit: null
    property var runStartTime: null
    property var runStopTime: null
    property var splitsModel: []
    property int connectTimeout: 20
    // How long the start waits for both sensors to record (ms).
    property int startTimeout: 20000
    property int runNumber: 1
    property bool isMeasurementFinished: false
    property bool isMeasurementRunning: false
    property bool processed: false
    readonly property bool isNew: activeMeasurement === null || activeMeasurement === undefined
    readonly property var activeKitModel: isNew ? kitModel : kitInMeasurementModel
    readonly property int kitsOnline: activeKitModel.SelectedKitsOnline
    readonly property int kitsNumber: activeKitModel.SelectedKitsNumber
    readonly property int kitsReady: activeKitModel.SelectedKitsReady
    readonly property int kitsRunning: activeKitModel.SelectedKitsRunning
    readonly property bool allOnline: kitsNumber > 0 && kitsOnline >= kitsNumber
    // What waits for the kit to be connected: "", "stop" or "finalize".
    property string pendingAction: ""
    property int connectElapsed: 0
    property var connectTile: null
    property int startElapsed: 0
    property string startFailure: ""

    signal kitConnected

    title: isNew ? qsTr("New Run") : activeMeasurement.LabelText

    actions: [
        Action {
            objectName: "actionUpload"
            text: qsTr("Upload")
            iconName: "file/file_upload"
            visible: mainWindow.expertMode
            enabled: !page.isNew
            onTriggered: page.upload()
        },
        Action {
            objectName: "actionProcess"
            text: qsTr("Process")
            iconName: "action/settings_applications"
            visible: mainWindow.expertMode
            enabled: !page.isNew
            onTriggered: page.process()
        },
        Action {
            objectName: "actionExport"
            text: qsTr("Export")
            iconName: "action/assignment"
            visible: mainWindow.expertMode || page.isMeasurementFinished
            enabled: !page.isNew
            onTriggered: page.openExport()
        },
        Action {
            objectName: "actionReport"
            text: qsTr("Report")
            iconName: "action/description"
            visible: page.processed
            onTriggered: page.openReport()
        }
    ]

    Scripts {
        id: scripts
    }

    // ---- athlete ---------------------------------------------------------------------

    function chooseAthlete(id) {
        kitID = id
    }

    onKitIDChanged: {
        if (kitID === "")
            return
        kitsFilteredModel.showWithIDs([kitID])
        kit = activeKitModel.getKitByIdString(kitID)
        if (!kit) {
            console.log("FATAL: kit with ID: " + kitID + " could not be loaded!")
            return
        }
        activeKitModel.setAllKitsSelected(false)
        activeKitModel.setKitSelected(kit, true)
        if (isNew)
            connectKit(firstTile)
    }

    // ---- connecting ------------------------------------------------------------------------

    function connectKit(tile) {
        connectTile = tile
        if (allOnline) {
            connectDone()
            return
        }
        if (kit)
            setupController.connectKit(kit)
        connectElapsed = 0
        connectTimer.restart()
    }

    function connectDone() {
        connectTimer.stop()
        if (connectTile)
            connectTile.progress = 0
        kitConnected()
    }

    onAllOnlineChanged: {
        if (allOnline && connectTimer.running)
            connectDone()
    }

    Timer {
        id: connectTimer
        objectName: "connectTimer"
        interval: 33
        repeat: true
        onTriggered: {
            page.connectElapsed += 33
            var progress = page.connectElapsed / (page.connectTimeout * 1000)
            if (page.connectTile)
                page.connectTile.progress = Math.min(1, progress)
            if (progress >= 1) {
                stop()
                page.pendingAction = ""
                if (page.connectTile)
                    page.connectTile.progress = 0
                page.explain(qsTr("Connection unsuccessful"),
                             qsTr("Please check both sensors are powered on and try again"))
            }
        }
    }

    onKitConnected: {
        var action = pendingAction
        pendingAction = ""
        if (action === "stop")
            doStop()
        else if (action === "finalize")
            doFinalize()
    }

    // ---- start of the run ---------------------------------------------------------------------

    function firstTileClicked() {
        if (!allOnline && firstTile.stateStatus === StateStatus.STATUS_NONE) {
            connectKit(firstTile)
            return
        }
        initialize()
    }

    function initialize() {
        if (!isNew || !kit)
            return
        var athleteName = String(kitModel.getDataByID(kitID, KolmKitRole.KitNameRole))
        var measurement = measurementController.generateMeasurementOnHost()
        measurement.LabelText = descriptionField.text
        measurement.MeasurementType = QueltoApp.KOLM
        measurement.saveToDisk()
        measurementController.addMeasurementOnHostToList(measurement)
        console.log("new Measurement: " + measurement + " created")
        measurement.LabelText = athleteName
        var now = new Date()
        measurement.StartTime = now
        measurement.StopTime = now
        var copyId = kitModel.addKitToMeasurement(measurement, kitID)
        activeMeasurement = measurement
        kitInMeasurementModel.loadKitsForMeasurement(measurement)
        kitID = copyId

        dialogIO.showActions = false
        dialogIO.show()
        dialogIO.title = qsTr("Starting...")
        setupController.setupKolm(measurement, String(runNumber), descriptionField.text, rawDataBox.checked)
        setupController.requestAllDeviceState()
        measurement.saveToDisk()
        snackbar.open(qsTr("Measurement") + " " + athleteName + " " + qsTr("Run") + " " + runNumber + " "
                      + qsTr("started"))
        startFailure = ""
        startElapsed = 0
        startPoll.restart()
    }

    // Both sensors must report recording; a sensor that never does ends
    // the wait instead of keeping the dialog open for ever.
    Timer {
        id: startPoll
        objectName: "startPoll"
        interval: 200
        repeat: true
        onTriggered: {
            page.startElapsed += interval
            if (page.kit && kitInMeasurementModel.isKitInDeviceStateQML(page.kit, DeviceState.STATE_RUNNING)
                    === KitStateStatus.KIT_FULLY) {
                stop()
                console.log("Kit is running!! disconnecting...")
                setupController.disconnectKit(page.kit)
                dialogIO.timedClose(1000)
                page.evaluateTiles()
                return
            }
            if (page.startElapsed >= page.startTimeout) {
                stop()
                page.startFailure = qsTr("Kit did not start recording.")
                console.log("Kit did not start recording within " + page.startTimeout + " ms")
                dialogIO.close()
                page.explain(qsTr("Kit did not start recording."),
                             qsTr("Please check both sensors are powered on and try again"))
                page.evaluateTiles()
                return
            }
            console.log("Kit is still setting up...")
        }
    }

    // ---- run timing ---------------------------------------------------------------------------

    function sampleAt(moment) {
        return RunTexts.sampleAt(moment.getTime(), activeMeasurement.StartTime.getTime(), activeMeasurement.SamplingRate)
    }

    function insertSplit(text, time, sample) {
        var annotation = { "text": text, "time": time }
        activeMeasurement.insertUserAnnotationQml(kitID, TrackIDs.USER_TAG_ONE, sample, annotation)
        readSplits()
    }

    function readSplits() {
        if (isNew || kitID === "") {
            splitsModel = []
            return
        }
        var list = activeMeasurement.getAnnotationsQml(kitID, TrackIDs.USER_TAG_ONE, 0, 0)
        var out = []
        for (var i = 0; i < list.length; ++i) {
            var entry = list[i]
            out.push({ "text": entry.text, "time": entry.time, "sample": entry.sampleNumber })
        }
        splitsModel = out
    }

    function secondTileClicked() {
        if (isNew || runStopTime)
            return
        // One moment for the time and the sample of a mark.
        var moment = new Date()
        if (!runStartTime) {
            runStartTime = moment
            activeMeasurement.setAttribute(String(KOLM_MeasurementAttributes.ATTR_KOLM_RUN_START_TIME), runStartTime)
            insertSplit("Start", "00:00.00", sampleAt(moment))
            stopwatch.restart()
        } else {
            var elapsed = moment.getTime() - runStartTime.getTime()
            insertSplit(splitsModel.length, scripts.msToTimeString(elapsed), sampleAt(moment))
        }
        evaluateTiles()
    }

    function thirdTileClicked() {
        if (isNew || !runStartTime || runStopTime)
            return
        runStopTime = new Date()
        activeMeasurement.setAttribute(String(KOLM_MeasurementAttributes.ATTR_KOLM_RUN_STOP_TIME), runStopTime)
        insertSplit("End", scripts.msToTimeString(runStopTime.getTime() - runStartTime.getTime()),
                    sampleAt(runStopTime))
        activeMeasurement.saveToDisk()
        evaluateTiles()
    }

    function stopwatchText() {
        if (!runStartTime)
            return "00:00.00"
        var now = Date.now()
        if (runStopTime)
            return scripts.msToTimeString(now - runStopTime.getTime())
        return scripts.msToTimeString(now - runStartTime.getTime())
    }

    Timer {
        id: stopwatch
        interval: 50
        repeat: true
        onTriggered: stopwatchLabel.text = page.stopwatchText()
    }

    // ---- stop and collection ------------------------------------------------------------------------

    function stopClicked() {
        pendingAction = "stop"
        connectKit(fourthTile)
    }

    function doStop() {
        activeMeasurement.StopTime = new Date()
        setupController.stopRecording(activeMeasurement)
        setupController.requestAllDeviceState()
        activeMeasurement.saveToDisk()
    }

    function finalizeClicked() {
        pendingAction = "finalize"
        connectKit(fifthTile)
    }

    property bool uploadDialogOpen: false

    function doFinalize() {
        upload()
    }

    function upload() {
        if (isNew)
            return
        // Opened first: a start that fails at once (no device online)
        // reports before the opening would reset the dialog.
        dialogIO.showActions = true
        uploadDialogOpen = true
        dialogIO.show()
        uploadController.uploadMeasurement(activeMeasurement)
        setupController.requestAllDeviceState()
    }

    Connections {
        target: dialogIO
        enabled: page.uploadDialogOpen
        function onRejected() {
            if (!dialogIO.finished && page.activeMeasurement)
                uploadController.cancelAllUploads(page.activeMeasurement)
        }
        function onClosed() {
            page.uploadDialogOpen = false
            dialogIO.showActions = false
        }
        // "Try again" of a failed upload: the same start as the first time.
        function onRetryRequested() {
            page.upload()
        }
    }

    property bool processing: false

    function process() {
        if (isNew)
            return
        processing = true
        dialogIO.showActions = false
        dialogIO.show()
        dialogIO.title = qsTr("Processing...")
        processorController.processMeasurementQml(activeMeasurement.MeasurementIdString, "257", false)
    }

    Connections {
        target: processorController
        function onAllProcessingsFinished() {
            if (!page.processing)
                return
            page.processing = false
            dialogIO.timedClose(1000)
            page.processed = true
            page.readSplits()
            page.showPlot()
        }
    }

    // ---- ground-contact plot of the processed run ------------------------------------------------

    property var plot: null

    function sideSerials() {
        var left = String(kitInMeasurementModel.getDataByID(kitID, KolmKitRole.KitLeftDeviceRole) || "")
        var right = String(kitInMeasurementModel.getDataByID(kitID, KolmKitRole.KitRightDeviceRole) || "")
        return [left, right]
    }

    function showPlot() {
        if (isNew || plot)
            return
        var component = Qt.createComponent("qrc:/qml/PlotterController.qml")
        if (component.status !== Component.Ready) {
            console.log("Error: " + component.errorString())
            return
        }
        plot = component.createObject(plotHolder, {
                                          "zoomLevels": [100000, 75000, 50000, 25000, 10000, 8500, 7000, 5000],
                                          "autoscaleYGlobal": true,
                                          "annotationsDevice": kitID,
                                          "width": Qt.binding(function () { return plotHolder.width }),
                                          "height": Qt.binding(function () { return plotHolder.height })
                                      })
        if (!plot)
            return
        plot.header.visible = false
        plot.deviceSerial = kitID
        plot.measurementObj = activeMeasurement
        plot.setupPlotter()
        var first = splitsModel.length > 0 ? splitsModel[0].sample : activeMeasurement.MinSample
        var last = splitsModel.length > 0 ? splitsModel[splitsModel.length - 1].sample : activeMeasurement.MaxSample
        plot.setMinMaxSampleNumber(first, last)
        var serials = sideSerials()
        plot.addPlotterItem({
                                "name": "GCT Plotter",
                                "plotId": AvailablePlotters.KGctBarPlot,
                                "plotterType": PlotterTypes.KLineSeriesType,
                                "qmlFileName": "GctBars.qml",
                                "deviceSerials": [kitID, serials[0], serials[1]],
                                "selectedDevice": 0
                            }, false)
        if (plot.plotterBar) {
            plot.plotterBar.setPreviewTracks([TrackIDs.DSP_GROUND_CONTACT_TIME_LEFT,
                                              TrackIDs.DSP_GROUND_CONTACT_TIME_RIGHT], [kitID, kitID],
                                             ["#00bcd4", "#7b60ca"])
        }
        plot.sidebarAnnotationsSection.title = qsTr("Splits")
        plot.sidebarAnnotationsSection.visible = true
        plot.sidebarAnnotations.model = Qt.binding(function () { return page.splitsModel })
        plot.sidebarAnnotations.delegate = splitDelegate
        plot.customButton.text = qsTr("Report")
        plot.customButton.visible = true
        plot.customButton.clicked.connect(openReport)
        prepareReport()
        plot.setCenterSampleNumber(first, true)
    }

    Component {
        id: splitDelegate
        ListItem.Standard {
            objectName: "plotSplit_" + index
            // As wide as the side panel, in a size whose lines fit it.
            width: ListView.view ? ListView.view.width : implicitWidth
            height: Units.dp(28)
            textStyle: "caption"
            text: RunTexts.splitLine(page.splitsModel, index,
                                     page.activeMeasurement ? page.activeMeasurement.SamplingRate : 1000,
                                     scripts.msToTimeString)
            onClicked: {
                if (page.plot)
                    page.plot.smoothTransitionToSampleNumber(page.splitsModel[index].sample)
            }
        }
    }

    // ---- tiles -------------------------------------------------------------------------

    function evaluateTiles() {
        if (isNew) {
            firstTile.stateStatus = StateStatus.STATUS_NONE
            secondTile.stateStatus = StateStatus.STATUS_NONE
            thirdTile.stateStatus = StateStatus.STATUS_NONE
            fourthTile.stateStatus = StateStatus.STATUS_NONE
            fifthTile.stateStatus = StateStatus.STATUS_NONE
            return
        }
        firstTile.stateStatus = activeMeasurement.isInKitStateQML(KitState.STATE_RUNNING)
        secondTile.stateStatus = runStartTime ? StateStatus.STATUS_COMPLETELY : StateStatus.STATUS_NONE
        thirdTile.stateStatus = runStopTime ? StateStatus.STATUS_COMPLETELY : StateStatus.STATUS_NONE
        fourthTile.stateStatus = activeMeasurement.isInKitStateQML(KitState.STATE_STOPPED)
        var before = fifthTile.stateStatus
        fifthTile.stateStatus = activeMeasurement.isInKitStateQML(KitState.STATE_UPLOADED)
        isMeasurementFinished = fifthTile.stateStatus === StateStatus.STATUS_COMPLETELY
        isMeasurementRunning = firstTile.stateStatus === StateStatus.STATUS_COMPLETELY
                && fifthTile.stateStatus === StateStatus.STATUS_NONE
        if (before !== StateStatus.STATUS_COMPLETELY && isMeasurementFinished && !processed && !processing)
            process()
    }

    Connections {
        target: kitInMeasurementModel
        function onKitStateChanged() {
            page.evaluateTiles()
        }
    }

    // ---- opening and leaving ------------------------------------------------------------------------

    function openStored() {
        activeMeasurement.loadedMeasurementDataFromDisk.connect(storedLoaded)
        activeMeasurement.parallelLoadMeasurementDataFromDisk()
    }

    function storedLoaded() {
        var m = activeMeasurement
        if (!m)
            return
        m.loadedMeasurementDataFromDisk.disconnect(storedLoaded)
        kitInMeasurementModel.loadKitsForMeasurement(m)
        kitID = m.getFirstKitIdInMeasurementString()
        runNumber = Number(m.getAttribute(String(KOLM_MeasurementAttributes.ATTR_KOLM_RUN_NUMBER), 1)) || 1
        descriptionField.text = String(m.getAttribute(
                                           String(KOLM_MeasurementAttributes.ATTR_KOLM_RUN_DESCRIPTION), "") || "")
        var start = m.getAttribute(String(KOLM_MeasurementAttributes.ATTR_KOLM_RUN_START_TIME), null)
        var stop = m.getAttribute(String(KOLM_MeasurementAttributes.ATTR_KOLM_RUN_STOP_TIME), null)
        runStartTime = RunTexts.isValidDate(start) ? start : null
        runStopTime = RunTexts.isValidDate(stop) ? stop : null
        if (m.isInKitStateQML(KitState.STATE_UPLOADED) === StateStatus.STATUS_COMPLETELY)
            bringSplitsIntoCurrentForm()
        else
            readSplits()
        if (runStartTime && !runStopTime)
            stopwatch.restart()
        else if (runStartTime && runStopTime)
            stopwatchLabel.text = scripts.msToTimeString(runStopTime.getTime() - runStartTime.getTime())
        evaluateTiles()
    }

    // A finished run of an earlier version may lack its run times and name
    // its splits otherwise: missing run times come from the measurement's
    // start and stop, the marks take today's texts.
    function bringSplitsIntoCurrentForm() {
        var m = activeMeasurement
        if (!runStartTime) {
            runStartTime = m.StartTime
            m.setAttribute(String(KOLM_MeasurementAttributes.ATTR_KOLM_RUN_START_TIME), runStartTime)
        }
        if (!runStopTime) {
            runStopTime = m.StopTime
            m.setAttribute(String(KOLM_MeasurementAttributes.ATTR_KOLM_RUN_STOP_TIME), runStopTime)
        }
        m.saveToDisk()
        readSplits()
        var current = RunTexts.currentFormSplits(splitsModel, runStopTime.getTime() - runStartTime.getTime(),
                                                 scripts.msToTimeString)
        for (var i = 0; i < current.length; ++i) {
            var c = current[i]
            if (!c.changed)
                continue
            m.deleteUserAnnotationQml(kitID, TrackIDs.USER_TAG_ONE, c.sample)
            m.insertUserAnnotationQml(kitID, TrackIDs.USER_TAG_ONE, c.sample, { "text": c.text, "time": c.time })
        }
        readSplits()
    }

    function openNew() {
        var last = String(helper.getSetting("kolm/lastAthleteID"))
        var index = last !== "" ? kitModel.getKitIndexByIdQML(last) : -1
        if (index < 0 && athleteField.count > 0)
            index = 0
        runStartTime = null
        runStopTime = null
        splitsModel = []
        stopwatchLabel.text = "00:00.00"
        if (index >= 0) {
            athleteField.selectedIndex = index
            chooseAthlete(athleteField.currentValue)
        }
        evaluateTiles()
    }

    // The screen as a new run of the same athlete, the next run number.
    function newRunOfSameAthlete() {
        var athlete = kit ? String(kitInMeasurementModel.getDataByID(kitID, KolmKitRole.KitNameRole)) : ""
        var next = runNumber + 1
        if (plot) {
            plot.isClosing = true
            plot.destroy()
            plot = null
        }
        activeMeasurement = null
        processed = false
        runNumber = Math.min(99, next)
        descriptionField.text = ""
        openNew()
    }

    Component.onCompleted: {
        dialogIO.timedClose(1000)
        if (isNew)
            openNew()
        else
            openStored()
    }

    Component.onDestruction: {
        // The plot's items go with the screen: its stored plot set stays.
        if (plot)
            plot.isClosing = true
        connectTimer.stop()
        startPoll.stop()
        if (kit) {
            setupController.identifyKit(kit, false)
            setupController.disconnectKit(kit)
        }
        if (activeMeasurement)
            activeMeasurement.parallelUnloadAllData()
    }

    // ---- dialogs ---------------------------------------------------------------------------

    // Explanations are made with their texts, once per title: a shared
    // dialog whose long text changes while closed reports binding loops.
    property var __explanations: ({})

    function explain(title, text) {
        if (!__explanations[title]) {
            var component = Qt.createComponent("qrc:/qml/DialogFunctionExplanation.qml")
            if (component.status !== Component.Ready) {
                console.log("Error: " + component.errorString())
                return
            }
            __explanations[title] = component.createObject(mainWindow.contentItem, {
                                                               "objectName": "runExplanation",
                                                               "title": title,
                                                               "explanationText": text
                                                           })
        }
        __explanations[title].explanationText = text
        __explanations[title].show()
    }

    property var __report: null
    property var __export: null

    // The report with its model fetched now.
    function prepareReport() {
        if (!__report) {
            var component = Qt.createComponent("DialogReport.qml")
            if (component.status !== Component.Ready) {
                console.log("Error: " + component.errorString())
                return false
            }
            __report = component.createObject(mainWindow.contentItem)
        }
        __report.measurement = activeMeasurement
        __report.kitId = kitID
        __report.splits = splitsModel
        __report.fetch()
        return true
    }

    function openReport() {
        if (prepareReport())
            __report.show()
    }

    function openExport() {
        if (!__export) {
            var component = Qt.createComponent("qrc:/qml/Dialogs/DialogExport.qml")
            if (component.status !== Component.Ready) {
                console.log("Error: " + component.errorString())
                return
            }
            __export = component.createObject(page, { "tracksSelectable": false, "devicesSelectable": false })
        }
        __export.measurementObj = activeMeasurement
        __export.show()
    }

    // ---- content ----------------------------------------------------------------------------

    Flickable {
        id: flick
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.top: parent.top
        height: page.plot ? Math.min(contentHeight, parent.height / 3) : parent.height
        contentHeight: content.implicitHeight + Units.dp(32)
        clip: true

        ColumnLayout {
            id: content
            x: Units.dp(16)
            y: Units.dp(16)
            width: flick.width - Units.dp(32)
            spacing: Units.dp(8)

            GridLayout {
                columns: 2
                columnSpacing: Units.dp(16)
                Label {
                    text: qsTr("Athlete")
                    font.bold: true
                }
                Item {
                    implicitWidth: Math.max(athleteField.implicitWidth, athleteLabel.implicitWidth)
                    implicitHeight: page.isNew ? athleteField.implicitHeight : athleteLabel.implicitHeight
                    MenuField {
                        id: athleteField
                        objectName: "athleteField"
                        visible: page.isNew
                        width: Units.dp(240)
                        model: kitModel
                        textRole: "KitName"
                        valueRole: "KitID"
                        displayText: count === 0 ? qsTr("(No Athletes defined)") : currentText
                        onItemSelected: {
                            helper.setSetting("kolm/lastAthleteID", currentValue)
                            console.log("selected athlete: " + currentText)
                            page.chooseAthlete(currentValue)
                        }
                    }
                    Label {
                        id: athleteLabel
                        objectName: "athleteLabel"
                        visible: !page.isNew
                        text: page.isNew ? "" : page.activeMeasurement.LabelText
                    }
                }
                Label {
                    text: qsTr("Description")
                    font.bold: true
                }
                RowLayout {
                    TextField {
                        id: descriptionField
                        objectName: "descriptionField"
                        Layout.preferredWidth: Units.dp(240)
                        maximumLength: 30
                        placeholderText: page.isNew ? qsTr("enter description...") : qsTr("(none)")
                        readOnly: !page.isNew && !editButton.editing
                        onEditingFinished: {
                            if (page.isNew)
                                return
                            var key = String(KOLM_MeasurementAttributes.ATTR_KOLM_RUN_DESCRIPTION)
                            if (String(page.activeMeasurement.getAttribute(key, "") || "") !== text) {
                                page.activeMeasurement.setAttribute(key, text)
                                page.activeMeasurement.saveToDisk()
                            }
                        }
                    }
                    IconButton {
                        id: editButton
                        objectName: "descriptionEdit"
                        property bool editing: false
                        visible: !page.isNew
                        iconName: editing ? "action/done" : "editor/mode_edit"
                        onClicked: {
                            editing = !editing
                            if (editing)
                                descriptionField.forceActiveFocus()
                            else
                                descriptionField.editingFinished()
                        }
                    }
                }
                Label {
                    text: qsTr("Run Number")
                    font.bold: true
                }
                RowLayout {
                    IconButton {
                        objectName: "runNumberDown"
                        iconName: "navigation/chevron_left"
                        enabled: page.isNew && page.runNumber > 1
                        onClicked: page.runNumber = Math.max(1, page.runNumber - 1)
                    }
                    Label {
                        objectName: "runNumberText"
                        text: String(page.runNumber)
                        style: "title"
                    }
                    IconButton {
                        objectName: "runNumberUp"
                        iconName: "navigation/chevron_right"
                        enabled: page.isNew && page.runNumber < 99
                        onClicked: page.runNumber = Math.min(99, page.runNumber + 1)
                    }
                }
                Label {
                    text: qsTr("Stopwatch")
                    font.bold: true
                }
                RowLayout {
                    Label {
                        id: stopwatchLabel
                        objectName: "stopwatch"
                        text: "00:00.00"
                        style: "title"
                        font.family: "monospace"
                    }
                    Label {
                        objectName: "stopwatchMode"
                        visible: page.runStartTime !== null
                        text: page.runStopTime ? qsTr("(Pause)") : qsTr("(Running)")
                    }
                }
            }

            RowLayout {
                objectName: "kitStillRunning"
                visible: page.isNew && page.kitsRunning > 0
                Label {
                    text: qsTr("Kit is still running. Stop now?")
                    color: "red"
                }
                Button {
                    text: qsTr("Stop")
                    onClicked: {
                        setupController.stopAllRecordingDevices()
                        setupController.requestAllDeviceState()
                    }
                }
            }

            CheckBox {
                id: rawDataBox
                objectName: "recordRawData"
                text: qsTr("Record Raw Data")
                checked: true
                visible: firstTile.stateStatus === StateStatus.STATUS_NONE
            }

            Row {
                objectName: "runTiles"
                visible: !page.isMeasurementFinished
                spacing: Units.dp(16)
                Layout.topMargin: Units.dp(24)
                MeasurementState {
                    id: firstTile
                    objectName: "tileInitialize"
                    readonly property bool offersConnect: stateStatus === StateStatus.STATUS_NONE && !page.allOnline
                    hoverText: offersConnect ? qsTr("Connect") : qsTr("Initialize")
                    iconName: offersConnect ? "device/bluetooth" : "av/play_circle_outline"
                    actionDisable: page.kitID === "" || athleteField.count === 0
                                   || (!offersConnect && page.kitsReady < page.kitsNumber && page.isNew)
                    actionEnable: offersConnect
                    inactiveReason: athleteField.count === 0
                                    ? qsTr("There is no athlete yet. Create one on the \"Athletes\" page with the foot sensors he wears, then choose him here.")
                                    : page.kitID === "" ? qsTr("Choose the athlete whose foot sensors to connect first.") : ""
                    onSelected: page.firstTileClicked()
                    onRefused: page.explain(qsTr("No athlete chosen"), reason)
                }
                MeasurementState {
                    id: secondTile
                    objectName: "tileStartRun"
                    prevState: firstTile
                    hoverText: page.runStartTime ? qsTr("Add Split") : qsTr("Start Run")
                    iconName: page.runStartTime ? "action/alarm" : "content/flag"
                    actionEnable: page.runStopTime === null
                    onSelected: page.secondTileClicked()
                }
                MeasurementState {
                    id: thirdTile
                    objectName: "tileEndRun"
                    prevState: secondTile
                    hoverText: qsTr("End Run")
                    iconName: "content/flag"
                    onSelected: page.thirdTileClicked()
                }
                MeasurementState {
                    id: fourthTile
                    objectName: "tileStop"
                    prevState: thirdTile
                    hoverText: qsTr("Stop")
                    iconName: "av/stop_circle_outline"
                    onSelected: page.stopClicked()
                }
                MeasurementState {
                    id: fifthTile
                    objectName: "tileFinalize"
                    prevState: fourthTile
                    hoverText: qsTr("Finalize")
                    iconName: "file/file_upload"
                    onSelected: page.finalizeClicked()
                }
            }

            AthleteSensors {
                objectName: "runAthleteSensors"
                visible: !page.isMeasurementFinished
                Layout.fillWidth: true
                kitsModel: page.isNew ? kitsFilteredModel : kitInMeasurementModel
                measurementRunning: page.isMeasurementRunning
                recording: page.isMeasurementRunning
                onConfigure: mainWindow.configureAthlete(page.isNew ? kitId : "")
            }

            Label {
                text: qsTr("Splits")
                style: "subheading"
                color: Theme.accentColor
                visible: !page.isMeasurementFinished
            }
            ListView {
                id: splitsView
                objectName: "splitsView"
                visible: !page.isMeasurementFinished
                Layout.fillWidth: true
                Layout.preferredHeight: Math.min(count, 8) * Units.dp(28)
                clip: true
                model: page.splitsModel
                onCountChanged: positionViewAtEnd()
                delegate: Label {
                    objectName: "splitLine_" + index
                    height: Units.dp(28)
                    text: RunTexts.splitLine(page.splitsModel, index,
                                             page.activeMeasurement ? page.activeMeasurement.SamplingRate : 1000,
                                             scripts.msToTimeString)
                }
            }
        }
    }

    // The plot of a processed run, below the form.
    Item {
        id: plotHolder
        objectName: "runPlotHolder"
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.top: flick.bottom
        anchors.bottom: parent.bottom
        visible: page.plot !== null
    }

    ActionButton {
        objectName: "newRunOfAthlete"
        visible: page.isMeasurementFinished
        anchors.right: parent.right
        // Below, it would cover the plot's side panel; above the plot the
        // page is empty on the right.
        anchors.bottom: page.plot ? undefined : parent.bottom
        anchors.top: page.plot ? parent.top : undefined
        anchors.margins: Units.dp(24)
        action: Action {
            text: qsTr("&New")
            iconName: "content/add"
            shortcut: page.isMeasurementFinished ? "Ctrl+N" : ""
            onTriggered: page.newRunOfSameAthlete()
        }
    }
}
