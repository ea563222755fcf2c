// The exact kernel's whole arrangement build (sort and fold, pairs, points,
// edge order, clusters, assembly):
//  - a cube with 100 spheres across its faces (about 300k triangles),
//    serially and on every worker, same input;
//  - two overlapping spheres of about 200k triangles each, on one thread,
//    beside CGAL's exact-constructions corefinement of the same two surfaces
//    on one thread (its meshes are copied outside the timing).
// The table at the end gives each ratio with both sides' thread counts.
// With GB_PROF set each of our runs also prints its stage laps.
#include <benchmark/benchmark.h>

#include <CGAL/Exact_predicates_exact_constructions_kernel.h>
#include <CGAL/Polygon_mesh_processing/corefinement.h>
#include <CGAL/Surface_mesh.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <vector>

#include "exact_spheres.h"
#include "foundation/geometry/boolean/exact/gbx_builder.h"
#include "foundation/geometry/boolean/exact/gbx_records.h"
#include "ratio_report.h"
#include "runtime/parallel/parallel.h"

namespace {

// Builds two test inputs as prepared meshes and times the arrangement build on them, with CGAL's
// corefinement as a peer on the second. Each input is made on first use and then shared by the
// benchmarks that read it, so serial and parallel runs see identical triangles. One helper runs
// all of our timings and switches the pool's serial flag around them; the CGAL side first splits
// the shared mesh back into its two operands. The entry point pairs results by benchmark name, so
// those strings must follow the registrations.
gbx::PreparedMesh CubeWithSpheres() {
  gbx::PreparedMesh m;
  bench_exact::AddCube(m, -0.5, 0.5, 0);
  uint64_t state = 47;
  auto uniform = [&] {
    state = state * 6364136223846793005ull + 1442695040888963407ull;
    return static_cast<double>(state >> 11) * 0x1p-53;
  };
  for (int i = 0; i < 100; ++i) {
    const double c[3] = {uniform() * 1.2 - 0.6, uniform() * 1.2 - 0.6, uniform() * 1.2 - 0.6};
    bench_exact::AddSphere(m, 40, 40, 0.05 + 0.1 * uniform(), c, 1);
  }
  return m;
}

gbx::PreparedMesh TwoSpheres() {
  gbx::PreparedMesh m;
  // The shift is about 0.144 long (0.133, 0.05, 0.02), well under the 0.8 at which spheres of
  // radius 0.4 would separate, so the two surfaces cross.
  const double none[3] = {0, 0, 0}, shifted[3] = {0.4 / 3, 0.05, 0.02};
  bench_exact::AddSphere(m, 250, 400, 0.4, none, 0);
  bench_exact::AddSphere(m, 250, 400, 0.4, shifted, 1);
  return m;
}

const gbx::PreparedMesh& Cube() {
  // Built on the first call and kept until the process exits; later calls return the same mesh.
  static const gbx::PreparedMesh* m = new gbx::PreparedMesh(CubeWithSpheres());
  return *m;
}
const gbx::PreparedMesh& Spheres() {
  static const gbx::PreparedMesh* m = new gbx::PreparedMesh(TwoSpheres());
  return *m;
}

void Arrange(benchmark::State& state, const gbx::PreparedMesh& mesh, bool serial) {
  // The serial flag is global to the pool, so the old value is kept and put back after the loop;
  // otherwise a serial run would change the benchmarks after it.
  const int32_t was = brim::Parallel_set_serial(serial ? 1 : 0);
  gbx::ArrangementStats stats;
  const std::clock_t cpu0 = std::clock();
  for (auto _ : state) {
    // A fresh store per iteration keeps one build's output from feeding the next. Its construction
    // and destruction count in the time.
    gbx::PointStore store;
    if (!gbx::build_arrangement(mesh, store, &stats)) std::abort();
    benchmark::DoNotOptimize(store.out_triangles.data());
  }
  const double cpu_ms = 1e3 * static_cast<double>(std::clock() - cpu0) / CLOCKS_PER_SEC;
  brim::Parallel_set_serial(was);
  state.counters["threads"] = serial ? 1 : brim::Parallel_thread_count();
  state.counters["cpu_ms"] = cpu_ms / static_cast<double>(state.iterations());
  state.counters["triangles"] = static_cast<double>(stats.tris);
  state.counters["out"] = static_cast<double>(stats.out);
  state.counters["clusters"] = static_cast<double>(stats.split);
  state.counters["anomalies"] = static_cast<double>(stats.anomalies);
  if (std::getenv("GB_PROF")) std::fprintf(stderr, "%s\n", stats.laps.format().c_str());
}

// The mesh argument is evaluated before Arrange starts its loop, so building the input is never
// timed.
void BM_CubeSpheresSerial(benchmark::State& state) { Arrange(state, Cube(), true); }
void BM_CubeSpheresParallel(benchmark::State& state) { Arrange(state, Cube(), false); }
void BM_TwoSpheresSerial(benchmark::State& state) { Arrange(state, Spheres(), true); }

using K = CGAL::Exact_predicates_exact_constructions_kernel;
using Mesh = CGAL::Surface_mesh<K::Point_3>;

Mesh Operand(const gbx::PreparedMesh& m, int32_t operand) {
  Mesh out;
  std::vector<Mesh::Vertex_index> v(m.point_count());
  // Marks the points that this operand's triangles use. Without it the other operand's points
  // would enter the mesh as isolated vertices.
  std::vector<uint8_t> used(m.point_count(), 0);
  for (size_t t = 0; t < m.triangle_operand.size(); ++t)
    if (m.triangle_operand[t] == operand)
      for (int k = 0; k < 3; ++k) used[m.triangles[3 * t + static_cast<size_t>(k)]] = 1;
  // v maps a point index to its new vertex. Unmarked points keep an invalid index, which the face
  // loop never reads because it visits the same triangles that set the marks.
  for (uint32_t p = 0; p < m.point_count(); ++p)
    if (used[p]) v[p] = out.add_vertex(K::Point_3(m.points[3 * p], m.points[3 * p + 1], m.points[3 * p + 2]));
  for (size_t t = 0; t < m.triangle_operand.size(); ++t)
    if (m.triangle_operand[t] == operand)
      out.add_face(v[m.triangles[3 * t]], v[m.triangles[3 * t + 1]], v[m.triangles[3 * t + 2]]);
  return out;
}

// The peer's corefinement on the calling thread only.
void BM_TwoSpheresCgalCorefine(benchmark::State& state) {
  const Mesh a0 = Operand(Spheres(), 0), b0 = Operand(Spheres(), 1);
  size_t faces = 0;
  for (auto _ : state) {
    state.PauseTiming();
    // Corefinement splits faces of both meshes in place, so each iteration needs untouched copies.
    Mesh a = a0, b = b0;
    state.ResumeTiming();
    CGAL::Polygon_mesh_processing::corefine(a, b);
    faces = a.number_of_faces() + b.number_of_faces();
    benchmark::DoNotOptimize(faces);
  }
  state.counters["threads"] = 1;
  state.counters["out"] = static_cast<double>(faces);
}

// MinTime and UseRealTime become part of the reported name, here "/min_time:2.000/real_time";
// changing them means changing the strings in main too.
BENCHMARK(BM_CubeSpheresSerial)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_CubeSpheresParallel)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_TwoSpheresSerial)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_TwoSpheresCgalCorefine)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);

}  // namespace

int main(int argc, char** argv) {
  return bench_ratio::RatioMain(
      argc, argv,
      {{"cube+100 spheres: all workers over serial", "BM_CubeSpheresParallel/min_time:2.000/real_time",
        "BM_CubeSpheresSerial/min_time:2.000/real_time", false},
       {"two spheres: ours over CGAL corefine, 1 thread", "BM_TwoSpheresSerial/iterations:3/real_time",
        "BM_TwoSpheresCgalCorefine/iterations:2/real_time", false}});
}
