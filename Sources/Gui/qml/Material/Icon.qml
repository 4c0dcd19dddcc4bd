import QtQuick 2.15
import Material.Private 0.1

// An icon by name ("category/name") or by picture source, tinted with `color`.
Item {
    id: icon

    property string name
    property url source
    property color color: Theme.light.iconColor
    property real size: Units.dp(24)
    // Our own pictures are single-colour shapes and follow `color`; a
    // full-colour picture given as `source` can switch this off.
    property bool colorize: true

    readonly property var __entry: name !== "" ? IconRegistry.resolve(name) : ({"kind": ""})
    readonly property url __imageSource: source.toString() !== "" ? source : (__entry.kind === "image" ? __entry.url : "")
    readonly property int status: picture.status
    readonly property bool valid: __imageSource.toString() !== "" || __entry.kind === "glyph"

    implicitWidth: size
    implicitHeight: size

    Text {
        anchors.centerIn: parent
        visible: icon.__entry.kind === "glyph" && icon.source.toString() === ""
        text: visible ? icon.__entry.glyph : ""
        font.family: IconRegistry.fontFamily
        font.pixelSize: icon.size
        color: icon.color
    }

    Picture {
        id: picture
        anchors.fill: parent
        source: icon.__imageSource
        color: icon.colorize ? icon.color : "transparent"
    }

    // An unknown name shows an empty square of the icon's size.
    Rectangle {
        anchors.fill: parent
        anchors.margins: icon.size / 8
        visible: icon.name !== "" && !icon.valid
        color: "transparent"
        border.color: icon.color
        border.width: Math.max(1, icon.size / 16)
    }
}
