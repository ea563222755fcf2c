// The solid's lifecycle and maintenance services: copies that share
// nothing, precision from the bounds, the empty solid, unused vertices,
// mesh-id reservation and re-keying.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "foundation/solid/solid_fixture.h"

namespace brim_boolean {
namespace {

using test::Copy;
using test::Triangles_from;

// Both ends of an empty box: min starts at +infinity and max at -infinity, so the first finite
// point replaces both.
constexpr double kInf = std::numeric_limits<double>::infinity();

// Sets the process-wide counter for one test and puts it back afterwards.
class CounterAt {
 public:
  // The load and the store are two separate steps, so nothing else may reserve ids while a guard
  // is being set up or is alive. The destructor also runs when a failed ASSERT leaves the test
  // early.
  explicit CounterAt(MeshId value) : saved_(next_mesh_id.load()) { next_mesh_id.store(value); }
  ~CounterAt() { next_mesh_id.store(saved_); }

 private:
  MeshId saved_;
};

// Pairing comes first because the bounds are taken from the positions it fills in. The cube has 12
// triangles, hence the 36 halfedges expected below.
Solid::Impl CubeSolid() {
  Solid::Impl s;
  test::Solid_pair(s, Triangles_from(brim::test::TriMesh_cube()));
  s.update_bounds();
  return s;
}

TEST(SolidModelLifecycle, EmptyState) {
  const Solid::Impl s;
  EXPECT_EQ(s.bounds.min.x, kInf);
  EXPECT_EQ(s.bounds.max.z, -kInf);
  EXPECT_EQ(s.epsilon, -1.0);
  EXPECT_EQ(s.tolerance, -1.0);
  EXPECT_EQ(s.status, 0);
  // A fresh solid already owns its empty array; a moved-from one reports 0 owners.
  EXPECT_EQ(s.halfedges.start_vertex.owners(), 1);
  EXPECT_EQ(s.provenance.source_id, -1);
}

TEST(SolidModelLifecycle, ACopySharesNothingAndAMoveLeavesNothing) {
  Solid::Impl a = CubeSolid();
  a.props = Vec<double>(2);
  a.props[0] = 1.5;
  a.prop_count = 1;
  Solid::Impl b(a);
  // Copying a SharedVec by itself adds an owner, so a count of 1 shows that the solid's copy
  // constructor cloned the array.
  EXPECT_EQ(b.halfedges.opposite.owners(), 1);
  EXPECT_EQ(Copy(b.halfedges.opposite), Copy(a.halfedges.opposite));
  b.halfedges.start_vertex.vec()[0] = 7;
  b.positions[0].x = 42;
  b.provenance.runs[1].source_id = 9;
  EXPECT_EQ(a.halfedges.start_vertex[0], 0);
  EXPECT_EQ(a.positions[0].x, 0.0);
  EXPECT_EQ(a.provenance.runs[1].source_id, -1);
  EXPECT_EQ(b.props[0], 1.5);

  Solid::Impl c(std::move(b));
  EXPECT_EQ(c.halfedges.size(), 36u);
  EXPECT_EQ(c.halfedges.start_vertex[0], 7);
  // Reading b after the move is deliberate: the move has to leave it empty, with its shared arrays
  // released.
  EXPECT_EQ(b.halfedges.size(), 0u);
  EXPECT_EQ(b.halfedges.opposite.owners(), 0);
  EXPECT_TRUE(b.positions.empty());
  EXPECT_TRUE(b.provenance.runs.empty());
  EXPECT_TRUE(b.provenance.tri_sources.empty());
}

TEST(SolidModelMaintenance, EpsilonFollowsTheBoundsAndToleranceOnlyGrows) {
  struct Case {
    double given, tolerance_before, epsilon, tolerance_after;
  };
  // Epsilon is the larger of the given minimum and 1e-12 times the largest absolute coordinate.
  // Here that is |-1000|, giving 1e-9; the box's extent of 1003 would give 1.003e-9. Tolerance is
  // then raised to epsilon if it lies below it.
  const Case cases[] = {
      {-1, -1, 1e-9, 1e-9},    // from the bounds
      {-1, 1e-3, 1e-9, 1e-3},  // tolerance stays above
      {0.5, -1, 0.5, 0.5},     // the given minimum wins
  };
  for (const Case& c : cases) {
    Solid::Impl s;
    s.bounds = AxisBox{{-1000, 0, 2}, {3, 4, 5}};
    s.tolerance = c.tolerance_before;
    s.set_epsilon(c.given);
    EXPECT_DOUBLE_EQ(s.epsilon, c.epsilon);
    EXPECT_DOUBLE_EQ(s.tolerance, c.tolerance_after);
  }
  // Infinite, inverted bounds offer no scale, so epsilon stays at -1 instead of becoming infinite,
  // and the tolerance is not lowered to it.
  Solid::Impl empty;
  empty.tolerance = 0.25;
  empty.set_epsilon(-1);
  EXPECT_EQ(empty.epsilon, -1.0);
  EXPECT_EQ(empty.tolerance, 0.25);
}

TEST(SolidModelMaintenance, MakeEmptyKeepsPropertiesAndSparesOtherOwners) {
  Solid::Impl s = CubeSolid();
  s.prop_count = 2;
  s.props = Vec<double>(4);
  // make_empty must let go of the shared array, not clear it in place. Clearing would empty this
  // owner too; letting go leaves it with 36 entries as the sole owner.
  const SharedVec<int> other = s.halfedges.opposite;  // a second owner
  s.make_empty(kSolidNotClosed);
  EXPECT_EQ(s.status, 2);
  EXPECT_TRUE(s.positions.empty());
  EXPECT_EQ(s.halfedges.size(), 0u);
  EXPECT_TRUE(s.provenance.runs.empty());
  EXPECT_EQ(s.bounds.min.x, kInf);
  EXPECT_EQ(s.prop_count, 2);
  EXPECT_EQ(s.props.size(), 4u);
  EXPECT_EQ(other.size(), 36u);
  EXPECT_EQ(other.owners(), 1);
}

TEST(SolidModelMaintenance, UnusedVerticesBecomeNaN) {
  for (uint64_t extra : {uint64_t{2}, uint64_t{150000}}) {  // serial and pool
    Solid::Impl s;
    // The cube refers to vertices 0 to 7 only, so the larger vertex count leaves 8 to 7 + extra
    // without a triangle. With extra = 2 those are 8 and 9.
    test::Solid_pair(s, Triangles_from(brim::test::TriMesh_cube()), 8 + extra);
    s.mark_unused_vertices();
    for (uint64_t v = 0; v < 8; ++v) EXPECT_FALSE(std::isnan(s.positions[v].x));
    EXPECT_TRUE(std::isnan(s.positions[8].x) && std::isnan(s.positions[8].y) && std::isnan(s.positions[8].z));
    EXPECT_TRUE(std::isnan(s.positions[7 + extra].z));
  }
}

TEST(SolidModelMeshIds, ReservationsAreConsecutiveAndNeverOverlap) {
  CounterAt at(1);
  // A reservation returns the first id of its block and advances the counter by the block's
  // length. Zero therefore just reads the counter; then 3 takes 1 to 3, and 2 takes 4 and 5,
  // leaving 6.
  EXPECT_EQ(Solid::Impl::reserve_ids(0), 1u);
  EXPECT_EQ(Solid::Impl::reserve_ids(3), 1u);
  EXPECT_EQ(Solid::Impl::reserve_ids(2), 4u);
  EXPECT_EQ(next_mesh_id.load(), 6u);
}

// The last id must stay below the id map's empty key, and the counter must
// not wrap; a refused reservation leaves the counter where it was.
TEST(SolidModelMeshIds, ReservationsThatWouldReachTheEmptyKeyOrWrapAreRefused) {
  struct Case {
    MeshId counter;
    uint32_t n;
    bool granted;
  };
  // A request is granted while counter + n, taken without wrapping, is at most 0xFFFFFFFF.
  // 0xFFFFFFF0 + 0x20 would wrap to 0x10 in 32 bits and look small, so comparing the wrapped sum
  // is not enough.
  const Case cases[] = {
      {0xFFFFFFFEu, 1, true},            // hands out 0xFFFFFFFE
      {0xFFFFFFFEu, 2, false},           // would hand out the empty key
      {0xFFFFFFF0u, 0x20, false},        // would wrap
      {0x7FFFFFFFu, 5, true},            // past the signed limit is fine
      {1, 0xFFFFFFFFu, false},
  };
  for (const Case& c : cases) {
    CounterAt at(c.counter);
    if (c.granted) {
      EXPECT_EQ(Solid::Impl::reserve_ids(c.n), c.counter);
      EXPECT_EQ(next_mesh_id.load(), c.counter + c.n);
    } else {
      EXPECT_THROW(Solid::Impl::reserve_ids(c.n), mesh_ids_exhausted);
      EXPECT_EQ(next_mesh_id.load(), c.counter);
    }
  }
}

TEST(SolidModelMeshIds, ConcurrentReservationsAreDisjointWorkerCount) {
  CounterAt at(1);
  std::vector<MeshId> first(4000);
  brim_parallel::for_range(brim_parallel::IndexRange{0, first.size(), 1}, [&](brim_parallel::IndexRange r) {
    for (uint64_t i = r.begin; i < r.end; ++i) first[i] = Solid::Impl::reserve_ids(3);
  });
  // Workers take blocks in no fixed order, so the starts are sorted first. Block i must then begin
  // at 1 + 3 * i; an overlap or a gap would break the sequence.
  std::sort(first.begin(), first.end());
  for (uint64_t i = 0; i < first.size(); ++i) EXPECT_EQ(first[i], 1 + 3 * i);
}

TEST(SolidModelMeshIds, ReassignRekeysRunsInKeyOrder) {
  for (uint64_t triangles : {uint64_t{5}, uint64_t{100001}}) {  // serial and pool
    CounterAt at(40);
    Solid::Impl s;
    // Indexing creates the run. Key 9 goes in before key 5, so the ids expected below follow key
    // order and not insertion order.
    s.provenance.runs[9].source_id = 90;
    s.provenance.runs[5].source_id = 50;
    s.provenance.tri_sources = Vec<TriSource>(triangles);
    s.halfedges.start_vertex = SharedVec<int>(Vec<int>(3 * triangles));
    // Ids 5 and 9 have runs and become 40 and 41. Id 77 has none, so its triangles end up with 0.
    for (uint64_t t = 0; t < triangles; ++t) s.provenance.tri_sources[t].mesh_id = t % 3 == 0 ? 5 : (t % 3 == 1 ? 9 : 77);
    s.reassign_mesh_ids();
    ASSERT_EQ(s.provenance.runs.size(), 2u);
    EXPECT_EQ(s.provenance.runs.at(40).source_id, 50);
    EXPECT_EQ(s.provenance.runs.at(41).source_id, 90);
    // Two ids are used, one for each run, although the triangles carry three different ids.
    EXPECT_EQ(next_mesh_id.load(), 42u);
    for (uint64_t t = 0; t < triangles; ++t)
      ASSERT_EQ(s.provenance.tri_sources[t].mesh_id, t % 3 == 0 ? 40u : (t % 3 == 1 ? 41u : 0u)) << t;
  }
}

TEST(SolidModelMeshIds, ReassignWithoutRunsReservesNothing) {
  CounterAt at(17);
  Solid::Impl s;
  s.reassign_mesh_ids();
  EXPECT_EQ(next_mesh_id.load(), 17u);
  EXPECT_TRUE(s.provenance.runs.empty());
}

TEST(SolidModelMeshIds, RefusedReassignLeavesTheSolidWhole) {
  // One id is still free here but two runs need two, so the whole request is refused. Reserving
  // must therefore come before any run or triangle is rewritten.
  CounterAt at(0xFFFFFFFEu);
  Solid::Impl s;
  s.provenance.runs[3] = RunInfo{};
  s.provenance.runs[4] = RunInfo{};
  s.provenance.tri_sources = Vec<TriSource>(1);
  s.provenance.tri_sources[0].mesh_id = 3;
  EXPECT_THROW(s.reassign_mesh_ids(), mesh_ids_exhausted);
  EXPECT_EQ(s.provenance.runs.size(), 2u);
  EXPECT_EQ(s.provenance.tri_sources[0].mesh_id, 3u);
}

TEST(SolidModelMeshIds, IdMapKeepsFirstValuesAndAnswersZeroForStrangers) {
  IdHashMap m(3);
  // The slot count is a power of two at least twice the requested entries: 3 and 4 give 8, 5 gives
  // 16.
  EXPECT_EQ(m.slot_count(), 8u);
  EXPECT_TRUE(m.insert(5, 40));
  EXPECT_FALSE(m.insert(5, 41));
  EXPECT_TRUE(m.insert(0x80000000u, 7));  // the sign bit set
  EXPECT_TRUE(m.insert(9, 41));
  EXPECT_EQ(m.find(5), 40u);
  EXPECT_EQ(m.find(0x80000000u), 7u);
  EXPECT_EQ(m.find(9), 41u);
  // Zero means absent, so a stored value of 0 could not be told from a missing key.
  EXPECT_EQ(m.find(6), 0u);
  EXPECT_EQ(IdHashMap(0).find(1), 0u);
  EXPECT_EQ(IdHashMap(4).slot_count(), 8u);
  EXPECT_EQ(IdHashMap(5).slot_count(), 16u);
}

}  // namespace
}  // namespace brim_boolean
