// The split passes and border straightening on small grids and tubes whose
// outcome is known by construction: one-face charts fail the pass, small or
// late charts become single faces, a flat chart splits in two connected
// halves, a chart walled in by seams falls back to single faces, a ragged
// border next to a concave crease moves onto the crease, and short borders
// stay as they are.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numeric>
#include <set>
#include <vector>

#include "runtime/heap/heap.h"
#include "runtime/parallel/parallel.h"
#include "uv/analysis/uv_analysis.h"
#include "uv/split/uv_split.h"
#include "uv/unwrap_fixtures.h"

namespace brim {
namespace {

// The working mesh with its corner tables, edge classes and a segmenter
// set up as the charting pipeline does, every face in chart 0.
struct Rig : test::OneChart {
  std::vector<uint8_t> cls;
  std::vector<double> normals, cost, score;
  std::vector<uint32_t> hops, link, seed, uf, map;
  UvSegmenter seg{};
  ~Rig() { UvSegmenter_free(&seg); }
  void make(bool coarse = true) {
    build();
    const uint32_t nc = m.corner_count, nf = m.face_count;
    m.corner_angle = static_cast<double*>(Heap_alloc_array(nc, sizeof(double)));
    m.edge_length = static_cast<double*>(Heap_alloc_array(nc, sizeof(double)));
    m.edge_face = static_cast<uint32_t*>(Heap_alloc_array(nc, sizeof(uint32_t)));
    UvMesh_corner_geometry_range(&m, 0, nf);
    cls.assign(nc, kUvEdgeSmooth);
    for (uint32_t c = 0; c < nc; ++c)
      if (m.twin[c] == kUvNone) cls[c] = kUvEdgeSeam;
    normals.assign(m.face_normal, m.face_normal + 3 * uint64_t(nf));
    cost.assign(nf, 0), score.assign(nf, 0);
    hops.assign(nf, 0), link.assign(nf, 0), seed.assign(nf, 0);
    uf.resize(nc), map.assign(nc, kUvNone);
    std::iota(uf.begin(), uf.end(), 0u);
    m.total_area = 0;
    for (uint32_t f = 0; f < nf; ++f) m.total_area += m.face_area[f];
    seg.mesh = &m;
    seg.normals = normals.data();
    seg.edge_class = cls.data();
    if (coarse) {
      ASSERT_EQ(UvSegmenter_coarse_normals(&seg), 1);
      m.cell_ids = seg.cells, m.cell_count = seg.cell_count;
    }
    seg.cost = cost.data(), seg.score = score.data(), seg.hops = hops.data(), seg.link = link.data();
    seg.seed = seed.data();
    seg.angle_limit = 0.16, seg.angle_limit_on = 1;
    seg.distance_weight = 1.5, seg.angle_weight = 1.0;
    ASSERT_EQ(UvSegmenter_add_segment(&seg, 0, m.total_area), 0);
  }
  // Runs the split pass with chart 0 failed, faces in chart order.
  int split_failed(uint32_t round) {
    std::vector<uint32_t> offsets = {0, count()};
    std::vector<uint8_t> status = {2};
    const int ok = UvSplit_failed_charts(&seg, offsets.data(), faces.data(), status.data(), 1, 1, round, uf.data(),
                                         map.data());
    if (ok) {
      EXPECT_EQ(status[0], 0);
    }
    return ok;
  }
  std::set<uint32_t> charts() const { return std::set<uint32_t>(m.face_chart, m.face_chart + m.face_count); }
  // Every chart connected across edges that are not seams, and seams
  // exactly on the borders between charts.
  void expect_connected_charts() const {
    for (uint32_t c = 0; c < m.corner_count; ++c) {
      const uint32_t t = m.twin[c];
      if (t == kUvNone) continue;
      const bool border = m.face_chart[m.corner_face[c]] != m.face_chart[m.corner_face[t]];
      EXPECT_EQ(m.seam[c] != 0, border) << c;
    }
    std::vector<uint32_t> seen(m.face_count, 0);
    std::set<uint32_t> started;
    const int32_t* off = m.geometry->face_offsets.data;
    for (uint32_t f = 0; f < m.face_count; ++f) {
      if (seen[f]) continue;
      EXPECT_TRUE(started.insert(m.face_chart[f]).second) << "chart " << m.face_chart[f] << " in two pieces";
      std::vector<uint32_t> stack = {f};
      seen[f] = 1;
      while (!stack.empty()) {
        const uint32_t g = stack.back();
        stack.pop_back();
        for (int32_t c = off[g]; c < off[g + 1]; ++c) {
          const uint32_t t = m.twin[c];
          if (t == kUvNone || m.seam[c]) continue;
          const uint32_t h = m.corner_face[t];
          if (!seen[h] && m.face_chart[h] == m.face_chart[f]) seen[h] = 1, stack.push_back(h);
        }
      }
    }
  }
};

TEST(UvSplit, FailedChartOfOneFaceFailsThePass) {
  Rig r;
  test::Mesh_grid(r.geo.get(), 3, 3, false);
  r.make(false);
  std::vector<uint32_t> offsets = {0, 1, r.count()};
  std::vector<uint8_t> status = {2, 0};
  ASSERT_EQ(UvSegmenter_add_segment(&r.seg, 1, 1.0), 1);
  for (uint32_t f = 1; f < r.m.face_count; ++f) r.m.face_chart[f] = 1;
  EXPECT_EQ(UvSplit_failed_charts(&r.seg, offsets.data(), r.faces.data(), status.data(), 2, 1, 0, r.uf.data(),
                                  r.map.data()),
            0);
}

// Which charts become single faces at once: 16 faces or fewer, or any
// chart from round 24 on.
TEST(UvSplit, SmallAndLateChartsBecomeSingleFaces) {
  struct Case {
    uint32_t nx, ny, round;
    bool singles;
  };
  for (const Case k : {Case{4, 4, 0, true}, Case{6, 6, 24, true}, Case{6, 6, 30, true}, Case{6, 6, 23, false},
                       Case{17, 1, 0, false}}) {
    SCOPED_TRACE(testing::Message() << k.nx << "x" << k.ny << " round " << k.round);
    Rig r;
    test::Mesh_grid(r.geo.get(), k.nx, k.ny, false);
    r.make();
    ASSERT_EQ(r.split_failed(k.round), 1);
    const size_t n = r.charts().size();
    if (k.singles) {
      EXPECT_EQ(n, r.m.face_count);
    } else {
      EXPECT_EQ(n, 2u);
    }
    EXPECT_EQ(r.charts().count(0), 0u) << "the failed chart keeps no face";
    r.expect_connected_charts();
  }
}

TEST(UvSplit, FlatChartSplitsIntoTwoConnectedHalves) {
  Rig r;
  test::Mesh_grid(r.geo.get(), 30, 10, false);
  r.make();
  ASSERT_EQ(r.split_failed(0), 1);
  const std::set<uint32_t> ids = r.charts();
  ASSERT_EQ(ids.size(), 2u);
  r.expect_connected_charts();
  // The halves grow from the two ends of the strip: the first and last
  // columns end up in different charts.
  EXPECT_NE(r.m.face_chart[0], r.m.face_chart[29]);
}

TEST(UvSplit, ChartWalledInBySeamsFallsBackToSingleFaces) {
  Rig r;
  test::Mesh_grid(r.geo.get(), 5, 5, false);
  r.make();
  std::fill(r.cls.begin(), r.cls.end(), kUvEdgeSeam);
  EXPECT_EQ(UvSplit_in_two(&r.seg, r.faces.data(), r.count()), 0);
  ASSERT_EQ(r.split_failed(0), 1);
  EXPECT_EQ(r.charts().size(), 25u);
}

// A torus has cell curvature of about 8 pi (positive outside, negative
// inside), so it is split many ways; every piece stays connected.
TEST(UvSplit, TorusSplitsManyWaysIntoConnectedPieces) {
  Rig r;
  test::Torus(r.geo.get(), 64, 24, 2.0, 0.7);
  r.make();
  ASSERT_EQ(r.split_failed(0), 1);
  const size_t n = r.charts().size();
  EXPECT_GE(n, 3u);
  EXPECT_LE(n, 12u);
  r.expect_connected_charts();
}

// Two tori of 96 x 48 quads side by side, one failed chart each: enough
// faces for the parallel batch, whose result must equal the serial pass.
void Two_tori(Geometry* g) {
  std::vector<Vec3> p;
  test::FaceList f;
  for (uint32_t k = 0; k < 2; ++k) {
    const uint32_t base = uint32_t(p.size()), major = 96, minor = 48;
    for (uint32_t i = 0; i < major; ++i) {
      for (uint32_t j = 0; j < minor; ++j) {
        const double a = 2 * test::kPi * i / major, b = 2 * test::kPi * j / minor;
        const double d = 2.0 + (0.6 + 0.1 * k) * std::cos(b);
        p.push_back(Vec3{float(d * std::cos(a) + 6.0 * k), float(d * std::sin(a)), float((0.6 + 0.1 * k) * std::sin(b))});
      }
    }
    for (uint32_t i = 0; i < major; ++i)
      for (uint32_t j = 0; j < minor; ++j) {
        const uint32_t i1 = (i + 1) % major, j1 = (j + 1) % minor;
        f.push_back({base + i * minor + j, base + i1 * minor + j, base + i1 * minor + j1, base + i * minor + j1});
      }
  }
  test::Mesh_set(g, p, f);
}

struct BatchRun {
  std::vector<uint32_t> labels;
  std::vector<uint8_t> seams;
  std::vector<std::pair<uint32_t, double>> segments;
};

BatchRun Split_two_tori(int32_t serial) {
  Rig r;
  Two_tori(r.geo.get());
  r.make();
  const uint32_t half = r.m.face_count / 2;
  EXPECT_EQ(UvSegmenter_add_segment(&r.seg, half, 1.0), 1);
  for (uint32_t f = half; f < r.m.face_count; ++f) r.m.face_chart[f] = 1;
  std::vector<uint32_t> offsets = {0, half, r.m.face_count};
  std::vector<uint8_t> status = {2, 2};
  const int32_t old = Parallel_set_serial(serial);
  const int ok = UvSplit_failed_charts(&r.seg, offsets.data(), r.faces.data(), status.data(), 2, 2, 0, r.uf.data(),
                                       r.map.data());
  Parallel_set_serial(old);
  EXPECT_EQ(ok, 1);
  EXPECT_EQ(status, (std::vector<uint8_t>{0, 0}));
  r.expect_connected_charts();
  BatchRun out;
  out.labels.assign(r.m.face_chart, r.m.face_chart + r.m.face_count);
  out.seams.assign(r.m.seam, r.m.seam + r.m.corner_count);
  for (uint32_t k = 0; k < r.seg.segment_count; ++k)
    out.segments.push_back({r.seg.segments[k].centre, r.seg.segments[k].weight});
  return out;
}

TEST(UvSplit, WorkerCountBatchEqualsTheSerialPass) {
  const BatchRun serial = Split_two_tori(1);
  const BatchRun pooled = Split_two_tori(0);
  EXPECT_GE(serial.segments.size(), 2u + 6u) << "each torus splits at least three ways";
  EXPECT_EQ(pooled.labels, serial.labels);
  EXPECT_EQ(pooled.seams, serial.seams);
  EXPECT_EQ(pooled.segments, serial.segments);
}

TEST(UvSplit, ChartsBelowSixtyFourFacesAreNeverLimbSplit) {
  Rig r;
  test::Mesh_grid(r.geo.get(), 9, 7, false);
  r.make();
  EXPECT_EQ(UvSplit_limbs(&r.seg, r.faces.data(), r.count(), 0.004), 0u);
  EXPECT_EQ(r.seg.segment_count, 1u);
}

// A square plate of 24 x 24 unit quads with an arm of 4 x 14 quads on one
// side (a sixth of the area): the arm is cut off as a limb, and every face
// of the arm's far half ends in a chart without plate faces.
TEST(UvSplit, ArmOfAPlateIsCutOffAsALimb) {
  Rig r;
  std::vector<Vec3> p;
  test::FaceList f;
  const uint32_t n = 24, arm_w = 4, arm_l = 14;
  std::vector<std::vector<int32_t>> id(n + arm_l + 1, std::vector<int32_t>(n + 1, -1));
  const auto point = [&](uint32_t x, uint32_t y) {
    if (id[x][y] < 0) id[x][y] = int32_t(p.size()), p.push_back(Vec3{float(x), float(y), 0});
    return uint32_t(id[x][y]);
  };
  const auto quad = [&](uint32_t x, uint32_t y) {
    f.push_back({point(x, y), point(x + 1, y), point(x + 1, y + 1), point(x, y + 1)});
  };
  for (uint32_t y = 0; y < n; ++y)
    for (uint32_t x = 0; x < n; ++x) quad(x, y);
  const uint32_t y0 = (n - arm_w) / 2;
  for (uint32_t x = n; x < n + arm_l; ++x)
    for (uint32_t y = y0; y < y0 + arm_w; ++y) quad(x, y);
  test::Mesh_set(r.geo.get(), p, f);
  r.make();
  const uint32_t limbs = UvSplit_limbs(&r.seg, r.faces.data(), r.count(), 0.004);
  ASSERT_GE(limbs, 1u);
  std::set<uint32_t> plate, tip;
  for (uint32_t k = 0; k < r.m.face_count; ++k) {
    const double x = r.m.face_centroid[3 * k];
    if (x < n) plate.insert(r.m.face_chart[k]);
    if (x > n + arm_l / 2.0) tip.insert(r.m.face_chart[k]);
  }
  for (const uint32_t c : tip) EXPECT_EQ(plate.count(c), 0u) << "chart " << c << " spans the plate and the arm";
}

TEST(UvSplit, OrderByValueIsAStableDescendingSort) {
  const std::vector<std::vector<double>> cases = {
      {},
      {3.0},
      {1, 5, 5, 2, 5, 0, 7},
      {-1, -3, 0, 2, -0.5},  // negatives count as 0 and keep their index order
      {1e-300, 1e300, 4.25, 4.25, 1e-300},
  };
  for (const auto& values : cases) {
    const uint32_t n = uint32_t(values.size());
    std::vector<uint32_t> want(n);
    std::iota(want.begin(), want.end(), 0u);
    std::stable_sort(want.begin(), want.end(),
                     [&](uint32_t a, uint32_t b) { return std::fmax(values[a], 0) > std::fmax(values[b], 0); });
    std::vector<uint32_t> got(n), scratch(2 * n + 1);
    UvSplit_order_by_value(values.data(), got.data(), scratch.data(), n);
    EXPECT_EQ(got, want);
    UvSplit_order_by_value(values.data(), got.data(), nullptr, n);
    EXPECT_EQ(got, want) << "insertion fallback";
  }
}

// A strip of nx x ny unit quads; points at x <= crease stay flat, those
// beyond rise with `slope` (a concave crease at x = crease when slope > 0,
// normals up). Faces left of x = border are chart 0, the rest chart 1.
struct Valley : Rig {
  void make_valley(uint32_t nx, uint32_t ny, double crease, double slope, double border) {
    std::vector<Vec3> p;
    for (uint32_t y = 0; y <= ny; ++y)
      for (uint32_t x = 0; x <= nx; ++x)
        p.push_back(Vec3{float(x), float(y), float(slope * std::fmax(0.0, double(x) - crease))});
    test::FaceList f;
    for (uint32_t y = 0; y < ny; ++y)
      for (uint32_t x = 0; x < nx; ++x) {
        const uint32_t a = y * (nx + 1) + x;
        f.push_back({a, a + 1, a + nx + 2, a + nx + 1});
      }
    test::Mesh_set(geo.get(), p, f);
    make(false);
    for (uint32_t k = 0; k < m.face_count; ++k) m.face_chart[k] = m.face_centroid[3 * k] < border ? 0 : 1;
  }
  uint32_t chart_at(double x, double y) const {
    for (uint32_t k = 0; k < m.face_count; ++k)
      if (std::fabs(m.face_centroid[3 * k] - x) < 0.01 && std::fabs(m.face_centroid[3 * k + 1] - y) < 0.01)
        return m.face_chart[k];
    return kUvNone;
  }
};

TEST(UvStraighten, BorderMovesOntoTheConcaveCrease) {
  // Both candidate lines run straight from bottom to top; the old border
  // at x = 9 crosses coplanar faces (4x their length), the crease at x = 8
  // costs 1 - 3(1 - cos 40 deg) of its length.
  Valley r;
  r.make_valley(18, 12, 8.0, std::tan(40.0 * test::kPi / 180), 9.0);
  ASSERT_EQ(UvSplit_straighten(&r.seg, r.faces.data(), r.count(), 0), 1);
  for (uint32_t y = 2; y + 2 < 12; ++y) {
    EXPECT_EQ(r.chart_at(8.5, y + 0.5), 1u) << "row " << y;
    EXPECT_EQ(r.chart_at(7.5, y + 0.5), 0u) << "row " << y;
  }
  for (uint32_t y = 0; y < 12; ++y) {
    EXPECT_EQ(r.chart_at(0.5, y + 0.5), 0u);
    EXPECT_EQ(r.chart_at(17.5, y + 0.5), 1u);
  }
}

TEST(UvStraighten, FlatBorderStaysWhereItIs) {
  Valley r;
  r.make_valley(18, 12, 8.0, 0.0, 9.0);
  std::vector<uint32_t> before(r.m.face_chart, r.m.face_chart + r.m.face_count);
  ASSERT_EQ(UvSplit_straighten(&r.seg, r.faces.data(), r.count(), 0), 1);
  EXPECT_EQ(std::vector<uint32_t>(r.m.face_chart, r.m.face_chart + r.m.face_count), before);
}

// Short open borders and small closed ones are left alone, even next to a
// crease that would attract them.
TEST(UvStraighten, ShortAndSmallClosedBordersAreUntouched) {
  struct Case {
    double x, y;  // centre of the one face of chart 1
  };
  for (const Case k : {Case{17.5, 0.5}, Case{12.5, 6.5}}) {
    Valley r;
    r.make_valley(18, 12, 8.0, 1.0, 1e9);
    for (uint32_t f = 0; f < r.m.face_count; ++f)
      if (std::fabs(r.m.face_centroid[3 * f] - k.x) < 0.01 && std::fabs(r.m.face_centroid[3 * f + 1] - k.y) < 0.01)
        r.m.face_chart[f] = 1;
    std::vector<uint32_t> before(r.m.face_chart, r.m.face_chart + r.m.face_count);
    ASSERT_EQ(UvSplit_straighten(&r.seg, r.faces.data(), r.count(), 0), 1);
    EXPECT_EQ(std::vector<uint32_t>(r.m.face_chart, r.m.face_chart + r.m.face_count), before);
  }
}

TEST(UvStraighten, UnreachableEndReturnsThree) {
  Valley r;
  r.make_valley(18, 12, 8.0, 0.0, 9.0);
  // The border's first three edges; the end named is a point far outside
  // the band around them.
  std::vector<UvBorderEdge> rec;
  for (uint32_t f = 0; f < r.m.face_count; ++f) {
    for (int32_t c = r.m.geometry->face_offsets.data[f]; c < r.m.geometry->face_offsets.data[f + 1]; ++c) {
      const uint32_t t = r.m.twin[c];
      if (t != kUvNone && r.m.face_chart[f] == 0 && r.m.face_chart[r.m.corner_face[t]] == 1 && rec.size() < 3)
        rec.push_back({0, 1, uint32_t(c)});
    }
  }
  ASSERT_EQ(rec.size(), 3u);
  std::vector<uint32_t> path = {0, 1, 2};
  UvPathScratch p{};
  ASSERT_EQ(UvPath_scratch_init(&p, &r.seg), 1);
  const uint32_t far = r.m.position_corner[r.m.geometry->face_offsets.data[r.m.face_count - 1]];
  const uint32_t start = r.m.position_corner[rec[0].corner];
  std::vector<uint32_t> before(r.m.face_chart, r.m.face_chart + r.m.face_count);
  EXPECT_EQ(UvPath_reroute(&p, 0, 1, rec.data(), path.data(), 3, start, far), 3);
  EXPECT_EQ(std::vector<uint32_t>(r.m.face_chart, r.m.face_chart + r.m.face_count), before);
  UvPath_scratch_free(&p);
}

}  // namespace
}  // namespace brim
