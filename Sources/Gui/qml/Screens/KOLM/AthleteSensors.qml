import QtQuick 2.15
import QtQuick.Layouts 1.15
import Material 0.3
import DeviceRoleEnum 1.0
import "../.."

// The two foot sensors of the athletes of a kit model: a foot picture per
// side with a badge telling whether the sensor is ready, low on battery,
// missing or recording, and battery and memory while it is online.
ColumnLayout {
    id: sensors
    objectName: "athleteSensors"

    property var kitsModel: null
    property bool measurementRunning: false
    property bool recording: false

    // The devices' own colours of the two sides (0xRRGGBB).
    readonly property int leftColor: 0x00FF22
    readonly property int rightColor: 0xFF00FF

    signal configure(string kitId)

    // Whether each foot sensor (by serial) was online when last looked at,
    // as the device registry has it. A row is made again, or shows another
    // athlete, whenever its model is reset, exchanged or filtered: its
    // online flag then changes although no sensor came online, and the
    // requests that would follow go ahead of a run's set-up.
    property var seenOnline: ({})

    function registryOnline(serial) {
        return String(devModel.getDataBySerial(serial, DeviceRoles.OnlineRole)) === "true"
    }

    function footSeen(serial) {
        if (serial === undefined || serial === null || String(serial) === "")
            return
        var key = String(serial)
        if (seenOnline[key] === undefined)
            seenOnline[key] = registryOnline(key)
    }

    function footOnlineChanged(serial, color) {
        if (serial === undefined || serial === null || String(serial) === "")
            return
        var key = String(serial)
        var known = seenOnline[key] !== undefined
        var before = seenOnline[key] === true
        var now = registryOnline(key)
        seenOnline[key] = now
        // A sensor not looked at before came into view with its row.
        if (known && now && !before) {
            setupController.setDeviceColor(key, color)
            setupController.setIdentifyDevice(key, true)
        }
    }

    Scripts {
        id: scripts
    }

    // Which badge a side shows; the battery in volts.
    function badgeFor(assigned, online, battery, running) {
        if (!assigned)
            return "content/add_circle"
        if (online)
            return battery > 3.6 ? "action/check_circle" : "device/battery_alert"
        if (!running)
            return "busy"
        return "pulse"
    }

    Repeater {
        model: sensors.kitsModel
        delegate: RowLayout {
            id: athlete
            objectName: "athleteSensorsRow_" + model.KitID
            readonly property string kitId: model.KitID
            readonly property var sides: [
                { side: "left", title: qsTr("Left Foot Sensor"), serial: model.KitLeftSerial,
                  online: model.KitLeftOnline, battery: model.KitLeftBattery, memory: model.KitLeftMemory },
                { side: "right", title: qsTr("Right Foot Sensor"), serial: model.KitRightSerial,
                  online: model.KitRightOnline, battery: model.KitRightBattery, memory: model.KitRightMemory }
            ]
            Layout.fillWidth: true
            spacing: Units.dp(24)

            // A foot that comes online shows its side's colour and makes
            // itself known, so the athlete can tell which sensor is which.
            readonly property bool leftOnline: model.KitLeftOnline === true
            readonly property bool rightOnline: model.KitRightOnline === true
            onLeftOnlineChanged: sensors.footOnlineChanged(model.KitLeftSerial, sensors.leftColor)
            onRightOnlineChanged: sensors.footOnlineChanged(model.KitRightSerial, sensors.rightColor)
            Component.onCompleted: {
                sensors.footSeen(model.KitLeftSerial)
                sensors.footSeen(model.KitRightSerial)
            }

            Repeater {
                model: athlete.sides
                delegate: ColumnLayout {
                    objectName: modelData.side + "Foot"
                    // Both feet on one line, also when only one shows its battery line.
                    Layout.alignment: Qt.AlignTop
                    readonly property bool assigned: modelData.serial !== ""
                    readonly property string badge: sensors.badgeFor(assigned, modelData.online === true,
                                                                     Number(modelData.battery), sensors.measurementRunning)
                    spacing: Units.dp(4)

                    Label {
                        text: modelData.title
                        style: "subheading"
                    }
                    Item {
                        Layout.preferredWidth: Units.dp(96)
                        Layout.preferredHeight: Units.dp(120)
                        // A foot, drawn: sole and toes; with the sensor when one is assigned.
                        Canvas {
                            id: foot
                            objectName: modelData.side + "FootPicture"
                            anchors.fill: parent
                            property bool withSensor: parent.parent.assigned
                            onWithSensorChanged: requestPaint()
                            onPaint: {
                                var ctx = getContext("2d")
                                ctx.reset()
                                var mirror = modelData.side === "right"
                                ctx.save()
                                if (mirror) {
                                    ctx.translate(width, 0)
                                    ctx.scale(-1, 1)
                                }
                                ctx.fillStyle = "#d7ccc8"
                                ctx.beginPath()
                                ctx.ellipse(width * 0.2, height * 0.2, width * 0.55, height * 0.75)
                                ctx.fill()
                                for (var t = 0; t < 5; ++t) {
                                    ctx.beginPath()
                                    ctx.ellipse(width * (0.18 + t * 0.12), height * (0.02 + Math.abs(t - 1) * 0.03),
                                                width * 0.11, height * 0.12)
                                    ctx.fill()
                                }
                                if (withSensor) {
                                    ctx.fillStyle = modelData.side === "left" ? "#00bcd4" : "#7b60ca"
                                    ctx.fillRect(width * 0.32, height * 0.55, width * 0.3, height * 0.18)
                                }
                                ctx.restore()
                            }
                        }
                        Rectangle {
                            id: badgeCircle
                            objectName: modelData.side + "Badge"
                            property string kind: parent.parent.badge
                            anchors.right: parent.right
                            anchors.bottom: parent.bottom
                            width: Units.dp(36)
                            height: width
                            radius: width / 2
                            color: "white"
                            border.color: Theme.light.dividerColor
                            Icon {
                                objectName: modelData.side + "BadgeIcon"
                                anchors.centerIn: parent
                                visible: badgeCircle.kind !== "busy"
                                size: Units.dp(28)
                                name: badgeCircle.kind === "busy" ? "" : badgeCircle.kind === "pulse" ? (sensors.recording ? "av/play_circle_outline"
                                                                                         : "device/bluetooth")
                                      : badgeCircle.kind
                                color: badgeCircle.kind === "action/check_circle" ? "yellowgreen"
                                     : badgeCircle.kind === "device/battery_alert" ? "red"
                                     : badgeCircle.kind === "pulse" ? (sensors.recording ? "red" : "dodgerblue")
                                     : Theme.light.iconColor
                                SequentialAnimation on opacity {
                                    running: badgeCircle.kind === "pulse"
                                    loops: Animation.Infinite
                                    NumberAnimation { from: 1; to: 0.2; duration: 1000 }
                                    NumberAnimation { from: 0.2; to: 1; duration: 1000 }
                                }
                            }
                            ProgressCircle {
                                anchors.centerIn: parent
                                visible: badgeCircle.kind === "busy"
                                width: Units.dp(24)
                                height: width
                            }
                            MouseArea {
                                anchors.fill: parent
                                onClicked: sensors.configure(athlete.kitId)
                            }
                        }
                    }
                    RowLayout {
                        objectName: modelData.side + "Details"
                        visible: modelData.online === true
                        Label {
                            text: qsTr("Battery") + " " + modelData.battery + "V"
                            style: "caption"
                        }
                        Label {
                            text: qsTr("Memory") + " " + modelData.memory + "%"
                            style: "caption"
                        }
                        IconButton {
                            objectName: modelData.side + "DeleteData"
                            iconName: "action/delete"
                            size: Units.dp(18)
                            onClicked: setupController.deleteMeasurementsOnDevice(modelData.serial)
                        }
                    }
                }
            }
        }
    }
}
