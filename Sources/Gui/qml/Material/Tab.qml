import QtQuick 2.15

// One page of a tabbed page: its own children, or a page file (`source`) or
// component loaded the first time the tab is shown.
Item {
    id: tab

    readonly property bool __isTab: true
    property string title
    property string iconName
    property url source
    property Component sourceComponent: null
    property bool asynchronous: false
    readonly property alias item: loader.item
    readonly property alias status: loader.status
    property bool __shownOnce: false

    onVisibleChanged: {
        if (visible)
            __shownOnce = true
    }

    Loader {
        id: loader
        anchors.fill: parent
        asynchronous: tab.asynchronous
        active: tab.__shownOnce && (tab.source.toString() !== "" || tab.sourceComponent !== null)
        source: tab.sourceComponent === null ? tab.source : ""
        sourceComponent: tab.sourceComponent
    }
}
