import QtQuick 2.15
import QtQuick.Layouts 1.15
import Material 0.3
import "../Components"

// Erases all recordings on one device. The bar shows the usual duration;
// the dialog ends only on the device's answer, so a refused or unanswered
// erase is reported as failed instead of done.
Dialog {
    id: dialog
    objectName: "dialogDeleteMeasurements"

    property string deviceSerial
    property int barDuration: 5000
    property alias outcomeTimeout: erase.outcomeTimeout
    property bool waiting: false
    property bool barEnded: false
    property bool failed: false

    title: qsTr("Delete Device Data")
    text: qsTr("Are you sure to delete all measurement data on device?")
    // Its own buttons: "Delete" starts the erase and keeps the dialog open.
    hasActions: false
    dismissOnTap: false

    function startDelete() {
        waiting = true
        failed = false
        barEnded = false
        bar.value = 0
        barAnimation.restart()
        erase.start()
    }

    function finishIfSettled() {
        if (barEnded && erase.outcome === "done") {
            waiting = false
            close()
        }
    }

    onAboutToShow: {
        waiting = false
        failed = false
        barEnded = false
        barAnimation.stop()
        erase.reset()
    }

    DeviceEraseWatch {
        id: erase
        serial: dialog.deviceSerial
        onFinished: {
            if (success) {
                dialog.finishIfSettled()
            } else {
                barAnimation.stop()
                dialog.waiting = false
                dialog.failed = true
            }
        }
    }

    ColumnLayout {
        Layout.fillWidth: true
        spacing: Units.dp(8)

        Label {
            objectName: "deleteDataWaiting"
            visible: dialog.waiting
            text: qsTr("Please wait...")
        }
        ProgressBar {
            id: bar
            objectName: "deleteDataProgress"
            Layout.fillWidth: true
            visible: dialog.waiting
            NumberAnimation on value {
                id: barAnimation
                running: false
                from: 0
                to: 1
                duration: dialog.barDuration
                onFinished: {
                    dialog.barEnded = true
                    dialog.finishIfSettled()
                }
            }
        }
        Label {
            objectName: "deleteDataFailed"
            visible: dialog.failed
            text: qsTr("Deleting data failed.")
            color: "#f44336"
        }
        RowLayout {
            Layout.fillWidth: true
            Item { Layout.fillWidth: true }
            Button {
                objectName: "deleteDataCancel"
                text: qsTr("Cancel")
                enabled: !dialog.waiting
                onClicked: dialog.close()
            }
            Button {
                objectName: "deleteDataDelete"
                text: qsTr("Delete")
                enabled: !dialog.waiting
                onClicked: dialog.startDelete()
            }
        }
    }
}
