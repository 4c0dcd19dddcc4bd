import Qt3D.Core 2.15

// Marks a coordinate frame: white at the origin, red, green and blue dots at
// 10 along x, y and z.
Entity {
    id: dots

    property Transform transform: null

    components: transform ? [transform] : []

    AxisMaterials {
        id: materials
    }
    Single3DvalueDot {
        material: materials.white
    }
    Single3DvalueDot {
        x: 10
        material: materials.red
    }
    Single3DvalueDot {
        y: 10
        material: materials.green
    }
    Single3DvalueDot {
        z: 10
        material: materials.blue
    }
}
