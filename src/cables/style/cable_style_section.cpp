// The style line's initial values and its pass over the cables.
#include "cables/attributes/cable_attributes.h"
#include "cables/draws/cable_draws.h"
#include "cables/style/cable_style.h"

namespace brim {

// Supplies the style line's defaults and applies a style record to the cables that pass its layer,
// radius and share tests. Each cable's random draws come from the seed and its stored id, so its
// result does not depend on its place in the arrays. Attributes and colour storage are made ready
// before the loop, which has no failing step of its own.
static_assert(sizeof(StyleSectionSettings) == 80, "StyleSectionSettings holds 20 fields of 32 bits");

namespace {

float clampf(float v, float lo, float hi) { return v > lo ? (v < hi ? v : hi) : lo; }  // NaN gives lo

}  // namespace

void CableStyle_settings_init(StyleSectionSettings* s) {
  if (!s) return;
  *s = StyleSectionSettings{};
  s->seed = 1;
  s->on = 2;
  s->share = 1.0f;
  s->radius_scale = 1.0f;
  s->flat = 1.0f;
  s->color_a[0] = 0.03f;
  s->color_a[1] = 0.03f;
  s->color_a[2] = 0.035f;
  s->color_b[0] = 0.35f;
  s->color_b[1] = 0.04f;
  s->color_b[2] = 0.03f;
  s->color_random = 0.2f;
}

void StyleSectionSettings_init(StyleSectionSettings* settings) { CableStyle_settings_init(settings); }

int CableStyle_run_section(Curves* strands, const StyleSectionSettings* st) {
  if (!strands || !st) return 0;
  const uint64_t curves = Curves_curve_count(strands);
  const uint64_t points = Curves_point_count(strands);
  // Nothing to restyle counts as success, unlike null input.
  if (curves == 0 || points == 0) return 1;
  CableAttrView view{};
  if (!CableBuilder_cable_attrs_ensure(strands) || !CableBuilder_cable_attrs_get(strands, &view)) return 0;
  if (st->set_color && strands->colors.count != points &&
      !VectorArray_resize_fill(&strands->colors, points, Vec3{1.0f, 1.0f, 1.0f}))
    return 0;
  const int64_t top = static_cast<int64_t>(CableBuilder_max_layer(strands));
  const float share = clampf(st->share, 0.0f, 1.0f);
  const float spread = clampf(st->radius_random, 0.0f, 1.0f);
  const float scale = clampf(st->radius_scale, 0.01f, 100.0f);
  const bool resize = st->radius_scale != 1.0f || st->radius_random > 0.0f;
  // The radius filter is on when the larger limit is positive, so leaving both at 0 lets every
  // radius through.
  const bool by_radius = (st->only_radius_min > st->only_radius_max ? st->only_radius_min : st->only_radius_max) > 0.0f;
  for (uint64_t i = 0; i < curves; ++i) {
    const uint64_t first = static_cast<uint64_t>(strands->offsets.data[i]);
    const uint64_t end = static_cast<uint64_t>(strands->offsets.data[i + 1]);
    if (end <= first) continue;
    const uint64_t k = CableDraw_seq(CableDraw_key(st->seed, static_cast<uint64_t>(view.id[i])), 1398036812ull);
    // Each draw has its own constant and is taken whether or not it is used, so switching one
    // option on does not change the values behind another.
    const float u1 = CableDraw_U(k, 0x910A2DEC89025CC1ull), u2 = CableDraw_U(k, 0x975835DE1C9756CEull);
    const float u3 = CableDraw_U(k, 0x1D0B14E4DB018FEDull), u4 = CableDraw_U(k, 0x6E73E372E2338ACAull);
    const int64_t flags = view.flags[i];
    if (flags & kCableFlagNoLayer) continue;
    // An on value of 2 takes every layer, 1 the top layer, and anything else the base cables and
    // layer 0.
    const bool match = st->on == 2   ? true
                       : st->on == 1 ? view.layer[i] == top
                                     : ((flags & kCableFlagBase) != 0 || view.layer[i] == 0);
    if (!match) continue;
    if (by_radius) {
      // The cable's first point stands for its whole radius; a missing radius reads as 0.
      const float rho = first < strands->radius.count ? strands->radius.data[first] : 0.0f;
      if (rho < st->only_radius_min || rho > st->only_radius_max) continue;
    }
    // u1 is fixed per cable, so raising share keeps the cables already chosen and adds others.
    if (u1 >= share) continue;
    if (st->set_style) view.style[i] = st->style;
    if (st->set_slot) view.slot[i] = st->slot;
    // A flat of exactly 1 writes nothing, so a flatness set earlier stays.
    if (st->flat > 0.0f && st->flat != 1.0f) view.flat[i] = clampf(st->flat, 0.02f, 50.0f);
    if (resize && strands->radius.count == points) {
      // With radius_random 0.4 and scale 2 the factor runs from 1.6 to 2.4. It multiplies the
      // stored radius, so a second run scales again.
      const float f = (1.0f + (u2 - 0.5f) * spread) * scale;
      for (uint64_t p = first; p < end; ++p) strands->radius.data[p] *= f;
    }
    if (st->set_color) {
      // One brightness factor serves all three channels, keeping the hue: color_random 0.2 gives
      // 0.88 to 1.12.
      const float b = 1.0f + (u4 - 0.5f) * clampf(st->color_random, 0.0f, 1.0f) * 1.2f;
      float c[3];
      for (int q = 0; q < 3; ++q) c[q] = (st->color_a[q] + u3 * (st->color_b[q] - st->color_a[q])) * b;
      for (uint64_t p = first; p < end; ++p) {
        strands->colors.x.data[p] = c[0];
        strands->colors.y.data[p] = c[1];
        strands->colors.z.data[p] = c[2];
      }
    }
  }
  return 1;
}

}  // namespace brim
