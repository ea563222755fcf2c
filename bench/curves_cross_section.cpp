// Cross section of a 1M-triangle torus by 100 parallel planes: ours on one
// thread (the serial switch) beside CGAL's Polygon_mesh_slicer on one thread
// (one slicer, so one tree, then 100 calls), and ours on the whole pool
// beside ours on one thread. Each side's setup is part of its time: our call
// builds everything it uses, the peer builds its slicer.
#include <CGAL/Exact_predicates_inexact_constructions_kernel.h>
#include <CGAL/Polygon_mesh_slicer.h>
#include <CGAL/Surface_mesh.h>
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <vector>

#include "curves/cross_section/cross_section.h"
#include "geometry/measure/geometry_measure.h"
#include "geometry/triangulate/triangulate.h"
#include "meshops/primitives/primitives.h"
#include "ratio_report.h"
#include "runtime/parallel/parallel.h"

namespace {

using namespace brim;

// Cuts one torus with one stack of planes three ways over a shared input, which holds the mesh
// twice, as a Geometry and as a CGAL Surface_mesh. The input is built once, before the first
// benchmark runs. Our two runs go through the same body and differ in the serial switch, which
// each puts back when done. Each run reports its point total as a counter beside its time, and
// main pairs the runs by name into two ratios.
constexpr int kPlanes = 100;
constexpr int kRing = 1000, kTube = 500;  // 500k quads, 1M triangles

using K = CGAL::Exact_predicates_inexact_constructions_kernel;
using SurfaceMesh = CGAL::Surface_mesh<K::Point_3>;

struct Input {
  Geometry mesh;
  VectorArray origins;
  CrossSectionOptions options;
  Vec3 normal;
  SurfaceMesh peer;
  Input() {
    Geometry torus;
    Primitives_create_torus(&torus, 1, 1.0f, 1.0f, 0.35f, kRing, kTube);
    Geometry_rotate(&torus, 0.3f, 0.2f, 0.1f);
    // The same triangles on both sides: a triangle mesh is cut as it stands.
    IntArray tri = MeshOps_triangle_vertex_indices(&torus, 2, nullptr);
    Geometry_init(&mesh);
    VectorArray_copy(&torus.positions, &mesh.positions);
    if (!IntArray_resize_fill(&mesh.face_offsets, tri.count / 3 + 1, 0)) std::abort();
    // Each face has three corners, so face f starts at corner 3f: faces 0, 1 and 2 start at 0, 3
    // and 6, and the extra last entry holds the corner total.
    for (uint64_t f = 0; f <= tri.count / 3; ++f) mesh.face_offsets.data[f] = static_cast<int32_t>(3 * f);
    PodArray_copy(AsPod(&tri), AsPod(&mesh.corner_points));
    std::vector<SurfaceMesh::Vertex_index> v;
    // Vertices go in by point order, so v[i] stands for point i and the same triangle indices
    // serve both meshes.
    for (uint64_t i = 0; i < Geometry_point_count(&mesh); ++i) {
      const Vec3 p = VectorArray_get(&mesh.positions, i);
      v.push_back(peer.add_vertex(K::Point_3(p.x, p.y, p.z)));
    }
    for (uint64_t k = 0; k + 2 < tri.count; k += 3) peer.add_face(v[tri.data[k]], v[tri.data[k + 1]], v[tri.data[k + 2]]);
    PodArray_free(AsPod(&tri));
    Geometry_free(&torus);

    CrossSectionOptions_init(&options);
    options.rotation[0] = 20;
    options.rotation[1] = 30;
    normal = CrossSection_plane_normal(options.rotation, 2);
    VectorArray_init(&origins);
    for (int k = 0; k < kPlanes; ++k) {
      // The offsets are the midpoints of 100 equal slices of -1.3 to 1.3: k = 0 gives -1.287, k =
      // 1 gives -1.261 and k = 99 gives 1.287.
      const float s = -1.3f + 2.6f * (k + 0.5f) / kPlanes;
      VectorArray_push(&origins, Vec3_scale(normal, s));
    }
    // The options point into this same object, so an Input must stay where it was built; a copy
    // would still refer to the first one's origins.
    options.origins = &origins;
  }
};

Input& Shared() {
  static Input in;
  return in;
}

void RunOurs(benchmark::State& state, bool serial) {
  Input& in = Shared();
  const int32_t was = Parallel_set_serial(serial ? 1 : 0);
  uint64_t points = 0;
  for (auto _ : state) {
    Curves out;
    Curves_init(&out);
    Curves_cross_section(&in.mesh, &in.options, &out);
    points = Curves_point_count(&out);
    benchmark::DoNotOptimize(out.positions.x.data);
    Curves_free(&out);
  }
  // Read before the switch is put back, so the count belongs to the setting that was timed.
  state.counters["threads"] = serial ? 1 : Parallel_thread_count();
  state.counters["points"] = static_cast<double>(points);
  Parallel_set_serial(was);
}

void BM_Ours_one_thread(benchmark::State& state) { RunOurs(state, true); }
void BM_Ours_pool(benchmark::State& state) { RunOurs(state, false); }

void BM_Cgal_slicer_one_thread(benchmark::State& state) {
  Input& in = Shared();
  uint64_t points = 0;
  for (auto _ : state) {
    CGAL::Polygon_mesh_slicer<SurfaceMesh, K> slicer(in.peer);
    // Starts again in each iteration, so the counter holds the points of one stack of cuts, not of
    // the whole run.
    points = 0;
    for (int k = 0; k < kPlanes; ++k) {
      const Vec3 o = VectorArray_get(&in.origins, k);
      // CGAL writes a plane as ax + by + cz + d = 0, so the last coefficient is minus the normal's
      // dot product with a point on the plane.
      const double d = double(o.x) * in.normal.x + double(o.y) * in.normal.y + double(o.z) * in.normal.z;
      std::vector<std::vector<K::Point_3>> lines;
      slicer(K::Plane_3(in.normal.x, in.normal.y, in.normal.z, -d), std::back_inserter(lines));
      for (const auto& l : lines) points += l.size();
    }
    benchmark::DoNotOptimize(points);
  }
  state.counters["threads"] = 1;
  state.counters["points"] = static_cast<double>(points);
}

BENCHMARK(BM_Ours_one_thread)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5)->Repetitions(3);
BENCHMARK(BM_Cgal_slicer_one_thread)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2)->Repetitions(3);
BENCHMARK(BM_Ours_pool)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(10)->Repetitions(3);

}  // namespace

int main(int argc, char** argv) {
  Shared();
  // The library builds this name from the registration, so a change to Iterations or Repetitions
  // above must be repeated in these strings.
  const char* serial = "BM_Ours_one_thread/iterations:5/repeats:3/real_time";
  return bench_ratio::RatioMain(
      argc, argv,
      {{"cross section vs CGAL slicer, 1 thread each", serial,
        "BM_Cgal_slicer_one_thread/iterations:2/repeats:3/real_time", false},
       {"cross section pool vs own serial", "BM_Ours_pool/iterations:10/repeats:3/real_time", serial, false}});
}
