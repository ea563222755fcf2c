// Written layers read back by the engine's usda reader: the prims, their
// types and every value, bit for bit.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "usd/usda/usda_fixture.h"
#include "usd/writer/writer.h"

namespace brim_usdw {
namespace {

std::string Serialised(const Layer& l, bool serial) {
  PieceList pieces;
  BrimUsdWriter_serialize_usda(l, serial, &pieces);
  std::string out;
  for (const auto& [p, n] : pieces.spans) out.append(p, n);
  return out;
}

uint64_t g_state = 77;
uint32_t Bits() {
  uint64_t z = (g_state += 0x9E3779B97F4A7C15ull);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  return static_cast<uint32_t>(z ^ (z >> 31));
}
// Finite floats over the whole range, zeros and subnormals included.
float AnyFloat() {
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
  PrimSpec& m = l.prims[mesh];
  std::vector<float> pts(3 * 5000);
  for (float& f : pts) f = AnyFloat();
  const std::vector<float> pts_copy = pts;
  m.add_array_property("points", "point3f[]", l.add_float_array(std::move(pts), 3, 24), false);
  std::vector<int32_t> idx(7000);
  for (int32_t& i : idx) i = static_cast<int32_t>(Bits());
  m.add_array_property("faceVertexIndices", "int[]", l.add_int_array(idx), false);
  m.add_float_property("f", 0.1f, "float");
  Property& d = m.add_property("d", "double");
  d.value.kind = ValueKind::Double;
  d.value.numbers[0] = 1.0 / 3.0;
  m.add_int_property("i", -7);
  m.add_bool_property("b", true, false);
  m.add_token_property("t", "faceVarying", true);
  m.add_string_property("s", "a\"b\\c\nd");
  m.add_asset_property("a", "x@y.png");
  const float v3[3] = {0.1f, -2.5f, 3e-40f};
  m.add_tuple_property("v", "float3", 24, v3, 3);
  const float q[4] = {0.1f, 0.2f, 0.3f, 0.9f};
  m.add_tuple_property("q", "quatf", 17, q, 4);
  const double mat[16] = {1, 0, 0, 0, 0, 0.1, 0, 0, 0, 0, 1, 0, 1e-20, 0.1f, -3, 1};
  m.set_transform(mat);
  std::vector<float> quats(4 * 3);
  for (int i = 0; i < 12; ++i) quats[i] = static_cast<float>(i) / 8.0f - 0.7f;
  m.add_array_property("orientations", "quath[]", l.add_quath_array(quats), false);
  m.add_relationship_target("material:binding", "/Root/Materials/M");

  for (bool serial : {true, false}) {
    const std::string text = Serialised(l, serial);
    brim::UsdaTestLayer r(text);
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.show("/Root", "typeName"), "Token:'Xform'");
    EXPECT_EQ(r.show("/Root/Mesh", "typeName"), "Token:'Mesh'");
    EXPECT_EQ(r.show("/", "defaultPrim"), "Token:'Root'");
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
    for (int e = 0; e < 3; ++e) {
      want += e ? ",(" : "(";
      for (int k = 0; k < 4; ++k)
        want += (k ? "," : "") +
                r.num(brim::BrimUsdCrate_half_to_float(brim::BrimUsdCrate_float_to_half(quats[e * 4 + k])));
      want += ")";
    }
    EXPECT_EQ(r.show("/Root/Mesh.orientations", "default"), want + "]");
    EXPECT_NE(r.field("/Root/Mesh.material:binding", "targetPaths"), nullptr);
  }
}

}  // namespace
}  // namespace brim_usdw
