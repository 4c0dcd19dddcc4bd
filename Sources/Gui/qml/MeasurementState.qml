import QtQuick 2.15
import Material 0.3
import StateStatusEnum 1.0

// One step tile of a measurement screen: its colour tells how far the step
// is done, and a click asks for the step while the tile is active.
Rectangle {
    id: tile
    objectName: "measurementState"

    property string iconName
    property int stateStatus: StateStatus.STATUS_NONE
    property var prevState: null
    property bool actionEnable: false
    property bool actionDisable: false
    property string hoverText
    property real progress: 0
    // Why the step cannot be asked for now; a click on the inactive tile
    // reports it through `refused` instead of doing nothing.
    property string inactiveReason: ""

    readonly property bool hovered: area.containsMouse
    readonly property bool active: !actionDisable && progress === 0
                                   && (prevState === null || prevState === undefined
                                       || prevState.stateStatus !== StateStatus.STATUS_NONE)
                                   && (stateStatus !== StateStatus.STATUS_COMPLETELY || actionEnable)

    signal selected
    signal refused(string reason)

    implicitWidth: Units.dp(64)
    implicitHeight: Units.dp(64)
    radius: Units.dp(4)
    color: {
        if (hovered && active)
            return "#ceed8b"
        if (progress > 0)
            return Theme.backgroundColor
        if (stateStatus === StateStatus.STATUS_COMPLETELY)
            return "yellowgreen"
        if (stateStatus === StateStatus.STATUS_PARTLY)
            return "yellow"
        return Theme.backgroundColor
    }
    border.width: active ? 1 : 0
    border.color: hovered ? "gray" : "dimgray"

    Behavior on color {
        ColorAnimation {
            duration: 200
        }
    }

    Rectangle {
        objectName: "measurementStateProgress"
        anchors.left: parent.left
        anchors.top: parent.top
        anchors.bottom: parent.bottom
        width: parent.width * Math.max(0, Math.min(1, tile.progress))
        color: "yellowgreen"
        opacity: 0.4
        radius: tile.radius
    }

    Icon {
        anchors.centerIn: parent
        name: tile.iconName
        size: Units.dp(32)
    }

    Rectangle {
        objectName: "measurementStateHover"
        visible: tile.hovered && tile.hoverText !== ""
        anchors.bottom: parent.top
        anchors.bottomMargin: Units.dp(4)
        anchors.horizontalCenter: parent.horizontalCenter
        width: hoverLabel.implicitWidth + Units.dp(12)
        height: hoverLabel.implicitHeight + Units.dp(8)
        color: "white"
        border.color: tile.active ? "grey" : "lightgrey"
        radius: Units.dp(2)
        z: 10

        Label {
            id: hoverLabel
            anchors.centerIn: parent
            text: tile.hoverText
            style: "caption"
        }
    }

    MouseArea {
        id: area
        anchors.fill: parent
        hoverEnabled: true
        onClicked: tile.click()
    }

    // What a click does: ask for the step only while the tile is active,
    // else say why not when the screen knows.
    function click() {
        if (active)
            selected()
        else if (inactiveReason !== "")
            refused(inactiveReason)
    }
}
