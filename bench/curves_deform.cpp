// Curve bend and twist of 10M points (the 3163 x 3163 lattice of
// bench/meshops_deform.cpp as 3163 open curves of 3163 points each), and a
// 1M-point mesh laid along a 1000-point path: ours on one thread and, for
// the mesh, on the pool, with the pool-over-one-thread ratio. Each
// iteration deforms a fresh copy; only the operation is timed.
//
// The peers, Blender's Simple Deform modifier on an edges-only mesh of the
// same points and its Curve modifier on the same mesh and path, run
// headless from bench/curves_deform_peers.sh, which builds their inputs
// from the sizes this program prints with --sizes.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "curves/deformers/curve_deformers.h"
#include "geometry/record/geometry.h"
#include "meshops/deform/deform.h"
#include "ratio_report.h"
#include "runtime/parallel/parallel.h"

using namespace brim;

namespace {

constexpr uint32_t kSide = 3163;            // kSide^2 = 10,004,569 curve points
constexpr uint32_t kGridX = 2000, kGridY = 500;  // mesh points, a grid in the xy plane
constexpr uint32_t kPathPoints = 1000;

const Curves& Lattice() {
  static Curves c = [] {
    Curves s;
    Curves_init(&s);
    const uint64_t n = uint64_t{kSide} * kSide;
    if (!VectorArray_resize(&s.positions, n) || !IntArray_resize_zero(&s.offsets, kSide + 1) ||
        !IntArray_resize_zero(&s.closed, kSide))
      std::abort();
    const float step = 1.0f / float(kSide - 1);
    for (uint32_t j = 0; j < kSide; ++j) {
      for (uint32_t i = 0; i < kSide; ++i) {
        const uint64_t p = uint64_t{j} * kSide + i;
        s.positions.x.data[p] = float(i) * step;
        s.positions.y.data[p] = 0.0f;
        s.positions.z.data[p] = float(j) * step;
      }
      s.offsets.data[j + 1] = static_cast<int32_t>((j + 1) * kSide);
    }
    if (!Curves_ensure_point_arrays(&s)) std::abort();
    return s;
  }();
  return c;
}

enum Kind { kBend, kTwist };

void Curve(benchmark::State& state, Kind kind) {
  Curves c;
  Curves_init(&c);
  if (!Curves_copy(&Lattice(), &c)) std::abort();
  const size_t bytes = c.positions.count * sizeof(float);
  const DeformRange whole{0.0f, 1.0f, 0};
  for (auto _ : state) {
    state.PauseTiming();
    std::memcpy(c.positions.x.data, Lattice().positions.x.data, bytes);
    std::memcpy(c.positions.y.data, Lattice().positions.y.data, bytes);
    std::memcpy(c.positions.z.data, Lattice().positions.z.data, bytes);
    state.ResumeTiming();
    // Simple Deform about z: bend along x towards y, twist about z.
    if (kind == kBend)
      Curves_bend_ex(&c, 0, 1, 90.0f, whole, Vec3{0, 0, 0}, 0, 0, 0, Vec3{0, 0, 0});
    else
      Curves_twist_ex(&c, 2, 90.0f, whole, Vec3{0, 0, 0}, 0, 0, 0, Vec3{0, 0, 0});
    benchmark::DoNotOptimize(c.positions.x.data[12345]);
  }
  Curves_free(&c);
  state.counters["points"] = double(uint64_t{kSide} * kSide);
  state.counters["threads"] = 1;
}

// The grid mesh (quads) and a 1000-point helix-like path, both also built
// by the peer script from the same formulas.
const Geometry& Grid() {
  static Geometry g = [] {
    Geometry m;
    Geometry_init(&m);
    const uint64_t n = uint64_t{kGridX} * kGridY;
    const uint64_t faces = uint64_t{kGridX - 1} * (kGridY - 1);
    if (!VectorArray_resize(&m.positions, n) || !IntArray_resize_zero(&m.face_offsets, faces + 1) ||
        !IntArray_resize_zero(&m.corner_points, 4 * faces))
      std::abort();
    for (uint32_t j = 0; j < kGridY; ++j)
      for (uint32_t i = 0; i < kGridX; ++i) {
        const uint64_t p = uint64_t{j} * kGridX + i;
        m.positions.x.data[p] = float(i) * 0.01f;
        m.positions.y.data[p] = float(j) * 0.01f;
        m.positions.z.data[p] = 0.0f;
      }
    uint64_t f = 0;
    for (uint32_t j = 0; j + 1 < kGridY; ++j)
      for (uint32_t i = 0; i + 1 < kGridX; ++i, ++f) {
        const int32_t a = static_cast<int32_t>(j * kGridX + i);
        const int32_t q[4] = {a, a + 1, a + 1 + static_cast<int32_t>(kGridX), a + static_cast<int32_t>(kGridX)};
        std::memcpy(m.corner_points.data + 4 * f, q, sizeof(q));
        m.face_offsets.data[f + 1] = static_cast<int32_t>(4 * (f + 1));
      }
    return m;
  }();
  return g;
}

const Curves& Path() {
  static Curves c = [] {
    Curves s;
    Curves_init(&s);
    if (!VectorArray_resize(&s.positions, kPathPoints)) std::abort();
    for (uint32_t i = 0; i < kPathPoints; ++i) {
      const float a = 0.02f * float(i);
      s.positions.x.data[i] = 0.05f * float(i);
      s.positions.y.data[i] = 5.0f * std::sin(a);
      s.positions.z.data[i] = 5.0f * std::cos(a) - 5.0f;
    }
    if (!Curves_set_single_curve(&s, 0)) std::abort();
    return s;
  }();
  return c;
}

void Along(benchmark::State& state, bool inline_loops) {
  const int32_t was = Parallel_set_serial(inline_loops ? 1 : 0);
  const DeformAlongCurvesOptions o{1, 0.5f, 1.0f};
  for (auto _ : state) {
    Geometry out = MeshOps_deform_along_curves_ex(&Grid(), &Path(), &o);
    benchmark::DoNotOptimize(out.positions.x.data[12345]);
    state.PauseTiming();
    Geometry_free(&out);
    state.ResumeTiming();
  }
  Parallel_set_serial(was);
  state.counters["points"] = double(uint64_t{kGridX} * kGridY);
  state.counters["threads"] = inline_loops ? 1 : Parallel_thread_count();
}

}  // namespace

BENCHMARK_CAPTURE(Curve, bend_10M_1thread, kBend)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(Curve, twist_10M_1thread, kTwist)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(Along, mesh_1M_1thread, true)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(Along, mesh_1M_pooled, false)->Unit(benchmark::kMillisecond)->UseRealTime();

int main(int argc, char** argv) {
  if (argc == 2 && std::strcmp(argv[1], "--sizes") == 0) {
    std::printf("%u %u %u %u\n", kSide, kGridX, kGridY, kPathPoints);
    return 0;
  }
  return bench_ratio::RatioMain(
      argc, argv,
      {{"mesh along 1M: pool vs one thread", "Along/mesh_1M_pooled/real_time", "Along/mesh_1M_1thread/real_time",
        false}});
}
