// glTF materials: two nodes sharing a mesh under two materials with every
// material extension, PNGs embedded and by uri, a TGA by uri, a missing
// file dropped, a texture transform; the key order of "extensionsUsed",
// alpha modes, emissive [1,1,1], thin-walled transmission, dispersion and
// iridescence bounds through nlohmann-json; tinygltf and the validator
// read the files.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <iostream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "io/export/gltf/gltf.h"
#include "tinygltf_loader.h"
#include "writers_test_support.h"

using namespace brim;
using export_test::Scratch;
using json = nlohmann::json;
using writers_test::Mesh_of;
using writers_test::Node_of;
using writers_test::Scene;

namespace {

const unsigned char kPng[70] = {137, 80,  78,  71, 13, 10,  26,  10,  0,   0,   0,   13,  73,  72,  68,  82,  0,  0,
                                0,   1,   0,   0,  0,  1,   8,   6,   0,   0,   0,   31,  21,  196, 137, 0,   0,  0,
                                13,  73,  68,  65, 84, 120, 218, 99,  100, 248, 207, 80,  15,  0,   3,   134, 1,  128,
                                90,  52,  125, 107, 0, 0,   0,   0,   73,  69,  78,  68,  174, 66,  96,  130};

// Marks the slot as both set and textured but leaves its value alone, so a slot that needs a value
// and a texture takes a Set call too. The path pointer is stored, not the text: the string behind
// it must outlive the params and stay unchanged.
void Bind(MaterialParams* p, uint32_t slot, const char* path) {
  // The shift is done in 64 bits because slots above 31 are used below (32 to 39), where shifting
  // a plain int would overflow.
  p->set_mask |= uint64_t{1} << slot;
  p->texture_mask |= uint64_t{1} << slot;
  MaterialSlot& s = p->slots[slot];
  s.texture_path = const_cast<char*>(path);
  s.texture_scale[0] = s.texture_scale[1] = 1;
  s.texture_strength = 1;
}

// Writes three components on each call, so those not passed become 0. texture_mask is untouched,
// which lets Set and Bind be combined on one slot.
void Set(MaterialParams* p, uint32_t slot, float a, float b = 0, float c = 0) {
  p->set_mask |= uint64_t{1} << slot;
  p->slots[slot].value[0] = a, p->slots[slot].value[1] = b, p->slots[slot].value[2] = c;
}

// A plain opaque material. An alpha_cutoff of -1 keeps it out of cutout mode: with opacity 1 the
// test expects no "alphaMode", and lowering opacity to 0.5 gives "BLEND".
ObjectsIOSceneMaterial Material(const char* name) {
  ObjectsIOSceneMaterial m{};
  m.name = name;
  m.base_color[0] = m.base_color[1] = m.base_color[2] = 0.5f;
  m.roughness = 0.5f;
  m.normal_scale = 1;
  m.opacity = 1;
  m.alpha_cutoff = -1;
  m.emissive_strength = 1;
  return m;
}

// Holds everything the scene points into. The materials in sc refer to a and b, and the slots of a
// refer to the characters of png, so a Fixture has to stay where Build filled it; a copy would
// still point into the first one.
struct Fixture {
  std::string png, uri_png, tga, missing;
  MaterialParams a{}, b{};
  Scene sc;
};

void Build(Fixture* f) {
  // The name "x" serves just to find the scratch folder. The textures go in "tex" below it, beside
  // the documents, which is why the expected uris start with "tex/".
  const std::filesystem::path dir = Scratch("x").parent_path();
  f->png = (dir / "tex" / "base color.png").string();
  f->uri_png = (dir / "tex" / "my tex%.png").string();
  f->tga = (dir / "tex" / "bump.tga").string();
  // This path is never written to disk; material a uses it as its normal map.
  f->missing = (dir / "tex" / "gone.png").string();
  std::filesystem::create_directories(dir / "tex");
  const std::string png(reinterpret_cast<const char*>(kPng), sizeof(kPng));
  export_test::Write_file(f->png, png);
  export_test::Write_file(f->uri_png, png);
  // The explicit length of 21 keeps the zero bytes. Built from the literal alone, the string would
  // stop at the first byte and the file would be empty.
  export_test::Write_file(f->tga, std::string("\0\0\2\0\0\0\0\0\0\0\0\0\1\0\1\0\x18\0\xff\xff\xff", 21));
  ObjectsIOSceneMesh tri = Mesh_of({0, 0, 0, 1, 0, 0, 0, 1, 0}, {{0, 1, 2}});
  tri.uv_u = {0, 1, 0};
  tri.uv_v = {0, 0, 1};
  // Uvs and bounds are filled in before the push_back below, which copies the mesh into the scene.
  ObjectsIO_scene_mesh_update_bounds(&tri);
  f->sc.s.meshes.push_back(tri);
  f->sc.s.nodes.push_back(Node_of(0));
  f->sc.s.nodes.back().material = 0;
  f->sc.s.nodes.push_back(Node_of(0, 2, 0, 0));
  f->sc.s.nodes.back().material = 1;
  // Material a: base texture scaled by 2, a black emission with a texture,
  // thin-walled transmission with dispersion, clearcoat, sheen, specular,
  // iridescence with a thickness texture, anisotropy, ior; strength 2.
  ObjectsIOSceneMaterial a = Material("a");
  a.base_color_texture = f->png;
  a.emissive_texture = f->uri_png;
  a.emissive_strength = 2;
  a.normal_texture = f->missing;
  Bind(&f->a, 1, f->png.c_str());
  f->a.slots[1].texture_scale[0] = f->a.slots[1].texture_scale[1] = 2;
  Set(&f->a, 9, 0.5f);
  Set(&f->a, 36, 1);
  Set(&f->a, 14, 1);
  Set(&f->a, 15, 40);
  Set(&f->a, 8, 1.5f);
  Set(&f->a, 21, 0.25f);
  Set(&f->a, 23, 0.1f);
  Set(&f->a, 27, 0.5f);
  Set(&f->a, 28, 1, 0.5f, 0);
  Set(&f->a, 4, 0.8f);
  Set(&f->a, 32, 1);
  Set(&f->a, 33, 0.4f);
  // The same file as the base colour, so the writer meets one path twice and can share the
  // texture.
  Bind(&f->a, 33, f->png.c_str());
  f->a.slots[33].value[0] = 0.4f;
  f->a.slots[33].texture_strength = 0.5f;
  f->a.slots[33].texture_bias = 0.25f;
  Set(&f->a, 34, 1.3f);
  Set(&f->a, 7, 0.5f);
  Set(&f->a, 39, 0.25f);
  a.params = &f->a;
  // Material b: a TGA normal map, transmission with volume, blend.
  ObjectsIOSceneMaterial b = Material("b");
  b.normal_texture = f->tga;
  b.opacity = 0.5f;
  Set(&f->b, 9, 1);
  Set(&f->b, 11, 2);
  Set(&f->b, 10, 0.5f, 1, 1);
  b.params = &f->b;
  // The order matters: the nodes above refer to these materials as 0 and 1.
  f->sc.s.materials = {a, b};
}

json Parse_gltf(const std::string& path) { return json::parse(export_test::Read_file(path)); }

}  // namespace

TEST(gltf_materials, EveryExtensionAndImages) {
  Fixture f;
  Build(&f);
  const std::string path = Scratch("mat.gltf").string();
  // The third argument chooses GLB (1) or a .gltf document (0); the last embeds PNGs (1) or refers
  // to them by uri (0).
  ASSERT_EQ(ObjectsIO_write_gltf(&f.sc.s, path.c_str(), 0, 1), 1);
  const json d = Parse_gltf(path);
  // Comparing arrays checks the order as well as the names. The volume entry comes from material b
  // alone, since material a is checked below to have none.
  EXPECT_EQ(d["extensionsUsed"],
            json::array({"KHR_materials_emissive_strength", "KHR_materials_transmission", "KHR_materials_dispersion",
                         "KHR_materials_ior", "KHR_materials_clearcoat", "KHR_materials_sheen",
                         "KHR_materials_specular", "KHR_materials_iridescence", "KHR_materials_anisotropy",
                         "KHR_materials_volume", "KHR_texture_transform"}));
  const json& a = d["materials"][0];
  const json& ext = a["extensions"];
  // Absent keys are tested with contains(), because operator[] on a const json needs the key to
  // exist.
  EXPECT_FALSE(ext.contains("KHR_materials_volume")) << "thin-walled";
  EXPECT_NEAR(ext["KHR_materials_dispersion"]["dispersion"].get<double>(), 0.5, 1e-7);
  // glTF gives this thickness in nanometres, so the slot's 0.4 counts as 400. The texture's bias
  // and strength set the bounds: 0.25 x 400 = 100 and (0.25 + 0.5) x 400 = 300.
  EXPECT_NEAR(ext["KHR_materials_iridescence"]["iridescenceThicknessMinimum"].get<double>(), 100, 1e-4);
  EXPECT_NEAR(ext["KHR_materials_iridescence"]["iridescenceThicknessMaximum"].get<double>(), 300, 1e-4);
  // Index 0 is the base colour's texture, reused because both slots name the same file.
  EXPECT_EQ(ext["KHR_materials_iridescence"]["iridescenceThicknessTexture"]["index"], 0);
  EXPECT_EQ(ext["KHR_materials_emissive_strength"]["emissiveStrength"], 2);
  // glTF multiplies the emissive texture by this factor, so writing the material's black would
  // blank the texture. The strength of 2 goes to the extension, as the core factor stops at 1.
  EXPECT_EQ(a["emissiveFactor"], json::array({1, 1, 1}));
  EXPECT_EQ(a["pbrMetallicRoughness"]["baseColorTexture"]["extensions"]["KHR_texture_transform"]["scale"],
            json::array({2, 2}));
  EXPECT_FALSE(a.contains("normalTexture")) << "a missing file is dropped";
  EXPECT_FALSE(a.contains("alphaMode"));
  const json& b = d["materials"][1];
  EXPECT_EQ(b["alphaMode"], "BLEND");
  EXPECT_EQ(b["extensions"]["KHR_materials_volume"]["thicknessFactor"], 1);
  EXPECT_EQ(b["extensions"]["KHR_materials_volume"]["attenuationDistance"], 2);
  // Base colour divided by the transmission colour, at most 1.
  EXPECT_EQ(b["pbrMetallicRoughness"]["baseColorFactor"], json::array({1, 0.5, 0.5, 0.5}));
  // Images: the base PNG embedded, the emissive PNG embedded, the TGA by a
  // percent-encoded relative uri; one sampler.
  const json& images = d["images"];
  // Three images for four texture uses: the base colour file serves twice and the missing file
  // adds none. The size is asserted because the lines below index the array.
  ASSERT_EQ(images.size(), 3u);
  EXPECT_EQ(images[0]["mimeType"], "image/png");
  EXPECT_EQ(images[0]["name"], "base color");
  // The TGA stays a uri although embedding is on: core glTF images can be embedded as PNG or JPEG
  // only.
  EXPECT_EQ(images[2]["uri"], "tex/bump.tga");
  EXPECT_EQ(d["samplers"].size(), 1u);
  // Set 0 is the default for "texCoord", so the key is left out everywhere. The search is
  // case-sensitive and does not hit the "TEXCOORD_0" attribute.
  EXPECT_FALSE(d.dump().find("texCoord") != std::string::npos);
  // By reference: the spaced and '%' names are encoded, and tinygltf, which
  // decodes uris, finds the files.
  const std::string ref = Scratch("ref.gltf").string();
  ASSERT_EQ(ObjectsIO_write_gltf(&f.sc.s, ref.c_str(), 0, 0), 1);
  const json r = Parse_gltf(ref);
  EXPECT_EQ(r["images"][0]["uri"], "tex/base%20color.png");
  EXPECT_EQ(r["images"][1]["uri"], "tex/my%20tex%25.png");
  tinygltf::TinyGLTF loader;
  writers_test::Set_up_loader(&loader);
  tinygltf::Model model;
  std::string err, warn;
  EXPECT_TRUE(loader.LoadASCIIFromFile(&model, &err, &warn, path)) << err;
  tinygltf::Model by_ref;
  EXPECT_TRUE(loader.LoadASCIIFromFile(&by_ref, &err, &warn, ref)) << err;
  ASSERT_EQ(by_ref.images.size(), 3u);
  // Image 1 is the file with a space and a '%' in its name, the harder of the two uris to decode.
  EXPECT_EQ(by_ref.images[1].width, 1);
#if defined(BRIM_NODE_PROGRAM)
  const std::string module = std::string(BRIM_GLTF_VALIDATOR_MODULES) + "/gltf-validator";
  // The validator is optional: without the module this part is passed over and the checks above
  // still count.
  if (std::filesystem::exists(module)) {
    const std::string glb = Scratch("mat.glb").string();
    ASSERT_EQ(ObjectsIO_write_gltf(&f.sc.s, glb.c_str(), 1, 1), 1);
    // Stderr is merged into the output, so a message from node or the shell becomes a line that
    // the loop below inspects. The quotes keep each path a single argument.
    const std::string out = export_test::Run("NODE_PATH='" + std::string(BRIM_GLTF_VALIDATOR_MODULES) + "' " +
                                             BRIM_NODE_PROGRAM + " " + BRIM_WRITERS_SCRIPTS + "/gltf_validate.js '" +
                                             path + "' '" + ref + "' '" + glb + "' 2>&1");
    std::istringstream lines(out);
    for (std::string line; std::getline(lines, line);) {
      // Lines indented by two spaces are details and are passed over. Each other line has to begin
      // with "0 ", so a non-zero count or a stray message fails and prints the whole output.
      if (line.rfind("  ", 0) != 0) {
        EXPECT_EQ(line.substr(0, 2), "0 ") << out;
      }
    }
    std::cout << out;
  }
#endif
}
