/*
 * Writes the visible part of a scene as one glTF 2.0 JSON document with its binary data embedded
 * as base64. exportScene() converts the materials first, then walks the node tree; each mesh is
 * welded, cleared of non-finite positions and split by material into primitives whose bytes go to
 * the builder's single buffer. The JSON is serialised with a short marker where the base64
 * belongs, and the encoded buffer is streamed into that place. One FiniteGuard and one CancelCheck
 * serve the whole export. A cancelled export returns false without an error text.
 */
#include "io/GltfIO.h"

#include "geometry/BackgroundRelease.h"
#include "geometry/MemoryAdvice.h"
#include "geometry/MeshWeld.h"
#include "geometry/Triangulation.h"
#include "io/ExportFile.h"
#include "io/ReplacedFile.h"
#include "modifiers/ModifierEvaluator.h"
#include "scene/Scene.h"
#include "services/Version.h"

#include <QBuffer>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>

#include <algorithm>
#include <array>
#include <cstring>
#include <functional>
#include <map>
#include <vector>

namespace kr {

namespace {

// Numeric codes that glTF takes over from OpenGL for component types, buffer targets, the
// primitive mode and the sampler settings.
constexpr int kFloat = 5126;
constexpr int kUnsignedInt = 5125;
constexpr int kArrayBuffer = 34962;
constexpr int kElementArrayBuffer = 34963;
constexpr int kTriangles = 4;
constexpr int kLinear = 9729;
constexpr int kRepeat = 10497;

// Stands in for the base64 text while the JSON is serialised, so the (large) buffer is never
// held as a JSON string; replaced in the output bytes. Only the real "uri" member can produce
// this unescaped sequence: quotes inside names are written escaped.
const QByteArray kUriPrefix = QByteArrayLiteral("data:application/octet-stream;base64,");
const QByteArray kUriMarker = QByteArrayLiteral("KORVANTIS-BUFFER-PLACEHOLDER");

QJsonArray floats(std::initializer_list<float> values)
{
    QJsonArray array;
    for (float v : values)
        array.append(double(v));
    return array;
}

// Accumulates the single binary buffer and the index-addressed glTF arrays of one export.
class GltfBuilder
{
public:
    // Position in these arrays is identity: other objects refer to an entry by its index, so
    // entries are appended and not removed or reordered once an index has been handed out.
    QByteArray buffer;
    QJsonArray bufferViews;
    QJsonArray accessors;
    QJsonArray meshes;
    QJsonArray materials;
    QJsonArray nodes;
    QJsonArray textures;
    QJsonArray images;

    void padBuffer()
    {
        // Aligns the next view: a buffer of 10 bytes grows to 12, and the view starts at offset
        // 12. Float and 32-bit index accessors need offsets that are multiples of 4.
        while (buffer.size() % 4 != 0)
            buffer.append('\0');
    }

    // Every view starts on a 4-byte boundary; a target of 0 writes no "target".
    int addBufferView(const QByteArray &data, int target)
    {
        const int view = addBufferViewSpace(data.size(), target);
        std::memcpy(viewData(view), data.constData(), std::size_t(data.size()));
        return view;
    }

    // A view of `size` bytes at the end of the buffer, to be filled in place through
    // viewData(), so that large vertex arrays are written once instead of copied in.
    int addBufferViewSpace(qsizetype size, int target)
    {
        padBuffer();
        QJsonObject view;
        view.insert(QStringLiteral("buffer"), 0);
        view.insert(QStringLiteral("byteOffset"), qint64(buffer.size()));
        view.insert(QStringLiteral("byteLength"), qint64(size));
        if (target != 0)
            view.insert(QStringLiteral("target"), target);
        // The offset is recorded after padding and before the resize, so it is the same value as
        // the view's "byteOffset".
        m_viewOffsets.append(buffer.size());
        buffer.resize(buffer.size() + size);
        bufferViews.append(view);
        return int(bufferViews.size() - 1);
    }

    // The pointer holds only until the buffer grows again, since a resize may move the storage.
    // Add all views first, then take their pointers.
    char *viewData(int view) { return buffer.data() + m_viewOffsets.at(view); }

    int addAccessor(const QString &type, int bufferView, int componentType, qint64 count,
                    const QJsonArray &min, const QJsonArray &max)
    {
        QJsonObject accessor;
        accessor.insert(QStringLiteral("bufferView"), bufferView);
        accessor.insert(QStringLiteral("componentType"), componentType);
        accessor.insert(QStringLiteral("count"), count);
        accessor.insert(QStringLiteral("type"), type);
        // An empty array means that the bounds are left out. glTF requires them for POSITION
        // accessors, and buildPrimitives() passes them just for those.
        if (!min.isEmpty())
            accessor.insert(QStringLiteral("min"), min);
        if (!max.isEmpty())
            accessor.insert(QStringLiteral("max"), max);
        accessors.append(accessor);
        return int(accessors.size() - 1);
    }

private:
    QList<qsizetype> m_viewOffsets;   // byte offset of every view, by view index
};

// Per-vertex smoothing data of one welded mesh: the face normals and, for every vertex, the
// distinct faces using it in face order (one flat list with offsets). Left incomplete when
// `stop` sees a cancel request on the way.
struct Smoothing {
    std::vector<Vec3> faceNormals;
    std::vector<qsizetype> offsets;   // vertex-face incidences: as many as corners
    // The faces of vertex v are the entries from offsets[v] up to, but not including, offsets[v +
    // 1].
    std::vector<int> faces;

    Smoothing(const Mesh &mesh, CancelCheck &stop)
    {
        const qsizetype vertexCount = mesh.positions.size();
        const qsizetype faceCount = mesh.faces.size();
        faceNormals.resize(std::size_t(faceCount));
        for (qsizetype f = 0; f < faceCount; ++f) {
            if (stop())
                return;
            faceNormals[std::size_t(f)] = mesh.faceNormal(int(f));
        }

        // Two passes (count, fill); a face that lists a vertex twice counts once.
        std::vector<int> lastFace(std::size_t(vertexCount), -1);
        // Counts go one slot to the right so that the running sum turns them into start offsets.
        // Triangles (0,1,2) and (0,2,3) count to 0,2,1,2,1 and sum to 0,2,3,5,6; `faces` then
        // becomes 0,1 | 0 | 0,1 | 1.
        offsets.assign(std::size_t(vertexCount) + 1, 0);
        for (qsizetype f = 0; f < faceCount; ++f)
            for (int v : mesh.faces.at(f))
                if (v >= 0 && v < vertexCount && lastFace[std::size_t(v)] != int(f)) {
                    lastFace[std::size_t(v)] = int(f);
                    ++offsets[std::size_t(v) + 1];
                }
        for (std::size_t v = 0; v < std::size_t(vertexCount); ++v)
            offsets[v + 1] += offsets[v];
        faces.resize(std::size_t(offsets.back()));
        // One write cursor per vertex, starting at its offset; `offsets` itself must stay
        // unchanged for the lookups.
        std::vector<qsizetype> next(offsets.begin(), offsets.end() - 1);
        // Without this reset a vertex used by a single face would still hold that face from the
        // counting pass, be taken for a duplicate and leave its slot unfilled.
        std::fill(lastFace.begin(), lastFace.end(), -1);
        for (qsizetype f = 0; f < faceCount; ++f)
            for (int v : mesh.faces.at(f))
                if (v >= 0 && v < vertexCount && lastFace[std::size_t(v)] != int(f)) {
                    lastFace[std::size_t(v)] = int(f);
                    faces[std::size_t(next[std::size_t(v)]++)] = int(f);
                }
    }

    // The normals of the vertex's faces within 60° of this face's normal, summed and
    // normalised; the face normal itself when nothing usable remains.
    Vec3 smoothedNormal(int face, int vertex) const
    {
        if (face < 0 || std::size_t(face) >= faceNormals.size())
            return Vec3(0, 1, 0);
        const Vec3 n = faceNormals[std::size_t(face)];
        // Also covers a constructor that stopped early, when `offsets` is still empty.
        if (vertex < 0 || std::size_t(vertex) + 1 >= offsets.size())
            return n;
        const qsizetype begin = offsets[std::size_t(vertex)];
        const qsizetype end = offsets[std::size_t(vertex) + 1];
        if (begin == end)
            return n;
        Vec3 sum;
        for (qsizetype i = begin; i < end; ++i) {
            const Vec3 &g = faceNormals[std::size_t(faces[std::size_t(i)])];
            // For unit normals 0.5 is the cosine of 60°. The faces at a cube corner have dot
            // products of 0 and keep their flat normals, while faces 30° apart (0.87) are blended.
            // A NaN normal fails the comparison, so the sum stays zero and the face normal goes
            // back for the guard to replace.
            if (g.dot(n) >= 0.5f)
                sum += g * 1.0f;
        }
        if (sum.lengthSquared() > 1e-12f) {
            const float length = sum.length();
            return length > 1e-8f ? Vec3(sum.x / length, sum.y / length, sum.z / length)
                                  : Vec3(0, 0, 0);
        }
        return n;
    }
};

template <typename T>
inline char *put(char *out, const T &value)
{
    // Copies the value's memory as it is, at any alignment. The view sizes rely on this: a Vec3
    // has to be 12 bytes, a Vec2 8 and an index 4. glTF expects the bytes in little-endian order.
    std::memcpy(out, &value, sizeof(T));
    return out + sizeof(T);
}

// The mesh's triangles as one primitive per material key, in ascending key order; returns the
// primitive objects (possibly none; none either when cancelled, with `stop` set). The
// positions are already finite; the normals and UVs computed here pass the guard.
QJsonArray buildPrimitives(GltfBuilder &builder, const Mesh &mesh, int materialCount,
                           FiniteGuard &guard, CancelCheck &stop)
{
    const Smoothing smoothing(mesh, stop);
    // The smoothing data may be incomplete after a cancel, so nothing below may use it.
    if (stop.now())
        return {};
    // Mesh::triangulate() face by face, so that a cancel request is seen on the way.
    QList<Tri> triangles;
    const qsizetype expected = mesh.triangleCount();
    triangles.reserve(expected);
    // Comes after reserve(), so that the address is that of the storage the loop below fills.
    adviseHugePages(triangles.constData(), std::size_t(expected) * sizeof(Tri));
    for (qsizetype f = 0; f < mesh.faces.size(); ++f) {
        if (stop())
            return {};
        mesh.triangulateFace(int(f), triangles);
    }
    // The upper bound for material keys, at least 0 even when the scene has no materials. With 3
    // materials it is 2: a face with key 7 uses material 2, and one with key -1 uses material 0.
    const int lastMaterial = std::max(1, materialCount) - 1;
    // An ordered map, because the order of its keys becomes the order of the primitives. Each list
    // keeps the triangles in mesh order.
    std::map<int, std::vector<qsizetype>> byMaterial;
    for (qsizetype t = 0; t < triangles.size(); ++t) {
        const int face = triangles.at(t).face;
        int key = face >= 0 && face < mesh.faceMaterials.size() ? mesh.faceMaterials.at(face) : 0;
        key = std::min(std::max(key, 0), lastMaterial);
        byMaterial[key].push_back(t);
    }

    const bool cornerUVs = mesh.hasFaceUVs();
    // Per-vertex UVs count only when there is exactly one for each position; that also makes the
    // lookup by vertex number below valid.
    const bool vertexUVs = mesh.uvs.size() == mesh.positions.size();
    // Room for every primitive of this mesh at once (36 bytes a corner plus view padding).
    builder.buffer.reserve(builder.buffer.size() + 36 * 3 * triangles.size()
                           + 16 * qsizetype(byMaterial.size()) + 4);
    QJsonArray primitives;
    for (const auto &[material, list] : byMaterial) {
        const qsizetype corners = qsizetype(list.size()) * 3;
        if (corners == 0)
            continue;
        // All four views are created before any pointer is taken, because adding a view can move
        // the buffer. A corner takes 12 + 12 + 8 + 4 = 36 bytes, the figure used in the reserve
        // above.
        const int positionView = builder.addBufferViewSpace(corners * 12, kArrayBuffer);
        const int normalView = builder.addBufferViewSpace(corners * 12, kArrayBuffer);
        const int uvView = builder.addBufferViewSpace(corners * 8, kArrayBuffer);
        const int indexView = builder.addBufferViewSpace(corners * 4, kElementArrayBuffer);
        char *positions = builder.viewData(positionView);
        char *normals = builder.viewData(normalView);
        char *uvs = builder.viewData(uvView);
        char *indices = builder.viewData(indexView);
        // Starting from the opposite extremes lets the first corner set both bounds.
        float lo[3] = {kFloatMax, kFloatMax, kFloatMax};
        float hi[3] = {-kFloatMax, -kFloatMax, -kFloatMax};
        // Corner numbers, UNSIGNED_INT by format: a primitive would need more than 150 GB of
        // buffer before they wrap.
        quint32 index = 0;
        for (const qsizetype t : list) {
            // Leaving here abandons views that are already in the builder, partly filled. That is
            // harmless only because the caller gives up the whole export once it sees the stop.
            if (stop())
                return {};
            const Tri &tri = triangles.at(t);
            // Every corner gets its own vertex, even where triangles share a position, since
            // normal and UV can differ from face to face. Two triangles therefore write 6 vertices
            // and the indices 0 to 5.
            for (const int vertex : {tri.a, tri.b, tri.c}) {
                const Vec3 p = mesh.positions.at(vertex);
                for (int axis = 0; axis < 3; ++axis) {
                    lo[axis] = std::min(lo[axis], p[axis]);
                    hi[axis] = std::max(hi[axis], p[axis]);
                }
                positions = put(positions, p);
                normals = put(normals, guard.normal(smoothing.smoothedNormal(tri.face, vertex)));

                Vec2 uv(0, 0);
                if (cornerUVs && tri.face >= 0 && tri.face < mesh.faceUVs.size()) {
                    const QList<int> &face = mesh.faces.at(tri.face);
                    const QList<Vec2> &faceUV = mesh.faceUVs.at(tri.face);
                    // A triangle holds vertex numbers, while face UVs are stored by corner, so the
                    // vertex's place in its face has to be looked up. A face with too few UVs
                    // leaves (0, 0).
                    const qsizetype k = face.indexOf(vertex);
                    if (k >= 0 && k < faceUV.size())
                        uv = faceUV.at(k);
                } else if (vertexUVs) {
                    uv = mesh.uvs.at(vertex);
                }
                // glTF counts v downwards from the top of the image, hence the flip: 0.25 becomes
                // 0.75, and a corner without UVs ends up at (0, 1). The guard runs after the flip,
                // so a non-finite v is written as 0.
                uvs = put(uvs, guard.uv(Vec2(uv.x, 1.0f - uv.y)));
                indices = put(indices, index++);
            }
        }

        const qint64 count = corners;
        const int positionAccessor =
            builder.addAccessor(QStringLiteral("VEC3"), positionView, kFloat, count,
                                floats({lo[0], lo[1], lo[2]}), floats({hi[0], hi[1], hi[2]}));
        const int normalAccessor =
            builder.addAccessor(QStringLiteral("VEC3"), normalView, kFloat, count, {}, {});
        const int uvAccessor =
            builder.addAccessor(QStringLiteral("VEC2"), uvView, kFloat, count, {}, {});
        const int indexAccessor = builder.addAccessor(QStringLiteral("SCALAR"), indexView,
                                                      kUnsignedInt, count, {}, {});
        QJsonObject attributes;
        attributes.insert(QStringLiteral("POSITION"), positionAccessor);
        attributes.insert(QStringLiteral("NORMAL"), normalAccessor);
        attributes.insert(QStringLiteral("TEXCOORD_0"), uvAccessor);
        QJsonObject primitive;
        primitive.insert(QStringLiteral("attributes"), attributes);
        primitive.insert(QStringLiteral("indices"), indexAccessor);
        primitive.insert(QStringLiteral("material"), material);
        primitive.insert(QStringLiteral("mode"), kTriangles);
        primitives.append(primitive);
    }
    return primitives;
}

// Builds one material entry and, when its texture can be decoded, appends the PNG bytes, an image
// and a texture to the builder. The entry itself is returned for the caller to append.
QJsonObject materialObject(GltfBuilder &builder, const Material &material, FiniteGuard &guard)
{
    QJsonObject pbr;
    const std::array<float, 3> colour = guard.colour(material.baseColor);
    pbr.insert(QStringLiteral("baseColorFactor"),
               QJsonArray{double(colour[0]), double(colour[1]), double(colour[2]), 1.0});
    pbr.insert(QStringLiteral("metallicFactor"), 0);
    pbr.insert(QStringLiteral("roughnessFactor"),
               double(std::clamp(guard.roughness(material.roughness), 0.0f, 1.0f)));

    // Re-encoded as PNG so that the embedded image is always what its MIME type says.
    QImage image;
    // A texture that does not decode is left out without an error; the material keeps its colour
    // and roughness.
    if (!material.texturePng.isEmpty() && image.loadFromData(material.texturePng)) {
        QByteArray png;
        QBuffer device(&png);
        if (device.open(QIODevice::WriteOnly) && image.save(&device, "PNG")) {
            // Target 0, because image data is neither a vertex nor an index array.
            const int view = builder.addBufferView(png, 0);
            QJsonObject imageObject;
            imageObject.insert(QStringLiteral("bufferView"), view);
            imageObject.insert(QStringLiteral("mimeType"), QStringLiteral("image/png"));
            imageObject.insert(QStringLiteral("name"), material.name);
            builder.images.append(imageObject);
            QJsonObject texture;
            // Sampler 0 is the single sampler that exportScene() writes, so the two have to change
            // together.
            texture.insert(QStringLiteral("sampler"), 0);
            texture.insert(QStringLiteral("source"), int(builder.images.size() - 1));
            builder.textures.append(texture);
            pbr.insert(QStringLiteral("baseColorTexture"),
                       QJsonObject{{QStringLiteral("index"), int(builder.textures.size() - 1)}});
        }
    }

    QJsonObject object;
    object.insert(QStringLiteral("name"), material.name);
    object.insert(QStringLiteral("pbrMetallicRoughness"), pbr);
    object.insert(QStringLiteral("doubleSided"), true);
    object.insert(QStringLiteral("alphaMode"), QStringLiteral("OPAQUE"));
    return object;
}

// Repeats until everything is taken, since one write may accept just a part. A result of 0 counts
// as a failure, otherwise the loop could spin forever; a size of 0 succeeds at once.
bool writeAll(QSaveFile &file, const char *data, qint64 size)
{
    while (size > 0) {
        const qint64 n = file.write(data, size);
        if (n <= 0)
            return false;
        data += n;
        size -= n;
    }
    return true;
}


// Standard base64 with "=" padding, encoded block by block straight into the file, so the
// text of a large buffer never exists in memory as a whole.
bool writeBase64(QSaveFile &file, const QByteArray &data, CancelCheck &stop)
{
    static constexpr char kAlphabet[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    // 786,432 bytes, which encode to exactly 1,048,576 characters. A size that is not a multiple
    // of 3 would put "=" padding in the middle of the text.
    constexpr qsizetype kBlock = 3 << 18;   // input bytes per block, a multiple of 3
    std::vector<char> text(std::size_t(kBlock / 3 * 4));
    const auto *in = reinterpret_cast<const unsigned char *>(data.constData());
    qsizetype remaining = data.size();
    while (remaining > 0) {
        const qsizetype n = std::min(remaining, kBlock);
        char *out = text.data();
        qsizetype i = 0;
        for (; i + 3 <= n; i += 3) {
            // Three bytes form a 24-bit number that is cut into four 6-bit indices: 77, 97, 110
            // give 19, 22, 5, 46, which is "TWFu".
            const quint32 v = (quint32(in[i]) << 16) | (quint32(in[i + 1]) << 8) | in[i + 2];
            out[0] = kAlphabet[(v >> 18) & 63];
            out[1] = kAlphabet[(v >> 12) & 63];
            out[2] = kAlphabet[(v >> 6) & 63];
            out[3] = kAlphabet[v & 63];
            out += 4;
        }
        if (i < n) {   // the last one or two bytes
            // Reached in the last block only, as the others divide by 3. Missing bytes count as
            // zero bits: the single byte 77 gives indices 19 and 16, so "TQ==".
            const quint32 v = (quint32(in[i]) << 16) | (i + 1 < n ? quint32(in[i + 1]) << 8 : 0);
            out[0] = kAlphabet[(v >> 18) & 63];
            out[1] = kAlphabet[(v >> 12) & 63];
            out[2] = i + 1 < n ? kAlphabet[(v >> 6) & 63] : '=';
            out[3] = '=';
            out += 4;
        }
        // The cancel query is asked once per block, before the block is written. The caller asks
        // it again to tell a cancel from a failed write.
        if (stop.now() || !writeAll(file, text.data(), out - text.data()))
            return false;
        startExportWriteback(file, out - text.data());
        in += n;
        remaining -= n;
    }
    return true;
}

} // namespace

// Collects everything in memory before the target is opened, so an empty scene, a failed
// evaluation or a cancel during the collection does not touch the file. `error` may be null.
bool GltfIO::exportScene(const Scene &scene, const QString &path, QString *error,
                         const TaskCancelled &cancelled)
{
    if (scene.roots().isEmpty()) {
        if (error)
            *error = QStringLiteral("场景为空，无法导出 glTF");
        return false;
    }

    FiniteGuard guard;
    CancelCheck stop(cancelled);
    GltfBuilder builder;
    // Materials are appended in scene order without gaps, so that a primitive's material key,
    // taken from the mesh's face materials, is also the index in the glTF array.
    for (const Material &material : scene.materials())
        builder.materials.append(materialObject(builder, material, guard));

    // Depth first, children before their parent: node and mesh indices follow post-order.
    bool aborted = false;
    bool meshEmitted = false;
    // Returns the node's glTF index, or -1 when it contributes nothing. An abort also gives -1, so
    // callers must test `aborted` before they treat the result as a skipped node. A hidden node
    // hides its whole subtree, visible children included.
    std::function<int(const SceneNodePtr &)> visit = [&](const SceneNodePtr &node) -> int {
        if (!node || !node->visible || aborted)
            return -1;
        if (stop.now()) {
            aborted = true;   // cancelled: no message
            return -1;
        }
        QJsonArray children;
        for (const SceneNodePtr &child : node->children) {
            const int index = visit(child);
            if (aborted)
                return -1;
            // A parent needs its children's indices, which exist only after they were appended:
            // two mesh children become nodes 0 and 1, and their parent node 2.
            if (index >= 0)
                children.append(index);
        }

        int meshIndex = -1;
        if (node->kind == NodeKind::Mesh) {
            const EvaluationResult &result = scene.effectiveMeshResult(node->id);
            if (result.status == EvaluationStatus::Failed) {
                if (error)
                    *error = QStringLiteral("对象“%1”求值失败：%2；已中止导出，未写入任何文件")
                                 .arg(node->name, result.message);
                aborted = true;
                return -1;
            }
            // Corners at the same place must share a vertex for Smoothing to find the neighbouring
            // faces. The welded mesh is a local one, so the guard can change it without altering
            // the evaluated result.
            Mesh mesh = weldByPosition(result.mesh, 1e-5f, [&stop] { return stop.now(); });
            guard.positions(mesh);
            if (stop.now()) {
                aborted = true;
                return -1;
            }
            if (!mesh.faces.isEmpty()) {
                const QJsonArray primitives =
                    buildPrimitives(builder, mesh, scene.materialCount(), guard, stop);
                // An empty list can mean a cancel or a mesh without triangles, so the stop state
                // decides which. Without this test a cancelled mesh would pass for an empty one.
                if (stop.stopped()) {
                    releaseInBackground(std::move(mesh));   // a million faces free slowly
                    aborted = true;
                    return -1;
                }
                if (!primitives.isEmpty()) {
                    QJsonObject meshObject;
                    meshObject.insert(QStringLiteral("name"), node->name);
                    meshObject.insert(QStringLiteral("primitives"), primitives);
                    builder.meshes.append(meshObject);
                    meshIndex = int(builder.meshes.size() - 1);
                    meshEmitted = true;
                }
            }
            if (mesh.faces.size() >= kBackgroundReleaseFaces)
                releaseInBackground(std::move(mesh));
        }
        // Drops branches without geometry: a group whose children all returned -1 is not written
        // and returns -1 itself.
        if (meshIndex < 0 && children.isEmpty())
            return -1;

        QJsonObject nodeObject;
        nodeObject.insert(QStringLiteral("name"), node->name);
        bool identity = true;
        const Mat4 matrix = guard.localMatrix(node->transform, &identity);
        // glTF takes a missing matrix as the identity, so it can be left out.
        if (!identity) {
            QJsonArray values;
            // The values are written in the order in which `m` stores them; glTF reads them column
            // by column.
            for (float v : matrix.m)
                values.append(double(v));
            nodeObject.insert(QStringLiteral("matrix"), values);
        }
        if (meshIndex >= 0)
            nodeObject.insert(QStringLiteral("mesh"), meshIndex);
        if (!children.isEmpty())
            nodeObject.insert(QStringLiteral("children"), children);
        builder.nodes.append(nodeObject);
        return int(builder.nodes.size() - 1);
    };

    QJsonArray rootNodes;
    for (const SceneNodePtr &root : scene.roots()) {
        const int index = visit(root);
        if (aborted)
            return false;
        if (index >= 0)
            rootNodes.append(index);
    }
    if (rootNodes.isEmpty() || !meshEmitted) {
        if (error)
            *error = QStringLiteral("没有可见网格可导出 glTF");
        return false;
    }
    // Rounds the total length up to a multiple of 4. This has to happen before the length is
    // written into "buffers" below.
    builder.padBuffer();

    QJsonObject root;
    root.insert(QStringLiteral("asset"),
                QJsonObject{{QStringLiteral("version"), QStringLiteral("2.0")},
                            {QStringLiteral("generator"),
                             QStringLiteral("Korvantis %1").arg(QLatin1String(kVersion))}});
    root.insert(QStringLiteral("scene"), 0);
    root.insert(QStringLiteral("scenes"),
                QJsonArray{QJsonObject{{QStringLiteral("name"), QStringLiteral("Korvantis Scene")},
                                       {QStringLiteral("nodes"), rootNodes}}});
    root.insert(QStringLiteral("nodes"), builder.nodes);
    root.insert(QStringLiteral("meshes"), builder.meshes);
    if (!builder.materials.isEmpty())
        root.insert(QStringLiteral("materials"), builder.materials);
    if (!builder.textures.isEmpty())
        root.insert(QStringLiteral("textures"), builder.textures);
    if (!builder.images.isEmpty())
        root.insert(QStringLiteral("images"), builder.images);
    // Written even when no material has a texture. All textures share it as sampler 0, with linear
    // filtering and repeat in both directions.
    root.insert(QStringLiteral("samplers"),
                QJsonArray{QJsonObject{{QStringLiteral("magFilter"), kLinear},
                                       {QStringLiteral("minFilter"), kLinear},
                                       {QStringLiteral("wrapS"), kRepeat},
                                       {QStringLiteral("wrapT"), kRepeat}}});
    root.insert(QStringLiteral("accessors"), builder.accessors);
    root.insert(QStringLiteral("bufferViews"), builder.bufferViews);
    // The length is that of the raw bytes, not of the longer base64 text.
    root.insert(QStringLiteral("buffers"),
                QJsonArray{QJsonObject{
                    {QStringLiteral("byteLength"), qint64(builder.buffer.size())},
                    {QStringLiteral("uri"), QString::fromLatin1(kUriPrefix + kUriMarker)}}});

    // The document with the placeholder, then the base64 text spliced in on the way out.
    const QByteArray json = QJsonDocument(root).toJson(QJsonDocument::Indented);
    // Has to match Qt's indented output to the letter, including the space after the colon; with
    // compact output the search would find nothing.
    const QByteArray uriMember = "\"uri\": \"" + kUriPrefix + kUriMarker + '"';
    const qsizetype at = json.lastIndexOf(uriMember);
    Q_ASSERT(at >= 0);
    // Steps back from the end of the match over the closing quote and the marker. The match has 8
    // + 37 + 28 + 1 = 74 characters, so the marker starts at `at` + 45, right after the data URI
    // prefix.
    const qsizetype markerAt = at + uriMember.size() - 1 - kUriMarker.size();

    ReplacedFile discarded;   // outlives `file`: a cancelled temporary is let go of off this thread
    QSaveFile file(path);
    if (!openExportFile(file, "glTF", error))
        return false;
    const qsizetype tailAt = markerAt + kUriMarker.size();
    // Head, base64 text and tail are written in this order, and the first failure skips the rest.
    // The tail starts with the quote that closes the URI string.
    const bool written = writeAll(file, json.constData(), markerAt)
        && writeBase64(file, builder.buffer, stop)
        && writeAll(file, json.constData() + tailAt, json.size() - tailAt);
    // A cancel is handled before any write error, so that it ends without a message. The wait for
    // the disk is worthwhile only for complete content; a failed write goes on to
    // finishExportFile(), which cancels the save and reports it.
    if (stop.now() || (written && !waitForExportOnDisk(file, [&stop] { return stop.now(); }))) {
        discarded.holdOpen(file);
        file.cancelWriting();
        return false;
    }
    // The error text is built as an argument, before finishExportFile() cancels the save; it is
    // used only when `written` is false.
    if (!finishExportFile(file, written,
                          QStringLiteral("写入 glTF 内容失败：%1").arg(file.errorString()),
                          "glTF", error))
        return false;
    // Logged after the commit, so the warning appears only for an export that really replaced its
    // target.
    guard.report("glTF");
    return true;
}

} // namespace kr
