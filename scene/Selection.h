// Selection value types shared by the scene, the viewport, the panels and the edit operators:
// which component mode is on and which vertices, edges (edge keys) and faces of the edit
// target's source mesh are selected. The selection itself is state of Scene.
#pragma once

#include <QSet>
#include <QString>
#include <QtGlobal>

namespace kr {

enum class SelectionMode { Object = 0, Vertex = 1, Edge = 2, Face = 3 };

struct EditSelection {
    QSet<int> vertices;    // vertex indices of the edit target's source mesh
    QSet<quint64> edges;   // edge keys: smaller index in the high 32 bits
    QSet<int> faces;       // face indices

    void clear()
    {
        vertices.clear();
        edges.clear();
        faces.clear();
    }
    bool isEmpty() const { return vertices.isEmpty() && edges.isEmpty() && faces.isEmpty(); }
    bool operator==(const EditSelection &o) const
    {
        return vertices == o.vertices && edges == o.edges && faces == o.faces;
    }
    bool operator!=(const EditSelection &o) const { return !(*this == o); }
};

// Display word of a mode: "对象", "点", "边", "面"; any other value gives "对象".
QString selectionModeName(SelectionMode mode);

} // namespace kr
