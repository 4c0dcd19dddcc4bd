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

    // Paddings in the interface's scale, as the style's own.
    padding: Units.dp(24)
    topPadding: Units.dp(20)

    // The title in the interface's scale (the style's own is a fixed 16 px).
    // Its width is measured apart: an eliding text in the header loops with
    // the dialog's width.
    header: Item {
        visible: dialog.title !== ""
        implicitWidth: Math.ceil(titleMeasure.advanceWidth) + 1 + 2 * Units.dp(24)
        implicitHeight: titleLabel.implicitHeight + Units.dp(24)

        TextMetrics {
            id: titleMeasure
            font: titleLabel.font
            text: dialog.title
        }
        Label {
            id: titleLabel
            objectName: "dialogTitle"
            x: Units.dp(24)
            y: Units.dp(24)
            width: parent.width - 2 * Units.dp(24)
            text: dialog.title
            elide: Label.ElideRight
            style: "dialog"
            font.weight: Font.Bold
        }
    }

    // A long text wraps at a readable measure (560 dp) instead of spreading
    // across the window on one line; a narrower window narrows it further.
    readonly property real __textWidth: Math.min(Math.ceil(textMeasure.advanceWidth) + 1, Units.dp(560))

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

        // The text stands in an item of its own: a layout that reads a
        // wrapping text's size loops (the size changes as it is laid out).
        Item {
            Layout.fillWidth: true
            Layout.maximumWidth: dialog.__textWidth
            implicitWidth: dialog.__textWidth
            implicitHeight: wrapped.implicitHeight
            visible: dialog.text !== ""

            // The text's height at the width the dialog gives it, measured
            // apart from the laid-out text. That width is worked out from the
            // window, as the dialog's own width is, never read from the
            // dialog: its height would feed back into the dialog's width.
            Text {
                id: wrapped
                visible: false
                width: Math.min(dialog.__textWidth,
                                dialog.parent ? dialog.parent.width - Units.dp(32) - dialog.leftPadding
                                                - dialog.rightPadding : dialog.__textWidth)
                font: dialogText.font
                text: dialog.text
                wrapMode: Text.Wrap
            }

            Label {
                id: dialogText
                objectName: "dialogText"
                width: parent.width
                text: dialog.text
                wrapMode: Text.Wrap
                color: Theme.light.subTextColor
                style: "subheading"
            }
        }
        TextMetrics {
            id: textMeasure
            font: dialogText.font
            text: dialog.text
        }

        ColumnLayout {
            id: content
            Layout.fillWidth: true
            Layout.fillHeight: true
        }
    }

    // The buttons in a row of their own, right-aligned. Not a layout: a
    // layout works out its size only when it is read, and the dialog's width
    // reads it; a button whose text had changed (an upload dialog's "Abort"
    // becoming "Close") then changed the footer's width while the dialog's
    // width was being worked out (a binding loop on the dialog's width).
    footer: Item {
        visible: dialog.hasActions && (dialog.positiveButtonText !== "" || dialog.negativeButtonText !== "")
        implicitWidth: buttonRow.implicitWidth
        implicitHeight: buttonRow.implicitHeight

        Row {
            id: buttonRow
            anchors.right: parent.right
            spacing: Units.dp(8)
            rightPadding: Units.dp(8)
            bottomPadding: Units.dp(8)

            Button {
                id: negative
                objectName: "dialogNegativeButton"
                visible: dialog.negativeButtonText !== ""
                enabled: dialog.negativeButtonEnabled
                text: dialog.negativeButtonText
                onClicked: dialog.reject()
            }
            Button {
                id: positive
                objectName: "dialogPositiveButton"
                visible: dialog.positiveButtonText !== ""
                enabled: dialog.positiveButtonEnabled
                text: dialog.positiveButtonText
                onClicked: dialog.accept()
            }
        }
    }
}
