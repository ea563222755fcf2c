// The wrap line's record: its field order, the defaults, and the run's
// clamps with their own replacements for non-finite values.
#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <cstring>
#include <functional>

#include "cables/wrap/cable_wrap.h"

namespace brim {
namespace {

// Each row index doubles as the expected word index, so the order of the rows is the check itself.
// The three color floats take rows 38, 39 and 40, at bytes 152, 156 and 160, which puts
// color_random in row 41 at byte 164. Moving, inserting or resizing a field shifts those behind it
// and fails from the first displaced row on.
TEST(CableWrapOptions, FieldsSitInTheirFixedOrder) {
  // Field k of the record starts at byte 4 k.
  const size_t offsets[] = {
      offsetof(CableWrapOptions, seed),         offsetof(CableWrapOptions, on),
      offsetof(CableWrapOptions, type),         offsetof(CableWrapOptions, gather),
      offsetof(CableWrapOptions, reach),        offsetof(CableWrapOptions, cables_min),
      offsetof(CableWrapOptions, cables_max),   offsetof(CableWrapOptions, partial),
      offsetof(CableWrapOptions, spacing),      offsetof(CableWrapOptions, spacing_random),
      offsetof(CableWrapOptions, chance),       offsetof(CableWrapOptions, cover_min),
      offsetof(CableWrapOptions, cover_max),    offsetof(CableWrapOptions, at_ends),
      offsetof(CableWrapOptions, width_min),    offsetof(CableWrapOptions, width_max),
      offsetof(CableWrapOptions, bands_min),    offsetof(CableWrapOptions, bands_max),
      offsetof(CableWrapOptions, band_gap),     offsetof(CableWrapOptions, slant),
      offsetof(CableWrapOptions, length_min),   offsetof(CableWrapOptions, length_max),
      offsetof(CableWrapOptions, whole),        offsetof(CableWrapOptions, thickness),
      offsetof(CableWrapOptions, shell),        offsetof(CableWrapOptions, turns_min),
      offsetof(CableWrapOptions, turns_max),    offsetof(CableWrapOptions, cinch),
      offsetof(CableWrapOptions, gap),          offsetof(CableWrapOptions, wrinkle),
      offsetof(CableWrapOptions, wrinkle_scale), offsetof(CableWrapOptions, tightness),
      offsetof(CableWrapOptions, release),      offsetof(CableWrapOptions, sag),
      offsetof(CableWrapOptions, stiffness),    offsetof(CableWrapOptions, style),
      offsetof(CableWrapOptions, slot),         offsetof(CableWrapOptions, set_color),
      offsetof(CableWrapOptions, color),        offsetof(CableWrapOptions, color) + 4,
      offsetof(CableWrapOptions, color) + 8,    offsetof(CableWrapOptions, color_random),
  };
  // This counts the rows of the table, not the fields of the record, so a new field needs its own
  // row here. It also ties the literal 42 in the loop below to the table's length.
  static_assert(sizeof(offsets) / sizeof(offsets[0]) == 42);
  for (size_t k = 0; k < 42; ++k) EXPECT_EQ(offsets[k], 4 * k) << k;
}

// The defaults have to be a fixed point of the clamp: each must already lie in its range, and each
// pair must already be in order. Changing a default or a limit means checking it against the
// other.
TEST(CableWrapOptions, DefaultsPassTheClampsUnchanged) {
  CableWrapOptions d;
  CableWrap_settings_init(&d);
  EXPECT_EQ(d.seed, 1u);
  EXPECT_EQ(d.on, 2);
  EXPECT_EQ(d.cables_min, 2);
  EXPECT_EQ(d.cables_max, 24);
  // This default and the next two differ from the replacements for non-finite input in the table
  // below (0.85 against 1, 0.012 against 0.01, 6 against 0), so the two sets of numbers cannot be
  // merged.
  EXPECT_FLOAT_EQ(d.chance, 0.85f);
  EXPECT_FLOAT_EQ(d.band_gap, 0.012f);
  EXPECT_FLOAT_EQ(d.stiffness, 6.0f);
  EXPECT_FLOAT_EQ(d.color[2], 0.085f);
  EXPECT_EQ(d.slot, 1);
  // Left uninitialised on purpose to the comparison: the clamp has to write the whole output
  // record, including fields it does not limit.
  CableWrapOptions c;
  CableWrap_options_clamp(&d, &c);
  // Comparing bytes is stricter than comparing floats: a default of 0 that came back as -0 would
  // fail here.
  EXPECT_EQ(0, memcmp(&d, &c, sizeof(d)));
}

// Every row starts from the defaults, edits one or two fields and reads back a single one, so a
// row's result can also depend on defaults it does not set. The row "gather 2", for example, keeps
// cables_min at 5 because the default cables_max is 24.
TEST(CableWrapOptions, ClampTable) {
  using Set = std::function<void(CableWrapOptions&)>;
  using Get = std::function<float(const CableWrapOptions&)>;
  struct Case {
    const char* what;
    // A std::function rather than a plain function pointer, because some of the setters capture
    // nan or inf.
    Set set;
    // Returns float for all fields. The count rows cast their integers, which is exact for values
    // this small.
    Get get;
    float expected;
  };
  // The setters capture these by reference, so the table must not outlive this scope.
  const float nan = NAN, inf = INFINITY;
  // Pairs are repaired in different directions. For the float pairs and the bands the upper end
  // rises to the lower one: cover 0.7 and 0.2 gives a cover_max of 0.7. For the cables the lower
  // end drops to the upper one: 30 and 10 gives a cables_min of 10. A NaN upper end takes its
  // replacement, not the lower end: cover_min 0.4 with a NaN cover_max gives 1.
  const Case cases[] = {
      // A non-finite value takes its own replacement, not the default.
      {"chance nan", [&](auto& o) { o.chance = nan; }, [](auto& o) { return o.chance; }, 1.0f},
      {"band_gap nan", [&](auto& o) { o.band_gap = nan; }, [](auto& o) { return o.band_gap; }, 0.01f},
      {"stiffness inf", [&](auto& o) { o.stiffness = inf; }, [](auto& o) { return o.stiffness; }, 0.0f},
      {"gap -inf", [&](auto& o) { o.gap = -inf; }, [](auto& o) { return o.gap; }, 0.1f},
      {"release nan", [&](auto& o) { o.release = nan; }, [](auto& o) { return o.release; }, 0.3f},
      {"partial nan", [&](auto& o) { o.partial = nan; }, [](auto& o) { return o.partial; }, 0.0f},
      {"spacing_random nan", [&](auto& o) { o.spacing_random = nan; }, [](auto& o) { return o.spacing_random; }, 0.0f},
      {"slant nan", [&](auto& o) { o.slant = nan; }, [](auto& o) { return o.slant; }, 0.0f},
      {"wrinkle nan", [&](auto& o) { o.wrinkle = nan; }, [](auto& o) { return o.wrinkle; }, 0.0f},
      {"tightness nan", [&](auto& o) { o.tightness = nan; }, [](auto& o) { return o.tightness; }, 1.0f},
      {"turns nan", [&](auto& o) { o.turns_min = nan, o.turns_max = nan; }, [](auto& o) { return o.turns_max; }, 1.0f},
      {"reach inf", [&](auto& o) { o.reach = inf; }, [](auto& o) { return o.reach; }, 0.03f},
      // Ranges.
      {"reach -1", [](auto& o) { o.reach = -1; }, [](auto& o) { return o.reach; }, 0.0f},
      {"reach 1e9", [](auto& o) { o.reach = 1e9f; }, [](auto& o) { return o.reach; }, 100.0f},
      {"spacing 0", [](auto& o) { o.spacing = 0; }, [](auto& o) { return o.spacing; }, 0.005f},
      {"spacing 1e9", [](auto& o) { o.spacing = 1e9f; }, [](auto& o) { return o.spacing; }, 100000.0f},
      {"chance 2", [](auto& o) { o.chance = 2; }, [](auto& o) { return o.chance; }, 1.0f},
      {"sag 20", [](auto& o) { o.sag = 20; }, [](auto& o) { return o.sag; }, 10.0f},
      {"thickness 0", [](auto& o) { o.thickness = 0; }, [](auto& o) { return o.thickness; }, 0.00001f},
      {"width_min 0", [](auto& o) { o.width_min = 0; }, [](auto& o) { return o.width_min; }, 0.0001f},
      {"wrinkle_scale 0", [](auto& o) { o.wrinkle_scale = 0; }, [](auto& o) { return o.wrinkle_scale; }, 0.001f},
      {"length_min 0", [](auto& o) { o.length_min = 0; }, [](auto& o) { return o.length_min; }, 0.001f},
      // Upper ends of pairs never fall below their lower ends.
      {"cover_max below min", [](auto& o) { o.cover_min = 0.7f, o.cover_max = 0.2f; }, [](auto& o) { return o.cover_max; }, 0.7f},
      {"cover_max nan", [&](auto& o) { o.cover_min = 0.4f, o.cover_max = nan; }, [](auto& o) { return o.cover_max; }, 1.0f},
      {"width_max below min", [](auto& o) { o.width_min = 0.5f, o.width_max = 0.1f; }, [](auto& o) { return o.width_max; }, 0.5f},
      {"width_max nan", [&](auto& o) { o.width_max = nan; }, [](auto& o) { return o.width_max; }, 0.07f},
      {"length_max below min", [](auto& o) { o.length_min = 3, o.length_max = 1; }, [](auto& o) { return o.length_max; }, 3.0f},
      {"turns_max below min", [](auto& o) { o.turns_min = 5, o.turns_max = 2; }, [](auto& o) { return o.turns_max; }, 5.0f},
      {"turns_min 0", [](auto& o) { o.turns_min = 0; }, [](auto& o) { return o.turns_min; }, 1.0f},
      // Counts.
      {"cables 0 0 min", [](auto& o) { o.cables_min = 0, o.cables_max = 0; }, [](auto& o) { return float(o.cables_min); }, 1.0f},
      {"cables 0 0 max", [](auto& o) { o.cables_min = 0, o.cables_max = 0; }, [](auto& o) { return float(o.cables_max); }, 1.0f},
      {"cables_max 100", [](auto& o) { o.cables_max = 100; }, [](auto& o) { return float(o.cables_max); }, 64.0f},
      {"cables_min above max", [](auto& o) { o.cables_min = 30, o.cables_max = 10; }, [](auto& o) { return float(o.cables_min); }, 10.0f},
      {"gather 1", [](auto& o) { o.gather = 1, o.cables_min = 5; }, [](auto& o) { return float(o.cables_min); }, 1.0f},
      {"gather 2", [](auto& o) { o.gather = 2, o.cables_min = 5; }, [](auto& o) { return float(o.cables_min); }, 5.0f},
      {"bands 0", [](auto& o) { o.bands_min = 0; }, [](auto& o) { return float(o.bands_min); }, 1.0f},
      {"bands_max below min", [](auto& o) { o.bands_min = 3, o.bands_max = 1; }, [](auto& o) { return float(o.bands_max); }, 3.0f},
      {"bands_max 9", [](auto& o) { o.bands_max = 9; }, [](auto& o) { return float(o.bands_max); }, 4.0f},
  };
  for (const Case& c : cases) {
    CableWrapOptions o;
    CableWrap_settings_init(&o);
    c.set(o);
    CableWrapOptions out;
    CableWrap_options_clamp(&o, &out);
    // NaN compares unequal to everything, so a value that slipped through unreplaced fails here as
    // well.
    EXPECT_FLOAT_EQ(c.get(out), c.expected) << c.what;
    // Has to follow the call above, since it overwrites the raw input both calls start from. With
    // input and output the same record, a field read after it was written would already hold its
    // clamped value.
    CableWrap_options_clamp(&o, &o);  // in place gives the same
    EXPECT_EQ(0, memcmp(&o, &out, sizeof(o))) << c.what;
  }
}

}  // namespace
}  // namespace brim
