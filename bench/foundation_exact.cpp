// The exact kernel's 3D orientation beside its peers,
// one thread each, same coordinates in the same order:
//  - the filtered predicate on general positions (the filter decides) and on
//    coplanar ones (every call falls through to the exact path), beside
//    CGAL's orientation in its exact-predicates kernel (libcgal-dev);
//  - the exact path alone, on coplanar points whose coordinate differences
//    are exact in double (expansions) and on points whose differences are not
//    (integers), beside the same determinant in GMP's rationals (libgmp-dev),
//    converted from the doubles before timing;
//  - the exact homogeneous path on three line-plane points and an explicit
//    one, beside GMP building the same points as rationals and taking the
//    same determinant.
// The table at the end gives each peer's time over ours.
#include <CGAL/Exact_predicates_inexact_constructions_kernel.h>
#include <benchmark/benchmark.h>
#include <gmpxx.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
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

// Orientation of three line-plane points and an explicit point with no
// usable approximation, so every call takes the exact homogeneous path;
// GMP's side computes the same points as rationals from the same doubles and
// takes the determinant of their differences.
struct ImplicitQuads {
  gbx::PointStore store;
  std::vector<uint32_t> quads;  // 4 point indices each
  std::vector<mpq_class> q;     // per quadruple: 3 x 5 line-plane inputs, then d (48 values)
};

constexpr size_t kImplicitQuads = 512;

const ImplicitQuads& GetImplicit() {
  static ImplicitQuads* cache = nullptr;
  if (cache) return *cache;
  ImplicitQuads* s = new ImplicitQuads;
  uint64_t state = 0x5eed1000u;
  auto u = [&] { return static_cast<double>(brim::Bench_uniform(&state, -1.0f, 1.0f)); };
  std::vector<double> xyz;
  for (size_t i = 0; i < kImplicitQuads * 16; ++i) {
    const double p[3] = {u(), u(), u()};
    gbx::PointStore_add_explicit(s->store, p[0], p[1], p[2]);
    for (double v : p) xyz.push_back(v);
  }
  for (size_t i = 0; i < kImplicitQuads; ++i) {
    const uint32_t base = static_cast<uint32_t>(16 * i);
    for (int k = 0; k < 3; ++k) {
      gbx::PointRecord r{};
      r.err = std::numeric_limits<double>::infinity();
      r.kind = gbx::kLpi;
      for (int j = 0; j < 5; ++j) r.refs[j] = base + static_cast<uint32_t>(5 * k + j);
      s->quads.push_back(gbx::PointStore_add_implicit(s->store, r));
    }
    s->quads.push_back(base + 15);
    for (int j = 0; j < 48; ++j) s->q.emplace_back(xyz[3 * base + j]);
  }
  cache = s;
  return *s;
}

void CheckImplicit(const ImplicitQuads& s);

const ImplicitQuads& GetImplicitChecked() {
  static bool checked = false;
  const ImplicitQuads& s = GetImplicit();
  if (!checked) CheckImplicit(s);
  checked = true;
  return s;
}

void BM_Orient3dImplicitExact_Ours(benchmark::State& state) {
  const ImplicitQuads& s = GetImplicitChecked();
  const auto& pts = s.store.points;
  for (auto _ : state) {
    int sum = 0;
    for (size_t i = 0; i < kImplicitQuads; ++i) {
      const uint32_t* q = &s.quads[4 * i];
      sum += s.store.orient3d(pts[q[0]], pts[q[1]], pts[q[2]], pts[q[3]]);
    }
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * kImplicitQuads));
}

// GMP's side: the three points as rationals, then the determinant.
struct GmpImplicit {
  mpq_class pt[4][3], d[3], e1[3], e2[3], f[3], n[3], t, u[3], v[3], w[3], det;
  int sign(const mpq_class* in) {
    for (int k = 0; k < 3; ++k) {
      const mpq_class *P = in + 15 * k, *Q = P + 3, *A = P + 6, *B = P + 9, *C = P + 12;
      for (int c = 0; c < 3; ++c) {
        d[c] = Q[c] - P[c];
        e1[c] = B[c] - A[c];
        e2[c] = C[c] - A[c];
        f[c] = A[c] - P[c];
      }
      n[0] = e1[1] * e2[2] - e1[2] * e2[1];
      n[1] = e1[2] * e2[0] - e1[0] * e2[2];
      n[2] = e1[0] * e2[1] - e1[1] * e2[0];
      t = (n[0] * f[0] + n[1] * f[1] + n[2] * f[2]) / (n[0] * d[0] + n[1] * d[1] + n[2] * d[2]);
      for (int c = 0; c < 3; ++c) pt[k][c] = P[c] + d[c] * t;
    }
    for (int c = 0; c < 3; ++c) pt[3][c] = in[45 + c];
    for (int c = 0; c < 3; ++c) {
      u[c] = pt[1][c] - pt[0][c];
      v[c] = pt[2][c] - pt[0][c];
      w[c] = pt[3][c] - pt[0][c];
    }
    det = u[0] * (v[1] * w[2] - v[2] * w[1]) - u[1] * (v[0] * w[2] - v[2] * w[0]) +
          u[2] * (v[0] * w[1] - v[1] * w[0]);
    return sgn(det);
  }
};

void CheckImplicit(const ImplicitQuads& s) {
  GmpImplicit g;
  const auto& pts = s.store.points;
  for (size_t i = 0; i < kImplicitQuads; ++i) {
    const uint32_t* q = &s.quads[4 * i];
    const int ours = s.store.orient3d(pts[q[0]], pts[q[1]], pts[q[2]], pts[q[3]]);
    if (ours != g.sign(&s.q[48 * i])) {
      std::fprintf(stderr, "implicit orientation mismatch at %zu\n", i);
      std::abort();
    }
  }
}

void BM_Orient3dImplicitExact_Gmp(benchmark::State& state) {
  const ImplicitQuads& s = GetImplicitChecked();
  GmpImplicit g;
  for (auto _ : state) {
    int sum = 0;
    for (size_t i = 0; i < kImplicitQuads; ++i) sum += g.sign(&s.q[48 * i]);
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * kImplicitQuads));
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
  benchmark::RegisterBenchmark("BM_Orient3dImplicitExact_Ours", BM_Orient3dImplicitExact_Ours)
      ->Unit(benchmark::kMicrosecond);
  benchmark::RegisterBenchmark("BM_Orient3dImplicitExact_Gmp", BM_Orient3dImplicitExact_Gmp)
      ->Unit(benchmark::kMicrosecond);
  rows.push_back({"GMP mpq over ours, exact, line-plane points", "BM_Orient3dImplicitExact_Ours",
                  "BM_Orient3dImplicitExact_Gmp", false});
  return bench_ratio::RatioMain(argc, argv, rows);
}
