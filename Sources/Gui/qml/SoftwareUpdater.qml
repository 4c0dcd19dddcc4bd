import QtQuick 2.15
import QtQuick.Layouts 1.15
import QtQuick.Dialogs 1.3 as FileDialogs
import Material 0.3
import "Utilities"

// Updates of this application and of the sensors' firmware. The firmware
// updater works only while this screen is open.
Dialog {
    id: dialog
    objectName: "softwareUpdater"

    property bool showQueltoteUpdate: true
    property bool expertMode: false
    property bool applicationPart: false
    property bool updating: false
    property bool closeEnabled: true
    property string closeText: qsTr("Close")
    property string statusText: ""
    property string countText: "0"
    property bool updateEnabled: false
    property bool manualEnabled: true
    // The last run ended failed: its end comes as progress 1 like a success.
    // The text stays until the next run; the poll's recount keeps only
    // the count and the "Update" button up to date meanwhile.
    property bool runFailed: false
    property string updaterStateText: ""
    // A device update that reports no progress for this long is taken as
    // stuck: the screen can be closed again (which ends the updater's run).
    property int stallTimeoutMs: 120000
    // The self-updater; absent where a window is loaded without it.
    readonly property var host: typeof hostUpdater !== "undefined" ? hostUpdater : null
    readonly property bool hostOutdated: host !== null && host.isOutdated === true
    readonly property int hostState: host !== null ? host.updaterState : 0
    // Why the self-update was refused (a file whose signature does not match,
    // an insecure address, an archive over its bounds); empty otherwise.
    readonly property string hostRefusal: host !== null && host.refusalReason ? String(host.refusalReason) : ""

    readonly property var stateTexts: [
        qsTr("Idle"), qsTr("Checking for updates..."), qsTr("Ready to download"), qsTr("Downloading update..."),
        qsTr("Extracting update..."), qsTr("Ready to install"), qsTr("Starting updater..."),
        qsTr("Waiting for updater..."), qsTr("Updating and restarting..."), qsTr("Update refused")
    ]
    // The self-updater's states that wait for the user.
    readonly property int waitingToDownload: 2
    readonly property int waitingStartUpdate: 5

    title: qsTr("Software Updater")
    positiveButtonText: closeText
    positiveButtonEnabled: closeEnabled
    negativeButtonText: ""
    dismissOnTap: false

    function refreshUpdaterState() {
        var state = host !== null ? host.updaterState : 0
        updaterStateText = state >= 0 && state < stateTexts.length ? stateTexts[state] : ""
        console.log("QML updater is in state: " + state)
    }

    function beginDeviceUpdate() {
        statusText = qsTr("Entering update mode...")
        updating = true
        updateEnabled = false
        manualEnabled = false
        closeEnabled = false
        runFailed = false
        busyHolder.visible = true
        circle.indeterminate = true
        percentage.text = ""
        stallTimer.restart()
    }

    // Why the firmware updater refused the server's image; empty otherwise
    // (and where a window is loaded with an updater that has no such text).
    function firmwareRefusal() {
        return fwUpdater.refusalReason ? String(fwUpdater.refusalReason) : ""
    }

    function onUpdatableDevices(count, revision) {
        countText = String(count)
        busyHolder.visible = false
        updateEnabled = count !== 0
        if (runFailed)
            return
        if (count === 0 && firmwareRefusal() !== "") {
            statusText = firmwareRefusal()
        } else if (count === 0) {
            if (revision === "0")
                statusText = qsTr("No update found")
            else if (revision === "NONE")
                statusText = qsTr("Unsupported device type")
            else
                statusText = qsTr("Up-to-date")
        } else {
            statusText = qsTr("Update available") + " (" + revision + ")"
        }
    }

    function onProgressFwUpdate(text, progress, devices) {
        var rounded = Math.round(progress * 100) / 100
        if (updating)
            stallTimer.restart()
        if (rounded === 1) {
            runFailed = fwUpdater.lastRunFailed === true
            statusText = !runFailed ? qsTr("Successfully updated.")
                       : firmwareRefusal() !== "" ? firmwareRefusal() : qsTr("Update failed.")
            closeEnabled = true
            closeText = runFailed ? qsTr("Close") : qsTr("Done")
            busyHolder.visible = false
            manualEnabled = true
            updating = false
            stallTimer.stop()
        } else if (rounded === 0.99) {
            busyHolder.visible = true
            circle.indeterminate = false
            circle.value = 1
            percentage.text = ""
            statusText = qsTr("Starting up. Please wait...")
        } else {
            busyHolder.visible = true
            circle.indeterminate = false
            circle.value = progress
            percentage.text = Math.round(progress * 100) + "%"
            statusText = qsTr("Updating. Please wait...")
        }
    }

    function startManualUpdate() {
        fwUpdater.setAutomatic(false)
        beginDeviceUpdate()
        fwUpdater.start()
    }

    function manualFileChosen(url) {
        // The updater checks the file; a refused one starts nothing. A file
        // without the maker's signature is flashed only if the user says so.
        if (fwUpdater.setManualUpdateFile(String(url))) {
            startManualUpdate()
            return true
        }
        if (fwUpdater.unsignedManualFile && String(fwUpdater.unsignedManualFile) === String(url)) {
            unsignedFileDialog.fileUrl = String(url)
            unsignedFileDialog.show()
        }
        return false
    }

    onAboutToShow: {
        busyHolder.visible = true
        circle.indeterminate = true
        circle.value = 0
        percentage.text = ""
        statusText = qsTr("Checking for updates...")
        countText = "0"
        closeText = qsTr("Close")
        closeEnabled = true
        updating = false
        runFailed = false
        updateEnabled = false
        manualEnabled = true
        stallTimer.stop()
        applicationPart = String(helper.getSetting("Updater/UpdaterActive")) === "true"
        refreshUpdaterState()
        fwUpdater.setEnabled(true)
        fwUpdater.downloadLatestFirmware()
        if (applicationPart)
            hostUpdater.checkForUpdate()
    }
    onAccepted: {
        stallTimer.stop()
        updating = false
        fwUpdater.setEnabled(false)
    }

    Timer {
        id: stallTimer
        interval: dialog.stallTimeoutMs
        repeat: false
        onTriggered: {
            console.log("No firmware update progress for " + dialog.stallTimeoutMs + " ms: the screen may be closed")
            dialog.closeEnabled = true
            dialog.manualEnabled = true
        }
    }

    Connections {
        target: notificationHub
        function onUpdatableDevices(devices, newFirmwareRevision) {
            dialog.onUpdatableDevices(devices, newFirmwareRevision)
        }
        function onProgressFwUpdate(info, progress, devices) {
            dialog.onProgressFwUpdate(info, progress, devices)
        }
    }

    Connections {
        target: dialog.host
        function onUpdaterStateChanged() {
            dialog.refreshUpdaterState()
        }
        function onSoftwareVersionsChanged() {
            versions.json = hostUpdater.getSoftwareVersionsString()
        }
    }

    // The available versions (roles BuildDate and ReleaseNotes); not shown.
    JSONListModel {
        id: versions
        objectName: "softwareVersions"
    }

    // A fixed width in pixels: a width that follows the content or the
    // interface scale feeds back into the dialog's own size binding.
    Item {
        implicitWidth: 440
        implicitHeight: updaterContent.implicitHeight
        ColumnLayout {
            id: updaterContent
            width: parent.width
            spacing: Units.dp(12)

            ColumnLayout {
                objectName: "applicationPart"
                visible: dialog.applicationPart
                Layout.fillWidth: true
                spacing: Units.dp(4)

                Label {
                    text: helper.nameHostSoftware()
                    style: "title"
                }
                Label {
                    objectName: "appUpToDate"
                    visible: !dialog.hostOutdated && dialog.hostRefusal === ""
                    text: qsTr("Version is up-to-date")
                }
                Label {
                    objectName: "appUpdateRefusal"
                    visible: dialog.hostRefusal !== ""
                    Layout.preferredWidth: Units.dp(400)
                    wrapMode: Text.Wrap
                    color: Theme.light.subTextColor
                    text: dialog.hostRefusal
                }
                GridLayout {
                    visible: dialog.hostOutdated
                    columns: 2
                    Label {
                        text: qsTr("Update:")
                        style: "body2"
                    }
                    Label {
                        objectName: "appNewestBuild"
                        text: dialog.host !== null ? dialog.host.newestBuild : ""
                    }
                    Label {
                        text: qsTr("Status:")
                        style: "body2"
                    }
                    Label {
                        objectName: "appUpdaterState"
                        text: dialog.updaterStateText
                    }
                }
                Button {
                    objectName: "appUpdateButton"
                    visible: dialog.hostOutdated
                    readonly property int state: dialog.hostState
                    text: state === dialog.waitingToDownload ? qsTr("Download")
                        : state === dialog.waitingStartUpdate ? qsTr("Start Update") : qsTr("Please Wait...")
                    enabled: state === dialog.waitingToDownload || state === dialog.waitingStartUpdate
                    onClicked: {
                        if (state === dialog.waitingToDownload)
                            hostUpdater.startDownloadUpdate()
                        else if (state === dialog.waitingStartUpdate)
                            hostUpdater.launchUpdate()
                    }
                }
            }

            ColumnLayout {
                objectName: "devicePart"
                visible: dialog.showQueltoteUpdate
                Layout.fillWidth: true
                spacing: Units.dp(8)

                Label {
                    text: qsTr("Quelto Sensor Firmware")
                    style: "title"
                }
                RowLayout {
                    spacing: Units.dp(12)
                    // Hidden with the circle, so that the status takes its place
                    // instead of leaving an empty square.
                    Item {
                        id: busyHolder
                        Layout.preferredWidth: Units.dp(48)
                        Layout.preferredHeight: Units.dp(48)
                        ProgressCircle {
                            id: circle
                            objectName: "updateCircle"
                            anchors.fill: parent
                        }
                        Label {
                            id: percentage
                            objectName: "updatePercentage"
                            anchors.centerIn: parent
                            style: "caption"
                        }
                    }
                    ColumnLayout {
                        Layout.fillWidth: true
                        Label {
                            objectName: "updateStatus"
                            Layout.preferredWidth: Units.dp(320)
                            wrapMode: Text.Wrap
                            text: dialog.statusText
                        }
                        RowLayout {
                            Label {
                                text: qsTr("Devices:")
                                style: "body2"
                            }
                            Label {
                                objectName: "updateCount"
                                text: dialog.countText
                            }
                        }
                    }
                }
                RowLayout {
                    spacing: Units.dp(8)
                    Button {
                        objectName: "updateButton"
                        text: qsTr("Update")
                        enabled: dialog.updateEnabled
                        onClicked: {
                            fwUpdater.setAutomatic(true)
                            dialog.beginDeviceUpdate()
                            fwUpdater.start()
                        }
                    }
                    Button {
                        objectName: "manualUpdateButton"
                        text: qsTr("Manual update")
                        visible: dialog.expertMode
                        enabled: dialog.manualEnabled
                        onClicked: firmwareChooser.open()
                    }
                }
            }
        }
    }

    Dialog {
        id: unsignedFileDialog
        objectName: "unsignedFirmwareDialog"
        property string fileUrl: ""
        title: qsTr("Unsigned firmware")
        text: qsTr("This file is not signed by the maker. Flash it anyway?")
        positiveButtonText: qsTr("Flash anyway")
        negativeButtonText: qsTr("Cancel")
        dismissOnTap: false
        onAccepted: {
            if (fwUpdater.confirmUnsignedManualFile(fileUrl))
                dialog.startManualUpdate()
        }
    }

    FileDialogs.FileDialog {
        id: firmwareChooser
        objectName: "firmwareChooser"
        title: qsTr("Choose Firmware update file")
        selectMultiple: false
        nameFilters: [qsTr("Quelto firmware files (*.bin)"), qsTr("All files (*)")]
        folder: {
            var path = String(helper.getLastManualFirmwarePath())
            return path === "" || path.indexOf("file:") === 0 ? path : "file://" + path
        }
        onAccepted: dialog.manualFileChosen(fileUrl)
    }
}
