import QtQuick 2.15
import QtQuick.Controls 2.15 as QQC
import QtQuick.Controls.Material 2.15

// A page whose Tab children are chosen with a tab bar under the action bar.
Page {
    id: page

    default property alias tabContent: tabArea.data
    property int selectedTabIndex: 0
    property bool tabsVisible: true
    readonly property var tabs: {
        var list = []
        var children = tabArea.children
        for (var i = 0; i < children.length; ++i) {
            if (children[i].__isTab === true)
                list.push(children[i])
        }
        return list
    }
    readonly property int tabCount: tabs.length
    readonly property var selectedTab: selectedTabIndex >= 0 && selectedTabIndex < tabs.length ? tabs[selectedTabIndex] : null

    function __showSelected() {
        for (var i = 0; i < tabs.length; ++i) {
            tabs[i].anchors.fill = tabArea
            tabs[i].visible = i === selectedTabIndex
        }
    }

    onTabsChanged: __showSelected()
    onSelectedTabIndexChanged: __showSelected()

    headerExtension: tabsVisible && tabs.length > 0 ? tabBarComponent : null

    Component {
        id: tabBarComponent

        QQC.TabBar {
            id: tabBar
            currentIndex: page.selectedTabIndex
            Material.background: page.actionBar.backgroundColor
            Material.foreground: page.actionBar.__foreground
            Material.accent: Theme.tabHighlightColor
            onCurrentIndexChanged: page.selectedTabIndex = currentIndex

            Repeater {
                model: page.tabs
                delegate: QQC.TabButton {
                    objectName: "tab_" + modelData.title
                    text: modelData.title
                    font.pixelSize: Units.dp(14)
                }
            }
        }
    }

    Item {
        id: tabArea
        anchors.fill: parent
    }
}
