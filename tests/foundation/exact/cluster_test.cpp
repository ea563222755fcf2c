// Clusters and assembly on hand-made soups: single-member orientation,
// crossing points shared between clusters, sides shared by three triangles,
// split flags, the merge backstop against brute force, and the cluster dump.
#include <gtest/gtest.h>

#include <cmath>
#include <set>
#include <string>

#include "foundation/exact/arrangement_fixtures.h"
#include "foundation/geometry/boolean/exact/gbx_builder.h"
#include "foundation/geometry/boolean/exact/gbx_records.h"

namespace gbx::test {
namespace {


// Three triangles in the planes x = 0, y = 0 and z = 0, each holding the
// origin inside: every pair cuts along a segment through it, and each
// cluster makes the origin as the crossing of its two cuts.
void ThreePlanes(Soup& s) {
  s.tri(s.add(-0.5, -0.4, 0), s.add(0.6, -0.3, 0), s.add(-0.1, 0.7, 0));
  s.tri(s.add(-0.4, 0, -0.5), s.add(0.5, 0, -0.3), s.add(0.1, 0, 0.6));
  s.tri(s.add(0, -0.45, -0.35), s.add(0, 0.55, -0.2), s.add(0, -0.15, 0.65));
}

TEST(ExactArrangementClusters, CrossingPointSharedByThreeClustersCountsOnce) {
  Soup s;
  ThreePlanes(s);
  ASSERT_TRUE(s.builder.run());
  EXPECT_EQ(s.stats.anomalies, 0u);
  ASSERT_EQ(s.builder.clusters.size(), 3u);
  for (const ClusterResult& r : s.builder.clusters) EXPECT_EQ(r.new_points.size(), 1u);
  EXPECT_EQ(s.stats.tpi, 1u);
  // The one shared point is the origin, in the output of all three.
  const uint32_t origin = static_cast<uint32_t>(s.store.points.size() - 1);
  const PointRecord& o = s.store.points[origin];
  EXPECT_EQ(o.kind, kTpi);
  EXPECT_LE(std::fabs(o.x) + std::fabs(o.y) + std::fabs(o.z), 3 * o.err + 1e-300);
  std::set<uint32_t> sources;
  for (size_t t = 0; t < s.store.out_source.size(); ++t)
    for (int k = 0; k < 3; ++k)
      if (s.store.out_triangles[3 * t + k] == origin) sources.insert(s.store.out_source[t]);
  EXPECT_EQ(sources, (std::set<uint32_t>{0, 1, 2}));
  EXPECT_EQ(s.store.split_flags, (gbx::HeapVector<uint8_t>{1, 1, 1}));
}

TEST(ExactArrangementClusters, SingleMemberClusterIsItsTriangleInProjectionOrder) {
  // Clockwise in the projection dropping z: the result reverses it, and
  // the sources take the orientation's sign.
  for (const bool clockwise : {false, true}) {
    Soup s;
    const uint32_t a = s.add(-0.5, -0.5, 0), b = s.add(0.5, -0.5, 0), c = s.add(0, 0.5, 0);
    clockwise ? s.tri(a, c, b) : s.tri(a, b, c);
    ASSERT_TRUE(s.builder.run());
    const gbx::HeapVector<uint32_t> members = {0};
    ClusterResult r;
    s.builder.triangulate_cluster(members, r);
    EXPECT_EQ(r.anomalies, 0u);
    const uint32_t* f = &s.builder.folded_triangles[0];
    const gbx::HeapVector<uint64_t> want =
        clockwise ? gbx::HeapVector<uint64_t>{f[0], f[2], f[1]} : gbx::HeapVector<uint64_t>{f[0], f[1], f[2]};
    EXPECT_EQ(r.corner_ids, want);
    EXPECT_EQ(r.source_starts, (gbx::HeapVector<uint32_t>{0}));
    EXPECT_EQ(r.source_ids, (gbx::HeapVector<uint32_t>{0}));
    EXPECT_EQ(r.source_signs, (gbx::HeapVector<int8_t>{int8_t(clockwise ? -1 : 1)}));
    EXPECT_EQ(r.axis, 2);
  }
}

TEST(ExactArrangementClusters, SideOfThreeTrianglesIsOneGroupInCornerOrder) {
  Soup s;
  const uint32_t p = s.add(0, 0, 0), q = s.add(0.5, 0, 0);
  s.tri(p, q, s.add(0.25, 0.5, 0));
  s.tri(q, p, s.add(0.25, -0.25, 0.5));
  s.tri(p, q, s.add(0.25, -0.25, -0.5));
  ASSERT_TRUE(s.builder.run());
  EXPECT_EQ(s.stats.anomalies, 0u);
  EXPECT_EQ(s.stats.split, 0u);
  ASSERT_EQ(s.store.out_source.size(), 3u);
  std::vector<uint32_t> corners;
  for (uint32_t c = 0; c < 9; ++c) {
    const uint32_t a = s.store.out_triangles[c], b = s.store.out_triangles[c / 3 * 3 + (c + 1) % 3];
    if (std::min(a, b) == p && std::max(a, b) == q) corners.push_back(c);
  }
  ASSERT_EQ(corners.size(), 3u);
  const uint32_t g = s.store.corner_group[corners[0]];
  ASSERT_EQ(s.store.group_offsets[g + 1] - s.store.group_offsets[g], 3u);
  EXPECT_EQ(std::vector<uint32_t>(s.store.group_corners.begin() + s.store.group_offsets[g],
                                  s.store.group_corners.begin() + s.store.group_offsets[g + 1]),
            corners);
  EXPECT_EQ(s.store.split_flags, (gbx::HeapVector<uint8_t>{0, 0, 0}));
}

TEST(ExactArrangementClusters, SplitFlagsMarkOnlyTrianglesThatWereCut) {
  // Triangle 1 stands across the plane of triangle 0 along 0's whole side:
  // 1 is cut in two, 0 keeps its one triangle.
  Soup s;
  s.tri(s.add(0, 0, 0), s.add(0.5, 0, 0), s.add(0.25, 0.5, 0));
  s.tri(s.add(-0.25, 0, -0.25), s.add(0.75, 0, -0.25), s.add(0.25, 0, 0.5));
  ASSERT_TRUE(s.builder.run());
  EXPECT_EQ(s.stats.anomalies, 0u);
  EXPECT_EQ(s.store.split_flags, (gbx::HeapVector<uint8_t>{0, 1}));
  size_t from_zero = 0;
  for (const uint32_t f : s.store.out_source) from_zero += f == 0;
  EXPECT_EQ(from_zero, 1u);
}

// Every pair of stored implicit points, and every implicit point against the
// explicit ones: exactly coincident points share a root. The plane fixture
// puts every cut point on x = 0.5, where a sweep along x alone would
// compare them all.
TEST(ExactArrangementClusters, BackstopMergesExactlyTheCoincidentPoints) {
  const std::vector<std::vector<PolyMesh>> cases = {
      {Box({0.5f, -2, -2}, {1.5f, 2, 2}), Ball({0, 0, 0}, 1.0, 24, 48)},
      CubeWithSpheres(30, 5),
  };
  for (const auto& parts : cases) {
    Prepared prep(parts, false);
    ASSERT_TRUE(prep.ok);
    PointStore store;
    ArrangementStats stats;
    Builder b(&prep.adapter.mesh, &store, &stats);
    ASSERT_TRUE(b.run());
    EXPECT_EQ(stats.anomalies, 0u);
    const uint32_t n = static_cast<uint32_t>(store.points.size());
    ASSERT_GT(n - store.explicit_count, 50u);
    auto map = b.point_map;
    for (uint32_t i = store.explicit_count; i < n; ++i)
      for (uint32_t j = 0; j < n; ++j) {
        if (j == i || (j >= store.explicit_count && j < i)) continue;
        const bool same = store.same_point(store.points[i], store.points[j]);
        if (same || j >= store.explicit_count)
          ASSERT_EQ(find_root(map, i) == find_root(map, j), same) << i << " " << j;
      }
  }
}

// GBX_CLUSTER=1 (its own ctest entry): the cluster whose first member is
// fold 1 prints its members, edges, interior, merges and triangles.
TEST(ExactArrangementClusterDump, PrintsTheChosenClusterOnly) {
  if (cluster_to_dump() != 1) GTEST_SKIP() << "run with GBX_CLUSTER=1";
  Soup s;
  ThreePlanes(s);
  testing::internal::CaptureStderr();
  ASSERT_TRUE(s.builder.run());
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(err.rfind("cluster 1 members: [0]g1(", 0), 0u) << err;
  EXPECT_EQ(err.find("cluster 0 "), std::string::npos) << err;
  EXPECT_EQ(err.find("cluster 2 "), std::string::npos) << err;
  EXPECT_NE(err.find("\n  g1 edge "), std::string::npos) << err;
  EXPECT_NE(err.find("\n  g1 interior:"), std::string::npos) << err;
  EXPECT_NE(err.find(" segs: ("), std::string::npos) << err;
  EXPECT_NE(err.find("\n  merges:"), std::string::npos) << err;
  EXPECT_NE(err.find("\n  cdt tris: ("), std::string::npos) << err;
  // The crossing point prints as -1; the cuts carry their plane sources.
  EXPECT_NE(err.find("-1"), std::string::npos) << err;
  EXPECT_NE(err.find("*p0"), std::string::npos) << err;
  EXPECT_EQ(err.back(), '\n');
}

}  // namespace
}  // namespace gbx::test
