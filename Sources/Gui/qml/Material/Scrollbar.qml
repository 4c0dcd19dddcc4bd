import QtQuick 2.15
import QtQuick.Controls 2.15 as QQC

// A scroll bar that follows a flickable and moves it when dragged.
QQC.ScrollBar {
    id: scrollbar

    property Flickable flickableItem: null
    readonly property bool __vertical: orientation === Qt.Vertical

    parent: flickableItem ? flickableItem.parent : null
    orientation: Qt.Vertical
    policy: QQC.ScrollBar.AsNeeded
    active: flickableItem ? (flickableItem.moving || pressed || hovered) : false

    x: !flickableItem ? 0 : (__vertical ? flickableItem.x + flickableItem.width - width : flickableItem.x)
    y: !flickableItem ? 0 : (__vertical ? flickableItem.y : flickableItem.y + flickableItem.height - height)
    width: __vertical ? implicitWidth : (flickableItem ? flickableItem.width : 0)
    height: __vertical ? (flickableItem ? flickableItem.height : 0) : implicitHeight

    size: !flickableItem ? 1 : (__vertical ? flickableItem.visibleArea.heightRatio : flickableItem.visibleArea.widthRatio)
    position: !flickableItem ? 0 : (__vertical ? flickableItem.visibleArea.yPosition : flickableItem.visibleArea.xPosition)

    onPositionChanged: {
        if (!pressed || !flickableItem)
            return
        if (__vertical)
            flickableItem.contentY = position * flickableItem.contentHeight + flickableItem.originY
        else
            flickableItem.contentX = position * flickableItem.contentWidth + flickableItem.originX
    }
}
