import QtQuick 2.15
import QtQuick.Controls 2.15 as QQC
import QtQuick.Controls.Material 2.15

// A text field whose placeholder moves above the text as a label once the
// field has text or focus (`floatingLabel`), with a helper text below and a
// character counter when `characterLimit` is set.
FocusScope {
    id: field

    property alias text: input.text
    property string placeholderText
    property bool floatingLabel: false
    property string helperText
    property bool hasError: characterLimit > 0 && input.length > characterLimit
    property int characterLimit: 0
    property alias echoMode: input.echoMode
    property alias inputMask: input.inputMask
    property alias validator: input.validator
    property alias readOnly: input.readOnly
    property alias maximumLength: input.maximumLength
    property alias inputMethodHints: input.inputMethodHints
    property alias horizontalAlignment: input.horizontalAlignment
    property alias font: input.font
    property alias acceptableInput: input.acceptableInput
    property alias length: input.length
    property color color: Theme.accentColor
    readonly property color __lineColor: hasError ? "#D32F2F" : color
    readonly property bool __labelUp: floatingLabel && (input.text !== "" || input.activeFocus)

    signal accepted
    signal editingFinished

    function selectAll() {
        input.selectAll()
    }

    implicitWidth: Units.dp(200)
    implicitHeight: input.implicitHeight + (floatingLabel ? Units.dp(16) : 0) + (helper.visible ? helper.implicitHeight : 0)
    activeFocusOnTab: true

    Label {
        id: floating
        visible: field.__labelUp
        text: field.placeholderText
        style: "caption"
        color: input.activeFocus ? field.__lineColor : Theme.light.subTextColor
        anchors.left: parent.left
        anchors.top: parent.top
    }

    QQC.TextField {
        id: input
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.top: parent.top
        anchors.topMargin: field.floatingLabel ? Units.dp(16) : 0
        focus: true
        font.pixelSize: Units.dp(16)
        placeholderText: field.__labelUp ? "" : field.placeholderText
        Material.accent: field.__lineColor
        onAccepted: field.accepted()
        onEditingFinished: field.editingFinished()
    }

    Label {
        id: helper
        visible: field.helperText !== "" || field.characterLimit > 0
        anchors.top: input.bottom
        anchors.left: parent.left
        anchors.right: parent.right
        style: "caption"
        color: field.hasError ? field.__lineColor : Theme.light.subTextColor
        text: field.helperText
        elide: Text.ElideRight

        Label {
            anchors.right: parent.right
            visible: field.characterLimit > 0
            style: "caption"
            color: parent.color
            text: input.length + " / " + field.characterLimit
        }
    }
}
