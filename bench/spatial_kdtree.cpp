// k-d tree build and queries: ours beside nanoflann (Debian's
// libnanoflann-dev), on the same uniform point set, leaf size 16 for both.
// Ours reads its x, y and z arrays; nanoflann reads the same points as
// packed x, y, z rows through a plain indexed adaptor, its usual feed.
//
// Every query row hands both sides the same queries in the same order:
// either as drawn (random) or sorted along a Morton curve over their box
// (curve). The batches stay below the size at which ours would sort its
// queries itself, so neither side reorders anything; the one row that lets
// ours do so (KNearestOwnOrder) is marked as such.
//
// Each side runs inline (everything on the calling thread) and on the pool:
// ours through its batch call, nanoflann through Parallel_for calling its
// single-query search, grain 8 like ours, so both share the same workers.
// Thread counts: inline = 1, pool = Parallel_thread_count() (printed in
// the context as threads).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <map>
#include <memory>
#include <nanoflann.hpp>
#include <numeric>
#include <random>
#include <vector>

#include "runtime/arrays/arrays.h"
#include "runtime/parallel/parallel.h"
#include "spatial/kdtree/kdtree.h"

namespace {

using namespace brim;

struct Cloud {
  std::vector<float> x, y, z;
};

// nanoflann's side reads the points as it is usually fed: one packed x, y, z
// row per point, indexed by dimension.
struct Rows {
  std::vector<std::array<float, 3>> xyz;
  explicit Rows(const Cloud& c) : xyz(c.x.size()) {
    for (size_t i = 0; i < xyz.size(); ++i) xyz[i] = {c.x[i], c.y[i], c.z[i]};
  }
  size_t kdtree_get_point_count() const { return xyz.size(); }
  float kdtree_get_pt(size_t i, size_t d) const { return xyz[i][d]; }
  template <class B>
  bool kdtree_get_bbox(B&) const {
    return false;
  }
};

using PeerTree = nanoflann::KDTreeSingleIndexAdaptor<nanoflann::L2_Simple_Adaptor<float, Rows>, Rows, 3, uint32_t>;

constexpr float kSide = 100.0f;

Cloud MakeCloud(size_t n, uint32_t seed) {
  std::mt19937 g(seed);
  std::uniform_real_distribution<float> d(0.0f, kSide);
  Cloud c;
  c.x.reserve(n);
  c.y.reserve(n);
  c.z.reserve(n);
  for (size_t i = 0; i < n; ++i) {
    c.x.push_back(d(g));
    c.y.push_back(d(g));
    c.z.push_back(d(g));
  }
  return c;
}

// The bench's own curve: 10 bits a side over the query box, bits
// interleaved, ties in drawn order.
uint32_t Spread(uint32_t v) {
  uint32_t k = 0;
  for (uint32_t b = 0; b < 10; ++b) k |= ((v >> b) & 1u) << (3 * b);
  return k;
}
Cloud CurveOrder(const Cloud& c) {
  const size_t n = c.x.size();
  auto cell = [](float v) { return static_cast<uint32_t>(std::clamp(v / kSide, 0.0f, 1.0f) * 1023.0f); };
  std::vector<uint32_t> key(n), order(n);
  for (size_t i = 0; i < n; ++i) key[i] = Spread(cell(c.x[i])) | Spread(cell(c.y[i])) << 1 | Spread(cell(c.z[i])) << 2;
  std::iota(order.begin(), order.end(), 0u);
  std::stable_sort(order.begin(), order.end(), [&](uint32_t a, uint32_t b) { return key[a] < key[b]; });
  Cloud s;
  for (uint32_t i : order) {
    s.x.push_back(c.x[i]);
    s.y.push_back(c.y[i]);
    s.z.push_back(c.z[i]);
  }
  return s;
}

struct Ours {
  VectorArray v;
  explicit Ours(const Cloud& c) {
    VectorArray_init(&v);
    VectorArray_resize(&v, c.x.size());
    for (size_t i = 0; i < c.x.size(); ++i) {
      v.x.data[i] = c.x[i];
      v.y.data[i] = c.y[i];
      v.z.data[i] = c.z[i];
    }
  }
  ~Ours() { VectorArray_free(&v); }
};

struct SerialScope {
  int32_t was;
  explicit SerialScope(bool on) : was(Parallel_set_serial(on ? 1 : 0)) {}
  ~SerialScope() { Parallel_set_serial(was); }
};

void Threads(benchmark::State& state, bool pool) {
  state.counters["threads"] = pool ? static_cast<double>(Parallel_thread_count()) : 1.0;
}

// ------------------------------------------------------------------ build

void BM_Build_Ours(benchmark::State& state) {
  const Cloud c = MakeCloud(state.range(0), 1);
  Ours pts(c);
  SerialScope serial(state.range(1) == 0);
  KdTree t;
  KdTree_init(&t);
  for (auto _ : state) {
    KdTree_build(&t, &pts.v, 16);
    benchmark::DoNotOptimize(t.nodes.count);
  }
  KdTree_free(&t);
  state.SetItemsProcessed(state.iterations() * state.range(0));
  Threads(state, state.range(1) != 0);
}
BENCHMARK(BM_Build_Ours)
    ->ArgsProduct({{100000, 1000000, 10000000}, {0, 1}})
    ->ArgNames({"n", "pool"})
    ->Unit(benchmark::kMillisecond);

// This nanoflann builds on one thread only.
void BM_Build_Nanoflann(benchmark::State& state) {
  const Rows c(MakeCloud(state.range(0), 1));
  for (auto _ : state) {
    PeerTree t(3, c, nanoflann::KDTreeSingleIndexAdaptorParams(16));
    benchmark::DoNotOptimize(&t);
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
  Threads(state, false);
}
BENCHMARK(BM_Build_Nanoflann)->Arg(100000)->Arg(1000000)->Arg(10000000)->ArgName("n")->Unit(benchmark::kMillisecond);

// ------------------------------------------------------------------ queries

constexpr size_t kQueries = 100000;

// Radius giving about 16 points per query at the set's density.
float RadiusFor(size_t points) {
  const double per_unit = static_cast<double>(points) / (kSide * kSide * kSide);
  return static_cast<float>(std::cbrt(16.0 / (per_unit * 4.0 / 3.0 * 3.14159265358979)));
}

// Built trees and query sets, made once per process and shared by the rows.
struct Scene {
  Cloud cloud;
  Rows rows;
  std::unique_ptr<Ours> pts;
  KdTree tree;
  std::unique_ptr<PeerTree> peer;
  Cloud queries[2];  // random, curve
  std::unique_ptr<Ours> query_arrays[2];
  explicit Scene(size_t points) : cloud(MakeCloud(points, 1)), rows(cloud) {
    pts = std::make_unique<Ours>(cloud);
    KdTree_init(&tree);
    KdTree_build(&tree, &pts->v, 16);
    peer = std::make_unique<PeerTree>(3, rows, nanoflann::KDTreeSingleIndexAdaptorParams(16));
    queries[0] = MakeCloud(kQueries, 2);
    queries[1] = CurveOrder(queries[0]);
    for (int o = 0; o < 2; ++o) query_arrays[o] = std::make_unique<Ours>(queries[o]);
  }
  ~Scene() { KdTree_free(&tree); }
};
Scene& SceneFor(size_t points) {
  static std::map<size_t, std::unique_ptr<Scene>> scenes;
  auto& s = scenes[points];
  if (!s) s = std::make_unique<Scene>(points);
  return *s;
}

// Query kinds: k nearest for k = 1, 8, 32, and 0 for the radius search.
void BM_Query_Ours(benchmark::State& state) {
  const size_t points = state.range(0);
  const uint32_t k = static_cast<uint32_t>(state.range(1));
  const int order = static_cast<int>(state.range(2));
  const bool pool = state.range(3) != 0;
  Scene& s = SceneFor(points);
  const VectorArray* q = &s.query_arrays[order]->v;
  FloatArray radius;
  PodArray_init(AsPod(&radius));
  FloatArray_fill(&radius, 1, RadiusFor(points));
  SerialScope serial(!pool);
  uint64_t found = 0;
  for (auto _ : state) {
    if (k == 0) {
      KdRadiusResult r;
      KdRadiusResult_init(&r);
      KdTree_radius_each(&s.tree, q, &radius, 1, &r);
      found = r.indices.count;
      KdRadiusResult_free(&r);
    } else {
      KdNeighbors r;
      KdNeighbors_init(&r);
      KdTree_k_nearest_each(&s.tree, q, k, nullptr, 1, &r);
      benchmark::DoNotOptimize(r.indices.data);
      KdNeighbors_free(&r);
    }
  }
  PodArray_free(AsPod(&radius));
  state.SetItemsProcessed(state.iterations() * kQueries);
  if (k == 0) state.counters["hits_per_query"] = static_cast<double>(found) / kQueries;
  Threads(state, pool);
}

// nanoflann's hits per query go to a vector per thread, reused, unsorted;
// it writes no result table, which only favours it.
void BM_Query_Nanoflann(benchmark::State& state) {
  const size_t points = state.range(0);
  const uint32_t k = static_cast<uint32_t>(state.range(1));
  const int order = static_cast<int>(state.range(2));
  const bool pool = state.range(3) != 0;
  Scene& s = SceneFor(points);
  const Cloud& q = s.queries[order];
  const PeerTree& t = *s.peer;
  const float r = RadiusFor(points), r2 = r * r;
  const uint32_t width = k ? k : 1;
  std::vector<uint32_t> idx(kQueries * width);
  std::vector<float> d2(kQueries * width);
  std::vector<uint64_t> hits(kQueries);
  std::vector<std::vector<std::pair<uint32_t, float>>> found(std::max<uint32_t>(Parallel_thread_count(), 1));
  const nanoflann::SearchParams unsorted(32, 0.0f, false);
  SerialScope serial(!pool);
  auto run = [&](uint32_t worker, uint64_t lo, uint64_t hi) {
    for (uint64_t i = lo; i < hi; ++i) {
      const float p[3] = {q.x[i], q.y[i], q.z[i]};
      if (k == 0) {
        hits[i] = t.radiusSearch(p, r2, found[worker], unsorted);
      } else {
        t.knnSearch(p, k, &idx[i * k], &d2[i * k]);
      }
    }
  };
  for (auto _ : state) {
    if (pool)
      Parallel_for(0, kQueries, 8, run);
    else
      run(0, 0, kQueries);
    benchmark::DoNotOptimize(idx.data());
    benchmark::DoNotOptimize(hits.data());
  }
  state.SetItemsProcessed(state.iterations() * kQueries);
  if (k == 0) state.counters["hits_per_query"] = std::accumulate(hits.begin(), hits.end(), 0.0) / kQueries;
  Threads(state, pool);
}

void QueryArgs(benchmark::internal::Benchmark* b) {
  b->ArgsProduct({{1000000, 10000000}, {1, 8, 32, 0}, {0, 1}, {0, 1}})
      ->ArgNames({"points", "k", "curve", "pool"})
      ->Unit(benchmark::kMillisecond);
}
BENCHMARK(BM_Query_Ours)->Apply(QueryArgs);
BENCHMARK(BM_Query_Nanoflann)->Apply(QueryArgs);

// Ours as users call it: a batch large enough that it sorts its queries
// itself (the sort is in the time), beside nanoflann in the drawn order.
constexpr size_t kBigBatch = 400000;

void BM_KNearestOwnOrder_Ours(benchmark::State& state) {
  Scene& s = SceneFor(1000000);
  const Cloud q = MakeCloud(kBigBatch, 3);
  Ours queries(q);
  const bool pool = state.range(0) != 0;
  SerialScope serial(!pool);
  for (auto _ : state) {
    KdNeighbors r;
    KdNeighbors_init(&r);
    KdTree_k_nearest_each(&s.tree, &queries.v, 8, nullptr, 1, &r);
    benchmark::DoNotOptimize(r.indices.data);
    KdNeighbors_free(&r);
  }
  state.SetItemsProcessed(state.iterations() * kBigBatch);
  Threads(state, pool);
}
BENCHMARK(BM_KNearestOwnOrder_Ours)->Arg(0)->Arg(1)->ArgName("pool")->Unit(benchmark::kMillisecond);

void BM_KNearestOwnOrder_Nanoflann(benchmark::State& state) {
  Scene& s = SceneFor(1000000);
  const Cloud q = MakeCloud(kBigBatch, 3);
  const bool pool = state.range(0) != 0;
  std::vector<uint32_t> idx(kBigBatch * 8);
  std::vector<float> d2(kBigBatch * 8);
  SerialScope serial(!pool);
  auto run = [&](uint32_t, uint64_t lo, uint64_t hi) {
    for (uint64_t i = lo; i < hi; ++i) {
      const float p[3] = {q.x[i], q.y[i], q.z[i]};
      s.peer->knnSearch(p, 8, &idx[i * 8], &d2[i * 8]);
    }
  };
  for (auto _ : state) {
    if (pool)
      Parallel_for(0, kBigBatch, 8, run);
    else
      run(0, 0, kBigBatch);
    benchmark::DoNotOptimize(idx.data());
  }
  state.SetItemsProcessed(state.iterations() * kBigBatch);
  Threads(state, pool);
}
BENCHMARK(BM_KNearestOwnOrder_Nanoflann)->Arg(0)->Arg(1)->ArgName("pool")->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
