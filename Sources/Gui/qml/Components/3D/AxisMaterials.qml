import Qt3D.Core 2.15
import Qt3D.Extras 2.15

// The colours the scene components use themselves: as the shared collection,
// but without the ambient part, so that only lit sides show their colour.
Entity {
    readonly property alias white: whiteMaterial
    readonly property alias red: redMaterial
    readonly property alias green: greenMaterial
    readonly property alias blue: blueMaterial
    readonly property alias grey: greyMaterial

    PhongMaterial {
        id: whiteMaterial
        ambient: Qt.rgba(0, 0, 0, 1)
        diffuse: Qt.rgba(1, 1, 1, 1)
        specular: Qt.rgba(1, 1, 1, 1)
        shininess: 0.3
    }
    PhongMaterial {
        id: redMaterial
        ambient: Qt.rgba(0, 0, 0, 1)
        diffuse: Qt.rgba(0.5, 0, 0, 1)
        specular: Qt.rgba(1, 0, 0, 1)
        shininess: 0.3
    }
    PhongMaterial {
        id: greenMaterial
        ambient: Qt.rgba(0, 0, 0, 1)
        diffuse: Qt.rgba(0, 0.5, 0, 1)
        specular: Qt.rgba(0, 1, 0, 1)
        shininess: 0.3
    }
    PhongMaterial {
        id: blueMaterial
        ambient: Qt.rgba(0, 0, 0, 1)
        diffuse: Qt.rgba(0, 0, 0.5, 1)
        specular: Qt.rgba(0, 0, 1, 1)
        shininess: 0.3
    }
    // The device, the segments and the foot.
    PhongMaterial {
        id: greyMaterial
        ambient: Qt.rgba(0, 0, 0, 1)
        diffuse: Qt.rgba(0.5, 0.5, 0.5, 1)
        specular: Qt.rgba(0.5, 0.5, 0.5, 1)
        shininess: 0.3
    }
}
