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
    // Why the last "Synchronize" started no run ("" when it did).
    property string refusal: ""
    // The last run's outcome; "" before the first run ends.
    readonly property string lastRunText: cloudSync && typeof cloudSync.lastSyncSummary === "string"
                                          ? cloudSync.lastSyncSummary : ""
    readonly property bool lastRunFailed: lastRunText !== "" && cloudSync.lastSyncHasFailures === true
    // The certificate the last run's TLS check refused (no "sha256": none).
    readonly property var refusedCertificate: cloudSync && cloudSync.lastRefusedCertificate
                                              ? cloudSync.lastRefusedCertificate : ({})
    readonly property string refusedSha256: refusedCertificate.sha256 !== undefined ? refusedCertificate.sha256 : ""
    // The fingerprint the user trusted here since the refusal.
    property string trustedSha256: ""

    onAboutToShow: refusal = ""

    function settingText(key, enciphered) {
        var value = enciphered ? helper.getSetting(key, true) : helper.getSetting(key)
        return value === undefined || value === null ? "" : String(value)
    }

    // Without a user name and a password a run cannot log in, and the
    // button did nothing the user could see: it says what is missing and
    // where it is entered.
    function synchronize() {
        if (settingText("CloudSync/User", false) === "" || settingText("CloudSync/Password", true) === "") {
            var action = typeof mainWindow !== "undefined" ? mainWindow.actionText("session") : ""
            refusal = qsTr("Synchronization needs your cloud user name and password. Enter them under \"%1\" in \"%2\" of the action bar, then synchronize again.")
                .arg(qsTr("Credentials")).arg(action !== "" ? action : qsTr("Profile"))
            return
        }
        refusal = ""
        cloudSync.autoSync()
    }

    title: qsTr("Quelto Cloud Sync")
    positiveButtonText: qsTr("Done")
    negativeButtonText: ""

    // A fixed width in pixels: a width that follows the content or the
    // interface scale feeds back into the dialog's own size binding.
    Item {
        implicitWidth: 360
        // A column, not a layout, holds the wrapping reason: it places its
        // items after the text is laid out, where a binding or a layout
        // reading the text's height while it wraps meets itself.
        implicitHeight: syncColumn.implicitHeight
        Column {
            id: syncColumn
            width: parent.width
            spacing: Units.dp(8)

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
                        onClicked: dialog.synchronize()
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

            Label {
                objectName: "syncLastRun"
                width: parent.width
                visible: dialog.lastRunText !== "" && !dialog.syncRunning
                text: dialog.lastRunText
                wrapMode: Text.WordWrap
                color: dialog.lastRunFailed ? "#d32f2f" : "#2e7d32"
            }

            // The server's certificate failed the TLS check: what it is, and
            // a way to trust exactly this one (never any certificate).
            Column {
                objectName: "certificateSection"
                width: parent.width
                spacing: Units.dp(4)
                visible: dialog.refusedSha256 !== "" && !dialog.syncRunning

                Label {
                    width: parent.width
                    style: "body2"
                    wrapMode: Text.WordWrap
                    text: dialog.refusedCertificate.replacesTrusted === true
                          ? qsTr("The server's certificate has changed since you trusted it. Do not trust the new one unless you know why it changed.")
                          : qsTr("The server's certificate is not trusted by this computer.")
                }
                Label {
                    width: parent.width
                    wrapMode: Text.WordWrap
                    text: qsTr("Subject: %1").arg(dialog.refusedCertificate.subject || "")
                }
                Label {
                    width: parent.width
                    wrapMode: Text.WordWrap
                    text: qsTr("Issued by: %1").arg(dialog.refusedCertificate.issuer || "")
                }
                Label {
                    width: parent.width
                    wrapMode: Text.WordWrap
                    text: qsTr("Valid from %1 to %2").arg(dialog.refusedCertificate.validFrom || "")
                                                     .arg(dialog.refusedCertificate.validTo || "")
                }
                Label {
                    width: parent.width
                    text: qsTr("SHA-256 fingerprint:")
                }
                Label {
                    objectName: "certificateFingerprint"
                    width: parent.width
                    wrapMode: Text.WrapAnywhere
                    font.family: "monospace"
                    text: dialog.refusedSha256
                }
                Label {
                    width: parent.width
                    wrapMode: Text.WordWrap
                    visible: dialog.trustedSha256 !== dialog.refusedSha256
                    text: qsTr("Trust it only when this fingerprint is the one your server's administrator gave you.")
                }
                Button {
                    objectName: "trustCertificateButton"
                    visible: dialog.trustedSha256 !== dialog.refusedSha256
                    text: qsTr("Trust this certificate")
                    onClicked: {
                        if (cloudSync.trustCertificate(dialog.refusedSha256))
                            dialog.trustedSha256 = dialog.refusedSha256
                    }
                }
                Label {
                    objectName: "certificateTrusted"
                    width: parent.width
                    wrapMode: Text.WordWrap
                    visible: dialog.trustedSha256 === dialog.refusedSha256
                    text: qsTr("This certificate is now trusted, and no other. Synchronize again to use it.")
                }
            }

            Label {
                objectName: "syncRefusal"
                width: parent.width
                visible: dialog.refusal !== ""
                text: dialog.refusal
                wrapMode: Text.WordWrap
                color: "#d32f2f"
            }
        }
    }
}
