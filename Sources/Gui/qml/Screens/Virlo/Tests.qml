import QtQuick 2.15
import QtQuick.Layouts 1.15
import Material 0.3
import TestCaseEnum 1.0
import ResultCodeEnum 1.0
import "../.."

// The expert test page: the feature tool, maintenance commands for every
// connected device, the self-test cases and the device list.
Item {
    id: testsPage
    objectName: "testsPage"

    // The case whose button pulses (-1: none) and the last result per case.
    property int activeTest: -1
    property var testResults: ({})
    property color pulseColor: "black"
    readonly property var sequence: [TestType.TcManyProcessings, TestType.TcManySmallMessages,
                                     TestType.TcUploadFlashPages, TestType.TcSetupRecordUpload,
                                     TestType.TcInvalidAddressRange]
    // Row label, case, button text, in the order shown.
    readonly property var individualTests: [
        { label: qsTr("MERLA BigData"), test: TestType.TcBigDataMERLA, button: qsTr("Test") },
        { label: qsTr("MERLA "), test: TestType.TcMERLA, button: qsTr("Test") },
        { label: qsTr("Many Processings "), test: TestType.TcManyProcessings, button: qsTr("Test") },
        { label: qsTr("Many small messages"), test: TestType.TcManySmallMessages, button: qsTr("Test Many Small") },
        { label: qsTr("Many flash pages"), test: TestType.TcUploadFlashPages, button: qsTr("Test") },
        { label: qsTr("Record and Upload"), test: TestType.TcSetupRecordUpload, button: qsTr("Test") },
        { label: qsTr("Invalid address range"), test: TestType.TcInvalidAddressRange, button: qsTr("Test") },
        { label: qsTr("Data loading"), test: TestType.TcLoadingTimes, button: qsTr("Test") }
    ]
    readonly property var featureNames: {
        var names = []
        for (var i = 0; i < 32; ++i)
            names.push(String(helper.featureIndexToString(i)).replace(/^FEATURE_/, ""))
        return names
    }

    implicitHeight: content.implicitHeight + Units.dp(32)

    function hasButton(test) {
        for (var i = 0; i < individualTests.length; ++i)
            if (individualTests[i].test === test)
                return true
        return false
    }

    function runTests(tests) {
        for (var i = 0; i < tests.length; ++i)
            testController.scheduleNewTestCase(tests[i])
        testController.startTesting()
    }

    function resultColor(test) {
        var result = testResults[test]
        if (result === undefined || result === ResultCode.RESULT_RUNNING)
            return "#e0e0e0"
        return result === ResultCode.RESULT_PASS ? "yellowgreen" : "red"
    }

    function onTestCase(test, result) {
        if (!hasButton(test))
            return
        var copy = {}
        for (var key in testResults)
            copy[key] = testResults[key]
        copy[test] = result
        testResults = copy
        if (result === ResultCode.RESULT_RUNNING) {
            activeTest = test
            pulse.restart()
        } else if (activeTest === test) {
            activeTest = -1
            pulse.stop()
            pulseColor = "black"
        }
    }

    Connections {
        target: testController
        function onTestCaseSignal(testCase, result) { testsPage.onTestCase(testCase, result) }
    }

    SequentialAnimation {
        id: pulse
        loops: Animation.Infinite
        ColorAnimation { target: testsPage; property: "pulseColor"; to: "gold"; duration: 500 }
        ColorAnimation { target: testsPage; property: "pulseColor"; to: "black"; duration: 500 }
    }

    ColumnLayout {
        id: content
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.top: parent.top
        anchors.margins: Units.dp(16)
        spacing: Units.dp(8)

        // ---- feature tool ----
        CheckBox {
            id: showFeatures
            objectName: "showFeatureTool"
            text: qsTr("Show Feature Tool")
        }
        Flickable {
            objectName: "featureTool"
            visible: showFeatures.checked
            Layout.fillWidth: true
            Layout.preferredHeight: visible ? featureRow.height : 0
            contentWidth: featureRow.width
            contentHeight: featureRow.height
            clip: true
            boundsBehavior: Flickable.StopAtBounds

            Row {
                id: featureRow
                spacing: Units.dp(8)

                Column {
                    Label {
                        height: Units.dp(32)
                        text: ""
                    }
                    Repeater {
                        model: 32
                        Label {
                            objectName: "featureLabel_" + index
                            height: Units.dp(32)
                            verticalAlignment: Text.AlignVCenter
                            text: index + ": " + testsPage.featureNames[index]
                        }
                    }
                }
                Repeater {
                    model: showFeatures.checked ? devOnlineModel : null
                    DeviceFeaturesView {
                        serial: model.Name
                        features: model.DeviceFeatures
                    }
                }
            }
        }

        // ---- functions ----
        Label {
            text: qsTr("Functions")
            style: "title"
        }
        RowLayout {
            spacing: Units.dp(8)
            Label {
                text: qsTr("Set Feature")
                Layout.preferredWidth: Units.dp(200)
            }
            MenuField {
                id: featureChoice
                objectName: "featureChoice"
                model: testsPage.featureNames
                Layout.preferredWidth: Units.dp(220)
                Component.onCompleted: popup.height = Qt.binding(function () {
                    return Math.min(popup.contentItem.implicitHeight + popup.topPadding + popup.bottomPadding,
                                    20 * Units.dp(48))
                })
            }
            MenuField {
                id: featureValue
                objectName: "featureValue"
                model: [qsTr("false"), qsTr("true")]
                Layout.preferredWidth: Units.dp(100)
            }
            Button {
                objectName: "setFeature"
                text: qsTr("Set")
                onClicked: setupController.setFeature(featureChoice.selectedIndex, featureValue.selectedIndex === 1)
            }
            Button {
                objectName: "storeSettings"
                text: qsTr("Store Settings")
                onClicked: setupController.storeSettings()
            }
        }
        RowLayout {
            spacing: Units.dp(8)
            Label {
                text: qsTr("Delete Measurement Data")
                Layout.preferredWidth: Units.dp(200)
            }
            Button {
                objectName: "deleteMeasurementData"
                text: qsTr("Delete")
                onClicked: testsPage.deleteDialog().ask()
            }
        }
        RowLayout {
            spacing: Units.dp(8)
            Label {
                text: qsTr("Reboot all devices")
                Layout.preferredWidth: Units.dp(200)
            }
            Button {
                objectName: "rebootAll"
                text: qsTr("Reboot")
                onClicked: setupController.rebootAllDevicesToFirmware()
            }
        }
        RowLayout {
            spacing: Units.dp(8)
            Label {
                text: qsTr("Poweroff all devices")
                Layout.preferredWidth: Units.dp(200)
            }
            Button {
                objectName: "powerOffAll"
                text: qsTr("Poweroff")
                onClicked: setupController.powerOffAllDevices()
            }
        }

        // ---- self-tests ----
        Label {
            text: qsTr("Combined Tests")
            style: "title"
        }
        RowLayout {
            spacing: Units.dp(8)
            Label {
                text: qsTr("Run Test Sequence")
                Layout.preferredWidth: Units.dp(200)
            }
            Button {
                objectName: "testSequence"
                text: qsTr("Test")
                elevation: 1
                textColor: "black"
                backgroundColor: "#e0e0e0"
                onClicked: testsPage.runTests(testsPage.sequence)
            }
        }
        Label {
            text: qsTr("Individual Test")
            style: "title"
        }
        Repeater {
            model: testsPage.individualTests
            RowLayout {
                spacing: Units.dp(8)
                Label {
                    text: modelData.label
                    Layout.preferredWidth: Units.dp(200)
                }
                Button {
                    objectName: "testButton_" + modelData.test
                    readonly property int test: modelData.test
                    readonly property bool active: testsPage.activeTest === test
                    text: modelData.button
                    elevation: 1
                    textColor: active ? testsPage.pulseColor : "black"
                    backgroundColor: testsPage.resultColor(test)
                    onClicked: testsPage.runTests([test])
                }
            }
        }

        // ---- devices ----
        DevicesListModifyable {
            objectName: "testsDeviceList"
            isEmbedded: true
            Layout.fillWidth: true
            Layout.preferredHeight: implicitHeight
        }
    }

    // Erasing every device's recordings loses data that may exist nowhere
    // else yet, so it is asked first; made on first use like the other
    // pages' dialogs.
    property var __deleteDialog: null

    function deleteDialog() {
        if (!__deleteDialog)
            __deleteDialog = deleteDialogComponent.createObject(testsPage)
        return __deleteDialog
    }

    Component {
        id: deleteDialogComponent

        Dialog {
            objectName: "deleteMeasurementDataDialog"
            property int deviceCount: 0
            title: qsTr("Delete Measurement Data")
            // A text of fixed width: a wrapping dialog text feeds its width
            // back into the dialog's.
            Label {
                objectName: "deleteMeasurementDataText"
                Layout.preferredWidth: Units.dp(360)
                wrapMode: Text.Wrap
                text: (deviceCount === 1 ? qsTr("Delete the measurement data on 1 connected device?")
                                         : qsTr("Delete the measurement data on %1 connected devices?").arg(deviceCount))
                      + " " + qsTr("Recordings not yet uploaded are lost.")
            }
            positiveButtonText: qsTr("Delete")
            negativeButtonText: qsTr("Cancel")
            dismissOnTap: true

            function ask() {
                deviceCount = devOnlineModel.rowCount()
                show()
            }

            onAccepted: setupController.deleteAllMeasurements()
        }
    }
}
