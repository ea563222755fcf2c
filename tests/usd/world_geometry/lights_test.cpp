// Light records over a small stage, and the colour temperature's unit
// luminance, clamps and trend.
#include <cmath>
#include <cstring>
#include <string>

#include "usd/world/world_fixture.h"
#include "usd/world_geometry/world_geometry.h"

namespace brim {
namespace {

// The tests author light prims, read each through the library into a caller-owned BrimUsdLightWork
// and check the resulting record, then call the colour temperature function directly. The stage is
// in centimetres, so expected lengths carry a factor of 0.01. Many prims leave inputs unauthored
// on purpose, which makes the defaults part of what is tested.
const char kLights[] = R"(#usda 1.0
(
    metersPerUnit = 0.01
    upAxis = "Y"
)
def SphereLight "Exposed" { float inputs:intensity = 2
    float inputs:exposure = 3
    float intensity = 50 }
def Xform "Scaled" { float3 xformOp:scale = (1, 2, 3)
    uniform token[] xformOpOrder = ["xformOp:scale"]
    def SphereLight "Ball" { float inputs:radius = 0.5 } }
def Xform "Long" { float3 xformOp:scale = (5, 1, 1)
    uniform token[] xformOpOrder = ["xformOp:scale"]
    def CylinderLight "Tube" { float inputs:radius = 1
        float inputs:length = 2 } }
def RectLight "Warm" { bool inputs:enableColorTemperature = true
    float inputs:colorTemperature = 3000
    color3f inputs:color = (1, 0.5, 1) }
def RectLight "Enabled" { bool inputs:enableColorTemperature = true }
def DiskLight "Cone90" { float inputs:shaping:cone:angle = 90 }
def DiskLight "Cone30" { float inputs:shaping:cone:angle = 30
    bool inputs:shadow:enable = false
    bool inputs:normalize = true }
def DomeLight_1 "Dome" { token inputs:texture:format = "latlong"
    token inputs:poleAxis = "Y" }
def GeometryLight "Geo" { }
def DistantLight "Sun" { float inputs:angle = 2 }
)";

// The world transform has to be filled in before the read, because light sizes are scaled by it.
// The record is returned by value but holds string pointers, so callers keep the work alive while
// they use it. The 7 is an arbitrary node number that must come back unchanged.
BrimUsdLightRecord read(WorldStage& s, const char* path, BrimUsdLightWork* work) {
  const int32_t prim = s.prim(path);
  EXPECT_GE(prim, 0) << path;
  BrimUsdLightEntry entry{uint32_t(prim), 7, 1, {}};
  BrimUsdStage_world_transform(s.stage, prim, s.context.time_code, 0, entry.world);
  BrimUsdWorld_read_lights(&s.context, &entry, work);
  return work->head;
}

TEST(UsdWorldLights, RecordsTable) {
  WorldFolder folder("lights");
  const std::string path = folder.put("lights.usda", kLights);
  // Both option settings share one table; only the Enabled light is expected to differ between
  // them.
  for (const bool flag : {false, true}) {
    SCOPED_TRACE(flag);
    BrimUsdWorldOptions options;
    BrimUsdWorldOptions_init(&options);
    if (flag) options.flags |= kBrimUsdWorldLightsFlag;
    WorldStage s(path, &options);
    ASSERT_EQ(s.result, 1);
    BrimUsdLightWork w;
    BrimUsdLightRecord h = read(s, "/Exposed", &w);
    // Exposure is already folded in: 2 * 2^3 = 16. The bare intensity of 50 would have given 400.
    EXPECT_EQ(h.intensity, 16.0f);  // "inputs:" wins over the bare name
    EXPECT_EQ(h.exposure, 3.0f);
    EXPECT_EQ(h.kind, 3u);
    EXPECT_EQ(h.node, 7);
    EXPECT_STREQ(h.name, "Exposed");
    EXPECT_EQ(h.shadow, 1u);
    EXPECT_FLOAT_EQ(h.angle, 0.53f);
    EXPECT_FLOAT_EQ(h.radius, 0.5f * 0.01f);
    // A sphere takes the largest of the three scales: 0.5 * 3 * 0.01 = 0.015.
    EXPECT_FLOAT_EQ(read(s, "/Scaled/Ball", &w).radius, 0.015f);
    h = read(s, "/Long/Tube", &w);
    EXPECT_EQ(h.kind, 4u);
    // The stretch of 5 along x lengthens the tube but leaves its radius alone.
    EXPECT_FLOAT_EQ(h.radius, 0.01f);
    EXPECT_FLOAT_EQ(h.length, 2 * 5 * 0.01f);
    EXPECT_FLOAT_EQ(h.width, 5 * 0.01f);
    h = read(s, "/Warm", &w);
    float tint[3];
    BrimUsdWorld_color_temperature_rgb(3000, tint);
    EXPECT_FLOAT_EQ(h.color[0], tint[0]);
    // The temperature tint multiplies the authored colour, here a green of 0.5, with either flag
    // setting.
    EXPECT_FLOAT_EQ(h.color[1], 0.5f * tint[1]);
    EXPECT_GT(tint[0], tint[2]);
    h = read(s, "/Enabled", &w);
    BrimUsdWorld_color_temperature_rgb(6500, tint);
    // Temperature is enabled but no value is authored. The flag decides whether the default of
    // 6500 tints the light or the colour stays exactly white.
    for (int c = 0; c < 3; ++c) EXPECT_EQ(h.color[c], flag ? tint[c] : 1.0f);
    h = read(s, "/Cone90", &w);
    EXPECT_EQ(h.cone_angle, 90.0f);
    // A cone angle of 90 does not narrow the light, so it does not count as a cone; 30 does.
    EXPECT_EQ(h.cone, 0u);
    h = read(s, "/Cone30", &w);
    EXPECT_EQ(h.cone_angle, 30.0f);
    EXPECT_EQ(h.cone, 1u);
    EXPECT_EQ(h.shadow, 0u);
    EXPECT_EQ(h.normalize, 1u);
    h = read(s, "/Sun", &w);
    EXPECT_EQ(h.kind, 0u);
    EXPECT_EQ(h.cone_angle, 0.0f);
    EXPECT_EQ(h.cone, 0u);
    EXPECT_EQ(h.angle, 2.0f);
    h = read(s, "/Dome", &w);
    EXPECT_EQ(h.kind, 5u);
    EXPECT_STREQ(h.texture_format, "latlong");
    EXPECT_STREQ(h.pole_axis, "Y");
    EXPECT_STREQ(h.texture_file, "");
    EXPECT_EQ(read(s, "/Geo", &w).kind, 7u);
  }
}

// The texture input: a single asset made openable beside the layer; an
// array of assets or a missing file gives "".
TEST(UsdWorldLights, TextureFileInput) {
  WorldFolder folder("light_textures");
  folder.put("maps/sky.hdr", "hdr");
  const std::string path = folder.put("lights.usda", R"(#usda 1.0
def DomeLight "Sky" { asset inputs:texture:file = @./maps/sky.hdr@ }
def DomeLight "Bare" { asset texture:file = @maps/sky.hdr@ }
def DomeLight "Many" { asset[] inputs:texture:file = [@./maps/sky.hdr@] }
def DomeLight "Missing" { asset inputs:texture:file = @./maps/none.hdr@ }
)");
  WorldStage s(path);
  ASSERT_EQ(s.result, 1);
  BrimUsdLightWork w;
  EXPECT_EQ(std::string(read(s, "/Sky", &w).texture_file), folder.root + "maps/sky.hdr");
  EXPECT_EQ(w.texture_file, folder.root + "maps/sky.hdr");
  EXPECT_EQ(std::string(read(s, "/Bare", &w).texture_file), folder.root + "maps/sky.hdr");
  // The same work held a path a moment ago, so the empty string also shows that a reused work
  // keeps no old texture.
  EXPECT_STREQ(read(s, "/Many", &w).texture_file, "");
  EXPECT_STREQ(read(s, "/Missing", &w).texture_file, "");
}

// Inputs clamp to the range 1000 to 25000, and zero, negative or NaN falls back to 6500. The
// comparisons are bytewise because both calls must end in the same computation.
TEST(UsdWorldLights, ColourTemperatureHasUnitLuminance) {
  float low[3], high[3], t[3];
  BrimUsdWorld_color_temperature_rgb(500, low);
  BrimUsdWorld_color_temperature_rgb(1000, t);
  EXPECT_EQ(std::memcmp(low, t, sizeof t), 0);
  BrimUsdWorld_color_temperature_rgb(40000, high);
  BrimUsdWorld_color_temperature_rgb(25000, t);
  EXPECT_EQ(std::memcmp(high, t, sizeof t), 0);
  for (double bad : {0.0, -5.0, std::nan("")}) {
    BrimUsdWorld_color_temperature_rgb(bad, low);
    BrimUsdWorld_color_temperature_rgb(6500, t);
    EXPECT_EQ(std::memcmp(low, t, sizeof t), 0) << bad;
  }
  // Larger than any real ratio, so the first sample with some blue always passes.
  double previous = 1e300;
  for (double k = 1000; k <= 25000; k += 250) {
    BrimUsdWorld_color_temperature_rgb(k, t);
    // These are the Rec. 709 weights for linear RGB. Unit luminance means that temperature changes
    // a light's hue and not its brightness.
    const double l = 0.2126 * t[0] + 0.7152 * t[1] + 0.0722 * t[2];
    EXPECT_NEAR(l, 1.0, 1e-6) << k;
    if (t[2] == 0.0f) {  // blue clipped at the coolest end
      // Skipping these samples avoids a division by zero, and the bound stops a wider loss of blue
      // from going unnoticed.
      EXPECT_LT(k, 2000.0);
      continue;
    }
    const double ratio = double(t[0]) / t[2];
    // Red over blue must fall strictly with every step of 250, so the light turns steadily cooler.
    EXPECT_LT(ratio, previous) << k;
    previous = ratio;
  }
  BrimUsdWorld_color_temperature_rgb(6500, t);
  for (int c = 0; c < 3; ++c) EXPECT_NEAR(t[c], 1.0, 0.1);
}

}  // namespace
}  // namespace brim
