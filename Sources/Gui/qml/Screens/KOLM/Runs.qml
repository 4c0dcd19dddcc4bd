import QtQuick 2.15
import QtQuick.Layouts 1.15
import Material 0.3
import Material.ListItems 0.1 as ListItem
import "../.."
import "RunTexts.js" as RunTexts

// The recorded runs, one measurement per run: athlete, run time, number,
// description and date. A row opens the run screen with that run.
Item {
    id: page
    objectName: "runsPage"

    property string screensBase: "qrc:/qml/Screens/"
    readonly property string runScreen: screensBase + "KOLM/MeasurementDetails.qml"
    readonly property real sideMargin: typeof mainWindow === "undefined" ? 0 : mainWindow.dynamicMargin
    readonly property real rowHeight: Units.dp(64)
    property string pendingDeleteId
    property string pendingDeleteLabel

    implicitHeight: Math.max(column.implicitHeight + Units.dp(96), Units.dp(200))
    height: implicitHeight

    Scripts {
        id: scripts
    }

    function openRun(measurement) {
        var component = Qt.createComponent(runScreen)
        if (component.status !== Component.Ready) {
            console.log("Error: " + (component.status === Component.Error ? component.errorString()
                                                                           : "cannot load " + runScreen))
            return false
        }
        if (measurement) {
            dialogIO.showActions = false
            dialogIO.show()
        }
        mainWindow.pageStack.push(component, measurement ? { "activeMeasurement": measurement } : {})
        return true
    }

    function openRunById(id) {
        var measurement = measurementsModel.getByIdString(id)
        if (measurement === null || measurement === undefined)
            return false
        return openRun(measurement)
    }

    // Dialogs are made on first use (see the measurement list).
    property var __dialogs: ({})

    function dialog(name, component) {
        if (!__dialogs[name])
            __dialogs[name] = component.createObject(page)
        return __dialogs[name]
    }

    function openFilter() {
        if (!__dialogs["filter"]) {
            var component = Qt.createComponent("qrc:/qml/Dialogs/DialogFilterMeasurements.qml")
            if (component.status !== Component.Ready) {
                console.log("Error: " + component.errorString())
                return
            }
            __dialogs["filter"] = component.createObject(page, { "title": qsTr("Filter Runs") })
        }
        __dialogs["filter"].show()
    }

    function askDelete(id, label) {
        pendingDeleteId = id
        pendingDeleteLabel = label
        dialog("delete", deleteDialogComponent).show()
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

        RowLayout {
            objectName: "runsHeader"
            width: parent.width
            spacing: Units.dp(16)
            Label {
                Layout.preferredWidth: Units.dp(180)
                leftPadding: Units.dp(16)
                text: qsTr("Athlete")
                style: "body2"
            }
            Label {
                Layout.fillWidth: true
                text: qsTr("Run Info")
                style: "body2"
            }
            Label {
                Layout.preferredWidth: Units.dp(150)
                text: qsTr("Date")
                style: "body2"
            }
            IconButton {
                objectName: "runsFilterButton"
                // The rows' own right margin, so that "Date" stands over the dates.
                Layout.rightMargin: Units.dp(8)
                iconName: "action/settings"
                onClicked: page.openFilter()
            }
        }

        UnreadFilesNotice {
            width: parent.width
        }

        ListItem.Standard {
            objectName: "noRuns"
            width: parent.width
            visible: runsView.count === 0
            text: qsTr("No Runs yet")
            interactive: false
            secondaryItem: IconButton {
                objectName: "noRunsInfo"
                iconName: "action/info"
                onClicked: page.dialog("empty", emptyExplanationComponent).show()
            }
        }

        ListView {
            id: runsView
            objectName: "runsView"
            width: parent.width
            height: count > 0 ? count * page.rowHeight + (count - 1) * spacing : 0
            interactive: false
            spacing: Units.dp(8)
            model: filteredMeasurementsModel

            delegate: Item {
                id: runRow
                objectName: "runRow_" + model.MeasurementID
                width: runsView.width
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
                    onClicked: page.openRunById(runRow.measurementId)
                }
                RowLayout {
                    anchors.fill: parent
                    anchors.leftMargin: Units.dp(16)
                    anchors.rightMargin: Units.dp(8)
                    spacing: Units.dp(16)

                    ColumnLayout {
                        // As wide as the "Athlete" header: the name's fillWidth
                        // would make the column share the row's free width and
                        // push the run number and description away from "Run Info".
                        Layout.fillWidth: false
                        Layout.preferredWidth: Units.dp(164)
                        spacing: Units.dp(2)
                        Label {
                            objectName: "runAthlete"
                            Layout.fillWidth: true
                            text: model.LabelText
                            color: Theme.accentColor
                            style: "subheading"
                            elide: Text.ElideRight
                        }
                        Label {
                            objectName: "runDuration"
                            text: RunTexts.runDuration(model.StartTime, model.StopTime, model.RunStartTime,
                                                       model.RunStopTime, scripts.msToTimeString)
                            style: "caption"
                        }
                    }
                    Rectangle {
                        objectName: "runNumberBox"
                        width: Units.dp(32)
                        height: Units.dp(24)
                        radius: Units.dp(2)
                        color: "transparent"
                        border.color: Theme.accentColor
                        Label {
                            objectName: "runNumber"
                            anchors.centerIn: parent
                            text: String(model.RunNumber)
                        }
                    }
                    Label {
                        objectName: "runDescription"
                        Layout.fillWidth: true
                        text: model.RunDescription
                        elide: Text.ElideRight
                    }
                    Label {
                        objectName: "runDate"
                        Layout.preferredWidth: Units.dp(150)
                        text: RunTexts.isValidDate(model.RunStartTime)
                              ? scripts.getFormattedDate(model.RunStartTime) + " "
                                + scripts.getFormattedTime(model.RunStartTime) : ""
                    }
                    IconButton {
                        objectName: "deleteRun_" + model.MeasurementID
                        iconName: "action/delete"
                        onClicked: page.askDelete(runRow.measurementId, runRow.label)
                    }
                }
            }
        }
    }

    ActionButton {
        objectName: "newRunButton"
        anchors.right: parent.right
        anchors.top: parent.top
        anchors.rightMargin: page.sideMargin + Units.dp(24)
        anchors.topMargin: column.implicitHeight + Units.dp(24)
        action: Action {
            text: qsTr("&New")
            iconName: "content/add"
            shortcut: page.visible ? "Ctrl+N" : ""
            onTriggered: page.openRun(null)
        }
    }

    Component {
        id: emptyExplanationComponent

        DialogFunctionExplanation {
            objectName: "noRunsExplanation"
            title: qsTr("No Runs yet")
            explanationText: qsTr("This list will display all your Runs.")
        }
    }

    Component {
        id: deleteDialogComponent

        Dialog {
            objectName: "deleteRunDialog"
            title: qsTr("Delete Run")
            text: qsTr("Are you sure to delete the following Run?")
            positiveButtonText: qsTr("Delete")
            negativeButtonText: qsTr("Cancel")
            dismissOnTap: false
            onAccepted: measurementsModel.deleteMeasurement(page.pendingDeleteId)

            Label {
                objectName: "deleteRunLabel"
                text: page.pendingDeleteLabel
                style: "subheading"
            }
        }
    }
}
