import Qt3D.Core 2.15
import Qt3D.Extras 2.15
import ".."

// A body segment as a grey box reaching from its joint along -x. The next
// segment's joint goes to `segmentEndPoint`, so that segments form a chain.
Entity {
    id: segment

    property quaternion rotation: Qt.quaternion(1, 0, 0, 0)
    property vector3d translation: Qt.vector3d(0, 0, 0)
    property real segmentLength: 20
    property real scale: 1
    // The far end of the segment: (-length, 0, 0) turned by the segment's
    // rotation, moved to its joint.
    readonly property vector3d segmentEndPoint: helper.addVectors(
                                                    helper.rotateVectorByQuaternion(
                                                        Qt.vector3d(-segmentLength, 0, 0), rotation), translation)
    readonly property alias transform: segmentTransform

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
        CuboidMesh {
            id: box
            xExtent: segment.segmentLength
            yExtent: 5
            zExtent: 5
        }
        Transform {
            id: boxTransform
            translation: Qt.vector3d(-segment.segmentLength / 2, 0, 0)
        }
        components: [box, materials.grey, boxTransform]
    }
}
