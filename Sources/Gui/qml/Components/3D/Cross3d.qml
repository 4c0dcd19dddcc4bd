import Qt3D.Core 2.15
import Qt3D.Extras 2.15

// Three arrows for a vector's components (x red, y green, z blue), turned and
// placed as a whole, with a grey sphere at the centre.
Entity {
    id: cross

    property quaternion rotation: Qt.quaternion(1, 0, 0, 0)
    property vector3d translation: Qt.vector3d(0, 0, 0)
    property real xLength: 1
    property real yLength: 1
    property real zLength: 1
    property real valueScale: 10
    readonly property alias transform: crossTransform

    onXLengthChanged: console.log("Sensor Cross value: " + xLength + " valueScale: " + valueScale)

    Transform {
        id: crossTransform
        rotation: cross.rotation
        translation: cross.translation
    }
    components: [crossTransform]

    AxisMaterials {
        id: materials
    }

    Arrow {
        objectName: "crossX"
        length: cross.xLength * cross.valueScale
        material: materials.red
        components: [
            Transform {
                rotationZ: -90
            }
        ]
    }
    Arrow {
        objectName: "crossY"
        length: cross.yLength * cross.valueScale
        material: materials.green
    }
    Arrow {
        objectName: "crossZ"
        length: cross.zLength * cross.valueScale
        material: materials.blue
        components: [
            Transform {
                rotationX: 90
            }
        ]
    }
    Entity {
        SphereMesh {
            id: centreMesh
            radius: 2
        }
        PhongMaterial {
            id: centreMaterial
            ambient: Qt.rgba(0, 0, 0, 1)
            diffuse: Qt.rgba(0.8, 0.8, 0.8, 1)
            specular: Qt.rgba(0.8, 0.8, 0.8, 1)
            shininess: 0.3
        }
        components: [centreMesh, centreMaterial]
    }
}
