// The style line: its table of lines over a small set of cables (layers,
// radii and flags differing), the seeded share, and repeatable colours.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "cables/style/cable_style.h"
#include "cables/support/cable_section_strands.h"

namespace brim {
namespace {

using test::CableLine;
using test::CableSectionRecord;
using test::CableStrands;

// Four cables: 0 base (radius 0.01), 1 base (0.015), 2 layer 1 (0.03),
// 3 base but flagged 8.
struct Four {
  CableStrands s;
  Four() {
    // Three segments make four points, so cable i owns points 4i to 4i + 3. The index ranges below
    // and in the tests depend on this: 4 to 7 is cable 1, and 12 is the first point of cable 3.
    for (int i = 0; i < 4; ++i) s.add(CableLine({0, float(i), 0}, {1, float(i), 0}, 3));
    // Has to come before the radius writes, since it gives every cable the 0.01 that cables 0 and
    // 3 keep.
    s.prepare(0.01f);
    for (uint64_t k = 4; k < 8; ++k) s.c.radius.data[k] = 0.015f;
    for (uint64_t k = 8; k < 12; ++k) s.c.radius.data[k] = 0.03f;
    // The view points into the curves' own attributes, so writes through it are seen by the
    // section and by later views.
    CableAttrView v = s.view();
    v.layer[2] = 1;
    v.flags[2] = 0;
    // Added with OR so that the flags already set by prepare stay. The cable is still on layer 0,
    // so only this flag can keep a line from changing it.
    v.flags[3] |= kCableFlagNoLayer;
  }
};

TEST(CableStyle, TheLineTable) {
  struct Case {
    const char* keys;
    std::function<void(Four&)> check;
  };
  const Case cases[] = {
      {"", [](Four& f) {
         const CableAttrView v = f.s.view();
         for (int i = 0; i < 4; ++i) {
           EXPECT_EQ(v.style[i], 0);
           EXPECT_EQ(v.slot[i], 0);
           EXPECT_EQ(v.flat[i], 1.0f);
         }
         EXPECT_EQ(f.s.c.radius.data[0], 0.01f);
       }},
      {"style=3", [](Four& f) {
         const CableAttrView v = f.s.view();
         // The stored style is one below the script's number: 3 becomes 2. In the next row 9 ends
         // at 4, so large values are limited.
         EXPECT_EQ(v.style[0], 2);
         EXPECT_EQ(v.style[2], 2);
         EXPECT_EQ(v.style[3], 0);  // flagged 8
       }},
      {"style=9; slot=5", [](Four& f) {
         EXPECT_EQ(f.s.view().style[1], 4);
         EXPECT_EQ(f.s.view().slot[1], 5);
       }},
      {"on=1; slot=7", [](Four& f) {
         // Here `on` picks by layer: 1 reaches only cable 2, and 0 in the next row reaches the
         // base cable but not cable 2.
         EXPECT_EQ(f.s.view().slot[0], 0);
         EXPECT_EQ(f.s.view().slot[2], 7);
       }},
      {"on=0; slot=7", [](Four& f) {
         EXPECT_EQ(f.s.view().slot[0], 7);
         EXPECT_EQ(f.s.view().slot[2], 0);
       }},
      {"share=0; slot=7", [](Four& f) {
         for (int i = 0; i < 4; ++i) EXPECT_EQ(f.s.view().slot[i], 0);
       }},
      {"only_radius=0.012 0.02; slot=7", [](Four& f) {
         // Of the radii 0.01, 0.015 and 0.03, only the middle one lies within 0.012 to 0.02.
         EXPECT_EQ(f.s.view().slot[0], 0);
         EXPECT_EQ(f.s.view().slot[1], 7);
         EXPECT_EQ(f.s.view().slot[2], 0);
       }},
      {"only_radius=0 0; slot=7", [](Four& f) { EXPECT_EQ(f.s.view().slot[2], 7); }},
      {"flat=100", [](Four& f) { EXPECT_EQ(f.s.view().flat[0], 50.0f); }},
      {"flat=0.001", [](Four& f) { EXPECT_EQ(f.s.view().flat[0], 0.02f); }},
      // The script's row limits flat to 0.02 .. 50 before the line sees it.
      {"flat=0", [](Four& f) { EXPECT_EQ(f.s.view().flat[0], 0.02f); }},
      {"radius_scale=2", [](Four& f) {
         for (uint64_t k = 0; k < 4; ++k) EXPECT_FLOAT_EQ(f.s.c.radius.data[k], 0.02f);
         EXPECT_FLOAT_EQ(f.s.c.radius.data[12], 0.01f);  // flagged 8
       }},
      {"radius_random=1", [](Four& f) {
         // (1 + (u - 0.5)) in [0.5, 1.5), one factor along a cable.
         const float r = f.s.c.radius.data[0];
         EXPECT_GE(r, 0.005f);
         EXPECT_LT(r, 0.015f);
         // Exact equality holds because equal radii are multiplied by the same factor.
         for (uint64_t k = 1; k < 4; ++k) EXPECT_EQ(f.s.c.radius.data[k], r);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.keys);
    // A fresh set for each row, as the section changes the cables in place.
    Four f;
    const StyleSectionSettings st = CableSectionRecord<StyleSectionSettings>(std::string("style: ") + c.keys);
    ASSERT_EQ(CableStyle_run_section(&f.s.c, &st), 1);
    c.check(f);
  }
  // A record's flat of 0 or 1 leaves the flatness alone.
  for (float flat : {0.0f, 1.0f}) {
    Four f;
    // 3 differs from both record values and from the default 1, so any write would show.
    f.s.view().flat[0] = 3.0f;
    StyleSectionSettings st = CableSectionRecord<StyleSectionSettings>("style: ");
    // Set on the record directly, because the script would raise 0 to 0.02 first.
    st.flat = flat;
    ASSERT_EQ(CableStyle_run_section(&f.s.c, &st), 1);
    EXPECT_EQ(f.s.view().flat[0], 3.0f) << flat;
  }
}

TEST(CableStyle, ColoursLieBetweenTheTwoAndRepeat) {
  // A failed ASSERT leaves only this lambda, so the size check after both runs is what stops the
  // test on a short list.
  auto run = [](std::vector<float>* out) {
    Four f;
    const StyleSectionSettings st = CableSectionRecord<StyleSectionSettings>(
        "style: set_color=1; color_a=0 0 0; color_b=1 0.5 0.25; color_random=0; seed=3");
    ASSERT_EQ(CableStyle_run_section(&f.s.c, &st), 1);
    // One colour per point: 4 cables of 4 points, stored as 48 floats with point k at 3k.
    ASSERT_EQ(f.s.c.colors.count, 16u);
    for (uint64_t k = 0; k < 16; ++k) {
      out->push_back(f.s.c.colors.x.data[k]);
      out->push_back(f.s.c.colors.y.data[k]);
      out->push_back(f.s.c.colors.z.data[k]);
    }
  };
  std::vector<float> a, b;
  run(&a);
  run(&b);
  ASSERT_EQ(a.size(), 48u);
  EXPECT_EQ(a, b);
  for (uint64_t k = 0; k < 12; ++k) {
    // t (color_b - color_a) with t in [0, 1): the channels keep 1 : 0.5 : 0.25.
    EXPECT_NEAR(a[3 * k + 1], 0.5f * a[3 * k], 1e-6);
    EXPECT_NEAR(a[3 * k + 2], 0.25f * a[3 * k], 1e-6);
    EXPECT_GE(a[3 * k], 0.0f);
    // With black as color_a and a red of 1 in color_b, the red channel is t itself.
    EXPECT_LT(a[3 * k], 1.0f);
  }
  // Index 12 is the red of point 4, the first point of cable 1.
  EXPECT_NE(a[0], a[3 * 4]);                                       // two cables, two draws
  for (uint64_t k = 12; k < 16; ++k) EXPECT_EQ(a[3 * k], 1.0f);  // flagged 8: white
}

TEST(CableStyle, ShareIsAboutTheFractionAsked) {
  CableStrands s;
  for (int i = 0; i < 400; ++i) s.add(CableLine({0, float(i), 0}, {1, float(i), 0}, 1));
  s.prepare(0.01f);
  const StyleSectionSettings st = CableSectionRecord<StyleSectionSettings>("style: share=0.25; slot=9");
  ASSERT_EQ(CableStyle_run_section(&s.c, &st), 1);
  int picked = 0;
  // The comparison adds 1 for each match; slot 9 can't be mistaken for the default 0.
  for (int i = 0; i < 400; ++i) picked += s.view().slot[i] == 9;
  // Binomial(400, 0.25): mean 100, sd 8.7; the draws are fixed, so this
  // is deterministic, with a wide margin.
  EXPECT_GT(picked, 60);
  // Both limits lie 40 from the mean, about 4.6 standard deviations.
  EXPECT_LT(picked, 140);
}

}  // namespace
}  // namespace brim
