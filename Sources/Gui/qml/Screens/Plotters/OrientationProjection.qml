import QtQuick 2.15
import QtQuick.Scene3D 2.15
import Qt3D.Core 2.15
import Qt3D.Render 2.15
import Qt3D.Input 2.15
import Qt3D.Logic 2.15
import Qt3D.Extras 2.15
import "../../Components/3D"

// The heading of the device's x axis projected on the horizontal plane: a red
// dot 10 away from the white one at the origin.
ResizablePlotterItem {
    id: projectionPlot

    readonly property vector3d dotPosition: Qt.vector3d(valueDot.x, valueDot.y, valueDot.z)

    function newValue(quaternion, sensorValues, earthValues) {
        var heading = helper.rotateVectorByQuaternion(Qt.vector3d(10, 0, 0), quaternion)
        heading.y = 0
        // Pointing straight up or down the axis has no heading: keep the last.
        if (heading.length() === 0 || isNaN(heading.length()))
            return
        heading = helper.normVectorLength(heading, 10)
        valueDot.x = heading.x
        valueDot.y = heading.y
        valueDot.z = heading.z
    }

    title: qsTr("Orientation Projection")
    showHeader: true
    plotter: scene
    width: 480
    expandedHeight: 270

    Component.onCompleted: {
        var c = controller()
        if (c && c.newMagOrientation)
            c.newMagOrientation.connect(newValue)
    }
    Component.onDestruction: {
        var c = controller()
        if (c && c.newMagOrientation)
            c.newMagOrientation.disconnect(newValue)
    }

    Scene3D {
        id: scene
        objectName: "projectionScene"
        width: projectionPlot.width
        height: projectionPlot.expandedHeight
        aspects: ["input", "logic"]
        cameraAspectRatioMode: Scene3D.UserAspectRatio

        Entity {
            Camera {
                id: camera
                projectionType: CameraLens.PerspectiveProjection
                fieldOfView: 45
                aspectRatio: 16 / 9
                nearPlane: 0.01
                farPlane: 10000
                position: Qt.vector3d(100, 50, 100)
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
                        intensity: 1
                        worldDirection: Qt.vector3d(0, -1, -1).normalized()
                    }
                ]
            }
            AxisMaterials {
                id: materials
            }
            Single3DvalueDot {
                material: materials.white
            }
            Single3DvalueDot {
                id: valueDot
                objectName: "valueDot"
                material: materials.red
            }
        }
    }
}
