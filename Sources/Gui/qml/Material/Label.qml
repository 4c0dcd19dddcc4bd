import QtQuick 2.15
import QtQuick.Controls 2.15 as QQC

// Text in one of the named text styles.
QQC.Label {
    id: label

    property string style: "body1"

    // size in dp, weight, upper case
    readonly property var __styles: ({
        "display1": [34, Font.Normal, false],
        "headline": [24, Font.Normal, false],
        "title": [20, Font.DemiBold, false],
        "subheading": [16, Font.Normal, false],
        "body1": [14, Font.Normal, false],
        "body2": [14, Font.DemiBold, false],
        "caption": [12, Font.Normal, false],
        "button": [14, Font.DemiBold, true],
        "menu": [14, Font.DemiBold, false],
        "dialog": [16, Font.Normal, false]
    })
    readonly property var __style: __styles.hasOwnProperty(style) ? __styles[style] : __styles["body1"]

    font.pixelSize: Units.dp(__style[0])
    font.weight: __style[1]
    font.capitalization: __style[2] ? Font.AllUppercase : Font.MixedCase
    color: style === "caption" ? Theme.light.subTextColor : Theme.light.textColor
}
