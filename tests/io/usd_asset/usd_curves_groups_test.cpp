// Curves and groups of the USD asset import, and Mat4_inverse against numpy.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "io/usd_asset/usd_asset_fixture.h"
#include "io/usd_asset/usd_asset_oracle.h"
#include "io/usd_import/usd_import.h"
#include "runtime/math/math.h"

namespace brim {
namespace {

// Most tests here write a small usda scene, import it through UsdAssetRead and compare the flat
// curve arrays, the per-prim records and the group lists with values worked out by hand. Result
// codes and counts are asserted before the arrays are indexed, so a failed import stops a test
// early. The basis table and Mat4_inverse are called directly, and the inverse is checked against
// lines returned by UsdAssetOracle.
TEST(ImportUsdCurves, BasisTable) {
  const int32_t want[] = {0, 1, 2, 4, 2, 0, 0};
  for (uint32_t code = 0; code < 7; ++code) EXPECT_EQ(ObjectsIO_usd_curve_basis(code), want[code]) << code;
}

TEST(ImportUsdCurves, PointsOffsetsWidthsAndRecords) {
  UsdAssetFolder folder("curves");
  const std::string path = folder.put(
      "c.usda",
      UsdaLayer("def Xform \"Hair\" {\n  double3 xformOp:translate = (0, 2, 0)\n"
                "  uniform token[] xformOpOrder = [\"xformOp:translate\"]\n"
                "  def BasisCurves \"Strands\" {\n    uniform token type = \"linear\"\n"
                "    int[] curveVertexCounts = [3, 4]\n"
                "    point3f[] points = [(0,0,0), (0,1,0), (0,2,0), (1,0,0), (1,1,0), (1,2,0), (1,3,0)]\n"
                "    float[] widths = [0, -1, 0.5, 2, 3, 4, 5] (\n      interpolation = \"vertex\"\n    )\n  }\n}\n"
                "def BasisCurves \"Plain\" {\n  uniform token type = \"linear\"\n  int[] curveVertexCounts = [2]\n"
                "  point3f[] points = [(5,0,0), (6,0,0)]\n}\n"
                "def BasisCurves \"Off\" {\n  uniform token type = \"linear\"\n  int[] curveVertexCounts = [2]\n"
                "  point3f[] points = [(5,0,0), (6,0,0)]\n  token visibility = \"invisible\"\n}\n"));
  UsdAssetRead read(path);
  ASSERT_EQ(read.result, 1) << read.error;
  const Curves& c = read.asset.curves;
  // Two curves from Strands and one from Plain share one set of arrays; the invisible prim adds
  // neither curves, points nor a record.
  ASSERT_EQ(Curves_curve_count(&c), 3u);
  ASSERT_EQ(c.positions.count, 9u);
  // Running sums of the counts 3, 4 and 2, starting at 0: curve i owns the points from offsets[i]
  // up to offsets[i + 1], so there is one more offset than curves.
  EXPECT_EQ(std::vector<int32_t>(c.offsets.data, c.offsets.data + 4), (std::vector<int32_t>{0, 3, 7, 9}));
  ASSERT_EQ(c.closed.count, 3u);
  ASSERT_EQ(c.radius.count, 9u);
  // Positive widths arrive unchanged, not halved. The authored 0 and -1 become 1, and so do the
  // two points of Plain, which has no widths.
  const float radius[] = {1, 1, 0.5f, 2, 3, 4, 5, 1, 1};
  for (int i = 0; i < 9; ++i) EXPECT_FLOAT_EQ(c.radius.data[i], radius[i]) << i;
  ASSERT_EQ(read.asset.curve_record_count, 2u);
  const ObjectsIOAssetCurve& hair = read.asset.curve_records[0];
  EXPECT_EQ(hair.first_curve, 0);
  EXPECT_EQ(hair.curve_count, 2);
  EXPECT_EQ(hair.kind, 0);
  EXPECT_EQ(hair.resolution, 0);
  EXPECT_EQ(hair.has_radius, 1);
  EXPECT_EQ(hair.material, -1);
  // The translate sits on the parent Xform and must reach the record's matrix; element 13 is the y
  // translation.
  EXPECT_FLOAT_EQ(hair.world_matrix[13], 2.0f);
  const ObjectsIOAssetCurve& plain = read.asset.curve_records[1];
  // Counted in curves, not points: Strands takes curves 0 and 1, so Plain starts at 2.
  EXPECT_EQ(plain.first_curve, 2);
  // The shared radius array holds 1 for these points too, so this flag is what separates filled-in
  // values from authored widths.
  EXPECT_EQ(plain.has_radius, 0);
  EXPECT_STREQ(plain.name, "Plain");
}

// A cubic prim takes its kind from the basis and gets 8 segments, where the linear prims above
// have kind 0 and resolution 0.
TEST(ImportUsdCurves, CatmullRomGetsSegments) {
  UsdAssetFolder folder("catmull");
  const std::string path = folder.put(
      "c.usda", UsdaLayer("def BasisCurves \"C\" {\n  uniform token type = \"cubic\"\n"
                          "  uniform token basis = \"catmullRom\"\n  int[] curveVertexCounts = [4]\n"
                          "  point3f[] points = [(0,0,0), (1,0,0), (2,1,0), (3,1,0)]\n}\n"));
  UsdAssetRead read(path);
  ASSERT_EQ(read.result, 1) << read.error;
  ASSERT_EQ(read.asset.curve_record_count, 1u);
  EXPECT_EQ(read.asset.curve_records[0].kind, 4);
  EXPECT_EQ(read.asset.curve_records[0].resolution, 8);
}

// Finds the first mesh with this name, so tests need not depend on mesh order. The index is
// written only on a match, and the returned pointer is good only while the asset lives.
const ObjectsIOAssetMesh* MeshNamed(const ObjectsIOAsset& a, const char* name, uint64_t* index) {
  for (uint64_t i = 0; i < a.mesh_count; ++i)
    if (a.meshes[i].name && std::strcmp(a.meshes[i].name, name) == 0) {
      *index = i;
      return &a.meshes[i];
    }
  return nullptr;
}

// Chair holds only its mesh, which takes the name "Chair" and counts for
// Room; Room with the lamp has two members and is the only group.
TEST(ImportUsdGroups, RoomAndChair) {
  UsdAssetFolder folder("room");
  const std::string path = folder.put(
      "room.usda", UsdaLayer("def Xform \"Room\" {\n  def Xform \"Chair\" {\n" + UsdaQuad("Seat") +
                             "  }\n  def SphereLight \"Lamp\" {\n  }\n}\n"
                             "def Xform \"Alone\" {\n" + UsdaQuad("Box") + "}\n"));
  UsdAssetRead read(path);
  ASSERT_EQ(read.result, 1) << read.error;
  ASSERT_EQ(read.asset.group_count, 1u);
  EXPECT_STREQ(read.asset.groups[0].name, "Room");
  // Group links are one-based: 0 means no parent or no group, and 1 means groups[0].
  EXPECT_EQ(read.asset.groups[0].parent, 0);
  EXPECT_EQ(read.asset.groups[0].kind, 0);
  uint64_t chair = 0, box = 0;
  ASSERT_NE(MeshNamed(read.asset, "Chair", &chair), nullptr);
  ASSERT_NE(MeshNamed(read.asset, "Box", &box), nullptr);  // no grouping ancestor: keeps its name
  ASSERT_NE(read.asset.mesh_groups, nullptr);
  EXPECT_EQ(read.asset.mesh_groups[chair], 1);
  EXPECT_EQ(read.asset.mesh_groups[box], 0);
  ASSERT_EQ(read.asset.light_count, 1u);
  ASSERT_NE(read.asset.light_groups, nullptr);
  EXPECT_EQ(read.asset.light_groups[0], 1);
}

// W holds a single mesh and so forms no group. With no groups at all the membership lists are null
// instead of filled with zeros, so a reader has to check before indexing.
TEST(ImportUsdGroups, NoGroupsMeansNullLists) {
  UsdAssetFolder folder("flat");
  const std::string path = folder.put("f.usda", UsdaLayer("def Xform \"W\" {\n" + UsdaQuad("Q") + "}\n"));
  UsdAssetRead read(path);
  ASSERT_EQ(read.result, 1) << read.error;
  EXPECT_EQ(read.asset.group_count, 0u);
  EXPECT_EQ(read.asset.mesh_groups, nullptr);
  EXPECT_EQ(read.asset.light_groups, nullptr);
  EXPECT_STREQ(read.asset.meshes[0].name, "Q");
}

TEST(ImportUsdGroups, PointInstancerIsKindTwo) {
  UsdAssetFolder folder("pi_group");
  const std::string path = folder.put(
      "pi.usda", UsdaLayer("def PointInstancer \"Field\" {\n  rel prototypes = [</Field/Protos/Tri>]\n"
                           "  int[] protoIndices = [0, 0, 0, 0]\n"
                           "  point3f[] positions = [(0, 0, 0), (5, 0, 0), (10, 0, 0), (15, 0, 0)]\n"
                           "  def Scope \"Protos\" {\n" + UsdaQuad("Tri") + "  }\n}\n"));
  UsdAssetRead read(path);
  ASSERT_EQ(read.result, 1) << read.error;
  ASSERT_EQ(read.asset.mesh_count, 4u);
  // Other groups may exist beside Field, so the loop looks it up by name instead of assuming a
  // position.
  ASSERT_GE(read.asset.group_count, 1u);
  bool found = false;
  for (uint64_t g = 0; g < read.asset.group_count; ++g)
    if (read.asset.groups[g].name && std::strcmp(read.asset.groups[g].name, "Field") == 0) {
      found = true;
      EXPECT_EQ(read.asset.groups[g].kind, 2);
      // g is zero-based while membership is one-based: if Field is groups[0], its four copies must
      // each hold 1.
      for (uint64_t m = 0; m < 4; ++m) EXPECT_EQ(read.asset.mesh_groups[m], int32_t(g + 1));
    }
  EXPECT_TRUE(found);
}

// Under a parent scaled by s, a child group's local matrix is the parent's
// inverse times its world, except below |det| 1e-7 (s below about 0.0046),
// where the inverse is the identity and local equals world.
TEST(ImportUsdGroups, TinyParentScaleKeepsWorldAsLocal) {
  // The two scales fall on either side of the limit: 0.004 cubed is 6.4e-8, below 1e-7, and 0.005
  // cubed is 1.25e-7, above it.
  for (const char* s : {"0.004", "0.005"}) {
    UsdAssetFolder folder(std::string("tiny_") + s);
    const std::string child = "def Xform \"Kid\" {\n  double3 xformOp:translate = (100, 0, 0)\n"
                              "  uniform token[] xformOpOrder = [\"xformOp:translate\"]\n" +
                              UsdaQuad("A") + UsdaQuad("B") + "}\n";
    const std::string path = folder.put(
        "t.usda", UsdaLayer(std::string("def Xform \"Top\" {\n  double3 xformOp:scale = (") + s + ", " + s + ", " +
                            s + ")\n  uniform token[] xformOpOrder = [\"xformOp:scale\"]\n" + child +
                            UsdaQuad("C") + "}\n"));
    UsdAssetRead read(path);
    ASSERT_EQ(read.result, 1) << read.error;
    ASSERT_EQ(read.asset.group_count, 2u) << s;
    const ObjectsIOAssetGroup& kid = read.asset.groups[1];
    EXPECT_STREQ(kid.name, "Kid");
    EXPECT_EQ(kid.parent, 1);
    const float scale = float(std::atof(s));
    if (std::string(s) == "0.004") {
      // World x is 100 * 0.004 = 0.4, and the identity inverse leaves local x at 0.4 as well.
      EXPECT_FLOAT_EQ(kid.local_matrix[12], kid.world_matrix[12]);
      EXPECT_NEAR(kid.world_matrix[12], 100.0f * scale, 1e-5f);
    } else {
      // World x is 100 * 0.005 = 0.5, and the inverse scale of 200 brings it back to 100; the
      // diagonal goes from 0.005 to 1 the same way.
      EXPECT_NEAR(kid.local_matrix[12], 100.0f, 1e-2f);
      EXPECT_NEAR(kid.local_matrix[0], 1.0f, 1e-4f);
    }
  }
}

TEST(ImportUsdGroups, Mat4InverseAgainstNumpy) {
#if !defined(BRIM_TEST_PYTHON_ORACLES)
  GTEST_SKIP() << "numpy runs on Linux only";
#endif
  // The fixed seed gives the same matrices on every run, so a failing index can be reproduced.
  std::mt19937 rng(113);
  std::uniform_real_distribution<float> u(-2.0f, 2.0f);
  std::vector<std::vector<double>> rows;
  std::vector<Mat4> inputs;
  for (int i = 0; i < 20; ++i) {
    Mat4 m;
    for (float& v : m.m) v = u(rng);
    // With the translation in elements 12 to 14, these are the bottom row; 0, 0, 0, 1 makes the
    // matrix affine.
    m.m[3] = m.m[7] = m.m[11] = 0.0f;
    m.m[15] = 1.0f;
    if (i % 2) m.m[3] = u(rng);  // projective rows too
    inputs.push_back(m);
    rows.emplace_back(m.m, m.m + 16);
  }
  const std::vector<std::string> lines = UsdAssetOracle("inverse", rows);
  // An oracle that failed to run gives too few lines and stops the test here, before lines[i] is
  // read.
  ASSERT_EQ(lines.size(), inputs.size());
  for (size_t i = 0; i < inputs.size(); ++i) {
    float got[16];
    Mat4_inverse(inputs[i].m, got);
    std::istringstream in(lines[i]);
    for (int k = 0; k < 16; ++k) {
      double want = 0;
      in >> want;
      // The tolerance is absolute near zero and relative for large entries: for want = 50 it is
      // 2e-3 * 51 = 0.102.
      EXPECT_NEAR(got[k], want, 2e-3 * (1.0 + std::fabs(want))) << i << " " << k;
    }
  }
  // A zero row, and a determinant just under 1e-7, give the identity.
  Mat4 zero_row = Mat4_identity();
  zero_row.m[1] = zero_row.m[5] = zero_row.m[9] = zero_row.m[13] = 0.0f;
  const float below = 0.99e-7f;
  Mat4 tiny = Mat4_scale(below, 1.0f, 1.0f);
  for (const Mat4& m : {zero_row, tiny}) {
    float out[16];
    Mat4_inverse(m.m, out);
    // Indices 0, 5, 10 and 15 are the diagonal. The comparison is exact because the fallback is
    // the identity itself, not a computed result.
    for (int k = 0; k < 16; ++k) EXPECT_EQ(out[k], k % 5 == 0 ? 1.0f : 0.0f) << k;
  }
  float out[16];
  // A determinant of exactly 1e-7f is still inverted, so the limit excludes only smaller values.
  // Floats near 1e7 are 1 apart, so the tolerance allows one step.
  const Mat4 at = Mat4_scale(1e-7f, 1.0f, 1.0f);
  Mat4_inverse(at.m, out);
  EXPECT_NEAR(out[0], 1e7f, 1.0f);
}

}  // namespace
}  // namespace brim
