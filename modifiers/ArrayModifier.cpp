// Array: copy 0 is the input in place, copy i is moved by i × offset. Copy 0 shares the
// input's face and UV lists; the other copies get their own shifted index lists.
#include "modifiers/ArrayModifier.h"

#include "modifiers/ModifierRegistry.h"

#include <algorithm>
#include <climits>
#include <memory>

namespace kr {

namespace {

// Faces copied between two polls of the cancel query (well under a millisecond of work).
constexpr qint64 kCancelInterval = 8192;

ModifierParameter offsetParameter(const QString &id, const QString &label, double value)
{
    ModifierParameter p;
    p.id = id;
    p.label = label;
    p.type = ParameterType::Double;
    p.defaultValue = value;
    p.minimum = -10000;
    p.maximum = 10000;
    p.step = 0.1;
    return p;
}

const ModifierRegistration registration(std::make_unique<ArrayModifier>());

} // namespace

QString ArrayModifier::id() const { return QStringLiteral("mod.array"); }
QString ArrayModifier::name() const { return QStringLiteral("阵列"); }
QString ArrayModifier::description() const
{
    return QStringLiteral("沿局部 XYZ 偏移复制网格，并限制总面数以防内存失控。");
}
int ArrayModifier::menuOrder() const { return 30; }

QList<ModifierParameter> ArrayModifier::parameters() const
{
    ModifierParameter count;
    count.id = QStringLiteral("count");
    count.label = QStringLiteral("数量");
    count.type = ParameterType::Int;
    count.defaultValue = 3;
    count.minimum = 1;
    count.maximum = 64;
    count.step = 1;
    return {count,
            offsetParameter(QStringLiteral("offsetX"), QStringLiteral("X 偏移"), 2.4),
            offsetParameter(QStringLiteral("offsetY"), QStringLiteral("Y 偏移"), 0.0),
            offsetParameter(QStringLiteral("offsetZ"), QStringLiteral("Z 偏移"), 0.0)};
}

Mesh ArrayModifier::evaluate(const Mesh &input, const QMap<QString, QVariant> &params,
                             const ModifierContext &context) const
{
    const qsizetype vertexCount = input.positions.size();
    const qsizetype faceCount = input.faces.size();
    if (faceCount == 0 || vertexCount == 0)
        return input;

    // Number of copies, capped by the total face count.
    const int count = readInt(params, QStringLiteral("count"), 3);
    if (count <= 0)
        return input;
    int copies = std::min(count, kMaxCopies);
    if (faceCount > 1)
        copies = std::min<qsizetype>(copies, std::max<qsizetype>(1, kMaxOutputFaces / faceCount));
    // Corner indices are ints: a mesh with a huge number of loose vertices gets fewer copies
    // rather than indices that wrap around.
    copies = int(std::min<qsizetype>(copies, std::max<qsizetype>(1, INT_MAX / vertexCount)));
    if (copies == 1)
        return input;

    const Vec3 offset(float(readDouble(params, QStringLiteral("offsetX"), 2.4)),
                      float(readDouble(params, QStringLiteral("offsetY"), 0.0)),
                      float(readDouble(params, QStringLiteral("offsetZ"), 0.0)));
    const bool vertexUVs = input.uvs.size() == vertexCount;
    const bool cornerUVs = input.hasFaceUVs();
    const qsizetype materialCount = input.faceMaterials.size();

    Mesh out;
    out.positions.reserve(vertexCount * copies);
    if (vertexUVs)
        out.uvs.reserve(vertexCount * copies);
    out.faces.reserve(faceCount * copies);
    out.faceMaterials.reserve(faceCount * copies);
    if (cornerUVs)
        out.faceUVs.reserve(faceCount * copies);

    const Vec3 *P = input.positions.constData();
    // A copy of a large mesh is long work: the cancel query is polled every few thousand faces.
    CancelPoll cancel(context.cancelled, kCancelInterval);
    for (int i = 0; i < copies; ++i) {
        const Vec3 shift = offset * float(i);
        for (qsizetype v = 0; v < vertexCount; ++v)
            out.positions.append(P[v] + shift);
        if (vertexUVs)
            out.uvs.append(input.uvs);
        const int base = i * int(vertexCount);
        for (qsizetype f = 0; f < faceCount; ++f) {
            const QList<int> &face = input.faces.at(f);
            if (i == 0) {
                out.faces.append(face); // shared, not copied
            } else {
                QList<int> moved(face.size());
                int *dst = moved.data();
                const int *src = face.constData();
                for (qsizetype k = 0; k < face.size(); ++k)
                    dst[k] = src[k] + base;
                out.faces.append(std::move(moved));
            }
            out.faceMaterials.append(f < materialCount ? input.faceMaterials.at(f) : 0);
            if (cancel.step())
                return input;
        }
        if (cornerUVs)
            out.faceUVs.append(input.faceUVs);
    }

    if (!cornerUVs)
        out.faceUVs.clear();
    out.recomputeNormals();
    out.ensureFaceMaterials(0);
    return out;
}

} // namespace kr
