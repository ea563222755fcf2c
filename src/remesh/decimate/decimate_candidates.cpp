// Collapse candidates: the edge list rebuilt from every live triangle or
// around the vertices the last pass touched, each edge scored by its
// quadric error at the place the merged vertex would take, refused pairs
// dropped, the rest sorted by the top 22 bits of the cost.
#include "remesh/decimate/decimate_candidates.h"

#include <algorithm>
#include <atomic>
#include <cfloat>
#include <cmath>
#include <cstring>

#include "remesh/decimate/decimate_internal.h"
#include "runtime/hash/hash.h"
#include "runtime/heap/heap.h"
#include "runtime/math/array3.h"

namespace brim {

namespace {

// Cannot collide with an edge: its two halves are equal, while an edge joins two different ids.
constexpr uint64_t kEmptyKey = ~uint64_t{0};
constexpr uint64_t kParallelBuildFrom = 65536;
constexpr uint64_t kParallelScoreFrom = 131072;
constexpr uint64_t kScoreGrain = 4096;
constexpr uint64_t kParallelSortFrom = 65536;
constexpr uint64_t kSortBlockMin = 4096;
constexpr uint64_t kSortBlocksMax = 64;
// Eleven bits per pass, so the two passes of the sort cover 22 bits.
constexpr uint32_t kSortBuckets = 2048;
constexpr uint32_t kInsertionSortMax = 64;
// Costs below this count as free; flat neighbourhoods get this scale.
constexpr double kCostFloor = 1e-20;
constexpr double kFlatScale = 1e-24;
constexpr double kLengthWeight = 0.001;
constexpr double kFlatTest = 1e-8;
constexpr double kFarOptimum = 4.0;  // squared: twice the edge length
// Compared with the squared distance between two unit directions, so it stands for a turn of about
// 1e-5 radians.
constexpr double kRulingTest = 1e-10;

// The smaller id takes the high half, so both directions of an edge share one key: (7, 3) and (3,
// 7) both give 3 above 7.
uint64_t Edge_key(uint32_t a, uint32_t b) {
  return a < b ? (uint64_t{a} << 32) | b : (uint64_t{b} << 32) | a;
}

// Inserts key; true when it was not there yet.
bool Edge_set_insert(uint64_t* set, uint64_t mask, uint64_t key) {
  // Linear probing; the mask needs a power-of-two table, and at least one slot must stay empty or
  // a search for a missing key would not end.
  uint64_t at = SplitMix64_mix(key) & mask;
  while (set[at] != kEmptyKey) {
    if (set[at] == key) return false;
    at = (at + 1) & mask;
  }
  set[at] = key;
  return true;
}

// The new table is obtained before the old one is freed, so a refusal leaves the record usable. A
// larger table from an earlier call is kept, but only its first slots entries are cleared and
// probed.
int Edge_set_prepare(DecimateState* s, uint64_t slots) {
  if (s->edge_set_capacity < slots) {
    uint64_t* grown = static_cast<uint64_t*>(Heap_alloc_array(slots, sizeof(uint64_t)));
    if (!grown) return 0;
    Heap_free(s->edge_set);
    s->edge_set = grown;
    s->edge_set_capacity = slots;
  }
  // Bytes of 0xFF make each slot equal to kEmptyKey.
  std::memset(s->edge_set, 0xFF, slots * sizeof(uint64_t));
  return 1;
}

// Appends one entry, growing by half plus 64 (256 from empty).
bool Append(DecimateState* s, uint32_t a, uint32_t b) {
  if (s->candidate_count == s->candidate_capacity) {
    const uint64_t cap = s->candidate_capacity ? s->candidate_capacity + s->candidate_capacity / 2 + 64 : 256;
    void* grown = Heap_realloc(s->candidates, cap * sizeof(CollapseCandidate));
    if (!grown) return false;
    s->candidates = static_cast<CollapseCandidate*>(grown);
    s->candidate_capacity = cap;
  }
  s->candidates[s->candidate_count++] = {0.0, a, b};
  return true;
}

template <class T>
void Insertion_sort(T* x, uint64_t n) {
  for (uint64_t a = 1; a < n; ++a) {
    const T key = x[a];
    uint64_t b = a;
    for (; b > 0 && x[b - 1] > key; --b) x[b] = x[b - 1];
    x[b] = key;
  }
}

// Unit radial direction of p about the primitive's axis, or zero.
void Radial(const DecimatePrimitive* P, const double* p, double* out, double* len_sq) {
  // Takes the offset from the origin and removes its part along the axis, which needs an axis of
  // unit length. The result keeps its length; Primitive_cost divides by the root of len_sq itself.
  const double d[3] = {p[0] - P->origin[0], p[1] - P->origin[1], p[2] - P->origin[2]};
  const double h = Array3d_dot(d, P->axis);
  out[0] = d[0] - h * P->axis[0];
  out[1] = d[1] - h * P->axis[1];
  out[2] = d[2] - h * P->axis[2];
  *len_sq = Array3d_dot(out, out);
}

// Replaces the quadric cost when both ends lie on one primitive. On a cylinder or cone it
// separates sliding along the axis, which is almost free, from turning around it, which costs the
// squared change of direction: a turn of 10 degrees gives about 0.03.
double Primitive_cost(const DecimatePrimitive* P, const double* pa, const double* pb, const double* e) {
  if (P->kind == kPrimitiveCylinder || P->kind == kPrimitiveCone) {
    const double axial = Array3d_dot(P->axis, e);
    // Nearer to the axis than a millionth of the radius, a point has no usable direction. It
    // borrows the other end's, so an edge to a cone's tip counts as running along the surface.
    const double eps = P->radius * P->radius * 1e-12;
    double ra[3], rb[3], la, lb;
    Radial(P, pa, ra, &la);
    Radial(P, pb, rb, &lb);
    double ua[3] = {0, 0, 0}, ub[3];
    if (la > eps) {
      const double inv = 1.0 / std::sqrt(la);
      for (int k = 0; k < 3; ++k) ua[k] = ra[k] * inv;
    } else if (lb > DBL_MIN && std::isfinite(lb)) {
      const double inv = 1.0 / std::sqrt(lb);
      for (int k = 0; k < 3; ++k) ua[k] = rb[k] * inv;
    }
    if (lb > eps) {
      const double inv = 1.0 / std::sqrt(lb);
      for (int k = 0; k < 3; ++k) ub[k] = rb[k] * inv;
    } else {
      for (int k = 0; k < 3; ++k) ub[k] = ua[k];
    }
    const double du[3] = {ua[0] - ub[0], ua[1] - ub[1], ua[2] - ub[2]};
    const double delta = Array3d_dot(du, du);
    const double h2 = P->extent * P->extent;
    const double s2 = axial * axial / h2;
    // An edge along the axis with a tenth of the extent has s2 = 0.01 and costs 1e-26, far below
    // any edge that turns. The floor keeps the cost above zero.
    if (delta < kRulingTest) return std::max(s2, kCostFloor) * kFlatScale;
    return kLengthWeight * s2 + delta;
  }
  if (P->kind == kPrimitiveEllipsoid) {
    const double* m = P->ellipsoid;  // xx xy xz 0 yy yz 0 zz
    // The quadratic form of the edge in the ellipsoid's matrix; off-diagonal entries are stored
    // once and therefore count twice.
    const double f = m[0] * e[0] * e[0] + m[4] * e[1] * e[1] + m[7] * e[2] * e[2] +
                     2.0 * (m[1] * e[0] * e[1] + m[2] * e[0] * e[2] + m[5] * e[1] * e[2]);
    return std::max(f, kCostFloor);
  }
  // Squared length relative to the radius: an edge of 0.2 on a radius of 2 costs 0.01.
  return std::max(Array3d_dot(e, e) / (P->radius * P->radius), kCostFloor);
}

}  // namespace

// ------------------------------------------------------------ quadrics

double Quadric_evaluate(const DecimateQuadric* Q, const double* x) {
  // Ten coefficients of a symmetric form: xx xy xz x yy yz y zz z and the constant. The plane z =
  // 1 has zz = 1, z = -1 and constant 1, so a point at z = 3 gives 9 - 6 + 1 = 4, its squared
  // distance.
  const double* q = Q->q;
  const double v = q[0] * x[0] * x[0] + q[4] * x[1] * x[1] + q[7] * x[2] * x[2] +
                   2.0 * (q[1] * x[0] * x[1] + q[2] * x[0] * x[2] + q[5] * x[1] * x[2]) +
                   2.0 * (q[3] * x[0] + q[6] * x[1] + q[8] * x[2]) + q[9];
  // Rounding can push a tiny error below zero; that, and a NaN, become zero.
  return v > 0.0 ? v : 0.0;
}

// Solves for the point where the gradient vanishes, by cofactors. Returns 0 with out untouched
// when no single point is best, as on a flat patch, where sliding within the plane changes
// nothing.
int Quadric_minimize(const DecimateQuadric* Q, double* out) {
  const double* q = Q->q;
  const double a = q[0], b = q[1], c = q[2], d = q[4], e = q[5], f = q[7];
  // Cofactors of the symmetric block [[a b c] [b d e] [c e f]].
  const double c00 = d * f - e * e, c01 = c * e - b * f, c02 = b * e - c * d;
  const double c11 = a * f - c * c, c12 = b * c - a * e, c22 = a * d - b * b;
  const double det = a * c00 + b * c01 + c * c02;
  // Cubed to match the degree of the determinant, so the test does not depend on the weights'
  // size; the added 1 sets a floor for tiny ones. Three unit planes at right angles give a
  // determinant of 1 against a limit of 6.4e-13 and pass.
  const double scale = std::fabs(a) + std::fabs(d) + std::fabs(f) + 1.0;
  if (!std::isfinite(det) || std::fabs(det) <= 1e-14 * scale * scale * scale) return 0;
  const double r0 = -q[3], r1 = -q[6], r2 = -q[8];
  const double inv = 1.0 / det;
  const double x = (c00 * r0 + c01 * r1 + c02 * r2) * inv;
  const double y = (c01 * r0 + c11 * r1 + c12 * r2) * inv;
  const double z = (c02 * r0 + c12 * r1 + c22 * r2) * inv;
  if (!std::isfinite(x) || !std::isfinite(y) || !std::isfinite(z)) return 0;
  out[0] = x;
  out[1] = y;
  out[2] = z;
  return 1;
}

// Returns the parameter from p to r with the least error, clamped to the segment. For the plane x
// = 0.25 and a segment from x = 0 to x = 1, dad is 1 and the slope at p is -0.25, so t is 0.25.
double Quadric_minimize_on_segment(const DecimateQuadric* Q, const double* p, const double* r) {
  const double* q = Q->q;
  const double d[3] = {r[0] - p[0], r[1] - p[1], r[2] - p[2]};
  const double ad[3] = {q[0] * d[0] + q[1] * d[1] + q[2] * d[2], q[1] * d[0] + q[4] * d[1] + q[5] * d[2],
                        q[2] * d[0] + q[5] * d[1] + q[7] * d[2]};
  const double dad = Array3d_dot(d, ad);
  // Without curvature along the segment no place is preferred by this formula, so the midpoint is
  // taken.
  if (!std::isfinite(dad) || !(dad > DBL_MIN)) return 0.5;
  const double g[3] = {q[0] * p[0] + q[1] * p[1] + q[2] * p[2] + q[3], q[1] * p[0] + q[4] * p[1] + q[5] * p[2] + q[6],
                       q[2] * p[0] + q[5] * p[1] + q[7] * p[2] + q[8]};
  const double t = -Array3d_dot(g, d) / dad;
  // Written as a negation so that a NaN also ends at 0.
  if (!(t > 0.0)) return 0.0;
  return t < 1.0 ? t : 1.0;
}

// ------------------------------------------------------------ pair helpers

uint64_t Decimate_pair_key(const DecimateState* s, uint32_t a, uint32_t b) {
  // With vertex_origin present the key is made from the origin ids, not from the working ids.
  if (s->vertex_origin) return Edge_key(s->vertex_origin[a], s->vertex_origin[b]);
  return Edge_key(a, b);
}

const DecimatePrimitive* Decimate_shared_primitive(const DecimateState* s, uint32_t a, uint32_t b) {
  if (!s->vertex_primitive || !s->primitives) return nullptr;
  const uint32_t pa = s->vertex_primitive[a];
  // Primitive ids count from one: id 3 is primitives[2]. Zero means none, and kDecimateNone marks
  // a vertex merged from different primitives.
  if (pa == 0 || pa == kDecimateNone || pa != s->vertex_primitive[b] || pa > s->primitive_count) return nullptr;
  return s->primitives + (pa - 1);
}

// A shared primitive overrides everything else. Otherwise a tolerance of 0.02 stays 0.02 for a
// plain pair, becomes 0.01 when relaxed, 0.005 when either end is tight and 0.0075 when both
// apply; a smaller tolerance is never raised.
double Decimate_pair_tolerance(const DecimateState* s, uint32_t a, uint32_t b) {
  if (Decimate_shared_primitive(s, a, b)) return s->primitive_tolerance;
  const double t = s->tolerance;
  if ((s->vertices[a].flags | s->vertices[b].flags) & kDecimateTight) {
    const double cap = s->relaxed ? 0.0075 : 0.005;
    return t < cap ? t : cap;
  }
  if (s->relaxed) return t < 0.01 ? t : 0.01;
  return t;
}

// A refusal holds only while both vertices keep the versions it was stored with, so a change
// published at either end opens the pair again. The slot mask needs a power-of-two table.
int Decimate_rejection_lookup(const DecimateState* s, uint32_t a, uint32_t b) {
  if (!s->rejected_pairs || !s->vertex_versions) return 0;
  const uint32_t lo = a < b ? a : b, hi = a < b ? b : a;
  const uint64_t key = Decimate_pair_key(s, lo, hi);
  const RejectedPair& r = s->rejected_pairs[SplitMix64_mix(key) & (s->rejected_pair_slots - 1)];
  return r.key == key && r.version_small == s->vertex_versions[lo] && r.version_large == s->vertex_versions[hi];
}

void Decimate_rejection_store(DecimateState* s, uint32_t a, uint32_t b) {
  if (!s->rejected_pairs || !s->vertex_versions) return;
  const uint32_t lo = a < b ? a : b, hi = a < b ? b : a;
  const uint64_t key = Decimate_pair_key(s, lo, hi);
  // One entry per slot: a newer pair simply replaces the older one, which costs a repeated
  // evaluation and no wrong answer, since the lookup compares the full key.
  RejectedPair& r = s->rejected_pairs[SplitMix64_mix(key) & (s->rejected_pair_slots - 1)];
  r.key = key;
  r.version_small = s->vertex_versions[lo];
  r.version_large = s->vertex_versions[hi];
}

// ------------------------------------------------------------ cost

int Decimate_collapse_cost(const DecimateState* s, uint32_t a0, uint32_t b0, CollapseCandidate* out) {
  // Ordering the ids first makes the result the same for (a, b) and (b, a), and lets one bound
  // check on b cover both.
  const uint32_t a = a0 < b0 ? a0 : b0, b = a0 < b0 ? b0 : a0;
  if (a == b || b >= s->vertex_count) return 0;
  const DecimateVertex& va = s->vertices[a];
  const DecimateVertex& vb = s->vertices[b];
  if (!(va.flags & kDecimateValid) || !(vb.flags & kDecimateValid)) return 0;
  const bool la = va.flags & kDecimateLocked, lb = vb.flags & kDecimateLocked;
  if (la && lb) return 0;
  if (s->rejected_pairs && s->condition_fans && Decimate_rejection_lookup(s, a, b)) return 0;

  DecimateQuadric Q;
  for (int k = 0; k < 10; ++k) Q.q[k] = s->quadrics[a].q[k] + s->quadrics[b].q[k];
  Q.weight = s->quadrics[a].weight + s->quadrics[b].weight;
  const double W = Q.weight, D = s->diagonal_sq;
  const double* pa = va.position;
  const double* pb = vb.position;
  const double e[3] = {pa[0] - pb[0], pa[1] - pb[1], pa[2] - pb[2]};
  const double L2 = Array3d_dot(e, e);

  // Near boundaries, marked edges, regions, locks or wedges the merged vertex must stay on the
  // segment between the two ends; only a fully free pair may take the optimum anywhere in space.
  const bool constrained = s->wedges || la || lb || (s->region_ids && (s->region_ids[3 * uint64_t{a}] ||
                                                                       s->region_ids[3 * uint64_t{b}])) ||
                           va.boundary_count || vb.boundary_count || va.marked_count || vb.marked_count;
  double x[3];
  auto on_segment = [&] {
    // At most one end is locked by now, and the merged vertex has to sit exactly on it.
    if (la) {
      std::memcpy(x, pa, sizeof(x));
    } else if (lb) {
      std::memcpy(x, pb, sizeof(x));
    } else {
      const double t = Quadric_minimize_on_segment(&Q, pa, pb);
      for (int k = 0; k < 3; ++k) x[k] = pa[k] + t * (pb[k] - pa[k]);
    }
  };
  if (constrained) {
    on_segment();
  } else {
    double m[3];
    const int ok = Quadric_minimize(&Q, m);
    const double mid[3] = {0.5 * (pa[0] + pb[0]) - m[0], 0.5 * (pa[1] + pb[1]) - m[1], 0.5 * (pa[2] + pb[2]) - m[2]};
    // An optimum more than two edge lengths from the midpoint is taken as the product of a nearly
    // singular solve and dropped for the segment. The small term in D leaves some room for edges
    // of almost no length.
    if (!ok || Array3d_dot(mid, mid) > kFarOptimum * L2 + 1e-20 * D) on_segment();
    else std::memcpy(x, m, sizeof(x));
  }
  const double E = Quadric_evaluate(&Q, x);
  // At a tolerance of about 1 the error limit is off, except for tight vertices and relaxed runs,
  // whose own caps still apply.
  if (((va.flags | vb.flags) & kDecimateTight) || s->tolerance < 0.999f || s->relaxed) {
    const double tau = Decimate_pair_tolerance(s, a, b);
    // The error is a weighted sum of squared distances, so the limit grows with the weight: W = 4,
    // tau = 0.01 and D = 100 allow about 0.04.
    if (E > std::max(W, 1.0) * tau * tau * D * 1.000001 + 1e-20 * D) return 0;
  }
  // Dividing by the squared diagonal makes costs independent of the mesh's size; the length term
  // favours short edges where errors are equal.
  const double G = E / D + kLengthWeight * W * L2 / D;
  const double* q = Q.q;
  const double T = q[0] + q[4] + q[7];
  const double F = q[0] * q[0] + q[4] * q[4] + q[7] * q[7] + 2.0 * (q[1] * q[1] + q[2] * q[2] + q[5] * q[5]);
  double cost;
  // T * T - F vanishes when all summed planes are parallel: a lone zz entry w gives w * w on both
  // sides, while two perpendicular unit planes leave 4 - 2 = 2. Flat pairs then get costs below
  // kCostFloor, ordered by length, and so come before curved ones.
  if (T > 0 && T * T - F <= kFlatTest * T * T) cost = std::max(L2 / D, kCostFloor) * kFlatScale;
  else cost = std::max(G, kCostFloor);
  if (const DecimatePrimitive* P = Decimate_shared_primitive(s, a, b)) cost = Primitive_cost(P, pa, pb, e);
  if (!std::isfinite(cost)) return 0;
  *out = {cost, a, b};
  return 1;
}

// ------------------------------------------------------------ scoring and sort

int Candidates_sort(DecimateState* s) {
  const uint64_t n = s->candidate_count;
  if (n <= 1) return 1;
  if (!Heap_reserve_doubling(&s->sort_scratch, &s->sort_scratch_capacity, n)) return 0;
  // A stable counting pass gives the same order for any block split.
  uint64_t block = n;
  if (n >= kParallelSortFrom && !Parallel_is_serial()) {
    // At most 64 blocks, none planned below 4096 items: 100000 candidates would give 1563 per
    // block, which is raised to 4096 and makes 25 blocks.
    block = (n + kSortBlocksMax - 1) / kSortBlocksMax;
    if (block < kSortBlockMin) block = kSortBlockMin;
  }
  const uint64_t blocks = Parallel_chunk_count(n, block);
  uint64_t* table = static_cast<uint64_t*>(Heap_alloc_array(blocks * kSortBuckets, sizeof(uint64_t)));
  if (!table) return 0;
  auto pass = [&](const CollapseCandidate* from, CollapseCandidate* to, int shift) {
    auto digit = [shift](const CollapseCandidate& c) {
      uint64_t bits;
      std::memcpy(&bits, &c.cost, sizeof(bits));
      return static_cast<uint32_t>((bits >> shift) & (kSortBuckets - 1));
    };
    Parallel_bucket_scan_write_in(
        table, n, block, kSortBuckets, nullptr,
        [&](uint64_t, uint64_t lo, uint64_t hi, uint64_t* row) {
          for (uint64_t i = lo; i < hi; ++i) ++row[digit(from[i])];
        },
        [&](uint64_t, uint64_t lo, uint64_t hi, uint64_t* row) {
          // The row now holds write positions, advanced with each item, so equal digits stay in
          // order.
          for (uint64_t i = lo; i < hi; ++i) to[row[digit(from[i])]++] = from[i];
        });
  };
  pass(s->candidates, s->sort_scratch, 42);
  // The second pass ends in the candidate array itself, so no copy back is needed.
  pass(s->sort_scratch, s->candidates, 53);
  Heap_free(table);
  return 1;
}

int Decimate_score_candidates(DecimateState* s) {
  const uint64_t n = s->candidate_count;
  CollapseCandidate* c = s->candidates;
  auto score = [&](uint64_t lo, uint64_t hi) {
    for (uint64_t i = lo; i < hi; ++i) {
      // Scored into a local because a refusal writes nothing; the pair is then marked with
      // DBL_MAX.
      CollapseCandidate out;
      if (Decimate_collapse_cost(s, c[i].a, c[i].b, &out)) c[i] = out;
      else c[i].cost = DBL_MAX;
    }
  };
  if (n < kParallelScoreFrom || Parallel_is_serial()) score(0, n);
  else Parallel_for(0, n, kScoreGrain, [&](uint32_t, uint64_t lo, uint64_t hi) { score(lo, hi); });
  // The compaction runs on one thread and keeps the order, so ties in the sort fall the same way
  // however the scoring was split.
  uint64_t kept = 0;
  for (uint64_t i = 0; i < n; ++i)
    if (c[i].cost != DBL_MAX) c[kept++] = c[i];
  s->candidate_count = kept;
  return Candidates_sort(s);
}

// ------------------------------------------------------------ builds

int Decimate_build_candidates(DecimateState* s) {
  // A triangle adds at most three new edges, which bounds the number of keys.
  const uint64_t slots = Decimate_table_slots(3 * s->live_count + 1);
  if (!s->live_list) {
    s->live_list = static_cast<uint32_t*>(Heap_alloc_array(s->triangle_count ? s->triangle_count : 1, sizeof(uint32_t)));
    if (!s->live_list) return 0;
    // The first list names every triangle in ascending order; later builds only drop dead ones, so
    // it stays ascending.
    for (uint64_t i = 0; i < s->triangle_count; ++i) s->live_list[i] = static_cast<uint32_t>(i);
    s->live_list_count = s->triangle_count;
  }
  if (s->live_list_count >= kParallelBuildFrom && !Parallel_is_serial()) {
    s->candidate_count = 0;
    return Decimate_build_candidates_parallel(s);
  }
  if (!Edge_set_prepare(s, slots)) return 0;
  // Clears whichever is cheaper: all vertices, or just the corners in use. With 200 live triangles
  // and 1000 vertices, 600 corners are fewer, so only those heads are reset.
  const bool reset_all = s->vertex_count && 3 * s->live_count >= s->vertex_count;
  if (reset_all)
    for (uint64_t v = 0; v < s->vertex_count; ++v) s->vertices[v].corner_head = kDecimateNone;
  uint64_t kept = 0;
  for (uint64_t i = 0; i < s->live_list_count; ++i) {
    const uint32_t t = s->live_list[i];
    if (!s->triangles[t].alive) continue;
    // Compacts in place; kept never passes i, so no unread entry is overwritten.
    s->live_list[kept++] = t;
    if (!reset_all)
      for (int k = 0; k < 3; ++k) s->vertices[s->triangles[t].v[k]].corner_head = kDecimateNone;
  }
  s->live_list_count = kept;
  s->candidate_count = 0;
  const uint64_t mask = slots - 1;
  // Every listed triangle goes onto its chains even after a failed append:
  // the clean-up walks the chains of whatever mesh the stage leaves.
  bool grown = true;
  for (uint64_t i = 0; i < kept; ++i) {
    const uint32_t t = s->live_list[i];
    const uint32_t* v = s->triangles[t].v;
    for (uint32_t k = 0; k < 3; ++k) {
      const uint32_t c = 3 * t + k;
      DecimateVertex& x = s->vertices[v[k]];
      // Each corner is pushed at the front, so with an ascending list a chain runs from the
      // highest corner down, as in the parallel build.
      s->corner_next[c] = x.corner_head;
      x.corner_head = c;
      if (!grown) continue;
      const uint32_t w = v[(k + 1) % 3];
      // The first triangle to show an edge adds the candidate; later ones find the key and skip
      // it.
      if (Edge_set_insert(s->edge_set, mask, Edge_key(v[k], w)) && !Append(s, v[k], w)) grown = false;
    }
  }
  if (!grown) return 0;
  return Decimate_score_candidates(s);
}

// Gives the same chains and candidate order as the serial build without a shared edge set: corners
// are grouped by vertex, each edge is given to its lowest corner, and candidates are gathered in
// corner order.
int Decimate_build_candidates_parallel(DecimateState* s) {
  const uint64_t nv = s->vertex_count, nc = 3 * s->triangle_count, listed = s->live_list_count;
  HeapScope scope;
  uint32_t* list = scope.alloc_array<uint32_t>(listed ? listed : 1);
  uint32_t* offsets = scope.calloc_array<uint32_t>(nv + 1);
  uint32_t* cursors = scope.alloc_array<uint32_t>(nv + 1);
  uint8_t* owner = scope.calloc_array<uint8_t>(nc ? nc : 1);
  if (!list || !offsets || !cursors || !owner) return 0;
  const uint32_t* old = s->live_list;
  const uint64_t kept = Parallel_count_scan_write(
      listed, Decimate_chunk_size(listed),
      [&](uint64_t, uint64_t lo, uint64_t hi) {
        uint64_t k = 0;
        for (uint64_t i = lo; i < hi; ++i) k += s->triangles[old[i]].alive != 0;
        return k;
      },
      [&](uint64_t, uint64_t lo, uint64_t hi, uint64_t first) {
        for (uint64_t i = lo; i < hi; ++i) {
          const uint32_t t = old[i];
          if (!s->triangles[t].alive) continue;
          list[first++] = t;
          for (int k = 0; k < 3; ++k)
            std::atomic_ref<uint32_t>(offsets[s->triangles[t].v[k]]).fetch_add(1, std::memory_order_relaxed);
        }
      });
  // Turns counts into run starts; the extra last entry becomes the total. Counts 2, 0, 3 become 0,
  // 2, 2, 5.
  const uint32_t total_corners = Parallel_exclusive_scan(offsets, nv + 1, Decimate_chunk_size(nv + 1));
  uint32_t* corners = scope.alloc_array<uint32_t>(uint64_t{total_corners} + 1);
  if (!corners) return 0;
  // The fill advances the cursors, while the starts in offsets are still needed to find each run.
  std::memcpy(cursors, offsets, (nv + 1) * sizeof(uint32_t));
  Decimate_parallel_chunks(kept, [&](uint64_t, uint64_t lo, uint64_t hi) {
    for (uint64_t i = lo; i < hi; ++i) {
      const uint32_t t = list[i];
      for (uint32_t k = 0; k < 3; ++k) {
        // Threads claim places in a run in no fixed order; sorting each run below removes that
        // difference.
        const uint32_t at =
            std::atomic_ref<uint32_t>(cursors[s->triangles[t].v[k]]).fetch_add(1, std::memory_order_relaxed);
        corners[at] = 3 * t + k;
      }
    }
  });
  int failed = 0;
  Decimate_parallel_chunks(nv, [&](uint64_t, uint64_t lo, uint64_t hi) {
    for (uint64_t v = lo; v < hi; ++v) {
      uint32_t* run = corners + offsets[v];
      const uint32_t count = offsets[v + 1] - offsets[v];
      if (count > kInsertionSortMax)
        std::sort(run, run + count);
      else
        Insertion_sort(run, count);
      // The highest corner becomes the head and each corner links to the next lower one.
      s->vertices[v].corner_head = count ? run[count - 1] : kDecimateNone;
      for (uint32_t i = 0; i < count; ++i) s->corner_next[run[i]] = i ? run[i - 1] : kDecimateNone;
      if (!count) continue;
      const DecimateVertexItems scratch(count);
      uint64_t* items = scratch.get();
      if (!items) {
        // The flag is read only after the pass has joined. The loop goes on so that the remaining
        // vertices still get their chains.
        std::atomic_ref<int>(failed).store(1, std::memory_order_relaxed);
        continue;
      }
      uint64_t n = 0;
      for (uint32_t i = 0; i < count; ++i) {
        const uint32_t m = run[i], t = m / 3, k = m % 3;
        const uint32_t* tv = s->triangles[t].v;
        const uint32_t next = tv[(k + 1) % 3], prev = tv[(k + 2) % 3];
        // An edge is handled only at its smaller end. An item holds the other end above the corner
        // where the edge starts: for v = 3 in triangle 5 with corners (3, 9, 4), the items are 9
        // with corner 15 and 4 with corner 17.
        if (v < next) items[n++] = (uint64_t{next} << 32) | m;
        if (v < prev) items[n++] = (uint64_t{prev} << 32) | (3 * t + (k + 2) % 3);
      }
      if (n > kInsertionSortMax)
        std::sort(items, items + n);
      else
        Insertion_sort(items, n);
      // Sorting put equal other ends together with the lowest corner first, so the first of each
      // group owns the edge. No two vertices write the same byte, as each edge has one smaller
      // end.
      for (uint64_t i = 0; i < n; ++i)
        if (i == 0 || (items[i] >> 32) != (items[i - 1] >> 32)) owner[static_cast<uint32_t>(items[i])] = 1;
    }
  });
  // Swapped only after the passes that read the old list, and before the failure check, so the
  // list matches the chains even when the build fails.
  Heap_free(s->live_list);
  s->live_list = scope.keep(list);
  s->live_list_count = kept;
  if (failed) {
    s->stop = 1;
    return 0;
  }
  const uint64_t total = Parallel_count_scan_write(
      nc, Decimate_chunk_size(nc),
      [&](uint64_t, uint64_t lo, uint64_t hi) {
        uint64_t k = 0;
        for (uint64_t i = lo; i < hi; ++i) k += owner[i];
        return k;
      },
      [&](uint64_t want) {
        // The exact number is known before anything is written, so the array grows at most once
        // here.
        if (s->candidate_capacity >= want + 1) return true;
        void* grown = Heap_realloc(s->candidates, (want + 1) * sizeof(CollapseCandidate));
        if (!grown) return false;
        s->candidates = static_cast<CollapseCandidate*>(grown);
        s->candidate_capacity = want + 1;
        return true;
      },
      [&](uint64_t, uint64_t lo, uint64_t hi, uint64_t first) {
        for (uint64_t i = lo; i < hi; ++i) {
          if (!owner[i]) continue;
          const uint32_t* tv = s->triangles[i / 3].v;
          const uint32_t k = i % 3;
          // An owning corner stands for the edge from its own vertex to the next one in the
          // triangle.
          s->candidates[first++] = {0.0, tv[k], tv[(k + 1) % 3]};
        }
      });
  if (total == UINT64_MAX) return 0;
  s->candidate_count = total;
  return Decimate_score_candidates(s);
}

// Needs the dirty vertices' chains to be in place, since it finds triangles through them and not
// through live_list. Only edges that touch a dirty vertex are scored again.
int Decimate_build_local_candidates(DecimateState* s) {
  uint64_t kept_total = 0;
  for (uint64_t i = 0; i < s->dirty_count; ++i) {
    const uint32_t v = s->dirty_vertices[i];
    uint32_t head = kDecimateNone;
    for (uint32_t c = s->vertices[v].corner_head; c != kDecimateNone;) {
      const uint32_t next = s->corner_next[c];
      const DecimateTriangle& t = s->triangles[c / 3];
      if (t.alive && t.v[c % 3] == v) {
        // Relinks the live corners and leaves out the rest, which reverses the chain; next was
        // saved first because this line overwrites it.
        s->corner_next[c] = head;
        head = c;
        ++kept_total;
      }
      c = next;
    }
    s->vertices[v].corner_head = head;
  }
  // A kept corner yields at most two edges, so 2 * kept_total keys at most, against a request for
  // twice that many slots.
  const uint64_t slots = Decimate_table_slots(4 * kept_total + 1);
  if (!Edge_set_prepare(s, slots)) return 0;
  s->candidate_count = 0;
  const uint64_t mask = slots - 1;
  for (uint64_t i = 0; i < s->dirty_count; ++i) {
    const uint32_t v = s->dirty_vertices[i];
    for (uint32_t c = s->vertices[v].corner_head; c != kDecimateNone; c = s->corner_next[c]) {
      const uint32_t* tv = s->triangles[c / 3].v;
      for (int k = 0; k < 3; ++k) {
        const uint32_t u = tv[k];
        if (u == v) continue;
        // An edge between two dirty vertices is met from both ends and added once. Returning at
        // once on a failed append is fine here, because all chains were already rebuilt above.
        if (Edge_set_insert(s->edge_set, mask, Edge_key(u, v)) && !Append(s, v, u)) return 0;
      }
    }
  }
  return Decimate_score_candidates(s);
}

}  // namespace brim
