// Queries of the cables laid along base curves:
//   Ours_wind_lift/wide:0|1: 10,000,000 CableWindGrid_lift queries on one
//     thread, scalar against CableWindGrid_lift_x8, over a grid of 3,000
//     recorded pieces round a closed source 100 long (same results; the
//     wide run counts differing answers in `differ`);
//   Ours_source_nearby / Nanoflann_source_nearby: 1,000,000 neighbour
//     queries among 10,000 sources of 64 points on one thread: the source
//     grid against nanoflann's k-d tree radius search over the same points
//     with the same per-source nearest-point reduction and the same
//     closest-point refinement and ordering (`agree` counts equal answers
//     on every 97th query).
#include <benchmark/benchmark.h>

#include <nanoflann.hpp>

#include <algorithm>
#include <cmath>

#include <cstdint>
#include <cstring>
#include <vector>

#include "cables/source_queries/cable_source_queries.h"
#include "cables/wind_grid/cable_wind_grid.h"

namespace {

using namespace brim;

constexpr uint32_t kQueries = 10000000;

// Advances the caller's seed by a 64-bit linear congruential step, whose overflow wraps by design,
// so one starting seed gives the same stream on each run. Adding, dropping or reordering draws
// shifts the values that follow.
float Uniform(uint64_t* s, float lo, float hi) {
  *s = *s * 6364136223846793005ull + 1442695040888963407ull;
  // The top 53 bits over 2^53 give a double below 1, but narrowing to float can round it up to 1,
  // so hi itself can come out.
  return lo + (hi - lo) * float(double(*s >> 11) / 9007199254740992.0);
}

struct Wind {
  CableWindGrid grid{};
  std::vector<float> s, phi;
  Wind() {
    CableSource src{};
    src.count = 2, src.length = 100.0f, src.max_radius = 0.2f, src.closed = 1;
    (void)CableWindGrid_init(&grid, &src, 0.045f, 0.04f);
    uint64_t seed = 3;
    // Each piece spans 0.4 along and 0.3 across. One starting at 99.8 ends at 100.2, beyond the
    // source's length of 100, so pieces also run over the joint of the closed source.
    for (int i = 0; i < 3000; ++i) {
      const float a = Uniform(&seed, 0, 100), b = Uniform(&seed, -3.2f, 3.2f);
      (void)CableWindGrid_insert(&grid, a, b, Uniform(&seed, 0, 0.2f), a + 0.4f, b + 0.3f, Uniform(&seed, 0, 0.2f),
                                 0.04f, 3);
    }
    s.resize(kQueries), phi.resize(kQueries);
    // The range of 3.2 either side of zero goes slightly past pi, so some queries fall beyond a
    // half turn.
    for (uint32_t i = 0; i < kQueries; ++i) s[i] = Uniform(&seed, 0, 100), phi[i] = Uniform(&seed, -3.2f, 3.2f);
  }
};

Wind* The_wind() {
  // Built on the first call and never freed, so both arms query the same grid and points. Callers
  // fetch it before their timed loop to keep the set-up out of the measurement.
  static Wind* w = new Wind;
  return w;
}

void Ours_wind_lift(benchmark::State& state) {
  Wind* w = The_wind();
  std::vector<float> out(kQueries);
  for (auto _ : state) {
    if (state.range(0)) {
      CableWindGrid_lift_x8(&w->grid, w->s.data(), w->phi.data(), kQueries, 0.03f, out.data());
    } else {
      for (uint32_t i = 0; i < kQueries; ++i) out[i] = CableWindGrid_lift(&w->grid, w->s[i], w->phi[i], 0.03f);
    }
    benchmark::DoNotOptimize(out.data());
  }
  // Untimed check on the last iteration's output. Comparing bytes rather than values also counts a
  // difference between 0 and -0. A step of 7 samples 1,428,572 of the queries.
  if (state.range(0)) {
    uint64_t differ = 0;
    for (uint32_t i = 0; i < kQueries; i += 7) {
      const float one = CableWindGrid_lift(&w->grid, w->s[i], w->phi[i], 0.03f);
      differ += std::memcmp(&one, &out[i], 4) != 0;
    }
    state.counters["differ"] = double(differ);
  }
  state.counters["threads"] = 1;
  state.SetItemsProcessed(int64_t(kQueries) * state.iterations());
}
BENCHMARK(Ours_wind_lift)->ArgName("wide")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

constexpr uint32_t kSources = 10000, kSourcePoints = 64, kNearQueries = 1000000, kMaxNear = 6;
// Two surfaces count as near when the gap between them is at most kReach; kNearRadius is the
// querying cable's own radius.
constexpr float kNearRadius = 0.05f, kReach = 0.3f;

struct Near {
  Curves curves;
  CableSources src{};
  CableSourceGrid grid{};
  std::vector<float> q;
  Near() {
    Curves_init(&curves);
    uint64_t seed = 17;
    (void)IntArray_push(&curves.offsets, 0);
    for (uint32_t c = 0; c < kSources; ++c) {
      const float x = Uniform(&seed, 0, 40), y = Uniform(&seed, 0, 40), z = Uniform(&seed, 0, 40);
      const float dx = Uniform(&seed, -1, 1), dy = Uniform(&seed, -1, 1), dz = Uniform(&seed, -1, 1);
      const float r = Uniform(&seed, 0.02f, 0.08f);
      for (uint32_t i = 0; i < kSourcePoints; ++i) {
        // Runs from 0 at the first point to 2 at the last: point 63 gives 63 / 63 * 2.
        const float t = float(i) / (kSourcePoints - 1) * 2.0f;
        (void)VectorArray_push(&curves.positions, Vec3{x + dx * t, y + dy * t + 0.2f * std::sin(3 * t), z + dz * t});
        (void)FloatArray_push(&curves.radius, r);
      }
      (void)IntArray_push(&curves.offsets, int32_t(curves.positions.count));
      (void)IntArray_push(&curves.closed, 0);
    }
    const float up[3] = {0, 1, 0};
    (void)CableBuilder_sources_build(&curves, 2, up, &src);
    (void)CableSourceGrid_build(&grid, &src, kReach);
    q.resize(3ull * kNearQueries);
    for (uint32_t i = 0; i < kNearQueries; ++i) {
      // The upper bound is the last index, not the count, so a draw rounded up to its limit still
      // names a valid point.
      const uint64_t p = uint64_t(Uniform(&seed, 0, float(src.point_count - 1)));
      // Each query is a source point moved by up to 0.3 per axis, which puts it in populated
      // space. The shift can reach about 0.52 in all, so even that point's source may be out of
      // reach.
      q[3 * i] = src.x[p] + Uniform(&seed, -0.3f, 0.3f);
      q[3 * i + 1] = src.y[p] + Uniform(&seed, -0.3f, 0.3f);
      q[3 * i + 2] = src.z[p] + Uniform(&seed, -0.3f, 0.3f);
    }
  }
};

Near* The_near() {
  static Near* n = new Near;
  return n;
}

// Lets nanoflann read the source points in place. It holds only a pointer, so the sources must
// outlive the tree.
struct Cloud {
  const CableSources* s;
  size_t kdtree_get_point_count() const { return s->point_count; }
  float kdtree_get_pt(size_t i, size_t d) const { return d == 0 ? s->x[i] : (d == 1 ? s->y[i] : s->z[i]); }
  template <class B>
  bool kdtree_get_bbox(B&) const {
    // Returning false makes nanoflann work out the bounding box from the points itself.
    return false;
  }
};
using KdTree = nanoflann::KDTreeSingleIndexAdaptor<nanoflann::L2_Simple_Adaptor<float, Cloud>, Cloud, 3, uint32_t>;

// The peer's answer: the same reduction and refinement over the tree's
// radius search.
uint32_t Peer_nearby(const KdTree& tree, const Near* n, const uint32_t* owner, const float* p,
                     std::vector<std::pair<uint32_t, float>>& matches, CableNearSource* out) {
  matches.clear();
  nanoflann::SearchParams params;
  params.sorted = false;
  // With this L2 metric nanoflann takes a squared radius and returns squared distances, hence cell
  // times cell.
  tree.radiusSearch(p, n->grid.cell * n->grid.cell, matches, params);
  uint32_t src[16], pt[16];
  float d2[16];
  uint32_t kept = 0;
  for (const auto& m : matches) {
    const uint32_t s = owner[m.first];
    uint32_t slot = 0;
    while (slot < kept && src[slot] != s) ++slot;
    if (slot < kept) {
      // Equal distances go to the lower point index, because the unsorted search promises no order
      // of matches.
      if (m.second < d2[slot] || (m.second == d2[slot] && m.first < pt[slot])) d2[slot] = m.second, pt[slot] = m.first;
    } else if (kept < 16) {
      src[kept] = s, pt[kept] = m.first, d2[kept] = m.second, ++kept;
    }
  }
  // Insertion sort by source index, so sources with equal gaps come out lowest index first. The
  // distances in d2 are not moved along, as nothing reads them after this.
  for (uint32_t a = 1; a < kept; ++a)
    for (uint32_t b = a; b > 0 && src[b - 1] > src[b]; --b) std::swap(src[b - 1], src[b]), std::swap(pt[b - 1], pt[b]);
  uint32_t count = 0;
  for (uint32_t c = 0; c < kept; ++c) {
    float qp[3], rho;
    const float at = CableBuilder_sources_closest(&n->src, src[c], p, n->src.s[pt[c]], qp, &rho);
    const float dx = p[0] - qp[0], dy = p[1] - qp[1], dz = p[2] - qp[2];
    // Centre distance less both radii, negative when the cables overlap. A distance of 0.37 with
    // rho 0.06 gives 0.37 - 0.05 - 0.06 = 0.26, which is within reach.
    const float gap = std::sqrt(dx * dx + dy * dy + dz * dz) - kNearRadius - rho;
    if (gap > kReach) continue;
    // Once the list is full, a newcomer must be strictly closer than the last entry, which it then
    // pushes out.
    if (count == kMaxNear && !(gap < out[count - 1].gap)) continue;
    uint32_t slot = count < kMaxNear ? count : kMaxNear - 1;
    while (slot > 0 && out[slot - 1].gap > gap) {
      if (slot < kMaxNear) out[slot] = out[slot - 1];
      --slot;
    }
    out[slot] = CableNearSource{src[c], at, gap};
    if (count < kMaxNear) ++count;
  }
  return count;
}

void Ours_source_nearby(benchmark::State& state) {
  Near* n = The_near();
  CableNearSource out[kMaxNear];
  uint64_t found = 0;
  for (auto _ : state) {
    for (uint32_t i = 0; i < kNearQueries; ++i)
      found += CableSourceGrid_nearby(&n->grid, &n->src, &n->q[3 * i], kNearRadius, UINT32_MAX, out, kMaxNear);
  }
  // The total grows over all iterations, so it is divided by their number as well as by the
  // queries.
  state.counters["found_per_query"] = double(found) / double(kNearQueries) / double(state.iterations());
  state.counters["threads"] = 1;
  state.SetItemsProcessed(int64_t(kNearQueries) * state.iterations());
}
BENCHMARK(Ours_source_nearby)->Unit(benchmark::kMillisecond)->UseRealTime();

void Nanoflann_source_nearby(benchmark::State& state) {
  Near* n = The_near();
  Cloud cloud{&n->src};
  KdTree tree(3, cloud, nanoflann::KDTreeSingleIndexAdaptorParams(10));
  tree.buildIndex();
  // The tree returns bare point indices; this table turns each into its cable.
  std::vector<uint32_t> owner(n->src.point_count);
  for (uint64_t c = 0; c < n->src.cable_count; ++c)
    for (uint32_t j = 0; j < n->src.cables[c].count; ++j) owner[n->src.cables[c].first + j] = uint32_t(c);
  // Kept outside the loop so its memory is reused from query to query.
  std::vector<std::pair<uint32_t, float>> matches;
  CableNearSource out[kMaxNear];
  uint64_t found = 0;
  for (auto _ : state) {
    for (uint32_t i = 0; i < kNearQueries; ++i) found += Peer_nearby(tree, n, owner.data(), &n->q[3 * i], matches, out);
  }
  uint64_t agree = 0, checked = 0;
  for (uint32_t i = 0; i < kNearQueries; i += 97, ++checked) {
    CableNearSource ours[kMaxNear];
    const uint32_t a = CableSourceGrid_nearby(&n->grid, &n->src, &n->q[3 * i], kNearRadius, UINT32_MAX, ours, kMaxNear);
    const uint32_t b = Peer_nearby(tree, n, owner.data(), &n->q[3 * i], matches, out);
    bool same = a == b;
    // Requires the same sources in the same order with exactly equal gaps. Unequal counts skip the
    // loop, so entries that were not written are not compared.
    for (uint32_t k = 0; same && k < a; ++k) same = ours[k].source == out[k].source && ours[k].gap == out[k].gap;
    agree += same;
  }
  // A share of 1 means that all 10,310 sampled queries agreed.
  state.counters["agree_share"] = double(agree) / double(checked);
  state.counters["found_per_query"] = double(found) / double(kNearQueries) / double(state.iterations());
  state.counters["threads"] = 1;
  state.SetItemsProcessed(int64_t(kNearQueries) * state.iterations());
}
BENCHMARK(Nanoflann_source_nearby)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
