// The quad remesh benchmarks' two ~100k-triangle inputs (a displaced sphere
// and a box with rounded edges, as our geometry and as a CGAL mesh) and the
// quality figures they share: the result's faces fanned into a CGAL mesh and
// the sampled Hausdorff distance both ways.
#pragma once

#include <benchmark/benchmark.h>

#include <CGAL/Exact_predicates_inexact_constructions_kernel.h>
#include <CGAL/Polygon_mesh_processing/distance.h>
#include <CGAL/Polygon_mesh_processing/measure.h>
#include <CGAL/Surface_mesh.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <vector>

#include "geometry/record/geometry.h"
#include "runtime/arrays/arrays.h"

namespace quad_bench {

using namespace brim;
using K = CGAL::Exact_predicates_inexact_constructions_kernel;
using SurfaceMesh = CGAL::Surface_mesh<K::Point_3>;
namespace PMP = CGAL::Polygon_mesh_processing;

constexpr double kTargetQuads = 10000;
// Density of the random face samples Hausdorff asks for: a surface of area 12.57, that of a unit
// sphere, gets about 25,000 of them.
constexpr double kSamplesPerArea = 2000;

// One mesh held twice, filled in the same vertex and face order: g rounds positions to float, cgal
// keeps the doubles, and area is measured on cgal.
struct Input {
  Geometry g;
  SurfaceMesh cgal;
  double area = 0;
};

// A latitude-longitude sphere (pole fans) of 160 rings and 320 segments:
// 101,760 triangles; `shape` maps each unit direction to the surface.
template <class Shape>
Input* Make(Shape shape) {
  // The caller owns the result; Shape keeps its two in static pointers for the life of the
  // process.
  auto* in = new Input;
  std::vector<std::array<double, 3>> points;
  std::vector<std::array<uint32_t, 3>> tris;
  const uint32_t rings = 160, segs = 320;
  const double pi = 3.14159265358979;
  // Returns the new point's index, so the order of calls fixes the numbering that id relies on:
  // north is 0, the rings fill 1 to 50,880 and south is 50,881.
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
  // The modulo closes the seam: id(1, 320) is 1, the same vertex as id(1, 0), so the last segment
  // joins the first without duplicate points.
  auto id = [&](uint32_t r, uint32_t s) { return 1 + (r - 1) * segs + s % segs; };
  // Corners run counter-clockwise seen from outside, here and in the bands and south fan below;
  // CGAL needs neighbouring faces to cross their shared edge in opposite directions.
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
  // One offset more than there are triangles: face f spans face_offsets[f] up to face_offsets[f +
  // 1], and the last entry, 3 * 101,760 = 305,280, closes the last face.
  PodArray_resize(AsPod(&in->g.face_offsets), tris.size() + 1);
  for (size_t f = 0; f < tris.size(); ++f) {
    for (int k = 0; k < 3; ++k) in->g.corner_points.data[3 * f + k] = static_cast<int32_t>(tris[f][k]);
    in->cgal.add_face(v[tris[f][0]], v[tris[f][1]], v[tris[f][2]]);
  }
  for (size_t f = 0; f <= tris.size(); ++f) in->g.face_offsets.data[f] = static_cast<int32_t>(3 * f);
  in->area = PMP::area(in->cgal);
  return in;
}

inline std::array<double, 3> Displaced(double x, double y, double z) {
  // The factor stays within 0.94 and 1.06, so each direction still meets the surface once.
  const double r = 1.0 + 0.06 * std::sin(3 * x) * std::sin(3 * y) * std::sin(3 * z);
  return {x * r, y * r, z * r};
}

inline std::array<double, 3> Bevelled(double x, double y, double z) {
  const double b[3] = {0.6, 0.45, 0.35}, radius = 0.15;
  // Signed distance to a box of half extents b grown by radius, negative inside. out gathers the
  // squared excess past the faces; in, the largest q, counts only within the ungrown box.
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
  // Bisects for the crossing, keeping lo inside and hi outside. Along (1, 0, 0) it converges to
  // 0.6 + 0.15 = 0.75; the farthest surface point is about 0.98 from the centre, so 2 is a valid
  // upper end.
  for (int it = 0; it < 60; ++it) (sdf(0.5 * (lo + hi)) < 0 ? lo : hi) = 0.5 * (lo + hi);
  return {x * lo, y * lo, z * lo};
}

inline const Input& Shape(int64_t which) {
  // The first call builds both meshes, whichever is asked for, so make it outside a timed loop.
  static Input* sphere = Make(Displaced);
  static Input* box = Make(Bevelled);
  return which == 0 ? *sphere : *box;
}

// Both ways, sampled; the result's quads split along a diagonal.
inline void Hausdorff(benchmark::State& state, const Input& in, const SurfaceMesh& out) {
  // Each call samples its first mesh and takes the largest distance to the second, so the two
  // figures can differ: a missing patch shows here, a stray one in hd_out_in.
  state.counters["hd_in_out"] =
      PMP::approximate_Hausdorff_distance<CGAL::Sequential_tag>(in.cgal, out, CGAL::parameters::number_of_points_per_area_unit(kSamplesPerArea), CGAL::parameters::all_default());
  state.counters["hd_out_in"] =
      PMP::approximate_Hausdorff_distance<CGAL::Sequential_tag>(out, in.cgal, CGAL::parameters::number_of_points_per_area_unit(kSamplesPerArea), CGAL::parameters::all_default());
}

inline SurfaceMesh FromQuads(const Geometry& g) {
  SurfaceMesh m;
  std::vector<SurfaceMesh::Vertex_index> v;
  for (size_t i = 0; i < Geometry_point_count(&g); ++i) {
    const Vec3 p = VectorArray_get(&g.positions, i);
    v.push_back(m.add_vertex(K::Point_3(p.x, p.y, p.z)));
  }
  // Written as f + 1 < count so that an empty offset array gives no faces instead of wrapping
  // around.
  for (uint64_t f = 0; f + 1 < g.face_offsets.count; ++f) {
    const int32_t lo = g.face_offsets.data[f], hi = g.face_offsets.data[f + 1];
    // Fans from the first corner: offsets 8 and 12 give corners (8, 9, 10) and (8, 10, 11). A face
    // with fewer than three corners adds nothing.
    for (int32_t c = lo + 1; c + 1 < hi; ++c)
      m.add_face(v[g.corner_points.data[lo]], v[g.corner_points.data[c]], v[g.corner_points.data[c + 1]]);
  }
  return m;
}

}  // namespace quad_bench
