// The component scatter: edge parameters, face grids, borders, per
// component placements and the keep test against a reference stream.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "geometry/components/components.h"
#include "instancing/component_scatter/component_scatter.h"
#include "instancing/instancing_fixtures.h"
#include "instancing/scatter_oracles.h"
#include "instancing/scatter_steps/scatter_steps.h"
#include "support/mesh_fixtures.h"

namespace brim {
namespace {

using test::Mesh;
using test::TestSet;

// Checks how instances are scattered over the points, edges, faces and face borders of a mesh. The
// EdgeParams tests call the edge fraction helper alone; the others build a small mesh, change a
// few fields of the default options, scatter into a TestSet and compare counts, positions, normals
// or source indices. Where chance is involved, a reference random stream is stepped alongside in
// candidate order, so these tests pin the number and order of draws as well as the outcome. A
// failed scatter has to leave the result set as it was.
struct EdgeCase {
  int32_t count;
  float inset, gap;
  std::vector<float> want;  // empty: no room
};

class EdgeParams : public ::testing::TestWithParam<EdgeCase> {};

TEST_P(EdgeParams, FractionsAlongTheEdge) {
  const EdgeCase c = GetParam();
  float params[kEdgeParamsMax];
  const int32_t n = ComponentScatter_edge_params(c.count, c.inset, c.gap, params);
  // This has to stop the test on a mismatch, because the loop below indexes both arrays up to n.
  ASSERT_EQ(n, static_cast<int32_t>(c.want.size()));
  for (int32_t i = 0; i < n; ++i) EXPECT_NEAR(params[i], c.want[i], 1e-6) << i;
}

// The fractions run evenly from inset to 1 - inset, so count 3 with inset 0.1 gives 0.1, 0.5, 0.9.
// A gap cuts out the middle: gap 0.5 leaves 0 to 0.25 and 0.75 to 1. A run with a single instance
// uses its midpoint, hence 0.125 and 0.75, 1 for count 3. Count 1 with a gap still fills both
// runs. Count 0 acts as 1, inset 0.5 stops just short of closing the run, and gap 1 leaves no
// room, so the helper returns 0.
INSTANTIATE_TEST_SUITE_P(
    Table, EdgeParams,
    ::testing::Values(EdgeCase{1, 0, 0, {0.5f}}, EdgeCase{3, 0, 0, {0, 0.5f, 1}}, EdgeCase{3, 0.1f, 0, {0.1f, 0.5f, 0.9f}},
                      EdgeCase{4, 0, 0.5f, {0, 0.25f, 0.75f, 1}}, EdgeCase{1, 0, 0.5f, {0.125f, 0.875f}},
                      EdgeCase{3, 0, 0.5f, {0.125f, 0.75f, 1}}, EdgeCase{2, 0.5f, 0, {0.49f, 0.51f}},
                      EdgeCase{0, 0.2f, 0, {0.5f}}, EdgeCase{2, 0, 1.0f, {}}));

TEST(EdgeParams, CountIsClampedTo128) {
  float params[kEdgeParamsMax];
  // The buffer holds kEdgeParamsMax values, so the clamp also bounds what is written. The last
  // value being 1 shows that the run is spread over the clamped count and not cut off from a
  // longer one.
  EXPECT_EQ(ComponentScatter_edge_params(1000, 0, 0, params), kEdgeParamsMax);
  EXPECT_FLOAT_EQ(params[kEdgeParamsMax - 1], 1.0f);
}

ComponentScatterOptions Defaults() {
  // Tests start from the initialised options and override only the fields they are about.
  ComponentScatterOptions o;
  ComponentScatterOptions_init(&o);
  return o;
}

std::vector<Vec3> Positions(const Instancing& inst) {
  std::vector<Vec3> out;
  for (uint64_t i = 0; i < inst.points.count; ++i) out.push_back(VectorArray_get(&inst.points.positions, i));
  return out;
}

bool Has(const std::vector<Vec3>& ps, Vec3 q, float tol = 1e-5f) {
  // Looks for the point anywhere in the list, so callers do not depend on output order. It does
  // not notice duplicates, which is why callers that care check the count too.
  return std::any_of(ps.begin(), ps.end(), [&](Vec3 p) { return Vec3_distance(p, q) <= tol; });
}

TEST(ComponentScatter, DefaultsPutOneInstanceAtEveryFaceCentre) {
  Mesh m;
  test::Mesh_unit_cube(m.get());
  TestSet out;
  // Null options stand for the defaults, and no object pairs are given.
  ASSERT_EQ(Instancing_component_scatter(m.get(), nullptr, 0, nullptr, out.get()), 1);
  ASSERT_EQ(out->points.count, 6u);
  const std::vector<Vec3> ps = Positions(out.inst);
  for (Vec3 c : {Vec3{0.5f, 0.5f, 0}, Vec3{0.5f, 0.5f, 1}, Vec3{0, 0.5f, 0.5f}, Vec3{1, 0.5f, 0.5f},
                 Vec3{0.5f, 0, 0.5f}, Vec3{0.5f, 1, 0.5f}})
    EXPECT_TRUE(Has(ps, c)) << c.x << " " << c.y << " " << c.z;
  for (uint64_t i = 0; i < 6; ++i) {
    // The normal points from the cube's centre through the face centre.
    const Vec3 n = VectorArray_get(&out->points.normals, i);
    const Vec3 d = Vec3_normalize(Vec3_sub(ps[i], Vec3{0.5f, 0.5f, 0.5f}));
    // The absolute value accepts a normal pointing either in or out, so only its axis is checked.
    EXPECT_NEAR(std::fabs(Vec3_dot(n, d)), 1.0f, 1e-5f);
    // Without object pairs there is nothing to refer to, and the source index is -1.
    EXPECT_EQ(out->source_index.data[i], -1);
    EXPECT_EQ(VectorArray_get(&out->points.scales, i).y, 1.0f);
  }
}

// A strip of several hundred faces whose heights step every few faces, so
// normals repeat in runs and change between them, with triangles,
// pentagons, a face naming a missing point and a collapsed face among
// them: each instance sits exactly where the per-component queries put it,
// turned exactly as Euler_from_normal turns it.
TEST(ComponentScatter, EveryFaceTakesTheComponentQueriesBitForBit) {
  std::vector<Vec3> points;
  const uint32_t columns = 400;
  for (uint32_t i = 0; i <= columns; ++i) {
    // The height changes every five columns through 0, 0.25, 0.5 and 0.75, with 0.5 more at each
    // 37th. Column 37 gives 37 / 5 = 7, 7 % 4 = 3, so 0.75 + 0.5 = 1.25. The far row gets half of
    // that, so raised quads tilt across the strip too.
    const float h = 0.25f * static_cast<float>((i / 5) % 4) + (i % 37 == 0 ? 0.5f : 0.0f);
    points.push_back(Vec3{static_cast<float>(i), 0.0f, h});
    points.push_back(Vec3{static_cast<float>(i), 1.0f, 0.5f * h});
  }
  test::FaceList faces;
  for (uint32_t i = 0; i < columns; ++i) {
    // Column i owns points 2i and 2i + 1, so a, b, c, d go round the quad between columns i and i
    // + 1.
    const uint32_t a = 2 * i, b = 2 * i + 2, c = 2 * i + 3, d = 2 * i + 1;
    // Tested first, so a column divisible by both 13 and 17, such as 221, becomes two triangles
    // and not a pentagon.
    if (i % 13 == 0) {
      faces.push_back({a, b, d});
      faces.push_back({b, c, d});
    } else if (i % 17 == 0) {
      // Its fifth point juts out below the strip.
      points.push_back(Vec3{static_cast<float>(i) + 0.5f, -0.5f, 0.1f});
      // The extra point was just appended, so its index is size - 1. Appending after all strip
      // points leaves the 2i numbering intact.
      faces.push_back({a, static_cast<uint32_t>(points.size() - 1), b, c, d});
    } else if (i == 150) {
      faces.push_back({a, b, 999999u, d});
    } else if (i == 151) {
      faces.push_back({a, a, a, a});
    } else {
      faces.push_back({a, b, c, d});
    }
  }
  Mesh m;
  test::Mesh_set(m.get(), points, faces);
  ComponentScatterOptions o = Defaults();
  // With align 0.5 the rotations are half the Euler angles, which the comparisons below multiply
  // out. The up vector must be the same one that is handed to Euler_from_normal.
  o.align = 0.5f;
  o.up[0] = 0.3f, o.up[1] = 0.9f, o.up[2] = 0.1f;
  TestSet out;
  ASSERT_EQ(Instancing_component_scatter(m.get(), nullptr, 0, &o, out.get()), 1);
  // The face with the missing point and the collapsed face count as well, so output f belongs to
  // face f throughout.
  ASSERT_EQ(out->points.count, faces.size());
  for (uint32_t f = 0; f < faces.size(); ++f) {
    const Vec3 n = Geometry_component_normal(m.get(), kComponentFace, f);
    const Vec3 at = Geometry_component_position(m.get(), kComponentFace, f);
    const Vec3 e = Euler_from_normal(n, Vec3{0.3f, 0.9f, 0.1f});
    const Vec3 gn = VectorArray_get(&out->points.normals, f), gp = VectorArray_get(&out->points.positions, f);
    const Vec3 gr = VectorArray_get(&out->points.rotations, f);
    // Exact comparison: a last-bit difference fails, and so does a NaN, since it equals nothing.
    EXPECT_EQ(gn.x, n.x) << f;
    EXPECT_EQ(gn.y, n.y) << f;
    EXPECT_EQ(gn.z, n.z) << f;
    EXPECT_EQ(gp.x, at.x) << f;
    EXPECT_EQ(gp.y, at.y) << f;
    EXPECT_EQ(gp.z, at.z) << f;
    EXPECT_EQ(gr.x, e.x * 0.5f) << f;
    EXPECT_EQ(gr.y, e.y * 0.5f) << f;
    EXPECT_EQ(gr.z, e.z * 0.5f) << f;
  }
}

TEST(ComponentScatter, EdgesPlaceRunsFromTheLowerPoint) {
  Mesh m;
  test::Mesh_unit_cube(m.get());
  ComponentScatterOptions o = Defaults();
  o.kind = 1;
  TestSet mid;
  ASSERT_EQ(Instancing_component_scatter(m.get(), nullptr, 0, &o, mid.get()), 1);
  // A cube has 12 edges, and a count of 1 puts one instance at the middle of each.
  ASSERT_EQ(mid->points.count, 12u);
  o.count = 3;
  TestSet ends;
  ASSERT_EQ(Instancing_component_scatter(m.get(), nullptr, 0, &o, ends.get()), 1);
  // Count 3 puts instances at 0, 0.5 and 1 along each of the 12 edges. Instances that share a
  // corner are not merged.
  ASSERT_EQ(ends->points.count, 36u);
  const std::vector<Vec3> ps = Positions(ends.inst);
  // Every cube corner is the end of three edges.
  for (Vec3 corner : test::Cube_points(0.0f, 1.0f))
    EXPECT_EQ(std::count_if(ps.begin(), ps.end(), [&](Vec3 p) { return Vec3_distance(p, corner) < 1e-6f; }), 3);
  for (Vec3 p : Positions(mid.inst)) {
    // Midpoints have exactly one coordinate at 0.5.
    const int halves = (p.x == 0.5f) + (p.y == 0.5f) + (p.z == 0.5f);
    EXPECT_EQ(halves, 1);
  }
}

struct GridCase {
  std::vector<Vec3> points;
  int want;
};

class FaceGrid : public ::testing::TestWithParam<GridCase> {};

TEST_P(FaceGrid, CountTwoGivesFourPerTriangleOrQuad) {
  const GridCase c = GetParam();
  // The face takes the points in their listed order, so each case must list them around the
  // polygon.
  std::vector<uint32_t> face;
  for (uint32_t i = 0; i < c.points.size(); ++i) face.push_back(i);
  Mesh m;
  test::Mesh_set(m.get(), c.points, {face});
  ComponentScatterOptions o = Defaults();
  o.count = 2;
  TestSet out;
  ASSERT_EQ(Instancing_component_scatter(m.get(), nullptr, 0, &o, out.get()), 1);
  // A quad and a triangle both give 2 x 2 = 4. The pentagon gives 12, as much as three triangles
  // at four each.
  EXPECT_EQ(out->points.count, static_cast<uint64_t>(c.want));
}

INSTANTIATE_TEST_SUITE_P(Polygons, FaceGrid,
                         ::testing::Values(GridCase{{{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}}, 4},
                                           GridCase{{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, 4},
                                           GridCase{{{1, 0, 0}, {0.31f, 0.95f, 0}, {-0.81f, 0.59f, 0},
                                                     {-0.81f, -0.59f, 0}, {0.31f, -0.95f, 0}},
                                                    12}));

TEST(FaceGrid, QuadCellsSitAtQuarterParameters) {
  Mesh m;
  test::Mesh_set(m.get(), {{0, 0, 0}, {4, 0, 0}, {4, 0, -2}, {0, 0, -2}}, {{0, 1, 2, 3}});
  ComponentScatterOptions o = Defaults();
  // Count 2 samples the cell centres at 0.25 and 0.75 in each direction. On this 4 by 2 quad that
  // is x = 1 and 3, z = -0.5 and -1.5.
  o.count = 2;
  TestSet out;
  ASSERT_EQ(Instancing_component_scatter(m.get(), nullptr, 0, &o, out.get()), 1);
  const std::vector<Vec3> ps = Positions(out.inst);
  for (Vec3 q : {Vec3{1, 0, -0.5f}, Vec3{3, 0, -0.5f}, Vec3{1, 0, -1.5f}, Vec3{3, 0, -1.5f}}) EXPECT_TRUE(Has(ps, q));
}

TEST(ComponentScatter, BorderRunsMoveIntoTheFace) {
  Mesh m;
  test::Mesh_set(m.get(), {{0, 0, 0}, {2, 0, 0}, {2, 2, 0}, {0, 2, 0}}, {{0, 1, 2, 3}});
  ComponentScatterOptions o = Defaults();
  o.border = 1;
  o.border_offset = 0.1f;
  TestSet out;
  ASSERT_EQ(Instancing_component_scatter(m.get(), nullptr, 0, &o, out.get()), 1);
  ASSERT_EQ(out->points.count, 4u);
  const std::vector<Vec3> ps = Positions(out.inst);
  // With one instance per side, the midpoints move 0.1 towards the inside: (1, 0) becomes (1, 0.1)
  // and (2, 1) becomes (1.9, 1).
  for (Vec3 q : {Vec3{1, 0.1f, 0}, Vec3{1.9f, 1, 0}, Vec3{1, 1.9f, 0}, Vec3{0.1f, 1, 0}}) EXPECT_TRUE(Has(ps, q));
}

TEST(ComponentScatter, SharedBorderEdgeGetsARunFromEachFace) {
  Mesh m;
  test::Mesh_set(m.get(), {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}, {2, 1, 0}, {1, 1, 0}, {0, 1, 0}},
                 {{0, 1, 4, 5}, {1, 2, 3, 4}});
  ComponentScatterOptions o = Defaults();
  o.border = 1;
  o.border_offset = 0.2f;
  TestSet out;
  ASSERT_EQ(Instancing_component_scatter(m.get(), nullptr, 0, &o, out.get()), 1);
  const std::vector<Vec3> ps = Positions(out.inst);
  // The shared edge has its midpoint at (1, 0.5). The left face moves it to 0.8 and the right face
  // to 1.2, so the edge is handled once per face and each offset goes into its own face.
  EXPECT_TRUE(Has(ps, Vec3{0.8f, 0.5f, 0}));
  EXPECT_TRUE(Has(ps, Vec3{1.2f, 0.5f, 0}));
}

TEST(ComponentScatter, ByLengthFollowsTheEdgeLength) {
  // A 4 x 1 rectangle: mean edge 2.5, count 2 gives spacing 1.25, so the
  // long edges get trunc(4 / 1.25 + 0.5) = 3 and the short ones 1.
  Mesh m;
  test::Mesh_set(m.get(), {{0, 0, 0}, {4, 0, 0}, {4, 1, 0}, {0, 1, 0}}, {{0, 1, 2, 3}});
  ComponentScatterOptions o = Defaults();
  o.border = 1;
  o.by_length = 1;
  o.count = 2;
  TestSet out;
  ASSERT_EQ(Instancing_component_scatter(m.get(), nullptr, 0, &o, out.get()), 1);
  EXPECT_EQ(out->points.count, 3u + 1u + 3u + 1u);
}

// The keep test of every candidate against the reference stream.
TEST(ComponentScatter, KeepTestDrawsOncePerCandidate) {
  Mesh m;
  test::Mesh_grid(m.get(), 8, 8, false);
  ComponentScatterOptions o = Defaults();
  // Kind 0 makes the mesh points the candidates, so the reference loop can walk the positions
  // directly.
  o.kind = 0;
  o.probability = 0.4f;
  o.seed = 0;  // as seed 1
  TestSet out;
  ASSERT_EQ(Instancing_component_scatter(m.get(), nullptr, 0, &o, out.get()), 1);
  test::RefSplitMix64 ref{1};
  std::vector<Vec3> want;
  // One number is drawn for every point, kept or not. Skipping the draw for rejected points would
  // shift all later decisions.
  for (uint32_t p = 0; p < Geometry_point_count(m.get()); ++p)
    if (ref.NextUnit() <= 0.4f) want.push_back(VectorArray_get(&m->positions, p));
  ASSERT_EQ(out->points.count, want.size());
  for (uint64_t i = 0; i < want.size(); ++i) EXPECT_EQ(Vec3_distance(VectorArray_get(&out->points.positions, i), want[i]), 0.0f);
}

TEST(ComponentScatter, ProbabilityZeroKeepsOnlyZeroDraws) {
  Mesh m;
  test::Mesh_unit_cube(m.get());
  ComponentScatterOptions o = Defaults();
  o.probability = -3.0f;  // clamped to 0
  test::RefSplitMix64 ref{o.seed};
  // A draw passes when it is not above the probability, so at 0 only an exact zero would. The
  // shift leaves the top 23 bits; checking that none of the six is zero makes the failure below
  // certain and not a matter of the seed.
  for (int i = 0; i < 6; ++i) ASSERT_NE(ref.Next() >> 41, 0u);
  TestSet out(2);
  // No candidate survives, which counts as a failure, so the two instances already in the set
  // remain.
  EXPECT_EQ(Instancing_component_scatter(m.get(), nullptr, 0, &o, out.get()), 0);
  EXPECT_EQ(out->points.count, 2u);  // untouched
}

TEST(ComponentScatter, ProbabilityOneDrawsNothingSoOnlyObjectsFollowTheSeed) {
  Mesh m;
  test::Mesh_unit_cube(m.get());
  const ObjectPair pairs[3] = {{test::FakeId(1), nullptr}, {test::FakeId(2), nullptr}, {test::FakeId(3), nullptr}};
  ComponentScatterOptions a = Defaults(), b = Defaults();
  a.kind = b.kind = 1;
  b.seed = 99;
  TestSet ra, rb;
  ASSERT_EQ(Instancing_component_scatter(m.get(), pairs, 3, &a, ra.get()), 1);
  ASSERT_EQ(Instancing_component_scatter(m.get(), pairs, 3, &b, rb.get()), 1);
  // The seeds differ, but at probability 1 the keep test draws nothing, so the placements agree.
  EXPECT_EQ(test::Xs(ra->points.positions), test::Xs(rb->points.positions));
  // Object choice has a stream of its own, seeded 1337 + 19 for the set that kept the default
  // seed. It takes one draw per instance, modulo the three pairs.
  test::RefSplitMix64 ref{1337 + 19};
  for (uint64_t i = 0; i < ra->points.count; ++i) EXPECT_EQ(ra->source_index.data[i], static_cast<int32_t>(ref.Next() % 3));
}

TEST(ComponentScatter, FailuresLeaveTheResultUntouched) {
  Mesh empty, m;
  test::Mesh_unit_cube(m.get());
  // Starting with three instances makes any clearing or partial write by a failed call visible in
  // the count.
  TestSet out(3);
  ComponentScatterOptions o = Defaults();
  EXPECT_EQ(Instancing_component_scatter(empty.get(), nullptr, 0, &o, out.get()), 0);
  o.kind = 1;
  // A gap of 1 takes up the whole edge, so no edge yields a candidate.
  o.gap = 1.0f;
  EXPECT_EQ(Instancing_component_scatter(m.get(), nullptr, 0, &o, out.get()), 0);
  EXPECT_EQ(Instancing_component_scatter(nullptr, nullptr, 0, &o, out.get()), 0);
  EXPECT_EQ(out->points.count, 3u);
}

}  // namespace
}  // namespace brim
