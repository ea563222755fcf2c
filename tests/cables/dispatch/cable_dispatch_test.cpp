// The dispatcher's conversions as one table of lines and expected fields,
// the seed arithmetic, the sway line's base-mesh colour, one call per line
// and a failing line that stops the run.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <string>

#include "cables/dispatch/cable_dispatch.h"

namespace brim {
namespace {

// The wrap line runs its own driver, not a stub.
constexpr int kCableWrapSection = 10;

// The record of the first line of `text`.
CableSectionValues Parse(const std::string& text) {
  CableSectionValues v;
  CableSectionValues_init(&v, -1);
  CableScript_parse(
      text.c_str(), nullptr, 0,
      [](const CableSectionValues* values, int, void* ctx) {
        *static_cast<CableSectionValues*>(ctx) = *values;
        return 0;
      },
      &v);
  return v;
}

union Any {
  CablesSectionSettings cables;
  FittingsSectionSettings fittings;
  StyleSectionSettings style;
  CableCollideOptions collide;
  CableWrapOptions wrap;
  CableSwayOptions sway;
  SettleSectionSettings settle;
  ColorSectionSettings color;
};

struct Case {
  const char* line;
  float radius_scale;
  int32_t run_seed;
  std::function<void(const Any&)> check;
};

TEST(CableDispatch, ConversionsOfEveryKind) {
  const Case cases[] = {
      {"cables: count=50000; max_count=-5; on=9", 1, 0,
       [](const Any& a) {
         EXPECT_EQ(a.cables.count, 20000);
         EXPECT_EQ(a.cables.max_count, 0);
         EXPECT_EQ(a.cables.on, 4);
       }},
      // Clamped while still a float: no undefined conversion.
      {"cables: count=inf; max_count=-1e30; slot=1e30; style=-inf", 1, 0,
       [](const Any& a) {
         EXPECT_EQ(a.cables.count, 20000);
         EXPECT_EQ(a.cables.max_count, 0);
         EXPECT_EQ(a.cables.slot, 63);
         EXPECT_EQ(a.cables.style, 0);
       }},
      {"cables: seed=inf", 1, 5, [](const Any& a) { EXPECT_EQ(a.cables.seed, 1000005); }},
      {"cables: radius_range=0.04 0.01; hang=7; stay=true; density=-3; center=1 2 3", 2, 0,
       [](const Any& a) {
         EXPECT_FLOAT_EQ(a.cables.radius_range_min, 0.02f);
         EXPECT_FLOAT_EQ(a.cables.radius_range_max, 0.08f);
         EXPECT_EQ(a.cables.hang, 1.0f);
         EXPECT_EQ(a.cables.stay, 1);
         EXPECT_EQ(a.cables.density, 0.0f);
         EXPECT_EQ(a.cables.center[2], 3.0f);
       }},
      // The color line: integers clamped and truncated, the seed added to the run's.
      {"color: on=7; by=9; channel=-2; fittings=false; seed=5; hue=0.25; color_a=0.1 0.2 0.3", 1, 40,
       [](const Any& a) {
         EXPECT_EQ(a.color.on, 2);
         EXPECT_EQ(a.color.by, 6);
         EXPECT_EQ(a.color.channel, 0);
         EXPECT_EQ(a.color.fittings, 0);
         EXPECT_EQ(a.color.seed, 45);
         EXPECT_EQ(a.color.hue, 0.25f);
         EXPECT_EQ(a.color.color_a[2], 0.3f);
         EXPECT_EQ(a.color.color_b[0], 0.15f);
         EXPECT_EQ(a.color.vary, 0.0f);
       }},
      {"style: style=0", 1, 0,
       [](const Any& a) {
         EXPECT_EQ(a.style.set_style, 0);
         EXPECT_EQ(a.style.set_slot, 0);  // the default slot -1
       }},
      {"style: style=3; slot=70", 1, 0,
       [](const Any& a) {
         EXPECT_EQ(a.style.set_style, 1);
         EXPECT_EQ(a.style.style, 2);
         EXPECT_EQ(a.style.set_slot, 1);
         EXPECT_EQ(a.style.slot, 63);
       }},
      {"style: style=9; only_radius=3 1", 0.5f, 0,
       [](const Any& a) {
         EXPECT_EQ(a.style.style, 4);
         EXPECT_FLOAT_EQ(a.style.only_radius_min, 0.5f);
         EXPECT_FLOAT_EQ(a.style.only_radius_max, 1.5f);
       }},
      {"fittings: slot=63", 1, 0,
       [](const Any& a) {
         EXPECT_EQ(a.fittings.slot, 62);
         EXPECT_EQ(a.fittings.second_slot, 63);
       }},
      {"fittings: slot=-4; sources=5 7 9", 1, 0,
       [](const Any& a) {
         EXPECT_EQ(a.fittings.slot, 0);
         EXPECT_EQ(a.fittings.second_slot, 1);
         ASSERT_EQ(a.fittings.source_count, 3u);
         EXPECT_EQ(a.fittings.sources[2], 9);
       }},
      {"collide: passes=0", 1, 0, [](const Any& a) { EXPECT_EQ(a.collide.passes, 1); }},
      {"collide: passes=12", 1, 0, [](const Any& a) { EXPECT_EQ(a.collide.passes, 8); }},
      {"wrap: cables=30 100; bands=0 0; cinch=true; thickness=0.5", 3, 0,
       [](const Any& a) {
         EXPECT_EQ(a.wrap.cables_min, 30);
         EXPECT_EQ(a.wrap.cables_max, 64);
         EXPECT_EQ(a.wrap.bands_min, 1);
         EXPECT_EQ(a.wrap.bands_max, 1);
         EXPECT_EQ(a.wrap.cinch, 1.0f);
         EXPECT_FLOAT_EQ(a.wrap.thickness, 1.5f);
       }},
      // Range keys land in their own fields of the wrap record.
      {"wrap: cover_range=0.8 0.2; width_range=0.01 0.03; length_range=3 1; turns=2 1.5", 2, 0,
       [](const Any& a) {
         EXPECT_FLOAT_EQ(a.wrap.cover_min, 0.2f);
         EXPECT_FLOAT_EQ(a.wrap.cover_max, 0.8f);
         EXPECT_FLOAT_EQ(a.wrap.width_min, 0.02f);
         EXPECT_FLOAT_EQ(a.wrap.width_max, 0.06f);
         EXPECT_FLOAT_EQ(a.wrap.length_min, 1.0f);
         EXPECT_FLOAT_EQ(a.wrap.length_max, 3.0f);
         EXPECT_FLOAT_EQ(a.wrap.turns_min, 1.5f);
         EXPECT_FLOAT_EQ(a.wrap.turns_max, 2.0f);
       }},
      {"wrap: cables=inf -inf", 1, 0,
       [](const Any& a) {
         EXPECT_EQ(a.wrap.cables_min, 2);
         EXPECT_EQ(a.wrap.cables_max, 24);
       }},
      {"settle: seed=-3", 1, 10, [](const Any& a) { EXPECT_EQ(a.settle.seed, 10); }},
      {"settle: seed=2000000", 1, 10, [](const Any& a) { EXPECT_EQ(a.settle.seed, 1000010); }},
      // Unsigned addition: wraps instead of overflowing.
      {"settle: seed=1000000", 1, 2147483000,
       [](const Any& a) { EXPECT_EQ(a.settle.seed, int32_t(uint32_t(2147483000u) + 1000000u)); }},
      {"sway: out_r=40; measure=-2", 1, 0,
       [](const Any& a) {
         EXPECT_EQ(a.sway.out_r, 8);
         EXPECT_EQ(a.sway.measure, 0);
       }},
  };
  for (const Case& c : cases) {
    const CableSectionValues v = Parse(c.line);
    ASSERT_GE(v.section, 1) << c.line;
    Any record;
    memset(&record, 0x5a, sizeof(record));
    const CableRunArgs args{-1, 0, 0, c.run_seed};
    ASSERT_EQ(CableDispatch_fill(&v, c.radius_scale, &args, &record), 1) << c.line;
    SCOPED_TRACE(c.line);
    c.check(record);
  }
}

TEST(CableDispatch, RadiusScaleOfTheStackLine) {
  CableSectionValues stack;
  CableSectionValues_init(&stack, kCableSectionStack);
  const int slot = CableScript_find_param(kCableSectionStack, "radius_scale", 12);
  ASSERT_GE(slot, 0);
  for (float s : {2.0f, NAN, -1.0f, 0.0f, INFINITY}) {
    stack.values[slot][0] = s;
    EXPECT_EQ(CableDispatch_radius_scale(&stack), s == 2.0f ? 2.0f : 1.0f) << s;
  }
}

TEST(CableDispatch, EveryLineRunsOnceAndTheSwayLineSetsTheBaseColour) {
  CableBuilder* b = CableBuilder_create();
  ASSERT_NE(b, nullptr);
  uint64_t before[kCableSectionCount];
  for (int s = 0; s < kCableSectionCount; ++s) before[s] = CableDispatch_line_calls(s);
  const char* script =
      "cables: on=1\nbundle: on=1\nroute: on=1\nsettle: on=1\nfittings: on=1\nstyle: on=1\n"
      "color: on=1\ncollide: on=1\nsway: out_r=4; out_g=2; out_b=0\nwrap: on=1\ncables: on=2\n";
  CableRunArgs args{0, 0, 0, 1};
  ASSERT_EQ(CableBuilder_run(b->core, script, &args, &b->output), 1);
  // The cables line comes twice, every other section once.
  for (int s = 1; s < kCableSectionCount; ++s)
    EXPECT_EQ(CableDispatch_line_calls(s) - before[s], s == 1 ? 2u : 1u) << s;
  // The run's context is gone; check the colour through the converter.
  const CableSectionValues v = Parse("sway: out_r=4; out_g=2; out_b=0");
  CableSwayOptions o;
  ASSERT_EQ(CableDispatch_fill(&v, 1, &args, &o), 1);
  const float white[3] = {1, 1, 1};
  float c[3];
  CableSway_untouched_color(&o, white, c);
  EXPECT_EQ(c[0], 1.0f);
  EXPECT_EQ(c[1], 0.0f);
  EXPECT_EQ(c[2], 1.0f);
  CableBuilder_release(b);
}

TEST(CableDispatch, AFailingLineStopsTheRun) {
  CableBuilder* b = CableBuilder_create();
  ASSERT_NE(b, nullptr);
  const uint64_t color = CableDispatch_line_calls(7);
  const int32_t previous = CableDispatch_fail_section(7);
  CableRunArgs args{0, 0, 0, 1};
  EXPECT_EQ(CableBuilder_run(b->core, "style: on=1\ncolor: on=1\ncolor: on=1\n", &args, &b->output), 0);
  CableDispatch_fail_section(previous);
  EXPECT_EQ(CableDispatch_line_calls(7) - color, 1u);  // the line after the failure never ran
  EXPECT_STREQ(b->output.log, "line 2: color: too many cables, or out of memory\n");
  EXPECT_EQ(b->output.mesh_faces, 0u);
  EXPECT_EQ(b->output.tube.positions.count, 0u);
  EXPECT_GT(b->output.strands.positions.count, 0u);  // what came before the failure stays
  CableBuilder_release(b);
}

}  // namespace
}  // namespace brim
