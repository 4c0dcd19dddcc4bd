import QtQuick 2.15
import "../../Shell"

MainWindow {
    id: kolmWindow
    editionCode: "KOLM"

    // The athlete configuration and the sensor selection serve the athletes
    // page and the run screen alike; both are made on first use.
    property var __athleteDialog: null
    property var __sensorDialog: null

    function kolmDialog(file) {
        var component = Qt.createComponent(file)
        if (component.status !== Component.Ready) {
            console.log("Error: " + component.errorString())
            return null
        }
        return component.createObject(kolmWindow.contentItem, { "appWindow": kolmWindow })
    }

    function athleteConfiguration() {
        if (!__athleteDialog)
            __athleteDialog = kolmDialog("DialogAthleteConfiguration.qml")
        return __athleteDialog
    }

    function sensorSelection() {
        if (!__sensorDialog)
            __sensorDialog = kolmDialog("DialogSensorSelection.qml")
        return __sensorDialog
    }

    // Opens the configuration of an athlete, or of a new one without an id.
    function configureAthlete(kitId) {
        var d = athleteConfiguration()
        if (d)
            d.openFor(kitId === undefined ? "" : kitId)
    }
}
