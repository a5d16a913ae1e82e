// Tiny meshes named after the case they provoke (and, through MeshInvariants.h, the invariant
// check that tests run on the output of every operator and modifier).
#pragma once

#include "common/MeshInvariants.h"
#include "geometry/Mesh.h"

#include <QString>
#include <QTest>

namespace kr::test {

// n x n unit quads in the XZ plane (y = 0) facing +Y: vertex (column k, row j) has index
// j * (n + 1) + k and position (k, 0, j); face j * n + k is
// [i, i + n + 1, i + n + 2, i + 1] with i its corner vertex. Normals computed, material 0.
Mesh quadGrid(int n);
// The cube [-1, 1]^3 without its +Y face: 8 vertices, 5 outward quads (+Z, -Z, +X, -X, -Y),
// so the 4 top edges are open borders.
Mesh openBox();
// The closed cube [-1, 1]^3 as 8 shared vertices and 6 outward quads.
Mesh closedCube();
// The same cube with every face on its own 4 vertices (24 vertices), as after a UV seam
// split everywhere.
Mesh seamedCube();
// L-shaped concave hexagon in the XY plane (z = 0), counter-clockwise seen from +Z:
// (0,0) (2,0) (2,1) (1,1) (1,2) (0,2). Area 3; the missing notch is the square [1,2] x [1,2].
Mesh concaveLHexagon();
// Three triangles sharing the edge {0, 1}.
Mesh nonManifoldEdge();
// Two unit quads facing +Y that share no vertex (vertices 0-3 and 4-7), 2 units apart in X.
Mesh twoIslands();

} // namespace kr::test

// Fails the current test with the violation when `mesh` breaks a mesh invariant.
#define KR_EXPECT_VALID_MESH(mesh)                                                             \
    do {                                                                                       \
        const QString krViolation = kr::test::meshInvariantViolation(mesh);                    \
        QVERIFY2(krViolation.isEmpty(), qPrintable(krViolation));                              \
    } while (false)
