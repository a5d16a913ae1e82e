// The mesh invariant check that tests run on the output of every operator and modifier, and
// the fuzz targets on every mesh a reader or a repair produces.
#pragma once

#include "geometry/Mesh.h"

#include <QString>

namespace kr::test {

enum class CornerUVs {
    Parallel,   // per-corner UVs must be empty or present for every face (hasFaceUVs())
    Unchecked,  // left to the mesh's users, who ignore them unless hasFaceUVs()
};

// Empty when `mesh` holds the invariants every consumer relies on: finite positions; normals
// parallel to positions; per-vertex UVs empty or parallel; one non-negative material per face;
// per-corner UVs as `cornerUVs` says; every face with at least 3 in-range indices, none equal
// to the one before it and the last differing from the first. Otherwise a description of the
// first violation found.
QString meshInvariantViolation(const Mesh &mesh, CornerUVs cornerUVs = CornerUVs::Parallel);

} // namespace kr::test
