import QtQuick 2.15
import QtQuick.Layouts 1.15
import Material 0.3
import "../.."

// The MERLA measurements page: the active measurement across the full width,
// the pending and the finished ones side by side. A timer keeps the
// measurements' status and the distances to now current.
Item {
    id: page
    objectName: "merlaMeasurementsPage"

    readonly property string detailScreen: "qrc:/qml/Screens/MERLA/MeasurementDetails.qml"
    readonly property real sideMargin: typeof mainWindow === "undefined" ? 0 : mainWindow.dynamicMargin
    property date now: new Date()
    property string pendingDeleteId
    property string pendingDeleteLabel

    implicitHeight: Math.max(column.implicitHeight + Units.dp(96), Units.dp(200))
    height: implicitHeight

    function refresh() {
        measurementsModel.updateMeasurementsStatus()
        now = new Date()
    }

    Timer {
        id: statusTimer
        objectName: "statusTimer"
        interval: 1000
        repeat: true
        running: true
        triggeredOnStart: true
        onTriggered: page.refresh()
    }

    function openDetails(measurement) {
        var component = Qt.createComponent(detailScreen)
        if (component.status !== Component.Ready) {
            console.log("Error: " + component.errorString())
            return false
        }
        mainWindow.pageStack.push(component, measurement ? { "activeMeasurement": measurement } : {})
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

    function explain(title, text) {
        var d = page.dialog(explanationComponent)
        d.title = title
        d.explanationText = text
        d.show()
    }

    ColumnLayout {
        id: column
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.top: parent.top
        anchors.leftMargin: page.sideMargin + Units.dp(8)
        anchors.rightMargin: page.sideMargin + Units.dp(8)
        anchors.topMargin: Units.dp(8)
        spacing: Units.dp(16)

        UnreadFilesNotice {
            Layout.fillWidth: true
        }

        MeasurementsList {
            objectName: "activeList"
            Layout.fillWidth: true
            title: qsTr("Active")
            model: filteredMeasurementsActiveModel
            largeRows: true
            showDelete: false
            now: page.now
            emptyText: qsTr("No active measurements.")
            emptyExplanation: qsTr("The currently active measurement will show up here.")
            onOpenMeasurement: page.openMeasurement(measurementId)
            onExplain: page.explain(explainTitle, explainText)
        }

        RowLayout {
            Layout.fillWidth: true
            spacing: Units.dp(16)

            MeasurementsList {
                objectName: "pendingList"
                Layout.fillWidth: true
                Layout.alignment: Qt.AlignTop
                Layout.preferredWidth: 1
                title: qsTr("Pending")
                model: filteredMeasurementsPendingModel
                now: page.now
                emptyText: qsTr("No pending measurements.")
                emptyExplanation: qsTr("Set a new measurement to show up here.")
                onOpenMeasurement: page.openMeasurement(measurementId)
                onDeleteMeasurement: page.askDelete(measurementId, label)
                onExplain: page.explain(explainTitle, explainText)
            }
            MeasurementsList {
                objectName: "finishedList"
                Layout.fillWidth: true
                Layout.alignment: Qt.AlignTop
                Layout.preferredWidth: 1
                title: qsTr("Finished")
                model: filteredMeasurementsFinishedModel
                now: page.now
                emptyText: qsTr("No finished measurements.")
                emptyExplanation: qsTr("Completed measurements will show up here.")
                onOpenMeasurement: page.openMeasurement(measurementId)
                onDeleteMeasurement: page.askDelete(measurementId, label)
                onExplain: page.explain(explainTitle, explainText)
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
            text: qsTr("&New")
            iconName: "content/add"
            shortcut: "Ctrl+N"
            onTriggered: page.openDetails(null)
        }
    }

    // Dialogs are made on first use (see the shared measurement list).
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
        id: explanationComponent
        DialogFunctionExplanation {
            objectName: "measurementsExplanation"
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
