/*
 * Turns the current selection into a list of faces and replaces each with a smaller, raised copy
 * surrounded by a ring. Faces are taken from the selection directly, else derived from edges, else
 * from vertices. The surviving faces go to op::ringInsert together with a callback that sizes each
 * ring from the unmodified input mesh. The source that supplied the faces then decides what stays
 * selected.
 */
#include "operators/BevelOperator.h"

#include "operators/OperatorHelpers.h"
#include "operators/OperatorRegistry.h"

#include <QtGlobal>

#include <algorithm>
#include <cmath>
#include <memory>

namespace kr {

namespace {

// Registers the operator during static initialisation; the constant itself is never read.
[[maybe_unused]] const bool kRegistered =
    OperatorRegistry::instance().registerOperator(std::make_unique<BevelOperator>());

enum class Source { Faces, Edges, Vertices };

} // namespace

QString BevelOperator::id() const { return QStringLiteral("mesh.bevel"); }
QString BevelOperator::name() const { return QStringLiteral("倒角"); }
QString BevelOperator::description() const
{
    return QStringLiteral("面倒角：把所选面边界内缩并抬升，形成倾斜的倒角环。边/点选择会先推导为"
                          "相邻面；并非工业级边倒角求解器。");
}
int BevelOperator::menuOrder() const { return 30; }

QList<OperatorParameter> BevelOperator::parameters() const
{
    OperatorParameter width;
    width.id = QStringLiteral("width");
    width.label = QStringLiteral("倒角宽度");
    width.type = ParameterType::Double;
    width.defaultValue = 0.12;
    width.minimum = 0.001;
    width.maximum = 10000.0;
    width.step = 0.02;
    width.suffix = QStringLiteral(" m");
    return {width};
}

OperatorResult BevelOperator::apply(const Mesh &mesh, const EditSelection &selection,
                                    const QMap<QString, QVariant> &params) const
{
    OperatorResult result;
    result.mesh = mesh;
    result.selection = selection;

    Source source = Source::Faces;
    QSet<int> faceSet = op::selectedFaceSet(mesh, selection);
    if (faceSet.isEmpty() && !selection.edges.isEmpty()) {
        faceSet = op::facesTouchingEdges(mesh, selection.edges);
        source = Source::Edges;
    }
    // Also reached when the selected edges yielded no faces, in which case source moves on from
    // Edges to Vertices.
    if (faceSet.isEmpty() && !selection.vertices.isEmpty()) {
        faceSet = op::facesTouchingVertices(mesh, selection.vertices);
        source = Source::Vertices;
    }
    // Faces that cannot take a ring are skipped; with none left nothing would change, which
    // must not be reported as done.
    std::vector<int> faces;
    faces.reserve(std::size_t(faceSet.size()));
    for (const int f : faceSet)
        if (op::faceCornersValid(mesh, f))
            faces.push_back(f);
    // QSet iteration order is unspecified, so sorting keeps the result reproducible for the same
    // selection.
    std::sort(faces.begin(), faces.end());
    if (faces.empty()) {
        result.message = QStringLiteral("倒角需要选择面、边或点");
        return result;
    }
    const double width = std::max(0.001, readDouble(params, QStringLiteral("width"), 0.12));

    // Indexes positions unchecked, so it may only be given faces that passed faceCornersValid.
    auto shape = [&mesh, width](int f, const Vec3 &centre) {
        double distanceSum = 0.0;
        const QList<int> &corners = mesh.faces[f];
        for (const int v : corners)
            distanceSum += double((mesh.positions[v] - centre).length());
        const double r = distanceSum / double(corners.size());
        // The floor keeps the division below finite for a face collapsed onto its centre; 4.5e-5
        // is 0.45 times that floor.
        const double radius = r > 1e-4 ? r : 1e-4;
        const double riseLimit = r > 1e-4 ? 0.45 * r : 4.5e-5;
        // With r = 1, width 0.12 gives scale 0.88 and rise 0.09; width 2 is capped at scale 0.15
        // and rise 0.45, so the inner face never shrinks to a point.
        const double ratio = qBound(0.02, width / radius, 0.85);
        const double rise = std::min(riseLimit, 0.75 * width);
        return op::RingShape{float(1.0 - ratio), mesh.faceNormal(f) * float(rise)};
    };
    QSet<int> inner;
    result.mesh = op::ringInsert(mesh, faces, shape, inner);
    result.changed = true;
    result.selection = EditSelection();
    switch (source) {
    case Source::Faces:
        result.selection.faces = inner;
        break;
    case Source::Edges:
        result.selection.edges = selection.edges;
        break;
    case Source::Vertices:
        result.selection.vertices = selection.vertices;
        break;
    }
    result.message = QStringLiteral("倒角 %1 个面").arg(inner.size());
    return result;
}

} // namespace kr
