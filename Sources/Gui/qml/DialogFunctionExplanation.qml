import QtQuick 2.15
import Material 0.3

// Explains something to the user: a title and a text, or the caller's own
// content in place of the text; only a "Close" button.
Dialog {
    id: dialog
    objectName: "dialogExplanation"

    property string explanationText
    property alias customContent: custom.data

    positiveButtonText: qsTr("Close")
    negativeButtonText: ""

    Label {
        objectName: "explanationText"
        text: dialog.explanationText
        visible: custom.children.length === 0
        wrapMode: Text.Wrap
        width: Math.min(implicitWidth, 400)
    }
    Item {
        id: custom
        implicitWidth: childrenRect.width
        implicitHeight: childrenRect.height
    }
}
