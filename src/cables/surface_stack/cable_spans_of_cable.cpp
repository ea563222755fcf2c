// Where a laid cable hangs free: loops spaced along it by the loop layout,
// snapped to its points, or the whole of a cross cable.
#include <cmath>

#include "cables/draws/cable_draws.h"
#include "cables/loop_layout/cable_loop_layout.h"
#include "cables/surface_stack/cable_surface_stack.h"

namespace brim {

namespace {

constexpr float kDegToRad = 3.14159265358979323846f / 180.0f;
constexpr uint64_t kCrossSpanSalt = 0xBB0AF0F391997767ull;
constexpr uint64_t kLoopStream = 60;
// Loops need this many radii of hanging length and a cable more points.
constexpr float kMinHangRadii = 8.0f;
constexpr uint32_t kMinSpanPoints = 5;

float clampf(float v, float lo, float hi) { return v < lo ? lo : (v > hi ? hi : v); }

// round(v) as the add-and-truncate of a non-negative value, clamped to
// [0, hi] in float first (NaN low).
uint32_t round_index(float v, uint32_t hi) {
  const float r = v + 0.5f;
  if (!(r >= 0.0f)) return 0;
  if (r >= float(hi)) return hi;
  return uint32_t(r);
}

float sway_angle(float sway, float u) {
  const float s = std::isnan(sway) ? 0.0f : clampf(sway, 0.0f, 180.0f);
  return (u - 0.5f) * 2.0f * s * kDegToRad;
}

}  // namespace

uint32_t CableBuilder_cable_spans(const CableSurfaceContext* context, const CableLayout* layout,
                                  CableSpanRange* out) {
  const CablesSectionSettings* st = context->settings;
  const uint32_t n = layout->point_count;
  const float slack_min = context->slack_min, slack_width = context->slack_max - context->slack_min;
  if (layout->cross && n > kMinSpanPoints) {
    const uint64_t k = CableDraw_sm(layout->key ^ kCrossSpanSalt);
    out[0] = CableSpanRange{0, n - 1, slack_min + CableDraw_draw(k, 3) * slack_width,
                            sway_angle(st->sway, CableDraw_draw(k, 4))};
    return 1;
  }
  const float hang = context->hang, length = layout->length, r = layout->radius;
  if (layout->plugged || !(hang > 0.0f) || !(hang * length > kMinHangRadii * r) || n <= kMinSpanPoints) return 0;
  const float hung = hang * length;
  // The loop count is clamped in float before it converts.
  const float wanted = clampf(std::trunc(hung / context->loop_length + 0.5f), 1.0f, float(kCableMaxSpans));
  const uint32_t m = std::isnan(wanted) ? 1u : uint32_t(wanted);
  float starts[kCableMaxSpans], ends[kCableMaxSpans];
  const float together = std::isnan(st->together) ? 0.0f : clampf(st->together, 0.0f, 1.0f);
  CableBuilder_space_loops(layout->key, m, length, hung, nullptr, starts, ends, together);
  uint32_t count = 0, e = 0;
  const float inv_step = 1.0f / layout->step;
  for (uint32_t j = 0; j < m; ++j) {
    uint32_t first = round_index(starts[j] * inv_step, n - 1), last = round_index(ends[j] * inv_step, n - 1);
    if (first < e) first = e;
    if (last < first + 4) continue;
    const uint64_t k = CableDraw_key(layout->key, j + kLoopStream);
    out[count++] = CableSpanRange{first, last, slack_min + CableDraw_draw(k, 3) * slack_width,
                                  sway_angle(st->sway, CableDraw_draw(k, 4))};
    e = last;
  }
  return count;
}

}  // namespace brim
