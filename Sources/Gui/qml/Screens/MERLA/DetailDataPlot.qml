import QtQuick 2.15
import QtQuick.Layouts 1.15
import QtCharts 2.15
import Material 0.3
import PlotterTypes 1.0
import TrackEnum 1.0
import "../.." as Shared
import "../Plotters" as Plotters

// Activity classes, energy and heart rate of one kit over time, with the
// spans of invalid heart rate kept as annotations of the hip device.
Item {
    id: detail
    objectName: "detailDataPlot"

    property var plotterWindow: null
    readonly property var measurementObj: plotterWindow ? plotterWindow.measurementObj : null
    readonly property string deviceSerial: plotterWindow ? plotterWindow.deviceSerial : ""
    readonly property alias plotterController: controller
    readonly property alias chart: chart
    property var invalidSpans: []
    readonly property bool expertMode: String(helper.getSetting("ExpertMode")) === "true"
    readonly property var classNames: ["Inactivity", "Low Activity", "Walking", "March with Backpack",
        "Material Handling", "Moderate Activity", "Running", "Sport", "Intense Activity"]
    // Series: [name, track, seconds after which a gap is drawn as 0, expert only].
    readonly property var seriesTable: [["Total Energy", TrackIDs.DSP_MERLA_TOTAL_EE, 0, false],
        ["Heart Rate", TrackIDs.DSP_MERLA_HEARTRATE_AVG_2s, 300, false],
        ["Resting Heart Rate", TrackIDs.DSP_MERLA_HEARTRATE_RESTING_HR, 0, false],
        ["Heart Rate Raw", TrackIDs.BLE_HEARTRATE, 10, true],
        ["Counts", TrackIDs.DSP_MERLA_COUNTS_RELEVANT, 10, true],
        ["Speed", TrackIDs.DSP_MERLA_SPEED, 10, true]]
    property bool seriesMade: false
    property var createdSeries: []

    function makeSeries() {
        if (seriesMade || deviceSerial === "")
            return
        seriesMade = true
        controller.registerPlotter(chart, 0, PlotterTypes.KLineSeriesType, deviceSerial)
        var activities = activitiesSeries
        controller.registerXYseries(chart, [activities], deviceSerial, TrackIDs.DSP_MERLA_CLASS_60s, false, 0, 0, 1)
        var made = [activities]
        for (var i = 0; i < seriesTable.length; ++i) {
            var row = seriesTable[i]
            if (row[3] && !expertMode)
                continue
            var series = chart.createSeries(ChartView.SeriesTypeLine, row[0], chart.xAxisSample, chart.yAxis)
            series.axisY = chart.yAxis
            controller.registerXYseries(chart, [series], deviceSerial, row[1], false, row[2], 0, 1)
            made.push(series)
        }
        createdSeries = made
        updateMarkerSize()
    }

    readonly property alias activitiesSeries: activities
    // Sample numbers between two samples of each registered track.
    property var trackSpacing: ({})

    function sampleOfStop() {
        return Math.max(0, Math.round((measurementObj.StopTime.getTime() - measurementObj.StartTime.getTime()) * 0.064))
    }

    // The controller's down-sampling counts sample numbers per pixel, the
    // plotting back end steps through stored samples: a track with one
    // sample a minute would keep one point in a thousand of its few. Each
    // track's step is the controller's factor over the track's spacing.
    function scaleDownsampling() {
        if (!controller.automaticDownsampling)
            return
        var factor = controller.downsamplingFor(controller.detailRangeLength, controller.plotAreaWidth)
        var entries = controller.lineSeriesEntries
        for (var i = 0; i < entries.length; ++i) {
            var spacing = trackSpacing[entries[i].trackId] || 1
            entries[i].Downsampling = Math.max(1, Math.round(factor / spacing))
        }
    }

    function measureSpacing() {
        var spacing = {}
        var span = sampleOfStop()
        var entries = controller.lineSeriesEntries
        for (var i = 0; i < entries.length; ++i) {
            var count = measurementObj.getNumberOfSamplesQML(deviceSerial, entries[i].trackId)
            spacing[entries[i].trackId] = count > 1 ? Math.max(1, span / count) : 1
        }
        trackSpacing = spacing
    }

    // Minute classes drawn as bars 4200 samples wide at the current zoom.
    function updateMarkerSize() {
        if (!activitiesSeries)
            return
        var visible = Math.max(1, controller.detailRangeLength)
        // The markers are squares: over a view of seconds a minute's bar
        // would cover the whole plot, so no higher than one class's row.
        activitiesSeries.markerSize = Math.max(1, Math.min(4200 * chart.plotArea.width / visible,
                                                           chart.plotArea.height / 9))
    }

    function loadInvalidSpans() {
        invalidSpans = measurementObj && deviceSerial !== ""
                ? measurementObj.getAnnotationsQml(deviceSerial, TrackIDs.USER_TAG_ONE) : []
    }

    function addInvalidSpan() {
        var at = invalidSpans.length * 10000
        measurementObj.insertUserAnnotationQml(deviceSerial, TrackIDs.USER_TAG_ONE, at, { "length": 2400 })
        loadInvalidSpans()
        controller.smoothTransitionToSampleNumber(at)
    }

    function replot() {
        if (!measurementObj || deviceSerial === "")
            return
        makeSeries()
        measureSpacing()
        scaleDownsampling()
        var last = sampleOfStop()
        var bar = controller.plotterBar
        if (bar) {
            bar.useXZoomControls = true
            bar.usePlayerControls = false
            bar.previewTrackIDs = [TrackIDs.DSP_MERLA_TOTAL_EE]
            bar.previewTrackDevices = [deviceSerial]
            bar.previewSeriesColors = ["#00bcd4"]
            bar.measurementObj = measurementObj
            bar.plotterController = controller
            // Before the controller hands the bar its range: the bar loads
            // its preview when its end changes.
            bar.setMinMaxSampleNumber(0, last)
        }
        controller.setMinMaxSampleNumber(0, last)
        loadInvalidSpans()
        controller.setCenterSampleNumber(Math.min(last, Math.floor(controller.detailRangeLength / 2)), false)
    }

    Connections {
        target: detail.plotterWindow
        function onRequestReplot() {
            detail.replot()
        }
    }
    Connections {
        target: controller
        function onDetailRangeLengthChanged() {
            detail.scaleDownsampling()
            detail.updateMarkerSize()
        }
        function onPlotAreaWidthChanged() {
            detail.scaleDownsampling()
        }
        // The bar is made when the controller completes, which may come
        // after the window's first replot.
        function onPlotterBarChanged() {
            detail.replot()
        }
    }

    Shared.PlotterController {
        id: controller
        objectName: "detailPlotterController"
        anchors.fill: parent
        automaticDownsampling: true
        autoscaleY: false
        Component.onCompleted: {
            sidebarZoomControls.visible = false
            sidebarTagger.title = qsTr("Invalid HR")
            sidebarTagger.visible = true
            // Grows with every span added: at once, so "Add..." stays where it is drawn.
            sidebarTagger.animated = false
            sidebarTagger.expandedHeight = Qt.binding(function () {
                return invalidColumn.implicitHeight
            })
        }
    }

    Plotters.ZoomablePlotter {
        id: chart
        objectName: "detailChart"
        parent: controller.content
        width: parent ? parent.width : 0
        height: Math.max(Units.dp(420), controller.height - Units.dp(120))
        legend.visible: true
        legend.alignment: Qt.AlignBottom
        yAxis.min: 0
        yAxis.max: 225
        yAxis.titleText: "Total Energy [kJ/min]" + ", " + "Heart Rate [bpm]"
        onPlotAreaChanged: detail.updateMarkerSize()

        ScatterSeries {
            id: activities
            name: qsTr("Activities")
            markerShape: ScatterSeries.MarkerShapeRectangle
            borderColor: "transparent"
            color: "slategray"
            axisX: chart.xAxisSample
            axisYRight: classAxis
        }

        CategoryAxis {
            id: classAxis
            objectName: "classAxis"
            min: -0.5
            max: 8.5
            labelsPosition: CategoryAxis.AxisLabelsPositionCenter
            Component.onCompleted: {
                for (var c = 0; c < detail.classNames.length; ++c)
                    append(detail.classNames[c], c + 0.5)
            }
        }
    }

    Column {
        id: invalidColumn
        objectName: "invalidHrList"
        parent: controller.sidebarTagger
        width: parent ? parent.width : 0
        y: 30
        Repeater {
            model: detail.invalidSpans
            Label {
                objectName: "invalidHr_" + index
                width: invalidColumn.width
                text: (index + 1) + ": " + modelData.sampleNumber + " (" + modelData.length + ")"
                MouseArea {
                    anchors.fill: parent
                    onClicked: controller.smoothTransitionToSampleNumber(modelData.sampleNumber)
                }
            }
        }
        Button {
            objectName: "addInvalidHrButton"
            text: qsTr("Add...")
            onClicked: detail.addInvalidSpan()
        }
    }
}
