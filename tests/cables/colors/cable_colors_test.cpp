// The cable colours: the hue rotation against Python's colorsys, the layer
// colours and their table, the color line's blend values by closed forms,
// its channels and fittings, and the run's colour switch.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "cables/colors/cable_colors.h"
#include "cables/support/cable_wrap_fixture.h"
#include "support/command_output.h"

namespace brim {
namespace {

using test::WrapSet;

struct Attrs {
  CableAttrView v{};
  explicit Attrs(WrapSet& s) { v = s.attrs(); }
};

// Reads one point's colour. The index p counts points over all curves, not curves: with two points
// each, curve k owns points 2k and 2k + 1.
Vec3 colour_at(const Curves& c, uint64_t p) { return {c.colors.x.data[p], c.colors.y.data[p], c.colors.z.data[p]}; }

// The script prints seven numbers per row: a colour, a shift and the colour colorsys expects.
// Empty output means that nothing ran, so the test is skipped, while output with a nonzero exit
// status is a failure.
TEST(ColorRotateHue, MatchesColorsysOn100000Colours) {
  const std::string script = std::string(BRIM_CABLES_TEST_DIR) + "/colors/rotate_hue_colorsys.py";
  int status = 0;
  const std::string out = test::Run("python3 " + script + " 100000", &status);
  if (out.empty()) GTEST_SKIP() << "python3 cannot run here";
  ASSERT_EQ(status, 0);
  std::istringstream in(out);
  float r, g, b, x, er, eg, eb;
  int rows = 0, bad = 0;
  while (in >> r >> g >> b >> x >> er >> eg >> eb) {
    const Vec3 c = Color_rotate_hue(Vec3{r, g, b}, x);
    const float d = std::fmax(std::fabs(c.x - er), std::fmax(std::fabs(c.y - eg), std::fabs(c.z - eb)));
    // The counter moves only on a failed row, since && stops before it on a good one. So bad
    // counts all failures, while only the first five print a message.
    if (!(d <= 1e-6f) && bad++ < 5) ADD_FAILURE() << r << " " << g << " " << b << " by " << x << ": off " << d;
    ++rows;
  }
  // The read loop ends at the first token that is not a number, so a short or garbled output would
  // otherwise pass on the few rows that were read.
  EXPECT_EQ(rows, 100000);
  EXPECT_EQ(bad, 0);
}

// Channels that differ by no more than 5e-7 count as grey, which has no hue to turn. The
// comparison is exact, so the input must come back untouched rather than pass through a lossy
// conversion and back.
TEST(ColorRotateHue, GreyIsNotShifted) {
  for (float shift : {0.25f, -0.4f, 0.5f}) {
    const Vec3 c = Color_rotate_hue(Vec3{0.4f, 0.4f + 5e-7f, 0.4f}, shift);
    EXPECT_EQ(c.x, 0.4f);
    EXPECT_EQ(c.y, 0.4f + 5e-7f);
    EXPECT_EQ(c.z, 0.4f);
  }
}

TEST(CableKeyIndexPair, SortsByKeyThenValue) {
  CableKeyIndexPair p[3] = {{5, 2}, {-1, 9}, {5, 1}};
  qsort(p, 3, sizeof(CableKeyIndexPair), CableKeyIndexPair_compare);
  EXPECT_EQ(p[0].key, -1);
  EXPECT_EQ(p[0].value, 9u);
  EXPECT_EQ(p[1].key, 5);
  EXPECT_EQ(p[1].value, 1u);
  EXPECT_EQ(p[2].value, 2u);
  // The extremes rule out comparing by subtraction: 0 - 0xffffffff wraps to 1 in 32 bits, which
  // would sort the smaller value last.
  CableKeyIndexPair big{INT64_MIN, 0xffffffffu}, small{INT64_MIN, 0};
  EXPECT_EQ(CableKeyIndexPair_compare(&small, &big), -1);
}

// The layer part of the full default record, so each test changes just the fields it is about.
CableLayerColorSettings layer_defaults() {
  CableVertexColorSettings s;
  CableVertexColors_settings_init(&s);
  return s.layer;
}

// Curves of the given layers (0: a base curve), two points each.
void add_layers(WrapSet& s, const std::vector<int64_t>& layers) {
  // All curves are added before the view is taken, because the view is indexed by curve and entry
  // k needs curve k. Each curve adds two points, hence the 2 * k in the checks of the tests that
  // use this.
  for (size_t k = 0; k < layers.size(); ++k) s.line(Vec3{0, float(k), 0}, 2, 1.0f, 0.01f);
  CableAttrView v = s.attrs();
  for (size_t k = 0; k < layers.size(); ++k) {
    v.layer[k] = layers[k];
    v.flags[k] = layers[k] == 0 ? kCableFlagBase : 0;
  }
}

TEST(CableLayerColors, LayerIndicesAndTheBaseMesh) {
  // Channel 1 writes (i + 1) / n into red: the index by closed form.
  struct Row {
    const char* name;
    std::vector<int64_t> layers;
    uint32_t base_switch;
    bool base_mesh;
    std::vector<float> red;  // per curve; 1 (white) when it gets no colour
    float mesh_red;
  };
  // Distinct layers are sorted before they get an index. {12, 0, 3, 7} becomes 0, 3, 7, 12, so
  // layer 12 is 4/4 and layer 3 is 2/4. With the base switch off, 0 drops out, n is 3 and the base
  // curve stays white. In the last row no curve is a base curve, yet the mesh brings in group 0:
  // it takes 1/3 and layer 3 moves up to 2/3. The -1 entries are never read, as those rows pass no
  // mesh.
  const Row rows[] = {
      {"base counted", {12, 0, 3, 7}, 1, false, {1.0f, 0.25f, 0.5f, 0.75f}, -1},
      {"base switch off", {12, 0, 3, 7}, 0, false, {1.0f, 1.0f, 1.0f / 3, 2.0f / 3}, -1},
      {"base mesh alone makes the base group", {3, 7}, 1, true, {2.0f / 3, 1.0f}, 1.0f / 3},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    WrapSet s;
    add_layers(s, r.layers);
    CableLayerColorSettings l = layer_defaults();
    l.channel = 1;
    l.base = r.base_switch;
    float mesh[3] = {1, 1, 1};
    ASSERT_EQ(CableColors_apply_layer_colors(&s.c, &l, r.base_mesh ? mesh : nullptr), 1);
    for (size_t k = 0; k < r.layers.size(); ++k) {
      EXPECT_FLOAT_EQ(s.c.colors.x.data[2 * k], r.red[k]) << k;
      EXPECT_EQ(s.c.colors.y.data[2 * k], 1.0f) << "channel 1 leaves green";
    }
    if (r.base_mesh) {
      EXPECT_FLOAT_EQ(mesh[0], r.mesh_red);
    }
  }
}

// A single layer leaves a gradient no range to spread over, so the result is fixed at its first
// end. Point 3 is the last point of the second curve, so the colour must reach past the first
// curve.
TEST(CableLayerColors, ASingleLayerGradientIsColourA) {
  WrapSet s;
  add_layers(s, {5, 5});
  CableLayerColorSettings l = layer_defaults();
  l.golden = 0;  // vc_layer_colors 1
  ASSERT_EQ(CableColors_apply_layer_colors(&s.c, &l, nullptr), 1);
  EXPECT_EQ(colour_at(s.c, 3).x, l.a[0]);
  EXPECT_EQ(colour_at(s.c, 3).y, l.a[1]);
  EXPECT_EQ(colour_at(s.c, 3).z, l.a[2]);
}

TEST(CableLayerColors, GoldenStepsTurnColourAByTheGoldenRatio) {
  WrapSet s;
  // With the base group counted by default, layers 0, 2 and 9 get indices 0, 1 and 2. Point 4 is
  // the first point of the third curve, so it shows index 2.
  add_layers(s, {0, 2, 9});
  CableLayerColorSettings l = layer_defaults();
  ASSERT_EQ(CableColors_apply_layer_colors(&s.c, &l, nullptr), 1);
  // Index 2: a turned by fract(2 * 0.618034) = 0.236068 turns; a is
  // (0.85, 0.2, 0.15); colorsys gives (0.5085144, 0.85, 0.15).
  const Vec3 c = colour_at(s.c, 4);
  EXPECT_NEAR(c.x, 0.5085144, 1e-5);
  EXPECT_NEAR(c.y, 0.85, 1e-6);
  EXPECT_NEAR(c.z, 0.15, 1e-6);
  EXPECT_EQ(colour_at(s.c, 0).x, l.a[0]);  // index 0 keeps a
}

// The limit keeps the first 256 layers met in curve order, not the 256 lowest. Curves 256 to 299
// hold layers 744 down to 701, which are lower than all the kept ones and still stay white.
TEST(CableLayerColors, LayersPastTheFirst256GetNone) {
  WrapSet s;
  std::vector<int64_t> layers;
  for (int k = 0; k < 300; ++k) layers.push_back(1000 - k);  // met in descending order
  add_layers(s, layers);
  CableLayerColorSettings l = layer_defaults();
  l.channel = 2;
  ASSERT_EQ(CableColors_apply_layer_colors(&s.c, &l, nullptr), 1);
  // The first 256 met (1000 .. 745) are listed ascending: 745 is index 0.
  EXPECT_FLOAT_EQ(s.c.colors.y.data[2 * 255], 1.0f / 256);
  // Curve 0 holds layer 1000, the highest kept: index 255, so 256 / 256.
  EXPECT_FLOAT_EQ(s.c.colors.y.data[0], 1.0f);
  for (int k = 256; k < 300; ++k) EXPECT_EQ(s.c.colors.y.data[2 * k], 1.0f) << k;
}

TEST(CableLayerColors, ABandOnAHiddenBundleGuideTakesTheBundlesLayer) {
  WrapSet s;
  add_layers(s, {0, 2, 3, 3, 3});
  CableAttrView v = s.attrs();
  // Curve 1: hidden guide (layer 2); 2, 3: bundle members (layer 3) naming
  // it; 4: a band fitting on the guide.
  v.flags[1] = kCableFlagHidden;
  v.flags[2] = v.flags[3] = kCableFlagBundle;
  // A parent is named by the curve's id, not by its position in the set.
  v.parent[2] = v.parent[3] = v.id[1];
  v.flags[4] = kCableFlagNoLayer;
  v.parent[4] = v.id[1];
  CableLayerColorSettings l = layer_defaults();
  l.channel = 3;
  ASSERT_EQ(CableColors_apply_layer_colors(&s.c, &l, nullptr), 1);
  // The hidden guide's layer 2 still takes an index, so the list is 0, 2, 3 and layer 3 gives 3 /
  // 3.
  EXPECT_FLOAT_EQ(s.c.colors.z.data[2 * 2], 1.0f);  // layer 3 is index 2 of 3
  EXPECT_FLOAT_EQ(s.c.colors.z.data[2 * 4], 1.0f);
  l.fittings = 0;
  // Point 8 is the band's first point. 0.125 is no multiple of 1/3, so it can survive the second
  // run only if that run skips the band.
  s.c.colors.z.data[8] = 0.125f;
  ASSERT_EQ(CableColors_apply_layer_colors(&s.c, &l, nullptr), 1);
  EXPECT_EQ(s.c.colors.z.data[8], 0.125f) << "fittings off: the band is left alone";
}

ColorSectionSettings color_defaults() {
  ColorSectionSettings s;
  ColorSectionSettings_init(&s);
  return s;
}

TEST(CableColorSection, RecordDefaults) {
  const ColorSectionSettings s = color_defaults();
  EXPECT_EQ(s.seed, 1);
  EXPECT_EQ(s.on, 2);
  EXPECT_EQ(s.by, 0);
  EXPECT_EQ(s.color_a[0], 0.85f);
  EXPECT_EQ(s.color_b[2], 0.85f);
  EXPECT_EQ(s.hue, 1.0f);
  EXPECT_EQ(s.vary, 0.0f);
  EXPECT_EQ(s.channel, 0);
  EXPECT_EQ(s.fittings, 1);
}

// An empty set is a success that leaves the colour array empty; a null set or null settings is a
// failure.
TEST(CableColorSection, NoPointsAddsNoColours) {
  WrapSet s;
  ColorSectionSettings st = color_defaults();
  EXPECT_EQ(CableColor_run_section(&s.c, &st), 1);
  EXPECT_EQ(s.c.colors.count, 0u);
  EXPECT_EQ(CableColor_run_section(nullptr, &st), 0);
  EXPECT_EQ(CableColor_run_section(&s.c, nullptr), 0);
}

TEST(CableColorSection, BlendValuesByClosedForms) {
  // One straight cable of 5 points at x 0, 1, 3, 6, 10; channel 1 shows G.
  struct Row {
    const char* name;
    int32_t by;
    std::vector<int> pins;
    std::vector<float> g;
  };
  // Along is arc length over the total: 3 / 10 at x = 3. With pins, the value is the distance to
  // the nearest pin, scaled to reach 1 midway between two pins or at a free end. Pins at x 0 and
  // 10 have their middle at 5, so x = 6 gives 4 / 5. A pin at x = 3 has a free side of length 3
  // and one of length 7, so x = 1 gives 2 / 3 and x = 6 gives 3 / 7. No pins gives 1 everywhere.
  const Row rows[] = {
      {"along", 3, {}, {0.0f, 0.1f, 0.3f, 0.6f, 1.0f}},
      {"pins at both ends", 4, {0, 4}, {0.0f, 0.2f, 0.6f, 0.8f, 0.0f}},
      {"no pins", 4, {}, {1.0f, 1.0f, 1.0f, 1.0f, 1.0f}},
      {"one pin at the start", 4, {0}, {0.0f, 0.1f, 0.3f, 0.6f, 1.0f}},
      {"one pin inside", 4, {2}, {3.0f / 3, 2.0f / 3, 0.0f, 3.0f / 7, 1.0f}},
      {"by 6", 6, {}, {0, 0, 0, 0, 0}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    WrapSet s;
    s.add({{0, 0, 0}, {1, 0, 0}, {3, 0, 0}, {6, 0, 0}, {10, 0, 0}}, 0.01f);
    CableAttrView v = s.attrs();
    for (int p : r.pins) v.pin[p] = 1.0f;
    ColorSectionSettings st = color_defaults();
    st.by = r.by;
    st.channel = 1;
    ASSERT_EQ(CableColor_run_section(&s.c, &st), 1);
    for (int p = 0; p < 5; ++p) EXPECT_NEAR(s.c.colors.x.data[p], r.g[p], 1e-6) << p;
  }
}

// The value is the cable's place in the range over the whole set: (0.025 - 0.01) / (0.03 - 0.01) =
// 0.75. Points 0, 3 and 7 lie on the first, second and third cable.
TEST(CableColorSection, ThicknessGoesFromTheThinnestToTheThickestCable) {
  WrapSet s;
  s.line(Vec3{0, 0, 0}, 3, 1.0f, 0.01f);
  s.line(Vec3{0, 1, 0}, 3, 1.0f, 0.03f);
  s.line(Vec3{0, 2, 0}, 3, 1.0f, 0.025f);
  s.attrs();
  ColorSectionSettings st = color_defaults();
  st.by = 5;
  st.channel = 3;
  ASSERT_EQ(CableColor_run_section(&s.c, &st), 1);
  EXPECT_FLOAT_EQ(s.c.colors.z.data[0], 0.0f);
  EXPECT_FLOAT_EQ(s.c.colors.z.data[3], 1.0f);
  EXPECT_NEAR(s.c.colors.z.data[7], 0.75f, 1e-6);
}

TEST(CableColorSection, ChannelTwoWritesOnlyGreen) {
  WrapSet s;
  s.line(Vec3{0, 0, 0}, 4, 1.0f, 0.01f);
  s.attrs();
  // Emptying the array first makes all four entries new, so the fill reaches each of them whatever
  // was there before.
  ASSERT_TRUE(VectorArray_resize_fill(&s.c.colors, 0, Vec3{}));
  ASSERT_TRUE(VectorArray_resize_fill(&s.c.colors, 4, Vec3{0.3f, 0.6f, 0.9f}));
  ColorSectionSettings st = color_defaults();
  st.channel = 2;
  st.by = 3;
  ASSERT_EQ(CableColor_run_section(&s.c, &st), 1);
  for (int p = 0; p < 4; ++p) {
    EXPECT_EQ(s.c.colors.x.data[p], 0.3f);
    EXPECT_NEAR(s.c.colors.y.data[p], float(p) / 3, 1e-6);
    EXPECT_EQ(s.c.colors.z.data[p], 0.9f);
  }
}

// Both ends are the same grey, so the per-cable blend has no effect; a full hue shift cannot turn
// a grey, and vary 0 leaves the brightness alone. Twenty cables give twenty different draws, and
// the result must still be exactly 0.5.
TEST(CableColorSection, GreyEndsStayGreyWhateverTheHue) {
  WrapSet s;
  for (int k = 0; k < 20; ++k) s.line(Vec3{0, float(k), 0}, 2, 1.0f, 0.01f);
  s.attrs();
  ColorSectionSettings st = color_defaults();
  for (int a = 0; a < 3; ++a) st.color_a[a] = st.color_b[a] = 0.5f;
  st.hue = 1.0f;
  st.vary = 0.0f;
  ASSERT_EQ(CableColor_run_section(&s.c, &st), 1);
  for (uint64_t p = 0; p < s.c.positions.count; ++p) {
    EXPECT_EQ(s.c.colors.x.data[p], 0.5f);
    EXPECT_EQ(s.c.colors.y.data[p], 0.5f);
    EXPECT_EQ(s.c.colors.z.data[p], 0.5f);
  }
}

TEST(CableColorSection, AFittingTakesItsCablesColourOnlyWithFittingsOn) {
  WrapSet s;
  for (int k = 0; k < 6; ++k) s.line(Vec3{0, float(k), 0}, 2, 1.0f, 0.01f);
  CableAttrView v = s.attrs();
  v.flags[5] = kCableFlagNoLayer;
  // Curve 5 becomes a fitting of curve 2, so its point 10 is compared with point 4. The match is
  // exact, so the fitting must use its parent's draws, not draws of its own.
  v.parent[5] = v.id[2];
  ColorSectionSettings st = color_defaults();
  st.hue = 0.5f;
  st.vary = 0.6f;
  ASSERT_EQ(CableColor_run_section(&s.c, &st), 1);
  const Vec3 cable = colour_at(s.c, 4), fitting = colour_at(s.c, 10);
  EXPECT_EQ(fitting.x, cable.x);
  EXPECT_EQ(fitting.y, cable.y);
  EXPECT_EQ(fitting.z, cable.z);
  // The cables differ from each other (per-cable values).
  EXPECT_NE(colour_at(s.c, 0).x, cable.x);
  st.fittings = 0;
  // Cleared so that colours of the first run cannot carry over; a skipped fitting then shows the
  // white of a fresh array.
  ASSERT_TRUE(VectorArray_resize_fill(&s.c.colors, 0, Vec3{}));
  ASSERT_EQ(CableColor_run_section(&s.c, &st), 1);
  EXPECT_EQ(colour_at(s.c, 10).x, 1.0f);
}

TEST(CableColorSection, OnPicksTheBaseGroupOrTheTopLayer) {
  WrapSet s;
  add_layers(s, {0, 2, 4});
  for (int on = 0; on < 3; ++on) {
    SCOPED_TRACE(on);
    ASSERT_TRUE(VectorArray_resize_fill(&s.c.colors, 0, Vec3{}));
    ColorSectionSettings st = color_defaults();
    st.on = on;
    st.channel = 1;
    // By 6 gives the blend value 0, and channel 1 stores it in red. Untouched curves stay white
    // with red 1, so a red of 0 marks exactly the curves that were picked.
    st.by = 6;
    ASSERT_EQ(CableColor_run_section(&s.c, &st), 1);
    // Rows are the on values: 0 takes the base curve, 1 the highest layer only (4, not 2), 2 all
    // curves.
    const bool want[3][3] = {{true, false, false}, {false, false, true}, {true, true, true}};
    for (int k = 0; k < 3; ++k) EXPECT_EQ(s.c.colors.x.data[2 * k] == 0.0f, want[on][k]) << k;
  }
}

// colour_draws_reference.py: cable id, seed, blend value, brightness at
// vary 0.7, the random value of layer index 2.
struct DrawRow {
  int64_t id;
  uint32_t seed;
  float value, brightness, layer;
};
// The ids include a negative one and one above 2^53, which a double could not hold exactly, so an
// id cut to 32 bits or passed through floating point would give other draws.
const DrawRow kDraws[] = {
    {1ll, 1u, 0.806139708f, 0.668527761f, 0.821028411f},
    {12345ll, 7u, 0.391989172f, 1.408099210f, 0.527226150f},
    {-5ll, 3u, 0.420080185f, 0.827476676f, 0.732052624f},
    {16906085971390477ll, 1000001u, 0.305383861f, 0.758132181f, 0.978812218f},
    {77ll, 0u, 0.943422198f, 1.242173634f, 0.986248732f},
};

TEST(CableColorSection, PerCableDrawsMatchAPythonPort) {
  for (const DrawRow& r : kDraws) {
    SCOPED_TRACE(r.id);
    WrapSet s;
    s.line(Vec3{0, 0, 0}, 3, 1.0f, 0.01f);
    CableAttrView v = s.attrs();
    v.id[0] = r.id;
    ColorSectionSettings st = color_defaults();
    st.seed = int32_t(r.seed);
    st.channel = 1;
    ASSERT_EQ(CableColor_run_section(&s.c, &st), 1);
    EXPECT_NEAR(s.c.colors.x.data[1], r.value, 1e-6);
    // A grey pair, no hue: the colour is 0.5 times the brightness.
    st.channel = 0;
    st.hue = 0.0f;
    st.vary = 0.7f;
    // Equal ends cancel the blend value and hue 0 cancels the shift, leaving brightness alone: for
    // the first row 0.5 * 0.668527761 = 0.33426.
    for (int a = 0; a < 3; ++a) st.color_a[a] = st.color_b[a] = 0.5f;
    ASSERT_EQ(CableColor_run_section(&s.c, &st), 1);
    EXPECT_NEAR(s.c.colors.y.data[2], 0.5f * r.brightness, 1e-6);
    CableLayerColorSettings l = layer_defaults();
    l.random = 1;
    l.seed = int32_t(r.seed);
    // The layer draw is given the settings and no cable id, so it depends on the seed and not on
    // the cable of this row.
    EXPECT_NEAR(CableColors_layer_value(&l, 2, 5), r.layer, 1e-7);
  }
}

TEST(CableVertexColors, TheBaseMeshColourWithoutStrands) {
  struct Row {
    int32_t mode;
    float want[3];
  };
  // Mode 2: index 0 of 1 is colour a; mode 4 with out 1, 7, 8: 0, 0 and
  // 1 / (one layer); the other modes leave it white.
  const Row rows[] = {{0, {1, 1, 1}}, {1, {1, 1, 1}}, {2, {0.85f, 0.2f, 0.15f}}, {3, {1, 1, 1}}, {4, {0, 0, 1}}};
  for (const Row& r : rows) {
    SCOPED_TRACE(r.mode);
    CableVertexColorSettings s;
    CableVertexColors_settings_init(&s);
    s.mode = r.mode;
    float base[3] = {1, 1, 1};
    // Having no curves is not an error here: the base mesh is still coloured as if it were the
    // only layer. The colour starts white, so modes that write nothing return it unchanged.
    EXPECT_EQ(CableVertexColors_apply(nullptr, &s, nullptr, base), 1);
    for (int a = 0; a < 3; ++a) EXPECT_FLOAT_EQ(base[a], r.want[a]) << a;
  }
}

TEST(CableVertexColors, ModeZeroGivesATubeWithoutColours) {
  for (int mode : {0, 1, 2, 3, 4}) {
    SCOPED_TRACE(mode);
    CableBuilder* b = CableBuilder_create();
    ASSERT_NE(b, nullptr);
    // The script has a color line in every mode, so mode 0 must drop the colours even when a
    // section asks for them.
    const std::string script = "stack: base_shape=1; base_length=2; vc_mode=" + std::to_string(mode) +
                               "\ncolor: on=2; by=0; hue=0.3\n";
    CableRunArgs args{0, 0, 0, 1};
    ASSERT_EQ(CableBuilder_run(b->core, script.c_str(), &args, &b->output), 1) << b->output.log;
    ASSERT_GT(b->output.tube.positions.count, 0u);
    EXPECT_EQ(b->output.tube.has_colors != 0, mode != 0);
    CableBuilder_release(b);
  }
}

TEST(CableVertexColors, SettingsFromTheStackLine) {
  CableSectionValues stack;
  CableSectionValues_init(&stack, kCableSectionStack);
  CableVertexColorSettings s;
  // The last run argument is added to the seeds: 40 plus the default 1 gives the 41 expected for
  // the layer, cable and sway settings alike.
  const CableRunArgs args{0, 0, 0, 40};
  CableVertexColors_read_settings(&stack, &args, &s);
  EXPECT_EQ(s.mode, 1);
  EXPECT_EQ(s.layer.golden, 1u);
  EXPECT_EQ(s.layer.seed, 41);
  EXPECT_EQ(s.cable.seed, 41);
  EXPECT_EQ(s.cable.hue, 1.0f);
  EXPECT_EQ(s.sway.seed, 41);
  EXPECT_EQ(s.sway.out_g, 7);
  EXPECT_EQ(s.sway.out_b, 8);
  EXPECT_EQ(s.sway.on, 2);
  EXPECT_EQ(CableVertexColors_enabled(&s), 1);
  EXPECT_EQ(CableVertexColors_enabled(nullptr), 1);
  EXPECT_EQ(CableVertexColors_apply(nullptr, nullptr, nullptr, nullptr), 0);
  // 15 is the length of the name, passed along with it. A negative slot means that the name was
  // not found, so it is checked before it is used as an index.
  const int slot = CableScript_find_param(kCableSectionStack, "vc_layer_colors", 15);
  ASSERT_GE(slot, 0);
  // Value 2 selects random layer colours. Reading again into the same record must also clear the
  // golden flag left by the first read, since the two exclude each other.
  stack.values[slot][0] = 2;
  CableVertexColors_read_settings(&stack, &args, &s);
  EXPECT_EQ(s.layer.golden, 0u);
  EXPECT_EQ(s.layer.random, 1u);
}

}  // namespace
}  // namespace brim
