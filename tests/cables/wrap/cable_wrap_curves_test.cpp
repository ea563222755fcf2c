// The wrap view: which curves host wraps, the child flags of marked
// parents, arc lengths and radii against a double-precision walk, and a
// line with nothing to wrap.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "cables/wrap/cable_wrap.h"
#include "runtime/parallel/parallel.h"
#include "cables/support/cable_wrap_fixture.h"

namespace brim {
namespace {

using test::WrapSet;

TEST(CableWrapCurves, SelectionTable) {
  struct Case {
    const char* what;
    int points;
    int closed;
    int64_t flags;
    int64_t layer;
    int32_t on;
    uint8_t expected;
  };
  // Layer 3 is the top layer: one other curve below carries it.
  const Case cases[] = {
      {"plain", 4, 0, 0, 3, 2, 1},
      {"closed", 4, 1, 0, 3, 2, 0},
      {"one point", 1, 0, 0, 3, 2, 0},
      {"flag 2", 4, 0, 2, 3, 2, 0},
      {"flag 8", 4, 0, 8, 3, 2, 0},
      {"flag 16", 4, 0, 16, 3, 2, 0},
      {"flag 32", 4, 0, 32, 3, 2, 0},
      {"flag 4 fixed", 4, 0, 4, 3, 2, 2},
      {"flags 4 and 1", 4, 0, 5, 3, 2, 2},
      {"on 1 top layer", 4, 0, 0, 3, 1, 1},
      {"on 1 lower layer", 4, 0, 0, 2, 1, 0},
      {"on 0 layer 0", 4, 0, 0, 0, 0, 1},
      {"on 0 flag 1", 4, 0, 1, 2, 0, 1},
      {"on 0 other layer", 4, 0, 0, 2, 0, 0},
      {"on 5 selects nothing", 4, 0, 0, 3, 5, 0},
  };
  for (const Case& k : cases) {
    WrapSet s;
    s.line({0, 0, 0}, 3, 0.1f, 0.01f);  // the top-layer carrier
    s.line({0, 1, 0}, k.points, 0.1f, 0.02f, k.closed);
    CableAttrView a = s.attrs();
    a.layer[0] = 3;
    a.flags[1] = k.flags;
    a.layer[1] = k.layer;
    CableWrapCurves v;
    ASSERT_EQ(CableWrap_curves_init(&v, &s.c, k.on), 1) << k.what;
    EXPECT_EQ(v.selection[1], k.expected) << k.what;
    EXPECT_FLOAT_EQ(v.largest_selected_radius, k.expected ? 0.02f : (v.selection[0] ? 0.01f : 0.0f)) << k.what;
    CableWrap_curves_free(&v);
  }
}

// Hosts feed cell numbers; a non-finite point or radius keeps a curve out
// and leaves its neighbours as they were.
TEST(CableWrapCurves, NonFiniteCurvesAreNeverHosts) {
  for (int variant = 0; variant < 4; ++variant) {
    WrapSet s;
    for (int c = 0; c < 6; ++c) s.line({0, 0.05f * float(c), 0}, 5, 0.2f, 0.01f);
    const uint64_t p = uint64_t(s.c.offsets.data[3]) + 2;
    if (variant == 0) s.c.positions.x.data[p] = NAN;
    if (variant == 1) s.c.positions.z.data[p] = INFINITY;
    if (variant == 2) s.c.radius.data[p] = NAN;
    if (variant == 3) s.c.radius.data[p] = -INFINITY;
    s.attrs();
    CableWrapCurves v;
    ASSERT_EQ(CableWrap_curves_init(&v, &s.c, 2), 1);
    for (int c = 0; c < 6; ++c) EXPECT_EQ(v.selection[c], c == 3 ? 0 : 1) << variant << " " << c;
    EXPECT_FLOAT_EQ(v.largest_selected_radius, 0.01f);
    CableWrap_curves_free(&v);
  }
}

TEST(CableWrapCurves, ChildFlagsComeFromTheFirst64MarkedIds) {
  WrapSet s;
  for (int c = 0; c < 65; ++c) s.line({0, float(c), 0}, 2, 0.1f, 0.01f);
  for (int c = 0; c < 3; ++c) s.line({0, -float(c) - 1, 0}, 2, 0.1f, 0.01f);
  CableAttrView a = s.attrs();
  for (int c = 0; c < 65; ++c) a.flags[c] = kCableFlagHidden, a.id[c] = 1000 + c;
  a.parent[65] = 1000;       // the first marked id
  a.parent[66] = 1000 + 63;  // the 64th
  a.parent[67] = 1000 + 64;  // the 65th is never collected
  a.parent[0] = 1001;        // marked curves can be children too
  CableWrapCurves v;
  ASSERT_EQ(CableWrap_curves_init(&v, &s.c, 2), 1);
  EXPECT_EQ(v.child[65], 1);
  EXPECT_EQ(v.child[66], 1);
  EXPECT_EQ(v.child[67], 0);
  EXPECT_EQ(v.child[0], 1);
  EXPECT_EQ(v.child[1], 0);
  CableWrap_curves_free(&v);
}

TEST(CableWrapCurves, MeasureMatchesADoubleWalk) {
  WrapSet s;
  const std::vector<std::vector<Vec3>> curves = {
      {{0, 0, 0}, {0.3f, 0.4f, 0}, {0.3f, 0.4f, 1.2f}, {-1, 2, 3}, {-1, 2, 3}},
      {{5, 5, 5}, {6, 5, 5}, {6, 7, 5}},
      {{1, 1, 1}, {1, 1, 2}},
  };
  for (const auto& c : curves) s.add(c, 0.02f);
  CableAttrView a = s.attrs();
  a.flags[2] = kCableFlagHidden;  // not a host: its radius is not the largest selected
  s.c.radius.data[1] = 0.07f;
  s.c.radius.data[6] = 0.2f;
  s.c.radius.data[8] = 0.9f;
  CableWrapCurves v;
  ASSERT_EQ(CableWrap_curves_init(&v, &s.c, 2), 1);
  uint64_t p = 0;
  for (const auto& c : curves) {
    double arc = 0;
    for (size_t i = 0; i < c.size(); ++i, ++p) {
      if (i) arc += std::sqrt(double(c[i].x - c[i - 1].x) * (c[i].x - c[i - 1].x) +
                              double(c[i].y - c[i - 1].y) * (c[i].y - c[i - 1].y) +
                              double(c[i].z - c[i - 1].z) * (c[i].z - c[i - 1].z));
      EXPECT_NEAR(v.arc_length[p], arc, 1e-6 * (1 + arc)) << p;
    }
  }
  EXPECT_FLOAT_EQ(v.largest_radius[0], 0.07f);
  EXPECT_FLOAT_EQ(v.largest_radius[1], 0.2f);
  EXPECT_FLOAT_EQ(v.largest_radius[2], 0.9f);
  EXPECT_FLOAT_EQ(v.largest_selected_radius, 0.2f);
  // Points past the radius array count as 0.01.
  s.c.radius.count = 5;
  ASSERT_EQ(CableWrap_curves_measure(&v), 1);
  EXPECT_FLOAT_EQ(v.largest_radius[1], 0.01f);
  EXPECT_FLOAT_EQ(v.largest_selected_radius, 0.07f);
  CableWrap_curves_free(&v);
}

TEST(CableWrapSection, NothingToWrapSucceedsSilently) {
  setenv("BRIM_CABLE_STATS", "1", 1);
  CableWrapOptions o;
  CableWrap_settings_init(&o);
  {
    // No attributes yet: the line adds them and finds no host.
    WrapSet s;
    s.line({0, 0, 0}, 4, 0.1f, 0.01f, 1);
    s.line({0, 1, 0}, 1, 0.1f, 0.01f);
    testing::internal::CaptureStderr();
    EXPECT_EQ(CableWrap_run_section(&s.c, &o, nullptr), 1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    CableAttrView a{};
    EXPECT_EQ(CableBuilder_cable_attrs_get(&s.c, &a), 1);
    EXPECT_EQ(s.c.positions.count, 5u);
    EXPECT_EQ(Curves_curve_count(&s.c), 2u);
  }
  {
    WrapSet empty;
    testing::internal::CaptureStderr();
    EXPECT_EQ(CableWrap_run_section(&empty.c, &o, nullptr), 1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  }
  unsetenv("BRIM_CABLE_STATS");
  EXPECT_EQ(CableWrap_run_section(nullptr, &o, nullptr), 0);
}

}  // namespace
}  // namespace brim
