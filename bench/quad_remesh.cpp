// The default quad remesh on two ~100k-triangle inputs, a displaced sphere
// and a box with rounded (bevelled) edges, to about 10,000 quads: ours
// serial (every loop inline) and on the pool, with the post stages alone
// timed from the same runs (BM_Post, manual time = the driver's post_ms),
// and CGAL's isotropic_remeshing on one thread to the same vertex count.
// Each run reports its vertex count and the approximate Hausdorff distance
// to the input both ways (CGAL, sampled), and ours its result hash, so
// equal results serial and pooled can be read off.
//
// bench_quad_remesh (ratios at the end); one core for the CGAL side:
// taskset -c 0 bench_quad_remesh --benchmark_filter=Cgal
#include <benchmark/benchmark.h>

#include <CGAL/Polygon_mesh_processing/remesh.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

#include "geometry/record/geometry.h"
#include "quad/quad_entry/quad_entry.h"
#include "quad_bench_inputs.h"
#include "ratio_report.h"
#include "runtime/arrays/arrays.h"
#include "runtime/parallel/parallel.h"

using namespace brim;

namespace {

using namespace quad_bench;

// Valence histogram summary: the share of vertices at the regular valence
// (4 for quads, 6 for triangles) and of those within one of it.
void Valences(benchmark::State& state, const SurfaceMesh& m, uint32_t regular) {
  std::vector<uint32_t> valence(m.number_of_vertices(), 0);
  for (auto f : m.faces())
    for (auto v : CGAL::vertices_around_face(m.halfedge(f), m)) ++valence[uint32_t(v)];
  double exact = 0, near = 0;
  // Faces per vertex equal edges per vertex on a closed mesh.
  for (uint32_t n : valence) {
    exact += n == regular;
    near += n + 1 >= regular && n <= regular + 1;
  }
  state.counters["valence_regular"] = valence.empty() ? 0 : exact / valence.size();
  state.counters["valence_within1"] = valence.empty() ? 0 : near / valence.size();
}

SurfaceMesh AsPolygons(const Geometry& g) {
  SurfaceMesh m;
  std::vector<SurfaceMesh::Vertex_index> v;
  for (size_t i = 0; i < Geometry_point_count(&g); ++i) {
    const Vec3 p = VectorArray_get(&g.positions, i);
    v.push_back(m.add_vertex(K::Point_3(p.x, p.y, p.z)));
  }
  for (uint64_t f = 0; f + 1 < g.face_offsets.count; ++f) {
    std::vector<SurfaceMesh::Vertex_index> face;
    for (int32_t c = g.face_offsets.data[f]; c < g.face_offsets.data[f + 1]; ++c) face.push_back(v[g.corner_points.data[c]]);
    m.add_face(face);
  }
  return m;
}

// range(2) == 1: the post stages alone (manual time = post_ms).
void BM_Quad(benchmark::State& state) {
  const Input& in = Shape(state.range(0));
  const bool serial = state.range(1) == 0, post = state.range(2) == 1;
  QuadRemeshOptions o;
  QuadRemesh_default_options(&o);
  o.edge_length = static_cast<float>(std::sqrt(in.area / kTargetQuads));
  const int32_t was = Parallel_set_serial(serial ? 1 : 0);
  QuadRemeshResult r{};
  for (auto _ : state) {
    QuadRemesh_run(&r, &in.g, &o);
    if (post) state.SetIterationTime(r.stats.post_ms / 1e3);
    state.PauseTiming();
    if (r.status != 0) state.SkipWithError("remesh failed");
    state.counters["vertices"] = static_cast<double>(Geometry_point_count(&r.mesh));
    state.counters["hash_lo"] = static_cast<double>(r.stats.result_hash & 0xFFFFFFu);
    if (!post && r.status == 0) {
      Hausdorff(state, in, FromQuads(r.mesh));
      Valences(state, AsPolygons(r.mesh), 4);
    }
    QuadRemesh_free_result(&r);
    state.ResumeTiming();
  }
  Parallel_set_serial(was);
  state.counters["threads"] = serial ? 1.0 : static_cast<double>(Parallel_thread_count());
}

void BM_Cgal(benchmark::State& state) {
  const Input& in = Shape(state.range(0));
  // Triangles at the same vertex count: about two per vertex.
  const double L = std::sqrt(in.area / (0.433 * 2 * kTargetQuads));
  for (auto _ : state) {
    state.PauseTiming();
    SurfaceMesh m = in.cgal;
    state.ResumeTiming();
    PMP::isotropic_remeshing(faces(m), L, m, CGAL::parameters::number_of_iterations(3));
    state.PauseTiming();
    m.collect_garbage();
    state.counters["vertices"] = static_cast<double>(m.number_of_vertices());
    Hausdorff(state, in, m);
    Valences(state, m, 6);
    state.ResumeTiming();
  }
  state.counters["threads"] = 1;
}

BENCHMARK(BM_Quad)
    ->ArgNames({"shape", "pool", "post"})
    ->Args({0, 0, 0})->Args({0, 1, 0})->Args({1, 0, 0})->Args({1, 1, 0})
    ->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Quad)
    ->ArgNames({"shape", "pool", "post"})
    ->Args({0, 0, 1})->Args({0, 1, 1})->Args({1, 0, 1})->Args({1, 1, 1})
    ->Iterations(1)->Unit(benchmark::kMillisecond)->UseManualTime();
BENCHMARK(BM_Cgal)->ArgName("shape")->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  const char* q = "BM_Quad/shape:";
  auto run = [&](int s, int pool, int post) {
    return std::string(q) + std::to_string(s) + "/pool:" + std::to_string(pool) + "/post:" + std::to_string(post) +
           "/iterations:1/" + (post ? "manual_time" : "real_time");
  };
  return bench_ratio::RatioMain(
      argc, argv,
      {{"sphere: our pool over our serial run", run(0, 1, 0), run(0, 0, 0), false},
       {"box: our pool over our serial run", run(1, 1, 0), run(1, 0, 0), false},
       {"sphere post stages: pool over serial", run(0, 1, 1), run(0, 0, 1), false},
       {"box post stages: pool over serial", run(1, 1, 1), run(1, 0, 1), false},
       {"sphere: our pool over CGAL (one thread)", run(0, 1, 0), "BM_Cgal/shape:0/iterations:1/real_time", false},
       {"box: our pool over CGAL (one thread)", run(1, 1, 0), "BM_Cgal/shape:1/iterations:1/real_time", false}});
}
