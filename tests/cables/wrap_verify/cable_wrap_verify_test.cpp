// Band verification: bands clear of the cables stay, a cable whose
// centreline runs within 0.6 r of the middle ring drops the band, strands
// that are not bands are never tested; the body's flags.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "cables/support/cable_wrap_fixture.h"
#include "cables/wrap_verify/cable_wrap_verify.h"
#include "support/alloc_failure.h"

namespace brim {
namespace {

using test::WrapSet;

// New strands: rings of n points of radius R about the x axis at x = 0.5 +
// 0.01 (j - 1) for ring j.
struct Strands {
  std::vector<float> x, y, z;
  std::vector<uint32_t> first, ring;
  void Band(uint32_t n, int rings, float R) {
    first.push_back(uint32_t(x.size()));
    ring.push_back(n);
    for (int j = 0; j < rings; ++j)
      for (uint32_t k = 0; k < n; ++k) {
        const float t = 6.2831853f * float(k) / float(n);
        x.push_back(0.5f + 0.01f * float(j - 1));
        y.push_back(R * std::cos(t));
        z.push_back(R * std::sin(t));
      }
  }
  CableWrapNewStrands View() const {
    return {x.data(), y.data(), z.data(), first.data(), ring.data(), uint32_t(first.size()), x.size(), nullptr};
  }
};

// A lane cable along x at the origin, radius 0.01, and a second cable
// along x at (y, 0) with radius 0.004.
struct Cables {
  WrapSet s;
  CableWrapCurves v{};
  CableWrapGrid g{};
  CableWrapScratch sc{};
  std::vector<uint32_t> point_curve;
  explicit Cables(float other_y) {
    s.line({0, 0, 0}, 100, 0.01f, 0.01f);
    s.line({0, other_y, 0}, 100, 0.01f, 0.004f);
    s.attrs();
    EXPECT_EQ(CableWrap_curves_init(&v, &s.c, 2), 1);
    EXPECT_EQ(CableWrap_grid_build(&g, &v, 0.05f, 0.0f, 255), 1);
    EXPECT_EQ(CableWrap_scratch_init(&sc, v.curve_count), 1);
    point_curve.resize(v.point_count);
    CableWrap_point_curves(&v, point_curve.data());
  }
  ~Cables() {
    CableWrap_scratch_free(&sc);
    CableWrap_grid_free(&g);
    CableWrap_curves_free(&v);
  }
};

TEST(CableWrapVerifyBand, TouchingCablesDropOnlyTestedBands) {
  struct Row {
    const char* what;
    uint32_t n;
    int rings;
    float R, other_y;
    bool touching;
  };
  const Row rows[] = {
      {"lane packed inside, other far", 24, 3, 0.0105f, 0.2f, false},
      {"other cable on the ring", 24, 3, 0.0105f, 0.0105f, true},
      {"other cable 0.7 r outside", 24, 3, 0.0105f, 0.0105f + 0.0028f, false},
      {"other cable 0.5 r inside", 24, 3, 0.03f, 0.03f - 0.002f, true},
      {"ring through the lane", 24, 3, 0.005f, 0.2f, true},
      {"four rings: not a band", 24, 4, 0.005f, 0.0105f, false},
      {"65 points: not tested", 65, 3, 0.005f, 0.0105f, false},
      {"3 points: tested", 3, 3, 0.005f, 0.2f, true},
  };
  for (const Row& row : rows) {
    Cables c(row.other_y);
    Strands st;
    st.Band(row.n, row.rings, row.R);
    const CableWrapNewStrands view = st.View();
    EXPECT_EQ(CableWrap_verify_band(&c.v, &c.g, c.point_curve.data(), &c.sc, &view, 0) != 0, row.touching) << row.what;
  }
}

TEST(CableWrapVerifyBody, FlagsPerStrandAndARefusedScratch) {
  Cables c(0.0105f);
  Strands st;
  st.Band(24, 3, 0.0105f);  // touches the second cable
  st.Band(24, 4, 0.0105f);  // not a band
  const CableWrapNewStrands view = st.View();
  std::vector<uint8_t> drop(2, 9);
  int32_t failed = 0;
  CableWrapVerifyContext ctx{&c.v, &c.g, c.point_curve.data(), &view, drop.data(), &failed};
  CableWrap_verify_body(&ctx, 0, 0, 2);
  EXPECT_EQ(drop[0], 1);
  EXPECT_EQ(drop[1], 0);
  EXPECT_EQ(failed, 0);
  test::HeapFailScope fail(1);
  CableWrap_verify_body(&ctx, 0, 0, 2);
  EXPECT_TRUE(fail.refused());
  EXPECT_EQ(failed, 1);
}

TEST(CableWrapVerifyBody, EveryRefusalFailsOrKeepsTheVerdict) {
  // A refusal of the scratch or of the query's item stamps must raise the
  // flag: a query without its stamps finds no cable and would keep a band
  // that touches one.
  Cables c(0.0105f);
  Strands st;
  st.Band(24, 3, 0.0105f);
  const CableWrapNewStrands view = st.View();
  uint64_t n = 1;
  for (;; ++n) {
    std::vector<uint8_t> drop(1, 9);
    int32_t failed = 0;
    CableWrapVerifyContext ctx{&c.v, &c.g, c.point_curve.data(), &view, drop.data(), &failed};
    bool refused;
    {
      test::HeapFailScope fail(n);
      CableWrap_verify_body(&ctx, 0, 0, 1);
      refused = fail.refused();
    }
    if (!failed) EXPECT_EQ(drop[0], 1) << n;
    if (!refused) break;
  }
  EXPECT_GT(n, 2u);
}

}  // namespace
}  // namespace brim
