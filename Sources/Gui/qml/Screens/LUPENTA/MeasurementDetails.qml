import QtQuick 2.15
import Material 0.3
import PlotterTypes 1.0
import TrackEnum 1.0
import "../.."
import "../Plotters"

// The ECG shirt's recording: acceleration and ECG of the host's own device
// serial side by side, live while recording. Start, Stop and Export of the
// main window act on the shirt's measurement.
Item {
    id: lupentaMeasurement
    objectName: "lupentaMeasurement"

    readonly property var measurement: cardioShirt ? cardioShirt.Measurement : null
    readonly property string hostSerial: helper.getMobileDeviceSerialString()
    property bool running: false
    property bool windowConnected: false

    implicitHeight: Units.dp(460)
    // The plots fill the page below the controller's title bar.
    readonly property real plotHeight: Math.max(Units.dp(200), height - Units.dp(140))

    function measurementSet() {
        if (!measurement)
            return
        plotController.startSetupPlotter(measurement, hostSerial)
        plotController.registerPlotter(gForcePlot, 1, PlotterTypes.KLineSeriesType, hostSerial)
        plotController.registerPlotter(ecgPlot, 1, PlotterTypes.KLineSeriesType, hostSerial)
    }

    function startRecording() {
        if (running || !cardioShirt)
            return
        // The shirt's measurement is made by the first start, so that a
        // program start alone leaves no empty recording behind.
        if (!measurement)
            cardioShirt.newMeasurement()
        if (!measurement)
            return
        running = true
        // The device's stream is started below, once: the controller only
        // shows it.
        plotController.liveMode = true
        if (plotController.plotterBar) {
            // The bar's live tick follows the newest sample of the measurement.
            plotController.plotterBar.measurementObj = measurement
            plotController.plotterBar.liveStreamMode = true
        }
        setupController.startDeviceSensors(measurement)
        liveStreamPublisher.setCurrentMeasurement(measurement)
        liveStreamPublisher.startStream()
    }

    function stopRecording() {
        if (!running)
            return
        running = false
        plotController.liveMode = false
        if (plotController.plotterBar)
            plotController.plotterBar.liveStreamMode = false
        setupController.stopDeviceSensors()
        liveStreamPublisher.stopStream()
    }

    function exportMeasurement() {
        if (measurement)
            measurementController.exportMeasurement(measurement)
    }

    Connections {
        target: cardioShirt
        function onMeasurementChanged() { lupentaMeasurement.measurementSet() }
    }

    // The live view ends at the newest sample, so during the first seconds
    // of a recording it began before sample 0: the plots show the view's
    // length from sample 0 instead, the curve growing from the left.
    function keepSampleAxisFromZero(plot) {
        var axis = plot.xAxisSample
        if (!axis || axis.min >= 0)
            return
        var length = axis.max - axis.min
        axis.min = 0
        axis.max = length
    }

    Connections {
        target: plotController
        function onNewSampleNumber(sampleNumber) {
            lupentaMeasurement.keepSampleAxisFromZero(gForcePlot)
            lupentaMeasurement.keepSampleAxisFromZero(ecgPlot)
        }
    }

    Component.onCompleted: {
        if (typeof mainWindow !== "undefined") {
            mainWindow.startRecording.connect(startRecording)
            mainWindow.stopRecording.connect(stopRecording)
            mainWindow.exportMeasurement.connect(exportMeasurement)
            windowConnected = true
        }
        // Once every part of the page is made (the plot controller makes
        // its bar when it is completed).
        if (measurement)
            Qt.callLater(measurementSet)
    }

    Component.onDestruction: {
        stopRecording()
        if (windowConnected) {
            mainWindow.startRecording.disconnect(startRecording)
            mainWindow.stopRecording.disconnect(stopRecording)
            mainWindow.exportMeasurement.disconnect(exportMeasurement)
        }
    }

    PlotterController {
        id: plotController
        objectName: "lupentaPlotController"
        anchors.fill: parent
        useSidebar: false
        useBottomBar: false
        autoscaleY: false
        // The main window's bar names the edition and holds Start and Stop:
        // a second bar of the plot page above the plots only took room.
        header.visible: false

        Row {
            parent: plotController.content
            width: parent ? parent.width : 0
            spacing: Units.dp(8)

            LineSeriesPlot {
                id: gForcePlot
                objectName: "gForcePlot"
                width: (parent.width - parent.spacing) / 2
                plotterController: plotController
                deviceSerial: lupentaMeasurement.hostSerial
                expandedHeight: lupentaMeasurement.plotHeight
                frameTitle: qsTr("G Force")
                yTitle: qsTr("G Force")
                hasInitialRange: true
                yMin: -5
                yMax: 5
                Component.onCompleted: plotter.showCursor = false
                seriesList: [
                    { "name": "X", "track": TrackIDs.MOBILE_ACC_X },
                    { "name": "Y", "track": TrackIDs.MOBILE_ACC_Y },
                    { "name": "Z", "track": TrackIDs.MOBILE_ACC_Z }
                ]
            }
            LineSeriesPlot {
                id: ecgPlot
                objectName: "ecgPlot"
                width: (parent.width - parent.spacing) / 2
                plotterController: plotController
                deviceSerial: lupentaMeasurement.hostSerial
                expandedHeight: lupentaMeasurement.plotHeight
                frameTitle: qsTr("ECG")
                yTitle: qsTr("ECG")
                hasInitialRange: true
                yMin: -50
                yMax: 50
                Component.onCompleted: plotter.showCursor = false
                seriesList: [
                    { "name": "Channel 1", "track": TrackIDs.CC_ECG_CHANNEL_1 },
                    { "name": "Channel 2", "track": TrackIDs.CC_ECG_CHANNEL_2 },
                    { "name": "Channel 3", "track": TrackIDs.CC_ECG_CHANNEL_3 }
                ]
            }
        }
    }
    // Before the first Start the plots are empty frames: the page says what
    // it shows and how to begin.
    Rectangle {
        objectName: "noRecording"
        visible: !lupentaMeasurement.running && !lupentaMeasurement.measurement
        z: 2
        anchors.centerIn: parent
        width: Math.min(parent.width - Units.dp(64), Units.dp(520))
        height: noRecordingText.implicitHeight + Units.dp(32)
        color: "white"
        border.color: Theme.light.dividerColor
        radius: Units.dp(2)

        Label {
            id: noRecordingText
            anchors.left: parent.left
            anchors.right: parent.right
            anchors.verticalCenter: parent.verticalCenter
            anchors.margins: Units.dp(16)
            text: qsTr("Nothing recorded yet. Press Start in the action bar to record the shirt's acceleration and ECG; the curves are drawn here.")
            wrapMode: Text.WordWrap
            horizontalAlignment: Text.AlignHCenter
            style: "subheading"
        }
    }
}
