// A hull never reports success while it misses points it should enclose:
// a point dropped because its horizon was not one loop, or a capped hull
// kept after a failed fit, is grown over before the build returns.
#include <gtest/gtest.h>

#include "spatial/hull/hull_fixture.h"
#include "spatial/hull/hull_internal.h"

namespace brim {
namespace {

using namespace hulltest;

// A corner tetrahedron, points inside it and one point just beyond its
// slanted face, which is not extreme enough to be a tetrahedron vertex.
std::vector<P3> TetraWithOnePointOutside() {
  std::vector<P3> pts = {{0, 0, 0}, {10, 0, 0}, {0, 10, 0}, {0, 0, 10}};
  for (const P3& q : Ball(50, 61, 1.0f)) pts.push_back({q[0] + 2, q[1] + 2, q[2] + 2});
  pts.push_back({4, 4, 4});  // x + y + z = 12 > 10
  return pts;
}

TEST(HullEnclosure, ADroppedPointIsGrownOverBeforeSuccess) {
  const auto pts = TetraWithOnePointOutside();
  const uint32_t outside = static_cast<uint32_t>(pts.size() - 1);
  Points p(pts);
  HullBuilder b;
  ASSERT_TRUE(HullBuilder_init(&b, &p.v));
  uint32_t cand[26], count = 0;
  ASSERT_TRUE(Hull_scan_extremes(&b, cand, &count));
  ASSERT_TRUE(Hull_choose_tetrahedron(&b, cand, count));
  ASSERT_TRUE(HullBuilder_make_tetrahedron(&b));
  uint32_t faces[4] = {0, 1, 2, 3};
  ASSERT_TRUE(Hull_assign(&b, nullptr, b.n, faces, 4));
  // The expansion would add the point; fail its horizon instead.
  uint32_t holder = kHullNone;
  for (uint32_t f = 0; f < 4; ++f) {
    if (b.faces[f].farthest == outside) holder = f;
  }
  ASSERT_NE(holder, kHullNone) << "the point should lie outside a tetrahedron face";
  ASSERT_TRUE(Hull_drop_point(&b, holder, outside));
  ASSERT_TRUE(Hull_expand_queue(&b, UINT64_MAX));
  Hull h;
  const int ok = Hull_finish(&b, nullptr, &h.vertices, &h.triangles);
  const double eps = b.eps_outside;
  HullBuilder_free(&b);
  ASSERT_TRUE(ok);
  EXPECT_EQ(h.vertex_count(), 4u);
  EXPECT_LE(MaxExcess(h, pts), eps) << "the dropped point is outside the returned hull";
  ExpectClosedConvex(h, eps);
}

// The tetrahedron of the four corners as a hull record.
void CornerTetra(Hull* h) {
  const std::vector<P3> v = {{0, 0, 0}, {10, 0, 0}, {0, 10, 0}, {0, 0, 10}};
  ASSERT_TRUE(VectorArray_resize(&h->vertices, 4));
  for (size_t i = 0; i < 4; ++i) VectorArray_set(&h->vertices, i, Vec3{v[i][0], v[i][1], v[i][2]});
  const int32_t tris[12] = {0, 1, 3, 0, 2, 1, 0, 3, 2, 1, 2, 3};
  ASSERT_TRUE(PodArray_from_buffer(AsPod(&h->triangles), tris, 12));
}

TEST(HullEnclosure, ARestoredCappedHullIsGrownOrReportedAsFailure) {
  std::vector<P3> pts = TetraWithOnePointOutside();
  pts.push_back({-0.5f, 3, 3});
  std::vector<HullPoint> list;
  for (size_t i = 0; i < pts.size(); ++i)
    list.push_back(HullPoint{pts[i][0], pts[i][1], pts[i][2], static_cast<uint32_t>(i)});
  const double eps = 1e-5;
  {
    Hull h;
    CornerTetra(&h);
    ExpectClosedConvex(h, eps);
    ASSERT_GT(MaxExcess(h, pts), 1.0);
    EXPECT_EQ(Hull_grow_to_enclose(&h.vertices, &h.triangles, list.data(), list.size(), nullptr, eps, 4), 1);
    EXPECT_LE(MaxExcess(h, pts), eps);
    ExpectClosedConvex(h, eps);
  }
  {
    // The same through an extreme-point index of the points.
    Points p(pts);
    SupportIndex s;
    ASSERT_TRUE(SupportIndex_build(&s, p.v.x.data, p.v.y.data, p.v.z.data, pts.size()));
    Hull h;
    CornerTetra(&h);
    EXPECT_EQ(Hull_grow_to_enclose(&h.vertices, &h.triangles, nullptr, 0, &s, eps, 4), 1);
    EXPECT_LE(MaxExcess(h, pts), eps);
    SupportIndex_free(&s);
  }
  {
    // No growth allowed: the miss is reported, not returned as success.
    Hull h;
    CornerTetra(&h);
    EXPECT_EQ(Hull_grow_to_enclose(&h.vertices, &h.triangles, list.data(), list.size(), nullptr, eps, 0), 0);
  }
}

}  // namespace
}  // namespace brim
