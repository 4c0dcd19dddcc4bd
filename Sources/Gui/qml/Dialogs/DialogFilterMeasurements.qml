import QtQuick 2.15
import QtQuick.Layouts 1.15
import Material 0.3

// Narrows the measurement list by start date and by label.
Dialog {
    id: dialog
    objectName: "dialogFilterMeasurements"

    // The moment "Today" and "This Week" count from; unset means now.
    property var referenceDate: null
    property var measurementNames: []

    title: qsTr("Filter Measurements")
    positiveButtonText: qsTr("Apply")
    negativeButtonText: qsTr("Cancel")
    dismissOnTap: false

    function now() {
        return referenceDate ? new Date(referenceDate.getTime()) : new Date()
    }

    function startOfDay(date) {
        var day = new Date(date.getTime())
        day.setHours(0, 0, 0, 0)
        return day
    }

    // Monday 00:00 of the week holding `date`; Sunday is the week's 7th day.
    function startOfWeek(date) {
        var day = startOfDay(date)
        var sinceMonday = (day.getDay() + 6) % 7
        day.setDate(day.getDate() - sinceMonday)
        return day
    }

    function apply() {
        if (byDate.checked) {
            var from = thisWeek.checked ? startOfWeek(now()) : startOfDay(now())
            console.log("filter measurements from " + from.toString())
            filteredMeasurementsModel.showFromDate(from)
        } else {
            filteredMeasurementsModel.showFromDate(new Date(NaN))
        }
        filteredMeasurementsModel.showFromMeasurementName(byName.checked ? nameField.selectedText : "")
    }

    onAboutToShow: measurementNames = measurementsModel.getMeasurementNames()
    onAccepted: apply()

    ColumnLayout {
        Layout.fillWidth: true
        spacing: Units.dp(8)

        CheckBox { id: byDate; objectName: "filterByDate"; text: qsTr("Filter by Date") }
        RowLayout {
            Layout.leftMargin: Units.dp(24)
            enabled: byDate.checked
            RadioButton {
                id: today
                objectName: "filterToday"
                text: qsTr("Today")
                checked: true
            }
            RadioButton {
                id: thisWeek
                objectName: "filterThisWeek"
                text: qsTr("This Week")
            }
        }
        CheckBox { id: byName; objectName: "filterByAthlete"; text: qsTr("Filter by Athlete") }
        MenuField {
            id: nameField
            objectName: "filterAthlete"
            Layout.fillWidth: true
            Layout.leftMargin: Units.dp(24)
            enabled: byName.checked
            model: dialog.measurementNames
        }
    }
}
