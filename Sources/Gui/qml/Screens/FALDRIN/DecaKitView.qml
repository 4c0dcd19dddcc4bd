import QtQuick 2.15
import Material 0.3
import ImageItemType 1.0
import DecaKitEnum 1.0
import "PitchGeometry.js" as Geometry

// The pitch of a place: the picture in the place's aspect ratio, the seven
// anchor slots with the assigned anchors over them and one marker per player
// of the measurement, with the player's heat map when the marker is opened.
Item {
    id: view
    objectName: "decaKitView"

    property string placeID: ""
    property var place: null
    property bool kitEditable: false
    property bool showPlaceSize: false
    property var assignedAnchorsModel: null
    property var measurement: null
    property var tagsModel: kitInMeasurementModel
    property bool inMeasurement: false
    readonly property real margin: Units.dp(10)
    readonly property real slotSize: Units.dp(56)
    readonly property real timeMasterRaise: Units.dp(90)
    readonly property real pitchWidth: place ? Geometry.finite(place.PlaceSize.width) : 0
    readonly property real pitchHeight: place ? Geometry.finite(place.PlaceSize.height) : 0
    property real aspectRatio: 105 / 68

    implicitHeight: width / aspectRatio
    height: implicitHeight

    function anchorsCount() {
        return assignedAnchorsModel ? assignedAnchorsModel.rowCount() : 0
    }

    function loadPlace(id, asMeasurementPlace) {
        inMeasurement = asMeasurementPlace === true
        devDecaUnassignedAnchorsModel.setDecaPlaceID(id)
        var model = inMeasurement ? kitInMeasurementModel : kitModel
        placeID = id
        place = id !== "" ? model.Places.selectPlace(id) : null
        if (place) {
            aspectRatio = Geometry.aspectRatio(place.PlaceSize.width, place.PlaceSize.height)
            model.updatePlaceDevices(place)
            assignedAnchorsModel = place.getAnchorsModel()
        } else {
            assignedAnchorsModel = null
        }
        console.log("place id changed to " + id + " anchors: " + anchorsCount() + " players: "
                    + (tagsModel ? tagsModel.rowCount() : 0))
    }

    function unloadPlace() {
        place = null
        placeID = ""
        assignedAnchorsModel = null
        kitInMeasurementModel.clearKitsInMeasurementList()
        kitModel.Places.deselectPlace()
        kitInMeasurementModel.Places.deselectPlace()
    }

    function slotPixel(position) {
        return Geometry.anchorPixel(position, picture.width, picture.height, slotSize, margin, timeMasterRaise)
    }

    function reloadHeatmaps() {
        for (var i = 0; i < tags.count; ++i) {
            var t = tags.itemAt(i)
            if (t)
                t.reloadHeatmap()
        }
    }

    Connections {
        target: view.measurement
        ignoreUnknownSignals: true
        function onSignalProcessingComplete() { view.reloadHeatmaps() }
    }

    Item {
        id: picture
        objectName: "pitchPicture"
        anchors.fill: parent

        Image {
            anchors.fill: parent
            source: "qrc:/qml/Screens/FALDRIN/images/field.svg"
            sourceSize.width: width
            sourceSize.height: height
            fillMode: Image.Stretch
            opacity: 0.2
        }

        Column {
            anchors.centerIn: parent
            visible: view.showPlaceSize && view.place !== null
            Label {
                anchors.horizontalCenter: parent.horizontalCenter
                text: qsTr("Place dimensions")
                style: "subheading"
            }
            Label {
                objectName: "placeDimensions"
                anchors.horizontalCenter: parent.horizontalCenter
                text: view.pitchWidth + " x " + view.pitchHeight + "m"
                style: "title"
            }
        }

        // The empty slots; assigned anchors are drawn over them.
        Repeater {
            model: 7
            delegate: Rectangle {
                objectName: "anchorSlot"
                readonly property int position: index + 1
                readonly property var pixel: view.slotPixel(position)
                x: pixel.x
                y: pixel.y
                width: view.slotSize
                height: view.slotSize
                radius: Units.dp(4)
                color: "transparent"
                border.color: Theme.light.dividerColor
                Label {
                    anchors.left: parent.left
                    anchors.top: parent.top
                    anchors.margins: Units.dp(2)
                    text: String(parent.position)
                    style: "caption"
                    color: Theme.light.hintColor
                }
                IconButton {
                    objectName: "addAnchor"
                    anchors.centerIn: parent
                    visible: view.kitEditable && view.place !== null
                    iconName: "content/add"
                    onClicked: view.anchorSelection().openFor(parent.position)
                }
            }
        }

        Repeater {
            id: anchorRepeater
            model: view.assignedAnchorsModel
            delegate: DecaAnchor {
                readonly property var pixel: view.slotPixel(position)
                x: pixel.x
                y: pixel.y
                width: view.slotSize
                height: view.slotSize
                serial: model.Name !== undefined ? model.Name : ""
                position: model.DevicePosition !== undefined ? model.DevicePosition : 0
                online: Boolean(model.Online)
                usb: Boolean(model.UsbConnected)
                wifi: Boolean(model.WifiConnected)
                devState: model.DevState !== undefined ? model.DevState : -1
                batteryVoltage: Number(model.BatteryVoltage)
                charging: Boolean(model.IsCharging)
                wifiQuality: Number(model.WifiQuality)
                pingTime: Number(model.PingTime)
                editable: view.kitEditable
                onRemoveRequested: view.removeDialog().askFor(serial, position)
            }
        }

        Repeater {
            id: tags
            model: view.tagsModel
            delegate: DecaTag {
                id: marker
                readonly property string kitId: model.KitID !== undefined ? String(model.KitID) : ""
                kitName: model.KitName !== undefined ? model.KitName : ""
                team: model.KitTeam !== undefined ? String(model.KitTeam) : ""
                number: model.KitNumber !== undefined ? String(model.KitNumber) : ""
                location: model.Location
                pitchWidth: view.pitchWidth
                pitchHeight: view.pitchHeight
                pictureWidth: picture.width
                pictureHeight: picture.height
                function reloadHeatmap() {
                    heat.image = view.tagsModel.getDataByID(kitId, DecaKitRole.KitHeatmap)
                }
                ImageItem {
                    id: heat
                    objectName: "heatmap"
                    parent: picture
                    anchors.fill: parent
                    z: 0
                    image: model.Heatmap
                    opacity: marker.expanded ? 0.6 : 0
                    visible: opacity > 0
                    Behavior on opacity { NumberAnimation { duration: 200 } }
                }
            }
        }
    }

    property var __anchorSelection: null
    function anchorSelection() {
        if (!__anchorSelection)
            __anchorSelection = anchorSelectionComponent.createObject(view)
        return __anchorSelection
    }
    property var __removeDialog: null
    function removeDialog() {
        if (!__removeDialog)
            __removeDialog = removeComponent.createObject(view)
        return __removeDialog
    }

    Component {
        id: anchorSelectionComponent
        DeviceSelection {
            id: anchorChooser
            objectName: "anchorSelection"
            property int position: 0
            devicesModel: devDecaUnassignedAnchorsModel
            explanation: qsTr("There are no available devices for assigning to a kit. Either release a device from an existing kit or connect more devices.")
            function openFor(p) {
                position = p
                openSelection()
            }
            onDeviceChosen: {
                setupController.setDeviceColor(serial, 0x0000FF)
                setupController.setTimedIdentifyDevice(serial)
            }
            onIdentifyAll: setupController.identifyAllUnassignedDevices(kitModel)
            onOpening: devDecaUnassignedAnchorsModel.updateFilter()
            onAccepted: {
                if (chosenSerial === "")
                    return
                kitModel.Places.addAnchorToPlace(view.placeID, chosenSerial, position)
                devDecaUnassignedAnchorsModel.updateFilter()
                view.assignedAnchorsModel = null
                view.assignedAnchorsModel = view.place ? view.place.getAnchorsModel() : null
            }
        }
    }

    Component {
        id: removeComponent
        Dialog {
            id: removeAnchor
            objectName: "removeAnchorDialog"
            property string serial
            property int position
            title: qsTr("Remove assignment")
            function askFor(s, p) {
                serial = s
                position = p
                show()
            }
            Label {
                width: Units.dp(360)
                wrapMode: Text.WordWrap
                text: qsTr("Do you really want to remove the assigned anchor position?") + "\n" + qsTr("Anchor ") + removeAnchor.position
                style: "body1"
            }
            onAccepted: {
                kitModel.Places.removeAnchorFromPlace(view.placeID, serial)
                devDecaUnassignedAnchorsModel.updateFilter()
                view.assignedAnchorsModel = null
                view.assignedAnchorsModel = view.place ? view.place.getAnchorsModel() : null
            }
        }
    }
}
