import QtQuick 2.15
import Material 0.3

// Product, build and network facts, for support calls.
Dialog {
    id: dialog
    objectName: "versionInfo"

    title: qsTr("Version Info")
    hasActions: false

    readonly property var ipAddresses: helper.getIpAddresses()

    Column {
        spacing: 6

        Image {
            source: "qrc:/qml/images/Quelto.png"
            fillMode: Image.PreserveAspectFit
            width: 200
            height: 60
        }
        Repeater {
            model: [
                [qsTr("Product"), helper.nameHostSoftware()],
                [qsTr("Version"), helper.buildDateHostSoftware()],
                [qsTr("Revision"), helper.revisionHostSoftware()],
                [qsTr("IP Address"), dialog.ipAddresses.join("\n")]
            ]
            delegate: Column {
                Label {
                    text: modelData[0]
                    color: Theme.accentColor
                    style: "caption"
                }
                Label {
                    objectName: "versionInfo" + modelData[0].replace(" ", "")
                    text: modelData[1]
                }
            }
        }
        Label {
            text: qsTr("Contact")
            color: Theme.accentColor
            style: "caption"
        }
        Label {
            objectName: "versionInfoContact"
            textFormat: Text.RichText
            text: "<a href=\"https://quelto.example\">quelto.example</a><br>"
                  + "<a href=\"mailto:support@quelto.example\">support@quelto.example</a>"
            onLinkActivated: Qt.openUrlExternally(link)
        }
    }
}
