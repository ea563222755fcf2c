// Curve sets: polylines against numpy's basis matrices and scipy's BSpline
// (oracle/curves_reference.py), widths, the control-point flag, removed
// and dropped curves, knot offsets that run before the knot array.
#include <cmath>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "usd/world/world_fixture.h"
#include "usd/world_geometry/world_geometry.h"

namespace brim {
namespace {

BrimUsdCurveSet read(WorldStage& s, const char* path, BrimUsdCurveWork* work, uint32_t visible = 1) {
  const int32_t prim = s.prim(path);
  EXPECT_GE(prim, 0) << path;
  BrimUsdCurvesEntry entry{uint32_t(prim), 5, visible, {}};
  BrimUsdStage_world_transform(s.stage, prim, s.context.time_code, 0, entry.world);
  BrimUsdWorld_read_curves(&s.context, &entry, work);
  return work->head;
}

std::vector<float> point(const BrimUsdCurveSet& h, uint32_t i) {
  return {h.points[3 * i], h.points[3 * i + 1], h.points[3 * i + 2]};
}

TEST(UsdWorldCurves, PolylinesAgreeWithNumpyAndScipy) {
  const std::string oracle = BRIM_USD_WORLD_GEO_ORACLE;
  WorldStage s(oracle + "/curves_cases.usda");
  ASSERT_EQ(s.result, 1);
  std::ifstream in(oracle + "/curves_reference.txt");
  ASSERT_TRUE(in.good());
  std::string word, path;
  int prims = 0;
  while (in >> word >> path) {
    ASSERT_EQ(word, "prim");
    SCOPED_TRACE(path);
    uint32_t curves = 0, basis = 0;
    in >> curves >> basis;
    BrimUsdCurveWork work;
    const BrimUsdCurveSet h = read(s, path.c_str(), &work);
    ASSERT_EQ(h.curve_count, curves);
    EXPECT_EQ(h.basis, basis);
    EXPECT_EQ(h.node, 5);
    EXPECT_EQ(h.visible, 1u);
    EXPECT_EQ(h.widths, nullptr);
    uint32_t at = 0;
    for (uint32_t c = 0; c < curves; ++c) {
      uint32_t closed = 0, count = 0;
      in >> word >> closed >> count;
      ASSERT_EQ(word, "curve");
      EXPECT_EQ(h.closed[c], closed) << c;
      ASSERT_EQ(h.vertex_counts[c], count) << c;
      for (uint32_t i = 0; i < count; ++i, ++at) {
        double e[3];
        in >> e[0] >> e[1] >> e[2];
        // Points are floats: one unit in the last place of the double value.
        for (int a = 0; a < 3; ++a)
          EXPECT_NEAR(h.points[3 * at + a], e[a], 1e-9 + std::fabs(e[a]) * 1.2e-7) << c << " " << i << " " << a;
      }
    }
    EXPECT_EQ(h.point_count, at);
    ++prims;
  }
  EXPECT_EQ(prims, 14);

  // A pinned curve starts on its first control point and ends on its last;
  // clamped knots put the ends exactly on the end points.
  BrimUsdCurveWork work;
  BrimUsdCurveSet h = read(s, "/Clamped4", &work);
  BrimUsdValue v;
  ASSERT_TRUE(BrimUsdWorld_has_value(&s.context, s.prim("/Clamped4"), s.context.tokens.points, &v));
  const float* authored = static_cast<const float*>(v.data);
  EXPECT_EQ(point(h, 0), std::vector<float>(authored, authored + 3));
  EXPECT_EQ(point(h, 8), std::vector<float>(authored + 9, authored + 12));
  h = read(s, "/MovedPinned6/Pinned6", &work);
  ASSERT_TRUE(BrimUsdWorld_has_value(&s.context, s.prim("/MovedPinned6/Pinned6"), s.context.tokens.points, &v));
  authored = static_cast<const float*>(v.data);
  const double moved[3] = {2.0 * authored[0] + 1, 2.0 * authored[1] - 2, 2.0 * authored[2] + 3};
  for (int a = 0; a < 3; ++a) EXPECT_NEAR(h.points[a], moved[a], 1e-6);
}

const char kCurves[] = R"(#usda 1.0
(
    metersPerUnit = 1
    upAxis = "Y"
)
def BasisCurves "One" { int[] curveVertexCounts = [4]
    point3f[] points = [(0, 0, 0), (1, 1, 0), (2, 1, 0), (3, 0, 0)]
    float[] widths = [0.5] }
def BasisCurves "PerCurve" { uniform token type = "linear"
    int[] curveVertexCounts = [3, 2]
    point3f[] points = [(0, 0, 0), (1, 0, 0), (2, 0, 0), (0, 1, 0), (0, 2, 0)]
    float[] widths = [1, 2] }
def BasisCurves "PerPoint" { int[] curveVertexCounts = [3, 4]
    point3f[] points = [(0, 0, 0), (1, 0, 0), (2, 0, 0), (0, 0, 0), (1, 1, 0), (2, 1, 0), (3, 0, 0)]
    float[] widths = [1, 3, 5, 0, 1, 2, 3] }
def BasisCurves "Bezier7" { int[] curveVertexCounts = [7]
    point3f[] points = [(0, 0, 0), (1, 1, 0), (2, 1, 0), (3, 0, 0), (4, -1, 0), (5, -1, 0), (6, 0, 0)] }
def BasisCurves "Counts" { uniform token type = "linear"
    int[] curveVertexCounts = [2, -3, 1, 2, 99, 2]
    point3f[] points = [(0, 0, 0), (1, 0, 0), (2, 0, 0), (3, 0, 0), (4, 0, 0), (5, 0, 0), (6, 0, 0)]
    float[] widths = [1, 2, 3, 4, 5, 6, 7] }
def BasisCurves "NoCounts" { point3f[] points = [(0, 0, 0), (1, 0, 0)] }
def BasisCurves "FlatPoints" { int[] curveVertexCounts = [2]
    float2[] points = [(0, 0), (1, 0)] }
def NurbsCurves "NoKnots" { int[] curveVertexCounts = [4]
    point3f[] points = [(0, 0, 0), (1, 1, 0), (2, 1, 0), (3, 0, 0)] }
def NurbsCurves "Orders" { int[] curveVertexCounts = [4, 4, 4]
    int[] order = [1, -10, 4]
    double[] knots = [0, 0, 0, 0, 1, 1, 1, 1, 0, 0, 0, 0, 1, 1, 1, 1]
    point3f[] points = [(0, 0, 0), (1, 1, 0), (2, 1, 0), (3, 0, 0), (0, 5, 0), (1, 6, 0), (2, 6, 0), (3, 5, 0),
                        (7, 7, 7), (8, 8, 8), (9, 9, 9), (10, 10, 10)] }
def NurbsCurves "Nurbs" { int[] curveVertexCounts = [4]
    double[] knots = [0, 0, 0, 0, 1, 1, 1, 1]
    point3f[] points = [(0, 0, 0), (1, 1, 0), (2, 1, 0), (3, 0, 0)] }
)";

TEST(UsdWorldCurves, WidthsCountsAndControlPoints) {
  WorldFolder folder("curves");
  const std::string path = folder.put("curves.usda", kCurves);
  WorldStage s(path);
  ASSERT_EQ(s.result, 1);
  BrimUsdCurveWork w;

  // One width: every point; one per curve (neither 1 nor the point count):
  // still widths[0] everywhere.
  BrimUsdCurveSet h = read(s, "/One", &w, 0);
  EXPECT_EQ(h.visible, 0u);
  EXPECT_STREQ(h.name, "One");
  ASSERT_EQ(h.point_count, 9u);
  ASSERT_NE(h.widths, nullptr);
  for (uint32_t i = 0; i < 9; ++i) EXPECT_EQ(h.widths[i], 0.5f);
  h = read(s, "/PerCurve", &w);
  ASSERT_EQ(h.point_count, 5u);
  EXPECT_EQ(h.basis, 0u);
  for (uint32_t i = 0; i < 5; ++i) EXPECT_EQ(h.widths[i], 1.0f);

  // One width per point: the polyline keeps them, the cubic interpolates
  // over its four authored widths 0..3 (width 3t over the one segment).
  h = read(s, "/PerPoint", &w);
  ASSERT_EQ(h.curve_count, 2u);
  EXPECT_EQ(h.vertex_counts[0], 3u);
  EXPECT_EQ(h.vertex_counts[1], 9u);
  EXPECT_EQ(h.widths[0], 1.0f);
  EXPECT_EQ(h.widths[1], 3.0f);
  EXPECT_EQ(h.widths[2], 5.0f);
  for (uint32_t sample = 0; sample <= 8; ++sample)
    EXPECT_NEAR(h.widths[3 + sample], 3.0 * sample / 8.0, 1e-6) << sample;

  // No widths: a null pointer.
  h = read(s, "/Bezier7", &w);
  EXPECT_EQ(h.point_count, 17u);
  EXPECT_EQ(h.widths, nullptr);
  EXPECT_EQ(h.basis, 1u);

  // Counts: a negative count takes no points, a count of 1 is removed, the
  // curve past the point count is dropped with the one after it.
  h = read(s, "/Counts", &w);
  ASSERT_EQ(h.curve_count, 2u);
  EXPECT_EQ(h.point_count, 4u);
  EXPECT_EQ(point(h, 2), (std::vector<float>{3, 0, 0}));
  EXPECT_EQ(h.widths[2], 4.0f);
  EXPECT_EQ(h.widths[3], 5.0f);
  EXPECT_EQ(read(s, "/NoCounts", &w).curve_count, 0u);
  EXPECT_EQ(read(s, "/FlatPoints", &w).curve_count, 0u);

  // NURBS: no knots gives the control polygon; order 1 too; a negative
  // order moves the knot offset before the array, so the curves after it
  // are control polygons rather than read before the knots.
  h = read(s, "/NoKnots", &w);
  EXPECT_EQ(h.basis, 4u);
  ASSERT_EQ(h.point_count, 4u);
  EXPECT_EQ(point(h, 1), (std::vector<float>{1, 1, 0}));
  h = read(s, "/Orders", &w);
  ASSERT_EQ(h.curve_count, 3u);
  for (uint32_t c = 0; c < 3; ++c) EXPECT_EQ(h.closed[c], 0u);
  EXPECT_EQ(h.vertex_counts[0], 4u);
  EXPECT_EQ(h.vertex_counts[1], 4u);
  EXPECT_EQ(h.vertex_counts[2], 4u);
  EXPECT_EQ(point(h, 5), (std::vector<float>{1, 6, 0}));
  EXPECT_EQ(point(h, 9), (std::vector<float>{8, 8, 8}));
  EXPECT_EQ(read(s, "/Nurbs", &w).point_count, 9u);

  // Flag bit 4 keeps the control points.
  BrimUsdWorldOptions options;
  BrimUsdWorldOptions_init(&options);
  options.flags |= kBrimUsdWorldCurvesFlag;
  WorldStage kept(path, &options);
  h = read(kept, "/Bezier7", &w);
  EXPECT_EQ(h.point_count, 7u);
  EXPECT_EQ(h.basis, 1u);
  EXPECT_EQ(point(h, 4), (std::vector<float>{4, -1, 0}));
  h = read(kept, "/Nurbs", &w);
  EXPECT_EQ(h.point_count, 4u);
  EXPECT_EQ(h.basis, 4u);

  // Eight samples unless the options say otherwise.
  BrimUsdWorldOptions_init(&options);
  options.curve_samples = 2;
  WorldStage coarse(path, &options);
  EXPECT_EQ(read(coarse, "/Bezier7", &w).point_count, 5u);
  EXPECT_EQ(read(coarse, "/Nurbs", &w).point_count, 3u);
}

const char kUnits[] = R"(#usda 1.0
(
    metersPerUnit = 0.01
    upAxis = "Z"
)
def Xform "Big" { float3 xformOp:scale = (2, 2, 2)
    double3 xformOp:translate = (0, 0, 10)
    uniform token[] xformOpOrder = ["xformOp:translate", "xformOp:scale"]
    def BasisCurves "C" { uniform token type = "linear"
        int[] curveVertexCounts = [2]
        point3f[] points = [(0, 0, 0), (1, 2, 3)]
        float[] widths = [1.5] } }
)";

TEST(UsdWorldCurves, UnitsAxisAndTransformScaleTheWidths) {
  WorldFolder folder("curve_units");
  WorldStage s(folder.put("units.usda", kUnits));
  ASSERT_EQ(s.result, 1);
  BrimUsdCurveWork w;
  const BrimUsdCurveSet h = read(s, "/Big/C", &w);
  ASSERT_EQ(h.point_count, 2u);
  EXPECT_FLOAT_EQ(h.widths[0], 1.5f * 2 * 0.01f);
  EXPECT_FLOAT_EQ(h.widths[1], 1.5f * 2 * 0.01f);
  // Stage (x, y, z) scaled by 2, moved up 10, in metres, then Z-up to Y-up:
  // (x, z, -y).
  const float expected[6] = {0, 0.1f, 0, 0.02f, 0.16f, -0.04f};
  for (int i = 0; i < 6; ++i) EXPECT_NEAR(h.points[i], expected[i], 1e-7) << i;
}

}  // namespace
}  // namespace brim
