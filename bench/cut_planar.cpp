// A capped mode-1 cut of a closed 1M-triangle UV sphere: ours on one
// thread and on the whole pool, against the peer library's plane clip
// (clip_volume) on one thread. Blender's bisect_plane + holes_fill on the
// same mesh runs from bench/cut_peers.sh planar on the dump this program
// writes with --dump=<file>.
#include <benchmark/benchmark.h>

#include <CGAL/Exact_predicates_inexact_constructions_kernel.h>
#include <CGAL/Polygon_mesh_processing/clip.h>
#include <CGAL/Surface_mesh.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "cut/planar_cut/planar_cut.h"
#include "cut_sphere.h"
#include "runtime/parallel/parallel.h"

namespace {

using namespace brim;
using Kernel = CGAL::Exact_predicates_inexact_constructions_kernel;
using Surface = CGAL::Surface_mesh<Kernel::Point_3>;

using cut_bench::Fill;
using cut_bench::Input;
using cut_bench::Sphere;

PlanarCutOptions Options() {
  PlanarCutOptions o;
  PlanarCutOptions_init(&o);
  o.mode = 1;
  o.relative = 0;
  o.origin[0] = 0.1f;
  return o;
}

void Ours(benchmark::State& state, bool serial) {
  Geometry g;
  Fill(&g);
  const PlanarCutOptions o = Options();
  const int32_t was = Parallel_set_serial(serial ? 1 : 0);
  uint64_t bytes = 0;
  for (auto _ : state) {
    Geometry r = PlanarCut_execute(&g, &o);
    bytes = Geometry_corner_count(&r);
    Geometry_free(&r);
  }
  Parallel_set_serial(was);
  state.counters["threads"] = serial ? 1 : Parallel_thread_count();
  state.counters["corners_out"] = static_cast<double>(bytes);
  Geometry_free(&g);
}

void BM_ours_serial(benchmark::State& s) { Ours(s, true); }
void BM_ours_pool(benchmark::State& s) { Ours(s, false); }

void BM_peer_clip(benchmark::State& state) {
  const Input& in = Sphere();
  Surface base;
  std::vector<Surface::Vertex_index> v;
  for (size_t i = 0; i < in.p.size() / 3; ++i) v.push_back(base.add_vertex(Kernel::Point_3(in.p[3 * i], in.p[3 * i + 1], in.p[3 * i + 2])));
  for (size_t t = 0; t < in.t.size() / 3; ++t) base.add_face(v[in.t[3 * t]], v[in.t[3 * t + 1]], v[in.t[3 * t + 2]]);
  for (auto _ : state) {
    state.PauseTiming();
    Surface s = base;
    state.ResumeTiming();
    CGAL::Polygon_mesh_processing::clip(s, Kernel::Plane_3(1, 0, 0, -0.1), CGAL::parameters::clip_volume(true));
    benchmark::DoNotOptimize(s.number_of_faces());
  }
  state.counters["threads"] = 1;
}

BENCHMARK(BM_ours_serial)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ours_pool)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_peer_clip)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    if (std::strncmp(argv[i], "--dump=", 7) == 0) {
      // Points (f32 x 3) then triangles (i32 x 3), each led by its u64 count.
      const Input& in = Sphere();
      FILE* f = std::fopen(argv[i] + 7, "wb");
      if (!f) return 1;
      const uint64_t n = in.p.size() / 3, t = in.t.size() / 3;
      std::fwrite(&n, 8, 1, f);
      std::fwrite(in.p.data(), 4, in.p.size(), f);
      std::fwrite(&t, 8, 1, f);
      std::fwrite(in.t.data(), 4, in.t.size(), f);
      std::fclose(f);
      return 0;
    }
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  return 0;
}
