import QtQuick 2.15
import QtQuick.Scene3D 2.15
import Qt3D.Core 2.15
import Qt3D.Render 2.15
import Qt3D.Input 2.15
import Qt3D.Logic 2.15
import Qt3D.Extras 2.15
import "../../Components/3D"

// A scene of sensor vectors: the device model turned by the orientation and a
// row of crosses, one per enabled kind: the orientation (x -50) and its
// inverse (left of it), the sensor vector turned by the orientation (x 50)
// and the earth-referenced vector (x 100).
Scene3D {
    id: vectorScene

    property quaternion rotation: Qt.quaternion(1, 0, 0, 0)
    property vector3d sensorValues: Qt.vector3d(0, 0, 0)
    property vector3d earthValues: Qt.vector3d(0, 0, 0)
    property real valueScale: 10
    property bool enableOrientationCross: true
    property bool enableInverseCross: true
    property bool enableSensorCross: true
    property bool enableEarthCross: true
    readonly property var crosses: crossMaker.made
    readonly property alias deviceModel: deviceModel

    // The crosses in their fixed order, each made only when enabled.
    function crossList() {
        var list = []
        if (enableOrientationCross)
            list.push("orientation")
        if (enableInverseCross)
            list.push("inverse")
        if (enableSensorCross)
            list.push("sensor")
        if (enableEarthCross)
            list.push("earth")
        return list
    }

    aspects: ["input", "logic"]
    cameraAspectRatioMode: Scene3D.UserAspectRatio

    Entity {
        id: sceneRoot

        Camera {
            id: camera
            projectionType: CameraLens.PerspectiveProjection
            fieldOfView: 45
            aspectRatio: 16 / 9
            nearPlane: 0.01
            farPlane: 10000
            position: Qt.vector3d(100, 50, 100)
            upVector: Qt.vector3d(0, 1, 0)
            viewCenter: Qt.vector3d(100, 0, 0)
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

        Queltote {
            id: deviceModel
            objectName: "deviceModel"
            rotation: vectorScene.rotation
            scale: 0.2
        }

        CoordinateDots {}

        NodeInstantiator {
            id: crossMaker
            property var made: []
            model: vectorScene.crossList()
            delegate: Cross3d {
                objectName: modelData + "Cross"
                valueScale: vectorScene.valueScale
                translation: {
                    switch (modelData) {
                    case "orientation":
                        return Qt.vector3d(-50, 0, 0)
                    case "inverse":
                        return Qt.vector3d(-100, 0, 0)
                    case "sensor":
                        return Qt.vector3d(50, 0, 0)
                    }
                    return Qt.vector3d(100, 0, 0)
                }
                rotation: {
                    switch (modelData) {
                    case "orientation":
                    case "sensor":
                        return vectorScene.rotation
                    case "inverse":
                        return vectorScene.rotation.inverted()
                    }
                    return Qt.quaternion(1, 0, 0, 0)
                }
                xLength: modelData === "sensor" ? vectorScene.sensorValues.x
                                                : (modelData === "earth" ? vectorScene.earthValues.x : 1)
                yLength: modelData === "sensor" ? vectorScene.sensorValues.y
                                                : (modelData === "earth" ? vectorScene.earthValues.y : 1)
                zLength: modelData === "sensor" ? vectorScene.sensorValues.z
                                                : (modelData === "earth" ? vectorScene.earthValues.z : 1)
            }
            onObjectAdded: made = made.concat([object])
            onObjectRemoved: made = made.filter(function (o) {
                return o !== object
            })
        }
    }
}
