// The section dispatch: every non-stack line's values converted into its
// section's settings record (fields named after their keys: a range gives
// _min and _max, a colour three floats) and handed to the section.
#pragma once

#include <cstddef>
#include <cstdint>

#include "cables/run/cable_run.h"
#include "cables/wrap/cable_wrap.h"

namespace brim {

// The cables line.
struct CablesSectionSettings {
  int32_t seed;
  int32_t on;
  int32_t count;
  float density;
  int32_t max_count;
  float radius_range_min;
  float radius_range_max;
  float cover_range_min;
  float cover_range_max;
  float clump;
  int32_t facing;
  float center[3];
  float area;
  int32_t stay;
  int32_t whole;
  float length_range_min;
  float length_range_max;
  float turns;
  int32_t direction;
  float wander;
  float wander_scale;
  float heading;
  float heading_spread;
  int32_t cling;
  float drop;
  float stiffness;
  float hang;
  float loop_length;
  float slack_range_min;
  float slack_range_max;
  float sway;
  float grip_range_min;
  float grip_range_max;
  float stub;
  float tail_range_min;
  float tail_range_max;
  float dangle;
  float dangle_range_min;
  float dangle_range_max;
  float cross;
  float cross_reach;
  int32_t style;
  int32_t slot;
  int32_t collide;
  float taper;
  float together;
  float coil;
  float coil_size;
  float loose;
  float mess;
  float gather;
  float hop;
  float reach;
};
// 55 fields of 32 bits, in the line's table order.
static_assert(sizeof(CablesSectionSettings) == 220, "CablesSectionSettings holds 55 fields of 32 bits");
// The cables line's defaults (the same as CableCables_settings_init).
void CablesSectionSettings_init(CablesSectionSettings* settings);

// The bundle line.
struct BundleSectionSettings {
  int32_t on;
  int32_t shape;
  int32_t count;
  float radius_range_min;
  float radius_range_max;
  float spread;
  float twist;
  float wander;
  float wander_scale;
  float fray;
  float fray_spread;
  float length_random;
  int32_t keep_target;
  int32_t style;
  int32_t slot;
  int32_t seed;
};
void BundleSectionSettings_init(BundleSectionSettings* settings);

// The route line.
struct RouteSectionSettings {
  int32_t on;
  int32_t count;
  float radius_range_min;
  float radius_range_max;
  float spacing;
  float bend_radius;
  int32_t snap;
  float snap_grid;
  float side;
  float offset;
  int32_t keep_target;
  int32_t style;
  int32_t slot;
  int32_t seed;
};
void RouteSectionSettings_init(RouteSectionSettings* settings);

// The settle line.
struct SettleSectionSettings {
  int32_t on;
  float slack;
  float slack_random;
  float pin_spacing;
  float pin_random;
  int32_t rest;
  int32_t stack;
  float stiffness;
  float wobble;
  float wobble_scale;
  int32_t seed;
};
void SettleSectionSettings_init(SettleSectionSettings* settings);

// The fittings line.
struct FittingsSectionSettings {
  int32_t type;
  int32_t on;
  int32_t where;
  float spacing;
  float spacing_random;
  float chance;
  float size;
  float length;
  int32_t mesh_forward;
  float mesh_radius;
  float size_random;
  float roll;
  int32_t style;
  int32_t slot;
  int32_t second_slot;  // the fitting's second part
  int32_t set_color;
  float color[3];
  float color_random;
  int32_t seed;
  uint32_t source_count;
  int64_t sources[kCableListMax];  // the first source_count entries
};
void FittingsSectionSettings_init(FittingsSectionSettings* settings);

// The style line.
struct StyleSectionSettings {
  int32_t on;
  float only_radius_min;
  float only_radius_max;
  float share;
  int32_t set_style;
  int32_t style;
  int32_t set_slot;
  int32_t slot;
  float radius_scale;
  float radius_random;
  float flat;
  int32_t set_color;
  float color_a[3];
  float color_b[3];
  float color_random;
  int32_t seed;
};
void StyleSectionSettings_init(StyleSectionSettings* settings);

// The color line.
struct ColorSectionSettings {
  int32_t on;
  int32_t by;
  float color_a[3];
  float color_b[3];
  float hue;
  float vary;
  int32_t channel;
  int32_t fittings;
  int32_t seed;
};
void ColorSectionSettings_init(ColorSectionSettings* settings);

// The collide line.
struct CableCollideOptions {
  int32_t on;
  int32_t passes;
  float margin;
  float stiffness;
  int32_t meshes;
};
void CableCollide_options_init(CableCollideOptions* settings);

// The sway line.
struct CableSwayOptions {
  int32_t on;
  int32_t fittings;
  int32_t rest_ground;
  int32_t rest_meshes;
  int32_t rest_cables;
  float contact;
  float min_rest;
  int32_t measure;
  float full_length;
  float reach;
  float falloff;
  float stiffness;
  float vary;
  int32_t out_r;
  int32_t out_g;
  int32_t out_b;
  int32_t seed;
};
void CableSway_options_init(CableSwayOptions* settings);


// The section generators, in the dispatch's order. Each works on the
// strands; 0 means too many cables or no memory.
int CableCables_run_section(Curves* strands, const CablesSectionSettings* settings, const CableScene* scene);
int CableBundle_run_section(Curves* strands, const BundleSectionSettings* settings, const CableScene* scene);
int CableRoute_run_section(Curves* strands, const RouteSectionSettings* settings, const CableScene* scene);
int CableSettle_run_section(Curves* strands, const SettleSectionSettings* settings, const CableScene* scene);
int CableFittings_run_section(Curves* strands, const FittingsSectionSettings* settings, const CableScene* scene);
int CableStyle_run_section(Curves* strands, const StyleSectionSettings* settings);
int CableColor_run_section(Curves* strands, const ColorSectionSettings* settings);
int CableCollide_run_section(Curves* strands, const CableCollideOptions* options, const CableScene* scene);
int CableSway_run_section(Curves* strands, const CableSwayOptions* options, const CableScene* scene);
// The base-mesh colour after a sway line, per channel from its out
// selector: 1 for 4 (and for 0, where the channel keeps `base`'s 1), 0 for
// any other selector.
void CableSway_untouched_color(const CableSwayOptions* options, const float base[3], float out[3]);

// The passes the cables line calls: the cables along base curves (on 0 to
// 2); the hanging and the colliding of the new layer's tails have their own
// modules (cables/tails, cables/collide_tails).
int CableBuilder_lay_cables_along_sources(Curves* strands, const CablesSectionSettings* settings,
                                          const CableScene* scene);

// Test hooks: every line of `section` fails before its generator runs from
// now on (0 makes none fail; the previous choice is returned), and how many
// lines of a section the dispatcher has been handed in this process.
int32_t CableDispatch_fail_section(int32_t section);
uint64_t CableDispatch_line_calls(int32_t section);
// Counts a line of `section`; 0 when the hook fails that section.
int CableDispatch_enter_line(int32_t section);
// Test hook: how often the tail passes have run (0 hang, 1 collide); each
// pass counts itself on entry.
uint64_t CableDispatch_tail_calls(int32_t pass);
void CableDispatch_count_tail_call(int32_t pass);

// The radius factor of scaled keys: the stack line's radius_scale, 1 when
// it is not above 0 or not finite.
float CableDispatch_radius_scale(const CableSectionValues* stack);
// Fills the record of the line's section (the struct above whose section
// index is values->section) from its initialiser and the line. 0 for a
// section outside 1 .. 10.
int CableDispatch_fill(const CableSectionValues* values, float radius_scale, const CableRunArgs* args,
                       void* record);

// The run seed (0 without args) plus the line's seed clamped to 0 .. 1000000,
// added in unsigned 32-bit arithmetic.
int32_t CableBuilder_section_seed(const CableSectionValues* values, const CableRunArgs* args);
// Converts the line into its section's record and runs the section; 1 for a
// section outside 1 .. 10. On failure logs why and returns 0.
int CableBuilder_run_section(CableRunContext* ctx, const CableSectionValues* values, int line);

}  // namespace brim
