// The wrap line's solve and the hull of its profiles:
//   Wrap_pool / Wrap_serial: the two tape-band wrap lines of the taped
//     hoses preset (their options as the lines set them) one after the other
//     over 200 bundles of six 5 m hoses, on the pool against the serial
//     switch; `same_bytes` is 1 when both give the same strands byte for
//     byte, `wraps` counts the new strands, `threads` the pool's threads;
//   Ours_circle_hull / Cgal_convex_hull_2: 100,000 sections of eight lane
//     circles (24 points each, as the wrap's profiles take them), the hull
//     of each on one thread: CableWrap_circle_hull against CGAL's
//     convex_hull_2 over the same points; `hull_points` sums the hull sizes
//     on each side (equal: both drop collinear points).
#include <benchmark/benchmark.h>

#include <CGAL/Exact_predicates_inexact_constructions_kernel.h>
#include <CGAL/convex_hull_2.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "cables/wrap/cable_wrap.h"
#include "cables/wrap_profiles/cable_wrap_profiles.h"
#include "runtime/heap/heap.h"
#include "runtime/parallel/parallel.h"

namespace {

using namespace brim;

constexpr int kBundles = 200;
constexpr int kHoses = 6;
constexpr int kHosePoints = 51;  // 0.1 m apart
constexpr uint32_t kSections = 100000;
constexpr uint32_t kCircles = 8;

float Uniform(uint64_t* s, float lo, float hi) {
  *s = *s * 6364136223846793005ull + 1442695040888963407ull;
  return lo + (hi - lo) * float(double(*s >> 11) / 9007199254740992.0);
}

// Bundles on a 20 x 10 lattice 1 m apart; six hoses of radius 0.028 to 0.042
// round each bundle's axis, gently waving.
void Fill(Curves* c) {
  Curves_init(c);
  uint64_t seed = 25;
  for (int b = 0; b < kBundles; ++b) {
    const float bx = float(b % 20), bz = float(b / 20);
    for (int h = 0; h < kHoses; ++h) {
      const float a = 6.2831853f * float(h) / float(kHoses);
      const float r = Uniform(&seed, 0.028f, 0.042f);
      const float phase = Uniform(&seed, 0.0f, 6.2831853f);
      for (int i = 0; i < kHosePoints; ++i) {
        const float s = 0.1f * float(i);
        const float w = 0.01f * std::sin(1.3f * s + phase);
        (void)VectorArray_push(&c->positions, Vec3{s, bx + 0.075f * std::cos(a) + w, bz + 0.075f * std::sin(a)});
        (void)FloatArray_push(&c->radius, r);
      }
      (void)IntArray_push(&c->offsets, int32_t(c->positions.count));
      (void)IntArray_push(&c->closed, 0);
    }
  }
  (void)CableBuilder_cable_attrs_ensure(c);
}

// The two wrap lines of the preset; the builder's run seed is 5.
void Lines(CableWrapOptions o[2]) {
  for (int k = 0; k < 2; ++k) {
    CableWrap_settings_init(&o[k]);
    o[k].type = 0;
    o[k].reach = 0.05f;
    o[k].cables_min = 2;
    o[k].cables_max = 24;
    o[k].bands_min = 1;
    o[k].bands_max = 2;
    o[k].set_color = 1;
  }
  o[0].seed = 5 + 1;
  o[0].partial = 0.45f;
  o[0].spacing = 0.55f;
  o[0].chance = 0.9f;
  o[0].width_min = 0.015f;
  o[0].width_max = 0.09f;
  o[0].turns_min = 1.3f;
  o[0].turns_max = 2.8f;
  o[0].at_ends = 1;
  o[0].tightness = 0.9f;
  o[0].release = 0.3f;
  o[0].slot = 1;
  o[0].color[0] = o[0].color[1] = 0.045f;
  o[0].color[2] = 0.05f;
  o[0].color_random = 0.25f;
  o[1].seed = 5 + 3;
  o[1].partial = 0.3f;
  o[1].spacing = 1.3f;
  o[1].chance = 0.6f;
  o[1].width_min = 0.01f;
  o[1].width_max = 0.018f;
  o[1].band_gap = 0.008f;
  o[1].slant = 1.0f;
  o[1].turns_min = 1.0f;
  o[1].turns_max = 1.4f;
  o[1].tightness = 0.8f;
  o[1].release = 0.25f;
  o[1].thickness = 0.001f;
  o[1].slot = 2;
  o[1].color[0] = o[1].color[1] = 0.6f;
  o[1].color[2] = 0.58f;
  o[1].color_random = 0.15f;
}

// Positions, radii and colours of every point, and the curve offsets.
std::vector<float> Bytes(const Curves* c) {
  std::vector<float> out;
  for (uint64_t k = 0; k < c->positions.count; ++k) {
    out.push_back(c->positions.x.data[k]);
    out.push_back(c->positions.y.data[k]);
    out.push_back(c->positions.z.data[k]);
  }
  out.insert(out.end(), c->radius.data, c->radius.data + c->radius.count);
  for (uint64_t k = 0; k < c->colors.count; ++k) {
    out.push_back(c->colors.x.data[k]);
    out.push_back(c->colors.y.data[k]);
    out.push_back(c->colors.z.data[k]);
  }
  for (uint64_t k = 0; k < c->offsets.count; ++k) out.push_back(float(c->offsets.data[k]));
  return out;
}

bool RunLines(Curves* c, int serial) {
  CableWrapOptions o[2];
  Lines(o);
  const int32_t before = Parallel_set_serial(serial);
  const bool ok = CableWrap_run_section(c, &o[0], nullptr) && CableWrap_run_section(c, &o[1], nullptr);
  Parallel_set_serial(before);
  return ok;
}

// Both runs once, outside the timing: are the strands the same bytes?
double SameBytes(uint64_t* wraps) {
  static double same = -1.0;
  static uint64_t count = 0;
  if (same < 0.0) {
    Curves a, b;
    Fill(&a);
    Fill(&b);
    const bool ok = RunLines(&a, 0) && RunLines(&b, 1);
    const std::vector<float> x = Bytes(&a), y = Bytes(&b);
    same = ok && x.size() == y.size() && std::memcmp(x.data(), y.data(), x.size() * sizeof(float)) == 0 ? 1.0 : 0.0;
    count = Curves_curve_count(&a) - uint64_t(kBundles) * kHoses;
    Curves_free(&a);
    Curves_free(&b);
  }
  *wraps = count;
  return same;
}

void Wrap(benchmark::State& state, int serial) {
  uint64_t wraps = 0;
  const double same = SameBytes(&wraps);
  for (auto _ : state) {
    state.PauseTiming();
    Curves c;
    Fill(&c);
    state.ResumeTiming();
    const bool ok = RunLines(&c, serial);
    state.PauseTiming();
    if (!ok) state.SkipWithError("a wrap line failed");
    Curves_free(&c);
    state.ResumeTiming();
  }
  state.counters["same_bytes"] = same;
  state.counters["wraps"] = double(wraps);
  state.counters["threads"] = serial ? 1 : Parallel_thread_count();
}
void Wrap_pool(benchmark::State& state) { Wrap(state, 0); }
void Wrap_serial(benchmark::State& state) { Wrap(state, 1); }
BENCHMARK(Wrap_pool)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(Wrap_serial)->Unit(benchmark::kMillisecond)->UseRealTime();

// The sections: eight circles each, packed loosely round the origin.
struct Sections {
  std::vector<float> x, y, r;  // kCircles per section
  std::vector<double> px, py;  // the 24 points per circle the hull takes
  Sections() {
    uint64_t seed = 161;
    for (uint32_t s = 0; s < kSections; ++s)
      for (uint32_t k = 0; k < kCircles; ++k) {
        x.push_back(Uniform(&seed, -0.05f, 0.05f));
        y.push_back(Uniform(&seed, -0.05f, 0.05f));
        r.push_back(Uniform(&seed, 0.004f, 0.03f));
      }
    // The same float points as CableWrap_circle_hull makes.
    for (size_t c = 0; c < x.size(); ++c)
      for (uint32_t j = 0; j < kCableWrapCirclePoints; ++j) {
        const float a = float(j) * (6.28318530718f / float(kCableWrapCirclePoints));
        px.push_back(double(x[c] + r[c] * std::cos(a)));
        py.push_back(double(y[c] + r[c] * std::sin(a)));
      }
  }
};
Sections* The_sections() {
  static Sections* s = new Sections;
  return s;
}

void Ours_circle_hull(benchmark::State& state) {
  Sections* s = The_sections();
  uint64_t total = 0;
  for (auto _ : state) {
    total = 0;
    for (uint32_t k = 0; k < kSections; ++k) {
      float* hull = nullptr;
      total += CableWrap_circle_hull(&s->x[k * kCircles], &s->y[k * kCircles], &s->r[k * kCircles], kCircles, nullptr,
                                     0, &hull);
      Heap_free(hull);
    }
    benchmark::DoNotOptimize(total);
  }
  state.counters["hull_points"] = double(total);
  state.counters["threads"] = 1;
  state.SetItemsProcessed(int64_t(kSections) * state.iterations());
}
BENCHMARK(Ours_circle_hull)->Unit(benchmark::kMillisecond)->UseRealTime();

void Cgal_convex_hull_2(benchmark::State& state) {
  using K = CGAL::Exact_predicates_inexact_constructions_kernel;
  Sections* s = The_sections();
  constexpr uint32_t per = kCircles * kCableWrapCirclePoints;
  std::vector<K::Point_2> points(per), hull;
  hull.reserve(per);
  uint64_t total = 0;
  for (auto _ : state) {
    total = 0;
    for (uint32_t k = 0; k < kSections; ++k) {
      for (uint32_t i = 0; i < per; ++i) points[i] = K::Point_2(s->px[k * per + i], s->py[k * per + i]);
      hull.clear();
      CGAL::convex_hull_2(points.begin(), points.end(), std::back_inserter(hull));
      total += hull.size();
    }
    benchmark::DoNotOptimize(total);
  }
  state.counters["hull_points"] = double(total);
  state.counters["threads"] = 1;
  state.SetItemsProcessed(int64_t(kSections) * state.iterations());
}
BENCHMARK(Cgal_convex_hull_2)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
