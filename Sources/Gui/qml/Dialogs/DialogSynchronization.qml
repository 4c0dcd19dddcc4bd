import QtQuick 2.15
import QtQuick.Layouts 1.15
import Material 0.3

// The cloud synchronisation's state, and a button to start one.
Dialog {
    id: dialog
    objectName: "synchronizationDialog"

    readonly property string stateText: cloudSync && typeof cloudSync.stateString === "string" ? cloudSync.stateString : ""
    // A synchronisation runs while its state says so.
    readonly property bool syncRunning: stateText.indexOf("Sync:") >= 0

    title: qsTr("Quelto Cloud Sync")
    positiveButtonText: qsTr("Done")
    negativeButtonText: ""

    // A fixed width in pixels: a width that follows the content or the
    // interface scale feeds back into the dialog's own size binding.
    Item {
        implicitWidth: 360
        implicitHeight: syncContent.implicitHeight
        ColumnLayout {
            id: syncContent
            width: parent.width
            spacing: Units.dp(8)

            RowLayout {
                spacing: Units.dp(8)
                Label {
                    text: qsTr("Status:")
                    style: "body2"
                }
                Label {
                    objectName: "syncState"
                    Layout.maximumWidth: Units.dp(300)
                    elide: Text.ElideRight
                    text: dialog.stateText
                }
            }

            RowLayout {
                objectName: "syncIdle"
                visible: !dialog.syncRunning
                spacing: Units.dp(8)
                IconButton {
                    objectName: "syncButton"
                    iconName: "notification/sync"
                    onClicked: cloudSync.autoSync()
                }
                Label {
                    text: qsTr("Synchronize")
                }
            }

            RowLayout {
                objectName: "syncBusy"
                visible: dialog.syncRunning
                spacing: Units.dp(8)
                ProgressCircle {
                    Layout.preferredWidth: Units.dp(24)
                    Layout.preferredHeight: Units.dp(24)
                    indeterminate: true
                }
                Label {
                    text: qsTr("Please wait...")
                }
            }
        }
    }
}
