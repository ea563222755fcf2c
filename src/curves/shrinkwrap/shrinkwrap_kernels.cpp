// The geometric kernels of shrinkwrap: closest point on a triangle with
// its feature, segment distances eight lanes at a time, the capsule's
// broad test over a packed block and its exact test per triangle.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>
#include <utility>
#include <vector>

#include "curves/shrinkwrap/shrinkwrap_internal.h"
#include "runtime/math/array3.h"
#include "spatial/bvh_query/bvh_query.h"
#include "spatial/triangle_cache/triangle_cache.h"

namespace brim {

namespace {

// Thresholds of the clamped segment-segment form.
constexpr float kTinyLength2 = 1e-20f;
// The bound is relative: den / (a * e) is the squared sine of the angle between the segments, so
// their lengths don't matter.
constexpr float kParallelFraction = 1e-12f;

inline void Sub(const float a[3], const float b[3], float out[3]) {
  out[0] = a[0] - b[0], out[1] = a[1] - b[1], out[2] = a[2] - b[2];
}
// A NaN fails both comparisons and comes back as NaN.
inline float Clamp01(float x) { return x < 0.0f ? 0.0f : (x > 1.0f ? 1.0f : x); }

// The clamped closest-point parameters of two segments; one lane.
inline void ClosestParams(float a, float e, float b, float c, float f, float* s_out, float* t_out) {
  // Here a and e are the squared lengths, b is d1 . d2, and c and f are d1 and d2 dotted with r =
  // p1 - p2.
  const float den = a * e - b * b;
  // Parallel segments have no single closest pair, so s starts at the middle; the branches below
  // solve it again if t0 leaves the second segment.
  const float s0 = den > a * e * kParallelFraction ? Clamp01((b * f - c * e) / den) : 0.5f;
  // t0 is still unclamped, because its overshoot tells which end of the second segment holds the
  // closest point. Past 1 the far end is fixed and s becomes (b - c) / a; below 0 the near end
  // gives -c / a.
  const float t0 = (b * s0 + f) / std::fmax(e, kTinyLength2);
  float s;
  // A first segment of no length is a point: s is 0 and t is just that point projected onto the
  // second segment. This test comes first because the later branches divide by a.
  if (a <= kTinyLength2)
    s = 0.0f;
  else if (e <= kTinyLength2)
    s = Clamp01(-c / std::fmax(a, kTinyLength2));
  else if (t0 > 1.0f)
    s = Clamp01((b - c) / std::fmax(a, kTinyLength2));
  else if (t0 < 0.0f)
    s = Clamp01(-c / std::fmax(a, kTinyLength2));
  else
    s = s0;
  *s_out = s;
  *t_out = a <= kTinyLength2 ? Clamp01(f / std::fmax(e, kTinyLength2)) : Clamp01(t0);
}

// Returns false for a triangle past the index array or a corner past the points; v may then be
// partly written. The 3ull keeps the index product in 64 bits.
bool TriangleCorners(const Bvh* tree, uint32_t t, float v[3][3]) {
  const IntArray* corners = tree->triangle_indices;
  const VectorArray* p = tree->points;
  if (!corners || !p || 3ull * t + 2 >= corners->count) return false;
  const uint64_t n = VectorArray_length(p);
  for (int k = 0; k < 3; ++k) {
    // A negative index turns into a huge unsigned one, so the single range test below rejects it
    // as well.
    const uint32_t i = static_cast<uint32_t>(corners->data[3ull * t + k]);
    if (i >= n) return false;
    v[k][0] = p->x.data[i], v[k][1] = p->y.data[i], v[k][2] = p->z.data[i];
  }
  return true;
}

// The normal follows the winding a, b, c. A face without area gives zero, which callers test for
// instead of dividing by a zero length.
Vec3 FaceNormal(const float v[3][3]) {
  float e1[3], e2[3], n[3];
  Sub(v[1], v[0], e1);
  Sub(v[2], v[0], e2);
  Array3f_cross(e1, e2, n);
  const Vec3 m{n[0], n[1], n[2]};
  return Vec3_length_sq(m) > 0.0f ? Vec3_normalized(m) : Vec3{0.0f, 0.0f, 0.0f};
}

// The edge slot (ab, bc, ca) or corner (a, b, c) of a feature code.
constexpr int kEdgeSlot[7] = {-1, -1, -1, -1, 0, 1, 2};
// Both tables are indexed by the feature code of Triangle_closest_point, so they must change
// together with those codes; -1 marks a code of the other kind.
constexpr int kCorner[7] = {-1, 0, 1, 2, -1, -1, -1};

}  // namespace

void Shrinkwrap_feature_normals_free(ShrinkwrapFeatureNormals* normals) {
  if (!normals) return;
  VectorArray_free(&normals->vertex);
  VectorArray_free(&normals->edge);
}

// Works in two passes: the first sums corner normals and lists every edge slot, the second sorts
// the slots by edge and gives each group its shared sum. The sums are stored without normalizing;
// Shrinkwrap_side_normal does that when it reads them.
int32_t Shrinkwrap_feature_normals_build(const Bvh* tree, ShrinkwrapFeatureNormals* out) {
  if (!tree || !out || !tree->triangle_indices || !tree->points) return 0;
  const IntArray* corners = tree->triangle_indices;
  const uint64_t nt = corners->count / 3, np = VectorArray_length(tree->points);
  const Vec3 zero{0.0f, 0.0f, 0.0f};
  std::vector<std::pair<uint64_t, uint32_t>> edges;
  bool ok = VectorArray_fill(&out->vertex, np, zero) && VectorArray_fill(&out->edge, 3 * nt, zero);
  if (ok) {
    try {
      edges.reserve(3 * nt);
    } catch (const std::bad_alloc&) {
      ok = false;
    }
  }
  if (!ok) {
    Shrinkwrap_feature_normals_free(out);
    return 0;
  }
  for (uint64_t t = 0; t < nt; ++t) {
    float v[3][3];
    if (!TriangleCorners(tree, static_cast<uint32_t>(t), v)) continue;
    const Vec3 n = FaceNormal(v);
    // A degenerate face adds nothing to its corners, and its edge slots stay zero.
    if (Vec3_length_sq(n) == 0.0f) continue;
    for (int k = 0; k < 3; ++k) {
      // The face's angle at corner k weighs its share of the corner normal.
      float e1[3], e2[3], x[3];
      Sub(v[(k + 1) % 3], v[k], e1);
      Sub(v[(k + 2) % 3], v[k], e2);
      Array3f_cross(e1, e2, x);
      // atan2 of |e1 x e2| and e1 . e2 stays accurate near 0 and 180 degrees, where acos would
      // not. The weighting makes the sum independent of how a flat face is cut: a square's corner
      // split into two 45 degree triangles counts the same as one 90 degree corner.
      const float angle = std::atan2(std::sqrt(Array3f_dot(x, x)), Array3f_dot(e1, e2));
      const uint64_t i = static_cast<uint32_t>(corners->data[3 * t + k]);
      VectorArray_set(&out->vertex, i, Vec3_add(VectorArray_get(&out->vertex, i), Vec3_scale(n, angle)));
      const uint64_t j = static_cast<uint32_t>(corners->data[3 * t + (k + 1) % 3]);
      // Neighbouring faces usually walk a shared edge in opposite directions, so the smaller index
      // goes first: 7 to 3 and 3 to 7 both give 3 << 32 | 7.
      const uint64_t key = std::min(i, j) << 32 | std::max(i, j);
      // The slot holds both triangle and edge: slot / 3 is the triangle, slot % 3 the edge from
      // corner k to the next. The reserve above covers all three per triangle, so this never
      // reallocates outside the try.
      edges.emplace_back(key, static_cast<uint32_t>(3 * t + k));
    }
  }
  // Slots of one edge sit together; their face normals sum in slot order,
  // so the sums do not depend on how the faces were visited.
  std::sort(edges.begin(), edges.end());
  // Each round takes the run [g, h) with one key. An open edge forms a run of one and keeps its
  // own face normal; a run of three or more sums all its faces.
  for (size_t g = 0; g < edges.size();) {
    size_t h = g;
    Vec3 sum = zero;
    for (; h < edges.size() && edges[h].first == edges[g].first; ++h) {
      float v[3][3];
      if (TriangleCorners(tree, edges[h].second / 3, v)) sum = Vec3_add(sum, FaceNormal(v));
    }
    // Writes the sum to every slot of the run and leaves g at h, the start of the next run.
    for (; g < h; ++g) VectorArray_set(&out->edge, edges[g].second, sum);
  }
  return 1;
}

Vec3 Shrinkwrap_side_normal(const Bvh* tree, const ShrinkwrapFeatureNormals* normals, uint32_t triangle,
                            const float q[3]) {
  float v[3][3];
  const Vec3 zero{0.0f, 0.0f, 0.0f};
  if (!TriangleCorners(tree, triangle, v)) return zero;
  const Vec3 face = FaceNormal(v);
  if (!normals || Vec3_length_sq(face) == 0.0f) return face;
  float y[3];
  const int32_t feature = Triangle_closest_point(q, v[0], v[1], v[2], y, nullptr, nullptr, nullptr);
  // Inside the face its own normal is exact; a code outside the tables also ends here, before it
  // can index them.
  if (feature <= kTriangleFace || feature > kTriangleEdgeAC) return face;
  Vec3 m = zero;
  if (kCorner[feature] >= 0) {
    const uint64_t i = static_cast<uint32_t>(tree->triangle_indices->data[3ull * triangle + kCorner[feature]]);
    if (i < VectorArray_length(&normals->vertex)) m = VectorArray_get(&normals->vertex, i);
  } else {
    const uint64_t slot = 3ull * triangle + kEdgeSlot[feature];
    if (slot < VectorArray_length(&normals->edge)) m = VectorArray_get(&normals->edge, slot);
  }
  // Opposite faces can cancel to a zero sum, which has no direction, so the face normal stands in.
  return Vec3_length_sq(m) > 0.0f ? Vec3_normalized(m) : face;
}

// The tree belongs to the geometry's cache, so callers must not free it. Null means there is no
// target or the tree could not be built.
const Bvh* Shrinkwrap_target_index(Geometry* target) {
  if (!target) return nullptr;
  if (!Geometry_ensure_triangle_bvh_locked(target)) return nullptr;
  return Geometry_cached_bvh(target);
}

// Returns the feature code; any of the weight pointers may be null, but point must not be.
int32_t Triangle_closest_point(const float p[3], const float a[3], const float b[3], const float c[3], float point[3],
                               float* w_a, float* w_b, float* w_c) {
  float w[3];
  const int32_t feature = Bvh_triangle_closest_region(p, a, b, c, point, w, nullptr);
  // A corner is the corner itself, not a + (b - a) rounded.
  const float* corner = feature == kTriangleVertexA ? a : feature == kTriangleVertexB ? b
                        : feature == kTriangleVertexC ? c : nullptr;
  if (corner) std::memcpy(point, corner, 3 * sizeof(float));
  if (w_a) *w_a = w[0];
  if (w_b) *w_b = w[1];
  if (w_c) *w_c = w[2];
  return feature;
}

void Segment_closest_params(const float p1[3], const float d1[3], const float p2[3], const float d2[3], float* s,
                            float* t) {
  float r[3];
  Sub(p1, p2, r);
  ClosestParams(Array3f_dot(d1, d1), Array3f_dot(d2, d2), Array3f_dot(d1, d2), Array3f_dot(d1, r), Array3f_dot(d2, r),
                s, t);
}

// Each lane goes through the same ClosestParams as Segment_closest_params, so the broad and exact
// tests agree on degenerate and parallel segments.
void Segment_distance_sq_x8(const float p1[3][8], const float d1[3][8], const float p2[3][8], const float d2[3][8],
                            float out[8]) {
  for (int l = 0; l < 8; ++l) {
    const float r[3] = {p1[0][l] - p2[0][l], p1[1][l] - p2[1][l], p1[2][l] - p2[2][l]};
    const float u[3] = {d1[0][l], d1[1][l], d1[2][l]};
    const float v[3] = {d2[0][l], d2[1][l], d2[2][l]};
    float s, t;
    ClosestParams(Array3f_dot(u, u), Array3f_dot(v, v), Array3f_dot(u, v), Array3f_dot(u, r), Array3f_dot(v, r), &s,
                  &t);
    float d = 0.0f;
    for (int k = 0; k < 3; ++k) {
      // One component of (p1 + s * d1) - (p2 + t * d2).
      const float g = r[k] + s * u[k] - t * v[k];
      d += g * g;
    }
    out[l] = d;
  }
}

// Returns a bit for each lane that needs the exact test. It may pass a triangle that turns out not
// to touch, but is widened so that rounding does not drop one that does.
uint8_t Shrinkwrap_edge_contacts_x8(const BvhTriangleBlock* block, uint32_t lane_mask, const float a[3],
                                    const float b[3], float radius, float epsilon) {
  if (!block || (lane_mask & 0xffu) == 0) return 0;
  const BvhTriangleBlock& k = *block;
  float nx[8], ny[8], nz[8], da[8], db[8];
  uint32_t keep = 0;
  const float ab[3] = {b[0] - a[0], b[1] - a[1], b[2] - a[2]};
  const float reach = radius + 4.0f * epsilon;
  for (int l = 0; l < 8; ++l) {
    nx[l] = k.aby[l] * k.acz[l] - k.abz[l] * k.acy[l];
    ny[l] = k.abz[l] * k.acx[l] - k.abx[l] * k.acz[l];
    nz[l] = k.abx[l] * k.acy[l] - k.aby[l] * k.acx[l];
    da[l] = nx[l] * (a[0] - k.ax[l]) + ny[l] * (a[1] - k.ay[l]) + nz[l] * (a[2] - k.az[l]);
    db[l] = da[l] + (nx[l] * ab[0] + ny[l] * ab[1] + nz[l] * ab[2]);
    const float len = std::sqrt(nx[l] * nx[l] + ny[l] * ny[l] + nz[l] * nz[l]);
    // The normal is not unit length, so da and db are plane distances times len, and reach is
    // scaled instead of dividing. With len 2 and reach 0.1, da = db = 0.3 means a distance of
    // 0.15, and 0.3 <= 0.2 drops the lane. Only the front is culled: a segment behind the plane
    // stays in.
    if (std::fmin(da[l], db[l]) <= len * reach) keep |= 1u << l;
  }
  keep &= lane_mask & 0xffu;
  if (!keep) return 0;
  // Slightly wider than the radius + epsilon of the exact test, to absorb rounding in the lanes.
  const float bound = radius * 1.0001f + 8.0f * epsilon;
  float dist[8], other[8];
  Bvh_closest_point_triangle8(block, a, dist);
  Bvh_closest_point_triangle8(block, b, other);
  for (int l = 0; l < 8; ++l) dist[l] = std::fmin(dist[l], other[l]);
  float p1[3][8], d1[3][8], p2[3][8], d2[3][8];
  for (int l = 0; l < 8; ++l)
    for (int c = 0; c < 3; ++c) p1[c][l] = a[c], d1[c][l] = ab[c];
  const float* v0[3] = {k.ax, k.ay, k.az};
  const float* e1[3] = {k.abx, k.aby, k.abz};
  const float* e2[3] = {k.acx, k.acy, k.acz};
  // Edges V0->V1, V0->V2 and V1->V2.
  for (int edge = 0; edge < 3; ++edge) {
    for (int c = 0; c < 3; ++c)
      for (int l = 0; l < 8; ++l) {
        // The block stores V0 and two edge vectors, so V1 is V0 + ab and the third edge is ac -
        // ab.
        p2[c][l] = edge == 2 ? v0[c][l] + e1[c][l] : v0[c][l];
        d2[c][l] = edge == 0 ? e1[c][l] : edge == 1 ? e2[c][l] : e2[c][l] - e1[c][l];
      }
    Segment_distance_sq_x8(p1, d1, p2, d2, other);
    for (int l = 0; l < 8; ++l) dist[l] = std::fmin(dist[l], other[l]);
  }
  uint8_t result = 0;
  for (int l = 0; l < 8; ++l) {
    if (!(keep & (1u << l))) continue;
    // Where the segment meets the plane: da = 0.2 and db = -0.6 give 0.25. For a parallel segment
    // the division gives an infinity or NaN, and the range tests on s then fail.
    const float s = da[l] / (da[l] - db[l]);
    const float w[3] = {a[0] + s * ab[0] - k.ax[l], a[1] + s * ab[1] - k.ay[l], a[2] + s * ab[2] - k.az[l]};
    const float u[3] = {k.abx[l], k.aby[l], k.abz[l]};
    const float v[3] = {k.acx[l], k.acy[l], k.acz[l]};
    const float uu = Array3f_dot(u, u), vv = Array3f_dot(v, v), uv = Array3f_dot(u, v);
    const float wu = Array3f_dot(w, u), wv = Array3f_dot(w, v);
    const float g = uu * vv - uv * uv;
    const float b1 = (vv * wu - uv * wv) / g;
    const float b2 = (uu * wv - uv * wu) / g;
    // A segment piercing the middle of a large triangle can have both ends and all three edges
    // farther away than bound, so the distances alone would miss it. b1 and b2 are the weights of
    // V1 and V2 at the crossing point.
    const bool crossing = b1 >= -1e-5f && b2 >= -1e-5f && b1 + b2 <= 1.00001f && s >= 0.0f && s <= 1.0f;
    // g / (uu * vv) is the squared sine of the angle at V0. For slivers the weights are
    // unreliable, so the lane goes to the exact test.
    const bool degenerate = g <= 1e-6f * uu * vv;
    if (dist[l] <= bound * bound || crossing || degenerate) result |= static_cast<uint8_t>(1u << l);
  }
  return result;
}

int32_t Shrinkwrap_capsule_triangle_contact(uint32_t triangle, ShrinkwrapSegmentQuery* q) {
  float v[3][3];
  if (!TriangleCorners(q->tree, triangle, v)) return 1;
  const float* A = q->start;
  const float* B = q->end;
  const float R = q->radius, eps = q->epsilon;
  const Vec3 unit = FaceNormal(v);
  const float n[3] = {unit.x, unit.y, unit.z};
  // The normal is either unit or zero, so 0.5 separates the two; the negated form also turns away
  // NaN.
  if (!(Array3f_dot(n, n) >= 0.5f)) return 1;
  float av[3], bv[3];
  Sub(A, v[0], av);
  Sub(B, v[0], bv);
  const float dA = Array3f_dot(av, n), dB = Array3f_dot(bv, n);
  // Plane distance is linear along the segment, so with both ends at least R in front, everything
  // between is too.
  if (dA >= R && dB >= R) return 1;
  float x[3], y[3], u, h;
  float wa, wb, wc;
  {
    // The closest pair of a segment and a triangle has a segment end, a triangle edge or a
    // crossing in it; the three steps try these in turn. h is the smallest squared distance so
    // far, u its place along the segment, x and y the points on segment and triangle.
    Triangle_closest_point(A, v[0], v[1], v[2], y, &wa, &wb, &wc);
    std::memcpy(x, A, sizeof x);
    float g[3];
    Sub(x, y, g);
    h = Array3f_dot(g, g), u = 0.0f;
    float yb[3];
    Triangle_closest_point(B, v[0], v[1], v[2], yb, &wa, &wb, &wc);
    Sub(B, yb, g);
    const float hb = Array3f_dot(g, g);
    if (hb < h) h = hb, u = 1.0f, std::memcpy(x, B, sizeof x), std::memcpy(y, yb, sizeof y);
  }
  float d1[3];
  Sub(B, A, d1);
  for (int edge = 0; edge < 3; ++edge) {
    const float* p2 = v[edge];
    const float* p3 = v[(edge + 1) % 3];
    float d2[3];
    Sub(p3, p2, d2);
    float s, t;
    Segment_closest_params(A, d1, p2, d2, &s, &t);
    float xs[3], ys[3], g[3];
    for (int c = 0; c < 3; ++c) xs[c] = A[c] + s * d1[c], ys[c] = p2[c] + t * d2[c];
    Sub(xs, ys, g);
    const float he = Array3f_dot(g, g);
    if (he < h) h = he, u = s, std::memcpy(x, xs, sizeof x), std::memcpy(y, ys, sizeof y);
  }
  const float dn = Array3f_dot(d1, n);
  if (std::fabs(dn) > 1e-20f) {
    float vo[3];
    Sub(v[0], A, vo);
    const float s = Array3f_dot(vo, n) / dn;
    if (s >= 0.0f && s <= 1.0f) {
      float X[3], Y[3], g[3];
      for (int c = 0; c < 3; ++c) X[c] = A[c] + s * d1[c];
      Triangle_closest_point(X, v[0], v[1], v[2], Y, &wa, &wb, &wc);
      Sub(X, Y, g);
      // The plane crossing counts only when it lies on the triangle to within eps; the distance is
      // then set to exactly 0.
      if (Array3f_dot(g, g) <= eps * eps) h = 0.0f, u = s, std::memcpy(x, X, sizeof x), std::memcpy(y, Y, sizeof y);
    }
  }
  const float reach = eps + R;
  if (!(h < reach * reach)) return 1;
  const float delta = std::sqrt(h);
  float g[3];
  Sub(x, y, g);
  // The side comes from the feature y lies on: past a corner or an edge
  // the face's own plane can be behind a point that is outside.
  float side[3] = {n[0], n[1], n[2]};
  if (q->sides) {
    const Vec3 m = Shrinkwrap_side_normal(q->tree, q->sides, triangle, x);
    if (Vec3_length_sq(m) > 0.0f) side[0] = m.x, side[1] = m.y, side[2] = m.z;
  }
  const bool behind = Array3f_dot(g, side) < -eps;
  // In front, the depth is the overlap; behind, the segment must first travel delta back to the
  // surface. With R = 0.1, eps = 0.01 and delta = 0.04 that is 0.07 in front and 0.15 behind.
  float depth = behind ? R + eps + delta : R + eps - delta;
  // When the segment touches or pierces the face, delta is near 0 and hides how far an end has
  // gone through. The lower end sets the depth instead: R = 0.1, eps = 0.01, dA = 0.3 and dB =
  // -0.2 give 0.31, with u = 1 so the contact lies at B.
  if (h <= eps * eps) {
    depth = std::fmax(depth, R + eps - std::fmin(dA, dB));
    u = dA < dB ? 0.0f : 1.0f;
  }
  if (depth > q->depth) {
    // The gap gives the push direction only when it is long enough to normalize and points
    // outward; otherwise the side normal does.
    if (delta > eps && !behind)
      for (int c = 0; c < 3; ++c) q->push[c] = g[c] / delta;
    else
      std::memcpy(q->push, side, sizeof side);
    q->depth = depth;
    q->param = u;
  }
  return 1;
}

int32_t Shrinkwrap_segment_block(const BvhTriangleBlock* block, uint32_t lane_mask, void* user) {
  auto* q = static_cast<ShrinkwrapSegmentQuery*>(user);
  uint32_t m = Shrinkwrap_edge_contacts_x8(block, lane_mask, q->start, q->end, q->radius, q->epsilon);
  while (m) {
    const int l = __builtin_ctz(m);
    // Clears the lowest set bit, so lanes run in ascending order and __builtin_ctz never sees 0.
    m &= m - 1;
    Shrinkwrap_capsule_triangle_contact(block->id[l], q);
  }
  return 1;
}

// Clears the results first, so a query can be used again; depth 0 is also the floor a contact must
// exceed to be kept.
void Shrinkwrap_segment_contacts(ShrinkwrapSegmentQuery* q) {
  q->push[0] = q->push[1] = q->push[2] = 0.0f;
  q->depth = 0.0f;
  q->param = 0.0f;
  // The widening equals the reach of the exact test, so the tree walk and that test use the same
  // limit.
  Bvh_ray_all_hits(q->tree, q->start, q->end, q->radius + q->epsilon, Shrinkwrap_segment_block, q);
}

}  // namespace brim
