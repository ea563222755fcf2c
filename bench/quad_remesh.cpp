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

#include <CGAL/Exact_predicates_inexact_constructions_kernel.h>
#include <CGAL/Polygon_mesh_processing/distance.h>
#include <CGAL/Polygon_mesh_processing/remesh.h>
#include <CGAL/Surface_mesh.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

#include "geometry/record/geometry.h"
#include "quad/quad_entry/quad_entry.h"
#include "ratio_report.h"
#include "runtime/arrays/arrays.h"
#include "runtime/parallel/parallel.h"

using namespace brim;

namespace {

using K = CGAL::Exact_predicates_inexact_constructions_kernel;
using SurfaceMesh = CGAL::Surface_mesh<K::Point_3>;
namespace PMP = CGAL::Polygon_mesh_processing;

constexpr double kTargetQuads = 10000;
constexpr double kSamplesPerArea = 2000;

struct Input {
  std::vector<std::array<double, 3>> points;
  std::vector<std::array<uint32_t, 3>> tris;
  Geometry g;
  SurfaceMesh cgal;
  double area = 0;
};

// A latitude-longitude sphere (pole fans) of 160 rings and 320 segments:
// 101,760 triangles; `shape` maps each unit direction to the surface.
template <class Shape>
Input* Make(Shape shape) {
  auto* in = new Input;
  const uint32_t rings = 160, segs = 320;
  const double pi = 3.14159265358979;
  auto add = [&](double x, double y, double z) {
    in->points.push_back(shape(x, y, z));
    return static_cast<uint32_t>(in->points.size() - 1);
  };
  const uint32_t north = add(0, 0, 1);
  for (uint32_t r = 1; r < rings; ++r) {
    const double t = pi * r / rings;
    for (uint32_t s = 0; s < segs; ++s) {
      const double p = 2 * pi * s / segs;
      add(std::sin(t) * std::cos(p), std::sin(t) * std::sin(p), std::cos(t));
    }
  }
  const uint32_t south = add(0, 0, -1);
  auto id = [&](uint32_t r, uint32_t s) { return 1 + (r - 1) * segs + s % segs; };
  for (uint32_t s = 0; s < segs; ++s) in->tris.push_back({north, id(1, s), id(1, s + 1)});
  for (uint32_t r = 1; r + 1 < rings; ++r)
    for (uint32_t s = 0; s < segs; ++s) {
      in->tris.push_back({id(r, s), id(r + 1, s), id(r + 1, s + 1)});
      in->tris.push_back({id(r, s), id(r + 1, s + 1), id(r, s + 1)});
    }
  for (uint32_t s = 0; s < segs; ++s) in->tris.push_back({south, id(rings - 1, s + 1), id(rings - 1, s)});
  Geometry_init(&in->g);
  VectorArray_resize(&in->g.positions, in->points.size());
  std::vector<SurfaceMesh::Vertex_index> v;
  for (size_t i = 0; i < in->points.size(); ++i) {
    const auto& p = in->points[i];
    VectorArray_set(&in->g.positions, i, Vec3{float(p[0]), float(p[1]), float(p[2])});
    v.push_back(in->cgal.add_vertex(K::Point_3(p[0], p[1], p[2])));
  }
  PodArray_resize(AsPod(&in->g.corner_points), 3 * in->tris.size());
  PodArray_resize(AsPod(&in->g.face_offsets), in->tris.size() + 1);
  for (size_t f = 0; f < in->tris.size(); ++f) {
    for (int k = 0; k < 3; ++k) in->g.corner_points.data[3 * f + k] = static_cast<int32_t>(in->tris[f][k]);
    in->cgal.add_face(v[in->tris[f][0]], v[in->tris[f][1]], v[in->tris[f][2]]);
  }
  for (size_t f = 0; f <= in->tris.size(); ++f) in->g.face_offsets.data[f] = static_cast<int32_t>(3 * f);
  in->area = PMP::area(in->cgal);
  return in;
}

std::array<double, 3> Displaced(double x, double y, double z) {
  const double r = 1.0 + 0.06 * std::sin(3 * x) * std::sin(3 * y) * std::sin(3 * z);
  return {x * r, y * r, z * r};
}

std::array<double, 3> Bevelled(double x, double y, double z) {
  const double b[3] = {0.6, 0.45, 0.35}, radius = 0.15;
  auto sdf = [&](double t) {
    const double p[3] = {x * t, y * t, z * t};
    double out = 0, in = -1e9;
    for (int k = 0; k < 3; ++k) {
      const double q = std::fabs(p[k]) - b[k];
      out += std::max(q, 0.0) * std::max(q, 0.0);
      in = std::max(in, q);
    }
    return std::sqrt(out) + std::min(in, 0.0) - radius;
  };
  double lo = 0, hi = 2;
  for (int it = 0; it < 60; ++it) (sdf(0.5 * (lo + hi)) < 0 ? lo : hi) = 0.5 * (lo + hi);
  return {x * lo, y * lo, z * lo};
}

const Input& Shape(int64_t which) {
  static Input* sphere = Make(Displaced);
  static Input* box = Make(Bevelled);
  return which == 0 ? *sphere : *box;
}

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

// Both ways, sampled; the result's quads split along a diagonal.
void Hausdorff(benchmark::State& state, const Input& in, const SurfaceMesh& out) {
  state.counters["hd_in_out"] =
      PMP::approximate_Hausdorff_distance<CGAL::Sequential_tag>(in.cgal, out, CGAL::parameters::number_of_points_per_area_unit(kSamplesPerArea), CGAL::parameters::all_default());
  state.counters["hd_out_in"] =
      PMP::approximate_Hausdorff_distance<CGAL::Sequential_tag>(out, in.cgal, CGAL::parameters::number_of_points_per_area_unit(kSamplesPerArea), CGAL::parameters::all_default());
}

SurfaceMesh FromQuads(const Geometry& g) {
  SurfaceMesh m;
  std::vector<SurfaceMesh::Vertex_index> v;
  for (size_t i = 0; i < Geometry_point_count(&g); ++i) {
    const Vec3 p = VectorArray_get(&g.positions, i);
    v.push_back(m.add_vertex(K::Point_3(p.x, p.y, p.z)));
  }
  for (uint64_t f = 0; f + 1 < g.face_offsets.count; ++f) {
    const int32_t lo = g.face_offsets.data[f], hi = g.face_offsets.data[f + 1];
    for (int32_t c = lo + 1; c + 1 < hi; ++c)
      m.add_face(v[g.corner_points.data[lo]], v[g.corner_points.data[c]], v[g.corner_points.data[c + 1]]);
  }
  return m;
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
