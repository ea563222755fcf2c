// The driver of the cables laid along sources: counts through a whole
// call, the new layer, sources on strands without layers, the statistics
// line with and without its switch, and the preset lines run through the
// exported builder, the same bytes at any worker count.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <regex>
#include <string>
#include <vector>

#include "api/shapeforge.h"
#include "cables/attributes/cable_attributes.h"
#include "cables/cables_along/cable_cables_along.h"
#include "cables/dispatch/cable_dispatch.h"
#include "runtime/parallel/parallel.h"

namespace brim {
namespace {

// A null value means the variable must not exist at all, which the statistics test needs to tell
// "unset" from "set but empty".
void SetEnv(const char* name, const char* value) {
#ifdef _WIN32
  // _putenv_s with an empty string deletes the variable, so here null and "" end in the same
  // state.
  _putenv_s(name, value ? value : "");
#else
  if (value) {
    setenv(name, value, 1);
  } else {
    unsetenv(name);
  }
#endif
}

// `n` straight base cables of length 4 along x, 1 apart.
struct Base {
  // Only the end of each curve is pushed to offsets. Curve k is read as offsets[k] to offsets[k +
  // 1], so the leading 0 has to be there already after Curves_init.
  Curves c;
  explicit Base(int n, bool attrs = true) {
    Curves_init(&c);
    for (int k = 0; k < n; ++k) {
      // 41 points at a step of 0.1 give x from 0 to 4. The checks here are EXPECT, since gtest's
      // ASSERT macros return from the function and do not compile in a constructor.
      for (int i = 0; i <= 40; ++i) {
        EXPECT_TRUE(VectorArray_push(&c.positions, Vec3{0.1f * float(i), float(k), 0}));
        EXPECT_TRUE(FloatArray_push(&c.radius, 0.05f));
      }
      EXPECT_TRUE(IntArray_push(&c.offsets, int32_t(c.positions.count)));
      EXPECT_TRUE(IntArray_push(&c.closed, 0));
    }
    // Without this the strands carry no ids, layers or parents, the state that
    // TopLayerWithoutLayersTakesEveryCurve needs.
    if (attrs) {
      EXPECT_EQ(CableBuilder_cable_attrs_ensure(&c), 1);
    }
  }
  ~Base() { Curves_free(&c); }
};

// Settings that make the number of new cables predictable: with density 0 the source's length
// drops out and each source asks for exactly `count` cables, before max_count scales the total.
CablesSectionSettings Line(int32_t count, int32_t max_count) {
  CablesSectionSettings s;
  CablesSectionSettings_init(&s);
  s.on = 0, s.count = count, s.density = 0.0f, s.max_count = max_count;
  s.hang = 0.0f, s.dangle = 0.0f, s.cross = 0.0f;
  s.cover_range_min = 0.0f, s.cover_range_max = 1.0f;
  s.length_range_min = 1.5f, s.length_range_max = 2.5f;
  return s;
}

TEST(CableAlongDriver, CountsScaleUnderMaxCountAndFormTheNextLayer) {
  struct Case {
    int32_t count, max_count;
    // New cables over all three sources together, not per source.
    uint64_t cables;
  };
  // 2 on each of 3 sources; 4 in all scales each 2 to floor(1.33 + 0.5) = 1.
  for (const Case& k : {Case{2, 2000, 6}, Case{2, 4, 3}, Case{1, 2, 2}}) {
    Base b(3);
    const CablesSectionSettings s = Line(k.count, k.max_count);
    ASSERT_EQ(CableBuilder_lay_cables_along_sources(&b.c, &s, nullptr), 1);
    // Fatal on a mismatch, because the loop below indexes the attribute arrays up to this count.
    ASSERT_EQ(Curves_curve_count(&b.c), 3 + k.cables) << k.max_count;
    CableAttrView v;
    ASSERT_EQ(CableBuilder_cable_attrs_get(&b.c, &v), 1);
    for (uint64_t i = 3; i < 3 + k.cables; ++i) {
      EXPECT_EQ(v.layer[i], 1) << i;
      bool parent_is_a_source = false;
      // The parent attribute holds a cable's id, not its curve index, so it is compared with the
      // ids of the three base curves.
      for (int j = 0; j < 3; ++j) parent_is_a_source |= v.parent[i] == v.id[j];
      EXPECT_TRUE(parent_is_a_source) << i;
    }
    EXPECT_EQ(CableBuilder_max_layer(&b.c), 1u);
  }
}

// Having no curves and asking for no cables both count as success, and neither may add a curve.
TEST(CableAlongDriver, NothingToDoSucceedsUnchanged) {
  Curves empty;
  Curves_init(&empty);
  CablesSectionSettings s = Line(2, 100);
  EXPECT_EQ(CableBuilder_lay_cables_along_sources(&empty, &s, nullptr), 1);
  EXPECT_EQ(Curves_curve_count(&empty), 0u);
  Curves_free(&empty);
  Base b(2);
  s.count = 0;
  EXPECT_EQ(CableBuilder_lay_cables_along_sources(&b.c, &s, nullptr), 1);
  EXPECT_EQ(Curves_curve_count(&b.c), 2u);
}

// `on` 1 on strands without cable_layer takes every curve as a source.
TEST(CableAlongDriver, TopLayerWithoutLayersTakesEveryCurve) {
  Base b(2, false);
  CablesSectionSettings s = Line(1, 100);
  s.on = 1;
  ASSERT_EQ(CableBuilder_lay_cables_along_sources(&b.c, &s, nullptr), 1);
  // Two sources with one cable each on top of the two base curves: 2 + 2 = 4.
  EXPECT_EQ(Curves_curve_count(&b.c), 4u);
}

// Each case reads the switch afresh; ctest runs every test in its own process.
TEST(CableAlongDriver, StatisticsLineOnlyWithTheSwitchAndPoints) {
  // The 6 is 3 sources times 2 cables. The timings vary from run to run, so only their two
  // decimals are fixed. regex_match must consume the whole capture, so any other output on stderr
  // fails the case too.
  const std::regex line(
      R"(CABLE_RUN curves cables 6 points ([0-9]+) \| plan\+fill [0-9]+\.[0-9]{2} wound [0-9]+\.[0-9]{2} collide [0-9]+\.[0-9]{2} ms\n)");
  struct Case {
    const char* value;
    int cables;
    bool printed;
  };
  // An empty value still switches the line on, since being set is what counts. The last case has
  // the switch on but lays no cables, so there are no points to report and nothing is printed.
  for (const Case& k : {Case{"1", 2, true}, Case{"", 2, true}, Case{nullptr, 2, false}, Case{"1", 0, false}}) {
    SetEnv("BRIM_CABLE_STATS", k.value);
#ifdef _WIN32
    if (k.value && !*k.value) continue;  // an empty value removes the variable there
#endif
    // Drops the remembered switch, so it has to come after SetEnv and before the call that reads
    // it again.
    CableAlong_stats_forget();
    Base b(3);
    const CablesSectionSettings s = Line(k.cables, 100);
    testing::internal::CaptureStderr();
    ASSERT_EQ(CableBuilder_lay_cables_along_sources(&b.c, &s, nullptr), 1);
    const std::string err = testing::internal::GetCapturedStderr();
    std::smatch m;
    if (k.printed) {
      ASSERT_TRUE(std::regex_match(err, m, line)) << err;
      uint64_t new_points = 0;
      for (uint64_t i = 3; i < Curves_curve_count(&b.c); ++i)
        new_points += uint64_t(b.c.offsets.data[i + 1] - b.c.offsets.data[i]);
      // A lower bound only: the printed figure may exceed the points that end up in the new
      // curves, but may not fall short of them.
      EXPECT_GE(std::stoull(m[1].str()), new_points);
    } else {
      EXPECT_EQ(err, "") << (k.value ? k.value : "unset");
    }
  }
  // Leaves the variable unset and the remembered switch dropped for a test that runs later in the
  // same process.
  SetEnv("BRIM_CABLE_STATS", nullptr);
  CableAlong_stats_forget();
}

// Adjacent literals join into one script and the comma ends an entry, so a lost comma would fuse
// two scripts into one. Each entry is a stack line followed by two or three cables lines.
const char* const kPresets[] = {
    "stack: base_shape=1; base_length=6; base_radius=0.11\n"
    "cables: count=2; radius_range=0.028 0.04; turns=0.9; wander=0.9; hang=0.3; loop_length=1.4; slack_range=0.1 "
    "0.5; grip_range=0 0; mess=0.5; gather=0.35; hop=0.15\n"
    "cables: count=0; density=2.5; whole=false; length_range=0.8 3.0; radius_range=0.014 0.02; turns=0.6; wander=1; "
    "hang=0.55; loop_length=10; slack_range=0.2 0.9; grip_range=0 0.8; clump=0.5; seed=4; collide=false; mess=0.7; "
    "gather=0.3; hop=0.35\n"
    "cables: count=0; density=17; whole=false; length_range=0.3 2.6; radius_range=0.006 0.011; turns=0; wander=0.9; "
    "hang=1; loop_length=10; slack_range=0.1 1.5; sway=16; grip_range=0 1.2; clump=0.6; loose=1; dangle=0.18; "
    "dangle_range=0.5 2.4; mess=0.8; gather=0.1; hop=0.35\n",
    "stack: base_shape=2; base_length=5; base_radius=0.016\n"
    "cables: count=2; radius_range=0.007 0.009; turns=0; hang=1; loop_length=0.9; slack_range=0.1 0.5; grip_range=1 "
    "2; sway=14\n"
    "cables: count=0; density=5; whole=false; length_range=0.4 1.8; radius_range=0.004 0.007; turns=0; hang=1; "
    "loop_length=10; slack_range=0.1 0.6; grip_range=1 2.5; dangle=0.1; dangle_range=0.3 1.0\n",
    "stack: base_shape=1; base_length=5; base_radius=0.1\n"
    "cables: count=3; radius_range=0.018 0.035; turns=2.2; hang=0.15; loop_length=1.2; slack_range=0.1 0.4; "
    "grip_range=0 0; tail_range=0.2 0.9; mess=0.4\n"
    "cables: count=2; radius_range=0.006 0.009; turns=3.4; wander=0.8; hang=0.1; loop_length=0.7; slack_range=0.2 "
    "0.8; grip_range=0 0.5; tail_range=0.3 1.2; seed=3; mess=0.7\n",
    "stack: base_shape=1; base_length=5; base_radius=0.1\n"
    "cables: count=3; radius_range=0.03 0.04; turns=0.9; hang=0.35; loop_length=1.3; slack_range=0.1 0.5; "
    "grip_range=0 0; tail_range=0.3 0.8\n"
    "cables: on=1; count=1; radius_range=0.004 0.005; turns=22; wander=0.15; hang=0; slot=1\n",
};

// Runs one script through the exported functions and flattens the result to all x, then all y, z
// and radius values, so two runs can be compared as plain bytes.
std::vector<float> RunPreset(const char* script, uint64_t* curves) {
  ::CableBuilder* b = Vevuvez_CableBuilder_create();
  EXPECT_NE(b, nullptr);
  // EXPECT rather than ASSERT, because this function returns a value. A failed run goes on and
  // shows the builder's log.
  EXPECT_EQ(Vevuvez_CableBuilder_run(b, script, -1, 0, 0, 1), 1) << Vevuvez_CableBuilder_log(b);
  std::vector<float> out;
  ::Curves* handle = Vevuvez_CableBuilder_strands(b);
  // The exported ::Curves and brim::Curves are different types to the compiler, and the cast
  // reaches the fields of the latter.
  const Curves* s = reinterpret_cast<const Curves*>(handle);
  *curves = 0;
  // A null handle leaves zero curves and an empty vector, which the caller's check for more than
  // one curve turns into a failure.
  if (s) {
    *curves = Curves_curve_count(s);
    const uint64_t n = s->positions.count;
    out.insert(out.end(), s->positions.x.data, s->positions.x.data + n);
    out.insert(out.end(), s->positions.y.data, s->positions.y.data + n);
    out.insert(out.end(), s->positions.z.data, s->positions.z.data + n);
    out.insert(out.end(), s->radius.data, s->radius.data + s->radius.count);
  }
  // The values were copied into `out` above, so nothing returned points into the released strands.
  if (handle) Vevuvez_release_curves(handle);
  Vevuvez_release_cable_builder(b);
  return out;
}

TEST(CableAlongDriver, WorkerCountLeavesThePresetLinesBytesAlone) {
  for (const char* script : kPresets) {
    uint64_t serial_curves = 0, pooled_curves = 0;
    // The call hands back the earlier setting, which is restored before the second run so that run
    // uses the process's usual workers.
    const int32_t was = Parallel_set_serial(1);
    const std::vector<float> serial = RunPreset(script, &serial_curves);
    Parallel_set_serial(was);
    const std::vector<float> pooled = RunPreset(script, &pooled_curves);
    EXPECT_GT(serial_curves, 1u);
    EXPECT_EQ(serial_curves, pooled_curves);
    // Equal sizes come first, or memcmp could read past the shorter vector.
    ASSERT_EQ(serial.size(), pooled.size());
    // Compares bits, not values: 0.0 against -0.0 would fail, while identical NaNs would pass. The
    // loop below therefore checks that the values are finite.
    EXPECT_EQ(memcmp(serial.data(), pooled.data(), serial.size() * sizeof(float)), 0);
    for (float v : serial) ASSERT_TRUE(std::isfinite(v));
  }
}

}  // namespace
}  // namespace brim
