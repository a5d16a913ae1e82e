// Mirror: the input, the reflected copies of its vertices (except those merged on the plane)
// and its faces with reversed corners.
#include "modifiers/MirrorModifier.h"

#include "modifiers/ModifierRegistry.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

namespace kr {

namespace {

// The result indexes a Vec3 component directly in evaluate, so the clamp is what keeps that access
// in range: a stored 7 becomes 2 (Z) and a stored -3 becomes 0 (X).
int axisFrom(const QMap<QString, QVariant> &params)
{
    return std::clamp(readInt(params, QStringLiteral("axis"), 0), 0, 2);
}

bool mergeFrom(const QMap<QString, QVariant> &params)
{
    return readBool(params, QStringLiteral("merge"), true);
}

// Runs during static initialization and hands ownership to the registry; the object itself keeps
// nothing.
const ModifierRegistration registration(std::make_unique<MirrorModifier>());

} // namespace

QString MirrorModifier::id() const { return QStringLiteral("mod.mirror"); }
QString MirrorModifier::name() const { return QStringLiteral("镜像"); }
QString MirrorModifier::description() const
{
    return QStringLiteral("沿对象局部 X/Y/Z 轴镜像并合并原始网格；可选焊接镜像平面附近顶点。");
}
int MirrorModifier::menuOrder() const { return 20; }

QList<ModifierParameter> MirrorModifier::parameters() const
{
    ModifierParameter axis;
    axis.id = QStringLiteral("axis");
    axis.label = QStringLiteral("镜像轴");
    axis.type = ParameterType::Int;
    axis.defaultValue = 0;
    axis.minimum = 0;
    axis.maximum = 2;
    axis.step = 1;
    // The position of a label is the stored value, so the order has to match the component order
    // used by evaluate: "Y" is 1.
    axis.choices = {QStringLiteral("X"), QStringLiteral("Y"), QStringLiteral("Z")};

    ModifierParameter merge;
    merge.id = QStringLiteral("merge");
    merge.label = QStringLiteral("焊接平面顶点");
    merge.type = ParameterType::Bool;
    // Has to agree with the fallback in mergeFrom, since an instance without the key is evaluated
    // as merging.
    merge.defaultBool = true;
    return {axis, merge};
}

Mesh MirrorModifier::evaluate(const Mesh &input, const QMap<QString, QVariant> &params,
                              const ModifierContext &) const
{
    // A mesh of loose points comes back unmirrored.
    if (input.faces.isEmpty())
        return input;
    const int axis = axisFrom(params);
    const bool merge = mergeFrom(params);

    const qsizetype vertexCount = input.positions.size();
    const qsizetype faceCount = input.faces.size();
    const bool cornerUVs = input.hasFaceUVs();
    const bool vertexUVs = input.uvs.size() == vertexCount;

    Mesh out;
    // The originals keep their indices, so the copied faces stay valid unchanged and the reflected
    // vertices can simply be appended behind them.
    out.positions = input.positions;
    out.uvs = input.uvs;
    out.faces = input.faces;
    out.faceMaterials = input.faceMaterials;
    // Pad the copied materials first, so that the mirrored faces' materials line up.
    out.ensureFaceMaterials(0);
    if (cornerUVs)
        out.faceUVs = input.faceUVs;

    // Vertex pass: reflect, or map onto itself when merging on the plane.
    out.positions.reserve(vertexCount * 2);
    if (vertexUVs)
        out.uvs.reserve(vertexCount * 2);
    std::vector<int> mirrorOf(static_cast<size_t>(vertexCount));
    const Vec3 *P = input.positions.constData();
    for (qsizetype j = 0; j < vertexCount; ++j) {
        Vec3 m = P[j];
        m[axis] = -m[axis];
        // The test uses the original coordinate and is strict. A merged vertex keeps its small
        // offset; it is not snapped onto the plane.
        if (merge && std::fabs(P[j][axis]) < kMergeDistance) {
            mirrorOf[size_t(j)] = int(j);
            continue;
        }
        // Taken before the append, so it is the index the copy is about to get. With four vertices
        // and only vertex 1 on the plane, mirrorOf becomes 4, 1, 5, 6.
        mirrorOf[size_t(j)] = int(out.positions.size());
        out.positions.append(m);
        if (vertexUVs)
            out.uvs.append(input.uvs.at(j));
    }

    // Face pass: corners backwards so that the mirrored faces keep facing outwards.
    out.faces.reserve(faceCount * 2);
    out.faceMaterials.reserve(faceCount * 2);
    if (cornerUVs)
        out.faceUVs.reserve(faceCount * 2);
    for (qsizetype k = 0; k < faceCount; ++k) {
        const QList<int> &face = input.faces.at(k);
        const QList<Vec2> *faceUV = cornerUVs ? &input.faceUVs.at(k) : nullptr;
        QList<int> mirrored;
        mirrored.reserve(face.size());
        QList<Vec2> mirroredUV;
        if (faceUV)
            mirroredUV.reserve(face.size());
        // A reflection flips the winding, and walking backwards flips it back. With the mapping 4,
        // 1, 5, 6 the face (0, 1, 2) becomes (5, 1, 4).
        for (qsizetype c = face.size() - 1; c >= 0; --c) {
            const int i = face.at(c);
            // Such a corner has no entry in mirrorOf and would read outside it.
            if (i < 0 || i >= vertexCount)
                continue;
            mirrored.append(mirrorOf[size_t(i)]);
            // UVs of skipped corners are skipped too, so the lists stay parallel.
            if (faceUV)
                mirroredUV.append(faceUV->at(c));
        }
        // Leaves before any of the three appends below, so faces, materials and corner UVs stay
        // parallel.
        if (mirrored.size() < 3)
            continue;
        out.faces.append(std::move(mirrored));
        out.faceMaterials.append(k < input.faceMaterials.size() ? input.faceMaterials.at(k) : 0);
        if (faceUV)
            out.faceUVs.append(std::move(mirroredUV));
    }

    if (!cornerUVs)
        out.faceUVs.clear();
    // The input's normals were not copied, and this needs the finished face list.
    out.recomputeNormals();
    out.ensureFaceMaterials(0);
    return out;
}

} // namespace kr
