import QtQuick 2.15
import QtQuick.Layouts 1.15
import Material 0.3

// One card per place; a click opens the place's location screen.
Item {
    id: chooser
    objectName: "locationChooser"

    property var placesModel: kitModel.Places
    readonly property int count: cards.count

    signal placeChosen(string placeId)

    implicitHeight: column.implicitHeight
    height: implicitHeight

    Column {
        id: column
        width: parent.width
        spacing: Units.dp(8)

        Label {
            text: qsTr("Select the location")
            style: "title"
        }

        // An empty list says what a location is for and how to make one.
        Label {
            objectName: "noLocations"
            width: parent.width
            visible: cards.count === 0
            text: qsTr("No locations yet. A location is a pitch with its size and the UWB anchors around it: add one with +, then open it to set up its anchors.")
            wrapMode: Text.WordWrap
            style: "subheading"
        }

        Flow {
            width: parent.width
            spacing: Units.dp(12)
            Repeater {
                id: cards
                model: chooser.placesModel
                delegate: Card {
                    objectName: "placeCard"
                    readonly property string placeId: model.PlaceID !== undefined ? String(model.PlaceID) : ""
                    width: Units.dp(220)
                    height: Units.dp(80)
                    onClicked: chooser.placeChosen(placeId)
                    Column {
                        anchors.fill: parent
                        anchors.margins: Units.dp(12)
                        spacing: Units.dp(4)
                        Label {
                            objectName: "placeName"
                            width: parent.width
                            text: model.PlaceName !== undefined ? model.PlaceName : ""
                            style: "subheading"
                            elide: Text.ElideRight
                        }
                        Label {
                            objectName: "placeSize"
                            text: model.PlaceSize !== undefined
                                  ? model.PlaceSize.width + "x" + model.PlaceSize.height + qsTr(" meters") : ""
                            style: "body1"
                        }
                    }
                }
            }
        }
    }
}
