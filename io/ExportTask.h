// The export job body that the task runner executes on its worker thread: evaluates every
// visible object once (so that a failure aborts before any file exists and degraded results
// become warnings), then writes OBJ or glTF. It evaluates and caches meshes inside the scene it
// is given, so that scene must belong to the job alone (the window hands it a cloneDetached()).
#pragma once

#include "io/TaskCallbacks.h"

#include <QString>
#include <QStringList>

namespace kr {

class Scene;

enum class ExportFormat { Obj = 0, Gltf = 1 };

class ExportTask
{
public:
    // "OBJ" for Obj, "glTF 2.0" for every other value.
    static QString formatLabel(ExportFormat format);

    // Reports 2 "收集可见对象", then per visible object i of n (i × 70 / n) + 5
    // "求值几何 i+1/n", then 80 "写入 <label> 文件" and 100 "完成". A refused report or a
    // cancellation seen before an object's evaluation or while writing (the writers ask every
    // few thousand elements) ends with false and no message, and leaves no file behind; empty
    // callbacks are never called. Errors: "导出路径为空", "场景中没有可导出的可见网格对象",
    // "对象“%1”求值失败：%2；已中止导出，未写入任何文件",
    // "所有可见对象的求值结果都为空（例如布尔差集为空），没有可导出的几何", the writer's message or
    // "导出失败（未提供原因）". `warnings` gets "<name>：<notes joined by ；>" per degraded object.
    static bool run(Scene &scene, ExportFormat format, const QString &path,
                    const TaskProgress &progress, const TaskCancelled &cancelled,
                    QString *error = nullptr, QStringList *warnings = nullptr);
};

} // namespace kr
