// Triangulating a mesh of one million n-gons with the exact method (2), side
// by side with Blender's bmesh triangulate (Beauty for quads and n-gons) run
// headless on the same mesh, timing only the triangulate call there.
//
// The mesh: a 1000 x 1000 grid of cells, each an octagon through its four
// corners and the midpoints of its sides. Midpoints are pushed sideways by
// up to a quarter cell, so a cell is concave wherever its neighbour is
// convex, and every point gets a small height, so faces are not planar.
//
// Blender runs once (bench/triangulate_peer_blender.py) with as many timed
// calls as this run's repetitions; each repetition of BM_Blender reports
// the next of its times. Blender's operator runs on one thread. When
// Blender is missing or fails, its rows are skipped with the reason.
//
// Usage: bench_geometry_triangulate [--benchmark_repetitions=5 ...]
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "geometry/record/geometry.h"
#include "geometry/triangulate/triangulate.h"
#include "ratio_report.h"
#include "runtime/hash/hash.h"
#include "runtime/parallel/parallel.h"

using namespace brim;

namespace {

constexpr uint32_t kCells = 1000;

struct NgonMesh {
  Geometry g;
  NgonMesh() {
    Geometry_init(&g);
    const uint32_t n = kCells, side = 2 * n + 1;
    uint64_t seed = 20;
    auto jitter = [&](float scale) {
      return (static_cast<float>(SplitMix64_next(&seed) >> 40) * (1.0f / 16777216.0f) - 0.5f) * scale;
    };
    // Points on a (2n + 1)^2 lattice of half cells; cell corners sit at
    // even coordinates, side midpoints at one odd and one even.
    VectorArray_resize(&g.positions, uint64_t{side} * side);
    for (uint32_t y = 0; y < side; ++y) {
      for (uint32_t x = 0; x < side; ++x) {
        float px = 0.5f * x, py = 0.5f * y;
        if ((x & 1) != (y & 1)) {
          // A midpoint slides across its side.
          if (x & 1) py += jitter(0.5f);
          else px += jitter(0.5f);
        }
        VectorArray_set(&g.positions, uint64_t{y} * side + x, Vec3{px, py, jitter(0.05f)});
      }
    }
    auto id = [&](uint32_t x, uint32_t y) { return static_cast<int32_t>(y * side + x); };
    PodArray_resize(AsPod(&g.corner_points), 8ull * n * n);
    PodArray_resize(AsPod(&g.face_offsets), uint64_t{n} * n + 1);
    uint64_t c = 0, f = 0;
    g.face_offsets.data[0] = 0;
    for (uint32_t cy = 0; cy < n; ++cy) {
      for (uint32_t cx = 0; cx < n; ++cx) {
        const uint32_t x = 2 * cx, y = 2 * cy;
        const int32_t ring[8] = {id(x, y),         id(x + 1, y),     id(x + 2, y),     id(x + 2, y + 1),
                                 id(x + 2, y + 2), id(x + 1, y + 2), id(x, y + 2),     id(x, y + 1)};
        for (int32_t p : ring) g.corner_points.data[c++] = p;
        g.face_offsets.data[++f] = static_cast<int32_t>(c);
      }
    }
  }
  ~NgonMesh() { Geometry_free(&g); }
};

const Geometry* Input() {
  static NgonMesh* m = new NgonMesh;
  return &m->g;
}

// Writes the mesh for the Blender script: counts (points, faces, corners)
// as u64, then xyz floats, face sizes and corner indices as i32.
bool Write_mesh(const char* path) {
  const Geometry* g = Input();
  FILE* f = std::fopen(path, "wb");
  if (!f) return false;
  const uint64_t counts[3] = {Geometry_point_count(g), Geometry_face_count(g), g->corner_points.count};
  std::fwrite(counts, 8, 3, f);
  std::vector<float> xyz(3 * counts[0]);
  for (uint64_t i = 0; i < counts[0]; ++i) {
    const Vec3 p = VectorArray_get(&g->positions, i);
    xyz[3 * i] = p.x, xyz[3 * i + 1] = p.y, xyz[3 * i + 2] = p.z;
  }
  std::fwrite(xyz.data(), 4, xyz.size(), f);
  std::vector<int32_t> sizes(counts[1]);
  for (uint64_t i = 0; i < counts[1]; ++i) sizes[i] = g->face_offsets.data[i + 1] - g->face_offsets.data[i];
  std::fwrite(sizes.data(), 4, sizes.size(), f);
  std::fwrite(g->corner_points.data, 4, counts[2], f);
  return std::fclose(f) == 0;
}

void BM_Ours(benchmark::State& state) {
  const Geometry* g = Input();
  const int32_t was = Parallel_set_serial(state.range(0) == 0 ? 1 : 0);
  for (auto _ : state) {
    Geometry r;
    Geometry_init(&r);
    if (!MeshOps_triangulate_mesh(g, 2, nullptr, &r) || Geometry_face_count(&r) != 6ull * kCells * kCells) {
      state.SkipWithError("triangulation failed");
    }
    Geometry_free(&r);
  }
  Parallel_set_serial(was);
  state.counters["threads"] = state.range(0) == 0 ? 1.0 : static_cast<double>(Parallel_thread_count());
}

// Blender's times in milliseconds, one per repetition, from one run.
std::vector<double> g_blender_ms;
std::string g_blender_error;

void Run_blender(int calls) {
  const char* mesh = "/tmp/brim_triangulate_ngons.bin";
  if (!Write_mesh(mesh)) {
    g_blender_error = "cannot write the mesh";
    return;
  }
  const std::string cmd = std::string("blender -b --factory-startup --python '") + BRIM_SOURCE_DIR +
                          "/bench/triangulate_peer_blender.py' -- " + mesh + " " + std::to_string(calls) +
                          " 2>/dev/null";
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) {
    g_blender_error = "cannot start blender";
    return;
  }
  char line[4096];
  while (std::fgets(line, sizeof line, p)) {
    double ms = 0;
    long faces = 0;
    if (std::sscanf(line, "blender_triangulate %lf %ld", &ms, &faces) == 2) {
      if (faces != 6l * kCells * kCells) g_blender_error = "blender made " + std::to_string(faces) + " triangles";
      g_blender_ms.push_back(ms);
    }
  }
  pclose(p);
  std::remove(mesh);
  if (g_blender_ms.empty() && g_blender_error.empty()) g_blender_error = "blender printed no timing";
}

void BM_Blender(benchmark::State& state) {
  static size_t next = 0;
  for (auto _ : state) {
    if (!g_blender_error.empty() || next >= g_blender_ms.size()) {
      state.SkipWithError(g_blender_error.empty() ? "no blender timing left" : g_blender_error.c_str());
      break;
    }
    state.SetIterationTime(g_blender_ms[next++] / 1000.0);
  }
  state.counters["threads"] = 1;
}

}  // namespace

int main(int argc, char** argv) {
  int repetitions = 1;
  bool want_blender = true;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a.rfind("--benchmark_repetitions=", 0) == 0) repetitions = std::atoi(a.c_str() + 24);
    if (a.rfind("--benchmark_filter=", 0) == 0) want_blender = a.find("Blender") != std::string::npos;
  }
  if (want_blender) Run_blender(repetitions > 0 ? repetitions : 1);
  benchmark::RegisterBenchmark("BM_Ours", BM_Ours)
      ->ArgName("pool")
      ->Arg(0)
      ->Arg(1)
      ->Unit(benchmark::kMillisecond)
      ->Iterations(1)
      ->UseRealTime();
  benchmark::RegisterBenchmark("BM_Blender", BM_Blender)->Unit(benchmark::kMillisecond)->Iterations(1)->UseManualTime();
  const std::vector<bench_ratio::Ratio> rows = {
      {"blender over ours, 1M octagons, one thread", "BM_Ours/pool:0/iterations:1/real_time",
       "BM_Blender/iterations:1/manual_time", false},
      {"blender over ours, 1M octagons, pool", "BM_Ours/pool:1/iterations:1/real_time",
       "BM_Blender/iterations:1/manual_time", false},
  };
  return bench_ratio::RatioMain(argc, argv, rows);
}
