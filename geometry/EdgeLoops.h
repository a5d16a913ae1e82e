// Edge-loop and edge-ring selection growth for edge mode. Edges are named by edgeKey(); both
// functions return the grown set (the seeds always included) and never modify the mesh.
#pragma once

#include "geometry/Mesh.h"

#include <QSet>

namespace kr {

// Extends every seed edge in both directions, each step taking the straightest continuation
// (largest cosine with the walking direction, strictly above 0.45, i.e. bends under about
// 63 degrees; the first edge wins ties). A walk stops when nothing qualifies, when it comes
// back to its seed, when it reaches an edge already in the set, or after 100000 steps. Runs
// across triangles and n-gons alike. Seeds naming no edge are kept and not walked.
QSet<quint64> expandEdgeLoop(const Mesh &mesh, const QSet<quint64> &seeds);

// Adds the edges facing the seeds across quads, repeatedly: from an edge, each quad using it
// leads to the quad's opposite edge. Faces with another corner count end the ring. At most
// 100000 keys are processed. Seeds naming no edge are kept.
QSet<quint64> expandEdgeRing(const Mesh &mesh, const QSet<quint64> &seeds);

} // namespace kr
