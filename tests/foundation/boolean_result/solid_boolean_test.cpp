// Booleans of closed primitives through the solid handle: closed, paired
// results whose volumes obey inclusion-exclusion, the seams of coplanar
// faces simplified away, difference cavities turned inside out, the
// shortcuts and their progress, crossing data that does not add up, and
// equal arrays on one worker and on the pool.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "foundation/boolean_core/core_fixture.h"
#if BRIM_COREFINE_ORACLE
#include "foundation/exact/corefine_oracle.h"
#endif
#include "foundation/construction/construct_fixture.h"
#include "foundation/geometry/boolean/boolean_core/boolean_core.h"
#include "meshops/primitives/primitives.h"
#include "runtime/parallel/parallel.h"
#include "support/shapes.h"

namespace brim_boolean {
namespace {

using linalg::double3;

// Signed volume from the live triangles.
double Volume(const Solid::Impl& s) {
  // Sums the signed volumes of the tetrahedra between the origin and each triangle. For a closed
  // surface the parts outside cancel, so the origin may lie anywhere. Triangles that face inwards
  // count negative, which is how a cavity reduces the total.
  double v = 0;
  for (uint64_t t = 0; t < s.triangle_count(); ++t) {
    const int a = s.halfedges.start_vertex[3 * t];
    // A negative start vertex marks a removed triangle. It must be skipped before the casts below
    // turn it into a huge index.
    if (a < 0) continue;
    const double3 p = s.positions[static_cast<uint64_t>(a)];
    const double3 q = s.positions[static_cast<uint64_t>(s.halfedges.start_vertex[3 * t + 1])];
    const double3 r = s.positions[static_cast<uint64_t>(s.halfedges.start_vertex[3 * t + 2])];
    v += linalg::dot(p, linalg::cross(q, r)) / 6;
  }
  return v;
}

SolidMesh Moved(SolidMesh m, const test::Motion& motion) {
  // Steps by the stride and rewrites the first three channels of each row only; further
  // properties, normals included, keep their values.
  for (uint64_t i = 0; i + 2 < m.vertex_data.size(); i += m.stride) {
    const double3 p = motion({m.vertex_data[i], m.vertex_data[i + 1], m.vertex_data[i + 2]});
    m.vertex_data[i] = p.x;
    m.vertex_data[i + 1] = p.y;
    m.vertex_data[i + 2] = p.z;
  }
  return m;
}

// A name other than cube, sphere or torus gives the cylinder, so a misspelt name does not fail.
// The geometry is freed here, after Record_of has made the mesh that is returned.
SolidMesh Primitive(const std::string& name) {
  brim::Geometry g;
  if (name == "cube") brim::Primitives_create_cube(&g, 1, 1.0f, 2, 2, 2, 1, 1, 1);
  else if (name == "sphere") brim::Primitives_create_sphere(&g, 1, 1.0f, 1.0f, 24, 24);
  else if (name == "torus") brim::Primitives_create_torus(&g, 1, 1.0f, 1.0f, 0.35f, 24, 16);
  else brim::Primitives_create_cylinder(&g, 1, 1.0f, 0.8f, 2.0f, 24, 1, 1, 0, 0.0f);
  SolidMesh m = test::Record_of(g);
  brim::Geometry_free(&g);
  return m;
}

struct Results {
  Solid join, cut, meet;
};

// The operation codes are 0 for union, 1 for first minus second and 2 for intersection, in the
// order of the fields of Results.
Results All_three(const Solid& a, const Solid& b) { return {a.boolean(b, 0), a.boolean(b, 1), a.boolean(b, 2)}; }

// A wrong status ends this helper before the arrays are looked at, but the calling test goes on.
// The normals and the triangle sources must run parallel to the triangles, one entry each.
void Expect_sound(const Solid& s) {
  ASSERT_EQ(s.status(), kSolidOk);
  EXPECT_TRUE(s.impl().check_halfedges());
  EXPECT_EQ(s.impl().face_normals.size(), s.impl().triangle_count());
  EXPECT_EQ(s.impl().provenance.tri_sources.size(), s.impl().triangle_count());
}

#if BRIM_COREFINE_ORACLE
// The operands exactly as the solids hold them.
gbx::test::BooleanVolumes Peer_volumes(const Solid::Impl& a, const Solid::Impl& b) {
  // Three consecutive halfedges form a triangle, so their start vertices in order are already the
  // triangle list the peer takes.
  auto flat = [](const Solid::Impl& s, std::vector<double>& points, std::vector<uint32_t>& triangles) {
    for (const double3& p : s.positions) points.insert(points.end(), {p.x, p.y, p.z});
    for (uint64_t h = 0; h < s.halfedges.size(); ++h) triangles.push_back(static_cast<uint32_t>(s.halfedges.start_vertex[h]));
  };
  std::vector<double> pa, pb;
  std::vector<uint32_t> ta, tb;
  flat(a, pa, ta);
  flat(b, pb, tb);
  return gbx::test::Oracle_boolean_volumes(pa, ta, pb, tb);
}
#endif

struct PairCase {
  std::string name;
  std::string a, b;
  test::Motion move_b;
};

// Five pairs whose surfaces are meant to cross, two with one solid wholly inside the other, and
// one pair apart. The motion applies to the second operand only; its last number, where given,
// shrinks that operand so that it fits inside the first.
std::vector<PairCase> Pairs() {
  return {
      {"cubes overlapping", "cube", "cube", {{1, 2, 3}, 0.4, {0.7, 0.5, 0.3}}},
      {"cube and sphere overlapping", "cube", "sphere", {{0, 1, 0}, 0.3, {0.9, 0.2, 0.1}}},
      {"sphere and torus", "sphere", "torus", {{1, 0, 0}, 1.2, {0.3, 0.1, 0.2}}},
      {"torus and cylinder", "torus", "cylinder", {{1, 1, 0}, 0.7, {0.6, 0.05, 0.1}}},
      {"cylinder and cube", "cylinder", "cube", {{0, 0, 1}, 0.2, {0.5, 0.7, 0.1}}},
      {"sphere nested in a cube", "cube", "sphere", {{0, 0, 1}, 0.1, {0.02, 0.01, 0.03}, 0.5}},
      {"cube nested in a torus tube", "torus", "cube", {{0, 0, 1}, 0.3, {1.0, 0, 0.0}, 0.1}},
      {"sphere and cylinder apart", "sphere", "cylinder", {{0, 0, 1}, 0, {5, 0, 0}}},
  };
}

// No expected volumes are stored: the operands' own volumes fix the results. Union plus
// intersection must equal a plus b, and the difference must equal a minus the intersection. For
// the pair apart the intersection is 0, so the union is the plain sum.
TEST(SolidBooleanPrimitives, ResultsAreClosedAndObeyInclusionExclusion) {
  for (const PairCase& c : Pairs()) {
    SCOPED_TRACE(c.name);
    const Solid a(Primitive(c.a)), b(Moved(Primitive(c.b), c.move_b));
    ASSERT_EQ(a.status(), kSolidOk);
    ASSERT_EQ(b.status(), kSolidOk);
    const Results r = All_three(a, b);
    Expect_sound(r.join);
    Expect_sound(r.cut);
    Expect_sound(r.meet);
    const double va = Volume(a.impl()), vb = Volume(b.impl());
    const double vu = Volume(r.join.impl()), vd = Volume(r.cut.impl()), vi = Volume(r.meet.impl());
    // Tolerances grow with the size of the operands, so one factor serves all pairs.
    const double scale = va + vb;
    EXPECT_NEAR(vu + vi, va + vb, 1e-9 * scale);
    EXPECT_NEAR(vd, va - vi, 1e-9 * scale);
    // The two identities above would also hold for an intersection with a negative volume, so its
    // sign is checked separately, with room for rounding around zero.
    EXPECT_GE(vi, -1e-12);
#if BRIM_COREFINE_ORACLE
    const gbx::test::BooleanVolumes peer = Peer_volumes(a.impl(), b.impl());
    ASSERT_TRUE(peer.ok);
    // The identities alone would accept results that are wrong in a consistent way, for example an
    // empty intersection beside a union of va + vb. An independent calculation rules that out.
    EXPECT_NEAR(vu, peer.join, 1e-6 * scale);
    EXPECT_NEAR(vd, peer.cut, 1e-6 * scale);
    EXPECT_NEAR(vi, peer.meet, 1e-6 * scale);
#endif
  }
}

TEST(SolidBooleanDifference, AnInnerOperandComesOutOnceAndInsideOut) {
  const Solid a(Primitive("cube")), b(Moved(Primitive("cube"), {{0, 0, 1}, 0.3, {0.1, 0, 0}, 0.4}));
  const Solid d = a.boolean(b, 1);
  Expect_sound(d);
  // The surfaces do not cross, so no vertex is added and none is lost: the result has exactly the
  // vertices of both operands.
  EXPECT_EQ(d.impl().vertex_count(), a.impl().vertex_count() + b.impl().vertex_count());
  EXPECT_NEAR(Volume(d.impl()), Volume(a.impl()) - Volume(b.impl()), 1e-12);
  // Every triangle of the cavity faces into it: its normal points at the
  // inner cube's centre.
  const double3 centre{0.1, 0, 0};
  int inward = 0;
  for (uint64_t t = 0; t < d.impl().triangle_count(); ++t) {
    const double3 p = d.impl().positions[static_cast<uint64_t>(d.impl().halfedges.start_vertex[3 * t])];
    // Keeps only the cavity. The outer cube's corners lie at -1 and 1, while the inner cube,
    // shrunk to 0.4 and shifted by 0.1, stays below 0.7 on each axis.
    if (std::fabs(p.x) > 0.9 || std::fabs(p.y) > 0.9 || std::fabs(p.z) > 0.9) continue;
    const double3 n = d.impl().face_normals[t];
    // On the inner cube as an operand this product is positive, since its normals point away from
    // its centre. The difference reverses the triangles, so the sign must turn.
    EXPECT_LT(linalg::dot(n, p - centre), 0) << t;
    ++inward;
  }
  // Six faces of two triangles each. A cavity emitted twice would give 24, a missing one 0.
  EXPECT_EQ(inward, 12);
}

// B's three normal channels flip in a difference only when B carries at
// least three properties and its run says they are normals.
TEST(SolidBooleanDifference, NormalPropertiesFlipOnlyWhenFlaggedAsNormals) {
  // Rebuilds each row as a position followed by props values of 0.5, 1.5 and so on. The values are
  // not zero, so a change of sign is visible. The input is read with a fixed step of three, so it
  // must carry positions only.
  auto with_props = [](SolidMesh m, uint64_t props, bool normals) {
    SolidMesh out = m;
    out.stride = 3 + props;
    out.vertex_data.clear();
    for (uint64_t i = 0; i + 2 < m.vertex_data.size(); i += 3) {
      out.vertex_data.insert(out.vertex_data.end(), {m.vertex_data[i], m.vertex_data[i + 1], m.vertex_data[i + 2]});
      for (uint64_t p = 0; p < props; ++p) out.vertex_data.push_back(0.5 + static_cast<double>(p));
    }
    out.run_source_ids = {7};
    // Bit value 2 in a run's flags says that its first properties are normals; 0 leaves them plain
    // data.
    out.run_flags = {static_cast<uint8_t>(normals ? 2 : 0)};
    return out;
  };
  struct Case {
    uint64_t props;
    bool normals;
    bool flipped;
  };
  const Solid a(Primitive("cube"));
  // The last case is flagged as normals but has only two properties, too few for a normal, so its
  // values must stay as they are.
  for (const Case& c : {Case{3, true, true}, Case{3, false, false}, Case{2, true, false}}) {
    // Gives each case its own number in a failure message: 31, 30 and 21.
    SCOPED_TRACE(c.props * 10 + c.normals);
    const Solid b(with_props(Moved(Primitive("cube"), {{0, 0, 1}, 0.2, {0, 0, 0}, 0.5}), c.props, c.normals));
    ASSERT_EQ(b.status(), kSolidOk);
    const Solid d = a.boolean(b, 1);
    Expect_sound(d);
    ASSERT_EQ(d.impl().prop_count, static_cast<int32_t>(c.props));
    // The cavity's corners carry B's values, negated or not.
    int seen = 0;
    for (uint64_t h = 0; h < d.impl().halfedges.size(); ++h) {
      const double3 p = d.impl().positions[static_cast<uint64_t>(d.impl().halfedges.start_vertex[h])];
      // Skips the corners of the outer cube, which all have x at -1 or 1. The inner cube is half
      // as large and centred on the origin, so it reaches at most about 0.71.
      if (std::fabs(p.x) > 0.9) continue;
      // Property rows are numbered apart from vertices, so the row comes from prop_vertex and not
      // from start_vertex. Only its first channel is compared.
      const double* row = d.impl().props.data() + static_cast<uint64_t>(d.impl().halfedges.prop_vertex[h]) * c.props;
      EXPECT_DOUBLE_EQ(row[0], c.flipped ? -0.5 : 0.5);
      ++seen;
    }
    // Without this the test would pass if the cavity were missing and the loop compared nothing.
    EXPECT_GT(seen, 0);
  }
}

TEST(SolidBooleanShortcuts, EmptyOperandsAndStatusesAndTheirProgress) {
  const SolidMesh cube = Primitive("cube");
  const Solid::Impl full(cube), empty(SolidMesh{});
  Solid::Impl broken(SolidMesh{});
  // The statuses are set by hand on empty solids, so these cases depend on the status alone and
  // not on any mesh data.
  broken.status = kSolidNotClosed;
  Solid::Impl broken_too(SolidMesh{});
  broken_too.status = kSolidMergeIndexOutOfRange;
  // Shifted by 9, the copy spans 8 to 10 in x while the first cube ends at 1, so even the bounding
  // boxes are apart.
  const Solid::Impl far(Moved(cube, {{0, 0, 1}, 0, {9, 0, 0}}));
  struct Case {
    std::string name;
    const Solid::Impl* a;
    const Solid::Impl* b;
    int op;
    int32_t status;
    uint64_t triangles;
  };
  const uint64_t t = full.triangle_count();
  // A status that is not ok wins over the shortcuts for empty operands, and the first operand's
  // status wins over the second's. Failed results hold no triangles.
  const std::vector<Case> cases = {
      {"union with an empty first", &empty, &full, 0, kSolidOk, t},
      {"difference with an empty first", &empty, &full, 1, kSolidOk, 0},
      {"intersection with an empty first", &empty, &full, 2, kSolidOk, 0},
      {"union with an empty second", &full, &empty, 0, kSolidOk, t},
      {"difference with an empty second", &full, &empty, 1, kSolidOk, t},
      {"intersection with an empty second", &full, &empty, 2, kSolidOk, 0},
      {"a broken first beats an empty second", &broken, &empty, 0, kSolidNotClosed, 0},
      {"the first status wins", &broken, &broken_too, 0, kSolidNotClosed, 0},
      {"a broken second", &full, &broken_too, 2, kSolidMergeIndexOutOfRange, 0},
      {"disjoint union", &full, &far, 0, kSolidOk, 2 * t},
      {"disjoint intersection", &full, &far, 2, kSolidOk, 0},
      {"disjoint difference", &full, &far, 1, kSolidOk, t},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ExecutionContext::Impl exec;
    const SolidBooleanCore core(*c.a, *c.b, static_cast<uint8_t>(c.op), &exec);
    // Read after the core is built, so only the steps counted by result() enter the difference.
    // Shortcuts must count the same eleven as a full run, or a progress display would stop short
    // of its end.
    const int32_t before = exec.progress.load();
    const Solid::Impl r = core.result(c.op);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.triangle_count(), c.triangles);
    EXPECT_EQ(exec.progress.load() - before, 11);
  }
  // A full run counts eleven as well; a cancelled one stops with 14.
  const Solid::Impl shifted(Moved(cube, {{1, 1, 1}, 0.3, {0.5, 0.2, 0.1}}));
  ExecutionContext::Impl exec;
  const SolidBooleanCore core(full, shifted, 0, &exec);
  const int32_t before = exec.progress.load();
  EXPECT_EQ(core.result(0).status, kSolidOk);
  EXPECT_EQ(exec.progress.load() - before, 11);
  // Raised on a core that has already given one good result, so the second call differs by the
  // cancel flag alone.
  exec.cancel = 1;
  EXPECT_EQ(core.result(0).status, kSolidCancelled);
}

TEST(SolidBooleanFaults, CrossingDataThatDoesNotAddUpGivesStatus13) {
  const Solid::Impl a(Primitive("cube")), b(Moved(Primitive("cube"), {{1, 1, 1}, 0.3, {0.5, 0.2, 0.1}}));
  SolidBooleanCore core(a, b, 0);
  // At least one crossing must remain after the cut below; with none left, the operands would look
  // as if they did not cross at all.
  ASSERT_GT(core.crossings_ab.size(), 1u);
  // One crossing less: its edge's list has a start without an end.
  core.crossings_ab.pairs.resize(core.crossings_ab.size() - 1);
  // Signs and points run parallel to the pairs. All three are shortened together, so the fault is
  // one missing crossing and not arrays of different lengths.
  core.crossings_ab.signs.resize(core.crossings_ab.pairs.size());
  core.crossings_ab.points.resize(core.crossings_ab.pairs.size());
  const Solid::Impl r = core.result(0);
  EXPECT_EQ(r.status, kSolidInconsistentCrossings);
  EXPECT_EQ(r.triangle_count(), 0u);
}

TEST(SolidBooleanWorkerCount, ResultArraysMatchOnOneWorkerWorkerCount) {
  const Solid a(Primitive("sphere")), b(Moved(Primitive("torus"), {{1, 0, 0}, 1.2, {0.3, 0.1, 0.2}}));
  for (const uint8_t op : {uint8_t{0}, uint8_t{1}, uint8_t{2}}) {
    SCOPED_TRACE(static_cast<int>(op));
    const Solid pooled = a.boolean(b, op);
    const int32_t old = brim::Parallel_set_serial(1);
    const Solid serial = a.boolean(b, op);
    // The old setting is restored before any assertion. A failing ASSERT returns from the test at
    // once and would otherwise leave the tests after it running serially.
    brim::Parallel_set_serial(old);
    const Solid::Impl &x = pooled.impl(), &y = serial.impl();
    ASSERT_EQ(x.vertex_count(), y.vertex_count());
    ASSERT_EQ(x.triangle_count(), y.triangle_count());
    // Compared without tolerance: the worker count may change neither the numbering nor a single
    // coordinate.
    for (uint64_t i = 0; i < x.vertex_count(); ++i) ASSERT_EQ(x.positions[i], y.positions[i]);
    for (uint64_t h = 0; h < x.halfedges.size(); ++h) {
      ASSERT_EQ(x.halfedges.start_vertex[h], y.halfedges.start_vertex[h]);
      ASSERT_EQ(x.halfedges.opposite[h], y.halfedges.opposite[h]);
    }
  }
}

// Brute force: the directions of the live triangles' normals around each
// vertex. A vertex whose triangles lie in at most two planes sits inside a
// flat region or on the straight line where two planes meet, so it is no
// corner of the solid.
std::vector<uint64_t> Vertices_off_corners(const Solid::Impl& s) {
  std::vector<std::vector<double3>> planes(s.vertex_count());
  for (uint64_t t = 0; t < s.triangle_count(); ++t) {
    if (s.halfedges.start_vertex[3 * t] < 0) continue;
    const double3 p = s.positions[static_cast<uint64_t>(s.halfedges.start_vertex[3 * t])];
    const double3 q = s.positions[static_cast<uint64_t>(s.halfedges.start_vertex[3 * t + 1])];
    const double3 r = s.positions[static_cast<uint64_t>(s.halfedges.start_vertex[3 * t + 2])];
    const double3 c = linalg::cross(q - p, r - p);
    const double3 n = c / linalg::length(c);
    for (int k = 0; k < 3; ++k) {
      std::vector<double3>& seen = planes[static_cast<uint64_t>(s.halfedges.start_vertex[3 * t + k])];
      bool known = false;
      // Normals count as one direction when their dot product is almost 1. Two coplanar faces
      // looking opposite ways have -1 and stay separate.
      for (const double3& m : seen) known = known || linalg::dot(m, n) > 1 - 1e-12;
      if (!known) seen.push_back(n);
    }
  }
  std::vector<uint64_t> off;
  // On a box, a point within a face sees one plane, a point along an edge two and a corner three,
  // so only the corner is left out of the list. A vertex that no live triangle uses has an empty
  // entry and is not reported.
  for (uint64_t v = 0; v < s.vertex_count(); ++v)
    if (!planes[v].empty() && planes[v].size() <= 2) off.push_back(v);
  return off;
}

// Two boxes in general position: their union's corners are the 7 + 7
// corners outside the other box and the 6 points where an edge of one
// passes through a face of the other. Every vertex the crossings add on the
// straight lines where two faces meet must be simplified away.
TEST(SolidBooleanSeams, NoVertexStaysOnTheStraightSeamsOfShiftedCubes) {
  const Solid a(Primitive("cube"));
  // Each shift is nonzero on all three axes, so no faces are coplanar, and below 2, so the cubes
  // overlap. The signs vary to put different corners inside the other cube.
  for (const double3 shift : {double3{0.5, 0.2, 0.1}, double3{1.3, 0.3, -0.2}, double3{0.7, -0.1, 0.25}}) {
    SCOPED_TRACE(testing::Message() << shift.x << " " << shift.y << " " << shift.z);
    const Solid u = a.boolean(Solid(Moved(Primitive("cube"), {{0, 0, 1}, 0, shift})), 0);
    Expect_sound(u);
    for (const uint64_t v : Vertices_off_corners(u.impl())) {
      // Reports each leftover vertex with its position and goes on, which tells more than the bare
      // count checked at the end.
      const double3 p = u.impl().positions[v];
      ADD_FAILURE() << "vertex " << v << " at (" << p.x << ", " << p.y << ", " << p.z << ") is no corner";
    }
    EXPECT_EQ(u.impl().vertex_count(), 20u);
  }
}

// Shifted along x only, the copy's faces are coplanar with the first
// cube's: the union is still the closed box of the joint extent.
TEST(SolidBooleanSeams, ACopyShiftedAlongXUnitesIntoTheJointBox) {
  const Solid a(Primitive("cube"));
  for (const double shift : {0.5, 0.7, 1.3}) {
    SCOPED_TRACE(shift);
    const Solid u = a.boolean(Solid(Moved(Primitive("cube"), {{0, 0, 1}, 0, {shift, 0, 0}})), 0);
    Expect_sound(u);
    // The joint box measures 2 by 2 by 2 + shift. For a shift of 0.5 that is 4 * 2.5 = 10.
    EXPECT_NEAR(Volume(u.impl()), 4 * (2 + shift), 1e-12);
    for (const double3& p : u.impl().positions) {
      // The limits are exact: uniting coplanar faces must not push a vertex even slightly outside
      // the joint extent.
      EXPECT_GE(p.x, -1);
      EXPECT_LE(p.x, 1 + shift);
    }
  }
}

}  // namespace
}  // namespace brim_boolean
