import QtQuick 2.15
import QtCharts 2.15
import TrackEnum 1.0

// Ground-contact times of a run: both feet as labelled points with a line,
// filtered stride rate and flight time, and in expert mode the raw rates and
// both sensors' vertical acceleration and rotation. All on the time axis.
ResizablePlotterItem {
    id: gct

    // The edition window's expert switch, read once when the item is made.
    property bool expertMode: isTrue(helper.getSetting("ExpertMode"))
    property var createdSeries: []
    property int registeredRequests: 0
    readonly property int axisTickCount: Math.max(2, Math.floor(chart.plotArea.height / 50))

    function isTrue(value) {
        return value === true || String(value).toLowerCase() === "true"
    }

    function serialOf(index) {
        if (!modelEntry || !modelEntry.deviceSerials)
            return ""
        var serials = modelEntry.deviceSerials
        var serial = serials.get !== undefined ? serials.get(index) : serials[index]
        if (serial !== null && typeof serial === "object")
            serial = serial.serial !== undefined ? serial.serial : serial.modelData
        return serial === undefined || serial === null ? "" : String(serial)
    }

    function register(seriesGroup, deviceIndex, track) {
        var c = controller()
        if (!c)
            return
        c.registerXYseries(gct, seriesGroup, serialOf(deviceIndex), track, true, 0, 0, 1)
        ++registeredRequests
    }

    function line(name, axisY, colour, rightAxis) {
        var series = chart.createSeries(ChartView.SeriesTypeLine, name, chart.xAxisTime, rightAxis ? null : axisY)
        if (rightAxis)
            series.axisYRight = axisY
        if (colour !== "")
            series.color = colour
        series.useOpenGL = chart.hardwareDrawing
        return series
    }

    function scatter(name, shape, colour) {
        var series = chart.createSeries(ChartView.SeriesTypeScatter, name, chart.xAxisTime, chart.yAxis)
        series.markerShape = shape
        series.markerSize = 8
        series.color = colour
        series.borderColor = colour
        series.pointLabelsVisible = true
        series.pointLabelsFormat = "@yPoint"
        series.pointLabelsClipping = false
        return series
    }

    function build() {
        var made = []
        var gctLeft = [scatter("GCT Left [ms]", ScatterSeries.MarkerShapeRectangle, "#00bcd4"),
                       line("", chart.yAxis, "#00bcd4", false)]
        gctLeft[1].width = 3
        var gctRight = [scatter("GCT Right [ms]", ScatterSeries.MarkerShapeCircle, "#7b60ca"),
                        line("", chart.yAxis, "#7b60ca", false)]
        var strideRaw = line("Stride Rate Raw [steps/s]", strideAxis, "orange", true)
        var stride = line("Stride Rate [steps/s]", strideAxis, "red", true)
        var flightRaw = line("Flight Time Raw [ms]", flightAxis, "blue", true)
        var flight = line("Flight Time [ms]", flightAxis, "green", true)
        var accLeft = line("Acc. Z Left", accAxis, "", true)
        var accRight = line("Acc. Z Right", accAxis, "", true)
        var gyrLeft = line("Gyr. Y Left", gyrAxis, "", true)
        var gyrRight = line("Gyr. Y Right", gyrAxis, "", true)
        made = gctLeft.concat(gctRight, [strideRaw, stride, flightRaw, flight, accLeft, accRight, gyrLeft, gyrRight])

        register(gctLeft, 0, TrackIDs.DSP_GROUND_CONTACT_TIME_LEFT)
        register(gctRight, 0, TrackIDs.DSP_GROUND_CONTACT_TIME_RIGHT)
        register([stride], 0, TrackIDs.DSP_STRIDE_RATE_FILTERED)
        register([flight], 0, TrackIDs.DSP_FLIGHT_TIME_FILTERED)
        if (expertMode) {
            register([strideRaw], 0, TrackIDs.DSP_STRIDE_RATE)
            register([flightRaw], 0, TrackIDs.DSP_FLIGHT_TIME)
            register([accLeft], 1, TrackIDs.MPU9250_ACC_Z_RAW)
            register([accRight], 2, TrackIDs.MPU9250_ACC_Z_RAW)
            register([gyrLeft], 1, TrackIDs.DSP_GYR_Y_COMP)
            register([gyrRight], 2, TrackIDs.DSP_GYR_Y_COMP)
        }
        createdSeries = made
    }

    title: qsTr("Ground Contact Time")
    showCloseButton: false
    showExpandButton: false
    plotter: chart

    ZoomablePlotter {
        id: chart
        objectName: "plotter"
        width: gct.width
        height: gct.expandedHeight
        yAxis.titleText: "GCT [ms]"
        yAxis.min: 70
        yAxis.max: 200
        yAxis.tickCount: gct.axisTickCount

        ValueAxis {
            id: strideAxis
            objectName: "strideAxis"
            titleText: "Stride Rate [steps/s]"
            min: 2
            max: 8
            tickCount: gct.axisTickCount
        }
        ValueAxis {
            id: flightAxis
            objectName: "flightAxis"
            titleText: "Flight Time [ms]"
            min: 70
            max: 200
            tickCount: gct.axisTickCount
        }
        ValueAxis {
            id: accAxis
            objectName: "accAxis"
            titleText: "Acceleration [g]"
            min: -16
            max: 16
            visible: gct.expertMode
            tickCount: gct.axisTickCount
        }
        ValueAxis {
            id: gyrAxis
            objectName: "gyrAxis"
            titleText: "Rotation [deg/s]"
            min: -2000
            max: 2000
            visible: gct.expertMode
            tickCount: gct.axisTickCount
        }

        Component.onCompleted: gct.build()
    }
}
