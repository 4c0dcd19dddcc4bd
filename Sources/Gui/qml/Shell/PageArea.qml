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
