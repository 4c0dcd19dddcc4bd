import QtQuick 2.15
import Material 0.3
import TrackEnum 1.0

// Side panel of the plot controller for the review of ball contacts: a hot
// key or a click adds the entry's annotation at the controller's centre
// sample, on the controller's device.
Column {
    id: tagger
    objectName: "footballTagger"

    property var plotterController: null
    readonly property var entries: [
        { key: Qt.Key_1, text: "(1) Ballcontact - Correct", map: { "type": "BallContact", "evaluation": "Correct" } },
        { key: Qt.Key_2, text: "(2) Ballcontact - False Positive", map: { "type": "BallContact", "evaluation": "False Positive" } },
        { key: Qt.Key_3, text: "(3) Ballcontact - False Negative", map: { "type": "BallContact", "evaluation": "False Negative" } }
    ]
    // An annotation needs a device (serial "0" names none): without one a
    // tag would be dropped unseen, so the panel says why it is idle.
    readonly property bool canTag: plotterController !== null && plotterController.measurementObj !== null
                                   && plotterController.deviceSerial !== "" && plotterController.deviceSerial !== "0"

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
        if (index < 0 || index >= entries.length || !canTag)
            return false
        var map = {}
        for (var k in entries[index].map)
            map[k] = entries[index].map[k]
        c.measurementObj.insertUserAnnotationQml(c.deviceSerial, TrackIDs.USER_TAG_ONE, c.centerSampleNumber, map)
        c.loadAnnotations()
        return true
    }

    Connections {
        target: tagger.plotterController
        function onKeyPress(event) {
            tagger.tag(tagger.entryForKey(event.key))
        }
    }

    Label {
        objectName: "taggerIdle"
        visible: !tagger.canTag
        width: tagger.width
        wrapMode: Text.Wrap
        text: qsTr("No player to tag in this measurement")
        color: "red"
        style: "body1"
    }

    Repeater {
        model: tagger.entries
        delegate: Label {
            objectName: "taggerEntry_" + index
            width: tagger.width
            wrapMode: Text.Wrap
            text: modelData.text
            style: "body1"
            enabled: tagger.canTag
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
