import QtQuick 2.15
import Material 0.3

// A caption above a grey, smaller subtitle.
Column {
    id: root
    property alias maintext: main.text
    property alias subtitled: sub.text

    spacing: Units.dp(2)

    Text {
        id: main
        objectName: "maintext"
        font.pixelSize: Units.dp(16)
        font.weight: Font.DemiBold
        color: "#de000000"
        wrapMode: Text.Wrap
        width: root.width
    }
    Text {
        id: sub
        objectName: "subtitled"
        font.pixelSize: Units.dp(12)
        color: "#8a000000"
        wrapMode: Text.Wrap
        width: root.width
    }
}
