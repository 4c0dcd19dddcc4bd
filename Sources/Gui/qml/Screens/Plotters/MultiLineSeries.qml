import QtQuick 2.15
import QtCharts 2.15

// Lines of a list of tracks of one device in one chart; the embedding screen
// sets the frame title, the device and the tracks.
ResizablePlotterItem {
    id: multiLine

    property var trackIds: []
    property string yTitle
    property real yMin: -16
    property real yMax: 16
    property bool useTimeAxis: false
    property var createdSeries: []

    plotter: chart

    ZoomablePlotter {
        id: chart
        objectName: "plotter"
        width: multiLine.width
        height: multiLine.expandedHeight
        yAxis.titleText: multiLine.yTitle
        yAxis.min: multiLine.yMin
        yAxis.max: multiLine.yMax
        Component.onCompleted: {
            var made = []
            var c = multiLine.controller()
            for (var i = 0; i < multiLine.trackIds.length; ++i) {
                var series = chart.createSeries(ChartView.SeriesTypeLine, "line", chart.xAxisSample, chart.yAxis)
                series.useOpenGL = chart.hardwareDrawing
            // Name the axes on the series too: the controller scales the axis
            // a series reports.
            series.axisY = chart.yAxis
                made.push(series)
                if (c)
                    c.registerXYseries(multiLine, [series], multiLine.deviceSerial, multiLine.trackIds[i],
                                       multiLine.useTimeAxis, 0, 0, 1)
            }
            multiLine.createdSeries = made
        }
    }
}
