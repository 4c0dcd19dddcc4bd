import QtQuick 2.15
import QtCharts 2.15

// A line plot: one frame, one zoomable chart, one value axis on the left for
// all series. Each series registers with the controller when it is made and
// is filled by the plotting back end from its track.
ResizablePlotterItem {
    id: linePlot

    // Per series: {name, track}.
    property var seriesList: []
    property string yTitle
    property bool hasInitialRange: false
    property real yMin: -16
    property real yMax: 16
    property bool useTimeAxis: false
    property string frameTitle
    property var createdSeries: []

    title: frameTitle
    showHeader: true
    plotter: chart

    function createAllSeries() {
        var made = []
        var c = controller()
        var axisX = useTimeAxis ? chart.xAxisTime : chart.xAxisSample
        for (var i = 0; i < seriesList.length; ++i) {
            var series = chart.createSeries(ChartView.SeriesTypeLine, seriesList[i].name, axisX, chart.yAxis)
            series.useOpenGL = chart.hardwareDrawing
            // Name the axes on the series too: the controller scales the axis
            // a series reports.
            series.axisY = chart.yAxis
            made.push(series)
            if (c)
                c.registerXYseries(linePlot, [series], linePlot.deviceSerial, seriesList[i].track, useTimeAxis, 0, 0,
                                   1)
        }
        createdSeries = made
    }

    ZoomablePlotter {
        id: chart
        objectName: "plotter"
        width: linePlot.width
        height: linePlot.expandedHeight
        yAxis.titleText: linePlot.showTitle ? linePlot.yTitle : ""
        yAxis.min: linePlot.hasInitialRange ? linePlot.yMin : 0
        yAxis.max: linePlot.hasInitialRange ? linePlot.yMax : 1
        Component.onCompleted: linePlot.createAllSeries()
    }
}
