import QtQuick 2.15
import QtQuick.Layouts 1.15
import Material 0.3
import Material.ListItems 0.1 as ListItem

// The list of host measurements in the filtered model's order. A row opens
// the edition's detail screen on the page stack; the floating button opens
// it for a new measurement.
Item {
    id: page
    objectName: "measurementsPage"

    // Where the editions' detail screens live.
    property string screensBase: "qrc:/qml/Screens/"
    readonly property string detailScreen: screensBase + helper.getAppCodeName() + "/MeasurementDetails.qml"
    readonly property real sideMargin: typeof mainWindow === "undefined" ? 0 : mainWindow.dynamicMargin
    readonly property real rowHeight: Units.dp(72)
    property string pendingDeleteId
    property string pendingDeleteLabel

    implicitHeight: Math.max(column.implicitHeight + Units.dp(96), Units.dp(200))
    height: implicitHeight

    // The detail screen for a measurement, or for a new one without it.
    function openDetails(measurement) {
        console.log("open measurement details " + detailScreen)
        var component = Qt.createComponent(detailScreen)
        if (component.status !== Component.Ready) {
            console.log("Error: " + (component.status === Component.Error ? component.errorString()
                                                                           : "cannot load " + detailScreen))
            return false
        }
        var properties = measurement ? { "activeMeasurement": measurement } : {}
        mainWindow.pageStack.push(component, properties)
        return true
    }

    function openMeasurement(id) {
        var measurement = measurementsModel.getByIdString(id)
        if (measurement === null || measurement === undefined)
            return false
        return openDetails(measurement)
    }

    function askDelete(id, label) {
        pendingDeleteId = id
        pendingDeleteLabel = label
        page.dialog(deleteDialogComponent).show()
    }

    Column {
        id: column
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.top: parent.top
        anchors.leftMargin: page.sideMargin + Units.dp(8)
        anchors.rightMargin: page.sideMargin + Units.dp(8)
        anchors.topMargin: Units.dp(8)
        spacing: Units.dp(8)

        UnreadFilesNotice {
            width: parent.width
        }

        ListItem.Standard {
            objectName: "noMeasurements"
            width: parent.width
            visible: measurementsView.count === 0
            text: qsTr("No measurements yet")
            interactive: false
            secondaryItem: IconButton {
                objectName: "noMeasurementsInfo"
                iconName: "action/info"
                onClicked: page.dialog(emptyExplanationComponent).show()
            }
        }

        ListView {
            id: measurementsView
            objectName: "measurementsView"
            width: parent.width
            height: count > 0 ? count * page.rowHeight + (count - 1) * spacing : 0
            interactive: false
            spacing: Units.dp(8)
            model: filteredMeasurementsModel

            delegate: Item {
                id: measurementRow
                objectName: "measurementRow_" + model.MeasurementID
                width: measurementsView.width
                height: page.rowHeight

                readonly property string measurementId: model.MeasurementID
                readonly property string label: model.LabelText

                Rectangle {
                    anchors.fill: parent
                    color: rowArea.containsMouse ? "#f5f5f5" : "white"
                    border.color: Theme.light.dividerColor
                    radius: Units.dp(2)
                }
                MouseArea {
                    id: rowArea
                    anchors.fill: parent
                    hoverEnabled: true
                    onClicked: page.openMeasurement(measurementRow.measurementId)
                }

                RowLayout {
                    anchors.fill: parent
                    anchors.leftMargin: Units.dp(16)
                    anchors.rightMargin: Units.dp(8)
                    spacing: Units.dp(16)

                    ColumnLayout {
                        Layout.fillWidth: true
                        spacing: Units.dp(2)
                        Label {
                            Layout.fillWidth: true
                            text: model.LabelText
                            color: Theme.accentColor
                            style: "subheading"
                            elide: Text.ElideRight
                        }
                        RowLayout {
                            spacing: Units.dp(12)
                            Label {
                                text: model.NumberOfDevices + qsTr(" devices")
                                style: "caption"
                            }
                            Label {
                                text: commonScripts.secsToTimeString(model.Duration, 3)
                                style: "caption"
                            }
                            Repeater {
                                model: commonScripts.filterTrackIDs(measurementRow.trackIds())
                                Icon {
                                    objectName: "trackIcon"
                                    name: commonScripts.getTrackIdIcon(modelData)
                                    size: Units.dp(18)
                                }
                            }
                            // An upload that began and did not bring all the
                            // data: the device still holds it.
                            Label {
                                objectName: "uploadIncompleteMark"
                                visible: model.UploadIncomplete === true
                                text: qsTr("Upload incomplete")
                                style: "caption"
                                color: "#c62828"
                            }
                        }
                    }
                    ColumnLayout {
                        spacing: 0
                        Label { text: qsTr("From"); style: "caption" }
                        Label {
                            text: commonScripts.getFormattedDate(model.StartTime) + " "
                                  + commonScripts.getFormattedTime(model.StartTime)
                            style: "body1"
                        }
                    }
                    ColumnLayout {
                        spacing: 0
                        Label { text: qsTr("To"); style: "caption" }
                        Label {
                            text: commonScripts.getFormattedDate(model.StopTime) + " "
                                  + commonScripts.getFormattedTime(model.StopTime)
                            style: "body1"
                        }
                    }
                    IconButton {
                        objectName: "deleteMeasurement_" + measurementRow.measurementId
                        iconName: "content/delete_sweep"
                        onClicked: page.askDelete(measurementRow.measurementId, measurementRow.label)
                    }
                }

                // The role gives the ids as texts; the icon choice compares
                // numbers.
                function trackIds() {
                    var ids = model.TrackIDs
                    return ids === undefined || ids === null ? [] : ids.map(Number)
                }
            }
        }
    }

    ActionButton {
        objectName: "newMeasurementButton"
        anchors.right: parent.right
        anchors.top: parent.top
        anchors.rightMargin: page.sideMargin + Units.dp(24)
        anchors.topMargin: column.implicitHeight + Units.dp(24)
        action: Action {
            id: newAction
            text: qsTr("&New")
            iconName: "content/add"
            shortcut: "Ctrl+N"
            onTriggered: page.openDetails(null)
        }
    }

    // The page's dialogs are made on their first use. Declared in the page,
    // their wrapping text was laid out again with every change of the
    // window's width or the interface scale while closed, and the dialog's
    // size bindings reported binding loops.
    property var __dialogComponents: []
    property var __dialogs: []

    function dialog(component) {
        var at = __dialogComponents.indexOf(component)
        if (at >= 0)
            return __dialogs[at]
        var made = component.createObject(page)
        __dialogComponents.push(component)
        __dialogs.push(made)
        return made
    }

    Component {
        id: emptyExplanationComponent

        DialogFunctionExplanation {
            objectName: "noMeasurementsExplanation"
            title: qsTr("No measurements yet")
            explanationText: qsTr("This list will display all your measurements.")
        }
    }

    Component {
        id: deleteDialogComponent

        Dialog {
            objectName: "deleteMeasurementDialog"
            title: qsTr("Delete Measurement")
            text: qsTr("Are you sure to delete the following measurement?")
            positiveButtonText: qsTr("Delete")
            negativeButtonText: qsTr("Cancel")
            dismissOnTap: false
            onAccepted: measurementsModel.deleteMeasurement(page.pendingDeleteId)

            Label {
                objectName: "deleteMeasurementLabel"
                text: page.pendingDeleteLabel
                style: "subheading"
                color: Theme.accentColor
            }
        }
    }
}
