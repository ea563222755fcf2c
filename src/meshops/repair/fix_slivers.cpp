// Slivers: triangles flat enough that later steps cannot tell their sides
// apart. The apex opposite the longest edge is pushed off that edge, along
// the surface (across the averaged vertex normal), until the triangle has a
// small height relative to its size: enough to be resolved in float, little
// enough not to change the shape.
#include <algorithm>
#include <cmath>
#include <vector>

#include "geometry/normals/normals.h"
#include "meshops/repair/repair_internal.h"

namespace brim {

namespace {

constexpr int kMaxPasses = 4;
constexpr double kSliverMeasure = 1e-5;

Vec3 Unit_or_zero(Vec3 v) {
  const float len2 = v.x * v.x + v.y * v.y + v.z * v.z;
  if (!(len2 >= 1e-12f)) return Vec3{0.0f, 0.0f, 0.0f};
  const float inv = 1.0f / std::sqrt(len2);
  return Vec3{v.x * inv, v.y * inv, v.z * inv};
}

bool Is_zero(Vec3 v) { return v.x == 0.0f && v.y == 0.0f && v.z == 0.0f; }

bool Is_sliver(const Geometry* g, uint32_t start, uint32_t end, float tolerance) {
  if (end < start || end - start != 3) return false;
  int invalid = 0;
  const double m = Repair_face_measure(g, start, end, &invalid);
  return !invalid && m <= tolerance && m <= kSliverMeasure;
}

// The shortest move along dir that changes some coordinate of p: below
// that the lift would round away. 0 when no component of dir counts.
float Smallest_step(Vec3 p, Vec3 dir) {
  const float pc[3] = {p.x, p.y, p.z}, dc[3] = {dir.x, dir.y, dir.z};
  float best = 0.0f;
  for (int c = 0; c < 3; ++c) {
    if (!(std::fabs(dc[c]) > 1e-12f)) continue;
    const float next = std::nextafter(pc[c], dc[c] > 0.0f ? INFINITY : -INFINITY);
    const float q = std::fabs(next - pc[c]) / std::fabs(dc[c]);
    if (q > 0.0f && std::isfinite(q) && (best == 0.0f || q < best)) best = q;
  }
  return best;
}

}  // namespace

uint32_t Repair_fix_slivers(Geometry* g, float tolerance) {
  const uint64_t np = Geometry_point_count(g), nf = Geometry_face_count(g);
  if (np == 0 || nf == 0 || tolerance > 0.001f) return 0;
  const uint32_t* off = reinterpret_cast<const uint32_t*>(g->face_offsets.data);
  std::vector<uint32_t> slivers;
  for (uint64_t f = 0; f < nf; ++f)
    if (Is_sliver(g, off[f], off[f + 1], tolerance)) slivers.push_back(static_cast<uint32_t>(f));
  if (slivers.empty()) return 0;
  VectorArray normals = MeshOps_vertex_normals(g);
  if (VectorArray_length(&normals) != np) {
    VectorArray_free(&normals);
    return 0;
  }
  std::vector<uint8_t> moved_now(np), moved_ever(np, 0);
  uint32_t count = 0;
  const int32_t* cp = g->corner_points.data;
  float* px = g->positions.x.data;
  float* py = g->positions.y.data;
  float* pz = g->positions.z.data;
  bool moved_in_pass = true;
  for (int pass = 0; pass < kMaxPasses && moved_in_pass; ++pass) {
    moved_in_pass = false;
    std::fill(moved_now.begin(), moved_now.end(), 0);
    for (const uint32_t f : slivers) {
      const uint32_t start = off[f];
      if (!Is_sliver(g, start, off[f + 1], tolerance)) continue;
      const uint32_t v[3] = {static_cast<uint32_t>(cp[start]), static_cast<uint32_t>(cp[start + 1]),
                             static_cast<uint32_t>(cp[start + 2])};
      const repair::DPoint p[3] = {repair::Point_d(g, v[0]), repair::Point_d(g, v[1]), repair::Point_d(g, v[2])};
      const double d01 = repair::Dist2(p[0], p[1]), d12 = repair::Dist2(p[1], p[2]), d20 = repair::Dist2(p[2], p[0]);
      uint32_t s, e, apex;
      if (d20 > std::max(d01, d12))
        s = v[2], e = v[0], apex = v[1];
      else if (d12 > d01)
        s = v[1], e = v[2], apex = v[0];
      else
        s = v[0], e = v[1], apex = v[2];
      const double longest = std::max({d01, d12, d20});
      if (!(longest > 0.0) || !std::isfinite(longest) || apex >= np || moved_now[apex]) continue;

      const Vec3 ps = VectorArray_get(&g->positions, s), pe = VectorArray_get(&g->positions, e);
      const Vec3 pa = VectorArray_get(&g->positions, apex);
      const Vec3 edge = Unit_or_zero(Vec3_sub(pe, ps));
      Vec3 n = Unit_or_zero(Vec3_add(Vec3_add(VectorArray_get(&normals, apex), VectorArray_get(&normals, e)),
                                     VectorArray_get(&normals, s)));
      if (Is_zero(n)) {
        // No surface direction to lift along: take the axis least aligned
        // with the edge (x on ties, then y).
        const float ax = std::fabs(edge.x), ay = std::fabs(edge.y), az = std::fabs(edge.z);
        Vec3 axis{0.0f, 0.0f, 1.0f};
        if (ay >= ax && ax <= az)
          axis = Vec3{1.0f, 0.0f, 0.0f};
        else if (ay <= az)
          axis = Vec3{0.0f, 1.0f, 0.0f};
        n = Unit_or_zero(Vec3_cross(edge, axis));
      }
      const Vec3 dir = Unit_or_zero(Vec3_cross(n, edge));
      if (Is_zero(dir)) continue;
      const float step = 2.0f * Smallest_step(pa, dir);
      const float relative = static_cast<float>(std::max(2.0f * tolerance, 4e-6f) * std::sqrt(longest));
      const float target = std::max(relative, step);
      const Vec3 rel = Vec3_sub(pa, ps);
      const float height = rel.x * dir.x + rel.y * dir.y + rel.z * dir.z;
      const float lift = target - height;
      if (!std::isfinite(lift) || lift == 0.0f) continue;
      const Vec3 to = Vec3{pa.x + lift * dir.x, pa.y + lift * dir.y, pa.z + lift * dir.z};
      if (!std::isfinite(to.x) || !std::isfinite(to.y) || !std::isfinite(to.z)) continue;
      px[apex] = to.x, py[apex] = to.y, pz[apex] = to.z;
      moved_now[apex] = 1;
      moved_in_pass = true;
      if (!moved_ever[apex]) moved_ever[apex] = 1, ++count;
    }
  }
  VectorArray_free(&normals);
  if (count) Geometry_invalidate(g);
  return count;
}

}  // namespace brim
