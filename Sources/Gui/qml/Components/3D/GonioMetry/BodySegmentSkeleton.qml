import Qt3D.Core 2.15
import Qt3D.Render 2.15
import ".."

// A body segment drawn by a mesh (a foot by default), placed inside the
// segment by the inner turns and shift. The segment's far end may be turned
// further by `segmentEndRotation`, for a mesh whose end does not lie on -x.
Entity {
    id: segment

    property quaternion rotation: Qt.quaternion(1, 0, 0, 0)
    property vector3d translation: Qt.vector3d(0, 0, 0)
    property real segmentLength: 20
    property real scale: 1
    property url source: "qrc:/qml/3dModels/leftFoot.obj"
    property real innerRotateX: 0
    property real innerRotateY: 0
    property real innerRotateZ: 0
    property vector3d innerTranslate: Qt.vector3d(0, 0, 0)
    // None by default: the end lies where the segment's own turn puts it.
    property var segmentEndRotation: undefined
    readonly property vector3d segmentEndPoint: endPoint(segmentLength, rotation, translation, segmentEndRotation)
    readonly property alias transform: segmentTransform

    function endPoint(length, turn, joint, endTurn) {
        var end = helper.rotateVectorByQuaternion(Qt.vector3d(-length, 0, 0), turn)
        if (endTurn !== undefined && endTurn !== null)
            end = helper.rotateVectorByQuaternion(end, endTurn)
        return helper.addVectors(end, joint)
    }

    Transform {
        id: segmentTransform
        rotation: segment.rotation
        translation: segment.translation
        scale: segment.scale
    }
    components: [segmentTransform]

    AxisMaterials {
        id: materials
    }
    Entity {
        Mesh {
            id: segmentMesh
            objectName: "segmentMesh"
            source: segment.source
        }
        Transform {
            id: meshTransform
            rotationX: segment.innerRotateX
            rotationY: segment.innerRotateY
            rotationZ: segment.innerRotateZ
            translation: segment.innerTranslate
            scale: 5
        }
        components: [segmentMesh, materials.blue, meshTransform]
    }
}
