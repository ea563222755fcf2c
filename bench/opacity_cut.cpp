// The whole opacity cut. No outside program cuts cards along texture
// contours, so the sides are our own: a 10k-card foliage mesh on a 4096^2
// texture cut cold (no prepared-mesh, contour or result cache) and a second
// mesh with the contour cache warm, each on the pool against the serial
// switch, and a result-cache hit through the export against a cold cut of
// the same 2,000-card mesh (the meshes are
// compared byte for byte once); and the output assembly of a 1M-face
// result against Geometry_copy of it, both on the pool.
//
//   build/release/bench/bench_opacity_cut --benchmark_min_time=1
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "api/shapeforge.h"
#include "geometry/handle/geometry_handle.h"
#include "geometry/record/geometry.h"
#include "image/record/image.h"
#include "opacity/cut/cut.h"
#include "opacity/output/output.h"
#include "opacity/pipeline/pipeline.h"
#include "runtime/parallel/parallel.h"

namespace {

using namespace brim;

constexpr uint32_t kSize = 4096;
constexpr int kCards = 10000;
// The result cache keeps results up to its entry estimate (64 MiB, 160
// bytes a point): the hit is measured on the first 2,000 cards.
constexpr int kHitCards = 2000;

// 10k cards of 2 x 2 cells over soft discs; every fifth card repeats an
// earlier card's UV place. `lift` moves the points (a second mesh).
void Foliage(brim::Geometry* g, float lift, int cards) {
  Geometry_init(g);
  const int per_row = int(std::ceil(std::sqrt(double(kCards))));
  const double cell = double(kSize) / per_row;
  for (int k = 0; k < cards; ++k) {
    const int place = k % 5 == 4 ? k - 4 : k;
    const double u0 = (place % per_row) * cell + 0.1 * cell, v0 = (place / per_row) * cell + 0.1 * cell;
    const double step = 0.4 * cell;
    const int base = int(VectorArray_length(&g->positions));
    for (int j = 0; j <= 2; ++j)
      for (int i = 0; i <= 2; ++i) VectorArray_push(&g->positions, brim::Vec3{float(i), float(j), float(k) + lift});
    auto corner = [&](int i, int j) {
      IntArray_push(&g->corner_points, base + j * 3 + i);
      VectorArray_push(&g->uvs, brim::Vec3{float((u0 + i * step) / kSize), float((v0 + j * step) / kSize), 0});
    };
    for (int j = 0; j < 2; ++j)
      for (int i = 0; i < 2; ++i) {
        corner(i, j), corner(i + 1, j), corner(i + 1, j + 1), corner(i, j + 1);
        IntArray_push(&g->face_offsets, int32_t(g->corner_points.count));
      }
  }
  g->has_uvs = 1;
}

float Alpha(uint32_t x, uint32_t y) {
  const double cell = double(kSize) / std::ceil(std::sqrt(double(kCards)));
  const double fx = std::fmod(x, cell) - cell / 2, fy = std::fmod(y, cell) - cell / 2;
  return float(std::clamp(0.3 * cell - std::hypot(fx, fy), 0.0, 1.0));
}

struct Scene {
  brim::Geometry a{}, b{}, c{};
  brim::Image image{};
  Scene() {
    Foliage(&a, 0, kCards), Foliage(&b, 0.5f, kCards), Foliage(&c, 0, kHitCards);
    image.width = image.height = kSize;
    const uint64_t n = uint64_t(kSize) * kSize;
    VectorArray_zeros(&image.rgb, n);
    PodArray_resize(AsPod(&image.alpha), n);
    for (uint32_t y = 0; y < kSize; ++y)
      for (uint32_t x = 0; x < kSize; ++x) image.alpha.data[size_t(y) * kSize + x] = Alpha(x, y);
  }
};

Scene& Get() {
  static Scene* s = new Scene();
  return *s;
}

bool Same(const brim::Geometry& x, const brim::Geometry& y) {
  auto same = [](const auto& p, const auto& q, size_t size) {
    return p.count == q.count && (p.count == 0 || std::memcmp(p.data, q.data, p.count * size) == 0);
  };
  return same(x.positions.x, y.positions.x, 4) && same(x.positions.y, y.positions.y, 4) &&
         same(x.positions.z, y.positions.z, 4) && same(x.uvs.x, y.uvs.x, 4) && same(x.uvs.y, y.uvs.y, 4) &&
         same(x.corner_points, y.corner_points, 4) && same(x.face_offsets, y.face_offsets, 4);
}

// One cut of mesh 0 (a), 1 (b, texture hash set: region 0's contours from
// the cache after the first cut) or 2 (c, the hit's mesh), no other cache.
uint64_t CutOnce(int mesh, bool serial, OpacityCutResult* r) {
  Scene& s = Get();
  OpacityCutOptions o;
  OpacityCutOptions_init(&o);
  o.texture_hash = mesh == 1 ? 0x5eedull : 0;
  const int32_t old = Parallel_set_serial(serial ? 1 : 0);
  OpacityCut_run(mesh == 0 ? &s.a : mesh == 1 ? &s.b : &s.c, &s.image, &o, r);
  Parallel_set_serial(old);
  return Geometry_face_count(&r->mesh);
}

void BM_Cut(benchmark::State& state) {
  const int mesh = int(state.range(0));
  const bool serial = state.range(1) != 0;
  static const bool equal = [] {
    OpacityCutResult x, y;
    OpacityCutResult_init(&x), OpacityCutResult_init(&y);
    CutOnce(0, true, &x), CutOnce(0, false, &y);
    const bool same = x.status == 0 && y.status == 0 && Same(x.mesh, y.mesh);
    OpacityCutResult_free(&x), OpacityCutResult_free(&y);
    return same;
  }();
  if (!equal) return state.SkipWithError("serial and pooled cuts differ");
  OpacityCutResult r;
  OpacityCutResult_init(&r);
  if (mesh == 1) CutOnce(1, serial, &r);  // fills the contour cache
  uint64_t faces = 0;
  for (auto _ : state) faces = CutOnce(mesh, serial, &r);
  state.counters["faces"] = double(faces);
  state.counters["threads"] = serial ? 1 : double(Parallel_thread_count());
  // The stretches of the last cut, milliseconds.
  state.counters["prep_ms"] = r.timings[0];
  state.counters["trace_ms"] = r.timings[1];
  state.counters["cards_ms"] = r.timings[3];
  state.counters["output_ms"] = r.timings[4];
  OpacityCutResult_free(&r);
}
BENCHMARK(BM_Cut)->ArgsProduct({{0, 1, 2}, {1, 0}})->ArgNames({"mesh", "serial"})->Unit(benchmark::kMillisecond);

void BM_ExportHit(benchmark::State& state) {
  Scene& s = Get();
  brim::Geometry copy;
  Geometry_init(&copy);
  if (!Geometry_copy(&s.c, &copy)) return state.SkipWithError("copy");
  ::Geometry* g = reinterpret_cast<::Geometry*>(CApi_wrap_geometry(&copy));
  std::vector<uint8_t> px(size_t(kSize) * kSize * 4, 255);
  for (uint32_t y = 0; y < kSize; ++y)
    for (uint32_t x = 0; x < kSize; ++x) px[(size_t(y) * kSize + x) * 4 + 3] = uint8_t(std::lround(255 * Alpha(x, y)));
  ::Texture* t = Vevuvez_Texture_from_rgba8(kSize, kSize, px.data());
  Vevuvez_opacity_cache_clear();
  Duvezaz_uravovu_didoradu(Vevuvez_Geometry_opacity_cut(g, t, 0.5f, 2, 0, 3, 0, 12, 1, 64000000, 1, 1, 1));
  for (auto _ : state) {
    ::Geometry* r = Vevuvez_Geometry_opacity_cut(g, t, 0.5f, 2, 0, 3, 0, 12, 1, 64000000, 1, 1, 1);
    benchmark::DoNotOptimize(r);
    Duvezaz_uravovu_didoradu(r);
  }
  uint64_t stats[9];
  Vevuvez_opacity_cache_stats(stats);
  state.counters["hits"] = double(stats[0]);
  state.counters["too_large"] = double(stats[4]);
  state.counters["misses"] = double(stats[1]);
  state.counters["threads"] = double(Parallel_thread_count());
  Duvezaz_uravovu_didoradu(g);
  Vevuvez_release_texture(t);
  Vevuvez_opacity_cache_clear();
}
BENCHMARK(BM_ExportHit)->Unit(benchmark::kMillisecond);

// A 1000 x 1000 grid of quads under an opaque texture: every polygon is
// copied whole, 1M faces.
struct Big {
  brim::Geometry g{};
  brim::Image image{};
  OpacityCutStretch stretch;
  std::vector<OpacityCutCardResult> cards;
  OpacityCutResult result{};
  Big() {
    const int n = 1000;
    Geometry_init(&g);
    for (int j = 0; j <= n; ++j)
      for (int i = 0; i <= n; ++i) {
        VectorArray_push(&g.positions, brim::Vec3{float(i), float(j), 0});
        VectorArray_push(&g.uvs, brim::Vec3{float(i) / n, float(j) / n, 0});
      }
    for (int j = 0; j < n; ++j)
      for (int i = 0; i < n; ++i) {
        for (int p : {j * (n + 1) + i, j * (n + 1) + i + 1, (j + 1) * (n + 1) + i + 1, (j + 1) * (n + 1) + i})
          IntArray_push(&g.corner_points, p);
        IntArray_push(&g.face_offsets, int32_t(g.corner_points.count));
      }
    g.has_uvs = 1;
    image.width = image.height = 256;
    VectorArray_zeros(&image.rgb, 256 * 256);
    PodArray_resize(AsPod(&image.alpha), 256 * 256);
    for (uint64_t i = 0; i < 256 * 256; ++i) image.alpha.data[i] = 1.0f;
    OpacityCutResult_init(&result);
    OpacityCutOptions o;
    OpacityCutOptions_init(&o);
    OpacityCut_first_stretch(&g, &image, &o, &result, &stretch);
    OpacityCut_card_stretch(&stretch, &o, &result, &cards);
  }
};

Big& GetBig() {
  static Big* b = new Big();
  return *b;
}

void BM_Assembly(benchmark::State& state) {
  Big& b = GetBig();
  OpacityCutOptions o;
  OpacityCutOptions_init(&o);
  for (auto _ : state) {
    state.PauseTiming();
    std::vector<OpacityCutCardResult> cards = b.cards;
    state.ResumeTiming();
    OpacityCut_output(b.stretch.source.get(), &cards, o, &b.result);
  }
  state.counters["faces"] = double(Geometry_face_count(&b.result.mesh));
  state.counters["threads"] = double(Parallel_thread_count());
}
BENCHMARK(BM_Assembly)->Unit(benchmark::kMillisecond);

void BM_GeometryCopy(benchmark::State& state) {
  Big& b = GetBig();
  OpacityCutOptions o;
  OpacityCutOptions_init(&o);
  std::vector<OpacityCutCardResult> cards = b.cards;
  OpacityCut_output(b.stretch.source.get(), &cards, o, &b.result);
  for (auto _ : state) {
    brim::Geometry copy;
    Geometry_init(&copy);
    benchmark::DoNotOptimize(Geometry_copy(&b.result.mesh, &copy));
    Geometry_free(&copy);
  }
  state.counters["faces"] = double(Geometry_face_count(&b.result.mesh));
  state.counters["threads"] = double(Parallel_thread_count());
}
BENCHMARK(BM_GeometryCopy)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
