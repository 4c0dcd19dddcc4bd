import QtQuick 2.15
import TrackEnum 1.0

// The acceleration at the cursor sample twice: in the sensor's frame, turned
// by the device's orientation, and referenced to the earth.
ResizablePlotterItem {
    id: accelerationPlot

    property real valueScale: 5
    readonly property alias scene: vectorScene

    function showSample() {
        if (!measurementObject)
            return
        var sample = Math.max(sampleNumber, 0)
        var q = measurementObject.getVectorSampleQML(deviceSerial, TrackIDs.DSP_QUAT_MADGWICK, sample)
        vectorScene.rotation = q.length >= 4 ? Qt.quaternion(q[0], q[1], q[2], q[3])
                                             : Qt.quaternion(NaN, NaN, NaN, NaN)
        vectorScene.sensorValues = Qt.vector3d(value(TrackIDs.MPU9250_ACC_X_RAW, sample),
                                               value(TrackIDs.MPU9250_ACC_Y_RAW, sample),
                                               value(TrackIDs.MPU9250_ACC_Z_RAW, sample))
        vectorScene.earthValues = Qt.vector3d(value(TrackIDs.ACC_X_EARTH_REF, sample),
                                              value(TrackIDs.ACC_Y_EARTH_REF, sample),
                                              value(TrackIDs.ACC_Z_EARTH_REF, sample))
    }

    function value(track, sample) {
        return measurementObject.getScalarSampleQML(deviceSerial, track, sample)
    }

    title: qsTr("Accelerometer earth referenced")
    showHeader: true
    plotter: vectorScene
    width: 480
    expandedHeight: 270

    onSampleNumberChanged: showSample()
    onMeasurementObjectChanged: showSample()
    onDeviceSerialChanged: showSample()

    VectorScene3D {
        id: vectorScene
        objectName: "accelerationScene"
        width: accelerationPlot.width
        height: accelerationPlot.expandedHeight
        valueScale: accelerationPlot.valueScale
        enableOrientationCross: false
        enableInverseCross: false
        enableSensorCross: true
        enableEarthCross: true
    }
}
