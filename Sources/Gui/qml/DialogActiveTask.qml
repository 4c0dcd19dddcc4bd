import QtQuick 2.15
import Material 0.3

// The progress dialog of long tasks: a bold label, a detail text and a
// progress circle with the percentage inside. The main window drives it
// from the notification hub; an upload's reports go through
// uploadProgress(), which also ends the dialog on a failed upload and says
// when the device has gone quiet.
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
    // The upload ended without all its data; the dialog stays until closed.
    property bool failed: false
    // No new progress for `waitingAfterSeconds`: the device is waited for.
    property bool waiting: false
    property int waitingAfterSeconds: 10
    property string retryButtonText: qsTr("Try again")

    // "Try again" of a failed upload: the dialog is back in its running
    // state; the page that started the upload starts it again. Offered only
    // while `showActions` is set, which the upload pages do.
    signal retryRequested

    property real __lastProgress: -1
    property int __quietSeconds: 0
    // The title names an upload's end: not kept for the next opening.
    property bool __endTitle: false

    property alias label: taskProgressLabel.text
    property alias content: taskProgressContent.text
    property alias percentage: taskProgressValue.text
    property alias circle: taskProgressCircle

    hasActions: showActions
    positiveButtonText: ""
    negativeButtonText: activeButtonText
    dismissOnTap: false

    // At once, not after the opening transition: an upload that fails
    // within it would otherwise have its failure wiped.
    onAboutToShow: reset()
    onClosed: {
        quietTimer.stop()
        if (__endTitle)
            title = ""
        __endTitle = false
    }

    function reset() {
        finished = false
        failed = false
        waiting = false
        __lastProgress = -1
        __quietSeconds = 0
        quietTimer.stop()
        closeTimer.stop()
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

    // An upload's report: -2 nothing could be uploaded, -1 the upload ended
    // without all its data, 1 done, anything else the share uploaded so far.
    function uploadProgress(text, progress, speed) {
        if (progress === -2) {
            // No device online: the finished state, but showing nothing done.
            finishedLabelText = qsTr("Failed.")
            content = text
            timedClose(2000)
            percentage = "0%"
            circle.value = 0
            return
        }
        if (progress === -1) {
            uploadFailed(text)
            return
        }
        // A failure stays until it has been read.
        if (failed)
            return
        if (progress === 1) {
            quietTimer.stop()
            waiting = false
            title = qsTr("Upload done")
            __endTitle = true
            timedClose(2000)
            return
        }
        title = text
        percentage = Math.floor(progress * 100) + "%"
        circle.indeterminate = false
        circle.value = progress
        if (progress !== __lastProgress) {
            __lastProgress = progress
            heardFromDevice()
        }
        if (!waiting)
            content = qsTr("Speed: ") + commonScripts.toFormattedKilobytesString(speed)
        if (visible && !quietTimer.running)
            quietTimer.start()
    }

    // Ends the dialog on a failed upload: what failed (the controller's
    // text), that the device still holds its data, and a way to try again.
    function uploadFailed(text) {
        quietTimer.stop()
        closeTimer.stop()
        waiting = false
        finished = true
        failed = true
        title = qsTr("Upload failed")
        __endTitle = true
        label = text
        content = qsTr("The device keeps its data: nothing was deleted on it. "
                       + "Connect the device and try again.")
        circle.indeterminate = false
        hasActions = true
        negativeButtonText = qsTr("Close")
        negativeButtonEnabled = true
    }

    function retry() {
        reset()
        title = qsTr("Uploading")
        __endTitle = false
        retryRequested()
    }

    function heardFromDevice() {
        __quietSeconds = 0
        if (quietTimer.running)
            quietTimer.restart()
        if (waiting) {
            waiting = false
            label = activeLabelText
        }
    }

    // Counts the seconds without new progress while an upload runs; the
    // transfer asks the device again only after its retry time, so a lost
    // answer would otherwise show a frozen percentage and an old speed.
    Timer {
        id: quietTimer
        objectName: "dialogIOQuietTimer"
        interval: 1000
        repeat: true
        onTriggered: {
            dialog.__quietSeconds += 1
            if (dialog.__quietSeconds < dialog.waitingAfterSeconds)
                return
            dialog.waiting = true
            taskProgressLabel.text = qsTr("Waiting for the device")
            taskProgressContent.text = qsTr("No data from the device for %1 s. It will be asked again.")
                .arg(dialog.__quietSeconds)
        }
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
            // A failure's text names devices and folders: it wraps.
            wrapMode: Text.Wrap
            width: Units.dp(300)
        }
        Label {
            id: taskProgressContent
            objectName: "taskProgressContent"
            wrapMode: Text.Wrap
            width: Units.dp(300)
        }
        // The circle, and beside it "Try again" of a failed upload: the
        // dialog keeps the height it opened with.
        Item {
            width: Units.dp(300)
            height: taskProgressCircle.height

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
            Button {
                objectName: "dialogRetryButton"
                anchors.left: parent.left
                anchors.verticalCenter: parent.verticalCenter
                visible: dialog.failed && dialog.showActions
                text: dialog.retryButtonText
                elevation: 1
                onClicked: dialog.retry()
            }
        }
    }
}
