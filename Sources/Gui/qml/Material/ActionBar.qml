import QtQuick 2.15
import QtQuick.Controls 2.15 as QQC
import QtQuick.Controls.Material 2.15
import QtQuick.Layouts 1.15

// The bar at the top of a page: back action, title (or custom content), the
// first `maxActionCount` visible actions and an overflow menu for the rest.
QQC.ToolBar {
    id: bar

    property string title
    property var actions: []
    property int maxActionCount: 3
    property var backAction: null
    property Item customContent: null
    property color backgroundColor: Theme.primaryColor
    readonly property color __foreground: Theme.lightDark(backgroundColor, Theme.light.iconColor, Theme.dark.iconColor)

    readonly property var __shownActions: {
        var shown = []
        var list = actions || []
        for (var i = 0; i < list.length; ++i) {
            if (list[i] && list[i].visible !== false)
                shown.push(list[i])
        }
        return shown
    }
    readonly property var visibleActions: __shownActions.slice(0, Math.max(0, maxActionCount))
    readonly property var overflowActions: __shownActions.slice(Math.max(0, maxActionCount))

    // The bar shows its actions as icons only: a hover says what each does,
    // by its tooltip or else by its name.
    function tooltipOf(action) {
        if (!action)
            return ""
        if (action.tooltip)
            return action.tooltip
        return action.text ? action.text.replace(/&(?!&)/g, "") : ""
    }

    function openOverflowMenu() {
        if (overflowActions.length > 0)
            overflowMenu.open()
    }

    implicitHeight: Units.dp(56)
    Material.background: backgroundColor
    Material.foreground: __foreground

    onCustomContentChanged: {
        if (customContent) {
            customContent.parent = customHolder
            // Placed like the title it replaces.
            customContent.anchors.verticalCenter = customHolder.verticalCenter
            customContent.anchors.left = customHolder.left
            customContent.anchors.leftMargin = Units.dp(12)
        }
    }

    RowLayout {
        anchors.fill: parent
        anchors.leftMargin: Units.dp(4)
        anchors.rightMargin: Units.dp(4)
        spacing: Units.dp(4)

        IconButton {
            objectName: "actionBarBack"
            action: bar.backAction
            visible: bar.backAction !== null && bar.backAction.visible !== false
            color: bar.__foreground
            tooltip: bar.tooltipOf(bar.backAction)
        }

        Item {
            id: customHolder
            Layout.fillWidth: true
            Layout.fillHeight: true
            clip: true

            Label {
                anchors.verticalCenter: parent.verticalCenter
                anchors.left: parent.left
                anchors.leftMargin: Units.dp(12)
                width: parent.width - Units.dp(12)
                visible: bar.customContent === null
                text: bar.title
                style: "title"
                color: bar.__foreground
                elide: Text.ElideRight
            }
        }

        Repeater {
            model: bar.visibleActions
            delegate: IconButton {
                objectName: "action_" + modelData.text
                action: modelData
                color: bar.__foreground
                tooltip: bar.tooltipOf(modelData)
            }
        }

        IconButton {
            id: overflowButton
            objectName: "actionBarOverflow"
            iconName: "navigation/more_vert"
            visible: bar.overflowActions.length > 0
            color: bar.__foreground
            tooltip: qsTr("More actions")
            onClicked: bar.openOverflowMenu()
        }
    }

    QQC.Popup {
        id: overflowMenu
        x: bar.width - width - Units.dp(4)
        y: Units.dp(4)
        padding: 0
        Material.foreground: Theme.light.textColor

        contentItem: Column {
            Repeater {
                model: bar.overflowActions
                delegate: QQC.ItemDelegate {
                    width: Math.max(implicitWidth, Units.dp(200))
                    text: modelData.text
                    font.pixelSize: Units.dp(14)
                    enabled: modelData.enabled
                    onClicked: {
                        overflowMenu.close()
                        modelData.trigger(bar)
                    }
                }
            }
        }
    }
}
