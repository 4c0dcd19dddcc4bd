import QtQuick 2.15
import QtQuick.Window 2.15
import Material 0.3

// The start-up picture of the edition, shown for a moment in the middle of
// the screen.
Window {
    id: splash
    objectName: "splashScreen"

    property int timeoutInterval: 2000
    readonly property string codeName: helper.getAppCodeName()
    signal timeout

    flags: Qt.SplashScreen | Qt.FramelessWindowHint
    modality: Qt.ApplicationModal
    width: Math.max(splashImage.implicitWidth, 1)
    height: Math.max(splashImage.implicitHeight, 1)
    x: (Screen.width - width) / 2
    y: (Screen.height - height) / 2
    color: "transparent"
    visible: true

    Image {
        id: splashImage
        source: "../Screens/" + splash.codeName + "/splash_" + splash.codeName + ".png"
    }
    Text {
        objectName: "splashCaption"
        anchors.left: parent.left
        anchors.bottom: parent.bottom
        anchors.margins: 12
        text: helper.nameHostSoftware() + " is starting..."
        color: "white"
        font.pixelSize: Units.dp(12)
    }
    Timer {
        interval: splash.timeoutInterval
        running: true
        repeat: false
        // Shown once per start: the window goes away with its picture.
        onTriggered: {
            splash.timeout()
            splash.destroy()
        }
    }
}
