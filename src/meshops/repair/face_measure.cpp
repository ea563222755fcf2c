// The face quality measure and the test whether a mesh needs the
// geometric fixes at all.
#include <cmath>

#include "meshops/repair/repair_internal.h"

namespace brim {

// Scores a face as twice its area over its longest edge squared, a ratio that does not change with
// scale; a right triangle with sides 3, 4 and 5 scores 12 / 25 = 0.48. Repair_triangle_passes
// decides the same question for one triangle without a square root, and Repair_needs_fix runs
// through the mesh until a face fails. Scores near 0 mean slivers, and bad points are reported
// through the invalid flag.
double Repair_face_measure(const Geometry* g, uint32_t first, uint32_t end, int* invalid) {
  if (invalid) *invalid = 0;
  if (!g || end <= first || end - first <= 2 || end > Geometry_corner_count(g)) return 0.0;
  const uint32_t k = end - first;
  const int32_t* cp = g->corner_points.data + first;
  // A repeated point ends the work before indices or coordinates are checked, so such a face
  // scores 0 without being flagged invalid.
  if (repair::Has_repeated_point(cp, k)) return 0.0;
  const uint64_t np = Geometry_point_count(g);
  if (k == 3) {
    // Every repair stage measures every face, and most faces are
    // triangles: each point read once, the same sums as below.
    const uint32_t a = static_cast<uint32_t>(cp[0]), b = static_cast<uint32_t>(cp[1]), c = static_cast<uint32_t>(cp[2]);
    if (a >= np || b >= np || c >= np) {
      if (invalid) *invalid = 1;
      return 0.0;
    }
    const repair::DPoint pa = repair::Point_d(g, a), pb = repair::Point_d(g, b), pc = repair::Point_d(g, c);
    // Nine floats widened cannot overflow a double: the sum is finite
    // exactly when every coordinate is.
    if (!std::isfinite(pa.x + pa.y + pa.z + pb.x + pb.y + pb.z + pc.x + pc.y + pc.z)) {
      if (invalid) *invalid = 1;
      return 0.0;
    }
    const double longest = std::fmax(std::fmax(std::fmax(0.0, repair::Dist2(pa, pb)), repair::Dist2(pb, pc)),
                                      repair::Dist2(pc, pa));
    const double x = repair::Cross2(pa, pc, pb);
    if (!std::isfinite(x)) {
      if (invalid) *invalid = 1;
      return 0.0;
    }
    const double twice_area = 0.0 + std::sqrt(x);
    if (longest > 0.0 && std::isfinite(longest) && std::isfinite(twice_area)) return twice_area / longest;
    return 0.0;
  }
  auto usable = [&](uint32_t p) { return p < np && repair::Point_finite(g, p); };
  auto flag = [&] {
    if (invalid) *invalid = 1;
    return 0.0;
  };
  if (!usable(static_cast<uint32_t>(cp[0]))) return flag();
  double longest = 0.0;
  // The modulo closes the loop: four corners give the edges 0-1, 1-2, 2-3 and 3-0. This pass also
  // checks every point, which lets the area loop below read them without further tests.
  for (uint32_t i = 1; i <= k; ++i) {
    const uint32_t a = static_cast<uint32_t>(cp[i - 1]), b = static_cast<uint32_t>(cp[i % k]);
    if (!usable(a) || !usable(b)) return flag();
    longest = std::fmax(longest, repair::Dist2(repair::Point_d(g, a), repair::Point_d(g, b)));
  }
  const repair::DPoint p0 = repair::Point_d(g, static_cast<uint32_t>(cp[0]));
  double twice_area = 0.0;
  // Fans out from corner 0, so a quad is split into 0-2-1 and 0-3-2. Each triangle adds a positive
  // area whichever way it turns, so parts of a concave face do not cancel.
  for (uint32_t j = 1; j + 1 < k; ++j) {
    const double x = repair::Cross2(p0, repair::Point_d(g, static_cast<uint32_t>(cp[j + 1])),
                                    repair::Point_d(g, static_cast<uint32_t>(cp[j])));
    if (!std::isfinite(x)) return flag();
    twice_area += std::sqrt(x);
  }
  if (longest > 0.0 && std::isfinite(longest) && std::isfinite(twice_area)) return twice_area / longest;
  return 0.0;
}

bool Repair_triangle_passes(Vec3 a, Vec3 b, Vec3 c, float tolerance) {
  const repair::DPoint p0{a.x, a.y, a.z}, p1{b.x, b.y, b.z}, p2{c.x, c.y, c.z};
  const double longest = std::fmax(std::fmax(repair::Dist2(p0, p1), repair::Dist2(p1, p2)), repair::Dist2(p2, p0));
  // Written as a negated comparison so that a NaN length is rejected along with three coincident
  // points.
  if (!(longest > 0.0) || !std::isfinite(longest)) return false;
  const double cross = repair::Cross2(p0, p1, p2);
  const double t = tolerance;
  // The ratio test with both sides squared, which matches it for tolerances of zero or more. For
  // the 3-4-5 triangle and tolerance 0.4, 144 > 625 * 0.16 = 100, so it passes. The finiteness
  // test is still needed because fmax ignores a NaN when its other argument is a number.
  return std::isfinite(cross) && cross > longest * longest * t * t;
}

int Repair_needs_fix(const Geometry* g, float tolerance) {
  const uint64_t nf = Geometry_face_count(g), np = Geometry_point_count(g), nc = Geometry_corner_count(g);
  const uint32_t* off = nf ? reinterpret_cast<const uint32_t*>(g->face_offsets.data) : nullptr;
  for (uint64_t f = 0; f < nf; ++f) {
    const uint32_t start = off[f], end = off[f + 1];
    // Sound triangle ranges take the cheaper test. Everything else, reversed ranges included, goes
    // to Repair_face_measure, which returns 0 for a range it cannot use.
    if (end >= start && end - start == 3 && end <= nc) {
      const uint32_t a = static_cast<uint32_t>(g->corner_points.data[start]);
      const uint32_t b = static_cast<uint32_t>(g->corner_points.data[start + 1]);
      const uint32_t c = static_cast<uint32_t>(g->corner_points.data[start + 2]);
      const bool ok = a < np && b < np && c < np && a != b && b != c && a != c && repair::Point_finite(g, a) &&
                      repair::Point_finite(g, b) && repair::Point_finite(g, c) &&
                      Repair_triangle_passes(VectorArray_get(&g->positions, a), VectorArray_get(&g->positions, b),
                                             VectorArray_get(&g->positions, c), tolerance);
      if (!ok) return 1;
      continue;
    }
    int invalid = 0;
    // The flag is tested separately because an invalid face scores 0, which would pass a negative
    // tolerance.
    if (!(Repair_face_measure(g, start, end, &invalid) > tolerance) || invalid) return 1;
  }
  return 0;
}

}  // namespace brim
