import QtQuick 2.15
import QtQuick.Controls 2.15 as Controls
import QtQuick.Layouts 1.15
import Material 0.3
import StateStatusEnum 1.0
import OrvelKitStateEnum 1.0
import AppEnum 1.0
import OrvelKitAttributeEnum 1.0
import TrackEnum 1.0
import "../.."
import "../../Dialogs"

// One ORVEL measurement: the channel, range and frequency choice and the
// start of a new recording on every connected device, or, for a stored
// measurement, its facts, its step tiles and its devices.
Page {
    id: page
    objectName: "orvelMeasurementDetails"

    property var activeMeasurement: null
    property date startDateTime: new Date()
    property date stopDateTime: new Date()
    property string kitID: ""
    property var kit: null
    // Used by the date and time helpers of the form.
    property var activeDateField: null
    property var activeTimeField: null
    // The range chosen before a quaternion channel forced high sensitivity.
    property bool sensitivityBeforeQuaternions: true
    // The model never announces a new count: read again at every evaluation.
    property int devicesCount: 0

    readonly property var allFrequencies: ["1000 Hz", "500 Hz", "250 Hz", "200 Hz", "100 Hz", "50 Hz", "25 Hz",
                                           "10 Hz", "5 Hz", "1 Hz"]
    readonly property bool quaternionsChosen: quat6Box.checked || quat9Box.checked
    readonly property var offeredFrequencies: quaternionsChosen ? ["200 Hz"] : allFrequencies
    readonly property bool isNew: activeMeasurement === null || activeMeasurement === undefined

    title: qsTr("Measurement Details")

    actions: [
        Action {
            objectName: "actionStopMeasurement"
            text: qsTr("Stop")
            iconName: "av/stop_circle_outline"
            visible: mainWindow.expertMode
            enabled: !page.isNew
            onTriggered: page.stopMeasurement(false)
        },
        Action {
            objectName: "actionUpload"
            text: qsTr("Upload")
            iconName: "file/file_upload"
            visible: mainWindow.expertMode
            enabled: !page.isNew
            onTriggered: page.uploadMeasurement()
        },
        Action {
            objectName: "actionProcess"
            text: qsTr("Process")
            iconName: "action/settings_applications"
            visible: mainWindow.expertMode
            enabled: !page.isNew
            onTriggered: page.openProcessorChooser()
        },
        Action {
            objectName: "actionExportMeasurement"
            text: qsTr("Export")
            iconName: "action/assignment"
            visible: mainWindow.expertMode
            enabled: !page.isNew
            onTriggered: page.openExportDialog()
        },
        Action {
            objectName: "actionAssignVideo"
            text: qsTr("AssignVideo")
            iconName: "av/videocam"
            visible: !page.isNew
            onTriggered: page.openVideoAssigner()
        }
    ]
    actionBar.maxActionCount: mainWindow.width < Units.dp(500) ? 1 : 7

    Scripts {
        id: scripts
        objectName: "orvelScripts"
    }

    // ---- choices ------------------------------------------------------------------

    onQuaternionsChosenChanged: {
        if (quaternionsChosen) {
            sensitivityBeforeQuaternions = highSensitivityButton.checked
            highSensitivityButton.checked = true
        } else {
            highSensitivityButton.checked = sensitivityBeforeQuaternions
            highRangeButton.checked = !sensitivityBeforeQuaternions
        }
        frequencyField.selectedIndex = 0
    }

    function frequencyValue() {
        return parseInt(String(frequencyField.selectedText).replace(" Hz", ""), 10)
    }

    // ---- the measurement's life ---------------------------------------------------------

    function returnPressed() {
        if (!isNew)
            return
        if (measurementLabelField.text === "") {
            snackbar.open(qsTr("Please enter a name for the measurement"))
            return
        }
        startMeasurement()
    }

    function startMeasurement() {
        if (!isNew || measurementLabelField.text === "")
            return
        var measurement = measurementController.generateMeasurementOnHost()
        measurement.LabelText = measurementLabelField.text
        measurement.MeasurementType = QueltoApp.ORVEL
        measurement.saveToDisk()
        measurementController.addMeasurementOnHostToList(measurement)
        console.log("new Measurement: " + measurement + " created")

        var now = new Date()
        if (timedBox.checked) {
            // A planned start that has passed starts now; the planned stop stays.
            measurement.StartTime = startDateTime.getTime() < now.getTime() ? now : startDateTime
            measurement.StopTime = stopDateTime
        } else {
            measurement.StartTime = now
            measurement.StopTime = now
        }
        var newKit = setupController.setupOrvel(measurement, accBox.checked, gyrBox.checked, magBox.checked,
                                                quat6Box.checked, quat9Box.checked, pressureBox.checked,
                                                temperatureBox.checked, highSensitivityButton.checked,
                                                wipeBox.checked, syncBox.checked, ledsBox.checked, frequencyValue())
        activeMeasurement = measurement
        kitInMeasurementModel.loadKitsForMeasurement(measurement)
        kitInMeasurementModel.setKitAttributeQML(newKit, OrvelKitAttribute.ATTR_KIT_SENSOR_CONFIG,
                                                 highSensitivityButton.checked ? "true" : "false")
        kitID = newKit
        kit = kitInMeasurementModel.getKitByIdString(newKit)
        kitInMeasurementModel.updateAllDevices()
        setupController.requestAllDeviceState()
        measurement.saveToDisk()
        snackbar.open(qsTr("Measurement") + " " + measurement.LabelText + " " + qsTr("started"))
        evaluateTiles()
    }

    function stopMeasurement(fromTile) {
        if (isNew)
            return
        var now = new Date()
        if (fromTile && activeMeasurement.StartTime.getTime() > now.getTime())
            activeMeasurement.StartTime = now
        setupController.stopRecording(activeMeasurement)
        activeMeasurement.StopTime = new Date()
        setupController.requestAllDeviceState()
        activeMeasurement.saveToDisk()
    }

    property bool uploadDialogOpen: false

    function uploadMeasurement() {
        if (isNew)
            return
        // Opened first: a start that fails at once (no device online)
        // reports before the opening would reset the dialog.
        dialogIO.showActions = true
        uploadDialogOpen = true
        dialogIO.show()
        uploadController.uploadMeasurement(activeMeasurement)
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
            page.uploadMeasurement()
        }
    }

    function openStoredMeasurement() {
        activeMeasurement.parallelLoadMeasurementDataFromDisk()
        kitInMeasurementModel.loadKitsForMeasurement(activeMeasurement)
        kitID = activeMeasurement.getFirstKitIdInMeasurementString()
        kit = kitInMeasurementModel.getKitByIdString(kitID)
        measurementLabelField.text = activeMeasurement.LabelText
        kitInMeasurementModel.updateAllDevices()
        evaluateTiles()
        console.log("selected measurement (name/id): " + activeMeasurement.LabelText + "/"
                    + activeMeasurement.MeasurementIdString)
    }

    function evaluateTiles() {
        if (isNew)
            return
        devicesCount = kitInMeasurementModel.DevicesCount
        startTile.stateStatus = activeMeasurement.isInKitStateQML(KitState.STATE_RUNNING)
        stopTile.stateStatus = activeMeasurement.isInKitStateQML(KitState.STATE_STOPPED)
        uploadTile.stateStatus = activeMeasurement.isInKitStateQML(KitState.STATE_UPLOADED)
        exportTile.stateStatus = uploadTile.stateStatus
    }

    Connections {
        target: kitInMeasurementModel
        function onKitStateChanged() {
            page.evaluateTiles()
        }
    }

    // "From <date>-<time>", and " to <date>-<time>" unless it ends where it starts.
    function durationText() {
        if (isNew)
            return ""
        var start = activeMeasurement.StartTime
        var stop = activeMeasurement.StopTime
        var text = qsTr("From ") + scripts.getFormattedDate(start) + "-" + scripts.getFormattedTime(start)
        if (stop.getTime() !== start.getTime())
            text += qsTr(" to ") + scripts.getFormattedDate(stop) + "-" + scripts.getFormattedTime(stop)
        return text
    }

    function samplingModeText() {
        if (kitID === "")
            return ""
        return kitInMeasurementModel.getKitAttributeQML(kitID, OrvelKitAttribute.ATTR_KIT_SENSOR_CONFIG) === "true"
                ? qsTr("High Sensitivity (2G, 1000dps)") : qsTr("High Range (16G, 2000dps)")
    }

    // ---- dialogs and the plot ---------------------------------------------------------

    property var __dialogs: ({})

    // Shared dialogs are made on first use and kept.
    function dialog(file) {
        if (__dialogs[file])
            return __dialogs[file]
        var component = Qt.createComponent("qrc:/qml/Dialogs/" + file)
        if (component.status !== Component.Ready) {
            console.log("Error:" + component.errorString())
            return null
        }
        var made = component.createObject(page)
        __dialogs[file] = made
        return made
    }

    function openExportDialog() {
        var d = dialog("DialogExport.qml")
        if (!d)
            return
        d.measurementObj = activeMeasurement
        d.show()
    }

    function openProcessorChooser() {
        var d = dialog("ProcessorChooser.qml")
        if (!d)
            return
        d.activeMeasurement = activeMeasurement
        d.show()
    }

    function openVideoAssigner() {
        var d = dialog("VideoAssigner.qml")
        if (!d)
            return
        d.measurmentObj = activeMeasurement
        d.show()
    }

    function openPlotter(serial, liveMode) {
        if (isNew)
            return
        var component = Qt.createComponent("qrc:/qml/PlotterController.qml")
        if (component.status !== Component.Ready) {
            console.log("Error:" + component.errorString())
            return
        }
        var plotter = mainWindow.pageStack.push(component, {})
        if (!plotter)
            return
        plotter.startSetupPlotter(activeMeasurement, serial)
        if (liveMode) {
            plotter.setupLiveStream(true)
            return
        }
        plotter.setMinMaxSampleNumber(activeMeasurement.MinSample, activeMeasurement.MaxSample)
        if (plotter.plotterBar) {
            plotter.plotterBar.setPreviewTracks([TrackIDs.MPU9250_ACC_X_RAW, TrackIDs.MPU9250_ACC_Y_RAW,
                                                 TrackIDs.MPU9250_ACC_Z_RAW], [serial, serial, serial],
                                                ["#00bcd4", "#7b60ca", "#1b60aa"])
        }
    }

    // Scrolls the form so that the item is shown.
    function showItem(item) {
        var y = item.mapToItem(content, 0, 0).y + content.y
        var top = Math.max(0, Math.min(y - Units.dp(16), flick.contentHeight - flick.height))
        if (y < flick.contentY || y + item.height > flick.contentY + flick.height)
            flick.contentY = top
    }

    Component.onCompleted: {
        if (isNew) {
            scripts.loadFormFieldDefaults()
            measurementLabelField.forceActiveFocus()
        } else {
            openStoredMeasurement()
        }
    }

    Keys.onReturnPressed: returnPressed()
    Keys.onEnterPressed: returnPressed()

    // ---- content -------------------------------------------------------------------------

    Flickable {
        id: flick
        objectName: "orvelDetailsFlick"
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.top: parent.top
        anchors.bottom: bottomButtons.top
        contentHeight: content.implicitHeight + Units.dp(32)
        clip: true

        ColumnLayout {
            id: content
            x: Units.dp(16)
            y: Units.dp(16)
            width: flick.width - Units.dp(32)
            spacing: Units.dp(8)

            TextField {
                id: measurementLabelField
                objectName: "measurementLabelField"
                Layout.fillWidth: true
                placeholderText: qsTr("Measurement name")
                enabled: page.isNew
                onAccepted: page.returnPressed()
            }

            // ---- new measurement -------------------------------------------------------
            GridLayout {
                objectName: "orvelSetup"
                visible: page.isNew
                Layout.fillWidth: true
                columns: content.width > Units.dp(700) ? 3 : 1
                columnSpacing: Units.dp(24)

                ColumnLayout {
                    Layout.alignment: Qt.AlignTop
                    Label {
                        text: qsTr("Motion Sensor Tracks")
                        style: "subheading"
                        color: Theme.accentColor
                    }
                    RowLayout {
                        Icon {
                            name: scripts.getTrackIdIcon(TrackIDs.MPU9250_ACC_X_RAW)
                            size: Units.dp(20)
                        }
                        CheckBox {
                            id: accBox
                            objectName: "accBox"
                            text: qsTr("Accelerometer")
                            checked: true
                        }
                    }
                    RowLayout {
                        Icon {
                            name: scripts.getTrackIdIcon(TrackIDs.MPU9250_GYR_X_RAW)
                            size: Units.dp(20)
                        }
                        CheckBox {
                            id: gyrBox
                            objectName: "gyrBox"
                            text: qsTr("Gyroscope")
                            checked: true
                        }
                    }
                    RowLayout {
                        Icon {
                            name: scripts.getTrackIdIcon(TrackIDs.MPU9250_MAG_X_RAW)
                            size: Units.dp(20)
                        }
                        CheckBox {
                            id: magBox
                            objectName: "magBox"
                            text: qsTr("Magnetometer")
                            checked: true
                        }
                    }
                    RowLayout {
                        Icon {
                            name: scripts.getTrackIdIcon(TrackIDs.MPU9250_FUS_Q_DMP)
                            size: Units.dp(20)
                        }
                        CheckBox {
                            id: quat6Box
                            objectName: "quat6Box"
                            text: qsTr("Quaternions 6 Axis")
                        }
                    }
                    RowLayout {
                        Icon {
                            name: scripts.getTrackIdIcon(TrackIDs.MPU9250_FUS_Q_FUS)
                            size: Units.dp(20)
                        }
                        CheckBox {
                            id: quat9Box
                            objectName: "quat9Box"
                            text: qsTr("Quaternions 9 Axis")
                        }
                    }
                    RowLayout {
                        Icon {
                            name: scripts.getTrackIdIcon(TrackIDs.MS5637_PRESS)
                            size: Units.dp(20)
                        }
                        CheckBox {
                            id: pressureBox
                            objectName: "pressureBox"
                            text: qsTr("Air Pressure")
                        }
                    }
                    RowLayout {
                        Icon {
                            name: scripts.getTrackIdIcon(TrackIDs.MS5637_TEMP)
                            size: Units.dp(20)
                        }
                        CheckBox {
                            id: temperatureBox
                            objectName: "temperatureBox"
                            text: qsTr("Temperature")
                        }
                    }
                }

                ColumnLayout {
                    Layout.alignment: Qt.AlignTop
                    Label {
                        text: qsTr("Motion Sensor Setup")
                        style: "subheading"
                        color: Theme.accentColor
                    }
                    Controls.ButtonGroup {
                        id: rangeGroup
                    }
                    RadioButton {
                        id: highSensitivityButton
                        objectName: "highSensitivityButton"
                        text: qsTr("High Sensitivity (2g, 1000dps)")
                        checked: true
                        Controls.ButtonGroup.group: rangeGroup
                    }
                    RadioButton {
                        id: highRangeButton
                        objectName: "highRangeButton"
                        text: qsTr("High Range (16g, 2000dps)")
                        enabled: !page.quaternionsChosen
                        Controls.ButtonGroup.group: rangeGroup
                    }
                    Label {
                        text: qsTr("Sampling Frequency")
                        style: "subheading"
                        color: Theme.accentColor
                    }
                    MenuField {
                        id: frequencyField
                        objectName: "frequencyField"
                        Layout.preferredWidth: Units.dp(160)
                        model: page.offeredFrequencies
                    }
                }

                ColumnLayout {
                    Layout.alignment: Qt.AlignTop
                    Label {
                        text: qsTr("Advanced")
                        style: "subheading"
                        color: Theme.accentColor
                    }
                    CheckBox {
                        id: wipeBox
                        objectName: "wipeBox"
                        text: qsTr("Wipe Device Memory")
                    }
                    CheckBox {
                        id: syncBox
                        objectName: "syncBox"
                        text: qsTr("Start Sync Pattern")
                    }
                    CheckBox {
                        id: ledsBox
                        objectName: "ledsBox"
                        text: qsTr("Disable LEDs")
                    }
                    CheckBox {
                        id: timedBox
                        objectName: "timedBox"
                        text: qsTr("Timed Measurement")
                    }
                    GridLayout {
                        objectName: "timedFields"
                        visible: timedBox.checked
                        columns: 3
                        Label {
                            text: qsTr("Start")
                        }
                        Button {
                            id: startDateField
                            objectName: "startDateField"
                            text: scripts.getFormattedDate(page.startDateTime)
                            onClicked: scripts.dateSelection(startDateField)
                        }
                        Button {
                            id: startTimeField
                            objectName: "startTimeField"
                            text: Qt.formatTime(page.startDateTime, "HH:mm:ss")
                            onClicked: scripts.timeSelection(startTimeField)
                        }
                        Label {
                            text: qsTr("End")
                        }
                        Button {
                            id: stopDateField
                            objectName: "stopDateField"
                            text: scripts.getFormattedDate(page.stopDateTime)
                            onClicked: scripts.dateSelection(stopDateField)
                        }
                        Button {
                            id: stopTimeField
                            objectName: "stopTimeField"
                            text: Qt.formatTime(page.stopDateTime, "HH:mm:ss")
                            onClicked: scripts.timeSelection(stopTimeField)
                        }
                    }
                }
            }

            // ---- stored measurement --------------------------------------------------------
            GridLayout {
                objectName: "orvelFacts"
                visible: !page.isNew
                columns: 2
                columnSpacing: Units.dp(16)
                Label {
                    text: qsTr("Tracks:")
                    font.bold: true
                }
                Row {
                    objectName: "trackIcons"
                    spacing: Units.dp(4)
                    // A layout drops an item of no size, which would pull every
                    // later value one cell back when a measurement has no tracks.
                    Layout.preferredHeight: Units.dp(20)
                    Repeater {
                        model: page.isNew ? [] : scripts.filterTrackIDs(page.activeMeasurement.MeasurementTrackIDs.map(Number))
                        Icon {
                            name: scripts.getTrackIdIcon(modelData)
                            size: Units.dp(20)
                        }
                    }
                }
                Label {
                    text: qsTr("Number of Devices:")
                    font.bold: true
                }
                Label {
                    objectName: "devicesCountText"
                    text: String(page.devicesCount)
                }
                Label {
                    text: qsTr("Sampling Rate:")
                    font.bold: true
                }
                Label {
                    objectName: "samplingRateText"
                    text: page.isNew ? "" : page.activeMeasurement.SamplingRate + qsTr("Hz")
                }
                Label {
                    text: qsTr("Sampling Mode:")
                    font.bold: true
                }
                Label {
                    objectName: "samplingModeText"
                    text: page.samplingModeText()
                }
                Label {
                    text: qsTr("Duration:")
                    font.bold: true
                }
                Label {
                    id: durationLabel
                    objectName: "durationText"
                    text: page.activeMeasurement ? page.durationText() : ""
                    Connections {
                        target: page.activeMeasurement
                        ignoreUnknownSignals: true
                        function onStartTimeChanged() {
                            durationLabel.text = page.durationText()
                        }
                        function onStopTimeChanged() {
                            durationLabel.text = page.durationText()
                        }
                    }
                }
            }

            Label {
                visible: !page.isNew
                text: qsTr("Measurement State")
                style: "subheading"
                color: Theme.accentColor
            }
            Row {
                objectName: "stateTiles"
                visible: !page.isNew
                spacing: Units.dp(16)
                Layout.topMargin: Units.dp(24)
                MeasurementState {
                    id: startTile
                    objectName: "stateStart"
                    hoverText: qsTr("Start")
                    iconName: "av/play_circle_outline"
                    actionDisable: true
                }
                MeasurementState {
                    id: stopTile
                    objectName: "stateStop"
                    hoverText: qsTr("Stop")
                    iconName: "av/stop_circle_outline"
                    prevState: startTile
                    onSelected: page.stopMeasurement(true)
                }
                MeasurementState {
                    id: uploadTile
                    objectName: "stateUpload"
                    hoverText: qsTr("Upload")
                    iconName: "file/file_upload"
                    prevState: stopTile
                    onSelected: page.uploadMeasurement()
                }
                MeasurementState {
                    id: exportTile
                    objectName: "stateExport"
                    hoverText: qsTr("Export")
                    iconName: "action/assignment"
                    prevState: uploadTile
                    actionEnable: true
                    onSelected: page.openExportDialog()
                }
            }

            DeviceList {
                id: deviceList
                objectName: "orvelDeviceList"
                Layout.fillWidth: true
                Layout.preferredHeight: implicitHeight > 0 ? implicitHeight : Units.dp(240)
                kitInMeasurement: !page.isNew
                kitID: page.kitID
                onOpenPlotterForDevice: page.openPlotter(device, liveMode)
            }
        }
    }

    RowLayout {
        id: bottomButtons
        objectName: "bottomButtons"
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        anchors.margins: Units.dp(8)
        spacing: Units.dp(8)
        Item {
            Layout.fillWidth: true
        }
        Button {
            objectName: "startLiveStreamButton"
            visible: mainWindow.expertMode
            text: qsTr("start liveStream ")
            onClicked: {
                liveController.startLiveStream(page.activeMeasurement)
                plotterBackend.startUpdateExternalPlottersQml(
                            page.activeMeasurement ? page.activeMeasurement.MeasurementIdString : "", 100)
            }
        }
        Button {
            objectName: "stopLiveStreamButton"
            visible: mainWindow.expertMode
            text: qsTr("stop liveStream ")
            onClicked: {
                liveController.stopLiveStream()
                plotterBackend.stopUpdateExternalPlotters()
            }
        }
        Button {
            objectName: "startButton"
            visible: page.isNew
            enabled: measurementLabelField.text !== ""
            text: qsTr("Start")
            elevation: 1
            onClicked: page.startMeasurement()
        }
    }

    // ---- pickers used by the form helpers --------------------------------------------------
    Dialog {
        id: datePickerDialog
        objectName: "datePickerDialog"
        hasActions: true
        positiveButtonText: qsTr("Ok")
        negativeButtonText: qsTr("Cancel")
        DatePicker {
            id: datePicker
            objectName: "datePicker"
        }
        onAccepted: scripts.updateDate(datePicker.selectedDate)
    }
    Dialog {
        id: timePickerDialog
        objectName: "timePickerDialog"
        hasActions: true
        positiveButtonText: qsTr("Ok")
        negativeButtonText: qsTr("Cancel")
        TimePicker {
            id: timePicker
            objectName: "timePicker"
            prefer24Hour: true
        }
        onAccepted: scripts.updateTime(timePicker.getCurrentTime())
    }
}
