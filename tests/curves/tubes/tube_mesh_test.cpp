// Tube mesh emission: counts and order of points, faces and corners, caps,
// UVs, sharp flags, colours, the option clamps and the 32-bit layout bound.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "curves/tubes/tube_fixtures.h"
#include "curves/tubes/tube_mesh_internal.h"

namespace brim {
namespace {

using test::OwnedMesh;
using test::OwnedSet;
using test::TubeOptions;

using test::P;

TEST(TubeMesh, CappedTwoPointCurveWithFourSides) {
  OwnedSet set({{{P(0, 0, 0), P(0, 0, 2)}, 0, {}}});
  OwnedMesh m(&set.c, TubeOptions(4, true));
  EXPECT_EQ(m.points(), 10u);
  EXPECT_EQ(m.faces(), 12u);
  EXPECT_EQ(m.corners(), 40u);
  for (uint64_t f = 0; f < 4; ++f) EXPECT_EQ(m.face(f).size(), 4u);
  for (uint64_t f = 4; f < 12; ++f) EXPECT_EQ(m.face(f).size(), 3u);
  // Centres after the rings; the start fan faces back along the curve, the
  // end fan forward, the quads away from the axis.
  EXPECT_EQ(m.point(8).z, 0.0f);
  EXPECT_EQ(m.point(9).z, 2.0f);
  for (uint64_t f = 4; f < 8; ++f) {
    EXPECT_EQ(m.face(f)[0], 8u);
    EXPECT_LT(m.normal(f)[2], 0.0);
  }
  for (uint64_t f = 8; f < 12; ++f) {
    EXPECT_EQ(m.face(f)[0], 9u);
    EXPECT_GT(m.normal(f)[2], 0.0);
  }
  for (uint64_t f = 0; f < 4; ++f) {
    const auto c = m.centroid(f);
    EXPECT_GT(m.normal(f)[0] * c[0] + m.normal(f)[1] * c[1], 0.0);
  }
  test::ExpectWatertight(m);
  EXPECT_TRUE(m.g.has_normals && m.g.has_uvs);
  EXPECT_EQ(m.g.normals.count, 10u);
  EXPECT_EQ(m.g.uvs.count, 40u);
  EXPECT_EQ(m.g.corner_flags.count, 40u);
  EXPECT_EQ(m.g.attributes.count, 0u);
  // Cap UVs fill the unit disc; the cap rims are sharp (60 < 90 degrees).
  for (uint64_t k = 16; k < 40; k += 3) {
    EXPECT_FLOAT_EQ(m.g.uvs.x.data[k], 0.5f);
    EXPECT_EQ(m.g.corner_flags.data[k + 1], 1);
    const float du = m.g.uvs.x.data[k + 1] - 0.5f, dv = m.g.uvs.y.data[k + 1] - 0.5f;
    EXPECT_NEAR(du * du + dv * dv, 0.25f, 1e-6f);
  }
}

TEST(TubeMesh, UvsRunAlongTheTubeAndAroundTheProfile) {
  OwnedSet set({{{P(0), P(1), P(3)}, 0, {}}});
  OwnedMesh m(&set.c, TubeOptions(4));
  ASSERT_EQ(m.faces(), 8u);
  // Segment 0: v from 0 to 1/3; segment 1 ends at 1; u reaches 1 at the seam.
  EXPECT_FLOAT_EQ(m.g.uvs.y.data[0], 0.0f);
  EXPECT_FLOAT_EQ(m.g.uvs.y.data[1], 1.0f / 3.0f);
  EXPECT_FLOAT_EQ(m.g.uvs.y.data[16 + 1], 1.0f);
  EXPECT_FLOAT_EQ(m.g.uvs.x.data[4 * 3 + 2], 1.0f);
  for (uint64_t k = 0; k < m.corners(); ++k) EXPECT_EQ(m.g.uvs.z.data[k], 0.0f);
}

TEST(TubeMesh, ClosedChainJoinsItsLastRingToTheFirst) {
  OwnedSet set({{test::Circle(6, 2.0f), 1, {}}});
  OwnedMesh m(&set.c, TubeOptions(5));
  ASSERT_EQ(m.faces(), 30u);
  EXPECT_EQ(m.points(), 30u);
  // Last row: ring 5 to ring 0, v = 1 on the ring-0 side.
  const std::vector<uint32_t> last = m.face(25);
  EXPECT_EQ(last[0], 25u);
  EXPECT_EQ(last[1], 0u);
  EXPECT_FLOAT_EQ(m.g.uvs.y.data[4 * 25 + 1], 1.0f);
  test::ExpectWatertight(m);
}

TEST(TubeMesh, SharpFlagsFollowTheProfileCorners) {
  // Straight chains: joints are smooth; 8 sides turn by 45 degrees (smooth
  // at 60), 4 sides by 90 (sharp).
  OwnedSet set({{{P(0), P(1), P(2)}, 0, {}}});
  for (int sides : {8, 4}) {
    OwnedMesh m(&set.c, TubeOptions(sides));
    for (uint64_t q = 0; q < m.faces(); ++q) {
      EXPECT_EQ(m.g.corner_flags.data[4 * q], sides == 4 ? 1 : 0);
      EXPECT_EQ(m.g.corner_flags.data[4 * q + 2], sides == 4 ? 1 : 0);
      EXPECT_EQ(m.g.corner_flags.data[4 * q + 1], 0);
      EXPECT_EQ(m.g.corner_flags.data[4 * q + 3], 0);
    }
  }
}

TEST(TubeMesh, ColoursOnlyWithOneColourPerPoint) {
  OwnedSet set({{{P(0), P(1)}, 0, {}}});
  ASSERT_TRUE(Curves_ensure_point_arrays(&set.c));
  set.c.colors.x.data[0] = 0.25f;
  set.c.colors.y.data[1] = 0.5f;
  {
    OwnedMesh m(&set.c, TubeOptions(3, true));
    ASSERT_TRUE(m.g.has_colors);
    ASSERT_EQ(m.g.colors.count, m.points());
    for (uint64_t i = 0; i < 3; ++i) EXPECT_EQ(m.g.colors.x.data[i], 0.25f);
    for (uint64_t i = 3; i < 6; ++i) EXPECT_EQ(m.g.colors.y.data[i], 0.5f);
    EXPECT_EQ(m.g.colors.x.data[6], 0.25f);  // start centre
    EXPECT_EQ(m.g.colors.y.data[7], 0.5f);   // end centre
  }
  VectorArray_truncate(&set.c.colors, 1);
  OwnedMesh m(&set.c, TubeOptions(3));
  EXPECT_FALSE(m.g.has_colors);
  EXPECT_EQ(m.g.colors.count, 0u);
}

TEST(TubeMesh, RadiusClampsAndCollapsedRings) {
  OwnedSet set({{{P(0), P(0, 0, 1)}, 0, {}}});
  auto ring_radius = [](const OwnedMesh& m) {
    const Vec3 p = m.point(0);
    return std::sqrt(p.x * p.x + p.y * p.y);
  };
  TubeMeshOptions o = TubeOptions(8);
  o.radius_scale = 25.0f;
  OwnedMesh big(&set.c, o);
  EXPECT_FLOAT_EQ(ring_radius(big), 10.0f);
  o.radius_scale = std::numeric_limits<float>::quiet_NaN();
  OwnedMesh nan(&set.c, o);
  EXPECT_EQ(ring_radius(nan), 0.0f);
  // A negative radius collapses the rings onto the curve, with every face,
  // UV and normal still there.
  o = TubeOptions(8);
  o.use_point_radius = 0;
  o.uniform_radius = -2.0f;
  OwnedMesh flat(&set.c, o);
  EXPECT_EQ(flat.faces(), 8u);
  EXPECT_EQ(flat.g.uvs.count, 32u);
  for (uint64_t i = 0; i < flat.points(); ++i) {
    EXPECT_EQ(flat.point(i).x, 0.0f);
    EXPECT_EQ(flat.point(i).y, 0.0f);
    const Vec3 n = VectorArray_get(&flat.g.normals, i);
    EXPECT_NEAR(n.x * n.x + n.y * n.y + n.z * n.z, 1.0f, 1e-5f);
  }
  // Per-point radii: a missing channel reads 1, a negative value 0; the
  // extra factors multiply.
  OwnedSet pr({{{P(0), P(0, 0, 1)}, 0, {}}});
  PodArray_free(AsPod(&pr.c.radius));
  o = TubeOptions(8);
  o.radius_scale = 3.0f;
  OwnedMesh unit(&pr.c, o);
  EXPECT_FLOAT_EQ(ring_radius(unit), 3.0f);
  FloatArray factors;
  PodArray_init(AsPod(&factors));
  FloatArray_push(&factors, 0.5f);
  o.radius_factors = &factors;
  OwnedMesh half(&pr.c, o);
  EXPECT_FLOAT_EQ(ring_radius(half), 1.5f);
  EXPECT_FLOAT_EQ(std::sqrt(half.point(8).x * half.point(8).x + half.point(8).y * half.point(8).y), 3.0f);
  PodArray_free(AsPod(&factors));
}

TEST(TubeMesh, NothingToSweepGivesTheEmptyMesh) {
  OwnedSet ones({{{P(0)}, 0, {}}, {{P(1)}, 0, {}}});
  OwnedMesh m(&ones.c, TubeOptions(8, true));
  EXPECT_EQ(m.points(), 0u);
  EXPECT_EQ(m.faces(), 0u);
  EXPECT_EQ(m.g.face_offsets.count, 1u);
  Geometry g;
  TubeMesh_build(&g, nullptr, nullptr);
  EXPECT_EQ(Geometry_point_count(&g), 0u);
  Geometry_free(&g);
}

TEST(TubeMesh, DefaultsWithoutOptions) {
  OwnedSet set({{{P(0), P(1)}, 0, {}}});
  Geometry g;
  TubeMesh_build(&g, &set.c, nullptr);
  EXPECT_EQ(Geometry_point_count(&g), 16u);
  EXPECT_EQ(Geometry_face_count(&g), 8u);
  Geometry_free(&g);
}

// The layout counts in 64 bits and refuses counts that 32-bit corner and
// face indices cannot hold, instead of wrapping and writing past buffers.
TEST(TubeLayout, RefusesTotalsBeyondTheIndexRange) {
  TubeProfile p{};
  p.n = p.m = 8;
  TubeDegrees none{nullptr, 0};
  TubeLayout out{};
  struct Case {
    uint64_t rings;
    bool fits;
  };
  // 8 points a ring: the mesh point count passes 2^31 - 1 first; the
  // corner count (32 per segment) already at a quarter of that.
  const uint64_t max = kGeometryIndexMax;
  for (const Case& k : {Case{2, true}, Case{max / 32, true}, Case{max / 32 + 2, false}, Case{max / 8 + 1, false},
                        Case{uint64_t{1} << 40, false}}) {
    TubeChain ch{};
    ch.ring_count = k.rings;
    ch.closed = 1;
    EXPECT_EQ(TubeMesh_layout(&ch, 1, p, none, &out), k.fits) << k.rings;
  }
  // Many chains whose sum passes the range.
  std::vector<TubeChain> chains(64);
  for (TubeChain& ch : chains) {
    ch = TubeChain{};
    ch.ring_count = max / (32 * 32);
  }
  EXPECT_FALSE(TubeMesh_layout(chains.data(), chains.size(), p, none, &out));
  EXPECT_TRUE(TubeMesh_layout(chains.data(), 16, p, none, &out));
  EXPECT_EQ(out.corners, 16 * 32 * (max / (32 * 32) - 1));
}

TEST(TubeLayout, HugeSidesGiveTheEmptyMesh) {
  OwnedSet set({{{P(0), P(1)}, 0, {}}});
  for (int32_t sides : {0x40000000, 0x7FFFFFFF}) {
    OwnedMesh m(&set.c, TubeOptions(sides));
    EXPECT_EQ(m.points(), 0u);
    EXPECT_EQ(m.faces(), 0u);
  }
}

}  // namespace
}  // namespace brim
