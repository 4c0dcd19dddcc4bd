import Qt3D.Core 2.15
import Qt3D.Render 2.15
import Qt3D.Extras 2.15

// A value as a bar along y from the origin, over a thin axis line of twice the
// largest length. A negative length points the bar down the axis.
Entity {
    id: arrow

    property real length: 10
    property real maxLength: 10
    property real radius: 1
    property Material material: defaultMaterial

    PhongMaterial {
        id: defaultMaterial
        ambient: Qt.rgba(0, 0, 0, 1)
        diffuse: Qt.rgba(1, 1, 1, 1)
        specular: Qt.rgba(1, 1, 1, 1)
        shininess: 0.3
    }

    Entity {
        id: bar
        objectName: "arrowBar"
        readonly property alias transform: barTransform
        CylinderMesh {
            id: barMesh
            length: Math.abs(arrow.length)
            radius: arrow.radius
            rings: 2
            slices: 16
        }
        Transform {
            id: barTransform
            translation: Qt.vector3d(0, arrow.length / 2, 0)
        }
        components: [barMesh, arrow.material, barTransform]
    }

    Entity {
        CylinderMesh {
            id: axisMesh
            length: 2 * arrow.maxLength
            radius: arrow.radius / 5
            rings: 2
            slices: 8
        }
        components: [axisMesh, arrow.material]
    }
}
