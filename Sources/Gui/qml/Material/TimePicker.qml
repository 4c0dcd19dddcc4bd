import QtQuick 2.15
import QtQuick.Controls 2.15 as QQC
import QtQuick.Layouts 1.15

// Hours, minutes and seconds on three wheels (hours 1-12 with AM/PM unless
// `prefer24Hour`). `reset()` shows `defaultTime` again.
Item {
    id: picker

    property bool prefer24Hour: true
    property date defaultTime: new Date()
    readonly property int hours: prefer24Hour ? hourWheel.currentIndex
                                              : (hourWheel.currentIndex + 1) % 12 + (amPmWheel.currentIndex === 1 ? 12 : 0)
    readonly property int minutes: minuteWheel.currentIndex
    readonly property int seconds: secondWheel.currentIndex

    signal timeSelected(date time)

    function reset() {
        var h = defaultTime.getHours()
        if (prefer24Hour) {
            hourWheel.currentIndex = h
        } else {
            hourWheel.currentIndex = (h + 11) % 12
            amPmWheel.currentIndex = h >= 12 ? 1 : 0
        }
        minuteWheel.currentIndex = defaultTime.getMinutes()
        secondWheel.currentIndex = defaultTime.getSeconds()
    }

    // The chosen time of day on the day of `defaultTime`.
    function getCurrentTime() {
        var d = defaultTime
        return new Date(d.getFullYear(), d.getMonth(), d.getDate(), hours, minutes, seconds)
    }

    implicitWidth: Units.dp(prefer24Hour ? 180 : 240)
    implicitHeight: Units.dp(160)

    Component.onCompleted: reset()
    onPrefer24HourChanged: reset()

    function __twoDigits(n) {
        return n < 10 ? "0" + n : "" + n
    }

    RowLayout {
        anchors.centerIn: parent

        QQC.Tumbler {
            id: hourWheel
            objectName: "hours"
            model: picker.prefer24Hour ? 24 : 12
            delegate: Label {
                text: picker.__twoDigits(picker.prefer24Hour ? modelData : modelData + 1)
                horizontalAlignment: Text.AlignHCenter
                verticalAlignment: Text.AlignVCenter
                opacity: 1.0 - Math.abs(QQC.Tumbler.displacement) / (QQC.Tumbler.tumbler.visibleItemCount / 2)
            }
        }
        Label {
            text: ":"
        }
        QQC.Tumbler {
            id: minuteWheel
            objectName: "minutes"
            model: 60
            delegate: Label {
                text: picker.__twoDigits(modelData)
                horizontalAlignment: Text.AlignHCenter
                verticalAlignment: Text.AlignVCenter
                opacity: 1.0 - Math.abs(QQC.Tumbler.displacement) / (QQC.Tumbler.tumbler.visibleItemCount / 2)
            }
        }
        Label {
            text: ":"
        }
        QQC.Tumbler {
            id: secondWheel
            objectName: "seconds"
            model: 60
            delegate: Label {
                text: picker.__twoDigits(modelData)
                horizontalAlignment: Text.AlignHCenter
                verticalAlignment: Text.AlignVCenter
                opacity: 1.0 - Math.abs(QQC.Tumbler.displacement) / (QQC.Tumbler.tumbler.visibleItemCount / 2)
            }
        }
        QQC.Tumbler {
            id: amPmWheel
            visible: !picker.prefer24Hour
            model: ["AM", "PM"]
            wrap: false
            delegate: Label {
                text: modelData
                horizontalAlignment: Text.AlignHCenter
                verticalAlignment: Text.AlignVCenter
            }
        }
    }
}
