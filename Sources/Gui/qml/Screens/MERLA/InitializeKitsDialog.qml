import QtQuick 2.15
import QtQuick.Layouts 1.15
import Material 0.3
import "../../Components"
import "MerlaMeasurement.js" as Calc

// "Initialize Kits": when the kits will start and for how long, how many are
// ready and how much memory they have left. A low memory offers to delete
// the old data on the kits' devices first; the dialog shows the outcome of
// those erases, not just the passing of time.
Dialog {
    id: dialog
    objectName: "initializeKitsDialog"

    property date plannedStart: new Date()
    property date plannedStop: new Date()
    property int kitsReady: 0
    property int kitsInMeasurement: 0
    property int fullestMemory: 0
    // The kit model whose kits' devices the deletion erases.
    property var kits: kitInMeasurementModel
    // How long the bar runs while the devices erase.
    property int deletionBarTime: 8000
    // Each device's erase gives up after this long without an answer.
    property int eraseTimeout: 60000

    property bool immediately: false
    property int secondsToStart: 0
    property int duration: 0
    // "idle", "running", "done", "failed"
    property string deletion: "idle"
    readonly property bool offersDeletion: Calc.offersMemoryDeletion(fullestMemory)

    // A fixed width: the wrapped texts would otherwise size the dialog that
    // sizes them.
    width: Math.min(Units.dp(440), parent ? parent.width - Units.dp(32) : Units.dp(440))
    title: qsTr("Initialize Kits")
    positiveButtonText: qsTr("Initialize ") + kitsReady + qsTr(" Kits")
    negativeButtonText: qsTr("Cancel")
    positiveButtonEnabled: duration > 0 && kitsReady > 0 && deletion !== "running"
    negativeButtonEnabled: deletion !== "running"
    dismissOnTap: false

    function computeWindow() {
        var w = Calc.initializationWindow(plannedStart, plannedStop, new Date())
        immediately = w.immediately
        secondsToStart = w.secondsToStart
        duration = w.duration
    }

    // Filled before it shows: texts changing while the popup lays itself
    // out made its height loop.
    function openNow() {
        computeWindow()
        if (deletion !== "running")
            deletion = "idle"
        show()
    }

    // The serials of the devices of every kit in the model.
    function kitSerials() {
        var serials = []
        for (var i = 0; i < serialSource.count; ++i) {
            var kit = serialSource.objectAt(i)
            if (kit === null)
                continue
            if (kit.hip !== "")
                serials.push(kit.hip)
            if (kit.backpack !== "")
                serials.push(kit.backpack)
        }
        return serials
    }

    property Instantiator serialSource: Instantiator {
        id: serialSource
        model: dialog.kits
        delegate: QtObject {
            readonly property string hip: model.KitHipDevice === undefined ? "" : model.KitHipDevice
            readonly property string backpack: model.KitBackpackDevice === undefined ? "" : model.KitBackpackDevice
        }
    }

    property var __watches: []
    property int __pending: 0
    property bool __failed: false

    function deleteOldData() {
        var serials = kitSerials()
        deletion = "running"
        __failed = false
        __pending = serials.length
        for (var i = 0; i < __watches.length; ++i)
            __watches[i].destroy()
        __watches = []
        deletionBar.value = 0
        barAnimation.restart()
        for (var j = 0; j < serials.length; ++j) {
            var watch = watchComponent.createObject(dialog, { "serial": serials[j], "outcomeTimeout": eraseTimeout })
            watch.finished.connect(eraseConcluded)
            __watches.push(watch)
        }
        for (var k = 0; k < __watches.length; ++k)
            __watches[k].start()
        if (serials.length === 0)
            concludeDeletion()
    }

    function eraseConcluded(success) {
        if (!success)
            __failed = true
        __pending -= 1
        if (__pending <= 0)
            concludeDeletion()
    }

    function concludeDeletion() {
        barAnimation.stop()
        deletion = __failed ? "failed" : "done"
        console.log(__failed ? "deleting old data on kits failed" : "deleted old data on kits")
    }

    property Component watchComponent: Component {
        id: watchComponent
        DeviceEraseWatch {}
    }

    ColumnLayout {
        Layout.fillWidth: true
        spacing: Units.dp(12)

        Grid {
            columns: 2
            columnSpacing: Units.dp(16)
            rowSpacing: Units.dp(8)

            Label {
                text: qsTr("Start in:")
                style: "body2"
            }
            Label {
                objectName: "startInText"
                text: dialog.immediately ? qsTr("Immediately") : commonScripts.secsToTimeString(dialog.secondsToStart, 2)
            }
            Label {
                text: qsTr("Duration:")
                style: "body2"
            }
            Label {
                id: durationText
                objectName: "durationText"
                width: Units.dp(260)
                wrapMode: Text.Wrap
                color: dialog.duration > 0 ? Theme.light.textColor : "red"
                text: dialog.duration > 0 ? commonScripts.secsToTimeString(dialog.duration, 2)
                                          : qsTr("Measurement stop time before start time, please adjust accordingly!")
            }
            Label {
                text: qsTr("Kits to initialize:")
                style: "body2"
            }
            Label {
                objectName: "kitsToInitializeText"
                color: dialog.kitsReady > 0 ? Theme.light.textColor : "red"
                text: dialog.kitsReady + qsTr(" of ") + dialog.kitsInMeasurement + qsTr(" Kits in measurement")
            }
            Label {
                text: qsTr("Memory:")
                style: "body2"
            }
            Label {
                objectName: "memoryText"
                text: (100 - dialog.fullestMemory) + "% " + qsTr("avaliable")
            }
        }

        ColumnLayout {
            objectName: "deletionBlock"
            visible: dialog.offersDeletion
            spacing: Units.dp(8)

            Item {
                Layout.preferredWidth: Units.dp(360)
                Layout.preferredHeight: deletionText.implicitHeight
                Label {
                    id: deletionText
                    objectName: "deletionText"
                    width: parent.width
                    wrapMode: Text.Wrap
                    color: dialog.deletion === "failed" ? "red" : Theme.light.textColor
                    text: {
                        switch (dialog.deletion) {
                        case "running":
                            return qsTr("Please wait...")
                        case "done":
                            return qsTr("Finished deleting old data on Kits.")
                        case "failed":
                            return qsTr("Deleting data failed.")
                        }
                        return qsTr("Your Kits have low available memory. It is advised to clean the memory before starting a new measurement.")
                    }
                }
            }
            ProgressBar {
                id: deletionBar
                objectName: "deletionBar"
                Layout.preferredWidth: Units.dp(360)
                visible: dialog.deletion === "running"
                minimumValue: 0
                maximumValue: 1
                NumberAnimation on value {
                    id: barAnimation
                    running: false
                    from: 0
                    to: 1
                    duration: dialog.deletionBarTime
                }
            }
            Button {
                objectName: "deleteButton"
                text: qsTr("Delete")
                enabled: dialog.deletion !== "running"
                onClicked: dialog.deleteOldData()
            }
        }
    }
}
