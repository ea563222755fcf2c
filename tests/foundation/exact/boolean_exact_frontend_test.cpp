// The boolean front end and the exact run: statuses and messages through
// Boolean_evaluate, the operand checks, which shortcuts skip the kernel,
// the solidity test, and the exact run's modes over two and three operands.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>

#include "foundation/exact/boolean_fixtures.h"
#include "foundation/geometry/boolean/exact/gbx_records.h"
#include "geometry/measure/geometry_measure.h"
#include "runtime/heap/heap.h"
#include "runtime/parallel/parallel.h"
#include "support/temp_path.h"

namespace gbx::test {
namespace {

using brim::test::Mesh;
using brim::test::Mesh_set;

constexpr float kInf = std::numeric_limits<float>::infinity();

// A null message reads as the empty string, so a row that expects no message can be compared as a
// std::string. The check cannot tell null from "", so the allocation test looks at the pointer
// itself.
std::string Message(const brim::BooleanResult& r) { return r.message ? r.message : ""; }

// ------------------------------------------------------------- statuses

struct StatusCase {
  // Becomes the suffix of the test's name, so it must be unique in the table and hold only
  // letters, digits or underscores.
  const char* name;
  // Receives a freshly constructed mesh; leaving it untouched is how a row asks for an empty
  // operand.
  std::function<void(brim::Geometry*)> make_b;  // a is the unit cube
  // 0 is union, 1 is a minus b, 2 is intersection; the rows with 3 and -1 sit just outside that
  // range on either side.
  int32_t operation;
  int32_t status;
  // Null where no message is expected.
  const char* message;
};

// The malformed rows use a lone triangle, which is open as well, yet they expect the general
// operand message and not the one about open operands. The two bad-operation rows pair the cube
// with a sound box, so only the operation can be the cause.
const StatusCase kStatusCases[] = {
    {"TwoCornerFace", [](brim::Geometry* g) { Mesh_set(g, {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {{0, 1}}); }, 0, 1,
     "invalid boolean operand or operation"},
    {"OffsetsNotStartingAtZero",
     [](brim::Geometry* g) {
       // Mesh_set lays out valid offsets, here 0 and 3, so the bad first offset has to be written
       // over them afterwards.
       Mesh_set(g, {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {{0, 1, 2}});
       g->face_offsets.data[0] = 1;
     },
     0, 1, "invalid boolean operand or operation"},
    {"CornerEqualToPointCount", [](brim::Geometry* g) { Mesh_set(g, {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {{0, 1, 3}}); },
     0, 1, "invalid boolean operand or operation"},
    {"InfiniteCoordinate", [](brim::Geometry* g) { Mesh_set(g, {{0, 0, 0}, {1, 0, 0}, {0, kInf, 0}}, {{0, 1, 2}}); },
     0, 1, "invalid boolean operand or operation"},
    {"NaNCoordinate",
     [](brim::Geometry* g) {
       // NaN needs its own row beside infinity: ordered comparisons with it are false, so a plain
       // range test that stops infinity can let it through.
       Mesh_set(g, {{0, 0, 0}, {1, 0, 0}, {0, std::nanf(""), 0}}, {{0, 1, 2}});
     },
     0, 1, "invalid boolean operand or operation"},
    {"OperationThree", [](brim::Geometry* g) { Mesh_set(g, Box({2, 2, 2}, {3, 3, 3})); }, 3, 1,
     "invalid boolean operand or operation"},
    {"OperationMinusOne", [](brim::Geometry* g) { Mesh_set(g, Box({2, 2, 2}, {3, 3, 3})); }, -1, 1,
     "invalid boolean operand or operation"},
    {"EmptyOperand", [](brim::Geometry*) {}, 0, 0, nullptr},
    {"Overlapping", [](brim::Geometry* g) { Mesh_set(g, Box({0.5f, 0.5f, 0.5f}, {2, 2, 2})); }, 2, 0, nullptr},
};

// gtest registers the parameterised cases under the instantiation prefix, as
// Cases/BooleanExactStatus, which keeps them apart from the plain TESTs below that share the suite
// name. A filter has to allow for both forms.
class BooleanExactStatus : public ::testing::TestWithParam<StatusCase> {};

TEST_P(BooleanExactStatus, StatusAndMessage) {
  const StatusCase& c = GetParam();
  Mesh a, b;
  brim::test::Mesh_unit_cube(a.get());
  c.make_b(b.get());
  Evaluated e(a.get(), b.get(), c.operation);
  EXPECT_EQ(e.r.status, c.status);
  EXPECT_EQ(Message(e.r), c.message ? c.message : "");
  // A failed run must hand back an empty result: no points, no faces and no flags, so a caller
  // never sees partial output.
  if (c.status != 0) {
    EXPECT_EQ(brim::Geometry_point_count(e.g()), 0u);
    EXPECT_EQ(brim::Geometry_face_count(e.g()), 0u);
    EXPECT_EQ(e.r.face_flags.count, 0u);
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, BooleanExactStatus, ::testing::ValuesIn(kStatusCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(BooleanExactStatus, NullOperandsAreInvalid) {
  Mesh a;
  brim::test::Mesh_unit_cube(a.get());
  Evaluated e(a.get(), nullptr, 0);
  EXPECT_EQ(e.r.status, 1);
  EXPECT_EQ(Message(e.r), "invalid boolean operand or operation");
}

TEST(BooleanExactStatus, CancelledAtEntry) {
  Mesh a, b;
  brim::test::Mesh_unit_cube(a.get());
  Mesh_set(b.get(), Box({0.5f, 0.5f, 0.5f}, {2, 2, 2}));
  std::atomic<uint32_t> flag{1};
  // The flag is already 1 before the call, so the run finds the cancellation at its start. The
  // setter returns the previous flag for restoring.
  const auto* was = brim::Parallel_set_cancel_flag(&flag);
  Evaluated e(a.get(), b.get(), 0);
  // The installed pointer refers to a local variable, so the old one must go back before this
  // scope ends, or later runs in the process would read a dead object.
  brim::Parallel_set_cancel_flag(was);
  EXPECT_EQ(e.r.status, 6);
  EXPECT_EQ(Message(e.r), "operation cancelled");
  EXPECT_EQ(brim::Geometry_face_count(e.g()), 0u);
}

TEST(BooleanExactStatus, OpenOperandWithoutRepair) {
  Mesh a, b;
  brim::test::Mesh_unit_cube(a.get());
  PolyMesh open = Box({0.5f, 0.5f, 0.5f}, {2, 2, 2});
  // Dropping one of the box's six quads leaves a hole bounded by four open edges.
  open.faces.pop_back();
  Mesh_set(b.get(), open);
  brim::BooleanOptions o = DefaultOptions();
  o.repair_open_inputs = 0;
  Evaluated e(a.get(), b.get(), 0, &o);
  EXPECT_EQ(e.r.status, 1);
  EXPECT_EQ(Message(e.r), "open operand and repair_open_inputs is disabled");
  // With repair the hole is filled and the union is closed.
  Evaluated repaired(a.get(), b.get(), 0);
  EXPECT_EQ(repaired.r.status, 0);
  EXPECT_EQ(CountEdges(repaired.g()).open, 0);
  EXPECT_NEAR(MeshVolume(repaired.g()), 1 + 3.375 - 0.125, 1e-5);
}

// The run's arrays come from the engine heap: refusing each of its
// allocations in turn ends in a failed status with nothing emitted, or,
// where the run can do without the block, in the right result.
TEST(BooleanExactStatus, ARefusedAllocationFailsTheRunCleanly) {
  Mesh a, b;
  brim::test::Mesh_unit_cube(a.get());
  Mesh_set(b.get(), Box({0.5f, 0.5f, 0.5f}, {2, 2, 2}));
  // Running serially keeps the order of allocations the same from pass to pass, so counting n
  // upwards visits each of them in turn.
  const int32_t was = brim::Parallel_set_serial(1);
  int failed = 0;
  // There is no upper bound here: the loop ends at the first n larger than the number of
  // allocations a run makes, when the refusal is still pending after the run.
  for (uint64_t n = 1;; ++n) {
    brim::Heap_fail_nth(n);
    Evaluated e(a.get(), b.get(), 0);
    // Has to be read before the next line disarms the refusal, which would lose the answer.
    const bool fired = brim::Heap_fail_pending() == 0;
    brim::Heap_fail_nth(0);
    // Success covers both a run that coped with the refusal and the last pass, where none fired.
    // The union's volume is 1 + 1.5^3 - 0.5^3 = 4.25 in either case.
    if (e.r.status == 0) {
      EXPECT_NEAR(MeshVolume(e.g()), 1 + 3.375 - 0.125, 1e-5) << n;
    } else {
      ++failed;
      EXPECT_EQ(brim::Geometry_face_count(e.g()), 0u) << n;
      EXPECT_NE(e.r.message, nullptr) << n;
    }
    if (!fired) break;
  }
  brim::Parallel_set_serial(was);
  // Without this the test would also pass if no refusal ever made a run fail.
  EXPECT_GT(failed, 0);
}

// A sliver: B reaches 1e-4 past A's top, so the union has faces of area
// about 1e-4 along the cut.
TEST(BooleanExactStatus, MinFaceAreaRejectsTheWholeResult) {
  Mesh a, b;
  brim::test::Mesh_unit_cube(a.get());
  Mesh_set(b.get(), Box({0.25f, 0.25f, 0.5f}, {0.75f, 0.75f, 1.0001f}));
  brim::BooleanOptions o = DefaultOptions();
  // The walls of the part that sticks out measure 0.5 by 1e-4, about 5e-5, well below this limit.
  // One such face is enough to refuse the whole output.
  o.min_face_area = 1e-3f;
  Evaluated rejected(a.get(), b.get(), 0, &o);
  EXPECT_EQ(rejected.r.status, 4);
  EXPECT_EQ(Message(rejected.r), "output face below min_face_area");
  EXPECT_EQ(brim::Geometry_face_count(rejected.g()), 0u);
  // Zero and a negative limit reject nothing; 1e-12 is a real limit, but far below the 5e-5 of the
  // smallest walls.
  for (const float small : {0.0f, -1.0f, 1e-12f}) {
    o.min_face_area = small;
    Evaluated kept(a.get(), b.get(), 0, &o);
    EXPECT_EQ(kept.r.status, 0) << small;
    // More than the cube's own six faces shows that the sliver is still in the result.
    EXPECT_GT(brim::Geometry_face_count(kept.g()), 6u) << small;
  }
}

TEST(BooleanExactStatus, NullOptionsAreTheDefaults) {
  brim::BooleanOptions o;
  brim::Boolean_options_init(&o);
  EXPECT_EQ(o.recompute_normals, 1);
  EXPECT_EQ(o.repair_open_inputs, 1);
  EXPECT_EQ(o.face_provenance, 1);
  EXPECT_EQ(o.transfer_attributes, 1);
  EXPECT_EQ(o.min_face_area, 0.0f);
  EXPECT_EQ(o.tolerance, 0.0f);
  Mesh a, b;
  brim::test::Mesh_unit_cube(a.get());
  Mesh_set(b.get(), Box({0.5f, 0.5f, 0.5f}, {2, 2, 2}));
  // No options are passed, so Evaluated hands a null pointer on; the checks after it look for the
  // effects of the defaults read above.
  Evaluated e(a.get(), b.get(), 0);
  EXPECT_EQ(e.r.status, 0);
  EXPECT_EQ(e.g()->has_normals, 1u);
  // Normals are stored per corner, not per point, so their count matches the corner list.
  EXPECT_EQ(e.g()->normals.count, e.g()->corner_points.count);
  EXPECT_EQ(e.r.face_flags.count, brim::Geometry_face_count(e.g()));
}

TEST(BooleanExactStatus, SwapExchangesTheOperands) {
  Mesh a, b;
  brim::test::Mesh_unit_cube(a.get());
  Mesh_set(b.get(), Box({0.5f, 0, 0}, {2, 1, 1}));
  brim::BooleanOptions o = DefaultOptions();
  o.swap_operands = 1;
  Evaluated e(a.get(), b.get(), 1, &o);
  ASSERT_EQ(e.r.status, 0);
  // B is 1.5 long and shares 0.5 with A, which leaves 1.0. Without the swap, a minus b would have
  // volume 0.5 and end at x = 0.5, so both checks tell the two orders apart.
  EXPECT_NEAR(MeshVolume(e.g()), 1.0, 1e-6);  // b minus a
  EXPECT_NEAR(brim::Geometry_bounds(e.g()).max.x, 2.0f, 1e-6f);
}

// ------------------------------------------------------------- shortcuts

// Whether a boolean ran the kernel: every arrangement writes the dump. The
// file is named after the test and the process, since ctest runs these tests
// side by side, some of them twice.
struct DumpProbe {
  // Built from the current test's info, which gtest provides only while a test runs, so a probe
  // must be created inside a test body.
  std::string path;
  DumpProbe()
      : path(::brim::test::Temp_path("boolean_exact_probe_") +
             ::testing::UnitTest::GetInstance()->current_test_info()->name() + "_" + std::to_string(getpid()) +
             ".txt") {
    // A file left by an earlier process with the same id would otherwise count as a kernel run.
    std::remove(path.c_str());
    setenv("GBX_DUMP", path.c_str(), 1);
  }
  ~DumpProbe() {
    // The environment belongs to the whole process; left set, it would make later tests write
    // dumps too.
    unsetenv("GBX_DUMP");
    std::remove(path.c_str());
  }
  // Asking also resets: the file is deleted, so each call reports only on the booleans run since
  // the previous one. Call it once after each evaluation whose answer matters.
  bool kernel_ran() {
    FILE* f = std::fopen(path.c_str(), "r");
    if (f) std::fclose(f);
    std::remove(path.c_str());
    return f != nullptr;
  }
};

TEST(BooleanExactShortcuts, WithoutCachesOnlyAMinusAAndDisjointIntersectionsSkipTheKernel) {
  Mesh a, same, far;
  brim::test::Mesh_unit_cube(a.get());
  // Equal content in a separate mesh, which shows that a minus a is recognised by comparing the
  // data and not only the pointers.
  brim::test::Mesh_unit_cube(same.get());
  Mesh_set(far.get(), Box({3, 0, 0}, {4, 1, 1}));
  DumpProbe probe;
  struct Row {
    const brim::Geometry* b;
    int32_t op;
    bool kernel;
    double volume;
  } rows[] = {
      {a.get(), 1, false, 0.0},   {same.get(), 1, false, 0.0}, {far.get(), 2, false, 0.0},
      {a.get(), 0, true, 1.0},    {a.get(), 2, true, 1.0},     {far.get(), 0, true, 2.0},
      {far.get(), 1, true, 1.0},
  };
  for (const Row& row : rows) {
    Evaluated e(a.get(), row.b, row.op);
    EXPECT_EQ(e.r.status, 0);
    EXPECT_EQ(probe.kernel_ran(), row.kernel) << "operation " << row.op;
    EXPECT_NEAR(MeshVolume(e.g()), row.volume, 1e-6);
  }
  // A u A through the kernel: the coincident faces keep one copy, marked
  // coplanar (8) beside whole (32) and first operand (1).
  Evaluated u(a.get(), a.get(), 0);
  for (const int32_t f : u.flags()) EXPECT_EQ(f, 41);
}

TEST(BooleanExactShortcuts, ASolidityCacheLetsTheFrontEndRetainOperands) {
  Mesh a, far;
  brim::test::Mesh_unit_cube(a.get());
  Mesh_set(far.get(), Box({3, 0, 0}, {4, 1, 1}));
  // Zeroed caches start with their valid fields at 0, so the first use has to compute the answer.
  // They must outlive the calls that use the options pointing to them.
  brim::BooleanOperandCache ca{}, cb{};
  brim::BooleanOptions o = DefaultOptions();
  o.cache_a = &ca;
  o.cache_b = &cb;
  DumpProbe probe;
  Evaluated u(a.get(), a.get(), 0, &o);
  EXPECT_TRUE(probe.kernel_ran());  // the solidity test itself builds an arrangement
  EXPECT_EQ(ca.solid_valid, 1);
  EXPECT_EQ(ca.solid_value, 1);
  // 33 is 32 + 1, whole and first operand, without the coplanar 8 that the same union carries when
  // it comes out of the kernel. The operand was therefore retained, even though the solidity test
  // ran an arrangement.
  for (const int32_t f : u.flags()) EXPECT_EQ(f, 33);
  Evaluated again(a.get(), far.get(), 0, &o);
  EXPECT_TRUE(probe.kernel_ran());  // b's first solidity test
  // The result lists a's six faces first and then the six of far, where 34 is 32 + 2, with 2
  // marking the second operand.
  std::vector<int32_t> want(6, 33);
  want.insert(want.end(), 6, 34);
  EXPECT_EQ(again.flags(), want);
  Evaluated cached(a.get(), far.get(), 0, &o);
  EXPECT_FALSE(probe.kernel_ran());  // both answers come from the caches now
  EXPECT_NEAR(MeshVolume(cached.g()), 2.0, 1e-6);
  // min_face_area turns every shortcut off.
  o.min_face_area = 1e-9f;
  Evaluated exact(a.get(), far.get(), 0, &o);
  // Both caches are filled by now and the same call has just skipped the kernel, so only the area
  // limit can account for this run.
  EXPECT_TRUE(probe.kernel_ran());
}

TEST(BooleanExactShortcuts, EmptyOperandsRunTheKernel) {
  Mesh a, b;
  DumpProbe probe;
  Evaluated e(a.get(), b.get(), 0);
  EXPECT_EQ(e.r.status, 0);
  EXPECT_TRUE(probe.kernel_ran());
  // Offsets hold one entry more than there are faces, so an empty mesh still has its leading one.
  EXPECT_EQ(e.g()->face_offsets.count, 1u);
}

// ------------------------------------------------------------- operand checks

TEST(BooleanExactChecks, ClosedAndOriented) {
  Mesh g;
  struct Row {
    const char* name;
    PolyMesh m;
    int32_t want;
  };
  PolyMesh two = Box({0, 0, 0}, {1, 1, 1});
  const PolyMesh other = Box({2, 0, 0}, {3, 1, 1});
  for (auto f : other.faces) {
    // The second box's points go in after the first box's eight, so its corner indices move up by
    // 8. The loop copies each face because the source is const.
    for (uint32_t& p : f) p += 8;
    two.faces.push_back(f);
  }
  two.points.insert(two.points.end(), other.points.begin(), other.points.end());
  PolyMesh flipped = Box({0, 0, 0}, {1, 1, 1});
  // The reversed face now runs along its four edges in the same direction as its neighbours, so
  // the surface is still closed but no longer consistently oriented.
  std::reverse(flipped.faces[2].begin(), flipped.faces[2].end());
  PolyMesh flat = Box({0, 0, 0}, {1, 1, 1});
  for (Vec3& p : flat.points) p.z = 0;  // every Newell normal of a side is zero
  const Row rows[] = {{"cube", Box({0, 0, 0}, {1, 1, 1}), 1},
                      {"sphere", Ball({0, 0, 0}, 1.0), 1},
                      {"two shells", two, 0},
                      {"flipped face", flipped, 0},
                      {"zero-area face", flat, 0}};
  for (const Row& row : rows) {
    Mesh_set(g.get(), row.m);
    EXPECT_EQ(brim::Boolean_is_closed_oriented(g.get()), row.want) << row.name;
  }
  brim::BooleanOperandCache cache{};
  Mesh_set(g.get(), Box({0, 0, 0}, {1, 1, 1}));
  EXPECT_EQ(brim::Boolean_operand_closed(g.get(), &cache), 1);
  EXPECT_EQ(cache.closed_valid, 1);
  EXPECT_EQ(cache.closed_face_count, 6u);
  // A changed mesh misses the cache.
  Mesh_set(g.get(), flipped);
  // The flipped box has the same eight points and six faces as the cached one, so a cache that
  // compared counts alone would wrongly return 1 here.
  EXPECT_EQ(brim::Boolean_operand_closed(g.get(), &cache), 0);
}

TEST(BooleanExactChecks, SameContentComparesBytes) {
  Mesh a, b;
  brim::test::Mesh_unit_cube(a.get());
  brim::test::Mesh_unit_cube(b.get());
  EXPECT_EQ(brim::Boolean_same_content(a.get(), b.get()), 1);
  // The two zeros compare equal as floats and differ only in the sign bit, so a comparison by
  // value would still report the same content.
  b->positions.x.data[3] = -0.0f;  // was +0: different bytes
  EXPECT_EQ(brim::Boolean_same_content(a.get(), b.get()), 0);
}

// ------------------------------------------------------------- exact run

TEST(BooleanExactRun, IsSolid) {
  brim::BooleanOptions o = DefaultOptions();
  Mesh g;
  PolyMesh missing = Box({0, 0, 0}, {1, 1, 1});
  missing.faces.pop_back();
  // Each box is closed and outward on its own and they share no points, so edge counting finds
  // nothing wrong; only the crossing of the two surfaces makes this not solid.
  PolyMesh interpenetrating = Box({0, 0, 0}, {2, 2, 2});
  const PolyMesh second = Box({1, 1, 1}, {3, 3, 3});
  for (auto f : second.faces) {
    for (uint32_t& p : f) p += 8;
    interpenetrating.faces.push_back(f);
  }
  interpenetrating.points.insert(interpenetrating.points.end(), second.points.begin(), second.points.end());
  PolyMesh inside_out = Box({0, 0, 0}, {1, 1, 1});
  // Reversing every face keeps the edges matched but turns the enclosed volume negative, so
  // closedness alone must not decide the answer.
  for (auto& f : inside_out.faces) std::reverse(f.begin(), f.end());
  struct Row {
    const char* name;
    PolyMesh m;
    int32_t want;
  } rows[] = {{"closed cube", Box({0, 0, 0}, {1, 1, 1}), 1},
              {"sphere", TriBall({0, 0, 0}, 1.0), 1},
              {"missing face", missing, 0},
              {"interpenetrating cubes", interpenetrating, 0},
              {"inside out", inside_out, 0}};
  for (const Row& row : rows) {
    Mesh_set(g.get(), row.m);
    EXPECT_EQ(is_solid(g.get(), &o), row.want) << row.name;
  }
  // -1 reports unusable arguments and stays distinct from 0, which is a real answer of not solid.
  // Code that tests the result for truth would take -1 as solid.
  EXPECT_EQ(is_solid(nullptr, &o), -1);
  EXPECT_EQ(is_solid(g.get(), nullptr), -1);
}

// Three slots because the three-in-one mode fills three results; the other mode uses only the
// first.
struct Results3 {
  brim::BooleanResult r[3];
  Results3() {
    // Each slot is initialised up front, since the destructor frees all three, including those a
    // run left alone or refused to fill.
    for (auto& x : r) brim::Boolean_result_init(&x);
  }
  ~Results3() {
    for (auto& x : r) brim::Boolean_result_free(&x);
  }
};

TEST(BooleanExactRun, ThreeInOneAndOperandLists) {
  Mesh p, q, r;
  Mesh_set(p.get(), Box({0, 0, 0}, {2, 2, 2}));
  Mesh_set(q.get(), Box({1, 1, 1}, {3, 3, 3}));
  // R covers P and Q completely in x and y and rises above both, so subtracting it is a plain cut
  // at z = 1.5.
  Mesh_set(r.get(), Box({-1, -1, 1.5f}, {4, 4, 4}));
  const brim::BooleanOptions o = DefaultOptions();
  const brim::Geometry* two[2] = {p.get(), q.get()};
  const int32_t ops2[2] = {0, 1};
  Results3 all;
  // The fourth argument selects three-in-one: a single run yields union, difference and
  // intersection in that order. A return of 1 means success, and the volumes below are worth
  // reading only then.
  ASSERT_EQ(exact_boolean(two, ops2, 2, 1, &o, all.r), 1);
  // P and Q have volume 8 each and share the unit cube [1,2]^3, so the three results are 8 + 8 - 1
  // = 15, 8 - 1 = 7 and 1.
  EXPECT_NEAR(MeshVolume(&all.r[0].geometry), 15.0, 1e-5);
  EXPECT_NEAR(MeshVolume(&all.r[1].geometry), 7.0, 1e-5);
  EXPECT_NEAR(MeshVolume(&all.r[2].geometry), 1.0, 1e-5);

  const brim::Geometry* three[3] = {p.get(), q.get(), r.get()};
  // (P u Q) - R: below z = 1.5 only P's slab [0,2]^2 x [0,1.5] and Q's
  // [1,2]^2 x [1,1.5] outside it... P u Q below 1.5 is 4 * 1.5 + 1 * 0.5 in Q
  // beyond P (x or y above 2): Q below 1.5 is [1,3]^2 x [1,1.5] = 2, of which
  // [1,2]^2 x [1,1.5] = 0.5 lies in P.
  const int32_t union_minus[3] = {0, 0, 1};
  Results3 one;
  ASSERT_EQ(exact_boolean(three, union_minus, 3, 0, &o, one.r), 1);
  EXPECT_NEAR(MeshVolume(&one.r[0].geometry), 6.0 + 2.0 - 0.5, 1e-5);
  // Entry i says how operand i joins the result of those before it, and the first entry is 0 in
  // each list. Here P is met with Q, giving [1,2]^3, and then with R, which keeps the part above
  // 1.5.
  const int32_t all_meet[3] = {0, 2, 2};
  Results3 meet;
  ASSERT_EQ(exact_boolean(three, all_meet, 3, 0, &o, meet.r), 1);
  EXPECT_NEAR(MeshVolume(&meet.r[0].geometry), 0.5, 1e-5);  // [1,2]^2 x [1.5,2]
  Results3 bad;
  // Three-in-one is refused for three operands, although the same lists are accepted without it.
  // The calls after this one each spoil a single argument of that accepted call.
  EXPECT_EQ(exact_boolean(three, union_minus, 3, 1, &o, bad.r), -1);
  EXPECT_EQ(exact_boolean(three, union_minus, 0, 0, &o, bad.r), -1);
  EXPECT_EQ(exact_boolean(nullptr, union_minus, 3, 0, &o, bad.r), -1);
  EXPECT_EQ(exact_boolean(three, nullptr, 3, 0, &o, bad.r), -1);
  EXPECT_EQ(exact_boolean(three, union_minus, 3, 0, nullptr, bad.r), -1);
}

}  // namespace
}  // namespace gbx::test
