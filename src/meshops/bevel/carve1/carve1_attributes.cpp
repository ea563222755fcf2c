// Channel values of carved points: a point inside a face takes the value
// the face's corners give at its position, a point on an edge the blend of
// the edge's ends, a point on an input point that point's value. Corner
// positions are taken from before any point was pulled onto a cutting
// plane, so linear channels stay exact after a pull.
#include "meshops/bevel/carve1/carve1_attributes.h"

#include "geometry/topology/edge_topology.h"
#include "meshops/bevel/carve1/carve1.h"
#include "meshops/bevel/carve1/carve1_walks.h"

namespace brim {
namespace {

constexpr double kCollinearGram = 1e-12;

Vec3d original_position(const BevelState* s, uint32_t p) {
  const CarveState* c = s->carve_state;
  if (c && c->point_moved_index && p < s->mesh_point_count) {
    const uint32_t k = c->point_moved_index[p];
    if (k != kBevelNone) {
      const double* at = c->moved_positions + 3 * uint64_t{k};
      return Vec3d{at[0], at[1], at[2]};
    }
  }
  return Bevel_point_position(s, p);
}

// A corner's value: channels held per corner are read at the corner
// itself, so that seams keep their own values; others at its point.
Vec3 corner_value(const BevelState* s, const VectorArray* channel, uint32_t corner) {
  const uint64_t n = VectorArray_length(channel);
  const bool per_corner = n == s->mesh_corner_count && n != s->mesh_point_count;
  return VectorArray_get(channel, per_corner ? corner : s->corner_points[corner]);
}

Vec3 interpolate(const BevelState* s, const VectorArray* channel, uint32_t c0, uint32_t c1, uint32_t cl, Vec3d x) {
  const uint32_t q0 = s->corner_points[c0], q1 = s->corner_points[c1], ql = s->corner_points[cl];
  const Vec3d p0 = original_position(s, q0);
  const Vec3d e1 = Vec3d_sub(original_position(s, q1), p0), e2 = Vec3d_sub(original_position(s, ql), p0);
  const Vec3d r = Vec3d_sub(x, p0);
  const double g11 = Vec3d_dot(e1, e1), g22 = Vec3d_dot(e2, e2), g12 = Vec3d_dot(e1, e2);
  const double d = g11 * g22 - g12 * g12;
  const Vec3 a0 = corner_value(s, channel, c0);
  if (g11 <= 0 || g22 <= 0 || d <= kCollinearGram * g11 * g22) return a0;
  const double alpha = (Vec3d_dot(r, e1) * g22 - Vec3d_dot(r, e2) * g12) / d;
  const double beta = (Vec3d_dot(r, e2) * g11 - Vec3d_dot(r, e1) * g12) / d;
  const Vec3 a1 = corner_value(s, channel, c1), al = corner_value(s, channel, cl);
  auto mix = [&](float v0, float v1, float vl) {
    return static_cast<float>(v0 + (v1 - v0) * alpha + (vl - v0) * beta);
  };
  return Vec3{mix(a0.x, a1.x, al.x), mix(a0.y, a1.y, al.y), mix(a0.z, a1.z, al.z)};
}

}  // namespace

Vec3 Carve_face_attribute_at(const BevelState* s, const VectorArray* channel, uint32_t face, Vec3d x) {
  const uint32_t lo = s->face_offsets[face], hi = s->face_offsets[face + 1];
  const uint32_t c1 = hi - lo > 1 ? lo + 1 : lo;
  return interpolate(s, channel, lo, c1, hi - 1, x);
}

Vec3 Carve_corner_attribute_at(const BevelState* s, const VectorArray* channel, uint32_t face, uint32_t corner,
                               Vec3d x) {
  const uint32_t lo = s->face_offsets[face], hi = s->face_offsets[face + 1];
  const uint32_t next = corner + 1 < hi ? corner + 1 : lo;
  const uint32_t prev = corner > lo ? corner - 1 : hi - 1;
  return interpolate(s, channel, corner, next, prev, x);
}

Vec3 Carve_point_attribute(const BevelState* s, const VectorArray* channel, uint32_t p) {
  if (p < s->mesh_point_count) {
    const uint32_t* faces = nullptr;
    uint32_t n = 0;
    if (EdgeTopology_vertex_faces(s->topology, p, &faces, &n) && n > 0) {
      return Carve_face_attribute_at(s, channel, faces[0], Bevel_point_position(s, p));
    }
    return VectorArray_get(channel, p);
  }
  const CarveLocation l = Carve_point_location(s, s->carve_state, p);
  if (l.kind == kCarveAtPoint) return VectorArray_get(channel, l.index);
  if (l.kind == kCarveOnEdge) {
    uint32_t a = 0, b = 0;
    EdgeTopology_edge_points(s->topology, l.index, &a, &b);
    const Vec3 va = VectorArray_get(channel, a), vb = VectorArray_get(channel, b);
    const float t = static_cast<float>(l.t);
    return Vec3{va.x + (vb.x - va.x) * t, va.y + (vb.y - va.y) * t, va.z + (vb.z - va.z) * t};
  }
  return Carve_face_attribute_at(s, channel, l.index, Bevel_point_position(s, p));
}

}  // namespace brim
