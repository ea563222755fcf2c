// The Principled BSDF map in both socket layouts. The older layout's IOR
// from a constant Specular is checked against the closed form evaluated in
// single precision by numpy (values below).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "blend/shader_surface/shader_surface.h"
#include "../blend_shader/shader_trees.h"

namespace brim_blend {
namespace {

using test::kColor;
using test::kFloat;
using test::kShader;
using test::kVector;
using test::Sock;
using test::Tree;

// Translates single Principled nodes, built with either the older or the current socket list, and
// checks the surface inputs that come out. The socket lists are position-sensitive: tests link and
// modify sockets by index, so the order in each list is part of the test. Results are read from a
// map keyed by input name, where a missing key means that the translation left that input unset.
// Warnings and generated nodes collect in the translator, so each translation gets a fresh one.
TreePath Root() { return TreePath{{0, -1}}; }

// The older layout's sockets (as Blender 3.4 gives them).
std::vector<BlendSocket> Older(float specular, float spec_tint = 0, float transmission = 0) {
  // The tests link Specular as input 5 and Transmission as input 15, so a socket inserted or moved
  // here shifts those numbers.
  return {Sock("Base Color", kColor, {0.8f, 0.1f, 0.1f, 1}), Sock("Subsurface", kFloat, {0}),
          Sock("Subsurface Radius", kVector, {1, 0.2f, 0.1f}), Sock("Subsurface Color", kColor, {0.8f, 0.8f, 0.8f, 1}),
          Sock("Metallic", kFloat, {0}), Sock("Specular", kFloat, {specular}), Sock("Specular Tint", kFloat, {spec_tint}),
          Sock("Roughness", kFloat, {0.5f}), Sock("Anisotropic", kFloat, {0}), Sock("Anisotropic Rotation", kFloat, {0}),
          Sock("Sheen", kFloat, {0}), Sock("Sheen Tint", kFloat, {0.5f}), Sock("Clearcoat", kFloat, {0}),
          Sock("Clearcoat Roughness", kFloat, {0.03f}), Sock("IOR", kFloat, {1.45f}),
          Sock("Transmission", kFloat, {transmission}), Sock("Emission", kColor, {0, 0, 0, 1}),
          Sock("Emission Strength", kFloat, {1}), Sock("Alpha", kFloat, {1}), Sock("Normal", kVector),
          Sock("Clearcoat Normal", kVector)};
}

// The current layout's sockets.
std::vector<BlendSocket> Current(float level, float thin_film = 0) {
  // Positions used below are 5 for Normal, 15 for Coat Weight and 19 for Coat Normal. The two
  // parameters set the specular level and the thin film thickness; the coat is off by default.
  return {Sock("Base Color", kColor, {0.8f, 0.1f, 0.1f, 1}), Sock("Metallic", kFloat, {0}), Sock("Roughness", kFloat, {0.5f}),
          Sock("IOR", kFloat, {1.5f}), Sock("Alpha", kFloat, {1}), Sock("Normal", kVector),
          Sock("Subsurface Weight", kFloat, {0.2f}), Sock("Subsurface Radius", kVector, {1, 0.2f, 0.1f}),
          Sock("Subsurface Scale", kFloat, {0.05f}), Sock("Subsurface Anisotropy", kFloat, {0}),
          Sock("Specular IOR Level", kFloat, {level}), Sock("Specular Tint", kColor, {1, 1, 1, 1}),
          Sock("Anisotropic", kFloat, {0}), Sock("Anisotropic Rotation", kFloat, {0}),
          Sock("Transmission Weight", kFloat, {0}), Sock("Coat Weight", kFloat, {0}), Sock("Coat Roughness", kFloat, {0.03f}),
          Sock("Coat IOR", kFloat, {1.5f}), Sock("Coat Tint", kColor, {1, 1, 1, 1}), Sock("Coat Normal", kVector),
          Sock("Sheen Weight", kFloat, {1}), Sock("Sheen Roughness", kFloat, {0.5f}), Sock("Sheen Tint", kColor, {1, 0, 0, 1}),
          Sock("Emission Color", kColor, {1, 1, 1, 1}), Sock("Emission Strength", kFloat, {0}),
          Sock("Thin Film Thickness", kFloat, {thin_film}), Sock("Thin Film IOR", kFloat, {1.33f})};
}

SurfaceResult Translate(BlendShaderTranslator& tr, int32_t node) { return tr.translate_surface(Root(), node, 0); }

TEST(BlendPrincipled, OlderLayoutIorFromConstantSpecular) {
  // numpy: np.float32 steps of (1 + sqrt(min(0.08 s, 0.999))) / max(1 - sqrt(.), 1e-4)
  const std::pair<float, float> rows[] = {{0.5f, 1.5f}, {1.0f, 1.7887883f}, {12.5f, 3997.8596f}, {0.0f, 1.0f}};
  // For 0.5 the product is 0.04 and its root 0.2, so the IOR is 1.2 / 0.8 = 1.5. For 12.5 the
  // product is 1.0 and is capped at 0.999; without the cap the root would be 1 and only the 1e-4
  // floor would keep the division finite. Specular 0 gives 1 / 1 = 1.
  for (const auto& [specular, ior] : rows) {
    BlendScene s;
    Tree t = test::Add_tree(&s, "m");
    const int32_t p = t.node("ShaderNodeBsdfPrincipled", Older(specular), {Sock("BSDF", kShader)});
    BlendShaderTranslator tr(&s, nullptr);
    const SurfaceResult r = Translate(tr, p);
    ASSERT_TRUE(r.valid);
    EXPECT_EQ(r.model, "principled");
    // The tolerance scales with the value, about 3e-6 at 1.5 but 0.008 near 3998, because
    // single-precision rounding grows with the magnitude.
    EXPECT_NEAR(r.inputs.at("specular_ior").value[0], ior, ior * 2e-6f) << specular;
    EXPECT_TRUE(tr.warnings.empty());
    // The inputs checked for absence belong to features that are off here: transmission, clearcoat
    // and subsurface are 0 and no normal is linked.
    EXPECT_EQ(r.inputs.count("specular_weight"), 0u);
    EXPECT_EQ(r.inputs.count("transmission_color"), 0u);
    EXPECT_EQ(r.inputs.count("fuzz_color"), 0u);  // a float Sheen Tint is not mapped
    EXPECT_EQ(r.inputs.count("coat_roughness"), 0u);
    EXPECT_EQ(r.inputs.count("subsurface_color"), 0u);
    EXPECT_EQ(r.inputs.count("geometry_normal"), 0u);
    EXPECT_EQ(r.inputs.count("_aniso_rotation"), 1u);
    // Constant sockets are evaluated directly, so no graph nodes are generated.
    EXPECT_TRUE(tr.nodes.empty());
  }
}

TEST(BlendPrincipled, OlderLayoutWarningsAndTexturedTransmission) {
  BlendScene s;
  Tree t = test::Add_tree(&s, "m");
  // The tint of 0.3 is what triggers the tint warning; the test above leaves it at 0 and expects
  // no warnings.
  const int32_t p = t.node("ShaderNodeBsdfPrincipled", Older(0.5f, 0.3f), {Sock("BSDF", kShader)});
  const int32_t tc = t.texcoord();
  const int32_t sep = t.separate_xyz();
  // The UV coordinate is split so that Specular and Transmission each get a varying value and
  // neither can be treated as a constant.
  t.link(tc, Tree::kUV, sep, 0);
  t.link(sep, 0, p, 5);   // Specular
  t.link(sep, 1, p, 15);  // Transmission
  BlendShaderTranslator tr(&s, nullptr);
  const SurfaceResult r = Translate(tr, p);
  EXPECT_NE(tr.warnings.find("pre-4.0 Specular input is textured: kept at the default IOR\n"), std::string::npos);
  EXPECT_NE(tr.warnings.find("pre-4.0 Specular Tint (float) not mapped\n"), std::string::npos);
  // Both notes are warnings only and do not count as unsupported nodes.
  EXPECT_EQ(tr.unsupported_count, 0);
  // Textured transmission: the base colour is the transmission colour even
  // where the weight is 0, and the IOR comes from the IOR socket.
  ASSERT_EQ(r.inputs.count("transmission_color"), 1u);
  EXPECT_FLOAT_EQ(r.inputs.at("transmission_color").value[0], 0.8f);
  // The socket holds 1.45, while the closed form on the Specular default of 0.5 would give 1.5, so
  // this value shows which source was used.
  EXPECT_FLOAT_EQ(r.inputs.at("specular_ior").value[0], 1.45f);
  EXPECT_FALSE(r.inputs.at("transmission_weight").is_constant);
}

TEST(BlendPrincipled, CurrentLayout) {
  BlendScene s;
  Tree t = test::Add_tree(&s, "m");
  const int32_t p = t.node("ShaderNodeBsdfPrincipled", Current(0.5f, 500), {Sock("BSDF", kShader)});
  BlendShaderTranslator tr(&s, nullptr);
  const SurfaceResult r = Translate(tr, p);
  ASSERT_TRUE(r.valid);
  // The weight is twice the level: 0.5 gives 1.0 here, and 0.25 gives 0.5 in the second scene.
  EXPECT_FLOAT_EQ(r.inputs.at("specular_weight").value[0], 1.0f);
  EXPECT_TRUE(r.inputs.at("specular_weight").is_constant);
  EXPECT_FLOAT_EQ(r.inputs.at("specular_ior").value[0], 1.5f);
  EXPECT_EQ(r.inputs.at("specular_color").type, 3);
  // The thickness is divided by 1000, from nanometres to micrometres, so 500 becomes 0.5. A
  // nonzero thickness also switches the film weight to 1.
  EXPECT_FLOAT_EQ(r.inputs.at("thin_film_thickness").value[0], 0.5f);
  EXPECT_FLOAT_EQ(r.inputs.at("thin_film_weight").value[0], 1.0f);
  EXPECT_FLOAT_EQ(r.inputs.at("thin_film_ior").value[0], 1.33f);
  // Subsurface without a colour socket takes the base colour.
  EXPECT_FLOAT_EQ(r.inputs.at("subsurface_color").value[1], 0.1f);
  // The radius is multiplied by the scale: 1 * 0.05 = 0.05 in the first channel.
  EXPECT_FLOAT_EQ(r.inputs.at("subsurface_radius").value[0], 0.05f);
  EXPECT_EQ(r.inputs.count("subsurface_scatter_anisotropy"), 1u);
  // Coat weight 0 leaves only the weight; a colour Sheen Tint is mapped.
  EXPECT_EQ(r.inputs.count("coat_roughness"), 0u);
  EXPECT_EQ(r.inputs.count("coat_ior"), 0u);
  EXPECT_FLOAT_EQ(r.inputs.at("fuzz_color").value[0], 1.0f);
  EXPECT_FLOAT_EQ(r.inputs.at("fuzz_roughness").value[0], 0.5f);
  // Emission strength is kept in its own field of the result, not in the input map.
  EXPECT_EQ(r.emission_strength.value[0], 0.0f);
  EXPECT_EQ(r.inputs.count("geometry_normal"), 0u);
  EXPECT_TRUE(tr.warnings.empty());
  EXPECT_TRUE(tr.nodes.empty());

  // The second scene reverses the conditions of the first: coat on, film off, both normals linked.
  BlendScene s2;
  Tree t2 = test::Add_tree(&s2, "m");
  const int32_t p2 = t2.node("ShaderNodeBsdfPrincipled", Current(0.25f, 0), {Sock("BSDF", kShader)});
  // With a weight of 1 the coat IOR and colour must appear, which the first scene left out.
  t2[p2].inputs[15].default_value[0] = 1;  // Coat Weight
  const int32_t tc = t2.texcoord();
  // The same varying output feeds both normals, so each must arrive as a non-constant input under
  // its own key.
  t2.link(tc, 1, p2, 5);    // Normal
  t2.link(tc, 1, p2, 19);   // Coat Normal
  BlendShaderTranslator tr2(&s2, nullptr);
  const SurfaceResult r2 = Translate(tr2, p2);
  EXPECT_FLOAT_EQ(r2.inputs.at("specular_weight").value[0], 0.5f);
  // Zero thickness means no film, so the weight is left out rather than written as 0.
  EXPECT_EQ(r2.inputs.count("thin_film_weight"), 0u);
  EXPECT_FLOAT_EQ(r2.inputs.at("coat_ior").value[0], 1.5f);
  EXPECT_EQ(r2.inputs.count("coat_color"), 1u);
  EXPECT_FALSE(r2.inputs.at("geometry_normal").is_constant);
  EXPECT_FALSE(r2.inputs.at("geometry_coat_normal").is_constant);
}

}  // namespace
}  // namespace brim_blend
