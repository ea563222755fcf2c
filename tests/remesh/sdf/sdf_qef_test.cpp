// The cell vertex fit against closed forms: one plane, an edge of two
// planes, a corner of three inside and outside the cell, no usable normals,
// and two planes whose matrix starts with equal diagonal entries; the
// eight-lane finish against the one-cell solve, bit for bit.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "remesh/sdf/sdf.h"
#include "remesh/sdf/sdf_internal.h"

namespace brim {
namespace {

struct V3 {
  double x, y, z;
};
V3 Add(V3 a, V3 b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
V3 Sub(V3 a, V3 b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
V3 Mul(V3 a, double s) { return {a.x * s, a.y * s, a.z * s}; }
double Dot(V3 a, V3 b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
V3 Unit(V3 a) { return Mul(a, 1.0 / std::sqrt(Dot(a, a))); }

HermiteSample Sample(V3 p, V3 n, uint32_t valid = 1) {
  HermiteSample s{};
  s.point[0] = float(p.x), s.point[1] = float(p.y), s.point[2] = float(p.z);
  s.normal[0] = float(n.x), s.normal[1] = float(n.y), s.normal[2] = float(n.z);
  s.valid = valid;
  return s;
}

V3 Mass(const std::vector<HermiteSample>& s) {
  V3 m{0, 0, 0};
  for (const HermiteSample& h : s) m = Add(m, {h.point[0], h.point[1], h.point[2]});
  return Mul(m, 1.0 / double(s.size()));
}

V3 Solve(const std::vector<HermiteSample>& s, float lo = 0.0f, float hi = 1.0f) {
  const float l[3] = {lo, lo, lo}, u[3] = {hi, hi, hi};
  float out[3];
  Qef_solve(s.data(), uint32_t(s.size()), l, u, 0.05f, out);
  return {out[0], out[1], out[2]};
}

V3 Clamp_cell(V3 p, double lo, double hi) {
  const double m = (hi - lo) * 1e-4;
  auto c = [&](double v) { return std::fmin(std::fmax(v, lo + m), hi - m); };
  return {c(p.x), c(p.y), c(p.z)};
}

void Expect_near(V3 a, V3 b, double tol) {
  EXPECT_NEAR(a.x, b.x, tol);
  EXPECT_NEAR(a.y, b.y, tol);
  EXPECT_NEAR(a.z, b.z, tol);
}

TEST(QefSolve, OnePlaneGivesTheMassPoint) {
  const V3 n = Unit({0.2, 0.3, 1.0});
  std::vector<HermiteSample> s;
  for (V3 p : {V3{0.1, 0.2, 0.4}, V3{0.9, 0.2, 0.3}, V3{0.5, 0.8, 0.25}}) s.push_back(Sample(p, n));
  Expect_near(Solve(s), Mass(s), 1e-6);
}

TEST(QefSolve, OnePlaneMassPointOutsideTheCellIsClamped) {
  const V3 n{0, 0, 1};
  std::vector<HermiteSample> s = {Sample({0.5, 0.5, 1.5}, n), Sample({0.2, 0.5, 1.5}, n)};
  Expect_near(Solve(s), Clamp_cell(Mass(s), 0, 1), 1e-6);
}

// Planes x = 0.3 and y = 0.6: the vertex is the point of their line
// nearest the mass point.
TEST(QefSolve, EdgeGivesTheLinePointNearestTheMassPoint) {
  std::vector<HermiteSample> s = {Sample({0.3, 0.1, 0.2}, {1, 0, 0}), Sample({0.3, 0.9, 0.7}, {1, 0, 0}),
                                  Sample({0.1, 0.6, 0.9}, {0, 1, 0}), Sample({0.8, 0.6, 0.4}, {0, 1, 0})};
  const V3 m = Mass(s);
  Expect_near(Solve(s), {0.3, 0.6, m.z}, 1e-5);
}

struct CornerCase {
  const char* name;
  V3 corner;
};

class QefCorner : public ::testing::TestWithParam<CornerCase> {};

// Three tilted planes through one point: their intersection when it lies in
// the cell, else its clamp into the shrunk cell.
TEST_P(QefCorner, ThreePlanesMeetAtTheirCornerOrItsClamp) {
  const V3 c = GetParam().corner;
  const V3 n[3] = {Unit({1, 0.2, 0.1}), Unit({-0.1, 1, 0.3}), Unit({0.2, -0.2, 1})};
  // Two points on each plane, away from the corner.
  const V3 t[3][2] = {{Unit({0, 1, -2}), Unit({0.3, -1, 1})},
                      {Unit({1, 0.1, 0}), Unit({0, -0.3, 1})},
                      {Unit({1, 0, -0.2}), Unit({0.1, 1, 0.2})}};
  std::vector<HermiteSample> s;
  for (int k = 0; k < 3; ++k)
    for (int j = 0; j < 2; ++j) {
      V3 d = Sub(t[k][j], Mul(n[k], Dot(t[k][j], n[k])));
      s.push_back(Sample(Add(c, Mul(Unit(d), 0.2 + 0.1 * j)), n[k]));
    }
  Expect_near(Solve(s), Clamp_cell(c, 0, 1), 2e-5);
}

INSTANTIATE_TEST_SUITE_P(Cases, QefCorner,
                         ::testing::Values(CornerCase{"inside", {0.4, 0.55, 0.6}},
                                           CornerCase{"outside", {1.3, 0.5, -0.2}}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(QefSolve, NoUsableNormalsGiveTheMassPoint) {
  std::vector<HermiteSample> s = {Sample({0.2, 0.3, 0.4}, {0, 0, 0}, 0), Sample({0.6, 0.7, 0.1}, {0, 0, 0}, 0)};
  Expect_near(Solve(s), Mass(s), 1e-6);
  // Valid flags but normals of length 1e-7: the matrix is below 1e-12.
  s = {Sample({0.2, 0.3, 0.4}, {1e-7, 0, 0}), Sample({0.6, 0.7, 0.1}, {0, 1e-7, 0})};
  Expect_near(Solve(s), Mass(s), 1e-6);
}

// Normals (1, 1, 1)/sqrt 3 and (1, 1, -1)/sqrt 3 give a01 = a00 = a11: the
// first rotation has theta 0 and must still turn.
TEST(QefSolve, EqualDiagonalStillRotates) {
  const V3 c{0.5, 0.5, 0.5};
  const V3 n1 = Unit({1, 1, 1}), n2 = Unit({1, 1, -1});
  const V3 d = Unit({-1, 1, 0});
  const V3 e1 = Unit({-1, -1, 2}), e2 = Unit({1, 1, 2});
  std::vector<HermiteSample> s = {Sample(Add(c, Mul(e1, 0.2)), n1), Sample(Add(Add(c, Mul(e1, 0.3)), Mul(d, 0.1)), n1),
                                  Sample(Add(c, Mul(e2, -0.25)), n2)};
  const V3 m = Mass(s);
  const V3 expect = Add(c, Mul(d, Dot(Sub(m, c), d)));
  Expect_near(Solve(s), expect, 1e-5);
}

TEST(QefJacobiRotate, ZeroesTheEntryAndKeepsTheMatrix) {
  float a[6] = {2.0f, 2.0f, 0.5f, 2.0f, -0.3f, 1.0f};
  float v[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
  const double trace = a[0] + a[3] + a[5];
  Qef_jacobi_rotate(a, v, 0, 1);
  EXPECT_NEAR(a[1], 0.0f, 1e-7);
  EXPECT_NEAR(a[0] + a[3] + a[5], trace, 1e-6);
  // Equal diagonal entries: the eigenvalues 0 and 4 of the 2 x 2 block.
  EXPECT_NEAR(std::fmin(a[0], a[3]), 0.0, 1e-6);
  EXPECT_NEAR(std::fmax(a[0], a[3]), 4.0, 1e-6);
}

// Cells of random crossings (some normals invalid, some families nearly
// parallel, some cells far off the origin) solved by lanes, 1 to 8 at a
// time: every answer has the bits of the one-cell solve, so a lane that
// mixes up its systems, drops a rotation or rounds in another order shows.
TEST(QefFinish8, EveryLaneMatchesTheOneCellSolveBitForBit) {
  uint32_t state = 12345u;
  auto next = [&]() {
    state = state * 1664525u + 1013904223u;
    return float(state >> 8) / float(1u << 24);
  };
  for (uint32_t lanes = 1; lanes <= 8; ++lanes)
    for (int round = 0; round < 40; ++round) {
      QefSystem systems[8];
      float want[8][3];
      uint32_t used = 0;
      while (used < lanes) {
        const float base = next() < 0.3f ? 100.0f * next() : 0.0f;
        const float width = next() < 0.5f ? 1.0f : 0.02f;
        float lo[3], hi[3];
        for (int k = 0; k < 3; ++k) lo[k] = base + float(k), hi[k] = lo[k] + width;
        std::vector<HermiteSample> s;
        const uint32_t count = 2 + uint32_t(next() * 10.0f);
        const V3 family[3] = {Unit({next() - 0.5, next() - 0.5, next() - 0.5}),
                              Unit({next() - 0.5, next() - 0.5, next() - 0.5}),
                              Unit({next() - 0.5, next() - 0.5, next() - 0.5})};
        const uint32_t families = 1 + uint32_t(next() * 3.0f);
        for (uint32_t i = 0; i < count; ++i) {
          V3 n = family[i % families];
          if (next() < 0.3f) n = Unit(Add(n, Mul({next() - 0.5, next() - 0.5, next() - 0.5}, 1e-3)));
          const V3 p{lo[0] + width * next(), lo[1] + width * next(), lo[2] + width * next()};
          s.push_back(Sample(p, n, next() < 0.1f ? 0u : 1u));
        }
        float direct[3];
        if (!Qef_prepare(s.data(), count, lo, hi, &systems[used], direct)) continue;
        Qef_solve(s.data(), count, lo, hi, 0.05f, want[used]);
        ++used;
      }
      float got[8][3];
      Qef_finish8(systems, lanes, 0.05f, got);
      for (uint32_t l = 0; l < lanes; ++l) {
        EXPECT_EQ(std::memcmp(got[l], want[l], sizeof want[l]), 0)
            << "lanes " << lanes << " round " << round << " lane " << l << ": " << got[l][0] << " " << got[l][1] << " "
            << got[l][2] << " vs " << want[l][0] << " " << want[l][1] << " " << want[l][2];
      }
    }
}

}  // namespace
}  // namespace brim
