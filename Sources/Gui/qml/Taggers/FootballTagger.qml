import QtQuick 2.15
import Material 0.3
import TrackEnum 1.0

// Side panel of the plot controller for the review of ball contacts: a hot
// key or a click adds the entry's annotation at the controller's centre
// sample.
Column {
    id: tagger
    objectName: "footballTagger"

    property var plotterController: null
    readonly property var entries: [
        { key: Qt.Key_1, text: "(1) Ballcontact - Correct", map: { "type": "BallContact", "evaluation": "Correct" } },
        { key: Qt.Key_2, text: "(2) Ballcontact - False Positive", map: { "type": "BallContact", "evaluation": "False Positive" } },
        { key: Qt.Key_3, text: "(3) Ballcontact - False Negative", map: { "type": "BallContact", "evaluation": "False Negative" } }
    ]

    spacing: Units.dp(4)

    function entryForKey(key) {
        for (var i = 0; i < entries.length; ++i) {
            if (entries[i].key === key)
                return i
        }
        return -1
    }

    function tag(index) {
        var c = plotterController
        if (index < 0 || index >= entries.length || !c || !c.measurementObj)
            return false
        var map = {}
        for (var k in entries[index].map)
            map[k] = entries[index].map[k]
        c.measurementObj.insertUserAnnotationQml(c.deviceSerial, TrackIDs.USER_TAG_ONE, c.centerSampleNumber, map)
        c.loadAnnotations()
        return true
    }

    function onKeyPress(event) {
        tag(entryForKey(event.key))
    }

    property var __connected: null
    onPlotterControllerChanged: {
        if (__connected)
            __connected.keyPress.disconnect(onKeyPress)
        __connected = plotterController
        if (__connected)
            __connected.keyPress.connect(onKeyPress)
    }
    Component.onDestruction: {
        if (__connected)
            __connected.keyPress.disconnect(onKeyPress)
    }

    Repeater {
        model: tagger.entries
        delegate: Label {
            objectName: "taggerEntry_" + index
            text: modelData.text
            style: "body1"
            color: hover.containsMouse ? Theme.primaryColor : Theme.light.textColor
            MouseArea {
                id: hover
                anchors.fill: parent
                hoverEnabled: true
                onClicked: tagger.tag(index)
            }
        }
    }
}
