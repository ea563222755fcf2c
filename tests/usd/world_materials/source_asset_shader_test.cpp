// Source-asset shaders re-expressed as one surface node: the three module
// families, case-blind input names, the ORM switch, emission, texture
// transforms and inputs read through a connection.
#include <cstdlib>
#include <cstring>
#include <vector>

#include "image/png/png.h"
#include "usd/world_build/world_build_fixture.h"
#include "usd/world_materials/world_materials.h"

namespace brim {
namespace {

// Collects each number in the text in order and ignores whatever stands between them, so "0.5,
// 0.25, 0" gives three floats and an empty string gives none. Tests can then compare input values
// without depending on the separator.
std::vector<float> floats_of(const std::string& text) {
  std::vector<float> out;
  const char* p = text.c_str();
  while (*p) {
    char* end = nullptr;
    const float v = std::strtof(p, &end);
    // strtof leaves end at p when it reads nothing. Stepping over one character gets past a comma
    // or bracket; without it the loop would never end.
    if (end == p) {
      ++p;
      continue;
    }
    out.push_back(v);
    p = end;
  }
  return out;
}

// The shader /Mat/S (module `asset`, sub-identifier `sub`, inputs as given)
// translated; the material is released with the owner.
struct Translated {
  WorldFolder folder;
  std::unique_ptr<WorldStage> ws;
  MtlxMaterial* material = nullptr;
  std::string error;

  Translated(const char* name, const std::string& asset, const std::string& inputs) : folder(name) {
    // The inputs under test name ./t.png, so a real image is written before the stage is opened: 2
    // by 2 pixels of 4 bytes makes these 16 bytes, all opaque white.
    std::vector<uint8_t> pixels(16, 255);
    EXPECT_EQ(Png_write_rgba8_file((folder.root + "t.png").c_str(), 2, 2, pixels.data(), 0), 1);
    // The inputs are pasted unparsed into the body of S, so each one must end with its own
    // newline. Other is a sibling of S whose two outputs serve as the far ends of connections.
    const std::string text = "#usda 1.0\ndef Material \"Mat\"\n{\ntoken outputs:surface.connect = </Mat/S.outputs:out>\n"
                             "def Shader \"S\"\n{\nuniform token info:implementationSource = \"sourceAsset\"\n"
                             "uniform asset info:mdl:sourceAsset = @" + asset + "@\n" + inputs +
                             "token outputs:out\n}\n"
                             "def Shader \"Other\"\n{\nfloat outputs:level = 0.125\ncolor3f outputs:tint = (0.3, 0.2, 0.1)\n}\n}\n";
    ws = std::make_unique<WorldStage>(folder.put("s.usda", text));
    // GoogleTest's ASSERT macros cannot be used in a constructor, so a failure here does not stop
    // the test. Each test must check material for null itself before it reads anything through it.
    EXPECT_EQ(ws->result, 1);
    material = BrimUsdWorld_read_source_asset_shader(&ws->context, ws->prim("/Mat"), ws->prim("/Mat/S"), &error);
  }
  // Runs before the members are destroyed, so the material is released while the stage it was read
  // from still exists. The unique_ptr member rules out copies, so no second owner can free it
  // again.
  ~Translated() { Mtlx_material_free(material); }

  // A negative surface index means the material has no surface node, which comes back as null just
  // like a missing material.
  const MtlxMaterialNode* surface() const {
    return material && material->surface >= 0 ? &material->nodes[size_t(material->surface)] : nullptr;
  }
  // Null means that the translation wrote no such input, which several tests expect; it does not
  // mean that the input holds a default.
  const MtlxMaterialInput* input(const char* name) const {
    const MtlxMaterialNode* s = surface();
    if (!s) return nullptr;
    for (const MtlxMaterialInput& in : s->inputs)
      if (in.name == name) return &in;
    return nullptr;
  }
  bool has_node(const std::string& suffix) const {
    // The length is compared first because size() is unsigned: a name shorter than the suffix
    // would wrap the start position to a huge number.
    for (const MtlxMaterialNode& n : material->nodes)
      if (n.name.size() >= suffix.size() && n.name.compare(n.name.size() - suffix.size(), suffix.size(), suffix) == 0)
        return true;
    return false;
  }
  std::vector<float> values(const char* name) const {
    const MtlxMaterialInput* in = input(name);
    // A source of 0 or more marks an input fed by another node. That yields an empty list here, so
    // comparing with a constant also proves that the input is not connected.
    return in && in->source < 0 ? floats_of(in->value) : std::vector<float>{};
  }
  bool textured(const char* name) const {
    const MtlxMaterialInput* in = input(name);
    return in && in->source >= 0;
  }
};

// Diffuse_Texture is written in mixed case on purpose, while the other tests spell it in lower
// case; both must reach diffuseColor.
TEST(SourceAssetShader, PbrInputsCaseBlindAndEmission) {
  Translated t("sa_pbr", "OmniPBR.mdl",
               "asset inputs:Diffuse_Texture = @./t.png@\n"
               "float inputs:reflection_roughness_constant = 0.25\nfloat inputs:metallic_constant = 0.75\n"
               "bool inputs:enable_emission = 1\nfloat inputs:emissive_intensity = 500\n"
               "color3f inputs:emissive_color = (1, 0.5, 0)\n");
  ASSERT_NE(t.material, nullptr) << t.error;
  EXPECT_EQ(t.surface()->category, "UsdPreviewSurface");
  EXPECT_TRUE(t.textured("diffuseColor"));
  // Exact equality is meant: the number must survive being written as text and parsed back to the
  // same float.
  EXPECT_EQ(t.values("roughness"), std::vector<float>{0.25f});
  EXPECT_EQ(t.values("metallic"), std::vector<float>{0.75f});
  const std::vector<float> emissive = t.values("emissiveColor");
  ASSERT_EQ(emissive.size(), 3u);
  // An intensity of 500 scales the colour by 0.5, so (1, 0.5, 0) becomes (0.5, 0.25, 0).
  EXPECT_NEAR(emissive[0], 0.5f, 1e-6);
  EXPECT_NEAR(emissive[1], 0.25f, 1e-6);
  EXPECT_NEAR(emissive[2], 0.0f, 1e-6);
}

TEST(SourceAssetShader, RowsThatAddNothingOrSwitch) {
  {
    // The same intensity and colour as in the emission test, but without enable_emission. The
    // input must then be absent altogether, not present as black, and the same goes for a diffuse
    // colour that was never given.
    Translated t("sa_no_emission", "OmniPBR.mdl",
                 "float inputs:emissive_intensity = 500\ncolor3f inputs:emissive_color = (1, 0.5, 0)\n");
    ASSERT_NE(t.material, nullptr) << t.error;
    EXPECT_EQ(t.input("emissiveColor"), nullptr);
    EXPECT_EQ(t.input("diffuseColor"), nullptr);
  }
  {
    // The ORM texture is present but switched off: the separate sources feed.
    Translated t("sa_orm_off", "OmniPBR.mdl",
                 "asset inputs:orm_texture = @./t.png@\nbool inputs:enable_orm_texture = 0\n"
                 "float inputs:roughness_constant = 0.4\nfloat inputs:metalness = 0.6\n");
    ASSERT_NE(t.material, nullptr) << t.error;
    EXPECT_EQ(t.values("roughness"), std::vector<float>{0.4f});
    EXPECT_EQ(t.values("metallic"), std::vector<float>{0.6f});
    EXPECT_EQ(t.input("occlusion"), nullptr);
  }
  {
    // With no enable_orm_texture given, the texture alone switches the row on. It wins over the
    // roughness constant of 0.4 and feeds three inputs at once.
    Translated t("sa_orm_on", "OmniPBR.mdl", "asset inputs:orm_texture = @./t.png@\nfloat inputs:roughness_constant = 0.4\n");
    ASSERT_NE(t.material, nullptr) << t.error;
    EXPECT_TRUE(t.textured("roughness"));
    EXPECT_TRUE(t.textured("metallic"));
    EXPECT_TRUE(t.textured("occlusion"));
  }
  {
    // A value through a connection to another prim's output.
    Translated t("sa_connected", "OmniPBR.mdl",
                 "float inputs:metallic_constant.connect = </Mat/Other.outputs:level>\n"
                 "color3f inputs:diffuse_color_constant.connect = </Mat/Other.outputs:tint>\n");
    ASSERT_NE(t.material, nullptr) << t.error;
    EXPECT_EQ(t.values("metallic"), std::vector<float>{0.125f});
    const std::vector<float> tint = t.values("diffuseColor");
    ASSERT_EQ(tint.size(), 3u);
    EXPECT_NEAR(tint[0], 0.3f, 1e-6);
  }
}

TEST(SourceAssetShader, Families) {
  {
    Translated t("sa_glass", "OmniSurfaceGlass_omnisurface.mdl",
                 "color3f inputs:glass_color = (0.9, 0.8, 0.7)\nfloat inputs:glass_ior = 1.5\n");
    ASSERT_NE(t.material, nullptr) << t.error;
    EXPECT_EQ(t.surface()->category, "standard_surface");
    // Neither transmission nor base is among the given inputs: the glass family sets them itself,
    // to 1 and 0.
    EXPECT_EQ(t.values("transmission"), std::vector<float>{1.0f});
    EXPECT_EQ(t.values("base"), std::vector<float>{0.0f});
    EXPECT_EQ(t.values("specular_IOR"), std::vector<float>{1.5f});
    EXPECT_EQ(t.values("transmission_color").size(), 3u);
  }
  {
    Translated t("sa_layered", "OmniSurface.mdl",
                 "float inputs:diffuse_reflection_weight = 0.8\ncolor3f inputs:diffuse_reflection_color = (0.1, 0.2, 0.3)\n"
                 "float inputs:metalness = 1\n");
    ASSERT_NE(t.material, nullptr) << t.error;
    EXPECT_EQ(t.surface()->category, "standard_surface");
    EXPECT_EQ(t.values("base"), std::vector<float>{0.8f});
    EXPECT_EQ(t.values("metalness"), std::vector<float>{1.0f});
    // The layered family writes transmission only on demand, unlike glass, which shares its
    // surface category.
    EXPECT_EQ(t.input("transmission"), nullptr);
  }
}

TEST(SourceAssetShader, TextureTransformNodes) {
  struct Case {
    const char* name;
    const char* inputs;
    // True when a texture is present and its scale, translation or rotation differs from the
    // identity; a transform without a texture must leave no nodes behind.
    bool transform;
  };
  const Case cases[] = {
      {"sa_xf_identity",
       "asset inputs:diffuse_texture = @./t.png@\nfloat2 inputs:texture_scale = (1, 1)\n"
       "float2 inputs:texture_translate = (0, 0)\nfloat inputs:texture_rotate = 0\n",
       false},
      {"sa_xf_no_texture", "float2 inputs:texture_scale = (2, 2)\n", false},
      {"sa_xf_scaled", "asset inputs:diffuse_texture = @./t.png@\nfloat2 inputs:texture_scale = (2, 2)\n", true},
      {"sa_xf_rotated", "asset inputs:diffuse_texture = @./t.png@\nfloat inputs:texture_rotate = 30\n", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Translated t(c.name, "OmniPBR.mdl", c.inputs);
    ASSERT_NE(t.material, nullptr) << t.error;
    // The two helper nodes come and go together, so a lone one of either kind fails the case.
    EXPECT_EQ(t.has_node("/__xf"), c.transform);
    EXPECT_EQ(t.has_node("/__st"), c.transform);
  }
}

}  // namespace
}  // namespace brim
