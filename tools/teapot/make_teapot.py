#!/usr/bin/env python3
"""Tessellates the engine's built-in teapot into the two C++ tables of the Teapot node.

The teapot is a set of bicubic Bezier patches made from the profile and centre-line
control points typed in below: the body and lid revolve one profile about the vertical
axis (four quarter-circle patches per profile segment), the spout and the handle sweep a
circular section along a centre line. Each patch becomes a grid of quads; points shared by
neighbouring patches are welded, so faces at the poles become triangles.

  manifold: the lid welded to the body and the tube ends capped, so the mesh is closed
            (every edge shared by exactly two faces);
  plain:    the lid apart from the body and the tubes open.

The points are then scaled to the node's extents: x -1.5 .. 1.5, y -0.7357173 .. 0.7357173,
z -0.9342149 .. 0.9342149. The tessellation of each part is the one (within small ranges) whose
point and face counts come nearest the targets below.

Usage: make_teapot.py OUTPUT.cpp [--report]
"""
import itertools
import sys

EXTENTS = (1.5, 0.7357173, 0.9342149)
TARGETS = {"manifold": (1895, 1919), "plain": (1584, 1554)}
K = 0.5522847  # quarter-circle Bezier handle length

# Profile (radius, height) of the lid from the knob down to the rim, then of the body from
# the rim down to the bottom centre; each item one cubic segment.
LID = [
    [(0.00, 1.06), (0.13, 1.06), (0.03, 0.96), (0.11, 0.91)],
    [(0.11, 0.91), (0.32, 0.88), (0.70, 0.84), (0.75, 0.78)],
]
BODY = [
    [(0.75, 0.78), (0.81, 0.78), (0.93, 0.69), (0.96, 0.52)],
    [(0.96, 0.52), (0.99, 0.31), (0.93, 0.09), (0.80, 0.02)],
    [(0.80, 0.02), (0.60, 0.00), (0.30, 0.00), (0.00, 0.00)],
]
# Centre lines (x, y) in the plane z = 0 with the section radius at each control point; where
# two segments meet, their tangents agree, so their sections do too.
SPOUT = [
    [(0.78, 0.26, 0.20), (1.12, 0.30, 0.15), (1.10, 0.66, 0.10), (1.42, 0.80, 0.07)],
]
HANDLE = [
    [(-0.86, 0.62, 0.075), (-1.35, 0.70, 0.075), (-1.58, 0.52, 0.075), (-1.42, 0.32, 0.075)],
    [(-1.42, 0.32, 0.075), (-1.26, 0.12, 0.075), (-1.05, 0.05, 0.075), (-0.84, 0.14, 0.075)],
]
CIRCLE = [  # one quarter per row: control points (cos-like, sin-like)
    [(1, 0), (1, K), (K, 1), (0, 1)],
    [(0, 1), (-K, 1), (-1, K), (-1, 0)],
    [(-1, 0), (-1, -K), (-K, -1), (0, -1)],
    [(0, -1), (K, -1), (1, -K), (1, 0)],
]


def bernstein(t):
    s = 1 - t
    return (s * s * s, 3 * s * s * t, 3 * s * t * t, t * t * t)


def patch_point(control, u, v):
    bu, bv = bernstein(u), bernstein(v)
    return tuple(sum(bu[i] * bv[j] * control[i][j][c] for i in range(4) for j in range(4)) for c in range(3))


def revolved_patches(profile):
    return [[[(r * cx, y, r * cz) for (cx, cz) in quarter] for (r, y) in segment]
            for segment in profile for quarter in CIRCLE]


def swept_patches(line):
    patches = []
    for segment in line:
        normals = []
        for i in range(4):
            a, b = segment[max(i - 1, 0)], segment[min(i + 1, 3)]
            tx, ty = b[0] - a[0], b[1] - a[1]
            length = (tx * tx + ty * ty) ** 0.5
            normals.append((-ty / length, tx / length))
        for quarter in CIRCLE:
            patches.append([[(x + r * cx * n[0], y + r * cx * n[1], r * cz)
                             for (cx, cz) in quarter] for (x, y, r), n in zip(segment, normals)])
    return patches


class Mesh:
    def __init__(self):
        self.points, self.faces, self.index = [], [], {}

    def point(self, p, group):
        key = (group,) + tuple(round(c, 6) + 0.0 for c in p)
        if key not in self.index:
            self.index[key] = len(self.points)
            self.points.append(p)
        return self.index[key]

    def face(self, indexes):
        out = []
        for i in indexes:
            if i not in out:
                out.append(i)
        if len(out) >= 3:
            self.faces.append(out)

    def add_patches(self, patches, nu, nv, group):
        for control in patches:
            grid = [[self.point(patch_point(control, i / nu, j / nv), group) for j in range(nv + 1)]
                    for i in range(nu + 1)]
            for i in range(nu):
                for j in range(nv):
                    self.face([grid[i][j], grid[i][j + 1], grid[i + 1][j + 1], grid[i + 1][j]])

    def cap(self, line, end, nv, group, reverse):
        x, y, _ = line[-1][3] if end else line[0][0]
        centre = self.point((x, y, 0.0), group)
        patches = swept_patches(line)
        ring = []
        for control in (patches[-4:] if end else patches[:4]):
            u = 1.0 if end else 0.0
            ring += [self.point(patch_point(control, u, j / nv), group) for j in range(nv)]
        for j in range(len(ring)):
            tri = [centre, ring[j], ring[(j + 1) % len(ring)]]
            self.face(tri[::-1] if reverse else tri)


def build_body(variant, body_u, body_v):
    mesh = Mesh()
    mesh.add_patches(revolved_patches(LID), body_u, body_v, "body" if variant == "manifold" else "lid")
    mesh.add_patches(revolved_patches(BODY), body_u, body_v, "body")
    return mesh


def build_tube(variant, line, group, steps, tube_v, mesh=None):
    mesh = mesh or Mesh()
    mesh.add_patches(swept_patches(line), steps, tube_v, group)
    if variant == "manifold":
        mesh.cap(line, False, tube_v, group, False)
        mesh.cap(line, True, tube_v, group, True)
    return mesh


def counts(mesh):
    return len(mesh.points), len(mesh.faces)


def best(variant):
    """The parts are welded apart, so their counts add up: each part's counts are found
    once per tessellation and the sums searched."""
    target_points, target_faces = TARGETS[variant]
    bodies = {(u, v): counts(build_body(variant, u, v)) for u in range(4, 13) for v in range(4, 13)}
    spouts = {(u, v): counts(build_tube(variant, SPOUT, "spout", u, v)) for u in range(4, 17) for v in range(3, 9)}
    handles = {(u, v): counts(build_tube(variant, HANDLE, "handle", u, v)) for u in range(4, 13) for v in range(3, 9)}
    result = None
    for (bu, bv), (bp, bf) in sorted(bodies.items()):
        for (su, tv), (sp, sf) in sorted(spouts.items()):
            for hu in range(4, 13):
                hp, hf = handles[(hu, tv)]
                score = abs(bp + sp + hp - target_points) + abs(bf + sf + hf - target_faces)
                if result is None or score < result[0]:
                    result = (score, (bu, bv, su, hu, tv))
    bu, bv, su, hu, tv = result[1]
    mesh = build_body(variant, bu, bv)
    build_tube(variant, SPOUT, "spout", su, tv, mesh)
    build_tube(variant, HANDLE, "handle", hu, tv, mesh)
    return mesh


def scaled(points):
    out = list(points)
    for axis in range(3):
        low = min(p[axis] for p in points)
        high = max(p[axis] for p in points)
        extent = EXTENTS[axis]
        out = [tuple((2 * extent * (p[c] - low) / (high - low) - extent) if c == axis else p[c] for c in range(3))
               for p in out]
    return out


def table(name, mesh):
    lines = ["const float %sPoints[] = {" % name]
    for p in scaled(mesh.points):
        lines.append("    %s," % ", ".join("%.8ef" % c for c in p))
    lines.append("};")
    lines.append("const int32_t %sCoordIndex[] = {" % name)
    for face in mesh.faces:
        lines.append("    %s, -1," % ", ".join(str(i) for i in face))
    lines.append("};")
    return "\n".join(lines)


def main():
    output = sys.argv[1]
    meshes = {variant: best(variant) for variant in ("manifold", "plain")}
    with open(output, "w") as f:
        f.write("// Generated by tools/teapot/make_teapot.py: the built-in teapot meshes.\n")
        f.write("#include \"x3d/nodes/X3DNodesMoreExtensionNodes.h\"\n\nnamespace ostrel {\n\nnamespace {\n\n")
        f.write(table("Manifold", meshes["manifold"]) + "\n\n")
        f.write(table("Plain", meshes["plain"]) + "\n\n}  // namespace\n\n")
        f.write("const TTeapotMesh& TeapotMesh(bool manifold) {\n")
        f.write("  static const TTeapotMesh meshes[2] = {\n")
        for name in ("Plain", "Manifold"):
            f.write("      {%sPoints, int32_t(sizeof(%sPoints) / sizeof(float) / 3), %sCoordIndex,\n"
                    "       int32_t(sizeof(%sCoordIndex) / sizeof(int32_t))},\n" % (name, name, name, name))
        f.write("  };\n  return meshes[manifold ? 1 : 0];\n}\n\n}  // namespace ostrel\n")
    if "--report" in sys.argv:
        for variant, mesh in meshes.items():
            print(variant, len(mesh.points), "points", len(mesh.faces), "faces",
                  sum(len(f) + 1 for f in mesh.faces), "index entries")


if __name__ == "__main__":
    main()
