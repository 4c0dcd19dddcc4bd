import QtQuick 2.15
import QtQuick.Layouts 1.15
import Material 0.3

// A date and a time typed as text. The date is shown and read in the chosen
// date format (day, month and two-digit year in the order the format gives),
// the time as hh:mm. A typed value no earlier than one minute before
// `rangeFrom` and no later than `rangeTo` is reported as `newDateTime`.
ColumnLayout {
    id: field

    property date rangeFrom: new Date(0)
    property date rangeTo: new Date(0)
    property date dateTime: new Date(0)
    property string dateFormat: {
        var format = String(helper.getSetting("dateFormat"))
        return format === "" || format === "undefined" ? "dd.MM.yy" : format
    }
    property bool invalid: false
    property alias dateText: dateInput.text
    property alias timeText: timeInput.text

    signal newDateTime(date dateTime)

    spacing: 0

    // Order of day, month and year in a format such as "dd.MM.yy" or "yy/MM/dd".
    function fieldOrder(format) {
        var tokens = [{ name: "day", at: format.indexOf("dd") }, { name: "month", at: format.indexOf("MM") },
                      { name: "year", at: format.indexOf("yy") }]
        for (var i = 0; i < tokens.length; ++i) {
            if (tokens[i].at < 0)
                return ["day", "month", "year"]
        }
        tokens.sort(function (a, b) { return a.at - b.at })
        return tokens.map(function (t) { return t.name })
    }

    // The date and time of the two texts; null when they name none.
    function parse(dateString, timeString) {
        var d = /^(\d\d)[.\-\/](\d\d)[.\-\/](\d\d)$/.exec(dateString)
        var t = /^(\d{1,2}):(\d\d)$/.exec(timeString)
        if (!d || !t)
            return null
        var order = fieldOrder(dateFormat)
        var parts = {}
        for (var i = 0; i < 3; ++i)
            parts[order[i]] = parseInt(d[i + 1], 10)
        var year = 2000 + parts.year
        var hours = parseInt(t[1], 10)
        var minutes = parseInt(t[2], 10)
        if (hours > 23 || minutes > 59 || parts.month < 1 || parts.month > 12 || parts.day < 1)
            return null
        var value = new Date(year, parts.month - 1, parts.day, hours, minutes, 0, 0)
        // 31.02. is no date, not the 3rd of March.
        if (value.getDate() !== parts.day || value.getMonth() !== parts.month - 1)
            return null
        return value
    }

    function inRange(value) {
        return value.getTime() >= rangeFrom.getTime() - 60000 && value.getTime() <= rangeTo.getTime()
    }

    function showDateTime() {
        dateInput.text = Qt.formatDate(dateTime, dateFormat)
        timeInput.text = Qt.formatTime(dateTime, "hh:mm")
        invalid = false
    }

    function edited() {
        var value = parse(dateInput.text, timeInput.text)
        if (value === null || !inRange(value)) {
            invalid = true
            return
        }
        invalid = false
        newDateTime(value)
    }

    onDateTimeChanged: showDateTime()
    onDateFormatChanged: showDateTime()
    Component.onCompleted: showDateTime()

    RowLayout {
        spacing: Units.dp(8)
        TextField {
            id: dateInput
            objectName: "dateTimeFieldDate"
            Layout.preferredWidth: Units.dp(90)
            validator: RegExpValidator {
                regExp: /^\d{0,2}([.\-\/]\d{0,2}([.\-\/]\d{0,2})?)?$/
            }
            hasError: field.invalid
            onTextChanged: if (activeFocus) field.edited()
        }
        TextField {
            id: timeInput
            objectName: "dateTimeFieldTime"
            Layout.preferredWidth: Units.dp(60)
            validator: RegExpValidator {
                regExp: /^([01]?\d|2[0-3])?(:[0-5]?\d?)?$/
            }
            hasError: field.invalid
            onTextChanged: if (activeFocus) field.edited()
        }
    }
    Label {
        objectName: "dateTimeFieldInvalid"
        text: qsTr("Invalid input")
        color: "#D32F2F"
        style: "caption"
        visible: field.invalid
    }
}
