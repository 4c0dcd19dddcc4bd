import QtQuick 2.15
import QtQuick.Window 2.15
import QtQuick.Controls 2.15 as QQC
import QtQuick.Layouts 1.15
import Material 0.3
import MerlaKitAttributeEnum 1.0

// The results of one processed kit in a window of its own: the dashboard and
// the detailed data, both on plot controllers that share the visible range.
Window {
    id: plotterWindow
    objectName: "plotterWindow"

    property var measurementObj: null
    property string selectedKitID: ""
    property string deviceSerial: ""
    property int plotterDetailLength: zoomLevels[Math.floor(zoomLevels.length / 2)]
    // Views no longer than the recording: a recording of seconds was drawn on
    // an axis of over four hours, its samples a dot at the left edge. The
    // recording's own length becomes the widest level when a level exceeds it.
    property var zoomLevels: boundedLevels([2000000, 1500000, 1000000, 500000, 100000], recordingSamples())
    property var plotterControllers: []
    property alias currentTab: tabs.currentIndex

    signal requestReplot

    title: helper.nameHostSoftware() + " " + "Visualization"
    visible: true
    width: 1280
    height: 800
    color: Theme.backgroundColor

    function refreshDeviceSerial() {
        deviceSerial = selectedKitID !== ""
                ? kitInMeasurementModel.getKitAttributeQML(selectedKitID, MerlaKitAttribute.ATTR_HIP_SERIAL) : ""
    }

    function registerPlotterController(controller) {
        if (!measurementObj)
            return
        plotterControllers = plotterControllers.concat([controller])
        for (var i = 0; i < plotterControllers.length; ++i) {
            var c = plotterControllers[i]
            c.zoomLevels = zoomLevels
            c.selectedKitID = selectedKitID
            c.annotationsDevice = deviceSerial
            c.startSetupPlotter(measurementObj, deviceSerial)
            c.initMerla(plotterWindow)
            c.detailRangeLength = plotterDetailLength
        }
        requestReplot()
    }

    // Sample numbers from the start to the end of the recording.
    function recordingSamples() {
        if (!measurementObj || !measurementObj.StartTime || !measurementObj.StopTime)
            return 0
        return Math.max(0, Math.round((measurementObj.StopTime.getTime() - measurementObj.StartTime.getTime()) * 0.064))
    }

    function boundedLevels(levels, recorded) {
        if (recorded <= 0 || levels.every(function (l) { return l < recorded }))
            return levels
        return [recorded].concat(levels.filter(function (l) { return l < recorded }))
    }

    // The shared view: from `from` over `to - from` samples (the controllers'
    // default length for the total), every controller following.
    function showRange(from, to, exact) {
        var length = exact ? Math.max(1, to - from) : zoomLevels[Math.floor(zoomLevels.length / 2)]
        plotterDetailLength = length
        for (var i = 0; i < plotterControllers.length; ++i)
            plotterControllers[i].setCenterSampleNumber(from + Math.floor(length / 2), false)
    }

    // A closed window goes. Kept (its parent is the main window), it went on
    // redrawing its dashboard and plots on the GUI thread and the thread pool
    // at every later load of its measurement, and each eye press added one.
    onClosing: destroy()

    onSelectedKitIDChanged: refreshDeviceSerial()
    onPlotterDetailLengthChanged: {
        for (var i = 0; i < plotterControllers.length; ++i) {
            plotterControllers[i].detailRangeLength = plotterDetailLength
            plotterControllers[i].updateDownsamplingFactor()
        }
        detailTab.scaleDownsampling()
    }

    Connections {
        target: kitInMeasurementModel
        function onDataChanged() {
            plotterWindow.refreshDeviceSerial()
        }
    }

    Connections {
        target: plotterWindow.measurementObj
        ignoreUnknownSignals: true
        function onLoadedMeasurementDataFromDisk() {
            plotterWindow.requestReplot()
        }
        function onSignalProcessingComplete() {
            plotterWindow.requestReplot()
        }
    }

    Rectangle {
        id: titleBar
        objectName: "plotterWindowTitleBar"
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.top: parent.top
        height: Units.dp(56)
        color: Theme.primaryColor

        Row {
            anchors.left: parent.left
            anchors.leftMargin: Units.dp(16)
            anchors.verticalCenter: parent.verticalCenter
            spacing: Units.dp(8)
            Image {
                objectName: "plotterWindowLogo"
                source: "qrc:/qml/images/imagelogo_100.png"
                sourceSize.height: Units.dp(30)
                fillMode: Image.PreserveAspectFit
                anchors.verticalCenter: parent.verticalCenter
            }
            Label {
                objectName: "plotterWindowTitle"
                text: plotterWindow.title
                style: "title"
                color: "white"
                anchors.verticalCenter: parent.verticalCenter
            }
        }
    }

    QQC.TabBar {
        id: tabs
        objectName: "plotterWindowTabs"
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.top: titleBar.bottom
        QQC.TabButton {
            objectName: "dashboardTab"
            font.pixelSize: Units.dp(14)
            text: qsTr("Dashboard")
        }
        QQC.TabButton {
            objectName: "detailedDataTab"
            font.pixelSize: Units.dp(14)
            text: qsTr("Detailed Data")
        }
    }

    StackLayout {
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.top: tabs.bottom
        anchors.bottom: parent.bottom
        currentIndex: tabs.currentIndex

        Dashboard {
            id: dashboardTab
            plotterWindow: plotterWindow
        }
        DetailDataPlot {
            id: detailTab
            plotterWindow: plotterWindow
        }
    }

    Component.onCompleted: {
        refreshDeviceSerial()
        registerPlotterController(dashboardTab.plotterController)
        registerPlotterController(detailTab.plotterController)
    }
}
