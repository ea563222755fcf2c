// The ear clipper: small named polygons and, on random simple polygons,
// triangle areas summing to the polygon's shoelace area.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

#include "cut/earclip/cut_earclip.h"

namespace brim::test {
namespace {

// Runs polygons through the ear clipper and judges the triangles by area, with Cross giving twice
// a triangle's signed area, positive when counterclockwise. Shoelace supplies the polygon's own
// area as the reference, and Clip wraps the call and its list handling. Both area helpers work in
// doubles, so that their own rounding stays far below the tolerances.
double Cross(const std::vector<float>& x, const std::vector<float>& y, int a, int b, int c) {
  return (double(x[b]) - x[a]) * (double(y[c]) - y[a]) - (double(y[b]) - y[a]) * (double(x[c]) - x[a]);
}

// Signed, negative for clockwise input, which is why callers take fabs. For the unit square the
// terms are 0, 1, 1 and 0, so the area is 0.5 * 2 = 1.
double Shoelace(const std::vector<float>& x, const std::vector<float>& y) {
  double a = 0;
  for (size_t i = 0; i < x.size(); ++i) {
    const size_t j = (i + 1) % x.size();
    a += double(x[i]) * y[j] - double(x[j]) * y[i];
  }
  return 0.5 * a;
}

struct ClipOut {
  int ok;
  std::vector<int32_t> tris;
};

ClipOut Clip(const std::vector<float>& x, const std::vector<float>& y) {
  TriangleList l;
  TriangleList_init(&l);
  ClipOut r;
  r.ok = EarClip2D_triangulate(x.data(), y.data(), x.size(), &l);
  // The indices are copied out before the list that owns them is freed.
  r.tris.assign(l.items, l.items + 3 * l.count);
  TriangleList_free(&l);
  return r;
}

TEST(EarClip2D, NamedPolygons) {
  struct Case {
    const char* name;
    std::vector<float> x, y;
    size_t triangles;
    bool area_exact;
  };
  // A polygon of n points gives n - 2 triangles, collinear points included. The bow tie must also
  // succeed, but its two lobes cancel to a shoelace area of 0, so its area is not compared.
  const Case cases[] = {
      {"triangle_cw", {0, 0, 1}, {0, 1, 0}, 1, true},
      {"square_ccw", {0, 1, 1, 0}, {0, 0, 1, 1}, 2, true},
      {"hexagon_cw", {1, 0.5f, -0.5f, -1, -0.5f, 0.5f}, {0, -0.87f, -0.87f, 0, 0.87f, 0.87f}, 4, true},
      {"l_shape", {0, 2, 2, 1, 1, 0}, {0, 0, 1, 1, 2, 2}, 4, true},
      {"collinear", {0, 1, 2, 2, 0}, {0, 0, 0, 1, 1}, 3, true},
      {"bow_tie", {0, 1, 1, 0}, {0, 1, 0, 1}, 2, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ClipOut r = Clip(c.x, c.y);
    ASSERT_EQ(r.ok, 1);
    ASSERT_EQ(r.tris.size(), 3 * c.triangles);
    double sum = 0;
    for (size_t t = 0; t < c.triangles; ++t) {
      const double a = Cross(c.x, c.y, r.tris[3 * t], r.tris[3 * t + 1], r.tris[3 * t + 2]);
      // Clockwise input must come out counterclockwise too; zero allows for flat triangles on
      // collinear points.
      EXPECT_GE(a, 0.0);
      sum += 0.5 * a;
    }
    if (c.area_exact) EXPECT_NEAR(sum, std::fabs(Shoelace(c.x, c.y)), 1e-6);
  }
  // The L's notch (1.5, 1.5) is covered by no triangle.
  std::vector<float> x = {0, 2, 2, 1, 1, 0, 1.5f}, y = {0, 0, 1, 1, 2, 2, 1.5f};
  // Clips the six corners alone; the notch point is index 6 of x and y, so that Cross can take it.
  const ClipOut r = Clip({0, 2, 2, 1, 1, 0}, {0, 0, 1, 1, 2, 2});
  for (size_t t = 0; t < r.tris.size() / 3; ++t) {
    const int a = r.tris[3 * t], b = r.tris[3 * t + 1], c = r.tris[3 * t + 2];
    EXPECT_FALSE(Cross(x, y, a, b, 6) > 0 && Cross(x, y, b, c, 6) > 0 && Cross(x, y, c, a, 6) > 0);
  }
}

TEST(EarClip2D, RefusesBadArguments) {
  TriangleList l;
  TriangleList_init(&l);
  const float x[2] = {0, 1}, y[2] = {0, 1};
  EXPECT_EQ(EarClip2D_triangulate(x, y, 2, &l), 0);
  // The arrays hold two values, so the null must be refused before a third is read.
  EXPECT_EQ(EarClip2D_triangulate(nullptr, y, 3, &l), 0);
  EXPECT_EQ(l.count, 0u);
  TriangleList_free(&l);
}

TEST(EarClip2D, RandomSimplePolygonsKeepTheirArea) {
  // Random radii at sorted random angles; polygons a brute-force crossing
  // test finds not simple are left out.
  std::mt19937 rng(11);
  std::uniform_real_distribution<float> u(0.0f, 1.0f);
  for (int k = 0, tested = 0; tested < 10000; ++k) {
    // 3 to 32 points.
    const int n = 3 + static_cast<int>(u(rng) * 30);
    std::vector<float> ang(n);
    for (auto& a : ang) a = u(rng) * 6.2831853f;
    std::sort(ang.begin(), ang.end());
    std::vector<float> x(n), y(n);
    for (int i = 0; i < n; ++i) {
      const float r = 0.2f + u(rng);
      x[i] = r * std::cos(ang[i]);
      y[i] = r * std::sin(ang[i]);
    }
    // Sorted angles run counterclockwise; every second candidate is turned clockwise.
    if (k % 2) {
      std::reverse(x.begin(), x.end());
      std::reverse(y.begin(), y.end());
    }
    // True for a proper crossing, where each segment separates the other's ends; mere touching
    // does not count.
    auto seg = [&](int a, int b, int c, int d) {
      auto o = [&](int p, int q, int r) { double v = Cross(x, y, p, q, r); return (v > 1e-12) - (v < -1e-12); };
      return o(a, b, c) * o(a, b, d) < 0 && o(c, d, a) * o(c, d, b) < 0;
    };
    bool simple = true;
    // Neighbouring edges share a point, so j starts at i + 2 and the pair of first and last edge
    // is skipped.
    for (int i = 0; i < n && simple; ++i)
      for (int j = i + 2; j < n && simple; ++j)
        if (!(i == 0 && j == n - 1) && seg(i, (i + 1) % n, j, (j + 1) % n)) simple = false;
    // Crossing polygons are clipped as well, though their result is not judged.
    const ClipOut r = Clip(x, y);
    if (!simple) continue;
    ++tested;
    ASSERT_EQ(r.ok, 1);
    ASSERT_EQ(r.tris.size(), 3u * (n - 2));
    double sum = 0;
    // The areas keep their sign, so a flipped triangle lowers the sum and shows up.
    for (size_t t = 0; t < r.tris.size() / 3; ++t) sum += 0.5 * Cross(x, y, r.tris[3 * t], r.tris[3 * t + 1], r.tris[3 * t + 2]);
    ASSERT_NEAR(sum, std::fabs(Shoelace(x, y)), 1e-5) << k;
  }
}

}  // namespace
}  // namespace brim::test
