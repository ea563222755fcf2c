// Diagonal flips of nearly coplanar triangle pairs: better shapes, evener
// valences and, in the final pass, wider smallest angles, without moving a
// vertex and without crossing seams, regions, primitives or thin parts.
#include "remesh/decimate/decimate_flips.h"

#include <cfloat>
#include <cmath>
#include <cstring>

#include "remesh/decimate/decimate_apply.h"
#include "remesh/decimate/decimate_collision.h"
#include "remesh/decimate/decimate_edge_lists.h"
#include "remesh/decimate/decimate_evaluate.h"
#include "remesh/decimate/decimate_internal.h"
#include "remesh/decimate/decimate_shapes.h"
#include "runtime/hash/hash.h"
#include "runtime/heap/heap.h"
#include "runtime/math/array3.h"

namespace brim {

namespace {

// Swaps the shared diagonal of triangle pairs in rounds. Each round builds edge lists for the
// current mesh, may score the edges in parallel against that fixed state, then walks them serially
// and flips those that pass. During the walk the lists grow stale, so three things carry the
// changes: touched triangles are barred until the next round, a hash set holds the new diagonals,
// and the corner counts are updated in place. Vertices stay where they are, so geometric scores of
// untouched pairs remain valid. Rounds end when one makes no flip or the limit is reached.
constexpr uint64_t kScreenFrom = 4096;
// All bits set would need both vertex numbers to be the largest 32-bit value, so no edge between
// two different vertices has this key.
constexpr uint64_t kEmptyKey = ~uint64_t{0};
// Cosines: 0.98 allows about 11 degrees between normals and 0.95 about 18. The Tight constants,
// used when a corner carries kDecimateTight, are the more permissive pair.
constexpr double kCoplanar = 0.98;
constexpr double kCoplanarTight = 0.95;
constexpr double kOffset = 0.0005;      // x diagonal
constexpr double kOffsetTight = 0.002;  // x diagonal
constexpr double kMinQuality = 1e-12;
constexpr double kBetter = 1.05;
constexpr double kBetterAgainstValence = 1.15;
constexpr double kNearlyAsGood = 0.95;
// Applied to squared sines: 1.1025 is 1.05 squared, so the sine of the smallest angle has to grow
// by more than 5 percent.
constexpr double kWiderAngle = 1.1025;
constexpr double kReferenceDot = 0.9;
constexpr double kReferenceDotFans = 0.95;
constexpr double kUvDrift = 0.001;
constexpr double kUvParallel = 1e-30;

// A degenerate input gives the zero vector. Its dot products are 0 and fail the coplanarity
// bounds, so triangles without a normal do not take part in flips.
void Unit(const double* a, double* out) {
  const double l = Array3d_dot(a, a);
  if (!(l > DBL_MIN) || !std::isfinite(l)) {
    out[0] = out[1] = out[2] = 0.0;
    return;
  }
  const double inv = 1.0 / std::sqrt(l);
  for (int k = 0; k < 3; ++k) out[k] = a[k] * inv;
}
// Unit normal of the triangle (a, b, c).
void Face_normal(const double* a, const double* b, const double* c, double* out) {
  double e1[3], e2[3], n[3];
  Array3d_sub(b, a, e1);
  Array3d_sub(c, a, e2);
  Array3d_cross(e1, e2, n);
  Unit(n, out);
}

// The same key results for both directions of an edge, with the smaller vertex in the high half:
// (7, 3) and (3, 7) both give 3 * 2^32 + 7. Sorted keys are thus grouped by their smaller vertex.
uint64_t Key(uint32_t a, uint32_t b) {
  return a < b ? (uint64_t{a} << 32) | b : (uint64_t{b} << 32) | a;
}

// Linear probing that stops at the key or at an empty slot. The table must keep an empty slot or
// the search for an absent key would not end, and its size must be a power of two for the mask to
// work.
bool Set_contains(const uint64_t* set, uint64_t mask, uint64_t key) {
  for (uint64_t i = SplitMix64_mix(key) & mask;; i = (i + 1) & mask) {
    if (set[i] == key) return true;
    if (set[i] == kEmptyKey) return false;
  }
}
// Adding a key that is already present changes nothing.
void Set_insert(uint64_t* set, uint64_t mask, uint64_t key) {
  for (uint64_t i = SplitMix64_mix(key) & mask;; i = (i + 1) & mask) {
    if (set[i] == key) return;
    if (set[i] == kEmptyKey) {
      set[i] = key;
      return;
    }
  }
}

// The pair's four vertices: f -> g is the shared edge in A, h opposite in
// A, l opposite in B.
struct Quad {
  // A and B are the two triangles, i and j the slot of the shared edge in each; slot k runs from
  // corner k to corner k + 1.
  uint32_t A, B, i, j;
  uint32_t f, g, h, l;
};
// Reads the triangles as they are now, so it must run before the pair is overwritten. It assumes
// two faces and that B runs the edge backwards; Decimate_flip_test checks both.
Quad Quad_of(const DecimateState* s, const EdgeRecord& e) {
  Quad q;
  q.A = e.face[0];
  q.i = e.slot[0];
  q.B = e.face[1];
  q.j = e.slot[1];
  const DecimateTriangle& a = s->triangles[q.A];
  q.f = a.v[q.i];
  q.g = a.v[(q.i + 1) % 3];
  q.h = a.v[(q.i + 2) % 3];
  q.l = s->triangles[q.B].v[(q.j + 2) % 3];
  return q;
}

// Binary search for the first key not below the wanted one, within the block of edges whose
// smaller vertex is lo. This needs each block sorted by key.
bool Edge_exists(const EdgeLists* lists, uint32_t a, uint32_t b) {
  const uint64_t key = Key(a, b);
  const uint32_t lo = a < b ? a : b;
  uint64_t first = lists->edge_offsets[lo], last = lists->edge_offsets[lo + 1];
  while (first < last) {
    const uint64_t mid = first + (last - first) / 2;
    if (lists->edges[mid].key < key) first = mid + 1;
    else last = mid;
  }
  // The bound comes first, because the search may end one past the block.
  return first < lists->edge_offsets[lo + 1] && lists->edges[first].key == key;
}

double Uv_cross(const double* a, const double* b) { return a[0] * b[1] - a[1] * b[0]; }

const double* P(const DecimateState* s, uint32_t v) { return s->vertices[v].position; }

}  // namespace

// Returns the squared sine of the smallest angle without trigonometry. The smallest angle lies
// between the two longest edges, so the largest product of squared edge lengths belongs to it. For
// sides 3, 4 and 5 this is 144 / (16 * 25) = 0.36, the square of 0.6. A triangle collapsed to a
// point gives 0.
double Triangle_min_angle_sin2(const double* p0, const double* p1, const double* p2) {
  double a[3], b[3], c[3], n[3];
  Array3d_sub(p1, p0, a);
  Array3d_sub(p2, p0, b);
  Array3d_sub(p2, p1, c);
  Array3d_cross(a, b, n);
  const double aa = Array3d_dot(a, a), bb = Array3d_dot(b, b), cc = Array3d_dot(c, c);
  const double largest = std::fmax(aa * bb, std::fmax(cc * aa, cc * bb));
  if (!(largest > DBL_MIN)) return 0.0;
  return Array3d_dot(n, n) / largest;
}

// On long cylinders and cones the triangle is shortened along the axial direction before it is
// judged, so that triangles stretched along the surface are not counted as bad. Without a
// primitive, for other kinds or with a scale of 1 the plain quality applies.
double Triangle_quality_on_primitive(const DecimatePrimitive* prim, const double* p0, const double* p1,
                                     const double* p2) {
  const bool axial = prim && (prim->kind == kPrimitiveCylinder || prim->kind == kPrimitiveCone) &&
                     !(prim->axial_scale >= 1.0);
  if (!axial) return Triangle_shape_quality(p0, p1, p2);
  const double tri[3][3] = {{p0[0], p0[1], p0[2]}, {p1[0], p1[1], p1[2]}, {p2[0], p2[1], p2[2]}};
  double a[3];
  Primitive_axial_direction(prim, tri, a);
  double e1[3], e2[3];
  Array3d_sub(p1, p0, e1);
  Array3d_sub(p2, p0, e2);
  // Adding (s - 1) times the axial component scales just that component by s, given a unit
  // direction. With s = 0.25, a component of 4 becomes 4 - 3 = 1.
  const double k1 = Array3d_dot(e1, a) * (prim->axial_scale - 1.0), k2 = Array3d_dot(e2, a) * (prim->axial_scale - 1.0);
  for (int k = 0; k < 3; ++k) {
    e1[k] += k1 * a[k];
    e2[k] += k2 * a[k];
  }
  // The edge vectors already start at p0, so p0 becomes the origin.
  const double zero[3] = {0, 0, 0};
  return Triangle_shape_quality(zero, e1, e2);
}

// Final decision from the worse quality of the old pair (V) and of the new pair (W). It depends on
// the current corner counts, which is why the serial walk calls it again for pairs scored earlier.
int Flip_accept(const DecimateState* s, const int32_t* n, uint32_t f, uint32_t g, uint32_t h, uint32_t l, double V,
                double W, int angle, double old_angle, double new_angle) {
  // Change of the summed squared valence deviations.
  const int64_t delta = 2 * (int64_t{n[h]} + n[l] - n[f] - n[g]) + 4;
  // A large valence gain may cost up to 5 percent of quality, as long as the result stays above
  // the needle limit. The bound is strict, so the 7, 7, 5, 5 case does not qualify, while 8, 7, 5,
  // 5 with -6 does.
  const bool strong = delta < -4 && W >= kNearlyAsGood * V && W >= s->needle_quality;
  // Flips that clearly worsen the valences must improve the quality by more than 15 percent
  // instead of 5.
  const bool better = W > (delta > 4 ? kBetterAgainstValence : kBetter) * V;
  // The angle criterion steps in when the other two fail, and it may not worsen the valences.
  const bool wider = angle && !better && !strong && delta <= 0 && new_angle > kWiderAngle * old_angle;
  return W > kMinQuality && (better || strong || wider);
}

// Writes the replacements (h, l, g) for A's slot and (l, h, f) for B's slot, keeping the winding.
// Only the outputs change, so the caller can still drop the flip. Fields not set here are copied
// from the old triangle, hence the update calls after storing.
void Flip_build_triangles(const DecimateState* s, const EdgeRecord* e, DecimateTriangle* new1,
                          DecimateTriangle* new2) {
  const Quad q = Quad_of(s, *e);
  const DecimateTriangle& A = s->triangles[q.A];
  const DecimateTriangle& B = s->triangles[q.B];
  const uint32_t i0 = q.i, i1 = (q.i + 1) % 3, i2 = (q.i + 2) % 3;
  const uint32_t j1 = (q.j + 1) % 3, j2 = (q.j + 2) % 3;
  // Both results take the lower floor, since each covers ground from both old triangles.
  const float floor = std::fmin(A.quality_floor, B.quality_floor);
  *new1 = A;
  new1->v[0] = q.h;
  new1->v[1] = q.l;
  new1->v[2] = q.g;
  new1->corner[0] = A.corner[i2];
  new1->corner[1] = B.corner[j2];
  new1->corner[2] = A.corner[i1];
  new1->source_corner[0] = A.source_corner[i2];
  new1->source_corner[1] = B.source_corner[j2];
  new1->source_corner[2] = A.source_corner[i1];
  new1->quality_floor = floor;
  // Slot 0 is the new diagonal, which starts without flags. The outer edges keep theirs: l to g
  // comes from B's slot j2 and g to h from A's slot i1.
  new1->edge_flags[0] = 0;
  new1->edge_flags[1] = B.edge_flags[j2];
  new1->edge_flags[2] = A.edge_flags[i1];
  *new2 = B;
  new2->v[0] = q.l;
  new2->v[1] = q.h;
  new2->v[2] = q.f;
  new2->corner[0] = B.corner[j2];
  new2->corner[1] = A.corner[i2];
  new2->corner[2] = A.corner[i0];
  new2->source_corner[0] = B.source_corner[j2];
  new2->source_corner[1] = A.source_corner[i2];
  new2->source_corner[2] = A.source_corner[i0];
  new2->quality_floor = floor;
  new2->edge_flags[0] = 0;
  // Likewise h to f comes from A's slot i2 and f to l from B's slot j1.
  new2->edge_flags[1] = A.edge_flags[i2];
  new2->edge_flags[2] = B.edge_flags[j1];
}

// Each new triangle alone against the hierarchy, its slot's old triangle
// standing as the unmoved source; both slots are left out of the search.
int Flip_check_collision(DecimateState* s, uint32_t a, uint32_t b, const DecimateTriangle* new1,
                         const DecimateTriangle* new2) {
  // Without a hierarchy, or with no corner marked thin, the flip passes with no search at all.
  const ThinBvh* h = s->thin_bvh;
  if (!h) return 1;
  bool thin = false;
  for (const DecimateTriangle* t : {new1, new2})
    for (int k = 0; k < 3; ++k) thin |= (s->vertices[t->v[k]].flags & kDecimateThin) != 0;
  if (!thin) return 1;
  CollisionQuery q;
  q.state = s;
  q.scratch = nullptr;
  q.excluded[0] = a;
  q.excluded[1] = b;
  q.edge[0] = q.edge[1] = kDecimateNone;
  // The search stack belongs to the hierarchy and is shared, so this function must not run on
  // several threads at once. It is called from the serial walk.
  q.stack = h->stack;
  q.witness = nullptr;
  const uint32_t slots[2] = {a, b};
  const DecimateTriangle* made[2] = {new1, new2};
  for (int i = 0; i < 2; ++i) {
    MovedTriangle& m = q.moved[0];
    for (int j = 0; j < 3; ++j) {
      // Positions come straight from the vertices, because a flip changes connectivity and not
      // geometry.
      m.v[j] = made[i]->v[j];
      std::memcpy(m.p[j], s->vertices[m.v[j]].position, sizeof(m.p[j]));
    }
    for (int k = 0; k < 3; ++k) {
      m.box[k] = std::fmin(m.p[0][k], std::fmin(m.p[1][k], m.p[2][k]));
      m.box[k + 3] = std::fmax(m.p[0][k], std::fmax(m.p[1][k], m.p[2][k]));
    }
    // The slot still holds its old triangle at this time, so the check has to come before the new
    // ones are stored.
    m.source = slots[i];
    q.moved_count = 1;
    if (!CollisionQuery_run(&q, nullptr)) return 0;
  }
  return 1;
}

// Tests one edge, cheap connectivity conditions first. Without score it gives the final answer, 0
// or 1, using the live counts. With score it screens: valences are ignored because they may change
// before the edge's turn, the measurements are saved, and 2 instead of 1 says that the angle
// criterion applies.
int Decimate_flip_test(DecimateState* s, EvalScratch* scratch, const FlipPass* pass, const EdgeRecord* e,
                       const uint8_t* touched, FlipScore* score) {
  // Boundary edges and edges with more than two triangles cannot be flipped.
  if (e->key == kEmptyKey || e->face_count != 2) return 0;
  const Quad q = Quad_of(s, *e);
  const DecimateTriangle& A = s->triangles[q.A];
  const DecimateTriangle& B = s->triangles[q.B];
  // B has to run the edge from g to f, against A's direction; otherwise the two triangles are not
  // consistently oriented and the new pair would be wound wrongly.
  if (B.v[q.j] != q.g || B.v[(q.j + 1) % 3] != q.f) return 0;
  if (touched && (touched[q.A] || touched[q.B])) return 0;
  if (s->triangle_primitive && s->triangle_primitive[q.A] != s->triangle_primitive[q.B]) return 0;
  if (A.region != B.region) return 0;
  if (A.edge_flags[q.i] || B.edge_flags[q.j]) return 0;
  // Two triangles on the same three vertices would give an edge from a vertex to itself.
  if (q.h == q.l) return 0;
  // An existing edge h-l would end up with more than two triangles. The lists know the edges from
  // the start of the round and the set those made since. Edges removed in this round still count
  // as present, which merely delays a flip.
  if (Edge_exists(pass->lists, q.h, q.l) || Set_contains(pass->flip_set, pass->flip_mask, Key(q.h, q.l))) return 0;
  uint32_t wA[3] = {0, 0, 0}, wl = 0;
  if (s->wedges) {
    const uint32_t j1 = (q.j + 1) % 3;
    wA[0] = Wedge_find(s, scratch, A.corner[q.i]);
    wA[1] = Wedge_find(s, scratch, A.corner[(q.i + 1) % 3]);
    wA[2] = Wedge_find(s, scratch, A.corner[(q.i + 2) % 3]);
    // Differing wedges at f or g mean that the edge is a texture seam, and flipping would pull the
    // texture across it.
    if (wA[0] != Wedge_find(s, scratch, B.corner[j1]) || wA[1] != Wedge_find(s, scratch, B.corner[q.j])) return 0;
    wl = Wedge_find(s, scratch, B.corner[(q.j + 2) % 3]);
  }
  const double *f = P(s, q.f), *g = P(s, q.g), *h = P(s, q.h), *l = P(s, q.l);
  const uint8_t tight_bits = (s->vertices[q.f].flags | s->vertices[q.g].flags | s->vertices[q.h].flags |
                              s->vertices[q.l].flags) &
                             kDecimateTight;
  const double c = tight_bits ? kCoplanarTight : kCoplanar;
  double nA[3], nB[3];
  Face_normal(f, g, h, nA);
  Face_normal(g, f, l, nB);
  if (!(Array3d_dot(nA, nB) >= c)) return 0;
  // Limits how far the fourth vertex lies from the other triangle's plane. With a diagonal of 100
  // this is 0.05, or 0.2 for the permissive case. The angle test alone would let large triangles
  // deviate by a large distance.
  const double delta = s->diagonal * (c < kCoplanar ? kOffsetTight : kOffset);
  double lf[3], hg[3];
  Array3d_sub(l, f, lf);
  Array3d_sub(h, g, hg);
  if (!(std::fabs(Array3d_dot(lf, nA)) <= delta) || !(std::fabs(Array3d_dot(hg, nB)) <= delta)) return 0;

  // Primitive numbers start at 1, with 0 for none. A's number serves for both, as they were found
  // equal above.
  const DecimatePrimitive* prim =
      s->triangle_primitive && s->triangle_primitive[q.A] && s->primitives ? &s->primitives[s->triangle_primitive[q.A] - 1]
                                                                           : nullptr;
  const double V = std::fmin(Triangle_quality_on_primitive(prim, f, g, h), Triangle_quality_on_primitive(prim, g, f, l));
  const double W = std::fmin(Triangle_quality_on_primitive(prim, h, l, g), Triangle_quality_on_primitive(prim, l, h, f));
  // Cylinders and cones are left out because their quality deliberately favours stretched
  // triangles, which a plain angle would contradict.
  const bool angle = s->final_pass && V <= W &&
                     (!prim || (prim->kind != kPrimitiveCylinder && prim->kind != kPrimitiveCone));
  double old_angle = 0.0, new_angle = 0.0;
  if (angle) {
    old_angle = std::fmin(Triangle_min_angle_sin2(f, g, h), Triangle_min_angle_sin2(g, f, l));
    new_angle = std::fmin(Triangle_min_angle_sin2(h, l, g), Triangle_min_angle_sin2(l, h, f));
  }
  if (score) {
    // Looser than Flip_accept: the same quality and angle bounds with the valence conditions
    // removed. Whatever the serial walk could accept must get through here, since a verdict of 0
    // is not looked at again.
    const bool accept = W > kMinQuality && (W > kBetter * V || (W >= kNearlyAsGood * V && W >= s->needle_quality) ||
                                            (angle && new_angle > kWiderAngle * old_angle));
    if (!accept) return 0;
  } else if (!Flip_accept(s, pass->corner_counts, q.f, q.g, q.h, q.l, V, W, angle, old_angle, new_angle)) {
    return 0;
  }
  double nA2[3], nB2[3];
  Face_normal(h, l, g, nA2);
  Face_normal(l, h, f, nB2);
  // In a quad that is not convex, one new triangle comes out reversed and its dot product is near
  // -1, so this also keeps the surface from folding over.
  if (!(Array3d_dot(nA2, nA) >= c) || !(Array3d_dot(nB2, nB) >= c)) return 0;
  // On a primitive in the final pass the new normals just may not point away from the references;
  // elsewhere they must stay within about 26 degrees, or 18 with fans and regions.
  const double d = prim && s->final_pass ? 0.0 : (s->condition_fans && s->region_ids ? kReferenceDotFans : kReferenceDot);
  const float* rA = s->reference_normals + 3 * uint64_t{q.A};
  const float* rB = s->reference_normals + 3 * uint64_t{q.B};
  const double refA[3] = {rA[0], rA[1], rA[2]}, refB[3] = {rB[0], rB[1], rB[2]};
  if (!(Array3d_dot(nA2, refA) >= d) || !(Array3d_dot(nB2, refB) >= d)) return 0;

  if (s->wedges) {
    const DecimateWedge* w = s->wedges;
    const double uf[2] = {w[wA[0]].u, w[wA[0]].v}, ug[2] = {w[wA[1]].u, w[wA[1]].v};
    const double uh[2] = {w[wA[2]].u, w[wA[2]].v}, ul[2] = {w[wl].u, w[wl].v};
    auto diff = [](const double* a, const double* b, double* out) {
      out[0] = a[0] - b[0];
      out[1] = a[1] - b[1];
    };
    double gf[2], hf[2], fg[2], lg[2], lh[2], gh[2], hl[2], fl[2];
    diff(ug, uf, gf);
    diff(uh, uf, hf);
    diff(uf, ug, fg);
    diff(ul, ug, lg);
    diff(ul, uh, lh);
    diff(ug, uh, gh);
    diff(uh, ul, hl);
    diff(uf, ul, fl);
    const double oA = Uv_cross(gf, hf), oB = Uv_cross(fg, lg), oA2 = Uv_cross(lh, gh), oB2 = Uv_cross(hl, fl);
    // All four texture triangles must have the same nonzero orientation. Comparing signs by
    // products admits mirrored layouts but not a pair that is flat or folds over in texture space.
    if (!(oA * oB > 0) || !(oA2 * oA > 0) || !(oB2 * oB > 0)) return 0;
    double gf3[3], lh3[3], hf3[3], x[3];
    Array3d_sub(g, f, gf3);
    Array3d_sub(l, h, lh3);
    Array3d_sub(h, f, hf3);
    Array3d_cross(gf3, lh3, x);
    // Zero when the diagonals are parallel as seen along nA; they then have no crossing point and
    // the divisions below would fail.
    const double kappa = Array3d_dot(x, nA);
    if (!(std::fabs(kappa) >= kUvParallel)) return 0;
    Array3d_cross(hf3, lh3, x);
    // Position of the diagonals' crossing along f to g; tp is the same along h to l.
    const double sp = Array3d_dot(x, nA) / kappa;
    Array3d_cross(hf3, gf3, x);
    const double tp = Array3d_dot(x, nA) / kappa;
    // The old and new diagonals interpolate different texture coordinates at their crossing. With
    // both halfway, ends (0, 0) and (1, 1) give (0.5, 0.5), while (0, 1) and (1, 0.01) give (0.5,
    // 0.505). The difference of 0.005 is above the limit and the flip is refused.
    const double du = uf[0] + sp * gf[0] - (uh[0] + tp * (ul[0] - uh[0]));
    const double dv = uf[1] + sp * gf[1] - (uh[1] + tp * (ul[1] - uh[1]));
    if (!(std::fabs(du) <= kUvDrift) || !(std::fabs(dv) <= kUvDrift)) return 0;
  }
  if (score) {
    *score = FlipScore{V, W, old_angle, new_angle};
    return angle ? 2 : 1;
  }
  return 1;
}

// Returns 0 when memory or the edge lists cannot be had, 1 when nothing was flipped and 2 when
// something was. After a 0 the flips of earlier rounds remain in the mesh.
int Decimate_flip_edges(DecimateState* s, int32_t max_iterations) {
  if (max_iterations <= 0) return 1;
  const uint64_t nt = s->triangle_count, nv = s->vertex_count;
  HeapScope scope;
  uint8_t* touched = scope.alloc_array<uint8_t>(nt ? nt : 1);
  int32_t* corner_counts = scope.calloc_array<int32_t>(nv ? nv : 1);
  // Each flip uses up two untouched triangles, so a round adds at most half as many keys as there
  // are live triangles.
  const uint64_t slots = Decimate_table_slots(s->live_count + 16);
  uint64_t* flip_set = scope.alloc_array<uint64_t>(slots);
  if (!touched || !corner_counts || !flip_set) return 0;
  // Small meshes and serial runs skip the screening and test each edge during the walk.
  const bool screen = !Parallel_is_serial() && s->live_count >= kScreenFrom;
  bool any = false;
  for (int32_t iteration = 0; iteration < max_iterations; ++iteration) {
    DecimateProfile* prof = Decimate_profile();
    double mark = prof->enabled ? Clock_wall_ms() : 0.0;
    // Charges the time since the last mark to a column: 0 for the setup of a round, 1 for
    // screening, 2 for the walk.
    auto charge = [&](int column) {
      if (!prof->enabled) return;
      const double now = Clock_wall_ms();
      prof->flips_ms[column] += now - mark;
      mark = now;
    };
    std::memset(touched, 0, nt);
    // Cleared before screening too: the screen probes the set, and the
    // edges an earlier iteration made are in the fresh lists anyway.
    for (uint64_t k = 0; k < slots; ++k) flip_set[k] = kEmptyKey;
    EdgeLists lists;
    if (!Decimate_build_edge_lists(s, &lists, 0, nullptr)) return 0;
    // Rebuilt from the lists each round, then kept current by the walk below.
    for (uint64_t v = 0; v < nv; ++v)
      corner_counts[v] = static_cast<int32_t>(lists.vertex_offsets[v + 1] - lists.vertex_offsets[v]);
    charge(0);
    const uint64_t ne = lists.edge_count;
    FlipPass pass{&lists, corner_counts, nullptr, nullptr, flip_set, slots - 1};
    if (screen) {
      pass.verdicts = static_cast<uint8_t*>(Heap_alloc_array(ne ? ne : 1, sizeof(uint8_t)));
      pass.scores = static_cast<FlipScore*>(Heap_alloc_array(ne ? ne : 1, sizeof(FlipScore)));
      // Lack of memory here is no failure: both arrays are dropped and the walk tests the edges in
      // full.
      if (!pass.verdicts || !pass.scores) {
        Heap_free(pass.verdicts);
        Heap_free(pass.scores);
        pass.verdicts = nullptr;
        pass.scores = nullptr;
      } else {
        Decimate_parallel_chunks(ne, [&](uint64_t, uint64_t lo, uint64_t hi) {
          // Wedge lookups need scratch space, so each chunk has its own. The threads read the mesh
          // and write just the entries of their own range.
          EvalScratch local;
          std::memset(static_cast<void*>(&local), 0, sizeof(local));
          for (uint64_t i = lo; i < hi; ++i)
            pass.verdicts[i] = static_cast<uint8_t>(
                Decimate_flip_test(s, &local, &pass, &lists.edges_by_corner[i], nullptr, &pass.scores[i]));
        });
      }
    }
    charge(1);
    uint64_t flips = 0;
    for (uint64_t i = 0; i < ne; ++i) {
      const EdgeRecord& e = lists.edges_by_corner[i];
      if (pass.verdicts) {
        // The screening saw the mesh as it was at the start of the round. What may have changed
        // since is checked again: touched triangles, new diagonals and corner counts.
        if (!pass.verdicts[i] || touched[e.face[0]] || touched[e.face[1]]) continue;
        const Quad q = Quad_of(s, e);
        if (Set_contains(flip_set, slots - 1, Key(q.h, q.l))) continue;
        const FlipScore& sc = pass.scores[i];
        if (!Flip_accept(s, corner_counts, q.f, q.g, q.h, q.l, sc.old_quality, sc.new_quality, pass.verdicts[i] == 2,
                         sc.old_angle, sc.new_angle))
          continue;
      } else if (Decimate_flip_test(s, &s->serial_eval, &pass, &e, touched, nullptr) != 1) {
        continue;
      }
      const Quad q = Quad_of(s, e);
      DecimateTriangle new1, new2;
      Flip_build_triangles(s, &e, &new1, &new2);
      // Left out of the screening and run after the other tests. A refusal leaves the mesh and the
      // counts as they were.
      if (!Flip_check_collision(s, q.A, q.B, &new1, &new2)) continue;
      // Both replacements were built from the old pair beforehand, because each takes data from
      // both triangles.
      s->triangles[q.A] = new1;
      s->triangles[q.B] = new2;
      Decimate_update_triangle(s, q.A);
      Decimate_update_triangle(s, q.B);
      // The remaining edge records still name faces and slots of the old triangles, so the pair
      // has to stay out of this round.
      touched[q.A] = touched[q.B] = 1;
      --corner_counts[q.f];
      --corner_counts[q.g];
      ++corner_counts[q.h];
      ++corner_counts[q.l];
      // The triangles around these four vertices have changed, so their versions move on where
      // versions are kept.
      if (s->vertex_versions)
        for (uint32_t v : {q.f, q.g, q.h, q.l}) ++s->vertex_versions[v];
      Set_insert(flip_set, slots - 1, Key(q.h, q.l));
      ++flips;
    }
    charge(2);
    Heap_free(pass.verdicts);
    Heap_free(pass.scores);
    EdgeLists_release(&lists);
    // A round without flips leaves the mesh unchanged, and another one would find the same.
    if (!flips) break;
    any = true;
  }
  return any ? 2 : 1;
}

}  // namespace brim
