// A scene with a non-finite number in every float field an export reads, and a catcher for
// the warnings an export logs.
#pragma once

#include "scene/Scene.h"

#include <QStringList>

namespace kr::test {

// Materials 1-3: colour (inf, -inf, NaN) with roughness NaN; roughness +inf; an extended
// colour (1.5, -0.5, 0.25) with roughness -inf. Nodes:
// - group "非有限组": NaN or ±inf in every transform field (falls back to the identity);
//   - "顶点坏": a quad and two triangles (materials 1, 2, 3) whose vertices 4-6 hold NaN, +inf
//     and -inf, NaN/inf normals and per-vertex UVs; transform position (1, NaN, 2), rotation
//     (0, 0, NaN), scale (2, 2, inf), which falls back to (1, 0, 2) and (2, 2, 1);
//   - "角坏": one finite triangle with corner UVs (inf, 0), (0, NaN), (-inf, 1);
// - group "巨大组" scaled by 1e30 with the child cube "溢出" scaled by 1e30: each matrix is
//   finite, their product is not.
void buildNonFiniteScene(Scene &scene);

// Collects the warnings logged while it lives (and still forwards them).
class WarningCatcher
{
public:
    WarningCatcher();
    ~WarningCatcher();
    QStringList warnings() const;
};

} // namespace kr::test
