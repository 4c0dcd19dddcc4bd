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

    function build() {
        register([gctLeft, gctLeftLine], 0, TrackIDs.DSP_GROUND_CONTACT_TIME_LEFT)
        register([gctRight, gctRightLine], 0, TrackIDs.DSP_GROUND_CONTACT_TIME_RIGHT)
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
        createdSeries = [gctLeft, gctLeftLine, gctRight, gctRightLine, strideRaw, stride, flightRaw, flight, accLeft,
                         accRight, gyrLeft, gyrRight]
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

        ScatterSeries {
            id: gctLeft
            name: qsTr("GCT Left [ms]")
            axisX: chart.xAxisTime
            axisY: chart.yAxis
            markerShape: ScatterSeries.MarkerShapeRectangle
            markerSize: 8
            color: "#00bcd4"
            borderColor: "#00bcd4"
            pointLabelsVisible: true
            pointLabelsFormat: "@yPoint"
            pointLabelsClipping: false
        }
        LineSeries {
            id: gctLeftLine
            axisX: chart.xAxisTime
            axisY: chart.yAxis
            color: "#00bcd4"
            width: 3
            useOpenGL: chart.hardwareDrawing
        }
        ScatterSeries {
            id: gctRight
            name: qsTr("GCT Right [ms]")
            axisX: chart.xAxisTime
            axisY: chart.yAxis
            markerShape: ScatterSeries.MarkerShapeCircle
            markerSize: 8
            color: "#7b60ca"
            borderColor: "#7b60ca"
            pointLabelsVisible: true
            pointLabelsFormat: "@yPoint"
            pointLabelsClipping: false
        }
        LineSeries {
            id: gctRightLine
            axisX: chart.xAxisTime
            axisY: chart.yAxis
            color: "#7b60ca"
            useOpenGL: chart.hardwareDrawing
        }
        LineSeries {
            id: strideRaw
            name: qsTr("Stride Rate Raw [steps/s]")
            axisX: chart.xAxisTime
            axisYRight: strideAxis
            color: "orange"
            useOpenGL: chart.hardwareDrawing
        }
        LineSeries {
            id: stride
            name: qsTr("Stride Rate [steps/s]")
            axisX: chart.xAxisTime
            axisYRight: strideAxis
            color: "red"
            useOpenGL: chart.hardwareDrawing
        }
        LineSeries {
            id: flightRaw
            name: qsTr("Flight Time Raw [ms]")
            axisX: chart.xAxisTime
            axisYRight: flightAxis
            color: "blue"
            useOpenGL: chart.hardwareDrawing
        }
        LineSeries {
            id: flight
            name: qsTr("Flight Time [ms]")
            axisX: chart.xAxisTime
            axisYRight: flightAxis
            color: "green"
            useOpenGL: chart.hardwareDrawing
        }
        LineSeries {
            id: accLeft
            name: qsTr("Acc. Z Left")
            axisX: chart.xAxisTime
            axisYRight: accAxis
            useOpenGL: chart.hardwareDrawing
        }
        LineSeries {
            id: accRight
            name: qsTr("Acc. Z Right")
            axisX: chart.xAxisTime
            axisYRight: accAxis
            useOpenGL: chart.hardwareDrawing
        }
        LineSeries {
            id: gyrLeft
            name: qsTr("Gyr. Y Left")
            axisX: chart.xAxisTime
            axisYRight: gyrAxis
            useOpenGL: chart.hardwareDrawing
        }
        LineSeries {
            id: gyrRight
            name: qsTr("Gyr. Y Right")
            axisX: chart.xAxisTime
            axisYRight: gyrAxis
            useOpenGL: chart.hardwareDrawing
        }

        Component.onCompleted: gct.build()
    }
}
