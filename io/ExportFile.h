#pragma once
// The steps every exporter takes with its target: open a QSaveFile, write, then either
// cancel (a write failed: the previous file stays) or commit. `kind` names the file in the
// messages ("OBJ", "MTL", "glTF").
#include <QSaveFile>
#include <QString>

namespace kr {

// Opens `file` for writing text; on failure sets "无法写入 <kind>：<reason>".
bool openExportFile(QSaveFile &file, const char *kind, QString *error);

// Ends a save: when `written` is false, cancels it and sets `writeError`; otherwise commits
// and, when that fails, sets "提交 <kind> 失败：<reason>".
bool finishExportFile(QSaveFile &file, bool written, const QString &writeError, const char *kind,
                      QString *error);

} // namespace kr
