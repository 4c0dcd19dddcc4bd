import QtQuick 2.15
import QtQuick.Layouts 1.15
import Material 0.3
import Material.ListItems 0.1 as ListItem
import "../.."

// One list of the measurements page: a title with the count, the rows of one
// filtered measurement model, and an explanation when it is empty. The
// active list shows large rows with the distance of start and stop to now.
Item {
    id: list

    property string title
    property var model: null
    property string emptyText
    property string emptyExplanation
    property bool showDelete: true
    property bool largeRows: false
    // The page's current time, refreshed by its timer.
    property date now: new Date()

    signal openMeasurement(string measurementId)
    signal deleteMeasurement(string measurementId, string label)
    signal explain(string explainTitle, string explainText)

    readonly property int count: rows.count
    readonly property real rowHeight: largeRows ? Units.dp(120) : Units.dp(72)

    implicitHeight: column.implicitHeight

    // The distance of a moment to now: "... ago" once it has passed.
    function distanceText(moment, aheadText) {
        // A row being removed reads its roles as undefined.
        if (moment === undefined || moment === null)
            return ""
        var secs = Math.round((moment.getTime() - list.now.getTime()) / 1000)
        if (secs <= 0)
            return commonScripts.secsToDHMString(-secs, 2) + qsTr("ago")
        return commonScripts.secsToDHMString(secs, 2) + aheadText
    }

    function dateTimeText(moment) {
        return commonScripts.getFormattedDate(moment) + " " + commonScripts.getFormattedTime(moment)
    }

    Column {
        id: column
        width: parent.width
        spacing: Units.dp(8)

        ListItem.Subheader {
            objectName: "listTitle"
            width: parent.width
            text: list.title + " (" + rows.count + ")"
        }

        ListItem.Standard {
            objectName: "emptyRow"
            width: parent.width
            visible: rows.count === 0
            text: list.emptyText
            interactive: false
            secondaryItem: IconButton {
                objectName: "emptyInfo"
                iconName: "action/info"
                onClicked: list.explain(list.emptyText, list.emptyExplanation)
            }
        }

        ListView {
            id: rows
            objectName: "rows"
            width: parent.width
            height: count > 0 ? count * list.rowHeight + (count - 1) * spacing : 0
            interactive: false
            spacing: Units.dp(8)
            model: list.model

            delegate: Item {
                id: row
                objectName: "measurementRow_" + model.MeasurementID
                width: rows.width
                height: list.rowHeight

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
                    onClicked: list.openMeasurement(row.measurementId)
                }

                // Active: large rows with the subjects and both distances.
                ColumnLayout {
                    visible: list.largeRows
                    anchors.fill: parent
                    anchors.margins: Units.dp(12)
                    spacing: Units.dp(4)
                    Label {
                        Layout.fillWidth: true
                        text: model.LabelText
                        style: "title"
                        color: Theme.accentColor
                        elide: Text.ElideRight
                    }
                    Label {
                        objectName: "activeSubjects"
                        text: qsTr("Subjects:") + " " + model.NumberOfKits
                        style: "body1"
                    }
                    Label {
                        objectName: "activeStart"
                        text: qsTr("Start:") + " " + list.dateTimeText(model.StartTime) + "  ("
                              + list.distanceText(model.StartTime, qsTr("until start")) + ")"
                        style: "body1"
                    }
                    Label {
                        objectName: "activeStop"
                        text: qsTr("Stop:") + " " + list.dateTimeText(model.StopTime) + "  ("
                              + list.distanceText(model.StopTime, qsTr("until finished")) + ")"
                        style: "body1"
                    }
                }

                // Pending and finished: label, subjects, duration, window.
                RowLayout {
                    visible: !list.largeRows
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
                                objectName: "rowSubjects"
                                text: model.NumberOfKits + " " + qsTr("Subjects")
                                style: "caption"
                            }
                            Label {
                                objectName: "rowDuration"
                                text: commonScripts.secsToDHMString(model.Duration, 2)
                                style: "caption"
                            }
                        }
                    }
                    Label {
                        objectName: "rowWindow"
                        text: list.dateTimeText(model.StartTime) + " " + qsTr("to") + " "
                              + list.dateTimeText(model.StopTime)
                        style: "body1"
                    }
                    IconButton {
                        objectName: "deleteMeasurement_" + row.measurementId
                        visible: list.showDelete
                        iconName: "content/delete_sweep"
                        onClicked: list.deleteMeasurement(row.measurementId, row.label)
                    }
                }
            }
        }
    }
}
