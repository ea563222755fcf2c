// The per-card cut driver: sliver cards, voting, cut triangles against a
// brute-force crossing test, cancellation, and texel access per wrap mode.
#include <atomic>
#include <algorithm>
#include <cmath>
#include <numbers>

#include <gtest/gtest.h>

#include "../cards/card_fixture.h"
#include "opacity/card_cut/card_cut.h"
#include "opacity/snap/snap.h"

namespace brim {
namespace {

using test::AlphaPlane;
using test::CardMesh;
using test::GridSpec;

TEST(OpacityCardsCut, OneSliverCardTakesTheClassOfItsCentroid) {
  // A triangle whose UVs are collinear (a sliver): a card of its own.
  for (float alpha : {1.0f, 0.0f}) {
    Geometry g;
    Geometry_init(&g);
    const float uv[3][2] = {{0.1f, 0.1f}, {0.5f, 0.1f}, {0.9f, 0.1f}};
    for (int i = 0; i < 3; ++i) {
      EXPECT_TRUE(VectorArray_push(&g.positions, Vec3{float(i), float(i * i), 0}));
      EXPECT_TRUE(VectorArray_push(&g.uvs, Vec3{uv[i][0], uv[i][1], 0}));
      EXPECT_TRUE(IntArray_push(&g.corner_points, i));
    }
    EXPECT_TRUE(IntArray_push(&g.face_offsets, 3));
    g.has_uvs = 1;
    AlphaPlane plane(32, 32, [&](int64_t, int64_t) { return alpha; });
    const OpacityCutImage view = plane.view();
    Source s;
    ASSERT_TRUE(Source_prepare(&g, &view, &s));
    ASSERT_EQ(s.card_count, 1u);
    ASSERT_TRUE(s.triangle_sliver[0]);
    auto contours = test::MakeContours({{{1, 30, 30, 1}, {1, 1, 30, 30}}});
    const OpacityCutGroup group{0, contours.get(), 0, 0};
    const OpacityCutCardParams params = test::Params(&s, &view);
    OpacityCutCardResult r;
    OpacityCut_cut_card(&group, &params, &r);
    ASSERT_EQ(r.triangle_class.size(), 1u);
    EXPECT_EQ(r.triangle_class[0], alpha > 0.5f ? 1 : 0);
    EXPECT_EQ(r.edge_class, std::vector<uint8_t>(3, 255));
    EXPECT_TRUE(r.face_sizes.empty());
    EXPECT_EQ(r.cut_count, 0u);
    Geometry_free(&g);
  }
}

TEST(OpacityCardsCut, UntouchedCardIsClassifiedByItsVote) {
  // No contour near the card: no cut triangles, one class for the whole
  // connected card, the majority of its (fewer than 64) centroids.
  CardMesh mesh({GridSpec{4, 4, 0, 0, 8}});
  for (float alpha : {0.9f, 0.1f}) {
    AlphaPlane plane(32, 32, [&](int64_t x, int64_t) { return x < 20 ? alpha : 1 - alpha; });
    const OpacityCutImage view = plane.view(0, 0);
    auto far = test::MakeContours({{{100, 110, 110}, {100, 100, 110}}});
    const OpacityCutGroup group{0, far.get(), 0, 0};
    const OpacityCutCardParams params = test::Params(&mesh.source, &view);
    OpacityCutCardResult r;
    OpacityCut_cut_card(&group, &params, &r);
    EXPECT_EQ(r.cut_count, 0u);
    EXPECT_TRUE(r.free_point_u.empty());
    EXPECT_TRUE(r.face_sizes.empty());
    for (uint8_t c : r.triangle_class) EXPECT_EQ(c, alpha > 0.5f ? 1 : 0);
  }
}

TEST(OpacityCardsCut, ComponentVoteCountsOnlyItsFirst64TrianglesAndTiesGiveOutside) {
  // A strip of 33 quads (66 triangles); breadth-first from triangle 0 the
  // first 64 are quads 0-31. Quads 0-15 and 32 lie on opaque texels: the
  // first 64 tie (32 to 32) and give 0, although all 66 would vote 34 to 32.
  CardMesh mesh({GridSpec{33, 1, 0, 0, 4}}, 256);
  ASSERT_EQ(mesh.source.card_count, 1u);
  AlphaPlane plane(256, 256, [](int64_t x, int64_t) { return (x < 64 || x >= 128) ? 1.0f : 0.0f; });
  const OpacityCutImage view = plane.view(0, 0);
  const OpacityCutGroup group{0, nullptr, 0, 0};
  const OpacityCutCardParams params = test::Params(&mesh.source, &view);
  OpacityCutCardResult r;
  OpacityCut_cut_card(&group, &params, &r);
  ASSERT_EQ(r.triangle_class.size(), 66u);
  for (uint8_t c : r.triangle_class) EXPECT_EQ(c, 0);
  // One more opaque quad among the first 32 tips the vote to 1.
  AlphaPlane tipped(256, 256, [](int64_t x, int64_t) { return (x < 68 || x >= 128) ? 1.0f : 0.0f; });
  const OpacityCutImage view2 = tipped.view(0, 0);
  const OpacityCutCardParams params2 = test::Params(&mesh.source, &view2);
  OpacityCut_cut_card(&group, &params2, &r);
  for (uint8_t c : r.triangle_class) EXPECT_EQ(c, 1);
}

// Whether the open segment p0-p1 passes through the interior of triangle t,
// by dense sampling (the brute-force side of the cut-triangle test).
bool CrossesInterior(const Source& s, uint32_t t, double u0, double v0, double u1, double v1) {
  const uint32_t* c = &s.corner_vertex[3 * size_t(t)];
  const double ax = s.vertex_x[c[0]], ay = s.vertex_y[c[0]], bx = s.vertex_x[c[1]], by = s.vertex_y[c[1]];
  const double cx = s.vertex_x[c[2]], cy = s.vertex_y[c[2]];
  for (int i = 1; i < 20000; ++i) {
    const double f = i / 20000.0, x = u0 + f * (u1 - u0), y = v0 + f * (v1 - v0);
    const double d = (bx - ax) * (cy - ay) - (by - ay) * (cx - ax);
    const double w1 = ((x - ax) * (cy - ay) - (y - ay) * (cx - ax)) / d;
    const double w2 = ((bx - ax) * (y - ay) - (by - ay) * (x - ax)) / d;
    if (w1 > 1e-3 && w2 > 1e-3 && 1 - w1 - w2 > 1e-3) return true;
  }
  return false;
}

TEST(OpacityCardsCut, CutTrianglesAreThoseTheContourCrosses) {
  CardMesh mesh({GridSpec{4, 4, 0, 0, 8}});
  AlphaPlane plane(32, 32, [](int64_t x, int64_t) { return x < 13 ? 1.0f : 0.0f; });
  const OpacityCutImage view = plane.view(0, 0);
  struct Case {
    double u0, v0, u1, v1;
  };
  // A vertical line through column 1, a slanted one, one ending inside; all
  // pass farther than the snap distance from every vertex.
  for (const Case& k : {Case{13.3, -5, 13.3, 37}, Case{3.1, -3, 27.4, 35}, Case{5.2, 4.4, 21.7, 19.3}}) {
    auto contours = test::MakeContours({{{k.u0, k.u1}, {k.v0, k.v1}, false}});
    const OpacityCutGroup group{0, contours.get(), 0, 0};
    const OpacityCutCardParams params = test::Params(&mesh.source, &view);
    OpacityCutCardResult r;
    OpacityCut_cut_card(&group, &params, &r);
    uint64_t cut = 0;
    for (size_t i = 0; i < r.card_triangles.size(); ++i) {
      const bool crosses = CrossesInterior(mesh.source, r.card_triangles[i], k.u0, k.v0, k.u1, k.v1);
      EXPECT_EQ(r.cut_flag[i] != 0, crosses) << "triangle " << r.card_triangles[i] << " line " << k.u0;
      cut += crosses;
      if (!r.cut_flag[i]) EXPECT_LE(r.triangle_class[i], 1);
      else EXPECT_EQ(r.triangle_class[i], 255);
    }
    EXPECT_EQ(r.cut_count, cut);
    EXPECT_EQ(r.edge_class.size(), 3 * r.card_triangles.size());
    EXPECT_EQ(r.anomaly_count, 0u);
  }
}

// Distance from p to triangle t (0 inside) and, inside, to its sides.
void TriangleDistances(const Source& s, uint32_t t, double x, double y, double* outside, double* inside) {
  const uint32_t* c = &s.corner_vertex[3 * size_t(t)];
  double side = 1e300;
  bool in = true;
  const double area = s.triangle_area[t];
  for (int k = 0; k < 3; ++k) {
    const double ax = s.vertex_x[c[k]], ay = s.vertex_y[c[k]];
    const double bx = s.vertex_x[c[(k + 1) % 3]], by = s.vertex_y[c[(k + 1) % 3]];
    const double cr = (bx - ax) * (y - ay) - (by - ay) * (x - ax);
    if ((area > 0 ? cr : -cr) < 0) in = false;
    const double dx = bx - ax, dy = by - ay, L = dx * dx + dy * dy;
    const double f = std::clamp(((x - ax) * dx + (y - ay) * dy) / L, 0.0, 1.0);
    side = std::min(side, std::hypot(ax + f * dx - x, ay + f * dy - y));
  }
  *outside = in ? 0.0 : side;
  *inside = in ? side : 0.0;
}

TEST(OpacityCardsCut, ClosedRingInsideTheCardCutsTheTrianglesItPassesThrough) {
  // A 40-point circle well inside a 4 x 4 card. A triangle the ring enters
  // deeper than the snap distance must be cut; one the ring stays farther
  // than the snap distance from must not be.
  CardMesh mesh({GridSpec{4, 4, 0, 0, 8}});
  AlphaPlane plane(32, 32, [](int64_t x, int64_t y) { return std::hypot(x + 0.5 - 16.8, y + 0.5 - 16.4) < 8 ? 1.0f : 0.0f; });
  const OpacityCutImage view = plane.view();
  test::Ring ring;
  for (int i = 0; i < 40; ++i) {
    ring.x.push_back(16.8 + 8.0 * std::cos(2 * std::numbers::pi * i / 40));
    ring.y.push_back(16.4 + 8.0 * std::sin(2 * std::numbers::pi * i / 40));
  }
  auto contours = test::MakeContours({ring});
  const OpacityCutGroup group{0, contours.get(), 0, 0};
  const OpacityCutCardParams params = test::Params(&mesh.source, &view);
  OpacityCutCardResult r;
  OpacityCut_cut_card(&group, &params, &r);
  const double s = params.snap_distance;
  uint64_t cut = 0;
  for (size_t i = 0; i < r.card_triangles.size(); ++i) {
    double nearest = 1e300, deepest = 0;
    for (size_t k = 0; k < ring.x.size(); ++k) {
      const size_t k1 = (k + 1) % ring.x.size();
      for (int j = 0; j <= 400; ++j) {
        const double f = j / 400.0;
        double out, in;
        TriangleDistances(mesh.source, r.card_triangles[i], ring.x[k] + f * (ring.x[k1] - ring.x[k]),
                          ring.y[k] + f * (ring.y[k1] - ring.y[k]), &out, &in);
        nearest = std::min(nearest, out);
        deepest = std::max(deepest, in);
      }
    }
    if (deepest > s) EXPECT_TRUE(r.cut_flag[i]) << "triangle " << r.card_triangles[i];
    if (nearest > s) EXPECT_FALSE(r.cut_flag[i]) << "triangle " << r.card_triangles[i];
    cut += r.cut_flag[i];
    if (!r.cut_flag[i]) {
      // Inside the ring: opaque, outside: clear, by the vote.
      double u = 0, v = 0;
      for (int k = 0; k < 3; ++k) {
        u += mesh.source.vertex_x[mesh.source.corner_vertex[3 * size_t(r.card_triangles[i]) + k]] / 3;
        v += mesh.source.vertex_y[mesh.source.corner_vertex[3 * size_t(r.card_triangles[i]) + k]] / 3;
      }
      EXPECT_EQ(r.triangle_class[i], std::hypot(u - 16.8, v - 16.4) < 8 ? 1 : 0) << "triangle " << r.card_triangles[i];
    }
  }
  EXPECT_EQ(r.cut_count, cut);
  EXPECT_GT(cut, 10u);
  EXPECT_LT(cut, 32u);
  EXPECT_FALSE(r.edge_point_edges.empty());
  EXPECT_EQ(r.anomaly_count, 0u);
  // Every free point that lies on a kept piece names the triangle holding it.
  for (size_t f = 0; f < r.free_point_u.size(); ++f) {
    if (r.free_point_source[f] == UINT32_MAX) continue;
    bool inside;
    const double m = OpacityCut_min_barycentric(&mesh.source, r.free_point_source[f], r.free_point_u[f], r.free_point_v[f], &inside);
    EXPECT_GE(m, -1e-9) << f;
  }
}

TEST(OpacityCardsCut, CancelledCutLeavesClassesUnknownAndNoFaces) {
  CardMesh mesh({GridSpec{4, 4, 0, 0, 8}});
  AlphaPlane plane(32, 32, [](int64_t x, int64_t) { return x < 13 ? 1.0f : 0.0f; });
  const OpacityCutImage view = plane.view();
  auto contours = test::MakeContours({{{13.3, 13.3}, {-5, 37}, false}});
  uint32_t cancel = 1;
  const OpacityCutGroup group{0, contours.get(), 0, 0};
  const OpacityCutCardParams params = test::Params(&mesh.source, &view, &cancel);
  OpacityCutCardResult r;
  OpacityCut_cut_card(&group, &params, &r);
  ASSERT_EQ(r.triangle_class.size(), 32u);
  for (uint8_t c : r.triangle_class) EXPECT_EQ(c, 255);
  EXPECT_TRUE(r.face_sizes.empty());
  EXPECT_TRUE(r.vertex_records.empty());
  EXPECT_EQ(r.cut_count, 0u);
}

TEST(OpacityCardsCut, TexelAccessWrapsEachAxisByItsOwnMode) {
  // Texel (x, y) of a 3 x 2 plane holds 10 x + y. The wrapped indices are
  // written out by hand: clamp, mirror (0 1 2 2 1 0 0 1 ...), repeat.
  AlphaPlane plane(3, 2, [](int64_t x, int64_t y) { return float(10 * x + y); });
  const int64_t xs[] = {-4, -3, -2, -1, 0, 2, 3, 4, 5, 6, 7};
  const int64_t clamp_x[] = {0, 0, 0, 0, 0, 2, 2, 2, 2, 2, 2};
  const int64_t mirror_x[] = {2, 2, 1, 0, 0, 2, 2, 1, 0, 0, 1};
  const int64_t repeat_x[] = {2, 0, 1, 2, 0, 2, 0, 1, 2, 0, 1};
  const int64_t ys[] = {-3, -2, -1, 0, 1, 2, 3, 4};
  const int64_t clamp_y[] = {0, 0, 0, 0, 1, 1, 1, 1};
  const int64_t mirror_y[] = {1, 1, 0, 0, 1, 1, 0, 0};
  const int64_t repeat_y[] = {1, 0, 1, 0, 1, 0, 1, 0};
  const int64_t* wx[3] = {clamp_x, mirror_x, repeat_x};
  const int64_t* wy[3] = {clamp_y, mirror_y, repeat_y};
  const int32_t modes[3] = {0, 2, 1};
  for (int mu = 0; mu < 3; ++mu)
    for (int mv = 0; mv < 3; ++mv) {
      const OpacityCutImage view = plane.view(modes[mu], modes[mv]);
      for (size_t i = 0; i < std::size(xs); ++i)
        for (size_t j = 0; j < std::size(ys); ++j) {
          const double want = 10.0 * double(wx[mu][i]) + double(wy[mv][j]) - 0.5;
          EXPECT_EQ(OpacityCutImage_texel(&view, xs[i], ys[j]), want) << mu << " " << mv << " " << xs[i] << " " << ys[j];
          // At a texel centre the bilinear sample is that texel.
          EXPECT_NEAR(OpacityCutImage_sample(&view, double(xs[i]) + 0.5, double(ys[j]) + 0.5), want, 1e-12);
        }
    }
}

TEST(OpacityCardsCut, SampleIsExactOnALinearRamp) {
  // Bilinear interpolation reproduces an affine texel ramp exactly between
  // texel centres: a + b (u - 0.5) + c (v - 0.5), also with the flip.
  AlphaPlane plane(16, 8, [](int64_t x, int64_t y) { return float(0.25 * double(x) - 0.5 * double(y)); });
  OpacityCutImage view = plane.view(0, 0);
  for (double u = 0.5; u <= 15.5; u += 0.37)
    for (double v = 0.5; v <= 7.5; v += 0.29) {
      EXPECT_NEAR(OpacityCutImage_sample(&view, u, v), 0.25 * (u - 0.5) - 0.5 * (v - 0.5) - 0.5, 1e-6);
      view.flip_v = 1;
      EXPECT_NEAR(OpacityCutImage_sample(&view, u, 8 - v), 0.25 * (u - 0.5) - 0.5 * (v - 0.5) - 0.5, 1e-6);
      view.flip_v = 0;
    }
}

}  // namespace
}  // namespace brim
