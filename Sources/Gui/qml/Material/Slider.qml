import QtQuick 2.15
import QtQuick.Controls 2.15 as QQC
import QtQuick.Controls.Material 2.15

// A slider with optional tick marks and a value label over the knob.
QQC.Slider {
    id: slider

    property alias minimumValue: slider.from
    property alias maximumValue: slider.to
    property bool tickmarksEnabled: false
    property bool numericValueLabel: false
    property bool alwaysShowValueLabel: false
    property string knobLabel: Math.round(value * 100) / 100
    property color color: Theme.accentColor

    Material.accent: color
    snapMode: stepSize > 0 ? QQC.Slider.SnapAlways : QQC.Slider.NoSnap
    topPadding: numericValueLabel ? Units.dp(28) : padding

    Repeater {
        model: slider.tickmarksEnabled && slider.stepSize > 0 && slider.to > slider.from
               ? Math.min(1000, Math.floor((slider.to - slider.from) / slider.stepSize) + 1) : 0
        delegate: Rectangle {
            x: slider.leftPadding + index / Math.max(1, (slider.to - slider.from) / slider.stepSize) * slider.availableWidth - width / 2
            y: slider.topPadding + slider.availableHeight / 2 + Units.dp(6)
            width: Units.dp(2)
            height: Units.dp(4)
            color: Theme.light.hintColor
        }
    }

    Rectangle {
        visible: slider.numericValueLabel && (slider.alwaysShowValueLabel || slider.pressed)
        width: Math.max(Units.dp(32), valueText.implicitWidth + Units.dp(8))
        height: Units.dp(22)
        radius: Units.dp(4)
        color: slider.color
        x: slider.handle ? slider.handle.x + slider.handle.width / 2 - width / 2 : 0
        y: slider.topPadding - height - Units.dp(2)

        Label {
            id: valueText
            anchors.centerIn: parent
            text: slider.knobLabel
            style: "caption"
            color: Theme.dark.textColor
        }
    }
}
