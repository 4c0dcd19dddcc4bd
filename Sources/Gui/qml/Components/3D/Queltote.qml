import Qt3D.Core 2.15
import Qt3D.Render 2.15

// The sensor device: its housing, whose own axes are the model's axes, turned
// by the device's orientation. The optional dots mark the device's x (red),
// y (green) and z (blue) axes at 25.
Entity {
    id: device

    property quaternion rotation: Qt.quaternion(1, 0, 0, 0)
    property vector3d translation: Qt.vector3d(0, 0, 0)
    property real scale: 1
    property bool showNormalDots: false
    property real normalRadius: 5
    readonly property alias transform: deviceTransform

    Transform {
        id: deviceTransform
        rotation: device.rotation
        translation: device.translation
        scale: device.scale
    }
    Mesh {
        id: housing
        objectName: "housingMesh"
        source: "qrc:/qml/3dModels/Queltote.obj"
    }
    AxisMaterials {
        id: materials
    }
    components: [housing, materials.grey, deviceTransform]

    Entity {
        objectName: "normalDots"
        enabled: device.showNormalDots
        Single3DvalueDot {
            x: 25
            radius: device.normalRadius
            material: materials.red
        }
        Single3DvalueDot {
            y: 25
            radius: device.normalRadius
            material: materials.green
        }
        Single3DvalueDot {
            z: 25
            radius: device.normalRadius
            material: materials.blue
        }
    }
}
