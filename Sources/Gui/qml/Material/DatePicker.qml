import QtQuick 2.15
import QtQuick.Layouts 1.15

// A month calendar: the chosen day is `selectedDate`; days outside the
// minimum and maximum dates cannot be chosen.
Item {
    id: picker

    property date selectedDate: new Date()
    property date minimumDate: new Date(1970, 0, 1)
    property date maximumDate: new Date(2200, 11, 31)
    property int __year: selectedDate.getFullYear()
    property int __month: selectedDate.getMonth()

    signal dateSelected(date date)

    function __dayStart(d) {
        return new Date(d.getFullYear(), d.getMonth(), d.getDate()).getTime()
    }
    function __showMonth(year, month) {
        var d = new Date(year, month, 1)
        __year = d.getFullYear()
        __month = d.getMonth()
    }

    onSelectedDateChanged: __showMonth(selectedDate.getFullYear(), selectedDate.getMonth())

    implicitWidth: Units.dp(7 * 40)
    implicitHeight: header.implicitHeight + weekDays.implicitHeight + Units.dp(6 * 40)

    ColumnLayout {
        anchors.fill: parent
        spacing: 0

        RowLayout {
            id: header
            Layout.fillWidth: true

            IconButton {
                objectName: "previousMonth"
                iconName: "navigation/chevron_left"
                onClicked: picker.__showMonth(picker.__year, picker.__month - 1)
            }
            Label {
                Layout.fillWidth: true
                horizontalAlignment: Text.AlignHCenter
                style: "subheading"
                text: Qt.locale().standaloneMonthName(picker.__month) + " " + picker.__year
            }
            IconButton {
                objectName: "nextMonth"
                iconName: "navigation/chevron_right"
                onClicked: picker.__showMonth(picker.__year, picker.__month + 1)
            }
        }

        Row {
            id: weekDays
            Layout.alignment: Qt.AlignHCenter
            Repeater {
                // Weeks start on Monday.
                model: 7
                delegate: Label {
                    width: Units.dp(40)
                    horizontalAlignment: Text.AlignHCenter
                    style: "caption"
                    text: Qt.locale().dayName((index + 1) % 7, Locale.NarrowFormat)
                }
            }
        }

        Grid {
            Layout.alignment: Qt.AlignHCenter
            columns: 7
            Repeater {
                model: 42
                delegate: Item {
                    readonly property int __offset: (new Date(picker.__year, picker.__month, 1).getDay() + 6) % 7
                    readonly property date day: new Date(picker.__year, picker.__month, index - __offset + 1)
                    readonly property bool inMonth: day.getMonth() === picker.__month
                    readonly property bool selectable: picker.__dayStart(day) >= picker.__dayStart(picker.minimumDate)
                                                       && picker.__dayStart(day) <= picker.__dayStart(picker.maximumDate)
                    readonly property bool chosen: picker.__dayStart(day) === picker.__dayStart(picker.selectedDate)
                    width: Units.dp(40)
                    height: Units.dp(40)

                    Rectangle {
                        anchors.centerIn: parent
                        width: Units.dp(34)
                        height: width
                        radius: width / 2
                        color: Theme.accentColor
                        visible: parent.chosen && parent.inMonth
                    }
                    Label {
                        anchors.centerIn: parent
                        visible: parent.inMonth
                        text: parent.day.getDate()
                        color: parent.chosen ? Theme.dark.textColor
                                             : (parent.selectable ? Theme.light.textColor : Theme.light.hintColor)
                    }
                    MouseArea {
                        anchors.fill: parent
                        enabled: parent.inMonth && parent.selectable
                        onClicked: {
                            // Keep the time of day of the previous choice.
                            var old = picker.selectedDate
                            var d = parent.day
                            picker.selectedDate = new Date(d.getFullYear(), d.getMonth(), d.getDate(), old.getHours(),
                                                           old.getMinutes(), old.getSeconds())
                            picker.dateSelected(picker.selectedDate)
                        }
                    }
                }
            }
        }
    }
}
