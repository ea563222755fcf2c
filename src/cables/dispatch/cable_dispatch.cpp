// The dispatcher: one conversion rule per key, applied over the section's
// initialised record; the keys whose rule is their own follow the table.
// Every integer is clamped while still a float, so inf and 1e30 convert
// safely.
#include "cables/dispatch/cable_dispatch.h"

#include <cmath>
#include <cstring>

namespace brim {

namespace {

// Names how the floats of one key become record fields; apply() holds one case per value. The
// choice must fit the field's type as well as the key: the int, bool and seed kinds write
// four-byte integers, the others write floats.
enum CableConv : uint32_t {
  kCableConvInt,
  // Negative input and NaN both become 0, while an infinite value passes through unchanged, since
  // only integers are clamped at the top.
  kCableConvNonNegative,
  // Limited to 0 .. 1, so 1.5 becomes 1, -0.2 becomes 0 and NaN becomes 0.
  kCableConvUnit,
  kCableConvBool,
  // Reads two floats and stores the smaller in field and the larger in second, so a script may
  // give the ends either way round: 5 3 is stored as 3 and 5.
  kCableConvOrdered,
  // Same as the ordered pair, with both ends multiplied by the radius scale after sorting.
  kCableConvOrderedScaled,
  kCableConvPlain,
  // Three floats copied in order and without limits. It also serves keys that aren't colours, such
  // as center.
  kCableConvColour,
  // Stores the sum of the run's seed and the line's own, worked out by CableBuilder_section_seed,
  // not the raw value.
  kCableConvSeed,
  kCableConvScaled,
  // A yes/no value for a field that is itself a float. Using kCableConvBool there would write the
  // integer 1, whose bits read back as a tiny float and not as 1.0.
  kCableConvFloatBool,
};

// One row ties a script key to a place in a record. Rows write through raw byte offsets, so the
// compiler can't catch a conversion that doesn't match the field's type, or an offset taken from
// another section's struct.
struct CableFieldRule {
  const char* key;
  CableConv conv;
  // Inclusive limits, read by kCableConvInt alone; rows of other kinds leave them 0, which doesn't
  // mean a limit of zero.
  int32_t lo, hi;
  // Byte offsets into the record. second is read just by the two ordered kinds, so the 0 in other
  // rows is a filler and not the first field.
  size_t field, second;
};

// Upper limit for a line's own seed before it is added to the run's seed, so a line seed of
// 5000000 counts as 1000000.
constexpr int32_t kSeedMax = 1000000;

// Rules for section 1. Of these keys radius_range alone follows the radius scale; lengths such as
// stub, loop_length and coil_size are stored as given. A new key needs a row here and a parameter
// that CableScript_find_param knows for this section, otherwise the row is passed over.
const CableFieldRule kCablesSectionSettingsRules[] = {
    {"on", kCableConvInt, 0, 4, offsetof(CablesSectionSettings, on), 0},
    {"count", kCableConvInt, 0, 20000, offsetof(CablesSectionSettings, count), 0},
    {"density", kCableConvNonNegative, 0, 0, offsetof(CablesSectionSettings, density), 0},
    {"cover_range", kCableConvOrdered, 0, 0, offsetof(CablesSectionSettings, cover_range_min), offsetof(CablesSectionSettings, cover_range_max)},
    {"clump", kCableConvPlain, 0, 0, offsetof(CablesSectionSettings, clump), 0},
    {"together", kCableConvPlain, 0, 0, offsetof(CablesSectionSettings, together), 0},
    {"facing", kCableConvInt, 0, 3, offsetof(CablesSectionSettings, facing), 0},
    {"center", kCableConvColour, 0, 0, offsetof(CablesSectionSettings, center), 0},
    {"area", kCableConvNonNegative, 0, 0, offsetof(CablesSectionSettings, area), 0},
    {"stay", kCableConvBool, 0, 0, offsetof(CablesSectionSettings, stay), 0},
    {"whole", kCableConvBool, 0, 0, offsetof(CablesSectionSettings, whole), 0},
    {"length_range", kCableConvOrdered, 0, 0, offsetof(CablesSectionSettings, length_range_min), offsetof(CablesSectionSettings, length_range_max)},
    {"turns", kCableConvNonNegative, 0, 0, offsetof(CablesSectionSettings, turns), 0},
    {"direction", kCableConvInt, 0, 3, offsetof(CablesSectionSettings, direction), 0},
    {"wander", kCableConvNonNegative, 0, 0, offsetof(CablesSectionSettings, wander), 0},
    {"wander_scale", kCableConvPlain, 0, 0, offsetof(CablesSectionSettings, wander_scale), 0},
    {"loose", kCableConvPlain, 0, 0, offsetof(CablesSectionSettings, loose), 0},
    {"mess", kCableConvPlain, 0, 0, offsetof(CablesSectionSettings, mess), 0},
    {"gather", kCableConvPlain, 0, 0, offsetof(CablesSectionSettings, gather), 0},
    {"hop", kCableConvPlain, 0, 0, offsetof(CablesSectionSettings, hop), 0},
    {"reach", kCableConvPlain, 0, 0, offsetof(CablesSectionSettings, reach), 0},
    {"heading", kCableConvPlain, 0, 0, offsetof(CablesSectionSettings, heading), 0},
    {"heading_spread", kCableConvPlain, 0, 0, offsetof(CablesSectionSettings, heading_spread), 0},
    {"cling", kCableConvBool, 0, 0, offsetof(CablesSectionSettings, cling), 0},
    {"drop", kCableConvPlain, 0, 0, offsetof(CablesSectionSettings, drop), 0},
    {"stiffness", kCableConvPlain, 0, 0, offsetof(CablesSectionSettings, stiffness), 0},
    {"hang", kCableConvUnit, 0, 0, offsetof(CablesSectionSettings, hang), 0},
    {"loop_length", kCableConvPlain, 0, 0, offsetof(CablesSectionSettings, loop_length), 0},
    {"slack_range", kCableConvOrdered, 0, 0, offsetof(CablesSectionSettings, slack_range_min), offsetof(CablesSectionSettings, slack_range_max)},
    {"sway", kCableConvPlain, 0, 0, offsetof(CablesSectionSettings, sway), 0},
    {"grip_range", kCableConvOrdered, 0, 0, offsetof(CablesSectionSettings, grip_range_min), offsetof(CablesSectionSettings, grip_range_max)},
    {"stub", kCableConvNonNegative, 0, 0, offsetof(CablesSectionSettings, stub), 0},
    {"tail_range", kCableConvOrdered, 0, 0, offsetof(CablesSectionSettings, tail_range_min), offsetof(CablesSectionSettings, tail_range_max)},
    {"dangle", kCableConvPlain, 0, 0, offsetof(CablesSectionSettings, dangle), 0},
    {"dangle_range", kCableConvOrdered, 0, 0, offsetof(CablesSectionSettings, dangle_range_min), offsetof(CablesSectionSettings, dangle_range_max)},
    {"coil", kCableConvPlain, 0, 0, offsetof(CablesSectionSettings, coil), 0},
    {"coil_size", kCableConvPlain, 0, 0, offsetof(CablesSectionSettings, coil_size), 0},
    {"taper", kCableConvPlain, 0, 0, offsetof(CablesSectionSettings, taper), 0},
    {"cross", kCableConvPlain, 0, 0, offsetof(CablesSectionSettings, cross), 0},
    {"cross_reach", kCableConvPlain, 0, 0, offsetof(CablesSectionSettings, cross_reach), 0},
    {"radius_range", kCableConvOrderedScaled, 0, 0, offsetof(CablesSectionSettings, radius_range_min), offsetof(CablesSectionSettings, radius_range_max)},
    {"style", kCableConvInt, 0, 4, offsetof(CablesSectionSettings, style), 0},
    {"slot", kCableConvInt, 0, 63, offsetof(CablesSectionSettings, slot), 0},
    {"collide", kCableConvBool, 0, 0, offsetof(CablesSectionSettings, collide), 0},
    {"max_count", kCableConvInt, 0, 100000, offsetof(CablesSectionSettings, max_count), 0},
    {"seed", kCableConvSeed, 0, 0, offsetof(CablesSectionSettings, seed), 0},
};

// Rules for section 2. The limits belong to the section and not to the key: count stops at 512
// here, at 20000 in the cables table and at 128 in the route table.
const CableFieldRule kBundleSectionSettingsRules[] = {
    {"on", kCableConvInt, 0, 2, offsetof(BundleSectionSettings, on), 0},
    {"shape", kCableConvInt, 0, 2, offsetof(BundleSectionSettings, shape), 0},
    {"count", kCableConvInt, 0, 512, offsetof(BundleSectionSettings, count), 0},
    {"radius_range", kCableConvOrderedScaled, 0, 0, offsetof(BundleSectionSettings, radius_range_min), offsetof(BundleSectionSettings, radius_range_max)},
    {"spread", kCableConvPlain, 0, 0, offsetof(BundleSectionSettings, spread), 0},
    {"twist", kCableConvPlain, 0, 0, offsetof(BundleSectionSettings, twist), 0},
    {"wander", kCableConvNonNegative, 0, 0, offsetof(BundleSectionSettings, wander), 0},
    {"wander_scale", kCableConvPlain, 0, 0, offsetof(BundleSectionSettings, wander_scale), 0},
    {"fray", kCableConvNonNegative, 0, 0, offsetof(BundleSectionSettings, fray), 0},
    {"fray_spread", kCableConvPlain, 0, 0, offsetof(BundleSectionSettings, fray_spread), 0},
    {"length_random", kCableConvPlain, 0, 0, offsetof(BundleSectionSettings, length_random), 0},
    {"keep_target", kCableConvBool, 0, 0, offsetof(BundleSectionSettings, keep_target), 0},
    {"style", kCableConvInt, 0, 4, offsetof(BundleSectionSettings, style), 0},
    {"slot", kCableConvInt, 0, 63, offsetof(BundleSectionSettings, slot), 0},
    {"seed", kCableConvSeed, 0, 0, offsetof(BundleSectionSettings, seed), 0},
};

// Rules for section 3. Both radius_range ends are scaled, but spacing, bend_radius and snap_grid
// are not, so a changed radius scale leaves the layout distances as they were.
const CableFieldRule kRouteSectionSettingsRules[] = {
    {"on", kCableConvInt, 0, 2, offsetof(RouteSectionSettings, on), 0},
    {"count", kCableConvInt, 0, 128, offsetof(RouteSectionSettings, count), 0},
    {"radius_range", kCableConvOrderedScaled, 0, 0, offsetof(RouteSectionSettings, radius_range_min), offsetof(RouteSectionSettings, radius_range_max)},
    {"spacing", kCableConvPlain, 0, 0, offsetof(RouteSectionSettings, spacing), 0},
    {"bend_radius", kCableConvNonNegative, 0, 0, offsetof(RouteSectionSettings, bend_radius), 0},
    {"snap", kCableConvBool, 0, 0, offsetof(RouteSectionSettings, snap), 0},
    {"snap_grid", kCableConvNonNegative, 0, 0, offsetof(RouteSectionSettings, snap_grid), 0},
    {"side", kCableConvPlain, 0, 0, offsetof(RouteSectionSettings, side), 0},
    {"offset", kCableConvPlain, 0, 0, offsetof(RouteSectionSettings, offset), 0},
    {"keep_target", kCableConvBool, 0, 0, offsetof(RouteSectionSettings, keep_target), 0},
    {"style", kCableConvInt, 0, 4, offsetof(RouteSectionSettings, style), 0},
    {"slot", kCableConvInt, 0, 63, offsetof(RouteSectionSettings, slot), 0},
    {"seed", kCableConvSeed, 0, 0, offsetof(RouteSectionSettings, seed), 0},
};

// Rules for section 4. No row uses the radius scale, and slack is a single non-negative value
// here, where the cables section takes slack_range as an ordered pair.
const CableFieldRule kSettleSectionSettingsRules[] = {
    {"on", kCableConvInt, 0, 2, offsetof(SettleSectionSettings, on), 0},
    {"slack", kCableConvNonNegative, 0, 0, offsetof(SettleSectionSettings, slack), 0},
    {"slack_random", kCableConvPlain, 0, 0, offsetof(SettleSectionSettings, slack_random), 0},
    {"pin_spacing", kCableConvNonNegative, 0, 0, offsetof(SettleSectionSettings, pin_spacing), 0},
    {"pin_random", kCableConvPlain, 0, 0, offsetof(SettleSectionSettings, pin_random), 0},
    {"rest", kCableConvBool, 0, 0, offsetof(SettleSectionSettings, rest), 0},
    {"stack", kCableConvBool, 0, 0, offsetof(SettleSectionSettings, stack), 0},
    {"stiffness", kCableConvPlain, 0, 0, offsetof(SettleSectionSettings, stiffness), 0},
    {"wobble", kCableConvNonNegative, 0, 0, offsetof(SettleSectionSettings, wobble), 0},
    {"wobble_scale", kCableConvPlain, 0, 0, offsetof(SettleSectionSettings, wobble_scale), 0},
    {"seed", kCableConvSeed, 0, 0, offsetof(SettleSectionSettings, seed), 0},
};

// Rules for section 5. The slot key has no row because it fills two fields; fill_own_keys writes
// those, together with the list of sources. No size in this table is multiplied by the radius
// scale.
const CableFieldRule kFittingsSectionSettingsRules[] = {
    {"type", kCableConvInt, 0, 5, offsetof(FittingsSectionSettings, type), 0},
    {"on", kCableConvInt, 0, 2, offsetof(FittingsSectionSettings, on), 0},
    {"where", kCableConvInt, 0, 3, offsetof(FittingsSectionSettings, where), 0},
    {"spacing", kCableConvPlain, 0, 0, offsetof(FittingsSectionSettings, spacing), 0},
    {"spacing_random", kCableConvPlain, 0, 0, offsetof(FittingsSectionSettings, spacing_random), 0},
    {"chance", kCableConvPlain, 0, 0, offsetof(FittingsSectionSettings, chance), 0},
    {"size", kCableConvPlain, 0, 0, offsetof(FittingsSectionSettings, size), 0},
    {"length", kCableConvPlain, 0, 0, offsetof(FittingsSectionSettings, length), 0},
    {"mesh_forward", kCableConvInt, 0, 5, offsetof(FittingsSectionSettings, mesh_forward), 0},
    {"mesh_radius", kCableConvNonNegative, 0, 0, offsetof(FittingsSectionSettings, mesh_radius), 0},
    {"size_random", kCableConvUnit, 0, 0, offsetof(FittingsSectionSettings, size_random), 0},
    {"roll", kCableConvUnit, 0, 0, offsetof(FittingsSectionSettings, roll), 0},
    {"style", kCableConvInt, 0, 4, offsetof(FittingsSectionSettings, style), 0},
    {"set_color", kCableConvBool, 0, 0, offsetof(FittingsSectionSettings, set_color), 0},
    {"color", kCableConvColour, 0, 0, offsetof(FittingsSectionSettings, color), 0},
    {"color_random", kCableConvPlain, 0, 0, offsetof(FittingsSectionSettings, color_random), 0},
    {"seed", kCableConvSeed, 0, 0, offsetof(FittingsSectionSettings, seed), 0},
};

// Rules for section 6. The radius_scale row stores this section's own value as given; it isn't the
// stack's key of the same name, which CableDispatch_radius_scale reads and which does multiply
// only_radius here. The style and slot keys are left to fill_own_keys, since each also sets a
// flag.
const CableFieldRule kStyleSectionSettingsRules[] = {
    {"on", kCableConvInt, 0, 2, offsetof(StyleSectionSettings, on), 0},
    {"only_radius", kCableConvOrderedScaled, 0, 0, offsetof(StyleSectionSettings, only_radius_min), offsetof(StyleSectionSettings, only_radius_max)},
    {"share", kCableConvPlain, 0, 0, offsetof(StyleSectionSettings, share), 0},
    {"radius_scale", kCableConvPlain, 0, 0, offsetof(StyleSectionSettings, radius_scale), 0},
    {"radius_random", kCableConvPlain, 0, 0, offsetof(StyleSectionSettings, radius_random), 0},
    {"flat", kCableConvPlain, 0, 0, offsetof(StyleSectionSettings, flat), 0},
    {"set_color", kCableConvBool, 0, 0, offsetof(StyleSectionSettings, set_color), 0},
    {"color_a", kCableConvColour, 0, 0, offsetof(StyleSectionSettings, color_a), 0},
    {"color_b", kCableConvColour, 0, 0, offsetof(StyleSectionSettings, color_b), 0},
    {"color_random", kCableConvPlain, 0, 0, offsetof(StyleSectionSettings, color_random), 0},
    {"seed", kCableConvSeed, 0, 0, offsetof(StyleSectionSettings, seed), 0},
};

// Rules for section 7. Each key has a row, so fill_own_keys has no case for this section.
const CableFieldRule kColorSectionSettingsRules[] = {
    {"on", kCableConvInt, 0, 2, offsetof(ColorSectionSettings, on), 0},
    {"by", kCableConvInt, 0, 6, offsetof(ColorSectionSettings, by), 0},
    {"color_a", kCableConvColour, 0, 0, offsetof(ColorSectionSettings, color_a), 0},
    {"color_b", kCableConvColour, 0, 0, offsetof(ColorSectionSettings, color_b), 0},
    {"hue", kCableConvPlain, 0, 0, offsetof(ColorSectionSettings, hue), 0},
    {"vary", kCableConvPlain, 0, 0, offsetof(ColorSectionSettings, vary), 0},
    {"channel", kCableConvInt, 0, 3, offsetof(ColorSectionSettings, channel), 0},
    {"fittings", kCableConvBool, 0, 0, offsetof(ColorSectionSettings, fittings), 0},
    {"seed", kCableConvSeed, 0, 0, offsetof(ColorSectionSettings, seed), 0},
};

// Rules for section 8. The passes key is left to fill_own_keys; margin is not multiplied by the
// radius scale.
const CableFieldRule kCableCollideOptionsRules[] = {
    {"on", kCableConvInt, 0, 2, offsetof(CableCollideOptions, on), 0},
    {"margin", kCableConvPlain, 0, 0, offsetof(CableCollideOptions, margin), 0},
    {"stiffness", kCableConvPlain, 0, 0, offsetof(CableCollideOptions, stiffness), 0},
    {"meshes", kCableConvBool, 0, 0, offsetof(CableCollideOptions, meshes), 0},
};

// Rules for section 9, complete in themselves: no key of this section is handled in fill_own_keys.
const CableFieldRule kCableSwayOptionsRules[] = {
    {"on", kCableConvInt, 0, 2, offsetof(CableSwayOptions, on), 0},
    {"fittings", kCableConvBool, 0, 0, offsetof(CableSwayOptions, fittings), 0},
    {"rest_ground", kCableConvBool, 0, 0, offsetof(CableSwayOptions, rest_ground), 0},
    {"rest_meshes", kCableConvBool, 0, 0, offsetof(CableSwayOptions, rest_meshes), 0},
    {"rest_cables", kCableConvBool, 0, 0, offsetof(CableSwayOptions, rest_cables), 0},
    {"contact", kCableConvPlain, 0, 0, offsetof(CableSwayOptions, contact), 0},
    {"min_rest", kCableConvPlain, 0, 0, offsetof(CableSwayOptions, min_rest), 0},
    {"measure", kCableConvInt, 0, 1, offsetof(CableSwayOptions, measure), 0},
    {"full_length", kCableConvPlain, 0, 0, offsetof(CableSwayOptions, full_length), 0},
    {"reach", kCableConvPlain, 0, 0, offsetof(CableSwayOptions, reach), 0},
    {"falloff", kCableConvPlain, 0, 0, offsetof(CableSwayOptions, falloff), 0},
    {"stiffness", kCableConvPlain, 0, 0, offsetof(CableSwayOptions, stiffness), 0},
    {"vary", kCableConvPlain, 0, 0, offsetof(CableSwayOptions, vary), 0},
    {"out_r", kCableConvInt, 0, 8, offsetof(CableSwayOptions, out_r), 0},
    {"out_g", kCableConvInt, 0, 8, offsetof(CableSwayOptions, out_g), 0},
    {"out_b", kCableConvInt, 0, 8, offsetof(CableSwayOptions, out_b), 0},
    {"seed", kCableConvSeed, 0, 0, offsetof(CableSwayOptions, seed), 0},
};

// Rules for section 10. Several keys and fields differ in name, such as cover_range for cover_min
// and cover_max, so the offset is the real link. The keys turns and gather are converted
// differently from the cables section's. Widths, band_gap and thickness follow the radius scale.
// The cables and bands keys are whole counts, filled in fill_own_keys.
const CableFieldRule kCableWrapOptionsRules[] = {
    {"type", kCableConvInt, 0, 1, offsetof(CableWrapOptions, type), 0},
    {"on", kCableConvInt, 0, 2, offsetof(CableWrapOptions, on), 0},
    {"gather", kCableConvInt, 0, 2, offsetof(CableWrapOptions, gather), 0},
    {"reach", kCableConvNonNegative, 0, 0, offsetof(CableWrapOptions, reach), 0},
    {"partial", kCableConvPlain, 0, 0, offsetof(CableWrapOptions, partial), 0},
    {"spacing", kCableConvPlain, 0, 0, offsetof(CableWrapOptions, spacing), 0},
    {"spacing_random", kCableConvPlain, 0, 0, offsetof(CableWrapOptions, spacing_random), 0},
    {"chance", kCableConvPlain, 0, 0, offsetof(CableWrapOptions, chance), 0},
    {"cover_range", kCableConvOrdered, 0, 0, offsetof(CableWrapOptions, cover_min), offsetof(CableWrapOptions, cover_max)},
    {"at_ends", kCableConvBool, 0, 0, offsetof(CableWrapOptions, at_ends), 0},
    {"width_range", kCableConvOrderedScaled, 0, 0, offsetof(CableWrapOptions, width_min), offsetof(CableWrapOptions, width_max)},
    {"band_gap", kCableConvScaled, 0, 0, offsetof(CableWrapOptions, band_gap), 0},
    {"slant", kCableConvPlain, 0, 0, offsetof(CableWrapOptions, slant), 0},
    {"length_range", kCableConvOrdered, 0, 0, offsetof(CableWrapOptions, length_min), offsetof(CableWrapOptions, length_max)},
    {"whole", kCableConvBool, 0, 0, offsetof(CableWrapOptions, whole), 0},
    {"gap", kCableConvPlain, 0, 0, offsetof(CableWrapOptions, gap), 0},
    {"wrinkle", kCableConvPlain, 0, 0, offsetof(CableWrapOptions, wrinkle), 0},
    {"wrinkle_scale", kCableConvPlain, 0, 0, offsetof(CableWrapOptions, wrinkle_scale), 0},
    {"tightness", kCableConvPlain, 0, 0, offsetof(CableWrapOptions, tightness), 0},
    {"release", kCableConvPlain, 0, 0, offsetof(CableWrapOptions, release), 0},
    {"sag", kCableConvPlain, 0, 0, offsetof(CableWrapOptions, sag), 0},
    {"stiffness", kCableConvPlain, 0, 0, offsetof(CableWrapOptions, stiffness), 0},
    {"thickness", kCableConvScaled, 0, 0, offsetof(CableWrapOptions, thickness), 0},
    {"shell", kCableConvBool, 0, 0, offsetof(CableWrapOptions, shell), 0},
    {"turns", kCableConvOrdered, 0, 0, offsetof(CableWrapOptions, turns_min), offsetof(CableWrapOptions, turns_max)},
    {"cinch", kCableConvFloatBool, 0, 0, offsetof(CableWrapOptions, cinch), 0},
    {"style", kCableConvInt, 0, 4, offsetof(CableWrapOptions, style), 0},
    {"slot", kCableConvInt, 0, 63, offsetof(CableWrapOptions, slot), 0},
    {"set_color", kCableConvBool, 0, 0, offsetof(CableWrapOptions, set_color), 0},
    {"color", kCableConvColour, 0, 0, offsetof(CableWrapOptions, color), 0},
    {"color_random", kCableConvPlain, 0, 0, offsetof(CableWrapOptions, color_random), 0},
    {"seed", kCableConvSeed, 0, 0, offsetof(CableWrapOptions, seed), 0},
};
// A rule array with its length, so arrays of different sizes can sit in one list.
struct SectionTable {
  const CableFieldRule* rules;
  size_t count;
};

// Takes the row count from the array's own type, so adding or removing a rule needs no second
// edit.
template <size_t N>
constexpr SectionTable table(const CableFieldRule (&rules)[N]) {
  return {rules, N};
}

// Indexed by section number, so the order must agree with the cases in init_record, fill_own_keys
// and run_generator. Swapping two entries would still compile, but would write one section's
// offsets into another section's record. Entry 0 is empty because CableDispatch_fill refuses
// sections below 1.
const SectionTable kTables[kCableSectionCount] = {
    {nullptr, 0},
    table(kCablesSectionSettingsRules),
    table(kBundleSectionSettingsRules),
    table(kRouteSectionSettingsRules),
    table(kSettleSectionSettingsRules),
    table(kFittingsSectionSettingsRules),
    table(kStyleSectionSettingsRules),
    table(kColorSectionSettingsRules),
    table(kCableCollideOptionsRules),
    table(kCableSwayOptionsRules),
    table(kCableWrapOptionsRules),
};

// Finds the floats a key holds in this line's section. The lookup is by section, so the same key
// may sit at a different index elsewhere. Null means the key has no value to read, and callers
// must test for it.
const float* slot_of(const CableSectionValues* values, const char* key) {
  const int i = CableScript_find_param(values->section, key, strlen(key));
  return i >= 0 ? values->values[i] : nullptr;
}

// The first float of a key, or missing when there is none. Callers pass a missing value that their
// next test recognises, such as -1 for a slot.
float first(const CableSectionValues* values, const char* key, float missing) {
  const float* v = slot_of(values, key);
  return v ? v[0] : missing;
}

// Copies the bytes to an offset instead of casting to a typed pointer, because the record's type
// isn't known here. The field must be four bytes wide, or its neighbour is overwritten.
void put_int(void* record, size_t at, int32_t v) { memcpy(static_cast<char*>(record) + at, &v, sizeof(v)); }
void put_float(void* record, size_t at, float v) { memcpy(static_cast<char*>(record) + at, &v, sizeof(v)); }

// Converts one key and writes it into the record. v must be non-null and hold as many floats as
// the conversion reads: two for the ordered kinds, three for a colour, one for the rest. With a
// scale of 2, a radius_range of 0.3 0.1 is stored as 0.2 and 0.6.
void apply(const CableFieldRule& rule, const float* v, float scale, const CableSectionValues* values,
           const CableRunArgs* args, void* record) {
  switch (rule.conv) {
    case kCableConvInt:
      put_int(record, rule.field, CableRun_clamped_int(v[0], rule.lo, rule.hi));
      break;
    case kCableConvNonNegative:
      // The comparison is written so that NaN fails it and falls to 0; testing for v[0] < 0
      // instead would let NaN through.
      put_float(record, rule.field, v[0] > 0.0f ? v[0] : 0.0f);
      break;
    case kCableConvUnit:
      put_float(record, rule.field, v[0] > 0.0f ? (v[0] < 1.0f ? v[0] : 1.0f) : 0.0f);
      break;
    case kCableConvBool:
      // Anything but zero counts as yes, including negative numbers and NaN.
      put_int(record, rule.field, v[0] != 0.0f ? 1 : 0);
      break;
    case kCableConvOrdered:
    case kCableConvOrderedScaled: {
      // The scale is applied after sorting, which keeps the order as long as it is positive.
      // CableDispatch_radius_scale makes sure of that for CableBuilder_run_section; other callers
      // of CableDispatch_fill must pass a positive scale themselves.
      const float f = rule.conv == kCableConvOrderedScaled ? scale : 1.0f;
      // fmin and fmax ignore a single NaN, so a pair with one bad end collapses to the good one:
      // NaN 3 gives 3 and 3. If both are NaN, NaN is stored.
      put_float(record, rule.field, std::fmin(v[0], v[1]) * f);
      put_float(record, rule.second, std::fmax(v[0], v[1]) * f);
      break;
    }
    case kCableConvPlain:
      put_float(record, rule.field, v[0]);
      break;
    case kCableConvColour:
      // Relies on the three floats lying next to each other in the record, at field, field + 4 and
      // field + 8 bytes.
      for (int k = 0; k < 3; ++k) put_float(record, rule.field + k * sizeof(float), v[k]);
      break;
    case kCableConvSeed:
      // Passes the whole line and not v, since the sum also needs the run's arguments.
      put_int(record, rule.field, CableBuilder_section_seed(values, args));
      break;
    case kCableConvScaled:
      put_float(record, rule.field, v[0] * scale);
      break;
    case kCableConvFloatBool:
      put_float(record, rule.field, v[0] != 0.0f ? 1.0f : 0.0f);
      break;
  }
}

// An ordered pair of whole counts: rounded, non-finite ends replaced.
void ordered_counts(const CableSectionValues* values, const char* key, float missing_lo, float missing_hi,
                    int32_t lo, int32_t hi, int32_t* out_min, int32_t* out_max) {
  // Without the key the two missing values are used, and they go through the same rounding and
  // limits as given ones.
  const float* v = slot_of(values, key);
  float a = v ? std::fmin(v[0], v[1]) : missing_lo, b = v ? std::fmax(v[0], v[1]) : missing_hi;
  // Replaced before rounding, so an open end falls back to its default and not to the limit:
  // cables given as 5 inf becomes 5 and 24, not 5 and 64.
  if (!std::isfinite(a)) a = missing_lo;
  if (!std::isfinite(b)) b = missing_hi;
  *out_min = CableRun_clamped_round(a, lo, hi);
  *out_max = CableRun_clamped_round(b, lo, hi);
}

// Fills the fields that one table row can't express: one key setting two fields, a flag beside a
// value, a list, or whole-number pairs. It runs after the table and writes its fields even when
// the key is absent, so for these the missing values given here win over those from init_record.
void fill_own_keys(const CableSectionValues* values, void* record) {
  switch (values->section) {
    case 5: {  // fittings: a slot and the one after it; the sources list
      auto* s = static_cast<FittingsSectionSettings*>(record);
      // A missing slot reads as -1, and both that and NaN fail the test below and give slot 0.
      const float slot = first(values, "slot", -1.0f);
      // Stops at 62 and not 63, because the next line takes the slot after it: 63 is stored as 62
      // with second_slot 63.
      s->slot = slot >= 0.0f ? CableRun_clamped_int(slot, 0, 62) : 0;
      s->second_slot = s->slot + 1;
      // Entries beyond kCableListMax are dropped without a message, which also bounds the copy
      // below.
      s->source_count = values->list_count <= kCableListMax ? values->list_count : kCableListMax;
      // Clears the whole array first, so entries past source_count are 0 and not left over.
      memset(s->sources, 0, sizeof(s->sources));
      memcpy(s->sources, values->list, s->source_count * sizeof(int64_t));
      break;
    }
    case 6: {  // style: 0 leaves styles alone, 1 .. 5 pick 0 .. 4; slot -1 leaves slots
      auto* s = static_cast<StyleSectionSettings*>(record);
      const float style = first(values, "style", -1.0f);
      // Written as a negated test so that NaN, as well as a missing or negative value, leaves
      // styles alone.
      if (!(style >= 0.0f)) {
        s->set_style = 0, s->style = 0;
      } else {
        s->set_style = style > 0.0f ? 1 : 0;
        // The script counts from 1 and the record from 0: 3 gives t = 3 and style 2. With 0, t - 1
        // would be -1, so anything below 1 is held at 0.
        const int32_t t = CableRun_clamped_int(style, 0, 5);
        s->style = t < 1 ? 0 : t - 1;
      }
      // The lower limit is -1 here, so that "leave alone" survives the clamp. The record then
      // holds set_slot 0 with slot 0, and set_slot alone tells that apart from a chosen slot 0.
      const int32_t slot = CableRun_clamped_int(first(values, "slot", -1.0f), -1, 63);
      s->set_slot = slot >= 0 ? 1 : 0;
      s->slot = slot > 0 ? slot : 0;
      break;
    }
    case 8: {  // collide: at least one pass, at most 8
      auto* s = static_cast<CableCollideOptions*>(record);
      s->passes = CableRun_clamped_int(first(values, "passes", 1.0f), 1, 8);
      break;
    }
    case 10: {  // wrap: whole cable and band counts
      auto* s = static_cast<CableWrapOptions*>(record);
      // Missing ends default to 2 and 24, and given ones are held within 1 .. 64.
      ordered_counts(values, "cables", 2.0f, 24.0f, 1, 64, &s->cables_min, &s->cables_max);
      // Given as 3 1 this yields 1 and 3; 0 9 is held to 1 and 4.
      ordered_counts(values, "bands", 1.0f, 2.0f, 1, 4, &s->bands_min, &s->bands_max);
      break;
    }
    default:
      break;
  }
}

// Runs the section's pass over ctx->strands and returns non-zero on success. The record must
// already be filled for this same section, since each case casts it without a check.
int run_generator(CableRunContext* ctx, int section, const void* record) {
  Curves* strands = ctx->strands;
  const CableScene* scene = &ctx->scene;
  // A zero here returns before any pass starts, and the caller reports it just like a failed pass.
  if (!CableDispatch_enter_line(section)) return 0;
  switch (section) {
    case 1:
      return CableCables_run_section(strands, static_cast<const CablesSectionSettings*>(record), scene);
    case 2:
      return CableBundle_run_section(strands, static_cast<const BundleSectionSettings*>(record), scene);
    case 3:
      return CableRoute_run_section(strands, static_cast<const RouteSectionSettings*>(record), scene);
    case 4:
      return CableSettle_run_section(strands, static_cast<const SettleSectionSettings*>(record), scene);
    case 5:
      return CableFittings_run_section(strands, static_cast<const FittingsSectionSettings*>(record), scene);
    case 6:
      return CableStyle_run_section(strands, static_cast<const StyleSectionSettings*>(record));
    case 7:
      return CableColor_run_section(strands, static_cast<const ColorSectionSettings*>(record));
    case 8:
      return CableCollide_run_section(strands, static_cast<const CableCollideOptions*>(record), scene);
    case 9: {
      const auto* s = static_cast<const CableSwayOptions*>(record);
      // The result is kept so that the colour call below still happens when the pass fails, and
      // the pass's own result is what goes back.
      const int ok = CableSway_run_section(strands, s, scene);
      const float white[3] = {1, 1, 1};
      CableSway_untouched_color(s, white, ctx->base_mesh_colour);
      return ok;
    }
    case 10:
      return CableWrap_run_section(strands, static_cast<const CableWrapOptions*>(record), scene);
    default:
      // A section without a case counts as done, not failed.
      return 1;
  }
}

// Room for any of the records.
union AnyRecord {
  CablesSectionSettings cables;
  BundleSectionSettings bundle;
  RouteSectionSettings route;
  SettleSectionSettings settle;
  FittingsSectionSettings fittings;
  StyleSectionSettings style;
  ColorSectionSettings color;
  CableCollideOptions collide;
  CableSwayOptions sway;
  CableWrapOptions wrap;
};

// Gives the record its defaults. It must come before the rules, since a key without a value writes
// nothing and its field keeps what is set here.
void init_record(int section, void* record) {
  switch (section) {
    case 1: CablesSectionSettings_init(static_cast<CablesSectionSettings*>(record)); break;
    case 2: BundleSectionSettings_init(static_cast<BundleSectionSettings*>(record)); break;
    case 3: RouteSectionSettings_init(static_cast<RouteSectionSettings*>(record)); break;
    case 4: SettleSectionSettings_init(static_cast<SettleSectionSettings*>(record)); break;
    case 5: FittingsSectionSettings_init(static_cast<FittingsSectionSettings*>(record)); break;
    case 6: StyleSectionSettings_init(static_cast<StyleSectionSettings*>(record)); break;
    case 7: ColorSectionSettings_init(static_cast<ColorSectionSettings*>(record)); break;
    case 8: CableCollide_options_init(static_cast<CableCollideOptions*>(record)); break;
    case 9: CableSway_options_init(static_cast<CableSwayOptions*>(record)); break;
    case 10: CableWrap_settings_init(static_cast<CableWrapOptions*>(record)); break;
    default: break;
  }
}

}  // namespace

int32_t CableBuilder_section_seed(const CableSectionValues* values, const CableRunArgs* args) {
  const uint32_t run = args ? uint32_t(args->seed) : 0u;
  const float line = values ? first(values, "seed", 0.0f) : 0.0f;
  const uint32_t add = line >= 0.0f ? uint32_t(CableRun_clamped_int(line, 0, kSeedMax)) : 0u;
  // Added as unsigned so that a large run seed wraps round, where signed overflow would be
  // undefined: 2147483647 + 1 becomes 2147483648.
  const uint32_t sum = run + add;
  int32_t out;
  // Carries the bits over unchanged, so that sum is returned as -2147483648.
  memcpy(&out, &sum, sizeof(out));
  return out;
}

// Reads the stack's radius multiplier. Zero, negative, NaN, infinite and missing values all give
// 1, so radii are never wiped out or turned negative by it: 2.5 stays 2.5 and 0 becomes 1.
float CableDispatch_radius_scale(const CableSectionValues* stack) {
  const float* v = stack ? CableRun_stack_value(stack, "radius_scale") : nullptr;
  const float s = v ? v[0] : 1.0f;
  return (s > 0.0f && std::isfinite(s)) ? s : 1.0f;
}

// Builds one section's record in three steps: defaults, then the table, then the section's own
// keys. record must point to memory for that section's struct. Returns 0 with the record untouched
// when the input is null or the section is out of range, otherwise 1.
int CableDispatch_fill(const CableSectionValues* values, float radius_scale, const CableRunArgs* args,
                       void* record) {
  if (!values || !record || values->section < 1 || values->section >= kCableSectionCount) return 0;
  init_record(values->section, record);
  const SectionTable& t = kTables[values->section];
  for (size_t i = 0; i < t.count; ++i) {
    const float* v = slot_of(values, t.rules[i].key);
    // A key with no value is skipped, which leaves its default in place.
    if (v) apply(t.rules[i], v, radius_scale, values, args, record);
  }
  fill_own_keys(values, record);
  return 1;
}

// Fills a record and runs its pass. Returns 0 only when the pass reports failure; line is used
// just for the message.
int CableBuilder_run_section(CableRunContext* ctx, const CableSectionValues* values, int line) {
  // Null input or a section outside the range counts as nothing to do, so it returns success. The
  // same check makes the fill below certain to succeed, which is why its result isn't read, and
  // keeps the index into kCableSections in range.
  if (!ctx || !values || values->section < 1 || values->section >= kCableSectionCount) return 1;
  AnyRecord record;
  // The scale comes from ctx->stack, so CableBuilder_keep_stack_line has to have stored the stack
  // line before any section is run.
  CableDispatch_fill(values, CableDispatch_radius_scale(&ctx->stack), ctx->args, &record);
  if (run_generator(ctx, values->section, &record)) return 1;
  CableRunOutput_log(ctx->output, "line %d: %s: too many cables, or out of memory", line,
                     kCableSections[values->section].name);
  return 0;
}

// Line callback that stores the stack's values in the context and passes over other lines. It
// returns 1 in every case; if there are several stack lines, the last one holds.
int CableBuilder_keep_stack_line(const CableSectionValues* values, int, void* context) {
  if (values && context && values->section == kCableSectionStack)
    static_cast<CableRunContext*>(context)->stack = *values;
  return 1;
}

// Line callback that runs one section. Stack lines return 1 at once, as they hold settings and
// produce no cables.
int CableBuilder_section_line(const CableSectionValues* values, int line, void* context) {
  if (!values || values->section == kCableSectionStack) return 1;
  auto* ctx = static_cast<CableRunContext*>(context);
  if (CableBuilder_run_section(ctx, values, line)) return 1;
  // A null context can't reach this point, because CableBuilder_run_section returns 1 for it. The
  // flag is set together with the 0 returned, so a failure can still be seen in the context
  // afterwards.
  ctx->failed = 1;
  return 0;
}

}  // namespace brim
