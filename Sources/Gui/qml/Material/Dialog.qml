import QtQuick 2.15
import QtQuick.Controls 2.15 as QQC
import QtQuick.Layouts 1.15

// A modal dialog with a title, an optional text, its own content and a
// positive and a negative button. An empty button text hides that button.
// A tap outside (or Escape) closes it like the negative button, unless
// `dismissOnTap` is false (every dialog that carries state switches it off).
// Closing it from code (`close()`) is no answer and emits neither signal, so
// a progress dialog closed by its timer does not look like "Abort".
QQC.Dialog {
    id: dialog

    property string text
    property string positiveButtonText: qsTr("Ok")
    property string negativeButtonText: qsTr("Cancel")
    property bool positiveButtonEnabled: true
    property bool negativeButtonEnabled: true
    property bool hasActions: true
    property bool dismissOnTap: true
    readonly property alias positiveButton: positive
    readonly property alias negativeButton: negative
    default property alias dialogContent: content.data

    property bool __answered: false

    function show() {
        open()
    }

    function close() {
        __answered = true
        visible = false
    }

    parent: QQC.Overlay.overlay
    x: parent ? Math.round((parent.width - width) / 2) : 0
    y: parent ? Math.round((parent.height - height) / 2) : 0
    modal: true
    focus: true
    width: Math.min(Math.max(implicitWidth, Units.dp(300)), parent ? parent.width - Units.dp(32) : Units.dp(600))
    closePolicy: dismissOnTap ? (QQC.Popup.CloseOnPressOutside | QQC.Popup.CloseOnEscape) : QQC.Popup.NoAutoClose

    onAboutToShow: __answered = false
    onAccepted: __answered = true
    onRejected: __answered = true
    // Closed by the user without a button (a tap outside, Escape): a "no".
    onClosed: {
        if (!__answered)
            reject()
    }

    contentItem: ColumnLayout {
        spacing: Units.dp(16)

        Label {
            Layout.fillWidth: true
            visible: dialog.text !== ""
            text: dialog.text
            wrapMode: Text.Wrap
            color: Theme.light.subTextColor
            style: "subheading"
        }

        ColumnLayout {
            id: content
            Layout.fillWidth: true
            Layout.fillHeight: true
        }
    }

    footer: RowLayout {
        visible: dialog.hasActions && (dialog.positiveButtonText !== "" || dialog.negativeButtonText !== "")
        spacing: Units.dp(8)

        Item {
            Layout.fillWidth: true
        }
        Button {
            id: negative
            objectName: "dialogNegativeButton"
            Layout.bottomMargin: Units.dp(8)
            visible: dialog.negativeButtonText !== ""
            enabled: dialog.negativeButtonEnabled
            text: dialog.negativeButtonText
            onClicked: dialog.reject()
        }
        Button {
            id: positive
            objectName: "dialogPositiveButton"
            Layout.bottomMargin: Units.dp(8)
            Layout.rightMargin: Units.dp(8)
            visible: dialog.positiveButtonText !== ""
            enabled: dialog.positiveButtonEnabled
            text: dialog.positiveButtonText
            onClicked: dialog.accept()
        }
    }
}
