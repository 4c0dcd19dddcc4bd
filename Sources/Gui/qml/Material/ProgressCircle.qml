import QtQuick 2.15
import QtQuick.Controls 2.15 as QQC
import QtQuick.Controls.Material 2.15

// A busy circle while `indeterminate`, else an arc from the top showing the
// share of `value` between the minimum and the maximum.
Item {
    id: circle

    property bool indeterminate: true
    property real value: 0
    property real minimumValue: 0
    property real maximumValue: 1
    property color color: Theme.accentColor
    property real dashThickness: Units.dp(3)
    readonly property real __share: maximumValue > minimumValue
                                    ? Math.max(0, Math.min(1, (value - minimumValue) / (maximumValue - minimumValue)))
                                    : 0

    implicitWidth: Units.dp(32)
    implicitHeight: Units.dp(32)

    QQC.BusyIndicator {
        anchors.fill: parent
        padding: 0
        visible: circle.indeterminate
        running: visible
        Material.accent: circle.color
    }

    Canvas {
        id: arc
        anchors.fill: parent
        visible: !circle.indeterminate
        property real share: circle.__share
        property color strokeColor: circle.color
        onShareChanged: requestPaint()
        onStrokeColorChanged: requestPaint()
        onVisibleChanged: requestPaint()
        onPaint: {
            var ctx = getContext("2d")
            ctx.reset()
            var r = Math.max(0, Math.min(width, height) / 2 - circle.dashThickness / 2)
            if (r <= 0 || circle.__share <= 0)
                return
            ctx.lineWidth = circle.dashThickness
            ctx.strokeStyle = circle.color
            ctx.beginPath()
            ctx.arc(width / 2, height / 2, r, -Math.PI / 2, -Math.PI / 2 + 2 * Math.PI * circle.__share, false)
            ctx.stroke()
        }
    }
}
