// The simplifier's speculative engine and thin-part guard on two inputs of
// about a million triangles, down to 10 %: a displaced icosphere, and a
// thin folded shell (a strip folded back on itself 0.5 % of its width
// apart, a quarter of it needles, so more than a fifth). Ours runs on the pool and under the
// serial switch, and the results' bytes are compared; the mesh optimiser
// library's simplifier and a peer geometry library's edge collapse with
// its plane-quadric policies run on one thread each. After the runs every
// result's self-intersecting face pairs are counted by the peer library.
// Windows and stale plans: run with BRIM_DECIMATE_PROFILE set, which
// prints the engine's profile lines for each of our runs.
#include <benchmark/benchmark.h>

#include <meshoptimizer.h>

#include <CGAL/Exact_predicates_inexact_constructions_kernel.h>
#include <CGAL/Polygon_mesh_processing/self_intersections.h>
#include <CGAL/Surface_mesh.h>
#include <CGAL/Surface_mesh_simplification/Policies/Edge_collapse/Count_ratio_stop_predicate.h>
#include <CGAL/Surface_mesh_simplification/Policies/Edge_collapse/GarlandHeckbert_plane_policies.h>
#include <CGAL/Surface_mesh_simplification/edge_collapse.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <map>
#include <string>
#include <unordered_map>
#include <vector>

#include "geometry/record/geometry.h"
#include "ratio_report.h"
#include "remesh_bench_inputs.h"
#include "remesh/decimate/decimate.h"
#include "runtime/arrays/arrays.h"
#include "runtime/parallel/parallel.h"

using namespace brim;

namespace {

constexpr uint32_t kSubdivisions = 8;  // 20 x 4^8 = 1,310,720 triangles
constexpr uint32_t kShellColumns = 1000, kShellRows = 250;  // 2 x 1000 x 2 x 250 = 1,000,000
constexpr float kRatio = 0.1f;

using remesh_bench::From_geometry;
using remesh_bench::Kernel;
using remesh_bench::Soup;
using remesh_bench::Surface;
using remesh_bench::To_surface;
namespace SMS = CGAL::Surface_mesh_simplification;
namespace PMP = CGAL::Polygon_mesh_processing;

// A strip of unit width along x, folded at y = 0 so that its two halves
// face each other 0.005 apart; the first quarter of the columns are ten
// times narrower than the rest, so their triangles are needles and the
// simplifier conditions its fans and guards the thin parts.
Soup Folded_shell() {
  Soup m;
  const uint32_t needle_columns = kShellColumns / 4;
  std::vector<double> xs(kShellColumns + 1);
  const double narrow = 0.1, total = needle_columns * narrow + (kShellColumns - needle_columns);
  for (uint32_t i = 0; i <= kShellColumns; ++i)
    xs[i] = (i <= needle_columns ? i * narrow : needle_columns * narrow + (i - needle_columns)) / total;
  const double gap = 0.005, cell = 1.0 / (2 * kShellRows);
  const uint32_t rows = 2 * kShellRows;  // rows along the folded strip
  for (uint32_t j = 0; j <= rows; ++j) {
    // Arc length s from one free edge, round the fold and back.
    const double s = j * cell;
    double y, z;
    if (j <= kShellRows) {
      y = 0.5 - s;
      z = 0.0;
    } else {
      y = s - 0.5;
      z = gap;
    }
    for (uint32_t i = 0; i <= kShellColumns; ++i) {
      const double x = xs[i];
      const double wave = 0.002 * std::sin(9 * x) * std::cos(7 * y);
      m.xyz.insert(m.xyz.end(), {static_cast<float>(x), static_cast<float>(y), static_cast<float>(z + wave)});
    }
  }
  for (uint32_t j = 0; j < rows; ++j)
    for (uint32_t i = 0; i < kShellColumns; ++i) {
      const unsigned int a = j * (kShellColumns + 1) + i, b = a + 1, c = a + kShellColumns + 1, d = c + 1;
      m.indices.insert(m.indices.end(), {a, b, c, b, d, c});
    }
  return m;
}

struct Input {
  Soup soup;
  Geometry g;
  explicit Input(Soup s) : soup(std::move(s)) {
    remesh_bench::Fill_geometry(soup.xyz, soup.indices, &g);
  }
  uint64_t triangles() const { return soup.indices.size() / 3; }
  uint64_t target() const { return static_cast<uint64_t>(std::ceil(static_cast<double>(triangles()) * kRatio)); }
};

const Input& In(int64_t which) {
  static Input* sphere = nullptr;
  static Input* shell = nullptr;
  if (which == 0) {
    if (!sphere) sphere = new Input(remesh_bench::Displaced_icosphere(kSubdivisions));
    return *sphere;
  }
  if (!shell) shell = new Input(Folded_shell());
  return *shell;
}
const char* Name(int64_t which) { return which == 0 ? "sphere" : "shell"; }

std::string Bytes(const Geometry* g) {
  std::string b;
  for (const FloatArray* a : {&g->positions.x, &g->positions.y, &g->positions.z})
    b.append(reinterpret_cast<const char*>(a->data), 4 * a->count);
  b.append(reinterpret_cast<const char*>(g->corner_points.data), 4 * g->corner_points.count);
  return b;
}

std::map<std::string, Surface>& Results() {
  static auto* r = new std::map<std::string, Surface>;
  return *r;
}

void BM_Ours(benchmark::State& state) {
  const int64_t which = state.range(0);
  const bool serial = state.range(1) == 0;
  static std::map<int64_t, std::string> serial_bytes;
  for (auto _ : state) {
    DecimateOptions o;
    DecimateOptions_init(&o);
    o.ratio = kRatio;
    const int32_t was = Parallel_set_serial(serial ? 1 : 0);
    Geometry r = Decimate_simplify(&In(which).g, &o);
    Parallel_set_serial(was);
    state.PauseTiming();
    const std::string bytes = Bytes(&r);
    if (serial) serial_bytes[which] = bytes;
    else if (serial_bytes.count(which) && serial_bytes[which] != bytes)
      state.SkipWithError("result differs from the serial run");
    const std::string name = std::string(Name(which)) + (serial ? ": ours (serial)" : ": ours (pool)");
    if (!Results().count(name)) Results().emplace(name, From_geometry(&r));
    state.counters["faces"] = static_cast<double>(Geometry_face_count(&r));
    Geometry_free(&r);
    state.ResumeTiming();
  }
  state.counters["threads"] = serial ? 1.0 : static_cast<double>(Parallel_thread_count());
}

void BM_LibrarySimplify(benchmark::State& state) {
  const Input& in = In(state.range(0));
  const size_t n = in.soup.xyz.size() / 3, count = in.soup.indices.size();
  std::vector<unsigned int> out(count);
  size_t kept = 0;
  for (auto _ : state) {
    kept = meshopt_simplify(out.data(), in.soup.indices.data(), count, in.soup.xyz.data(), n, 12, 3 * in.target(), 1.0f,
                            meshopt_SimplifyLockBorder, nullptr);
    benchmark::DoNotOptimize(kept);
  }
  out.resize(kept);
  const std::string name = std::string(Name(state.range(0))) + ": library simplify";
  if (!Results().count(name)) Results().emplace(name, To_surface(in.soup.xyz, out));
  state.counters["faces"] = static_cast<double>(kept / 3);
  state.counters["threads"] = 1;
}

void BM_PeerEdgeCollapse(benchmark::State& state) {
  const Input& in = In(state.range(0));
  size_t faces = 0;
  for (auto _ : state) {
    state.PauseTiming();
    Surface s = To_surface(in.soup.xyz, in.soup.indices);
    state.ResumeTiming();
    SMS::GarlandHeckbert_plane_policies<Surface, Kernel> policies(s);
    SMS::Count_ratio_stop_predicate<Surface> stop(kRatio);
    SMS::edge_collapse(s, stop, CGAL::parameters::get_cost(policies.get_cost()).get_placement(policies.get_placement()));
    state.PauseTiming();
    s.collect_garbage();
    faces = s.number_of_faces();
    const std::string name = std::string(Name(state.range(0))) + ": edge collapse";
    if (!Results().count(name)) Results().emplace(name, s);
    state.ResumeTiming();
  }
  state.counters["faces"] = static_cast<double>(faces);
  state.counters["threads"] = 1;
}

BENCHMARK(BM_Ours)->ArgNames({"shell", "pool"})->ArgsProduct({{0, 1}, {0, 1}})->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK(BM_LibrarySimplify)->ArgName("shell")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK(BM_PeerEdgeCollapse)->ArgName("shell")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

void Print_self_intersections() {
  std::printf("\nSelf-intersecting face pairs (peer library):\n");
  for (int64_t which : {0, 1}) {
    const Surface source = To_surface(In(which).soup.xyz, In(which).soup.indices);
    std::vector<std::pair<Surface::Face_index, Surface::Face_index>> pairs;
    PMP::self_intersections(source, std::back_inserter(pairs));
    std::printf("  %-28s %zu faces  %zu pairs\n", (std::string(Name(which)) + ": input").c_str(),
                static_cast<size_t>(source.number_of_faces()), pairs.size());
  }
  for (const auto& [name, s] : Results()) {
    std::vector<std::pair<Surface::Face_index, Surface::Face_index>> pairs;
    PMP::self_intersections(s, std::back_inserter(pairs));
    std::printf("  %-28s %zu faces  %zu pairs\n", name.c_str(), static_cast<size_t>(s.number_of_faces()), pairs.size());
  }
}

}  // namespace

int main(int argc, char** argv) {
  const int rc = bench_ratio::RatioMain(
      argc, argv,
      {{"sphere: our serial run over our pool", "BM_Ours/shell:0/pool:1/iterations:1/real_time",
        "BM_Ours/shell:0/pool:0/iterations:1/real_time", false},
       {"shell: our serial run over our pool", "BM_Ours/shell:1/pool:1/iterations:1/real_time",
        "BM_Ours/shell:1/pool:0/iterations:1/real_time", false},
       {"sphere: library simplify (1 thread) over our pool", "BM_Ours/shell:0/pool:1/iterations:1/real_time",
        "BM_LibrarySimplify/shell:0/iterations:1/real_time", false},
       {"shell: library simplify (1 thread) over our pool", "BM_Ours/shell:1/pool:1/iterations:1/real_time",
        "BM_LibrarySimplify/shell:1/iterations:1/real_time", false},
       {"sphere: edge collapse (1 thread) over our pool", "BM_Ours/shell:0/pool:1/iterations:1/real_time",
        "BM_PeerEdgeCollapse/shell:0/iterations:1/real_time", false},
       {"shell: edge collapse (1 thread) over our pool", "BM_Ours/shell:1/pool:1/iterations:1/real_time",
        "BM_PeerEdgeCollapse/shell:1/iterations:1/real_time", false}});
  if (!Results().empty()) Print_self_intersections();
  return rc;
}
