// Junction knuckles: counts, placement after the chain faces, outward
// faces, bridging only angular neighbours, and their UVs.
#include <gtest/gtest.h>

#include <cmath>
#include <set>
#include <vector>

#include "curves/tubes/tube_fixtures.h"

namespace brim {
namespace {

using test::OwnedMesh;
using test::OwnedSet;
using test::TubeCurve;
using test::TubeOptions;

// `ends` open two-point curves from the origin (id 0) outward in the x-z
// plane, evenly spread, each ending at an id of its own.
std::vector<TubeCurve> Star(uint32_t ends, float length = 3.0f) {
  std::vector<TubeCurve> v;
  for (uint32_t k = 0; k < ends; ++k) {
    const double t = 2.0 * M_PI * k / ends;
    v.push_back({{Vec3{0, 0, 0}, Vec3{static_cast<float>(length * std::cos(t)), 0, static_cast<float>(length * std::sin(t))}},
                 0,
                 {0, k + 1}});
  }
  return v;
}

struct Counts {
  uint32_t ends;
  bool caps;
};

class TubeKnuckles : public ::testing::TestWithParam<Counts> {};

TEST_P(TubeKnuckles, OneQuadPerProfileSegmentAndEndFacingOutward) {
  const Counts k = GetParam();
  const uint32_t m = 8;
  OwnedSet set(Star(k.ends));
  OwnedMesh mesh(&set.c, TubeOptions(m, k.caps));
  // Each chain: its quads and, with caps, only the far end's fan.
  const uint64_t chain_faces = k.ends * (m + (k.caps ? m : 0));
  ASSERT_EQ(mesh.faces(), chain_faces + uint64_t{k.ends} * m);
  EXPECT_EQ(mesh.points(), k.ends * (2 * m + (k.caps ? 1 : 0)));
  for (uint64_t f = chain_faces; f < mesh.faces(); ++f) {
    ASSERT_EQ(mesh.face(f).size(), 4u);
    const auto n = mesh.normal(f);
    const auto c = mesh.centroid(f);
    EXPECT_GT(n[0] * c[0] + n[1] * c[1] + n[2] * c[2], 0.0) << f;
    // Only the junction ends' rings (the first ring of every chain) take part.
    for (uint32_t p : mesh.face(f)) EXPECT_LT(p % (2 * m + (k.caps ? 1 : 0)), m) << f;
  }
  // Knuckle UVs: v 0 on the first ring, 1 on the second.
  const uint64_t c0 = mesh.g.face_offsets.data[chain_faces];
  for (uint64_t q = 0; q < uint64_t{k.ends} * m; ++q) {
    EXPECT_EQ(mesh.g.uvs.y.data[c0 + 4 * q], 0.0f);
    EXPECT_EQ(mesh.g.uvs.y.data[c0 + 4 * q + 1], 0.0f);
    EXPECT_EQ(mesh.g.uvs.y.data[c0 + 4 * q + 2], 1.0f);
    EXPECT_EQ(mesh.g.uvs.y.data[c0 + 4 * q + 3], 1.0f);
    for (int j = 0; j < 4; ++j) EXPECT_EQ(mesh.g.corner_flags.data[c0 + 4 * q + j], 0);
  }
  EXPECT_EQ(mesh.g.face_offsets.data[mesh.faces()], static_cast<int32_t>(mesh.corners()));
}

INSTANTIATE_TEST_SUITE_P(Ends, TubeKnuckles,
                         ::testing::Values(Counts{3, true}, Counts{3, false}, Counts{4, false}, Counts{5, true}),
                         [](const auto& info) {
                           return std::to_string(info.param.ends) + (info.param.caps ? "_capped" : "_open");
                         });

TEST(TubeKnucklesFour, OnlyAngularNeighboursAreBridged) {
  const uint32_t m = 8, per_chain = 2 * m;
  OwnedSet set(Star(4));
  OwnedMesh mesh(&set.c, TubeOptions(m));
  const uint64_t first = 4 * m;
  std::set<std::pair<uint32_t, uint32_t>> bridged;
  for (uint64_t f = first; f < mesh.faces(); ++f) {
    std::set<uint32_t> chains;
    for (uint32_t p : mesh.face(f)) chains.insert(p / per_chain);
    ASSERT_EQ(chains.size(), 2u);
    bridged.insert({*chains.begin(), *chains.rbegin()});
  }
  // Chains 0..3 point along 0, 90, 180 and 270 degrees: 0-2 and 1-3 face
  // each other and are never joined.
  EXPECT_EQ(bridged, (std::set<std::pair<uint32_t, uint32_t>>{{0, 1}, {1, 2}, {2, 3}, {0, 3}}));
}

TEST(TubeKnucklesSeam, KnuckledRingsShareNoMeshPointWithEachOther) {
  OwnedSet set(Star(3));
  OwnedMesh mesh(&set.c, TubeOptions(6));
  // Each knuckle quad uses two points of each of two different rings.
  for (uint64_t f = 18; f < mesh.faces(); ++f) {
    const std::vector<uint32_t> v = mesh.face(f);
    std::set<uint32_t> distinct(v.begin(), v.end());
    EXPECT_EQ(distinct.size(), 4u);
  }
}

TEST(TubeKnucklesClosed, AClosedChainThroughTheJunctionAddsNoEnd) {
  std::vector<TubeCurve> curves = Star(3);
  curves.push_back({{Vec3{0, 0, 0}, Vec3{0, 1, 0}, Vec3{0, 1, 1}}, 1, {0, 7, 8}});
  OwnedSet set(curves);
  OwnedMesh mesh(&set.c, TubeOptions(8));
  EXPECT_EQ(mesh.faces(), 3u * 8 + 3 * 8 + 3u * 8);
}

TEST(TubeKnucklesJoin, TwoEndsAtAnIdJoinIntoOneSeamlessChain) {
  OwnedSet joined({{{Vec3{0, 0, 0}, Vec3{1, 0, 0}}, 0, {0, 1}}, {{Vec3{1, 0, 0}, Vec3{1, 0, 1}}, 0, {1, 2}}});
  TubeMeshOptions o = TubeOptions(8, true);
  o.radius_scale = 0.25f;  // thin enough that the corner's inner side does not fold
  OwnedMesh mesh(&joined.c, o);
  // One chain of three rings: 2 rows of quads and two fans, no knuckles.
  EXPECT_EQ(mesh.points(), 3u * 8 + 2);
  EXPECT_EQ(mesh.faces(), 2u * 8 + 2 * 8);
  test::ExpectWatertight(mesh);
}

}  // namespace
}  // namespace brim
