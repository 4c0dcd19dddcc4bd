import QtQuick 2.15
import QtQuick.Layouts 1.15
import Qt.labs.folderlistmodel 2.15
import Material 0.3
import Material.ListItems 0.1 as ListItem

// The video files assigned to a measurement: add one from a file chooser,
// remove one by its row.
Dialog {
    id: dialog
    objectName: "videoAssigner"

    property var measurmentObj: null
    readonly property var mappings: measurmentObj ? measurmentObj.videoMappings : []
    // Where the file chooser starts.
    property alias chooserFolder: fileChooser.folder

    title: qsTr("Video Mappings")
    positiveButtonText: qsTr("Done")
    negativeButtonText: ""
    dismissOnTap: false

    function assign(urls) {
        if (!measurmentObj || urls.length === 0)
            return
        console.log("assigning video files: " + urls[0])
        measurmentObj.addVideoMapping(urls[0])
    }

    ColumnLayout {
        Layout.fillWidth: true
        Layout.preferredWidth: Units.dp(420)

        Repeater {
            model: dialog.mappings
            ListItem.Standard {
                objectName: "videoMapping_" + index
                Layout.fillWidth: true
                text: qsTr("File: ") + modelData.videoFileName
                interactive: false
                secondaryItem: IconButton {
                    objectName: "deleteVideoMapping_" + index
                    iconName: "action/delete"
                    onClicked: {
                        console.log("user wants to delete video item " + index)
                        dialog.measurmentObj.deleteVideoMapping(index)
                    }
                }
            }
        }
        ActionButton {
            objectName: "addVideoMapping"
            Layout.alignment: Qt.AlignRight
            isMiniSize: true
            iconName: "content/add"
            onClicked: fileChooser.show()
        }
    }

    // A chooser of existing files drawn by the screens themselves, the same
    // on every platform.
    Dialog {
        id: fileChooser
        objectName: "chooseVideoDialog"

        property url folder: "file://" + helper.getBasePath()
        property var fileUrls: []

        title: qsTr("Choose Video")
        positiveButtonText: qsTr("Open")
        positiveButtonEnabled: fileUrls.length > 0
        dismissOnTap: false
        onAboutToShow: fileUrls = []
        onAccepted: dialog.assign(fileUrls)

        ListView {
            id: files
            Layout.fillWidth: true
            Layout.preferredWidth: Units.dp(400)
            Layout.preferredHeight: Units.dp(300)
            clip: true
            model: FolderListModel {
                folder: fileChooser.folder
                showDirsFirst: true
                showDotAndDotDot: true
            }
            delegate: ListItem.Standard {
                width: files.width
                text: fileName
                iconName: fileIsDir ? "file/folder" : "av/movie"
                selected: fileChooser.fileUrls.length > 0 && fileChooser.fileUrls[0] === fileURL.toString()
                onClicked: {
                    if (fileIsDir)
                        fileChooser.folder = fileURL
                    else
                        fileChooser.fileUrls = [fileURL.toString()]
                }
            }
        }
    }
}
