import QtQuick 2.15
import QtQuick.Controls 2.15 as QQC

// The side drawer of narrow windows. While not `enabled` it cannot be opened.
QQC.Drawer {
    id: drawer

    readonly property bool showing: visible

    // A close() while it is about to show does not stop the popup from
    // opening, so a disabled drawer is never asked to show at all.
    function open() {
        if (enabled)
            visible = true
    }

    function toggle() {
        if (visible)
            close()
        else
            open()
    }

    edge: Qt.LeftEdge
    width: Math.min(parent ? parent.width - Units.dp(56) : Units.dp(320), Units.dp(320))
    height: parent ? parent.height : 0
    interactive: enabled
    onEnabledChanged: {
        if (!enabled)
            close()
    }
    onAboutToShow: {
        if (!enabled)
            close()
    }
}
