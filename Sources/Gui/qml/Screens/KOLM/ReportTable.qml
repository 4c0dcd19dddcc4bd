import QtQuick 2.15
import QtQuick.Layouts 1.15
import Material 0.3

// A titled table of texts: a header row and one row per entry.
ColumnLayout {
    id: table

    property string title
    property var columns: []
    property var rows: []

    spacing: Units.dp(2)

    Label {
        text: table.title
        style: "title"
        color: Theme.accentColor
    }
    GridLayout {
        Layout.fillWidth: true
        columns: Math.max(1, table.columns.length)
        columnSpacing: Units.dp(16)
        rowSpacing: Units.dp(2)
        Repeater {
            model: table.columns
            Label {
                Layout.fillWidth: index === 0
                text: modelData
                font.bold: true
            }
        }
        Repeater {
            model: table.rows.length * table.columns.length
            Label {
                readonly property int row: Math.floor(index / table.columns.length)
                readonly property int column: index % table.columns.length
                Layout.fillWidth: column === 0
                text: table.rows[row] !== undefined && table.rows[row][column] !== undefined
                      ? String(table.rows[row][column]) : ""
            }
        }
    }
}
