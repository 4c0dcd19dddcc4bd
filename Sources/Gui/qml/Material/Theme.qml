pragma Singleton
import QtQuick 2.15

QtObject {
    id: theme

    property color primaryColor: "#37474F"
    property color accentColor: "#00897B"
    property color backgroundColor: "#F5F5F5"
    property color tabHighlightColor: accentColor

    // Text and icon colours on light and on dark backgrounds.
    readonly property QtObject light: QtObject {
        property color textColor: Qt.rgba(0, 0, 0, 0.87)
        property color subTextColor: Qt.rgba(0, 0, 0, 0.54)
        property color iconColor: Qt.rgba(0, 0, 0, 0.54)
        property color hintColor: Qt.rgba(0, 0, 0, 0.38)
        property color dividerColor: Qt.rgba(0, 0, 0, 0.12)
    }
    readonly property QtObject dark: QtObject {
        property color textColor: Qt.rgba(1, 1, 1, 1)
        property color subTextColor: Qt.rgba(1, 1, 1, 0.7)
        property color iconColor: Qt.rgba(1, 1, 1, 1)
        property color hintColor: Qt.rgba(1, 1, 1, 0.5)
        property color dividerColor: Qt.rgba(1, 1, 1, 0.12)
    }

    // Qt.lighter(c, 1) turns a colour name or a colour into a colour value.
    function alpha(color, opacity) {
        var c = Qt.lighter(color, 1.0)
        return Qt.rgba(c.r, c.g, c.b, opacity)
    }

    function isDarkColor(color) {
        var c = Qt.lighter(color, 1.0)
        var luminance = 0.2126 * c.r + 0.7152 * c.g + 0.0722 * c.b
        return c.a > 0.3 && luminance < 0.55
    }

    function lightDark(background, lightColor, darkColor) {
        return isDarkColor(background) ? darkColor : lightColor
    }
}
