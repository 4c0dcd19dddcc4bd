import QtQuick 2.15
import Material 0.3

// The progress dialog of long tasks: a bold label, a detail text and a
// progress circle with the percentage inside. The main window drives it
// from the notification hub.
Dialog {
    id: dialog
    objectName: "dialogIO"

    property bool showActions: true
    property string activeLabelText: qsTr("Please wait...")
    property string finishedLabelText: qsTr("Finished")
    property string activeButtonText: qsTr("Abort")
    property string finishedButtonText: qsTr("Done")
    property bool indeterminate: true
    property bool finished: false

    property alias label: taskProgressLabel.text
    property alias content: taskProgressContent.text
    property alias percentage: taskProgressValue.text
    property alias circle: taskProgressCircle

    hasActions: showActions
    positiveButtonText: ""
    negativeButtonText: activeButtonText
    dismissOnTap: false

    onOpened: reset()

    function reset() {
        finished = false
        finishedLabelText = qsTr("Finished")
        negativeButtonText = activeButtonText
        taskProgressCircle.indeterminate = indeterminate
        taskProgressCircle.value = 0
        taskProgressValue.text = ""
        taskProgressContent.text = ""
        taskProgressLabel.text = activeLabelText
        hasActions = showActions
        negativeButtonEnabled = true
    }

    // Shows the finished state and closes after `delay` ms; a second call
    // restarts the wait.
    function timedClose(delay) {
        finished = true
        negativeButtonText = finishedButtonText
        negativeButtonEnabled = false
        taskProgressCircle.indeterminate = false
        taskProgressCircle.value = 100
        taskProgressValue.text = "100%"
        taskProgressLabel.text = finishedLabelText
        closeTimer.interval = delay
        closeTimer.restart()
    }

    Timer {
        id: closeTimer
        objectName: "dialogIOCloseTimer"
        repeat: false
        onTriggered: dialog.close()
    }

    Column {
        spacing: Units.dp(8)

        Label {
            id: taskProgressLabel
            objectName: "taskProgressLabel"
            font.bold: true
            style: "subheading"
        }
        Label {
            id: taskProgressContent
            objectName: "taskProgressContent"
            wrapMode: Text.Wrap
            width: Units.dp(300)
        }
        ProgressCircle {
            id: taskProgressCircle
            objectName: "taskProgressCircle"
            anchors.horizontalCenter: parent.horizontalCenter
            indeterminate: dialog.indeterminate
            // Progress arrives as a fraction; the finished state sets 100,
            // which shows a full circle.
            minimumValue: 0
            maximumValue: 1
            width: Units.dp(64)
            height: Units.dp(64)

            Label {
                id: taskProgressValue
                objectName: "taskProgressValue"
                anchors.centerIn: parent
            }
        }
    }
}
