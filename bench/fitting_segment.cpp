// Segmentation of a 100k-face closed torus with 25 rays: ours against
// CGAL's sdf_values plus segmentation_from_sdf_values (same defaults, one
// thread each), and ours on the pool against one thread.
#include <benchmark/benchmark.h>

#include <CGAL/Exact_predicates_inexact_constructions_kernel.h>
#include <CGAL/Surface_mesh.h>
#include <CGAL/mesh_segmentation.h>

#include <cmath>
#include <cstdlib>
#include <vector>

#include "fitting/segment/segment.h"
#include "geometry/record/geometry.h"
#include "ratio_report.h"
#include "runtime/parallel/parallel.h"

namespace {

using namespace brim;
using Kernel = CGAL::Exact_predicates_inexact_constructions_kernel;
using SurfaceMesh = CGAL::Surface_mesh<Kernel::Point_3>;

constexpr uint32_t kRings = 250, kSegments = 200;  // 100k triangles

// Places point (i, j), with i going round the ring and j round the tube. Build and Cgal both take
// their coordinates from here, so the two sides segment the same rounded floats.
Vec3 Torus_point(uint32_t i, uint32_t j) {
  const double tau = 6.283185307179586;
  const double u = tau * i / kRings, v = tau * j / kSegments;
  // A minor radius that swells and thins round the ring, so there is
  // something to segment.
  const double minor = 0.2 + 0.15 * std::sin(3 * u);
  // sin(3u) gives three swellings: the tube is 0.35 thick in radius at u = 30 degrees and 0.05 at
  // u = 90. It stays below the ring radius of 1, so the surface never meets itself.
  const double r = 1.0 + minor * std::cos(v);
  return Vec3{static_cast<float>(r * std::cos(u)), static_cast<float>(r * std::sin(u)),
              static_cast<float>(minor * std::sin(v))};
}

// Two triangles per quad, split along a-cc. Both meshes are built from this list, so face order
// and winding agree between them.
std::vector<uint32_t> Torus_corners() {
  std::vector<uint32_t> c;
  for (uint32_t i = 0; i < kRings; ++i)
    for (uint32_t j = 0; j < kSegments; ++j) {
      // The modulo joins the last ring and segment to the first. At i = 249, j = 199 the corners
      // are a = 49,999, b = 199, cc = 0, d = 49,800.
      const uint32_t a = i * kSegments + j, b = ((i + 1) % kRings) * kSegments + j;
      const uint32_t cc = ((i + 1) % kRings) * kSegments + (j + 1) % kSegments, d = i * kSegments + (j + 1) % kSegments;
      c.insert(c.end(), {a, b, cc, a, cc, d});
    }
  return c;
}

// Initialises g, so the caller hands over a bare Geometry and frees it later. A failed allocation
// ends the program rather than timing a partial mesh.
void Build(Geometry* g) {
  Geometry_init(g);
  const std::vector<uint32_t> c = Torus_corners();
  if (!VectorArray_resize(&g->positions, uint64_t{kRings} * kSegments) ||
      !PodArray_resize(AsPod(&g->corner_points), c.size()) || !PodArray_resize(AsPod(&g->face_offsets), c.size() / 3 + 1))
    std::abort();
  for (uint32_t i = 0; i < kRings; ++i)
    for (uint32_t j = 0; j < kSegments; ++j) VectorArray_set(&g->positions, uint64_t{i} * kSegments + j, Torus_point(i, j));
  for (size_t k = 0; k < c.size(); ++k) g->corner_points.data[k] = static_cast<int32_t>(c[k]);
  // Runs one past the last face, from 0 up to 300,000, so that each face's end is the next entry.
  for (size_t f = 0; f <= c.size() / 3; ++f) g->face_offsets.data[f] = static_cast<int32_t>(3 * f);
}

void Ours(benchmark::State& state, bool serial) {
  const int32_t was = Parallel_set_serial(serial ? 1 : 0);
  Geometry g;
  Build(&g);
  SegmentOptions o = SegmentOptions_defaults();
  o.write_segment_id = 0;
  for (auto _ : state) {
    // The result is set up and freed inside the timed loop, so its allocation counts towards our
    // time.
    SegmentResult r;
    SegmentResult_init(&r);
    if (!Segment_run(&g, &o, &r)) std::abort();
    benchmark::DoNotOptimize(r.segment_count);
    SegmentResult_free(&r);
  }
  Geometry_free(&g);
  state.counters["threads"] = serial ? 1 : Parallel_thread_count();
  Parallel_set_serial(was);
}

void Cgal(benchmark::State& state) {
  SurfaceMesh sm;
  std::vector<SurfaceMesh::Vertex_index> v;
  for (uint32_t i = 0; i < kRings; ++i)
    for (uint32_t j = 0; j < kSegments; ++j) {
      const Vec3 p = Torus_point(i, j);
      // The floats widen to double exactly, so CGAL gets the same positions as Build.
      v.push_back(sm.add_vertex(Kernel::Point_3(p.x, p.y, p.z)));
    }
  const std::vector<uint32_t> c = Torus_corners();
  for (size_t k = 0; k < c.size(); k += 3) sm.add_face(v[c[k]], v[c[k + 1]], v[c[k + 2]]);
  // add_property_map returns the map and a flag telling whether it is new; only the map is needed.
  // Both maps belong to sm and are overwritten on each pass.
  auto sdf = sm.add_property_map<SurfaceMesh::Face_index, double>("f:sdf").first;
  auto ids = sm.add_property_map<SurfaceMesh::Face_index, std::size_t>("f:sid").first;
  for (auto _ : state) {
    // Must run first: the segmentation reads the values written to sdf, and by default sdf_values
    // also post-processes them into the normalised form it expects. Both calls count towards the
    // time.
    CGAL::sdf_values(sm, sdf);
    benchmark::DoNotOptimize(CGAL::segmentation_from_sdf_values(sm, sdf, ids));
  }
  state.counters["threads"] = 1;
}

}  // namespace

BENCHMARK_CAPTURE(Ours, serial, true)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();
BENCHMARK_CAPTURE(Ours, pool, false)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(Cgal)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

int main(int argc, char** argv) {
  // Names must match the registered ones exactly, iteration counts included, so a change to
  // Iterations() above has to be repeated here.
  return bench_ratio::RatioMain(
      argc, argv,
      {{"segmentation 100k faces, one thread / CGAL (goal >= 1.5)", "Ours/serial/iterations:2/real_time",
        "Cgal/iterations:1/real_time", false},
       {"segmentation 100k faces, pool / one thread (goal >= 6)", "Ours/pool/iterations:3/real_time",
        "Ours/serial/iterations:2/real_time", false}});
}
