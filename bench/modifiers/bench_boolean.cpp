// Boolean difference A - B of a closed UV sphere (radius 1.2, seam welded) and a closed cube
// (edge 1.5, centre (0.71, 0.63, 0.57), each side split k x k): our BSP core against CGAL's
// corefinement on the same triangles. Before timing, the program checks that both outputs
// enclose the same volume (within 0.1 %) and prints it; at the end it prints the time ratios
// of the best repetitions.
// Exit code 1 when a volume check fails.
//   build-bool/bench/bench_boolean --benchmark_min_time=0.5
#include "geometry/Mesh.h"
#include "geometry/Primitives.h"
#include "geometry/Triangulation.h"
#include "modifiers/BspCsg.h"

#include <CGAL/Exact_predicates_inexact_constructions_kernel.h>
#include <CGAL/Polygon_mesh_processing/corefinement.h>
#include <CGAL/Polygon_mesh_processing/measure.h>
#include <CGAL/Surface_mesh.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

using namespace kr;

namespace {

using Kernel = CGAL::Exact_predicates_inexact_constructions_kernel;
using SurfaceMesh = CGAL::Surface_mesh<Kernel::Point_3>;
namespace PMP = CGAL::Polygon_mesh_processing;

// segments and rings shape the sphere, and k is the number of quads along a cube edge. The name
// becomes part of the benchmark name and is the key by which main() finds the times again.
struct Case {
    const char *name;
    int segments;
    int rings;
    int k;
};

const Case kCases[] = {
    {"sphere16x8_k1", 16, 8, 1},
    {"sphere64x32_k8", 64, 32, 8},
    {"sphere128x64_k32", 128, 64, 32},
    {"sphere240x126_k70", 240, 126, 70},
};

// The sphere's rings hold segments + 1 vertices, the last at the same place as the first, which
// leaves an open seam. Redirecting the faces to the first vertex closes it. With 16 segments a
// ring is 17 long: index 17 becomes 1 and index 34 becomes 18. Index 0 and those after the last
// ring are left alone.
Mesh weldedSphere(int segments, int rings)
{
    Mesh mesh = makeUVSphere({1.2f, segments, rings});
    const int ringSize = segments + 1;
    for (QList<int> &face : mesh.faces)
        for (int &i : face)
            if (i >= 1 && i < 1 + (rings - 1) * ringSize && (i - 1) % ringSize == segments)
                i -= segments;
    // A welded vertex would need two UVs, one for each side of the seam, so the UVs are dropped.
    // The normals are computed last, on the joined faces.
    mesh.uvs.clear();
    mesh.compactVertices();
    mesh.recomputeNormals();
    return mesh;
}

// Shared vertices along the cube's edges, so that the cube is closed for CGAL as well.
Mesh splitCube(int k)
{
    const Vec3 centre(0.71f, 0.63f, 0.57f);
    const float h = 0.75f;
    Mesh mesh;
    // Keyed by whole lattice numbers, so sides that meet at an edge find the same vertex without
    // comparing floats. For k = 1 this gives 8 vertices and 6 quads, for k = 8 it gives 386 and
    // 384.
    std::map<std::tuple<int, int, int>, int> index;   // lattice point -> vertex
    auto vertex = [&](int i, int j, int l) {
        const auto key = std::make_tuple(i, j, l);
        auto it = index.find(key);
        if (it != index.end())
            return it->second;
        const float step = 2.0f * h / float(k);
        mesh.positions.append(centre + Vec3(-h + step * float(i), -h + step * float(j),
                                            -h + step * float(l)));
        index.emplace(key, int(mesh.positions.size()) - 1);
        return int(mesh.positions.size()) - 1;
    };
    // Each side: a fixed axis at 0 or k, two running axes ordered so that u x v is outward.
    for (int axis = 0; axis < 3; ++axis) {
        for (int high = 0; high < 2; ++high) {
            // Swapping u and v between the two sides turns the normal round. For axis 0 the high
            // side has u = 1 and v = 2, and y x z points to +x; the low side has u = 2 and v = 1,
            // and z x y points to -x.
            const int u = (axis + (high ? 1 : 2)) % 3;
            const int v = (axis + (high ? 2 : 1)) % 3;
            for (int a = 0; a < k; ++a)
                for (int b = 0; b < k; ++b) {
                    int corner[4][3];
                    // The corners go round the quad as (0,0), (1,0), (1,1), (0,1), from u towards
                    // v, which gives the face the direction u x v.
                    const int du[4] = {0, 1, 1, 0};
                    const int dv[4] = {0, 0, 1, 1};
                    QList<int> face;
                    for (int c = 0; c < 4; ++c) {
                        corner[c][axis] = high ? k : 0;
                        corner[c][u] = a + du[c];
                        corner[c][v] = b + dv[c];
                        face.append(vertex(corner[c][0], corner[c][1], corner[c][2]));
                    }
                    addFace(mesh, face, 0);
                }
        }
    }
    mesh.recomputeNormals();
    return mesh;
}

// Sums the signed volumes of the tetrahedra between the origin and each triangle of a fan around
// the face's first vertex. The surface must be closed and wound outward; inward winding gives a
// negative result. Vertices need not be shared, so polygon soup works too. The cube alone gives
// 1.5 * 1.5 * 1.5 = 3.375. Each face needs at least one index, and one or two add nothing.
double meshVolume(const Mesh &mesh)
{
    double sum = 0.0;
    for (const QList<int> &face : mesh.faces) {
        const Vec3 &p = mesh.positions[face[0]];
        for (qsizetype i = 1; i + 1 < face.size(); ++i) {
            const Vec3 &q = mesh.positions[face[i]];
            const Vec3 &r = mesh.positions[face[i + 1]];
            // One factor of every product is cast first, so the float coordinates are multiplied
            // and subtracted in double, where the cancelling terms lose far less.
            sum += double(p.x) * (double(q.y) * r.z - double(q.z) * r.y)
                   - double(p.y) * (double(q.x) * r.z - double(q.z) * r.x)
                   + double(p.z) * (double(q.x) * r.y - double(q.y) * r.x);
        }
    }
    return sum / 6.0;
}

// The same triangles as meshToPolygons sees, on shared vertices.
SurfaceMesh toSurfaceMesh(const Mesh &mesh)
{
    SurfaceMesh out;
    std::vector<SurfaceMesh::Vertex_index> vertices;
    // Added in the order of mesh.positions, so a vertex number of the mesh is also the position of
    // its handle in this vector.
    for (const Vec3 &p : mesh.positions)
        vertices.push_back(out.add_vertex(Kernel::Point_3(p.x, p.y, p.z)));
    // add_face() returns the null face when a triangle would make the mesh non-manifold. The
    // triangle is then missing from the result, and the message is the only sign of it here.
    for (const Tri &t : mesh.triangulate())
        if (out.add_face(vertices[size_t(t.a)], vertices[size_t(t.b)], vertices[size_t(t.c)])
            == SurfaceMesh::null_face())
            std::fprintf(stderr, "bench_boolean: CGAL refused a triangle\n");
    return out;
}

struct Inputs {
    Mesh a;
    Mesh b;
    SurfaceMesh cgalA;
    SurfaceMesh cgalB;
};

// Builds a case once and keeps it. The volume check in main() fills the cache before any benchmark
// runs. References stay valid as other cases are added, because std::map does not move its
// elements.
Inputs &inputs(int i)
{
    static std::map<int, Inputs> cache;
    auto it = cache.find(i);
    if (it == cache.end()) {
        Inputs in;
        in.a = weldedSphere(kCases[i].segments, kCases[i].rings);
        in.b = splitCube(kCases[i].k);
        in.cgalA = toSurfaceMesh(in.a);
        in.cgalB = toSurfaceMesh(in.b);
        it = cache.emplace(i, std::move(in)).first;
    }
    return it->second;
}

// The whole route from mesh to mesh, so the conversions to and from polygons are part of the
// measured time. On the CGAL side the conversion is done beforehand, in inputs().
Mesh ourDifference(const Inputs &in)
{
    return polygonsToMesh(csgCombine(meshToPolygons(in.a), meshToPolygons(in.b),
                                     CsgOperation::Difference),
                          1);
}

// Corefinement cuts new edges into both of its inputs, so it works on copies and the cached meshes
// stay as they were. It returns false when the result cannot be a manifold mesh, and out is then
// not to be used.
bool cgalDifference(const Inputs &in, SurfaceMesh &out)
{
    SurfaceMesh a = in.cgalA;
    SurfaceMesh b = in.cgalB;
    return PMP::corefine_and_compute_difference(a, b, out);
}

void BM_OurDifference(benchmark::State &state)
{
    const Inputs &in = inputs(int(state.range(0)));
    for (auto _ : state) {
        Mesh out = ourDifference(in);
        benchmark::DoNotOptimize(out.faces.size());
    }
}

void BM_CgalDifference(benchmark::State &state)
{
    const Inputs &in = inputs(int(state.range(0)));
    for (auto _ : state) {
        // Each iteration needs fresh copies, because the call changes them. Copying them is kept
        // out of the time.
        state.PauseTiming();
        SurfaceMesh a = in.cgalA;
        SurfaceMesh b = in.cgalB;
        SurfaceMesh out;
        state.ResumeTiming();
        PMP::corefine_and_compute_difference(a, b, out);
        benchmark::DoNotOptimize(out.number_of_faces());
    }
}

// Remembers the best real time per iteration over all repetitions of every case, so that the
// ratios printed at the end compare best with best (with --benchmark_repetitions).
class RatioReporter : public benchmark::ConsoleReporter
{
public:
    // Best seconds for one iteration, by registered name such as "BM_OurDifference/sphere16x8_k1".
    // The argument added by Arg() is not part of function_name, so main() can look up by case name
    // alone.
    std::map<std::string, double> seconds;

    void ReportRuns(const std::vector<Run> &runs) override
    {
        for (const Run &run : runs) {
            // Skips the aggregate rows (mean, median and the like) that repetitions add. The
            // accumulated time covers all iterations of a run, so it is divided by their number: 2
            // s over 40 iterations is stored as 0.05.
            if (run.run_type != Run::RT_Iteration || run.iterations <= 0)
                continue;
            const double perIteration = run.real_accumulated_time / double(run.iterations);
            const auto found = seconds.find(run.run_name.function_name);
            if (found == seconds.end())
                seconds.emplace(run.run_name.function_name, perIteration);
            else
                found->second = std::min(found->second, perIteration);
        }
        ConsoleReporter::ReportRuns(runs);
    }
};

// Small cases repeat for a stable time; the large ones run once each.
void registerCases()
{
    for (int i = 0; i < 4; ++i) {
        auto *ours = benchmark::RegisterBenchmark(
            (std::string("BM_OurDifference/") + kCases[i].name).c_str(), BM_OurDifference);
        auto *cgal = benchmark::RegisterBenchmark(
            (std::string("BM_CgalDifference/") + kCases[i].name).c_str(), BM_CgalDifference);
        for (auto *b : {ours, cgal}) {
            // The argument is the index into kCases, which the benchmark reads back through
            // state.range(0).
            b->Arg(i)->Unit(benchmark::kMillisecond)->UseRealTime();
            // A fixed count replaces the library's search for one, so --benchmark_min_time has no
            // effect on cases 2 and 3. Repetitions still apply to them.
            if (i >= 2)
                b->Iterations(1);
        }
    }
}

} // namespace

int main(int argc, char **argv)
{
    // Volume check: our closed polygon soup against CGAL's closed mesh.
    bool allMatch = true;
    for (int i = 0; i < 4; ++i) {
        const Inputs &in = inputs(i);
        const Mesh ours = ourDifference(in);
        SurfaceMesh cgal;
        const bool ok = cgalDifference(in, cgal);
        const double ourVolume = meshVolume(ours);
        // Without a valid CGAL mesh there is no volume to take. The NaN carries over into the
        // relative difference, and match is false through ok.
        const double cgalVolume = ok ? double(PMP::volume(cgal)) : std::nan("");
        const double relative = std::fabs(ourVolume - cgalVolume) / std::fabs(cgalVolume);
        const bool match = ok && relative <= 1e-3;
        // A mismatch does not stop the loop or the benchmarks. It is remembered here and turns
        // into the exit code at the end.
        allMatch = allMatch && match;
        std::printf("volume %-18s triangles %6d / %6d  ours %.6f (%lld faces)  CGAL %.6f "
                    "(%zu faces)  relative difference %.2e  %s\n",
                    kCases[i].name, in.a.triangleCount(), in.b.triangleCount(), ourVolume,
                    static_cast<long long>(ours.faces.size()), cgalVolume,
                    size_t(cgal.number_of_faces()), relative, match ? "ok" : "MISMATCH");
    }
    // Pushes the volume lines out before the long benchmarks start, even when stdout is a pipe or
    // a file.
    std::fflush(stdout);

    registerCases();
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    for (int i = 0; i < 4; ++i) {
        const std::string name = kCases[i].name;
        const auto ours = reporter.seconds.find("BM_OurDifference/" + name);
        const auto cgal = reporter.seconds.find("BM_CgalDifference/" + name);
        // A case left out by --benchmark_filter has no stored time, so it gets no ratio line.
        if (ours == reporter.seconds.end() || cgal == reporter.seconds.end())
            continue;
        std::printf("ratio %-18s ours %.1f ms / CGAL %.1f ms = %.2f\n", name.c_str(),
                    ours->second * 1e3, cgal->second * 1e3, ours->second / cgal->second);
    }
    benchmark::Shutdown();
    return allMatch ? 0 : 1;
}
