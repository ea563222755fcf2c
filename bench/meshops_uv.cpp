// Box and cylindrical UV projection of a closed tube of 2.5M quads (10M
// corners, 2.5M points), on one thread (every loop inline) and on the pool.
// Each iteration projects the same mesh again; the channel already has its
// size after the first run, as it has in the peer's repeated runs.
//
// The peer, Blender's cube and cylinder projection, runs headless from
// bench/uv_peers.sh on the same tube, written by this program with
// --dump=<prefix> (raw float32 xyz points, int32 quad corners).
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "geometry/record/geometry.h"
#include "meshops/uv/uv.h"
#include "ratio_report.h"
#include "runtime/parallel/parallel.h"

using namespace brim;

namespace {

constexpr uint32_t kAround = 2500;  // quads round the tube
constexpr uint32_t kRings = 1001;   // point rings along it

// The tube about the z axis, radius 1, length 4, with a gentle wobble so
// face normals vary and the box projection sees every side.
Geometry* Tube() {
  static Geometry g = [] {
    Geometry t;
    Geometry_init(&t);
    const uint64_t points = uint64_t(kAround) * kRings;
    const uint64_t quads = uint64_t(kAround) * (kRings - 1);
    if (!VectorArray_resize(&t.positions, points) || !PodArray_resize(AsPod(&t.corner_points), 4 * quads) ||
        !PodArray_resize(AsPod(&t.face_offsets), quads + 1))
      std::abort();
    for (uint32_t r = 0; r < kRings; ++r) {
      const double z = 4.0 * r / (kRings - 1);
      for (uint32_t a = 0; a < kAround; ++a) {
        const double phi = 2 * 3.14159265358979323846 * a / kAround;
        const double radius = 1.0 + 0.1 * std::sin(3 * z + 5 * phi);
        VectorArray_set(&t.positions, uint64_t(r) * kAround + a,
                        Vec3{float(radius * std::cos(phi)), float(radius * std::sin(phi)), float(z)});
      }
    }
    uint64_t q = 0;
    for (uint32_t r = 0; r + 1 < kRings; ++r) {
      for (uint32_t a = 0; a < kAround; ++a, ++q) {
        const uint32_t b = (a + 1) % kAround;
        int32_t* c = t.corner_points.data + 4 * q;
        c[0] = int32_t(r * kAround + a);
        c[1] = int32_t(r * kAround + b);
        c[2] = int32_t((r + 1) * kAround + b);
        c[3] = int32_t((r + 1) * kAround + a);
        t.face_offsets.data[q] = int32_t(4 * q);
      }
    }
    t.face_offsets.data[quads] = int32_t(4 * quads);
    return t;
  }();
  return &g;
}

void Ours(benchmark::State& state, bool box, bool inline_loops) {
  Geometry* g = Tube();
  const int32_t was = Parallel_set_serial(inline_loops ? 1 : 0);
  for (auto _ : state) {
    if (box)
      MeshOps_uv_box(g);
    else
      MeshOps_uv_cylindrical(g, 2);
    benchmark::DoNotOptimize(g->uvs.x.data);
  }
  Parallel_set_serial(was);
  state.counters["corners"] = double(Geometry_corner_count(g));
  state.counters["threads"] = inline_loops ? 1 : Parallel_thread_count();
}

int Dump(const std::string& prefix) {
  Geometry* g = Tube();
  const uint64_t n = Geometry_point_count(g);
  FILE* f = std::fopen((prefix + ".points.f32").c_str(), "wb");
  if (!f) return 1;
  bool ok = true;
  for (uint64_t i = 0; i < n && ok; ++i) {
    const float p[3] = {g->positions.x.data[i], g->positions.y.data[i], g->positions.z.data[i]};
    ok = std::fwrite(p, sizeof(float), 3, f) == 3;
  }
  ok = std::fclose(f) == 0 && ok;
  f = std::fopen((prefix + ".quads.i32").c_str(), "wb");
  if (!f) return 1;
  const uint64_t corners = Geometry_corner_count(g);
  ok = std::fwrite(g->corner_points.data, sizeof(int32_t), corners, f) == corners && ok;
  ok = std::fclose(f) == 0 && ok;
  std::printf("%llu %llu\n", (unsigned long long)n, (unsigned long long)corners);
  return ok ? 0 : 1;
}

}  // namespace

BENCHMARK_CAPTURE(Ours, box_1thread, true, true)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(Ours, box_pooled, true, false)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(Ours, cylinder_1thread, false, true)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(Ours, cylinder_pooled, false, false)->Unit(benchmark::kMillisecond)->UseRealTime();

int main(int argc, char** argv) {
  if (argc == 2 && std::strncmp(argv[1], "--dump=", 7) == 0) return Dump(argv[1] + 7);
  return bench_ratio::RatioMain(
      argc, argv,
      {{"box 10M corners: pool vs one thread", "Ours/box_pooled/real_time", "Ours/box_1thread/real_time", false},
       {"cylinder 10M corners: pool vs one thread", "Ours/cylinder_pooled/real_time",
        "Ours/cylinder_1thread/real_time", false}});
}
