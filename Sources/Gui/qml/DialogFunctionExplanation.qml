import QtQuick 2.15
import Material 0.3

// Explains something to the user: a title and a text, or the caller's own
// content in place of the text; only a "Close" button.
Dialog {
    id: dialog
    objectName: "dialogExplanation"

    property string explanationText
    property alias customContent: custom.data

    text: custom.children.length === 0 ? explanationText : ""
    positiveButtonText: qsTr("Close")
    negativeButtonText: ""

    Item {
        id: custom
        implicitWidth: childrenRect.width
        implicitHeight: childrenRect.height
    }
}
