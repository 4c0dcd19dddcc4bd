import QtQuick 2.15
import QtCharts 2.15
import Material 0.3

// A chart with a sample axis and a time axis, a centre cursor, mouse and touch
// zooming and scrolling, and annotation labels. Its own zoom is independent of
// the plotter controller's view window.
ChartView {
    id: chart

    property alias xAxisSample: sampleAxis
    property alias xAxisTime: timeAxis
    property alias yAxis: valueAxis
    property alias annotationSeries: annotationLine
    property var annotationsModel: []
    property real scrollSpeed: 2
    property bool showCursor: true
    // Touch screens pan and pinch; everything else uses the mouse.
    property bool touchInput: Device.isMobile
    // Line series are drawn through OpenGL where the scene graph has it.
    readonly property bool hardwareDrawing: GraphicsInfo.api === GraphicsInfo.OpenGL
    readonly property alias rubberBand: band

    signal zoomX(int from, int to)
    signal moveX(bool forward)
    signal setCenterSampleNumber(int sampleNumber)
    signal repositionAnnotations

    // Ticks for a width: one per `step` units, an odd count so a tick sits in
    // the middle, at least one.
    function tickCountFor(width, step) {
        var n = Math.floor(width / step)
        if (n === 0)
            return 1
        if (n % 2 === 0 && n > 1)
            return n - 1
        return n
    }

    // The distance of the sample axis' ticks: a whole 1, 2 or 5 times a power
    // of ten, about `ticks` + 2 per view and at most half of it, so that at
    // least two labels show and none repeats (fractional ticks were printed
    // rounded: "0 0 1").
    function sampleStep(span, ticks) {
        var raw = span / Math.max(ticks + 2, 4)
        if (!(raw > 1))
            return 1
        var power = Math.pow(10, Math.floor(Math.log(raw) / Math.LN10))
        var factors = [1, 2, 5, 10]
        for (var i = 0; i < factors.length; ++i) {
            if (factors[i] * power >= raw)
                return factors[i] * power
        }
        return 10 * power
    }

    function applyAxisScale(MinSample, MaxSample, StartTime, MaxTime) {
        sampleAxis.min = MinSample
        sampleAxis.max = MaxSample
        timeAxis.min = StartTime
        timeAxis.max = MaxTime
        repositionAnnotations()
    }

    function initAxis() {
        zoomReset()
        repositionAnnotations()
    }

    function doZoom(x, y, width, height) {
        zoomIn(Qt.rect(x, y, width, height))
        repositionAnnotations()
    }

    function doZoomXIn() {
        zoomX(Math.round(sampleAxis.min + 100), Math.round(sampleAxis.max - 100))
    }

    function doZoomXOut() {
        zoomX(Math.round(sampleAxis.min - 100), Math.round(sampleAxis.max + 100))
    }

    legend.visible: false
    margins.top: 0
    margins.bottom: 0
    margins.left: 0
    margins.right: 0
    backgroundColor: "transparent"
    backgroundRoundness: 0
    animationOptions: ChartView.NoAnimation
    antialiasing: false

    onPlotAreaChanged: repositionAnnotations()

    ValueAxis {
        id: sampleAxis
        objectName: "xAxisSample"
        visible: false
        labelFormat: "%d"
        tickCount: chart.tickCountFor(chart.width, 150)
        // Ticks on whole multiples of a round step, from sample 0.
        tickType: ValueAxis.TicksDynamic
        tickAnchor: 0
        tickInterval: chart.sampleStep(max - min, tickCount)
    }
    DateTimeAxis {
        id: timeAxis
        objectName: "xAxisTime"
        visible: false
        format: helper.getDateTimeFormat()
        tickCount: chart.tickCountFor(chart.width, 200)
    }
    ValueAxis {
        id: valueAxis
        objectName: "yAxis"
    }
    // Gives the annotation labels sample-number coordinates whatever axes the
    // visible series use.
    LineSeries {
        id: annotationLine
        objectName: "annotationSeries"
        visible: false
        axisX: sampleAxis
        axisY: valueAxis
    }

    Rectangle {
        objectName: "centerCursor"
        visible: chart.showCursor
        color: "red"
        opacity: 0.5
        width: 2
        x: chart.plotArea.x + chart.plotArea.width / 2 - 1
        y: chart.plotArea.y
        height: chart.plotArea.height
    }

    Repeater {
        objectName: "annotationLabels"
        model: chart.annotationsModel
        delegate: PlotLabel {
            plotter: chart
            series: annotationLine
            xValue: modelData.sampleNumber !== undefined ? modelData.sampleNumber : 0
            text: modelData.text !== undefined ? modelData.text : ""
            icon: modelData.icon !== undefined ? modelData.icon : ""
            color: modelData.color !== undefined ? modelData.color : ""
        }
    }

    Rectangle {
        id: band
        objectName: "rubberBand"
        color: "black"
        opacity: 0.4
        visible: false
    }

    MouseArea {
        id: mouseZoom
        objectName: "zoomMouseArea"
        enabled: !chart.touchInput
        anchors.fill: parent
        acceptedButtons: Qt.LeftButton | Qt.RightButton
        property real startX: 0
        property real startY: 0
        property bool fullHeight: false

        onWheel: {
            if (wheel.modifiers & Qt.ControlModifier) {
                if (wheel.angleDelta.y > 0)
                    chart.doZoomXIn()
                else
                    chart.doZoomXOut()
            } else if (wheel.modifiers & Qt.ShiftModifier) {
                if (wheel.angleDelta.y > 0)
                    chart.scrollUp(chart.scrollSpeed)
                else
                    chart.scrollDown(chart.scrollSpeed)
                chart.repositionAnnotations()
            } else {
                chart.moveX(wheel.angleDelta.y > 0)
            }
        }
        onPressed: {
            if (mouse.button === Qt.RightButton) {
                chart.initAxis()
                return
            }
            startX = mouse.x
            startY = mouse.y
            fullHeight = (mouse.modifiers & Qt.ControlModifier) !== 0
            band.x = mouse.x
            band.y = fullHeight ? chart.plotArea.y : mouse.y
            band.width = 0
            band.height = fullHeight ? chart.plotArea.height : 0
            band.visible = true
        }
        onPositionChanged: {
            if (!band.visible)
                return
            band.x = Math.min(startX, mouse.x)
            band.width = Math.abs(mouse.x - startX)
            if (mouse.modifiers === Qt.NoModifier && !fullHeight) {
                band.y = Math.min(startY, mouse.y)
                band.height = Math.abs(mouse.y - startY)
            }
        }
        onReleased: {
            if (mouse.button !== Qt.LeftButton || !band.visible)
                return
            band.visible = false
            if (band.width > 0 && band.height > 0)
                chart.doZoom(band.x, band.y, band.width, band.height)
        }
    }

    MultiPointTouchArea {
        id: touchZoom
        objectName: "zoomTouchArea"
        enabled: chart.touchInput
        anchors.fill: parent
        minimumTouchPoints: 1
        maximumTouchPoints: 2
        touchPoints: [
            TouchPoint { id: finger1 },
            TouchPoint { id: finger2 }
        ]
        property real viewLength: 0
        property real viewCentre: 0
        property real startDistance: 0
        property double lastUpdate: 0

        function distance() {
            return Math.sqrt(Math.pow(finger1.x - finger2.x, 2) + Math.pow(finger1.y - finger2.y, 2))
        }

        onPressed: {
            viewLength = sampleAxis.max - sampleAxis.min
            viewCentre = sampleAxis.min + viewLength / 2
            startDistance = finger1.pressed && finger2.pressed ? distance() : 0
            lastUpdate = 0
        }
        onUpdated: {
            var now = Date.now()
            if (now - lastUpdate < 100)
                return
            lastUpdate = now
            if (finger1.pressed && finger2.pressed) {
                if (startDistance <= 0) {
                    startDistance = distance()
                    return
                }
                var current = distance()
                if (current <= 0)
                    return
                var f = startDistance / current
                chart.zoomX(Math.round(viewCentre - f * viewLength / 2), Math.round(viewCentre + f * viewLength / 2))
            } else if (finger1.pressed && chart.plotArea.width > 0) {
                var d = finger1.startX - finger1.x
                chart.setCenterSampleNumber(Math.round(viewCentre + viewLength / chart.plotArea.width * d))
            }
        }
    }
}
