import QtQuick 2.15
import QtQuick.Layouts 1.15
import Material 0.3
import MagnetoCalibrationEnum 1.0

// Guides the user through the magnetometer calibration of one device; the
// set-up controller runs the sequence and reports its steps. Closing the
// dialog leaves a running calibration alone.
Dialog {
    id: dialog
    objectName: "calibrationDialog"

    property string serial
    property string deviceLabel
    property string stepText
    property url picture
    property bool started: false
    property bool finishedCalibration: false
    // How long the user rotates the device.
    property int sampleDuration: 30000

    title: qsTr("Device Calibration")
    positiveButtonText: ""
    negativeButtonText: finishedCalibration ? qsTr("Done") : qsTr("Cancel")
    dismissOnTap: false

    function openFor(deviceSerial, label) {
        serial = deviceSerial
        deviceLabel = label
        stepText = qsTr("To start calibration, press start")
        picture = "qrc:/qml/images/CalibInit.png"
        started = false
        finishedCalibration = false
        sampleBar.visible = false
        sampleAnimation.stop()
        sampleBar.value = 0
        show()
    }

    function onStep(step) {
        switch (step) {
        case MagnetoCalibration.MagCalWaitUnplug:
            stepText = qsTr("Please unplug device")
            picture = "qrc:/qml/images/CalibUnplug.png"
            break
        case MagnetoCalibration.MagCalSample:
            stepText = qsTr("Now rotate device in every direction...")
            picture = "qrc:/qml/images/CalibRotate.png"
            sampleBar.value = 0
            sampleBar.visible = true
            sampleAnimation.restart()
            break
        case MagnetoCalibration.MagCalFinished:
            stepText = qsTr("Finished!")
            picture = "qrc:/qml/images/CalibFinished.png"
            finishedCalibration = true
            break
        default:
            break
        }
    }

    Connections {
        target: setupController
        function onCalibrationStep(step) {
            dialog.onStep(step)
        }
        // The sequence ended unfinished: say why and offer Start again.
        function onCalibrationFailed(why) {
            if (!dialog.started)
                return
            dialog.stepText = why
            dialog.picture = "qrc:/qml/images/CalibInit.png"
            dialog.started = false
            dialog.finishedCalibration = false
            sampleAnimation.stop()
            sampleBar.visible = false
        }
    }

    ColumnLayout {
        spacing: Units.dp(12)
        Layout.fillWidth: true

        Label {
            objectName: "calibrationCaption"
            text: qsTr("Calibrating device: ") + dialog.deviceLabel
            style: "subheading"
        }
        Image {
            objectName: "calibrationPicture"
            Layout.alignment: Qt.AlignHCenter
            Layout.preferredWidth: Units.dp(200)
            Layout.preferredHeight: Units.dp(150)
            fillMode: Image.PreserveAspectFit
            source: dialog.picture
        }
        Label {
            objectName: "calibrationStepText"
            Layout.fillWidth: true
            text: dialog.stepText
            wrapMode: Text.Wrap
        }
        ProgressBar {
            id: sampleBar
            objectName: "calibrationProgress"
            Layout.fillWidth: true
            visible: false
            NumberAnimation on value {
                id: sampleAnimation
                running: false
                from: 0
                to: 1
                duration: dialog.sampleDuration
                onFinished: {
                    dialog.stepText = qsTr("Please replug the device")
                    dialog.picture = "qrc:/qml/images/CalibPlug.png"
                    sampleBar.visible = false
                }
            }
        }
        Button {
            objectName: "calibrationStart"
            Layout.alignment: Qt.AlignRight
            visible: !dialog.started
            text: qsTr("Start")
            onClicked: {
                dialog.started = true
                setupController.startMagCalibration(dialog.serial)
            }
        }
    }
}
