// Carve v1 mode 2 (the carve without the border rebuild) of one edge of
// each of 10,000 unit boxes on a 100 x 100 grid, on one thread, beside our
// uncarved bevel of the same edges on one thread; and the cut stage alone
// inside that carve, on the pool against one thread. Each iteration bevels
// a fresh copy (the copy is not timed). The peer, Blender's bmesh.ops.bevel
// of the same edges on one thread, runs from bench/bevel_carve1_peers.sh on
// the boxes and edges that --dump=<folder> writes (boxes.obj, edges.txt).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "geometry/topology/edge_topology.h"
#include "meshops/bevel/bevel.h"
#include "meshops/bevel/carve1/carve1.h"
#include "runtime/parallel/parallel.h"

namespace {

using namespace brim;
constexpr float kWidth = 0.2f;
constexpr uint32_t kSide = 100;

// Box b's corners are 8b..8b+7, corner k at the bits of k (x, y, z) plus
// the box's place; its faces wind outwards.
Geometry* Boxes() {
  static Geometry g;
  static bool made = false;
  if (made) return &g;
  made = true;
  Geometry_init(&g);
  const uint32_t boxes = kSide * kSide;
  if (!VectorArray_resize_fill(&g.positions, uint64_t{8} * boxes, Vec3{0, 0, 0}) ||
      !PodArray_set_count(AsPod(&g.face_offsets), uint64_t{6} * boxes + 1) ||
      !PodArray_set_count(AsPod(&g.corner_points), uint64_t{24} * boxes)) {
    std::abort();
  }
  static const int kFaces[6][4] = {{0, 2, 3, 1}, {4, 5, 7, 6}, {0, 1, 5, 4}, {2, 6, 7, 3}, {0, 4, 6, 2}, {1, 3, 7, 5}};
  for (uint32_t b = 0; b < boxes; ++b) {
    const float ox = 2.0f * (b % kSide), oy = 2.0f * (b / kSide);
    for (uint32_t k = 0; k < 8; ++k) {
      VectorArray_set(&g.positions, 8 * b + k, Vec3{ox + (k & 1), oy + ((k >> 1) & 1), float((k >> 2) & 1)});
    }
    for (uint32_t f = 0; f < 6; ++f) {
      g.face_offsets.data[6 * b + f] = static_cast<int32_t>(24 * b + 4 * f);
      for (uint32_t c = 0; c < 4; ++c) g.corner_points.data[24 * b + 4 * f + c] = static_cast<int32_t>(8 * b + kFaces[f][c]);
    }
  }
  g.face_offsets.data[6 * boxes] = static_cast<int32_t>(24 * boxes);
  return &g;
}

// The bottom front edge (corners 0 and 1) of every box.
std::vector<std::pair<uint32_t, uint32_t>> Pairs() {
  std::vector<std::pair<uint32_t, uint32_t>> out;
  for (uint32_t b = 0; b < kSide * kSide; ++b) out.push_back({8 * b, 8 * b + 1});
  return out;
}

std::vector<int32_t> Edge_indices(Geometry* g) {
  const EdgeTopology* t = Geometry_edge_topology(g);
  std::vector<int32_t> out;
  for (const auto& [a, b] : Pairs()) {
    const uint32_t* list = nullptr;
    uint32_t count = 0;
    EdgeTopology_vertex_edges(t, a, &list, &count);
    for (uint32_t k = 0; k < count; ++k) {
      uint32_t p = 0, q = 0;
      EdgeTopology_edge_points(t, list[k], &p, &q);
      if ((p == a && q == b) || (p == b && q == a)) out.push_back(static_cast<int32_t>(list[k]));
    }
  }
  return out;
}

int Dump(const std::string& dir) {
  Geometry* g = Boxes();
  FILE* f = std::fopen((dir + "/boxes.obj").c_str(), "w");
  if (!f) return 1;
  for (uint64_t p = 0; p < g->positions.count; ++p) {
    std::fprintf(f, "v %.9g %.9g %.9g\n", g->positions.x.data[p], g->positions.y.data[p], g->positions.z.data[p]);
  }
  for (uint64_t k = 0; k + 1 < g->face_offsets.count; ++k) {
    const int32_t* c = g->corner_points.data + g->face_offsets.data[k];
    std::fprintf(f, "f %d %d %d %d\n", c[0] + 1, c[1] + 1, c[2] + 1, c[3] + 1);
  }
  std::fclose(f);
  FILE* e = std::fopen((dir + "/edges.txt").c_str(), "w");
  if (!e) return 1;
  for (const auto& [a, b] : Pairs()) std::fprintf(e, "%u %u\n", a, b);
  std::fclose(e);
  return 0;
}

double g_cut_ms = 0;

int32_t Timed_cut(BevelState* s, CarveState* c) {
  const double t0 = Clock_wall_ms();
  const int32_t r = CarveCut_run(s, c);
  g_cut_ms += Clock_wall_ms() - t0;
  return r;
}

BevelOptions Options(uint32_t segments) {
  BevelOptions o{};
  o.width = kWidth;
  o.segments = segments;
  o.profile = 0.5f;
  o.boundary = 1;
  o.clamp = 1;
  o.carve = 1;
  return o;
}

// range(0): driver mode (2 carve, 0 uncarved), range(1): segments, range(2): 1 serial.
void Ours_bevel(benchmark::State& state) {
  Geometry* g = Boxes();
  std::vector<int32_t> edges = Edge_indices(g);
  const IntArray list{edges.data(), edges.size(), edges.size()};
  const BevelOptions o = Options(static_cast<uint32_t>(state.range(1)));
  const int32_t mode = static_cast<int32_t>(state.range(0));
  const bool serial = state.range(2) != 0;
  const int32_t was = Parallel_set_serial(serial ? 1 : 0);
  CarveStages timed = Carve_set_stages_for_test(nullptr);
  timed.cut = Timed_cut;
  Carve_set_stages_for_test(&timed);
  g_cut_ms = 0;
  for (auto _ : state) {
    state.PauseTiming();
    Geometry copy;
    Geometry_init(&copy);
    if (!Geometry_copy(g, &copy)) state.SkipWithError("copy failed");
    state.ResumeTiming();
    const int32_t r = Bevel_run(&copy, &list, &o, nullptr, nullptr, mode, 1.0, nullptr, nullptr);
    benchmark::DoNotOptimize(copy.corner_points.count);
    state.PauseTiming();
    const bool bevelled = r == kBevelFinished && Geometry_face_count(&copy) != Geometry_face_count(g);
    Geometry_free(&copy);
    if (!bevelled) {
      state.SkipWithError("nothing bevelled");
      break;
    }
    state.ResumeTiming();
  }
  Carve_set_stages_for_test(nullptr);
  Parallel_set_serial(was);
  state.counters["edges"] = static_cast<double>(edges.size());
  state.counters["threads"] = serial ? 1 : Parallel_thread_count();
  state.counters["cut_ms"] = state.iterations() ? g_cut_ms / static_cast<double>(state.iterations()) : 0.0;
}
BENCHMARK(Ours_bevel)
    ->Name("Ours/bevel")
    ->ArgNames({"mode", "segments", "serial"})
    ->ArgsProduct({{2, 0}, {1, 3}, {1, 0}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    if (std::strncmp(argv[i], "--dump=", 7) == 0) return Dump(argv[i] + 7);
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
