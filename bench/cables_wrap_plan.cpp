// The wrap line's plan:
//   Plan_pool / Plan_serial: planning, densifying and the working grid
//     (CableWrap_run_prepare) on 2000 bundles of six 10 m hosts, about
//     20000 jobs, on the pool against the serial switch (same jobs; `jobs`
//     counts them, `threads` the pool's threads);
//   Ours_grid_query / Nanoflann_grid_query, along:0|1: 1,000,000 per-curve
//     nearest queries near the same hosts, in random bundles or bundle by
//     bundle along the hosts, on one thread: CableWrapGrid_query
//     against nanoflann's k-d tree radius search over points spaced half a
//     cell along the hosts, reduced to the nearest point per curve
//     (`found_per_query` on both sides).
#include <benchmark/benchmark.h>

#include <nanoflann.hpp>

#include <cmath>
#include <cstdint>
#include <vector>

#include "cables/wrap_plan/cable_wrap_plan.h"
#include "runtime/parallel/parallel.h"

namespace {

using namespace brim;

constexpr int kBundles = 2000;
constexpr int kPerBundle = 6;
constexpr int kPoints = 21;  // 0.5 m apart
constexpr uint32_t kQueries = 1000000;

float Uniform(uint64_t* s, float lo, float hi) {
  *s = *s * 6364136223846793005ull + 1442695040888963407ull;
  return lo + (hi - lo) * float(double(*s >> 11) / 9007199254740992.0);
}

// Bundles on a 45 x 45 lattice 1 m apart; hosts 0.03 apart in a 2 x 3 block.
void Fill(Curves* c) {
  Curves_init(c);
  for (int b = 0; b < kBundles; ++b) {
    const float bx = float(b % 45), bz = float(b / 45);
    for (int h = 0; h < kPerBundle; ++h) {
      for (int i = 0; i < kPoints; ++i) {
        (void)VectorArray_push(&c->positions, Vec3{0.5f * float(i), bx + 0.03f * float(h % 3), bz + 0.03f * float(h / 3)});
        (void)FloatArray_push(&c->radius, 0.01f);
      }
      (void)IntArray_push(&c->offsets, int32_t(c->positions.count));
      (void)IntArray_push(&c->closed, 0);
    }
  }
  (void)CableBuilder_cable_attrs_ensure(c);
}

CableWrapOptions Options() {
  CableWrapOptions o;
  CableWrap_settings_init(&o);
  o.spacing = 1.2f;
  return o;
}

void Plan(benchmark::State& state, int serial) {
  const CableWrapOptions o = Options();
  uint64_t jobs = 0;
  for (auto _ : state) {
    state.PauseTiming();
    Curves c;
    Fill(&c);
    const int32_t before = Parallel_set_serial(serial);
    state.ResumeTiming();
    CableWrapRun run;
    const int got = CableWrap_run_prepare(&run, &c, &o, nullptr);
    state.PauseTiming();
    Parallel_set_serial(before);
    if (got != kCableWrapRunReady) state.SkipWithError("the plan failed");
    jobs = run.jobs.count;
    CableWrap_run_free(&run);
    Curves_free(&c);
    state.ResumeTiming();
  }
  state.counters["jobs"] = double(jobs);
  state.counters["threads"] = serial ? 1 : Parallel_thread_count();
}
void Plan_pool(benchmark::State& state) { Plan(state, 0); }
void Plan_serial(benchmark::State& state) { Plan(state, 1); }
BENCHMARK(Plan_pool)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(Plan_serial)->Unit(benchmark::kMillisecond)->UseRealTime();

// The hosts with their view, planning grid and query points.
struct Hosts {
  Curves c;
  CableWrapCurves view{};
  CableWrapGrid grid{};
  std::vector<uint32_t> point_curve;
  std::vector<float> q, walk;
  float cell = 0.0f, reach = 0.03f;
  Hosts() {
    Fill(&c);
    (void)CableWrap_curves_init(&view, &c, 2);
    cell = std::fmax(2.0f * view.largest_selected_radius + reach, 0.01f);
    (void)CableWrap_grid_build(&grid, &view, cell, 0.0f, 255);
    point_curve.resize(view.point_count);
    CableWrap_point_curves(&view, point_curve.data());
    uint64_t seed = 7;
    q.resize(3 * uint64_t(kQueries));
    walk.resize(3 * uint64_t(kQueries));
    // Random bundles, and the bundles in order walked along their hosts as
    // the placement's queries go; each point jittered round its bundle.
    constexpr uint32_t kPerBundleQueries = kQueries / kBundles;
    for (uint32_t i = 0; i < kQueries; ++i) {
      const int b = int(Uniform(&seed, 0, float(kBundles) - 0.001f));
      q[3 * i] = Uniform(&seed, 0, 10);
      q[3 * i + 1] = float(b % 45) + Uniform(&seed, -0.03f, 0.09f);
      q[3 * i + 2] = float(b / 45) + Uniform(&seed, -0.03f, 0.06f);
      const int w = int(i / kPerBundleQueries);
      walk[3 * i] = 10.0f * (float(i % kPerBundleQueries) + Uniform(&seed, 0, 1)) / float(kPerBundleQueries);
      walk[3 * i + 1] = float(w % 45) + Uniform(&seed, -0.03f, 0.09f);
      walk[3 * i + 2] = float(w / 45) + Uniform(&seed, -0.03f, 0.06f);
    }
  }
  const float* queries(int64_t along) const { return along ? walk.data() : q.data(); }
};

Hosts* The_hosts() {
  static Hosts* h = new Hosts;
  return h;
}

void Ours_grid_query(benchmark::State& state) {
  Hosts* h = The_hosts();
  CableWrapScratch s;
  (void)CableWrap_scratch_init(&s, h->view.curve_count);
  uint64_t found = 0;
  const float* q = h->queries(state.range(0));
  for (auto _ : state)
    for (uint32_t i = 0; i < kQueries; ++i) {
      CableWrapGrid_query(&h->grid, &h->view, h->point_curve.data(), &s, q + 3 * uint64_t(i), h->reach, -1.0f);
      found += s.found_count;
    }
  CableWrap_scratch_free(&s);
  state.counters["found_per_query"] = double(found) / double(kQueries) / double(state.iterations());
  state.counters["threads"] = 1;
  state.SetItemsProcessed(int64_t(kQueries) * state.iterations());
}
BENCHMARK(Ours_grid_query)->ArgName("along")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// Points every half cell along the hosts, with their curve and arc length.
struct Cloud {
  std::vector<float> xyz, arc;
  std::vector<uint32_t> curve;
  size_t kdtree_get_point_count() const { return curve.size(); }
  float kdtree_get_pt(size_t i, size_t d) const { return xyz[3 * i + d]; }
  template <class B>
  bool kdtree_get_bbox(B&) const {
    return false;
  }
};
using KdTree = nanoflann::KDTreeSingleIndexAdaptor<nanoflann::L2_Simple_Adaptor<float, Cloud>, Cloud, 3, uint32_t>;

void Nanoflann_grid_query(benchmark::State& state) {
  Hosts* h = The_hosts();
  Cloud cloud;
  const float step = 0.5f * h->cell;
  for (uint64_t k = 0; k < h->view.curve_count; ++k) {
    const float length = h->view.arc_length[h->c.offsets.data[k + 1] - 1];
    for (float s = 0.0f; s <= length; s += step) {
      float p[3];
      CableWrap_curve_point(&h->view, k, s, p, nullptr, nullptr);
      cloud.xyz.insert(cloud.xyz.end(), p, p + 3);
      cloud.arc.push_back(s);
      cloud.curve.push_back(uint32_t(k));
    }
  }
  KdTree tree(3, cloud, nanoflann::KDTreeSingleIndexAdaptorParams(10));
  tree.buildIndex();
  // The same reach as ours: the largest radius plus the reach option.
  const float r = h->view.largest_selected_radius + h->reach;
  std::vector<std::pair<uint32_t, float>> matches;
  nanoflann::SearchParams params;
  params.sorted = false;
  std::vector<float> best(h->view.curve_count, 3e38f);
  std::vector<uint32_t> found;
  uint64_t total = 0;
  const float* q = h->queries(state.range(0));
  for (auto _ : state)
    for (uint32_t i = 0; i < kQueries; ++i) {
      matches.clear();
      found.clear();
      tree.radiusSearch(q + 3 * uint64_t(i), r * r, matches, params);
      for (const auto& m : matches) {
        const uint32_t c = cloud.curve[m.first];
        if (best[c] == 3e38f) found.push_back(c);
        if (m.second < best[c]) best[c] = m.second;
      }
      total += found.size();
      for (uint32_t c : found) best[c] = 3e38f;
    }
  state.counters["found_per_query"] = double(total) / double(kQueries) / double(state.iterations());
  state.counters["threads"] = 1;
  state.SetItemsProcessed(int64_t(kQueries) * state.iterations());
}
BENCHMARK(Nanoflann_grid_query)->ArgName("along")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
