// The prototype hull record of the settling solver: the capped hull of the
// prototype's points (or its fitted replacement), merged into face planes
// with areas and vertex masks, plus volume, centroid and the vertex lanes.
#include <cmath>
#include <cstring>

#include "geometry/measure/geometry_measure.h"
#include "geometry/record/geometry.h"
#include "instancing/settle_hull/settle_hull.h"
#include "spatial/hull/hull.h"

namespace brim {

namespace {

// Triangles whose doubled area is not above this take no part.
constexpr float kMinTriangleCross = 1e-20f;
// Two triangle planes merge when their normals agree this well (and their
// offsets within the plane tolerance).
constexpr float kPlaneMergeCosine = 0.99999f;
// Relative plane tolerance, and the smallest hull size it is taken of.
constexpr float kPlaneToleranceFactor = 1e-5f;
// The floor keeps the plane tolerance at 1e-8 or more for tiny hulls; a hull with a box diagonal
// of 2 gets 2e-5.
constexpr float kPlaneToleranceMinSize = 0.001f;
// Below this summed volume term the vertex mean stands for the centroid.
constexpr double kMinVolumeTerm = 1e-15;

// An inverted box, with max below min on some axis, counts as size zero instead of giving negative
// extents.
Vec3 BoxSize(const Bounds& b) {
  if (b.max.x < b.min.x || b.max.y < b.min.y || b.max.z < b.min.z) return Vec3{0, 0, 0};
  return Vec3_sub(b.max, b.min);
}

Vec3 HullPoint(const Geometry* g, uint64_t i) { return VectorArray_get(&g->positions, i); }

}  // namespace

bool StackSolve_build_prototype_hull(const Geometry* prototype, StackHull* out) {
  if (!out) return false;
  // Plane areas and vertex masks are accumulated in place below, and plane_count grows from zero,
  // so the record must start cleared.
  std::memset(out, 0, sizeof(StackHull));
  if (!prototype) return false;

  Geometry hull{};
  if (!ConvexHull_to_geometry(&prototype->positions, kStackHullMaxVertices, &hull)) {
    Geometry_free(&hull);
    return false;
  }
  const Vec3 P = BoxSize(Geometry_bounds(prototype));
  Vec3 H = BoxSize(Geometry_bounds(&hull));
  // One axis is enough: a prototype 2 wide allows a hull up to 2.3 wide. If the fitted hull cannot
  // be built, the overshooting one stays in use.
  if (H.x > kStackHullOvershoot * P.x || H.y > kStackHullOvershoot * P.y || H.z > kStackHullOvershoot * P.z) {
    Geometry fitted{};
    if (StackHull_fitted_hull(prototype, &fitted)) {
      Geometry_move(&hull, &fitted);
      // The plane tolerance is derived from H, so it has to follow the replacement hull.
      H = BoxSize(Geometry_bounds(&hull));
    }
    Geometry_free(&fitted);
  }

  const uint64_t n = Geometry_point_count(&hull);
  // This test must precede the copy, since out->vertices has room for 64 entries, and it also
  // guards the division by n.
  if (n == 0 || n > static_cast<uint64_t>(kStackHullMaxVertices)) {
    Geometry_free(&hull);
    return false;
  }
  out->vertex_count = static_cast<int32_t>(n);
  Vec3 m{0, 0, 0};
  for (uint64_t i = 0; i < n; ++i) {
    out->vertices[i] = HullPoint(&hull, i);
    m = Vec3_add(m, out->vertices[i]);
  }
  // The mean lies inside the convex hull, so it serves as the common apex of the tetrahedra and as
  // the reference for outward normals.
  m = Vec3_scale(m, 1.0f / static_cast<float>(n));

  const float eps = std::fmax(Vec3_length(H), kPlaneToleranceMinSize) * kPlaneToleranceFactor;
  double W = 0.0, cx = 0.0, cy = 0.0, cz = 0.0;
  const uint64_t faces = Geometry_face_count(&hull);
  const int32_t* off = hull.face_offsets.data;
  const int32_t* cp = hull.corner_points.data;
  for (uint64_t f = 0; f < faces; ++f) {
    if (off[f + 1] - off[f] < 3) continue;
    const Vec3 P0 = out->vertices[cp[off[f]]], P1 = out->vertices[cp[off[f] + 1]], P2 = out->vertices[cp[off[f] + 2]];
    const Vec3 N = Vec3_cross(Vec3_sub(P1, P0), Vec3_sub(P2, P0));
    const float L = Vec3_length(N);
    // Written negated so that a NaN length is skipped as well.
    if (!(L > kMinTriangleCross)) continue;
    const Vec3 a = Vec3_sub(P0, m), b = Vec3_sub(P1, m), c = Vec3_sub(P2, m);
    // Six times the volume of the tetrahedron from m to this triangle; the absolute value makes
    // the winding irrelevant. For a unit cube each of the 12 triangles gives 0.5, so W is 6 and
    // the volume 1.
    const double w = std::fabs(static_cast<double>(a.x) * (static_cast<double>(b.y) * c.z - static_cast<double>(b.z) * c.y) -
                               static_cast<double>(a.y) * (static_cast<double>(b.x) * c.z - static_cast<double>(b.z) * c.x) +
                               static_cast<double>(a.z) * (static_cast<double>(b.x) * c.y - static_cast<double>(b.y) * c.x));
    W += w;
    // A tetrahedron's centroid is the mean of its four corners, weighted here by w; dividing by W
    // at the end gives the hull's centroid.
    cx += w / 4.0 * (static_cast<double>(P0.x) + P1.x + P2.x + m.x);
    cy += w / 4.0 * (static_cast<double>(P0.y) + P1.y + P2.y + m.y);
    cz += w / 4.0 * (static_cast<double>(P0.z) + P1.z + P2.z + m.z);
    Vec3 nrm = Vec3_scale(N, 1.0f / L);
    if (Vec3_dot(a, nrm) < 0.0f) nrm = Vec3_scale(nrm, -1.0f);
    const float d = Vec3_dot(nrm, P0);
    int32_t k = 0;
    // The first plane that matches in both normal and offset takes the triangle and keeps its own
    // values, so a cube's 12 triangles end as 6 planes.
    while (k < out->plane_count &&
           !(Vec3_dot(nrm, out->planes[k].normal) > kPlaneMergeCosine && std::fabs(d - out->planes[k].offset) < eps))
      ++k;
    if (k == out->plane_count) {
      // Checked only when a new plane is needed, so with 128 planes filled further triangles can
      // still merge.
      if (k == kStackHullMaxPlanes) {
        Geometry_free(&hull);
        return false;
      }
      out->planes[k].normal = nrm;
      out->planes[k].offset = d;
      out->plane_count = k + 1;
    }
    out->planes[k].area += 0.5f * L;
  }
  Geometry_free(&hull);

  out->volume = static_cast<float>(W / 6.0);
  out->centroid = W > kMinVolumeTerm ? Vec3{static_cast<float>(cx / W), static_cast<float>(cy / W),
                                            static_cast<float>(cz / W)}
                                     : m;
  // Masks are filled from all vertices rather than from the merged triangles, with the same eps as
  // the merge. A cube corner sets its bit in three planes.
  for (int32_t p = 0; p < out->plane_count; ++p) {
    StackHullPlane& pl = out->planes[p];
    for (int32_t k = 0; k < out->vertex_count; ++k)
      if (std::fabs(Vec3_dot(pl.normal, out->vertices[k]) - pl.offset) <= eps) pl.vertex_mask |= uint64_t{1} << k;
  }
  for (int32_t s = 0; s < kStackHullMaxVertices; ++s) {
    // The earlier n == 0 exit guarantees a last vertex to repeat. Being copies, the padding slots
    // cannot raise the maximum of a support scan.
    const Vec3 v = out->vertices[s < out->vertex_count ? s : out->vertex_count - 1];
    out->lane_x[s] = v.x;
    out->lane_y[s] = v.y;
    out->lane_z[s] = v.z;
  }
  return out->plane_count > 0;
}

}  // namespace brim
