// Coarse normals and crossing weights, cone fits, and the segmentation
// rounds: plane and cone segments, the face limit, re-centring scores, the
// lone island, seeding only, and far outliers in the grid keys.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "uv/analysis/uv_analysis.h"
#include "uv/segment/uv_segment.h"
#include "uv/uv_test_support.h"

namespace brim::test {
namespace {

// A segmenter over a built mesh with the pipeline's settings; every edge
// without a twin is class 2, the rest smooth.
struct Seg {
  Mesh g;
  UvMeshScope m;
  UvSegmenter s{};
  std::vector<uint8_t> cls;
  std::vector<double> cost, score;
  std::vector<uint32_t> hops, link, seed, part, faces;
  explicit Seg(void (*build)(Geometry*)) {
    build(g.get());
    EXPECT_EQ(UvMesh_build(m.get(), g.get()), 1);
    const uint32_t n = m->face_count;
    cls.resize(m->corner_count);
    for (uint32_t c = 0; c < m->corner_count; ++c) cls[c] = m->twin[c] == kUvNone ? kUvEdgeSeam : kUvEdgeSmooth;
    cost.assign(n, 0), score.assign(n, 0), hops.assign(n, 0), link.assign(n, 0), seed.assign(n, 0), part.assign(n, 0);
    for (uint32_t f = 0; f < n; ++f) faces.push_back(f), m->face_chart[f] = kUvNone;
    s.mesh = m.get();
    s.normals = m->face_normal;
    s.edge_class = cls.data();
    s.cost = cost.data(), s.score = score.data(), s.hops = hops.data(), s.link = link.data(), s.seed = seed.data();
    s.part = part.data();
    s.angle_limit = 0.16, s.distance_weight = 1.5, s.angle_weight = 1.0, s.reference_weight = 0;
    s.angle_limit_on = 1, s.crossable_class = 0;
  }
  ~Seg() { UvSegmenter_free(&s); }
  double centre_distance(uint32_t a, uint32_t b) const {
    double d = 0;
    for (int k = 0; k < 3; ++k) {
      const double x = m.m.face_centroid[3 * a + k] - m.m.face_centroid[3 * b + k];
      d += x * x;
    }
    return std::sqrt(d);
  }
};

void Flat_grid(Geometry* g) { Mesh_grid(g, 8, 8, true); }

// An open cylinder of radius 1 along z: 24 sides, 4 rings of quads.
void Cylinder(Geometry* g) {
  std::vector<Vec3> p;
  for (int r = 0; r <= 4; ++r) {
    for (int i = 0; i < 24; ++i) {
      const double a = 2 * M_PI * i / 24;
      p.push_back({float(std::cos(a)), float(std::sin(a)), float(r) * 0.5f});
    }
  }
  FaceList f;
  for (uint32_t r = 0; r < 4; ++r) {
    for (uint32_t i = 0; i < 24; ++i) {
      const uint32_t a = r * 24 + i, b = r * 24 + (i + 1) % 24;
      f.push_back({a, b, b + 24, a + 24});
    }
  }
  Mesh_set(g, p, f);
}

TEST(UvCoarseNormals, FlatCrossingWeightsAreCentreDistances) {
  Seg k(Flat_grid);
  ASSERT_EQ(UvSegmenter_coarse_normals(&k.s), 1);
  for (uint32_t c = 0; c < k.m->corner_count; ++c) {
    const uint32_t t = k.m->twin[c];
    if (t == kUvNone) {
      EXPECT_EQ(k.s.crossing[c], 0.0f);
      continue;
    }
    EXPECT_FLOAT_EQ(k.s.crossing[c], float(k.centre_distance(k.m->corner_face[c], k.m->corner_face[t])));
  }
  EXPECT_GT(k.s.cell_count, 0u);
  EXPECT_LE(k.s.cell_count, k.s.cluster_count);
}

// Two faces meeting at one edge at 90 degrees, once as a roof (convex) and
// once as a valley (concave); the edge is class 2 so that the coarse
// normals stay the face normals.
TEST(UvCoarseNormals, ConcaveEdgesCostTwentyTimesConvexOnes) {
  double excess[2];
  for (int valley : {0, 1}) {
    Mesh g;
    const float z = valley ? 1.0f : -1.0f;
    Mesh_set(g.get(), {{-1, 0, z}, {0, 0, 0}, {0, 1, 0}, {-1, 1, z}, {1, 0, z}, {1, 1, z}},
             {{0, 1, 2, 3}, {1, 4, 5, 2}});
    UvMeshScope m;
    ASSERT_EQ(UvMesh_build(m.get(), g.get()), 1);
    std::vector<uint8_t> cls(m->corner_count, kUvEdgeSeam);
    std::vector<uint32_t> link(2);
    UvSegmenter s{};
    s.mesh = m.get();
    s.normals = m->face_normal;
    s.edge_class = cls.data();
    s.link = link.data();
    ASSERT_EQ(UvSegmenter_coarse_normals(&s), 1);
    const uint32_t c = 1;  // corner 1 -> 2 of face 0, the shared edge
    ASSERT_NE(m->twin[c], kUvNone);
    const double* n0 = m->face_normal;
    const double* n1 = m->face_normal + 3;
    const double dot = n0[0] * n1[0] + n0[1] * n1[1] + n0[2] * n1[2];
    double d = 0;
    for (int q = 0; q < 3; ++q) d += std::pow(m->face_centroid[q] - m->face_centroid[3 + q], 2);
    excess[valley] = (s.crossing[c] / std::sqrt(d) - 1) / (1 - dot);
    UvSegmenter_free(&s);
  }
  EXPECT_NEAR(excess[0], 2, 1e-5);
  EXPECT_NEAR(excess[1], 40, 1e-4);
}

TEST(UvCoarseNormals, ZeroTotalAreaFails) {
  Seg k([](Geometry* g) { Mesh_set(g, {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}, {3, 0, 0}}, {{0, 1, 2}, {1, 3, 2}}); });
  EXPECT_EQ(UvSegmenter_coarse_normals(&k.s), 0);
}

// A tiny triangle and a zero-area face 1e30 away: the grid quotient of the
// far face passes 2^64 and must saturate instead of overflowing.
TEST(UvCoarseNormals, FarOutlierKeysSaturate) {
  EXPECT_EQ(Uv_grid_coordinate(1e30, 1e-6), 0xFFFFFull);
  EXPECT_EQ(Uv_grid_coordinate(HUGE_VAL, 1.0), 0xFFFFFull);
  EXPECT_EQ(Uv_grid_coordinate(5.5, 1.0), 5ull);
  EXPECT_EQ(Uv_grid_coordinate(double(1u << 20) + 3, 1.0), 3ull);
  Seg k([](Geometry* g) {
    Mesh_set(g, {{0, 0, 0}, {1e-6f, 0, 0}, {0, 1e-6f, 0}, {1e30f, 0, 0}, {1e30f, 0, 0}, {1e30f, 0, 0}},
             {{0, 1, 2}, {3, 4, 5}});
  });
  ASSERT_EQ(UvSegmenter_coarse_normals(&k.s), 1);
  EXPECT_EQ(k.s.cluster_count, 2u);
}

TEST(UvConeFit, PlaneForEqualNormalsConeForACylinder) {
  UvSegment s{};
  s.area = 2;
  s.sums[2] = 2, s.sums[8] = 2;  // every normal (0, 0, 1)
  EXPECT_EQ(UvSegment_fit_cone(&s), 0.0);
  EXPECT_EQ(s.cone_angle, 0.0);
  EXPECT_EQ(s.axis[2], 1.0);

  Seg k(Cylinder);
  UvSegment c{};
  for (uint32_t f = 0; f < k.m->face_count; ++f) {
    const double a = k.m->face_area[f];
    const double* n = k.m->face_normal + 3 * f;
    c.area += a;
    c.sums[0] += a * n[0], c.sums[1] += a * n[1], c.sums[2] += a * n[2];
    c.sums[3] += a * n[0] * n[0], c.sums[4] += a * n[0] * n[1], c.sums[5] += a * n[0] * n[2];
    c.sums[6] += a * n[1] * n[1], c.sums[7] += a * n[1] * n[2], c.sums[8] += a * n[2] * n[2];
  }
  UvSegment_fit_cone(&c);
  EXPECT_NEAR(c.cone_angle, M_PI / 2, 1e-6);
  EXPECT_NEAR(std::fabs(c.axis[2]), 1.0, 1e-6);
}

TEST(UvSegmentation, FlatSquareGivesPlanesFacingUp) {
  Seg k(Flat_grid);
  ASSERT_EQ(UvSegmenter_coarse_normals(&k.s), 1);
  ASSERT_EQ(UvSegmenter_segment(&k.s, k.faces.data(), uint32_t(k.faces.size()), 0, 3), 1);
  ASSERT_GT(k.s.segment_count, 0u);
  for (uint32_t i = 0; i < k.s.segment_count; ++i) {
    EXPECT_EQ(k.s.segments[i].cone_angle, 0.0);
    EXPECT_NEAR(k.s.segments[i].axis[2], 1.0, 1e-15);
  }
  for (uint32_t f : k.faces) EXPECT_LT(k.m->face_chart[f], k.s.segment_count);
}

TEST(UvSegmentation, FaceLimitCapsEverySegment) {
  Seg k([](Geometry* g) { Mesh_grid(g, 5, 5, false); });
  ASSERT_EQ(UvSegmenter_coarse_normals(&k.s), 1);
  k.s.face_limit = 10;
  k.s.part = nullptr;  // no grid seeds: one segment at face 0, spawn does the rest
  ASSERT_EQ(UvSegmenter_add_segment(&k.s, 0, 1.0), 0);
  ASSERT_EQ(UvSegmenter_segment(&k.s, k.faces.data(), 25, 0, 1), 1);
  std::vector<uint32_t> size(k.s.segment_count, 0);
  for (uint32_t f = 0; f < 25; ++f) {
    ASSERT_LT(k.m->face_chart[f], k.s.segment_count);
    ++size[k.m->face_chart[f]];
  }
  EXPECT_GE(k.s.segment_count, 3u);
  for (uint32_t n : size) EXPECT_LE(n, 10u);
}

TEST(UvSegmentation, RecentreScores) {
  Seg k(Flat_grid);
  ASSERT_EQ(UvSegmenter_add_segment(&k.s, 0, 1.0), 0);
  UvSegment& s = k.s.segments[0];
  // Face 0's normal is (0, 0, 1): a cone of half-angle pi/3 about an axis
  // pi/3 away from it deviates by 0.
  s.axis[0] = std::sin(M_PI / 3), s.axis[1] = 0, s.axis[2] = std::cos(M_PI / 3);
  s.cone_angle = M_PI / 3;
  k.m->face_chart[0] = 0;
  k.hops[0] = 3;
  EXPECT_NEAR(UvSegmenter_face_score(&k.s, 0), 4.0, 1e-12);
  s.cone_angle = M_PI / 3 + 1.0;
  k.hops[0] = 0;
  EXPECT_NEAR(UvSegmenter_face_score(&k.s, 0), 0.0, 1e-12);
  k.hops[0] = kUvNone;
  s.cone_angle = M_PI / 3;
  EXPECT_NEAR(UvSegmenter_face_score(&k.s, 0), 1.0, 1e-12);
}

TEST(UvSegmentation, LoneIslandSpawnsAtItsFirstListedFace) {
  Seg k([](Geometry* g) { Mesh_grid(g, 3, 3, false); });
  ASSERT_EQ(UvSegmenter_coarse_normals(&k.s), 1);
  for (uint8_t& c : k.cls) c = kUvEdgeSmooth;  // nothing blocked, no segment anywhere
  std::memset(k.s.heads, 0xFF, sizeof(k.s.heads));
  k.s.free_head = kUvNone, k.s.popped = kUvNone, k.s.lowest_bucket = kUvBuckets;
  const uint32_t list[] = {4, 1, 7, 3, 5, 0, 2, 6, 8};
  ASSERT_EQ(UvSegmenter_spawn(&k.s, list, 9), 1);
  EXPECT_EQ(k.s.segments[0].centre, 4u);
  EXPECT_EQ(k.s.lowest_bucket, 0u);
  for (uint32_t f = 0; f < 9; ++f) EXPECT_EQ(k.seed[f], 0u);
}

TEST(UvSegmentation, IterationCountZeroOnlySeeds) {
  Seg k(Flat_grid);
  ASSERT_EQ(UvSegmenter_coarse_normals(&k.s), 1);
  ASSERT_EQ(UvSegmenter_segment(&k.s, k.faces.data(), uint32_t(k.faces.size()), 0, 0), 1);
  EXPECT_GT(k.s.segment_count, 0u);
  for (uint32_t f : k.faces) EXPECT_EQ(k.m->face_chart[f], kUvNone);
}

}  // namespace
}  // namespace brim::test
