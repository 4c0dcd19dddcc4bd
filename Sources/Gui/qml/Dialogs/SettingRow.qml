import QtQuick 2.15
import QtQuick.Layouts 1.15
import "../Components"

// One settings row: caption and grey subtitle on the left, its control on
// the right.
RowLayout {
    id: row
    property alias maintext: caption.maintext
    property alias subtitled: caption.subtitled
    default property alias control: holder.data

    Layout.fillWidth: true
    spacing: 16

    LabelSubtitled {
        id: caption
        Layout.fillWidth: true
    }
    Item {
        id: holder
        Layout.preferredWidth: childrenRect.width
        Layout.preferredHeight: childrenRect.height
    }
}
