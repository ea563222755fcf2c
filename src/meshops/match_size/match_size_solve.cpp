// The fitting rule: per-axis scale and translation that put a box into the
// target box.
#include <cmath>

#include "meshops/match_size/match_size.h"

namespace brim {

namespace {

// The largest finite float as a double, so results are range-checked before they are narrowed.
constexpr double kFloatMax = 3.4028234663852886e38;

bool Finite3(const float* v) { return std::isfinite(v[0]) && std::isfinite(v[1]) && std::isfinite(v[2]); }

}  // namespace

int MatchSize_solve(const MatchSizeOptions* o, const float* min, const float* max, MatchSizeResult* result) {
  if (!o || !min || !max || !result) return 0;
  if (!Finite3(o->target_center) || !Finite3(o->target_size) || !Finite3(o->source_anchor) ||
      !Finite3(o->target_anchor) || !Finite3(o->extra_offset) || !Finite3(o->margin) || !Finite3(min) ||
      !Finite3(max))
    return 0;
  if (o->axis_mask >= 8 || o->fit_mode > 3) return 0;
  // Bit i stands for axis i, so a mask of 5 fits x and z.
  const uint32_t mask = o->axis_mask == 0 ? 7u : o->axis_mask;
  const uint32_t mode = o->fit_mode;
  double scale[3] = {1.0, 1.0, 1.0};
  double extent[3], room[3];
  // Stays 1 when no masked axis has any extent, so a single point is moved but not scaled.
  double uniform = 1.0;
  bool candidate = false;
  for (int i = 0; i < 3; ++i) {
    if (min[i] > max[i] || o->target_size[i] < 0.0f || o->margin[i] < 0.0f) return 0;
    if (std::fabs(o->source_anchor[i]) > 1.0f || std::fabs(o->target_anchor[i]) > 1.0f) return 0;
    extent[i] = static_cast<double>(max[i]) - static_cast<double>(min[i]);
    // A size of 4 with a margin of 0.5 leaves room 3. The checks in this loop cover unmasked axes
    // too.
    room[i] = static_cast<double>(o->target_size[i]) - 2.0 * static_cast<double>(o->margin[i]);
    if (room[i] < 0.0) return 0;
    // A flat axis has no ratio to offer, and skipping it avoids a division by zero.
    if ((mask >> i & 1u) && extent[i] > 0.0) {
      const double r = room[i] / extent[i];
      if (mode == 2) scale[i] = r;
      // The first ratio replaces the initial 1; otherwise fitting inside could not enlarge and
      // filling could not shrink. With ratios 2 and 1, mode 0 takes 1 and mode 1 takes 2.
      if (!candidate)
        uniform = r;
      else
        uniform = mode == 1 ? std::fmax(uniform, r) : std::fmin(uniform, r);
      candidate = true;
    }
  }
  double translate[3];
  for (int i = 0; i < 3; ++i) {
    if (mask >> i & 1u) {
      // A flat masked axis takes the uniform factor too, so a flat mesh
      // keeps its proportions.
      if (mode <= 1) scale[i] = uniform;
      // For min 2 and extent 4, anchors -1, 0 and 1 pin 2, 4 and 6.
      const double pinned = static_cast<double>(min[i]) + (1.0 + o->source_anchor[i]) * extent[i] * 0.5;
      // Solves pinned * scale + translate = landing point + offset. Centre 0, room 3, target
      // anchor -1, pinned 2 and scale 1 give -1.5 - 2 = -3.5.
      translate[i] = static_cast<double>(o->target_center[i]) + room[i] * o->target_anchor[i] * 0.5 -
                     pinned * scale[i] + o->extra_offset[i];
    } else {
      // The scale of an unmasked axis is still 1 here, so such an axis only shifts.
      translate[i] = o->extra_offset[i];
    }
  }
  // Runs before the first write to result, which keeps it untouched on failure. Scales cannot be
  // negative here, so one upper bound is enough for them.
  for (int i = 0; i < 3; ++i)
    if (!std::isfinite(scale[i]) || scale[i] > kFloatMax || !std::isfinite(translate[i]) ||
        std::fabs(translate[i]) > kFloatMax)
      return 0;
  result->valid = 1;
  for (int i = 0; i < 3; ++i) {
    result->scale[i] = static_cast<float>(scale[i]);
    result->translate[i] = static_cast<float>(translate[i]);
  }
  return 1;
}

}  // namespace brim
