// The slice on a closed 1M-triangle UV sphere, one thread each: the
// one-plane slice against the peer library's plane clip (clip_volume), the
// multi-plane slice (seed 1337) against clipping by the same planes in
// turn, and the mirror cut on its own (its peer runs in Blender, not here).
#include <benchmark/benchmark.h>

#include <CGAL/Exact_predicates_inexact_constructions_kernel.h>
#include <CGAL/Polygon_mesh_processing/clip.h>
#include <CGAL/Surface_mesh.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "cut/helpers/cut_helpers.h"
#include "cut/mirror_cut/mirror_cut.h"
#include "cut/slice/slice.h"
#include "cut/slice_options/slice_options.h"
#include "cut_sphere.h"
#include "runtime/parallel/parallel.h"

namespace {

using namespace brim;
using Kernel = CGAL::Exact_predicates_inexact_constructions_kernel;
using Surface = CGAL::Surface_mesh<Kernel::Point_3>;

using cut_bench::Fill;
using cut_bench::Input;
using cut_bench::Sphere;

// Loads the same points and triangles that Fill puts in our Geometry, in the same order. The
// floats widen to double without rounding, so both sides cut identical coordinates. Points go in
// first because add_face needs the vertex handles that v keeps by input index.
Surface PeerSphere() {
  const Input& in = Sphere();
  Surface base;
  std::vector<Surface::Vertex_index> v;
  for (size_t i = 0; i < in.p.size() / 3; ++i) v.push_back(base.add_vertex(Kernel::Point_3(in.p[3 * i], in.p[3 * i + 1], in.p[3 * i + 2])));
  for (size_t t = 0; t < in.t.size() / 3; ++t) base.add_face(v[in.t[3 * t]], v[in.t[3 * t + 1]], v[in.t[3 * t + 2]]);
  return base;
}

SliceOptions OnePlane() {
  SliceOptions o;
  SliceOptions_init(&o);
  // The sphere spans x from -1 to 1, so 0.55 of the way across is -1 + 0.55 * 2 = 0.1, the plane
  // BM_peer_clip cuts at.
  o.position = 0.55f;  // x = 0.1
  return o;
}

// Our run on one thread over the sphere; run(out, in) makes one result.
template <class Run>
void Ours_serial(benchmark::State& state, Run run) {
  Geometry g;
  Fill(&g);
  // The switch outlives this function, so the previous value is kept and put back once the loop
  // ends; otherwise later pool benchmarks would run serially.
  const int32_t was = Parallel_set_serial(1);
  uint64_t faces = 0;
  for (auto _ : state) {
    // No Geometry_init is called on r here, so run has to set up its output itself.
    Geometry r;
    run(&r, &g);
    faces = Geometry_face_count(&r);
    // The free lies inside the timed loop, so the reported time covers making and releasing the
    // result. The face count must be read before it.
    Geometry_free(&r);
  }
  Parallel_set_serial(was);
  state.counters["threads"] = 1;
  state.counters["faces_out"] = static_cast<double>(faces);
  Geometry_free(&g);
}

void BM_ours_slice(benchmark::State& state) {
  const SliceOptions o = OnePlane();
  Ours_serial(state, [&](Geometry* r, const Geometry* g) { Slice_run(r, g, &o); });
}

void BM_peer_clip(benchmark::State& state) {
  const Surface base = PeerSphere();
  for (auto _ : state) {
    state.PauseTiming();
    // clip edits the mesh in place, so each pass needs an uncut copy, made while the clock is
    // stopped.
    Surface s = base;
    state.ResumeTiming();
    // clip keeps the negative side of the plane: -x + 0.1 <= 0 leaves x >= 0.1. With clip_volume
    // the closed input gets a closed result, cap included.
    CGAL::Polygon_mesh_processing::clip(s, Kernel::Plane_3(-1, 0, 0, 0.1), CGAL::parameters::clip_volume(true));
    benchmark::DoNotOptimize(s.number_of_faces());
  }
  state.counters["threads"] = 1;
}

void BM_ours_multi_plane(benchmark::State& state) {
  SliceOptions o;
  SliceOptions_init(&o);
  o.multi_plane = 1;
  Ours_serial(state, [&](Geometry* r, const Geometry* g) { Slice_run(r, g, &o); });
}

void BM_peer_clip_planes(benchmark::State& state) {
  Geometry g;
  Fill(&g);
  SliceOptions o;
  SliceOptions_init(&o);
  CutPlane planes[kSliceMaxPlanes];
  // The geometry serves only to place the planes, with a tolerance of one millionth of its extent,
  // so it is freed before the CGAL mesh is built.
  const uint32_t count = Slice_build_planes(&g, &o, 1e-6f * Cut_extent(&g), planes);
  Geometry_free(&g);
  const Surface base = PeerSphere();
  for (auto _ : state) {
    state.PauseTiming();
    Surface s = base;
    state.ResumeTiming();
    for (uint32_t k = 0; k < count; ++k) {
      // CGAL writes a plane as ax + by + cz + d = 0, whereas CutPlane holds n.p = d, hence the
      // minus sign: n = (1, 0, 0) with d = 0.1 becomes x - 0.1 = 0. Each clip works on what the
      // one before it left.
      CGAL::Polygon_mesh_processing::clip(s, Kernel::Plane_3(planes[k].n[0], planes[k].n[1], planes[k].n[2], -planes[k].d),
                                          CGAL::parameters::clip_volume(true));
    }
    benchmark::DoNotOptimize(s.number_of_faces());
  }
  state.counters["threads"] = 1;
  state.counters["planes"] = count;
}

void BM_ours_mirror(benchmark::State& state) {
  MirrorCutOptions o;
  MirrorCutOptions_init(&o);
  o.position = 0.55f;
  Ours_serial(state, [&](Geometry* r, const Geometry* g) { MirrorCut_run(r, g, &o); });
}

// The refined cap rebuild (cap_detail 2) of a 16-plane slice's caps: the
// pool against its serial run, on the same mesh, same output.
struct RebuildInput {
  Geometry mesh;
  CutPlane planes[kSliceMaxPlanes];
  uint32_t count = 0;
  // Slice_scheduled fills both arrays along with mesh. The rebuild takes caps through a mutable
  // pointer, so every pass works on a copy, while cap_planes is shared as const.
  IntArray caps{}, cap_planes{};
  double target = 0;
};

// Slices the sphere once, on the first call, and keeps the result for the whole run, so the serial
// and pool variants start from the same mesh.
const RebuildInput& Rebuild() {
  static RebuildInput in = [] {
    RebuildInput r;
    Geometry g;
    Fill(&g);
    SliceOptions o;
    SliceOptions_init(&o);
    // Equal minimum and maximum pin the plane count at 16.
    o.plane_count_min = o.plane_count_max = 16;
    r.count = Slice_build_planes(&g, &o, 1e-6f * Cut_extent(&g), r.planes);
    Slice_scheduled(&r.mesh, &g, &o, r.planes, r.count, 1e-6f * Cut_extent(&g), &r.caps, &r.cap_planes, nullptr, 0);
    r.target = Slice_cap_edge_length(&g) * 4;
    Geometry_free(&g);
    return r;
  }();
  return in;
}

void RebuildCaps(benchmark::State& state, bool serial) {
  const RebuildInput& in = Rebuild();
  const int32_t was = Parallel_set_serial(serial ? 1 : 0);
  uint64_t faces = 0;
  for (auto _ : state) {
    state.PauseTiming();
    Geometry m;
    // The rebuild changes the mesh and its cap list, so both are copied afresh for each pass with
    // the clock stopped.
    Geometry_init(&m);
    (void)Geometry_copy(&in.mesh, &m);
    IntArray caps{};
    (void)PodArray_copy(AsPod(&in.caps), AsPod(&caps));
    state.ResumeTiming();
    (void)Slice_rebuild_caps(&m, in.planes, in.count, 1.6e-5f, 2, &caps, &in.cap_planes, in.target);
    faces = Geometry_face_count(&m);
    // Unlike in Ours_serial, releasing the result is left out of the timing.
    state.PauseTiming();
    PodArray_free(AsPod(&caps));
    Geometry_free(&m);
    state.ResumeTiming();
  }
  Parallel_set_serial(was);
  state.counters["threads"] = serial ? 1 : Parallel_thread_count();
  state.counters["planes"] = in.count;
  state.counters["faces_out"] = static_cast<double>(faces);
}

void BM_ours_rebuild_serial(benchmark::State& s) { RebuildCaps(s, true); }
void BM_ours_rebuild_pool(benchmark::State& s) { RebuildCaps(s, false); }

BENCHMARK(BM_ours_slice)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_peer_clip)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_ours_multi_plane)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_peer_clip_planes)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);
BENCHMARK(BM_ours_mirror)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ours_rebuild_serial)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ours_rebuild_pool)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
