// The exact kernel's orientation of four explicit points beside its peers,
// one thread each, same coordinates in the same order:
//  - the filtered predicate on general positions (the filter decides) and on
//    coplanar ones (every call falls through to the exact path), beside
//    CGAL's orientation in its exact-predicates kernel (libcgal-dev);
//  - the exact path alone, on coplanar points whose coordinate differences
//    are exact in double (expansions) and on points whose differences are not
//    (integers), beside the same determinant in GMP's rationals (libgmp-dev),
//    converted from the doubles before timing.
// The table at the end gives each peer's time over ours.
#include <CGAL/Exact_predicates_inexact_constructions_kernel.h>
#include <benchmark/benchmark.h>
#include <gmpxx.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench_inputs.h"
#include "foundation/geometry/boolean/exact/gbx_points.h"
#include "ratio_report.h"

namespace {

using K = CGAL::Exact_predicates_inexact_constructions_kernel;

constexpr size_t kQuads = 4096;

enum Input {
  kGeneral = 0,      // float coordinates in (-1, 1): the filter decides
  kCoplanar = 1,     // coplanar on a float grid: differences exact in double
  kCoplanarWide = 2, // coplanar, magnitudes 2^-60 to 0.75: differences inexact
};

struct Quads {
  std::vector<double> xyz;  // 12 per quadruple: a, b, c, d
  std::vector<K::Point_3> cgal;
  std::vector<mpq_class> q;
};

const Quads& Get(int input) {
  static Quads* cache[3] = {};
  if (cache[input]) return *cache[input];
  Quads* s = new Quads;
  uint64_t state = 0x5eed0000u + static_cast<uint64_t>(input);
  auto u = [&] { return static_cast<double>(brim::Bench_uniform(&state, -1.0f, 1.0f)); };
  for (size_t i = 0; i < kQuads; ++i) {
    double p[12];
    if (input == kGeneral) {
      for (double& v : p) v = u();
    } else if (input == kCoplanar) {
      // a, b, c on a grid of 2^-10; d = a + s (b - a) + t (c - a).
      for (int k = 0; k < 9; ++k) p[k] = std::round(u() * 1024) / 1024;
      const double sa = std::round(u() * 4) / 2, ta = std::round(u() * 4) / 2;
      for (int k = 0; k < 3; ++k) p[9 + k] = p[k] + sa * (p[3 + k] - p[k]) + ta * (p[6 + k] - p[k]);
    } else {
      // All four on the plane z = x, with x mixing 2^-60 and 0.75.
      const double tiny = std::ldexp(1.0 + static_cast<double>(i % 1000), -60);
      const double xs[4] = {tiny, 0.75, std::round(u() * 1024) / 2048, tiny * 3};
      for (int k = 0; k < 4; ++k) {
        p[3 * k] = xs[k];
        p[3 * k + 1] = u();
        p[3 * k + 2] = xs[k];
      }
    }
    for (int k = 0; k < 12; ++k) {
      s->xyz.push_back(p[k]);
      s->q.emplace_back(p[k]);
    }
    for (int k = 0; k < 4; ++k) s->cgal.emplace_back(p[3 * k], p[3 * k + 1], p[3 * k + 2]);
  }
  // Both sides must give the same answers, or the race means nothing.
  const K::Orientation_3 orient = K().orientation_3_object();
  for (size_t i = 0; i < kQuads; ++i) {
    const double* p = &s->xyz[12 * i];
    const int ours = gbx::orient3d_explicit(p, p + 3, p + 6, p + 9);
    const int theirs = static_cast<int>(orient(s->cgal[4 * i], s->cgal[4 * i + 1], s->cgal[4 * i + 2], s->cgal[4 * i + 3]));
    if (ours != theirs || (input != kGeneral && ours != 0)) {
      std::fprintf(stderr, "orientation mismatch at %zu: ours %d, CGAL %d\n", i, ours, theirs);
      std::abort();
    }
  }
  cache[input] = s;
  return *s;
}

void BM_Orient3dFiltered_Ours(benchmark::State& state) {
  const Quads& s = Get(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    int sum = 0;
    for (size_t i = 0; i < kQuads; ++i) {
      const double* p = &s.xyz[12 * i];
      sum += gbx::orient3d_explicit(p, p + 3, p + 6, p + 9);
    }
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * kQuads));
}

void BM_Orient3dFiltered_Cgal(benchmark::State& state) {
  const Quads& s = Get(static_cast<int>(state.range(0)));
  const K::Orientation_3 orient = K().orientation_3_object();
  for (auto _ : state) {
    int sum = 0;
    for (size_t i = 0; i < kQuads; ++i)
      sum += static_cast<int>(orient(s.cgal[4 * i], s.cgal[4 * i + 1], s.cgal[4 * i + 2], s.cgal[4 * i + 3]));
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * kQuads));
}

void BM_Orient3dExact_Ours(benchmark::State& state) {
  const Quads& s = Get(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    int sum = 0;
    for (size_t i = 0; i < kQuads; ++i) {
      const double* p = &s.xyz[12 * i];
      sum += gbx::orient3d_exact(p, p + 3, p + 6, p + 9);
    }
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * kQuads));
}

void BM_Orient3dExact_Gmp(benchmark::State& state) {
  const Quads& s = Get(static_cast<int>(state.range(0)));
  mpq_class u[3], v[3], w[3], det;
  for (auto _ : state) {
    int sum = 0;
    for (size_t i = 0; i < kQuads; ++i) {
      const mpq_class* p = &s.q[12 * i];
      for (int k = 0; k < 3; ++k) {
        u[k] = p[3 + k] - p[k];
        v[k] = p[6 + k] - p[k];
        w[k] = p[9 + k] - p[k];
      }
      det = u[0] * (v[1] * w[2] - v[2] * w[1]) - u[1] * (v[0] * w[2] - v[2] * w[0]) +
            u[2] * (v[0] * w[1] - v[1] * w[0]);
      sum += sgn(det);
    }
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * kQuads));
}

const char* kInputNames[3] = {"general", "coplanar", "coplanar_wide"};

using BenchFn = void (*)(benchmark::State&);
struct Pair {
  const char* name;
  BenchFn fn;
};

}  // namespace

int main(int argc, char** argv) {
  std::vector<bench_ratio::Ratio> rows;
  for (int input : {kGeneral, kCoplanar}) {
    for (const Pair& p : {Pair{"BM_Orient3dFiltered_Ours", BM_Orient3dFiltered_Ours},
                          Pair{"BM_Orient3dFiltered_Cgal", BM_Orient3dFiltered_Cgal}})
      benchmark::RegisterBenchmark(p.name, p.fn)->Arg(input)->ArgName("input")->Unit(benchmark::kNanosecond);
    const std::string args = "/input:" + std::to_string(input);
    rows.push_back({std::string("CGAL over ours, filtered, ") + kInputNames[input],
                    "BM_Orient3dFiltered_Ours" + args, "BM_Orient3dFiltered_Cgal" + args, false});
  }
  for (int input : {kCoplanar, kCoplanarWide}) {
    for (const Pair& p : {Pair{"BM_Orient3dExact_Ours", BM_Orient3dExact_Ours},
                          Pair{"BM_Orient3dExact_Gmp", BM_Orient3dExact_Gmp}})
      benchmark::RegisterBenchmark(p.name, p.fn)->Arg(input)->ArgName("input")->Unit(benchmark::kNanosecond);
    const std::string args = "/input:" + std::to_string(input);
    rows.push_back({std::string("GMP mpq over ours, exact, ") + kInputNames[input], "BM_Orient3dExact_Ours" + args,
                    "BM_Orient3dExact_Gmp" + args, false});
  }
  return bench_ratio::RatioMain(argc, argv, rows);
}
