import QtQuick 2.15
import QtQuick.Layouts 1.15
import QtQuick.Window 2.15
import QtCharts 2.15
import Material 0.3

// Moves through a measurement: preview of whole tracks with the view marked,
// cursor, playback and step buttons off-line, live badge and refresh rate in
// live mode. It never moves the plots itself: every action is a signal the
// plotter controller answers.
Card {
    id: bar

    property int currentSampleNumber: 0
    property int minSampleNumber: 0
    property int maxSampleNumber: 0
    property var measurementObj: null
    property int detailRangeLength: 0
    readonly property int detailRangeLeft: currentSampleNumber - detailRangeLength / 2
    readonly property int detailRangeRight: currentSampleNumber + detailRangeLength / 2
    property bool usePlayerControls: true
    property bool useXZoomControls: false
    property bool usePreviewBar: true
    property bool useSampleTime: false
    property bool useSampleRelativeTime: false
    property bool useMsPrecision: false
    property bool liveStreamMode: false
    property bool hideBottomBar: false
    property real gapCorrectionValue: 0
    property int streamInterval: 33
    property string timeFormat: helper.getTimeFormat()
    property var plotterController: null
    property var previewTrackIDs: []
    property var previewTrackDevices: []
    property var previewSeriesColors: []
    property var previewTrackSeries: []
    property real previewYMin: 2000000000
    property real previewYMax: -2000000000
    property int currentSampleTimeMs: 0

    // The larger side of the screen in pixels: the preview needs no more
    // points than that.
    property int screenPixels: Math.max(Screen.width, Screen.height)
    // "Fast (60fps)", "Medium (30 fps)", "Slow (15fps)": the last one runs at
    // 10 refreshes per second, as the entry has always done.
    readonly property var updateRateIntervals: [Math.floor(1000 / 60), Math.floor(1000 / 30), Math.floor(1000 / 10)]
    readonly property real previewScale: maxSampleNumber > minSampleNumber
                                         ? previewChart.plotArea.width / (maxSampleNumber - minSampleNumber) : 0
    readonly property alias playing: playTimer.running
    readonly property alias streamTimerInterval: streamTimer.interval
    readonly property alias cursorText: cursorLabel.text

    signal newSampleNumber(int sampleNumber)
    signal zoomChanged(bool zoomIn)
    signal moveX(bool forward)

    height: hideBottomBar ? 0 : 80
    visible: !hideBottomBar
    focus: true

    function samplingRate() {
        return measurementObj && measurementObj.SamplingRate > 0 ? measurementObj.SamplingRate : 0
    }

    // Time of a sample from the measurement start, truncated to whole ms.
    function sampleTimeMs(sample) {
        var rate = samplingRate()
        return rate > 0 ? Math.floor(1000 * sample / rate) : 0
    }

    // The first sample whose time is not before the given offset.
    function sampleAtTimeMs(ms) {
        return Math.ceil(ms * samplingRate() / 1000)
    }

    function previewDownsampling(samples, pixels) {
        if (pixels <= 0)
            return 1
        return Math.max(1, Math.floor(samples / pixels))
    }

    function withMsPrecision(format, on) {
        if (on)
            return format.indexOf(":ss.zzz") >= 0 ? format : format.replace(":ss", ":ss.zzz")
        return format.replace(":ss.zzz", ":ss")
    }

    function sampleLabel(sample, relative) {
        if (!useSampleTime || !measurementObj)
            return String(sample)
        return Qt.formatDateTime(measurementObj.getSampleDateTime(sample, relative), timeFormat)
    }

    function setMinMaxSampleNumber(min, max) {
        var maxChanged = max !== maxSampleNumber
        minSampleNumber = min
        maxSampleNumber = max
        if (useSampleTime && measurementObj) {
            var first = measurementObj.getSampleDateTime(min, false)
            var last = measurementObj.getSampleDateTime(max, false)
            startLabel.text = Qt.formatDateTime(first, helper.getDateFormat())
            startTimeLabel.text = Qt.formatDateTime(first, helper.getTimeFormat())
            stopLabel.text = Qt.formatDateTime(last, helper.getDateFormat())
            stopTimeLabel.text = Qt.formatDateTime(last, helper.getTimeFormat())
        } else {
            startLabel.text = String(min)
            stopLabel.text = String(max)
            startTimeLabel.text = ""
            stopTimeLabel.text = ""
        }
        if (maxChanged)
            loadPreviewSeries()
    }

    function setDetailLength(length) {
        detailRangeLength = length
    }

    function setSampleNumberExternal(sample) {
        if (sample < minSampleNumber || sample > maxSampleNumber)
            return
        currentSampleNumber = sample
        currentSampleTimeMs = sampleTimeMs(sample)
        cursorLabel.text = sampleLabel(sample, useSampleRelativeTime)
    }

    function destroyPreviewSeries() {
        for (var i = 0; i < previewTrackSeries.length; ++i)
            previewChart.removeSeries(previewTrackSeries[i])
        previewTrackSeries = []
    }

    function loadPreviewSeries() {
        // Series of an earlier load go first, else every reload would add a
        // full set of preview series on top of the old ones.
        destroyPreviewSeries()
        if (!plotterController || !measurementObj)
            return
        var created = []
        for (var i = 0; i < previewTrackIDs.length; ++i) {
            var series = previewChart.createSeries(ChartView.SeriesTypeLine, "preview " + i)
            var device = previewTrackDevices[i]
            var samples = measurementObj.getNumberOfSamplesQML(device, previewTrackIDs[i])
            var downsampling = previewDownsampling(samples, screenPixels)
            if (previewSeriesColors.length > i && previewSeriesColors[i])
                series.color = previewSeriesColors[i]
            created.push(series)
            plotterController.loadPreviewSeries(series, device, previewTrackIDs[i], minSampleNumber, maxSampleNumber,
                                                plotterController.correctGapsAfterSecs, gapCorrectionValue,
                                                downsampling)
        }
        previewTrackSeries = created
        applyPreviewRange()
    }

    // The preview's tracks with their devices and colours, set together; the
    // preview loads again at once where its range is already known (pages
    // set the range first, which left their preview empty).
    function setPreviewTracks(ids, devices, colours) {
        previewTrackIDs = ids
        previewTrackDevices = devices
        previewSeriesColors = colours
        if (maxSampleNumber > minSampleNumber)
            loadPreviewSeries()
    }

    function unloadPreviewSeries() {
        destroyPreviewSeries()
        previewTrackIDs = []
        previewTrackDevices = []
        previewSeriesColors = []
    }

    function applyPreviewRange() {
        if (previewYMin > previewYMax)
            return
        for (var i = 0; i < previewTrackSeries.length; ++i) {
            var axis = previewTrackSeries[i].axisY
            if (axis) {
                axis.min = previewYMin
                axis.max = previewYMax
            }
        }
    }

    function stopPlayback() {
        playTimer.stop()
    }

    function togglePlayback() {
        if (playTimer.running) {
            playTimer.stop()
            return
        }
        if (currentSampleNumber >= maxSampleNumber)
            newSampleNumber(minSampleNumber)
        playTimer.start()
    }

    function sampleAtPreviewX(x) {
        if (maxSampleNumber <= minSampleNumber)
            return minSampleNumber
        var sample
        if (previewTrackSeries.length > 0)
            sample = Math.round(previewChart.mapToValue(Qt.point(x, previewChart.plotArea.y),
                                                        previewTrackSeries[0]).x)
        else
            sample = Math.round(minSampleNumber + (maxSampleNumber - minSampleNumber)
                                * (x - previewChart.plotArea.x) / previewChart.plotArea.width)
        return Math.max(minSampleNumber, Math.min(maxSampleNumber, sample))
    }

    onPreviewYMinChanged: applyPreviewRange()
    onPreviewYMaxChanged: applyPreviewRange()
    onUseMsPrecisionChanged: timeFormat = withMsPrecision(timeFormat, useMsPrecision)
    onCurrentSampleTimeMsChanged: {
        var n = sampleAtTimeMs(currentSampleTimeMs)
        if (n <= maxSampleNumber) {
            // A cursor set from outside maps back to its own sample: saying
            // it again would move the view a second time and seek a playing
            // video back to the sample's start.
            if (n !== currentSampleNumber)
                newSampleNumber(n)
        } else {
            newSampleNumber(maxSampleNumber)
            playTimer.stop()
        }
    }
    Component.onCompleted: {
        if (useMsPrecision)
            timeFormat = withMsPrecision(timeFormat, true)
    }
    Component.onDestruction: playTimer.stop()

    Keys.onLeftPressed: newSampleNumber(currentSampleNumber - 1)
    Keys.onRightPressed: newSampleNumber(currentSampleNumber + 1)
    Keys.onSpacePressed: togglePlayback()

    Timer {
        id: playTimer
        objectName: "playTimer"
        interval: 25
        repeat: true
        onTriggered: bar.currentSampleTimeMs += 25
    }

    Timer {
        id: streamTimer
        objectName: "streamTimer"
        interval: bar.streamInterval
        repeat: true
        running: bar.liveStreamMode
        onTriggered: {
            if (bar.measurementObj)
                bar.newSampleNumber(bar.measurementObj.SampleNumberLive - bar.detailRangeLength / 2)
        }
    }

    RowLayout {
        id: offlineLayout
        objectName: "offlineLayout"
        visible: !bar.liveStreamMode
        anchors.fill: parent
        anchors.margins: 4
        spacing: 4

        Row {
            visible: bar.usePlayerControls
            Layout.alignment: Qt.AlignVCenter
            IconButton {
                objectName: "skipToStartButton"
                iconName: "av/skip_previous"
                enabled: bar.currentSampleNumber > 1
                onClicked: bar.newSampleNumber(bar.minSampleNumber)
            }
            IconButton {
                objectName: "stepBackButton"
                iconName: "av/fast_rewind"
                enabled: bar.currentSampleNumber > bar.minSampleNumber
                onClicked: bar.newSampleNumber(bar.currentSampleNumber - 1)
            }
            IconButton {
                objectName: "playButton"
                iconName: playTimer.running ? "av/pause" : "av/play_arrow"
                onClicked: bar.togglePlayback()
            }
            IconButton {
                objectName: "stepForwardButton"
                iconName: "av/fast_forward"
                enabled: bar.currentSampleNumber < bar.maxSampleNumber
                onClicked: bar.newSampleNumber(bar.currentSampleNumber + 1)
            }
            IconButton {
                objectName: "skipToEndButton"
                iconName: "av/skip_next"
                enabled: bar.currentSampleNumber < bar.maxSampleNumber
                onClicked: bar.newSampleNumber(bar.maxSampleNumber)
            }
        }

        Row {
            visible: bar.useXZoomControls
            Layout.alignment: Qt.AlignVCenter
            IconButton {
                objectName: "zoomInButton"
                iconName: "content/add"
                onClicked: if (bar.plotterController) bar.plotterController.changeZoom(true)
            }
            Label {
                anchors.verticalCenter: parent.verticalCenter
                text: qsTr("Zoom X")
                style: "caption"
            }
            IconButton {
                objectName: "zoomOutButton"
                iconName: "content/remove"
                onClicked: if (bar.plotterController) bar.plotterController.changeZoom(false)
            }
        }

        Column {
            visible: bar.usePreviewBar
            Layout.alignment: Qt.AlignVCenter
            Label {
                id: startLabel
                objectName: "startLabel"
                text: "0"
                style: "caption"
            }
            Label {
                id: startTimeLabel
                objectName: "startTimeLabel"
                visible: text !== ""
                style: "caption"
            }
        }

        Item {
            visible: bar.usePreviewBar
            Layout.fillWidth: true
            Layout.fillHeight: true

            ChartView {
                id: previewChart
                objectName: "previewChart"
                anchors.fill: parent
                legend.visible: false
                margins.top: 0
                margins.bottom: 0
                margins.left: 0
                margins.right: 0
                backgroundColor: "transparent"
                antialiasing: false
                animationOptions: ChartView.NoAnimation
            }

            Rectangle {
                objectName: "leftCover"
                color: "#88FFFFFF"
                x: previewChart.plotArea.x
                y: previewChart.plotArea.y
                height: previewChart.plotArea.height
                width: Math.max(0, Math.min(previewChart.plotArea.width, (bar.currentSampleNumber - bar.minSampleNumber
                                                                          - bar.detailRangeLength / 2) * bar.previewScale))
            }
            Rectangle {
                objectName: "rightCover"
                color: "#88FFFFFF"
                readonly property real start: Math.max(0, Math.min(previewChart.plotArea.width,
                                                                   (bar.detailRangeRight - bar.minSampleNumber)
                                                                   * bar.previewScale))
                x: previewChart.plotArea.x + start
                y: previewChart.plotArea.y
                height: previewChart.plotArea.height
                width: previewChart.plotArea.width - start
            }
            Rectangle {
                id: cursorLine
                objectName: "cursorLine"
                color: "red"
                opacity: 0.5
                width: 2
                x: previewChart.plotArea.x + (bar.currentSampleNumber - bar.minSampleNumber) * bar.previewScale
                y: previewChart.plotArea.y
                height: previewChart.plotArea.height
            }
            Rectangle {
                objectName: "cursorBox"
                width: bar.useMsPrecision ? 90 : 60
                height: cursorLabel.implicitHeight + 2
                x: Math.max(0, Math.min(parent.width - width, cursorLine.x - width / 2))
                y: 0
                color: "white"
                border.color: "red"
                Label {
                    id: cursorLabel
                    objectName: "cursorLabel"
                    anchors.centerIn: parent
                    text: String(bar.currentSampleNumber)
                    color: Theme.accentColor
                    style: "caption"
                }
            }
            MouseArea {
                objectName: "previewMouseArea"
                anchors.fill: parent
                onPressed: bar.newSampleNumber(bar.sampleAtPreviewX(mouse.x))
                onPositionChanged: if (pressed) bar.newSampleNumber(bar.sampleAtPreviewX(mouse.x))
                onWheel: {
                    if (wheel.modifiers & Qt.ControlModifier)
                        bar.zoomChanged(wheel.angleDelta.y > 0)
                    else
                        bar.newSampleNumber(bar.currentSampleNumber + (wheel.angleDelta.y > 0 ? 100 : -100))
                }
            }
        }

        Column {
            visible: bar.usePreviewBar
            Layout.alignment: Qt.AlignVCenter
            Label {
                id: stopLabel
                objectName: "stopLabel"
                text: "0"
                style: "caption"
            }
            Label {
                id: stopTimeLabel
                objectName: "stopTimeLabel"
                visible: text !== ""
                style: "caption"
            }
        }
    }

    RowLayout {
        id: liveLayout
        objectName: "liveLayout"
        visible: bar.liveStreamMode
        anchors.fill: parent
        anchors.margins: 8
        spacing: 16

        Label {
            id: liveBadge
            objectName: "liveBadge"
            text: qsTr("Live Mode")
            style: "title"
            SequentialAnimation on color {
                running: bar.liveStreamMode
                loops: Animation.Infinite
                ColorAnimation {
                    from: "dodgerblue"
                    to: Theme.light.iconColor
                    duration: 1000
                }
                ColorAnimation {
                    from: Theme.light.iconColor
                    to: "dodgerblue"
                    duration: 1000
                }
            }
        }
        Item {
            Layout.fillWidth: true
        }
        Label {
            text: qsTr("Update Rate:")
            style: "body1"
        }
        MenuField {
            id: rateField
            objectName: "updateRateField"
            Layout.preferredWidth: 180
            model: [qsTr("Fast (60fps)"), qsTr("Medium (30 fps)"), qsTr("Slow (15fps)")]
            onItemSelected: streamTimer.interval = bar.updateRateIntervals[index]
        }
    }
}
