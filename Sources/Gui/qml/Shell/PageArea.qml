import QtQuick 2.15
import Material 0.3

// One page of the main window: the page file is loaded asynchronously into a
// scrolling area, with a busy circle until it is ready. A page that cannot
// be loaded leaves the area empty and its error in the log.
Flickable {
    id: area

    property url pageSource
    property bool active: true
    readonly property alias pageItem: loader.item

    clip: true
    contentWidth: width
    contentHeight: Math.max(loader.item ? loader.item.implicitHeight + 40 : 0, height)
    boundsBehavior: Flickable.StopAtBounds

    onPageSourceChanged: load()
    onActiveChanged: load()
    Component.onCompleted: load()

    function load() {
        if (!active || pageSource.toString() === "" || loader.loadedSource === pageSource.toString())
            return
        loader.loadedSource = pageSource.toString()
        loader.sourceComponent = undefined
        // Made here rather than by the loader so that a page that cannot be
        // read is logged with its error instead of warned about.
        var component = Qt.createComponent(pageSource)
        if (component === null || component.status === Component.Error) {
            console.log("Error: " + (component === null ? "cannot load " + pageSource : component.errorString()))
            loader.failed = true
            return
        }
        var finish = function () {
            if (component.status === Component.Ready) {
                loader.sourceComponent = component
            } else if (component.status === Component.Error) {
                console.log("Error: " + component.errorString())
                loader.failed = true
            }
        }
        if (component.status === Component.Loading)
            component.statusChanged.connect(finish)
        else
            finish()
    }

    Loader {
        id: loader
        objectName: "pageLoader"
        property string loadedSource
        property bool failed: false
        width: area.width
        asynchronous: true
        // A page made at once by the deadline below leaves the next one to
        // the background again.
        onStatusChanged: if (status !== Loader.Loading) asynchronous = true
    }

    // A page still loading in the background after a few seconds is made
    // at once: after the expert switch remade every page on a busy machine,
    // background loads were seen to stop advancing altogether, leaving busy
    // circles for minutes.
    Timer {
        objectName: "pageLoadDeadline"
        interval: 3000
        running: loader.status === Loader.Loading
        onTriggered: {
            console.log("Page still loading after " + interval + " ms, made at once: " + loader.loadedSource)
            loader.asynchronous = false
        }
    }

    ProgressCircle {
        objectName: "pageBusy"
        anchors.centerIn: parent
        indeterminate: true
        visible: !loader.failed && loader.status !== Loader.Ready && area.active
    }

    Scrollbar {
        flickableItem: area
    }
}
