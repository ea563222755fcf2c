// The wrap line's defaults and the clamps the driver applies before use.
#include <cmath>

#include "cables/wrap/cable_wrap.h"

namespace brim {

namespace {

// A non-finite value takes `fallback`, then the range applies.
float clampf(float v, float fallback, float lo, float hi) {
  if (!std::isfinite(v)) v = fallback;
  return v < lo ? lo : (v > hi ? hi : v);
}

int32_t clampi(int32_t v, int32_t lo, int32_t hi) { return v < lo ? lo : (v > hi ? hi : v); }

}  // namespace

void CableWrap_settings_init(CableWrapOptions* o) {
  if (!o) return;
  *o = CableWrapOptions{};
  o->seed = 1;
  o->on = 2;
  o->type = 0;
  o->gather = 0;
  o->reach = 0.03f;
  o->cables_min = 2;
  o->cables_max = 24;
  o->partial = 0.3f;
  o->spacing = 0.6f;
  o->spacing_random = 0.5f;
  o->chance = 0.85f;
  o->cover_min = 0.0f;
  o->cover_max = 1.0f;
  o->at_ends = 0;
  o->width_min = 0.02f;
  o->width_max = 0.07f;
  o->bands_min = 1;
  o->bands_max = 2;
  o->band_gap = 0.012f;
  o->slant = 4.0f;
  o->length_min = 0.5f;
  o->length_max = 2.0f;
  o->whole = 1;
  o->thickness = 0.0015f;
  o->shell = 1;
  o->turns_min = 1.2f;
  o->turns_max = 2.6f;
  o->cinch = 1.0f;
  o->gap = 0.12f;
  o->wrinkle = 0.3f;
  o->wrinkle_scale = 0.12f;
  o->tightness = 0.85f;
  o->release = 0.35f;
  o->sag = 1.0f;
  o->stiffness = 6.0f;
  o->style = 0;
  o->slot = 1;
  o->set_color = 0;
  o->color[0] = 0.08f;
  o->color[1] = 0.08f;
  o->color[2] = 0.085f;
  o->color_random = 0.3f;
}

void CableWrap_options_clamp(const CableWrapOptions* in, CableWrapOptions* out) {
  if (!in || !out) return;
  CableWrapOptions o = *in;
  o.reach = clampf(o.reach, 0.03f, 0.0f, 100.0f);
  o.cables_max = clampi(o.cables_max, 1, 64);
  o.cables_min = o.gather == 1 ? 1 : clampi(o.cables_min, 1, 64);
  if (o.cables_min > o.cables_max) o.cables_min = o.cables_max;
  o.partial = clampf(o.partial, 0.0f, 0.0f, 1.0f);
  o.spacing = clampf(o.spacing, 0.6f, 0.005f, 100000.0f);
  o.spacing_random = clampf(o.spacing_random, 0.0f, 0.0f, 1.0f);
  o.chance = clampf(o.chance, 1.0f, 0.0f, 1.0f);
  o.cover_min = clampf(o.cover_min, 0.0f, 0.0f, 1.0f);
  o.cover_max = clampf(o.cover_max, 1.0f, o.cover_min, 1.0f);
  o.width_min = clampf(o.width_min, 0.02f, 0.0001f, 100.0f);
  o.width_max = clampf(o.width_max, 0.07f, o.width_min, 100.0f);
  o.bands_min = clampi(o.bands_min, 1, 4);
  o.bands_max = clampi(o.bands_max, o.bands_min, 4);
  o.band_gap = clampf(o.band_gap, 0.01f, 0.0f, 100.0f);
  o.slant = clampf(o.slant, 0.0f, 0.0f, 45.0f);
  o.length_min = clampf(o.length_min, 0.5f, 0.001f, 100000.0f);
  o.length_max = clampf(o.length_max, 2.0f, o.length_min, 100000.0f);
  o.thickness = clampf(o.thickness, 0.0015f, 0.00001f, 1.0f);
  o.turns_min = clampf(o.turns_min, 1.0f, 1.0f, 8.0f);
  o.turns_max = clampf(o.turns_max, 1.0f, o.turns_min, 8.0f);
  o.cinch = clampf(o.cinch, 1.0f, 0.0f, 1.0f);
  o.gap = clampf(o.gap, 0.1f, 0.0f, 10.0f);
  o.wrinkle = clampf(o.wrinkle, 0.0f, 0.0f, 1.0f);
  o.wrinkle_scale = clampf(o.wrinkle_scale, 0.12f, 0.001f, 10000.0f);
  o.tightness = clampf(o.tightness, 1.0f, 0.0f, 1.0f);
  o.release = clampf(o.release, 0.3f, 0.0f, 10000.0f);
  o.sag = clampf(o.sag, 1.0f, 0.0f, 10.0f);
  o.stiffness = clampf(o.stiffness, 0.0f, 0.0f, 400.0f);
  *out = o;
}

}  // namespace brim
