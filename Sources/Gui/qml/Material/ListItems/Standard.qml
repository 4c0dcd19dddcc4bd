import QtQuick 2.15
import QtQuick.Layouts 1.15
import Material 0.3

// A list row: an icon (or any `action` item) on the left, the text, an
// optional value text and any `secondaryItem` on the right.
Rectangle {
    id: row

    property alias text: label.text
    property string subText
    property int maximumLineCount: 1
    property string iconName
    property Item action: null
    property Item secondaryItem: null
    property string valueText
    property bool selected: false
    property bool interactive: true
    property color textColor: Theme.light.textColor
    property string textStyle: "subheading"

    signal clicked
    signal pressAndHold

    implicitWidth: Units.dp(300)
    implicitHeight: subText !== "" ? Units.dp(72) : Units.dp(48)
    color: selected ? Theme.alpha(Theme.accentColor, 0.12) : (mouse.pressed ? Theme.light.dividerColor : "transparent")

    onActionChanged: {
        if (action)
            action.parent = leftHolder
    }
    onSecondaryItemChanged: {
        if (secondaryItem)
            secondaryItem.parent = rightHolder
    }

    MouseArea {
        id: mouse
        anchors.fill: parent
        enabled: row.interactive
        onClicked: row.clicked()
        onPressAndHold: row.pressAndHold()
    }

    RowLayout {
        anchors.fill: parent
        anchors.leftMargin: Units.dp(16)
        anchors.rightMargin: Units.dp(16)
        spacing: Units.dp(16)

        Item {
            id: leftHolder
            visible: row.action !== null || row.iconName !== ""
            Layout.preferredWidth: row.action ? row.action.width : Units.dp(24)
            Layout.preferredHeight: row.action ? row.action.height : Units.dp(24)

            Icon {
                anchors.centerIn: parent
                visible: row.action === null && row.iconName !== ""
                name: row.action === null ? row.iconName : ""
                color: row.selected ? Theme.accentColor : Theme.light.iconColor
            }
        }

        ColumnLayout {
            Layout.fillWidth: true
            spacing: Units.dp(2)

            Label {
                id: label
                Layout.fillWidth: true
                style: row.textStyle
                color: row.selected ? Theme.accentColor : row.textColor
                elide: Text.ElideRight
            }
            Label {
                Layout.fillWidth: true
                visible: row.subText !== ""
                text: row.subText
                style: "body1"
                color: Theme.light.subTextColor
                wrapMode: Text.Wrap
                maximumLineCount: row.maximumLineCount
                elide: Text.ElideRight
            }
        }

        Label {
            visible: row.valueText !== ""
            text: row.valueText
            color: Theme.light.subTextColor
        }

        Item {
            id: rightHolder
            visible: row.secondaryItem !== null
            Layout.preferredWidth: row.secondaryItem ? row.secondaryItem.width : 0
            Layout.preferredHeight: row.secondaryItem ? row.secondaryItem.height : 0
        }
    }
}
