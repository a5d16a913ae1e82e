// The sample export mode: builds one fixed scene that uses every modifier kind, a hidden
// boolean cutter, a textured material and a transformed hierarchy, exports it as OBJ and glTF
// into a directory for external validators, and prints a one-line JSON report on stderr.
#pragma once

#include <QString>

class QJsonObject;

namespace kr {

class Scene;

// The seven-node sample scene, built into `scene` (which should be empty).
void buildSampleScene(Scene &scene);

// Writes sample.obj (with sample.mtl and sample_mat_0.png) and sample.gltf into `directory`
// and prints the report ("objOk", "gltfOk", "objBytes", "gltfBytes", "evaluatedFaces",
// "evaluatedVertices", "nodes"). Lines on stderr: "EXPORT_SAMPLE_EMPTY_DIR",
// "EXPORT_SAMPLE_OBJ_FAILED %s", "EXPORT_SAMPLE_GLTF_FAILED %s", then the report.
// Returns 0 when both exports succeeded, 1 otherwise.
int runExportSample(const QString &directory);

} // namespace kr
