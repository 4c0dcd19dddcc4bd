pragma Singleton
import QtQuick 2.15
import "IconCodepoints.js" as Codepoints
import "IconNames.js" as Names

// Resolves "category/name" to a glyph of the icon font or to one of our own
// pictures. Unknown names are reported once each, then shown as an empty square.
QtObject {
    id: registry

    readonly property string fontFamily: fontLoader.name
    property FontLoader fontLoader: FontLoader {
        source: "MaterialIcons-Regular.ttf"
    }
    property LoggingCategory category: LoggingCategory {
        name: "qu.Gui"
    }
    property var __reported: ({})

    // Returns {kind: "glyph", glyph}, {kind: "image", url} or {kind: ""}.
    function resolve(name) {
        var key = String(name)
        if (Names.custom.hasOwnProperty(key))
            return {"kind": "image", "url": Names.custom[key]}
        var glyphName = Names.aliases.hasOwnProperty(key) ? Names.aliases[key] : key.substring(key.indexOf("/") + 1)
        if (key.indexOf("/") > 0 && Codepoints.codepoints.hasOwnProperty(glyphName))
            return {"kind": "glyph", "glyph": String.fromCharCode(Codepoints.codepoints[glyphName])}
        if (!__reported.hasOwnProperty(key)) {
            __reported[key] = true
            console.warn(category, "Unknown icon name: " + key)
        }
        return {"kind": ""}
    }

    function isKnown(name) {
        var key = String(name)
        if (Names.custom.hasOwnProperty(key))
            return true
        var glyphName = Names.aliases.hasOwnProperty(key) ? Names.aliases[key] : key.substring(key.indexOf("/") + 1)
        return key.indexOf("/") > 0 && Codepoints.codepoints.hasOwnProperty(glyphName)
    }
}
