// Overlap of two convex settling bodies: box rejection, then GJK on the
// Minkowski difference (a fixed iteration limit answers "overlap") and
// separation along the face normals of either body; the pair is apart when
// either of the two shows it.
#include <bit>
#include <cmath>

#include "instancing/settle_overlap/settle_overlap.h"

namespace brim {

namespace {

// Squared lengths at or below this count as no direction.
constexpr float kTinyDirection = 1e-12f;
// A transformed face normal shorter than this is not used for separation.
constexpr float kUsableNormalSq = 0.5f;

Vec3 Neg(Vec3 v) { return Vec3{-v.x, -v.y, -v.z}; }

// Support of the Minkowski difference a - b.
Vec3 Support(const StackBody* a, const StackBody* b, Vec3 d) {
  return Vec3_sub(StackBody_support(a, d), StackBody_support(b, Neg(d)));
}

// Separation along a face normal of f: the other body's lowest point along
// n at or above f's highest point minus the margin. Before the two scans, a
// vertex of f's face (no higher than f's highest point) and the other body's
// last support point (no lower than its lowest) are compared: when the
// second already lies deeper than the first by the margin the face cannot
// separate, and the scans would say the same.
bool SeparatedByFaces(const StackBody* f, const StackBody* o, float margin) {
  const StackHull* h = f->hull;
  bool have_witness = false;
  Vec3 witness{0, 0, 0};
  for (int32_t p = 0; p < h->plane_count; ++p) {
    const Vec3 n = StackBody_face_normal(f, p);
    if (!(Vec3_length_sq(n) > kUsableNormalSq)) continue;
    const uint64_t mask = h->planes[p].vertex_mask;
    if (have_witness && mask) {
      const float low = Vec3_dot(n, f->world[std::countr_zero(mask)]);
      if (Vec3_dot(n, witness) < low - margin) continue;
    }
    const Vec3 top = StackBody_support(f, n);
    witness = StackBody_support(o, Neg(n));
    have_witness = true;
    if (Vec3_dot(n, witness) >= Vec3_dot(n, top) - margin) return true;
  }
  return false;
}

// GJK on the Minkowski difference: 1 separated by more than the margin,
// 0 enclosed or undecided, -1 undecided after the iteration limit.
int GjkSeparated(const StackBody* a, const StackBody* b, float margin) {
  Vec3 d = Vec3_sub(b->centre, a->centre);
  if (Vec3_length_sq(d) < kTinyDirection) d = Vec3{1, 0, 0};
  Vec3 simplex[4];
  simplex[0] = Support(a, b, d);
  int32_t count = 1;
  d = Neg(simplex[0]);
  for (int32_t it = 0; it < kStackGjkIterations; ++it) {
    if (Vec3_length_sq(d) < kTinyDirection) return 0;
    d = Vec3_normalize(d);
    const Vec3 w = Support(a, b, d);
    if (Vec3_dot(d, w) < -margin) return 1;
    simplex[count++] = w;
    bool stop = false;
    if (count == 2) {
      stop = Gjk_line_case(simplex, &count, &d);
    } else if (count == 3) {
      stop = Gjk_triangle_case(simplex, &count, &d);
    } else {
      stop = Gjk_tetrahedron_case(simplex, &count, &d);
    }
    if (stop) return 0;
  }
  return -1;
}

}  // namespace

Vec3 Vec3_any_perpendicular(Vec3 v) {
  const Vec3 p = Vec3_cross(v, std::abs(v.x) < std::abs(v.y) ? Vec3{1, 0, 0} : Vec3{0, 1, 0});
  return Vec3_length_sq(p) <= kTinyDirection ? Vec3_cross(v, Vec3{0, 0, 1}) : p;
}

bool Gjk_line_case(Vec3* s, int32_t* count, Vec3* dir) {
  const Vec3 A = s[1], B = s[0];
  const Vec3 AB = Vec3_sub(B, A), AO = Neg(A);
  if (Vec3_dot(AB, AO) > 0.0f) {
    Vec3 d = Vec3_cross(Vec3_cross(AB, AO), AB);
    if (Vec3_length_sq(d) <= kTinyDirection) d = Vec3_any_perpendicular(AB);
    *count = 2;
    *dir = d;
  } else {
    s[0] = A;
    *count = 1;
    *dir = AO;
  }
  return Vec3_length_sq(*dir) <= kTinyDirection;
}

bool Gjk_triangle_case(Vec3* s, int32_t* count, Vec3* dir) {
  const Vec3 A = s[2], B = s[1], C = s[0];
  const Vec3 AB = Vec3_sub(B, A), AC = Vec3_sub(C, A), AO = Neg(A);
  const Vec3 ABC = Vec3_cross(AB, AC);
  if (Vec3_dot(Vec3_cross(ABC, AC), AO) > 0.0f) {
    if (Vec3_dot(AC, AO) > 0.0f) {  // edge AC
      s[0] = C;
      s[1] = A;
      return Gjk_line_case(s, count, dir);
    }
    s[0] = B;  // edge AB or vertex A
    s[1] = A;
    return Gjk_line_case(s, count, dir);
  }
  if (Vec3_dot(Vec3_cross(AB, ABC), AO) > 0.0f) {
    s[0] = B;
    s[1] = A;
    return Gjk_line_case(s, count, dir);
  }
  *count = 3;
  if (Vec3_dot(ABC, AO) > 0.0f) {
    *dir = ABC;
  } else {
    // The origin lies below: swap the older points so the winding faces it.
    s[0] = B;
    s[1] = C;
    *dir = Neg(ABC);
  }
  return Vec3_length_sq(*dir) <= kTinyDirection;
}

bool Gjk_tetrahedron_case(Vec3* s, int32_t* count, Vec3* dir) {
  const Vec3 A = s[3], B = s[2], C = s[1], D = s[0];
  const Vec3 AB = Vec3_sub(B, A), AC = Vec3_sub(C, A), AD = Vec3_sub(D, A), AO = Neg(A);
  // Each face through A with its normal turned away from the fourth point.
  const struct {
    Vec3 p, q, opposite;
  } faces[3] = {{B, C, AD}, {C, D, AB}, {D, B, AC}};
  for (const auto& f : faces) {
    Vec3 n = Vec3_cross(Vec3_sub(f.p, A), Vec3_sub(f.q, A));
    if (Vec3_dot(n, f.opposite) > 0.0f) n = Neg(n);
    if (Vec3_dot(n, AO) > 0.0f) {
      s[0] = f.q;
      s[1] = f.p;
      s[2] = A;
      *count = 3;
      return Gjk_triangle_case(s, count, dir);
    }
  }
  return true;
}

bool StackBody_overlaps(const StackBody* a, const StackBody* b, float margin, StackRunRecord* run) {
  if (b->bounds_min.x + margin >= a->bounds_max.x || a->bounds_min.x + margin >= b->bounds_max.x) return false;
  if (b->bounds_min.y + margin >= a->bounds_max.y || a->bounds_min.y + margin >= b->bounds_max.y) return false;
  if (b->bounds_min.z + margin >= a->bounds_max.z || a->bounds_min.z + margin >= b->bounds_max.z) return false;
  // Face separation and GJK are pure tests that can only answer "apart";
  // the pair is apart when either does. GJK goes first because it settles
  // most separated pairs in a few support queries, while the face step
  // scans both bodies for every plane. The iteration limit is counted only
  // when no face separates, as it decides the answer only then.
  const int gjk = GjkSeparated(a, b, margin);
  if (gjk == 1) return false;
  if (SeparatedByFaces(a, b, margin) || SeparatedByFaces(b, a, margin)) return false;
  if (gjk < 0 && run) ++run->gjk_iterations_exhausted;
  return true;
}

}  // namespace brim
