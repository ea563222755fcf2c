// Instance arrays: the merge of 100k copies of a 1,024-triangle object
// into one mesh (Instancing_to_geometry; Blender's Instance on Points with
// Realize Instances is its peer, bench/instancing_arrays_peers.sh), and
// the matrix transform of 10M instances on the pool against its serial
// run. Each runs once with the serial switch on (serial:1) and once over
// the pool; the counters say how many threads ran.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>

#include "geometry/edit/geometry_edit.h"
#include "geometry/record/geometry.h"
#include "instancing/arrays/instancing_arrays.h"
#include "instancing/transforms/instancing_transforms.h"
#include "runtime/parallel/parallel.h"

namespace {

// The object: a 16 x 32 sheet of quads split in two triangles, bumped by
// one formula (the Blender peer builds the same).
constexpr uint32_t kSheetX = 16, kSheetZ = 32;
// The points: a 317 x 316 grid 3 apart, turned by one formula.
constexpr uint32_t kGridX = 317, kGridZ = 316;
constexpr uint64_t kTransformCount = 10000000;

struct Scene {
  brim::Geometry object;
  brim::Instancing points;
  Scene() {
    brim::Geometry_init(&object);
    for (uint32_t j = 0; j <= kSheetZ; ++j)
      for (uint32_t i = 0; i <= kSheetX; ++i) {
        const float x = float(i) / kSheetX, z = float(j) / kSheetZ;
        brim::Geometry_add_point(&object, brim::Vec3{x, 0.1f * std::sin(6.0f * x + 3.0f * z), z});
      }
    for (uint32_t j = 0; j < kSheetZ; ++j)
      for (uint32_t i = 0; i < kSheetX; ++i) {
        const int32_t a = int32_t(j * (kSheetX + 1) + i), b = a + 1, c = a + int32_t(kSheetX) + 2,
                      d = a + int32_t(kSheetX) + 1;
        brim::Geometry_add_triangle(&object, a, b, c);
        brim::Geometry_add_triangle(&object, a, c, d);
      }
    brim::Instancing_init(&points);
    const brim::ObjectPair pair{nullptr, &object};
    brim::ArrayOptions o;
    brim::Instancing_array_options_init(&o);
    o.dimensions = 2;
    o.count_x = kGridX;
    o.count_y = kGridZ;
    o.axis_y = {0, 0, 1};
    o.axis_x = {1, 0, 0};
    o.spacing = {3, 3, 3};
    o.orient = 0;
    if (!brim::Instancing_array(&pair, 1, &o, &points)) std::abort();
    // The array's frame puts the second axis on z; instances stand
    // unrotated at scale 1, as on the peer's side.
  }
};

Scene& Get() {
  static Scene s;
  return s;
}

void BM_ToGeometry(benchmark::State& state) {
  Scene& s = Get();
  const int32_t prev = brim::Parallel_set_serial(state.range(0) ? 1 : 0);
  uint64_t triangles = 0;
  for (auto _ : state) {
    brim::Geometry out;
    brim::Geometry_init(&out);
    if (!brim::Instancing_to_geometry(&s.points, &out)) std::abort();
    triangles = brim::Geometry_face_count(&out);
    brim::Geometry_free(&out);
  }
  brim::Parallel_set_serial(prev);
  state.counters["instances"] = double(s.points.points.count);
  state.counters["triangles"] = double(triangles);
  state.counters["threads"] = state.range(0) ? 1 : double(brim::Parallel_thread_count());
}
BENCHMARK(BM_ToGeometry)->ArgName("serial")->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();

struct Big {
  brim::Instancing set;
  Big() {
    brim::Instancing_init(&set);
    if (!brim::Instancing_resize(&set, kTransformCount)) std::abort();
    for (uint64_t i = 0; i < kTransformCount; ++i) {
      const float f = float(i & 1023);
      brim::VectorArray_set(&set.points.positions, i, brim::Vec3{f, 0.5f * f, -f});
      brim::VectorArray_set(&set.points.rotations, i, brim::Vec3{f * 0.1f, f * 0.2f, f * 0.3f});
    }
  }
};

void BM_Transform(benchmark::State& state) {
  static Big big;
  // Turning, non-uniform and slightly sheared: every instance takes the
  // polar factor's iteration. Applying it and then its inverse keeps the
  // values bounded across iterations; one iteration counts both.
  const float m[16] = {1.2f, 0.3f, -0.1f, 0, 0.2f, 0.9f, 0.4f, 0, -0.3f, 0.1f, 1.5f, 0, 4, 5, 6, 1};
  const int32_t prev = brim::Parallel_set_serial(state.range(0) ? 1 : 0);
  for (auto _ : state) {
    if (!brim::Instancing_transform(&big.set, m, nullptr)) std::abort();
    benchmark::ClobberMemory();
  }
  brim::Parallel_set_serial(prev);
  state.counters["instances"] = double(kTransformCount);
  state.counters["threads"] = state.range(0) ? 1 : double(brim::Parallel_thread_count());
}
BENCHMARK(BM_Transform)->ArgName("serial")->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
