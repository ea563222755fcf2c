// Curve import: NURBS sampling against scipy's B-spline evaluation, Bezier
// segments against the Bernstein form, legacy splines and hair curves over
// written files, and Bezier and poly splines Blender 3.4 wrote against its
// own evaluated points.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "../blend_scene/scene_build.h"
#include "blend/container/container.h"
#include "blend/curves/curves.h"
#include "blend/libraries/libraries.h"

using namespace brim_blend;
using namespace scene_test;

namespace {

std::string Fixture(const char* name) { return std::string(BRIM_BLEND_ASSET_FIXTURES) + "/" + name; }

// One oracle record: the arguments of a sampling call and the points scipy gave for them.
// `control` holds four floats per control point with the weight last, and `want` holds three
// doubles per sample, so the two lengths are not related by a fixed factor.
struct NurbsCase {
  int64_t n = 0;
  int32_t order = 0, cyclic = 0, endpoint = 0, resolution = 0;
  std::vector<float> control;
  std::vector<double> want;
};

// Each record is a word, five integers, n * 4 control values, another word, a sample count and
// count * 3 expected coordinates. Both words are read and dropped, so the layout rests on the
// counts alone. A file that cannot be opened gives an empty list, which the caller's size check
// turns into a failure.
std::vector<NurbsCase> Read_nurbs_oracle() {
  std::vector<NurbsCase> out;
  std::ifstream in(Fixture("nurbs_oracle.txt"));
  std::string word;
  while (in >> word) {
    NurbsCase c;
    in >> c.n >> c.order >> c.cyclic >> c.endpoint >> c.resolution;
    // The vector is sized first because the loop below reads exactly as many values as it has
    // elements: n = 4 takes 16 floats from the stream.
    c.control.resize(static_cast<size_t>(c.n) * 4);
    for (float& v : c.control) in >> v;
    size_t count = 0;
    in >> word >> count;
    c.want.resize(count * 3);
    for (double& v : c.want) in >> v;
    out.push_back(std::move(c));
  }
  return out;
}

TEST(BlendCurvesNurbs, SamplesMatchScipyOnHomogeneousPoints) {
  const auto cases = Read_nurbs_oracle();
  // Without this check an unreadable file would leave the loop with nothing to do and the test
  // would pass.
  ASSERT_EQ(cases.size(), 13u);
  for (const NurbsCase& c : cases) {
    SCOPED_TRACE("n " + std::to_string(c.n) + " order " + std::to_string(c.order) + " cyclic " +
                 std::to_string(c.cyclic) + " endpoint " + std::to_string(c.endpoint) + " resolution " +
                 std::to_string(c.resolution));
    std::vector<float> got;
    Blend_nurbs_sample(c.control.data(), c.n, c.order, c.cyclic != 0, c.endpoint != 0, c.resolution, &got);
    ASSERT_EQ(got.size(), c.want.size());
    double worst = 0;
    // One maximum over all coordinates keeps a bad case to a single failure. The subtraction is
    // done in double so that the expected value is not rounded to float first.
    for (size_t i = 0; i < got.size(); ++i) worst = std::max(worst, std::fabs(double(got[i]) - c.want[i]));
    EXPECT_LE(worst, 1e-6);
    // Every parameter gives a point unless the weights vanish.
    if (!c.want.empty()) EXPECT_EQ(got.size() / 3, Blend_nurbs_sample_count(c.n, c.order, c.cyclic != 0, c.resolution));
  }
}

// Covers empty and single-point input, exact point counts and a request too large to sample. The
// last count, 32767 * 1048575 + 1, is about 34.4 billion and does not fit in 32 bits, so the
// product has to be formed in 64 bits.
TEST(BlendCurvesNurbs, DegenerateSplinesAndExactEnds) {
  const float one[4] = {1, 2, 3, 1};
  std::vector<float> out;
  Blend_nurbs_sample(one, 0, 4, false, true, 12, &out);
  EXPECT_TRUE(out.empty());
  // A lone control point comes back once, without its weight, although order 4 and resolution 12
  // would suggest more samples.
  Blend_nurbs_sample(one, 1, 4, false, true, 12, &out);
  EXPECT_EQ(out, (std::vector<float>{1, 2, 3}));
  // A clamped open spline starts exactly on its first control point and
  // ends just short of its last one.
  const float cp[16] = {0, 0, 0, 1, 1, 2, 0, 1, 3, 2, 1, 2, 4, 0, 1, 1};
  // The vector still holds the single point from the call above, and the size check below must
  // count the new samples alone.
  out.clear();
  Blend_nurbs_sample(cp, 4, 4, false, true, 8, &out);
  // An open spline gives resolution * (n - 1) + 1 points: 8 * 3 + 1 = 25, with three floats each.
  ASSERT_EQ(out.size(), 3u * 25);
  EXPECT_EQ(out[0], 0.0f);
  EXPECT_EQ(out[1], 0.0f);
  EXPECT_NEAR(out[out.size() - 3], 4.0f, 1e-4f);
  EXPECT_NEAR(out[out.size() - 1], 1.0f, 1e-4f);
  // Cyclic: r x n samples, the start not repeated.
  out.clear();
  Blend_nurbs_sample(cp, 4, 3, true, false, 5, &out);
  ASSERT_EQ(out.size(), 3u * 20);
  EXPECT_EQ(Blend_nurbs_sample_count(4, 3, true, 5), 20u);
  // Floats 57 to 59 are the last of the 20 points, since 19 * 3 = 57. It may share a coordinate
  // with the first point, but not all three.
  EXPECT_FALSE(out[0] == out[57] && out[1] == out[58] && out[2] == out[59]);
  // The file's counts can ask for billions of samples; the count is known
  // before anything is sampled.
  EXPECT_EQ(Blend_nurbs_sample_count(1048576, 4, false, 32767), uint64_t{32767} * 1048575 + 1);
}

// A segment is cut into `r` equal steps of t. The end point is optional so that a chain of
// segments can leave it to the next segment and have no point twice.
TEST(BlendCurvesBezier, SegmentsFollowTheBernsteinForm) {
  const float p0[3] = {0, 0, 0}, p1[3] = {1, 2, 0}, p2[3] = {3, 2, -1}, p3[3] = {4, 0, 2};
  for (int32_t r : {0, 1, 2, 7, 12}) {
    for (bool end : {false, true}) {
      SCOPED_TRACE("resolution " + std::to_string(r) + (end ? " with end" : ""));
      std::vector<float> out;
      Bezier_sample(p0, p1, p2, p3, r, end, &out);
      // Resolutions 0 and 1 both mean one step, so they give the start point, plus the end point
      // when it is asked for.
      const int32_t rr = r < 2 ? 1 : r;
      ASSERT_EQ(out.size(), size_t(3) * size_t(rr + (end ? 1 : 0)));
      for (size_t i = 0; i < out.size() / 3; ++i) {
        // Sample i lies at t = i / rr. At resolution 7 without the end the last one is at 6/7;
        // with the end an eighth point lies at t = 1.
        const double t = double(i) / rr, s = 1 - t;
        for (int a = 0; a < 3; ++a) {
          const double want = s * s * s * p0[a] + 3 * s * s * t * p1[a] + 3 * s * t * t * p2[a] + t * t * t * p3[a];
          EXPECT_NEAR(out[i * 3 + a], want, 1e-5);
        }
      }
      // The general check allows 1e-5, but the end point must equal p3 without rounding, so its x
      // is compared exactly.
      if (end) EXPECT_EQ(out[out.size() - 3], 4.0f);
    }
  }
}

// ------------------------------------------------------------ written files

Catalogue curve_catalogue() {
  // Extends the shared struct catalogue with the curve structs that the writers below fill. Fields
  // are set by these names, so a rename here must be followed in Import_curve and Import_hair.
  Catalogue c = current_catalogue();
  // The nine floats of `vec` are three points in the order left handle, knot, right handle.
  // Import_curve addresses them by flat index.
  c.add("BezTriple", {{"float", "vec[3][3]"}, {"float", "tilt"}, {"float", "radius"}});
  c.add("BPoint", {{"float", "vec[4]"}, {"float", "weight"}, {"float", "radius"}});
  c.add("Nurb", {{"Nurb", "*next"}, {"Nurb", "*prev"}, {"short", "type"}, {"short", "resolu"}, {"int", "pntsu"},
                 {"short", "orderu"}, {"short", "flagu"}, {"BPoint", "*bp"}, {"BezTriple", "*bezt"}});
  c.add("Curve", {{"ID", "id"}, {"ListBase", "nurb"}, {"short", "resolu"}, {"short", "bevresol"},
                  {"float", "extrude"}, {"float", "bevel_radius"}, {"Material", "**mat"}, {"short", "totcol"},
                  {"short", "_pad"}});
  c.add("CurvesGeometry", {{"int", "*curve_offsets"}, {"AttributeStorage", "attribute_storage"},
                           {"CustomData", "point_data"}, {"int", "point_num"}, {"int", "curve_num"}});
  c.add("Curves", {{"ID", "id"}, {"CurvesGeometry", "geometry"}, {"Material", "**mat"}, {"short", "totcol"},
                   {"short", "_pad"}});
  return c;
}

// A Bezier control point with its two handles, in the order in which they go into BezTriple.
struct Knot {
  float left[3], co[3], right[3];
  float radius;
};

// The test tables fill this by position, as in Spline{1, -1, 0, -1, three, {}}, so moving a member
// changes the meaning of every row.
struct Spline {
  int type = 0;  // 0 poly, 1 Bezier, 4 NURBS
  // A negative value takes over the curve's own resolution, while 0 is written as 0. The two give
  // different counts: 25 points against 3 for the same three knots at curve resolution 12.
  int resolu = -1;
  // In the tables 1 closes the spline and 2 clamps a NURBS spline to its ends.
  int flag = 0;
  int pntsu = -1;  // -1: the number of points given
  // Read for type 1 alone; the other types take `points`.
  std::vector<Knot> knots;
  std::vector<std::vector<float>> points;  // x, y, z, w, radius
};

// One curve object holding the splines; the imported scene.
std::unique_ptr<Imported> Import_curve(const std::vector<Spline>& splines, int resolu, float bevel, float extrude) {
  SceneBuild b(curve_catalogue());
  Writer& w = b.w;
  Value cu = b.id("Curve", "CUCurve");
  cu.set("resolu", resolu).set("bevresol", 3).set("bevel_radius", bevel).set("extrude", extrude);
  std::vector<Value> nurbs;
  for (const Spline& s : splines) {
    Value nu = w.make("Nurb");
    // The order is fixed at 4 whatever the number of points. A negative resolution is first
    // written as 0 and replaced on the next line.
    nu.set("type", s.type).set("resolu", s.resolu < 0 ? 0 : s.resolu).set("flagu", s.flag).set("orderu", 4);
    if (s.resolu < 0) nu.set("resolu", resolu);
    if (s.type == 1) {
      std::vector<Value> bz;
      for (const Knot& k : s.knots) {
        Value v = w.make("BezTriple");
        for (int a = 0; a < 3; ++a) {
          // The third argument is the flat index into vec[3][3]: elements 0 to 2 are the left
          // handle, 3 to 5 the knot and 6 to 8 the right handle.
          v.set("vec", k.left[a], static_cast<uint64_t>(a));
          v.set("vec", k.co[a], static_cast<uint64_t>(3 + a));
          v.set("vec", k.right[a], static_cast<uint64_t>(6 + a));
        }
        v.set("radius", k.radius);
        bz.push_back(v);
      }
      // A spline without knots keeps its pointer unset instead of pointing at an empty array.
      if (!bz.empty()) nu.ptr("bezt", w.put_array(bz));
      // The written count can differ from the knots supplied, which is how a row claims 9 knots
      // over a block of 3.
      nu.set("pntsu", s.pntsu >= 0 ? s.pntsu : static_cast<int>(s.knots.size()));
    } else {
      std::vector<Value> bp;
      for (const auto& p : s.points) {
        Value v = w.make("BPoint");
        for (uint64_t a = 0; a < 4; ++a) v.set("vec", p[a], a);
        // Element 4 of a point is its radius; elements 0 to 3 went into `vec`, the weight among
        // them.
        v.set("radius", p[4]);
        bp.push_back(v);
      }
      if (!bp.empty()) nu.ptr("bp", w.put_array(bp));
      nu.set("pntsu", s.pntsu >= 0 ? s.pntsu : static_cast<int>(s.points.size()));
    }
    nurbs.push_back(nu);
  }
  w.list(&cu, "nurb", nurbs);
  Value o = b.object("C", 2);
  o.ptr("data", b.put("CU", cu));
  const uint64_t c = b.collection("Main", {b.put("OB", o)});
  // The object hangs in "Main", which hangs in the scene's master collection, and the view layer
  // lists "Main" as well.
  b.scene.ptr("master_collection", b.collection("Master", {}, {c}));
  b.view_layer("V", 1, {b.layer_collection(c)});
  return std::make_unique<Imported>(b.finish());
}

// Puts the handles half a unit to either side on a falling diagonal: K(2, 1) has its left handle
// at (1.5, 1.5) and its right one at (2.5, 0.5).
Knot K(float x, float y, float radius = 1) {
  return Knot{{x - 0.5f, y + 0.5f, 0}, {x, y, 0}, {x + 0.5f, y - 0.5f, 0}, radius};
}

TEST(BlendCurvesImport, LegacySplineTable) {
  const std::vector<Knot> three = {K(0, 0), K(2, 1), K(4, -1)};
  std::vector<std::vector<float>> line;
  for (int i = 0; i < 1024; ++i) line.push_back({float(i), 0, 0, 1, 1});
  struct Case {
    const char* what;
    std::vector<Spline> splines;
    int curve_resolu;
    // One entry per spline that survives. A rejected spline leaves no entry at all, not a zero.
    std::vector<int32_t> counts;
  };
  // Open Bezier splines give segments * resolution + 1 points, 2 * 12 + 1 = 25; closed ones have
  // one more segment and no extra end, 3 * 12 = 36. Poly splines keep their points whatever the
  // resolution, and the clamped NURBS row gives 3 * 3 + 1 = 10.
  const Case cases[] = {
      {"open Bezier, 3 knots at 12", {Spline{1, -1, 0, -1, three, {}}}, 12, {25}},
      {"closed Bezier, 3 knots at 12", {Spline{1, -1, 1, -1, three, {}}}, 12, {36}},
      {"poly of one point", {Spline{0, -1, 0, -1, {}, {{1, 2, 3, 1, 1}}}}, 12, {}},
      {"open Bezier of one knot", {Spline{1, -1, 0, -1, {K(1, 1)}, {}}}, 12, {}},
      {"closed Bezier of one knot", {Spline{1, -1, 1, -1, {K(1, 1)}, {}}}, 12, {13}},
      {"spline resolu 0 samples the knots", {Spline{1, 0, 0, -1, three, {}}}, 12, {3}},
      {"curve resolu 1 is the default of its splines", {Spline{1, -1, 0, -1, three, {}}}, 1, {3}},
      {"a Bezier count past its block is unreadable", {Spline{1, -1, 0, 9, three, {}}}, 12, {}},
      // 1024 points at 32767 ask for 33.5 million samples: skipped, and the
      // list goes on with the next spline.
      {"NURBS over the sample bound",
       {Spline{4, 32767, 0, -1, {}, line}, Spline{0, -1, 0, -1, {}, {{0, 0, 0, 1, 1}, {1, 0, 0, 1, 1}}}},
       12,
       {2}},
      {"poly of 1024 points", {Spline{0, 32767, 0, -1, {}, line}}, 12, {1024}},
      {"NURBS 4 points at 3, clamped", {Spline{4, 3, 2, -1, {}, {line[0], line[1], line[2], line[3]}}}, 12, {10}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto im = Import_curve(c.splines, c.curve_resolu, 0.1f, 0);
    ASSERT_TRUE(im->ok) << im->error;
    ASSERT_EQ(im->scene.curves.size(), 1u);
    const BlendCurves& cu = im->scene.curves[0];
    EXPECT_EQ(cu.point_counts, c.counts);
    // Points and radii are flat arrays shared by all splines, so their lengths must follow from
    // the sum of the counts.
    int64_t total = 0;
    for (int32_t n : cu.point_counts) total += n;
    EXPECT_EQ(cu.points.size(), size_t(total) * 3);
    EXPECT_EQ(cu.radii.size(), size_t(total));
    // The type comes from the first spline in the file even when that one was skipped: the row
    // over the sample bound reports 4 although its surviving spline is a poly.
    EXPECT_EQ(cu.first_type, c.splines[0].type);
    EXPECT_EQ(cu.is_hair, 0u);
    EXPECT_EQ(cu.bevel_resolution, 3);
    const int32_t object = im->object("C");
    ASSERT_GE(object, 0);
    EXPECT_EQ(im->scene.objects[static_cast<size_t>(object)].data, 0);
  }
  // The open spline ends exactly on its last knot; the closed one does not
  // repeat its first sample.
  auto open = Import_curve({Spline{1, -1, 0, -1, three, {}}}, 12, 0, 0);
  const auto& p = open->scene.curves[0].points;
  EXPECT_EQ(p[p.size() - 3], 4.0f);
  EXPECT_EQ(p[p.size() - 2], -1.0f);
  EXPECT_EQ(p[0], 0.0f);
  auto closed = Import_curve({Spline{1, -1, 1, -1, three, {}}}, 12, 0, 0);
  const auto& q = closed->scene.curves[0].points;
  EXPECT_EQ(closed->scene.curves[0].cyclic, (std::vector<uint8_t>{1}));
  EXPECT_FALSE(q[q.size() - 3] == q[0] && q[q.size() - 2] == q[1]);
}

TEST(BlendCurvesImport, RadiiFromBevelOrExtrusion) {
  // The two points carry radii 2 and 4. A bevel scales them, 0.1 giving 0.2 and 0.4, and hides the
  // extrusion. Without a bevel the extrusion is used as it is for both points, and a negative one
  // counts as 0.
  const Spline poly{0, -1, 0, -1, {}, {{0, 0, 0, 1, 2}, {1, 0, 0, 1, 4}}};
  struct Case {
    float bevel, extrude;
    std::vector<float> want;
  };
  for (const Case& c : {Case{0.1f, 0.05f, {0.2f, 0.4f}}, Case{0, 0.05f, {0.05f, 0.05f}}, Case{0, 0, {0, 0}},
                        Case{0, -1, {0, 0}}}) {
    SCOPED_TRACE(std::to_string(c.bevel) + " / " + std::to_string(c.extrude));
    auto im = Import_curve({poly}, 12, c.bevel, c.extrude);
    ASSERT_EQ(im->scene.curves.size(), 1u);
    ASSERT_EQ(im->scene.curves[0].radii.size(), 2u);
    for (size_t i = 0; i < 2; ++i) EXPECT_FLOAT_EQ(im->scene.curves[0].radii[i], c.want[i]);
  }
  // Bezier radii run linearly along each segment; NURBS points take the
  // mean of their control points.
  auto bez = Import_curve({Spline{1, 2, 0, -1, {K(0, 0, 1), K(1, 0, 3), K(2, 0, 1)}, {}}}, 12, 1, 0);
  // Two segments at resolution 2 give five points. The middle of the first has radius (1 + 3) / 2
  // = 2, and the second runs back the same way.
  EXPECT_EQ(bez->scene.curves[0].radii, (std::vector<float>{1, 2, 3, 2, 1}));
  auto nurbs = Import_curve({Spline{4, 2, 2, -1, {}, {{0, 0, 0, 1, 1}, {1, 0, 0, 1, 2}, {2, 0, 0, 1, 6}}}}, 12, 1, 0);
  ASSERT_EQ(nurbs->scene.curves[0].point_counts, (std::vector<int32_t>{5}));
  // The mean of 1, 2 and 6 is 3 at each of the 2 * 2 + 1 = 5 samples. The spline asks for order 4
  // with just three points and is still sampled.
  for (float r : nurbs->scene.curves[0].radii) EXPECT_FLOAT_EQ(r, 3.0f);
}

Bytes floats_bytes(const std::vector<float>& v) {
  Bytes b(v.size() * 4);
  std::memcpy(b.data(), v.data(), b.size());
  return b;
}

// One hair object; offsets and attributes as given (radius skipped when empty).
std::unique_ptr<Imported> Import_hair(int points, const std::vector<uint32_t>& offsets,
                                      const std::vector<float>& radius, int curve_num = -1) {
  SceneBuild b(curve_catalogue());
  Writer& w = b.w;
  Value cv = b.id("Curves", "CVHair");
  // Offsets hold one entry more than there are curves, so {0, 2, 4} stands for two. Passing
  // `curve_num` overrides that and lets a test claim more curves than the offsets cover.
  cv.set("geometry.point_num", points)
      .set("geometry.curve_num", curve_num >= 0 ? curve_num : static_cast<double>(offsets.size() - 1));
  cv.ptr("geometry.curve_offsets", w.put_words(offsets));
  std::vector<float> pos;
  for (int i = 0; i < points; ++i) pos.insert(pos.end(), {float(i), float(2 * i), 0.5f});
  std::vector<std::pair<std::string, Bytes>> attrs = {{"position", floats_bytes(pos)}};
  if (!radius.empty()) attrs.push_back({"radius", floats_bytes(radius)});
  std::vector<Value> list;
  for (const auto& [name, data] : attrs) {
    Value at = w.make("Attribute");
    // The type number has to fit the bytes: 7 goes with three floats per point, 5 with one.
    at.ptr("name", w.put_text(name)).set("data_type", name == "position" ? 7 : 5).set("domain", 0);
    at.ptr("data", w.put_array({w.make("AttributeArray").ptr("data", w.put_raw(data)).set("size", 1)}));
    list.push_back(at);
  }
  cv.ptr("geometry.attribute_storage.dna_attributes", w.put_array(list));
  cv.set("geometry.attribute_storage.dna_attributes_num", static_cast<double>(list.size()));
  Value o = b.object("H", 27);
  o.ptr("data", b.put("CV", cv));
  const uint64_t c = b.collection("Main", {b.put("OB", o)});
  b.scene.ptr("master_collection", b.collection("Master", {}, {c}));
  b.view_layer("V", 1, {b.layer_collection(c)});
  return std::make_unique<Imported>(b.finish());
}

TEST(BlendCurvesImport, HairCurvesKeepTheirCounts) {
  struct Case {
    const char* what;
    std::vector<uint32_t> offsets;
    std::vector<float> radius;
    std::vector<int32_t> counts;
    std::vector<float> radii;
  };
  // Each curve spans offsets[i] to offsets[i + 1]. {0, 2, 1, 4} gives 0..2, a backward 2..1 that
  // is dropped, and 1..4, so point 1 is copied into both survivors. A radius array whose length is
  // not the point count is ignored whole, and every point gets 0.01.
  const Case cases[] = {
      {"radius read", {0, 2, 4}, {1, 2, 3, 4}, {2, 2}, {1, 2, 3, 4}},
      {"no radius", {0, 3, 4}, {}, {3, 1}, {0.01f, 0.01f, 0.01f, 0.01f}},
      {"radius of another length", {0, 2, 4}, {1, 2, 3}, {2, 2}, {0.01f, 0.01f, 0.01f, 0.01f}},
      {"bad offsets skip only their curve", {0, 2, 1, 4}, {1, 2, 3, 4}, {2, 3}, {1, 2, 2, 3, 4}},
      {"counts 0 and 1 stay", {0, 0, 1, 4}, {1, 2, 3, 4}, {0, 1, 3}, {1, 2, 3, 4}},
      {"an offset past the points", {0, 2, 9}, {1, 2, 3, 4}, {2}, {1, 2}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto im = Import_hair(4, c.offsets, c.radius);
    ASSERT_TRUE(im->ok) << im->error;
    ASSERT_EQ(im->scene.curves.size(), 1u);
    const BlendCurves& cu = im->scene.curves[0];
    EXPECT_EQ(cu.is_hair, 1u);
    EXPECT_EQ(cu.name, "Hair");
    EXPECT_EQ(cu.point_counts, c.counts);
    EXPECT_EQ(cu.radii, c.radii);
    EXPECT_EQ(cu.cyclic, std::vector<uint8_t>(c.counts.size(), 0));
    ASSERT_EQ(cu.points.size(), cu.radii.size() * 3);
    if (!cu.points.empty()) {
      EXPECT_EQ(cu.points[1], 2 * cu.points[0]);
    }
  }
  // Fewer offsets than the curve count asks for: no curves, the record stays.
  auto im = Import_hair(4, {0, 2, 4}, {}, 3);
  // Three curves would need four offsets and three were written.
  ASSERT_EQ(im->scene.curves.size(), 1u);
  EXPECT_TRUE(im->scene.curves[0].point_counts.empty());
  EXPECT_EQ(im->scene.curves[0].is_hair, 1u);
}

// ------------------------------------------------------------ Blender

TEST(BlendCurvesBlender, BezierAndPolyPointsMatchBlendersMesh) {
  std::map<std::string, std::vector<float>> dump;
  {
    std::ifstream in(Fixture("curves_dump.txt"));
    std::string word, name;
    size_t count = 0;
    // Each record is a word, a curve name, a point count and three coordinates per point. The word
    // is dropped and the name becomes the key.
    while (in >> word >> name >> count) {
      auto& v = dump[name];
      v.resize(count * 3);
      for (float& x : v) in >> x;
    }
  }
  ASSERT_EQ(dump.size(), 5u);
  BlendReadOptions o;
  BlendReadOptions_init(&o);
  BlendFile file;
  BlendLibrarySet libraries;
  libraries.options = o;
  std::string error;
  ASSERT_TRUE(BlendFile_open(&file, Fixture("curves.blend").c_str(), o, &error)) << error;
  BlendScene scene;
  ASSERT_TRUE(BlendImport_run(&file, &libraries, BlendImportOptions{}, &scene, &error)) << error;
  ASSERT_EQ(scene.curves.size(), 5u);
  for (const BlendCurves& c : scene.curves) {
    SCOPED_TRACE(c.name);
    const auto it = dump.find(c.name);
    ASSERT_NE(it, dump.end());
    // The lengths must agree before the loop below uses one index for both arrays.
    ASSERT_EQ(c.points.size(), it->second.size());
    double worst = 0;
    for (size_t i = 0; i < c.points.size(); ++i) worst = std::max(worst, double(std::fabs(c.points[i] - it->second[i])));
    EXPECT_LE(worst, 1e-5);
  }
  BlendFile_release(&file);
}

}  // namespace
