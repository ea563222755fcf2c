// Blue-noise samples on a 1M-triangle icosphere: noisepoints (grid
// elimination over darts) beside Open3D's SamplePointsPoissonDisk (sample
// elimination over 5x uniform points), both at about 100k samples, once
// with both on one thread (TBB and OpenMP capped at one) and once with both
// at 15 threads; the table at the end gives Open3D's time over ours at each
// count. Each row reports its samples, relative radius (the smallest
// nearest-neighbour distance over the densest packing's spacing, higher is
// better) and gap99 (the 99th percentile of the distance from uniform probe
// points to the nearest sample, in units of sqrt(area / samples), lower is
// better).
//
// noisepoints rows: warm (the seed's table of random numbers kept from the
// call before), cold (a new seed every call, so the table is drawn again),
// and prepare+cold (the area tables built too, as a new mesh would need).
#include <benchmark/benchmark.h>
#include <omp.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include <open3d/geometry/KDTreeFlann.h>
#include <open3d/geometry/PointCloud.h>
#include <open3d/geometry/TriangleMesh.h>
#include <open3d/utility/Random.h>

#include "area_table.h"
#include "noisepoints.h"
#include "parallel_patterns/parallel_patterns.h"
#include "ratio_report.h"

namespace {

// Times two surface samplers on one shared sphere and scores the last point set each run produced.
// scene() builds the mesh, the area tables, the probe points and a tuned radius on its first call,
// before any thread cap or timing loop begins. Each benchmark then caps the threads, loops over
// its sampler and passes the final points to report(), which works after the loop and so costs no
// measured time. The area tables in the shared Scene are rebuilt by one of the benchmarks, so a
// mesh record has to be taken after the rebuild.
constexpr int kThreads = 15;
constexpr size_t kSamples = 100000;
constexpr int kTrials = 4;

struct Scene {
  // Positions are held per vertex but normals per triangle corner, so nx, ny and nz are as long as
  // indices, not as long as x.
  std::vector<float> x, y, z, nx, ny, nz;
  IntVector indices;
  // Stays empty; record() still passes its address.
  FloatVector no_weights;
  AreaTableVector area_table;
  IntVector slot_triangle;
  float total_area = 0.0f;
  float lo[3], hi[3];
  float radius = 0.0f;  // tuned so our sampler gives about kSamples
  std::shared_ptr<open3d::geometry::TriangleMesh> mesh;
  std::shared_ptr<open3d::geometry::PointCloud> probes;

  // The record borrows pointers into this Scene, while the total area and bounds are copied. It
  // must not outlive the Scene, and one taken before prepare() keeps the old total area.
  TriangleData record() const {
    TriangleData d{};
    d.x = x.data();
    d.y = y.data();
    d.z = z.data();
    d.nx = nx.data();
    d.ny = ny.data();
    d.nz = nz.data();
    d.vertex_count = static_cast<int64_t>(x.size());
    d.weights = &no_weights;
    d.indices = &indices;
    for (int a = 0; a < 3; ++a) {
      d.bounds_min[a] = lo[a];
      d.bounds_max[a] = hi[a];
    }
    d.triangle_count = static_cast<int32_t>(indices.size() / 3);
    d.total_area = total_area;
    d.area_table = &area_table;
    d.slot_triangle = &slot_triangle;
    return d;
  }

  // Needs the positions and indices in place, so build_icosphere comes first. It may be called
  // again: areas are computed afresh and both tables are handed over for rebuilding.
  void prepare() {
    const int64_t T = static_cast<int64_t>(indices.size() / 3);
    FloatVector areas;
    areas.resize(static_cast<uint64_t>(T));
    noisepoints::triangle_areas(x.data(), y.data(), z.data(), indices.data(), T, areas.data());
    total_area = noisepoints::build_area_table(areas.data(), T, area_table, slot_triangle);
  }
};

QueryData query(float radius, int32_t seed) {
  QueryData q{};
  q.limit = 100000000;
  q.radius = radius;
  q.max_radius = 1.0f;
  q.threshold = 1e-6f;
  q.max_trials = kTrials;
  q.seed = seed;
  return q;
}

// A geodesic sphere: each icosahedron face cut into f x f triangles, points
// pushed onto the unit sphere, shared points merged.
void build_icosphere(Scene& s, int f) {
  const double g = (1.0 + std::sqrt(5.0)) / 2.0;
  const double V[12][3] = {{-1, g, 0}, {1, g, 0}, {-1, -g, 0}, {1, -g, 0}, {0, -1, g}, {0, 1, g},
                           {0, -1, -g}, {0, 1, -g}, {g, 0, -1}, {g, 0, 1}, {-g, 0, -1}, {-g, 0, 1}};
  const int F[20][3] = {{0, 11, 5}, {0, 5, 1},  {0, 1, 7},   {0, 7, 10}, {0, 10, 11}, {1, 5, 9}, {5, 11, 4},
                        {11, 10, 2}, {10, 7, 6}, {7, 1, 8},   {3, 9, 4},  {3, 4, 2},   {3, 2, 6}, {3, 6, 8},
                        {3, 8, 9},  {4, 9, 5},  {2, 4, 11},  {6, 2, 10}, {8, 6, 7},   {9, 8, 1}};
  struct KeyHash {
    size_t operator()(const std::array<int64_t, 3>& k) const {
      return std::hash<int64_t>()(k[0] * 73856093 ^ k[1] * 19349663 ^ k[2] * 83492791);
    }
  };
  std::unordered_map<std::array<int64_t, 3>, int32_t, KeyHash> seen;
  auto point = [&](const double* a, const double* b, const double* c, int i, int j) {
    double p[3];
    // Interpolates on the flat face, with i steps towards b and j towards c; i = j = 0 gives a
    // itself. The division by the length below then moves the point onto the unit sphere, which
    // also takes care of the corners in V not being unit vectors.
    for (int k = 0; k < 3; ++k) p[k] = a[k] + (b[k] - a[k]) * i / f + (c[k] - a[k]) * j / f;
    const double len = std::sqrt(p[0] * p[0] + p[1] * p[1] + p[2] * p[2]);
    for (double& v : p) v /= len;
    // Neighbouring faces compute the points of their common edge from different corners, so the
    // last bits can differ. Rounding to 1e-7 brings such copies to one key, while true neighbours
    // at f = 224 lie thousands of key steps apart.
    const std::array<int64_t, 3> key{std::llround(p[0] * 1e7), std::llround(p[1] * 1e7), std::llround(p[2] * 1e7)};
    // The size is read before the push below, so it is the index the new vertex will get. For a
    // known key emplace changes nothing and the stored index is returned.
    auto [it, fresh] = seen.emplace(key, static_cast<int32_t>(s.x.size()));
    if (fresh) {
      s.x.push_back(static_cast<float>(p[0]));
      s.y.push_back(static_cast<float>(p[1]));
      s.z.push_back(static_cast<float>(p[2]));
    }
    return it->second;
  };
  for (const auto& face : F) {
    const double *a = V[face[0]], *b = V[face[1]], *c = V[face[2]];
    // A square table of which the half with i + j <= f is filled; the rest keeps -1 and is not
    // read by the loops below.
    std::vector<int32_t> id((f + 1) * (f + 1), -1);
    for (int i = 0; i <= f; ++i)
      for (int j = 0; i + j <= f; ++j) id[i * (f + 1) + j] = point(a, b, c, i, j);
    auto at = [&](int i, int j) { return id[i * (f + 1) + j]; };
    for (int i = 0; i < f; ++i)
      for (int j = 0; i + j < f; ++j) {
        for (int32_t v : {at(i, j), at(i + 1, j), at(i, j + 1)}) s.indices.push_back(v);
        // Each grid cell gives a second triangle except along the far edge of the face, where it
        // would stick out. With f = 2 that makes 3 + 1 = 4 triangles, in general f * f. Both kinds
        // keep the winding of the face.
        if (i + j < f - 1)
          for (int32_t v : {at(i + 1, j), at(i + 1, j + 1), at(i, j + 1)}) s.indices.push_back(v);
      }
  }
  // On a unit sphere centred at the origin a vertex's normal equals its position, so each corner
  // copies the coordinates of its vertex.
  for (uint64_t c = 0; c < s.indices.size(); ++c) {
    const int32_t v = s.indices[c];
    s.nx.push_back(s.x[v]);
    s.ny.push_back(s.y[v]);
    s.nz.push_back(s.z[v]);
  }
  for (int a = 0; a < 3; ++a) {
    const std::vector<float>& c = a == 0 ? s.x : (a == 1 ? s.y : s.z);
    s.lo[a] = *std::min_element(c.begin(), c.end());
    s.hi[a] = *std::max_element(c.begin(), c.end());
  }
}

Scene& scene() {
  static Scene* s = [] {
    auto* sc = new Scene;
    // 224 cuts per edge give 20 * 224 * 224 = 1003520 triangles.
    build_icosphere(*sc, 224);
    sc->prepare();
    sc->mesh = std::make_shared<open3d::geometry::TriangleMesh>();
    for (size_t i = 0; i < sc->x.size(); ++i) {
      sc->mesh->vertices_.emplace_back(sc->x[i], sc->y[i], sc->z[i]);
      sc->mesh->vertex_normals_.emplace_back(sc->x[i], sc->y[i], sc->z[i]);
    }
    for (uint64_t t = 0; t < sc->indices.size() / 3; ++t)
      sc->mesh->triangles_.emplace_back(sc->indices[3 * t], sc->indices[3 * t + 1], sc->indices[3 * t + 2]);
    // Seeds Open3D's global generator, so that the probe points drawn next do not depend on a
    // random start.
    open3d::utility::random::Seed(5);
    sc->probes = sc->mesh->SamplePointsUniformly(200000);
    // The radius that gives about kSamples samples at kTrials trials.
    float lo = 0.001f, hi = 0.05f;
    // Bisection on the radius: a larger radius leaves fewer samples, so too many samples raise lo
    // and too few lower hi. The search stops early once the count is from 100000 up to 100499, and
    // after 40 halvings at the latest.
    for (int it = 0; it < 40; ++it) {
      const float mid = 0.5f * (lo + hi);
      const size_t n = calc_noisepoints_samples(sc->record(), query(mid, 1), false).positions.size();
      if (n > kSamples)
        lo = mid;
      else
        hi = mid;
      // Tested after the bounds have moved, so a count slightly above the target has already
      // stored its radius in lo, the value kept below.
      if (n >= kSamples && n < kSamples + kSamples / 200) break;
    }
    sc->radius = lo;
    return sc;
  }();
  return *s;
}

// The TBB cap lasts as long as this object, so it has to stay alive through the timing loop. The
// OpenMP setting is not undone by a destructor; it holds until the next Threads object sets
// another.
struct Threads {
  explicit Threads(int n) : cap(size_t(n)) { omp_set_num_threads(n); }
  brim::pp::ScopedMaxConcurrency cap;
};

void report(benchmark::State& state, const std::vector<Eigen::Vector3d>& pts, int threads) {
  const Scene& s = scene();
  open3d::geometry::PointCloud cloud;
  cloud.points_ = pts;
  open3d::geometry::KDTreeFlann tree(cloud);
  double dmin = INFINITY;
  std::vector<int> idx;
  std::vector<double> d2;
  for (const auto& p : pts) {
    // Each point is in the tree itself and comes back at distance 0, so two neighbours are asked
    // for and the second is the real one. Distances are squared; two coinciding samples would make
    // the minimum 0.
    tree.SearchKNN(p, 2, idx, d2);
    if (d2.size() == 2) dmin = std::min(dmin, d2[1]);
  }
  const double n = static_cast<double>(pts.size());
  const double area = s.total_area;
  std::vector<double> gaps;
  for (const auto& p : s.probes->points_) {
    tree.SearchKNN(p, 1, idx, d2);
    gaps.push_back(std::sqrt(d2[0]));
  }
  // Puts just the wanted element in its sorted place, which is cheaper than a full sort. For
  // 200000 probes that is index 198000, read again below.
  std::nth_element(gaps.begin(), gaps.begin() + gaps.size() * 99 / 100, gaps.end());
  state.counters["samples"] = n;
  // The divisor is the spacing of a hexagonal packing of n points on this area. With an area near
  // 12.57 and n = 100000 it is about 0.01205, so a smallest distance of 0.009 scores about 0.75.
  state.counters["rel_radius"] = std::sqrt(dmin) / std::sqrt(2.0 * area / (std::sqrt(3.0) * n));
  state.counters["gap99"] = gaps[gaps.size() * 99 / 100] / std::sqrt(area / n);
  state.counters["threads"] = threads;
}

std::vector<Eigen::Vector3d> points_of(const FinalSamples& f) {
  std::vector<Eigen::Vector3d> pts;
  for (const Vec3f& p : f.positions) pts.emplace_back(p[0], p[1], p[2]);
  return pts;
}

void BM_Noisepoints_warm(benchmark::State& state, int n) {
  Scene& s = scene();
  Threads threads(n);
  const TriangleData mesh = s.record();
  // This untimed call uses the same seed and radius as the loop, so the first timed iteration is
  // already a warm one.
  FinalSamples out = calc_noisepoints_samples(mesh, query(s.radius, 1), false);
  for (auto _ : state) {
    out = calc_noisepoints_samples(mesh, query(s.radius, 1), false);
    benchmark::DoNotOptimize(out.positions.data());
  }
  report(state, points_of(out), n);
}

void BM_Noisepoints_cold(benchmark::State& state, int n) {
  Scene& s = scene();
  Threads threads(n);
  const TriangleData mesh = s.record();
  FinalSamples out;
  int32_t seed = 100;
  for (auto _ : state) {
    // The seed is raised before use, so the first iteration runs with 101 and no two iterations of
    // a loop share a seed.
    out = calc_noisepoints_samples(mesh, query(s.radius, ++seed), false);
    benchmark::DoNotOptimize(out.positions.data());
  }
  report(state, points_of(out), n);
}

void BM_Noisepoints_prepare_and_cold(benchmark::State& state, int n) {
  Scene& s = scene();
  Threads threads(n);
  FinalSamples out;
  int32_t seed = 1000;
  for (auto _ : state) {
    s.prepare();
    // The record is made inside the loop because prepare() has just replaced the total area it
    // copies.
    out = calc_noisepoints_samples(s.record(), query(s.radius, ++seed), false);
    benchmark::DoNotOptimize(out.positions.data());
  }
  report(state, points_of(out), n);
}

void BM_Open3D_SamplePointsPoissonDisk(benchmark::State& state, int n) {
  Scene& s = scene();
  Threads threads(n);
  std::shared_ptr<open3d::geometry::PointCloud> out;
  for (auto _ : state) {
    out = s.mesh->SamplePointsPoissonDisk(kSamples);
    benchmark::DoNotOptimize(out.get());
  }
  report(state, out->points_, n);
}

// No iteration count is fixed here, so the library picks it and the names end in /real_time with
// no iterations part. main builds its strings to match.
void Args(benchmark::internal::Benchmark* b) { b->Unit(benchmark::kMillisecond)->UseRealTime(); }

BENCHMARK_CAPTURE(BM_Noisepoints_warm, 1thread, 1)->Apply(Args);
BENCHMARK_CAPTURE(BM_Noisepoints_cold, 1thread, 1)->Apply(Args);
BENCHMARK_CAPTURE(BM_Noisepoints_prepare_and_cold, 1thread, 1)->Apply(Args);
BENCHMARK_CAPTURE(BM_Open3D_SamplePointsPoissonDisk, 1thread, 1)->Apply(Args);
BENCHMARK_CAPTURE(BM_Noisepoints_warm, 15threads, kThreads)->Apply(Args);
BENCHMARK_CAPTURE(BM_Noisepoints_cold, 15threads, kThreads)->Apply(Args);
BENCHMARK_CAPTURE(BM_Noisepoints_prepare_and_cold, 15threads, kThreads)->Apply(Args);
BENCHMARK_CAPTURE(BM_Open3D_SamplePointsPoissonDisk, 15threads, kThreads)->Apply(Args);

}  // namespace

int main(int argc, char** argv) {
  const std::string rt = "/real_time";
  std::vector<bench_ratio::Ratio> rows;
  // These must equal the case names given to BENCHMARK_CAPTURE; the 15 in the second is plain text
  // and does not follow kThreads.
  for (const char* t : {"1thread", "15threads"}) {
    const std::string peer = std::string("BM_Open3D_SamplePointsPoissonDisk/") + t + rt;
    for (const char* row : {"warm", "cold", "prepare_and_cold"}) {
      rows.push_back({std::string("Open3D over noisepoints ") + row + ", " + t,
                      std::string("BM_Noisepoints_") + row + "/" + t + rt, peer, false});
    }
  }
  return bench_ratio::RatioMain(argc, argv, rows);
}
