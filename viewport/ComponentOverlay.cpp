#include "viewport/ComponentOverlay.h"

#include <algorithm>
#include <cstring>
#include <type_traits>

namespace kr {

namespace {

// The count of sides on an edge stops here: it no longer says when the edge goes.
constexpr unsigned char kManyUses = 255;
// Positions are compared in blocks of this many vertices; a block that differs is sent whole.
constexpr int kPositionBlock = 1024;

// Whether (i, j) is a side an edge is drawn for: two distinct vertices of the mesh.
bool validSide(int i, int j, int vertexCount)
{
    return i >= 0 && j >= 0 && i != j && i < vertexCount && j < vertexCount;
}

// Whether side (i, j) names a vertex the mesh does not have.
bool namesMissingVertex(int i, int j, int vertexCount)
{
    return std::min(i, j) < 0 || std::max(i, j) >= vertexCount;
}

// Calls side(i, j) for every side of `face`: each corner with the next, the last with the
// first.
template <typename Side>
void forEachSide(const QList<int> &face, const Side &side)
{
    const int *idx = face.constData();
    const int n = int(face.size());
    for (int k = 0; k < n; ++k)
        side(idx[k], idx[k + 1 == n ? 0 : k + 1]);
}

} // namespace

ComponentOverlay::ComponentOverlay() = default;
ComponentOverlay::~ComponentOverlay() = default;

const Vec4 &ComponentOverlay::groupColor(Group group)
{
    switch (group) {
    case Triangles: return kFaceSelected;
    case PlainEdges: return kEdgePlain;
    case HighlightedEdges: return kEdgeHighlighted;
    case PlainPoints: return kPointPlain;
    case SelectedPoints: break;
    }
    return kPointSelected;
}

void ComponentOverlay::reset()
{
    // Everything is let go: the next update builds from nothing into fresh arrays.
    m_built = false;
    m_mesh = Mesh();
    m_selection = EditSelection();
    const auto release = [](auto &array) { std::decay_t<decltype(array)>().swap(array); };
    release(m_rowStart);
    release(m_rowEnd);
    release(m_rowLimit);
    release(m_larger);
    release(m_edgeOfSlot);
    release(m_edges);
    release(m_uses);
    release(m_freeEdges);
    for (std::vector<quint32> &indices : m_indices)
        release(indices);
    for (GroupChanges &changes : m_changes) {
        changes.whole = true;
        release(changes.pages);
    }
    release(m_edgeGroup);
    release(m_edgeEntry);
    release(m_pointGroup);
    release(m_pointEntry);
    for (int i = 0; i < 2; ++i) {
        release(m_edgeOfEntry[i]);
        release(m_pointOfEntry[i]);
    }
    release(m_changedPositions);
    m_positionsWhole = true;
    release(m_match.oldOf);
    release(m_match.newOf);
    release(m_stamp);
    release(m_marked);
    release(m_newEdges);
    release(m_faceSelected);
    m_tris = QList<Tri>();
}

void ComponentOverlay::takeChanges()
{
    for (int g = 0; g < kGroupCount; ++g) {
        GroupChanges &changes = m_changes[g];
        changes.whole = false;
        changes.pages.assign(m_indices[g].size() / kPageIndices + 1, 0);
    }
    m_changedPositions.clear();
    m_positionsWhole = false;
}

void ComponentOverlay::markIndices(Group group, size_t first, size_t count)
{
    GroupChanges &changes = m_changes[group];
    if (changes.whole || count == 0)
        return;
    const size_t last = (first + count - 1) / kPageIndices;
    if (changes.pages.size() <= last)
        changes.pages.resize(last + 1, 0);
    for (size_t page = first / kPageIndices; page <= last; ++page)
        changes.pages[page] = 1;
}

void ComponentOverlay::placeEdge(int edge, Group group)
{
    std::vector<int> &entries = m_edgeOfEntry[group == HighlightedEdges];
    std::vector<quint32> &indices = m_indices[group];
    const int entry = int(entries.size());
    entries.push_back(edge);
    indices.push_back(quint32(m_edges[size_t(edge)].first));
    indices.push_back(quint32(m_edges[size_t(edge)].second));
    m_edgeGroup[size_t(edge)] = static_cast<signed char>(group);
    m_edgeEntry[size_t(edge)] = entry;
    markIndices(group, 2 * size_t(entry), 2);
}

void ComponentOverlay::unplaceEdge(int edge)
{
    const Group group = Group(m_edgeGroup[size_t(edge)]);
    if (group != PlainEdges && group != HighlightedEdges)
        return;
    std::vector<int> &entries = m_edgeOfEntry[group == HighlightedEdges];
    std::vector<quint32> &indices = m_indices[group];
    const int entry = m_edgeEntry[size_t(edge)];
    const int last = int(entries.size()) - 1;
    if (entry != last) {
        const int moved = entries[size_t(last)];
        entries[size_t(entry)] = moved;
        m_edgeEntry[size_t(moved)] = entry;
        indices[2 * size_t(entry)] = indices[2 * size_t(last)];
        indices[2 * size_t(entry) + 1] = indices[2 * size_t(last) + 1];
        markIndices(group, 2 * size_t(entry), 2);
    }
    entries.pop_back();
    indices.resize(2 * size_t(last));
    m_edgeGroup[size_t(edge)] = -1;
}

void ComponentOverlay::placePoint(int v, Group group)
{
    std::vector<int> &entries = m_pointOfEntry[group == SelectedPoints];
    const int entry = int(entries.size());
    entries.push_back(v);
    m_indices[group].push_back(quint32(v));
    m_pointGroup[size_t(v)] = static_cast<signed char>(group);
    m_pointEntry[size_t(v)] = entry;
    markIndices(group, size_t(entry), 1);
}

void ComponentOverlay::unplacePoint(int v)
{
    const Group group = Group(m_pointGroup[size_t(v)]);
    if (group != PlainPoints && group != SelectedPoints)
        return;
    std::vector<int> &entries = m_pointOfEntry[group == SelectedPoints];
    std::vector<quint32> &indices = m_indices[group];
    const int entry = m_pointEntry[size_t(v)];
    const int last = int(entries.size()) - 1;
    if (entry != last) {
        const int moved = entries[size_t(last)];
        entries[size_t(entry)] = moved;
        m_pointEntry[size_t(moved)] = entry;
        indices[size_t(entry)] = indices[size_t(last)];
        markIndices(group, size_t(entry), 1);
    }
    entries.pop_back();
    indices.pop_back();
    m_pointGroup[size_t(v)] = -1;
}

int ComponentOverlay::findEdge(int lo, int hi) const
{
    for (int s = m_rowStart[size_t(lo)], end = m_rowEnd[size_t(lo)]; s < end; ++s)
        if (m_larger[size_t(s)] == hi)
            return s;
    return -1;
}

int ComponentOverlay::edgeAt(int lo, int hi) const
{
    const int slot = findEdge(lo, hi);
    return slot < 0 ? -1 : m_edgeOfSlot[size_t(slot)];
}

void ComponentOverlay::update(const Mesh &mesh, const EditSelection &selection)
{
    const int vertexCount = int(mesh.positions.size());
    const int oldVertices = int(m_mesh.positions.size());
    const int faceCount = int(mesh.faces.size());
    bool fresh = !m_built || (vertexCount != oldVertices && !m_sidesInRange);
    const bool sameFaces = !fresh && mesh.faces.isSharedWith(m_mesh.faces);
    const bool highlight = !sameFaces || !(selection.faces == m_selection.faces)
                           || !(selection.edges == m_selection.edges);
    // The selected faces, and a new pass that marks the edges they highlight: an edit marks
    // the sides of its new faces as it adds them.
    fillAfresh(m_faceSelected, size_t(faceCount), 0);
    for (const int f : selection.faces)
        if (f >= 0 && f < faceCount)
            m_faceSelected[size_t(f)] = 1;
    nextPass();
    m_marked.clear();
    m_newEdges.clear();
    if (!fresh && !sameFaces)
        fresh = !followEdit(mesh);
    else if (!fresh && vertexCount < oldVertices)
        fresh = true; // the same faces over fewer vertices name missing ones
    m_lastFresh = fresh;
    if (fresh) {
        buildFresh(mesh, selection);
        return;
    }

    // Points of vertices the edit added or took away.
    if (vertexCount > oldVertices) {
        growTo(m_pointGroup, size_t(vertexCount));
        growTo(m_pointEntry, size_t(vertexCount));
        for (int v = oldVertices; v < vertexCount; ++v)
            placePoint(v, PlainPoints);
    } else {
        for (int v = oldVertices - 1; v >= vertexCount; --v)
            unplacePoint(v);
        m_pointGroup.resize(size_t(vertexCount));
        m_pointEntry.resize(size_t(vertexCount));
    }
    if (highlight)
        applyHighlight(mesh, selection, sameFaces);
    if (vertexCount != oldVertices || !(selection.vertices == m_selection.vertices))
        applyPointSelection(selection);
    // Ear clipping follows the positions, so moved vertices may change the triangles too.
    if (!sameFaces || !(selection.faces == m_selection.faces)
        || !mesh.positions.isSharedWith(m_mesh.positions))
        buildTriangles(mesh);
    notePositionChanges(m_mesh.positions, mesh.positions);
    m_mesh = mesh;
    m_selection = selection;
}

void ComponentOverlay::buildFresh(const Mesh &mesh, const EditSelection &selection)
{
    const int vertexCount = int(mesh.positions.size());
    buildEdges(mesh);
    const int edgeCount = int(m_edges.size());
    m_newEdges.clear();
    const size_t stamps = std::max(m_edges.size(), size_t(vertexCount));
    if (m_stamp.size() < stamps)
        growTo(m_stamp, stamps);

    // Every group in order of first appearance: the highlighted edges and selected points are
    // marked first, then each edge and point is written to its group in turn.
    nextPass();
    const unsigned highlightPass = m_pass;
    int highlightedCount = 0;
    const auto mark = [&](int edge) {
        if (edge >= 0 && m_stamp[size_t(edge)] != highlightPass) {
            m_stamp[size_t(edge)] = highlightPass;
            ++highlightedCount;
        }
    };
    for (int f = 0; f < int(m_faceSelected.size()); ++f)
        if (m_faceSelected[size_t(f)])
            forEachSide(mesh.faces.at(f), [&](int i, int j) {
                if (validSide(i, j, vertexCount))
                    mark(edgeAt(std::min(i, j), std::max(i, j)));
            });
    for (const quint64 key : selection.edges) {
        const quint32 lo = quint32(key >> 32), hi = quint32(key & 0xffffffffu);
        if (lo < quint32(vertexCount) && hi < quint32(vertexCount))
            mark(edgeAt(int(lo), int(hi)));
    }
    sizeAfresh(m_edgeGroup, size_t(edgeCount));
    sizeAfresh(m_edgeEntry, size_t(edgeCount));
    const int groupSize[2] = {edgeCount - highlightedCount, highlightedCount};
    for (int h = 0; h < 2; ++h) {
        sizeAfresh(m_edgeOfEntry[h], size_t(groupSize[h]));
        sizeAfresh(m_indices[h ? HighlightedEdges : PlainEdges], 2 * size_t(groupSize[h]));
    }
    int at[2] = {0, 0};
    for (int e = 0; e < edgeCount; ++e) {
        const int h = m_stamp[size_t(e)] == highlightPass;
        const int entry = at[h]++;
        m_edgeGroup[size_t(e)] = static_cast<signed char>(h ? HighlightedEdges : PlainEdges);
        m_edgeEntry[size_t(e)] = entry;
        m_edgeOfEntry[h][size_t(entry)] = e;
        quint32 *ends = m_indices[h ? HighlightedEdges : PlainEdges].data() + 2 * size_t(entry);
        ends[0] = quint32(m_edges[size_t(e)].first);
        ends[1] = quint32(m_edges[size_t(e)].second);
    }

    nextPass();
    const unsigned pointPass = m_pass;
    int selectedCount = 0;
    for (const int v : selection.vertices)
        if (v >= 0 && v < vertexCount && m_stamp[size_t(v)] != pointPass) {
            m_stamp[size_t(v)] = pointPass;
            ++selectedCount;
        }
    sizeAfresh(m_pointGroup, size_t(vertexCount));
    sizeAfresh(m_pointEntry, size_t(vertexCount));
    const int pointGroupSize[2] = {vertexCount - selectedCount, selectedCount};
    for (int h = 0; h < 2; ++h) {
        sizeAfresh(m_pointOfEntry[h], size_t(pointGroupSize[h]));
        sizeAfresh(m_indices[h ? SelectedPoints : PlainPoints], size_t(pointGroupSize[h]));
    }
    int pointAt[2] = {0, 0};
    for (int v = 0; v < vertexCount; ++v) {
        const int h = m_stamp[size_t(v)] == pointPass;
        const int entry = pointAt[h]++;
        m_pointGroup[size_t(v)] = static_cast<signed char>(h ? SelectedPoints : PlainPoints);
        m_pointEntry[size_t(v)] = entry;
        m_pointOfEntry[h][size_t(entry)] = v;
        m_indices[h ? SelectedPoints : PlainPoints][size_t(entry)] = quint32(v);
    }

    buildTriangles(mesh);
    for (GroupChanges &changes : m_changes)
        changes.whole = true;
    m_changedPositions.clear();
    m_positionsWhole = true;
    m_mesh = mesh;
    m_selection = selection;
    m_built = true;
}

void ComponentOverlay::buildEdges(const Mesh &mesh)
{
    // Distinct edges grouped by their smaller end: the larger ends met so far sit in the
    // smaller end's row, so finding an edge scans only a handful of entries next to each
    // other. Rows are sized by counting the sides first (an edge two faces share leaves room
    // for one more edge that a later edit may add).
    const int vertexCount = int(mesh.positions.size());
    const int faceCount = int(mesh.faces.size());
    const QList<int> *faces = mesh.faces.constData();
    std::vector<int> &count = m_rowLimit;
    fillAfresh(count, size_t(vertexCount), 0);
    bool inRange = true;
    int sides = 0;
    for (int f = 0; f < faceCount; ++f) {
        forEachSide(faces[f], [&](int i, int j) {
            if (validSide(i, j, vertexCount)) {
                ++count[size_t(std::min(i, j))];
                ++sides;
            } else if (namesMissingVertex(i, j, vertexCount)) {
                inRange = false;
            }
        });
    }
    sizeAfresh(m_rowStart, size_t(vertexCount));
    int total = 0;
    for (int v = 0; v < vertexCount; ++v) {
        m_rowStart[size_t(v)] = total;
        total += count[size_t(v)];
        count[size_t(v)] = total; // the row's limit
    }
    makeRoom(m_rowEnd, size_t(vertexCount));
    m_rowEnd.assign(m_rowStart.begin(), m_rowStart.end());
    makeRoom(m_larger, size_t(total) + size_t(total) / 4 + 16);
    m_larger.resize(size_t(total));
    makeRoom(m_edgeOfSlot, m_larger.capacity());
    m_edgeOfSlot.resize(size_t(total));
    m_edges.clear();
    m_uses.clear();
    m_freeEdges.clear();
    makeRoom(m_edges, size_t(sides) / 2 + 16);
    makeRoom(m_uses, m_edges.capacity());
    // Every row has room for its sides, and edges are numbered in turn.
    const int *start = m_rowStart.data();
    int *end = m_rowEnd.data();
    int *larger = m_larger.data();
    int *edgeOfSlot = m_edgeOfSlot.data();
    for (int f = 0; f < faceCount; ++f) {
        forEachSide(faces[f], [&](int i, int j) {
            if (!validSide(i, j, vertexCount))
                return;
            const int lo = std::min(i, j), hi = std::max(i, j);
            int slot = start[lo];
            const int last = end[lo];
            while (slot < last && larger[slot] != hi)
                ++slot;
            if (slot < last) {
                unsigned char &uses = m_uses[size_t(edgeOfSlot[slot])];
                uses += uses < kManyUses;
                return;
            }
            larger[last] = hi;
            edgeOfSlot[last] = int(m_edges.size());
            end[lo] = last + 1;
            m_edges.emplace_back(lo, hi);
            m_uses.push_back(1);
        });
    }
    m_liveEdges = int(m_edges.size());
    m_sidesInRange = inRange;
}

bool ComponentOverlay::followEdit(const Mesh &mesh)
{
    // Needs the last build's edges of a face list whose sides all named vertices.
    const QList<QList<int>> &old = m_mesh.faces;
    const int vertexCount = int(mesh.positions.size());
    const int faceCount = int(mesh.faces.size());
    const int oldVertices = int(m_rowStart.size());
    if (old.isEmpty() || !m_sidesInRange || oldVertices != int(m_mesh.positions.size()))
        return false;
    // Edges that went and rows that moved leave unused entries behind; once they are many, a
    // fresh build packs the edges again.
    if (m_freeEdges.size() * 2 > m_edges.size()
        || m_larger.size() > 3 * size_t(m_liveEdges) + 64)
        return false;
    // The faces the edit left alone keep their sides; the sides of the faces it took away
    // are let go and those of the faces it added are counted in. When that is most of the
    // faces, a fresh build costs no more.
    const int enough = (std::max(faceCount, int(old.size())) + 1) / 2;
    matchFaces(old, mesh.faces, m_match, enough);
    if (m_match.kept < enough)
        return false;
    // From here a step that finds the edges not as they should be leaves them to a fresh
    // build, which overwrites all of them.
    const QList<int> *was = old.constData();
    bool consistent = true;
    for (int k = 0; k < int(old.size()) && consistent; ++k) {
        if (m_match.newOf[size_t(k)] >= 0)
            continue;
        forEachSide(was[k], [&](int i, int j) {
            if (consistent && i != j)
                consistent = dropUse(std::min(i, j), std::max(i, j));
        });
    }
    if (!consistent)
        return false;
    const QList<int> *faces = mesh.faces.constData();
    if (vertexCount < oldVertices) {
        // Vertices taken away (undo of an edit that added them) must have lost every edge.
        for (int lo = 0; lo < oldVertices; ++lo)
            for (int s = m_rowStart[size_t(lo)]; s < m_rowEnd[size_t(lo)]; ++s)
                if (lo >= vertexCount || m_larger[size_t(s)] >= vertexCount)
                    return false;
        // Their rows were the last ones made: the room after the remaining rows is free again.
        const size_t used = dropRowsFrom(vertexCount, m_rowStart, m_rowEnd, m_rowLimit);
        if (used < m_larger.size()) {
            m_larger.resize(used);
            m_edgeOfSlot.resize(used);
        }
    } else if (vertexCount > oldVertices) {
        // Rows for the new vertices after all others, sized by the added sides they are the
        // smaller end of.
        growTo(m_rowStart, size_t(vertexCount));
        growTo(m_rowEnd, size_t(vertexCount));
        growTo(m_rowLimit, size_t(vertexCount));
        std::fill(m_rowLimit.begin() + oldVertices, m_rowLimit.end(), 0);
        for (int f = 0; f < faceCount; ++f) {
            if (m_match.oldOf[size_t(f)] >= 0)
                continue;
            forEachSide(faces[f], [&](int i, int j) {
                if (validSide(i, j, vertexCount) && std::min(i, j) >= oldVertices)
                    ++m_rowLimit[size_t(std::min(i, j))];
            });
        }
        int at = int(m_larger.size());
        for (int v = oldVertices; v < vertexCount; ++v) {
            const int room = m_rowLimit[size_t(v)];
            m_rowStart[size_t(v)] = m_rowEnd[size_t(v)] = at;
            at += room;
            m_rowLimit[size_t(v)] = at;
        }
        growTo(m_larger, size_t(at));
        growTo(m_edgeOfSlot, size_t(at));
    }
    if (m_stamp.size() < m_edges.size() + 64)
        growTo(m_stamp, m_edges.size() + m_edges.size() / 4 + 64);
    bool inRange = true;
    for (int f = 0; f < faceCount; ++f) {
        if (m_match.oldOf[size_t(f)] >= 0)
            continue;
        const bool selected = m_faceSelected[size_t(f)] != 0;
        forEachSide(faces[f], [&](int i, int j) {
            if (validSide(i, j, vertexCount)) {
                const int edge = addUse(std::min(i, j), std::max(i, j));
                if (selected)
                    markEdge(edge);
            } else if (namesMissingVertex(i, j, vertexCount)) {
                inRange = false;
            }
        });
    }
    m_sidesInRange = inRange;
    return true;
}

int ComponentOverlay::addUse(int lo, int hi)
{
    if (const int slot = findEdge(lo, hi); slot >= 0) {
        const int edge = m_edgeOfSlot[size_t(slot)];
        unsigned char &uses = m_uses[size_t(edge)];
        uses += uses < kManyUses;
        return edge;
    }
    int &end = m_rowEnd[size_t(lo)];
    if (end == m_rowLimit[size_t(lo)]) {
        // A full row moves after all others, with room to grow.
        const int start = m_rowStart[size_t(lo)];
        const int count = end - start;
        const int moved = int(m_larger.size());
        const int room = 2 * count + 2;
        growTo(m_larger, size_t(moved + room));
        growTo(m_edgeOfSlot, size_t(moved + room));
        std::copy_n(m_larger.begin() + start, count, m_larger.begin() + moved);
        std::copy_n(m_edgeOfSlot.begin() + start, count, m_edgeOfSlot.begin() + moved);
        m_rowStart[size_t(lo)] = moved;
        m_rowLimit[size_t(lo)] = moved + room;
        end = moved + count;
    }
    int edge;
    if (!m_freeEdges.empty()) {
        edge = m_freeEdges.back();
        m_freeEdges.pop_back();
        m_edges[size_t(edge)] = {lo, hi};
        m_uses[size_t(edge)] = 1;
    } else {
        edge = int(m_edges.size());
        m_edges.emplace_back(lo, hi);
        m_uses.push_back(1);
        m_edgeGroup.push_back(-1);
        m_edgeEntry.push_back(0);
        if (m_stamp.size() < m_edges.size())
            growTo(m_stamp, m_edges.size() + m_edges.size() / 4);
    }
    m_larger[size_t(end)] = hi;
    m_edgeOfSlot[size_t(end)] = edge;
    ++end;
    ++m_liveEdges;
    // Placed in its group once the selection is known.
    m_newEdges.push_back(edge);
    return edge;
}

bool ComponentOverlay::dropUse(int lo, int hi)
{
    const int slot = findEdge(lo, hi);
    if (slot < 0)
        return false;
    const int edge = m_edgeOfSlot[size_t(slot)];
    unsigned char &uses = m_uses[size_t(edge)];
    if (uses == kManyUses)
        return false; // too many to count: a fresh build finds whether it stays
    if (--uses > 0)
        return true;
    // The row's last entry takes the freed place; the edge's number waits for the next one.
    const int last = --m_rowEnd[size_t(lo)];
    m_larger[size_t(slot)] = m_larger[size_t(last)];
    m_edgeOfSlot[size_t(slot)] = m_edgeOfSlot[size_t(last)];
    unplaceEdge(edge);
    m_edges[size_t(edge)] = {-1, -1};
    m_freeEdges.push_back(edge);
    --m_liveEdges;
    return true;
}

void ComponentOverlay::nextPass()
{
    if (++m_pass == 0) {
        std::fill(m_stamp.begin(), m_stamp.end(), 0u);
        m_pass = 1;
    }
}

void ComponentOverlay::markEdge(int edge)
{
    if (edge >= 0 && m_stamp[size_t(edge)] != m_pass) {
        m_stamp[size_t(edge)] = m_pass;
        m_marked.push_back(edge);
    }
}

void ComponentOverlay::applyHighlight(const Mesh &mesh, const EditSelection &selection,
                                      bool sameFaces)
{
    // The edges the selection highlights are marked (an edit marked the sides of its new
    // faces already); highlighted edges left unmarked go back to the plain ones, marked plain
    // edges become highlighted, and new edges go where their mark says.
    const int vertexCount = int(mesh.positions.size());
    if (m_stamp.size() < m_edges.size())
        growTo(m_stamp, m_edges.size());
    const QList<int> *faces = mesh.faces.constData();
    for (int f = 0; f < int(m_faceSelected.size()); ++f) {
        if (!m_faceSelected[size_t(f)] || (!sameFaces && m_match.oldOf[size_t(f)] < 0))
            continue;
        forEachSide(faces[f], [&](int i, int j) {
            if (validSide(i, j, vertexCount))
                markEdge(edgeAt(std::min(i, j), std::max(i, j)));
        });
    }
    for (const quint64 key : selection.edges) {
        const quint32 lo = quint32(key >> 32), hi = quint32(key & 0xffffffffu);
        if (lo < quint32(vertexCount) && hi < quint32(vertexCount))
            markEdge(edgeAt(int(lo), int(hi)));
    }
    // Backwards, so an entry moved into a freed place was looked at already.
    const std::vector<int> &highlighted = m_edgeOfEntry[1];
    for (size_t i = highlighted.size(); i-- > 0;) {
        const int edge = highlighted[i];
        if (m_stamp[size_t(edge)] != m_pass) {
            unplaceEdge(edge);
            placeEdge(edge, PlainEdges);
        }
    }
    for (const int edge : m_marked)
        if (m_edgeGroup[size_t(edge)] == PlainEdges) {
            unplaceEdge(edge);
            placeEdge(edge, HighlightedEdges);
        }
    placeNewEdges();
}

void ComponentOverlay::placeNewEdges()
{
    for (const int edge : m_newEdges)
        if (m_edges[size_t(edge)].first >= 0 && m_edgeGroup[size_t(edge)] < 0)
            placeEdge(edge, m_stamp[size_t(edge)] == m_pass ? HighlightedEdges : PlainEdges);
    m_newEdges.clear();
}

void ComponentOverlay::applyPointSelection(const EditSelection &selection)
{
    const int vertexCount = int(m_pointGroup.size());
    nextPass();
    if (m_stamp.size() < size_t(vertexCount))
        growTo(m_stamp, size_t(vertexCount));
    m_marked.clear();
    for (const int v : selection.vertices)
        if (v >= 0 && v < vertexCount && m_stamp[size_t(v)] != m_pass) {
            m_stamp[size_t(v)] = m_pass;
            m_marked.push_back(v);
        }
    const std::vector<int> &selected = m_pointOfEntry[1];
    for (size_t i = selected.size(); i-- > 0;) {
        const int v = selected[i];
        if (m_stamp[size_t(v)] != m_pass) {
            unplacePoint(v);
            placePoint(v, PlainPoints);
        }
    }
    for (const int v : m_marked)
        if (m_pointGroup[size_t(v)] == PlainPoints) {
            unplacePoint(v);
            placePoint(v, SelectedPoints);
        }
}

void ComponentOverlay::buildTriangles(const Mesh &mesh)
{
    // Selected faces in ascending order: their triangles all have one colour, so the order
    // they are blended in does not change a pixel. Triangulation keeps only corners in range.
    m_tris.clear();
    for (int f = 0; f < int(m_faceSelected.size()); ++f)
        if (m_faceSelected[size_t(f)])
            mesh.triangulateFace(f, m_tris);
    std::vector<quint32> &out = m_indices[Triangles];
    out.resize(3 * size_t(m_tris.size()));
    quint32 *at = out.data();
    for (const Tri &t : std::as_const(m_tris)) {
        *at++ = quint32(t.a);
        *at++ = quint32(t.b);
        *at++ = quint32(t.c);
    }
    m_changes[Triangles].whole = true;
}

void ComponentOverlay::notePositionChanges(const QList<Vec3> &was, const QList<Vec3> &now)
{
    if (m_positionsWhole || now.isSharedWith(was))
        return;
    const int common = int(std::min(was.size(), now.size()));
    const Vec3 *before = was.constData();
    const Vec3 *after = now.constData();
    const auto add = [&](int first, int end) {
        if (!m_changedPositions.empty() && m_changedPositions.back().second >= first)
            m_changedPositions.back().second = std::max(m_changedPositions.back().second, end);
        else
            m_changedPositions.emplace_back(first, end);
    };
    for (int first = 0; first < common; first += kPositionBlock) {
        const int end = std::min(common, first + kPositionBlock);
        if (std::memcmp(before + first, after + first, size_t(end - first) * sizeof(Vec3)) != 0)
            add(first, end);
    }
    if (now.size() > was.size())
        add(common, int(now.size()));
}

void buildComponentOverlay(const Mesh &mesh, const Mat4 &world, const EditSelection &selection,
                           std::vector<LineVertex> &lines, std::vector<LineVertex> &triangles,
                           std::vector<LineVertex> &points)
{
    using Overlay = ComponentOverlay;
    Overlay overlay;
    overlay.update(mesh, selection);
    const auto append = [&](std::vector<LineVertex> &list, Overlay::Group group) {
        for (const quint32 i : overlay.indices(group))
            list.push_back({world.transformPoint(mesh.positions.at(int(i))),
                            Overlay::groupColor(group)});
    };
    append(triangles, Overlay::Triangles);
    append(lines, Overlay::PlainEdges);
    append(lines, Overlay::HighlightedEdges);
    append(points, Overlay::PlainPoints);
    append(points, Overlay::SelectedPoints);
}

} // namespace kr
