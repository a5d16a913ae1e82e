// The six starting meshes of the modeler, centred on the origin: cube, UV sphere, cylinder,
// cone, torus and plane. Each returns a finished Mesh: per-vertex UVs, faces wound
// counter-clockwise seen from outside, every face on material 0, smooth normals, no corner UVs.
#pragma once

#include "geometry/Mesh.h"

namespace kr {

// Clamps: a value is raised to its minimum unless it is strictly greater (NaN becomes the
// minimum). Fields are in the order the dialogs show them.
struct CubeParams {
    float sizeX = 2.0f;   // used unchanged; a negative size builds a mirrored cube
    float sizeY = 2.0f;
    float sizeZ = 2.0f;
};

struct SphereParams {
    float radius = 1.2f;   // at least 0.001
    int segments = 32;     // around Y, at least 3
    int rings = 16;        // pole to pole, at least 2
};

struct CylinderParams {
    float radius = 1.0f;   // at least 0.001
    float height = 2.2f;   // at least 0.001
    int segments = 32;     // at least 3
};

struct ConeParams {
    float radius = 1.0f;   // base radius, at least 0.001
    float height = 2.2f;   // at least 0.001
    int segments = 32;     // at least 3
};

struct TorusParams {
    float majorRadius = 1.2f;   // at least 0.02
    float tubeRadius = 0.38f;   // in [0.005, 0.95 * majorRadius] (0.019 cap for a tiny major)
    int majorSegments = 48;     // at least 3
    int tubeSegments = 16;      // at least 3
};

struct PlaneParams {
    float width = 4.0f;   // along X, at least 0.001
    float depth = 4.0f;   // along Z, at least 0.001
    int segmentsX = 4;    // at least 1
    int segmentsZ = 4;    // at least 1
};

// 8 shared corners, 6 quads (+Z, -Z, +X, -X, +Y, -Y).
Mesh makeCube(const CubeParams &params);
// Poles plus (rings - 1) rings of (segments + 1) vertices (the seam column is duplicated);
// triangle caps, quads between rings; rings * segments faces.
Mesh makeUVSphere(const SphereParams &params);
// 2n rim vertices (bottom, top alternating) and the two cap centres; n side quads, then the
// top and bottom cap triangles interleaved.
Mesh makeCylinder(const CylinderParams &params);
// Apex, n base-rim vertices, base centre; n side triangles, then n base triangles.
Mesh makeCone(const ConeParams &params);
// (M + 1)(T + 1) vertices (both seams duplicated), M * T quads.
Mesh makeTorus(const TorusParams &params);
// (Sx + 1)(Sz + 1) vertices in the XZ plane, row 0 at z = +depth/2; Sx * Sz quads facing +Y.
Mesh makePlane(const PlaneParams &params);

} // namespace kr
