// The OBJ import job body that the task runner executes on its worker thread. It touches no
// scene: it parses into a result record that the caller applies on the user-interface thread.
#pragma once

#include "io/ObjIO.h"
#include "io/TaskCallbacks.h"

#include <QString>

namespace kr {

class ImportTask
{
public:
    // Reports 5 "读取并解析 <file name>", 90 "准备写入场景" and 100 "完成"; a refused report or
    // a cancellation seen before, during (every few thousand lines, and while the normals are
    // computed) or after parsing ends with false and no message (the caller discards
    // `result`; a cancellation during parsing leaves it empty). Errors: "导入路径为空", the reader's message or "OBJ 解析失败".
    static bool runObj(const QString &path, ObjImportResult &result, const TaskProgress &progress,
                       const TaskCancelled &cancelled, QString *error = nullptr);
};

} // namespace kr
