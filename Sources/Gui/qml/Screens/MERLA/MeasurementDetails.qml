import QtQuick 2.15
import QtQuick.Layouts 1.15
import Material 0.3
import Material.ListItems 0.1 as ListItem
import StateStatusEnum 1.0
import MeasurementStatusEnum 1.0
import MerlaKitStateEnum 1.0
import AppEnum 1.0
import ProcessorEnum 1.0
import "../.."
import "MerlaMeasurement.js" as Calc

// The MERLA measurement screen: a measurement over a planned period, its
// kits, their initialization and the way through stop, collection of the
// data, processing and export. The devices start and stop recording by
// themselves at the planned times.
Page {
    id: screen
    objectName: "merlaMeasurementDetails"

    property var activeMeasurement: null
    readonly property bool measurementCreated: activeMeasurement !== null && activeMeasurement !== undefined
    readonly property bool measurementPending: !measurementCreated
                                               || activeMeasurement.MeasurementStatus === MeasurementStatus.MEASUREMENT_PENDING
    readonly property bool measurementStopped: measurementCreated
                                               && activeMeasurement.MeasurementStatus === MeasurementStatus.MEASUREMENT_FINISHED

    property date startDateTime: new Date()
    property date stopDateTime: new Date()
    property bool startDateTimeInFuture: true
    property bool stopDateTimeInFuture: true
    property bool addingKits: false
    // The name field belongs to a measurement made on this screen.
    property bool createdHere: !measurementCreated

    readonly property int kitsReady: kitInMeasurementModel.SelectedKitsReady
    readonly property int kitsOnline: kitInMeasurementModel.SelectedKitsOnline
    readonly property int kitsCharged: kitInMeasurementModel.SelectedKitsCharged
    readonly property int kitsRunning: kitInMeasurementModel.SelectedKitsRunning
    readonly property int selectedKitsNumber: kitInMeasurementModel.SelectedKitsNumber
    readonly property int readyKitsFullestMemory: kitInMeasurementModel.MemoryLevel
    readonly property int kitsRunningOtherMeasurement: kitInMeasurementModel.SelectedKitsRunningOtherMeasurement
    readonly property int kitsProcessed: kitInMeasurementModel.KitsProcessed
    readonly property bool useAutomaticMode: String(helper.getSetting("MERLA/AutomaticMode")) !== "false"
    readonly property bool expertMode: typeof mainWindow !== "undefined" && mainWindow.expertMode

    property alias dialogUploading: uploadDialog
    property alias dialogProcessing: processingDialog

    // Tile states, re-evaluated on every kit state change and stop-time pass.
    property int recordingStatus: StateStatus.STATUS_NONE
    property int stopStatus: StateStatus.STATUS_NONE
    property int uploadStatus: StateStatus.STATUS_NONE
    property int processStatus: StateStatus.STATUS_NONE

    // Used by the shared form functions (commonScripts' twin below).
    // The planned times shown are the measurement's own (until then nothing
    // is written back, so the screen's first values never reach it).
    property bool timesLoaded: false
    // The measurement's data is loaded and the loading dialog has closed.
    property bool measurementLoaded: false
    property var activeDateField: null
    property var activeTimeField: null
    property bool leaving: false

    title: measurementCreated ? activeMeasurement.LabelText : qsTr("New Measurement")

    actions: [
        Action {
            objectName: "expertStop"
            text: qsTr("Stop")
            iconName: "av/stop_circle_outline"
            visible: screen.expertMode
            enabled: screen.measurementCreated
            onTriggered: screen.stopMeasurement()
        },
        Action {
            objectName: "expertUpload"
            text: qsTr("Upload")
            iconName: "file/file_upload"
            visible: screen.expertMode
            enabled: screen.measurementCreated
            onTriggered: uploadController.uploadMerlaMeasurement(screen.activeMeasurement, true)
        },
        Action {
            objectName: "expertProcessAll"
            text: qsTr("Process all")
            iconName: "editor/multiline_chart"
            visible: screen.expertMode
            enabled: screen.measurementCreated
            onTriggered: screen.process(false)
        },
        Action {
            objectName: "expertProcess"
            text: qsTr("Process")
            iconName: "editor/multiline_chart_force"
            visible: screen.expertMode
            enabled: screen.measurementCreated
            onTriggered: screen.process(true)
        },
        Action {
            objectName: "expertExport"
            text: qsTr("Export")
            iconName: "action/assignment"
            visible: screen.expertMode
            enabled: screen.measurementCreated
            onTriggered: exportDialog.show()
        }
    ]

    // ---- form and tiles ----------------------------------------------------------

    Scripts {
        id: formScripts
        objectName: "formScripts"
    }

    function evaluateTiles() {
        if (!measurementCreated) {
            recordingStatus = StateStatus.STATUS_NONE
            stopStatus = StateStatus.STATUS_NONE
            uploadStatus = StateStatus.STATUS_NONE
            processStatus = StateStatus.STATUS_NONE
            return
        }
        recordingStatus = activeMeasurement.isInKitStateQML(KitState.STATE_RUNNING)
        if (stopDateTimeInFuture) {
            stopStatus = StateStatus.STATUS_NONE
        } else {
            var stopped = activeMeasurement.isInKitStateQML(KitState.STATE_STOPPED)
            // Past the stop time the devices have stopped by themselves.
            stopStatus = stopped === StateStatus.STATUS_NONE ? StateStatus.STATUS_PARTLY : stopped
        }
        uploadStatus = activeMeasurement.isInKitStateQML(KitState.STATE_UPLOADED)
        processStatus = activeMeasurement.isInKitStateQML(KitState.STATE_PROCESSED)
    }

    function checkTimes() {
        var now = new Date()
        startDateTimeInFuture = startDateTime.getTime() > now.getTime()
        stopDateTimeInFuture = stopDateTime.getTime() > now.getTime()
    }

    onStopDateTimeInFutureChanged: evaluateTiles()

    // The planned times are written back on every change, also while the
    // measurement records (a user may correct the window).
    onStartDateTimeChanged: {
        if (timesLoaded && measurementCreated && activeMeasurement.StartTime.getTime() !== startDateTime.getTime())
            activeMeasurement.StartTime = startDateTime
        checkTimes()
    }
    onStopDateTimeChanged: {
        if (timesLoaded && measurementCreated && activeMeasurement.StopTime.getTime() !== stopDateTime.getTime())
            activeMeasurement.StopTime = stopDateTime
        checkTimes()
    }

    Timer {
        objectName: "timeCheckTimer"
        interval: 500
        repeat: true
        running: !screen.leaving
        onTriggered: screen.checkTimes()
    }

    // ---- actions ------------------------------------------------------------------

    function saveKits() {
        if (!measurementCreated) {
            var m = measurementController.generateMeasurementOnHost()
            m.StartTime = startDateTime
            m.StopTime = stopDateTime
            m.LabelText = measurementLabelField.text
            m.MeasurementType = QueltoApp.MERLA
            activeMeasurement = m
            timesLoaded = true
            kitInMeasurementModel.loadKitsForMeasurement(m)
            measurementController.addMeasurementOnHostToList(m)
            console.log("new Measurement: " + m + " created")
        }
        addingKits = false
        kitModel.addSelectedKitsToMeasurement(activeMeasurement.MeasurementIdString)
        kitInMeasurementModel.loadKitsForMeasurement(activeMeasurement)
        setupController.requestDevicesState(activeMeasurement)
        kitInMeasurementModel.forceUpdate()
        evaluateTiles()
    }

    function startAddingKits() {
        kitsAvailableModel.setMeasurementID(activeMeasurement.MeasurementIdString)
        kitModel.setAvailableKitsSelected(activeMeasurement)
        addingKits = true
    }

    function initializeKits(powerSave, statusLeds, rawMotion, airPressure) {
        var now = new Date()
        if (startDateTime.getTime() <= now.getTime())
            startDateTime = now
        setupController.setupMERLA(activeMeasurement, false, powerSave, statusLeds, rawMotion, airPressure)
        snackbar.open(qsTr("Measurement") + " " + activeMeasurement.LabelText + " " + qsTr("started"))
    }

    function stopMeasurement() {
        if (!measurementCreated)
            return
        var now = new Date()
        if (startDateTime.getTime() > now.getTime())
            startDateTime = now
        if (stopDateTime.getTime() > now.getTime())
            stopDateTime = now
        setupController.stopMERLARecording(activeMeasurement)
        setupController.requestDevicesState(activeMeasurement)
        kitInMeasurementModel.updateAllKitStates()
    }

    function stopTileClicked() {
        if (useAutomaticMode)
            manualStopDialog.show()
        else
            stopMeasurement()
    }

    function process(force) {
        processingDialog.show()
        processorController.processMeasurementQml(activeMeasurement, Processors.KMerlaProcessor, false, force)
    }

    function processKit(kitId) {
        processingDialog.show()
        processorController.processMeasurementQml(activeMeasurement, Processors.KMerlaProcessor, false, true, kitId)
    }

    function openSports() {
        var component = Qt.createComponent("qrc:/qml/Screens/MERLA/DialogEnterSports.qml")
        if (component.status !== Component.Ready) {
            console.log("Error: " + component.errorString())
            return null
        }
        var dialog = component.createObject(screen, { "measurementObj": screen.activeMeasurement })
        if (dialog !== null && dialog.show !== undefined)
            dialog.show()
        return dialog
    }

    // ---- lifecycle -------------------------------------------------------------------

    function openExisting() {
        measurementLabelField.text = activeMeasurement.LabelText
        startDateTime = activeMeasurement.StartTime
        stopDateTime = activeMeasurement.StopTime
        timesLoaded = true
        kitInMeasurementModel.loadKitsForMeasurement(activeMeasurement)
        // Loading resets the model's counts (ready, memory, ...); they are
        // counted again at once rather than at the next device change,
        // which may never come while nothing on the devices changes.
        kitInMeasurementModel.forceUpdate()
        setupController.requestDevicesState(activeMeasurement)
        checkTimes()
        evaluateTiles()
        dialogIO.title = qsTr("Loading")
        dialogIO.show()
        activeMeasurement.parallelLoadMeasurementDataFromDisk()
    }

    function openNew() {
        formScripts.loadFormFieldDefaults()
        addingKits = true
        kitsAvailableModel.setMeasurementID("0")
        kitModel.setAvailableKitsSelected(null)
        checkTimes()
        evaluateTiles()
        measurementLabelField.forceActiveFocus()
    }

    function leave() {
        if (leaving)
            return
        leaving = true
        if (measurementCreated) {
            dialogIO.title = qsTr("Unloading")
            dialogIO.show()
            activeMeasurement.parallelUnloadAllData()
            kitInMeasurementModel.clearKitsInMeasurementList()
        }
    }

    // After every part of the screen is complete: the kit list deselects
    // all kits when it is made, the opening selects the available ones.
    Component.onCompleted: Qt.callLater(function () {
        if (leaving)
            return
        if (measurementCreated)
            openExisting()
        else
            openNew()
    })
    onGoBack: leave()
    Component.onDestruction: leave()

    Connections {
        target: screen.measurementCreated ? screen.activeMeasurement : null
        enabled: !screen.leaving
        function onLoadedMeasurementDataFromDisk(measurement) {
            loadedCloseTimer.restart()
        }
        function onKitInMeasurementDeleted() {
            kitInMeasurementModel.loadKitsForMeasurement(screen.activeMeasurement)
            kitInMeasurementModel.forceUpdate()
            setupController.requestDevicesState(screen.activeMeasurement)
            screen.checkTimes()
            screen.evaluateTiles()
        }
        function onStartTimeChanged(time) {
            if (screen.startDateTime.getTime() !== time.getTime())
                screen.startDateTime = time
        }
        function onStopTimeChanged(time) {
            if (screen.stopDateTime.getTime() !== time.getTime())
                screen.stopDateTime = time
        }
        function onMeasurementStatusChanged() {
            screen.evaluateTiles()
        }
    }

    Timer {
        id: loadedCloseTimer
        interval: 1000
        onTriggered: {
            dialogIO.close()
            console.log("selected measurement (name/id): " + screen.activeMeasurement.LabelText + "/"
                        + screen.activeMeasurement.MeasurementIdString)
            kitInMeasurementModel.updateAllKitStates()
            screen.measurementLoaded = true
        }
    }

    Connections {
        target: kitInMeasurementModel
        enabled: !screen.leaving
        function onKitStateChanged() {
            screen.evaluateTiles()
        }
    }

    // ---- progress from the hub ---------------------------------------------------------

    Connections {
        target: notificationHub
        enabled: !screen.leaving
        function onProgressUpload(info, progress, speed) {
            if (screen.useAutomaticMode)
                activeTasks.uploadProgress(progress)
            else
                screen.manualUploadProgress(info, progress, speed)
        }
        function onProgressProcess(info, progress) {
            if (!screen.useAutomaticMode && (progress === 1 || progress === -1))
                processingDialog.finish(info)
        }
        function onNewProcessingState(kitsProcessed, kitsTotal, states) {
            if (screen.useAutomaticMode) {
                activeTasks.processingState(kitsProcessed, kitsTotal, Calc.percentagesOf(states))
            } else {
                if (!processingDialog.visible)
                    processingDialog.show()
                processingDialog.update(kitsProcessed, kitsTotal, states)
            }
        }
    }

    // The last upload values: the dialog clears itself once it has opened,
    // so what arrived meanwhile is shown again then.
    property var lastUpload: null

    function manualUploadProgress(text, progress, speed) {
        if (uploadAborting) {
            // Only the controller's closing report (1 or below 0) ends it.
            if (progress === 1 || progress < 0) {
                uploadAbortEnded = true
                uploadAbortText = text
                if (uploadDialog.opened)
                    showUploadAborted()
            }
            return
        }
        lastUpload = { "text": text, "progress": progress, "speed": speed }
        if (!uploadDialog.visible && progress !== 1) {
            uploadDialog.show()
            return
        }
        showUpload(text, progress, speed)
    }

    function showUpload(text, progress, speed) {
        if (progress === -2) {
            uploadDialog.finishedLabelText = qsTr("Failed.")
            uploadDialog.content = text
            uploadDialog.timedClose(2000)
            uploadDialog.percentage = "0%"
            uploadDialog.circle.value = 0
        } else if (progress === -1) {
            uploadDialog.finishedLabelText = qsTr("Upload incomplete from: ") + "\n" + text
            uploadDialog.label = uploadDialog.finishedLabelText
        } else if (progress === 1) {
            if (uploadDialog.visible)
                uploadDialog.timedClose(2000)
        } else {
            uploadDialog.content = qsTr("Speed: ") + commonScripts.toFormattedKilobytesString(speed)
            uploadDialog.percentage = Math.floor(progress * 100) + "%"
            uploadDialog.circle.indeterminate = false
            uploadDialog.circle.value = progress
        }
    }

    // "Abort" of the upload: the dialog stays, saying so, until the
    // controller's closing report says the uploads have ended; a progress
    // report in between does not open it again as a running upload.
    property bool uploadAborting: false
    property bool uploadAbortEnded: false
    property string uploadAbortText: ""

    function abortUpload() {
        uploadAborting = true
        uploadAbortEnded = false
        lastUpload = null
        uploadController.cancelAllUploads(screen.activeMeasurement)
        // The button has closed the dialog; it comes back with the abort.
        Qt.callLater(function () {
            if (!screen.leaving)
                uploadDialog.open()
        })
    }

    function showUploadAborting() {
        uploadDialog.label = qsTr("Aborting...")
        uploadDialog.content = ""
        uploadDialog.percentage = ""
        uploadDialog.negativeButtonText = qsTr("Aborting...")
        uploadDialog.negativeButtonEnabled = false
    }

    function showUploadAborted() {
        uploadDialog.finishedLabelText = qsTr("Upload aborted.")
        uploadDialog.timedClose(2000)
        // Not a full circle: the data did not arrive.
        uploadDialog.percentage = ""
        uploadDialog.circle.value = 0
        uploadDialog.content = uploadAbortText
    }

    Connections {
        target: uploadDialog
        function onOpened() {
            if (screen.uploadAborting) {
                if (screen.uploadAbortEnded)
                    screen.showUploadAborted()
                else
                    screen.showUploadAborting()
                return
            }
            if (screen.lastUpload !== null)
                screen.showUpload(screen.lastUpload.text, screen.lastUpload.progress, screen.lastUpload.speed)
        }
        function onClosed() {
            if (screen.uploadAbortEnded) {
                screen.uploadAborting = false
                screen.uploadAbortEnded = false
            }
        }
    }

    // ---- content -------------------------------------------------------------------------

    Flickable {
        id: flick
        anchors.fill: parent
        contentHeight: content.implicitHeight + Units.dp(32)
        clip: true

        ColumnLayout {
            id: content
            x: (typeof mainWindow === "undefined" ? 0 : mainWindow.dynamicMargin) + Units.dp(16)
            y: Units.dp(16)
            width: flick.width - 2 * x
            spacing: Units.dp(12)

            TextField {
                id: measurementLabelField
                objectName: "measurementLabelField"
                Layout.fillWidth: true
                visible: screen.createdHere
                enabled: !screen.measurementCreated
                placeholderText: qsTr("Please enter a name for the measurement")
                floatingLabel: true
                characterLimit: 60
                maximumLength: 60
                validator: RegExpValidator {
                    regExp: /[A-Za-z0-9_. \-]{0,60}/
                }
            }

            RowLayout {
                Layout.fillWidth: true
                spacing: Units.dp(12)

                ColumnLayout {
                    spacing: Units.dp(4)
                    DateTimeRow {
                        id: startDateField
                        objectName: "startDateField"
                        caption: qsTr("Start Date")
                        value: commonScripts.getFormattedDate(screen.startDateTime)
                        iconName: "action/date_range"
                        editable: screen.measurementPending
                        onEdit: formScripts.dateSelection(startDateField)
                    }
                    DateTimeRow {
                        id: startTimeField
                        objectName: "startTimeField"
                        caption: qsTr("Start Time")
                        value: commonScripts.getFormattedTime(screen.startDateTime)
                        iconName: "action/schedule"
                        editable: screen.measurementPending
                        onEdit: formScripts.timeSelection(startTimeField)
                    }
                }

                Item {
                    Layout.fillWidth: true
                }

                Row {
                    spacing: Units.dp(8)
                    MeasurementState {
                        id: tileRecording
                        objectName: "tileRecording"
                        hoverText: qsTr("Recording")
                        iconName: "av/play_circle_outline"
                        stateStatus: screen.recordingStatus
                        actionDisable: true
                    }
                    MeasurementState {
                        id: tileStop
                        objectName: "tileStop"
                        hoverText: qsTr("Stop")
                        iconName: "av/stop_circle_outline"
                        prevState: tileRecording
                        stateStatus: screen.stopStatus
                        actionDisable: !screen.stopDateTimeInFuture
                        onSelected: screen.stopTileClicked()
                    }
                    MeasurementState {
                        id: tileUpload
                        objectName: "tileUpload"
                        visible: !screen.useAutomaticMode
                        hoverText: qsTr("Upload")
                        iconName: "file/file_upload"
                        prevState: tileStop
                        stateStatus: screen.uploadStatus
                        onSelected: uploadController.uploadMerlaMeasurement(screen.activeMeasurement, false)
                    }
                    MeasurementState {
                        id: tileProcess
                        objectName: "tileProcess"
                        visible: !screen.useAutomaticMode
                        hoverText: qsTr("Process")
                        iconName: "editor/multiline_chart"
                        prevState: tileUpload
                        stateStatus: screen.processStatus
                        onSelected: screen.process(false)
                    }
                    MeasurementState {
                        id: tileExport
                        objectName: "tileExport"
                        hoverText: qsTr("Export")
                        iconName: "action/assignment"
                        prevState: tileProcess
                        stateStatus: screen.processStatus
                        actionEnable: true
                        onSelected: exportDialog.show()
                    }
                }

                Item {
                    Layout.fillWidth: true
                }

                ColumnLayout {
                    spacing: Units.dp(4)
                    DateTimeRow {
                        id: stopDateField
                        objectName: "stopDateField"
                        caption: qsTr("Stop Date")
                        value: commonScripts.getFormattedDate(screen.stopDateTime)
                        iconName: "action/date_range"
                        editable: screen.measurementPending
                        onEdit: formScripts.dateSelection(stopDateField)
                    }
                    DateTimeRow {
                        id: stopTimeField
                        objectName: "stopTimeField"
                        caption: qsTr("Stop Time")
                        value: commonScripts.getFormattedTime(screen.stopDateTime)
                        iconName: "action/schedule"
                        editable: screen.measurementPending
                        onEdit: formScripts.timeSelection(stopTimeField)
                    }
                }
            }

            // Recording options, until the recording has started.
            Flow {
                objectName: "recordingOptions"
                Layout.fillWidth: true
                visible: screen.recordingStatus !== StateStatus.STATUS_COMPLETELY && !screen.addingKits
                spacing: Units.dp(16)

                Row {
                    CheckBox {
                        id: powerSaveBox
                        objectName: "powerSaveBox"
                        text: qsTr("Bluetooth power save")
                        checked: true
                    }
                    IconButton {
                        objectName: "powerSaveInfo"
                        anchors.verticalCenter: parent.verticalCenter
                        iconName: "action/info"
                        onClicked: screen.explain(qsTr("Bluetooth power save"), qsTr("To allow long term measurements of up to one week, this feature reduces Bluetooth power consumption with a less aggressive reconnect behaviour when the connection to the heart rate sensor has been lost. When unable to connect (eg. when the heart rate sensor is not worn for sleeping, reconnecting tries will be more often when unckecked with the cost of higher power consumption.)"))
                    }
                }
                Row {
                    CheckBox {
                        id: statusLedBox
                        objectName: "statusLedBox"
                        text: qsTr("Status LED active")
                        checked: screen.expertMode
                    }
                    IconButton {
                        objectName: "statusLedInfo"
                        anchors.verticalCenter: parent.verticalCenter
                        iconName: "action/info"
                        onClicked: screen.explain(qsTr("Status LED active"), qsTr("For minimum power consumption, the Quelto MERLA devices just blink in their role dependent color before the measurement start. For short measurements, this feature can be used to illustrate the current status of the device. For a detailed description of the blink codes please consult the Quelto MERLA User Manual."))
                    }
                }
                CheckBox {
                    id: rawMotionBox
                    objectName: "rawMotionBox"
                    visible: screen.expertMode
                    text: qsTr("Record Raw Motion")
                    checked: false
                }
                CheckBox {
                    id: airPressureBox
                    objectName: "airPressureBox"
                    visible: screen.expertMode
                    text: qsTr("Record Air Pressure")
                    checked: false
                }
            }

            // Kit header.
            RowLayout {
                Layout.fillWidth: true
                spacing: Units.dp(8)
                Label {
                    objectName: "kitHeader"
                    Layout.fillWidth: true
                    style: "title"
                    text: screen.addingKits
                          ? qsTr("Kits selection (") + kitModel.SelectedKitsNumber + qsTr(" selected)")
                          : qsTr("Kits in measurement (") + kitList.count + (kitList.count === 1 ? qsTr(" Kit)") : qsTr(" Kits)"))
                }
                Button {
                    objectName: "selectAllButton"
                    visible: screen.addingKits
                    text: qsTr("Select all")
                    onClicked: kitModel.setAllKitsNotInMeasurementSelected(screen.activeMeasurement)
                }
                Button {
                    objectName: "selectOnlineButton"
                    visible: screen.addingKits
                    text: qsTr("Select online")
                    onClicked: kitModel.setAvailableKitsSelected(screen.activeMeasurement)
                }
                Button {
                    objectName: "selectNoneButton"
                    visible: screen.addingKits
                    text: qsTr("Select none")
                    onClicked: kitModel.setAllKitsSelected(false)
                }
                Button {
                    objectName: "enterSportsButton"
                    visible: !screen.addingKits && screen.measurementCreated && !screen.stopDateTimeInFuture
                    text: qsTr("Enter sports")
                    onClicked: screen.openSports()
                }
            }

            // Status block.
            ColumnLayout {
                objectName: "statusBlock"
                Layout.fillWidth: true
                visible: screen.measurementCreated && !screen.addingKits
                         && (screen.recordingStatus !== StateStatus.STATUS_COMPLETELY
                             || screen.kitsRunningOtherMeasurement > 0)
                Label {
                    objectName: "readyText"
                    Layout.fillWidth: true
                    text: {
                        if (screen.selectedKitsNumber === 0)
                            return qsTr("No Kits in measurement!")
                        if (screen.kitsReady === 0)
                            return qsTr("No Kit is ready to be started.")
                        return screen.kitsReady + (screen.kitsReady === 1 ? qsTr(" Kit is ") : qsTr(" Kits are "))
                                + qsTr("ready to be started.")
                    }
                }
                Label {
                    objectName: "otherMeasurementText"
                    Layout.fillWidth: true
                    visible: screen.kitsRunningOtherMeasurement > 0
                    color: "red"
                    wrapMode: Text.Wrap
                    text: qsTr("Some kits are active in another measurement.\nActive kits have to be stopped first to be included in a new measurement.\nOtherwise remove active kits from measurement to start it.")
                }
                Button {
                    objectName: "stopOtherButton"
                    visible: screen.kitsRunningOtherMeasurement > 0
                    text: qsTr("Stop ") + screen.kitsRunningOtherMeasurement
                          + (screen.kitsRunningOtherMeasurement === 1 ? qsTr(" Kit") : qsTr(" Kits"))
                    onClicked: setupController.stopRunningMerlaKitsOtherMeasurement(screen.activeMeasurement,
                                                                                    kitInMeasurementModel)
                }
            }

            KitsList {
                id: kitList
                objectName: "measurementKitList"
                Layout.fillWidth: true
                model: screen.addingKits ? kitsAvailableModel : kitInMeasurementModel
                kitSelectable: screen.addingKits
                kitEditable: false
                isInMeasurement: !screen.addingKits
                measurement: screen.activeMeasurement
                onForceProcessKit: screen.processKit(kitId)
            }

            RowLayout {
                objectName: "setupButtons"
                Layout.fillWidth: true
                visible: screen.measurementPending || screen.startDateTimeInFuture
                spacing: Units.dp(8)
                Item {
                    Layout.fillWidth: true
                }
                Button {
                    objectName: "addKitsButton"
                    visible: screen.measurementCreated
                    text: screen.addingKits ? qsTr("Cancel") : qsTr("Add more Kits")
                    onClicked: {
                        if (screen.addingKits)
                            screen.addingKits = false
                        else
                            screen.startAddingKits()
                    }
                }
                Button {
                    objectName: "saveButton"
                    visible: screen.addingKits
                    enabled: measurementLabelField.text !== ""
                    text: qsTr("Save")
                    onClicked: screen.saveKits()
                }
                Button {
                    objectName: "initializeButton"
                    visible: !screen.addingKits
                    enabled: screen.kitsRunningOtherMeasurement === 0
                             && screen.recordingStatus !== StateStatus.STATUS_COMPLETELY
                             && measurementLabelField.text !== "" && !screen.addingKits
                    text: qsTr("Initialize")
                    onClicked: screen.openInitializeDialog()
                }
            }
        }
    }

    // ---- dialogs --------------------------------------------------------------------------

    function explain(title, text) {
        explanation.title = title
        explanation.explanationText = text
        explanation.show()
    }

    DialogFunctionExplanation {
        id: explanation
        objectName: "merlaExplanation"
    }

    // Made on first use: declared closed in the screen, its wrapped texts
    // were laid out again at every size change and looped with its height.
    property var initializeDialog: null

    function openInitializeDialog() {
        if (initializeDialog === null)
            initializeDialog = initializeComponent.createObject(screen)
        initializeDialog.openNow()
        return initializeDialog
    }

    Component {
        id: initializeComponent
        InitializeKitsDialog {
            objectName: "initializeKitsDialog"
            plannedStart: screen.startDateTime
            plannedStop: screen.stopDateTime
            kitsReady: screen.kitsReady
            kitsInMeasurement: screen.selectedKitsNumber
            fullestMemory: screen.readyKitsFullestMemory
            onAccepted: screen.initializeKits(powerSaveBox.checked, statusLedBox.checked, rawMotionBox.checked,
                                              airPressureBox.checked)
        }
    }

    Dialog {
        id: manualStopDialog
        objectName: "manualStopDialog"
        width: Math.min(Units.dp(440), parent ? parent.width - Units.dp(32) : Units.dp(440))
        title: qsTr("Manually Stop Measurement")
        positiveButtonText: qsTr("Proceed")
        negativeButtonText: qsTr("Cancel")
        dismissOnTap: false
        onAccepted: screen.stopMeasurement()
        Label {
            Layout.fillWidth: true
            wrapMode: Text.Wrap
            style: "subheading"
            text: qsTr("Measurement Stop Time not yet reached.")
        }
        Label {
            Layout.fillWidth: true
            Layout.preferredWidth: Units.dp(360)
            wrapMode: Text.Wrap
            text: qsTr("Do you want to override planned stop time? Please note that data analysis will only provide data up to current time when proceeding.")
        }
    }

    DialogActiveTask {
        id: uploadDialog
        objectName: "dialogUploading"
        title: qsTr("Uploading")
        indeterminate: false
        showActions: true
        onRejected: screen.abortUpload()
    }

    DialogMERLAProcessing {
        id: processingDialog
        objectName: "dialogProcessing"
    }

    MerlaExportDialog {
        id: exportDialog
        objectName: "merlaExportDialog"
        measurement: screen.activeMeasurement
        expertMode: screen.expertMode
    }

    ActiveTasksSheet {
        id: activeTasks
        objectName: "activeTasksSheet"
        kitsInMeasurement: kitList.count
    }

    Dialog {
        id: datePickerDialog
        objectName: "datePickerDialog"
        hasActions: true
        positiveButtonText: qsTr("Ok")
        negativeButtonText: qsTr("Cancel")
        onAccepted: formScripts.updateDate(datePicker.selectedDate)
        DatePicker {
            id: datePicker
        }
    }

    Dialog {
        id: timePickerDialog
        objectName: "timePickerDialog"
        positiveButtonText: qsTr("Ok")
        negativeButtonText: qsTr("Cancel")
        onAccepted: formScripts.updateTime(timePicker.getCurrentTime())
        TimePicker {
            id: timePicker
            prefer24Hour: helper.getTimeFormat().indexOf("AP") < 0
        }
    }
}
