// Wavefront OBJ: import into named meshes and materials without touching any scene, and
// export of a scene's visible evaluated meshes with baked world transforms, an MTL file and
// one PNG per textured material. Stateless; every file is written through QSaveFile.
#pragma once

#include "geometry/Mesh.h"
#include "io/TaskCallbacks.h"
#include "scene/Scene.h"

#include <QList>
#include <QString>

namespace kr {

struct ObjObject {
    QString name;
    Mesh mesh;   // faceMaterials index into ObjImportResult::materials
};

struct ObjImportResult {
    QList<ObjObject> objects;   // in the order they were completed in the file
    // Entry 0 is "OBJ 默认材质"; one more per new "usemtl" name, in order of first use.
    QList<Material> materials;
    QString repairSummary;      // the first 12 warnings joined with "；"
};

class ObjIO
{
public:
    // Objects start only at "o" lines ("g" never splits); "v", "vt", "f" (1-based, negative
    // from the end, resolved against what was read so far) and "usemtl" are read, everything
    // else is ignored. A face with a bad index is dropped and counted ("跳过 %1 个非法面").
    // Fails with "无法打开 OBJ：%1" or "OBJ 中没有可导入的有效三角面/多边形". The text is UTF-8,
    // or UTF-16 / UTF-32 after a byte-order mark. `cancelled` is asked every few thousand
    // lines and faces (an object's normals too): a cancelled import returns false with
    // `result` empty and no message; what it had read is freed on a helper thread.
    static bool importFile(const QString &path, ObjImportResult &result,
                           QString *error = nullptr, const TaskCancelled &cancelled = {});

    // Writes every visible mesh object, evaluated and welded at 1e-5, into `path` plus the
    // MTL beside it (and "<base>_mat_<i>.png" textures). An object whose evaluation failed
    // aborts before any file exists ("对象“%1”求值失败：%2；已中止导出，未写入任何文件"); so
    // does an empty result ("场景中没有可导出的可见网格"). The scene is non-const because
    // evaluated meshes are computed and cached on demand. Non-finite numbers are never
    // written: coordinates become 0, normals +Y, a transform falls back to its defaults, and
    // one warning is logged. `cancelled` is asked every few thousand lines until the OBJ is
    // committed: a cancelled export returns false without a message and leaves the target as
    // it was (the MTL, written after the OBJ, is then always completed).
    static bool exportScene(Scene &scene, const QString &path, QString *error = nullptr,
                            const TaskCancelled &cancelled = {});
};

} // namespace kr
