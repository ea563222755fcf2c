// The opacity cut's card stage and its region triangulation kernel.
//
// OpacityCutCdt inserting 1e5 random frame points in Morton order, then 1e4
// constraints, against a peer library's constrained Delaunay triangulation
// (exact predicates, inexact constructions; range insert, then constraints
// one by one), one thread each. And the card stretch of a 10k-card mesh on a
// 4096^2 texture on the pool against the serial switch (the results are
// compared byte for byte once).
//
//   build/release/bench/bench_opacity_cards --benchmark_min_time=2
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include <CGAL/Constrained_Delaunay_triangulation_2.h>
#include <CGAL/Exact_predicates_inexact_constructions_kernel.h>

#include "geometry/record/geometry.h"
#include "image/record/image.h"
#include "opacity/cards/cards.h"
#include "opacity/pipeline/pipeline.h"
#include "opacity/region_cdt/region_cdt.h"
#include "runtime/parallel/parallel.h"

namespace {

using namespace brim;

constexpr int kPoints = 100000, kConstraints = 10000;
// 2^20, so taking a 64-bit random number modulo this value favours no coordinate, and each result
// is a whole number that a double holds exactly.
constexpr double kFrame = 1048576.0;

// The constraints are index pairs into `points` as sorted, so reordering the points afterwards
// would make them join other places.
struct CdtInput {
  std::vector<std::pair<double, double>> points;  // Morton order
  std::vector<std::pair<int32_t, int32_t>> constraints;
};

// Moves bit i of v to bit 3i, so v = 5 (bits 0 and 2) gives 1 + 64 = 65. The 21 bits kept end at
// bit 60, which leaves room for the caller's shift by one.
uint64_t Spread(uint64_t v) {
  uint64_t r = 0;
  for (int i = 0; i < 21; ++i) r |= ((v >> i) & 1) << (3 * i);
  return r;
}

// Built on the first call from a fixed seed and then kept, so both triangulations get the same
// points and constraints in every row.
const CdtInput& Input() {
  static const CdtInput in = [] {
    CdtInput in;
    std::mt19937_64 rng(42);
    std::vector<std::pair<uint64_t, std::pair<double, double>>> keyed;
    for (int i = 0; i < kPoints; ++i) {
      const double x = double(rng() % uint64_t(kFrame)), y = double(rng() % uint64_t(kFrame));
      // The offset puts x at 2097152 to 3145727, inside the clamp, and the shift leaves at most
      // 393215, which is 19 bits and fits Spread. Points in the same 8 x 8 square get equal keys.
      const uint64_t kx = uint64_t(std::clamp(x + 2097152.0, 0.0, 8388608.0)) >> 3;
      const uint64_t ky = uint64_t(std::clamp(y + 2097152.0, 0.0, 8388608.0)) >> 3;
      // y takes bits 3i + 1 and x bits 3i, so the two never overlap. The third bit of each group
      // stays zero, which does not alter the order.
      keyed.push_back({2 * Spread(ky) | Spread(kx), {x, y}});
    }
    // Only the keys are compared; the stable sort keeps points with equal keys in the order they
    // were drawn, so the input does not depend on the library's sort.
    std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    for (auto& k : keyed) in.points.push_back(k.second);
    // Constraints between points at most 1/64 of the frame apart.
    while (int(in.constraints.size()) < kConstraints) {
      const int32_t i = int32_t(rng() % kPoints), j = int32_t(rng() % kPoints);
      const double d = std::hypot(in.points[i].first - in.points[j].first, in.points[i].second - in.points[j].second);
      // The limit is 16384 units. Roughly one pair in 1,300 passes (pi / 64^2), so filling the
      // list takes some 13 million draws, all before any timing.
      if (i != j && d < kFrame / 64) in.constraints.push_back({i, j});
    }
    return in;
  }();
  return in;
}

void BM_CdtOurs(benchmark::State& state) {
  const CdtInput& in = Input();
  const bool constraints = state.range(0) != 0;
  const int32_t old = Parallel_set_serial(1);
  for (auto _ : state) {
    OpacityCutCdt c;
    OpacityCutCdt_clear(&c);
    // The three corners enclose every input point: the long side is x + y = 3 kFrame, while the
    // points stay below 2 kFrame.
    const int32_t a = OpacityCutCdt_add_vertex(&c, -kFrame, -kFrame), b = OpacityCutCdt_add_vertex(&c, 4 * kFrame, -kFrame),
                  d = OpacityCutCdt_add_vertex(&c, -kFrame, 4 * kFrame);
    OpacityCutCdt_set_triangle(&c, OpacityCutCdt_add_triangle(&c), a, b, d, -1, -1, -1, 2, 2, 2, 0, 0, 0);
    // Maps a point's place in the input to the vertex index its insertion returned, which is what
    // the constraints below need.
    std::vector<int32_t> v(in.points.size());
    for (size_t i = 0; i < in.points.size(); ++i) v[i] = OpacityCutCdt_insert_point(&c, in.points[i].first, in.points[i].second);
    if (constraints)
      for (auto [i, j] : in.constraints) OpacityCutCdt_insert_constraint(&c, v[size_t(i)], v[size_t(j)], 1, 1);
    benchmark::DoNotOptimize(c.triangles.data());
    state.counters["triangles"] = double(OpacityCutCdt_triangle_count(&c));
    state.counters["anomalies"] = double(c.anomaly_count);
  }
  Parallel_set_serial(old);
  state.counters["threads"] = 1;
}
BENCHMARK(BM_CdtOurs)->Arg(0)->Arg(1)->ArgName("constraints")->Unit(benchmark::kMillisecond);

void BM_CdtPeer(benchmark::State& state) {
  using K = CGAL::Exact_predicates_inexact_constructions_kernel;
  using Cdt = CGAL::Constrained_Delaunay_triangulation_2<K, CGAL::Default, CGAL::Exact_predicates_tag>;
  const CdtInput& in = Input();
  const bool constraints = state.range(0) != 0;
  std::vector<K::Point_2> pts;
  for (auto [x, y] : in.points) pts.emplace_back(x, y);
  // The same three outer corners as in BM_CdtOurs, so both sides triangulate one point set with
  // the same triangular hull.
  pts.emplace_back(-kFrame, -kFrame);
  pts.emplace_back(4 * kFrame, -kFrame);
  pts.emplace_back(-kFrame, 4 * kFrame);
  for (auto _ : state) {
    Cdt cdt;
    cdt.insert(pts.begin(), pts.end());
    // The ends are given as coordinates, so CGAL finds their vertices again, where ours passes
    // vertex indices. Random constraints can cross; the Exact_predicates_tag lets CGAL accept that
    // by adding a vertex at the crossing.
    if (constraints)
      for (auto [i, j] : in.constraints) cdt.insert_constraint(pts[size_t(i)], pts[size_t(j)]);
    benchmark::DoNotOptimize(cdt.number_of_faces());
    state.counters["triangles"] = double(cdt.number_of_faces());
  }
  state.counters["threads"] = 1;
}
BENCHMARK(BM_CdtPeer)->Arg(0)->Arg(1)->ArgName("constraints")->Unit(benchmark::kMillisecond);

// 10k cards of 2 x 2 cells on a 4096^2 texture of soft discs; every fifth
// card repeats an earlier card's UV place.
struct Foliage {
  Geometry g{};
  Image image{};
  OpacityCutStretch stretch;
  OpacityCutResult result{};
  // Builds the mesh and texture and runs the first stretch once, so the timed runs repeat the card
  // stretch alone.
  Foliage() {
    const int cards = 10000;
    const uint32_t size = 4096;
    Geometry_init(&g);
    const int per_row = int(std::ceil(std::sqrt(double(cards))));
    const double cell = double(size) / per_row;
    for (int k = 0; k < cards; ++k) {
      // Card 9 takes place 5 and leaves its own place 9 empty, so 10,000 cards use 8,000 places.
      const int place = k % 5 == 4 ? k - 4 : k;
      // With 100 cards a row a cell is 40.96 pixels; the card covers 0.1 to 0.9 of it, in two
      // steps of 16.384 pixels.
      const double u0 = (place % per_row) * cell + 0.1 * cell, v0 = (place / per_row) * cell + 0.1 * cell;
      const double step = 0.4 * cell;
      const int base = int(VectorArray_length(&g.positions));
      for (int j = 0; j <= 2; ++j)
        for (int i = 0; i <= 2; ++i) VectorArray_push(&g.positions, Vec3{float(i), float(j), float(k)});
      // Points are shared within a card, nine from `base` on in rows of three, but UVs are pushed
      // once per corner and must stay in step with corner_points.
      auto corner = [&](int i, int j) {
        IntArray_push(&g.corner_points, base + j * 3 + i);
        VectorArray_push(&g.uvs, Vec3{float((u0 + i * step) / size), float((v0 + j * step) / size), 0});
      };
      for (int j = 0; j < 2; ++j)
        for (int i = 0; i < 2; ++i) {
          // Splits the cell along its (i, j) to (i + 1, j + 1) diagonal, both halves wound the
          // same way: 8 triangles a card, 80,000 in all.
          corner(i, j), corner(i + 1, j), corner(i + 1, j + 1);
          IntArray_push(&g.face_offsets, int32_t(g.corner_points.count));
          corner(i, j), corner(i + 1, j + 1), corner(i, j + 1);
          IntArray_push(&g.face_offsets, int32_t(g.corner_points.count));
        }
    }
    g.has_uvs = 1;
    image.width = image.height = size;
    const uint64_t n = uint64_t(size) * size;
    VectorArray_zeros(&image.rgb, n);
    PodArray_resize(AsPod(&image.alpha), n);
    for (uint32_t y = 0; y < size; ++y)
      for (uint32_t x = 0; x < size; ++x) {
        // The offset from the cell's centre, which is also the card's middle point. Alpha is 1 up
        // to 11.288 pixels away and 0 from 12.288, so the disc ends inside the card's half width
        // of 16.384 and reaches into all four of its cells.
        const double fx = std::fmod(x, cell) - cell / 2, fy = std::fmod(y, cell) - cell / 2;
        image.alpha.data[size_t(y) * size + x] = float(std::clamp(0.3 * cell - std::hypot(fx, fy), 0.0, 1.0));
      }
    OpacityCutResult_init(&result);
    OpacityCutOptions o;
    OpacityCutOptions_init(&o);
    OpacityCut_first_stretch(&g, &image, &o, &result, &stretch);
  }
};

Foliage& Mesh() {
  // Never deleted, so no destructor runs at exit; the first call comes from the comparison in
  // BM_CardStage, ahead of the timed loop.
  static Foliage* f = new Foliage();
  return *f;
}

std::vector<OpacityCutCardResult> Cards(bool serial) {
  Foliage& f = Mesh();
  OpacityCutOptions o;
  OpacityCutOptions_init(&o);
  std::vector<OpacityCutCardResult> out;
  // Sets the switch both ways, so a pooled run does not depend on the state it was called in; the
  // old state is put back before returning.
  const int32_t old = Parallel_set_serial(serial ? 1 : 0);
  OpacityCut_card_stretch(&f.stretch, &o, &f.result, &out);
  Parallel_set_serial(old);
  return out;
}

bool Same(const std::vector<OpacityCutCardResult>& a, const std::vector<OpacityCutCardResult>& b) {
  auto same = [](const auto& x, const auto& y) {
    // Comparing bytes is stricter than ==, as 0.0 and -0.0 differ. Empty vectors skip memcmp
    // because their data pointer may be null.
    return x.size() == y.size() && (x.empty() || std::memcmp(x.data(), y.data(), x.size() * sizeof(x[0])) == 0);
  };
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (!same(a[i].triangle_class, b[i].triangle_class) || !same(a[i].cut_flag, b[i].cut_flag) ||
        !same(a[i].free_point_u, b[i].free_point_u) || !same(a[i].edge_point_parameters, b[i].edge_point_parameters) ||
        a[i].cut_count != b[i].cut_count)
      return false;
  return true;
}

void BM_CardStage(benchmark::State& state) {
  const bool serial = state.range(0) == 1;
  // Evaluated on the first entry only and shared by both rows.
  static const bool equal = Same(Cards(true), Cards(false));
  if (!equal) {
    state.SkipWithError("serial and pooled card results differ");
    return;
  }
  uint64_t cut = 0;
  for (auto _ : state) {
    const auto r = Cards(serial);
    // Starts again each iteration, so the counter reports one run's cut triangles and not the sum
    // over all iterations.
    cut = 0;
    for (const auto& c : r) cut += c.cut_count;
    benchmark::DoNotOptimize(cut);
  }
  state.counters["cut_triangles"] = double(cut);
  state.counters["threads"] = serial ? 1 : double(Parallel_thread_count());
}
BENCHMARK(BM_CardStage)->Arg(1)->Arg(0)->ArgName("serial")->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
