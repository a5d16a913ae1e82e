// One-click UV layouts: a planar projection of the whole mesh (UVs continuous across faces)
// and a per-face projection packed into a grid atlas (every face its own undistorted tile).
// Both return a copy whose per-corner UVs (faceUVs) are rebuilt; nothing else changes.
#pragma once

#include "geometry/Mesh.h"

namespace kr {

// Projection along one axis: 0 along X gives 2D (z, y), 1 along Y gives (x, z), 2 along Z
// gives (x, y). The flips mirror the first (U) or second (V) coordinate so that a face seen
// from its back does not come out mirrored.
struct ProjectionAxis {
    int axis = 1;
    bool flipU = false;
    bool flipV = false;
};

// The axis along the largest component of `n` (ties go to X, then Y): X with flipU when
// n.x < 0, Y with flipV when n.y < 0, Z with flipU when n.z < 0.
ProjectionAxis dominantProjection(const Vec3 &n);

// In both unwraps a corner with an out-of-range index gets the normalised coordinates (0, 0).

// Projects every vertex along the dominant axis of the summed face normals (+Y when they
// cancel) and maps the mesh's 2D bounds to [0.02, 0.98] in both directions. A mesh without
// faces or vertices comes back unchanged.
Mesh unwrapPlanarProjection(const Mesh &mesh);

// Face f gets its own dominant projection, fitted into cell (f mod K, f div K) of a grid of
// K = ceil(sqrt(N)) columns and ceil(N / K) rows with a margin of 3.5 % of the cell on every
// side. A mesh without faces comes back unchanged.
Mesh unwrapCubeProjection(const Mesh &mesh);

} // namespace kr
