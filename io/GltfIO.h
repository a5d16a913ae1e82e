// glTF 2.0 export: the visible part of a scene as one self-contained ".gltf" (JSON with one
// base64 buffer and embedded PNG textures), keeping the node hierarchy with local matrices.
// Stateless; reads the scene (its evaluated-mesh cache fills on demand); no import.
#pragma once

#include "io/TaskCallbacks.h"

#include <QString>

namespace kr {

class Scene;

class GltfIO
{
public:
    // Every visible mesh object contributes its evaluated mesh, welded at 1e-5, as one triangle
    // primitive per material with unshared corners, normals smoothed within 60° and V flipped.
    // Fails, writing nothing, with "场景为空，无法导出 glTF", "对象“%1”求值失败：%2；已中止导出，
    // 未写入任何文件" or "没有可见网格可导出 glTF"; write failures: "无法写入 glTF：%1",
    // "写入 glTF 内容失败：%1", "提交 glTF 失败：%1" (the target is never half written).
    // Non-finite numbers are never written: coordinates become 0, normals +Y, a node's
    // transform falls back to its defaults (identity when its matrix still overflows), a NaN
    // roughness 0.55, and one warning is logged. `cancelled` is asked every few thousand
    // triangles and buffer blocks: a cancelled export returns false without a message and
    // leaves the target as it was.
    static bool exportScene(const Scene &scene, const QString &path, QString *error = nullptr,
                            const TaskCancelled &cancelled = {});
};

} // namespace kr
