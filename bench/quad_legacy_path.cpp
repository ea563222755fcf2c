// The field-aligned (legacy) quad path beside the default path on the quad
// remesh benchmark's two ~100k-triangle inputs (a displaced sphere and a
// bevelled box) to about 10,000 quads, both on the pool, each with its
// quality figures (the driver's median and first percentile, CGAL's
// sampled Hausdorff distance both ways); and the remesher's two field
// optimisations on a 204,800-vertex torus at width 8 against width 1
// (manual time = orientation + position ms; the output hash shows they
// agree).
//
// bench_quad_legacy_path (ratios at the end)
#include <benchmark/benchmark.h>

#include <CGAL/Exact_predicates_inexact_constructions_kernel.h>
#include <CGAL/Polygon_mesh_processing/distance.h>
#include <CGAL/Polygon_mesh_processing/measure.h>
#include <CGAL/Surface_mesh.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "geometry/record/geometry.h"
#include "quad/quad_entry/quad_entry.h"
#include "quad/quad_legacy/quad_legacy.h"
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
  Geometry g;
  SurfaceMesh cgal;
  double area = 0;
};

// The quad remesh benchmark's inputs: a latitude-longitude sphere (pole
// fans, 160 rings, 320 segments, 101,760 triangles) mapped by `shape`.
template <class Shape>
Input* Make(Shape shape) {
  auto* in = new Input;
  std::vector<std::array<double, 3>> points;
  std::vector<std::array<uint32_t, 3>> tris;
  const uint32_t rings = 160, segs = 320;
  const double pi = 3.14159265358979;
  auto add = [&](double x, double y, double z) {
    points.push_back(shape(x, y, z));
    return static_cast<uint32_t>(points.size() - 1);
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
  for (uint32_t s = 0; s < segs; ++s) tris.push_back({north, id(1, s), id(1, s + 1)});
  for (uint32_t r = 1; r + 1 < rings; ++r)
    for (uint32_t s = 0; s < segs; ++s) {
      tris.push_back({id(r, s), id(r + 1, s), id(r + 1, s + 1)});
      tris.push_back({id(r, s), id(r + 1, s + 1), id(r, s + 1)});
    }
  for (uint32_t s = 0; s < segs; ++s) tris.push_back({south, id(rings - 1, s + 1), id(rings - 1, s)});
  Geometry_init(&in->g);
  VectorArray_resize(&in->g.positions, points.size());
  std::vector<SurfaceMesh::Vertex_index> v;
  for (size_t i = 0; i < points.size(); ++i) {
    const auto& p = points[i];
    VectorArray_set(&in->g.positions, i, Vec3{float(p[0]), float(p[1]), float(p[2])});
    v.push_back(in->cgal.add_vertex(K::Point_3(p[0], p[1], p[2])));
  }
  PodArray_resize(AsPod(&in->g.corner_points), 3 * tris.size());
  PodArray_resize(AsPod(&in->g.face_offsets), tris.size() + 1);
  for (size_t f = 0; f < tris.size(); ++f) {
    for (int k = 0; k < 3; ++k) in->g.corner_points.data[3 * f + k] = static_cast<int32_t>(tris[f][k]);
    in->cgal.add_face(v[tris[f][0]], v[tris[f][1]], v[tris[f][2]]);
  }
  for (size_t f = 0; f <= tris.size(); ++f) in->g.face_offsets.data[f] = static_cast<int32_t>(3 * f);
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

// The result's faces fanned from their first corner.
SurfaceMesh FromFaces(const Geometry& g) {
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

// Sets the legacy switch for one scope (presence is all that counts).
struct LegacySwitch {
  explicit LegacySwitch(bool on) {
    if (on) setenv("BRIM_QUAD_LEGACY", "", 1);
    else unsetenv("BRIM_QUAD_LEGACY");
  }
  ~LegacySwitch() { unsetenv("BRIM_QUAD_LEGACY"); }
};

void BM_Path(benchmark::State& state) {
  const Input& in = Shape(state.range(0));
  const bool legacy = state.range(1) == 1;
  LegacySwitch sw(legacy);
  QuadRemeshOptions o;
  QuadRemesh_default_options(&o);
  o.edge_length = static_cast<float>(std::sqrt(in.area / kTargetQuads));
  QuadRemeshResult r{};
  for (auto _ : state) {
    QuadRemesh_run(&r, &in.g, &o);
    state.PauseTiming();
    if (r.status != 0) {
      state.SkipWithError(("remesh failed, status " + std::to_string(r.status)).c_str());
    } else {
      state.counters["faces"] = static_cast<double>(Geometry_face_count(&r.mesh));
      state.counters["q_median"] = r.stats.quality_median;
      state.counters["q_p1"] = r.stats.quality_p1;
      state.counters["d_rms"] = r.stats.distance_rms;
      const SurfaceMesh out = FromFaces(r.mesh);
      const auto per_area = CGAL::parameters::number_of_points_per_area_unit(kSamplesPerArea);
      state.counters["hd_in_out"] =
          PMP::approximate_Hausdorff_distance<CGAL::Sequential_tag>(in.cgal, out, per_area, CGAL::parameters::all_default());
      state.counters["hd_out_in"] =
          PMP::approximate_Hausdorff_distance<CGAL::Sequential_tag>(out, in.cgal, per_area, CGAL::parameters::all_default());
    }
    QuadRemesh_free_result(&r);
    state.ResumeTiming();
  }
  state.counters["threads"] = static_cast<double>(Parallel_thread_count());
}

// A (640 x 320)-vertex torus, R = 1, r = 0.4.
struct Torus {
  std::vector<float> xyz;
  std::vector<uint32_t> tri;
  Torus() {
    const uint32_t nu = 640, nv = 320;
    const double pi = 3.14159265358979;
    for (uint32_t i = 0; i < nu; ++i)
      for (uint32_t j = 0; j < nv; ++j) {
        const double u = 2 * pi * i / nu, v = 2 * pi * j / nv;
        xyz.push_back(float((1 + 0.4 * std::cos(v)) * std::cos(u)));
        xyz.push_back(float((1 + 0.4 * std::cos(v)) * std::sin(u)));
        xyz.push_back(float(0.4 * std::sin(v)));
      }
    auto id = [&](uint32_t i, uint32_t j) { return (i % nu) * nv + (j % nv); };
    for (uint32_t i = 0; i < nu; ++i)
      for (uint32_t j = 0; j < nv; ++j) {
        tri.insert(tri.end(), {id(i, j), id(i + 1, j), id(i + 1, j + 1)});
        tri.insert(tri.end(), {id(i, j), id(i + 1, j + 1), id(i, j + 1)});
      }
  }
};

void BM_Optimise(benchmark::State& state) {
  static const Torus torus;
  const uint32_t width = static_cast<uint32_t>(state.range(0));
  const uint32_t was = QuadField_set_optimisation_width(width);
  QuadFieldOutput out{};
  for (auto _ : state) {
    const uint32_t status =
        QuadField_remesh(torus.xyz.data(), static_cast<uint32_t>(torus.xyz.size() / 3), torus.tri.data(), nullptr,
                         static_cast<uint32_t>(torus.tri.size() / 3), 0.02f, -1.0f, 1, 0, 0, 0, 0, &out);
    state.SetIterationTime((out.stage_ms[1] + out.stage_ms[2]) / 1e3);
    if (status != 0) state.SkipWithError("remesh failed");
    uint64_t h = 0xcbf29ce484222325ull;
    for (uint32_t i = 0; i < 4 * out.quad_count; ++i) h = (h ^ out.quads[i]) * 0x100000001b3ull;
    for (uint32_t i = 0; i < 3 * out.vertex_count; ++i) {
      uint32_t bits;
      std::memcpy(&bits, &out.positions[i], 4);
      h = (h ^ bits) * 0x100000001b3ull;
    }
    state.counters["hash_lo"] = static_cast<double>(h & 0xFFFFFFu);
    state.counters["quads"] = out.quad_count;
    QuadFieldOutput_free(&out);
  }
  QuadField_set_optimisation_width(was);
  state.counters["threads"] = width;
}

BENCHMARK(BM_Path)
    ->ArgNames({"shape", "legacy"})
    ->Args({0, 0})->Args({0, 1})->Args({1, 0})->Args({1, 1})
    ->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Optimise)->ArgName("width")->Arg(1)->Arg(8)->Iterations(1)->Unit(benchmark::kMillisecond)->UseManualTime();

}  // namespace

int main(int argc, char** argv) {
  auto path = [](int s, int legacy) {
    return "BM_Path/shape:" + std::to_string(s) + "/legacy:" + std::to_string(legacy) + "/iterations:1/real_time";
  };
  return bench_ratio::RatioMain(
      argc, argv,
      {{"sphere: legacy time over default time", path(0, 0), path(0, 1), false},
       {"box: legacy time over default time", path(1, 0), path(1, 1), false},
       {"field optimisations: width 1 time over width 8", "BM_Optimise/width:8/iterations:1/manual_time",
        "BM_Optimise/width:1/iterations:1/manual_time", false}});
}
