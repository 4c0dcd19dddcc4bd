#!/usr/bin/env python3
"""Writes the meshes of the 3D plots (Sources/Gui/qml/3dModels/*.obj).

The shapes are plain boxes and extruded outlines, with a normal per face so
that edges stay sharp under Phong shading. Run it again after changing a shape;
the output is deterministic.
"""
import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
OUT = os.path.join(HERE, "..", "Sources", "Gui", "qml", "3dModels")


class Mesh:
    def __init__(self, comment):
        self.comment = comment
        self.vertices = []
        self.normals = []
        self.faces = []  # lists of (vertex index, normal index), 1-based

    def vertex(self, p):
        self.vertices.append(p)
        return len(self.vertices)

    def normal(self, n):
        self.normals.append(n)
        return len(self.normals)

    def quad(self, a, b, c, d, n):
        ni = self.normal(n)
        ids = [self.vertex(p) for p in (a, b, c, d)]
        self.faces.append([(ids[0], ni), (ids[1], ni), (ids[2], ni)])
        self.faces.append([(ids[0], ni), (ids[2], ni), (ids[3], ni)])

    def box(self, lo, hi):
        x0, y0, z0 = lo
        x1, y1, z1 = hi
        self.quad((x1, y0, z0), (x1, y1, z0), (x1, y1, z1), (x1, y0, z1), (1, 0, 0))
        self.quad((x0, y0, z1), (x0, y1, z1), (x0, y1, z0), (x0, y0, z0), (-1, 0, 0))
        self.quad((x0, y1, z0), (x0, y1, z1), (x1, y1, z1), (x1, y1, z0), (0, 1, 0))
        self.quad((x0, y0, z1), (x0, y0, z0), (x1, y0, z0), (x1, y0, z1), (0, -1, 0))
        self.quad((x0, y0, z1), (x1, y0, z1), (x1, y1, z1), (x0, y1, z1), (0, 0, 1))
        self.quad((x1, y0, z0), (x0, y0, z0), (x0, y1, z0), (x1, y1, z0), (0, 0, -1))

    def extrude(self, outline, width, place):
        """Extrudes a star-shaped outline (counter-clockwise (u, v) points)
        over w in [-width/2, width/2]; place(u, v, w) gives the 3D point."""
        half = width / 2.0

        def sub(a, b):
            return tuple(x - y for x, y in zip(a, b))

        def cross(a, b):
            return (a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0])

        def unit(v):
            length = sum(x * x for x in v) ** 0.5
            return tuple(round(x / length, 6) for x in v)

        cu = sum(p[0] for p in outline) / len(outline)
        cv = sum(p[1] for p in outline) / len(outline)
        middle = place(cu, cv, 0)

        def outward(n, at):
            # Faces point away from the middle of the body.
            away = sub(at, middle)
            return n if sum(x * y for x, y in zip(n, away)) >= 0 else tuple(-x for x in n)

        def face(points, n):
            ni = self.normal(n)
            ids = [self.vertex(p) for p in points]
            # Counter-clockwise seen from outside.
            turn = cross(sub(points[1], points[0]), sub(points[2], points[0]))
            if sum(x * y for x, y in zip(turn, n)) < 0:
                ids.reverse()
            for i in range(1, len(ids) - 1):
                self.faces.append([(ids[0], ni), (ids[i], ni), (ids[i + 1], ni)])

        for w in (half, -half):
            centre = place(cu, cv, w)
            for i in range(len(outline)):
                a = place(*outline[i], w)
                b = place(*outline[(i + 1) % len(outline)], w)
                n = outward(unit(cross(sub(a, centre), sub(b, centre))), centre)
                face([centre, a, b], n)
        for i in range(len(outline)):
            u0, v0 = outline[i]
            u1, v1 = outline[(i + 1) % len(outline)]
            a, b = place(u0, v0, half), place(u1, v1, half)
            c, d = place(u1, v1, -half), place(u0, v0, -half)
            n = outward(unit(cross(sub(b, a), sub(d, a))), tuple((x + y) / 2 for x, y in zip(a, c)))
            face([a, b, c, d], n)

    def write(self, name):
        path = os.path.join(OUT, name)
        with open(path, "w", newline="\n") as f:
            f.write("# " + self.comment + "\n# Written by scripts/make-meshes.py.\n")
            for v in self.vertices:
                f.write("v %s %s %s\n" % tuple(fmt(x) for x in v))
            for n in self.normals:
                f.write("vn %s %s %s\n" % tuple(fmt(x) for x in n))
            for face in self.faces:
                f.write("f " + " ".join("%d//%d" % vn for vn in face) + "\n")


def fmt(x):
    text = ("%.4f" % x).rstrip("0").rstrip(".")
    return "0" if text in ("-0", "") else text


# Side outline of a foot, (length towards the toes, height), the ankle joint
# at the origin: heel, sole, toe tip, instep, ankle.
FOOT = [(-22, -35), (-18, -40), (78, -40), (86, -34), (72, -27), (40, -20), (14, -6), (6, 6), (-14, 6), (-22, -14)]


def main():
    os.makedirs(OUT, exist_ok=True)

    # The sensor housing: its own axes are the model's axes. A flat case,
    # 40 long in x, 8 high in y, 24 deep in z, with a button on the top (+y)
    # towards +x and the plug on the +x end, so that every axis can be told
    # apart from the picture.
    device = Mesh("Sensor housing: case, button on +y, plug on +x")
    device.box((-20, -4, -12), (20, 4, 12))
    device.box((8, 4, -3), (14, 5.5, 3))
    device.box((20, -1.5, -4), (21.5, 1.5, 4))
    device.write("Queltote.obj")

    # The naked foot for the goniometry scene: toes towards +y, the sole
    # towards +x, ankle at the origin; the scene turns it -90 degrees about z
    # and scales it by 0.2.
    foot = Mesh("Foot: toes towards +y, sole towards +x, ankle joint at the origin")
    foot.extrude(FOOT, 34, lambda u, v, w: (-v, u, w))
    foot.write("Foot.obj")

    # The left foot of the skeleton segments: reaching along -x from the
    # ankle joint at the origin, up is +y; scaled by 5 in the scene.
    left = Mesh("Left foot segment: toes towards -x, up is +y, ankle joint at the origin")
    left.extrude([(u / 20.0, v / 20.0) for u, v in FOOT], 34 / 20.0, lambda u, v, w: (-u, v, w))
    left.write("leftFoot.obj")
    return 0


if __name__ == "__main__":
    sys.exit(main())
