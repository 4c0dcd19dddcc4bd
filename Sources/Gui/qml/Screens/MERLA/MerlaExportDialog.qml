import QtQuick 2.15
import QtQuick.Layouts 1.15
import Material 0.3

// Which MERLA exports to write: read from the settings on every opening,
// stored back as "true"/"false" on export.
Dialog {
    id: dialog
    objectName: "merlaExportDialog"

    property var measurement: null
    property bool expertMode: false

    title: qsTr("Export Measurement")
    positiveButtonText: qsTr("Export")
    negativeButtonText: qsTr("Cancel")
    dismissOnTap: false

    readonly property var keys: ["MERLA/export64HzRawData", "MERLA/export2sRawData", "MERLA/export60sData",
                                 "MERLA/exportDailyReport"]

    function boxes() {
        return [rawBox, twoSecondBox, minuteBox, dailyBox]
    }

    onAboutToShow: {
        var b = boxes()
        for (var i = 0; i < keys.length; ++i)
            b[i].checked = String(helper.getSetting(keys[i])) === "true"
    }

    onAccepted: {
        var b = boxes()
        for (var i = 0; i < keys.length; ++i)
            helper.setSetting(keys[i], b[i].checked ? "true" : "false")
        dialogIO.title = qsTr("Export Measurement")
        dialogIO.show()
        measurementController.exportMeasurement(measurement, [], [])
    }

    ColumnLayout {
        spacing: 0
        CheckBox {
            id: rawBox
            objectName: "export64HzBox"
            visible: dialog.expertMode
            text: qsTr("Raw Data (64Hz)")
        }
        CheckBox {
            id: twoSecondBox
            objectName: "export2sBox"
            text: qsTr("Processed Data (2s)")
        }
        CheckBox {
            id: minuteBox
            objectName: "export60sBox"
            text: qsTr("Processed Data (60s)")
        }
        CheckBox {
            id: dailyBox
            objectName: "exportDailyBox"
            text: qsTr("Daily Reports")
        }
    }
}
