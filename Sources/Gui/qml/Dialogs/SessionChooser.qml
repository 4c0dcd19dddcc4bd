import QtQuick 2.15
import QtQuick.Layouts 1.15
import QtQuick.Dialogs 1.3 as FileDialogs
import Material 0.3
import Material.ListItems 0.1 as ListItem

// The cloud credentials and the session (data folder) the program works in,
// with the dialogs that create and delete sessions.
Dialog {
    id: chooser
    objectName: "sessionChooser"

    property var sessions: []
    property int selectedIndex: 0
    // The stored session was deleted while the chooser was open: its data
    // must be replaced at accept even when the index reads the same.
    property bool storedSessionDeleted: false

    title: qsTr("Profile")
    dismissOnTap: false

    // The last part of a path, split at "/" or "\".
    function sessionName(url) {
        var parts = String(url).split(/[\/\\]/)
        while (parts.length > 1 && parts[parts.length - 1] === "")
            parts.pop()
        return parts[parts.length - 1]
    }

    function shownNames() {
        var names = []
        for (var i = 0; i < sessions.length; ++i)
            names.push(sessionName(sessions[i]) + (i === 0 ? " " + qsTr("(default)") : ""))
        return names
    }

    function storedIndex() {
        var stored = parseInt(helper.getSetting("selectedSession"), 10)
        return isNaN(stored) ? 0 : stored
    }

    // The entry of the session the program works in: the stored index only
    // when that entry is the folder the program opened. A stored index it
    // could not use (no such entry, not a number, a folder that is gone, a
    // path another system wrote) opened the default session instead.
    function openIndex() {
        var stored = storedIndex()
        if (stored <= 0 || stored >= sessions.length)
            return 0
        var open = String(helper.getBasePath()).replace(/\/+$/, "")
        var entry = String(helper.localFileFromUrl(sessions[stored])).replace(/\/+$/, "")
        return open !== "" && entry === open ? stored : 0
    }

    function storageLocation() {
        if (selectedIndex < 0 || selectedIndex >= sessions.length)
            return ""
        var local = helper.localFileFromUrl(sessions[selectedIndex])
        return local.substring(0, local.lastIndexOf("/"))
    }

    function select(index) {
        selectedIndex = index
        sessionMenu.selectedIndex = index
    }

    function reload() {
        sessions = helper.getSessionSetting()
        select(openIndex())
        storedSessionDeleted = false
        userField.text = settingText("CloudSync/User", false)
        passwordField.text = settingText("CloudSync/Password", true)
    }

    // Removes an entry and stores the list at once, together with the index
    // of the session the program works in, so that the stored index names
    // the same folder as before (or the default one when that was deleted).
    function deleteSession(index, removeFolder) {
        if (index <= 0 || index >= sessions.length)
            return
        var path = sessions[index]
        var list = sessions.slice()
        list.splice(index, 1)
        var stored = storedIndex()
        var fallback = stored === index ? 0 : (stored > index ? stored - 1 : stored)
        if (fallback < 0 || fallback >= list.length)
            fallback = 0
        if (stored === index)
            storedSessionDeleted = true
        helper.setSessionSetting(list)
        helper.setSetting("selectedSession", fallback)
        if (removeFolder)
            helper.deleteSession(path)
        console.log("Deleted Session: " + path)
        var shown = selectedIndex === index ? fallback : (selectedIndex > index ? selectedIndex - 1 : selectedIndex)
        sessions = list
        select(shown)
    }

    function createSession(parentUrl, name) {
        var path = String(parentUrl) + "/" + name
        if (sessions.indexOf(path) >= 0) {
            console.log("Session " + path + " already existing")
            return false
        }
        if (!helper.assureDirectoryExists(helper.localFileFromUrl(path))) {
            console.log("Could not create folder " + path)
            return false
        }
        var list = sessions.slice()
        list.push(path)
        helper.setSessionSetting(list)
        sessions = list
        select(list.length - 1)
        console.log("Created Session: " + path)
        return true
    }

    // Back from the create dialog: the new entry stays selected.
    property bool keepSelection: false

    function settingText(key, enciphered) {
        var value = enciphered ? helper.getSetting(key, true) : helper.getSetting(key)
        return value === undefined || value === null ? "" : String(value)
    }

    onAboutToShow: {
        if (keepSelection)
            keepSelection = false
        else
            reload()
    }

    onAccepted: {
        if (selectedIndex !== storedIndex() || storedSessionDeleted) {
            helper.setSetting("selectedSession", selectedIndex)
            helper.assureAllDirectoriesExist()
            measurementController.reloadStorables()
            devManager.reloadStorables()
            hrBeltModel.reloadStorables()
            kitModel.reloadStorables()
            storedSessionDeleted = false
        }
        helper.setSetting("CloudSync/User", userField.text)
        helper.setSetting("CloudSync/Password", passwordField.text, true)
        if (cloudSync)
            cloudSync.checkStart()
    }

    // A fixed width in pixels: a width that follows the content or the
    // interface scale feeds back into the dialog's own size binding.
    Item {
        implicitWidth: 420
        implicitHeight: chooserContent.implicitHeight
        ColumnLayout {
            id: chooserContent
            width: parent.width
            spacing: Units.dp(4)

            ListItem.Subheader {
                Layout.fillWidth: true
                textMargin: 0
                text: qsTr("Credentials")
            }
            TextField {
                Layout.fillWidth: true
                id: userField
                objectName: "userField"
                placeholderText: qsTr("User name")
                floatingLabel: true
            }
            TextField {
                Layout.fillWidth: true
                id: passwordField
                objectName: "passwordField"
                placeholderText: qsTr("Password")
                floatingLabel: true
                echoMode: TextInput.Password
            }

            ListItem.Subheader {
                Layout.fillWidth: true
                textMargin: 0
                text: qsTr("Session")
            }
            RowLayout {
                Layout.fillWidth: true
                MenuField {
                    Layout.fillWidth: true
                    id: sessionMenu
                    objectName: "sessionMenu"
                    model: chooser.shownNames()
                    onItemSelected: chooser.selectedIndex = index
                }
                IconButton {
                    objectName: "deleteSessionButton"
                    iconName: "content/delete_sweep"
                    enabled: chooser.selectedIndex > 0
                    onClicked: {
                        deleteDialog.index = chooser.selectedIndex
                        deleteDialog.show()
                    }
                }
            }

            ListItem.Subheader {
                Layout.fillWidth: true
                textMargin: 0
                text: qsTr("Storage location")
            }
            Label {
                objectName: "storageLocation"
                Layout.fillWidth: true
                elide: Text.ElideMiddle
                text: chooser.storageLocation()
            }
            Button {
                objectName: "createSessionButton"
                text: qsTr("Create Session")
                onClicked: {
                    chooser.close()
                    createDialog.show()
                }
            }
        }
    }

    // The child dialogs stand beside the chooser in the window's overlay,
    // not inside its content.
    property Dialog createDialog: Dialog {
        id: createDialog
        objectName: "createSessionDialog"
        parent: chooser.parent
        property string parentUrl: ""
        readonly property bool nameValid: /^[A-Za-z0-9_-]{1,20}$/.test(nameField.text)

        title: qsTr("Create Session")
        positiveButtonText: qsTr("Create")
        positiveButtonEnabled: nameValid && parentUrl !== ""
        dismissOnTap: false

        // A chosen folder whose URL holds none of these is no folder.
        function takeFolder(url) {
            var text = String(url)
            if (!/[A-Za-z0-9_\-\\\/:]/.test(text)) {
                console.log("nope. choose another folder")
                return false
            }
            parentUrl = text
            helper.setSetting("lastSessionPath", text)
            return true
        }

        onAboutToShow: {
            nameField.text = ""
            parentUrl = chooser.settingText("lastSessionPath", false)
            nameField.forceActiveFocus()
        }
        onAccepted: {
            if (nameValid)
                chooser.createSession(parentUrl, nameField.text)
        }
        onClosed: {
            chooser.keepSelection = true
            chooser.show()
        }

        // A fixed width in pixels: a width that follows the content or the
        // interface scale feeds back into the dialog's own size binding.
        Item {
            implicitWidth: 380
            implicitHeight: createContent.implicitHeight
            ColumnLayout {
                id: createContent
                width: parent.width
                Label {
                    text: qsTr("Session name:")
                }
                TextField {
                    Layout.fillWidth: true
                    id: nameField
                    objectName: "sessionNameField"
                    placeholderText: qsTr("New session name")
                    validator: RegExpValidator { regExp: /[A-Za-z0-9_-]{1,20}/ }
                }
                Label {
                    text: qsTr("Storage location")
                }
                RowLayout {
                    Layout.fillWidth: true
                    Label {
                        objectName: "sessionParentFolder"
                        Layout.fillWidth: true
                        elide: Text.ElideMiddle
                        text: helper.localFileFromUrl(createDialog.parentUrl)
                    }
                    IconButton {
                        objectName: "chooseSessionFolder"
                        iconName: "content/add"
                        onClicked: folderChooser.open()
                    }
                }
            }
        }

        FileDialogs.FileDialog {
            id: folderChooser
            objectName: "sessionFolderChooser"
            title: qsTr("Choose session folder")
            selectFolder: true
            folder: createDialog.parentUrl
            onAccepted: createDialog.takeFolder(String(fileUrl) !== "" ? fileUrl : folder)
        }
    }

    property Dialog deleteDialog: Dialog {
        id: deleteDialog
        objectName: "deleteSessionDialog"
        parent: chooser.parent
        property int index: -1

        title: qsTr("Delete Session")
        dismissOnTap: false

        onAboutToShow: deleteFolder.checked = false
        onAccepted: chooser.deleteSession(index, deleteFolder.checked)

        // At least 400 px, and room for the check box's indicator, text and
        // own padding at any text scale. Only the box's natural width is
        // read: it does not depend on the dialog's size, so nothing feeds
        // back into the dialog's own size binding.
        Item {
            implicitWidth: Math.max(400, Math.ceil(deleteFolder.implicitWidth))
            implicitHeight: deleteContent.implicitHeight
            ColumnLayout {
                id: deleteContent
                width: parent.width
                Label {
                    text: qsTr("Are you sure to delete the following session?")
                }
                Label {
                    objectName: "deleteSessionName"
                    style: "title"
                    text: deleteDialog.index >= 0 && deleteDialog.index < chooser.sessions.length
                          ? chooser.sessionName(chooser.sessions[deleteDialog.index]) : ""
                }
                CheckBox {
                    id: deleteFolder
                    objectName: "deleteSessionData"
                    text: qsTr("Delete all session data? This can not be undone!")
                }
            }
        }
    }
}
