// The target contact step: per component, points, then edges, then faces
// are pushed out to the clearance (offset + tolerance) from the target.
#include <cmath>
#include <limits>

#include "curves/shrinkwrap/shrinkwrap.h"
#include "curves/zone_profiler/zone_profiler.h"
#include "fitting/contact/contact.h"
#include "runtime/math/math.h"
#include "runtime/parallel/parallel.h"
#include "spatial/bvh_query/bvh_query.h"

namespace brim {
namespace {

// Pushes the points, edges and faces of a mesh out along the target's normals until they clear it,
// and reports the largest push. The three passes of a component run in order and move positions in
// place, so edges see the points already moved and faces see both. Each pass remembers the
// positions it last tested and skips items that have not moved since. The point pass also leaves a
// signed distance per point, from which the edge pass can rule out edges without a search. Edge
// and face searches hand blocks of target triangles to a callback, which keeps the deepest push in
// a query struct.
constexpr float kWeightFloor = 1e-12f;

Vec3 Get(const VectorArray* v, uint64_t i) { return VectorArray_get(v, i); }
bool Same(Vec3 a, Vec3 b) { return a.x == b.x && a.y == b.y && a.z == b.z; }
bool Pinned(const ShrinkwrapContact* c, uint32_t p) { return c->pinned && c->pinned[p]; }
// A block stores a triangle as one corner plus two edge vectors, so the other two corners are
// rebuilt by addition.
void Lane(const BvhTriangleBlock* k, int l, float t0[3], float t1[3], float t2[3]) {
  t0[0] = k->ax[l], t0[1] = k->ay[l], t0[2] = k->az[l];
  t1[0] = t0[0] + k->abx[l], t1[1] = t0[1] + k->aby[l], t1[2] = t0[2] + k->abz[l];
  t2[0] = t0[0] + k->acx[l], t2[1] = t0[1] + k->acy[l], t2[2] = t0[2] + k->acz[l];
}
Vec3 V(const float a[3]) { return Vec3{a[0], a[1], a[2]}; }
// The winding of the target triangle decides which side counts as outside, and with it the
// direction of every edge and face push.
Vec3 Unit_normal(const float t0[3], const float t1[3], const float t2[3]) {
  return Vec3_normalized(Vec3_cross(Vec3_sub(V(t1), V(t0)), Vec3_sub(V(t2), V(t0))));
}

// Running result over the target triangles met by one mesh edge. param is where the push applies,
// 0 at a and 1 at b. depth must start at zero so that only positive pushes are taken.
struct EdgeQuery {
  const float* a;
  const float* b;
  float offset, epsilon;
  float depth, param;
  Vec3 direction;
};

void Edge_triangle(EdgeQuery* q, const float t0[3], const float t1[3], const float t2[3]) {
  const Vec3 n = Unit_normal(t0, t1, t2);
  const float ha = Vec3_dot(n, Vec3_sub(V(q->a), V(t0))), hb = Vec3_dot(n, Vec3_sub(V(q->b), V(t0)));
  // Height over the plane is linear along the segment, so two ends at or above the offset put the
  // whole edge clear of this triangle.
  if (ha >= q->offset && hb >= q->offset) return;
  const SegmentTriangleHit h = Segment_triangle_closest(q->a, q->b, t0, t1, t2);
  const float A = q->epsilon + q->offset;
  if (h.distance2 > A * A) return;
  // The push is the reach less the gap measured along n. With offset 0.1 and epsilon 0.01, a gap
  // of 0.04 gives 0.07, while a segment 0.04 behind the face gives 0.15.
  float P = A - Vec3_dot(Vec3_sub(V(h.on_segment), V(h.on_triangle)), n);
  float u = h.u;
  // When the edge touches or crosses the triangle the gap vector is almost zero and tells nothing
  // about depth, so the lower end decides. With a reach of 0.11 and heights 0.3 and -0.2, P
  // becomes 0.31 at u = 1, which lifts end b to exactly 0.11.
  if (h.distance2 <= q->epsilon * q->epsilon) {
    P = std::fmax(P, A - std::fmin(ha, hb));
    u = ha < hb ? 0.0f : 1.0f;
  }
  if (P > q->depth) {
    q->depth = P;
    q->param = u;
    q->direction = n;
  }
}

int32_t Edge_hits_x8(const BvhTriangleBlock* block, uint32_t lane_mask, void* user) {
  auto* q = static_cast<EdgeQuery*>(user);
  uint32_t m = Shrinkwrap_edge_contacts_x8(block, lane_mask, q->a, q->b, q->offset, q->epsilon);
  while (m) {
    const int l = __builtin_ctz(m);
    // Clears the lowest set bit, so each lane that passed the block test is visited once: a mask
    // of 10100 in binary yields lanes 2 and 4.
    m &= m - 1;
    float t0[3], t1[3], t2[3];
    Lane(block, l, t0, t1, t2);
    Edge_triangle(q, t0, t1, t2);
  }
  return 1;
}

// Every corner keeps its own largest push and direction, so different target triangles may win at
// different corners.
struct FaceQuery {
  float corner[3][3];
  float push[3];
  Vec3 direction[3];
  Vec3 normal;
  float offset, epsilon;
};

void Face_triangle(FaceQuery* q, const float t0[3], const float t1[3], const float t2[3]) {
  const Vec3 n = Unit_normal(t0, t1, t2);
  float height[3];
  bool all_above = true;
  for (int k = 0; k < 3; ++k) {
    height[k] = Vec3_dot(n, Vec3_sub(V(q->corner[k]), V(t0)));
    all_above = all_above && height[k] >= q->offset;
  }
  if (all_above) return;
  const float reach = q->offset + q->epsilon;
  const float* t[3] = {t0, t1, t2};
  auto offer = [&](int k, float candidate) {
    if (candidate > q->push[k]) {
      q->push[k] = candidate;
      q->direction[k] = n;
    }
  };
  // The roles are swapped against the edge pass: edges of the target are tested against the mesh
  // face. This finds target corners and ridges that poke into the face between its own edges.
  for (int i = 0; i < 3; ++i) {
    const SegmentTriangleHit h = Segment_triangle_closest(t[i], t[(i + 1) % 3], q->corner[0], q->corner[1], q->corner[2]);
    if (h.distance2 > reach * reach) continue;
    if (h.distance2 <= q->epsilon * q->epsilon) {
      // The target edge meets the face, so the gap gives no direction. Each corner is offered what
      // lifts it to the full reach above the target's plane.
      for (int k = 0; k < 3; ++k) offer(k, reach - height[k]);
      continue;
    }
    const float g = h.barycentric[0] * h.barycentric[0] + h.barycentric[1] * h.barycentric[1] +
                    h.barycentric[2] * h.barycentric[2];
    // Weights that sum to one give g of at least 1/3, so only degenerate weights stop here, before
    // the division.
    if (g < kWeightFloor) continue;
    const float P = reach - Vec3_dot(Vec3_sub(V(h.on_triangle), V(h.on_segment)), n);
    // Shares the push by barycentric weight and divides by g so that the contact point itself
    // moves by P. With weights 0.5, 0.5, 0 and P = 0.1, g is 0.5, two corners move 0.1 and the
    // third stays; the contact point moves 0.1.
    for (int k = 0; k < 3; ++k) offer(k, h.barycentric[k] * P / g);
  }
}

// Conservative culls of eight target triangles before the exact test.
int32_t Face_box_x8(const BvhTriangleBlock* block, uint32_t lane_mask, void* user) {
  auto* q = static_cast<FaceQuery*>(user);
  // mu is three epsilons wider than the reach used in Face_triangle, which leaves slack for
  // rounding. Offset 0.1 and epsilon 0.01 give 0.14 against 0.11.
  const float mu = 4 * q->epsilon + q->offset;
  const Vec3 m = q->normal;
  const Vec3 c0 = V(q->corner[0]);
  uint32_t keep = 0;
  for (int l = 0; l < 8; ++l) {
    if (!(lane_mask >> l & 1)) continue;
    float t[3][3];
    Lane(block, l, t[0], t[1], t[2]);
    // (1) the target triangle is not wholly above or below the mesh face's slab.
    int above = 0, below = 0;
    for (int k = 0; k < 3; ++k) {
      const float h = Vec3_dot(m, Vec3_sub(V(t[k]), c0));
      above += h > mu;
      below += h < -mu;
    }
    // All three corners must lie beyond the same side. Two above and one below means the triangle
    // passes through the slab, so it stays.
    if (above == 3 || below == 3) continue;
    // (2) some mesh corner lies no more than mu above the target's plane.
    const Vec3 n = Unit_normal(t[0], t[1], t[2]);
    bool near = false;
    for (int k = 0; k < 3; ++k) near = near || Vec3_dot(n, Vec3_sub(V(q->corner[k]), V(t[0]))) <= mu;
    if (!near) continue;
    keep |= 1u << l;
  }
  // (3) against the planes through each mesh edge, perpendicular to the face.
  for (int e = 0; e < 3 && keep; ++e) {
    const Vec3 a = V(q->corner[e]), b = V(q->corner[(e + 1) % 3]), other = V(q->corner[(e + 2) % 3]);
    Vec3 out = Vec3_normalized(Vec3_cross(Vec3_sub(b, a), m));
    // The sign of the cross product depends on the normal, so the third corner is used to make the
    // plane face away from the mesh triangle.
    if (Vec3_dot(out, Vec3_sub(other, a)) > 0) out = Vec3_scale(out, -1.0f);
    for (int l = 0; l < 8; ++l) {
      if (!(keep >> l & 1)) continue;
      float t[3][3];
      Lane(block, l, t[0], t[1], t[2]);
      bool inside = false;
      for (int k = 0; k < 3; ++k) inside = inside || Vec3_dot(out, Vec3_sub(V(t[k]), a)) <= mu;
      if (!inside) keep &= ~(1u << l);
    }
  }
  while (keep) {
    const int l = __builtin_ctz(keep);
    keep &= keep - 1;
    float t0[3], t1[3], t2[3];
    Lane(block, l, t0, t1, t2);
    Face_triangle(q, t0, t1, t2);
  }
  return 1;
}

// The items of a component: its points, edges or triangles, or every one
// when the components were never computed.
template <class F>
void For_items(const IntArray& grouped, const IntArray& offsets, uint32_t component, uint64_t total, F f) {
  if (offsets.count < 2) {
    for (uint64_t i = 0; i < total; ++i) f(static_cast<uint32_t>(i));
    return;
  }
  // Component k owns the entries from offsets[k] up to but not including offsets[k + 1]. Offsets
  // 0, 3, 5 give component 1 the entries 3 and 4.
  for (int32_t k = offsets.data[component]; k < offsets.data[component + 1]; ++k)
    f(static_cast<uint32_t>(grouped.data[k]));
}

}  // namespace

// A partner takes the same displacement, which keeps the pair rigid. Pins are not tested here, so
// callers test p beforehand or pass a zero vector. Components are solved in parallel, so partners
// must share a component or two threads could write one position.
void Shrinkwrap_move_point(ShrinkwrapContact* c, uint32_t p, Vec3 d) {
  VectorArray* x = &c->mesh->positions;
  VectorArray_set(x, p, Vec3_add(Get(x, p), d));
  if (c->partner.count > p && c->partner.data[p] >= 0) {
    const uint32_t q = static_cast<uint32_t>(c->partner.data[p]);
    VectorArray_set(x, q, Vec3_add(Get(x, q), d));
  }
}

// Returns the deepest push applied, or 0 when nothing moved. The point pass must come first,
// because the edge pass relies on its distances and checked positions.
float Shrinkwrap_contact_component(ShrinkwrapContact* c, uint32_t component) {
  const float eps = c->epsilon, offset = c->offset;
  VectorArray* x = &c->mesh->positions;
  float correction = 0;
  {
    ZoneGuard zone("Shrinkwrap Mesh Points");
    For_items(c->component_points, c->component_point_offsets, component, Geometry_point_count(c->mesh), [&](uint32_t p) {
      const Vec3 pos = Get(x, p), last = Get(&c->checked, p);
      if (Same(pos, last)) return;
      const float sd = c->signed_distance.data[p];
      // The distance to the target changes by no more than the point travels. With sd = 1, offset
      // 0.1 and epsilon 0.01, a move under 0.86 cannot bring it near the clearance. checked is
      // left alone, so small moves add up against the place where sd was measured.
      if (c->incremental && sd > 4 * eps + offset && Vec3_distance(pos, last) < sd - offset - 4 * eps) return;
      // Stores the position before the push, so a point moved below differs from it and is queried
      // again at the next step.
      VectorArray_set(&c->checked, p, pos);
      const float q[3] = {pos.x, pos.y, pos.z};
      const int32_t hint = c->hint.data[p];
      const ClosestHit h = Bvh_closest_point_hint(c->target_tree, q, -1.0f, hint < 0 ? 0xFFFFFFFFu : uint32_t(hint));
      if (!h.found) return;
      Vec3 n = Vec3_normalized(Vec3{h.direction[0], h.direction[1], h.direction[2]});
      // Stored before n may be replaced below by the direction of the gap, so readers of
      // contact_normal get the direction of the hit itself.
      VectorArray_set(&c->contact_normal, p, n);
      c->hint.data[p] = h.primitive;
      const Vec3 s{h.point[0], h.point[1], h.point[2]};
      const float F = std::sqrt(h.distance2 > 0 ? h.distance2 : 0.0f);
      const float Y = Vec3_dot(n, Vec3_sub(pos, s));
      c->signed_distance.data[p] = Y >= 0 ? F : -F;
      // Outside the target the push follows the gap, straight away from the closest point. Within
      // epsilon the gap is too short to give a direction, so n is kept.
      if (Y >= 0 && F > eps) n = Vec3_scale(Vec3_sub(pos, s), 1.0f / F);
      // Inside, the height along n is used, as the push follows n. With a clearance of 0.11, a
      // point 0.04 outside moves 0.07 and one at height -0.2 moves 0.31.
      const float G = eps + offset - (Y >= 0 ? F : Y);
      if (G > 0 && !Pinned(c, p)) {
        Shrinkwrap_move_point(c, p, Vec3_scale(n, G));
        correction = std::fmax(correction, G);
      }
    });
  }
  {
    ZoneGuard zone("Shrinkwrap Mesh Edges");
    const uint64_t edges = c->edges.count / 2;
    For_items(c->component_edges, c->component_edge_offsets, component, edges, [&](uint32_t e) {
      const uint32_t a = static_cast<uint32_t>(c->edges.data[2 * e]), b = static_cast<uint32_t>(c->edges.data[2 * e + 1]);
      const Vec3 pa = Get(x, a), pb = Get(x, b);
      if (VectorArray_length(&c->edge_a) > e) {
        if (Same(pa, Get(&c->edge_a, e)) && Same(pb, Get(&c->edge_b, e))) return;
        VectorArray_set(&c->edge_a, e, pa);
        VectorArray_set(&c->edge_b, e, pb);
      }
      if (c->incremental) {
        // A lower bound on the clearance now: the measured distance less the travel since, which
        // includes a push from the point pass.
        const float ra = c->signed_distance.data[a] - Vec3_distance(pa, Get(&c->checked, a));
        const float rb = c->signed_distance.data[b] - Vec3_distance(pb, Get(&c->checked, b));
        const float Z = eps + offset;
        // Around each end a ball of radius ra - Z or rb - Z keeps the clearance, and the edge may
        // be skipped if the two balls cover it. With Z = 0.11, ra = rb = 0.7 and length 1, 1.4
        // exceeds 1.22.
        if (ra > Z && rb > Z && ra + rb > Vec3_distance(pa, pb) + 2 * Z) return;
      }
      const float fa[3] = {pa.x, pa.y, pa.z}, fb[3] = {pb.x, pb.y, pb.z};
      EdgeQuery q{fa, fb, offset, eps, 0.0f, 0.0f, Vec3{0, 0, 0}};
      Bvh_ray_all_hits(c->target_tree, fa, fb, eps + offset, Edge_hits_x8, &q);
      if (!(q.depth > 0)) return;
      const float wa = Pinned(c, a) ? 0.0f : 1 - q.param, wb = Pinned(c, b) ? 0.0f : q.param;
      const float w2 = wa * wa + wb * wb;
      // Nothing can be moved when both ends are pinned or the contact sits on a pinned end; this
      // also prevents a division by zero.
      if (w2 < kWeightFloor) return;
      // Dividing by w2 makes the contact point move by the full depth. For param 0.25 and depth
      // 0.1, a moves 0.12 and b 0.04, so the point moves 0.75 * 0.12 + 0.25 * 0.04 = 0.1. A pinned
      // end leaves the whole correction to the other.
      const float s = q.depth / w2;
      Shrinkwrap_move_point(c, a, Vec3_scale(q.direction, wa * s));
      Shrinkwrap_move_point(c, b, Vec3_scale(q.direction, wb * s));
      correction = std::fmax(correction, q.depth);
    });
  }
  {
    ZoneGuard zone("Shrinkwrap Mesh Faces");
    const uint64_t triangles = c->triangles.count / 3;
    For_items(c->component_triangles, c->component_triangle_offsets, component, triangles, [&](uint32_t t) {
      FaceQuery q{};
      bool changed = false;
      uint32_t corner[3];
      for (int k = 0; k < 3; ++k) {
        corner[k] = static_cast<uint32_t>(c->triangles.data[3 * t + k]);
        const Vec3 p = Get(x, corner[k]);
        if (!Same(p, Get(&c->corner_cache, 3 * uint64_t(t) + k))) changed = true;
        // Every corner is refreshed before any push, so a face moved below counts as changed at
        // the next step.
        VectorArray_set(&c->corner_cache, 3 * uint64_t(t) + k, p);
        q.corner[k][0] = p.x, q.corner[k][1] = p.y, q.corner[k][2] = p.z;
      }
      if (!changed) return;
      q.offset = offset;
      q.epsilon = eps;
      q.normal = Unit_normal(q.corner[0], q.corner[1], q.corner[2]);
      float lo[3], hi[3];
      for (int k = 0; k < 3; ++k) {
        // The box grows by the reach, so target triangles that are near the face without touching
        // its bounds are still visited.
        lo[k] = std::fmin(std::fmin(q.corner[0][k], q.corner[1][k]), q.corner[2][k]) - (eps + offset);
        hi[k] = std::fmax(std::fmax(q.corner[0][k], q.corner[1][k]), q.corner[2][k]) + (eps + offset);
      }
      Bvh_query_box_triangles(c->target_tree, lo, hi, Face_box_x8, &q);
      for (int k = 0; k < 3; ++k) {
        if (!(q.push[k] > 0) || Pinned(c, corner[k])) continue;
        Shrinkwrap_move_point(c, corner[k], Vec3_scale(q.direction[k], q.push[k]));
        correction = std::fmax(correction, q.push[k]);
      }
    });
  }
  return correction;
}

float Shrinkwrap_contact_step(ShrinkwrapContact* c) {
  const uint64_t components = c->component_point_offsets.count > 1 ? c->component_point_offsets.count - 1 : 0;
  if (components <= 1) return Shrinkwrap_contact_component(c, 0);
  Parallel_for(0, components, 1, [&](uint32_t, uint64_t lo, uint64_t hi) {
    // Each component writes its own slot, so no lock is needed and the maximum is taken after all
    // have finished.
    for (uint64_t k = lo; k < hi; ++k) c->component_result.data[k] = Shrinkwrap_contact_component(c, uint32_t(k));
  });
  float best = 0;
  for (uint64_t k = 0; k < components; ++k) best = std::fmax(best, c->component_result.data[k]);
  return best;
}

}  // namespace brim
