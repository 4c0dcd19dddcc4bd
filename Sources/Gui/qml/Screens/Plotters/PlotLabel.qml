import QtQuick 2.15
import Material 0.3

// An annotation on a chart: a marker line over the plot area and, when there
// is a text or an icon, a label box above it.
Item {
    id: label

    property var plotter: null
    property var series: null
    property real xValue: 0
    property string text
    property string icon
    property string color
    readonly property color shownColor: colorFor(text, color)

    // Without a given colour the text decides: results read "Correct" in
    // green and "False" in red.
    function colorFor(text, given) {
        if (given !== undefined && given !== null && String(given) !== "")
            return given
        if (text.indexOf("Correct") >= 0)
            return "green"
        if (text.indexOf("False") >= 0)
            return "red"
        return "black"
    }

    function reposition() {
        if (!plotter || !series)
            return
        var point = plotter.mapToPosition(Qt.point(xValue, 0), series)
        x = point.x
        visible = point.x >= plotter.plotArea.x && point.x <= plotter.plotArea.x + plotter.plotArea.width
    }

    y: 0
    width: 1
    height: plotter ? plotter.height : 0

    Connections {
        target: label.plotter
        function onRepositionAnnotations() {
            label.reposition()
        }
    }
    Component.onCompleted: reposition()

    Rectangle {
        objectName: "annotationMarker"
        x: -1
        y: label.plotter ? label.plotter.plotArea.y : 0
        width: 2
        height: label.plotter ? label.plotter.plotArea.height : 0
        color: label.shownColor
        opacity: 0.7
    }
    Rectangle {
        objectName: "annotationBox"
        visible: label.text !== "" || label.icon !== ""
        x: -width / 2
        y: label.plotter ? Math.max(0, label.plotter.plotArea.y - height) : 0
        width: boxRow.implicitWidth + 8
        height: boxRow.implicitHeight + 4
        color: Qt.rgba(1, 1, 1, 0.7)
        border.color: "black"
        Row {
            id: boxRow
            anchors.centerIn: parent
            spacing: 2
            Icon {
                visible: label.icon !== ""
                name: label.icon
                size: Units.dp(14)
                color: label.shownColor
            }
            Text {
                objectName: "annotationText"
                text: label.text
                color: label.shownColor
                font.pixelSize: Units.dp(11)
            }
        }
    }
}
