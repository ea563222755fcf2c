// Mesh repair of a 1M-triangle soup beside the weld it is built around.
//
// The soup is a bumpy 1000 x 500 grid split into triangles, every triangle
// with its own three points (3M points), the way an STL file arrives, plus a
// sprinkling of defects: one face in 1,000 repeated backwards and one in
// 2,000 given a repeated corner.
//
// - Weld: Weld_merge_vertices on the soup at the distance the repair would
//   use (1e-6 of the box diagonal), grid clustering.
// - RepairWeldAnywhere: Repair_mesh with weld_along_edges off, so it welds
//   the soup with the same weld and then classifies, dedupes and compacts.
// - RepairDefaults: Repair_mesh with the defaults, whose weld along edges
//   finds no short edge here, so this is the validation and sweep alone.
// Every run repairs a fresh copy; only the call is timed. All runs use the
// whole pool; the threads counter says how many threads that was.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdlib>
#include <vector>

#include "geometry/record/geometry.h"
#include "geometry/weld/weld.h"
#include "meshops/repair/repair.h"
#include "runtime/parallel/parallel.h"

using namespace brim;

namespace {

void Build_soup(Geometry* g) {
  constexpr uint32_t nx = 1000, ny = 500;
  auto at = [&](uint32_t i, uint32_t j) {
    const float x = static_cast<float>(i) / nx, y = static_cast<float>(j) / ny;
    return Vec3{x, y, 0.05f * std::sin(12.0f * x) * std::cos(9.0f * y)};
  };
  std::vector<Vec3> pts;
  std::vector<int32_t> corners;
  pts.reserve(3ull * 2 * nx * ny);
  corners.reserve(3ull * 2 * nx * ny + 3000);
  uint64_t face = 0;
  auto tri = [&](Vec3 a, Vec3 b, Vec3 c) {
    const int32_t base = static_cast<int32_t>(pts.size());
    pts.insert(pts.end(), {a, b, c});
    corners.insert(corners.end(), {base, base + 1, base + 2});
    if (face % 2000 == 1999) corners.back() = base + 1;  // repeated corner
    if (face % 1000 == 7) corners.insert(corners.end(), {base + 2, base + 1, base});
    ++face;
  };
  for (uint32_t j = 0; j < ny; ++j)
    for (uint32_t i = 0; i < nx; ++i) {
      tri(at(i, j), at(i + 1, j), at(i + 1, j + 1));
      tri(at(i, j), at(i + 1, j + 1), at(i, j + 1));
    }
  Geometry_init(g);
  if (!VectorArray_resize(&g->positions, pts.size())) std::abort();
  for (uint64_t i = 0; i < pts.size(); ++i) VectorArray_set(&g->positions, i, pts[i]);
  if (!PodArray_from_buffer(AsPod(&g->corner_points), corners.data(), corners.size())) std::abort();
  std::vector<int32_t> offsets(corners.size() / 3 + 1);
  for (uint64_t f = 0; f < offsets.size(); ++f) offsets[f] = static_cast<int32_t>(3 * f);
  if (!PodArray_from_buffer(AsPod(&g->face_offsets), offsets.data(), offsets.size())) std::abort();
}

const Geometry& Soup() {
  static Geometry soup = [] {
    Geometry g;
    Build_soup(&g);
    return g;
  }();
  return soup;
}

template <class Run>
void Timed(benchmark::State& state, Run run) {
  Geometry g;
  Geometry_init(&g);
  uint64_t points_after = 0;
  for (auto _ : state) {
    state.PauseTiming();
    if (!Geometry_copy(&Soup(), &g)) std::abort();
    state.ResumeTiming();
    run(&g);
    state.PauseTiming();
    points_after = Geometry_point_count(&g);
    state.ResumeTiming();
  }
  Geometry_free(&g);
  state.counters["threads"] = Parallel_thread_count();
  state.counters["points_after"] = static_cast<double>(points_after);
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(Geometry_face_count(&Soup())));
}

void Weld(benchmark::State& state) {
  const float d = Repair_weld_distance(&Soup(), 1e-6f);
  Timed(state, [d](Geometry* g) { Weld_merge_vertices(g, d, 0, nullptr); });
}

void RepairWeldAnywhere(benchmark::State& state) {
  RepairOptions o;
  Repair_options_init(&o);
  o.weld_along_edges = 0;
  Timed(state, [&o](Geometry* g) { Repair_mesh(g, &o, nullptr); });
}

void RepairDefaults(benchmark::State& state) {
  Timed(state, [](Geometry* g) { Repair_mesh(g, nullptr, nullptr); });
}

BENCHMARK(Weld)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(RepairWeldAnywhere)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(RepairDefaults)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
