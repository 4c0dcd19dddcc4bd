import QtQuick 2.15
import Material 0.3

// A collapsible section: a header with the title, an expand button and an
// optional close button above the owner's contents.
Item {
    id: root

    property string title
    property bool expanded: true
    property bool showHeader: true
    property bool showExpandButton: true
    property bool showCloseButton: false
    property bool animated: true
    property real expandedHeight: 0
    property alias headerItems: headerExtras.data
    default property alias contents: body.data

    readonly property real headerHeight: showHeader ? Units.dp(30) : 0
    readonly property string expandIconName: expanded ? "navigation/expand_less" : "navigation/expand_more"
    readonly property string closeIconName: "navigation/close"

    signal closeClicked

    // Wide enough for the header's title, its extra items and buttons, so a
    // layout or dialog sized by its contents does not put them on each other.
    implicitWidth: showHeader ? titleText.anchors.leftMargin + titleText.implicitWidth + headerExtras.anchors.leftMargin
                                + headerExtras.implicitWidth + 8 + headerButtons.implicitWidth : 0
    height: expanded ? expandedHeight + headerHeight : headerHeight
    clip: true

    Behavior on height {
        enabled: root.animated
        NumberAnimation {
            duration: 200
        }
    }

    onExpandedChanged: console.log("MenuCollapser " + title + ": expanded " + expanded + ", header height "
                                   + headerHeight + ", expanded height " + expandedHeight + ", height "
                                   + (expanded ? expandedHeight + headerHeight : headerHeight))

    Item {
        id: header
        objectName: "menuCollapserHeader"
        visible: root.showHeader
        width: root.width
        height: root.headerHeight

        Text {
            id: titleText
            objectName: "menuCollapserTitle"
            anchors.left: parent.left
            anchors.leftMargin: 8
            anchors.verticalCenter: parent.verticalCenter
            text: root.title
            font.pixelSize: Units.dp(14)
            font.weight: Font.DemiBold
            color: "#de000000"
        }
        Row {
            id: headerExtras
            anchors.left: titleText.right
            anchors.leftMargin: 8
            anchors.verticalCenter: parent.verticalCenter
        }
        Row {
            id: headerButtons
            anchors.right: parent.right
            anchors.verticalCenter: parent.verticalCenter
            spacing: 4

            IconButton {
                objectName: "menuCollapserExpand"
                visible: root.showExpandButton
                iconName: root.expandIconName
                // Fits the header's height.
                size: 20
                padding: 5
                implicitWidth: root.headerHeight
                implicitHeight: root.headerHeight
                onClicked: root.expanded = !root.expanded
            }
            IconButton {
                objectName: "menuCollapserClose"
                visible: root.showCloseButton
                iconName: root.closeIconName
                // Fits the header's height.
                size: 20
                padding: 5
                implicitWidth: root.headerHeight
                implicitHeight: root.headerHeight
                onClicked: root.closeClicked()
            }
        }
    }

    Item {
        id: body
        objectName: "menuCollapserBody"
        y: root.headerHeight
        width: root.width
        height: root.expandedHeight
        visible: root.height > root.headerHeight
    }
}
