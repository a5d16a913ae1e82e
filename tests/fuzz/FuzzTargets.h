// The entry functions of the fuzz targets: each takes arbitrary bytes and runs them through one
// file reader (or the mesh repair chain). A crash, a hang or an abort() from a broken result
// is a finding. The libFuzzer mains and the corpus replay test call the same functions.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kr::fuzz {

// ObjIO::importFile on the bytes as an .obj file; every imported mesh must be valid.
int objImport(const std::uint8_t *data, std::size_t size);
// SceneIO::fromJson on the parsed bytes and SceneIO::loadScene on the bytes as a file; a scene
// that loads must save and load again to the same text.
int sceneJson(const std::uint8_t *data, std::size_t size);
// RecoveryStore::inspect, load and scan on the bytes as a snapshot file.
int recoverySnapshot(const std::uint8_t *data, std::size_t size);
// OperationHistory::fromJsonLine on the bytes (an accepted entry must read back the same from
// its own line) and tail() on the bytes as a history file.
int historyLine(const std::uint8_t *data, std::size_t size);
// A mesh decoded from the bytes (any float bit pattern, any index list): triangulate, one
// subdivision pass and weldByPosition on it as it is, then validateAndRepair and the same
// three again on the repaired mesh, whose results must hold the mesh invariants.
int meshOps(const std::uint8_t *data, std::size_t size);

struct Target {
    const char *name;   // the corpus folder under tests/fuzz/corpus/
    int (*run)(const std::uint8_t *, std::size_t);
};
// All targets, in a fixed order.
const Target *targets(std::size_t *count);

} // namespace kr::fuzz
