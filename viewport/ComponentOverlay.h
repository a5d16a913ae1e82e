// The component-mode overlay of the edit target: its edges, points and selected faces in five
// colour groups of indices into the mesh's own positions (the view draws them through the
// node's world matrix). Kept from one build to the next, so that an edit, a click or a moved
// vertex changes only the entries it reached; the view uploads what changed. No GL calls
// here. One thread at a time may use an overlay.
#pragma once

#include "geometry/MathTypes.h"
#include "geometry/Mesh.h"
#include "geometry/Triangulation.h"
#include "scene/Selection.h"
#include "viewport/BuildArrays.h"
#include "viewport/FaceMatch.h"
#include "viewport/MeshUpload.h"

#include <utility>
#include <vector>

namespace kr {

// Colours of the component-mode overlay.
constexpr Vec4 kEdgeHighlighted{1.0f, 0.55f, 0.17f, 1.0f};
constexpr Vec4 kEdgePlain{0.46f, 0.58f, 0.72f, 0.52f};
constexpr Vec4 kFaceSelected{1.0f, 0.48f, 0.12f, 0.2f};
constexpr Vec4 kPointSelected{1.0f, 0.62f, 0.22f, 1.0f};
constexpr Vec4 kPointPlain{0.55f, 0.66f, 0.78f, 0.95f};

// Every edge of the mesh appears once, the smaller vertex first, among the plain or the
// highlighted edges (highlighted: the selection names it or it is a side of a selected face);
// every vertex once among the plain or the selected points; the triangles of the selected
// faces once. A group's entries all have one colour and are drawn blended with the depth test
// off, so the order they are drawn in does not change a pixel: built from nothing, each group
// is in order of first appearance along the faces; edits and clicks move entries within
// groups. Edges and corners with indices out of range are left out.
class ComponentOverlay
{
public:
    enum Group { Triangles = 0, PlainEdges, HighlightedEdges, PlainPoints, SelectedPoints };
    static constexpr int kGroupCount = 5;
    static const Vec4 &groupColor(Group group);
    // Indices are uploaded in pages of this many; a page any entry of changed is sent again.
    static constexpr int kPageIndices = 4096;

    ComponentOverlay();
    ~ComponentOverlay();
    ComponentOverlay(const ComponentOverlay &) = delete;
    ComponentOverlay &operator=(const ComponentOverlay &) = delete;

    // Brings the overlay up to `mesh` and `selection`: from nothing the first time, after
    // reset() or when the mesh is not an edit of the last one; otherwise only what changed.
    void update(const Mesh &mesh, const EditSelection &selection);
    void reset();
    bool lastUpdateWasFresh() const { return m_lastFresh; }

    // The mesh's positions the indices refer to.
    const QList<Vec3> &positions() const { return m_mesh.positions; }
    const std::vector<quint32> &indices(Group group) const { return m_indices[group]; }
    int count(Group group) const { return int(m_indices[group].size()); }

    // What changed since the changes were last taken: vertex ranges [first, end) of the
    // positions, and per group the pages of its indices (all of them when `whole`).
    struct GroupChanges {
        bool whole = true;
        std::vector<unsigned char> pages;
    };
    const std::vector<std::pair<int, int>> &changedPositions() const { return m_changedPositions; }
    bool positionsWhole() const { return m_positionsWhole; }
    const GroupChanges &changes(Group group) const { return m_changes[group]; }
    // Forgets the changes (once they are uploaded).
    void takeChanges();

private:
    void buildFresh(const Mesh &mesh, const EditSelection &selection);
    // Brings the edges from the last face list to the mesh's; false when it cannot, leaving
    // them to a build from nothing.
    bool followEdit(const Mesh &mesh);
    void buildEdges(const Mesh &mesh);
    // The slot of edge (lo, hi) in lo's row, or -1.
    int findEdge(int lo, int hi) const;
    int edgeAt(int lo, int hi) const;
    // One more side on edge (lo, hi), a new edge (in no group yet) when none was; returns
    // the edge.
    int addUse(int lo, int hi);
    // One side fewer on edge (lo, hi), which goes with its last; false when there is no such
    // edge or its count stopped (too many sides to tell whether it goes).
    bool dropUse(int lo, int hi);
    // Moves edges between the plain and highlighted groups, points between the plain and
    // selected ones, as the selection says; places the edges an edit added.
    void applyHighlight(const Mesh &mesh, const EditSelection &selection, bool sameFaces);
    void placeNewEdges();
    void applyPointSelection(const EditSelection &selection);
    void buildTriangles(const Mesh &mesh);
    void nextPass();
    // Marks an edge (-1: none) in this pass, once.
    void markEdge(int edge);
    void notePositionChanges(const QList<Vec3> &was, const QList<Vec3> &now);

    // Group entries: an edge is a pair of indices, a point one. Entries are appended, and
    // taken out by moving the group's last entry into their place.
    void placeEdge(int edge, Group group);
    void unplaceEdge(int edge);
    void placePoint(int v, Group group);
    void unplacePoint(int v);
    void markIndices(Group group, size_t first, size_t count);

    Mesh m_mesh; // the lists the overlay was built from, held unchanged
    EditSelection m_selection;
    bool m_built = false;
    bool m_lastFresh = false;

    // Edges grouped by their smaller end: the larger ends of lo's edges are
    // m_larger[m_rowStart[lo] .. m_rowEnd[lo]), with room up to m_rowLimit[lo], and
    // m_edgeOfSlot numbers them. A row that fills up moves after all others.
    std::vector<int> m_rowStart;
    std::vector<int> m_rowEnd;
    std::vector<int> m_rowLimit;
    std::vector<int, UnwrittenAllocator<int>> m_larger;
    std::vector<int, UnwrittenAllocator<int>> m_edgeOfSlot;
    std::vector<std::pair<int, int>> m_edges;
    // How many face sides use each edge (up to 255, where counting stops). An edge no side
    // uses any more is gone: its ends are -1 and its number waits in m_freeEdges.
    std::vector<unsigned char> m_uses;
    std::vector<int> m_freeEdges;
    int m_liveEdges = 0;
    bool m_sidesInRange = false; // every side of m_mesh named vertices in range

    std::vector<quint32> m_indices[kGroupCount];
    GroupChanges m_changes[kGroupCount];
    // Where each edge and point sits: its group (-1: none) and entry, and the reverse.
    std::vector<signed char> m_edgeGroup;
    std::vector<int> m_edgeEntry;
    std::vector<int> m_edgeOfEntry[2]; // plain, highlighted
    std::vector<signed char> m_pointGroup;
    std::vector<int> m_pointEntry;
    std::vector<int> m_pointOfEntry[2]; // plain, selected

    std::vector<std::pair<int, int>> m_changedPositions;
    bool m_positionsWhole = true;

    // Working memory.
    FaceMatch m_match;
    std::vector<unsigned> m_stamp; // per edge or vertex: the pass that marked it
    unsigned m_pass = 0;
    std::vector<int> m_marked;
    std::vector<int> m_newEdges;
    std::vector<unsigned char> m_faceSelected; // per face of the mesh being brought in
    QList<Tri> m_tris;
};

// The overlay built from nothing, expanded to coloured vertices through `world` in drawing
// order (tests and tools): lines (plain, then highlighted), triangles, points (plain, then
// selected), appended to the lists.
void buildComponentOverlay(const Mesh &mesh, const Mat4 &world, const EditSelection &selection,
                           std::vector<LineVertex> &lines, std::vector<LineVertex> &triangles,
                           std::vector<LineVertex> &points);

} // namespace kr
