// Written layers read back by the engine's usda reader: the prims, their
// types and every value, bit for bit.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "usd/usda/usda_fixture.h"
#include "usd/writer/writer_layer.h"
#include "usd/writer/writer_output.h"
#include "usd/writer/writer_usda.h"
#include "support/temp_path.h"

namespace brim_usdw {
namespace {

// Builds a layer in memory, serialises it to text, parses that text again and compares each shown
// value with what went in. One test uses the engine's own reader and runs over the serial and the
// parallel path. The other sends the text through tinyusdz in a node process and compares two
// parses, one of our text and one of its print. Both draw numbers from one shared generator, so
// the values a test gets depend on the draws made before it.
std::string Serialised(const Layer& l, bool serial) {
  PieceList pieces;
  BrimUsdWriter_serialize_usda(l, serial, &pieces);
  std::string out;
  for (const auto& [p, n] : pieces.spans) out.append(p, n);
  return out;
}

uint64_t g_state = 77;
// The state moves on by a fixed step and the mixing works on a copy, so equal outputs cannot trap
// the sequence in a short loop. The seed is fixed, so a failing run repeats with the same numbers.
uint32_t Bits() {
  uint64_t z = (g_state += 0x9E3779B97F4A7C15ull);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  return static_cast<uint32_t>(z ^ (z >> 31));
}
// Finite floats over the whole range, zeros and subnormals included.
float AnyFloat() {
  // A pattern whose exponent bits are all ones is infinity or NaN and is drawn again, about 1 draw
  // in 256. Negative zero compares equal to 0 and is returned as plain 0, because the writer
  // prints it as 0 and its sign would not survive the trip.
  for (;;) {
    const uint32_t b = Bits();
    float f;
    std::memcpy(&f, &b, 4);
    if (std::isfinite(f)) return f == 0 ? 0.0f : f;
  }
}

TEST(UsdaRoundTrip, TheReaderSeesTheSameValues) {
  Layer l;
  l.default_prim = "Root";
  l.creator = "BrimUSD";
  const int32_t root = l.add_prim_spec(0, "Root", "Xform", 0);
  const int32_t mesh = l.add_prim_spec(root, "Mesh", "Mesh", 0);
  // Both prims are added before this reference is taken, so no later insertion can move the
  // element under it.
  PrimSpec& m = l.prims[mesh];
  std::vector<float> pts(3 * 5000);
  for (float& f : pts) f = AnyFloat();
  // The originals are kept here because the vector itself is moved into the layer on the next
  // line.
  const std::vector<float> pts_copy = pts;
  m.add_array_property("points", "point3f[]", l.add_float_array(std::move(pts), 3, 24), false);
  std::vector<int32_t> idx(7000);
  // The cast spreads the bits over the whole int range, so about half of the indices are negative.
  // They test digits, not a valid mesh.
  for (int32_t& i : idx) i = static_cast<int32_t>(Bits());
  m.add_array_property("faceVertexIndices", "int[]", l.add_int_array(idx), false);
  m.add_float_property("f", 0.1f, "float");
  Property& d = m.add_property("d", "double");
  // add_property only gives a name and a type, so the kind and the number are filled in by hand.
  // One third has no exact float, so a value narrowed to float on the way would show.
  d.value.kind = ValueKind::Double;
  d.value.numbers[0] = 1.0 / 3.0;
  m.add_int_property("i", -7);
  m.add_bool_property("b", true, false);
  m.add_token_property("t", "faceVarying", true);
  // The quote, the backslash and the newline each need an escape in the text and must come back as
  // single characters.
  m.add_string_property("s", "a\"b\\c\nd");
  m.add_asset_property("a", "x@y.png");
  // 3e-40 lies below the smallest normal float, about 1.18e-38, so this entry covers a subnormal.
  const float v3[3] = {0.1f, -2.5f, 3e-40f};
  m.add_tuple_property("v", "float3", 24, v3, 3);
  // The real part comes last in memory, here 0.9. The text puts it first and the reader puts it
  // last again, so the expected string below has the order of this array.
  const float q[4] = {0.1f, 0.2f, 0.3f, 0.9f};
  m.add_tuple_property("q", "quatf", 17, q, 4);
  // Entry 5 is the double 0.1, while entry 13 is 0.1f widened, which is 0.10000000149011612. The
  // two take different paths through the writer.
  const double mat[16] = {1, 0, 0, 0, 0, 0.1, 0, 0, 0, 0, 1, 0, 1e-20, 0.1f, -3, 1};
  m.set_transform(mat);
  std::vector<float> quats(4 * 3);
  // The values run from -0.7 to 0.675 in steps of 1/8, and most are not exact as halves.
  for (int i = 0; i < 12; ++i) quats[i] = static_cast<float>(i) / 8.0f - 0.7f;
  m.add_array_property("orientations", "quath[]", l.add_quath_array(quats), false);
  m.add_relationship_target("material:binding", "/Root/Materials/M");

  for (bool serial : {true, false}) {
    const std::string text = Serialised(l, serial);
    brim::UsdaTestLayer r(text);
    // A failed parse ends the whole test here, since the lookups below need a parsed layer.
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.show("/Root", "typeName"), "Token:'Xform'");
    EXPECT_EQ(r.show("/Root/Mesh", "typeName"), "Token:'Mesh'");
    EXPECT_EQ(r.show("/", "defaultPrim"), "Token:'Root'");
    // The expected text is built with the reader's own number formatting, so both sides of the
    // comparison are printed alike.
    std::string want = "Vec3f[";
    for (size_t i = 0; i < pts_copy.size(); i += 3) {
      if (i) want += ",";
      want += "(" + r.num(pts_copy[i]) + "," + r.num(pts_copy[i + 1]) + "," + r.num(pts_copy[i + 2]) + ")";
    }
    EXPECT_EQ(r.show("/Root/Mesh.points", "default"), want + "]");
    want = "Int[";
    for (size_t i = 0; i < idx.size(); ++i) want += (i ? "," : "") + std::to_string(idx[i]);
    EXPECT_EQ(r.show("/Root/Mesh.faceVertexIndices", "default"), want + "]");
    EXPECT_EQ(r.show("/Root/Mesh.f", "default"), "Float:" + r.num(0.1f));
    EXPECT_EQ(r.show("/Root/Mesh.d", "default"), "Double:" + r.num(1.0 / 3.0));
    EXPECT_EQ(r.show("/Root/Mesh.i", "default"), "Int:-7");
    EXPECT_EQ(r.show("/Root/Mesh.b", "default"), "Bool:1");
    EXPECT_EQ(r.show("/Root/Mesh.t", "default"), "Token:'faceVarying'");
    EXPECT_EQ(r.show("/Root/Mesh.s", "default"), "String:'a\"b\\c\nd'");
    EXPECT_EQ(r.show("/Root/Mesh.a", "default"), "AssetPath:'x@y.png'");
    EXPECT_EQ(r.show("/Root/Mesh.v", "default"),
              "Vec3f:(" + r.num(0.1f) + "," + r.num(-2.5f) + "," + r.num(3e-40f) + ")");
    EXPECT_EQ(r.show("/Root/Mesh.q", "default"),
              "Quatf:(" + r.num(0.1f) + "," + r.num(0.2f) + "," + r.num(0.3f) + "," + r.num(0.9f) + ")");
    // A matrix number that a float holds exactly is written with the
    // float's shortest digits, so 0.1f comes back as the double 0.1.
    want = "Matrix4d:(";
    for (int k = 0; k < 16; ++k) want += (k ? "," : "") + r.num(k == 13 ? 0.1 : mat[k]);
    EXPECT_EQ(r.show("/Root/Mesh.xformOp:transform", "default"), want + ")");
    want = "Quath[";
    // The layer stores halves, so each expected component goes from float to half and back before
    // printing. Comparing with the raw floats would fail on the rounding.
    for (int e = 0; e < 3; ++e) {
      want += e ? ",(" : "(";
      for (int k = 0; k < 4; ++k)
        want += (k ? "," : "") +
                r.num(brim::BrimUsdCrate_half_to_float(brim::BrimUsdCrate_float_to_half(quats[e * 4 + k])));
      want += ")";
    }
    EXPECT_EQ(r.show("/Root/Mesh.orientations", "default"), want + "]");
    // Only the presence of the targets is checked. The material path names a prim that this layer
    // does not define.
    EXPECT_NE(r.field("/Root/Mesh.material:binding", "targetPaths"), nullptr);
  }
}

#if defined(BRIM_TINYUSDZ_MODULES)
// tinyusdz reads what we write and prints it back; our reading of its print
// holds the same prims and defaults as our reading of our own text.
TEST(UsdaRoundTrip, TinyusdzSeesTheSamePrimsAndValues) {
  // Without the wasm module the test is skipped and not failed.
  if (!std::filesystem::exists(std::string(BRIM_TINYUSDZ_MODULES) + "/tinyusdz/tinyusdz.wasm"))
    GTEST_SKIP() << "no tinyusdz under " << BRIM_TINYUSDZ_MODULES;
  Layer l;
  l.default_prim = "World";
  l.up_axis = "Z";
  l.meters_per_unit = 0.01;
  const int32_t world = l.add_prim_spec(0, "World", "Xform", 0);
  // Prims are reached by index each time, because more are added in between and a held reference
  // could go stale.
  l.prims[world].kind = "assembly";
  const double m[16] = {1, 0, 0, 0, 0, 0, 1, 0, 0, -1, 0, 0, 10, 20, 30, 1};
  l.prims[world].set_transform(m);
  const int32_t mesh = l.add_prim_spec(world, "Mesh", "Mesh", 0);
  std::vector<float> pts(3 * 300);
  // The remainder is made signed before 10000 is taken off, or small draws would wrap. A draw of 0
  // gives -156.25 and 20000 gives 156.25, and multiples of 1/64 in this range are exact floats.
  for (float& f : pts) f = static_cast<float>(static_cast<int32_t>(Bits() % 20001) - 10000) / 64.0f;
  l.prims[mesh].add_array_property("points", "point3f[]", l.add_float_array(pts, 3, 24), false);
  // 100 faces of 3 corners use 300 indices, and 0 to 299 all fall inside the 300 points, so the
  // mesh is consistent.
  std::vector<int32_t> counts(100, 3), idx(300);
  for (int32_t i = 0; i < 300; ++i) idx[i] = i;
  l.prims[mesh].add_array_property("faceVertexCounts", "int[]", l.add_int_array(counts), false);
  l.prims[mesh].add_array_property("faceVertexIndices", "int[]", l.add_int_array(idx), false);
  // The first 600 of the 900 floats make 300 pairs, one for each point, as vertex interpolation
  // needs.
  Property& st = l.prims[mesh].add_array_property("primvars:st", "texCoord2f[]",
                                                  l.add_float_array(std::vector<float>(pts.begin(), pts.begin() + 600), 2, 20), false);
  st.interpolation = "vertex";
  l.prims[mesh].add_token_property("subdivisionScheme", "none", true);
  l.prims[mesh].add_bool_property("doubleSided", true, true);
  const int32_t looks = l.add_prim_spec(world, "Looks", "Scope", 0);
  const int32_t mat = l.add_prim_spec(looks, "M", "Material", 0);
  const int32_t shader = l.add_prim_spec(mat, "S", "Shader", 0);
  l.prims[shader].add_token_property("info:id", "UsdPreviewSurface", true);
  const float c3[3] = {0.8f, 0.1f, 0.25f};
  l.prims[shader].add_tuple_property("inputs:diffuseColor", "color3f", 24, c3, 3);
  l.prims[shader].add_float_property("inputs:roughness", 0.35f, "float");
  l.prims[shader].add_declaration("outputs:surface", "token");
  // The target path spells out the nesting built above, World, Looks, M, S, and must change along
  // with those names.
  l.prims[mat].add_connection("outputs:surface", "token", "/World/Looks/M/S.outputs:surface");

  const std::string dir = ::brim::test::Temp_path("usdw_tinyusdz");
  // A 0.usda left by an earlier run would let the check for a printed file pass without a new
  // print.
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  const std::string ours_path = dir + "/ours.usda";
  const std::string text = Serialised(l, false);
  // The temporary stream closes at the end of this statement, so the file is complete before node
  // opens it. Binary mode keeps the newlines as written.
  std::ofstream(ours_path, std::ios::binary) << text;
  const std::string command = std::string("node ") + BRIM_SOURCE_DIR + "/tests/usd/usda/oracle/tinyusdz_dump.mjs " +
                              BRIM_TINYUSDZ_MODULES + " " + dir + " " + ours_path + " > " + dir + "/failures.txt 2>&1";
  // A failed assertion returns before the clean-up at the end, so the folder and its failures.txt
  // stay for inspection.
  ASSERT_EQ(std::system(command.c_str()), 0);
  std::ifstream printed_file(dir + "/0.usda", std::ios::binary);
  ASSERT_TRUE(printed_file.good()) << "tinyusdz could not read the layer: see " << dir << "/failures.txt";
  std::stringstream printed;
  printed << printed_file.rdbuf();
  brim::UsdaTestLayer ours(text);
  brim::UsdaTestLayer theirs(printed.str());
  ASSERT_TRUE(ours.ok) << ours.error;
  ASSERT_TRUE(theirs.ok) << theirs.error;
  const auto a = brim::UsdaTest_prim_and_default_texts(ours);
  const auto b = brim::UsdaTest_prim_and_default_texts(theirs);
  // The loop below passes on an empty map, so this lower bound makes sure there is something to
  // compare.
  EXPECT_GE(a.size(), 14u);
  // The lookup goes one way: each of our entries must be in the tinyusdz result, while extra
  // entries there are accepted. Texts need to agree only up to how numbers are printed.
  for (const auto& [key, value] : a) {
    const auto it = b.find(key);
    EXPECT_TRUE(it != b.end() && brim::UsdaTest_same_up_to_printing(it->second, value))
        << key << "\n  ours:     " << value << "\n  tinyusdz: " << (it == b.end() ? std::string("absent") : it->second);
  }
  std::filesystem::remove_all(dir);
}
#endif

}  // namespace
}  // namespace brim_usdw
