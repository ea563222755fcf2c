// Carve v1 mode 1 (with the border rebuild) against mode 2 (without it) on
// one thread: 200 unit boxes on a 20 x 10 grid, each face 32 x 32
// triangulated quads (about 2.5M triangles), every mesh edge along the 12
// edges of every box selected (the 2,400 box edges). Each iteration bevels
// a fresh copy (the copy is not timed). The peer, Blender's bmesh.ops.bevel
// of the same edges on one thread, runs from
// bench/bevel_carve1_border_peers.sh on the boxes and edge pairs that
// --dump=<folder> writes (boxes.obj, edges.txt); --digest prints a digest of
// the result of every timed case on one thread and on the pool.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "bevel_digest.h"
#include "bevel_grid.h"
#include "geometry/topology/edge_topology.h"
#include "meshops/bevel/bevel.h"
#include "runtime/parallel/parallel.h"

namespace {

using namespace brim;
constexpr float kWidth = 0.2f;
constexpr uint32_t kGridX = 20, kGridY = 10, kCells = 32;

struct Boxes {
  Geometry g;
  std::vector<std::pair<uint32_t, uint32_t>> pairs;  // selected edges by point pairs
};

// Lattice point (i, j, k) of a box, 0..kCells each, on the box's surface.
Boxes* Make() {
  static Boxes b;
  static bool made = false;
  if (made) return &b;
  made = true;
  Geometry_init(&b.g);
  std::vector<Vec3> pts;
  std::vector<int32_t> offsets{0}, corners;
  const uint32_t n = kCells;
  for (uint32_t box = 0; box < kGridX * kGridY; ++box) {
    const float ox = 2.0f * (box % kGridX), oy = 2.0f * (box / kGridX);
    std::map<uint32_t, uint32_t> index;
    auto point = [&](uint32_t i, uint32_t j, uint32_t k) {
      const uint32_t key = (i * (n + 1) + j) * (n + 1) + k;
      auto it = index.find(key);
      if (it != index.end()) return it->second;
      const uint32_t p = static_cast<uint32_t>(pts.size());
      pts.push_back(Vec3{ox + float(i) / n, oy + float(j) / n, float(k) / n});
      index.emplace(key, p);
      return p;
    };
    // Each side: a fixed axis at 0 or n, two running axes; wound outwards.
    for (uint32_t axis = 0; axis < 3; ++axis) {
      for (uint32_t side = 0; side < 2; ++side) {
        const uint32_t u_axis = (axis + 1) % 3, v_axis = (axis + 2) % 3;
        auto at = [&](uint32_t u, uint32_t v) {
          uint32_t c[3];
          c[axis] = side ? n : 0;
          c[u_axis] = u;
          c[v_axis] = v;
          return point(c[0], c[1], c[2]);
        };
        for (uint32_t u = 0; u < n; ++u) {
          for (uint32_t v = 0; v < n; ++v) {
            uint32_t q[4] = {at(u, v), at(u + 1, v), at(u + 1, v + 1), at(u, v + 1)};
            if (!side) std::swap(q[1], q[3]);
            corners.insert(corners.end(), {int32_t(q[0]), int32_t(q[1]), int32_t(q[2])});
            offsets.push_back(static_cast<int32_t>(corners.size()));
            corners.insert(corners.end(), {int32_t(q[0]), int32_t(q[2]), int32_t(q[3])});
            offsets.push_back(static_cast<int32_t>(corners.size()));
          }
        }
      }
    }
    // The 12 box edges: two axes at 0 or n, the third running.
    for (uint32_t axis = 0; axis < 3; ++axis) {
      for (uint32_t a = 0; a < 2; ++a) {
        for (uint32_t c = 0; c < 2; ++c) {
          for (uint32_t t = 0; t < n; ++t) {
            uint32_t p0[3], p1[3];
            p0[axis] = t, p1[axis] = t + 1;
            p0[(axis + 1) % 3] = p1[(axis + 1) % 3] = a ? n : 0;
            p0[(axis + 2) % 3] = p1[(axis + 2) % 3] = c ? n : 0;
            b.pairs.push_back({point(p0[0], p0[1], p0[2]), point(p1[0], p1[1], p1[2])});
          }
        }
      }
    }
  }
  if (!VectorArray_resize_fill(&b.g.positions, pts.size(), Vec3{0, 0, 0}) ||
      !PodArray_set_count(AsPod(&b.g.face_offsets), offsets.size()) ||
      !PodArray_set_count(AsPod(&b.g.corner_points), corners.size())) {
    std::abort();
  }
  for (size_t p = 0; p < pts.size(); ++p) VectorArray_set(&b.g.positions, p, pts[p]);
  std::memcpy(b.g.face_offsets.data, offsets.data(), sizeof(int32_t) * offsets.size());
  std::memcpy(b.g.corner_points.data, corners.data(), sizeof(int32_t) * corners.size());
  return &b;
}

int Dump(const std::string& dir) {
  Boxes* b = Make();
  const Geometry* g = &b->g;
  FILE* f = std::fopen((dir + "/boxes.obj").c_str(), "w");
  if (!f) return 1;
  for (uint64_t p = 0; p < g->positions.count; ++p) {
    std::fprintf(f, "v %.9g %.9g %.9g\n", g->positions.x.data[p], g->positions.y.data[p], g->positions.z.data[p]);
  }
  for (uint64_t k = 0; k + 1 < g->face_offsets.count; ++k) {
    const int32_t* c = g->corner_points.data + g->face_offsets.data[k];
    std::fprintf(f, "f %d %d %d\n", c[0] + 1, c[1] + 1, c[2] + 1);
  }
  std::fclose(f);
  FILE* e = std::fopen((dir + "/edges.txt").c_str(), "w");
  if (!e) return 1;
  for (const auto& [p, q] : b->pairs) std::fprintf(e, "%u %u\n", p, q);
  std::fclose(e);
  return 0;
}

// range(0): driver mode (1 with the border rebuild, 2 without), range(1):
// segments, range(2): 0 runs mode 1 under BRIM_BEVEL_NO_SNAP.
void Ours_carve(benchmark::State& state) {
  Boxes* b = Make();
  std::vector<int32_t> edges = bevel_bench::Edge_indices(&b->g, b->pairs);
  const IntArray list{edges.data(), edges.size(), edges.size()};
  BevelOptions o{};
  o.width = kWidth;
  o.segments = static_cast<uint32_t>(state.range(1));
  o.profile = 0.5f;
  o.boundary = 1;
  o.clamp = 1;
  o.carve = 1;
  const int32_t mode = static_cast<int32_t>(state.range(0));
  const bool no_snap = state.range(2) == 0;
  if (no_snap) setenv("BRIM_BEVEL_NO_SNAP", "1", 1);
  const int32_t was = Parallel_set_serial(1);
  for (auto _ : state) {
    state.PauseTiming();
    Geometry copy;
    Geometry_init(&copy);
    if (!Geometry_copy(&b->g, &copy)) state.SkipWithError("copy failed");
    state.ResumeTiming();
    const int32_t r = Bevel_run(&copy, &list, &o, nullptr, nullptr, mode, 1.0, nullptr, nullptr);
    benchmark::DoNotOptimize(copy.corner_points.count);
    state.PauseTiming();
    const bool carved = r == kBevelFinished;
    Geometry_free(&copy);
    if (!carved) {
      state.SkipWithError("the carve did not commit");
      break;
    }
    state.ResumeTiming();
  }
  Parallel_set_serial(was);
  if (no_snap) unsetenv("BRIM_BEVEL_NO_SNAP");
  state.counters["edges"] = static_cast<double>(edges.size());
  state.counters["threads"] = 1;
}
BENCHMARK(Ours_carve)
    ->Name("Ours/carve")
    ->ArgNames({"mode", "segments", "snap"})
    ->Args({1, 1, 1})
    ->Args({1, 1, 0})
    ->Args({2, 1, 1})
    ->Args({1, 3, 1})
    ->Args({1, 3, 0})
    ->Args({2, 3, 1})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(1);

// The timed cases (mode, segments, snap), each on one thread and on the pool.
int Digest() {
  Boxes* b = Make();
  std::vector<int32_t> edges = bevel_bench::Edge_indices(&b->g, b->pairs);
  const IntArray list{edges.data(), edges.size(), edges.size()};
  const int32_t cases[][3] = {{1, 1, 1}, {1, 1, 0}, {2, 1, 1}, {1, 3, 1}, {1, 3, 0}, {2, 3, 1}};
  for (const auto& k : cases) {
    for (int32_t serial : {1, 0}) {
      BevelOptions o{};
      o.width = kWidth;
      o.segments = static_cast<uint32_t>(k[1]);
      o.profile = 0.5f;
      o.boundary = 1;
      o.clamp = 1;
      o.carve = 1;
      if (!k[2]) setenv("BRIM_BEVEL_NO_SNAP", "1", 1);
      char label[48];
      std::snprintf(label, sizeof label, "mode:%d/segments:%d/snap:%d", k[0], k[1], k[2]);
      const bool made = bevel_bench::Print_case_digest(&b->g, &list, o, k[0], serial, label);
      unsetenv("BRIM_BEVEL_NO_SNAP");
      if (!made) return 1;
    }
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    if (std::strncmp(argv[i], "--dump=", 7) == 0) return Dump(argv[i] + 7);
    if (std::strcmp(argv[i], "--digest") == 0) return Digest();
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
