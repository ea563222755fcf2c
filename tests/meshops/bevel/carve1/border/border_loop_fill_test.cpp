// The border loop fill: single faces for flat convex loops, ear clipping
// otherwise, checked against shoelace areas of random simple polygons; and
// closed loops of any size written as one face (25 and 300 points).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <vector>

#include "border_fixture.h"
#include "meshops/bevel/carve1/carve1.h"
#include "meshops/bevel/carve1/carve1_border.h"
#include "meshops/bevel/carve1/carve1_loop_fill.h"
#include "meshops/bevel/carve1/carve1_zipper.h"
#include "support/random.h"

namespace brim {
namespace {

using test::Rail_point;

std::vector<RailPoint> circle(uint32_t n, double radius = 1) {
  std::vector<RailPoint> loop;
  for (uint32_t i = 0; i < n; ++i) {
    const double a = 2 * M_PI * i / n;
    loop.push_back(Rail_point(i, radius * std::cos(a), radius * std::sin(a)));
  }
  return loop;
}

std::vector<std::vector<Vec3d>> face_positions(const CarveBorder& b, const std::vector<RailPoint>& loop) {
  std::map<uint32_t, Vec3d> at;
  for (const auto& p : loop) at[p.point] = p.position;
  std::vector<std::vector<Vec3d>> out;
  for (const auto& f : test::Border_faces(b)) {
    std::vector<Vec3d> p;
    for (const CarveCorner& c : f) p.push_back(at.at(c.point));
    out.push_back(p);
  }
  return out;
}

struct Filled {
  CarveBorder b{};
  ZipWork w{};
  int32_t result = 0;
  ~Filled() {
    CarveBorder_free(&b);
    ZipWork_free(&w);
  }
};

TEST(CarveBorderLoopFill, ClosedLoopsOfAnySizeBecomeOneFaceInLoopOrder) {
  for (const uint32_t n : {25u, 300u}) {
    const std::vector<RailPoint> loop = circle(n);
    Filled f;
    ASSERT_EQ(CarveBorder_fill_closed_loop(&f.b, &f.w, loop.data(), n, 4), 1) << n;
    const auto faces = test::Border_faces(f.b);
    ASSERT_EQ(faces.size(), 1u);
    ASSERT_EQ(faces[0].size(), n);
    for (uint32_t i = 0; i < n; ++i) {
      EXPECT_EQ(faces[0][i].point, i);
      EXPECT_EQ(faces[0][i].face, 7u);  // lead corners
    }
    EXPECT_EQ(f.b.out_face_sources[0], 4u);
  }
}

TEST(CarveBorderLoopFill, FlatConvexLoopsUpTo24PointsAreOneFaceLargerOnesAreClipped) {
  const struct {
    uint32_t n;
    size_t faces;
  } cases[] = {{4, 1}, {24, 1}, {25, 23}};
  for (const auto& c : cases) {
    const std::vector<RailPoint> loop = circle(c.n);
    Filled f;
    ASSERT_EQ(CarveBorder_fill_loop(&f.b, &f.w, loop.data(), c.n, 0), 1) << c.n;
    EXPECT_EQ(f.b.out_face_count, c.faces) << c.n;
  }
}

TEST(CarveBorderLoopFill, SlightlyReflexCornerIsOneFaceOnlyForTheClosedLoop) {
  // A square whose bottom edge dips up at its middle: corner sine about -0.04.
  std::vector<RailPoint> loop = {Rail_point(0, 0, 0), Rail_point(1, 1, 0.02), Rail_point(2, 2, 0),
                                 Rail_point(3, 2, 2), Rail_point(4, 0, 2)};
  Filled closed;
  ASSERT_EQ(CarveBorder_fill_closed_loop(&closed.b, &closed.w, loop.data(), 5, 0), 1);
  EXPECT_EQ(closed.b.out_face_count, 1u);
  Filled open;
  ASSERT_EQ(CarveBorder_fill_loop(&open.b, &open.w, loop.data(), 5, 0), 1);
  EXPECT_EQ(open.b.out_face_count, 3u);
}

TEST(CarveBorderLoopFill, RefusesFewPointsClockwiseTrianglesAndCancellingNormals) {
  Filled few;
  const std::vector<RailPoint> two = circle(2);
  EXPECT_EQ(CarveBorder_fill_loop(&few.b, &few.w, two.data(), 2, 0), 0);
  // A clockwise triangle: the last-triangle test refuses it.
  std::vector<RailPoint> cw = circle(3);
  std::reverse(cw.begin(), cw.end());
  Filled reversed;
  EXPECT_EQ(CarveBorder_fill_loop(&reversed.b, &reversed.w, cw.data(), 3, 0), 0);
  EXPECT_EQ(reversed.b.out_face_count, 0u);
  // Normals that cancel give no plane.
  std::vector<RailPoint> flat = circle(5);
  flat[0].normal = Vec3d{0, 0, -1};
  flat[1].normal = Vec3d{0, 0, -1};
  flat[2].normal = Vec3d{0, 0, -1};
  flat[3].normal = Vec3d{0, 0, -2};
  Filled cancel;
  EXPECT_EQ(CarveBorder_fill_closed_loop(&cancel.b, &cancel.w, flat.data(), 5, 0), 0);
}

TEST(CarveBorderLoopFill, AnEntryOnAnEarsCornerRejectsThatEar) {
  // Two triangles touching at point 0, which the loop visits twice (not
  // consecutively). Every convex corner's ear has the other visit of 0 on
  // one of its corners, so the inclusive inside test leaves no ear.
  std::vector<RailPoint> loop = {Rail_point(0, 0, 0), Rail_point(1, 1, -1), Rail_point(2, 1, 1),
                                 Rail_point(0, 0, 0), Rail_point(3, -1, 1), Rail_point(4, -1, -1)};
  Filled f;
  EXPECT_EQ(CarveBorder_fill_loop(&f.b, &f.w, loop.data(), 6, 0), 0);
  EXPECT_EQ(f.b.out_face_count, 0u);
}

// Star-shaped polygons (random radii at sorted random angles) are simple;
// their triangles must wind counter-clockwise and sum to the shoelace area.
TEST(CarveBorderLoopFill, RandomSimplePolygonsAreTiledCounterClockwise) {
  test::Rng rng(20260);
  for (int trial = 0, done = 0; done < 10000; ++trial) {
    const uint32_t n = 3 + rng.below(done < 9000 ? 10 : 40);
    std::vector<double> angles;
    for (uint32_t i = 0; i < n; ++i) angles.push_back(rng.uniform_double(0, 2 * M_PI));
    std::sort(angles.begin(), angles.end());
    // Every angular gap below pi keeps the origin inside: star-shaped.
    bool spread = true;
    for (uint32_t i = 0; i < n; ++i) {
      const double gap = i ? angles[i] - angles[i - 1] : angles[0] + 2 * M_PI - angles[n - 1];
      spread = spread && gap > 1e-3 && gap < M_PI - 1e-3;
    }
    if (!spread) continue;
    ++done;
    std::vector<RailPoint> loop;
    std::vector<Vec3d> polygon;
    for (uint32_t i = 0; i < n; ++i) {
      const double r = rng.uniform_double(0.2, 1.0);
      loop.push_back(Rail_point(i, r * std::cos(angles[i]), r * std::sin(angles[i])));
      polygon.push_back(loop.back().position);
    }
    Filled f;
    ASSERT_EQ(CarveBorder_fill_loop(&f.b, &f.w, loop.data(), n, 0), 1) << trial;
    double sum = 0;
    for (const auto& face : face_positions(f.b, loop)) {
      const double a = test::Shoelace2(face);
      EXPECT_GT(a, 0) << trial;
      sum += a;
    }
    EXPECT_NEAR(sum, test::Shoelace2(polygon), 1e-9) << trial;
  }
}

}  // namespace
}  // namespace brim
