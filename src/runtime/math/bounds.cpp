// Boxes and the two plane tests of outlines.
#include <cmath>

#include "runtime/math/math.h"

namespace brim {

// Builds, combines and transforms boxes and answers two yes/no questions about outlines in the
// plane. The inverted infinite box is the seed for growing: Bounds_transform starts from it and
// feeds corners through Bounds_include_point, which replaces an invalid box by a point box on the
// first call. Bounds_is_valid gates union and growth, while Bounds_diagonal and Bounds_intersect
// compare the axes themselves.
Bounds Bounds_empty() { return Bounds{{INFINITY, INFINITY, INFINITY}, {-INFINITY, -INFINITY, -INFINITY}}; }

int Bounds_is_valid(const Bounds& b) {
  // Written as >= so that every comparison with NaN fails.
  return b.max.x >= b.min.x && b.max.y >= b.min.y && b.max.z >= b.min.z;
}

Bounds Bounds_union(const Bounds& a, const Bounds& b) {
  if (!Bounds_is_valid(a)) return b;
  if (!Bounds_is_valid(b)) return a;
  return Bounds{{a.min.x < b.min.x ? a.min.x : b.min.x, a.min.y < b.min.y ? a.min.y : b.min.y,
                 a.min.z < b.min.z ? a.min.z : b.min.z},
                {a.max.x > b.max.x ? a.max.x : b.max.x, a.max.y > b.max.y ? a.max.y : b.max.y,
                 a.max.z > b.max.z ? a.max.z : b.max.z}};
}

float Bounds_diagonal(const float box[6]) {
  float h2 = 0;
  for (int k = 0; k < 3; ++k) {
    // Negated so that a NaN also returns 0. Extents 2, 4, 4 have halves 1, 2, 2, so h2 ends at 9
    // and the result is 6.
    if (!(box[k + 3] >= box[k])) return 0.0f;
    const float h = (box[k + 3] - box[k]) * 0.5f;
    h2 += h * h;
  }
  return 2.0f * std::sqrt(h2);
}

Bounds Bounds_intersect(const Bounds& a, const Bounds& b) {
  for (int k = 0; k < 3; ++k) {
    // Strict comparisons let touching boxes through: 0..1 and 1..2 give 1..1.
    if (Bounds_get(a, k + 3) < Bounds_get(b, k) || Bounds_get(b, k + 3) < Bounds_get(a, k)) return Bounds_empty();
  }
  Bounds r;
  for (int k = 0; k < 3; ++k) {
    Bounds_set(r, k, std::fmax(Bounds_get(a, k), Bounds_get(b, k)));
    Bounds_set(r, k + 3, std::fmin(Bounds_get(a, k + 3), Bounds_get(b, k + 3)));
  }
  return r;
}

Bounds Bounds_include_point(const Bounds& b, Vec3 p) {
  if (!Bounds_is_valid(b)) return Bounds{p, p};
  return Bounds{{b.min.x < p.x ? b.min.x : p.x, b.min.y < p.y ? b.min.y : p.y, b.min.z < p.z ? b.min.z : p.z},
                {b.max.x > p.x ? b.max.x : p.x, b.max.y > p.y ? b.max.y : p.y, b.max.z > p.z ? b.max.z : p.z}};
}

Bounds Bounds_transform(const Bounds& b, const Mat4& m) {
  Bounds r = Bounds_empty();
  if (!Bounds_is_valid(b)) return r;
  for (int k = 0; k < 8; ++k) {
    // Bits 0, 1 and 2 of k pick the maximum in x, y and z: k = 5 is (max x, min y, max z).
    const Vec3 c{(k & 1) ? b.max.x : b.min.x, (k & 2) ? b.max.y : b.min.y, (k & 4) ? b.max.z : b.min.z};
    r = Bounds_include_point(r, Mat4_transform_point(m, c));
  }
  return r;
}

int Polygon_contains(const float* u, const float* v, uint32_t first, uint32_t count, float pu, float pv) {
  if (count < 3) return 0;
  int inside = 0;
  for (uint32_t j = 0, i = count - 1; j < count; i = j++) {
    const float uj = u[first + j], vj = v[first + j];
    const float ui = u[first + i], vi = v[first + i];
    // The first test passes only if the edge's ends fall on different sides of pv, with an end
    // exactly at pv counted as below. That keeps vi - vj from being zero in the division, so the
    // order of the two tests matters. Each crossing to the right of pu flips the answer.
    if ((pv < vj) != (pv < vi) && pu < (ui - uj) * (pv - vj) / (vi - vj) + uj) inside ^= 1;
  }
  return inside;
}

int Segments_cross(const float p1[2], const float p2[2], const float q1[2], const float q2[2]) {
  auto side = [](const float a[2], const float b[2], const float p[2]) {
    // A point exactly on the line gives false, the same as one to its right.
    return (b[0] - a[0]) * (p[1] - a[1]) - (b[1] - a[1]) * (p[0] - a[0]) > 0.0f;
  };
  if (side(p1, p2, q1) == side(p1, p2, q2)) return 0;
  return side(q1, q2, p1) != side(q1, q2, p2) ? 1 : 0;
}

}  // namespace brim
