import QtQuick 2.15
import QtQuick.Layouts 1.15
import Material 0.3
import "../Components"

// Exports a measurement to CSV files: which tracks and devices, which files
// and which separator. The file and separator choices are settings.
Dialog {
    id: dialog
    objectName: "dialogExport"

    property var measurementObj: null
    property bool tracksSelectable: true
    property bool devicesSelectable: true
    property var trackIds: []
    property var deviceSerials: []
    property var selectedTracks: []
    property var selectedDevices: []

    title: qsTr("Export Measurement")
    positiveButtonText: qsTr("Export")
    negativeButtonText: qsTr("Cancel")
    dismissOnTap: false

    function isTrue(value) {
        return String(value) === "true"
    }

    function loadChoices() {
        separateFiles.checked = isTrue(helper.getSetting("Exporter/exportSeparateCSVFiles"))
        singleFile.checked = isTrue(helper.getSetting("Exporter/exportSingleCSVFile"))
        fixedWidth.checked = isTrue(helper.getSetting("Exporter/exportFixedWidth"))
        var separator = String(helper.getSetting("Exporter/exportSeparationChar"))
        commaSeparated.checked = separator === ","
        tabSeparated.checked = separator === "\t"
    }

    function fill() {
        if (!measurementObj) {
            trackIds = []
            deviceSerials = []
        } else {
            trackIds = measurementObj.MeasurementTrackIDs
            deviceSerials = measurementObj.getDeviceSerialsStringInMeasurement()
        }
        selectedTracks = trackIds.slice()
        selectedDevices = deviceSerials.slice()
    }

    function setChosen(list, value, chosen) {
        var copy = list.filter(function (v) { return v !== value })
        if (chosen)
            copy.push(value)
        return copy
    }

    function startExport() {
        if (!separateFiles.checked && !singleFile.checked) {
            snackbar.open(qsTr("Please select at least one file to export!"))
            return false
        }
        dialogIO.show()
        dialogIO.content = ""
        helper.setSetting("Exporter/exportFixedWidth", fixedWidth.checked ? "true" : "false")
        helper.setSetting("Exporter/exportSingleCSVFile", singleFile.checked ? "true" : "false")
        helper.setSetting("Exporter/exportSeparateCSVFiles", separateFiles.checked ? "true" : "false")
        helper.setSetting("Exporter/exportSeparationChar", tabSeparated.checked ? "\t" : ",")
        measurementController.exportMeasurement(measurementObj, selectedDevices, selectedTracks)
        return true
    }

    onMeasurementObjChanged: fill()
    onAboutToShow: loadChoices()
    onAccepted: startExport()

    ColumnLayout {
        Layout.fillWidth: true
        spacing: Units.dp(8)

        MenuCollapser {
            id: tracksSection
            objectName: "exportTracksSection"
            Layout.fillWidth: true
            Layout.preferredHeight: height
            visible: dialog.tracksSelectable
            title: qsTr("Exported Tracks")
            expanded: false
            expandedHeight: trackColumn.implicitHeight
            headerItems: [
                Button { objectName: "exportTracksAll"; text: qsTr("All"); onClicked: dialog.selectedTracks = dialog.trackIds.slice() },
                Button { objectName: "exportTracksNone"; text: qsTr("None"); onClicked: dialog.selectedTracks = [] }
            ]
            Column {
                id: trackColumn
                width: parent.width
                Repeater {
                    model: dialog.trackIds
                    CheckBox {
                        text: helper.trackLabelFromID(Number(modelData))
                        checked: dialog.selectedTracks.indexOf(modelData) >= 0
                        onClicked: dialog.selectedTracks = dialog.setChosen(dialog.selectedTracks, modelData, checked)
                    }
                }
            }
        }

        MenuCollapser {
            id: devicesSection
            objectName: "exportDevicesSection"
            Layout.fillWidth: true
            Layout.preferredHeight: height
            visible: dialog.devicesSelectable
            title: qsTr("Exported Devices")
            expanded: false
            expandedHeight: deviceColumn.implicitHeight
            headerItems: [
                Button { objectName: "exportDevicesAll"; text: qsTr("All"); onClicked: dialog.selectedDevices = dialog.deviceSerials.slice() },
                Button { objectName: "exportDevicesNone"; text: qsTr("None"); onClicked: dialog.selectedDevices = [] }
            ]
            Column {
                id: deviceColumn
                width: parent.width
                Repeater {
                    model: dialog.deviceSerials
                    CheckBox {
                        text: helper.getDeviceLabelBySerialString(modelData)
                        checked: dialog.selectedDevices.indexOf(modelData) >= 0
                        onClicked: dialog.selectedDevices = dialog.setChosen(dialog.selectedDevices, modelData, checked)
                    }
                }
            }
        }

        Label { text: qsTr("Exported files:"); style: "body2" }
        CheckBox { id: separateFiles; objectName: "exportSeparateFiles"; text: qsTr("Tracks in seperate files") }
        CheckBox { id: singleFile; objectName: "exportSingleFile"; text: qsTr("All tracks in one file") }

        Label { text: qsTr("Separator to use:"); style: "body2" }
        RadioButton {
            id: commaSeparated
            objectName: "exportComma"
            text: qsTr("Comma separated")
        }
        RadioButton {
            id: tabSeparated
            objectName: "exportTab"
            text: qsTr("Tab separated")
        }
        CheckBox { id: fixedWidth; objectName: "exportFixedWidth"; text: qsTr("Fixed width export") }
    }
}
