// Contours_trace against scikit-image's find_contours of the same field
// (data/field_contours.txt, written by make_reference.py): every traced
// point lies near the outside contours and every outside point near ours.
#include <algorithm>
#include <cmath>
#include <fstream>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "opacity/contour_trace/contour_trace.h"

namespace brim {
namespace {

constexpr int64_t kW = 96, kH = 80;

// The field make_reference.py builds, fading to 0 before the border so
// every contour closes inside the image.
std::vector<float> Field() {
  std::vector<float> v(size_t(kW * kH));
  for (int64_t y = 0; y < kH; ++y)
    for (int64_t x = 0; x < kW; ++x) {
      const double a = 0.5 + 0.35 * std::sin(double(x) * 0.21) * std::cos(double(y) * 0.17) +
                       0.25 * std::sin(double(x + y) * 0.09);
      const double fade = std::max(0.0, std::min({1.0, double(x) / 6.0, double(y) / 6.0, double(kW - 1 - x) / 6.0,
                                                  double(kH - 1 - y) / 6.0}));
      v[size_t(y * kW + x)] = float(a * fade);
    }
  return v;
}

using Polyline = std::vector<std::pair<double, double>>;

// The outside contours in our frame: texel centres sit at +0.5.
std::vector<Polyline> Reference() {
  std::ifstream f(std::string(BRIM_TESTS_SOURCE_DIR) + "/opacity/contour_trace/data/field_contours.txt");
  std::vector<Polyline> out;
  std::string word;
  for (size_t n; f >> word >> n;) {
    Polyline p(n);
    for (auto& [x, y] : p) {
      double row, col;
      f >> row >> col;
      x = col + 0.5, y = row + 0.5;
    }
    out.push_back(std::move(p));
  }
  return out;
}

double Segment_distance(double px, double py, double ax, double ay, double bx, double by) {
  const double dx = bx - ax, dy = by - ay, l2 = dx * dx + dy * dy;
  const double t = l2 > 0 ? std::clamp(((px - ax) * dx + (py - ay) * dy) / l2, 0.0, 1.0) : 0.0;
  return std::hypot(px - (ax + t * dx), py - (ay + t * dy));
}

// Largest distance from a point of `from` to the nearest segment of `to`.
double Directed_hausdorff(const std::vector<Polyline>& from, const std::vector<Polyline>& to) {
  double worst = 0;
  for (const Polyline& a : from)
    for (const auto& [px, py] : a) {
      double best = std::numeric_limits<double>::infinity();
      for (const Polyline& b : to)
        for (size_t i = 0; i + 1 < b.size(); ++i)
          best = std::min(best, Segment_distance(px, py, b[i].first, b[i].second, b[i + 1].first, b[i + 1].second));
      worst = std::max(worst, best);
    }
  return worst;
}

TEST(OpacityContourTraceOracle, ChainsLieWithinToleranceAndHalfATexelOfFindContours) {
  const std::vector<Polyline> theirs = Reference();
  ASSERT_GE(theirs.size(), 2u) << "the reference file is missing";
  for (const Polyline& p : theirs) ASSERT_EQ(p.front(), p.back()) << "the field's contours all close";
  const std::vector<float> field = Field();
  for (int32_t wrap : {0, 1}) {
    OpacityCutImage image{field.data(), kW, kH, wrap, wrap, 0, 0.5f};
    const double tolerance = 0.01;
    const OpacityCutTraceParams params{&image, tolerance, 0.0, 64000000, 0, nullptr};
    const double W = double(kW) - 0.5, H = double(kH) - 0.5;
    const std::vector<OpacityCutTraceTriangle> whole = {{-0.5, W, W, -0.5, -0.5, H}, {-0.5, W, -0.5, -0.5, H, H}};
    Contours c;
    ASSERT_TRUE(Contours_trace(whole, &params, &c));
    ASSERT_FALSE(c.contour_closed.empty());
    std::vector<Polyline> ours;
    for (size_t k = 0; k + 1 < c.contour_start.size(); ++k) {
      EXPECT_TRUE(c.contour_closed[k]);
      Polyline p;
      for (uint32_t i = c.contour_start[k]; i < c.contour_start[k + 1]; ++i) p.emplace_back(c.x[i], c.y[i]);
      p.push_back(p.front());
      ours.push_back(std::move(p));
    }
    const double there = Directed_hausdorff(ours, theirs), back = Directed_hausdorff(theirs, ours);
    EXPECT_LE(there, tolerance + 0.5) << "wrap " << wrap;
    EXPECT_LE(back, tolerance + 0.5) << "wrap " << wrap;
    // Both interpolate the same crossings along texel edges, so away from the
    // simplification's tolerance the chains agree far closer than that bound
    // (a saddle read the other way joins two loops without moving a point).
    EXPECT_LE(std::max(there, back), tolerance + 0.01) << "wrap " << wrap;
  }
}

}  // namespace
}  // namespace brim
