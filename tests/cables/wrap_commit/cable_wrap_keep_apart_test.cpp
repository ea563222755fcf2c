// The keep-apart step's moved points: the 0.3 r threshold, pins on parents'
// children and other cables, the skip mask, rings, the refreshed copy; and
// two moved cables parted by the step.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "cables/support/cable_wrap_fixture.h"
#include "cables/wrap_commit/cable_wrap_commit.h"
#include "curves/attributes/curve_attributes.h"
#include "runtime/parallel/parallel.h"

namespace brim {
namespace {

using test::WrapSet;

TEST(CableWrapKeepApart, MovedPointsAreThoseBeyondAThirdOfTheirRadius) {
  // Three hosts of radius 0.5 (0.3 r = 0.15, exact in float); curve 1 is a
  // child of the marked curve 3, which is no host.
  WrapSet s;
  for (int c = 0; c < 3; ++c) s.line({0, float(c) * 3.0f, 0}, 6, 1.0f, 0.5f);
  s.line({0, 20.0f, 0}, 2, 1.0f, 0.5f);
  CableAttrView a = s.attrs();
  a.flags[3] = 2;
  a.parent[1] = a.id[3];
  CableWrapCurves v{};
  ASSERT_EQ(CableWrap_curves_init(&v, &s.c, 2), 1);
  ASSERT_EQ(v.child[1], 1);
  CableWrapKeepApart k{};
  ASSERT_EQ(CableWrap_keep_apart_init(&k, &v), 1);
  ASSERT_EQ(k.count, 3u);
  ASSERT_EQ(k.compact_total, 18u);
  float* X = s.c.positions.x.data;
  struct Case {
    uint32_t point;
    float dx;
    float pin;
    bool movable;
    const char* what;
  };
  const Case cases[] = {
      {1, 0.15f, 0, false, "exactly 0.3 r"},
      {2, std::nextafter(0.15f, 1.0f), 0, true, "just beyond 0.3 r"},
      {3, 0.6f, 1, false, "pinned on a cable that is not a child"},
      {7, 0.6f, 1, true, "pinned on a child"},
      {8, 0.6f, 0, true, "free on a child"},
      {13, 0.6f, 0, false, "skipped"},
      {14, 0.1f, 0, false, "short of 0.3 r"},
  };
  std::vector<uint8_t> skip(s.c.positions.count, 0);
  skip[13] = 1;
  for (const Case& c : cases) {
    X[c.point] += c.dx;
    a.pin[c.point] = c.pin;
  }
  const uint64_t n = CableWrap_mark_moved(&s.c, &v, k.list, k.count, k.compact_offset, k.compact_total, k.saved,
                                          k.movable, skip.data(), nullptr);
  uint64_t expect = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(k.movable[c.point], c.movable ? 1 : 0);
    expect += c.movable;
    EXPECT_EQ(k.saved[c.point], X[c.point]);
  }
  EXPECT_EQ(n, expect);
  // Nothing moved since: nothing is movable.
  EXPECT_EQ(CableWrap_mark_moved(&s.c, &v, k.list, k.count, k.compact_offset, k.compact_total, k.saved, k.movable,
                                 nullptr, nullptr),
            0u);
  CableWrap_keep_apart_free(&k);
  CableWrap_curves_free(&v);
}

TEST(CableWrapKeepApart, WorkerCountMarksEveryCurveOfALongList) {
  // 200 hosts of ten points (radius 0.5), shifted by 0.1 or 0.6 (short of
  // and past 0.3 r) after a seeded pattern, some pinned, some skipped: the
  // marks, the count and the refreshed copy follow the rule per point on
  // the pool and under the serial switch alike.
  for (int serial = 0; serial < 2; ++serial) {
    SCOPED_TRACE(serial ? "serial" : "pool");
    WrapSet s;
    for (int c = 0; c < 200; ++c) s.line({0, float(c) * 3.0f, 0}, 10, 1.0f, 0.5f);
    CableAttrView a = s.attrs();
    CableWrapCurves v{};
    ASSERT_EQ(CableWrap_curves_init(&v, &s.c, 2), 1);
    CableWrapKeepApart k{};
    ASSERT_EQ(CableWrap_keep_apart_init(&k, &v), 1);
    ASSERT_EQ(k.count, 200u);
    const uint64_t n = s.c.positions.count;
    std::vector<uint8_t> skip(n, 0), want(n, 0);
    uint64_t expect = 0;
    for (uint64_t p = 0; p < n; ++p) {
      const uint64_t h = (p * 2654435761u) >> 7;
      const bool far = h % 3 != 0, pinned = h % 7 == 1, skipped = h % 11 == 2;
      s.c.positions.z.data[p] += far ? 0.6f : 0.1f;
      a.pin[p] = pinned ? 1.0f : 0.0f;
      skip[p] = skipped ? 1 : 0;
      want[p] = far && !pinned && !skipped;
      expect += want[p];
    }
    const int32_t before = Parallel_set_serial(serial);
    const uint64_t got = CableWrap_mark_moved(&s.c, &v, k.list, k.count, k.compact_offset, k.compact_total, k.saved,
                                              k.movable, skip.data(), nullptr);
    Parallel_set_serial(before);
    EXPECT_EQ(got, expect);
    // Hosts are listed in curve order, so compact places are point indices.
    for (uint64_t p = 0; p < n; ++p) {
      ASSERT_EQ(k.movable[p], want[p]) << p;
      ASSERT_EQ(k.saved[2 * n + p], s.c.positions.z.data[p]) << p;
    }
    CableWrap_keep_apart_free(&k);
    CableWrap_curves_free(&v);
  }
}

TEST(CableWrapKeepApart, APointMovedIntoARingIsNotMovable) {
  // A band of three rings round (0.5, 0.3, 0): a host point moved there is
  // held by it, one moved beside it is movable.
  WrapSet s;
  s.line({0, 0, 0}, 11, 0.1f, 0.01f);
  std::vector<Vec3> band;
  for (int j = 0; j < 3; ++j)
    for (int k = 0; k < 16; ++k) {
      const float t = 6.2831853f * float(k) / 16.0f;
      band.push_back(Vec3{0.5f + 0.004f * float(j - 1), 0.3f + 0.02f * std::cos(t), 0.02f * std::sin(t)});
    }
  s.add(band, 0.0005f);
  CableAttrView a = s.attrs();
  a.flags[1] = 32;
  AttributeEntry* e = Curves_get_or_add_attribute(&s.c, "cable_ring", kAttributeInt64, kCurvesDomainCurve);
  ASSERT_NE(e, nullptr);
  static_cast<int64_t*>(e->data)[1] = 16;
  a = s.attrs();
  CableWrapRings rings{};
  ASSERT_EQ(CableWrap_rings_collect(&rings, &s.c, a.flags), 1);
  CableWrapCurves v{};
  ASSERT_EQ(CableWrap_curves_init(&v, &s.c, 2), 1);
  CableWrapKeepApart k{};
  ASSERT_EQ(CableWrap_keep_apart_init(&k, &v), 1);
  ASSERT_EQ(k.count, 1u);
  s.c.positions.y.data[5] = 0.3f;
  s.c.positions.y.data[6] = 0.3f;
  EXPECT_EQ(CableWrap_mark_moved(&s.c, &v, k.list, k.count, k.compact_offset, k.compact_total, k.saved, k.movable,
                                 nullptr, &rings),
            1u);
  EXPECT_EQ(k.movable[5], 0);
  EXPECT_EQ(k.movable[6], 1);
  CableWrap_keep_apart_free(&k);
  CableWrap_curves_free(&v);
  CableWrap_rings_free(&rings);
}

TEST(CableWrapKeepApart, TwoMovedCablesArePartedAfterTheHold) {
  // Two parallel cables of radius 0.01 moved from 0.1 apart to 0.012 apart:
  // the step parts them to at least 0.02 between centrelines, symmetric.
  WrapSet s;
  s.line({0, 0, 0}, 21, 0.01f, 0.01f);
  s.line({0, 0.1f, 0}, 21, 0.01f, 0.01f);
  s.attrs();
  CableWrapCurves v{};
  ASSERT_EQ(CableWrap_curves_init(&v, &s.c, 2), 1);
  CableWrapKeepApart k{};
  ASSERT_EQ(CableWrap_keep_apart_init(&k, &v), 1);
  for (int i = 0; i < 21; ++i) {
    s.c.positions.y.data[i] = 0.044f;
    s.c.positions.y.data[21 + i] = 0.056f;
  }
  const float up[3] = {0, 1, 0};
  ASSERT_EQ(CableWrap_keep_apart_after_hold(&k, &s.c, &v, nullptr, up, 4, nullptr), 1);
  for (int i = 2; i < 19; ++i) {
    const float a = s.c.positions.y.data[i], b = s.c.positions.y.data[21 + i];
    EXPECT_GE(b - a, 0.02f - 1e-5f) << i;
    EXPECT_NEAR(a + b, 0.1f, 1e-5f) << i;
  }
  // The saved copy holds the parted places.
  EXPECT_EQ(k.saved[k.compact_total + 5], s.c.positions.y.data[5]);
  CableWrap_keep_apart_free(&k);
  CableWrap_curves_free(&v);
}

}  // namespace
}  // namespace brim
