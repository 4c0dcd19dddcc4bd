import QtQuick 2.15
import QtQuick.Layouts 1.15
import Material 0.3
import KolmReportFile 1.0
import "../.."
import "../../Utilities"
import "RunTexts.js" as RunTexts

// The report of a processed run: run facts, split times, ground contact
// times and step frequencies per split. "Export" saves an image of it.
Dialog {
    id: dialog
    objectName: "dialogReport"

    property var measurement: null
    property string kitId: ""
    // The split annotations in order: { text, time, sample }.
    property var splits: []
    property var reportModel: ({})
    property string lastExport: ""
    property string runId: ""

    onMeasurementChanged: runId = measurement ? measurement.MeasurementIdString : ""

    readonly property var resultRows: RunTexts.resultRows(splits, measurement ? measurement.SamplingRate : 1000,
                                                          scripts.msToTimeString)

    hasActions: false
    dismissOnTap: false
    width: mainWindow.width
    height: mainWindow.height

    Scripts {
        id: scripts
    }

    function fetch() {
        reportModel = measurement && kitId !== "" ? kitInMeasurementModel.getSplitBasedModels(measurement, kitId) : {}
        gctModel.json = reportModel.gct ? reportModel.gct : "[]"
        stepsModel.json = reportModel.steps ? reportModel.steps : "[]"
    }

    function exportImage() {
        report.grabToImage(function (result) {
            lastExport = KolmReportFile.save(result, measurement ? measurement.LabelText : "",
                                             measurement ? measurement.StartTime : new Date())
            snackbar.open(lastExport !== "" ? qsTr("Report saved: ") + lastExport : qsTr("Report not saved."))
        })
    }

    JSONListModel {
        id: gctModel
    }
    JSONListModel {
        id: stepsModel
    }

    ColumnLayout {
        width: dialog.availableWidth
        height: dialog.availableHeight - Units.dp(8)
        spacing: Units.dp(8)

        Flickable {
            Layout.fillWidth: true
            Layout.fillHeight: true
            contentHeight: report.height
            clip: true

            Rectangle {
                id: report
                objectName: "reportContent"
                width: parent.width
                height: reportColumn.implicitHeight + Units.dp(32)
                color: "white"

                ColumnLayout {
                    id: reportColumn
                    x: Units.dp(16)
                    y: Units.dp(16)
                    width: parent.width - Units.dp(32)
                    spacing: Units.dp(12)

                    RowLayout {
                        Layout.fillWidth: true
                        Image {
                            source: "qrc:/qml/images/imagelogo_100.png"
                            sourceSize.height: Units.dp(40)
                            fillMode: Image.PreserveAspectFit
                        }
                        Label {
                            Layout.fillWidth: true
                            text: qsTr("KOLM Stride Analysis - Report")
                            style: "headline"
                        }
                    }
                    GridLayout {
                        columns: 4
                        columnSpacing: Units.dp(24)
                        Label { text: qsTr("Athlete"); font.bold: true }
                        Label { objectName: "reportAthlete"; text: dialog.measurement ? dialog.measurement.LabelText : "" }
                        Label { text: qsTr("Lauf ID"); font.bold: true }
                        Label { objectName: "reportRunId"; text: dialog.runId }
                        Label { text: qsTr("Date"); font.bold: true }
                        Label { text: dialog.measurement ? scripts.getFormattedDate(dialog.measurement.StartTime) : "" }
                        Label { text: qsTr("Sampling Rate"); font.bold: true }
                        Label { text: dialog.measurement ? dialog.measurement.SamplingRate + qsTr("Hz") : "" }
                        Label { text: qsTr("Time"); font.bold: true }
                        Label { text: dialog.measurement ? scripts.getFormattedTime(dialog.measurement.StartTime) : "" }
                    }

                    ReportTable {
                        objectName: "resultsTable"
                        Layout.fillWidth: true
                        title: qsTr("Results")
                        columns: ["", qsTr("time"), "+"]
                        rows: dialog.resultRows.map(function (r) { return [r.name, r.time, r.delta] })
                    }
                    ReportTable {
                        objectName: "gctTable"
                        Layout.fillWidth: true
                        title: qsTr("Average Ground Contact Time")
                        columns: ["", qsTr("Both"), qsTr("Left"), qsTr("Right")]
                        rows: {
                            var list = []
                            var dummy = gctModel.count
                            for (var i = 0; i < gctModel.model.count; ++i) {
                                var e = gctModel.model.get(i)
                                list.push([e.LabelText, Number(e.Both).toFixed(2), Number(e.Left).toFixed(2),
                                           Number(e.Right).toFixed(2)])
                            }
                            return list
                        }
                    }
                    ReportTable {
                        objectName: "frequencyTable"
                        Layout.fillWidth: true
                        title: qsTr("Frequency")
                        columns: ["", qsTr("# Steps"), qsTr("Hz")]
                        rows: {
                            var list = []
                            var dummy = stepsModel.count
                            for (var i = 0; i < stepsModel.model.count; ++i) {
                                var e = stepsModel.model.get(i)
                                list.push([e.LabelText, String(e.Steps), Number(e.Rate).toFixed(2)])
                            }
                            return list
                        }
                    }
                    // The split tables carry no step lengths: the rows are
                    // shown with empty values.
                    ReportTable {
                        objectName: "stepLengthTable"
                        Layout.fillWidth: true
                        title: qsTr("Step Length")
                        columns: ["", qsTr("m"), qsTr("speed")]
                        rows: {
                            var list = []
                            var dummy = stepsModel.count
                            for (var i = 0; i < stepsModel.model.count; ++i)
                                list.push([stepsModel.model.get(i).LabelText, "-", "-"])
                            return list
                        }
                    }
                }
            }
        }

        RowLayout {
            Layout.fillWidth: true
            Item {
                Layout.fillWidth: true
            }
            Button {
                objectName: "reportExport"
                text: qsTr("Export")
                onClicked: dialog.exportImage()
            }
            Button {
                objectName: "reportClose"
                text: qsTr("Close")
                onClicked: dialog.close()
            }
        }
    }
}
