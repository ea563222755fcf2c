// The exports' option conversion, followed into what the driver reads, and
// the handle's hash after an in-place bevel.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "api/shapeforge.h"
#include "geometry/handle/geometry_handle.h"
#include "geometry/hash/geometry_hash.h"
#include "meshops/bevel/bevel.h"
#include "support/mesh_fixtures.h"

namespace brim {
namespace {

// What one dispatch handed the driver, and what the driver made of it.
struct Seen {
  // Counts each dispatch, while the other fields keep what the first one showed. A second dispatch
  // cannot hide the first, and the test still sees that it happened.
  int calls = 0;
  int32_t first_mode = 99;
  BevelOptions options{};
  bool accepted = false;
  uint32_t segments = 0;
  // The -1 start values here and in miter are overwritten as soon as a run is recorded, whether or
  // not the setup accepts the options.
  float exponent = -1.0f;
  int32_t miter = -1;
};
// The hooks are plain functions with no context argument, so the recorder finds the running test's
// record through this pointer. It must be set before an export can dispatch, since recording_run
// reads it unchecked.
Seen* g_seen = nullptr;

int32_t recording_run(Geometry* g, const IntArray* e, const BevelOptions* o, const Vector2Array* p, BevelOutput*,
                      int32_t mode, double, double*, uint8_t*) {
  // The count goes up on each call, but the body runs for the first one alone.
  if (g_seen->calls++ == 0) {
    g_seen->first_mode = mode;
    g_seen->options = *o;
    BevelState s{};
    // Runs the real setup on a zeroed state, so the table can check the values the driver derives
    // as well as the converted options. The state is freed on refusal too.
    g_seen->accepted = BevelDriver_setup(&s, g, o, e, p);
    g_seen->segments = s.segments;
    g_seen->exponent = s.profile_exponent;
    g_seen->miter = s.miter;
    BevelState_free(&s);
  }
  return kBevelFinished;
}

int32_t no_carve2(Geometry*, const IntArray*, const BevelOptions*, const Vector2Array*, BevelOutput*) { return 0; }
int32_t no_repair(Geometry*, const IntArray*, const BevelOptions*, IntArray*, FloatArray*, Geometry*) { return 0; }
void no_export(Geometry*, const IntArray*, const BevelOptions*) {}

class BevelEntry : public ::testing::Test {
 protected:
  void SetUp() override {
    const BevelDispatchHooks fakes{recording_run, no_carve2, no_repair, no_export};
    BevelDispatch_set_hooks_for_test(&fakes);
    Geometry_init(&built);
    test::Mesh_unit_cube(&built);
    handle = CApi_wrap_geometry(&built);
    ASSERT_NE(handle, nullptr);
    edges = Vevuvez_IntArray_from_size(4);
  }
  void TearDown() override {
    // The hooks outlive a test, so they are reset here. g_seen is cleared because the Seen it
    // pointed to was local to the test body.
    BevelDispatch_set_hooks_for_test(nullptr);
    Vevuvez_release_int_array(edges);
    GeometryHandle_release(handle);
    g_seen = nullptr;
  }
  Geometry built;
  GeometryHandle* handle = nullptr;
  ::IntArray* edges = nullptr;
  ::Geometry* api() { return reinterpret_cast<::Geometry*>(handle); }
};

TEST_F(BevelEntry, OptionConversionAsTheDriverReadsIt) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    const char* name;
    // False passes a null options pointer; the row's empty input record is then unused.
    bool given;
    BevelEdgesOptions in;
    // The converted record.
    float width;
    // The converted count and the driver's count are separate columns because the upper limit acts
    // late: 200 passes through conversion unchanged and becomes 128 in the setup, while 0 is
    // already 1 after conversion.
    uint32_t segments;
    float profile;  // NaN: passes on as NaN
    // Boundary and clamp become 0 or 1, so 7 and -2 both read 1. Miter is held to 0 through 3: -5
    // gives 0 and 9 gives 3. Carve is 1 for null options alone.
    int32_t boundary, clamp, miter, carve;
    // The driver's reading.
    int32_t first_mode;
    // A negative or NaN width converts to 0, which the setup refuses. The last two columns of such
    // rows are fillers that are not compared.
    bool accepted;
    uint32_t driver_segments;
    // The exponent grows with the profile: 0 gives 0, 0.25 gives 1, 0.5 gives 2 and 1 gives 10000.
    // A NaN profile survives conversion and the setup reads it as 0.5 would be, giving 2.
    float exponent;
  } cases[] = {
      {"null options", false, {}, 0.02f, 1, 0.5f, 1, 1, 3, 1, kBevelModeProbe, true, 1, 2.0f},
      {"segments 0", true, {0.1f, 0, 0.5f, 0, 0, 3}, 0.1f, 1, 0.5f, 0, 0, 3, 0, kBevelModeUncarved, true, 1, 2.0f},
      {"segments 200", true, {0.1f, 200, 0.25f, 7, -2, 1}, 0.1f, 200, 0.25f, 1, 1, 1, 0, 0, true, 128, 1.0f},
      {"miter -5", true, {0.1f, 2, 0.5f, 1, 1, -5}, 0.1f, 2, 0.5f, 1, 1, 0, 0, 0, true, 2, 2.0f},
      {"miter 9", true, {0.1f, 2, 0.5f, 1, 1, 9}, 0.1f, 2, 0.5f, 1, 1, 3, 0, 0, true, 2, 2.0f},
      {"negative width", true, {-0.1f, 1, 0.5f, 1, 1, 3}, 0.0f, 1, 0.5f, 1, 1, 3, 0, 0, false, 0, -1.0f},
      {"NaN width", true, {nan, 1, 0.5f, 1, 1, 3}, 0.0f, 1, 0.5f, 1, 1, 3, 0, 0, false, 0, -1.0f},
      {"NaN profile", true, {0.1f, 1, nan, 1, 1, 3}, 0.1f, 1, nan, 1, 1, 3, 0, 0, true, 1, 2.0f},
      {"profile above 1", true, {0.1f, 1, 3.0f, 1, 1, 3}, 0.1f, 1, 1.0f, 1, 1, 3, 0, 0, true, 1, 10000.0f},
      {"profile below 0", true, {0.1f, 1, -3.0f, 1, 1, 3}, 0.1f, 1, 0.0f, 1, 1, 3, 0, 0, true, 1, 0.0f},
  };
  for (const auto& c : cases) {
    // Each row goes through both exports, the second with a null profile, so the two conversions
    // cannot drift apart.
    for (int profiled = 0; profiled < 2; ++profiled) {
      Seen seen;
      g_seen = &seen;
      const BevelEdgesOptions* o = c.given ? &c.in : nullptr;
      const int32_t r = profiled ? Vevuvez_Geometry_bevel_edges_profile(api(), edges, o, nullptr)
                                 : Vevuvez_Geometry_bevel_edges(api(), edges, o);
      EXPECT_EQ(r, 1) << c.name;
      // Stops here if nothing was dispatched, since the checks below would compare start values.
      // It also shows that a finished first run is not followed by another, even when that run was
      // the probe.
      ASSERT_EQ(seen.calls, 1) << c.name;
      EXPECT_EQ(seen.first_mode, c.first_mode) << c.name;
      const BevelOptions& got = seen.options;
      EXPECT_EQ(got.width, c.width) << c.name;
      EXPECT_EQ(got.segments, c.segments) << c.name;
      // NaN is unequal to itself, so EXPECT_EQ would fail on the right answer.
      if (std::isnan(c.profile)) {
        EXPECT_TRUE(std::isnan(got.profile)) << c.name;
      } else {
        EXPECT_EQ(got.profile, c.profile) << c.name;
      }
      EXPECT_EQ(got.boundary, c.boundary) << c.name;
      EXPECT_EQ(got.clamp, c.clamp) << c.name;
      EXPECT_EQ(got.miter, c.miter) << c.name;
      EXPECT_EQ(got.carve, c.carve) << c.name;
      // Options without a column in the table stay zero for a given record, while null options
      // bring nonzero defaults for some of them.
      if (c.given) {
        EXPECT_EQ(got.edge_weights, nullptr);
        EXPECT_EQ(got.outer, 0);
        EXPECT_EQ(got.inner, 0);
        EXPECT_EQ(got.spread, 0.0f);
        EXPECT_EQ(got.crease_angle, 0.0f);
      } else {
        EXPECT_EQ(got.outer, 2);
        EXPECT_EQ(got.spread, 0.25f);
        EXPECT_EQ(got.crease_angle, 30.0f);
      }
      EXPECT_EQ(seen.accepted, c.accepted) << c.name;
      if (c.accepted) {
        EXPECT_EQ(seen.segments, c.driver_segments) << c.name;
        EXPECT_EQ(seen.exponent, c.exponent) << c.name;
      }
    }
  }
  // Null mesh or edge array: 0 and no dispatch.
  Seen seen;
  // The loop's records are out of scope by now; without a live one, an unexpected dispatch would
  // write through a dangling pointer.
  g_seen = &seen;
  EXPECT_EQ(Vevuvez_Geometry_bevel_edges(nullptr, edges, nullptr), 0);
  EXPECT_EQ(Vevuvez_Geometry_bevel_edges(api(), nullptr, nullptr), 0);
  EXPECT_EQ(Vevuvez_Geometry_bevel_edges_profile(nullptr, edges, nullptr, nullptr), 0);
  EXPECT_EQ(Vevuvez_Geometry_bevel_edges_profile(api(), nullptr, nullptr, nullptr), 0);
  EXPECT_EQ(seen.calls, 0);
}

// A driver that changes the mesh: the handle must not keep the old hash.
int32_t moving_run(Geometry* g, const IntArray*, const BevelOptions*, const Vector2Array*, BevelOutput*, int32_t,
                   double, double*, uint8_t*) {
  // Moves a point without invalidating anything, so a fresh hash afterwards has to come from the
  // export's own handling.
  g->positions.x.data[0] += 0.5f;
  return kBevelFinished;
}

TEST_F(BevelEntry, HashIsFreshAfterABevel) {
  const BevelDispatchHooks moving{moving_run, no_carve2, no_repair, no_export};
  // Replaces the recorder from SetUp, which would dereference the null g_seen in this test.
  BevelDispatch_set_hooks_for_test(&moving);
  // Asking for the hash before the bevel gives the handle a chance to hold an old value; without
  // this call a stale hash could go unnoticed.
  const uint64_t before = GeometryHandle_hash(handle);
  const BevelEdgesOptions o{0.1f, 1, 0.5f, 1, 1, 3};
  EXPECT_EQ(Vevuvez_Geometry_bevel_edges(api(), edges, &o), 1);
  // The handle's answer is compared with a hash computed directly from the geometry, and then with
  // the earlier one, so two equally stale values cannot pass.
  EXPECT_EQ(GeometryHandle_hash(handle), Geometry_hash(&handle->geometry));
  EXPECT_NE(GeometryHandle_hash(handle), before);
  const uint64_t mid = GeometryHandle_hash(handle);
  // The second export, here with null options, needs its own check. The point moves another 0.5,
  // so the hash must differ from mid as well.
  EXPECT_EQ(Vevuvez_Geometry_bevel_edges_profile(api(), edges, nullptr, nullptr), 1);
  EXPECT_EQ(GeometryHandle_hash(handle), Geometry_hash(&handle->geometry));
  EXPECT_NE(GeometryHandle_hash(handle), mid);
}

}  // namespace
}  // namespace brim
