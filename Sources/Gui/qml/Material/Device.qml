pragma Singleton
import QtQuick 2.15

// What kind of machine the screens run on.
QtObject {
    readonly property bool isMobile: Qt.platform.os === "android" || Qt.platform.os === "ios"
                                     || Qt.platform.os === "winrt"
    readonly property string formFactor: {
        if (!isMobile)
            return "desktop"
        var screens = Qt.application.screens
        if (!screens || screens.length === 0 || screens[0].pixelDensity <= 0)
            return "phone"
        var shortSideMm = Math.min(screens[0].width, screens[0].height) / screens[0].pixelDensity
        return shortSideMm < 90 ? "phone" : "tablet"
    }
    readonly property string type: formFactor
}
