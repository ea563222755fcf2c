// Nearest-point search over the binary nodes (nearest box first), the
// point-on-triangle kernel, and the one-query entry points. A deep tree
// spills the search stack to the heap rather than skip a subtree.
#include <cmath>
#include <cstring>

#include "runtime/os/os.h"
#include "spatial/bvh_query/bvh_query_internal.h"

namespace brim {
namespace {

// The answer for nothing found: the zeroed fields leave found at 0 and point, weights and
// direction at zero. The entry points return it as it stands when they stop early.
void Reset(ClosestHit* r) {
  std::memset(r, 0, sizeof *r);
  r->primitive = -1;
  r->distance2 = 1e30f;
}

// Squared distance from q to an axis-aligned box, 0 when q is inside. Per axis, q is clamped to
// the box and the rest is the gap: q at 5 against 1..3 clamps to 3 and adds 2 * 2 = 4.
inline float BoxDistance2(const float q[3], float x0, float y0, float z0, float x1, float y1, float z1) {
  const float lo[3] = {x0, y0, z0}, hi[3] = {x1, y1, z1};
  float s = 0.0f;
  for (int k = 0; k < 3; ++k) {
    const float c = q[k] < lo[k] ? lo[k] : (q[k] > hi[k] ? hi[k] : q[k]);
    const float d = q[k] - c;
    s += d * d;
  }
  return s;
}

// The node index is not checked here; PushChildren compares both children with node_count before
// it calls this.
inline float NodeDistance2(const Bvh* t, uint32_t i, const float q[3]) {
  return BoxDistance2(q, t->node_min_x.data[i], t->node_min_y.data[i], t->node_min_z.data[i], t->node_max_x.data[i],
                      t->node_max_y.data[i], t->node_max_z.data[i]);
}

inline float PrimDistance2(const Bvh* t, uint32_t p, const float q[3]) {
  return BoxDistance2(q, t->prim_min_x.data[p], t->prim_min_y.data[p], t->prim_min_z.data[p], t->prim_max_x.data[p],
                      t->prim_max_y.data[p], t->prim_max_z.data[p]);
}

// Derives the edges from the corners just as Bvh_closest_fill_triangle does, so the distance that
// wins the search equals the one reported. When the corners cannot be read, *ok is false and point
// and weights stay unwritten.
float TriangleDistance2(const Bvh* t, uint32_t tri, const float q[3], float point[3], float weights[3], bool* ok) {
  float a[3], b[3], c[3];
  *ok = Bvh_triangle_corners(t, tri, a, b, c);
  if (!*ok) return INFINITY;
  const float ab[3] = {b[0] - a[0], b[1] - a[1], b[2] - a[2]};
  const float ac[3] = {c[0] - a[0], c[1] - a[1], c[2] - a[2]};
  return Bvh_closest_on_triangle(q, a, ab, ac, point, weights);
}

// Pushes the qualifying children of an inner node: the nearer is popped
// first, the right one at equal distances.
template <typename Stack>
inline void PushChildren(const Bvh* t, uint32_t node, const float q[3], float bound, Stack* stack) {
  // In an inner node these two words are child indices; in a leaf the same arrays hold the first
  // slot in order, with kBvhLeafBit set, and the slot count. Callers must therefore test the leaf
  // bit first.
  const uint32_t left = static_cast<uint32_t>(t->node_first.data[node]);
  const uint32_t right = static_cast<uint32_t>(t->node_second.data[node]);
  if (left >= t->node_count || right >= t->node_count) return;
  const float dl = NodeDistance2(t, left, q), dr = NodeDistance2(t, right, q);
  // A box exactly at the bound still qualifies, because NearestSegment may find an equally near
  // segment with a lower index in it. A NaN distance fails both tests.
  const bool ql = dl <= bound, qr = dr <= bound;
  if (ql && qr) {
    // The stack is last in, first out, so the farther child goes in first. With dl = 4 and dr = 1
    // the right child is searched next, and if it brings the bound below 4 the left one is dropped
    // when popped.
    if (dl < dr) {
      stack->push(right, dr);
      stack->push(left, dl);
    } else {
      stack->push(left, dl);
      stack->push(right, dr);
    }
  } else if (ql) {
    stack->push(left, dl);
  } else if (qr) {
    stack->push(right, dr);
  }
}

// Returns the index of the nearest segment within *bound, or -1. *bound is a squared distance that
// shrinks with each better hit; point is written only when a segment is accepted.
int32_t NearestSegment(const Bvh* t, const float q[3], float* bound, float point[3]) {
  // Reads the start of the curves object as its point positions, so this depends on how that
  // object is laid out.
  const VectorArray* pos = reinterpret_cast<const VectorArray*>(t->curves);
  const uint64_t point_count = VectorArray_length(pos);
  // A segment needs an entry in both arrays, so the shorter one sets the limit.
  const uint64_t count = t->segment_start.count < t->segment_end.count ? t->segment_start.count : t->segment_end.count;
  int32_t best = -1;
  BvhPairStack stack;
  // The root is node 0. Its distance of 0 lets it past the test below even when the bound is 0.
  stack.push(0, 0.0f);
  uint32_t node;
  float dist;
  while (stack.pop(&node, &dist)) {
    // The bound may have shrunk since this node was pushed, so the stored distance is tested
    // again.
    if (dist > *bound) continue;
    const uint32_t w = static_cast<uint32_t>(t->node_first.data[node]);
    if (!(w & kBvhLeafBit)) {
      PushChildren(t, node, q, *bound, &stack);
      continue;
    }
    const uint32_t first = w & ~kBvhLeafBit;
    const uint32_t n = static_cast<uint32_t>(t->node_second.data[node]);
    // The sum is taken in 64 bits so that a large first plus n cannot wrap round and pass. A leaf
    // reaching past order is skipped whole.
    if (static_cast<uint64_t>(first) + n > t->order.count) continue;
    for (uint32_t s = first; s < first + n; ++s) {
      const uint32_t seg = static_cast<uint32_t>(t->order.data[s]);
      if (seg >= count || PrimDistance2(t, seg, q) > *bound) continue;
      const uint32_t i0 = static_cast<uint32_t>(t->segment_start.data[seg]);
      const uint32_t i1 = static_cast<uint32_t>(t->segment_end.data[seg]);
      // A negative stored index becomes a huge unsigned value in the casts above, so this one test
      // rejects both ends of the range.
      if (i0 >= point_count || i1 >= point_count) continue;
      const float p0[3] = {pos->x.data[i0], pos->y.data[i0], pos->z.data[i0]};
      const float e[3] = {pos->x.data[i1] - p0[0], pos->y.data[i1] - p0[1], pos->z.data[i1] - p0[2]};
      const float ee = e[0] * e[0] + e[1] * e[1] + e[2] * e[2];
      // A segment of almost no length is treated as its start point, which avoids dividing by a
      // value near zero.
      float u = 0.0f;
      if (ee > 1e-20f) {
        // For a segment from (0,0,0) to (4,0,0) and q = (5,3,0), u is 20 / 16 = 1.25, clamped to
        // 1. The nearest point is then the end (4,0,0) and d2 is 1 + 9 = 10.
        u = ((q[0] - p0[0]) * e[0] + (q[1] - p0[1]) * e[1] + (q[2] - p0[2]) * e[2]) / ee;
        u = u < 0.0f ? 0.0f : (u > 1.0f ? 1.0f : u);
      }
      float p[3], d2 = 0.0f;
      for (int k = 0; k < 3; ++k) {
        p[k] = p0[k] + u * e[k];
        const float g = q[k] - p[k];
        d2 += g * g;
      }
      // Equality is accepted for a first hit, so a segment exactly at the search limit counts.
      // After that the lower index wins a tie: if 7 is held and 3 is equally near, 3 replaces it.
      if (d2 < *bound || (d2 == *bound && (best < 0 || seg < static_cast<uint32_t>(best)))) {
        *bound = d2;
        best = static_cast<int32_t>(seg);
        std::memcpy(point, p, sizeof p);
      }
    }
  }
  return best;
}

}  // namespace

// Searches compare squared distances, so the limit is squared once here: 3 becomes 9, and 0 stays
// 0 and admits only contact. A negative, infinite or NaN limit means a practically unlimited
// search.
float Bvh_search_bound(float max_distance) {
  return std::isfinite(max_distance) && max_distance >= 0.0f ? max_distance * max_distance : 1e30f;
}

uint64_t Bvh_ticks() { return Os_cycle_counter(); }

bool Bvh_triangle_corners(const Bvh* t, uint32_t tri, float a[3], float b[3], float c[3]) {
  return Bvh_triangle_corners_inline(t, tri, a, b, c);
}

// Unit normal of (b - a) x (c - a), so its sign follows the corner order: (0,0,0), (1,0,0),
// (0,1,0) gives (0,0,1). A triangle with almost no area gets a zero vector.
void Bvh_triangle_normal(const float a[3], const float b[3], const float c[3], float n[3]) {
  const float u[3] = {b[0] - a[0], b[1] - a[1], b[2] - a[2]};
  const float v[3] = {c[0] - a[0], c[1] - a[1], c[2] - a[2]};
  const float x = u[1] * v[2] - u[2] * v[1];
  const float y = u[2] * v[0] - u[0] * v[2];
  const float z = u[0] * v[1] - u[1] * v[0];
  const float len2 = x * x + y * y + z * z;
  // Written as a negated comparison so that a NaN length also ends in the zero vector.
  if (!(len2 > 1e-30f)) {
    n[0] = n[1] = n[2] = 0.0f;
    return;
  }
  const float inv = 1.0f / std::sqrt(len2);
  n[0] = x * inv;
  n[1] = y * inv;
  n[2] = z * inv;
}

// Projects q on each edge separately and keeps the nearest result. It needs none of the
// differences of products that the face case relies on, which is why Bvh_closest_on_triangle turns
// to it when those cancel.
float Bvh_closest_on_triangle_edges(const float q[3], const float a[3], const float ab[3], const float ac[3],
                                    float point[3], float weights[3]) {
  auto dot = [](const float* x, const float* y) { return x[0] * y[0] + x[1] * y[1] + x[2] * y[2]; };
  const float bc[3] = {ac[0] - ab[0], ac[1] - ab[1], ac[2] - ab[2]};
  const float ap[3] = {q[0] - a[0], q[1] - a[1], q[2] - a[2]};
  const float bp[3] = {ap[0] - ab[0], ap[1] - ab[1], ap[2] - ab[2]};
  // Position along an edge, clamped to 0..1. An edge of zero length gives 0, and so does a NaN,
  // since it fails s > 0.
  auto param = [&](const float* from, const float* e) {
    const float ee = dot(e, e);
    float s = ee > 0.0f ? dot(from, e) / ee : 0.0f;
    return s > 0.0f ? (s < 1.0f ? s : 1.0f) : 0.0f;
  };
  // (v, w) of the nearest point on edges ab, ac and bc.
  const float s_ab = param(ap, ab), s_ac = param(ap, ac), s_bc = param(bp, bc);
  // Each pair is put into a + ab * v + ac * w. On bc, s_bc = 0.25 gives v = 0.75 and w = 0.25, a
  // quarter of the way from b to c.
  const float vw[3][2] = {{s_ab, 0.0f}, {0.0f, s_ac}, {1.0f - s_bc, s_bc}};
  float best = INFINITY;
  for (int e = 0; e < 3; ++e) {
    float p[3], d = 0.0f;
    for (int k = 0; k < 3; ++k) {
      p[k] = a[k] + ab[k] * vw[e][0] + ac[k] * vw[e][1];
      const float g = q[k] - p[k];
      d += g * g;
    }
    // The first edge is taken whatever its distance, so point and weights are written even if d is
    // NaN. On a tie the earlier edge stays.
    if (d < best || e == 0) {
      best = d;
      std::memcpy(point, p, sizeof p);
      // On bc the weight of a is set to exactly 0 instead of being left to rounding in the
      // subtraction.
      weights[0] = e == 2 ? 0.0f : 1.0f - vw[e][0] - vw[e][1];
      weights[1] = vw[e][0];
      weights[2] = vw[e][1];
    }
  }
  return best;
}

namespace {

// The Voronoi-region answer both entry points share, from the corners and
// the two edges out of a. For the face region *thin says whether
// va + vb + vc is too close to rounding noise to trust.
template <class T>
inline int32_t ClosestRegion(const T q[3], const T a[3], const T b[3], const T c[3], const T ab[3], const T ac[3],
                             T point[3], T weights[3], T* distance2, bool* thin) {
  auto dot = [](const T* x, const T* y) { return x[0] * y[0] + x[1] * y[1] + x[2] * y[2]; };
  const T ap[3] = {q[0] - a[0], q[1] - a[1], q[2] - a[2]};
  const T bp[3] = {q[0] - b[0], q[1] - b[1], q[2] - b[2]};
  const T cp[3] = {q[0] - c[0], q[1] - c[1], q[2] - c[2]};
  const T d1 = dot(ab, ap), d2 = dot(ac, ap);
  const T d3 = dot(ab, bp), d4 = dot(ac, bp);
  const T d5 = dot(ab, cp), d6 = dot(ac, cp);
  // These are the unscaled weights of c, b and a. For a = (0,0,0), b = (4,0,0), c = (0,4,0) and q
  // = (1,1,5) they are vc = 64, vb = 64 and va = 128, which the face case divides by 256 to get
  // 0.25, 0.25 and 0.5.
  const T vc = d1 * d4 - d3 * d2;
  const T vb = d5 * d2 - d1 * d6;
  const T va = d3 * d6 - d5 * d4;
  const T zero = T(0), one = T(1);
  T u, v, w;
  // Region codes: 0 is the face, 1, 2 and 3 are corners a, b and c, 4 is edge ab, 5 is edge bc and
  // 6 is edge ac.
  int32_t region;
  // The double form answers corner a for a triangle without a normal,
  // whose face case would divide by zero.
  bool flat = false;
  if constexpr (sizeof(T) == sizeof(double)) {
    const T n0 = ab[1] * ac[2] - ab[2] * ac[1], n1 = ab[2] * ac[0] - ab[0] * ac[2], n2 = ab[0] * ac[1] - ab[1] * ac[0];
    flat = n0 == zero && n1 == zero && n2 == zero;
  }
  // The order of the tests matters: each one assumes the earlier ones failed, and the face is what
  // remains. The flat test comes after the corners and edges, so a flat triangle can still be
  // answered by one of them.
  if (d1 <= zero && d2 <= zero) {
    u = one, v = zero, w = zero, region = 1;
  } else if (d3 >= zero && d4 <= d3) {
    u = zero, v = one, w = zero, region = 2;
  } else if (vc <= zero && d1 >= zero && d3 <= zero) {
    // d1 - d3 is the squared length of ab, so this is the projection of q on ab as a fraction: d1
    // = 4 and d3 = -12 give 4 / 16 = 0.25.
    v = d1 / (d1 - d3);
    u = one - v, w = zero, region = 4;
  } else if (d6 >= zero && d5 <= d6) {
    u = zero, v = zero, w = one, region = 3;
  } else if (vb <= zero && d2 >= zero && d6 <= zero) {
    w = d2 / (d2 - d6);
    u = one - w, v = zero, region = 6;
  } else if (va <= zero && d4 - d3 >= zero && d5 - d6 >= zero) {
    // The two differences measure q from b and from c along bc, and together they make its squared
    // length. With the triangle above and q = (3,3,0) both are 16, so w is 0.5 and the point is
    // (2,2,0).
    w = (d4 - d3) / ((d4 - d3) + (d5 - d6));
    u = zero, v = one - w, region = 5;
  } else if (flat) {
    u = one, v = zero, w = zero, region = 1;
  } else {
    const T sum = va + vb + vc;
    v = vb / sum;
    w = vc / sum;
    u = one - v - w;
    region = 0;
    if (thin) {
      const float mag = ((((std::fabs(d1 * d4) + std::fabs(d3 * d2)) + std::fabs(d5 * d2)) + std::fabs(d1 * d6)) +
                         std::fabs(d3 * d6)) +
                        std::fabs(d5 * d4);
      *thin = !(sum > mag * T(kBvhThinFace));
    }
  }
  T d = zero;
  for (int k = 0; k < 3; ++k) {
    // The distance is measured to the point rebuilt from the weights, so point, weights and
    // distance2 describe the same place.
    point[k] = a[k] + ab[k] * v + ac[k] * w;
    const T g = q[k] - point[k];
    d += g * g;
  }
  weights[0] = u;
  weights[1] = v;
  weights[2] = w;
  *distance2 = d;
  return region;
}

// The public region query in either precision: edges from a, then the
// shared region test.
template <class T>
int32_t RegionOf(const T q[3], const T a[3], const T b[3], const T c[3], T point[3], T weights[3], T* distance2) {
  const T ab[3] = {b[0] - a[0], b[1] - a[1], b[2] - a[2]};
  const T ac[3] = {c[0] - a[0], c[1] - a[1], c[2] - a[2]};
  T d;
  const int32_t region = ClosestRegion(q, a, b, c, ab, ac, point, weights, &d, nullptr);
  // The shared test writes its distance unconditionally, hence the local d; callers of the public
  // query may pass null for distance2.
  if (distance2) *distance2 = d;
  return region;
}

}  // namespace

// Gives the plain region answer, without the edge comparison that Bvh_closest_on_triangle adds for
// thin faces.
int32_t Bvh_triangle_closest_region(const float q[3], const float a[3], const float b[3], const float c[3],
                                    float point[3], float weights[3], float* distance2) {
  return RegionOf(q, a, b, c, point, weights, distance2);
}

int32_t Bvh_triangle_closest_region(const double q[3], const double a[3], const double b[3], const double c[3],
                                    double point[3], double weights[3], double* distance2) {
  return RegionOf(q, a, b, c, point, weights, distance2);
}

float Bvh_closest_on_triangle(const float q[3], const float a[3], const float ab[3], const float ac[3], float point[3],
                              float weights[3]) {
  // The corners are rebuilt from a and the edges, and may differ from the stored ones by rounding.
  // Measuring through this function everywhere keeps search and reported distances equal.
  const float b[3] = {a[0] + ab[0], a[1] + ab[1], a[2] + ab[2]};
  const float c[3] = {a[0] + ac[0], a[1] + ac[1], a[2] + ac[2]};
  float d;
  bool thin = false;
  if (ClosestRegion(q, a, b, c, ab, ac, point, weights, &d, &thin) == 0) {
    // va, vb and vc come from differences of products; when the products
    // cancel (a thin triangle, or a query far off a small one) they are
    // rounding noise and so are the weights. The edges then decide too.
    const float v = weights[1], w = weights[2];
    // NaN weights fail these comparisons too and so count as outside.
    const bool inside = v >= 0.0f && w >= 0.0f && v + w <= 1.0f;
    if (!inside || thin) {
      float ep[3], ew[3];
      const float de = Bvh_closest_on_triangle_edges(q, a, ab, ac, ep, ew);
      // Weights outside the triangle are discarded whatever their distance. If the face is only
      // thin, the edge answer must be strictly nearer to replace it.
      if (!inside || de < d) {
        std::memcpy(point, ep, sizeof ep);
        std::memcpy(weights, ew, sizeof ew);
        return de;
      }
    }
  }
  return d;
}

// Takes the bound and the triangle it belongs to, or -1, and returns the winner with *bound
// updated. Only a strictly nearer triangle replaces best, so a seed passed in keeps ties, and
// otherwise the first one visited does. With best at -1, a triangle exactly at the bound is not
// found.
int32_t Bvh_closest_triangle_binary(const Bvh* t, const float q[3], float* bound, int32_t best,
                                    ClosestPointStats* stats) {
  BvhPairStack stack;
  stack.push(0, 0.0f);
  uint32_t node;
  float dist;
  while (stack.pop(&node, &dist)) {
    if (dist > *bound) continue;
    const uint64_t t0 = stats ? Bvh_ticks() : 0;
    if (stats) stats->nodes += 1;
    const uint32_t w = static_cast<uint32_t>(t->node_first.data[node]);
    if (!(w & kBvhLeafBit)) {
      PushChildren(t, node, q, *bound, &stack);
      if (stats) stats->inner_ticks += Bvh_ticks() - t0;
      continue;
    }
    const uint32_t first = w & ~kBvhLeafBit;
    const uint32_t n = static_cast<uint32_t>(t->node_second.data[node]);
    if (stats) stats->leaves += 1;
    if (static_cast<uint64_t>(first) + n <= t->order.count) {
      const uint64_t prims = t->prim_min_x.count;
      for (uint32_t s = first; s < first + n; ++s) {
        const uint32_t tri = static_cast<uint32_t>(t->order.data[s]);
        if (tri >= prims) continue;
        if (stats) stats->prim_boxes += 1;
        // A triangle whose box is no nearer than the bound cannot pass the strict test below, so
        // the costlier triangle kernel is skipped.
        if (!(PrimDistance2(t, tri, q) < *bound)) continue;
        if (stats) stats->triangle_tests += 1;
        float point[3], weights[3];
        bool ok;
        const float d = TriangleDistance2(t, tri, q, point, weights, &ok);
        if (ok && d < *bound) {
          *bound = d;
          best = static_cast<int32_t>(tri);
        }
      }
    }
    if (stats) stats->leaf_ticks += Bvh_ticks() - t0;
  }
  return best;
}

// Works out the full answer once for the winner, so the search need not keep points and weights.
// If the corners cannot be read, r stays untouched and the caller's not-found state stands. Here
// direction is the face normal, not a vector towards q.
void Bvh_closest_fill_triangle(ClosestHit* r, const Bvh* t, uint32_t tri, const float q[3]) {
  float a[3], b[3], c[3];
  if (!Bvh_triangle_corners(t, tri, a, b, c)) return;
  const float ab[3] = {b[0] - a[0], b[1] - a[1], b[2] - a[2]};
  const float ac[3] = {c[0] - a[0], c[1] - a[1], c[2] - a[2]};
  r->found = 1;
  r->primitive = static_cast<int32_t>(tri);
  r->distance2 = Bvh_closest_on_triangle(q, a, ab, ac, r->point, r->weights);
  Bvh_triangle_normal(a, b, c, r->direction);
}

// A trailing incomplete triple is ignored: 7 indices make 2 triangles. Without an index array the
// count is 0, so no seed is accepted.
uint32_t Bvh_triangle_count(const Bvh* t) {
  return t->triangle_indices ? static_cast<uint32_t>(t->triangle_indices->count / 3) : 0;
}

// Binary search for either kind of tree; q must not be null. A seed of 0xFFFFFFFF means none, as
// it can never be below the triangle count. Segment trees ignore the seed.
ClosestHit* Bvh_closest_point_generic(ClosestHit* r, const Bvh* tree, const float q[3], float max_distance,
                                      uint32_t seed) {
  Reset(r);
  if (!tree) return r;
  float bound = Bvh_search_bound(max_distance);
  // On a miss distance2 keeps the squared limit: with max_distance 3 and nothing in reach, found
  // is 0 and distance2 is 9.
  r->distance2 = bound;
  if (tree->node_count == 0 || !tree->node_first.data) return r;
  if (tree->kind == kBvhTriangles) {
    if (!tree->points || !tree->triangle_indices) return r;
    if (seed < Bvh_triangle_count(tree)) {
      float point[3], weights[3];
      bool ok;
      const float d = TriangleDistance2(tree, seed, q, point, weights, &ok);
      // Start the bound a hair above the seed's distance: the seed itself
      // still qualifies, and it keeps winning ties.
      const float raised = std::nextafter(d, 1e30f);
      if (ok && raised < bound) bound = raised;
    }
    // The seed lowers only the bound; best starts at -1, so the search has to reach the seed in
    // its leaf to return it.
    const int32_t best = Bvh_closest_triangle_binary(tree, q, &bound, -1, nullptr);
    if (best >= 0) Bvh_closest_fill_triangle(r, tree, static_cast<uint32_t>(best), q);
  } else if (tree->kind == kBvhSegments) {
    if (!tree->curves) return r;
    float point[3];
    const int32_t best = NearestSegment(tree, q, &bound, point);
    if (best < 0) return r;
    r->found = 1;
    r->primitive = best;
    r->distance2 = bound;
    std::memcpy(r->point, point, sizeof point);
    // Within about 1e-6 of the curve the direction stays the zero vector from Reset, as the offset
    // is too short to normalize.
    if (bound >= 1e-12f) {
      const float v[3] = {q[0] - point[0], q[1] - point[1], q[2] - point[2]};
      const float inv = 1.0f / std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
      for (int k = 0; k < 3; ++k) r->direction[k] = v[k] * inv;
    }
  }
  return r;
}

// Goes straight to the binary search, even when the tree has 8-wide nodes. A null point gives the
// not-found answer.
ClosestHit Bvh_closest_point(const Bvh* tree, const float point[3], float max_distance) {
  ClosestHit r;
  if (!point) {
    Reset(&r);
    return r;
  }
  Bvh_closest_point_generic(&r, tree, point, max_distance, 0xFFFFFFFFu);
  return r;
}

ClosestHit Bvh_closest_point_hint(const Bvh* tree, const float point[3], float max_distance, uint32_t seed) {
  ClosestHit r;
  if (!point) {
    Reset(&r);
    return r;
  }
  // Triangle trees take the entry that tries the 8-wide nodes first. A null tree falls to the
  // generic search, which returns the reset answer.
  if (tree && tree->kind == kBvhTriangles) {
    Bvh_closest_point_triangles(&r, tree, point, max_distance, seed, nullptr);
  } else {
    Bvh_closest_point_generic(&r, tree, point, max_distance, seed);
  }
  return r;
}

}  // namespace brim
