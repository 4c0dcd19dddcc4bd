import QtQuick 2.15
import QtQuick.Controls 2.15 as QQC
import QtQuick.Layouts 1.15
import Material 0.3
import Material.ListItems 0.1 as ListItem
import TrackEnum 1.0
import MerlaKitAttributeEnum 1.0
import MERLAUserTagsEnum 1.0

// Sports lessons of a measurement's kits, kept as annotations of the
// measurement: a list of the lessons and a form for a new or a chosen one.
// "Cancel" returns to the lessons as they were at opening; "Apply" asks for
// the kits named in any lesson to be processed again.
Dialog {
    id: dialog
    objectName: "dialogEnterSports"

    property var measurementObj: null
    property var lessons: []
    property var lessonsAtOpening: []
    // The start sample of the lesson being modified; -1 for a new one.
    property int modifiedStart: -1
    property var kitIDs: []
    property var selectedKits: []
    property bool saveFailed: false
    readonly property real samplesPerMs: 0.064
    readonly property int lastSample: measurementObj ? Math.max(0, sampleAt(measurementObj.StopTime)) : 0

    title: qsTr("Enter Sports")
    positiveButtonText: qsTr("Apply")
    negativeButtonText: qsTr("Cancel")
    dismissOnTap: false

    function idText() {
        return measurementObj ? measurementObj.MeasurementIdString : ""
    }

    function sampleAt(time) {
        if (!measurementObj)
            return 0
        return Math.round((time.getTime() - measurementObj.StartTime.getTime()) * samplesPerMs)
    }

    function timeAt(sample) {
        return new Date(measurementObj.StartTime.getTime() + sample / samplesPerMs)
    }

    function readLessons() {
        lessons = measurementObj ? measurementObj.getAnnotationsQml(idText(), TrackIDs.USER_TAG_ONE) : []
    }

    function prepareNewEntry() {
        modifiedStart = -1
        selectedKits = []
        titleField.text = ""
        saveFailed = false
        rangeSlider.first.value = 0
        rangeSlider.second.value = lastSample
        titleField.forceActiveFocus()
    }

    function kitName(id) {
        return kitInMeasurementModel.getKitAttributeQML(id, MerlaKitAttribute.ATTR_KIT_NAME)
    }

    function kitCountText(lesson) {
        var n = lesson.kitIDs ? lesson.kitIDs.length : 0
        return n + (n === 1 ? " Kit" : " Kits")
    }

    function selectLesson(index) {
        var lesson = lessons[index]
        modifiedStart = lesson.sampleNumber
        selectedKits = lesson.kitIDs ? lesson.kitIDs.slice() : []
        titleField.text = lesson.title
        rangeSlider.second.value = lastSample
        rangeSlider.first.value = lesson.sampleNumber
        rangeSlider.second.value = lesson.sampleNumber + lesson.duration
        saveFailed = false
    }

    function setKitSelected(id, selected) {
        var kits = selectedKits.filter(function (k) { return k !== id })
        if (selected)
            kits.push(id)
        selectedKits = kits
    }

    function formEntry(start) {
        return {
            "sampleNumber": start,
            "title": titleField.text,
            "tagID": MERLAUserTags.TAG_SPORTS_START,
            "duration": Math.round(rangeSlider.second.value) - start,
            "kitIDs": selectedKits.slice()
        }
    }

    // The new list is made whole and replaces the stored lessons in one
    // save: a failed save keeps the stored ones.
    function save() {
        var start = Math.round(rangeSlider.first.value)
        var list = []
        for (var i = 0; i < lessons.length; ++i) {
            if (modifiedStart >= 0 && lessons[i].sampleNumber === modifiedStart)
                list.push(formEntry(start))
            else
                list.push(lessons[i])
        }
        if (modifiedStart < 0)
            list.push(formEntry(start))
        var ok = measurementObj.replaceUserAnnotationsQml(idText(), TrackIDs.USER_TAG_ONE, list)
        saveFailed = !ok
        if (ok && modifiedStart < 0)
            prepareNewEntry()
        else if (ok)
            modifiedStart = start
        readLessons()
    }

    function deleteLesson(index) {
        measurementObj.deleteUserAnnotationQml(idText(), TrackIDs.USER_TAG_ONE, lessons[index].sampleNumber)
        readLessons()
        prepareNewEntry()
    }

    onAboutToShow: {
        kitIDs = kitInMeasurementModel.getKitIDs()
        readLessons()
        lessonsAtOpening = lessons
        prepareNewEntry()
    }

    onRejected: {
        if (!measurementObj)
            return
        if (!measurementObj.replaceUserAnnotationsQml(idText(), TrackIDs.USER_TAG_ONE, lessonsAtOpening))
            console.log("Lessons at opening could not be restored")
        readLessons()
    }

    onAccepted: {
        var reset = {}
        for (var i = 0; i < lessons.length; ++i) {
            var kits = lessons[i].kitIDs ? lessons[i].kitIDs : []
            for (var k = 0; k < kits.length; ++k) {
                if (reset[kits[k]])
                    continue
                reset[kits[k]] = true
                console.log("triggering for reprocessing kit: " + kits[k])
                kitInMeasurementModel.resetKitProcessed(kits[k])
            }
        }
    }

    RowLayout {
        spacing: Units.dp(24)

        ColumnLayout {
            Layout.preferredWidth: Units.dp(260)
            Layout.alignment: Qt.AlignTop
            RowLayout {
                Layout.fillWidth: true
                Label {
                    objectName: "sportsEntryCount"
                    Layout.fillWidth: true
                    text: dialog.lessons.length + " entries"
                    style: "subheading"
                }
                Button {
                    objectName: "sportsNewButton"
                    text: qsTr("New")
                    onClicked: dialog.prepareNewEntry()
                }
            }
            ListView {
                id: lessonList
                objectName: "sportsLessonList"
                Layout.fillWidth: true
                Layout.preferredHeight: Units.dp(260)
                clip: true
                model: dialog.lessons
                delegate: ListItem.Standard {
                    objectName: "sportsLesson_" + index
                    width: lessonList.width
                    text: modelData.title
                    valueText: dialog.kitCountText(modelData)
                    selected: modelData.sampleNumber === dialog.modifiedStart
                    onClicked: dialog.selectLesson(index)
                    secondaryItem: IconButton {
                        objectName: "sportsDeleteLesson_" + index
                        iconName: "action/delete"
                        onClicked: dialog.deleteLesson(index)
                    }
                }
            }
        }

        ColumnLayout {
            Layout.preferredWidth: Units.dp(520)
            spacing: Units.dp(8)
            TextField {
                id: titleField
                objectName: "sportsTitleField"
                Layout.fillWidth: true
                placeholderText: qsTr("Sports lesson title")
                floatingLabel: true
                characterLimit: 30
                maximumLength: 30
            }
            QQC.RangeSlider {
                id: rangeSlider
                objectName: "sportsRangeSlider"
                Layout.fillWidth: true
                from: 0
                to: dialog.lastSample
                stepSize: 1
                snapMode: QQC.RangeSlider.SnapAlways
            }
            RowLayout {
                Layout.fillWidth: true
                spacing: Units.dp(16)
                DateTimeField {
                    id: startField
                    Layout.alignment: Qt.AlignTop
                    objectName: "sportsStartField"
                    rangeFrom: dialog.measurementObj ? dialog.measurementObj.StartTime : new Date(0)
                    rangeTo: dialog.measurementObj ? dialog.measurementObj.StopTime : new Date(0)
                    dateTime: dialog.measurementObj ? dialog.timeAt(rangeSlider.first.value) : new Date(0)
                    onNewDateTime: rangeSlider.first.value = Math.max(0, dialog.sampleAt(dateTime))
                }
                Label {
                    objectName: "sportsDuration"
                    Layout.fillWidth: true
                    Layout.minimumWidth: implicitWidth
                    Layout.alignment: Qt.AlignTop
                    Layout.topMargin: Units.dp(8)
                    horizontalAlignment: Text.AlignHCenter
                    text: qsTr("Duration: ") + commonScripts.secsToHMString(
                              (rangeSlider.second.value - rangeSlider.first.value) / 64, 2)
                }
                DateTimeField {
                    id: endField
                    Layout.alignment: Qt.AlignTop
                    objectName: "sportsEndField"
                    rangeFrom: startField.rangeFrom
                    rangeTo: startField.rangeTo
                    dateTime: dialog.measurementObj ? dialog.timeAt(rangeSlider.second.value) : new Date(0)
                    onNewDateTime: rangeSlider.second.value = Math.max(0, dialog.sampleAt(dateTime))
                }
            }
            Flow {
                Layout.fillWidth: true
                spacing: Units.dp(8)
                Repeater {
                    model: dialog.kitIDs
                    CheckBox {
                        objectName: "sportsKit_" + modelData
                        text: dialog.kitName(modelData)
                        checked: dialog.selectedKits.indexOf(modelData) >= 0
                        onClicked: dialog.setKitSelected(modelData, checked)
                    }
                }
            }
            Label {
                objectName: "sportsSaveFailed"
                visible: dialog.saveFailed
                color: "#D32F2F"
                text: qsTr("Lessons could not be saved; the stored lessons are kept.")
            }
            RowLayout {
                Button {
                    objectName: "sportsSelectAll"
                    text: qsTr("Select All")
                    onClicked: dialog.selectedKits = kitInMeasurementModel.getKitIDs()
                }
                Button {
                    objectName: "sportsSelectNone"
                    text: qsTr("Select None")
                    onClicked: dialog.selectedKits = []
                }
                Item {
                    Layout.fillWidth: true
                }
                Button {
                    objectName: "sportsSaveButton"
                    text: qsTr("Save")
                    enabled: titleField.text !== ""
                    onClicked: dialog.save()
                }
            }
        }
    }
}
