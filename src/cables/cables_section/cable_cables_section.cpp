// The cables line's defaults and its entry.
#include "cables/attributes/cable_attributes.h"
#include "cables/cables_section/cable_cables_section.h"
#include "cables/collide_tails/cable_collide_tails.h"
#include "cables/tails/cable_tails.h"

namespace brim {

// Fills a settings record with the line's starting values and runs one line from settings to laid
// cables. The run first makes sure the cable attributes exist, then lets one of two generators lay
// the cables, and last hands the highest layer in the strands to the tail passes. A pass runs only
// while the result so far is exactly 1, so an earlier failure is what the caller gets back.
void CableCables_settings_init(CablesSectionSettings* s) {
  if (!s) return;
  *s = CablesSectionSettings{};
  // The reset above covers any field without a line here, so a new field needs one only when it
  // starts at another value.
  s->seed = 1;
  s->on = 0;
  s->count = 2;
  s->density = 0.0f;
  s->max_count = 2000;
  s->radius_range_min = 0.012f;
  s->radius_range_max = 0.02f;
  s->cover_range_min = 0.0f;
  s->cover_range_max = 1.0f;
  s->clump = 0.3f;
  s->facing = 0;
  s->area = 1.0f;
  s->stay = 0;
  s->whole = 1;
  s->length_range_min = 0.4f;
  s->length_range_max = 2.5f;
  s->turns = 1.0f;
  // None of the fixed directions 0 to 2, so over surfaces each cable draws its own sign.
  s->direction = 3;
  s->wander = 0.4f;
  s->wander_scale = 0.8f;
  s->heading = 0.0f;
  s->heading_spread = 1.0f;
  s->cling = 1;
  s->drop = 0.5f;
  s->stiffness = 8.0f;
  s->hang = 0.3f;
  s->loop_length = 1.5f;
  s->slack_range_min = 0.15f;
  s->slack_range_max = 0.8f;
  s->sway = 8.0f;
  s->grip_range_min = 0.0f;
  s->grip_range_max = 1.0f;
  s->stub = 0.03f;
  s->tail_range_min = 0.0f;
  s->tail_range_max = 0.0f;
  s->dangle = 0.0f;
  s->dangle_range_min = 0.3f;
  s->dangle_range_max = 1.5f;
  s->cross = 0.0f;
  s->cross_reach = 2.0f;
  s->style = 0;
  s->slot = 0;
  s->collide = 1;
  s->taper = 0.0f;
  s->together = 0.0f;
  s->coil = 0.0f;
  s->coil_size = 0.4f;
  s->loose = 0.0f;
  s->mess = 0.0f;
  s->gather = 0.0f;
  s->hop = 0.0f;
  s->reach = 0.12f;
}

void CablesSectionSettings_init(CablesSectionSettings* settings) { CableCables_settings_init(settings); }

int CableCables_run_section(Curves* strands, const CablesSectionSettings* settings, const CableScene* scene) {
  if (!strands || !settings || !CableBuilder_cable_attrs_ensure(strands)) return 0;
  int r = settings->on == 3 || settings->on == 4 ? CableBuilder_lay_cables_on_surfaces(strands, settings, scene)
                                                 : CableBuilder_lay_cables_along_sources(strands, settings, scene);
  // Not below 0.5 (NaN included) keeps the tails as laid.
  if (r == 1 && settings->turns < 0.5f) r = CableWrap_hang_tails(strands, CableBuilder_max_layer(strands), scene);
  // Comes after the hang, so tails are collided where they ended up.
  if (r == 1 && settings->collide) r = CableWrap_collide_tails(strands, CableBuilder_max_layer(strands), scene);
  return r;
}

}  // namespace brim
