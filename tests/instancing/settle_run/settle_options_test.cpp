// The options of the settling on supports (defaults, clamps, non-finite
// values) and the export's frame: what fails, what does nothing, what is
// left untouched, and the one hull per shared geometry.
#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <cstring>
#include <functional>
#include <limits>
#include <vector>

#include "api/shapeforge.h"
#include "instancing/frame/instancing_frame.h"
#include "instancing/settle_bodies/settle_bodies.h"
#include "instancing/settle_run/settle_run.h"
#include "instancing/settle_run/run_scene.h"
#include "support/mesh_fixtures.h"

namespace brim {
namespace {

using test::Mesh;
using test::RunScene;

// Starts from the library's own initialiser, so a test that edits one field knows the others hold
// values that resolve to a run.
StackOnSupportsOptions Defaults() {
  StackOnSupportsOptions o;
  StackOnSupportsOptions_init(&o);
  return o;
}

// Nine floats come first, then two 4-byte integers: up fills bytes 0 to 11, the six scalars from
// max_shift to gap start at 12, 16, 20, 24, 28 and 32, and the integers at 36 and 40 bring the
// size to 44. A reordered, widened or inserted field shifts one of these numbers.
TEST(StackOnSupportsOptions, RecordMatchesTheExportedLayout) {
  static_assert(sizeof(::StackOnSupportsOptions) == 44);
  EXPECT_EQ(offsetof(::StackOnSupportsOptions, max_shift), 12u);
  EXPECT_EQ(offsetof(::StackOnSupportsOptions, gap), 32u);
  EXPECT_EQ(offsetof(::StackOnSupportsOptions, max_attempts), 36u);
  EXPECT_EQ(offsetof(::StackOnSupportsOptions, seed), 40u);
}

// A null record is a valid request, so it resolves to a run and not to a no-op or a failure. The
// floats are compared exactly: a default that is only close would fail.
TEST(StackOnSupportsOptions, NullMeansTheDefaults) {
  StackOnSupportsOptions got;
  ASSERT_EQ(StackOnSupportsOptions_resolve(nullptr, &got), kStackOptionsRun);
  EXPECT_EQ(got.up[0], 0.0f);
  EXPECT_EQ(got.up[1], 1.0f);
  EXPECT_EQ(got.up[2], 0.0f);
  EXPECT_EQ(got.max_shift, 2.0f);
  EXPECT_EQ(got.max_lift, 5.0f);
  EXPECT_EQ(got.max_slope_deg, 35.0f);
  EXPECT_EQ(got.min_contact_ratio, 0.35f);
  EXPECT_EQ(got.stability_margin, 0.015f);
  EXPECT_EQ(got.gap, 0.001f);
  EXPECT_EQ(got.max_attempts, 64);
  EXPECT_EQ(got.seed, 1337);
}

// One row of the clamp table: edit changes a default record before it is resolved, check looks at
// the resolved copy.
struct ClampCase {
  const char* name;
  std::function<void(StackOnSupportsOptions&)> edit;
  std::function<void(const StackOnSupportsOptions&)> check;
};

TEST(StackOnSupportsOptions, ClampsEveryField) {
  // Finite values out of range are pulled to the nearest limit and still give a run; only
  // non-finite ones are refused. The rows pin attempts to 8..128, slope to 0..60, contact to
  // 0.01..1 and margin to 0..0.25, while shift and gap are tested at their lower limit of 0.
  const ClampCase cases[] = {
      {"attempts 3 -> 8", [](auto& o) { o.max_attempts = 3; }, [](auto& o) { EXPECT_EQ(o.max_attempts, 8); }},
      {"attempts 500 -> 128", [](auto& o) { o.max_attempts = 500; }, [](auto& o) { EXPECT_EQ(o.max_attempts, 128); }},
      {"attempts 100 stays", [](auto& o) { o.max_attempts = 100; }, [](auto& o) { EXPECT_EQ(o.max_attempts, 100); }},
      {"slope 90 -> 60", [](auto& o) { o.max_slope_deg = 90; }, [](auto& o) { EXPECT_EQ(o.max_slope_deg, 60.0f); }},
      {"slope -5 -> 0", [](auto& o) { o.max_slope_deg = -5; }, [](auto& o) { EXPECT_EQ(o.max_slope_deg, 0.0f); }},
      {"contact 0 -> 0.01", [](auto& o) { o.min_contact_ratio = 0; },
       [](auto& o) { EXPECT_EQ(o.min_contact_ratio, 0.01f); }},
      {"contact 2 -> 1", [](auto& o) { o.min_contact_ratio = 2; }, [](auto& o) { EXPECT_EQ(o.min_contact_ratio, 1.0f); }},
      {"margin 1 -> 0.25", [](auto& o) { o.stability_margin = 1; },
       [](auto& o) { EXPECT_EQ(o.stability_margin, 0.25f); }},
      {"margin -1 -> 0", [](auto& o) { o.stability_margin = -1; }, [](auto& o) { EXPECT_EQ(o.stability_margin, 0.0f); }},
      {"shift -1 -> 0", [](auto& o) { o.max_shift = -1; }, [](auto& o) { EXPECT_EQ(o.max_shift, 0.0f); }},
      {"gap -1 -> 0", [](auto& o) { o.gap = -1; }, [](auto& o) { EXPECT_EQ(o.gap, 0.0f); }},
      {"seed is not clamped", [](auto& o) { o.seed = -7; }, [](auto& o) { EXPECT_EQ(o.seed, -7); }},
      {"zero up -> +Y", [](auto& o) { o.up[0] = o.up[1] = o.up[2] = 0; },
       [](auto& o) {
         // A zero vector has no direction to normalise, so it falls back to +Y instead of dividing
         // by a zero length.
         EXPECT_EQ(o.up[0], 0.0f);
         EXPECT_EQ(o.up[1], 1.0f);
         EXPECT_EQ(o.up[2], 0.0f);
       }},
      {"up normalised", [](auto& o) { o.up[0] = 0, o.up[1] = 0, o.up[2] = -4; },
       [](auto& o) {
         // (0, 0, -4) has length 4 and becomes (0, 0, -1): the length is dropped, the sign is
         // kept.
         EXPECT_EQ(o.up[0], 0.0f);
         EXPECT_EQ(o.up[2], -1.0f);
       }},
  };
  for (const ClampCase& c : cases) {
    SCOPED_TRACE(c.name);
    StackOnSupportsOptions o = Defaults(), got;
    c.edit(o);
    // The assertion ends the test on any other result, so check never reads a record that resolve
    // did not fill.
    ASSERT_EQ(StackOnSupportsOptions_resolve(&o, &got), kStackOptionsRun);
    c.check(got);
  }
}

TEST(StackOnSupportsOptions, AnyNonFiniteFloatIsInvalid) {
  const float bad[] = {std::numeric_limits<float>::infinity(), -std::numeric_limits<float>::infinity(),
                       std::numeric_limits<float>::quiet_NaN()};
  // Indices 0 to 8 cover the float part of the record: 0 to 2 are up, 3 is max_shift and 8 is gap,
  // at byte 8 * 4 = 32. Index 9 would be max_attempts, an integer, so a float added to the record
  // needs a new limit here.
  for (int field = 0; field < 9; ++field)
    for (float v : bad) {
      SCOPED_TRACE(testing::Message() << "float " << field << " = " << v);
      StackOnSupportsOptions o = Defaults();
      reinterpret_cast<float*>(&o)[field] = v;
      // The output may be null here, because an invalid record produces nothing to write.
      EXPECT_EQ(StackOnSupportsOptions_resolve(&o, nullptr), kStackOptionsInvalid);
    }
}

TEST(StackOnSupportsOptions, NoLiftMeansNothingToDo) {
  // Negative zero compares equal to zero, so it must count as no lift just like 0 and -3.
  for (float lift : {0.0f, -0.0f, -3.0f}) {
    StackOnSupportsOptions o = Defaults(), got = Defaults();
    // 99 differs from the default seed 1337, so even a write of plain defaults into got would
    // show.
    got.seed = 99;
    o.max_lift = lift;
    EXPECT_EQ(StackOnSupportsOptions_resolve(&o, &got), kStackOptionsNoop);
    EXPECT_EQ(got.seed, 99) << "out is written only for a run";
  }
}

// Everything an export may change besides the cached hash.
struct Snapshot {
  std::vector<float> values;
  std::vector<int> bits;
  uint64_t revisions[4];
  explicit Snapshot(const Instancing* s) {
    const uint64_t n = s->points.count;
    for (const VectorArray* a : {&s->points.positions, &s->points.rotations, &s->points.scales})
      for (uint64_t i = 0; i < n; ++i) {
        const Vec3 v = VectorArray_get(a, i);
        values.insert(values.end(), {v.x, v.y, v.z});
      }
    for (uint64_t i = 0; i < n; ++i) bits.push_back(BitArray_get(&s->points.enabled, i));
    revisions[0] = s->points.positions_revision;
    revisions[1] = s->points.mask_revision;
    revisions[2] = s->points.orientation_revision;
    revisions[3] = s->objects_revision;
  }
  // Floats are compared by value, so 0 and -0 count as equal and a NaN would make a snapshot
  // differ even from itself. The revisions are plain 64-bit integers without padding, which lets
  // memcmp compare them.
  bool operator==(const Snapshot& o) const {
    return values == o.values && bits == o.bits && std::memcmp(revisions, o.revisions, sizeof(revisions)) == 0;
  }
};

// A live handle holding two overlapping cubes over one cube geometry.
struct Handle {
  ::Instancing* h = Vevuvez_Instancing_create();
  Mesh cube;
  Handle() {
    test::Mesh_run_cube(cube.get());
    Instancing* s = record();
    const ObjectPair pair{test::FakeId(1), cube.get()};
    Instancing_set_object_table(s, &pair, 1);
    Instancing_resize(s, 2);
    // The cube spans -0.5 to 0.5, so a shift of 0.5 makes this one span 0 to 1 along x. A real run
    // would have something to resolve here, which gives the unchanged snapshots their meaning.
    VectorArray_set(&s->points.positions, 1, Vec3{0.5f, 0, 0});
    s->source_index.data[0] = s->source_index.data[1] = 0;
  }
  // The body of the destructor runs before the members are destroyed, so the set is released while
  // the cube its object table refers to still exists.
  ~Handle() { Vevuvez_release_instancing(h); }
  // Reaches behind the public handle to the internal record, so tests can set up and inspect state
  // without going through the exports.
  Instancing* record() { return &reinterpret_cast<InstancingHandle*>(h)->record; }
  uint8_t& hash_valid() { return reinterpret_cast<InstancingHandle*>(h)->hash_valid; }
};

TEST(StackOnSupportsExport, NullHandleFails) {
  EXPECT_EQ(Vevuvez_Instancing_stack_on_supports(nullptr, nullptr, nullptr), 0);
}

TEST(StackOnSupportsExport, RefusalsAndNoOpsChangeOnlyTheCachedHash) {
  ::StackOnSupportsOptions lift0{{0, 1, 0}, 2, 0, 35, 0.35f, 0.015f, 0.001f, 64, 1337};
  ::StackOnSupportsOptions inf_gap{{0, 1, 0}, 2, 5, 35, 0.35f, 0.015f, std::numeric_limits<float>::infinity(), 64, 1337};
  // The set holds two instances, so 2 is the first index past the end. As a 32-bit unsigned number
  // -1 is 4294967295, far past it.
  const int32_t at_count[] = {2}, far[] = {-1};
  struct Case {
    const char* name;
    const ::StackOnSupportsOptions* options;
    std::vector<int32_t> selection;
    // Tells a null selection from an empty one, which the vector alone cannot: null sets no
    // restriction, while empty selects nothing and succeeds without work.
    bool with_selection;
    int32_t expect;
  } cases[] = {
      {"index equal to the count", nullptr, {at_count[0]}, true, 0},
      {"index read as unsigned", nullptr, {far[0]}, true, 0},
      {"infinite gap", &inf_gap, {}, false, 0},
      {"empty selection", nullptr, {}, true, 1},
      {"max_lift 0", &lift0, {}, false, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Handle live;
    // Fills the cached hash first; otherwise a zero flag after the call would not prove that the
    // call cleared it.
    Vevuvez_Instancing_hash(live.h);
    ASSERT_EQ(live.hash_valid(), 1);
    const Snapshot before(live.record());
    ::IntArray* sel = nullptr;
    if (c.with_selection)
      sel = c.selection.empty() ? Vevuvez_IntArray_from_size(0)
                                : Vevuvez_IntArray_from_buffer(c.selection.data(), c.selection.size());
    // Without this check a failed allocation would pass null and quietly turn the empty selection
    // into a run over the whole set.
    ASSERT_EQ(c.with_selection, sel != nullptr);
    EXPECT_EQ(Vevuvez_Instancing_stack_on_supports(live.h, c.options, sel), c.expect);
    // The cached hash is dropped on refusals and no-ops too, not only after a change.
    EXPECT_EQ(live.hash_valid(), 0);
    EXPECT_TRUE(Snapshot(live.record()) == before);
    Vevuvez_release_int_array(sel);
  }
}

TEST(StackOnSupportsExport, EmptySetSucceeds) {
  ::Instancing* h = Vevuvez_Instancing_create();
  // No instances means nothing to settle, which is success; only the missing handle above is a
  // failure.
  EXPECT_EQ(Vevuvez_Instancing_stack_on_supports(h, nullptr, nullptr), 1);
  Vevuvez_release_instancing(h);
}

TEST(StackOnSupportsExport, InvalidSetFails) {
  Handle live;
  // The table has one entry, so 0 is the only index that names an object.
  live.record()->source_index.data[1] = 5;  // past the object table
  const Snapshot before(live.record());
  EXPECT_EQ(Vevuvez_Instancing_stack_on_supports(live.h, nullptr, nullptr), 0);
  EXPECT_TRUE(Snapshot(live.record()) == before);
}

// The hull table of a run: entries sharing a geometry share the first
// entry's slot and are built once, failed hulls included.
TEST(StackSolvePrepareHulls, OneHullPerDistinctGeometry) {
  Mesh cube, flat, other;
  test::Mesh_run_cube(cube.get());
  test::Mesh_set(flat.get(), {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {{0, 1, 2}});  // no hull: fewer than 4 points
  test::Mesh_set(other.get(), test::PolyMesh_cube(0.0f, 2.0f));
  RunScene scene;
  scene.add_object(cube.get());
  scene.add_object(cube.get());
  scene.add_object(nullptr);
  scene.add_object(flat.get());
  scene.add_object(flat.get());
  scene.add_object(other.get());
  // Repeats the cube after other geometries, so comparing an entry with just its predecessor would
  // not be enough to find the shared slot.
  scene.add_object(cube.get());

  StackSolve ctx;
  std::memset(&ctx, 0, sizeof(ctx));
  ctx.instancing = scene.get();
  ctx.hull_slots = scene.objects.size();
  std::vector<StackHull> hulls(ctx.hull_slots);
  std::memset(hulls.data(), 0, hulls.size() * sizeof(StackHull));
  // The filler 12345 is neither a slot in use nor an expected result, so an entry that is never
  // written shows up.
  std::vector<uint32_t> of(ctx.hull_slots, 12345);
  ctx.hulls = hulls.data();
  ctx.hull_of_object = of.data();
  StackSolve_prepare_hulls(&ctx);

  // Entries 0, 1 and 6 share the cube and point to slot 0; entry 2 has no geometry; 3 and 4 share
  // the flat triangle, whose failure is passed on; entry 5 is the first with its geometry and
  // keeps its own slot, so slots are not packed.
  EXPECT_EQ(of, (std::vector<uint32_t>{0, 0, kStackNoHull, kStackNoHull, kStackNoHull, 5, 0}));
  EXPECT_EQ(hulls[0].vertex_count, 8);
  EXPECT_EQ(hulls[5].vertex_count, 8);
  // Slots of later entries stay untouched: no second build.
  for (int j : {1, 2, 4, 6}) EXPECT_EQ(hulls[j].vertex_count, 0) << j;
}

}  // namespace
}  // namespace brim
