import QtQuick 2.15
import "../../Components"

// The frame of a plot item: a collapsible section with a close button that
// carries the measurement, the catalogue entry, the device and the cursor
// sample. The item publishes its chart or scene as `plotter`.
MenuCollapser {
    id: frame

    property int sampleNumber: 0
    property var modelEntry: null
    property var measurementObject: null
    property string deviceSerial: serialAt(modelEntry)
    property bool showTitle: true
    property var plotter: null
    // The controller hosting the item; found among the parents when not set.
    property var plotterController: null
    // The chart's axes, zoom signals and annotations, also reachable on the
    // frame itself for a controller that drives plot items directly.
    readonly property var xAxisSample: plotter && plotter.xAxisSample !== undefined ? plotter.xAxisSample : null
    readonly property var xAxisTime: plotter && plotter.xAxisTime !== undefined ? plotter.xAxisTime : null
    property var annotationModel: []
    readonly property string deviceLabel: modelEntry && modelEntry.deviceLabel !== undefined
                                          ? String(modelEntry.deviceLabel) : ""

    function serialAt(entry) {
        if (!entry || !entry.deviceSerials)
            return ""
        var index = entry.selectedDevice !== undefined ? entry.selectedDevice : 0
        var serials = entry.deviceSerials
        var serial = serials.get !== undefined ? serials.get(index) : serials[index]
        if (serial !== null && typeof serial === "object")
            serial = serial.serial !== undefined ? serial.serial : serial.modelData
        return serial === undefined || serial === null ? "" : String(serial)
    }

    signal zoomX(int from, int to)
    signal moveX(bool forward)
    signal setCenterSampleNumber(int sampleNumber)

    function applyAxisScale(MinSample, MaxSample, StartTime, MaxTime) {
        if (plotter && typeof plotter.applyAxisScale === "function")
            plotter.applyAxisScale(MinSample, MaxSample, StartTime, MaxTime)
    }

    function initAxis() {
        if (plotter && typeof plotter.initAxis === "function")
            plotter.initAxis()
    }

    function repositionLabels() {
        if (plotter && typeof plotter.repositionAnnotations === "function")
            plotter.repositionAnnotations()
    }

    onAnnotationModelChanged: {
        if (plotter && plotter.annotationsModel !== undefined)
            plotter.annotationsModel = annotationModel
    }

    Connections {
        target: frame.plotter
        ignoreUnknownSignals: true
        function onZoomX(from, to) {
            frame.zoomX(from, to)
        }
        function onMoveX(forward) {
            frame.moveX(forward)
        }
        function onSetCenterSampleNumber(sampleNumber) {
            frame.setCenterSampleNumber(sampleNumber)
        }
    }

    function controller() {
        if (plotterController)
            return plotterController
        for (var p = parent; p; p = p.parent) {
            if (typeof p.registerXYseries === "function" && typeof p.unRegisterPlotter === "function") {
                plotterController = p
                return p
            }
        }
        return null
    }

    width: parent ? parent.width : 600
    expandedHeight: 300
    animated: false
    showCloseButton: true
    onCloseClicked: frame.destroy()
    Component.onDestruction: {
        var c = controller()
        if (c)
            c.unRegisterPlotter(frame)
    }
}
