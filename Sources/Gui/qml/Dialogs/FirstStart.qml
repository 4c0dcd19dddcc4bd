import QtQuick 2.15
import Material 0.3
import ".."

// Greets a new MERLA user and offers the sample measurements.
Dialog {
    id: dialog
    objectName: "welcomeDialog"

    title: qsTr("Welcome to Quelto MERLA")
    positiveButtonText: qsTr("Done")
    negativeButtonText: ""
    dismissOnTap: false

    // The sample data is offered only where its archive stands beside the
    // program: a ticked box that imports nothing promised what never came.
    property bool sampleDataOffered: false

    // Told after the welcome has closed: the import runs in the background.
    property QtObject importFailedDialog: DialogFunctionExplanation {
        // Held by a property, it has no window of its own: it opens where
        // the welcome did.
        parent: dialog.parent
        objectName: "sampleDataFailedDialog"
        title: qsTr("Sample data not imported")
    }

    Connections {
        target: measurementController
        // Stand-in controllers of the screen tests have no such signal.
        ignoreUnknownSignals: true
        function onSampleDataImportFailed(reason) {
            dialog.importFailedDialog.explanationText = qsTr("The sample data could not be imported: %1 Your own data is unchanged.").arg(reason)
            dialog.importFailedDialog.show()
        }
    }

    // Decided before the dialog shows, so its first frame is its last.
    onAboutToShow: sampleDataOffered = measurementController.sampleDataAvailable()
    onOpened: {
        importSampleData.checked = true
        showOnNextStart.checked = true
    }
    onAccepted: {
        if (sampleDataOffered && importSampleData.checked)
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
            visible: dialog.sampleDataOffered
            text: qsTr("Sample Data")
            style: "title"
        }
        Label {
            visible: dialog.sampleDataOffered
            width: Units.dp(440)
            wrapMode: Text.Wrap
            text: qsTr("To quickly have an impression on how Quelto MERLA works, we provide sample data of real soldier measurements to be imported and visualized. You always can delete this data later on.")
        }
        CheckBox {
            id: importSampleData
            objectName: "importSampleData"
            visible: dialog.sampleDataOffered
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
