import Qt3D.Core 2.15
import Qt3D.Render 2.15
import Qt3D.Extras 2.15

// One sphere at (x, y, z).
Entity {
    id: dot

    property real x: 0
    property real y: 0
    property real z: 0
    property real radius: 1
    property Material material: defaultMaterial
    readonly property alias transform: dotTransform

    PhongMaterial {
        id: defaultMaterial
        ambient: Qt.rgba(0, 0, 0, 1)
        diffuse: Qt.rgba(1, 1, 1, 1)
        specular: Qt.rgba(1, 1, 1, 1)
        shininess: 0.3
    }
    SphereMesh {
        id: sphere
        radius: dot.radius
        rings: 16
        slices: 16
    }
    Transform {
        id: dotTransform
        translation: Qt.vector3d(dot.x, dot.y, dot.z)
    }

    components: [sphere, dot.material, dotTransform]
}
