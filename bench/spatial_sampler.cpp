// The surface sampler end to end: a Geometry sampled through the uncached
// front end (load, areas, maximal path, write-out) at a given minimum
// distance between samples, and the pass on a loaded context in each
// filtering mode. Counters: samples, samples per second, and the smallest
// distance between two samples of the output.
//
// bench/sampler_peers.sh runs the peers on the same meshes with the same
// minimum distance; `--write_meshes=DIR` writes the meshes as ASCII PLY
// (sphere.ply, plane.ply) for them and exits, and `--peer_table` prints one
// line per mesh, distance and thread count (1, then the pool's) with our
// count and the best time of five runs.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "geometry/edit/geometry_edit.h"
#include "geometry/record/geometry.h"
#include "runtime/parallel/parallel.h"
#include "spatial/kdtree/kdtree.h"
#include "spatial/sampler/sampler.h"
#include "spatial/sampler/sampler_pass.h"

namespace {

using namespace brim;

// The maximal path keeps samples 1.1842705 spacings apart; a spacing of
// d / 1.1842705 makes d the minimum distance, as the peers are asked.
constexpr float kMaximalFactor = 1.1842705f;

struct BenchMesh {
  const char* name;
  std::vector<Vec3> points;
  std::vector<int32_t> triangles;
  Geometry g;
  double area = 0;
};

void Finish(BenchMesh& m) {
  VectorArray p;
  VectorArray_init(&p);
  VectorArray_resize(&p, m.points.size());
  for (size_t i = 0; i < m.points.size(); ++i) VectorArray_set(&p, i, m.points[i]);
  std::vector<int32_t> list;
  for (size_t t = 0; t < m.triangles.size(); t += 3) {
    list.insert(list.end(), {m.triangles[t], m.triangles[t + 1], m.triangles[t + 2], -1});
  }
  m.g = Geometry_from_polygons(&p, list.data(), list.size());
  VectorArray_free(&p);
  for (size_t t = 0; t < m.triangles.size(); t += 3) {
    const Vec3 a = m.points[m.triangles[t]], b = m.points[m.triangles[t + 1]], c = m.points[m.triangles[t + 2]];
    const double e1[3] = {b.x - a.x, b.y - a.y, b.z - a.z}, e2[3] = {c.x - a.x, c.y - a.y, c.z - a.z};
    const double n[3] = {e1[1] * e2[2] - e1[2] * e2[1], e1[2] * e2[0] - e1[0] * e2[2], e1[0] * e2[1] - e1[1] * e2[0]};
    m.area += 0.5 * std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
  }
}

// Unit sphere, 256 latitude bands x 512 longitudes, triangles only.
BenchMesh& Sphere() {
  static BenchMesh m = [] {
    BenchMesh s;
    s.name = "sphere";
    const uint32_t rings = 256, segments = 512;
    const double pi = 3.14159265358979323846;
    s.points.push_back(Vec3{0, 0, 1});
    for (uint32_t r = 1; r < rings; ++r) {
      for (uint32_t k = 0; k < segments; ++k) {
        const double th = pi * r / rings, ph = 2 * pi * k / segments;
        s.points.push_back(Vec3{static_cast<float>(std::sin(th) * std::cos(ph)),
                                static_cast<float>(std::sin(th) * std::sin(ph)), static_cast<float>(std::cos(th))});
      }
    }
    s.points.push_back(Vec3{0, 0, -1});
    const int32_t south = static_cast<int32_t>(s.points.size() - 1);
    auto at = [&](uint32_t r, uint32_t k) { return static_cast<int32_t>(1 + (r - 1) * segments + k % segments); };
    for (uint32_t k = 0; k < segments; ++k) s.triangles.insert(s.triangles.end(), {0, at(1, k), at(1, k + 1)});
    for (uint32_t r = 1; r + 1 < rings; ++r) {
      for (uint32_t k = 0; k < segments; ++k) {
        s.triangles.insert(s.triangles.end(), {at(r, k), at(r + 1, k), at(r + 1, k + 1)});
        s.triangles.insert(s.triangles.end(), {at(r, k), at(r + 1, k + 1), at(r, k + 1)});
      }
    }
    for (uint32_t k = 0; k < segments; ++k) {
      s.triangles.insert(s.triangles.end(), {at(rings - 1, k), south, at(rings - 1, k + 1)});
    }
    Finish(s);
    return s;
  }();
  return m;
}

// A 10 x 10 square in z = 0 subdivided into 400 x 400 cells of two triangles.
BenchMesh& Plane() {
  static BenchMesh m = [] {
    BenchMesh s;
    s.name = "plane";
    const uint32_t n = 400;
    const float size = 10.0f;
    for (uint32_t j = 0; j <= n; ++j) {
      for (uint32_t i = 0; i <= n; ++i) s.points.push_back(Vec3{size * i / n, size * j / n, 0.0f});
    }
    for (uint32_t j = 0; j < n; ++j) {
      for (uint32_t i = 0; i < n; ++i) {
        const int32_t a = j * (n + 1) + i, b = a + 1, c = a + n + 1, d = c + 1;
        s.triangles.insert(s.triangles.end(), {a, b, d, a, d, c});
      }
    }
    Finish(s);
    return s;
  }();
  return m;
}

BenchMesh& MeshOf(int64_t k) { return k == 0 ? Sphere() : Plane(); }

PoissonSamplerOptions MaximalOptions(float distance, uint32_t seed) {
  PoissonSamplerOptions o;
  PoissonSamplerOptions_init(&o);
  o.radius = distance / kMaximalFactor / 2.0f;
  o.radius_weight = 1.0f;
  o.max_points = 10000000;
  o.seed = seed;
  return o;
}

float MinDistance(const PoissonSamples& s) {
  if (s.count < 2) return INFINITY;
  KdTree t;
  KdTree_init(&t);
  KdTree_build(&t, &s.positions, 16);
  KdNeighbors nb;
  KdNeighbors_init(&nb);
  KdTree_k_nearest_each(&t, &s.positions, 2, nullptr, 1, &nb);
  float best = INFINITY;
  for (uint32_t i = 0; i < s.count; ++i) best = std::fmin(best, nb.distances.data[2 * i + 1]);
  KdNeighbors_free(&nb);
  KdTree_free(&t);
  return best;
}

// Arguments: mesh (0 sphere, 1 plane), minimum distance in 1e-4 units.
void BM_GeometryMaximal(benchmark::State& state) {
  BenchMesh& m = MeshOf(state.range(0));
  const float d = static_cast<float>(state.range(1)) * 1e-4f;
  const PoissonSamplerOptions o = MaximalOptions(d, 1);
  PoissonSamples out;
  PoissonSamples_init(&out);
  for (auto _ : state) {
    PoissonSampler_sample_geometry(&m.g, &o, &out);
    benchmark::DoNotOptimize(out.count);
  }
  state.counters["samples"] = out.count;
  state.counters["samples_per_s"] =
      benchmark::Counter(static_cast<double>(out.count) * state.iterations(), benchmark::Counter::kIsRate);
  state.counters["min_distance"] = MinDistance(out);
  state.SetLabel(m.name);
  PoissonSamples_free(&out);
}
BENCHMARK(BM_GeometryMaximal)
    ->Args({0, 100})
    ->Args({0, 50})
    ->Args({1, 200})
    ->Args({1, 100})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// A context holding the mesh; every call uses a new seed so that no cache
// answers it.
struct Loaded {
  PoissonSamplerContext* ctx;
  explicit Loaded(BenchMesh& m) : ctx(PoissonSamplerContext_create()) {
    PoissonSamplerContext_load_geometry(&m.g, ctx);
  }
  ~Loaded() { PoissonSamplerContext_free(ctx); }
};

// Modes on a loaded context: 0 uniform (maximal path), 1 unweighted darts
// through the block filter, 2 sizes, 3 vertex weights (cell-level filter).
// Arguments: mode, mesh, density x 100.
void BM_ContextPass(benchmark::State& state) {
  BenchMesh& m = MeshOf(state.range(1));
  Loaded l(m);
  PoissonSamplerOptions o;
  PoissonSamplerOptions_init(&o);
  o.density = static_cast<float>(state.range(2)) / 100.0f;
  o.max_points = 10000000;
  FloatArray weights{};
  switch (state.range(0)) {
    case 1:
      o.mode = kPoissonVertexWeights;
      o.weight_strength = 0.0f;
      break;
    case 2:
      o.mode = kPoissonSizes;
      break;
    case 3: {
      o.mode = kPoissonVertexWeights;
      PodArray_resize(AsPod(&weights), m.points.size());
      for (size_t i = 0; i < m.points.size(); ++i) weights.data[i] = 1.0f + 3.0f * (m.points[i].x + 1.0f);
      o.weights = &weights;
      break;
    }
    default:
      break;
  }
  PoissonSamples out;
  PoissonSamples_init(&out);
  uint32_t seed = 1;
  for (auto _ : state) {
    o.seed = seed++;
    PoissonSampler_sample(l.ctx, &o, &out);
    benchmark::DoNotOptimize(out.count);
  }
  state.counters["samples"] = out.count;
  state.counters["samples_per_s"] =
      benchmark::Counter(static_cast<double>(out.count) * state.iterations(), benchmark::Counter::kIsRate);
  static const char* kNames[] = {"uniform", "block filter", "sizes", "weighted"};
  state.SetLabel(std::string(kNames[state.range(0)]) + " " + m.name);
  PoissonSamples_free(&out);
  PodArray_free(AsPod(&weights));
}
BENCHMARK(BM_ContextPass)
    ->Args({0, 0, 60})
    ->Args({1, 0, 60})
    ->Args({2, 0, 60})
    ->Args({3, 0, 60})
    ->Args({1, 1, 70})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

void WritePly(const BenchMesh& m, const std::string& path) {
  FILE* f = std::fopen(path.c_str(), "w");
  if (!f) return;
  std::fprintf(f, "ply\nformat ascii 1.0\nelement vertex %zu\nproperty float x\nproperty float y\nproperty float z\n",
               m.points.size());
  std::fprintf(f, "element face %zu\nproperty list uchar int vertex_indices\nend_header\n", m.triangles.size() / 3);
  for (const Vec3& p : m.points) std::fprintf(f, "%.9g %.9g %.9g\n", p.x, p.y, p.z);
  for (size_t t = 0; t < m.triangles.size(); t += 3) {
    std::fprintf(f, "3 %d %d %d\n", m.triangles[t], m.triangles[t + 1], m.triangles[t + 2]);
  }
  std::fclose(f);
}

// One line per case: mesh, distance, our count, best of five wall times.
// One line per mesh, distance and thread count (the calling thread alone,
// then the pool): "ours MESH D THREADS COUNT BEST_MS MIN_DISTANCE
// CACHED_COUNT CACHED_BEST_MS".
void PeerTable() {
  struct Case {
    int mesh;
    float distance;
  };
  const Case cases[] = {{0, 0.01f}, {0, 0.005f}, {1, 0.02f}, {1, 0.01f}};
  for (const Case& c : cases) {
    for (int32_t serial : {1, 0}) {
      const int32_t was = Parallel_set_serial(serial);
      const uint32_t threads = serial ? 1 : Parallel_thread_count();
      BenchMesh& m = MeshOf(c.mesh);
      const PoissonSamplerOptions o = MaximalOptions(c.distance, 1);
      PoissonSamples out;
      PoissonSamples_init(&out);
      PoissonSampler_sample_geometry(&m.g, &o, &out);  // warm the pool and heap
      double best = 1e30;
      for (int rep = 0; rep < 5; ++rep) {
        const auto t0 = std::chrono::steady_clock::now();
        PoissonSampler_sample_geometry(&m.g, &o, &out);
        const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
        best = std::fmin(best, ms);
      }
      const uint32_t fresh_count = out.count;
      const float fresh_min = MinDistance(out);
      // The cached front end with a new seed per call: the mesh stays loaded,
      // only the sampling runs again.
      PoissonSamplerCache* cache = PoissonSamplerCache_create();
      PoissonSampler_sample_geometry_cached(&m.g, &o, cache, &out);
      double cached = 1e30;
      for (uint32_t seed = 2; seed < 7; ++seed) {
        const PoissonSamplerOptions again = MaximalOptions(c.distance, seed);
        const auto t0 = std::chrono::steady_clock::now();
        PoissonSampler_sample_geometry_cached(&m.g, &again, cache, &out);
        const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
        cached = std::fmin(cached, ms);
      }
      PoissonSamplerCache_free(cache);
      std::printf("ours %s %.4f %u %u %.3f %.6f %u %.3f\n", m.name, c.distance, threads, fresh_count, best, fresh_min,
                  out.count, cached);
      std::fflush(stdout);
      if (std::getenv("BRIM_BENCH_PROFILE")) {
        char text[8192];
        PoissonSamplerProfile_format(text, sizeof(text));
        std::printf("%s", text);
      }
      PoissonSamples_free(&out);
      Parallel_set_serial(was);
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    if (std::strncmp(argv[i], "--write_meshes=", 15) == 0) {
      const std::string dir = argv[i] + 15;
      WritePly(Sphere(), dir + "/sphere.ply");
      WritePly(Plane(), dir + "/plane.ply");
      return 0;
    }
    if (std::strcmp(argv[i], "--peer_table") == 0) {
      PeerTable();
      return 0;
    }
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
