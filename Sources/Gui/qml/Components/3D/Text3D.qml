import Qt3D.Core 2.15
import Qt3D.Extras 2.15

// A text as a white extruded mesh lying in the scene's floor plane.
Entity {
    id: label

    property string text: "3D text"
    property real x: 0
    property real y: 0
    property real z: 0

    ExtrudedTextMesh {
        id: textMesh
        text: label.text
        depth: 1
        font.family: "DejaVu Sans"
    }
    AxisMaterials {
        id: materials
    }
    Transform {
        id: textTransform
        scale: 2
        rotationX: -90
        translation: Qt.vector3d(label.x, label.y, label.z)
    }
    components: [textMesh, materials.white, textTransform]
}
