import QtQuick 2.15
import QtQuick.Layouts 1.15
import Material 0.3

// The processing of a MERLA measurement's kits: how many are done, the kits
// in progress with their percentage and the time spent so far. "Abort" asks
// the processor controller to stop.
Dialog {
    id: dialog
    objectName: "dialogProcessing"

    property int kitsProcessed: 0
    property int kitsTotal: 0
    property var kitsInProgress: []
    property int seconds: 0
    property bool finished: false
    property string finishedText: qsTr("Finished.")

    title: qsTr("Processing")
    positiveButtonText: ""
    negativeButtonText: qsTr("Abort")
    dismissOnTap: false

    // Set by "Abort": the reopening that follows keeps what the dialog shows.
    property bool reopening: false

    onAboutToShow: {
        if (reopening) {
            reopening = false
            settleContent()
            return
        }
        finished = false
        finishedText = qsTr("Finished.")
        negativeButtonText = qsTr("Abort")
        negativeButtonEnabled = true
        kitsProcessed = 0
        kitsTotal = 0
        kitsInProgress = []
        seconds = 0
        circle.indeterminate = true
        circle.value = 0
        clock.restart()
        settleContent()
    }

    // A closed dialog is out of the window, so its layout is not brought up
    // to date when its lines change (a finished run's kits cleared, the time
    // line hidden). Opening would size the dialog on the old content height
    // and correct it while doing so, a binding loop. Asking the layout for
    // its height now updates it before the opening sizes the dialog.
    function settleContent() {
        return dialog.contentItem.implicitHeight
    }

    // The negative button aborts; the dialog stays, saying so, until the run
    // has ended. The button's own close follows this handler, so the dialog
    // opens again once that is done.
    onRejected: {
        if (finished)
            return
        negativeButtonText = qsTr("Aborting...")
        processorController.abortProcessing()
        reopening = true
        Qt.callLater(function () {
            if (reopening)
                dialog.open()
        })
    }

    function update(processed, total, states) {
        kitsProcessed = processed
        kitsTotal = total
        var list = []
        for (var i = 0; states !== undefined && states !== null && i < states.length; ++i)
            list.push({ name: states[i].KitName, percent: states[i].KitProcess })
        kitsInProgress = list
        if (total > 0 && processed >= total)
            clock.stop()
    }

    // The finished state with the message; closes itself 2000 ms later.
    function finish(text) {
        finished = true
        clock.stop()
        if (text !== undefined && text !== "")
            finishedText = text
        negativeButtonText = qsTr("Done")
        negativeButtonEnabled = false
        circle.indeterminate = false
        circle.value = 100
        closeTimer.restart()
    }

    Timer {
        id: clock
        objectName: "processingClock"
        interval: 1000
        repeat: true
        onTriggered: dialog.seconds += 1
    }

    Timer {
        id: closeTimer
        interval: 2000
        onTriggered: dialog.close()
    }

    ColumnLayout {
        spacing: Units.dp(8)

        RowLayout {
            spacing: Units.dp(16)
            ProgressCircle {
                id: circle
                objectName: "processingCircle"
                width: Units.dp(56)
                height: Units.dp(56)
                Layout.preferredWidth: Units.dp(56)
                Layout.preferredHeight: Units.dp(56)
                minimumValue: 0
                maximumValue: 100
                Label {
                    anchors.centerIn: parent
                    visible: dialog.finished
                    text: "100%"
                }
            }
            Label {
                objectName: "processingLabel"
                Layout.preferredWidth: Units.dp(260)
                wrapMode: Text.Wrap
                style: "subheading"
                text: dialog.finished ? dialog.finishedText : qsTr("Please wait...")
            }
        }
        Label {
            objectName: "processedText"
            text: qsTr("Processed ") + dialog.kitsProcessed + qsTr(" of ") + dialog.kitsTotal + qsTr(" Kits")
        }
        Repeater {
            model: dialog.kitsInProgress
            RowLayout {
                spacing: Units.dp(8)
                Label {
                    Layout.fillWidth: true
                    text: qsTr("Processing ") + modelData.name + "..."
                }
                Label {
                    text: modelData.percent + "%"
                }
            }
        }
        Label {
            objectName: "processingTime"
            visible: dialog.kitsTotal > 0
            text: qsTr("Processing time:") + " " + commonScripts.secsToTimeString(dialog.seconds, 3)
        }
    }
}
