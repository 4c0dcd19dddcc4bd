import QtQuick 2.15
import QtQuick.Controls 2.15 as Controls
import QtQuick.Window 2.15
import QtQuick.Layouts 1.15
import Material 0.3
import PlotterTypes 1.0
import PlottersEnum 1.0
import TrackEnum 1.0
import DeviceRoleEnum 1.0
import MerlaKitAttributeEnum 1.0
import AppEnum 1.0
import "Components"

// The page that hosts the plot items of one measurement: it keeps the view
// window on the measurement's sample numbers, refills every registered
// series through the plotting back end whenever the window moves, rescales
// the y axes, keeps the set of open plot items per device and switches live
// streaming on and off.
Page {
    id: plotterController
    objectName: "plotterController"

    // ---- configuration -------------------------------------------------------
    property var measurementObj: null
    property string deviceSerial: ""
    property bool liveMode: false
    property int minSampleNumber: 0
    property int maxSampleNumber: 0
    property var zoomLevels: [50000, 10000, 4000, 2000, 1000, 750, 500, 250, 100]
    readonly property int defaultRangeLength: zoomLevels.length > 0 ? zoomLevels[Math.floor(zoomLevels.length / 2)] : 1000
    // Set once from the default at creation: a screen that changes the
    // levels later keeps its current length.
    property int detailRangeLength: 1000
    property int centerSampleNumber: 0
    property int detailRangeLeft: centerSampleNumber - Math.floor(detailRangeLength / 2)
    property int detailRangeRight: centerSampleNumber + Math.floor(detailRangeLength / 2)
    property bool autoscaleY: true
    property bool autoscaleYGlobal: false
    property bool automaticDownsampling: false
    property bool xAxisRelative: false
    property int correctGapsAfterSecs: 0
    property int scrollSpeed: 100
    property real zoomFactor: 0.3
    property bool useSidebar: true
    // Off: the bottom bar is made (its live tick still moves the view) but
    // not shown.
    property bool useBottomBar: true
    property string selectedKitID: ""
    property string annotationsDevice: ""
    property bool isClosing: false

    // ---- registries ------------------------------------------------------------
    property var lineSeriesEntries: []
    property var xyzSeriesEntries: []
    property var pieSeriesEntries: []
    property var barSetEntries: []
    property var plotterItems: []
    property var plotSet: ({})

    // ---- published parts ---------------------------------------------------------
    property var plotterModel: null
    property var plotterBar: null
    property var plotterChooser: null
    // The side panel with which a reviewer marks the ball contacts of a
    // football measurement; made once such a measurement is shown.
    property var tagger: null
    property alias content: plotColumn
    property bool showContent: true
    property alias extraLegends: extraLegendsColumn.data
    property alias sidebar: sidebarView
    property alias sidebarTitle: sidebarTitleSection
    property alias sidebarKitName: sidebarKitSection
    property alias sidebarDeviceLabel: sidebarDeviceSection
    property alias sidebarTrackLegends: legendsSection
    property alias sidebarAnnotations: annotationsList
    // The section around it, hidden until a screen names and shows it.
    property alias sidebarAnnotationsSection: annotationsSection
    property alias sidebarZoomControls: zoomSection
    property alias sidebarTagger: taggerSection
    property alias customButton: customButtonItem
    property alias customButton2: customButtonItem2

    // The width the plots get, for automatic down-sampling.
    readonly property real plotAreaWidth: plotArea.width

    signal newAccOrientation(var quaternion, var sensorAcc, var earthAcc)
    signal newMagOrientation(var quaternion, var magValues, var earthValues)
    signal newQuat6Orientation(var quaternion)
    signal newQuat9Orientation(var quaternion)
    signal playerPosition(real seconds)
    signal newSampleNumber(int sampleNumber)
    signal keyPress(var event)

    title: helper.getAppCodeName() + " " + (liveMode ? qsTr("Plotter (Live Mode)") : qsTr("Plotter (Offline Mode)"))
    focus: true
    actionBar.maxActionCount: width < 500 ? 1 : 7
    actions: [
        Action {
            id: addAction
            text: "&Add"
            iconName: "content/add"
            shortcut: "Ctrl+N"
            visible: selectedApp === 0
            onTriggered: openPlotterChooser()
        }
    ]

    Keys.onPressed: keyPress(event)

    onGoBack: isClosing = true
    onDetailRangeLengthChanged: {
        if (plotterBar)
            plotterBar.detailRangeLength = detailRangeLength
        updateDownsamplingFactor()
    }
    onPlotAreaWidthChanged: updateDownsamplingFactor()
    onMeasurementObjChanged: measurementSet()

    // Pages load in the background: one made while a dialog is open must
    // leave the keys to the dialog's field instead of taking them mid-word.
    function takeKeyFocus() {
        for (var item = Window.activeFocusItem; item; item = item.parent) {
            if (item === Controls.Overlay.overlay)
                return
        }
        forceActiveFocus()
    }

    Component.onCompleted: {
        detailRangeLength = defaultRangeLength
        takeKeyFocus()
        plotterModel = makePart("Models/PlotterModel.qml", plotterController, {})
        plotterBar = makePart("PlotterBottomBar.qml", bottomBarHolder, {
                                  "width": Qt.binding(function () {
                                      return bottomBarHolder.width
                                  }),
                                  "useSampleTime": true,
                                  "useMsPrecision": true
                              })
        if (plotterBar) {
            plotterBar.newSampleNumber.connect(function (sample) {
                setCenterSampleNumber(sample, true)
            })
            plotterBar.zoomChanged.connect(changeZoom)
            plotterBar.detailRangeLength = detailRangeLength
        }
        var now = new Date()
        for (var i = 0; i < plotterItems.length; ++i)
            setAxisRange(plotterItems[i].plotterObj, 0, detailRangeLength, now, now)
    }

    Component.onDestruction: {
        if (plotterBar)
            plotterBar.stopPlayback()
        setupLiveStream(false)
    }

    // ---- parts made by file, so that the page works before they exist ----------
    function makePart(file, parent, properties) {
        var component = Qt.createComponent(file)
        if (component.status !== Component.Ready) {
            console.log("Plotter part not available: " + file)
            return null
        }
        var object = component.createObject(parent, properties)
        if (object === null)
            console.log("Error creating " + file)
        return object
    }

    // ---- helpers ------------------------------------------------------------------
    function listOf(value) {
        var list = []
        if (value === undefined || value === null)
            return list
        if (typeof value.count === "number" && typeof value.get === "function") {
            for (var i = 0; i < value.count; ++i)
                list.push(value.get(i))
            return list
        }
        if (value.length !== undefined) {
            for (var j = 0; j < value.length; ++j)
                list.push(value[j])
        }
        return list
    }

    function idText() {
        return measurementObj ? measurementObj.MeasurementIdString : ""
    }

    function samplingRate() {
        return measurementObj && measurementObj.SamplingRate > 0 ? measurementObj.SamplingRate : 1
    }

    function isLinePlot(item) {
        return item.plotterType === PlotterTypes.KLineSeriesType || item.plotterType === PlotterTypes.KAreaSeries
    }

    function setAxisRange(plotter, left, right, timeLeft, timeRight) {
        if (!plotter)
            return
        if (plotter.xAxisSample) {
            plotter.xAxisSample.min = left
            plotter.xAxisSample.max = right
        }
        if (plotter.xAxisTime) {
            plotter.xAxisTime.min = timeLeft
            plotter.xAxisTime.max = timeRight
        }
    }

    // ---- set-up -----------------------------------------------------------------------
    function startSetupPlotter(measurement, device) {
        if (!measurement) {
            console.log("FAIL: called startSetupPlotter() without measurement object set")
            return
        }
        deviceSerial = device
        measurementObj = measurement
        if (liveMode) {
            setupPlotter()
            return
        }
        measurement.loadedMeasurementDataFromDisk.connect(onMeasurementLoaded)
        measurement.loadMeasurementDataFromDisk()
    }

    function onMeasurementLoaded(loaded) {
        if (measurementObj)
            measurementObj.loadedMeasurementDataFromDisk.disconnect(onMeasurementLoaded)
        setupPlotter()
    }

    function setupPlotter() {
        if (selectedApp === 0)
            instantiateStandardPlots()
        if (plotterBar) {
            plotterBar.measurementObj = measurementObj
            plotterBar.plotterController = plotterController
            plotterBar.detailRangeLength = detailRangeLength
        }
    }

    function measurementSet() {
        // The catalogue marks its own entries for the page's device.
        if (plotterModel && measurementObj)
            plotterModel.updateAvailability(measurementObj, deviceSerial)
        if (plotterChooser)
            plotterChooser.measurementObj = measurementObj
        if (plotterBar)
            plotterBar.measurementObj = measurementObj
        if (measurementObj && measurementObj.MeasurementType === QueltoApp.FALDRIN)
            showTagger()
        initPlotters()
    }

    function showTagger() {
        if (!tagger)
            tagger = makePart("Taggers/FootballTagger.qml", taggerHolder, {
                                  "plotterController": plotterController,
                                  "width": Qt.binding(function () {
                                      return taggerHolder.width
                                  })
                              })
        if (tagger)
            taggerSection.visible = true
    }

    function setMinMaxSampleNumber(min, max) {
        minSampleNumber = min
        maxSampleNumber = max
        autoscaleYAxis()
        // Through the bar's own function: it also sets its end labels and
        // reloads its preview when the end moves.
        if (plotterBar)
            plotterBar.setMinMaxSampleNumber(min, max)
    }

    function setupLiveStream(enabled) {
        if (enabled === liveMode)
            return
        snackbar.open("Livestream for measurement" + " " + (measurementObj ? measurementObj.LabelText : "") + ": "
                      + (enabled ? "true" : "false"))
        liveMode = enabled
        if (plotterBar)
            plotterBar.liveStreamMode = enabled
        if (enabled)
            liveController.startLiveStream(measurementObj, deviceSerial)
        else
            liveController.stopLiveStream(deviceSerial)
    }

    // ---- moving the view -----------------------------------------------------------------
    function setCenterSampleNumber(sample, moveVideo) {
        if (!liveMode && sample > maxSampleNumber)
            sample = maxSampleNumber
        centerSampleNumber = sample
        if (moveVideo)
            playerPosition(sample / samplingRate())
        var half = Math.floor(detailRangeLength / 2)
        detailRangeLeft = sample - half
        detailRangeRight = sample + half
        if (measurementObj)
            plotterBackend.updateExternalPlottersQml(idText(), Math.max(detailRangeRight, 0))
        for (var i = 0; i < plotterItems.length; ++i) {
            if (!isLinePlot(plotterItems[i]))
                continue
            setAxisRange(plotterItems[i].plotterObj, detailRangeLeft, detailRangeRight,
                         measurementObj ? measurementObj.getSampleDateTime(detailRangeLeft) : new Date(),
                         measurementObj ? measurementObj.getSampleDateTime(detailRangeRight) : new Date())
        }
        updateSeries()
        if (autoscaleY)
            autoscaleYAxis()
        var cursor = liveMode ? sample + half - 1 : sample
        newSampleNumber(cursor)
        if (plotterBar)
            plotterBar.setSampleNumberExternal(cursor)
        for (var j = 0; j < plotterItems.length; ++j) {
            var plot = plotterItems[j].plotterObj
            if (plot && plot.sampleNumber !== undefined)
                plot.sampleNumber = cursor
        }
        repositionAnnotations()
    }

    function smoothTransitionToSampleNumber(target) {
        smoothTimer.from = centerSampleNumber
        smoothTimer.to = target
        smoothTimer.step = 0
        smoothTimer.restart()
    }

    function changeZoom(zoomIn) {
        var index = zoomLevels.indexOf(detailRangeLength)
        var length = detailRangeLength
        if (zoomIn) {
            if (index < 0)
                length = zoomLevels[0]
            else if (index < zoomLevels.length - 1)
                length = zoomLevels[index + 1]
        } else if (index > 0) {
            length = zoomLevels[index - 1]
        }
        if (length === detailRangeLength)
            return
        var left = centerSampleNumber - Math.floor(length / 2)
        detailRangeLength = length
        setCenterSampleNumber(left + Math.floor(length / 2), true)
    }

    function zoomXChanged(from, to) {
        if (to <= from)
            return
        detailRangeLength = Math.round(to - from)
        setCenterSampleNumber(Math.round(from + detailRangeLength / 2), true)
    }

    function moveX(forward) {
        var sample = centerSampleNumber + (forward ? 100 : -100)
        sample = Math.max(minSampleNumber, Math.min(maxSampleNumber, sample))
        setCenterSampleNumber(sample, true)
    }

    function setTime(offsetMs) {
        setCenterSampleNumber(Math.round(offsetMs / 1000 * samplingRate()), false)
    }

    // ---- registration -------------------------------------------------------------------
    function registerXYseries(plotter, series, device, trackId, useTimeAxis, gapSecs, gapValue, downsampling) {
        var list = listOf(series)
        // Assigned anew, so that bindings on the list (the legends) follow.
        lineSeriesEntries = lineSeriesEntries.concat([{
                                   "trackId": trackId,
                                   "Objects": list,
                                   "UseTimeAxis": useTimeAxis,
                                   "Plotter": plotter,
                                   "CorrectGapsAfterSecs": gapSecs,
                                   "GapCorrectionValues": gapValue,
                                   "Downsampling": downsampling > 0 ? downsampling : 1,
                                   "deviceSerial": device
                               }])
        var axis = plotter ? (useTimeAxis ? plotter.xAxisTime : plotter.xAxisSample) : null
        if (axis) {
            for (var i = 0; i < list.length; ++i) {
                if (list[i] && list[i].axisX !== undefined)
                    list[i].axisX = axis
            }
            axis.visible = true
        }
    }

    function registerXYZseries(plotter, series, trackIdX, trackIdY, trackIdZ) {
        xyzSeriesEntries.push({
                                  "trackIdX": trackIdX,
                                  "trackIdY": trackIdY,
                                  "trackIdZ": trackIdZ,
                                  "Object": series,
                                  "Plotter": plotter
                              })
    }

    function registerPieSeries(plotter, series, device, trackId) {
        pieSeriesEntries.push({
                                  "trackId": trackId,
                                  "Object": series,
                                  "Plotter": plotter,
                                  "deviceSerial": device
                              })
    }

    function registerBarSet(series, device, trackId) {
        barSetEntries.push({
                               "trackId": trackId,
                               "Object": series,
                               "deviceSerial": device,
                               "Plotter": ownerOf(series)
                           })
    }

    // The registered plot item that holds an object; null when none does.
    function ownerOf(object) {
        for (var i = 0; i < plotterItems.length; ++i) {
            var below = []
            collectChildren(plotterItems[i].plotterObj, below)
            if (below.indexOf(object) >= 0)
                return plotterItems[i].plotterObj
        }
        return null
    }

    function registerPlotter(plotter, plotterId, plotterType, device) {
        plotterItems = plotterItems.concat([{
                                                "plotterObj": plotter,
                                                "plotterId": plotterId,
                                                "plotterType": plotterType,
                                                "deviceSerial": device
                                            }])
        if (plotter.deviceSerial !== undefined)
            plotter.deviceSerial = device
        if (plotter && barSetEntries.length > 0) {
            var below = []
            collectChildren(plotter, below)
            for (var b = 0; b < barSetEntries.length; ++b) {
                if (!barSetEntries[b].Plotter && below.indexOf(barSetEntries[b].Object) >= 0)
                    barSetEntries[b].Plotter = plotter
            }
        }
        if (plotterType === PlotterTypes.KLineSeriesType) {
            // The chart's own title goes, for room; a frame's title stays.
            chartOf(plotter).title = ""
            plotter.zoomX.connect(zoomXChanged)
            plotter.moveX.connect(moveX)
            plotter.setCenterSampleNumber.connect(setCenterSampleNumber)
        }
    }

    // A frame carries its chart as `plotter`; a screen may register its
    // chart directly.
    function chartOf(plotter) {
        return plotter.plotter ? plotter.plotter : plotter
    }

    function unRegisterPlotter(plotter) {
        for (var r = 0; r < plotterItems.length; ++r) {
            if (plotterItems[r].plotterObj === plotter && plotterItems[r].plotterType === PlotterTypes.KLineSeriesType) {
                plotter.zoomX.disconnect(zoomXChanged)
                plotter.moveX.disconnect(moveX)
                plotter.setCenterSampleNumber.disconnect(setCenterSampleNumber)
            }
        }
        lineSeriesEntries = lineSeriesEntries.filter(function (e) {
            return e.Plotter !== plotter
        })
        xyzSeriesEntries = xyzSeriesEntries.filter(function (e) {
            return e.Plotter !== plotter
        })
        // Pie and bar entries go with their plot too: a later refill would
        // reach series that no longer exist. The plot is being destroyed:
        // its bar sets were matched to it while it was whole.
        pieSeriesEntries = pieSeriesEntries.filter(function (e) {
            return e.Plotter !== plotter && e.Object
        })
        barSetEntries = barSetEntries.filter(function (e) {
            return e.Plotter !== plotter && e.Object
        })
        var remaining = []
        for (var i = 0; i < plotterItems.length; ++i) {
            var item = plotterItems[i]
            if (item.plotterObj !== plotter) {
                remaining.push(item)
                continue
            }
            var entries = plotSet[item.deviceSerial]
            if (entries) {
                var kept = {}
                var index = 0
                for (var key in entries) {
                    if (entries[key] && entries[key].plotId === item.plotterId)
                        continue
                    kept[index++] = entries[key]
                }
                plotSet[item.deviceSerial] = kept
            }
        }
        plotterItems = remaining
        if (!isClosing)
            savePlotSet()
    }

    // Every object below an item: its child items, a chart's series and a
    // bar series' sets.
    function collectChildren(object, list) {
        if (!object || list.indexOf(object) >= 0)
            return
        list.push(object)
        var children = object.children !== undefined && object.children !== null ? object.children : []
        for (var i = 0; i < children.length; ++i)
            collectChildren(children[i], list)
        if (typeof object.count === "number" && typeof object.series === "function") {
            for (var j = 0; j < object.count; ++j)
                collectChildren(object.series(j), list)
        }
        if (typeof object.count === "number" && typeof object.at === "function") {
            for (var k = 0; k < object.count; ++k)
                collectChildren(object.at(k), list)
        }
    }

    // ---- plot items from catalogue entries -----------------------------------------------------
    function entrySerial(entry) {
        var serials = listOf(entry.deviceSerials)
        var selected = entry.selectedDevice !== undefined ? entry.selectedDevice : 0
        var serial = serials.length > selected ? serials[selected] : deviceSerial
        if (serial !== undefined && serial !== null && typeof serial === "object" && serial.serial !== undefined)
            serial = serial.serial
        return serial === undefined || serial === null ? deviceSerial : String(serial)
    }

    function addPlotterItem(itemEntry, saveToMeasurement) {
        if (!itemEntry || typeof itemEntry.qmlFileName !== "string" || itemEntry.qmlFileName === "") {
            console.log("Error plotter creating object")
            return null
        }
        var plotterType = itemEntry.plotterType ? itemEntry.plotterType : PlotterTypes.KLineSeriesType
        var serial = entrySerial(itemEntry)
        var component = Qt.createComponent("Screens/Plotters/" + itemEntry.qmlFileName)
        var item = null
        if (component.status !== Component.Ready) {
            console.log("Error creating plotter component: " + component.errorString())
        } else {
            var inRow = plotterType === PlotterTypes.K3DScene || plotterType === PlotterTypes.KScatter3DType
            item = component.createObject(inRow ? plotRow : plotColumn, {
                                              "measurementObject": measurementObj,
                                              "modelEntry": itemEntry
                                          })
            if (item === null) {
                console.log("Error plotter creating object")
            } else {
                if (inRow)
                    plotRow.visible = true
                registerPlotter(item, itemEntry.plotId, plotterType, serial)
            }
        }
        if (plotterModel)
            plotterModel.queueProcessing(itemEntry, measurementObj, deviceSerial)
        var entries = plotSet[serial] ? plotSet[serial] : {}
        var next = 0
        while (entries[next] !== undefined)
            ++next
        entries[next] = plainEntry(itemEntry)
        plotSet[serial] = entries
        setCenterSampleNumber(centerSampleNumber, true)
        loadAnnotations()
        if (saveToMeasurement)
            savePlotSet()
        return item
    }

    // A catalogue entry as plain data, for storing.
    function plainEntry(entry) {
        var copy = {}
        var keys = ["name", "plotId", "qmlFileName", "plotterType", "selectedDevice", "deviceLabel", "iconName"]
        for (var i = 0; i < keys.length; ++i) {
            if (entry[keys[i]] !== undefined)
                copy[keys[i]] = entry[keys[i]]
        }
        var lists = ["inputTracks", "outputTracks", "processorIds", "deviceSerials"]
        for (var j = 0; j < lists.length; ++j) {
            var values = listOf(entry[lists[j]])
            var plain = []
            for (var k = 0; k < values.length; ++k) {
                var v = values[k]
                if (v !== null && typeof v === "object") {
                    var o = {}
                    for (var p in v)
                        if (typeof v[p] !== "function" && p !== "objectName")
                            o[p] = v[p]
                    plain.push(o)
                } else {
                    plain.push(v)
                }
            }
            copy[lists[j]] = plain
        }
        return copy
    }

    function plotSetFileName() {
        return measurementObj ? measurementObj.generateFileName() + "PlotterSettings" + deviceSerial : ""
    }

    function savePlotSet() {
        if (!measurementObj || isClosing)
            return
        helper.saveJsObject(plotSetFileName(), plotSet)
    }

    // Restores the stored plot set. The file is the user's: an entry that is
    // not an object with a screen file is logged and skipped.
    function instantiateStandardPlots() {
        if (!measurementObj)
            return
        var stored = helper.loadJsObject(plotSetFileName())
        plotSet = ({})
        var restored = 0
        for (var serial in stored) {
            var entries = stored[serial]
            if (entries === null || typeof entries !== "object") {
                console.log("Plot set entry skipped for device " + serial)
                continue
            }
            for (var key in entries) {
                var entry = entries[key]
                if (entry === null || typeof entry !== "object" || typeof entry.qmlFileName !== "string"
                        || entry.qmlFileName === "" || entry.qmlFileName.indexOf("..") >= 0) {
                    console.log("Plot set entry skipped: " + serial + "/" + key)
                    continue
                }
                if (addPlotterItem(entry, false) !== null)
                    ++restored
            }
        }
        if (restored === 0)
            openPlotterChooser()
    }

    function openPlotterChooser() {
        if (!plotterChooser) {
            plotterChooser = makePart("Dialogs/PlotterChooser.qml", plotterController, {
                                          "plottermodel": plotterModel,
                                          "measurementObj": measurementObj
                                      })
            if (!plotterChooser)
                return
            plotterChooser.addPlotter.connect(function (entry) {
                addPlotterItem(entry, true)
            })
        }
        plotterChooser.show()
    }

    // ---- refilling ------------------------------------------------------------------------------
    function updateSeries() {
        if (!measurementObj)
            return
        var id = idText()
        for (var i = 0; i < lineSeriesEntries.length; ++i) {
            var line = lineSeriesEntries[i]
            var params = plotterBackend.getParams()
            params.series2D = line.Objects
            params.MeasurementIdStr = id
            params.DeviceIdStr = line.deviceSerial
            params.trackId = line.trackId
            params.xAxisTimeFormat = line.UseTimeAxis
            params.rangeLeft = detailRangeLeft
            params.rangeRight = detailRangeRight
            params.xAxisRelative = xAxisRelative
            params.correctGapsAfterSecs = line.CorrectGapsAfterSecs
            params.gapCorrectionValue = line.GapCorrectionValues
            params.downsamplingFactor = line.Downsampling
            plotterBackend.updateXYParallel(params)
        }
        for (var j = 0; j < xyzSeriesEntries.length; ++j) {
            var xyz = xyzSeriesEntries[j]
            var p3 = plotterBackend.getParams()
            p3.series3D = xyz.Object
            p3.MeasurementIdStr = id
            p3.DeviceIdStr = deviceSerial
            p3.trackXId = xyz.trackIdX
            p3.trackYId = xyz.trackIdY
            p3.trackZId = xyz.trackIdZ
            p3.rangeLeft = detailRangeLeft
            p3.rangeRight = detailRangeRight
            p3.xAxisRelative = xAxisRelative
            plotterBackend.updateXYZ(p3)
        }
        for (var k = 0; k < barSetEntries.length; ++k) {
            var bar = barSetEntries[k]
            if (bar.Object)
                plotterBackend.updateBarSet(bar.Object, id, bar.deviceSerial, bar.trackId)
        }
        for (var m = 0; m < pieSeriesEntries.length; ++m) {
            var pie = pieSeriesEntries[m]
            if (!pie.Object)
                continue
            var pp = plotterBackend.getParams()
            pp.seriesPie = pie.Object
            pp.MeasurementIdStr = id
            pp.DeviceIdStr = pie.deviceSerial
            pp.trackId = pie.trackId
            plotterBackend.updatePieSeries(pp)
        }
        annotationTimer.restart()
    }

    function loadPreviewSeries(series, device, trackID, rangeLeft, rangeRight, gapSecs, gapValue, downsampling) {
        if (!series || !trackID || !measurementObj)
            return
        var params = plotterBackend.getParams()
        params.series2D = [series]
        params.MeasurementIdStr = idText()
        params.DeviceIdStr = device
        params.trackId = trackID
        params.xAxisTimeFormat = false
        params.rangeLeft = rangeLeft
        params.rangeRight = rangeRight
        params.xAxisRelative = xAxisRelative
        params.correctGapsAfterSecs = gapSecs
        params.gapCorrectionValue = gapValue
        params.downsamplingFactor = downsampling
        plotterBackend.updateXY(params)
        var from = Math.max(rangeLeft, 0)
        var max = measurementObj.getMaxSampleValue(device, trackID, from, rangeRight)
        var min = measurementObj.getMinSampleValue(device, trackID, from, rangeRight)
        if (plotterBar) {
            plotterBar.previewYMax = Math.max(plotterBar.previewYMax, 1.2 * max.value)
            plotterBar.previewYMin = Math.min(plotterBar.previewYMin, 1.2 * min.value)
        }
        if (series.axisY)
            series.axisY.visible = false
        if (series.axisX) {
            series.axisX.min = rangeLeft
            series.axisX.max = rangeRight
            series.axisX.visible = false
        }
    }

    function setDownsamplingFactor(factor) {
        for (var i = 0; i < lineSeriesEntries.length; ++i)
            lineSeriesEntries[i].Downsampling = factor
    }

    function downsamplingFor(length, width) {
        return Math.max(1, Math.round(length / Math.max(width, 1)))
    }

    function updateDownsamplingFactor() {
        if (!automaticDownsampling)
            return
        setDownsamplingFactor(downsamplingFor(detailRangeLength, plotAreaWidth))
    }

    function showSeries(series, isVisible) {
        var list = listOf(series)
        for (var i = 0; i < list.length; ++i)
            list[i].visible = isVisible
        autoscaleYAxis()
    }

    function initPlotters() {
        detailRangeLength = defaultRangeLength
        for (var i = 0; i < plotterItems.length; ++i) {
            var plot = plotterItems[i].plotterObj
            if (plot && typeof plot.initAxis === "function")
                plot.initAxis()
        }
    }

    // The MERLA plot window that asks for refills (its `requestReplot`);
    // the window hands itself over when it calls initMerla, or sets it.
    property var merlaWindow: null

    function initMerla(window) {
        if (window !== undefined && window !== null)
            merlaWindow = window
        if (plotterBar)
            plotterBar.usePlayerControls = false
        autoscaleY = false
        // Once per window, however often the window initializes its plots.
        if (merlaWindow) {
            merlaWindow.requestReplot.disconnect(updateSeries)
            merlaWindow.requestReplot.connect(updateSeries)
        }
        sidebarKitSection.visible = true
        sidebarKitSection.text = kitInMeasurementModel.getKitAttributeQML(selectedKitID, MerlaKitAttribute.ATTR_KIT_NAME)
    }

    // ---- y axes -----------------------------------------------------------------------------------
    // The y range of one plot over its visible series: [min, max] of the
    // values, widened by 5 % on both sides (1 when flat).
    function autoscaleYAxis() {
        if (!measurementObj || (!autoscaleYGlobal && !autoscaleY))
            return
        var left = autoscaleYGlobal ? minSampleNumber : detailRangeLeft
        var right = autoscaleYGlobal ? maxSampleNumber : detailRangeRight
        for (var p = 0; p < plotterItems.length; ++p) {
            var plotter = plotterItems[p].plotterObj
            var axes = []
            for (var i = 0; i < lineSeriesEntries.length; ++i) {
                var entry = lineSeriesEntries[i]
                if (entry.Plotter !== plotter)
                    continue
                if (!measurementObj.hasDeviceTrack(entry.deviceSerial, entry.trackId))
                    continue
                for (var s = 0; s < entry.Objects.length; ++s) {
                    var series = entry.Objects[s]
                    if (!series || series.visible === false)
                        continue
                    var axis = series.axisY ? series.axisY : series.axisYRight
                    if (!axis)
                        continue
                    var min = measurementObj.getMinSampleValue(entry.deviceSerial, entry.trackId,
                                                               Math.max(left, 0), right).value
                    var max = measurementObj.getMaxSampleValue(entry.deviceSerial, entry.trackId,
                                                               Math.max(left, 0), right).value
                    if (axes.indexOf(axis) < 0) {
                        axes.push(axis)
                        axis.min = min
                        axis.max = max
                    } else {
                        if (min < axis.min)
                            axis.min = min
                        if (max > axis.max)
                            axis.max = max
                    }
                }
            }
            for (var a = 0; a < axes.length; ++a) {
                var span = (axes[a].max - axes[a].min) * 0.05
                if (span === 0)
                    span = 1
                axes[a].max = axes[a].max + span
                axes[a].min = axes[a].min - span
            }
        }
    }

    // ---- annotations -----------------------------------------------------------------------------
    function loadAnnotations() {
        if (!measurementObj)
            return
        var list = measurementObj.getAnnotationsQml(annotationsDevice, TrackIDs.USER_TAG_ONE)
        for (var i = 0; i < plotterItems.length; ++i) {
            var plot = plotterItems[i].plotterObj
            if (plot && plot.annotationModel !== undefined) {
                plot.annotationModel = list
                if (typeof plot.repositionLabels === "function")
                    plot.repositionLabels()
            }
        }
    }

    function repositionAnnotations() {
        for (var i = 0; i < plotterItems.length; ++i) {
            var plot = plotterItems[i].plotterObj
            if (plot && typeof plot.repositionLabels === "function")
                plot.repositionLabels()
        }
    }

    Timer {
        id: annotationTimer
        interval: 100
        repeat: false
        onTriggered: loadAnnotations()
    }

    Timer {
        id: smoothTimer
        objectName: "smoothTransitionTimer"
        property int from: 0
        property int to: 0
        property int step: 0
        readonly property var steps: [0.0, 0.05, 0.1, 0.2, 0.5, 0.8, 0.9, 0.95, 1.0]
        interval: 100
        repeat: true
        onTriggered: {
            setCenterSampleNumber(Math.round(from + (to - from) * steps[step]), true)
            ++step
            if (step >= steps.length)
                stop()
        }
    }

    Snackbar {
        id: snackbar
    }

    // A press anywhere on the page gives it the keys (the tagger's hot keys
    // and the other keys reported as `keyPress`), also where it is embedded
    // in a screen whose field had them; the press itself goes on to the
    // item below.
    MouseArea {
        objectName: "keyFocusArea"
        anchors.fill: parent
        z: 1000
        onPressed: {
            if (!plotterController.activeFocus)
                plotterController.forceActiveFocus()
            mouse.accepted = false
        }
    }

    // ---- layout ---------------------------------------------------------------------------------------
    Item {
        id: plotArea
        objectName: "plotArea"
        anchors.left: parent.left
        anchors.top: parent.top
        anchors.right: sidebarView.left
        anchors.bottom: bottomBarHolder.top
        visible: showContent

        Flickable {
            anchors.fill: parent
            contentHeight: plotRow.height + plotColumn.implicitHeight
            clip: true

            Row {
                id: plotRow
                objectName: "plotRow"
                width: parent.width
                height: visible ? 300 : 0
                visible: false
            }

            Column {
                id: plotColumn
                objectName: "plotColumn"
                y: plotRow.height
                width: parent.width
            }
        }
    }

    Item {
        id: bottomBarHolder
        objectName: "bottomBarHolder"
        anchors.left: parent.left
        anchors.right: sidebarView.left
        anchors.bottom: parent.bottom
        height: plotterBar && useBottomBar ? 80 : 0
        visible: useBottomBar
    }

    View {
        id: sidebarView
        objectName: "sidebar"
        property bool folded: false
        anchors.right: parent.right
        anchors.top: parent.top
        anchors.bottom: parent.bottom
        width: !useSidebar ? 0 : (folded ? 25 : 250)
        visible: useSidebar
        clip: true

        IconButton {
            id: foldButton
            objectName: "sidebarFoldButton"
            anchors.left: parent.left
            anchors.verticalCenter: parent.verticalCenter
            iconName: sidebarView.folded ? "navigation/chevron_left" : "navigation/chevron_right"
            onClicked: sidebarView.folded = !sidebarView.folded
        }

        Flickable {
            anchors.fill: parent
            anchors.leftMargin: 25
            visible: !sidebarView.folded
            contentHeight: sidebarColumn.implicitHeight
            clip: true

            Column {
                id: sidebarColumn
                width: parent.width - 8
                spacing: 6

                Label {
                    text: qsTr("Measurement")
                    style: "subheading"
                }
                Label {
                    id: sidebarTitleSection
                    objectName: "sidebarMeasurementLabel"
                    width: parent.width
                    wrapMode: Text.Wrap
                    text: measurementObj ? measurementObj.LabelText : "Error: measurement not set"
                }
                Label {
                    text: qsTr("Kit")
                    style: "subheading"
                    visible: sidebarKitSection.visible
                }
                Label {
                    id: sidebarKitSection
                    visible: false
                }
                Label {
                    text: qsTr("Device")
                    style: "subheading"
                    visible: selectedApp === 0
                }
                Label {
                    id: sidebarDeviceSection
                    objectName: "sidebarDeviceLabel"
                    visible: selectedApp === 0
                    text: deviceSerial !== "" && typeof devModel !== "undefined" && devModel
                          ? String(devModel.getDataBySerial(deviceSerial, DeviceRoles.DeviceLabel)) : ""
                }
                Button {
                    id: customButtonItem
                    visible: false
                }
                MenuCollapser {
                    id: legendsSection
                    objectName: "legendsSection"
                    title: qsTr("Legends")
                    width: parent.width
                    // The section's body shows only with a height, and its
                    // entries count only once shown: never start from 0.
                    expandedHeight: Math.max(legendsColumn.implicitHeight, 1)
                    Column {
                        id: legendsColumn
                        width: parent.width
                        Repeater {
                            model: lineSeriesEntries.slice().reverse()
                            delegate: CheckBox {
                                property var entry: modelData
                                visible: measurementObj !== null && entry.Objects.length > 0
                                         && measurementObj.hasDeviceTrack(entry.deviceSerial, entry.trackId)
                                text: entry.Objects.length > 0 && entry.Objects[0] ? entry.Objects[0].name : ""
                                color: entry.Objects.length > 0 && entry.Objects[0] ? entry.Objects[0].color : "black"
                                checked: true
                                onClicked: showSeries(entry.Objects, checked)
                            }
                        }
                        Column {
                            id: extraLegendsColumn
                            width: parent.width
                        }
                    }
                }
                Button {
                    id: customButtonItem2
                    visible: false
                }
                MenuCollapser {
                    id: annotationsSection
                    objectName: "annotationsSection"
                    title: qsTr("Annotations")
                    width: parent.width
                    visible: false
                    expandedHeight: annotationsList.height
                    ListView {
                        id: annotationsList
                        width: parent.width
                        height: 150
                    }
                }
                MenuCollapser {
                    id: zoomSection
                    objectName: "zoomSection"
                    title: qsTr("Zoom")
                    width: parent.width
                    expandedHeight: zoomColumn.implicitHeight
                    Column {
                        id: zoomColumn
                        width: parent.width
                        CheckBox {
                            objectName: "autoscaleCheckBox"
                            text: qsTr("Autoscale Y Axis")
                            checked: autoscaleY
                            onClicked: {
                                autoscaleY = checked
                                if (checked)
                                    autoscaleYAxis()
                            }
                        }
                        Button {
                            objectName: "resetZoomButton"
                            text: qsTr("Reset Zoom")
                            onClicked: initPlotters()
                        }
                    }
                }
                MenuCollapser {
                    id: taggerSection
                    objectName: "taggerSection"
                    title: qsTr("Tagging")
                    width: parent.width
                    visible: false
                    expandedHeight: taggerHolder.height
                    Item {
                        id: taggerHolder
                        x: 8
                        width: parent.width - 8
                        height: childrenRect.height
                    }
                }
            }
        }
    }
}
