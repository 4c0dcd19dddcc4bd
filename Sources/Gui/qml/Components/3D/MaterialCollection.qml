import Qt3D.Core 2.15
import Qt3D.Extras 2.15

// The shared colours of the 3D scenes; x red, y green, z blue throughout.
Entity {
    readonly property alias white: whiteMaterial
    readonly property alias red: redMaterial
    readonly property alias green: greenMaterial
    readonly property alias blue: blueMaterial

    PhongMaterial {
        id: whiteMaterial
        ambient: Qt.rgba(0, 0, 0, 1)
        diffuse: Qt.rgba(1, 1, 1, 1)
        specular: Qt.rgba(1, 1, 1, 1)
        shininess: 0.3
    }
    PhongMaterial {
        id: redMaterial
        ambient: Qt.rgba(0.5, 0, 0, 1)
        diffuse: Qt.rgba(0.5, 0, 0, 1)
        specular: Qt.rgba(1, 0, 0, 1)
        shininess: 0.3
    }
    PhongMaterial {
        id: greenMaterial
        ambient: Qt.rgba(0, 0.5, 0, 1)
        diffuse: Qt.rgba(0, 0.5, 0, 1)
        specular: Qt.rgba(0, 1, 0, 1)
        shininess: 0.3
    }
    PhongMaterial {
        id: blueMaterial
        ambient: Qt.rgba(0, 0, 0.5, 1)
        diffuse: Qt.rgba(0, 0, 0.5, 1)
        specular: Qt.rgba(0, 0, 1, 1)
        shininess: 0.3
    }
}
