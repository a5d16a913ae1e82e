// Polygon triangulation by ear clipping: the triangle record that Mesh::triangulate() and
// Mesh::triangulateFace() produce, and the 2D helpers the ear clipper is built on. Include it
// wherever triangles are read.
#pragma once

#include "geometry/MathTypes.h"

#include <QList>
#include <QtGlobal>

namespace kr {

// One output triangle of Mesh::triangulate(); a, b, c keep the source face's winding.
struct Tri {
    int a = 0;
    int b = 0;
    int c = 0;
    int face = 0;   // index of the face the triangle came from
};

// A polygon corner during triangulation: its 2D projected position and its vertex index.
struct Projected {
    Vec2 position;
    int index = 0;
};

struct Mesh;

// Mesh::triangulateFace with the face's normal (what Mesh::faceNormal returns) at hand.
void triangulateFaceWithNormal(const Mesh &mesh, int face, const Vec3 &normal, QList<Tri> &out);

// Mesh::triangulateFace through the general ear clipper only, without the short path that
// triangles and quads take there; both give the same triangles. For tests and tools.
void triangulateFaceGeneral(const Mesh &mesh, int face, QList<Tri> &out);

// Shoelace area 0.5 * sum(x_i * y_(i+1) - x_(i+1) * y_i) of the closed polygon; positive when
// counter-clockwise, 0 for an empty list.
float signedArea2D(const QList<Projected> &polygon);
// True unless the three edge cross products include both a strictly negative and a strictly
// positive value: points on an edge or on a corner count as inside (no tolerance).
bool pointInTriangle2D(const Vec2 &p, const Vec2 &a, const Vec2 &b, const Vec2 &c);

} // namespace kr

Q_DECLARE_TYPEINFO(kr::Tri, Q_PRIMITIVE_TYPE);
Q_DECLARE_TYPEINFO(kr::Projected, Q_PRIMITIVE_TYPE);
