// The quad remesher's working mesh from a polygon soup against a peer
// library's repair route over the same soup (CGAL: repair_polygon_soup,
// orient_polygon_soup, polygon_soup_to_polygon_mesh into a Surface_mesh),
// and against OpenMesh building a TriMesh from the welded triangles. The
// soup is a 500 x 1000 grid of quads (one million triangles once fanned),
// each quad with its own four points, every third quad flipped. Ours runs
// on one thread (the pool's serial switch) and on the pool; both must give
// the same bytes.
#include <benchmark/benchmark.h>

#include <CGAL/Polygon_mesh_processing/orient_polygon_soup.h>
#include <CGAL/Polygon_mesh_processing/polygon_soup_to_polygon_mesh.h>
#include <CGAL/Polygon_mesh_processing/repair_polygon_soup.h>
#include <CGAL/Simple_cartesian.h>
#include <CGAL/Surface_mesh.h>
#include <OpenMesh/Core/Mesh/TriMesh_ArrayKernelT.hh>

#include <array>
#include <cstring>
#include <memory>
#include <vector>

#include "geometry/record/geometry.h"
#include "meshops/primitives/primitives.h"
#include "quad/quad_mesh/quad_mesh.h"
#include "ratio_report.h"
#include "runtime/arrays/arrays.h"
#include "runtime/parallel/parallel.h"

namespace {

using Kernel = CGAL::Simple_cartesian<double>;
using Mesh = CGAL::Surface_mesh<Kernel::Point_3>;
namespace PMP = CGAL::Polygon_mesh_processing;
using PeerTriMesh = OpenMesh::TriMesh_ArrayKernelT<>;

// 500,000 quads, so 1,000,000 triangles. The success checks and the item counts are derived from
// these two values as well.
constexpr int kNx = 1000, kNy = 500;

// Holds the same soup twice: xyz and quads feed the CGAL run, while g is the record that
// QuadRemesh_prepare reads.
struct Soup {
  std::vector<float> xyz;                       // 3 per point
  std::vector<std::array<uint32_t, 4>> quads;  // own points, some flipped
  brim::Geometry g;
};

// The soup is built on the first call and shared by all the benchmarks. Each takes it before its
// timed loop, so building it is not measured.
const Soup& TheSoup() {
  static Soup* s = [] {
    auto* out = new Soup;
    for (int j = 0; j < kNy; ++j) {
      for (int i = 0; i < kNx; ++i) {
        // Index of this quad's first point. Points are not shared, so the third quad (i = 2, j =
        // 0) gets base 8 and owns points 8 to 11.
        const uint32_t base = static_cast<uint32_t>(out->xyz.size() / 3);
        // Neighbouring quads compute their common edge from the same expression: x1 in column i
        // and x0 in column i + 1 are both 0.01f * (i + 1). The copies are therefore exactly equal
        // and can be merged without a tolerance.
        const float x0 = 0.01f * i, x1 = 0.01f * (i + 1), y0 = 0.01f * j, y1 = 0.01f * (j + 1);
        out->xyz.insert(out->xyz.end(), {x0, y0, 0, x1, y0, 0, x1, y1, 0, x0, y1, 0});
        // The flipped form keeps the first corner and walks the others backwards, which reverses
        // the winding. As 1000 leaves 1 when divided by 3, the pattern shifts from row to row:
        // columns 0, 3, 6 in row 0, but 2, 5, 8 in row 1.
        if ((j * kNx + i) % 3 == 0) out->quads.push_back({base, base + 3, base + 2, base + 1});
        else out->quads.push_back({base, base + 1, base + 2, base + 3});
      }
    }
    brim::VectorArray pts;
    brim::VectorArray_init(&pts);
    const uint64_t n = out->xyz.size() / 3;
    brim::VectorArray_resize(&pts, n);
    for (uint64_t i = 0; i < n; ++i)
      brim::VectorArray_set(&pts, i, brim::Vec3{out->xyz[3 * i], out->xyz[3 * i + 1], out->xyz[3 * i + 2]});
    brim::IntArray offs{}, cors{};
    // Offsets start at 0 and gain the running corner total after each quad: 0, 4, 8 and so on up
    // to 2,000,000. Quad f owns corners offs[f] up to, but not including, offs[f + 1], so there is
    // one more offset than there are quads.
    brim::IntArray_push(&offs, 0);
    for (const auto& q : out->quads) {
      for (uint32_t c : q) brim::IntArray_push(&cors, static_cast<int32_t>(c));
      brim::IntArray_push(&offs, static_cast<int32_t>(cors.count));
    }
    brim::Primitives_from_arrays(&out->g, &pts, &offs, &cors, nullptr, nullptr, nullptr, nullptr);
    brim::VectorArray_free(&pts);
    brim::PodArray_free(brim::AsPod(&offs));
    brim::PodArray_free(brim::AsPod(&cors));
    return out;
  }();
  return *s;
}

int Threads() { return static_cast<int>(brim::Parallel_thread_count()); }

// Hashes the raw bytes of the half-edges, the vertex-to-half-edge table and the x coordinates in
// one chain. The order of the mix calls is thus part of the result, and two fingerprints compare
// only if both came from this same sequence.
uint64_t Fingerprint(const brim::QuadRemeshMesh& m) {
  uint64_t h = 1469598103934665603ull;
  auto mix = [&h](const void* p, size_t n) {
    const auto* b = static_cast<const unsigned char*>(p);
    for (size_t i = 0; i < n; ++i) h = (h ^ b[i]) * 1099511628211ull;
  };
  mix(m.halfedges, sizeof(brim::QuadRemeshHalfedge) * m.halfedge_count);
  mix(m.vertex_halfedge, 4ull * m.vertex_count);
  mix(m.mesh.positions.x.data, 4ull * m.vertex_count);
  return h;
}

// Zero means that no serial run has stored a fingerprint yet. In that case, for example when a
// filter selects the pool run alone, the pool run has nothing to compare with and skips the
// comparison.
uint64_t g_serial_fingerprint = 0;

// Shared body of the serial and pool runs. The timed part is the budget set-up and
// QuadRemesh_prepare; checking, hashing and freeing happen with the timer paused.
void Ours(benchmark::State& state, bool serial) {
  const Soup& s = TheSoup();
  const int32_t old = brim::Parallel_set_serial(serial ? 1 : 0);
  brim::QuadRemeshOptions o;
  brim::QuadRemesh_default_options(&o);
  bool ok = true;
  for (auto _ : state) {
    brim::QuadRemeshBudget budget;
    brim::QuadRemeshBudget_init(&budget, 0);
    brim::QuadRemeshMesh m;
    const uint32_t status = brim::QuadRemesh_prepare(&s.g, &o, &budget, &m);
    state.PauseTiming();
    // Once ok turns false it stays false, so a later good iteration cannot hide an earlier
    // failure. The hash below is taken only while ok holds, which keeps it from reading a mesh
    // that did not prepare.
    ok = ok && status == brim::kQuadOk && m.triangle_count == 2u * kNx * kNy;
    if (ok) {
      const uint64_t f = Fingerprint(m);
      if (serial) g_serial_fingerprint = f;
      else if (g_serial_fingerprint != 0) ok = f == g_serial_fingerprint;
    }
    brim::QuadRemesh_free_work_mesh(&m);
    state.ResumeTiming();
  }
  // Puts back the switch found on entry, so the setting does not leak into the benchmarks that run
  // next.
  brim::Parallel_set_serial(old);
  if (!ok) state.SkipWithError("the soup did not prepare, or the pool's bytes differ");
  state.counters["threads"] = serial ? 1 : Threads();
  // Items are triangles, 1,000,000 per iteration.
  state.SetItemsProcessed(state.iterations() * 2 * kNx * kNy);
}

void BM_Prepare_Ours_Serial(benchmark::State& state) { Ours(state, true); }
void BM_Prepare_Ours_Pool(benchmark::State& state) { Ours(state, false); }

void BM_Prepare_Cgal(benchmark::State& state) {
  const Soup& s = TheSoup();
  bool ok = true;
  for (auto _ : state) {
    // Converting the soup into CGAL's own containers is inside the timed loop, so it counts
    // towards the peer's time.
    std::vector<Kernel::Point_3> points;
    points.reserve(s.xyz.size() / 3);
    for (size_t i = 0; i < s.xyz.size(); i += 3) points.emplace_back(s.xyz[i], s.xyz[i + 1], s.xyz[i + 2]);
    std::vector<std::vector<std::size_t>> polygons;
    polygons.reserve(s.quads.size());
    for (const auto& q : s.quads) polygons.push_back({q[0], q[1], q[2], q[3]});
    // The order matters: merging the duplicate points gives neighbouring quads shared edges,
    // orientation needs those edges to find the flipped quads, and the mesh conversion needs a
    // consistently oriented soup.
    PMP::repair_polygon_soup(points, polygons);
    PMP::orient_polygon_soup(points, polygons);
    // Held by pointer so that reset can destroy the mesh while the timer is paused.
    auto m = std::make_unique<Mesh>();
    PMP::polygon_soup_to_polygon_mesh(points, polygons, *m);
    state.PauseTiming();
    // CGAL keeps the quads as they are, so 500,000 faces are expected here, not the triangle
    // count.
    ok = ok && m->number_of_faces() == static_cast<size_t>(kNx) * kNy;
    m.reset();
    state.ResumeTiming();
  }
  if (!ok) state.SkipWithError("the peer did not build the grid");
  state.counters["threads"] = 1;
  state.SetItemsProcessed(state.iterations() * 2 * kNx * kNy);
}

void BM_Prepare_OpenMesh(benchmark::State& state) {
  // The peer starts from our welded triangles: it builds only its mesh.
  const Soup& s = TheSoup();
  brim::QuadRemeshOptions o;
  brim::QuadRemesh_default_options(&o);
  brim::QuadRemeshMesh w;
  // Runs once, before the timed loop, so welding and triangulating are not charged to OpenMesh.
  if (brim::QuadRemesh_prepare(&s.g, &o, nullptr, &w) != brim::kQuadOk) {
    state.SkipWithError("no welded triangles");
    return;
  }
  bool ok = true;
  for (auto _ : state) {
    auto m = std::make_unique<PeerTriMesh>();
    // Three edges per triangle, halved because an interior edge serves two triangles: 1,000,000
    // triangles give 1,500,000 edges. This only sets capacity; the mesh can still grow past it.
    m->reserve(w.vertex_count, 3ull * w.triangle_count / 2, w.triangle_count);
    std::vector<PeerTriMesh::VertexHandle> vh(w.vertex_count);
    for (uint32_t v = 0; v < w.vertex_count; ++v)
      vh[v] = m->add_vertex(PeerTriMesh::Point(w.mesh.positions.x.data[v], w.mesh.positions.y.data[v],
                                               w.mesh.positions.z.data[v]));
    // Corners lie flat, three to a triangle: triangle t uses entries 3t to 3t + 2.
    const int32_t* c = w.mesh.corner_points.data;
    for (uint32_t t = 0; t < w.triangle_count; ++t) m->add_face(vh[c[3 * t]], vh[c[3 * t + 1]], vh[c[3 * t + 2]]);
    state.PauseTiming();
    ok = ok && m->n_faces() == w.triangle_count;
    m.reset();
    state.ResumeTiming();
  }
  brim::QuadRemesh_free_work_mesh(&w);
  if (!ok) state.SkipWithError("the peer did not build the triangles");
  state.counters["threads"] = 1;
  state.SetItemsProcessed(state.iterations() * 2 * kNx * kNy);
}

// Benchmarks run in the order of registration, so the serial one has to stay ahead of the pool one
// for its fingerprint to be there to compare.
BENCHMARK(BM_Prepare_Ours_Serial)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Prepare_Ours_Pool)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Prepare_Cgal)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Prepare_OpenMesh)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  // The second name in each row is the numerator. Both peers are set against the serial run
  // because they use one thread too. The names must match the registrations, including the
  // /real_time ending that UseRealTime adds.
  const std::vector<bench_ratio::Ratio> rows = {
      {"ours serial over ours on the pool", "BM_Prepare_Ours_Pool/real_time", "BM_Prepare_Ours_Serial/real_time", false},
      {"cgal over ours, one thread", "BM_Prepare_Ours_Serial/real_time", "BM_Prepare_Cgal/real_time", false},
      {"openmesh over ours, one thread", "BM_Prepare_Ours_Serial/real_time", "BM_Prepare_OpenMesh/real_time", false},
  };
  return bench_ratio::RatioMain(argc, argv, rows);
}
