// k-d tree build and nearest-point queries: ours beside nanoflann (Debian's
// libnanoflann-dev, single-threaded), on the same uniform point set, leaf
// size 16 for both. Ours runs twice: inline (every loop on the calling
// thread, the like-for-like comparison) and on the pool.
#include <benchmark/benchmark.h>

#include <nanoflann.hpp>
#include <random>
#include <vector>

#include "runtime/arrays/arrays.h"
#include "runtime/parallel/parallel.h"
#include "spatial/kdtree/kdtree.h"

namespace {

using namespace brim;

struct Cloud {
  std::vector<float> x, y, z;
  size_t kdtree_get_point_count() const { return x.size(); }
  float kdtree_get_pt(size_t i, size_t d) const { return d == 0 ? x[i] : d == 1 ? y[i] : z[i]; }
  template <class B>
  bool kdtree_get_bbox(B&) const {
    return false;
  }
};

using PeerTree = nanoflann::KDTreeSingleIndexAdaptor<nanoflann::L2_Simple_Adaptor<float, Cloud>, Cloud, 3, uint32_t>;

Cloud MakeCloud(size_t n, uint32_t seed) {
  std::mt19937 g(seed);
  std::uniform_real_distribution<float> d(0.0f, 100.0f);
  Cloud c;
  for (size_t i = 0; i < n; ++i) {
    c.x.push_back(d(g));
    c.y.push_back(d(g));
    c.z.push_back(d(g));
  }
  return c;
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
}
BENCHMARK(BM_Build_Ours)
    ->ArgsProduct({{100000, 1000000}, {0, 1}})
    ->ArgNames({"n", "pool"})
    ->Unit(benchmark::kMillisecond);

void BM_Build_Nanoflann(benchmark::State& state) {
  const Cloud c = MakeCloud(state.range(0), 1);
  for (auto _ : state) {
    PeerTree t(3, c, nanoflann::KDTreeSingleIndexAdaptorParams(16));
    benchmark::DoNotOptimize(&t);
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_Build_Nanoflann)->Arg(100000)->Arg(1000000)->ArgName("n")->Unit(benchmark::kMillisecond);

constexpr size_t kPoints = 1000000;
constexpr size_t kQueries = 200000;

void BM_Nearest_Ours(benchmark::State& state) {
  const Cloud c = MakeCloud(kPoints, 1), q = MakeCloud(kQueries, 2);
  Ours pts(c), queries(q);
  KdTree t;
  KdTree_init(&t);
  KdTree_build(&t, &pts.v, 16);
  SerialScope serial(state.range(0) == 0);
  for (auto _ : state) {
    KdNeighbors r;
    KdNeighbors_init(&r);
    KdTree_nearest_each(&t, &queries.v, nullptr, 1, &r);
    benchmark::DoNotOptimize(r.indices.data);
    KdNeighbors_free(&r);
  }
  KdTree_free(&t);
  state.SetItemsProcessed(state.iterations() * kQueries);
}
BENCHMARK(BM_Nearest_Ours)->Arg(0)->Arg(1)->ArgName("pool")->Unit(benchmark::kMillisecond);

void BM_Nearest_Nanoflann(benchmark::State& state) {
  const Cloud c = MakeCloud(kPoints, 1), q = MakeCloud(kQueries, 2);
  PeerTree t(3, c, nanoflann::KDTreeSingleIndexAdaptorParams(16));
  std::vector<uint32_t> idx(kQueries);
  std::vector<float> d2(kQueries);
  for (auto _ : state) {
    for (size_t i = 0; i < kQueries; ++i) {
      const float p[3] = {q.x[i], q.y[i], q.z[i]};
      t.knnSearch(p, 1, &idx[i], &d2[i]);
    }
    benchmark::DoNotOptimize(idx.data());
  }
  state.SetItemsProcessed(state.iterations() * kQueries);
}
BENCHMARK(BM_Nearest_Nanoflann)->Unit(benchmark::kMillisecond);

void BM_KNearest8_Ours(benchmark::State& state) {
  const Cloud c = MakeCloud(kPoints, 1), q = MakeCloud(kQueries, 2);
  Ours pts(c), queries(q);
  KdTree t;
  KdTree_init(&t);
  KdTree_build(&t, &pts.v, 16);
  SerialScope serial(state.range(0) == 0);
  for (auto _ : state) {
    KdNeighbors r;
    KdNeighbors_init(&r);
    KdTree_k_nearest_each(&t, &queries.v, 8, nullptr, 1, &r);
    benchmark::DoNotOptimize(r.indices.data);
    KdNeighbors_free(&r);
  }
  KdTree_free(&t);
  state.SetItemsProcessed(state.iterations() * kQueries);
}
BENCHMARK(BM_KNearest8_Ours)->Arg(0)->Arg(1)->ArgName("pool")->Unit(benchmark::kMillisecond);

void BM_KNearest8_Nanoflann(benchmark::State& state) {
  const Cloud c = MakeCloud(kPoints, 1), q = MakeCloud(kQueries, 2);
  PeerTree t(3, c, nanoflann::KDTreeSingleIndexAdaptorParams(16));
  std::vector<uint32_t> idx(kQueries * 8);
  std::vector<float> d2(kQueries * 8);
  for (auto _ : state) {
    for (size_t i = 0; i < kQueries; ++i) {
      const float p[3] = {q.x[i], q.y[i], q.z[i]};
      t.knnSearch(p, 8, &idx[i * 8], &d2[i * 8]);
    }
    benchmark::DoNotOptimize(idx.data());
  }
  state.SetItemsProcessed(state.iterations() * kQueries);
}
BENCHMARK(BM_KNearest8_Nanoflann)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
