// The effective settings of the cables laid along sources: one rule per
// key, default first for values that are not finite, then the clamp.
#include <cmath>

#include "cables/along_records/cable_along_records.h"

namespace brim {
namespace {

// Caps max_count from above and nothing else; a zero or negative count passes through as given.
constexpr int32_t kMaxCount = 100000;

// The default is put in before the clamp, so an infinite value does not end at the nearer bound:
// an infinite reach becomes 0.12, not 100.
float sane(float v, float fallback, float lo, float hi) {
  if (!std::isfinite(v)) v = fallback;
  return v < lo ? lo : (v > hi ? hi : v);
}

}  // namespace

CablesSectionSettings CableAlong_effective_settings(const CablesSectionSettings& in) {
  // Keys without a line below, such as loose, taper, stub, stiffness and wander_scale, keep the
  // caller's values; tune() in the route code bounds those.
  CablesSectionSettings s = in;
  s.together = sane(in.together, 0.0f, 0.0f, 1.0f);
  s.coil = sane(in.coil, 0.0f, 0.0f, 12.0f);
  s.gather = sane(in.gather, 0.0f, 0.0f, 1.0f);
  s.hop = sane(in.hop, 0.0f, 0.0f, 1.0f);
  s.reach = sane(in.reach, 0.12f, 0.0f, 100.0f);
  s.radius_range_min = sane(in.radius_range_min, 0.01f, 1e-5f, 100.0f);
  // The cleaned minimum serves as both default and lower bound, so it must be set first: 0.5 and
  // 0.2 become 0.5 and 0.5.
  s.radius_range_max = sane(in.radius_range_max, s.radius_range_min, s.radius_range_min, 100.0f);
  s.length_range_min = sane(in.length_range_min, 0.1f, 0.0f, 100000.0f);
  s.length_range_max = sane(in.length_range_max, s.length_range_min, s.length_range_min, 100000.0f);
  s.cover_range_min = sane(in.cover_range_min, 0.0f, 0.0f, 1.0f);
  s.cover_range_max = sane(in.cover_range_max, 1.0f, 0.0f, 1.0f);
  // Cover ends are swapped instead of raised, so 0.8 and 0.3 become 0.3 and 0.8 and neither value
  // is lost.
  if (s.cover_range_min > s.cover_range_max) {
    const float t = s.cover_range_min;
    s.cover_range_min = s.cover_range_max;
    s.cover_range_max = t;
  }
  s.turns = sane(in.turns, 0.0f, 0.0f, 500.0f);
  s.hang = sane(in.hang, 0.0f, 0.0f, 1.0f);
  s.loop_length = sane(in.loop_length, 1.0f, 0.001f, 1000000.0f);
  s.density = sane(in.density, 0.0f, 0.0f, 1000000.0f);
  s.grip_range_min = sane(in.grip_range_min, 0.0f, 0.0f, 50.0f);
  s.grip_range_max = sane(in.grip_range_max, s.grip_range_min, s.grip_range_min, 50.0f);
  s.slack_range_min = sane(in.slack_range_min, 0.1f, 0.0f, 20.0f);
  s.slack_range_max = sane(in.slack_range_max, s.slack_range_min, s.slack_range_min, 20.0f);
  s.wander = sane(in.wander, 0.0f, 0.0f, 1.0f);
  s.mess = sane(in.mess, 0.0f, 0.0f, 1.0f);
  s.clump = sane(in.clump, 0.0f, 0.0f, 1.0f);
  s.dangle = sane(in.dangle, 0.0f, 0.0f, 1.0f);
  s.cross = sane(in.cross, 0.0f, 0.0f, 1.0f);
  if (s.max_count > kMaxCount) s.max_count = kMaxCount;
  return s;
}

}  // namespace brim
