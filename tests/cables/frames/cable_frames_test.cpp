// Polyline frames: closed-form cases (straight lines, circles, a helix whose
// rotation-minimising frame turns at a known rate) and the invariants
// every frame keeps: unit, perpendicular, closing seamlessly on loops.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "cables/frames/cable_frames.h"

namespace brim {
namespace {

struct Frames {
  std::vector<float> tx, ty, tz, nx, ny, nz;
};

Frames frames(const std::vector<float>& x, const std::vector<float>& y, const std::vector<float>& z, int closed,
              const float up[3]) {
  size_t n = x.size();
  Frames f{std::vector<float>(n), std::vector<float>(n), std::vector<float>(n),
           std::vector<float>(n), std::vector<float>(n), std::vector<float>(n)};
  CableBuilder_polyline_frames(x.data(), y.data(), z.data(), n, closed, up, f.tx.data(), f.ty.data(), f.tz.data(),
                               f.nx.data(), f.ny.data(), f.nz.data());
  return f;
}

void expect_unit_perpendicular(const Frames& f) {
  for (size_t i = 0; i < f.tx.size(); ++i) {
    double tt = f.tx[i] * f.tx[i] + f.ty[i] * f.ty[i] + f.tz[i] * f.tz[i];
    double nn = f.nx[i] * f.nx[i] + f.ny[i] * f.ny[i] + f.nz[i] * f.nz[i];
    double tn = f.tx[i] * f.nx[i] + f.ty[i] * f.ny[i] + f.tz[i] * f.nz[i];
    EXPECT_NEAR(tt, 1.0, 1e-6) << i;
    EXPECT_NEAR(nn, 1.0, 1e-6) << i;
    EXPECT_NEAR(tn, 0.0, 1e-6) << i;
  }
}

const float kUpY[3] = {0, 1, 0};

TEST(CableFrames, StraightLineAlongX) {
  Frames f = frames({0, 1, 2, 3.5f}, {0, 0, 0, 0}, {0, 0, 0, 0}, 0, kUpY);
  for (size_t i = 0; i < 4; ++i) {
    EXPECT_FLOAT_EQ(f.tx[i], 1);
    EXPECT_FLOAT_EQ(f.ny[i], 1);
    EXPECT_NEAR(f.nx[i], 0, 1e-7);
    EXPECT_NEAR(f.nz[i], 0, 1e-7);
  }
}

TEST(CableFrames, TangentAlongUpTakesTheFallbackNormal) {
  // T = +Y: |T.x| < 0.7, so N = T x X = (0, 0, -1).
  Frames f = frames({0, 0}, {0, 1}, {0, 0}, 0, kUpY);
  EXPECT_NEAR(f.nz[0], -1, 1e-7);
  // T = +X with up +X: |T.x| >= 0.7, so N = T x Y = (0, 0, 1).
  const float up_x[3] = {1, 0, 0};
  f = frames({0, 1}, {0, 0}, {0, 0}, 0, up_x);
  EXPECT_NEAR(f.nz[0], 1, 1e-7);
}

TEST(CableFrames, SinglePointAndCoincidentPoints) {
  const float up[3] = {1, 1, 0};
  Frames f = frames({2}, {3}, {4}, 0, up);
  EXPECT_FLOAT_EQ(f.tz[0], 1);
  EXPECT_NEAR(f.nx[0], std::sqrt(0.5), 1e-6);
  EXPECT_NEAR(f.ny[0], std::sqrt(0.5), 1e-6);
  // Points 1 and 2 coincide: point 2's tangent repeats the sum rule and its
  // normal carries over.
  f = frames({0, 1, 1, 2}, {0, 0, 0, 0}, {0, 0, 0, 0}, 0, kUpY);
  expect_unit_perpendicular(f);
  EXPECT_FLOAT_EQ(f.tx[1], 1);
  EXPECT_FLOAT_EQ(f.tx[2], 1);
  EXPECT_FLOAT_EQ(f.ny[2], 1);
}

TEST(CableFrames, FlatCircleKeepsUpAndClosesWithoutTurning) {
  std::vector<float> x, y, z;
  const int n = 64;
  for (int i = 0; i < n; ++i) {
    double a = 2 * M_PI * i / n;
    x.push_back(static_cast<float>(std::cos(a)));
    y.push_back(0);
    z.push_back(static_cast<float>(std::sin(a)));
  }
  Frames f = frames(x, y, z, 1, kUpY);
  expect_unit_perpendicular(f);
  for (int i = 0; i < n; ++i) EXPECT_NEAR(f.ny[i], 1, 1e-6) << i;
  // Tangent of a circle point: perpendicular to the radius.
  for (int i = 0; i < n; ++i) EXPECT_NEAR(f.tx[i] * x[i] + f.tz[i] * z[i], 0, 1e-6) << i;
}

// A loop whose rotation-minimising frame gathers twist: the closed frame
// must still close (the normal after the last point, carried across the
// closing segment, equals the first) and turn evenly.
TEST(CableFrames, TwistedLoopClosesSeamlessly) {
  std::vector<float> x, y, z;
  const int n = 200;
  for (int i = 0; i < n; ++i) {
    double a = 2 * M_PI * i / n;  // a (2,3) torus knot-like space curve
    x.push_back(static_cast<float>((2 + std::cos(3 * a)) * std::cos(2 * a)));
    y.push_back(static_cast<float>((2 + std::cos(3 * a)) * std::sin(2 * a)));
    z.push_back(static_cast<float>(std::sin(3 * a)));
  }
  const float up[3] = {0, 0, 1};
  Frames open = frames(x, y, z, 0, up);
  Frames f = frames(x, y, z, 1, up);
  expect_unit_perpendicular(f);
  // The jump in normal from the last point to the first is as small as the
  // steps between neighbours, unlike the open frame's gathered twist.
  auto step = [&](const Frames& g, int a, int b) {
    double dx = g.nx[a] - g.nx[b], dy = g.ny[a] - g.ny[b], dz = g.nz[a] - g.nz[b];
    return std::sqrt(dx * dx + dy * dy + dz * dz);
  };
  double largest = 0;
  for (int i = 1; i < n; ++i) largest = std::max(largest, step(f, i, i - 1));
  EXPECT_LT(step(f, 0, n - 1), 1.5 * largest);
  EXPECT_GT(step(open, 0, n - 1), 3 * largest) << "the fixture should gather twist";
}

// A helix's rotation-minimising frame turns against the Frenet frame at the
// helix's torsion rate: the angle between the normal and the inward
// principal normal grows by tau * arc length (closed form).
TEST(CableFrames, HelixNormalTurnsAtTheTorsionRate) {
  const double r = 1, c = 0.3, step = 0.01;
  const int n = 2000;
  std::vector<float> x, y, z;
  for (int i = 0; i < n; ++i) {
    double t = i * step;
    x.push_back(static_cast<float>(r * std::cos(t)));
    y.push_back(static_cast<float>(r * std::sin(t)));
    z.push_back(static_cast<float>(c * t));
  }
  const float up[3] = {-1, 0, 0};  // the inward principal normal at t = 0
  Frames f = frames(x, y, z, 0, up);
  expect_unit_perpendicular(f);
  const double speed = std::sqrt(r * r + c * c), tau = c / (r * r + c * c);
  for (int i : {300, 600, 1000}) {  // angles below pi, where acos is exact
    double t = i * step;
    double px = -std::cos(t), py = -std::sin(t);  // principal normal
    double cos_angle = f.nx[i] * px + f.ny[i] * py;
    EXPECT_NEAR(std::acos(std::min(1.0, std::max(-1.0, cos_angle))), tau * speed * t, 2e-3) << i;
  }
}

}  // namespace
}  // namespace brim
