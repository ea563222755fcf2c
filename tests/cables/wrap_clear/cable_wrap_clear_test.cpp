// Clearance from new wrap surfaces: which rings of a sleeve and a band are
// processed, the inward and outward moves against a brute-force distance to
// the ring polygon (the inward one limited to 0.9 of the distance from the
// centre, a pinned one to its radius), the marks under a band, and the
// worker count.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "cables/support/cable_wrap_fixture.h"
#include "cables/wrap_clear/cable_wrap_clear.h"
#include "runtime/parallel/parallel.h"
#include "support/alloc_failure.h"

namespace brim {
namespace {

using test::HeapFailScope;
using test::WrapSet;

// New strands of rings round the x axis.
struct Strands {
  std::vector<float> x, y, z, radius;
  std::vector<uint32_t> first, ring;
  // `rings` rings of n points at x0, x0 + step, ..., radius R, thickness t.
  void add(uint32_t n, uint32_t rings, float x0, float step, float R, float t) {
    first.push_back(uint32_t(x.size()));
    ring.push_back(n);
    for (uint32_t j = 0; j < rings; ++j)
      for (uint32_t k = 0; k < n; ++k) {
        const double a = 2.0 * M_PI * double(k) / double(n);
        x.push_back(x0 + step * float(j));
        y.push_back(float(R * std::cos(a)));
        z.push_back(float(R * std::sin(a)));
        radius.push_back(t);
      }
  }
  CableWrapNewStrands view() {
    return {x.data(), y.data(), z.data(), first.data(), ring.data(), uint32_t(ring.size()), x.size(),
            radius.data()};
  }
};

// Distance in double from (py, pz) to the n-gon of radius R round the axis.
double PolygonDistance(uint32_t n, double R, double py, double pz) {
  double best = 1e30;
  for (uint32_t k = 0; k < n; ++k) {
    const double a0 = 2 * M_PI * k / n, a1 = 2 * M_PI * (k + 1) / n;
    const double ax = R * std::cos(a0), ay = R * std::sin(a0), bx = R * std::cos(a1), by = R * std::sin(a1);
    const double ex = bx - ax, ey = by - ay;
    double t = ((py - ax) * ex + (pz - ay) * ey) / (ex * ex + ey * ey);
    t = std::clamp(t, 0.0, 1.0);
    best = std::min(best, std::hypot(py - ax - t * ex, pz - ay - t * ey));
  }
  return best;
}

// Cables along x from x = -0.1 (arc length = x + 0.1), one point every
// 0.005, at (y, z) with radius r.
struct Cables {
  WrapSet s;
  CableWrapCurves v{};
  CableWrapGrid g{};
  CableWrapScratch sc{};
  std::vector<uint32_t> point_curve;
  void add(float y, float z, float r, int points = 241) { s.line({-0.1f, y, z}, points, 0.005f, r); }
  void ready() {
    s.attrs();
    EXPECT_EQ(CableWrap_curves_init(&v, &s.c, 2), 1);
    EXPECT_EQ(CableWrap_grid_build(&g, &v, 0.05f, 0.03f, 255), 1);
    EXPECT_EQ(CableWrap_scratch_init(&sc, v.curve_count), 1);
    point_curve.resize(v.point_count);
    CableWrap_point_curves(&v, point_curve.data());
  }
  ~Cables() {
    CableWrap_scratch_free(&sc);
    CableWrap_grid_free(&g);
    CableWrap_curves_free(&v);
  }
  bool clear(CableWrapNewStrands* st, uint32_t strand, CableWrapHolds* free_holds, uint8_t* marks,
             CableWrapHolds* pinned) {
    return CableWrap_clear_strands(&v, &g, point_curve.data(), &sc, st, free_holds, strand, marks, pinned);
  }
};

TEST(CableWrapClear, ASleeveClearsEveryOtherRingAndABandEveryRing) {
  // A cable just inside the surface along the whole wrap: each processed
  // ring gives one hold item whose samples lie in its slab.
  struct Case {
    const char* what;
    uint32_t n, rings;
    float x0, step;
    std::vector<float> ring_x;  // of the processed rings
    float half_slab;
  };
  std::vector<float> sleeve;
  for (int u = 0; u < 100; u += 2) sleeve.push_back(0.01f * float(u));
  // The band sits between the cable's points, so each of its slabs holds
  // some wholly inside.
  const Case cases[] = {{"sleeve of 100 rings", 64, 100, 0.0f, 0.01f, sleeve, 0.01f},
                        {"band of 3 rings", 40, 3, 0.0025f, 0.01f, {0.0025f, 0.0125f, 0.0225f}, 0.005f}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Cables cb;
    cb.add(0.026f, 0.0f, 0.004f);
    cb.ready();
    Strands st;
    st.add(c.n, c.rings, c.x0, c.step, 0.03f, 0.00075f);
    CableWrapNewStrands view = st.view();
    CableWrapHolds h{};
    ASSERT_TRUE(cb.clear(&view, 0, &h, nullptr, nullptr));
    ASSERT_EQ(h.count, c.ring_x.size());
    for (uint64_t i = 0; i < h.count; ++i) {
      EXPECT_EQ(h.curve[i], 0u);
      ASSERT_GT(h.samples[i], 0u);
      for (uint32_t k = h.first[i]; k < h.first[i] + h.samples[i]; ++k) {
        const float x = h.sample_arc[k] - 0.1f;
        EXPECT_GE(x, c.ring_x[i] - c.half_slab - 1e-5f) << i;
        EXPECT_LE(x, c.ring_x[i] + c.half_slab + 1e-5f) << i;
      }
    }
    CableWrap_holds_free(&h);
  }
}

// The moves staged by the first processed ring of a sleeve of 10 rings for
// a straight cable at a fixed distance from the axis: every staged point
// has the same move.
TEST(CableWrapClear, MovesMatchTheDistanceToTheRingPolygon) {
  struct Case {
    const char* what;
    float y, r;
    bool pinned;
    float want;  // the move along +y; NAN: r + t - d, inwards for inside
  };
  const float t = 0.00075f, R = 0.03f;
  const Case cases[] = {
      {"just inside", 0.026f, 0.004f, false, NAN},
      {"just outside", 0.033f, 0.004f, false, NAN},
      {"near the centre, thick", 0.001f, 0.03f, false, -0.0009f},
      {"pinned, touching the surface", 0.0305f, 0.002f, true, 0.002f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Cables cb;
    cb.add(c.y, 0.0f, c.r, 41);
    cb.ready();
    if (c.pinned)
      for (uint64_t p = 0; p < cb.v.point_count; ++p) cb.v.attrs.pin[p] = 1.0f;
    Strands st;
    st.add(64, 10, -0.045f, 0.01f, R, t);
    CableWrapNewStrands view = st.view();
    CableWrapHolds free_holds{}, pinned_holds{};
    ASSERT_TRUE(cb.clear(&view, 0, &free_holds, nullptr, &pinned_holds));
    const CableWrapHolds& h = c.pinned ? pinned_holds : free_holds;
    EXPECT_EQ((c.pinned ? free_holds : pinned_holds).count, 0u);
    ASSERT_GT(h.count, 0u);
    const double d = PolygonDistance(64, R, c.y, 0.0);
    const bool inside = c.y < R * std::cos(M_PI / 64);
    const double want = std::isnan(c.want) ? (inside ? -1.0 : 1.0) * (c.r + t - d) : c.want;
    // Every staged sample of the first item is a point of this cable at
    // radius c.y: the same move.
    ASSERT_GT(h.samples[0], 0u);
    for (uint32_t k = h.first[0]; k < h.first[0] + h.samples[0]; ++k) {
      EXPECT_NEAR(h.sample_offset[3 * k + 1], want, 2e-6) << k;
      EXPECT_NEAR(h.sample_offset[3 * k], 0.0, 1e-6) << k;
      EXPECT_NEAR(h.sample_offset[3 * k + 2], 0.0, 1e-6) << k;
    }
    CableWrap_holds_free(&free_holds);
    CableWrap_holds_free(&pinned_holds);
  }
}

TEST(CableWrapClear, PointsUnderABandAreMarkedAndFarOnesLeftAlone) {
  // Cable 0 through the band's middle far from its surface; cable 1 just
  // outside it within 2 r + t; cable 2 well outside.
  Cables cb;
  cb.add(0.0f, 0.0f, 0.004f);
  cb.add(0.0f, 0.036f, 0.004f);
  cb.add(0.0f, 0.06f, 0.004f);
  cb.ready();
  Strands st;
  st.add(40, 3, 0.3025f, 0.01f, 0.03f, 0.00075f);
  CableWrapNewStrands view = st.view();
  CableWrapHolds h{};
  std::vector<uint8_t> marks(cb.v.point_count, 0);
  ASSERT_TRUE(cb.clear(&view, 0, &h, marks.data(), nullptr));
  EXPECT_EQ(h.count, 0u);
  auto marked = [&](int curve) {
    int n = 0;
    for (int32_t p = cb.s.c.offsets.data[curve]; p < cb.s.c.offsets.data[curve + 1]; ++p) n += marks[p];
    return n;
  };
  // The band spans x = 0.3025 .. 0.3225: points at 0.305 .. 0.32.
  EXPECT_EQ(marked(0), 4);
  EXPECT_EQ(marked(1), 4);
  EXPECT_EQ(marked(2), 0);
  // A sleeve marks nothing.
  Strands sl;
  sl.add(64, 10, 0.3f, 0.01f, 0.03f, 0.00075f);
  CableWrapNewStrands sv = sl.view();
  std::fill(marks.begin(), marks.end(), 0);
  ASSERT_TRUE(cb.clear(&sv, 0, &h, marks.data(), nullptr));
  EXPECT_EQ(std::count(marks.begin(), marks.end(), 1), 0);
  CableWrap_holds_free(&h);
}

TEST(CableWrapClear, ARefusedAllocationRaisesTheFailureFlag) {
  // Scratch, the grid query's stamps and the hold lists: a refusal either
  // raises the flag or leaves the unhindered holds (a query refused its
  // stamps must not quietly find nothing).
  auto run = [](uint64_t fail_at, int32_t* failed, std::vector<float>* offsets) -> bool {
    Cables cb;
    cb.add(0.026f, 0.0f, 0.004f);
    cb.ready();
    Strands st;
    st.add(64, 10, 0.0f, 0.01f, 0.03f, 0.00075f);
    CableWrapNewStrands view = st.view();
    CableWrapHolds fh{}, ph{};
    *failed = 0;
    CableWrapClearContext ctx{&cb.v, &cb.g, cb.point_curve.data(), &view, &fh, &ph, nullptr, failed};
    bool refused = false;
    if (fail_at == 0) {
      CableWrap_clear_body(&ctx, 0, 0, 1);
    } else {
      HeapFailScope scope(fail_at);
      CableWrap_clear_body(&ctx, 0, 0, 1);
      refused = scope.refused();
    }
    offsets->assign(fh.sample_offset, fh.sample_offset + 3 * fh.sample_count);
    CableWrap_holds_free(&fh);
    CableWrap_holds_free(&ph);
    return refused;
  };
  int32_t failed = 0;
  std::vector<float> done, got;
  ASSERT_FALSE(run(0, &failed, &done));
  ASSERT_EQ(failed, 0);
  ASSERT_GT(done.size(), 0u);
  uint64_t n = 1;
  for (;; ++n) {
    const bool refused = run(n, &failed, &got);
    if (!failed) EXPECT_EQ(got, done) << n;
    if (failed) EXPECT_TRUE(refused) << n;
    if (!refused) break;
  }
  EXPECT_GT(n, 3u);
}

TEST(CableWrapClear, WorkerCountLeavesTheHoldsAndMarksAlone) {
  // 80 bands and sleeves along a bundle of five cables.
  struct Out {
    std::vector<float> arcs, offsets;
    std::vector<uint32_t> curves;
    std::vector<uint8_t> marks;
  } out[2];
  for (int serial = 0; serial < 2; ++serial) {
    Cables cb;
    for (int c = 0; c < 5; ++c) cb.add(0.02f * std::cos(1.3f * float(c)), 0.02f * std::sin(1.3f * float(c)), 0.006f);
    cb.ready();
    Strands st;
    for (int i = 0; i < 80; ++i)
      st.add(i % 2 ? 40 : 64, i % 2 ? 3 : 6, -0.05f + 0.013f * float(i), 0.004f, 0.024f + 0.0002f * float(i % 9),
             0.00075f);
    CableWrapNewStrands view = st.view();
    std::vector<CableWrapHolds> fh(80), ph(80);
    for (auto& h : fh) h = CableWrapHolds{};
    for (auto& h : ph) h = CableWrapHolds{};
    out[serial].marks.assign(cb.v.point_count, 0);
    int32_t failed = 0;
    CableWrapClearContext ctx{&cb.v, &cb.g, cb.point_curve.data(), &view, fh.data(), ph.data(),
                              out[serial].marks.data(), &failed};
    const int32_t before = Parallel_set_serial(serial);
    Parallel_for(0, 80, 1, CableWrap_clear_body, &ctx);
    Parallel_set_serial(before);
    ASSERT_EQ(failed, 0);
    for (auto* list : {&fh, &ph})
      for (auto& h : *list) {
        for (uint64_t i = 0; i < h.count; ++i) out[serial].curves.push_back(h.curve[i]);
        out[serial].arcs.insert(out[serial].arcs.end(), h.sample_arc, h.sample_arc + h.sample_count);
        out[serial].offsets.insert(out[serial].offsets.end(), h.sample_offset, h.sample_offset + 3 * h.sample_count);
        CableWrap_holds_free(&h);
      }
  }
  EXPECT_GT(out[0].curves.size(), 20u);
  EXPECT_EQ(out[0].curves, out[1].curves);
  EXPECT_EQ(out[0].marks, out[1].marks);
  ASSERT_EQ(out[0].arcs.size(), out[1].arcs.size());
  EXPECT_EQ(memcmp(out[0].arcs.data(), out[1].arcs.data(), out[0].arcs.size() * sizeof(float)), 0);
  EXPECT_EQ(memcmp(out[0].offsets.data(), out[1].offsets.data(), out[0].offsets.size() * sizeof(float)), 0);
}

}  // namespace
}  // namespace brim
