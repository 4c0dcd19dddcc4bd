import QtQuick 2.15
import Material 0.3
import "PitchGeometry.js" as Geometry

// The marker of one player on the pitch: a round badge with the number and
// the name above it; a click expands it with the coordinates and fades the
// player's heat map in.
Item {
    id: tag
    objectName: "decaTag"

    property string kitName
    property string team
    property string number
    property var location
    property real pitchWidth: 0
    property real pitchHeight: 0
    property real pictureWidth: 0
    property real pictureHeight: 0
    property bool expanded: false
    readonly property real locX: location ? Geometry.finite(location.x) : 0
    readonly property real locY: location ? Geometry.finite(location.y) : 0
    readonly property var pixel: Geometry.tagPixel(locX, locY, pitchWidth, pitchHeight,
                                                   pictureWidth, pictureHeight, Units.dp(10))

    x: pixel.x
    y: pixel.y
    z: expanded ? 3 : 2
    width: expanded ? Units.dp(90) : Units.dp(20)
    height: expanded ? Units.dp(40) : Units.dp(20)
    opacity: 0.8

    Behavior on width { NumberAnimation { duration: 200 } }
    Behavior on height { NumberAnimation { duration: 200 } }

    Label {
        objectName: "tagName"
        anchors.bottom: badge.top
        anchors.horizontalCenter: badge.horizontalCenter
        text: tag.kitName
        style: "caption"
    }
    Rectangle {
        id: badge
        anchors.fill: parent
        radius: tag.expanded ? Units.dp(4) : width / 2
        color: tag.team === "1" ? Theme.accentColor : "dodgerblue"
        Label {
            anchors.centerIn: parent
            visible: !tag.expanded
            text: tag.number
            color: "white"
            style: "caption"
        }
        Column {
            anchors.centerIn: parent
            visible: tag.expanded
            Label { objectName: "tagX"; text: "X: " + tag.locX.toFixed(2) + "m"; color: "white"; style: "caption" }
            Label { objectName: "tagY"; text: "Y: " + tag.locY.toFixed(2) + "m"; color: "white"; style: "caption" }
        }
    }
    MouseArea {
        anchors.fill: parent
        onClicked: tag.expanded = !tag.expanded
    }
}
