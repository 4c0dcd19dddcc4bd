import QtQuick 2.15
import QtQuick.Layouts 1.15
import Material 0.3
import Material.ListItems 0.1 as ListItem
import ProcessorEnum 1.0
import AppEnum 1.0

// The processing choices of the running edition; a choice queues its
// processors for the measurement the screen shows.
Dialog {
    id: dialog
    objectName: "processorChooser"

    property var activeMeasurement: null

    title: qsTr("Available Processors")
    positiveButtonText: ""
    negativeButtonText: qsTr("Cancel")

    // Rows of the edition: entry text and its processor ids.
    function choices(app) {
        if (app === QueltoApp.ORVEL)
            return [
                { name: qsTr("StrideLength"), processors: [Processors.KStrideLength] },
                { name: qsTr("Goniometry"), processors: [Processors.KGonioMetry] },
                { name: qsTr("Madgwick Quaternions"), processors: [Processors.KQuaternionProcessorMadgwick] },
                { name: qsTr("Mahony Quaternions"), processors: [Processors.KQuaternionProcessorMahony] },
                { name: qsTr("Accelerometer EarthReferenced"), processors: [Processors.KAccelerometerEarthReferenced] },
                { name: qsTr("Magnetometer Compensation"), processors: [Processors.KMagnetoCompensationProcessor] }
            ]
        if (app === QueltoApp.FALDRIN)
            return [
                { name: qsTr("Deca Position"), processors: [Processors.KDecaProcessor] },
                { name: qsTr("Deca Speed"), processors: [Processors.KDecaSpeed] },
                { name: qsTr("Detect Sprints"), processors: [Processors.KSprintsDetection] },
                { name: qsTr("Ball detection"), processors: [Processors.KFootball] }
            ]
        return []
    }

    function choose(index) {
        var entry = choices(selectedApp)[index]
        if (!entry || !activeMeasurement)
            return
        for (var i = 0; i < entry.processors.length; ++i)
            processorController.addProcessingToQueueQml(activeMeasurement.MeasurementIdString, "0",
                                                        String(entry.processors[i]), false)
        dialogIO.show()
        close()
    }

    Column {
        Layout.fillWidth: true
        // Wide enough for the longest entry ("Accelerometer EarthReferenced")
        // without eliding it.
        Layout.minimumWidth: Units.dp(380)
        Repeater {
            model: dialog.choices(selectedApp)
            ListItem.Standard {
                objectName: "processorChoice_" + index
                width: parent.width
                text: modelData.name
                onClicked: dialog.choose(index)
            }
        }
    }
}
