// The cable builder's tube output and its mesh export.
//   Ours_cable_tubes/serial:1|0: CableWrap_build_tube_mesh of 10,000 rigid
//     cables of 50 points, 8 sides, no caps, under the serial switch and on
//     the pool. Curve i, point j: (2.5 (i mod 100) + 0.3 sin(0.2 j + 0.001 i),
//     2.5 floor(i / 100), 0.4 j), radius 0.5; bench/cables_tubes_peer_blender.py
//     builds the same curves for Curve to Mesh (8-point circle, no caps).
//   Ours_cable_mesh_export/serial:1|0: Vevuvez_CableBuilder_mesh (every
//     slot) of the 4,000,000-face tube mesh of 10,205 such cables.
// BRIM_CABLE_CURVES overrides the tube benchmark's curve count (the peer
// script reads it too). bench/cables_tubes_peers.sh runs both sides.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>

#include "api/shapeforge.h"
#include "cables/attributes/cable_attributes.h"
#include "cables/builder/cable_builder.h"
#include "cables/tubes/cable_tubes.h"
#include "geometry/handle/geometry_handle.h"
#include "runtime/parallel/parallel.h"

namespace {

constexpr uint32_t kPoints = 50;
constexpr int64_t kRigidPiece = 8;  // a ring at every point

uint64_t Curve_count() {
  const char* s = std::getenv("BRIM_CABLE_CURVES");
  return s && *s ? std::strtoull(s, nullptr, 10) : 10000;
}

bool Build_cables(brim::Curves* c, uint64_t curves) {
  brim::Curves_init(c);
  if (!brim::VectorArray_resize(&c->positions, curves * kPoints)) return false;
  if (!brim::FloatArray_resize_fill(&c->radius, curves * kPoints, 0.5f)) return false;
  if (!brim::PodArray_resize(brim::AsPod(&c->offsets), curves + 1)) return false;
  if (!brim::IntArray_zeros(&c->closed, curves)) return false;
  for (uint64_t i = 0; i < curves; ++i) {
    c->offsets.data[i] = static_cast<int32_t>(i * kPoints);
    for (uint32_t j = 0; j < kPoints; ++j) {
      const double x = 2.5 * double(i % 100) + 0.3 * std::sin(0.2 * j + 0.001 * double(i));
      brim::VectorArray_set(&c->positions, i * kPoints + j,
                            brim::Vec3{float(x), float(2.5 * double(i / 100)), float(0.4 * j)});
    }
  }
  c->offsets.data[curves] = static_cast<int32_t>(curves * kPoints);
  if (!brim::CableBuilder_cable_attrs_ensure(c)) return false;
  brim::CableAttrView view;
  if (!brim::CableBuilder_cable_attrs_get(c, &view)) return false;
  for (uint64_t i = 0; i < curves; ++i) view.flags[i] = kRigidPiece;
  return true;
}

brim::CableTubeOptions Options() {
  brim::CableTubeOptions o;
  brim::CableWrap_tube_options_init(&o);
  o.sides_min = o.sides_max = 8;
  o.caps = 0;
  o.face_budget = 0;  // the largest
  o.write_colours = 0;
  return o;
}

void Tubes(benchmark::State& state) {
  brim::Parallel_set_serial(int32_t(state.range(0)));
  brim::Curves c;
  if (!Build_cables(&c, Curve_count())) state.SkipWithError("input");
  const brim::CableTubeOptions o = Options();
  brim::Geometry g;
  brim::Geometry_init(&g);
  uint64_t faces = 0;
  for (auto _ : state) {
    if (!brim::CableWrap_build_tube_mesh(&c, &o, &g, nullptr)) state.SkipWithError("build");
    faces = brim::Geometry_face_count(&g);
  }
  state.counters["faces"] = double(faces);
  state.counters["threads"] = state.range(0) ? 1 : brim::Parallel_thread_count();
  brim::Geometry_free(&g);
  brim::Curves_free(&c);
  brim::Parallel_set_serial(0);
}

void Mesh_export(benchmark::State& state) {
  brim::Parallel_set_serial(int32_t(state.range(0)));
  brim::Curves c;
  if (!Build_cables(&c, 10205)) state.SkipWithError("input");
  const brim::CableTubeOptions o = Options();
  ::CableBuilder* h = Vevuvez_CableBuilder_create();
  auto* b = reinterpret_cast<brim::CableBuilder*>(h);
  if (!brim::CableWrap_build_tube_mesh(&c, &o, &b->output.tube, nullptr)) state.SkipWithError("build");
  b->has_result = 1;
  uint64_t faces = 0;
  for (auto _ : state) {
    ::Geometry* m = Vevuvez_CableBuilder_mesh(h, -1);
    if (!m) state.SkipWithError("export");
    state.PauseTiming();
    faces = brim::Geometry_face_count(&reinterpret_cast<brim::GeometryHandle*>(m)->geometry);
    Duvezaz_uravovu_didoradu(m);
    state.ResumeTiming();
  }
  state.counters["source_faces"] = double(brim::Geometry_face_count(&b->output.tube));
  state.counters["triangles"] = double(faces);
  state.counters["threads"] = state.range(0) ? 1 : brim::Parallel_thread_count();
  Vevuvez_release_cable_builder(h);
  brim::Curves_free(&c);
  brim::Parallel_set_serial(0);
}

}  // namespace

BENCHMARK(Tubes)->Name("Ours_cable_tubes")->ArgName("serial")->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(Mesh_export)->Name("Ours_cable_mesh_export")->ArgName("serial")->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

BENCHMARK_MAIN();
