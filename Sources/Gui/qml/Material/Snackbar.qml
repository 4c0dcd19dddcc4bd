import QtQuick 2.15
import QtQuick.Layouts 1.15

// A short message at the bottom of its parent, hidden after `duration` ms.
Item {
    id: snackbar

    property string text
    property string buttonText
    property int duration: 2000
    readonly property bool opened: __opened
    property bool __opened: false

    signal clicked

    function open(message) {
        if (message !== undefined)
            text = message
        __opened = true
        timer.restart()
    }

    function close() {
        timer.stop()
        __opened = false
    }

    z: 1000
    anchors.horizontalCenter: parent ? parent.horizontalCenter : undefined
    anchors.bottom: parent ? parent.bottom : undefined
    anchors.bottomMargin: Units.dp(16)
    width: Math.min(parent ? parent.width - Units.dp(32) : Units.dp(568), Units.dp(568))
    height: Math.max(Units.dp(48), row.implicitHeight + Units.dp(16))
    opacity: __opened ? 1 : 0
    visible: opacity > 0

    Behavior on opacity {
        NumberAnimation {
            duration: 150
        }
    }

    Timer {
        id: timer
        interval: snackbar.duration
        onTriggered: snackbar.close()
    }

    Rectangle {
        anchors.fill: parent
        radius: Units.dp(2)
        color: "#323232"
    }

    RowLayout {
        id: row
        anchors.fill: parent
        anchors.leftMargin: Units.dp(24)
        anchors.rightMargin: Units.dp(8)

        Label {
            objectName: "snackbarText"
            Layout.fillWidth: true
            text: snackbar.text
            color: Theme.dark.textColor
            wrapMode: Text.Wrap
            maximumLineCount: 2
            elide: Text.ElideRight
        }
        Button {
            visible: snackbar.buttonText !== ""
            text: snackbar.buttonText
            textColor: Theme.accentColor
            onClicked: {
                snackbar.clicked()
                snackbar.close()
            }
        }
    }
}
