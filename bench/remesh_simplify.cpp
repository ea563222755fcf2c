// The simplify pipeline at ratio 1 on a one-million-triangle seamed sphere
// (per-point UVs, a seam column and a pole point per pole triangle): load,
// seam stitch, the topology stage as it stands, output. Ours runs serial
// (every loop inline) and on the pool; the two results must be equal byte
// for byte. Peers on the same triangles, one thread each: the mesh
// optimiser library's position weld (vertex remap over positions, then the
// index and vertex buffers remapped) and its simplifier to 10% of the
// triangles. The weld is also set against our seam stitch, compaction and
// topology stages alone (timed between the stage calls, the load before
// them and the release after them left out).
#include <benchmark/benchmark.h>

#include <meshoptimizer.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <vector>

#include "geometry/record/geometry.h"
#include "geometry/triangulate/triangulate.h"
#include "ratio_report.h"
#include "remesh/decimate/decimate.h"
#include "remesh/decimate/decimate_driver.h"
#include "remesh/decimate/decimate_internal.h"
#include "remesh/decimate/decimate_load.h"
#include "remesh/decimate/decimate_topology.h"
#include "runtime/arrays/arrays.h"
#include "runtime/parallel/parallel.h"

using namespace brim;

namespace {

constexpr uint32_t kRings = 500, kSegments = 1000;  // 998,000 triangles

struct Input {
  Geometry g;
  std::vector<float> xyz;  // interleaved, for the library
  std::vector<unsigned int> indices;
  Input() {
    Geometry_init(&g);
    const uint32_t cols = kSegments + 1;
    std::vector<float> uv;
    for (uint32_t r = 1; r < kRings; ++r) {
      const double phi = M_PI * r / kRings;
      for (uint32_t s = 0; s < cols; ++s) {
        const double theta = 2 * M_PI * (s % kSegments) / kSegments;
        xyz.insert(xyz.end(), {static_cast<float>(std::sin(phi) * std::cos(theta)),
                               static_cast<float>(std::sin(phi) * std::sin(theta)), static_cast<float>(std::cos(phi))});
        uv.insert(uv.end(), {static_cast<float>(s) / kSegments, static_cast<float>(r) / kRings});
      }
    }
    auto at = [&](uint32_t r, uint32_t s) { return (r - 1) * cols + s; };
    for (uint32_t r = 1; r + 1 < kRings; ++r)
      for (uint32_t s = 0; s < kSegments; ++s)
        indices.insert(indices.end(), {at(r, s), at(r + 1, s), at(r + 1, s + 1), at(r, s), at(r + 1, s + 1), at(r, s + 1)});
    for (uint32_t s = 0; s < kSegments; ++s) {
      const uint32_t north = static_cast<uint32_t>(xyz.size() / 3);
      xyz.insert(xyz.end(), {0.0f, 0.0f, 1.0f});
      uv.insert(uv.end(), {(s + 0.5f) / kSegments, 0.0f});
      const uint32_t south = north + 1;
      xyz.insert(xyz.end(), {0.0f, 0.0f, -1.0f});
      uv.insert(uv.end(), {(s + 0.5f) / kSegments, 1.0f});
      indices.insert(indices.end(), {north, at(1, s), at(1, s + 1), south, at(kRings - 1, s + 1), at(kRings - 1, s)});
    }
    const uint64_t n = xyz.size() / 3, t = indices.size() / 3;
    VectorArray_resize(&g.positions, n);
    VectorArray_resize(&g.uvs, n);
    for (uint64_t i = 0; i < n; ++i) {
      VectorArray_set(&g.positions, i, Vec3{xyz[3 * i], xyz[3 * i + 1], xyz[3 * i + 2]});
      VectorArray_set(&g.uvs, i, Vec3{uv[2 * i], uv[2 * i + 1], 0.0f});
    }
    g.has_uvs = 1;
    PodArray_resize(AsPod(&g.corner_points), 3 * t);
    std::memcpy(g.corner_points.data, indices.data(), 12 * t);
    PodArray_resize(AsPod(&g.face_offsets), t + 1);
    for (uint64_t f = 0; f <= t; ++f) g.face_offsets.data[f] = static_cast<int32_t>(3 * f);
  }
};

const Input& Mesh() {
  static Input* in = new Input;
  return *in;
}

uint64_t Result_hash(const Geometry* r) {
  uint64_t h = 0;
  for (const VectorArray* v : {&r->positions, &r->normals, &r->uvs})
    for (const FloatArray* a : {&v->x, &v->y, &v->z}) h = h * 31 + PodArray_hash(AsPod(a));
  return h * 31 + PodArray_hash(AsPod(&r->corner_points));
}

Geometry Simplify(bool serial) {
  DecimateOptions o;
  DecimateOptions_init(&o);
  o.ratio = 1.0f;
  const int32_t was = Parallel_set_serial(serial ? 1 : 0);
  Geometry r = Decimate_simplify(&Mesh().g, &o);
  Parallel_set_serial(was);
  return r;
}

void BM_Ours(benchmark::State& state) {
  const bool serial = state.range(0) == 0;
  static const uint64_t serial_hash = [] {
    Geometry r = Simplify(true);
    const uint64_t h = Result_hash(&r);
    Geometry_free(&r);
    return h;
  }();
  for (auto _ : state) {
    Geometry r = Simplify(serial);
    if (Geometry_face_count(&r) != Geometry_face_count(&Mesh().g)) state.SkipWithError("simplify lost faces");
    else if (Result_hash(&r) != serial_hash) state.SkipWithError("result differs from the serial run");
    Geometry_free(&r);
  }
  state.counters["threads"] = serial ? 1.0 : static_cast<double>(Parallel_thread_count());
}

// Loads the mesh as the driver does, then times the stitch, the compaction
// and the topology stage; 0 when a stage fails.
double Stitch_topology_seconds(bool serial) {
  const Geometry* input = &Mesh().g;
  DecimateOptions o;
  DecimateOptions_init(&o);
  o.ratio = 1.0f;
  const DecimateOptions clamped = Decimate_clamp_options(&o);
  const int32_t was = Parallel_set_serial(serial ? 1 : 0);
  DecimateState s;
  std::memset(static_cast<void*>(&s), 0, sizeof(s));
  s.serial_eval.serial_form = 1;
  s.input = input;
  Decimate_apply_options(&s, &clamped);
  const uint64_t n = Geometry_point_count(input);
  s.point_uvs = 1;
  IntArray slots = MeshOps_triangle_corner_indices(input, 2, nullptr);
  uint64_t needles = 0;
  double seconds = 0;
  if (Decimate_allocate_working_arrays(&s, n, slots.count / 3, 1) &&
      Decimate_load_mesh(&s, input, &slots, &clamped, &needles)) {
    const auto start = std::chrono::steady_clock::now();
    if (Decimate_stitch_seams(&s) && Decimate_drop_unreferenced_vertices(&s) && Decimate_build_topology(&s))
      seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  }
  Decimate_release_state(&s);
  PodArray_free(AsPod(&slots));
  Parallel_set_serial(was);
  return seconds;
}

void BM_OursStitchTopology(benchmark::State& state) {
  const bool serial = state.range(0) == 0;
  for (auto _ : state) {
    const double seconds = Stitch_topology_seconds(serial);
    if (seconds <= 0) {
      state.SkipWithError("a stage failed");
      break;
    }
    state.SetIterationTime(seconds);
  }
  state.counters["threads"] = serial ? 1.0 : static_cast<double>(Parallel_thread_count());
}

void BM_LibraryWeld(benchmark::State& state) {
  const Input& in = Mesh();
  const size_t n = in.xyz.size() / 3, count = in.indices.size();
  for (auto _ : state) {
    std::vector<unsigned int> remap(n);
    const size_t kept = meshopt_generateVertexRemap(remap.data(), in.indices.data(), count, in.xyz.data(), n, 12);
    std::vector<unsigned int> indices(count);
    meshopt_remapIndexBuffer(indices.data(), in.indices.data(), count, remap.data());
    std::vector<float> points(3 * kept);
    meshopt_remapVertexBuffer(points.data(), in.xyz.data(), n, 12, remap.data());
    benchmark::DoNotOptimize(points.data());
    benchmark::DoNotOptimize(indices.data());
  }
  state.counters["threads"] = 1;
}

void BM_LibrarySimplify(benchmark::State& state) {
  const Input& in = Mesh();
  const size_t n = in.xyz.size() / 3, count = in.indices.size();
  for (auto _ : state) {
    std::vector<unsigned int> out(count);
    const size_t kept = meshopt_simplify(out.data(), in.indices.data(), count, in.xyz.data(), n, 12,
                                         (count / 30) * 3, 1e-2f, 0, nullptr);
    benchmark::DoNotOptimize(kept);
  }
  state.counters["threads"] = 1;
}

BENCHMARK(BM_Ours)->ArgName("pool")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_OursStitchTopology)->ArgName("pool")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseManualTime();
BENCHMARK(BM_LibraryWeld)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_LibrarySimplify)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  return bench_ratio::RatioMain(
      argc, argv,
      {{"library weld over ours, one thread", "BM_Ours/pool:0/real_time", "BM_LibraryWeld/real_time", false},
       {"library weld over our stitch+topology, one thread", "BM_OursStitchTopology/pool:0/manual_time",
        "BM_LibraryWeld/real_time", false},
       {"library simplify to 10% over ours, one thread", "BM_Ours/pool:0/real_time", "BM_LibrarySimplify/real_time",
        false},
       {"our serial run over our pool", "BM_Ours/pool:1/real_time", "BM_Ours/pool:0/real_time", false}});
}
