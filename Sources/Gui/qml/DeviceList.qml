import QtQuick 2.15

// The device list of one kit of a measurement: no side margins, no offline
// section; the kit's own devices once the kit is found.
DevicesListModifyable {
    id: kitDevices
    objectName: "kitDeviceList"

    property string kitID
    property var kit: null
    property var devicesInMeasurement

    signal openPlotterForDevice(string device, bool liveMode)

    isEmbedded: true
    showOfflineDevices: false
    offlineExpandable: false
    onlineCaption: kitInMeasurement ? qsTr("Devices of this measurement") : qsTr("Devices to use in measurement")

    onOpenPlotter: openPlotterForDevice(serial, liveMode)

    onKitIDChanged: {
        console.log("*****************************************")
        console.log("kit id changed to " + kitID)
        if (kitID === "" || !kitInMeasurement)
            return
        var found = kitInMeasurementModel.getKitByIdString(kitID)
        if (found === null || found === undefined)
            return
        kit = found
        var devices = found.getDevicesModel()
        if (devices === null || devices === undefined)
            return
        onlineDevicesModel = devices
        console.log("we have " + devices.rowCount() + " devices in kit")
    }
}
