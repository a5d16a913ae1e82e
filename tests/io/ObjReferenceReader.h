// The OBJ import rules carried out literally (text-mode QFile, QTextStream line by line,
// trimmed/simplified/split, QString::toFloat and toInt), slow but obviously right. Tests and
// benchmarks compare ObjIO::importFile against it on the same files.
#pragma once

#include "io/ObjIO.h"

#include <QString>

namespace kr::test {

bool referenceImportObj(const QString &path, ObjImportResult &result, QString *error = nullptr);

// Everything an import yields, one item per line, floats as bit patterns: two results are
// identical exactly when their descriptions are equal.
QString describeImport(bool ok, const ObjImportResult &result, const QString &error);

} // namespace kr::test
