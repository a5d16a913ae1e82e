// Merging of vertices that lie within a distance of each other, used on evaluated meshes
// before they are exported. Linear in the vertex count (a spatial hash of tolerance-sized
// cells); texture coordinates survive as corner UVs.
#pragma once

#include "geometry/Mesh.h"

#include <functional>

namespace kr {

// Each vertex maps to the first earlier kept vertex within `tolerance` (searched in the 27
// cells around it), else it is kept. Vertices with a non-finite coordinate are always kept and
// never matched. Per-vertex UVs become corner UVs; faces lose corners that repeat the one
// before them after the merge and are dropped below 3 corners. Normals are recomputed only
// when the input had any. A mesh without vertices or faces, or a tolerance ≤ 0 (or NaN),
// comes back unchanged. `cancelled` (may be empty) is asked every few thousand vertices and
// faces; once it answers true the weld stops and returns an empty mesh, which the caller
// discards because it knows it asked to stop.
Mesh weldByPosition(const Mesh &mesh, float tolerance,
                    const std::function<bool()> &cancelled = std::function<bool()>());

} // namespace kr
