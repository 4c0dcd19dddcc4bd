.pragma library

// What each edition's main window shows: its pages (file and title, in tab
// order) and its action bar. Page files are given from the resource root so
// that every edition folder names them alike.

var root = "qrc:/qml/"
var measurementsPage = root + "Measurements.qml"
var devicesPage = root + "DevicesListModifyable.qml"
var testsPage = root + "Screens/Virlo/Tests.qml"
var eventLogPage = root + "Screens/Virlo/EventLog.qml"

function editionPage(code, file) {
    return root + "Screens/" + code + "/" + file
}

// { files: [...], titles: [...] } for an edition and the expert switch.
function pages(code, expertMode) {
    var files = []
    var titles = []
    function add(file, title) {
        files.push(file)
        titles.push(title)
    }
    switch (code) {
    case "ORVEL":
        add(measurementsPage, qsTr("Measurements"))
        add(devicesPage, qsTr("Devices"))
        if (expertMode)
            add(testsPage, qsTr("Tests"))
        break
    case "MERLA":
        add(editionPage(code, "Measurements.qml"), qsTr("Measurements"))
        add(editionPage(code, "KitsTab.qml"), qsTr("Kits"))
        add(editionPage(code, "HeartRateBelts.qml"), qsTr("Heart Rate Belts"))
        if (expertMode) {
            add(devicesPage, qsTr("Devices"))
            add(testsPage, qsTr("Tests"))
        }
        break
    case "FALDRIN":
        // A fixed list, the same with and without the expert switch.
        add(measurementsPage, qsTr("Measurements"))
        add(editionPage(code, "tavon.qml"), qsTr("Roles"))
        add(devicesPage, qsTr("Devices"))
        add(editionPage(code, "Players.qml"), qsTr("Players"))
        add(editionPage(code, "KitsTab.qml"), qsTr("Locations"))
        add(testsPage, qsTr("Tests"))
        add(eventLogPage, qsTr("Event Log"))
        break
    case "KOLM":
        add(editionPage(code, "Runs.qml"), qsTr("Runs"))
        add(editionPage(code, "Athletes.qml"), qsTr("Athletes"))
        if (expertMode) {
            add(devicesPage, qsTr("Devices"))
            add(testsPage, qsTr("Tests"))
        }
        break
    case "Virlo":
        add(eventLogPage, qsTr("Event Log"))
        add(testsPage, qsTr("Tests"))
        break
    case "LUPENTA":
        // Without expert mode the measurement screen fills the window.
        if (expertMode) {
            add(editionPage(code, "MeasurementDetails.qml"), qsTr("Measurement"))
            add(editionPage(code, "ShowCurrentState.qml"), qsTr("CurrentState"))
        }
        break
    }
    return { files: files, titles: titles }
}

// The screen that fills the window when an edition has no pages.
function singleScreen(code, expertMode) {
    return (code === "LUPENTA" && !expertMode) ? editionPage(code, "MeasurementDetails.qml") : ""
}

// The action bar, in order: { key, text, icon } for the actions the edition
// has at all; `key` names the handler in the main window.
function actions(code) {
    var list = []
    var cloudEditions = ["ORVEL", "MERLA", "KOLM", "LUPENTA"]
    var infoEditions = ["ORVEL", "MERLA", "FALDRIN", "KOLM"]
    if (cloudEditions.indexOf(code) >= 0)
        list.push({ key: "sync", text: qsTr("Synchronization"), icon: "file/cloud_queue" })
    if (code === "LUPENTA") {
        list.push({ key: "start", text: qsTr("Start"), icon: "av/play_circle_outline" })
        list.push({ key: "stop", text: qsTr("Stop"), icon: "av/stop_circle_outline" })
        list.push({ key: "export", text: qsTr("Export"), icon: "action/assignment" })
    }
    if (code !== "Virlo") {
        var profile = (code === "MERLA" || code === "KOLM")
        list.push({ key: "session", text: profile ? qsTr("Profile") : qsTr("Session"), icon: "account/settings" })
        list.push({ key: "settings", text: qsTr("Settings"), icon: "action/settings" })
    }
    if (infoEditions.indexOf(code) >= 0) {
        list.push({ key: "version", text: qsTr("Version Info"), icon: "action/info_outline" })
        list.push({ key: "updates", text: qsTr("Updates"), icon: "notification/system_update" })
    }
    return list
}

// How many actions the bar shows before the rest go to its overflow menu.
function maxActionCount(code, drawerMode) {
    var wide = (code === "MERLA" || code === "LUPENTA")
    if (drawerMode)
        return wide ? 1 : 3
    return wide ? 5 : 4
}

// Widest content column in dp.
function maxWidth(code, isMobile) {
    if (code === "FALDRIN")
        return 800
    if (code === "KOLM" && isMobile)
        return 4000
    return 1000
}

// Which notification-hub signals the edition's main window handles.
function handles(code, signalName) {
    switch (signalName) {
    case "progressConnection":
        return code !== "KOLM" && code !== "LUPENTA"
    case "progressIO":
        return code === "ORVEL" || code === "MERLA" || code === "FALDRIN" || code === "KOLM"
    case "progressUpload":
    case "progressProcess":
        return code === "ORVEL" || code === "FALDRIN" || code === "KOLM"
    }
    return false
}

// The settings are text a user can edit: only the exact text "true" is on.
function isTrue(value) {
    return String(value) === "true"
}

// Anything but "false" is on.
function isNotFalse(value) {
    return String(value) !== "false"
}

// A positive number, or the fallback.
function positiveNumber(value, fallback) {
    var text = String(value).trim()
    if (!/^[0-9]*\.?[0-9]+$/.test(text))
        return fallback
    var n = parseFloat(text)
    return (isFinite(n) && n > 0) ? n : fallback
}
