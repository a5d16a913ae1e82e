// Solid booleans (union, difference, intersection) of two triangle soups by binary space
// partitioning: each solid becomes a BSP tree of its polygons, the trees clip each other and the
// surviving polygons form the result. Every tree walk is iterative, so trees as deep as their
// triangle count (any convex solid) run on any thread's stack. Not thread-affine; no shared state.
#pragma once

#include "geometry/Mesh.h"

#include <QList>

#include <memory>

namespace kr {

// Points p with normal . p == w lie on the plane; the normal has unit length when valid.
struct CsgPlane {
    Vec3 normal{0.0f, 1.0f, 0.0f};
    float w = 0.0f;
    bool valid = false;
};

// A convex polygon, counter-clockwise around its plane's normal, with the material index of the
// face it came from. Pieces cut from a polygon keep its plane and material.
struct CsgPolygon {
    QList<Vec3> vertices;
    CsgPlane plane;
    int material = 0;
};

// Distance below which a vertex counts as lying on a plane.
constexpr float kCsgEpsilon = 1e-5f;
// Larger solids are refused (meshToPolygons sets its flag).
constexpr int kCsgMaxTrianglesPerSolid = 60000;
// polygonsToMesh stops before this many faces.
constexpr int kCsgMaxOutputFaces = 700000;

enum class CsgOperation { Union = 0, Difference = 1, Intersection = 2 };

// Plane of v[0..n): the fan triangle (v0, vk, vk+1) with the largest cross product (the first
// one wins ties) gives the normal; invalid when that squared length is below 1e-12.
CsgPlane csgPlaneOf(const Vec3 *vertices, int count);

// One polygon per usable triangle of mesh.triangulate() (valid indices, finite corners, squared
// cross product of at least 1e-12), with the triangle's face material (0 when out of range).
// Above kCsgMaxTrianglesPerSolid triangles: sets *tooMany, logs a warning and returns nothing.
// *tooMany is never cleared, so two calls can share one flag.
QList<CsgPolygon> meshToPolygons(const Mesh &mesh, bool *tooMany = nullptr);

// Sorts `polygon` against `plane` into one of the four lists: whole when it lies on one side
// (vertices within kCsgEpsilon of the plane count as on it) or on the plane (by the direction
// of its own normal), or cut into a front and a back piece when it straddles the plane. An
// invalid plane or a polygon with fewer than 3 vertices is dropped.
void splitPolygon(const CsgPlane &plane, const CsgPolygon &polygon,
                  QList<CsgPolygon> &coplanarFront, QList<CsgPolygon> &coplanarBack,
                  QList<CsgPolygon> &front, QList<CsgPolygon> &back);

// A BSP tree over the polygons of one solid. Each node's plane comes from the first polygon
// that reaches it; the node keeps the polygons lying in that plane, polygons in front of it go
// to the front subtree, those behind to the back subtree. An empty tree clips nothing away.
class BspTree
{
public:
    BspTree();
    explicit BspTree(const QList<CsgPolygon> &polygons);
    ~BspTree();
    BspTree(BspTree &&other) noexcept;
    BspTree &operator=(BspTree &&other) noexcept;
    BspTree(const BspTree &) = delete;
    BspTree &operator=(const BspTree &) = delete;

    // Adds polygons: each walks down the existing planes (and is cut where it straddles one)
    // until it lies in a node's plane or reaches an empty branch, where new nodes are made.
    void build(const QList<CsgPolygon> &polygons);
    // The parts of `polygons` outside this solid (in front of the tree), in tree order: the
    // parts reaching an absent front child are kept, those reaching an absent back child are
    // removed. Polygons lying in a plane follow the side their normal faces.
    QList<CsgPolygon> clipPolygons(const QList<CsgPolygon> &polygons) const;
    // Replaces the polygons of every node by their parts outside `other`.
    void clipTo(const BspTree &other);
    // Turns the solid inside out: polygons reversed, planes negated, front and back swapped.
    void invert();
    // Every node's polygons: a node's own, then its front subtree's, then its back subtree's.
    QList<CsgPolygon> allPolygons() const;

    int nodeCount() const;
    // Number of nodes on the longest root-to-leaf path (0 for an empty tree).
    int depth() const;

private:
    friend struct BspAccess;
    struct Data;
    std::unique_ptr<Data> d;
};

// The operation on two solids, run on trees built from a and b:
// union        a.clipTo(b); b.clipTo(a); b.invert(); b.clipTo(a); b.invert(); a.build(b's);
// difference   a.invert(); a.clipTo(b); b.clipTo(a); b.invert(); b.clipTo(a); b.invert();
//              a.build(b's); a.invert();
// intersection a.invert(); b.clipTo(a); b.invert(); a.clipTo(b); b.clipTo(a); a.build(b's);
//              a.invert();
// and returns a's polygons. An empty solid gives an empty tree (no special case).
QList<CsgPolygon> csgCombine(const QList<CsgPolygon> &a, const QList<CsgPolygon> &b,
                             CsgOperation operation);

// A polygon soup as a mesh: every polygon of at least 3 vertices becomes a face on its own
// vertices (non-finite vertices are left out; a face needs 3 that remain), on material
// clamp(material, 0, max(0, materialCount - 1)). Stops with *truncated set (and a warning in
// the log) before face kCsgMaxOutputFaces + 1. Normals recomputed, no UVs.
Mesh polygonsToMesh(const QList<CsgPolygon> &polygons, int materialCount,
                    bool *truncated = nullptr);

} // namespace kr
