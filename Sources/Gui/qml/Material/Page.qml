import QtQuick 2.15
import QtQuick.Controls 2.15 as QQC

// A screen with its action bar. Pages pushed onto the window's page stack get
// a back action that pops them.
QQC.Page {
    id: page

    property list<QtObject> actions
    property bool canGoBack: QQC.StackView.view !== null && QQC.StackView.index > 0
    property var backAction: Action {
        iconName: "navigation/arrow_back"
        text: qsTr("Back")
        visible: page.canGoBack
        onTriggered: page.pop()
    }
    property color backgroundColor: Theme.backgroundColor
    // Shown under the action bar (the tab bar of a tabbed page).
    property Component headerExtension: null
    readonly property alias actionBar: bar

    signal goBack

    function pop() {
        goBack()
        var view = QQC.StackView.view
        if (view && view.currentItem === page && view.depth > 1)
            view.pop()
    }

    background: Rectangle {
        color: page.backgroundColor
    }

    header: Column {
        ActionBar {
            id: bar
            width: parent.width
            title: page.title
            actions: page.actions
            backAction: page.backAction
        }
        Loader {
            width: parent.width
            sourceComponent: page.headerExtension
            active: page.headerExtension !== null
        }
    }
}
