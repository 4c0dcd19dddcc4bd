import QtQuick 2.15
import QtQuick.Layouts 1.15
import Material 0.3
import "MerlaMeasurement.js" as Calc

// "Active Tasks" of automatic mode: the collection of the kits' data and
// their processing, each as a bar while its progress keeps coming. A bar
// hides `quietTime` ms after its last value; the sheet closes once both
// have gone quiet.
BottomSheet {
    id: sheet
    objectName: "activeTasksSheet"

    property int kitsInMeasurement: 0
    property int quietTime: 2000

    property bool collecting: false
    property real collectValue: 0
    property bool processing: false
    property real processValue: 0
    property int processedKits: 0
    property int processTotal: 0

    title: qsTr("Active Tasks")
    maxHeight: Units.dp(240)

    function uploadProgress(progress) {
        if (progress < 0)
            return
        collectValue = Math.max(0, Math.min(1, progress))
        collecting = true
        collectQuiet.restart()
        if (!visible)
            open()
    }

    function processingState(processed, total, percentages) {
        var kits = kitsInMeasurement > 0 ? kitsInMeasurement : total
        processedKits = processed
        processTotal = kits
        processValue = Calc.processingValue(processed, kits, percentages)
        processing = true
        processQuiet.restart()
        if (!visible)
            open()
    }

    function quietened() {
        if (!collecting && !processing)
            close()
    }

    Timer {
        id: collectQuiet
        interval: sheet.quietTime
        onTriggered: {
            sheet.collecting = false
            sheet.quietened()
        }
    }
    Timer {
        id: processQuiet
        interval: sheet.quietTime
        onTriggered: {
            sheet.processing = false
            sheet.quietened()
        }
    }

    RowLayout {
        objectName: "collectingRow"
        visible: sheet.collecting
        x: Units.dp(16)
        width: sheet.width - Units.dp(32)
        spacing: Units.dp(16)
        Label {
            Layout.preferredWidth: Units.dp(160)
            text: qsTr("Collecting")
        }
        ProgressBar {
            objectName: "collectingBar"
            Layout.fillWidth: true
            minimumValue: 0
            maximumValue: 1
            value: sheet.collectValue
        }
        Item {
            Layout.preferredWidth: Units.dp(40)
            Layout.preferredHeight: Units.dp(40)
            ProgressCircle {
                anchors.fill: parent
                visible: sheet.collectValue < 1
                indeterminate: false
                minimumValue: 0
                maximumValue: 1
                value: sheet.collectValue
                Label {
                    anchors.centerIn: parent
                    style: "caption"
                    text: Math.floor(sheet.collectValue * 100) + "%"
                }
            }
            Icon {
                objectName: "collectingDone"
                anchors.centerIn: parent
                visible: sheet.collectValue >= 1
                name: "action/check_circle"
                color: "green"
                size: Units.dp(32)
            }
        }
    }

    RowLayout {
        objectName: "processingRow"
        visible: sheet.processing
        x: Units.dp(16)
        width: sheet.width - Units.dp(32)
        spacing: Units.dp(16)
        Label {
            objectName: "processingTitle"
            Layout.preferredWidth: Units.dp(160)
            text: qsTr("Processing") + " (" + sheet.processedKits + "/" + sheet.processTotal + ")"
        }
        ProgressBar {
            objectName: "processingBar"
            Layout.fillWidth: true
            minimumValue: 0
            maximumValue: 1
            value: sheet.processValue
        }
        Label {
            Layout.preferredWidth: Units.dp(40)
            style: "caption"
            text: Math.floor(sheet.processValue * 100) + "%"
        }
    }
}
