// The plane normal and the cut of one triangle.
#include <cmath>

#include "curves/cross_section/cross_section.h"

namespace brim {

namespace {

// Turns Euler angles and an axis choice into a unit plane normal, and cuts one triangle against a
// plane given the signed distances of its corners. The cut sorts corners into above, on and below,
// gathers at most one point per edge, and returns the widest pair of distinct points as the
// segment.
constexpr float kDegreesToRadians = 0.017453292f;
constexpr float kNormalDegenerate2 = 1e-20f;
constexpr int kMaxTaken = 6;

}  // namespace

Vec3 CrossSection_plane_normal(const float rotation_degrees[3], int32_t axis) {
  const Mat4 m = Mat4_euler(rotation_degrees[0] * kDegreesToRadians, rotation_degrees[1] * kDegreesToRadians,
                            rotation_degrees[2] * kDegreesToRadians);
  const int32_t k = axis < 0 || axis > 2 ? 2 : axis;
  const Vec3 n{m.m[4 * k], m.m[4 * k + 1], m.m[4 * k + 2]};
  const float l2 = Vec3_length_sq(n);
  // Negated so that a NaN length also falls back to the z axis.
  if (!(l2 > kNormalDegenerate2)) return Vec3{0.0f, 0.0f, 1.0f};
  const float l = std::sqrt(l2);
  return Vec3{n.x / l, n.y / l, n.z / l};
}

int CrossSection_triangle_segment(const Vec3 p[3], const uint32_t index[3], const float s[3], float t,
                                  float min_length2, SectionSegment* out) {
  int side[3];
  for (int k = 0; k < 3; ++k) side[k] = s[k] > t ? 1 : (s[k] < -t ? -1 : 0);
  // Also drops a triangle lying wholly in the plane, whose three sides are all 0.
  if (side[0] == side[1] && side[1] == side[2]) return 0;
  Vec3 taken[kMaxTaken];
  int count = 0;
  const float t2 = t * t;
  // A point dropped as too near a taken one, when its bits differ: the
  // triangles beside this one may end their segments on it.
  Vec3 near_miss{};
  bool missed = false;
  // Keeps points more than t apart. A corner on the plane arrives from both of its edges with the
  // same bits, so the repeat is not a near miss.
  auto take = [&](Vec3 q) {
    for (int i = 0; i < count; ++i)
      if (Vec3_length_sq(Vec3_sub(q, taken[i])) <= t2) {
        if (!missed && (q.x != taken[i].x || q.y != taken[i].y || q.z != taken[i].z)) {
          near_miss = q;
          missed = true;
        }
        return;
      }
    if (count < kMaxTaken) taken[count++] = q;
  };
  for (int k = 0; k < 3; ++k) {
    const int a = k, b = k == 2 ? 0 : k + 1;
    if (side[a] == 0 && side[b] != 0) {
      take(p[a]);
    } else if (side[a] != 0 && side[b] == 0) {
      take(p[b]);
    } else if (side[a] != 0 && side[b] != 0 && side[a] != side[b]) {
      // From the lower point index, whichever way this triangle runs.
      const int lo = index[a] <= index[b] ? a : b, hi = lo == a ? b : a;
      // Both distances exceed t with opposite signs, so the divisor cannot be zero; distances 1
      // and -3 give f = 1 / 4 = 0.25.
      const float f = s[lo] / (s[lo] - s[hi]);
      take(Vec3_add(p[lo], Vec3_scale(Vec3_sub(p[hi], p[lo]), f)));
    }
  }
  if (count == 1 && missed) {
    *out = SectionSegment{{taken[0].x, taken[0].y, taken[0].z}, {near_miss.x, near_miss.y, near_miss.z}, -1, -1,
                          kSectionWeldOnly};
    return kSectionWeldOnly;
  }
  // One point without a near miss is a triangle that only touches the plane at a corner.
  if (count < 2) return 0;
  int best_i = 0, best_j = 1;
  float best = -1.0f;
  for (int i = 0; i < count; ++i)
    for (int j = i + 1; j < count; ++j) {
      const float d2 = Vec3_length_sq(Vec3_sub(taken[j], taken[i]));
      if (d2 > best) {
        best = d2;
        best_i = i;
        best_j = j;
      }
    }
  const Vec3 a = taken[best_i], b = taken[best_j];
  const uint8_t kind = best < min_length2 ? kSectionWeldOnly : 1;
  *out = SectionSegment{{a.x, a.y, a.z}, {b.x, b.y, b.z}, -1, -1, static_cast<uint8_t>(kind == 1 ? 0 : kind)};
  return kind;
}

}  // namespace brim
