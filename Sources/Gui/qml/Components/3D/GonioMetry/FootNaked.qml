import Qt3D.Core 2.15
import Qt3D.Render 2.15
import ".."

// The bare foot under the leg segments, grey.
Entity {
    id: foot

    property quaternion rotation: Qt.quaternion(1, 0, 0, 0)
    property vector3d translation: Qt.vector3d(0, 0, 0)
    property real scale: 0.2
    readonly property alias transform: footTransform

    Transform {
        id: footTransform
        rotation: foot.rotation
        translation: foot.translation
        scale: foot.scale
    }
    components: [footTransform]

    AxisMaterials {
        id: materials
    }
    Entity {
        Mesh {
            id: footMesh
            objectName: "footMesh"
            source: "qrc:/qml/3dModels/Foot.obj"
        }
        Transform {
            id: turn
            rotationZ: -90
        }
        components: [footMesh, materials.grey, turn]
    }
}
