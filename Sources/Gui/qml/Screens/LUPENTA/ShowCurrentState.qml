import QtQuick 2.15
import QtQuick.Layouts 1.15
import QtLocation 5.15
import QtPositioning 5.15
import QtQuick.Extras 1.4
import Material 0.3

// Where the wearer is: a map centred on every new position, and the speed
// on a gauge beside it. The map's tiles come only from the tile host of the
// settings ("Map/TileHost"); without one the map shows no tiles.
Item {
    id: currentState
    objectName: "currentStatePage"

    readonly property string tileHost: settingText("Map/TileHost")
    readonly property bool providerLookup: settingText("Map/ProviderLookup") === "true"
    readonly property string cacheFolder: settingText("Map/CacheFolder")
    property var position: QtPositioning.coordinate()
    property real speedKmh: 0

    implicitHeight: Units.dp(420)

    function settingText(key) {
        var value = helper.getSetting(key)
        return (value === undefined || value === null) ? "" : String(value).trim()
    }

    // A new position of the position source (or of a test).
    function setPosition(coordinate, speedMps) {
        position = coordinate
        speedKmh = (speedMps === undefined || isNaN(speedMps)) ? 0 : Math.max(0, speedMps * 3.6)
        if (coordinate && coordinate.isValid)
            map.center = coordinate
    }

    PositionSource {
        id: positionSource
        active: valid
        onPositionChanged: {
            if (position.coordinate.isValid)
                currentState.setPosition(position.coordinate, position.speedValid ? position.speed : 0)
        }
    }

    // Without a tile host the plug-in that draws no tiles at all: the
    // street-map plug-in would fall back to its internet servers.
    Plugin {
        id: mapPlugin
        objectName: "mapPlugin"
        name: currentState.tileHost !== "" ? "osm" : "itemsoverlay"

        PluginParameter {
            name: "osm.mapping.custom.host"
            value: currentState.tileHost.endsWith("/") ? currentState.tileHost : currentState.tileHost + "/"
        }
        PluginParameter {
            name: "osm.mapping.providersrepository.disabled"
            value: !currentState.providerLookup
        }
        PluginParameter {
            name: "osm.mapping.cache.directory"
            value: currentState.cacheFolder
        }
        PluginParameter {
            name: "osm.useragent"
            value: "Quelto"
        }
    }

    RowLayout {
        anchors.fill: parent
        anchors.margins: Units.dp(8)
        spacing: Units.dp(8)

        Map {
            id: map
            objectName: "currentStateMap"
            Layout.fillWidth: true
            Layout.fillHeight: true
            plugin: mapPlugin
            zoomLevel: 14
            copyrightsVisible: false
            Component.onCompleted: {
                // The tile host's own map type; the plug-in's other types
                // would ask servers on the internet.
                for (var i = 0; i < supportedMapTypes.length; ++i) {
                    if (supportedMapTypes[i].style === MapType.CustomMap) {
                        activeMapType = supportedMapTypes[i]
                        break
                    }
                }
            }

            // Without a tile host the map is a blank area: it says why and
            // where the host is set.
            Rectangle {
                objectName: "noTileHost"
                visible: currentState.tileHost === ""
                z: 2
                anchors.centerIn: parent
                width: Math.min(parent.width - Units.dp(32), Units.dp(420))
                height: noTileHostText.implicitHeight + Units.dp(32)
                color: "white"
                border.color: Theme.light.dividerColor
                radius: Units.dp(2)

                Label {
                    id: noTileHostText
                    anchors.left: parent.left
                    anchors.right: parent.right
                    anchors.verticalCenter: parent.verticalCenter
                    anchors.margins: Units.dp(16)
                    text: qsTr("No map: no tile server is set. Enter its address as \"Map/TileHost\" in the settings file and start the program again; the position and the speed are shown meanwhile.")
                    wrapMode: Text.WordWrap
                    horizontalAlignment: Text.AlignHCenter
                    style: "subheading"
                }
            }

            MapQuickItem {
                objectName: "positionMarker"
                visible: currentState.position.isValid
                coordinate: currentState.position
                anchorPoint.x: marker.width / 2
                anchorPoint.y: marker.height / 2
                sourceItem: Rectangle {
                    id: marker
                    width: Units.dp(16)
                    height: width
                    radius: width / 2
                    color: Theme.accentColor
                    border.color: "white"
                    border.width: 2
                }
            }
        }

        ColumnLayout {
            Layout.preferredWidth: Units.dp(220)
            Layout.fillHeight: true

            // The gauge's style draws light marks: it sits on a dark disc.
            Rectangle {
                Layout.preferredWidth: Units.dp(210)
                Layout.preferredHeight: Units.dp(210)
                Layout.alignment: Qt.AlignHCenter
                radius: width / 2
                color: "#37474f"

                CircularGauge {
                    id: gauge
                    objectName: "speedGauge"
                    anchors.fill: parent
                    anchors.margins: Units.dp(8)
                    minimumValue: 0
                    maximumValue: 40
                    value: Math.min(currentState.speedKmh, maximumValue)
                }
            }
            Label {
                objectName: "speedLabel"
                Layout.alignment: Qt.AlignHCenter
                text: qsTr("Speed") + ": " + currentState.speedKmh.toFixed(1) + " km/h"
            }
            Item {
                Layout.fillHeight: true
            }
        }
    }
}
