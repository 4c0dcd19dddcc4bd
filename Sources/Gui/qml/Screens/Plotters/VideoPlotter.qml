import QtQuick 2.15
import QtMultimedia 5.15
import Material 0.3

// Plays the video assigned to the measurement beside the plots and keeps the
// video and the plot cursor in step: video position = data time + offsetMs.
// With the sync lock off, moving either side changes the offset instead, so
// that the user can line them up and store the offset.
ResizablePlotterItem {
    id: videoPlot

    property int offsetMs: 0
    property real positionPlotter: 0
    property int videoMapIndex: 0
    property var videoMapping: null
    property bool playerReady: false
    property alias syncLock: lockBox.checked
    readonly property alias player: mediaPlayer
    property var connectedController: null

    function togglePlay() {
        if (mediaPlayer.playbackState === MediaPlayer.PlayingState)
            mediaPlayer.pause()
        else
            mediaPlayer.play()
    }

    function onKeyPress(event) {
        if (event.key === Qt.Key_Space)
            togglePlay()
    }

    // Plot to video: the controller's cursor in seconds since the start.
    function seek(second) {
        positionPlotter = second
        if (!syncLock || !playerReady) {
            recomputeOffset()
            return
        }
        var target = second * 1000 + offsetMs
        if (target < 0) {
            mediaPlayer.seek(0)
            mediaPlayer.pause()
        } else if (target <= mediaPlayer.duration) {
            mediaPlayer.seek(target)
        } else {
            mediaPlayer.seek(mediaPlayer.duration)
            mediaPlayer.pause()
        }
    }

    // Video to plot.
    function updatePositionToPlotter() {
        var c = connectedController
        if (syncLock && playerReady && c)
            c.setTime(mediaPlayer.position - offsetMs)
    }

    function recomputeOffset() {
        if (!playerReady)
            return
        offsetMs = Math.round(mediaPlayer.position - positionPlotter * 1000)
    }

    function moveData(step) {
        offsetMs -= step
    }

    function moveVideo(step) {
        mediaPlayer.seek(Math.max(0, mediaPlayer.position + step))
        offsetMs += step
    }

    function save() {
        if (videoMapping)
            videoMapping.offset = offsetMs
    }

    function measurementSet() {
        var c = controller()
        if (c && c !== connectedController) {
            if (c.playerPosition)
                c.playerPosition.connect(seek)
            if (c.keyPress)
                c.keyPress.connect(onKeyPress)
            connectedController = c
        }
        if (!measurementObject)
            return
        videoMapping = measurementObject.getVideoMapping(videoMapIndex)
        if (videoMapping) {
            mediaPlayer.source = videoMapping.getVideoUrl()
            offsetMs = videoMapping.offset
        }
    }

    title: qsTr("VideoPlotter")
    showHeader: true
    plotter: videoOutput
    expandedHeight: 380

    onOffsetMsChanged: updatePositionToPlotter()
    onMeasurementObjectChanged: measurementSet()
    Component.onCompleted: measurementSet()
    Component.onDestruction: {
        var c = connectedController
        if (c) {
            if (c.playerPosition)
                c.playerPosition.disconnect(seek)
            if (c.keyPress)
                c.keyPress.disconnect(onKeyPress)
        }
        connectedController = null
    }

    MediaPlayer {
        id: mediaPlayer
        autoLoad: true
        autoPlay: false
        loops: MediaPlayer.Infinite
        notifyInterval: 100
        playbackRate: speedSlider.value
        onDurationChanged: {
            if (duration <= 0 || videoPlot.playerReady)
                return
            videoPlot.playerReady = true
            play()
            seek(videoPlot.offsetMs)
            pause()
        }
        onPositionChanged: {
            if (videoPlot.syncLock)
                videoPlot.updatePositionToPlotter()
            else
                videoPlot.recomputeOffset()
        }
        onError: console.log("Video player error for " + source + ": " + errorString)
    }

    Item {
        width: videoPlot.width
        height: videoPlot.expandedHeight

        Rectangle {
            id: videoArea
            anchors.left: parent.left
            anchors.top: parent.top
            anchors.bottom: parent.bottom
            anchors.right: controls.left
            anchors.margins: 4
            color: "black"

            VideoOutput {
                id: videoOutput
                objectName: "videoOutput"
                anchors.fill: parent
                source: mediaPlayer
            }
            MouseArea {
                anchors.fill: parent
                onClicked: videoPlot.togglePlay()
            }
            Label {
                objectName: "videoErrorText"
                anchors.centerIn: parent
                visible: !videoPlot.playerReady
                text: qsTr("no video available / video error")
                color: Theme.accentColor
            }
        }

        Flickable {
            id: controls
            anchors.right: parent.right
            anchors.top: parent.top
            anchors.bottom: parent.bottom
            width: 360
            contentHeight: controlColumn.implicitHeight
            clip: true

            Column {
                id: controlColumn
                width: parent.width
                spacing: 2

                Row {
                    spacing: 6
                    IconButton {
                        objectName: "playPauseButton"
                        iconName: mediaPlayer.playbackState === MediaPlayer.PlayingState ? "av/pause" : "av/play_arrow"
                        onClicked: videoPlot.togglePlay()
                    }
                    Label {
                        anchors.verticalCenter: parent.verticalCenter
                        text: qsTr("Speed")
                    }
                    Slider {
                        id: speedSlider
                        objectName: "speedSlider"
                        width: 150
                        from: 0.1
                        to: 5
                        value: 1
                    }
                    Label {
                        anchors.verticalCenter: parent.verticalCenter
                        text: "x " + speedSlider.value.toFixed(1)
                    }
                }
                Row {
                    spacing: 6
                    Label {
                        anchors.verticalCenter: parent.verticalCenter
                        text: qsTr("Position")
                    }
                    IconButton {
                        objectName: "positionBackButton"
                        iconName: "av/fast_rewind"
                        onClicked: mediaPlayer.seek(Math.max(0, mediaPlayer.position - 10))
                    }
                    IconButton {
                        objectName: "positionForwardButton"
                        iconName: "av/fast_forward"
                        onClicked: mediaPlayer.seek(mediaPlayer.position + 10)
                    }
                    Label {
                        objectName: "positionText"
                        anchors.verticalCenter: parent.verticalCenter
                        text: helper.msToTimeString(mediaPlayer.position) + " | " + mediaPlayer.position + " ms"
                    }
                }
                Slider {
                    id: positionSlider
                    objectName: "positionSlider"
                    width: parent.width - 10
                    from: 0
                    to: Math.max(mediaPlayer.duration, 1)
                    value: mediaPlayer.position
                    onMoved: mediaPlayer.seek(value)
                }
                Row {
                    spacing: 6
                    CheckBox {
                        id: lockBox
                        objectName: "lockSyncCheckBox"
                        text: qsTr("Lock sync.")
                        checked: true
                    }
                    Label {
                        anchors.verticalCenter: parent.verticalCenter
                        text: qsTr("Offset")
                    }
                    TextField {
                        id: offsetField
                        objectName: "offsetField"
                        width: 90
                        anchors.verticalCenter: parent.verticalCenter
                        text: String(videoPlot.offsetMs)
                        validator: IntValidator {}
                        onAccepted: videoPlot.offsetMs = parseInt(text, 10)
                    }
                }
                Row {
                    spacing: 2
                    Label {
                        width: 80
                        anchors.verticalCenter: parent.verticalCenter
                        text: qsTr("Move data")
                    }
                    Repeater {
                        model: [-10, -100, 100, 10]
                        delegate: Button {
                            objectName: "moveData" + (modelData < 0 ? "Minus" : "Plus") + Math.abs(modelData)
                            width: 60
                            text: (modelData > 0 ? "+" : "") + modelData
                            onClicked: videoPlot.moveData(modelData)
                        }
                    }
                }
                Row {
                    spacing: 2
                    Label {
                        width: 80
                        anchors.verticalCenter: parent.verticalCenter
                        text: qsTr("Move video")
                    }
                    Repeater {
                        model: [-10, -100, 100, 10]
                        delegate: Button {
                            objectName: "moveVideo" + (modelData < 0 ? "Minus" : "Plus") + Math.abs(modelData)
                            width: 60
                            text: (modelData > 0 ? "+" : "") + modelData
                            onClicked: videoPlot.moveVideo(modelData)
                        }
                    }
                }
                Button {
                    objectName: "saveOffsetButton"
                    text: qsTr("Save")
                    enabled: videoPlot.videoMapping !== null
                    onClicked: videoPlot.save()
                }
            }
        }
    }
}
