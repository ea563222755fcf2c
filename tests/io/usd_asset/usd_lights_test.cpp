// Lights and the dome environment of the USD asset import.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "io/usd_asset/usd_asset_fixture.h"
#include "io/usd_asset/usd_asset_oracle.h"
#include "io/usd_import/usd_import.h"
#include "runtime/math/math.h"

namespace brim {
namespace {

const ObjectsIOAssetLight* Named(const ObjectsIOAsset& a, const char* name) {
  for (uint64_t i = 0; i < a.light_count; ++i)
    if (a.lights[i].name && std::strcmp(a.lights[i].name, name) == 0) return &a.lights[i];
  return nullptr;
}

TEST(ImportUsdLights, KindsSizesAndCones) {
  UsdAssetFolder folder("lights");
  const std::string path = folder.put(
      "lights.usda",
      UsdaLayer("def DistantLight \"Sun\" {\n}\n"
                "def SphereLight \"Spot\" {\n  float inputs:shaping:cone:angle = 30\n"
                "  float inputs:shaping:cone:softness = 0.5\n}\n"
                "def SphereLight \"Bulb\" {\n  bool treatAsPoint = 1\n  float inputs:radius = 3\n}\n"
                "def CylinderLight \"Tube\" {\n  float inputs:length = 2\n  float inputs:radius = 0.25\n}\n"
                "def DiskLight \"Disk\" {\n  float inputs:radius = 0.75\n}\n"
                "def RectLight \"Panel\" {\n  float inputs:width = 3\n  float inputs:height = 4\n"
                "  token visibility = \"invisible\"\n}\n"
                "def DomeLight \"Hidden\" {\n  token visibility = \"invisible\"\n}\n"
                "def DomeLight \"Sky\" {\n}\n"));
  UsdAssetRead read(path);
  ASSERT_EQ(read.result, 1) << read.error;
  const ObjectsIOAssetLight* sun = Named(read.asset, "Sun");
  ASSERT_NE(sun, nullptr);
  EXPECT_EQ(sun->kind, 3);
  EXPECT_NEAR(sun->direction[0], 0.0f, 1e-6f);
  EXPECT_NEAR(sun->direction[1], 0.0f, 1e-6f);
  EXPECT_NEAR(sun->direction[2], -1.0f, 1e-6f);
  EXPECT_NEAR(sun->rotation[0], 90.0f, 1e-4f);
  EXPECT_NEAR(sun->rotation[1], 0.0f, 1e-4f);
  EXPECT_NEAR(sun->rotation[2], 0.0f, 1e-4f);
  EXPECT_FLOAT_EQ(sun->fixed_a, 50.0f);
  EXPECT_FLOAT_EQ(sun->fixed_b, 0.18f);

  const ObjectsIOAssetLight* spot = Named(read.asset, "Spot");
  ASSERT_NE(spot, nullptr);
  EXPECT_EQ(spot->kind, 0);
  EXPECT_FLOAT_EQ(spot->outer_cone_angle, 30.0f);
  EXPECT_FLOAT_EQ(spot->inner_cone_angle, 15.0f);
  EXPECT_FLOAT_EQ(spot->spot_radius, 0.06f);

  const ObjectsIOAssetLight* bulb = Named(read.asset, "Bulb");
  ASSERT_NE(bulb, nullptr);
  EXPECT_EQ(bulb->kind, 2);
  EXPECT_EQ(bulb->spherical, 1);
  EXPECT_FLOAT_EQ(bulb->size[0], 0.08f);
  EXPECT_FLOAT_EQ(bulb->size[1], 0.08f);

  const ObjectsIOAssetLight* tube = Named(read.asset, "Tube");
  ASSERT_NE(tube, nullptr);
  EXPECT_EQ(tube->kind, 1);
  EXPECT_EQ(tube->spherical, 1);
  EXPECT_FLOAT_EQ(tube->size[0], 2.0f);
  EXPECT_FLOAT_EQ(tube->size[1], 0.5f);

  const ObjectsIOAssetLight* disk = Named(read.asset, "Disk");
  ASSERT_NE(disk, nullptr);
  EXPECT_EQ(disk->kind, 2);
  EXPECT_FLOAT_EQ(disk->size[0], 1.5f);

  const ObjectsIOAssetLight* panel = Named(read.asset, "Panel");
  if (panel) {  // the world may drop invisible lights; when kept it is off
    EXPECT_EQ(panel->kind, 1);
    EXPECT_EQ(panel->enabled, 0);
    EXPECT_FLOAT_EQ(panel->size[0], 3.0f);
    EXPECT_FLOAT_EQ(panel->size[1], 4.0f);
  }
  EXPECT_EQ(Named(read.asset, "Sky"), nullptr);
  ASSERT_NE(read.asset.environment, nullptr);
  EXPECT_STREQ(read.asset.environment->name, "Sky");
  EXPECT_EQ(read.asset.environment->visible, 1);
}

// A dome alone is no content: the read fails and the environment goes too.
TEST(ImportUsdLights, DomeAloneIsNoContent) {
  UsdAssetFolder folder("dome_alone");
  const std::string path = folder.put("dome.usda", UsdaLayer("def DomeLight \"Sky\" {\n}\n"));
  UsdAssetRead read(path);
  EXPECT_EQ(read.result, 0);
  EXPECT_EQ(read.error, "ObjectsIO_read_usd_asset_ex: no meshes, lights or curves");
  EXPECT_EQ(read.asset.environment, nullptr);
}

TEST(ImportUsdLights, ConvertTable) {
  BrimUsdLightRecord r{};
  for (int k = 0; k < 16; ++k) r.transform[k] = k % 5 == 0 ? 1.0f : 0.0f;
  r.visible = 1;
  r.shadow = 0;
  r.intensity = 7.0f;
  ObjectsIOAssetLight out{};
  for (uint32_t kind : {5u, 6u, 7u}) {
    r.kind = kind;
    EXPECT_FALSE(ObjectsIO_usd_convert_light(&r, 1.0f, &out)) << kind;
    EXPECT_EQ(out.name, nullptr);
    EXPECT_FLOAT_EQ(out.intensity, 12.0f);
  }
  r.kind = 3;
  r.cone = 1;
  r.cone_angle = 40.0f;
  r.cone_softness = 2.0f;  // clamped to 1
  ASSERT_TRUE(ObjectsIO_usd_convert_light(&r, 0.5f, &out));
  EXPECT_FLOAT_EQ(out.inner_cone_angle, 0.0f);
  EXPECT_FLOAT_EQ(out.spot_radius, 0.03f);
  EXPECT_EQ(out.shadows, 0);
  EXPECT_FLOAT_EQ(out.intensity, 7.0f);
  r.cone = 0;
  r.radius = 0.01f;
  ASSERT_TRUE(ObjectsIO_usd_convert_light(&r, -1.0f, &out));  // scale 1
  EXPECT_FLOAT_EQ(out.size[0], 0.08f);
  // A zero matrix: the fallback direction straight down.
  std::memset(r.transform, 0, sizeof r.transform);
  ASSERT_TRUE(ObjectsIO_usd_convert_light(&r, 1.0f, &out));
  EXPECT_FLOAT_EQ(out.direction[1], -1.0f);
}

// The angles put back together by scipy (intrinsic Y, X, Z) give the
// light's frame for a spread of rotations.
TEST(ImportUsdLights, AnglesRecomposeAgainstScipy) {
#if !defined(BRIM_TEST_PYTHON_ORACLES)
  GTEST_SKIP() << "numpy and scipy run on Linux only";
#endif
  std::vector<std::vector<double>> rows;
  const float turns[][3] = {{0.3f, 1.1f, -2.0f}, {-1.2f, 0.4f, 0.9f}, {2.5f, -0.7f, 0.1f},
                            {0.0f, 3.0f, 0.0f},  {1.0f, 0.0f, 1.0f},  {-0.2f, -2.9f, 1.7f}};
  for (const auto& t : turns) {
    const Mat4 m = Mat4_euler(t[0], t[1], t[2]);  // any rotation will do
    ObjectsIOAssetLight out{};
    ObjectsIO_light_orientation(&out, m.m);
    std::vector<double> row;
    for (int c = 0; c < 3; ++c)
      for (int r = 0; r < 3; ++r) row.push_back(m.m[4 * c + r]);
    row.push_back(out.rotation[0]);
    row.push_back(out.rotation[1]);
    row.push_back(out.rotation[2]);
    rows.push_back(row);
    EXPECT_NEAR(out.direction[0], -m.m[8], 1e-6f);
  }
  const std::vector<std::string> lines = UsdAssetOracle("euler", rows);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_LT(std::atof(lines[0].c_str()), 1e-4) << lines[0];
}

TEST(ImportUsdLights, EnvironmentYawPitch) {
  UsdAssetFolder folder("dome_z");
  const std::string quad = UsdaQuad("Q");
  folder.put("sky.hdr", "#?RADIANCE\n");
  // Y-up: yaw from the third axis, pitch from the second's y.
  const std::string y_up = folder.put(
      "y.usda", UsdaLayer(quad + "def DomeLight \"Sky\" {\n  asset inputs:texture:file = @sky.hdr@\n}\n"));
  UsdAssetRead y(y_up);
  ASSERT_EQ(y.result, 1) << y.error;
  ASSERT_NE(y.asset.environment, nullptr);
  EXPECT_NEAR(y.asset.environment->yaw, 0.0f, 1e-4f);
  EXPECT_NEAR(y.asset.environment->pitch, 0.0f, 1e-3f);
  ASSERT_NE(y.asset.environment->texture_file, nullptr);
  EXPECT_NE(std::string(y.asset.environment->texture_file).find("sky.hdr"), std::string::npos);
}

}  // namespace
}  // namespace brim
