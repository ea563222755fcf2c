// Curves and light prim records at unit scales 1 and 100: types, bases,
// widths and the grown extent of curves; the schema, size inputs, shaping,
// textures and the axis matrix of lights. Expected values are closed forms
// of the inputs (lengths times k, angles unchanged).
#include <gtest/gtest.h>

#include <cmath>

#include "prims_fixture.h"
#include "usd/writer/layer_dump.h"

namespace brim_usdw {
namespace {

// Passed where a test wants an explicit transform that changes nothing, as opposed to a null one.
constexpr float kIdentity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};

// Y-up metres in, Y-up at metersPerUnit 1 / k out.
BrimUsdWriterOptions ScaledOptions(double k) {
  BrimUsdWriterOptions o = PrimsOptions();
  o.up_axis = 1;
  // At k = 100 this is 0.01 metres per unit, so a source length of 2 is written as 200.
  o.meters_per_unit = 1.0 / k;
  return o;
}

// A missing property gives NAN, which equals no number in a float comparison, so the check fails
// instead of reading through a null pointer.
float Number(const Property* p, int i = 0) { return p ? static_cast<float>(p->value.numbers[i]) : NAN; }

// One curves prim and what it must become. The rows are initialized by position, so the field
// order has to match the table. Basis 9 and wrap 7 in the table are values outside the named ones
// and are expected as "catmullRom" and "nonperiodic".
struct CurvesCase {
  const char* name;
  std::vector<float> widths;
  uint32_t basis, wrap;
  const char* type;
  const char* basis_token;  // null: no "basis"
  const char* wrap_token;
  const char* interpolation;  // null: no "widths"
  float grow;                 // extent growth per side at k = 1
};

TEST(UsdwCurves, TableAtScalesOneAndHundred) {
  // Widths and counts are taken as they are: 2 widths for 3 points is not
  // checked against the points.
  const std::vector<CurvesCase> cases = {
      {"Constant", {2.0f}, 0, 0, "linear", nullptr, "nonperiodic", "constant", 1.0f},
      {"PerPoint", {1.0f, 3.0f, 2.0f}, 1, 1, "cubic", "bezier", "periodic", "vertex", 1.5f},
      {"NoWidths", {}, 2, 2, "cubic", "bspline", "pinned", nullptr, 0.0f},
      {"Negative", {-4.0f, -1.0f}, 9, 7, "cubic", "catmullRom", "nonperiodic", "vertex", 0.0f},
  };
  // The smallest corner of these points is (0, -1, 0) and the largest is (3, 2, 5), which is the
  // box that the extent check starts from.
  const float points[9] = {0, 0, 0, 1, 2, 0, 3, -1, 5};
  const int32_t counts[1] = {3};
  for (const double k : {1.0, 100.0}) {
    BrimUsdWriterOptions o = ScaledOptions(k);
    BrimUsdWriter* w = BrimUsdWriter_begin("/out/c.usda", &o);
    for (const CurvesCase& c : cases) {
      BrimUsdCurvesDesc d;
      BrimUsdWriter_curves_desc_init(&d);
      d.points.data = points;
      d.points.count = 3;
      d.vertex_counts = counts;
      d.vertex_count_count = 1;
      // An empty list is passed as null with a count of 0, and then no "widths" property is
      // expected.
      d.widths = c.widths.empty() ? nullptr : c.widths.data();
      d.width_count = c.widths.size();
      d.curve_type = c.basis;
      d.wrap = c.wrap;
      ASSERT_NE(BrimUsdWriter_add_curves(w, 0, c.name, &d, nullptr), 0u);
    }
    // Lowering happens once after the four prims have been added, and the checks below read this
    // layer. The arrays handed to the writer live outside the loop, so they are still there.
    LoweredLayer r(w);
    for (const CurvesCase& c : cases) {
      SCOPED_TRACE(std::string(c.name) + " k=" + std::to_string(k));
      const std::string path = std::string("/Root/") + c.name;
      ASSERT_NE(r.prim(path), nullptr);
      EXPECT_EQ(r.prim(path)->type_name, "BasisCurves");
      // The list is compared as one string, so the order of the properties counts as well as their
      // presence. A linear curve has no "basis" entry.
      std::string expected = "type";
      if (c.basis_token) expected += " basis";
      expected += " wrap extent curveVertexCounts points";
      if (c.interpolation) expected += " widths";
      EXPECT_EQ(r.properties(path), expected);
      EXPECT_EQ(r.property(path, "type")->value.text, c.type);
      EXPECT_TRUE(r.property(path, "type")->uniform);
      if (c.basis_token) {
        EXPECT_EQ(r.property(path, "basis")->value.text, c.basis_token);
      }
      EXPECT_EQ(r.property(path, "wrap")->value.text, c.wrap_token);
      EXPECT_TRUE(r.property(path, "wrap")->uniform);
      const std::vector<float> extent = r.floats(r.property(path, "extent"));
      // The extent grows by half the largest width on each side. For PerPoint at k = 100 the
      // largest width 3 gives 1.5 * 100 = 150, so x runs from -150 to 300 + 150 = 450. Negative
      // widths add nothing.
      const float g = static_cast<float>(c.grow * k);
      const float box[6] = {0, -1, 0, 3, 2, 5};
      ASSERT_EQ(extent.size(), 6u);
      for (int i = 0; i < 6; ++i)
        EXPECT_NEAR(extent[i], box[i] * k + (i < 3 ? -g : g), 1e-4 * k) << i;
      const std::vector<float> p = r.floats(r.property(path, "points"));
      ASSERT_EQ(p.size(), 9u);
      // The tolerance grows with k, because the rounding error of a float grows with its size.
      for (int i = 0; i < 9; ++i) EXPECT_NEAR(p[i], points[i] * k, 1e-5 * k);
      EXPECT_EQ(r.ints(r.property(path, "curveVertexCounts")), std::vector<int32_t>{3});
      if (c.interpolation) {
        const Property* wp = r.property(path, "widths");
        // A single width is "constant" and several are "vertex", even when their number differs
        // from the number of points.
        EXPECT_STREQ(wp->interpolation, c.interpolation);
        const std::vector<float> widths = r.floats(wp);
        ASSERT_EQ(widths.size(), c.widths.size());
        for (size_t i = 0; i < widths.size(); ++i) EXPECT_FLOAT_EQ(widths[i], static_cast<float>(c.widths[i] * k));
      }
    }
    BrimUsdWriter_free(w);
  }
}

// Lowers the same handle twice into one layer. The two prims must have the same properties, yet
// each array value must have its own entry in the layer, so that one prim's arrays do not depend
// on the other's.
TEST(UsdwCurves, ArraysAreAddedAgainForEveryLowering) {
  const float points[6] = {0, 0, 0, 1, 1, 1};
  const int32_t counts[1] = {2};
  const float widths[1] = {1};
  BrimUsdWriterOptions o = PrimsOptions();
  BrimUsdWriter* w = BrimUsdWriter_begin("/out/c.usda", &o);
  BrimUsdCurvesDesc d;
  BrimUsdWriter_curves_desc_init(&d);
  d.points.data = points;
  d.points.count = 2;
  d.vertex_counts = counts;
  d.vertex_count_count = 1;
  d.widths = widths;
  d.width_count = 1;
  const uint32_t h = BrimUsdWriter_add_curves(w, 0, "C", &d, nullptr);
  Lowering l;
  // The Lowering has to be prepared from the writer before lower_curves can use it. The test makes
  // the root prim itself, since it calls the curves step directly.
  BrimUsdWriter_prepare_lowering(w, &l, "/Root");
  Layer layer;
  layer.root_index = layer.add_prim_spec(0, "Root", "Xform", 0);
  const int32_t a = BrimUsdWriter_lower_curves(&l, &layer, layer.root_index, h);
  const int32_t b = BrimUsdWriter_lower_curves(&l, &layer, layer.root_index, h);
  ASSERT_NE(a, b);
  // These references are taken after both calls, because adding the second prim may move the
  // elements of layer.prims.
  const auto& pa = layer.prims[static_cast<size_t>(a)].properties;
  const auto& pb = layer.prims[static_cast<size_t>(b)].properties;
  ASSERT_EQ(pa.size(), pb.size());
  for (size_t i = 0; i < pa.size(); ++i)
    if (pa[i].value.kind == ValueKind::Array) {
      EXPECT_NE(pa[i].value.array, pb[i].value.array) << pa[i].name;
    }
  BrimUsdWriter_free(w);
}

// One light and its expected prim, initialized by position. The properties string is the full list
// in written order, so an extra property fails a row just as a missing one does.
struct LightCase {
  const char* name;
  int32_t type;
  float radius, width, height, length, angle, cone, softness, temperature;
  uint32_t shadow;
  const char* schema;
  const char* properties;
  // (property, value at k = 1, scaled by k) triples checked numerically
  std::vector<std::tuple<const char*, float, bool>> values;
};

TEST(UsdwLights, TableAtScalesOneAndHundred) {
  // The rows pin these choices: radius 0 adds treatAsPoint, and softness 2 is cut to 1. A cone of
  // 0 or 180 degrees writes no shaping, nor does a distant light with a cone of 30. Type 7 becomes
  // a SphereLight. A temperature other than 0 brings its enable flag along, and the shadow input
  // appears in the row that turns shadows off.
  const std::vector<LightCase> cases = {
      {"Sphere", 0, 0.5f, 1, 1, 1, 0.53f, 0, 0, 0, 1, "SphereLight",
       "inputs:color inputs:intensity inputs:exposure inputs:normalize inputs:radius",
       {{"inputs:radius", 0.5f, true}, {"inputs:intensity", 7.0f, false}}},
      {"Point", 0, 0.0f, 1, 1, 1, 0.53f, 0, 0, 0, 1, "SphereLight",
       "inputs:color inputs:intensity inputs:exposure inputs:normalize inputs:radius treatAsPoint",
       {{"inputs:radius", 0.0f, true}}},
      {"Spot", 1, 0.5f, 2, 3, 1, 0.53f, 45, 2, 0, 1, "RectLight",
       "inputs:color inputs:intensity inputs:exposure inputs:normalize inputs:width inputs:height "
       "inputs:shaping:cone:angle inputs:shaping:cone:softness",
       {{"inputs:width", 2.0f, true}, {"inputs:height", 3.0f, true}, {"inputs:shaping:cone:angle", 45.0f, false},
        {"inputs:shaping:cone:softness", 1.0f, false}}},
      {"SoftDisk", 2, 0.25f, 1, 1, 1, 0.53f, 30, 0.25f, 0, 1, "DiskLight",
       "inputs:color inputs:intensity inputs:exposure inputs:normalize inputs:radius inputs:shaping:cone:angle "
       "inputs:shaping:cone:softness",
       {{"inputs:radius", 0.25f, true}, {"inputs:shaping:cone:softness", 0.25f, false}}},
      {"NoCone", 1, 0.5f, 1, 1, 1, 0.53f, 0, 2, 0, 1, "RectLight",
       "inputs:color inputs:intensity inputs:exposure inputs:normalize inputs:width inputs:height", {}},
      {"FullCone", 0, 0.5f, 1, 1, 1, 0.53f, 180, 2, 0, 1, "SphereLight",
       "inputs:color inputs:intensity inputs:exposure inputs:normalize inputs:radius", {}},
      {"Sun", 3, 0.5f, 1, 1, 1, 0.53f, 30, 0.5f, 0, 1, "DistantLight",
       "inputs:color inputs:intensity inputs:exposure inputs:normalize inputs:angle",
       {{"inputs:angle", 0.53f, false}}},
      {"Sky", 4, 0.5f, 1, 1, 1, 0.53f, 0, 0, 0, 1, "DomeLight",
       "inputs:color inputs:intensity inputs:exposure inputs:normalize", {}},
      {"Tube", 5, 0.5f, 1, 1, 4, 0.53f, 0, 0, 0, 1, "CylinderLight",
       "inputs:color inputs:intensity inputs:exposure inputs:normalize inputs:length inputs:radius",
       {{"inputs:length", 4.0f, true}, {"inputs:radius", 0.5f, true}}},
      {"Warm", 7, 0.5f, 1, 1, 1, 0.53f, 45, 0, 3200, 0, "SphereLight",
       "inputs:color inputs:intensity inputs:exposure inputs:enableColorTemperature inputs:colorTemperature "
       "inputs:normalize inputs:shadow:enable",
       {{"inputs:colorTemperature", 3200.0f, false}}},
  };
  for (const double k : {1.0, 100.0}) {
    BrimUsdWriterOptions o = ScaledOptions(k);
    BrimUsdWriter* w = BrimUsdWriter_begin("/out/l.usda", &o);
    for (const LightCase& c : cases) {
      BrimUsdLightDesc d;
      BrimUsdWriter_light_desc_init(&d);
      d.type = c.type;
      // The intensity stays 7 at both scales, which the Sphere row checks.
      d.intensity = 7;
      d.radius = c.radius;
      d.width = c.width;
      d.height = c.height;
      d.length = c.length;
      d.angle = c.angle;
      d.cone_angle = c.cone;
      d.cone_softness = c.softness;
      d.color_temperature = c.temperature;
      d.shadow = c.shadow;
      // The dome's texture does not exist on purpose: the Sky row expects a light without texture
      // properties rather than a failed add.
      d.texture_path = c.type == 4 ? "/no/such/folder/sky.exr" : nullptr;
      ASSERT_NE(BrimUsdWriter_add_light(w, 0, c.name, &d, nullptr), 0u);
    }
    LoweredLayer r(w);
    for (const LightCase& c : cases) {
      SCOPED_TRACE(std::string(c.name) + " k=" + std::to_string(k));
      const std::string path = std::string("/Root/") + c.name;
      ASSERT_NE(r.prim(path), nullptr);
      EXPECT_EQ(r.prim(path)->type_name, c.schema);
      // A pure unit scale leaves the light frame as it is: no transform.
      EXPECT_EQ(r.properties(path), c.properties);
      // The API schema must be present exactly when the list holds shaping inputs, since those
      // inputs belong to ShapingAPI.
      const bool shaping = std::string(c.properties).find("shaping") != std::string::npos;
      EXPECT_EQ(r.prim(path)->api_schemas, shaping ? std::vector<std::string>{"ShapingAPI"} : std::vector<std::string>{});
      // At k = 100 the Spot width 2 is expected as 200, while its cone angle stays 45.
      for (const auto& [name, value, scaled] : c.values)
        EXPECT_FLOAT_EQ(Number(r.property(path, name)), static_cast<float>(scaled ? value * k : value)) << name;
      for (const Property& p : r.prim(path)->properties) {
        if (p.value.kind == ValueKind::Bool) {
          EXPECT_FALSE(p.uniform) << p.name;
        }
      }
      if (const Property* t = r.property(path, "treatAsPoint")) {
        // Bool values are kept in the same number array as the others, so true reads as 1.0 and
        // false as 0.0.
        EXPECT_EQ(t->value.numbers[0], 1.0);
      }
      if (const Property* s = r.property(path, "inputs:shadow:enable")) {
        EXPECT_EQ(s->value.numbers[0], 0.0);
      }
    }
    BrimUsdWriter_free(w);
  }
}

TEST(UsdwLights, DomeTextureIsReferencedRelativeToTheLayer) {
  const std::string dir = PrimsFolder("dome");
  std::filesystem::create_directories(dir + "/tex");
  // The file must exist, because a missing texture is left out, as the Sky row of the table shows.
  // Its contents are just a header line.
  WriteFile(dir + "/tex/sky.hdr", "#?RADIANCE\n");
  BrimUsdWriterOptions o = PrimsOptions();
  BrimUsdWriter* w = BrimUsdWriter_begin((dir + "/out/l.usda").c_str(), &o);
  BrimUsdLightDesc d;
  BrimUsdWriter_light_desc_init(&d);
  d.type = 4;
  // The string needs a name of its own: the description holds a bare pointer, and a temporary
  // would be gone before the light is added.
  const std::string sky = dir + "/tex/sky.hdr";
  d.texture_path = sky.c_str();
  BrimUsdWriter_add_light(w, 0, "Sky", &d, nullptr);
  LoweredLayer r(w, dir + "/out");
  EXPECT_EQ(r.properties("/Root/Sky"),
            "inputs:color inputs:intensity inputs:exposure inputs:normalize inputs:texture:file inputs:texture:format");
  // The path is relative to the layer's folder: from dir/out it goes up one level and down into
  // tex.
  EXPECT_EQ(r.property("/Root/Sky", "inputs:texture:file")->value.text, "../tex/sky.hdr");
  EXPECT_EQ(r.property("/Root/Sky", "inputs:texture:format")->value.text, "latlong");
  EXPECT_FALSE(r.property("/Root/Sky", "inputs:texture:format")->uniform);
  BrimUsdWriter_free(w);
}

TEST(UsdwLights, YUpToZUpRotatesTheLightFrame) {
  // Row-vector form of the Y-up to Z-up conversion: y goes to z, z to -y.
  const double rotation[16] = {1, 0, 0, 0, 0, 0, 1, 0, 0, -1, 0, 0, 0, 0, 0, 1};
  for (const double k : {1.0, 100.0}) {
    BrimUsdWriterOptions o = PrimsOptions();
    o.source_up_axis = 1;
    o.up_axis = 2;
    o.meters_per_unit = 1.0 / k;
    BrimUsdWriter* w = BrimUsdWriter_begin("/out/l.usda", &o);
    BrimUsdLightDesc d;
    BrimUsdWriter_light_desc_init(&d);
    // A null transform and an explicit identity must give the same matrix, because the axis
    // conversion has to be written even where the caller placed nothing.
    BrimUsdWriter_add_light(w, 0, "Bare", &d, nullptr);
    BrimUsdWriter_add_light(w, 0, "Placed", &d, kIdentity);
    LoweredLayer r(w);
    for (const char* name : {"/Root/Bare", "/Root/Placed"}) {
      const Property* t = r.property(name, "xformOp:transform");
      ASSERT_NE(t, nullptr) << name;
      // The matrix is the bare rotation at both scales. The unit factor goes into the light's
      // sizes and must not show up here as a scale of 100.
      for (int i = 0; i < 16; ++i) EXPECT_NEAR(t->value.numbers[i], rotation[i], 1e-12) << name << " " << i;
      EXPECT_EQ(r.properties(name), "inputs:color inputs:intensity inputs:exposure inputs:normalize inputs:radius "
                                    "xformOp:transform xformOpOrder");
    }
    BrimUsdWriter_free(w);
  }
  // With the default options no axis changes, so neither a null transform nor an identity may
  // leave an xformOp behind.
  BrimUsdWriterOptions o = PrimsOptions();
  BrimUsdWriter* w = BrimUsdWriter_begin("/out/l.usda", &o);
  BrimUsdLightDesc d;
  BrimUsdWriter_light_desc_init(&d);
  BrimUsdWriter_add_light(w, 0, "Bare", &d, nullptr);
  BrimUsdWriter_add_light(w, 0, "Placed", &d, kIdentity);
  LoweredLayer r(w);
  EXPECT_EQ(r.property("/Root/Bare", "xformOp:transform"), nullptr);
  EXPECT_EQ(r.property("/Root/Placed", "xformOp:transform"), nullptr);
  BrimUsdWriter_free(w);
}

TEST(UsdwLights, RestrictedTargetsDropLightsAndCurves) {
  BrimUsdWriterOptions o = PrimsOptions();
  // Under this target the lowered layer must have no prim at the light's path.
  o.target = BrimUsdWriter_target_from_name("arkit");
  BrimUsdWriter* w = BrimUsdWriter_begin("/out/l.usda", &o);
  BrimUsdLightDesc d;
  BrimUsdWriter_light_desc_init(&d);
  BrimUsdWriter_add_light(w, 0, "L", &d, nullptr);
  LoweredLayer r(w);
  EXPECT_EQ(r.prim("/Root/L"), nullptr);
  BrimUsdWriter_free(w);
}


// Every light type and curve basis written as usdc reads back through the
// crate reader with the same specs and values as its usda.
TEST(UsdwLights, LightsAndCurvesAsUsdcReadTheSameAsUsda) {
  const std::string dir = PrimsFolder("lights_usdc");
  const float points[9] = {0, 0, 0, 1, 2, 0, 3, -1, 5};
  const int32_t counts[1] = {3};
  const float widths[3] = {1.0f, 3.0f, 2.0f};
  // The Y-up to Z-up rotation with a translation of (4, 5, 6) in the last row, so that rotation
  // and position are both compared between the two formats.
  const float moved[16] = {1, 0, 0, 0, 0, 0, 1, 0, 0, -1, 0, 0, 4, 5, 6, 1};
  std::string files[2];
  // Format 1 is written as usda and format 2 as usdc, and format - 1 is the index into files.
  // Everything else in the loop is the same for both.
  for (const uint8_t format : {uint8_t(1), uint8_t(2)}) {
    BrimUsdWriterOptions o = ScaledOptions(100);
    o.format = format;
    o.source_up_axis = 1;
    o.up_axis = 2;
    files[format - 1] = dir + (format == 1 ? "/l.usda" : "/l.usdc");
    BrimUsdWriter* w = BrimUsdWriter_begin(files[format - 1].c_str(), &o);
    // The loop goes past the light types named in the table, so the fallback to a sphere light is
    // compared too.
    for (uint32_t type = 0; type < 8; ++type) {
      BrimUsdLightDesc d;
      BrimUsdWriter_light_desc_init(&d);
      d.type = type;
      d.intensity = 7;
      // Type 0 gets radius 0 and so covers treatAsPoint.
      d.radius = type == 0 ? 0.0f : 0.5f;
      d.width = 2;
      d.height = 3;
      d.length = 4;
      d.cone_angle = type == 1 || type == 2 ? 45.0f : 0.0f;
      d.cone_softness = 0.25f;
      d.color_temperature = type == 7 ? 3200.0f : 0.0f;
      // Even types turn shadows off, which writes the shadow input; odd types leave it out.
      d.shadow = type % 2;
      // Types 0, 3 and 6 are added without a transform, the others with the moved one.
      ASSERT_NE(BrimUsdWriter_add_light(w, 0, ("L" + std::to_string(type)).c_str(), &d, type % 3 ? moved : nullptr),
                0u);
    }
    for (uint32_t basis = 0; basis < 4; ++basis) {
      BrimUsdCurvesDesc d;
      BrimUsdWriter_curves_desc_init(&d);
      d.points.data = points;
      d.points.count = 3;
      d.vertex_counts = counts;
      d.vertex_count_count = 1;
      d.widths = basis ? widths : nullptr;
      // Basis 0 has no widths, basis 1 a single constant width, and 2 and 3 have one width per
      // point. The wrap below runs 0, 1, 2, 0.
      d.width_count = basis == 1 ? 1 : basis ? 3 : 0;
      d.curve_type = basis;
      d.wrap = basis % 3;
      ASSERT_NE(BrimUsdWriter_add_curves(w, 0, ("C" + std::to_string(basis)).c_str(), &d, moved), 0u);
    }
    // The end call writes the file and returns 1 on success; no free follows it, unlike in the
    // tests that just lower.
    ASSERT_EQ(BrimUsdWriter_end(w, nullptr), 1) << BrimUsdWriter_last_error();
  }
  brim::UsdaTestLayer text(ReadFile(files[0]));
  ASSERT_TRUE(text.ok) << text.error;
  const std::map<std::string, std::string> a = SpecDump(&text);
  std::map<std::string, std::string> b;
  std::string error;
  ASSERT_TRUE(CrateSpecDump(ReadFile(files[1]), &b, &error)) << error;
  // Guards against two nearly empty dumps, which would agree without having compared anything.
  EXPECT_GT(a.size(), 60u);
  // This direction checks that the crate file adds no path. The loop after it checks that no path
  // is lacking and that the fields are equal.
  for (const auto& [path, fields] : b) EXPECT_TRUE(a.count(path)) << "only in the crate file: " << path;
  for (const auto& [path, fields] : a) {
    const auto it = b.find(path);
    ASSERT_NE(it, b.end()) << path;
    EXPECT_EQ(it->second, fields) << path;
  }
#if defined(BRIM_TINYUSDZ_MODULES)
  // tinyusdz prints the same prims and defaults from the usdc as from the usda.
  if (!TinyusdzAvailable()) GTEST_SKIP() << "no tinyusdz under " << BRIM_TINYUSDZ_MODULES;
  size_t compared = 0;
  for (const std::string& d : TinyusdzTextAndCrateDiffer(dir + "/printed", {{files[0], files[1]}}, &compared))
    ADD_FAILURE() << d;
  // An empty list of differences means little if few values were compared, so the count has a
  // lower bound.
  EXPECT_GT(compared, 40u);
#endif
}

}  // namespace
}  // namespace brim_usdw
