// Chart merging on flat grids split into two charts whose layouts are known
// in closed form: a turned and shifted copy of the plane merges back into
// the plane (pairwise UV distances equal the 3D ones), feature-edge merges
// need the smaller chart to be at most a fifth of the larger, final charts
// and the face limit keep charts apart, and so does an overlap.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "uv/analysis/uv_analysis.h"
#include "uv/merge/uv_merge.h"
#include "uv/unwrap_fixtures.h"

namespace brim {
namespace {

struct Split : test::OneChart {
  std::vector<uint8_t> cls;
  std::vector<uint32_t> uf, map, offsets, list;
  std::vector<uint8_t> status;
  UvSegmenter seg{};
  // A grid of nx x ny unit quads; faces with centre x < cut are chart 0,
  // the others chart 1, laid out turned by `angle` and shifted. Shared
  // edges get class `edge`.
  void make(uint32_t nx, uint32_t ny, uint32_t cut, double angle, uint8_t edge) {
    test::Mesh_grid(geo.get(), nx, ny, false);
    build();
    const int32_t* off = m.geometry->face_offsets.data;
    for (uint32_t f = 0; f < m.face_count; ++f) m.face_chart[f] = m.face_centroid[3 * f] < cut ? 0 : 1;
    cls.assign(m.corner_count, kUvEdgeSmooth);
    for (uint32_t c = 0; c < m.corner_count; ++c) {
      const uint32_t t = m.twin[c];
      if (t == kUvNone) {
        cls[c] = kUvEdgeSeam;
      } else if (m.face_chart[m.corner_face[c]] != m.face_chart[m.corner_face[t]]) {
        m.seam[c] = 1, cls[c] = edge;
      }
      const Vec3 p = VectorArray_get(&m.geometry->positions, uint64_t(m.geometry->corner_points.data[c]));
      if (m.face_chart[m.corner_face[c]] == 0) {
        m.u[c] = p.x, m.v[c] = p.y;
      } else {
        m.u[c] = std::cos(angle) * p.x - std::sin(angle) * p.y + 7.0;
        m.v[c] = std::sin(angle) * p.x + std::cos(angle) * p.y - 3.0;
      }
    }
    (void)off;
    uf.resize(m.corner_count);
    for (uint32_t c = 0; c < m.corner_count; ++c) uf[c] = c;
    map.assign(m.corner_count, kUvNone);
    status.assign(2, 0);
    seg.mesh = &m;
    seg.edge_class = cls.data();
    seg.segment_count = 2;
    m.total_area = 0;
    for (uint32_t f = 0; f < m.face_count; ++f) m.total_area += m.face_area[f];
    offsets.assign(3, 0);
    list.clear();
    for (uint32_t k = 0; k < 2; ++k) {
      for (uint32_t f = 0; f < m.face_count; ++f)
        if (m.face_chart[f] == k) list.push_back(f);
      offsets[k + 1] = uint32_t(list.size());
    }
  }
  int merge(uint32_t limit) {
    return UvCharts_merge_parts(&seg, offsets.data(), list.data(), status.data(), uf.data(), map.data(), limit);
  }
  uint32_t chart_count() const {
    std::vector<uint8_t> seen(2, 0);
    for (uint32_t f = 0; f < m.face_count; ++f) seen[m.face_chart[f]] = 1;
    return seen[0] + seen[1];
  }
};

TEST(UvMerge, TurnedCopyOfThePlaneMergesIntoItsUnion) {
  Split s;
  s.make(8, 4, 4, 0.7, kUvEdgeSmooth);
  ASSERT_EQ(s.merge(0), 1);
  EXPECT_EQ(s.chart_count(), 1u);
  for (uint32_t c = 0; c < s.m.corner_count; ++c)
    if (s.m.twin[c] != kUvNone) EXPECT_EQ(s.m.seam[c], 0) << c;
  // An isometry of the plane up to one scale: pairwise distances agree.
  const Geometry* g = s.m.geometry;
  double scale = 0;
  for (uint32_t a = 0; a < s.m.corner_count; a += 3) {
    for (uint32_t b = a + 1; b < s.m.corner_count; b += 5) {
      const Vec3 p = VectorArray_get(&g->positions, uint64_t(g->corner_points.data[a]));
      const Vec3 q = VectorArray_get(&g->positions, uint64_t(g->corner_points.data[b]));
      const double d3 = std::hypot(p.x - q.x, p.y - q.y);
      if (d3 == 0) continue;
      const double d2 = std::hypot(s.m.u[a] - s.m.u[b], s.m.v[a] - s.m.v[b]);
      if (scale == 0) scale = d2 / d3;
      EXPECT_NEAR(d2 / d3, scale, 1e-6 * scale);
    }
  }
}

TEST(UvMerge, FeatureEdgeMergesNeedAFifthOfTheArea) {
  for (const uint32_t cut : {8u, 9u}) {  // chart 1 holds 2 or 1 of 10 columns
    Split s;
    s.make(10, 4, cut, 0.3, kUvEdgeFeature);
    ASSERT_EQ(s.merge(0), 1);
    // 2/8 of the larger chart's area is above a fifth, 1/9 below.
    EXPECT_EQ(s.chart_count(), cut == 8 ? 2u : 1u) << cut;
  }
}

TEST(UvMerge, FinalChartsAndTheFaceLimitStayApart) {
  {
    Split s;
    s.make(8, 4, 4, 0.7, kUvEdgeSmooth);
    s.status[1] = 3;
    ASSERT_EQ(s.merge(0), 1);
    EXPECT_EQ(s.chart_count(), 2u);
  }
  {
    Split s;
    s.make(12, 10, 6, 0.7, kUvEdgeSmooth);  // two charts of 60 faces
    ASSERT_EQ(s.merge(100), 1);
    EXPECT_EQ(s.chart_count(), 2u);
    Split t;
    t.make(12, 10, 6, 0.7, kUvEdgeSmooth);
    ASSERT_EQ(t.merge(120), 1);
    EXPECT_EQ(t.chart_count(), 1u);
  }
}

// Chart 1 laid out mirrored across the shared edge: glued along it, it
// would lie on top of chart 0, so the fit is refused.
TEST(UvMerge, OverlappingUnionStaysApart) {
  Split s;
  s.make(8, 4, 4, 0.0, kUvEdgeSmooth);
  for (uint32_t c = 0; c < s.m.corner_count; ++c) {
    if (s.m.face_chart[s.m.corner_face[c]] != 1) continue;
    const Vec3 p = VectorArray_get(&s.m.geometry->positions, uint64_t(s.m.geometry->corner_points.data[c]));
    s.m.u[c] = 8.0 - p.x, s.m.v[c] = p.y;  // mirrored, and so fitted by a turn onto chart 0's side
  }
  ASSERT_EQ(s.merge(0), 1);
  EXPECT_EQ(s.chart_count(), 2u);
}

TEST(UvMerge, FaceLimitOfTheFinalMerge) {
  EXPECT_EQ(UvCharts_merge_limit(0, 1000000), 15625u);
  EXPECT_EQ(UvCharts_merge_limit(0, 100000), 8000u);
  EXPECT_EQ(UvCharts_merge_limit(500, 1000000), 500u);
}

}  // namespace
}  // namespace brim
