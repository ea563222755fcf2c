// The settle line's defaults and driver: selection, the parallel body, and
// the serial stacking of resting points on a height grid.
#include "cables/run/cable_run.h"
#include "cables/settle/cable_settle.h"
#include "cables/surface_stack/cable_surface_stack.h"
#include "runtime/heap/heap.h"
#include "runtime/parallel/parallel.h"

namespace brim {

// Chooses which cables settle, runs the per-cable body over them in parallel, then optionally
// piles the resting points on one another. The body fills a per-point rest array, and the stacking
// pass reads it to know which points may take part. Stacking is serial because each point is
// lifted by the heights that earlier points left in a shared grid, so the order of selection
// decides which cable lies on top. Work arrays are allocated before anything moves, which lets a
// failure there leave the positions as they were.
static_assert(sizeof(SettleSectionSettings) == 44, "SettleSectionSettings holds 11 fields of 32 bits");

void CableSettle_settings_init(SettleSectionSettings* s) {
  if (!s) return;
  *s = SettleSectionSettings{};
  s->seed = 1;
  // 2 takes every eligible cable, 1 only those of the top layer, and other values those flagged as
  // base or in layer 0.
  s->on = 2;
  s->slack = 0.05f;
  s->slack_random = 0.5f;
  s->pin_spacing = 0.0f;
  s->pin_random = 0.3f;
  s->rest = 1;
  s->stack = 0;
  s->stiffness = 8.0f;
  s->wobble = 0.0f;
  s->wobble_scale = 0.5f;
}

void SettleSectionSettings_init(SettleSectionSettings* settings) { CableSettle_settings_init(settings); }

int CableSettle_run_section(Curves* strands, const SettleSectionSettings* settings, const CableScene* scene) {
  if (!strands || !settings) return 0;
  const uint64_t curves = Curves_curve_count(strands);
  const uint64_t points = Curves_point_count(strands);
  // Nothing to settle counts as success, unlike null input.
  if (curves == 0 || points == 0) return 1;
  CableAttrView view{};
  if (!CableBuilder_cable_attrs_ensure(strands) || !CableBuilder_cable_attrs_get(strands, &view)) return 0;
  const int64_t top = static_cast<int64_t>(CableBuilder_max_layer(strands));
  uint32_t* selected = static_cast<uint32_t*>(Heap_alloc(sizeof(uint32_t) * curves));
  // Must start zeroed: the body returns early for short cables and skips the rest step without a
  // support, and those points have to read as not resting.
  uint8_t* rest = static_cast<uint8_t*>(Heap_calloc(points, 1));
  if (!selected || !rest) {
    Heap_free(selected);
    Heap_free(rest);
    return 0;
  }
  uint64_t count = 0;
  for (uint64_t i = 0; i < curves; ++i) {
    const int64_t flags = view.flags[i];
    if (flags & (kCableFlagHidden | kCableFlagRigid | kCableFlagNoLayer)) continue;
    const bool match = settings->on == 2   ? true
                       : settings->on == 1 ? view.layer[i] == top
                                           : ((flags & kCableFlagBase) != 0 || view.layer[i] == 0);
    if (match) selected[count++] = static_cast<uint32_t>(i);
  }
  const float up[3] = {scene ? scene->up[0] : 0.0f, scene ? scene->up[1] : 1.0f, scene ? scene->up[2] : 0.0f};
  if (count) {
    CableSettleContext ctx{strands, settings, scene, view.id, view.pin, selected, {up[0], up[1], up[2]}, rest};
    // Each entry of the selection is a different curve, so no two workers write the same point.
    Parallel_for(0, count, 4, CableSettle_cable_body, &ctx);
  }
  if (settings->stack && count) {
    const float* radius = strands->radius.data;
    const uint64_t radius_count = strands->radius.count;
    double sum = 0.0;
    uint64_t used = 0;
    for (uint64_t i = 0; i < count; ++i) {
      const uint64_t first = static_cast<uint64_t>(strands->offsets.data[selected[i]]);
      if (first >= radius_count) continue;
      sum += radius[first];
      ++used;
    }
    // The mean first radius of the selected cables sizes the grid, with cells two radii wide, and
    // stands in for radii missing at the end of the array.
    const float g = used ? static_cast<float>(sum / static_cast<double>(used)) : 0.01f;
    CableHeightGrid grid{};
    // Without a grid the cables keep their settled shape and the run still succeeds.
    if (CableHeightGrid_init(&grid, 2.0f * g, up, points)) {
      float* X = strands->positions.x.data;
      float* Y = strands->positions.y.data;
      float* Z = strands->positions.z.data;
      for (uint64_t i = 0; i < count; ++i) {
        const uint64_t first = static_cast<uint64_t>(strands->offsets.data[selected[i]]);
        const uint64_t end = static_cast<uint64_t>(strands->offsets.data[selected[i] + 1]);
        for (uint64_t k = first; k < end; ++k) {
          if (!rest[k]) continue;
          const float A = k < radius_count ? radius[k] : g;
          float p[3] = {X[k], Y[k], Z[k]};
          const float height = p[0] * up[0] + p[1] * up[1] + p[2] * up[2];
          float t = 0.0f;
          // Pinned points are not lifted, yet they still raise the grid below, so later cables lie
          // over them. The lookup precedes the raise; otherwise a point would be lifted by its own
          // top.
          if (view.pin[k] < 0.5f && CableHeightGrid_top(&grid, p, A, &t) && height < t + A) {
            // Puts the point's centre one radius above the top found: t = 1.03, A = 0.01 and
            // height 1.01 give a lift of 0.03, under the limit of 0.08.
            const float lift = t + A - height;
            // A point that would have to climb 8 radii stays put.
            if (lift < 8.0f * A) {
              X[k] += lift * up[0];
              Y[k] += lift * up[1];
              Z[k] += lift * up[2];
              p[0] = X[k];
              p[1] = Y[k];
              p[2] = Z[k];
            }
          }
          // Measured again because the point may have moved; the grid takes the cable's upper
          // side, not its centre.
          const float now = p[0] * up[0] + p[1] * up[1] + p[2] * up[2];
          CableHeightGrid_raise(&grid, p, A, now + A);
        }
      }
      CableHeightGrid_free(&grid);
    }
  }
  Heap_free(selected);
  Heap_free(rest);
  // The points have moved, so the caches held for the old shape are dropped.
  Curves_free_caches(strands);
  return 1;
}

}  // namespace brim
