import QtQuick 2.15
import QtQuick.Layouts 1.15
import Material 0.3

// A caption with a date or time and the button that edits it.
RowLayout {
    id: row

    property string caption
    property string value
    property string iconName
    property bool editable: true

    signal edit

    spacing: Units.dp(8)

    ColumnLayout {
        spacing: 0
        Label {
            text: row.caption
            style: "caption"
            color: Theme.light.subTextColor
        }
        Label {
            objectName: "value"
            text: row.value
            style: "subheading"
        }
    }
    IconButton {
        objectName: "editButton"
        visible: row.editable
        iconName: row.iconName
        onClicked: row.edit()
    }
}
