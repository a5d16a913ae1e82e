// OBJ import of hostile files: n garbage lines around one good face, and one face of n corners.
// Both must take time linear in n; the fitted complexity (BigO) and the per-item time of each
// size show it. Files are written once per size into a temporary directory.
#include "../../tests/common/HostileObj.h"
#include "io/ObjIO.h"

#include <QByteArray>
#include <QFile>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <functional>
#include <string_view>

using namespace kr;

namespace {

// The directory is created on first use and shared by both benchmarks; its destructor removes it
// with its files when the program ends.
QTemporaryDir &scratch()
{
    static QTemporaryDir dir;
    return dir;
}

// The library may call a benchmark function several times while it looks for an iteration count,
// so `make` runs only when the file does not exist yet. A failed write is just printed: the path
// is still returned.
QString writeOnce(const QString &name, const std::function<QByteArray()> &make)
{
    const QString path = scratch().filePath(name);
    if (!QFile::exists(path)) {
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly) || file.write(make()) < 0)
            std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
    }
    return path;
}

QByteArray garbageFile(qint64 lines)
{
    QByteArray text("v 0 0 0\nv 1 0 0\nv 0 1 0\n");
    // Twelve bytes per line is an estimate that avoids most regrowth; longer lines still fit,
    // because append grows the array.
    text.reserve(lines * 12);
    for (qint64 i = 0; i < lines; ++i) {
        // The modulo walks through the garbage kinds in turn, so a large file holds them in nearly
        // equal shares.
        const std::string_view line = test::kObjGarbageLines[i % test::kObjGarbageKinds];
        text.append(line.data(), qsizetype(line.size()));
    }
    // The good face comes last and uses the three vertices at the top, so it is reached only after
    // the garbage.
    text.append("f 1 2 3\n");
    return text;
}

void importOrFail(benchmark::State &state, const QString &path)
{
    ObjImportResult result;
    QString error;
    if (!ObjIO::importFile(path, result, &error) || result.objects.size() != 1)
        state.SkipWithError("import failed");
    benchmark::DoNotOptimize(result);
}

void BM_ObjGarbageLines(benchmark::State &state)
{
    const qint64 lines = state.range(0);
    const QString path = writeOnce(QStringLiteral("garbage-%1.obj").arg(lines),
                                   [&] { return garbageFile(lines); });
    for (auto _ : state)
        importOrFail(state, path);
    // Gives the fit its n: Complexity(oN) below compares the times of the sizes against this
    // value.
    state.SetComplexityN(lines);
    state.SetItemsProcessed(state.iterations() * lines);
    state.SetBytesProcessed(state.iterations() * QFile(path).size());
}
// Range keeps both ends and puts the powers of two between them: 1,250,000, 2,097,152, 4,194,304,
// 8,388,608 and 10,000,000 lines.
BENCHMARK(BM_ObjGarbageLines)
    ->RangeMultiplier(2)->Range(1250000, 10000000)
    ->Unit(benchmark::kMillisecond)->Complexity(benchmark::oN);

void BM_ObjLongFace(benchmark::State &state)
{
    const int corners = int(state.range(0));
    const QString path = writeOnce(QStringLiteral("face-%1.obj").arg(corners),
                                   [&] { return test::objLongFace(corners); });
    for (auto _ : state)
        importOrFail(state, path);
    state.SetComplexityN(corners);
    state.SetItemsProcessed(state.iterations() * corners);
    state.SetBytesProcessed(state.iterations() * QFile(path).size());
}
BENCHMARK(BM_ObjLongFace)
    ->Arg(125000)->Arg(250000)->Arg(375000)->Arg(500000)->Arg(750000)->Arg(1000000)->Arg(2000000)
    ->Unit(benchmark::kMillisecond)->Complexity(benchmark::oN);

} // namespace

BENCHMARK_MAIN();
