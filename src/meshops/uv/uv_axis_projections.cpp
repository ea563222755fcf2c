// Projections about an axis: planar, cylindrical and spherical.
#include <cmath>

#include "geometry/frame/meshops_frame.h"
#include "geometry/measure/geometry_measure.h"
#include "meshops/uv/uv.h"
#include "meshops/uv/uv_internal.h"
#include "runtime/parallel/parallel.h"

namespace brim {

namespace {

// Writes per-corner UVs for projections that depend on a chosen axis. Each one calls
// Uv_begin_projection first, which sizes the channel or ends the job, then measures the bounds,
// takes a CornerView of raw pointers and fills the corners in parallel. The cylinder and the
// sphere share the angle code, MeshOps_uv_atan2 followed by Angle_to_u, and differ in how they
// derive v.
inline float Component(const Vec3& v, int32_t axis) { return axis == 0 ? v.x : (axis == 1 ? v.y : v.z); }

// The two cross axes of an axis, in the order the projections read them.
inline void Cross_axes(int32_t axis, int32_t* first, int32_t* second) {
  *first = axis == 0 ? 1 : 0;
  *second = axis == 2 ? 1 : 2;
}

// One turn mapped onto [0, 1]; the wrap keeps the seam where atan2 jumps.
inline float Angle_to_u(float angle) {
  // Angle 0 lands on 0.5, a quarter turn of 1.5707964 on 0.75, and the two ends of the turn on 0
  // and 1. The steps below absorb rounding that goes slightly past either end.
  float u = angle * 0.15915494f + 0.5f;
  if (u < 0.0f) u += 1.0f;
  if (u > 1.0f) u -= 1.0f;
  return Uv_clamp01(u);
}

// Borrowed pointers, valid only while the mesh's arrays are not resized; take the view after
// Uv_begin_projection, which may reallocate the UV channel. Corner points are viewed as unsigned
// so that a negative index fails the p < point_count test.
struct CornerView {
  const uint32_t* points;
  uint64_t point_count;
  const float* xyz[3];
  float* u;
  float* v;
  float* w;
};

CornerView Corner_view(Geometry* g) {
  return CornerView{reinterpret_cast<const uint32_t*>(g->corner_points.data),
                    Geometry_point_count(g),
                    {g->positions.x.data, g->positions.y.data, g->positions.z.data},
                    g->uvs.x.data,
                    g->uvs.y.data,
                    g->uvs.z.data};
}

}  // namespace

// True means the channel now holds one element per corner and may be written. False tells the
// projection to return at once: the mesh is null, there was nothing to project and the channel was
// cleared, or memory ran out.
bool Uv_begin_projection(Geometry* g, bool need_faces) {
  if (!g) return false;
  const uint64_t corners = Geometry_corner_count(g);
  if (corners == 0 || Geometry_point_count(g) == 0 || (need_faces && Geometry_face_count(g) == 0)) {
    MeshOps_clear_uvs(g);
    return false;
  }
  return MeshOps_ensure_uvs(g, corners) != 0;
}

float MeshOps_uv_atan2(float y, float x) {
  if (!std::isfinite(x) || !std::isfinite(y) || (x == 0.0f && y == 0.0f)) return std::atan2(y, x);
  // Dividing the smaller by the larger keeps r within [-1, 1], the range in which the polynomial
  // is used.
  const bool steep = std::fabs(y) > std::fabs(x);
  const float r = steep ? x / y : y / x;
  const float z = r * r;
  float p = std::fma(z, -0.0117212f, 0.05265332f);
  p = std::fma(z, p, -0.11643287f);
  p = std::fma(z, p, 0.19354346f);
  p = std::fma(z, p, -0.33262348f);
  p = std::fma(z, p, 0.99997723f);
  float a = r * p;
  // Undoes the swapped division through atan(y / x) = +-pi/2 - atan(x / y). For y = 2, x = 1: r =
  // 0.5, the polynomial gives about 0.4636, and 1.5708 - 0.4636 = 1.1072.
  if (steep) a = std::copysign(1.5707964f, r) - a;
  // Past the y axis the angle continues from +-pi; adding keeps u growing
  // with the angle on both sides of the seam.
  if (x < 0.0f) a = std::copysign(3.1415927f, y) + a;
  return a;
}

void MeshOps_uv_planar(Geometry* g, int32_t axis) {
  if (!Uv_begin_projection(g, false)) return;
  int32_t a, b;
  Cross_axes(Uv_axis(axis), &a, &b);
  const Bounds box = Geometry_bounds(g);
  const float min_a = Component(box.min, a), min_b = Component(box.min, b);
  // Turns the division into a factor computed once. A range of 2..6 has the factor 0.25, so a
  // point at 3 gets (3 - 2) * 0.25 = 0.25.
  const float inv_a = Uv_inverse_extent(min_a, Component(box.max, a));
  const float inv_b = Uv_inverse_extent(min_b, Component(box.max, b));
  const CornerView cv = Corner_view(g);
  const float* pa = cv.xyz[a];
  const float* pb = cv.xyz[b];
  Parallel_for_from(kMeshOpsSerialBelow, 0, Geometry_corner_count(g), kUvGrain, [&](uint32_t, uint64_t lo, uint64_t hi) {
    for (uint64_t c = lo; c < hi; ++c) {
      const uint32_t p = cv.points[c];
      // Decided before the position arrays are indexed; a missing point must not be read.
      const bool ok = p < cv.point_count;
      cv.u[c] = ok ? (pa[p] - min_a) * inv_a : 0.0f;
      cv.v[c] = ok ? (pb[p] - min_b) * inv_b : 0.0f;
      cv.w[c] = 0.0f;
    }
  });
}

void MeshOps_uv_cylindrical(Geometry* g, int32_t axis) {
  if (!Uv_begin_projection(g, false)) return;
  const int32_t h = Uv_axis(axis);
  int32_t a, b;
  Cross_axes(h, &a, &b);
  const Bounds box = Geometry_bounds(g);
  // The angle is taken about the middle of the bounds, not the mean of the points, so uneven point
  // density does not shift it.
  const float ca = (Component(box.min, a) + Component(box.max, a)) / 2.0f;
  const float cb = (Component(box.min, b) + Component(box.max, b)) / 2.0f;
  const float min_h = Component(box.min, h);
  const float inv_h = Uv_inverse_extent(min_h, Component(box.max, h));
  const CornerView cv = Corner_view(g);
  const float* pa = cv.xyz[a];
  const float* pb = cv.xyz[b];
  const float* ph = cv.xyz[h];
  Parallel_for_from(kMeshOpsSerialBelow, 0, Geometry_corner_count(g), kUvGrain, [&](uint32_t, uint64_t lo, uint64_t hi) {
    for (uint64_t c = lo; c < hi; ++c) {
      const uint32_t p = cv.points[c];
      if (p >= cv.point_count) {
        cv.u[c] = cv.v[c] = cv.w[c] = 0.0f;
        continue;
      }
      // The second cross axis acts as y and the first as x. For axis 1 these are z and x: a point
      // out along +x gets u = 0.5, one along +z gets 0.75. A point exactly on the axis gets 0.5.
      cv.u[c] = Angle_to_u(MeshOps_uv_atan2(pb[p] - cb, pa[p] - ca));
      cv.v[c] = Uv_clamp01((ph[p] - min_h) * inv_h);
      cv.w[c] = 0.0f;
    }
  });
}

void MeshOps_uv_spherical(Geometry* g, int32_t axis) {
  if (!Uv_begin_projection(g, false)) return;
  const int32_t h = Uv_axis(axis);
  int32_t a, b;
  Cross_axes(h, &a, &b);
  const Bounds box = Geometry_bounds(g);
  const float centre[3] = {(box.min.x + box.max.x) / 2.0f, (box.min.y + box.max.y) / 2.0f,
                           (box.min.z + box.max.z) / 2.0f};
  const CornerView cv = Corner_view(g);
  Parallel_for_from(kMeshOpsSerialBelow, 0, Geometry_corner_count(g), kUvGrain, [&](uint32_t, uint64_t lo, uint64_t hi) {
    for (uint64_t c = lo; c < hi; ++c) {
      const uint32_t p = cv.points[c];
      // Zeros go in first, so both early exits below leave a complete (0, 0, 0).
      cv.u[c] = cv.v[c] = cv.w[c] = 0.0f;
      if (p >= cv.point_count) continue;
      const float d[3] = {cv.xyz[0][p] - centre[0], cv.xyz[1][p] - centre[1], cv.xyz[2][p] - centre[2]};
      const float len = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
      // Guards the division by len; the negated form also catches NaN.
      if (!(len > 1e-20f)) continue;
      float s = d[h] / len;
      // Rounding may push the ratio just past 1, where asin returns NaN.
      s = s < -1.0f ? -1.0f : (s > 1.0f ? 1.0f : s);
      cv.u[c] = Angle_to_u(MeshOps_uv_atan2(d[b], d[a]));
      // Maps the latitude from half a turn onto [0, 1]: s = 0.5 gives asin 0.5236, times 0.3183 is
      // 0.1667, so v = 0.6667.
      cv.v[c] = Uv_clamp01(std::asin(s) * 0.31830987f + 0.5f);
    }
  });
}

}  // namespace brim
