// The second carved bevel on its rows path (the whole BevelCarve2_run:
// import, clean-up, selection to clamp, frames, cut rows, displacement,
// tidy, validation, commit) against our classic bevel of the same edges,
// and on its strips path (BRIM_BEVEL_CARVE2_STRIPS set for the run: cut
// pass, strips and insertions, hole fill, weld, attempts, commit) against
// the rows path (bench/meshops_carve2_strips_peers.sh).
//
// Input: 1,300 boxes of side 2 whose faces are 8 x 8 quads (499,200 quads,
// about 1M triangles), 10,000 of their 15,600 box edges selected (80,000
// mesh edges), width 0.2, 3 segments, profile 0.5, clamp on; both sides on
// one thread (serial mode), each run on a fresh copy made outside the
// timing. Blender 3.4's bmesh.ops.bevel and Bevel modifier of the same
// edges run from bench/meshops_carve2_rows_peers.sh on the mesh this
// binary dumps.
//
//   bench_meshops_carve2_rows --dump=DIR   writes DIR/boxes.obj and DIR/edges.txt
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "geometry/record/geometry.h"
#include "geometry/topology/edge_topology.h"
#include "meshops/bevel/bevel.h"
#include "runtime/arrays/arrays.h"
#include "runtime/parallel/parallel.h"

using namespace brim;

namespace {

constexpr uint32_t kBoxes = 1300;
constexpr uint32_t kSplit = 8;
constexpr float kSide = 2;
constexpr float kSpacing = 3;
constexpr uint32_t kRow = 37;

struct Input {
  Geometry g;
  std::vector<std::pair<uint32_t, uint32_t>> pairs;  // selected point pairs
  std::vector<int32_t> edges;                        // their input edge indices
  BevelOptions options{};

  Input() {
    Geometry_init(&g);
    options.width = 0.2f;
    options.segments = 3;
    options.profile = 0.5f;
    options.clamp = 1;
    options.crease_angle = 30;
    std::vector<float> xyz;
    std::vector<int32_t> offsets{0}, corners;
    constexpr uint32_t n = kSplit + 1;
    for (uint32_t b = 0; b < kBoxes; ++b) {
      const float ox = (b % kRow) * kSpacing, oy = (b / kRow) * kSpacing;
      std::vector<int32_t> index(n * n * n, -1);
      auto point = [&](uint32_t i, uint32_t j, uint32_t k) {
        int32_t& p = index[(k * n + j) * n + i];
        if (p < 0) {
          p = static_cast<int32_t>(xyz.size() / 3);
          xyz.push_back(ox + kSide * i / kSplit);
          xyz.push_back(oy + kSide * j / kSplit);
          xyz.push_back(kSide * k / kSplit);
        }
        return static_cast<uint32_t>(p);
      };
      for (int axis = 0; axis < 3; ++axis)
        for (int top = 0; top < 2; ++top) {
          int u = (axis + 1) % 3, v = (axis + 2) % 3;
          if (!top) std::swap(u, v);
          for (uint32_t a = 0; a < kSplit; ++a)
            for (uint32_t c = 0; c < kSplit; ++c) {
              const uint32_t corner[4][2] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
              for (const auto& q : corner) {
                uint32_t ijk[3];
                ijk[axis] = top ? kSplit : 0;
                ijk[u] = a + q[0];
                ijk[v] = c + q[1];
                corners.push_back(static_cast<int32_t>(point(ijk[0], ijk[1], ijk[2])));
              }
              offsets.push_back(static_cast<int32_t>(corners.size()));
            }
        }
      // The box's twelve edges, each 8 mesh edges; 100 of every 156 selected.
      for (uint32_t e = 0; e < 12; ++e) {
        if ((b * 12 + e) % 156 >= 100) continue;
        const uint32_t axis = e / 4, which = e % 4;
        for (uint32_t s = 0; s < kSplit; ++s) {
          uint32_t p0[3], p1[3];
          p0[axis] = s;
          p1[axis] = s + 1;
          const uint32_t o1 = (axis + 1) % 3, o2 = (axis + 2) % 3;
          p0[o1] = p1[o1] = (which & 1) ? kSplit : 0;
          p0[o2] = p1[o2] = (which & 2) ? kSplit : 0;
          pairs.push_back({point(p0[0], p0[1], p0[2]), point(p1[0], p1[1], p1[2])});
        }
      }
    }
    const uint64_t np = xyz.size() / 3;
    if (!VectorArray_resize_fill(&g.positions, np, Vec3{0, 0, 0})) std::abort();
    for (uint64_t p = 0; p < np; ++p) {
      g.positions.x.data[p] = xyz[3 * p];
      g.positions.y.data[p] = xyz[3 * p + 1];
      g.positions.z.data[p] = xyz[3 * p + 2];
    }
    if (!PodArray_set_count(AsPod(&g.face_offsets), offsets.size()) ||
        !PodArray_set_count(AsPod(&g.corner_points), corners.size()))
      std::abort();
    std::memcpy(g.face_offsets.data, offsets.data(), sizeof(int32_t) * offsets.size());
    std::memcpy(g.corner_points.data, corners.data(), sizeof(int32_t) * corners.size());
    const EdgeTopology* t = Geometry_edge_topology(&g);
    if (!t) std::abort();
    std::unordered_map<uint64_t, int32_t> by_points;
    for (uint32_t e = 0; e < t->edge_count; ++e) {
      uint32_t a = 0, c = 0;
      EdgeTopology_edge_points(t, e, &a, &c);
      by_points[(uint64_t{a} << 32) | c] = static_cast<int32_t>(e);
    }
    for (auto [a, c] : pairs) edges.push_back(by_points.at(a < c ? (uint64_t{a} << 32) | c : (uint64_t{c} << 32) | a));
  }
  ~Input() { Geometry_free(&g); }

  void dump(const std::string& dir) const {
    std::FILE* f = std::fopen((dir + "/boxes.obj").c_str(), "w");
    for (uint64_t p = 0; p < g.positions.x.count; ++p)
      std::fprintf(f, "v %.9g %.9g %.9g\n", g.positions.x.data[p], g.positions.y.data[p], g.positions.z.data[p]);
    for (uint64_t face = 0; face + 1 < g.face_offsets.count; ++face) {
      std::fputc('f', f);
      for (int32_t c = g.face_offsets.data[face]; c < g.face_offsets.data[face + 1]; ++c)
        std::fprintf(f, " %d", g.corner_points.data[c] + 1);
      std::fputc('\n', f);
    }
    std::fclose(f);
    f = std::fopen((dir + "/edges.txt").c_str(), "w");
    for (auto [a, c] : pairs) std::fprintf(f, "%u %u\n", a, c);
    std::fclose(f);
  }
};

Input& Boxes() {
  static Input input;
  return input;
}

struct Copy {
  Geometry g;
  Copy() { Geometry_init(&g); }
  ~Copy() { Geometry_free(&g); }
};

void BM_Carve2_Rows(benchmark::State& state) {
  Input& in = Boxes();
  const int32_t serial = Parallel_set_serial(1);
  IntArray sel{in.edges.data(), in.edges.size(), in.edges.size()};
  uint64_t faces = 0;
  for (auto _ : state) {
    state.PauseTiming();
    Copy c;
    if (!Geometry_copy(&in.g, &c.g)) std::abort();
    state.ResumeTiming();
    if (!BevelCarve2_run(&c.g, &sel, &in.options, nullptr, nullptr)) state.SkipWithError("carve v2 failed");
    state.PauseTiming();
    faces = Geometry_face_count(&c.g);
    state.ResumeTiming();
  }
  Parallel_set_serial(serial);
  state.counters["faces"] = static_cast<double>(faces);
}
BENCHMARK(BM_Carve2_Rows)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Carve2_Strips(benchmark::State& state) {
  Input& in = Boxes();
  const int32_t serial = Parallel_set_serial(1);
  IntArray sel{in.edges.data(), in.edges.size(), in.edges.size()};
  uint64_t faces = 0;
  setenv("BRIM_BEVEL_CARVE2_STRIPS", "1", 1);
  for (auto _ : state) {
    state.PauseTiming();
    Copy c;
    if (!Geometry_copy(&in.g, &c.g)) std::abort();
    state.ResumeTiming();
    if (!BevelCarve2_run(&c.g, &sel, &in.options, nullptr, nullptr)) state.SkipWithError("carve v2 strips failed");
    state.PauseTiming();
    faces = Geometry_face_count(&c.g);
    state.ResumeTiming();
  }
  unsetenv("BRIM_BEVEL_CARVE2_STRIPS");
  Parallel_set_serial(serial);
  state.counters["faces"] = static_cast<double>(faces);
}
BENCHMARK(BM_Carve2_Strips)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ClassicBevel(benchmark::State& state) {
  Input& in = Boxes();
  const int32_t serial = Parallel_set_serial(1);
  IntArray sel{in.edges.data(), in.edges.size(), in.edges.size()};
  uint64_t faces = 0;
  for (auto _ : state) {
    state.PauseTiming();
    Copy c;
    if (!Geometry_copy(&in.g, &c.g)) std::abort();
    state.ResumeTiming();
    Bevel_run(&c.g, &sel, &in.options, nullptr, nullptr, kBevelModeUncarved, 1.0, nullptr, nullptr);
    state.PauseTiming();
    faces = Geometry_face_count(&c.g);
    state.ResumeTiming();
  }
  Parallel_set_serial(serial);
  state.counters["faces"] = static_cast<double>(faces);
}
BENCHMARK(BM_ClassicBevel)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i)
    if (std::strncmp(argv[i], "--dump=", 7) == 0) {
      Boxes().dump(argv[i] + 7);
      return 0;
    }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
