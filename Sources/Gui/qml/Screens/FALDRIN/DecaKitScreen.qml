import QtQuick 2.15
import QtQuick.Layouts 1.15
import Material 0.3
import "PlaceMenus.js" as Menus

// The location screen of one place: its pitch with the anchor slots, the
// players and the place set-up.
Page {
    id: screen
    objectName: "decaKitScreen"

    property string placeID: ""
    property bool kitEditable: true
    readonly property var place: pitch.place

    title: place ? place.PlaceName : ""

    actions: [
        Action {
            objectName: "deletePlaceAction"
            text: qsTr("Delete")
            iconName: "content/delete_sweep"
            visible: screen.kitEditable
            onTriggered: screen.deleteDialog().show()
        },
        Action {
            objectName: "editPlaceAction"
            text: qsTr("Edit")
            iconName: "editor/mode_edit"
            visible: screen.kitEditable
            onTriggered: screen.setupDialog().openSetup()
        }
    ]

    Component.onCompleted: pitch.loadPlace(placeID, false)
    Component.onDestruction: {
        kitModel.Places.deselectPlace()
    }

    Flickable {
        id: area
        anchors.fill: parent
        contentWidth: width
        contentHeight: column.implicitHeight + Units.dp(32)
        clip: true

        Column {
            id: column
            x: Units.dp(16)
            y: Units.dp(16)
            width: area.width - Units.dp(32)
            spacing: Units.dp(12)

            DecaKitView {
                id: pitch
                width: Math.min(parent.width, Units.dp(800))
                anchors.horizontalCenter: parent.horizontalCenter
                kitEditable: screen.kitEditable
                showPlaceSize: true
            }

            PlayersList {
                width: parent.width
                model: kitModel
                kitSelectable: true
            }
        }
        Scrollbar { flickableItem: area }
    }

    // Made on first use: declared closed in the page their contents were
    // laid out again with every resize and the dialogs' sizes looped.
    property var __deleteDialog: null
    property var __setupDialog: null
    function deleteDialog() {
        if (!__deleteDialog)
            __deleteDialog = deleteComponent.createObject(screen)
        return __deleteDialog
    }
    function setupDialog() {
        if (!__setupDialog)
            __setupDialog = setupComponent.createObject(screen)
        return __setupDialog
    }

    Component {
        id: deleteComponent
        Dialog {
            objectName: "deletePlaceDialog"
            title: qsTr("Delete Location")
            positiveButtonText: qsTr("Delete")
            negativeButtonText: qsTr("Cancel")
            onAccepted: {
                kitModel.deletePlaceQML(screen.placeID)
                mainWindow.pageStack.pop()
            }
            Label {
                width: Units.dp(360)
                wrapMode: Text.WordWrap
                text: qsTr("Are you sure to delete the following location configuration?") + "\n" + screen.title
                style: "body1"
            }
        }
    }

    Component {
        id: setupComponent
        Dialog {
            id: setupDialog
            objectName: "placeSetupDialog"
            title: qsTr("Set up place")
            dismissOnTap: false

            function openSetup() {
                widthField.text = ""
                heightField.text = ""
                result.text = ""
                payloadMenu.selectedIndex = Menus.menuIndex(helper.getSetting("Network/lastPayloadSelect"), Menus.payloads.length)
                roundMenu.selectedIndex = Menus.menuIndex(helper.getSetting("Network/lastDecaRoundTimeIndex"), Menus.roundTimes.length)
                configMenu.selectedIndex = Menus.menuIndex(helper.getSetting("Network/lastDecaMode"), configMenu.model.length)
                show()
                widthField.forceActiveFocus()
            }

            onAccepted: {
                if (!screen.place)
                    return
                var size = screen.place.PlaceSize
                screen.place.PlaceSize = Qt.size(Menus.sizeValue(widthField.text, size.width),
                                                 Menus.sizeValue(heightField.text, size.height))
                screen.place.PlaceConfig = configMenu.selectedText
                screen.place.PlaceRoundTime = roundMenu.selectedText
                screen.place.PlacePayload = payloadMenu.selectedText
                screen.place.PlaceRecordUWBStats = statsBox.checked
                pitch.loadPlace(screen.placeID, false)
            }

            // A fixed size: sizes following the dialog's fed back into the
            // dialog's own size (binding loops).
            Item {
                implicitWidth: Units.dp(460)
                implicitHeight: Units.dp(340)
                GridLayout {
                    columns: 2
                    anchors.fill: parent
                    columnSpacing: Units.dp(12)

                    TextField {
                        id: widthField
                        objectName: "placeWidthField"
                        Layout.preferredWidth: Units.dp(220)
                        placeholderText: screen.place ? String(screen.place.PlaceSize.width) : ""
                        helperText: qsTr("Width in meters")
                        characterLimit: 5
                        validator: DoubleValidator { bottom: 0; top: 200 }
                    }
                    TextField {
                        id: heightField
                        objectName: "placeHeightField"
                        Layout.preferredWidth: Units.dp(220)
                        placeholderText: screen.place ? String(screen.place.PlaceSize.height) : ""
                        helperText: qsTr("Height in meters")
                        characterLimit: 5
                        validator: DoubleValidator { bottom: 0; top: 200 }
                    }
                    Label { text: qsTr("Payload: "); style: "body2" }
                    MenuField {
                        id: payloadMenu
                        objectName: "payloadMenu"
                        Layout.preferredWidth: Units.dp(220)
                        model: Menus.payloads
                        onItemSelected: helper.setSetting("Network/lastPayloadSelect", index)
                    }
                    Label { text: qsTr("Round Time"); style: "body2" }
                    MenuField {
                        id: roundMenu
                        objectName: "roundTimeMenu"
                        Layout.preferredWidth: Units.dp(220)
                        model: Menus.roundTimes
                        onItemSelected: helper.setSetting("Network/lastDecaRoundTimeIndex", index)
                    }
                    Label { text: qsTr("Deca Config"); style: "body2" }
                    MenuField {
                        id: configMenu
                        objectName: "decaConfigMenu"
                        Layout.preferredWidth: Units.dp(220)
                        model: Menus.decaConfigs()
                        onItemSelected: helper.setSetting("Network/lastDecaMode", index)
                    }
                    CheckBox {
                        id: statsBox
                        objectName: "recordStatsBox"
                        Layout.columnSpan: 2
                        text: qsTr("Record Anchor UWB Stats")
                        checked: true
                    }
                    Button {
                        objectName: "setupPlaceButton"
                        text: qsTr("Setup Place")
                        onClicked: {
                            var ok = screen.place ? setupController.setupPlace(screen.place, kitModel) : false
                            result.text = ok ? qsTr("OK") : qsTr("Fail")
                            result.color = ok ? "green" : "red"
                        }
                    }
                    Label {
                        id: result
                        objectName: "setupResult"
                        style: "subheading"
                    }
                }
            }
        }
    }
}
