// The cut region of one card: its constraints (borders, creases, quad
// diagonals, contours), the winding vote, refinement spacing, quads and
// vertex weights, checked on small cards with hand-made contours against
// closed-form areas and hand-derived layouts.
#include <cmath>
#include <vector>

#include <gtest/gtest.h>

#include "../cards/card_fixture.h"
#include "opacity/card_paths/card_paths.h"
#include "opacity/cut_region/cut_region.h"
#include "opacity/region_classify/region_classify.h"
#include "opacity/region_faces/region_faces.h"
#include "opacity/region_refine/region_refine.h"
#include "opacity/snap/snap.h"

namespace brim {
namespace {

using test::AlphaPlane;
using test::CardMesh;
using test::GridSpec;
using test::MakeContours;
using test::Ring;

// The first steps of OpacityCut_cut_card, stopping once the region is
// built.
struct Built {
  OpacityCutCardResult result;
  OpacityCutCardRun run;
  OpacityCutSnap snap;
  OpacityCutRegion region;
  Built(const OpacityCutGroup* group, const OpacityCutCardParams* params) {
    EXPECT_TRUE(OpacityCut_card_begin(group, params, &result, &run));
    std::vector<uint32_t> picked;
    std::vector<OpacityCutCardPath> paths;
    if (group->contours) {
      OpacityCut_select_segments(&run, &picked);
      OpacityCut_card_paths(group->contours, 0, 0, picked, &paths);
    }
    OpacityCut_card_border(&run);
    snap.marked.assign(result.card_triangles.size(), 0);
    std::vector<OpacityCutPathPoint> points;
    for (const OpacityCutCardPath& p : paths) {
      OpacityCut_snap_points(&run, &snap, p, &points);
      OpacityCut_route_path(&run, &snap, points, p.closed != 0);
    }
    OpacityCut_finish_snap(&run, &snap);
    result.edge_class.assign(3 * result.card_triangles.size(), 255);
    if (result.cut_count) OpacityCut_build_region(&run, &snap, &region);
  }
  // Kind of the region edge between two UV vertices, -1 when absent.
  int Kind(uint32_t a, uint32_t b) {
    const uint32_t va = OpacityCutIndexMap_find(&region.refs, OpacityCutPointRef_pack({0, a}));
    const uint32_t vb = OpacityCutIndexMap_find(&region.refs, OpacityCutPointRef_pack({0, b}));
    if (va == UINT32_MAX || vb == UINT32_MAX) return -1;
    const OpacityCutCdtHalfEdge h = OpacityCutCdt_find_half_edge(&region.cdt, int32_t(va), int32_t(vb));
    if (!h.found) return -1;
    return region.cdt.kind[3 * size_t(h.triangle) + size_t(h.slot)];
  }
};

Ring Square(double x0, double y0, double x1, double y1, bool ccw) {
  Ring r;
  r.x = {x0, x1, x1, x0};
  r.y = {y0, y0, y1, y1};
  if (!ccw) std::swap(r.x[1], r.x[3]), std::swap(r.y[1], r.y[3]);
  return r;
}

// Signed UV area of a card result's faces.
double FaceArea(const OpacityCutCardResult& r) {
  double area = 0;
  size_t at = 0;
  for (uint8_t n : r.face_sizes) {
    for (uint8_t k = 0; k < n; ++k) {
      const OpacityCutVertexRecord& a = r.vertex_records[r.face_corners[at + k]];
      const OpacityCutVertexRecord& b = r.vertex_records[r.face_corners[at + (k + 1) % n]];
      area += 0.5 * (a.u * b.v - b.u * a.v);
    }
    at += n;
  }
  return area;
}

TEST(OpacityCutRegion, WindingOfTheContourDecidesInsideWhateverTheAlpha) {
  CardMesh mesh({GridSpec{1, 1, 0, 0, 32}}, 32);
  AlphaPlane clear(32, 32, [](int64_t, int64_t) { return 0.0f; });
  AlphaPlane opaque(32, 32, [](int64_t, int64_t) { return 1.0f; });
  struct Case {
    const char* name;
    bool ccw;
    const AlphaPlane* alpha;
    double area;
  };
  const Case cases[] = {
      {"counter-clockwise ring on clear texels", true, &clear, 16.0 * 16.0},
      {"clockwise ring on opaque texels", false, &opaque, 32.0 * 32.0 - 16.0 * 16.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const OpacityCutImage img = c.alpha->view();
    auto contours = MakeContours({Square(8, 8, 24, 24, c.ccw)});
    const OpacityCutGroup group{0, contours.get(), 0, 0};
    const OpacityCutCardParams params = test::Params(&mesh.source, &img);
    OpacityCutCardResult r;
    OpacityCut_cut_card(&group, &params, &r);
    EXPECT_EQ(r.cut_count, 2u);
    EXPECT_NEAR(FaceArea(r), c.area, 1e-6);
    for (const OpacityCutVertexRecord& v : r.vertex_records) {
      if (v.kind == kOpacityCutEnclosingVertex) continue;
      // Every vertex is its source triangle's weighted corners.
      ASSERT_GE(v.source_triangle, 0);
      const uint32_t* k = &mesh.source.corner_vertex[3 * size_t(v.source_triangle)];
      const double w0 = 1.0 - v.b - v.c;
      const double u = w0 * mesh.source.vertex_x[k[0]] + v.b * mesh.source.vertex_x[k[1]] + v.c * mesh.source.vertex_x[k[2]];
      const double vv = w0 * mesh.source.vertex_y[k[0]] + v.b * mesh.source.vertex_y[k[1]] + v.c * mesh.source.vertex_y[k[2]];
      EXPECT_NEAR(u, v.u, 1e-4);
      EXPECT_NEAR(vv, v.v, 1e-4);
      EXPECT_GE(std::min({w0, double(v.b), double(v.c)}), -1e-6);
    }
  }
}

TEST(OpacityCutRegion, ConstraintKindsOfBordersCreasesAndQuadDiagonals) {
  // Column 0 of a 3 x 1 grid is crossed by the ring: its edges to column 1
  // are cut/uncut borders. A quad diagonal of two triangle faces stays out
  // while they are coplanar within 2 degrees; the diagonal of one quad
  // polygon becomes a crease above 12 degrees.
  AlphaPlane clear(64, 64, [](int64_t, int64_t) { return 0.0f; });
  const OpacityCutImage img = clear.view();
  auto ring = MakeContours({Square(3, 3, 13, 13, true)});
  const OpacityCutGroup group{0, ring.get(), 0, 0};
  struct Case {
    const char* name;
    bool quads;
    float twist;
    int diagonal;  // 3: the cell's diagonal is a crease, 0: it is left free
  };
  const Case cases[] = {
      {"two coplanar triangle faces: partners, no constraint", false, 0.0f, 0},
      {"two triangle faces bent 8 degrees: crease", false, 1.1f, 3},
      {"one quad polygon twisted under 12 degrees: no constraint", true, 0.6f, 0},
      {"one quad polygon twisted over 12 degrees: crease", true, 3.0f, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    GridSpec spec{3, 1, 0, 0, 16};
    spec.quads = c.quads;
    CardMesh mesh({spec}, 64);
    // Twist: lift the first cell's far corner (1, 1) of the grid's points.
    Geometry& g = mesh.g;
    const uint64_t far = 1 * 4 + 1;  // point (i = 1, j = 1)
    Vec3 p = VectorArray_get(&g.positions, far);
    p.z = c.twist;
    VectorArray_set(&g.positions, far, p);
    Source_prepare(&g, &mesh.sizes, &mesh.source);
    const OpacityCutCardParams params = test::Params(&mesh.source, &img);
    Built b(&group, &params);
    ASSERT_EQ(b.result.cut_count, 2u) << "the ring crosses the first cell's two triangles";
    // Grid points: id(i, j) = j * 4 + i; UV vertices follow the points here.
    auto vertex_of = [&](uint32_t point) {
      for (uint32_t t = 0; t < mesh.source.triangle_count; ++t)
        for (int k = 0; k < 3; ++k) {
          const int32_t slot = mesh.source.triangles.corners.data[3 * t + k];
          if (uint32_t(g.corner_points.data[slot]) == point) return mesh.source.corner_vertex[3 * t + k];
        }
      return UINT32_MAX;
    };
    const uint32_t a = vertex_of(0), bb = vertex_of(1), cc = vertex_of(5), d = vertex_of(4);
    EXPECT_EQ(b.Kind(bb, cc), 2) << "cut/uncut border";
    EXPECT_EQ(b.Kind(a, bb), 2) << "card border";
    EXPECT_EQ(b.Kind(d, a), 2);
    // The ring crosses the diagonal, so it is split there: count crease
    // half-edges instead of looking for the one edge.
    int creases = 0;
    for (uint8_t k : b.region.cdt.kind) creases += k == 3;
    (void)cc;
    EXPECT_EQ(creases > 0 ? 3 : 0, c.diagonal) << creases;
  }
}

TEST(OpacityCutRegion, ContourAlongACardEdgeTakesTheContourKind) {
  CardMesh mesh({GridSpec{1, 1, 0, 0, 32}}, 32);
  AlphaPlane clear(32, 32, [](int64_t, int64_t) { return 0.0f; });
  const OpacityCutImage img = clear.view();
  auto ring = MakeContours({Square(0, 0, 32, 32, true)});
  const OpacityCutGroup group{0, ring.get(), 0, 0};
  const OpacityCutCardParams params = test::Params(&mesh.source, &img);
  Built b(&group, &params);
  ASSERT_GT(b.result.cut_count, 0u);
  const uint32_t* c = &mesh.source.corner_vertex[0];
  int contour_sides = 0;
  for (int k = 0; k < 3; ++k) contour_sides += b.Kind(c[k], c[(k + 1) % 3]) == 1;
  EXPECT_EQ(contour_sides, 2) << "the two border sides of the first triangle are contour edges";
  OpacityCutCardResult r;
  OpacityCut_cut_card(&group, &params, &r);
  EXPECT_NEAR(FaceArea(r), 32.0 * 32.0, 1e-6) << "a ring on the border keeps the whole card";
}

TEST(OpacityCutRegion, TwoReferencesAtOneFramePositionShareAVertexThatKeepsTheFirst) {
  CardMesh mesh({GridSpec{1, 1, 0, 0, 32}}, 32);
  AlphaPlane clear(32, 32, [](int64_t, int64_t) { return 0.0f; });
  const OpacityCutImage img = clear.view();
  const OpacityCutGroup group{0, nullptr, 0, 0};
  const OpacityCutCardParams params = test::Params(&mesh.source, &img);
  OpacityCutCardResult result;
  OpacityCutCardRun run;
  ASSERT_TRUE(OpacityCut_card_begin(&group, &params, &result, &run));
  OpacityCutRegion R;
  R.run = &run;
  R.umin = R.vmin = 0, R.scale = 1.0;
  OpacityCutCdt_clear(&R.cdt);
  OpacityCutCdt_add_vertex(&R.cdt, -1048576, -1048576);
  OpacityCutCdt_add_vertex(&R.cdt, 4194304, -1048576);
  OpacityCutCdt_add_vertex(&R.cdt, -1048576, 4194304);
  OpacityCutCdt_set_triangle(&R.cdt, OpacityCutCdt_add_triangle(&R.cdt), 0, 1, 2, -1, -1, -1, 2, 2, 2, 0, 0, 0);
  R.records.assign(3, OpacityCutVertexRecord{kOpacityCutEnclosingVertex, UINT32_MAX});
  OpacityCutIndexMap_reset(&R.refs, 8);
  const uint32_t v = mesh.source.corner_vertex[1];
  result.free_point_u.push_back(mesh.source.vertex_x[v] + 0.3);
  result.free_point_v.push_back(mesh.source.vertex_y[v] - 0.2);
  const int32_t first = OpacityCut_vertex_for_ref(&R, {0, v});
  const int32_t second = OpacityCut_vertex_for_ref(&R, {2, 0});
  EXPECT_EQ(first, 3);
  EXPECT_EQ(second, first) << "0.3 and 0.2 frame units round onto the vertex";
  EXPECT_EQ(R.records[size_t(first)].kind, 0);
  EXPECT_EQ(R.records[size_t(first)].index, v);
  EXPECT_EQ(R.records.size(), 4u);
  EXPECT_EQ(OpacityCut_spread_bits(0x7), 0x49u);
  EXPECT_EQ(OpacityCut_spread_bits(uint64_t(1) << 20), uint64_t(1) << 60);
}

// A region built by hand from points (frame units): every finite triangle
// inside with source 0.
struct HandRegion {
  OpacityCutRegion R;
  explicit HandRegion(const std::vector<std::pair<double, double>>& points) {
    OpacityCutCdt& c = R.cdt;
    OpacityCutCdt_clear(&c);
    OpacityCutCdt_add_vertex(&c, -1048576, -1048576);
    OpacityCutCdt_add_vertex(&c, 4194304, -1048576);
    OpacityCutCdt_add_vertex(&c, -1048576, 4194304);
    OpacityCutCdt_set_triangle(&c, OpacityCutCdt_add_triangle(&c), 0, 1, 2, -1, -1, -1, 2, 2, 2, 0, 0, 0);
    for (auto [x, y] : points) OpacityCutCdt_insert_point(&c, x, y);
    const int32_t n = OpacityCutCdt_triangle_count(&c);
    R.inside.assign(size_t(n), 0), R.source.assign(size_t(n), -1);
    for (int32_t t = 0; t < n; ++t) {
      const int32_t* v = &c.triangles[3 * size_t(t)];
      if (v[0] >= 3 && v[1] >= 3 && v[2] >= 3) R.inside[size_t(t)] = 1, R.source[size_t(t)] = 0;
    }
  }
  // Best candidate over all inside triangles and slots (-1 when none).
  OpacityCutQuadCandidate Best() const {
    OpacityCutQuadCandidate best;
    for (int32_t t = 0; t < OpacityCutCdt_triangle_count(&R.cdt); ++t)
      if (R.inside[size_t(t)])
        for (int k = 0; k < 3; ++k) {
          const OpacityCutQuadCandidate c = OpacityCut_quad_candidate(&R, t, k);
          if (c.i >= 0 && (best.i < 0 || c.deviation < best.deviation)) best = c;
        }
    return best;
  }
};

TEST(OpacityCutRegion, QuadCandidatesOfSquaresKitesAndConstrainedDiagonals) {
  HandRegion square({{0, 0}, {100, 0}, {100, 100}, {0, 100}});
  const OpacityCutQuadCandidate s = square.Best();
  ASSERT_GE(s.i, 0);
  EXPECT_NEAR(s.deviation, 0.0, 1e-9);
  // The quad runs counter-clockwise over the four square corners.
  double area = 0;
  for (int m = 0; m < 4; ++m) {
    const size_t a = size_t(s.q[m]), b = size_t(s.q[(m + 1) % 4]);
    area += 0.5 * (square.R.cdt.x[a] * square.R.cdt.y[b] - square.R.cdt.x[b] * square.R.cdt.y[a]);
  }
  EXPECT_NEAR(area, 10000.0, 1e-9);
  // A kite with a 22.6 degree tip deviates 67 degrees from a right angle.
  HandRegion kite({{0, 0}, {100, -20}, {200, 0}, {100, 20}});
  EXPECT_LT(kite.Best().i, 0);
  // A rhombus of 60 and 120 degrees: deviation 30.
  HandRegion rhombus({{0, 0}, {100, 0}, {150, 86.6025403784}, {50, 86.6025403784}});
  EXPECT_NEAR(rhombus.Best().deviation, 30.0, 1e-3);
  // A constrained diagonal is never a quad's.
  HandRegion locked({{0, 0}, {100, 0}, {100, 100}, {0, 100}});
  for (int32_t t = 0; t < OpacityCutCdt_triangle_count(&locked.R.cdt); ++t)
    for (int k = 0; k < 3; ++k) {
      const int32_t n = locked.R.cdt.neighbours[3 * size_t(t) + size_t(k)];
      if (n >= 0 && locked.R.inside[size_t(t)] && locked.R.inside[size_t(n)]) locked.R.cdt.kind[3 * size_t(t) + size_t(k)] = 3;
    }
  EXPECT_LT(locked.Best().i, 0);
  // The re-split diagonal: the one nearer u = v, the first on a tie.
  EXPECT_NEAR(OpacityCut_diagonal_measure(0, 0, 1, 1), std::sqrt(2.0), 1e-12);
  EXPECT_NEAR(OpacityCut_diagonal_measure(1, 0, 0, 1), 0.0, 1e-12);
  EXPECT_NEAR(OpacityCut_diagonal_measure(0, 0, 2, 0), 1.0, 1e-12);
}

TEST(OpacityCutRefine, SpacingAdmissibilityAndAngles) {
  // No contour edge: no spacing, so no Steiner points.
  {
    CardMesh mesh({GridSpec{1, 1, 0, 0, 32}}, 32);
    AlphaPlane clear(32, 32, [](int64_t, int64_t) { return 0.0f; });
    const OpacityCutImage img = clear.view();
    const OpacityCutGroup group{0, nullptr, 0, 0};
    const OpacityCutCardParams params = test::Params(&mesh.source, &img);
    Built b(&group, &params);
    b.result.cut_flag.assign(2, 1);
    b.result.cut_count = 2;
    OpacityCut_build_region(&b.run, &b.snap, &b.region);
    OpacityCut_classify_regions(&b.region);
    OpacityCutRefine f;
    OpacityCut_refine_setup(&f, &b.region);
    EXPECT_EQ(f.h, 0.0);
  }
  // A 64-gon of radius 100 inside a quad: sides of L = 9.8 pixels give the
  // spacing 1.5 L (above its 8-pixel floor); admissible points keep 0.5 h
  // from the contour and 0.45 h from other points.
  CardMesh mesh({GridSpec{1, 1, 0, 0, 256}}, 256);
  AlphaPlane clear(256, 256, [](int64_t, int64_t) { return 0.0f; });
  const OpacityCutImage img = clear.view();
  Ring gon;
  for (int k = 0; k < 64; ++k) {
    gon.x.push_back(128 + 100 * std::cos(2 * 3.14159265358979 * (k + 0.5) / 64));
    gon.y.push_back(128 + 100 * std::sin(2 * 3.14159265358979 * (k + 0.5) / 64));
  }
  auto ring = MakeContours({gon});
  const OpacityCutGroup group{0, ring.get(), 0, 0};
  const OpacityCutCardParams params = test::Params(&mesh.source, &img);
  Built b(&group, &params);
  OpacityCut_classify_regions(&b.region);
  OpacityCutRefine f;
  OpacityCut_refine_setup(&f, &b.region);
  const double s = b.region.scale;
  const double L = 2 * 100 * std::sin(3.14159265358979 / 64);
  EXPECT_GE(f.h, 8 * s);
  EXPECT_NEAR(f.h / s, 1.5 * L, 0.1 * 1.5 * L) << "sides split at the diagonal shorten a few";
  auto frame = [&](double u, double v) {
    return std::pair{OpacityCut_to_frame_x(&b.region, u), OpacityCut_to_frame_y(&b.region, v)};
  };
  const double h_px = f.h / s;
  auto [cx, cy] = frame(128, 100);
  EXPECT_TRUE(OpacityCut_steiner_admissible(&f, cx, cy)) << "the centre, far from everything";
  auto [nx, ny] = frame(128 + 0.45 * h_px, 28);
  EXPECT_FALSE(OpacityCut_steiner_admissible(&f, nx, ny)) << "within 0.5 h of the contour";
  auto [ox, oy] = frame(250, 5);
  EXPECT_FALSE(OpacityCut_steiner_admissible(&f, ox, oy)) << "outside the inside triangles";
  ASSERT_TRUE(OpacityCut_insert_interior_steiner(&f, cx, cy));
  auto [qx, qy] = frame(128 + 0.4 * h_px, 100);
  EXPECT_FALSE(OpacityCut_steiner_admissible(&f, qx, qy)) << "within 0.45 h of the new point";
  // The angle sine: 90 degrees' smallest angle is 45 in a right isosceles
  // triangle; a flat triangle has none.
  EXPECT_NEAR(OpacityCut_angle_sine(0, 0, 1, 0, 0, 1), std::sin(3.14159265358979 / 4), 1e-12);
  EXPECT_NEAR(OpacityCut_angle_sine(0, 0, 1, 0, 0.5, 0), 0.0, 1e-12);
  EXPECT_LT(OpacityCut_angle_sine(0, 0, 1, 0, 0, -1), 0.0) << "clockwise is negative";
}

TEST(OpacityCutRegion, LocatingOutsideTheCardAndDegenerateRegionTriangles) {
  CardMesh mesh({GridSpec{1, 1, 0, 0, 32}}, 32);
  AlphaPlane clear(32, 32, [](int64_t, int64_t) { return 0.0f; });
  const OpacityCutImage img = clear.view();
  const OpacityCutGroup group{0, nullptr, 0, 0};
  const OpacityCutCardParams params = test::Params(&mesh.source, &img);
  OpacityCutCardResult result;
  OpacityCutCardRun run;
  ASSERT_TRUE(OpacityCut_card_begin(&group, &params, &result, &run));
  // Inside: found, with the weights of the point.
  const OpacityCutLocation in = OpacityCut_locate_source(&run, 20, 6);
  ASSERT_TRUE(in.found);
  const uint32_t* k = &mesh.source.corner_vertex[3 * size_t(result.card_triangles[size_t(in.triangle)])];
  auto at = [&](double w1, double w2, const std::vector<double>& c) {
    return (1 - w1 - w2) * c[k[0]] + w1 * c[k[1]] + w2 * c[k[2]];
  };
  EXPECT_NEAR(at(in.w1, in.w2, mesh.source.vertex_x), 20, 1e-9);
  EXPECT_NEAR(at(in.w1, in.w2, mesh.source.vertex_y), 6, 1e-9);
  // Outside every triangle: not found, the nearest triangle, and weights
  // that leave it (one negative); clamped and renormalised they give a
  // point of that triangle.
  const OpacityCutLocation out = OpacityCut_locate_source(&run, 40, 16);
  EXPECT_FALSE(out.found);
  ASSERT_GE(out.triangle, 0);
  k = &mesh.source.corner_vertex[3 * size_t(result.card_triangles[size_t(out.triangle)])];
  EXPECT_LT(std::min({out.w1, out.w2, 1 - out.w1 - out.w2}), 0.0);
  const double b1 = std::max(out.w1, 0.0), b2 = std::max(out.w2, 0.0), b0 = std::max(1 - out.w1 - out.w2, 0.0);
  const double u = at(b1 / (b0 + b1 + b2), b2 / (b0 + b1 + b2), mesh.source.vertex_x);
  EXPECT_LE(u, 32 + 1e-9);
  EXPECT_GE(u, 0 - 1e-9);
  // A region triangle whose records are collinear has no source.
  OpacityCutRegion R;
  R.run = &run;
  OpacityCutCdt_clear(&R.cdt);
  R.cdt.triangles = {0, 1, 2, 0, 1, 3};
  R.records.resize(4);
  const double uv[4][2] = {{0, 0}, {10, 0}, {5, 1e-9}, {5, 3}};
  for (int i = 0; i < 4; ++i) R.records[size_t(i)].u = uv[i][0], R.records[size_t(i)].v = uv[i][1];
  EXPECT_TRUE(OpacityCut_region_triangle_degenerate(&R, 0));
  EXPECT_FALSE(OpacityCut_region_triangle_degenerate(&R, 1));
}

TEST(OpacityCutRegion, ARegionWithOnlyBordersIsDecidedByTheAlphaAtItsSeed) {
  CardMesh mesh({GridSpec{2, 1, 0, 0, 16}}, 32);
  AlphaPlane clear(32, 32, [](int64_t, int64_t) { return 0.0f; });
  AlphaPlane opaque(32, 32, [](int64_t, int64_t) { return 1.0f; });
  for (const AlphaPlane* alpha : {&clear, &opaque}) {
    const OpacityCutImage img = alpha->view();
    const OpacityCutGroup group{0, nullptr, 0, 0};
    const OpacityCutCardParams params = test::Params(&mesh.source, &img);
    Built b(&group, &params);
    b.result.cut_flag.assign(b.result.card_triangles.size(), 1);
    b.result.cut_count = b.result.card_triangles.size();
    OpacityCut_build_region(&b.run, &b.snap, &b.region);
    OpacityCut_classify_regions(&b.region);
    int regions = 0, inside = 0, members = 0;
    for (size_t t = 0; t < b.region.region.size(); ++t) {
      regions = std::max(regions, b.region.region[t] + 1);
      members += b.region.region[t] >= 0;
      inside += b.region.inside[t];
    }
    EXPECT_EQ(regions, 1) << "creases do not split a region";
    EXPECT_EQ(members, 4) << "the four card triangles, none over an enclosing vertex";
    EXPECT_EQ(inside, alpha == &opaque ? 4 : 0);
  }
}

TEST(OpacityCutRefine, PointsMakingAnAngleUnderThreeDegreesAndTheQualityStage) {
  CardMesh mesh({GridSpec{1, 1, 0, 0, 256}}, 256);
  AlphaPlane clear(256, 256, [](int64_t, int64_t) { return 0.0f; });
  const OpacityCutImage img = clear.view();
  Ring gon;
  for (int k = 0; k < 48; ++k) {
    gon.x.push_back(128 + 100 * std::cos(2 * 3.14159265358979 * (k + 0.5) / 48));
    gon.y.push_back(128 + 100 * std::sin(2 * 3.14159265358979 * (k + 0.5) / 48));
  }
  auto ring = MakeContours({gon});
  const OpacityCutGroup group{0, ring.get(), 0, 0};
  {
    const OpacityCutCardParams params = test::Params(&mesh.source, &img);
    Built b(&group, &params);
    OpacityCut_classify_regions(&b.region);
    OpacityCutRefine f;
    OpacityCut_refine_setup(&f, &b.region);
    // The inside triangle under the centre and its longest side, a chord
    // far from the contour: a point 2 frame units inside it is admissible
    // but makes a sliver.
    const OpacityCutCdt& c = b.region.cdt;
    const double cx = OpacityCut_to_frame_x(&b.region, 128), cy = OpacityCut_to_frame_y(&b.region, 128);
    const OpacityCutCdtLocation at = OpacityCutCdt_locate(&b.region.cdt, cx, cy);
    ASSERT_GE(at.triangle, 0);
    ASSERT_TRUE(b.region.inside[size_t(at.triangle)]);
    const int32_t* v = &c.triangles[3 * size_t(at.triangle)];
    int k = 0;
    double best = 0;
    for (int q = 0; q < 3; ++q) {
      const double l = std::hypot(c.x[size_t(v[(q + 1) % 3])] - c.x[size_t(v[q])], c.y[size_t(v[(q + 1) % 3])] - c.y[size_t(v[q])]);
      if (l > best) best = l, k = q;
    }
    const double ax = c.x[size_t(v[k])], ay = c.y[size_t(v[k])];
    const double bx = c.x[size_t(v[(k + 1) % 3])], by = c.y[size_t(v[(k + 1) % 3])];
    const double nx = -(by - ay) / best, ny = (bx - ax) / best;  // towards the triangle's inside
    const double px = std::round((ax + bx) / 2 + 2 * nx), py = std::round((ay + by) / 2 + 2 * ny);
    ASSERT_TRUE(OpacityCut_steiner_admissible(&f, px, py));
    const size_t vertices = c.x.size();
    EXPECT_FALSE(OpacityCut_insert_interior_steiner(&f, px, py));
    EXPECT_EQ(c.x.size(), vertices);
    EXPECT_LT(OpacityCut_angle_sine(ax, ay, bx, by, px, py), std::sin(3 * 3.14159265358979 / 180));
  }
  // The quality stage: off at 0 degrees; at 20 degrees it adds points and
  // leaves fewer small angles on inside triangles longer than its floor.
  auto small_angles = [&](double theta, size_t* records) {
    OpacityCutCardParams params = test::Params(&mesh.source, &img);
    params.min_angle = theta;
    Built b(&group, &params);
    OpacityCut_classify_regions(&b.region);
    OpacityCut_refine_region(&b.region);
    *records = b.region.records.size();
    const double lmin = 4 * b.region.scale, limit = std::sin(20 * 3.14159265358979 / 180);
    int count = 0;
    for (int32_t t = 0; t < OpacityCutCdt_triangle_count(&b.region.cdt); ++t) {
      if (!b.region.inside[size_t(t)]) continue;
      double longest;
      const double sine = OpacityCut_min_angle_sine(&b.region.cdt, t, &longest);
      count += sine < limit && longest >= lmin;
    }
    return count;
  };
  size_t off = 0, on = 0;
  const int before = small_angles(0, &off), after = small_angles(20, &on);
  EXPECT_GT(on, off);
  EXPECT_LT(after, before);
}

TEST(OpacityCutRefine, AQualityPointEncroachingAContourEdgeSplitsItAtItsMidpoint) {
  // A thin counter-clockwise triangle ring: its 6-degree corner makes the
  // inside triangle bad at 20 degrees, and the off-centre point moved
  // towards the shortest side lands within the diametral circle of the
  // 60-pixel side, which is split at (180, 100) instead.
  CardMesh mesh({GridSpec{1, 1, 0, 0, 256}}, 256);
  AlphaPlane clear(256, 256, [](int64_t, int64_t) { return 0.0f; });
  const OpacityCutImage img = clear.view();
  Ring thin;
  thin.x = {150, 210, 154};
  thin.y = {100, 100, 106};
  auto ring = MakeContours({thin});
  const OpacityCutGroup group{0, ring.get(), 0, 0};
  for (double theta : {0.0, 20.0}) {
    SCOPED_TRACE(theta);
    OpacityCutCardParams params = test::Params(&mesh.source, &img);
    params.min_angle = theta;
    Built b(&group, &params);
    OpacityCut_classify_regions(&b.region);
    OpacityCut_refine_region(&b.region);
    const OpacityCutCdt& c = b.region.cdt;
    const double mx = OpacityCut_to_frame_x(&b.region, 180), my = OpacityCut_to_frame_y(&b.region, 100);
    bool split = false;
    for (size_t v = 3; v < c.x.size(); ++v) split = split || (std::fabs(c.x[v] - mx) <= 1 && std::fabs(c.y[v] - my) <= 1);
    EXPECT_EQ(split, theta > 0);
    if (!split) continue;
    // Both halves stay contour edges.
    int contour = 0;
    for (uint8_t k : c.kind) contour += k == 1;
    EXPECT_GE(contour, 2 * 4) << "three sides, one split in two, each with two half-edges";
  }
}

}  // namespace
}  // namespace brim
