import QtQuick 2.15
import QtQuick.Layouts 1.15
import Material 0.3
import AppEnum 1.0

// Lists the plotters a plot screen can add, with the device they show.
Dialog {
    id: dialog
    objectName: "plotterChooser"

    property var plottermodel: null
    property var devicesModel: null
    property var measurementObj: null

    signal addPlotter(var entry, int index)

    title: qsTr("Available Plotters")
    positiveButtonText: qsTr("Done")
    negativeButtonText: ""

    function entryAt(index) {
        return plottermodel && plottermodel.get ? plottermodel.get(index) : null
    }

    function choose(index) {
        var item = entryAt(index)
        if (!item)
            return
        var entry = {
            "name": item.name,
            "deviceSerials": devicesModel ? devicesModel.getSerials() : [],
            "selectedDevice": deviceField.selectedIndex,
            "deviceLabel": deviceField.selectedText,
            "plotId": item.plotId,
            "plotterType": item.plotterType,
            "processorIds": item.processorIds,
            "outputTracks": item.outputTracks,
            "qmlFileName": item.qmlFileName
        }
        addPlotter(entry, index)
    }

    onMeasurementObjChanged: {
        if (!measurementObj || selectedApp !== QueltoApp.ORVEL)
            return
        var kit = kitInMeasurementModel.getKitByIdString(measurementObj.getFirstKitIdInMeasurementString())
        if (!kit)
            return
        devicesModel = kit.getDevicesModel()
        deviceField.selectedIndex = 0
    }

    ColumnLayout {
        Layout.fillWidth: true
        Layout.preferredWidth: Units.dp(480)
        spacing: Units.dp(8)

        RowLayout {
            Label { text: qsTr("Device:"); style: "body2" }
            MenuField {
                id: deviceField
                objectName: "plotterDevice"
                Layout.fillWidth: true
                model: dialog.devicesModel
                textRole: "DeviceLabel"
                onItemSelected: {
                    if (dialog.devicesModel)
                        console.log("user selected device:" + dialog.devicesModel.getSerials()[index])
                }
            }
        }

        Flow {
            Layout.fillWidth: true
            spacing: Units.dp(8)
            Repeater {
                model: dialog.plottermodel
                Card {
                    id: card
                    objectName: "plotterCard_" + index
                    visible: model.showInSelection === true
                    width: visible ? Units.dp(140) : 0
                    height: visible ? Units.dp(64) : 0
                    backgroundColor: cardArea.containsMouse ? Theme.backgroundColor : "white"

                    Label {
                        anchors.centerIn: parent
                        width: parent.width - Units.dp(8)
                        horizontalAlignment: Text.AlignHCenter
                        wrapMode: Text.Wrap
                        text: model.name
                    }
                    MouseArea {
                        id: cardArea
                        anchors.fill: parent
                        hoverEnabled: true
                        onClicked: dialog.choose(index)
                    }
                }
            }
        }
    }
}
