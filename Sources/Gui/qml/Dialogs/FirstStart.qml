import QtQuick 2.15
import Material 0.3

// Greets a new MERLA user and offers the sample measurements.
Dialog {
    id: dialog
    objectName: "welcomeDialog"

    title: qsTr("Welcome to Quelto MERLA")
    positiveButtonText: qsTr("Done")
    negativeButtonText: ""
    dismissOnTap: false

    onOpened: {
        importSampleData.checked = true
        showOnNextStart.checked = true
    }
    onAccepted: {
        if (importSampleData.checked)
            measurementController.loadSampleData()
        helper.setSetting("Gui/GuiShowWelcomeScreen", showOnNextStart.checked ? "true" : "false")
    }

    Column {
        spacing: Units.dp(8)

        Image {
            source: "qrc:/qml/images/Quelto.png"
            fillMode: Image.PreserveAspectFit
            width: Units.dp(200)
            height: Units.dp(60)
        }
        Label {
            text: qsTr("First Steps")
            style: "title"
        }
        Label {
            width: Units.dp(440)
            wrapMode: Text.Wrap
            text: qsTr("Quelto MERLA records the activity of persons wearing a kit of sensors. "
                       + "Set up your kits, start a measurement and look at the results once the data is uploaded.")
        }
        Label {
            textFormat: Text.RichText
            text: "<a href=\"mailto:support@quelto.example\">support@quelto.example</a>"
            onLinkActivated: Qt.openUrlExternally(link)
        }
        Label {
            text: qsTr("Sample Data")
            style: "title"
        }
        Label {
            width: Units.dp(440)
            wrapMode: Text.Wrap
            text: qsTr("To quickly have an impression on how Quelto MERLA works, we provide sample data of real soldier measurements to be imported and visualized. You always can delete this data later on.")
        }
        CheckBox {
            id: importSampleData
            objectName: "importSampleData"
            text: qsTr("Import sample data")
            checked: true
        }
        CheckBox {
            id: showOnNextStart
            objectName: "showOnNextStart"
            text: qsTr("Show on next start")
            checked: true
        }
    }
}
