// The automatic unwrap of a 100k-face trefoil tube, a 100k-face and a
// 1M-face bumpy torus, each on one thread (the serial switch) and on the
// pool; and the unfold of a cylinder grid and of the trefoil along the
// seams our unwrap found. Blender's smart project and conformal unwrap of
// the same meshes run beside these in bench/uv_unwrap_peers.sh. Every
// iteration unwraps a fresh copy; the counters give the thread count, the
// packing efficiency and the mean and largest singular-value ratio.
// --digest prints whole-result hashes of the unwrap (default, analytic and
// a 500-face limit), the pack of its result and the unfold along its seams
// on ten meshes, on one thread and on the pool, to compare builds on one
// machine; --digest-quick leaves out the 1M-face torus, which takes most of
// the digest's time.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

#include "geometry/hash/geometry_hash.h"
#include "geometry/record/geometry.h"
#include "runtime/parallel/parallel.h"
#include "uv/ops/uv_ops.h"

namespace {

using brim::Geometry;
constexpr double kPi = 3.141592653589793;

struct Owned {
  Geometry g;
  Owned() { brim::Geometry_init(&g); }
  ~Owned() { brim::Geometry_free(&g); }
};

// Points p(i, j) on a grid of quads wrapping both ways.
template <typename F>
void Wrapped_grid(Geometry* g, uint32_t nu, uint32_t nv, F point) {
  brim::VectorArray_resize_fill(&g->positions, uint64_t(nu) * nv, brim::Vec3{0, 0, 0});
  for (uint32_t i = 0; i < nu; ++i) {
    for (uint32_t j = 0; j < nv; ++j) {
      double p[3];
      point(2 * kPi * i / nu, 2 * kPi * j / nv, p);
      const uint64_t k = uint64_t(i) * nv + j;
      g->positions.x.data[k] = float(p[0]), g->positions.y.data[k] = float(p[1]), g->positions.z.data[k] = float(p[2]);
    }
  }
  const uint64_t faces = uint64_t(nu) * nv;
  brim::IntArray_resize_fill(&g->face_offsets, faces + 1, 0);
  brim::IntArray_resize_fill(&g->corner_points, 4 * faces, 0);
  for (uint32_t i = 0; i < nu; ++i) {
    for (uint32_t j = 0; j < nv; ++j) {
      const uint64_t f = uint64_t(i) * nv + j;
      const int32_t i1 = int32_t((i + 1) % nu), j1 = int32_t((j + 1) % nv);
      const int32_t q[4] = {int32_t(i * nv + j), int32_t(i1 * nv + j), int32_t(i1 * nv + j1), int32_t(i * nv + j1)};
      for (int k = 0; k < 4; ++k) g->corner_points.data[4 * f + k] = q[k];
      g->face_offsets.data[f + 1] = int32_t(4 * (f + 1));
    }
  }
}

void Bumpy_torus(Geometry* g, uint32_t nu, uint32_t nv) {
  Wrapped_grid(g, nu, nv, [](double a, double b, double p[3]) {
    const double r = 0.6 + 0.05 * std::sin(7 * a) * std::cos(5 * b);
    const double d = 2.0 + r * std::cos(b);
    p[0] = d * std::cos(a), p[1] = d * std::sin(a), p[2] = r * std::sin(b);
  });
}

// A tube of radius 0.35 round the trefoil knot, framed by the curve's
// principal normal.
void Trefoil(Geometry* g, uint32_t nu, uint32_t nv) {
  Wrapped_grid(g, nu, nv, [](double t, double b, double p[3]) {
    const double c[3] = {std::sin(t) + 2 * std::sin(2 * t), std::cos(t) - 2 * std::cos(2 * t), -std::sin(3 * t)};
    const double d1[3] = {std::cos(t) + 4 * std::cos(2 * t), -std::sin(t) + 4 * std::sin(2 * t), -3 * std::cos(3 * t)};
    const double d2[3] = {-std::sin(t) - 8 * std::sin(2 * t), -std::cos(t) + 8 * std::cos(2 * t), 9 * std::sin(3 * t)};
    const double l = std::sqrt(d1[0] * d1[0] + d1[1] * d1[1] + d1[2] * d1[2]);
    const double T[3] = {d1[0] / l, d1[1] / l, d1[2] / l};
    const double k = d2[0] * T[0] + d2[1] * T[1] + d2[2] * T[2];
    double N[3] = {d2[0] - k * T[0], d2[1] - k * T[1], d2[2] - k * T[2]};
    const double nl = std::sqrt(N[0] * N[0] + N[1] * N[1] + N[2] * N[2]);
    for (double& x : N) x /= nl;
    const double B[3] = {T[1] * N[2] - T[2] * N[1], T[2] * N[0] - T[0] * N[2], T[0] * N[1] - T[1] * N[0]};
    for (int i = 0; i < 3; ++i) p[i] = c[i] + 0.35 * (std::cos(b) * N[i] + std::sin(b) * B[i]);
  });
}

// An open cylinder of 256 x 64 quads with one seam along its length.
void Cylinder(Geometry* g) {
  Wrapped_grid(g, 256, 64, [](double a, double b, double p[3]) {
    p[0] = std::cos(a), p[1] = std::sin(a), p[2] = b;  // b from 0 to 2 pi: height
  });
}

const Geometry& Mesh(int which) {
  static Owned meshes[4];
  static bool made[4] = {false, false, false, false};
  if (!made[which]) {
    if (which == 0) Trefoil(&meshes[0].g, 1000, 100);
    if (which == 1) Bumpy_torus(&meshes[1].g, 500, 200);
    if (which == 2) Bumpy_torus(&meshes[2].g, 1000, 1000);
    if (which == 3) Cylinder(&meshes[3].g);
    made[which] = true;
  }
  return meshes[which].g;
}

void Quality(benchmark::State& state, const Geometry* g) {
  double uv = 0, mean = 0, worst = 0, area = 0;
  const int32_t* off = g->face_offsets.data;
  for (uint64_t f = 0; f + 1 < g->face_offsets.count; ++f) {
    const int32_t c0 = off[f];
    for (int32_t c = c0 + 1; c + 1 < off[f + 1]; ++c) {
      const int32_t t[3] = {c0, c, c + 1};
      double P[3][3], U[3][2];
      for (int k = 0; k < 3; ++k) {
        const int32_t pt = g->corner_points.data[t[k]];
        P[k][0] = g->positions.x.data[pt], P[k][1] = g->positions.y.data[pt], P[k][2] = g->positions.z.data[pt];
        U[k][0] = g->uvs.x.data[t[k]], U[k][1] = g->uvs.y.data[t[k]];
      }
      double e1[3], e2[3];
      for (int k = 0; k < 3; ++k) e1[k] = P[1][k] - P[0][k], e2[k] = P[2][k] - P[0][k];
      const double l = std::sqrt(e1[0] * e1[0] + e1[1] * e1[1] + e1[2] * e1[2]);
      const double x[3] = {e1[1] * e2[2] - e1[2] * e2[1], e1[2] * e2[0] - e1[0] * e2[2], e1[0] * e2[1] - e1[1] * e2[0]};
      const double a2 = std::sqrt(x[0] * x[0] + x[1] * x[1] + x[2] * x[2]);
      if (!(l > 0) || !(a2 > 0)) continue;
      const double d = (e1[0] * e2[0] + e1[1] * e2[1] + e1[2] * e2[2]) / l, h = a2 / l;
      const double ju1 = (U[1][0] - U[0][0]) / l, jv1 = (U[1][1] - U[0][1]) / l;
      const double ju2 = (U[2][0] - U[0][0] - d * ju1) / h, jv2 = (U[2][1] - U[0][1] - d * jv1) / h;
      const double F = ju1 * ju1 + jv1 * jv1 + ju2 * ju2 + jv2 * jv2, det = ju1 * jv2 - ju2 * jv1;
      const double W = std::sqrt(std::fmax(0.0, F * F - 4 * det * det));
      const double ratio = std::sqrt((F + W) / std::fmax(1e-300, F - W));
      mean += 0.5 * a2 * ratio, area += 0.5 * a2, worst = std::fmax(worst, ratio);
      uv += 0.5 * std::fabs(det) * a2;
    }
  }
  state.counters["efficiency"] = uv;
  state.counters["sv_ratio_mean"] = area > 0 ? mean / area : 0;
  state.counters["sv_ratio_max"] = worst;
}

void Unwrap(benchmark::State& state) {
  const int which = int(state.range(0)), serial = int(state.range(1));
  const int32_t was = brim::Parallel_set_serial(serial);
  Owned last;
  for (auto _ : state) {
    state.PauseTiming();
    Owned copy;
    if (!brim::Geometry_copy(&Mesh(which), &copy.g)) state.SkipWithError("copy failed");
    state.ResumeTiming();
    if (!brim::Uv_auto_unwrap(&copy.g, nullptr)) state.SkipWithError("unwrap failed");
    state.PauseTiming();
    brim::Geometry_move(&last.g, &copy.g);
    state.ResumeTiming();
  }
  brim::Parallel_set_serial(was);
  state.counters["threads"] = serial ? 1 : brim::Parallel_thread_count();
  Quality(state, &last.g);
}

// The unfold of the cylinder (which = 3) and of the trefoil (0) along the
// seams of our unwrap, one thread.
void Unfold(benchmark::State& state) {
  const int which = int(state.range(0));
  const int32_t was = brim::Parallel_set_serial(1);
  Owned seamed;
  if (!brim::Geometry_copy(&Mesh(which), &seamed.g)) state.SkipWithError("copy failed");
  const brim::UvChartingOptions charting{66.0f, 0, 0};
  if (!brim::Uv_seam(&seamed.g, &charting)) state.SkipWithError("seams failed");
  Owned last;
  for (auto _ : state) {
    state.PauseTiming();
    Owned copy;
    if (!brim::Geometry_copy(&seamed.g, &copy.g)) state.SkipWithError("copy failed");
    state.ResumeTiming();
    if (!brim::Uv_unfold(&copy.g, 0, 0)) state.SkipWithError("unfold failed");
    state.PauseTiming();
    brim::Geometry_move(&last.g, &copy.g);
    state.ResumeTiming();
  }
  brim::Parallel_set_serial(was);
  state.counters["threads"] = 1;
  Quality(state, &last.g);
}

// The digest's meshes past the benchmark's four: smaller tori and knots,
// an open sheet and a twisted band.
bool Digest_mesh(Geometry* g, int which) {
  if (which < 4) return brim::Geometry_copy(&Mesh(which), g) != 0;
  if (which == 4) Bumpy_torus(g, 40, 20);
  if (which == 5) Trefoil(g, 200, 16);
  if (which == 6) Bumpy_torus(g, 120, 60);
  if (which == 7) {
    Wrapped_grid(g, 64, 32, [](double a, double b, double p[3]) {
      p[0] = a, p[1] = b, p[2] = 0.3 * std::sin(2 * a) * std::cos(3 * b);
    });
  }
  if (which == 8) {
    Wrapped_grid(g, 96, 24, [](double a, double b, double p[3]) {
      const double r = 1 + 0.2 * std::cos(b + a / 2);
      p[0] = r * std::cos(a), p[1] = r * std::sin(a), p[2] = 0.2 * std::sin(b + a / 2) + 0.1 * std::sin(5 * a);
    });
  }
  if (which == 9) Trefoil(g, 400, 40);
  return true;
}

int Digest(bool quick) {
  const brim::UvAutoUnwrapOptions modes[3] = {
      {66.0f, 0.002f, 0, 0, 0, 1, 1}, {66.0f, 0.002f, 0, 1, 0, 1, 1}, {66.0f, 0.002f, 500, 0, 0, 1, 1}};
  const char* mode_names[3] = {"default", "analytic", "limit500"};
  int bad = 0;
  uint64_t all[2] = {0, 0};
  for (int which = 0; which < 10; ++which) {
    if (quick && which == 2) continue;
    for (int m = 0; m < 5; ++m) {
      uint64_t hash[2] = {0, 0};
      int ok[2] = {0, 0};
      for (int serial = 1; serial >= 0; --serial) {
        const int32_t was = brim::Parallel_set_serial(serial);
        Owned g;
        if (!Digest_mesh(&g.g, which)) {
          ok[serial] = 0;
        } else if (m < 3) {
          ok[serial] = brim::Uv_auto_unwrap(&g.g, m == 0 ? nullptr : &modes[m]);
        } else if (m == 3) {
          ok[serial] = brim::Uv_auto_unwrap(&g.g, nullptr) && brim::Uv_pack(&g.g, nullptr);
        } else {
          const brim::UvChartingOptions charting{66.0f, 0, 0};
          ok[serial] = brim::Uv_seam(&g.g, &charting) && brim::Uv_unfold(&g.g, 0, 0);
        }
        hash[serial] = brim::Geometry_hash(&g.g);
        brim::Parallel_set_serial(was);
      }
      const char* name = m < 3 ? mode_names[m] : m == 3 ? "pack" : "unfold";
      std::printf("mesh %d %-8s ok %d/%d digest %016llx (1 thread) %016llx (%d threads)\n", which, name, ok[1], ok[0],
                  static_cast<unsigned long long>(hash[1]), static_cast<unsigned long long>(hash[0]),
                  static_cast<int>(brim::Parallel_thread_count()));
      std::fflush(stdout);
      bad += hash[0] != hash[1];
      for (int s = 0; s < 2; ++s) all[s] = all[s] * 0x100000001b3ull ^ hash[s];
    }
  }
  std::printf("combined %016llx (1 thread) %016llx (pool)\n", static_cast<unsigned long long>(all[1]),
              static_cast<unsigned long long>(all[0]));
  return bad ? 1 : 0;
}

}  // namespace

BENCHMARK(Unwrap)->Name("Unwrap/trefoil_100k")->ArgNames({"mesh", "serial"})->Args({0, 1})->Args({0, 0})
    ->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(Unwrap)->Name("Unwrap/torus_100k")->ArgNames({"mesh", "serial"})->Args({1, 1})->Args({1, 0})
    ->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(Unwrap)->Name("Unwrap/torus_1M")->ArgNames({"mesh", "serial"})->Args({2, 1})->Args({2, 0})
    ->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK(Unfold)->Name("Unfold/cylinder")->ArgNames({"mesh"})->Arg(3)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(Unfold)->Name("Unfold/trefoil")->ArgNames({"mesh"})->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--digest") == 0) return Digest(false);
    if (std::strcmp(argv[i], "--digest-quick") == 0) return Digest(true);
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
