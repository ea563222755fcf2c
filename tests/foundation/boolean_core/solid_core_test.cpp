// The boolean core record: crossing tables and winding numbers of operand
// pairs held to brute force (every edge against every triangle, every
// vertex against every triangle), the winding's jump along each edge, the
// early exits, the large-input path and independence of the worker count.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "foundation/boolean_core/core_fixture.h"
#include "runtime/parallel/parallel.h"

namespace brim_boolean {
namespace {

using linalg::double3;
using test::Motion;
using test::Solid_from;

// Meshes are moved and built into solids by Solid_from, run through SolidBooleanCore with an
// operation byte, and the resulting tables and windings go to the checkers of the fixture.
// Operation 0 pushes A outward and is checked with sign 1, while 1 and 2 are checked with sign -1;
// byte and template argument must agree, since the sign decides how exact ties fall. Small pairs
// are compared with brute force. Larger ones are mainly compared with a second run on another path
// or worker setting, plus the winding rule along edges. Tests that change the serial setting put
// the old value back before the next run.
brim::test::TriMesh Cube(float lo = 0.0f, float hi = 1.0f) { return brim::test::TriMesh_cube(lo, hi); }

// Each motion goes to the mesh of the same letter. An empty {} is the identity: angle 0, no shift,
// scale 1.
struct PairCase {
  std::string name;
  brim::test::TriMesh a, b;
  Motion move_a, move_b;
};

// Mixes pairs in general position with pairs full of exact ties. A motion with angle 0 leaves p
// unchanged before the shift (cosine 1, sine 0), so a shift of 1 along x puts B's x = 0 face
// exactly on A's x = 1 face, and a shift in x and y alone keeps both z planes shared.
std::vector<PairCase> Shape_pairs() {
  const brim::test::TriMesh sphere = brim::test::TriMesh_icosphere(2);
  const brim::test::TriMesh uv = brim::test::TriMesh_uv_sphere(12, 20, 1.0);
  return {
      {"cubes overlapping at a corner", Cube(), Cube(), {}, {{1, 2, 3}, 0.3, {0.4, 0.45, 0.5}}},
      {"cube and a copy shifted by one edge", Cube(), Cube(), {}, {{0, 0, 1}, 0, {1, 0, 0}}},
      {"cube and a copy shifted by half an edge on two axes", Cube(), Cube(), {}, {{0, 0, 1}, 0, {0.5, 0.5, 0}}},
      {"cube and a copy turned about z", Cube(), Cube(), {}, {{0, 0, 1}, 0.25, {0.5, 0.5, 0.5}}},
      {"spheres shifted", sphere, sphere, {}, {{0, 0, 1}, 0, {0.7, 0.3, 0.2}}},
      {"spheres shifted along x only", sphere, sphere, {}, {{0, 0, 1}, 0, {0.5, 0, 0}}},
      {"uv spheres, one turned", uv, uv, {}, {{1, 1, 0}, 0.4, {0.3, 0, 0}}},
      {"sphere through a cube", sphere, Cube(-0.5f, 0.5f), {{0, 0, 1}, 0, {0.6, 0, 0}}, {}},
  };
}

TEST(SolidCoreCrossings, TablesAndWindingsEqualBruteForceOnShapePairs) {
  for (const PairCase& c : Shape_pairs()) {
    SCOPED_TRACE(c.name);
    const auto a = Solid_from(c.a, c.move_a);
    const auto b = Solid_from(c.b, c.move_b);
    {
      SCOPED_TRACE("union");
      const SolidBooleanCore core(*a, *b, 0);
      EXPECT_TRUE(core.perturb_a_outward);
      // Two empty tables would also equal each other, so the union must find at least one crossing
      // for the comparison to mean anything.
      EXPECT_FALSE(core.crossings_ab.size() == 0 && core.crossings_ba.size() == 0);
      test::Expect_core_matches_brute_force<1>(*a, *b, core);
    }
    {
      SCOPED_TRACE("difference");
      const SolidBooleanCore core(*a, *b, 1);
      EXPECT_FALSE(core.perturb_a_outward);
      // The sign is a template argument and cannot follow the operation byte by itself: with 1
      // here the brute force would settle ties the other way from a core built for a difference.
      test::Expect_core_matches_brute_force<-1>(*a, *b, core);
    }
  }
}

// Tiny turns and shifts that keep coordinates shared with the other
// operand: the exact ties the perturbation has to settle the same way in
// every test that meets them.
TEST(SolidCoreFuzz, RigidMotionsKeepEveryTableConsistent) {
  // The fixed seed repeats the sequence, so a failing round can be found again by its number in
  // the trace.
  brim::test::Rng rng(48);
  const brim::test::TriMesh shapes[] = {Cube(), brim::test::TriMesh_icosphere(1), brim::test::TriMesh_uv_sphere(6, 8, 0.8)};
  const double steps[] = {0.0, 0.25, 0.5, 1.0, -0.5};
  for (int round = 0; round < 40; ++round) {
    SCOPED_TRACE(round);
    const brim::test::TriMesh& sa = shapes[rng.below(3)];
    const brim::test::TriMesh& sb = shapes[rng.below(3)];
    Motion mb;
    mb.axis = {rng.uniform_double(-1, 1), rng.uniform_double(-1, 1), rng.uniform_double(-1, 1)};
    // About half the rounds do not turn B at all and keep its coordinates exact. The others turn
    // it by at most 1e-9 radians, or by at most 1e-3 when the factor is 1e6.
    mb.angle = rng.chance(0.5) ? 0.0 : rng.uniform_double(-1e-9, 1e-9) * (rng.chance(0.5) ? 1.0 : 1e6);
    // The steps are exact binary fractions, so a cube shifted by 0.5 or 1 lands on planes of the
    // other operand without rounding. About three in ten components break that pattern with an
    // arbitrary shift.
    for (int axis = 0; axis < 3; ++axis)
      mb.shift[axis] = rng.chance(0.7) ? steps[rng.below(5)] : rng.uniform_double(-0.5, 0.5);
    const auto a = Solid_from(sa);
    const auto b = Solid_from(sb, mb);
    for (const uint8_t op : {uint8_t{0}, uint8_t{2}}) {
      SCOPED_TRACE(static_cast<int>(op));
      const SolidBooleanCore core(*a, *b, op);
      if (op == 0) test::Expect_core_matches_brute_force<1>(*a, *b, core);
      else test::Expect_core_matches_brute_force<-1>(*a, *b, core);
    }
  }
}

// A small tetrahedron with vertex 0 at p, its other corners a little off,
// as the operand whose vertices are counted.
brim::test::TriMesh Probe(double3 p) {
  brim::test::TriMesh t;
  // The three offsets all have positive z, so p is the lowest corner. With p on the cube's top
  // face the rest of the probe lies above the cube; with p on the bottom face it lies inside.
  const double3 corners[4] = {p, p + double3{0.013, 0.007, 0.011}, p + double3{-0.009, 0.012, 0.017},
                              p + double3{0.004, -0.011, 0.019}};
  for (const double3& c : corners)
    t.add_point({static_cast<float>(c.x), static_cast<float>(c.y), static_cast<float>(c.z)});
  // Four faces, wound so that their normals point outward. Each edge is used once in each
  // direction, for example 0 to 2 in the first face and 2 to 0 in the third, which makes the
  // surface closed.
  for (uint32_t c : {0u, 2u, 1u, 0u, 1u, 3u, 0u, 3u, 2u, 1u, 2u, 3u}) t.corners.push_back(c);
  return t;
}

// The probe's vertex at p (the constructor may renumber).
int Vertex_at(const Solid::Impl& s, double3 p) {
  // The mesh stores floats, so p has to take the same rounding before an exact comparison: 0.3 as
  // a double differs from 0.3 as a float. This works for solids whose motion adds no rounding of
  // its own.
  for (uint64_t i = 0; i < s.vertex_count(); ++i)
    if (s.positions[i] == double3{static_cast<float>(p.x), static_cast<float>(p.y), static_cast<float>(p.z)})
      return static_cast<int>(i);
  // The failure is recorded without ending the test, and index 0 lets the caller carry on.
  ADD_FAILURE() << "no vertex at the probe point";
  return 0;
}

// The union columns hold for operation 0, the other columns for both 1 and 2.
struct WindingCase {
  std::string name;
  double3 at;
  int of_a_union, of_a_other;  // a vertex of A against the cube as B
  int of_b_union, of_b_other;  // a vertex of B against the cube as A
};

TEST(SolidCoreWindings, UnitCubeCases) {
  const std::vector<WindingCase> cases = {
      {"inside", {0.3, 0.4, 0.5}, 1, 1, 1, 1},
      {"above", {0.3, 0.4, 1.5}, 0, 0, 0, 0},
      {"below", {0.3, 0.4, -0.5}, 0, 0, 0, 0},
      {"beside", {2, 0.4, 0.5}, 0, 0, 0, 0},
      // On a face, A's vertex counts as inside whatever A's sign; B's
      // vertex only while A is pushed outward.
      {"on the top face", {0.3, 0.4, 1}, 1, 1, 1, 0},
      {"on the bottom face", {0.3, 0.4, 0}, 1, 1, 1, 0},
  };
  const auto cube = Solid_from(Cube());
  for (const WindingCase& c : cases) {
    SCOPED_TRACE(c.name);
    const auto probe = Solid_from(Probe(c.at));
    const int v = Vertex_at(*probe, c.at);
    for (const uint8_t op : {uint8_t{0}, uint8_t{1}, uint8_t{2}}) {
      SCOPED_TRACE(static_cast<int>(op));
      // The same probe serves once as A and once as B, because ties are not symmetric: on the top
      // face under operation 1 the vertex counts 1 as part of A but 0 as part of B.
      const SolidBooleanCore as_a(*probe, *cube, op);
      const SolidBooleanCore as_b(*cube, *probe, op);
      EXPECT_EQ(as_a.winding_a[static_cast<uint64_t>(v)], op == 0 ? c.of_a_union : c.of_a_other);
      EXPECT_EQ(as_b.winding_b[static_cast<uint64_t>(v)], op == 0 ? c.of_b_union : c.of_b_other);
      if (op == 0) {
        test::Expect_core_matches_brute_force<1>(*probe, *cube, as_a);
        test::Expect_core_matches_brute_force<1>(*cube, *probe, as_b);
      }
    }
  }
}

TEST(SolidCoreWindings, NestedSolidsWithoutCrossings) {
  const auto outer = Solid_from(Cube());
  // The inner cube stays strictly inside. Its farthest corner is about 1.30 from the origin, so a
  // turn of 0.1 moves it by at most 0.13, and with shifts up to 0.03 the coordinates stay between
  // 0 and 1.
  const auto inner = Solid_from(Cube(0.25f, 0.75f), {{1, 2, 2}, 0.1, {0.01, 0.02, 0.03}});
  const SolidBooleanCore core(*outer, *inner, 1);
  EXPECT_TRUE(core.valid);
  EXPECT_EQ(core.crossings_ab.size(), 0u);
  EXPECT_EQ(core.crossings_ba.size(), 0u);
  // With both tables empty the windings cannot come from crossings. The outer corners lie outside
  // the inner cube (0) and the inner ones inside the outer cube (1), so swapped operands would
  // show.
  EXPECT_EQ(test::Std(core.winding_a), std::vector<int>(outer->vertex_count(), 0));
  EXPECT_EQ(test::Std(core.winding_b), std::vector<int>(inner->vertex_count(), 1));
}

TEST(SolidCoreRecord, DisjointOrEmptyOperandsGiveZeroWindings) {
  const auto cube = Solid_from(Cube());
  const auto far = Solid_from(Cube(), {{0, 0, 1}, 0, {3, 0, 0}});
  const Solid::Impl empty(SolidMesh{});
  ASSERT_EQ(empty.status, kSolidOk);
  Solid::Impl nan_bounds(*far);
  // Only this bound changes; the geometry stays that of the distant cube. Ordered comparisons with
  // NaN are false, and the result must still be a valid core with zero windings.
  nan_bounds.bounds.min.y = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    std::string name;
    const Solid::Impl* a;
    const Solid::Impl* b;
  };
  for (const Case& c : std::vector<Case>{{"apart", cube.get(), far.get()},
                                         {"B without triangles", cube.get(), &empty},
                                         {"A without triangles", &empty, cube.get()},
                                         {"a NaN bound", cube.get(), &nan_bounds}}) {
    SCOPED_TRACE(c.name);
    const SolidBooleanCore core(*c.a, *c.b, 0);
    EXPECT_TRUE(core.valid);
    EXPECT_EQ(core.crossings_ab.size(), 0u);
    EXPECT_EQ(core.crossings_ba.size(), 0u);
    // The windings hold one zero per vertex instead of being empty, so they can still be indexed
    // by vertex.
    EXPECT_EQ(test::Std(core.winding_a), std::vector<int>(c.a->vertex_count(), 0));
    EXPECT_EQ(test::Std(core.winding_b), std::vector<int>(c.b->vertex_count(), 0));
  }
}

TEST(SolidCoreRecord, TouchingBoxesRunTheWholeComputation) {
  // B sits on A's top face: the boxes share only z = 1.
  const auto a = Solid_from(Cube());
  const auto b = Solid_from(Cube(), {{0, 0, 1}, 0, {0.5, 0.5, 1}});
  // The shift of 1 is exact, so the bounds are equal and not merely close. If this premise failed,
  // the test would no longer cover boxes that just touch.
  ASSERT_EQ(a->bounds.max.z, b->bounds.min.z);
  const int v = Vertex_at(*b, {0.5, 0.5, 1});
  const SolidBooleanCore join(*a, *b, 0), cut(*a, *b, 1);
  // B's corner on A's face is inside A while A is pushed outward.
  EXPECT_EQ(join.winding_b[static_cast<uint64_t>(v)], 1);
  EXPECT_EQ(cut.winding_b[static_cast<uint64_t>(v)], 0);
  test::Expect_core_matches_brute_force<1>(*a, *b, join);
  test::Expect_core_matches_brute_force<-1>(*a, *b, cut);
}

TEST(SolidCoreRecord, TheOperationOnlyTurnsTiesInGeneralPosition) {
  const auto a = Solid_from(brim::test::TriMesh_icosphere(2));
  // The odd angle and shifts are there to avoid shared coordinates. Without ties the sign of the
  // perturbation has nothing to decide, so the tables must agree bit for bit across operations.
  const auto b = Solid_from(brim::test::TriMesh_icosphere(2), {{0.3, 0.7, 0.1}, 0.77, {0.613, 0.271, 0.137}});
  const SolidBooleanCore join(*a, *b, 0);
  ASSERT_GT(join.crossings_ab.size(), 0u);
  for (const uint8_t op : {uint8_t{1}, uint8_t{2}}) {
    SCOPED_TRACE(static_cast<int>(op));
    const SolidBooleanCore other(*a, *b, op);
    test::Expect_same_table(other.crossings_ab, join.crossings_ab);
    test::Expect_same_table(other.crossings_ba, join.crossings_ba);
    EXPECT_EQ(test::Std(other.winding_a), test::Std(join.winding_a));
    EXPECT_EQ(test::Std(other.winding_b), test::Std(join.winding_b));
  }
}

TEST(SolidCoreRecord, ACancelByteStopsBeforeAnyStage) {
  const auto a = Solid_from(brim::test::TriMesh_icosphere(2));
  const auto b = Solid_from(brim::test::TriMesh_icosphere(2), {{0, 0, 1}, 0, {0.5, 0, 0}});
  ExecutionContext::Impl exec;
  exec.cancel = 1;
  const SolidBooleanCore core(*a, *b, 0, &exec);
  EXPECT_EQ(core.crossings_ab.size(), 0u);
  EXPECT_EQ(core.crossings_ba.size(), 0u);
  // Windings of size 0 set a cancelled core apart from one with disjoint operands, which has a
  // zero for each vertex. They must not be indexed by vertex after a cancel.
  EXPECT_EQ(core.winding_a.size(), 0u);
  EXPECT_EQ(core.winding_b.size(), 0u);
}

// Removed triangles (start -1) count towards the path threshold but take
// no part in the search.
void Add_removed_triangles(Solid::Impl& s, int n) {
  // Copies of a shared array use one block until a writer asks for its own, so this has to come
  // before the first push; otherwise the solid this one was copied from could change too.
  s.halfedges.make_unique();
  // A triangle owns three consecutive halfedges, so n = 2 appends six entries. The three arrays
  // grow together to stay the same length.
  for (int k = 0; k < 3 * n; ++k) {
    s.halfedges.start_vertex.vec().push_back(-1);
    s.halfedges.opposite.vec().push_back(-1);
    s.halfedges.prop_vertex.vec().push_back(-1);
  }
}

// Tables are compared entry by entry and bit by bit, so a different order fails just as a
// different coordinate does.
void Expect_same_core(const SolidBooleanCore& x, const SolidBooleanCore& y) {
  EXPECT_EQ(x.valid, y.valid);
  test::Expect_same_table(x.crossings_ab, y.crossings_ab);
  test::Expect_same_table(x.crossings_ba, y.crossings_ba);
  EXPECT_EQ(test::Std(x.winding_a), test::Std(y.winding_a));
  EXPECT_EQ(test::Std(x.winding_b), test::Std(y.winding_b));
}

TEST(SolidCoreRecord, BothPathsGiveIdenticalFieldsAtTheThreshold) {
  // 19,900 and 20,099 quads' worth: 79,998 triangles in all.
  const auto a = Solid_from(brim::test::TriMesh_uv_sphere(101, 199, 1.0));
  const auto b = Solid_from(brim::test::TriMesh_uv_sphere(102, 199, 1.0), {{1, 0, 1}, 0.2, {0.9, 0.2, 0.1}});
  ASSERT_EQ(a->triangle_count() + b->triangle_count(), kCoreConcurrentTriangles - 2);
  // One removed triangle makes 79,999 in all, one short of kCoreConcurrentTriangles; two make
  // 80,000 and reach it. The geometry is the same on both sides, so any difference comes from the
  // path taken.
  Solid::Impl below(*b), at(*b);
  Add_removed_triangles(below, 1);
  Add_removed_triangles(at, 2);
  for (const uint8_t op : {uint8_t{0}, uint8_t{1}}) {
    SCOPED_TRACE(static_cast<int>(op));
    const SolidBooleanCore serial_path(*a, below, op), concurrent_path(*a, at, op);
    ASSERT_GT(serial_path.crossings_ab.size(), 0u);
    Expect_same_core(serial_path, concurrent_path);
    test::Expect_well_formed(*a, concurrent_path.crossings_ab, 0);
    // The table is checked against the solid it was computed from. The added halfedges start and
    // end at -1, so the edge check skips them as not forward.
    test::Expect_well_formed(at, concurrent_path.crossings_ba, 1);
    test::Expect_edge_invariant(*a, concurrent_path.winding_a, concurrent_path.crossings_ab, 0);
    test::Expect_edge_invariant(at, concurrent_path.winding_b, concurrent_path.crossings_ba, 1);
  }
}

// Two copies of one sphere, one turned a little: their surfaces weave
// through each other everywhere, so each table passes the parallel sort's
// threshold.
TEST(SolidCoreRecord, ManyCrossingsSortAsOnOneWorkerWorkerCount) {
  const brim::test::TriMesh sphere = brim::test::TriMesh_icosphere(4);
  const auto a = Solid_from(sphere);
  const auto b = Solid_from(sphere, {{0.2, 0.5, 1}, 0.01, {0, 0, 0}});
  const SolidBooleanCore pooled(*a, *b, 0);
  // Below this size the test would still pass but no longer reach the parallel sort, so the count
  // is a precondition.
  ASSERT_GT(pooled.crossings_ab.size(), 10000u);
  ASSERT_GT(pooled.crossings_ba.size(), 10000u);
  // The call returns the previous setting, which is put back right after the serial core is built
  // so that later work runs as before.
  const int32_t old = brim::Parallel_set_serial(1);
  const SolidBooleanCore serial(*a, *b, 0);
  brim::Parallel_set_serial(old);
  Expect_same_core(pooled, serial);
  // The serial result has just been found equal, so holding the pooled one to brute force covers
  // both.
  test::Expect_core_matches_brute_force<1>(*a, *b, pooled);
}

TEST(SolidCoreRecord, LargeOperandsGiveTheSameFieldsOnOneWorkerWorkerCount) {
  const auto a = Solid_from(brim::test::TriMesh_uv_sphere(160, 300, 1.0));
  const auto b = Solid_from(brim::test::TriMesh_uv_sphere(150, 310, 1.0), {{0.1, 1, 0.3}, 0.5, {0.6, 0.25, 0.1}});
  // The spheres have 95,400 and 92,380 triangles, 187,780 together, well over the threshold of
  // 80,000.
  ASSERT_GE(a->triangle_count() + b->triangle_count(), kCoreConcurrentTriangles);
  for (const uint8_t op : {uint8_t{0}, uint8_t{2}}) {
    SCOPED_TRACE(static_cast<int>(op));
    const SolidBooleanCore pooled(*a, *b, op);
    const int32_t old = brim::Parallel_set_serial(1);
    const SolidBooleanCore serial(*a, *b, op);
    brim::Parallel_set_serial(old);
    Expect_same_core(pooled, serial);
    // Equal runs could still share a mistake. The jump of the winding along each forward edge ties
    // the windings to the crossing tables independently, at a cost that grows with the mesh and
    // table sizes and not with edges times triangles.
    test::Expect_edge_invariant(*a, pooled.winding_a, pooled.crossings_ab, 0);
    test::Expect_edge_invariant(*b, pooled.winding_b, pooled.crossings_ba, 1);
  }
}

}  // namespace
}  // namespace brim_boolean
