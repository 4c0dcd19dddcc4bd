import QtQuick 2.15
import QtQuick.Scene3D 2.15
import Qt3D.Core 2.15
import Qt3D.Render 2.15
import Qt3D.Input 2.15
import Qt3D.Logic 2.15
import Qt3D.Extras 2.15
import TrackEnum 1.0
import PlottersEnum 1.0
import "../../Components/3D"

// The device's orientation at the cursor sample: the device model turned by
// the orientation track's quaternion, with its Euler angles as text.
ResizablePlotterItem {
    id: orientationPlot

    property real pitch: 0
    property real roll: 0
    property real yaw: 0
    property quaternion rotation: Qt.quaternion(1, 0, 0, 0)
    readonly property int orientationTrack: trackFor(modelEntry ? modelEntry.plotId : -1)

    function trackFor(plotId) {
        switch (plotId) {
        case AvailablePlotters.KorientationQueltot6axis:
            return TrackIDs.MPU9250_FUS_Q_DMP
        case AvailablePlotters.KOrientationDSPMadgwick:
            return TrackIDs.DSP_QUAT_MADGWICK
        case AvailablePlotters.KOrientationDSPMahony:
            return TrackIDs.DSP_QUAT_MAHONY
        case AvailablePlotters.KorientationQueltot9axis:
            return TrackIDs.MPU9250_FUS_Q_FUS
        case AvailablePlotters.KorientationQueltot_MPU_MAD:
            return TrackIDs.MPU9250_FUS_MAD
        case AvailablePlotters.KorientationQueltot_MPU_MAH:
            return TrackIDs.MPU9250_FUS_MAH
        }
        return TrackIDs.DSP_QUAT_MADGWICK
    }

    function titleFor(plotId) {
        switch (plotId) {
        case AvailablePlotters.KorientationQueltot6axis:
            return "Orientation (DMP) 6-axis for device " + deviceLabel
        case AvailablePlotters.KOrientationDSPMadgwick:
            return "Orientation Madgwick for device " + deviceLabel
        case AvailablePlotters.KOrientationDSPMahony:
            return "Orientation Mahony for device " + deviceLabel
        case AvailablePlotters.KorientationQueltot9axis:
            return "Orientation 9-axis for device " + deviceLabel
        }
        return ""
    }

    // Shows the orientation at the frame's sample; past the measurement's
    // end (live mode) the newest sample.
    function showSample() {
        if (!measurementObject)
            return
        var last = measurementObject.MaxSample
        if (sampleNumber > last)
            sampleNumber = last
        var q = measurementObject.getVectorSampleQML(deviceSerial, orientationTrack, Math.max(sampleNumber, 0))
        // Without the track (not yet processed) there is no orientation.
        if (q.length < 4) {
            rotation = Qt.quaternion(NaN, NaN, NaN, NaN)
            pitch = NaN
            yaw = NaN
            roll = NaN
            return
        }
        rotation = Qt.quaternion(q[0], q[1], q[2], q[3])
        var angles = helper.getEulerFromQuaternion(rotation)
        pitch = angles.x
        yaw = angles.y
        roll = angles.z
    }

    title: titleFor(modelEntry ? modelEntry.plotId : -1)
    showHeader: true
    plotter: scene
    width: 480
    expandedHeight: 270

    onSampleNumberChanged: showSample()
    onMeasurementObjectChanged: showSample()
    onDeviceSerialChanged: showSample()

    Scene3D {
        id: scene
        objectName: "orientationScene"
        width: orientationPlot.width
        height: orientationPlot.expandedHeight
        aspects: ["input", "logic"]
        cameraAspectRatioMode: Scene3D.UserAspectRatio

        Entity {
            id: sceneRoot

            Camera {
                id: camera
                projectionType: CameraLens.PerspectiveProjection
                // Narrow: the model and its angles fill the view from 200 away.
                fieldOfView: 25
                aspectRatio: 16 / 9
                nearPlane: 0.01
                farPlane: 10000
                position: Qt.vector3d(0, 200, 5)
                upVector: Qt.vector3d(0, 1, 0)
                viewCenter: Qt.vector3d(0, 0, 0)
            }

            components: [
                RenderSettings {
                    activeFrameGraph: ForwardRenderer {
                        camera: camera
                        clearColor: Qt.rgba(0, 0, 1, 0.2)
                    }
                },
                InputSettings {}
            ]

            Entity {
                components: [
                    DirectionalLight {
                        color: "white"
                        intensity: 0.4
                        worldDirection: Qt.vector3d(0, -1, 0)
                    }
                ]
            }

            Queltote {
                id: deviceModel
                objectName: "deviceModel"
                rotation: orientationPlot.rotation
                scale: 1
                showNormalDots: true
            }

            Text3D {
                x: -40
                y: 20
                z: -20
                objectName: "pitchText"
                text: qsTr("pitch ") + orientationPlot.pitch.toFixed(2)
            }
            Text3D {
                x: -40
                y: 20
                z: -10
                objectName: "rollText"
                text: qsTr("roll ") + orientationPlot.roll.toFixed(2)
            }
            Text3D {
                x: -40
                y: 20
                z: 0
                objectName: "yawText"
                text: qsTr("yaw ") + orientationPlot.yaw.toFixed(2)
            }
        }
    }
}
