import QtQuick 2.15
import TrackEnum 1.0
import ProcessorEnum 1.0
import PlottersEnum 1.0
import PlotterTypes 1.0

// The plot items a user can add to a measurement's plots. The first entry only
// defines every role and is never offered.
ListModel {
    id: catalogue

    readonly property var rawOrientationInputs: [TrackIDs.MPU9250_ACC_X_RAW, TrackIDs.MPU9250_ACC_Y_RAW,
        TrackIDs.MPU9250_ACC_Z_RAW, TrackIDs.MPU9250_GYR_X_RAW, TrackIDs.MPU9250_GYR_Y_RAW,
        TrackIDs.MPU9250_GYR_Z_RAW]

    function tracks(ids) {
        var list = []
        for (var i = 0; i < ids.length; ++i)
            list.push({ "TrackId": ids[i] })
        return list
    }

    function processors(ids) {
        var list = []
        for (var i = 0; i < ids.length; ++i)
            list.push({ "ProcessorId": ids[i] })
        return list
    }

    function entry(name, plotId, file, kind, inputs, outputs, processorIds) {
        return {
            "name": name,
            "plotId": plotId,
            "qmlFileName": file,
            "plotterType": kind,
            "inputTracks": tracks(inputs),
            "outputTracks": tracks(outputs),
            "processorIds": processors(processorIds),
            "allNeeedTracksAvailable": false,
            "processed": false,
            "inUse": false,
            "showInSelection": false,
            "iconName": "editor/multiline_chart",
            "deviceSerials": [],
            "selectedDevice": 0,
            "deviceLabel": ""
        }
    }

    function entries() {
        var mag = [TrackIDs.MPU9250_MAG_X_RAW, TrackIDs.MPU9250_MAG_Y_RAW, TrackIDs.MPU9250_MAG_Z_RAW]
        var magComp = [TrackIDs.MAG_X_COMP, TrackIDs.MAG_Y_COMP, TrackIDs.MAG_Z_COMP]
        var earth = [TrackIDs.ACC_X_EARTH_REF, TrackIDs.ACC_Y_EARTH_REF, TrackIDs.ACC_Z_EARTH_REF]
        var line = 0 // stands for a line plot, as in the stored plot sets
        // clang-format off
        return [
            entry("Template", -1, "", line, [], [], []),
            entry("VideoPlotter", AvailablePlotters.KVideoPlotter, "VideoPlotter.qml", PlotterTypes.KVideoPlotterType, [], [], []),
            entry(qsTr("GonioMetry Line Series "), AvailablePlotters.KGonioLineSeries, "GoniometryLineSeries.qml", line,
                  [TrackIDs.DSP_GONIO_YAW, TrackIDs.DSP_GONIO_PITCH, TrackIDs.DSP_GONIO_ROLL], [], []),
            entry(qsTr("Absolute Angles Line Series "), AvailablePlotters.KAbsoluteAngleLineSeries, "AbsoluteAngleLineSeries.qml", line,
                  [TrackIDs.DSP_GONIO_X, TrackIDs.DSP_GONIO_Y], [], []),
            entry(qsTr("Ground Contact "), AvailablePlotters.KStrideLength, "GroundContactTimes.qml", line,
                  [TrackIDs.DSP_GROUND_CONTACT_TOE_OFF, TrackIDs.DSP_GROUND_CONTACT_IMPACT], [], []),
            entry(qsTr("Accelerometer Line Series "), AvailablePlotters.KxyzAccLineSeries, "AccelerometerLineSeries.qml", line,
                  [TrackIDs.MPU9250_ACC_X_RAW, TrackIDs.MPU9250_ACC_Y_RAW, TrackIDs.MPU9250_ACC_Z_RAW], [], []),
            entry(qsTr("Gyroscope Line Series "), AvailablePlotters.KxyzGyrLineSeries, "GyroLineSeries.qml", line,
                  [TrackIDs.MPU9250_GYR_X_RAW, TrackIDs.MPU9250_GYR_Y_RAW, TrackIDs.MPU9250_GYR_Z_RAW], [], []),
            entry(qsTr("Magnetometer Line Series "), AvailablePlotters.KxyzMagLineSeries, "MagnetometerLineSeries.qml", line,
                  mag, magComp, [Processors.KMagnetoCompensationProcessor]),
            entry(qsTr("Air Pressure Line Series "), AvailablePlotters.KAirPressureSeries, "AirPressureLineSeries.qml", line,
                  [TrackIDs.MS5637_PRESS, TrackIDs.MS5637_ASL], [], []),
            entry(qsTr("Temperature Line Series "), AvailablePlotters.KTemperature, "TemperatureLineSeries.qml", line,
                  [TrackIDs.MS5637_TEMP], [], []),
            entry(qsTr("Accelerometer Earth Reference Line Series "), AvailablePlotters.KxyzAccLineSeriesEarthRef,
                  "AccelerometerLineSeriesEarthReferenced.qml", line, earth, [], []),
            entry(qsTr("Orientation 3D Madgwick"), AvailablePlotters.KOrientationDSPMadgwick, "OrientationQueltotePlot3D.qml", PlotterTypes.K3DScene,
                  rawOrientationInputs, [TrackIDs.DSP_QUAT_MADGWICK], [Processors.KQuaternionProcessorMadgwick]),
            entry(qsTr("Orientation 3D Mahony"), AvailablePlotters.KOrientationDSPMahony, "OrientationQueltotePlot3D.qml", PlotterTypes.K3DScene,
                  rawOrientationInputs, [TrackIDs.DSP_QUAT_MAHONY], [Processors.KQuaternionProcessorMahony]),
            entry(qsTr("Orientation 3D 6Axis DMP"), AvailablePlotters.KorientationQueltot6axis, "OrientationQueltotePlot3D.qml", PlotterTypes.K3DScene,
                  [TrackIDs.MPU9250_FUS_Q_DMP], [], []),
            entry(qsTr("Orientation 3D MAD"), AvailablePlotters.KorientationQueltot_MPU_MAD, "OrientationQueltotePlot3D.qml", PlotterTypes.K3DScene,
                  [TrackIDs.MPU9250_FUS_MAD], [], []),
            entry(qsTr("Orientation 3D MAH"), AvailablePlotters.KorientationQueltot_MPU_MAH, "OrientationQueltotePlot3D.qml", PlotterTypes.K3DScene,
                  [TrackIDs.MPU9250_FUS_MAH], [], []),
            entry(qsTr("Orientation 3D 9Axis MPL"), AvailablePlotters.KorientationQueltot9axis, "OrientationQueltotePlot3D.qml", PlotterTypes.K3DScene,
                  [TrackIDs.MPU9250_FUS_Q_FUS], [], []),
            entry(qsTr("Magnetometer Calibration"), AvailablePlotters.KxyzMagScatter3D, "MagnetoCalibration.qml", PlotterTypes.KScatter3DType,
                  mag, magComp, [Processors.KMagnetoCompensationProcessor]),
            entry(qsTr("Acceleration Earth referenced 3D "), AvailablePlotters.KaccXYZrotationEarthReference,
                  "AccelerationEarthReferenced3D.qml", PlotterTypes.K3DScene, earth, [], []),
            entry(qsTr("OrientationProjection"), AvailablePlotters.KOrientationProjection, "OrientationProjection.qml", PlotterTypes.K3DScene,
                  [TrackIDs.MPU9250_FUS_Q_DMP], [], [])
        ]
        // clang-format on
    }

    function iconFor(kind) {
        if (kind === PlotterTypes.KLineSeriesType)
            return "action/timeline"
        if (kind === PlotterTypes.K3DScene)
            return "action/3d_rotation"
        if (kind === PlotterTypes.KVideoPlotterType)
            return "av/videocam"
        return "editor/multiline_chart"
    }

    // Every entry back to its fresh state. Only the template is ever in use:
    // an entry picked stays offered, to be added again for another device.
    function resetEntries() {
        for (var i = 0; i < count; ++i) {
            var kind = get(i).plotterType === 0 ? PlotterTypes.KLineSeriesType : get(i).plotterType
            setProperty(i, "processed", false)
            setProperty(i, "allNeeedTracksAvailable", false)
            setProperty(i, "inUse", false)
            setProperty(i, "showInSelection", false)
            setProperty(i, "deviceSerials", [])
            setProperty(i, "plotterType", kind)
            setProperty(i, "iconName", iconFor(kind))
        }
        for (var t = 0; t < count; ++t) {
            if (get(t).plotId === -1)
                setProperty(t, "inUse", true)
        }
    }

    function hasAllTracks(measurement, deviceSerial, trackList) {
        for (var i = 0; i < trackList.count; ++i) {
            if (!measurement.hasDeviceTrack(deviceSerial, trackList.get(i).TrackId))
                return false
        }
        return true
    }

    // Which entries the measurement can show for the device, and which are
    // offered in the chooser.
    function updateAvailability(measurement, deviceSerial) {
        for (var i = 0; i < count; ++i) {
            var available = !!measurement && hasAllTracks(measurement, deviceSerial, get(i).inputTracks)
            setProperty(i, "allNeeedTracksAvailable", available)
            setProperty(i, "processed", !!measurement && hasAllTracks(measurement, deviceSerial, get(i).outputTracks))
            setProperty(i, "showInSelection", available && !get(i).inUse)
        }
    }

    // Processing on demand for a picked entry: every processor of the entry
    // runs for every device of the entry whose measurement lacks the entry's
    // first output track; an entry without devices stands for
    // `defaultSerial` (the page's device) when one is given. Returns the
    // number of queued runs.
    function queueProcessing(itemEntry, measurement, defaultSerial) {
        if (!measurement || !itemEntry || !itemEntry.processorIds)
            return 0
        var outputs = itemEntry.outputTracks
        var outputCount = outputs ? (outputs.count !== undefined ? outputs.count : outputs.length) : 0
        if (outputCount === 0)
            return 0
        var firstOutput = outputs.get !== undefined ? outputs.get(0).TrackId : outputs[0].TrackId
        var serials = itemEntry.deviceSerials || []
        var serialCount = serials.count !== undefined ? serials.count : serials.length
        if (serialCount === 0 && defaultSerial !== undefined && defaultSerial !== "") {
            serials = [defaultSerial]
            serialCount = 1
        }
        var processorCount = itemEntry.processorIds.count !== undefined ? itemEntry.processorIds.count
                                                                         : itemEntry.processorIds.length
        var queued = 0
        for (var p = 0; p < processorCount; ++p) {
            var processor = itemEntry.processorIds.get !== undefined ? itemEntry.processorIds.get(p).ProcessorId
                                                                     : itemEntry.processorIds[p].ProcessorId
            for (var s = 0; s < serialCount; ++s) {
                var serial = serials.get !== undefined ? serials.get(s) : serials[s]
                if (typeof serial === "object" && serial !== null)
                    serial = serial.serial !== undefined ? serial.serial : String(serial)
                if (measurement.hasDeviceTrack(serial, firstOutput))
                    continue
                processorController.addProcessingToQueueQml(measurement.MeasurementIdString, serial,
                                                            String(processor), false)
                ++queued
            }
        }
        return queued
    }

    Component.onCompleted: {
        var list = entries()
        for (var i = 0; i < list.length; ++i)
            append(list[i])
        resetEntries()
    }
}
