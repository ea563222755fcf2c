// Material prims: the Wood and OpenPBR examples against committed usda
// checked by hand, a table of preview-surface and MaterialX rows, the
// MaterialX node definitions against the libraries of the test data, and
// the written files read back by tinyusdz and by our usda reader.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <functional>

#include "../../usda/usda_fixture.h"
#include "prims_fixture.h"
#include "usd/writer/layer_dump.h"

namespace brim_usdw {
namespace {

// The lines of the Materials scope in a written usda text.
std::string MaterialsBlock(const std::string& text) {
  const size_t start = text.find("    def Scope \"Materials\"");
  if (start == std::string::npos) return "<no Materials scope>";
  // The closing brace is searched at the scope's own indent of four spaces; braces of nested prims
  // are indented further. The searched text is 7 characters long, so end + 7 keeps the brace and
  // its newline. Without a match the rest of the text is returned.
  const size_t end = text.find("\n    }\n", start);
  return text.substr(start, end == std::string::npos ? std::string::npos : end + 7 - start);
}

// Files of a scene: a scratch folder with textures under tex/ and the
// layer under out/.
struct TextureFolder {
  std::string dir;
  explicit TextureFolder(const std::string& name) : dir(PrimsFolder(name)) {
    std::filesystem::create_directories(dir + "/tex");
    std::filesystem::create_directories(dir + "/out");
    // The files hold the text "png" and are no real images: the tests need them to exist, not to
    // decode. "missing.png" is left out, because a row below relies on its absence.
    for (const char* f : {"wood.png", "wood_n.png", "orm.png", "mask.png", "disp.png", "rough.png"})
      WriteFile(dir + "/tex/" + f, "png");
  }
  // Returns a new string, so callers keep it in a variable before they hand its c_str() to a
  // description.
  std::string tex(const char* f) const { return dir + "/tex/" + f; }
  std::string out() const { return dir + "/out/scene.usda"; }
};

// One triangle bound to `material`.
void AddBoundMesh(BrimUsdWriter* w, uint32_t material, const char* name = "Geom") {
  // The arrays are static because the writer borrows them until it ends, long after this function
  // has returned.
  static const float points[9] = {0, 0, 0, 1, 0, 0, 0, 1, 0};
  static const int32_t counts[1] = {3};
  static const int32_t indices[3] = {0, 1, 2};
  BrimUsdMeshDesc d;
  BrimUsdWriter_mesh_desc_init(&d);
  d.points.data = points;
  d.points.count = 3;
  d.face_vertex_counts = counts;
  d.face_vertex_count_count = 1;
  d.face_vertex_indices = indices;
  d.face_vertex_index_count = 3;
  d.material = material;
  BrimUsdWriter_add_mesh(w, 0, name, &d, nullptr);
}

std::string WriteScene(BrimUsdWriterOptions o, const std::string& path,
                       const std::function<void(BrimUsdWriter*)>& add) {
  BrimUsdWriter* w = BrimUsdWriter_begin(path.c_str(), &o);
  // Whatever the callback leaves borrowed must live past the end call below. Geometry arrays are
  // therefore static or declared outside the callback, while the parameter blocks and descriptions
  // of materials may be locals of it.
  add(w);
  // A failed write is reported here, and the empty text returned makes the caller's own checks
  // fail too, without ending the test at once.
  if (BrimUsdWriter_end(w, nullptr) != 1) {
    ADD_FAILURE() << BrimUsdWriter_last_error();
    return "";
  }
  return ReadFile(path);
}

// A parameter block with no slot marked as set. Zero initialization alone would give a UV scale
// and a strength of 0, so the loop sets both to 1, and channel to -1 for "no channel chosen".
BrimUsdMaterialParams Params() {
  BrimUsdMaterialParams p{};
  p.alpha_cutoff = 0.5f;
  for (BrimUsdMaterialSlotDesc& s : p.slots) {
    s.channel = -1;
    s.scale[0] = s.scale[1] = 1;
    s.strength = 1;
  }
  return p;
}

// Fills one slot and marks it as set. Channel, UV set, scale, offset and rotation are left alone,
// so a test changes them on p.slots afterwards. A second call for the same slot replaces its value
// and texture, and a call without a texture clears the earlier one.
void SetSlot(BrimUsdMaterialParams* p, int slot, float x, float y = 0, float z = 0, const char* texture = nullptr,
             int32_t kind = 0) {
  // The one is 64 bits wide because slots above 31 are in use, such as 37 and 40; shifting a plain
  // int that far is undefined.
  p->set_mask |= uint64_t{1} << slot;
  p->slots[slot].value[0] = x;
  p->slots[slot].value[1] = y;
  p->slots[slot].value[2] = z;
  p->slots[slot].texture = texture;
  p->slots[slot].texture_kind = kind;
}

// Compares the whole text, so a change in indentation or in the order of properties counts as a
// difference. The path in the message tells which file to look at.
void ExpectGolden(const std::string& got, const char* golden) {
  const std::string path = std::string(BRIM_USDW_PRIMS_DIR) + "/golden/" + golden;
  EXPECT_EQ(got, ReadFile(path)) << "golden " << path;
}

TEST(UsdwMaterials, WoodExampleMatchesItsGolden) {
  TextureFolder t("wood");
  BrimUsdWriterOptions o = PrimsOptions();
  // For this target the writer's own choice of networks is the preview surface without MaterialX,
  // as the network table below also expects.
  o.target = BrimUsdWriter_target_from_name("maya");
  // Both paths are held in strings that outlive the callback, since the description stores bare
  // pointers.
  const std::string base = t.tex("wood.png"), normal = t.tex("wood_n.png");
  const std::string text = WriteScene(o, t.out(), [&](BrimUsdWriter* w) {
    BrimUsdMaterialDesc m;
    BrimUsdWriter_material_desc_init(&m);
    m.name = "Wood";
    m.base_color_texture = base.c_str();
    m.normal_texture = normal.c_str();
    AddBoundMesh(w, BrimUsdWriter_add_material(w, &m));
  });
  ExpectGolden(MaterialsBlock(text), "wood.usda");
}

TEST(UsdwMaterials, OpenPbrExampleMatchesItsGolden) {
  TextureFolder t("openpbr");
  BrimUsdWriterOptions o = PrimsOptions();
  // The value 3 asks for the OpenPBR surface next to the preview surface; version 0 is left in
  // place, which does not force the 1.38 nodes.
  o.material_networks = 3;
  const std::string base = t.tex("wood.png");
  const std::string text = WriteScene(o, t.out(), [&](BrimUsdWriter* w) {
    BrimUsdMaterialParams p = Params();
    SetSlot(&p, 1, 1, 1, 1, base.c_str(), 1);
    // Slot 9 is the transmission weight, which the preview surface cannot express, so this value
    // shows up in the MaterialX part.
    SetSlot(&p, 9, 0.5f);
    BrimUsdMaterialDesc m;
    BrimUsdWriter_material_desc_init(&m);
    m.name = "Glass";
    m.params = &p;
    AddBoundMesh(w, BrimUsdWriter_add_material(w, &m));
  });
  ExpectGolden(MaterialsBlock(text), "openpbr.usda");
}

// One material lowered into a layer of the test's own.
struct Lowered {
  // Owned by this struct and freed in its destructor. The unique_ptr member next to it rules out
  // copying, so the free cannot run twice.
  BrimUsdWriter* w;
  std::unique_ptr<LoweredLayer> r;
  std::string m;  // the Material prim's path
  Lowered(BrimUsdWriterOptions o, const BrimUsdMaterialDesc& desc, const std::string& directory = "/out") {
    w = BrimUsdWriter_begin((directory + "/scene.usda").c_str(), &o);
    AddBoundMesh(w, BrimUsdWriter_add_material(w, &desc));
    r = std::make_unique<LoweredLayer>(w, directory);
    // A description without a name is expected under the name "Material".
    m = "/Root/Materials/" + std::string(desc.name ? desc.name : "Material");
  }
  ~Lowered() { BrimUsdWriter_free(w); }
  std::string props(const std::string& child) const { return r->properties(m + "/" + child); }
  const Property* prop(const std::string& child, const char* name) const { return r->property(m + "/" + child, name); }
  std::string connection(const std::string& child, const char* name) const {
    const Property* p = prop(child, name);
    return p && !p->connections.empty() ? p->connections[0] : "<none>";
  }
};

BrimUsdMaterialDesc Desc(const char* name) {
  BrimUsdMaterialDesc m;
  BrimUsdWriter_material_desc_init(&m);
  m.name = name;
  return m;
}

TEST(UsdwMaterials, PreviewRows) {
  TextureFolder t("preview");
  const std::string orm = t.tex("orm.png"), wood = t.tex("wood.png"), missing = t.tex("missing.png");
  const std::string dir = t.dir + "/out";
  const BrimUsdWriterOptions o = PrimsOptions();
  {
    SCOPED_TRACE("defaults");
    // Without textures the network is a single surface node: no readers and no coordinate node.
    Lowered l(o, Desc("Plain"), dir);
    EXPECT_EQ(l.r->children(l.m), "PreviewSurface");
    EXPECT_EQ(l.props("PreviewSurface"),
              "info:id inputs:diffuseColor inputs:metallic inputs:roughness inputs:useSpecularWorkflow outputs:surface");
    const Property* d = l.prop("PreviewSurface", "inputs:diffuseColor");
    EXPECT_EQ(d->type_name, std::string("color3f"));
    EXPECT_FLOAT_EQ(static_cast<float>(d->value.numbers[1]), 0.8f);
    EXPECT_FLOAT_EQ(static_cast<float>(l.prop("PreviewSurface", "inputs:roughness")->value.numbers[0]), 0.5f);
    // UsdPreviewSurface declares useSpecularWorkflow as an int, so a bool here would be the wrong
    // type even with the same value.
    EXPECT_EQ(l.prop("PreviewSurface", "inputs:useSpecularWorkflow")->value.kind, ValueKind::Int);
    EXPECT_EQ(l.r->properties(l.m), "outputs:surface");
    EXPECT_EQ(l.r->property(l.m, "outputs:surface")->connections.at(0), l.m + "/PreviewSurface.outputs:surface");
  }
  {
    SCOPED_TRACE("opacity without cutoff");
    BrimUsdMaterialDesc m = Desc("Half");
    // Opacity below 1 is written by itself. A threshold would turn blending into a cutout, so it
    // must be absent.
    m.opacity = 0.5f;
    Lowered l(o, m, dir);
    EXPECT_FLOAT_EQ(static_cast<float>(l.prop("PreviewSurface", "inputs:opacity")->value.numbers[0]), 0.5f);
    EXPECT_EQ(l.prop("PreviewSurface", "inputs:opacityThreshold"), nullptr);
  }
  {
    SCOPED_TRACE("cutoff with opacity 1");
    BrimUsdMaterialDesc m = Desc("Cut");
    // The cutoff brings both inputs along: the defaults row shows that opacity 1 is normally left
    // out, but the threshold needs an opacity to compare with.
    m.alpha_cutoff = 0.3f;
    Lowered l(o, m, dir);
    EXPECT_FLOAT_EQ(static_cast<float>(l.prop("PreviewSurface", "inputs:opacity")->value.numbers[0]), 1.0f);
    EXPECT_FLOAT_EQ(static_cast<float>(l.prop("PreviewSurface", "inputs:opacityThreshold")->value.numbers[0]), 0.3f);
  }
  {
    SCOPED_TRACE("one metallic-roughness reader");
    BrimUsdMaterialDesc m = Desc("Orm");
    // Both slots name the same file, so one reader serves them, named after the first. Metallic is
    // read from blue and roughness from green, and the reader declares just those two outputs.
    m.metallic_texture = orm.c_str();
    m.roughness_texture = orm.c_str();
    Lowered l(o, m, dir);
    EXPECT_EQ(l.r->children(l.m), "PreviewSurface TexCoordReader MetallicTex");
    EXPECT_EQ(l.connection("PreviewSurface", "inputs:metallic"), l.m + "/MetallicTex.outputs:b");
    EXPECT_EQ(l.connection("PreviewSurface", "inputs:roughness"), l.m + "/MetallicTex.outputs:g");
    EXPECT_EQ(l.props("MetallicTex"),
              "info:id inputs:file inputs:st inputs:sourceColorSpace inputs:wrapS inputs:wrapT outputs:b outputs:g");
    // Metallic and roughness are data rather than colour, so the reader must not apply the sRGB
    // curve; the base colour reader in the next row does.
    EXPECT_EQ(l.prop("MetallicTex", "inputs:sourceColorSpace")->value.text, "raw");
    EXPECT_EQ(l.prop("MetallicTex", "inputs:file")->value.text, "../tex/orm.png");
  }
  {
    SCOPED_TRACE("alpha from the base colour reader");
    BrimUsdMaterialDesc m = Desc("Leaf");
    m.base_color_texture = wood.c_str();
    // Alpha comes from the reader that already exists for the base colour, as one more output, so
    // no second reader of the file appears.
    m.opacity_from_base_alpha = 1;
    Lowered l(o, m, dir);
    EXPECT_EQ(l.r->children(l.m), "PreviewSurface TexCoordReader BaseColorTex");
    EXPECT_EQ(l.connection("PreviewSurface", "inputs:opacity"), l.m + "/BaseColorTex.outputs:a");
    EXPECT_EQ(l.prop("BaseColorTex", "inputs:sourceColorSpace")->value.text, "sRGB");
    EXPECT_EQ(l.props("BaseColorTex"), "info:id inputs:file inputs:st inputs:sourceColorSpace inputs:wrapS "
                                       "inputs:wrapT outputs:rgb outputs:a");
  }
  {
    SCOPED_TRACE("a missing file falls back to values");
    BrimUsdMaterialDesc m = Desc("Gone");
    m.base_color_texture = missing.c_str();
    m.normal_texture = missing.c_str();
    Lowered l(o, m, dir);
    EXPECT_EQ(l.r->children(l.m), "PreviewSurface");
    // The colour falls back to 1 and not to the 0.8 of the defaults row. A normal has no such
    // value, so its input disappears.
    EXPECT_EQ(l.prop("PreviewSurface", "inputs:diffuseColor")->value.numbers[0], 1.0);
    EXPECT_EQ(l.prop("PreviewSurface", "inputs:normal"), nullptr);
  }
  {
    SCOPED_TRACE("emission from a parameter block is in nits");
    BrimUsdMaterialParams p = Params();
    // Slot 30 is the luminance and slot 31 the colour. The preview surface takes the product
    // divided by 1000: 2000 * 1 / 1000 = 2 for red and 2000 * 0.5 / 1000 = 1 for green.
    SetSlot(&p, 30, 2000);
    SetSlot(&p, 31, 1, 0.5f, 0);
    BrimUsdMaterialDesc m = Desc("Lamp");
    m.params = &p;
    Lowered l(o, m, dir);
    const Property* e = l.prop("PreviewSurface", "inputs:emissiveColor");
    ASSERT_NE(e, nullptr);
    EXPECT_FLOAT_EQ(static_cast<float>(e->value.numbers[0]), 2.0f);
    EXPECT_FLOAT_EQ(static_cast<float>(e->value.numbers[1]), 1.0f);
  }
  {
    SCOPED_TRACE("uv set 2 and two UV transforms");
    BrimUsdMaterialParams p = Params();
    // The three slots read one file but differ in UV set or UV transform, so each needs its own
    // reader. Sharing a reader takes equal coordinates as well as an equal path.
    SetSlot(&p, 1, 1, 1, 1, wood.c_str(), 1);
    p.slots[1].uv_set = 2;
    SetSlot(&p, 2, 1, 0, 0, wood.c_str(), 2);
    p.slots[2].channel = 2;
    // A scale without rotation gives a transform node without a rotation input; slot 6 below has a
    // rotation of 30 and so gets one.
    p.slots[2].scale[0] = 2;
    SetSlot(&p, 6, 1, 0, 0, wood.c_str(), 2);
    p.slots[6].channel = 1;
    p.slots[6].offset[1] = 0.25f;
    p.slots[6].rotation = 30;
    BrimUsdMaterialDesc m = Desc("Tiles");
    m.params = &p;
    Lowered l(o, m, dir);
    EXPECT_EQ(l.r->children(l.m),
              "PreviewSurface TexCoordReader2 TexCoordReader UvTransform0 UvTransform1 BaseColorTex MetallicTex "
              "RoughnessTex");
    EXPECT_EQ(l.prop("TexCoordReader2", "inputs:varname")->value.text, "st2");
    EXPECT_EQ(l.connection("BaseColorTex", "inputs:st"), l.m + "/TexCoordReader2.outputs:result");
    EXPECT_EQ(l.connection("MetallicTex", "inputs:st"), l.m + "/UvTransform0.outputs:result");
    EXPECT_EQ(l.props("UvTransform0"), "info:id inputs:in inputs:scale inputs:translation outputs:result");
    EXPECT_EQ(l.props("UvTransform1"), "info:id inputs:in inputs:scale inputs:rotation inputs:translation outputs:result");
    EXPECT_EQ(l.prop("UvTransform1", "inputs:rotation")->value.numbers[0], 30.0);
  }
  {
    SCOPED_TRACE("normal, occlusion and displacement readers");
    BrimUsdMaterialParams p = Params();
    // Slot 37 is the normal, 41 the occlusion and 40 the displacement. The last two share orm.png
    // with the same coordinates but read different channels, so they can use one reader.
    SetSlot(&p, 37, 0.5f, 0, 0, wood.c_str(), 3);
    SetSlot(&p, 41, 0.5f, 0, 0, orm.c_str(), 2);
    p.slots[41].channel = 0;
    SetSlot(&p, 40, 2, 0.5f, 0, orm.c_str(), 2);
    p.slots[40].channel = 2;
    BrimUsdMaterialDesc m = Desc("Rock");
    m.params = &p;
    Lowered l(o, m, dir);
    EXPECT_EQ(l.connection("PreviewSurface", "inputs:normal"), l.m + "/NormalTex.outputs:rgb");
    EXPECT_EQ(l.prop("PreviewSurface", "inputs:normal")->type_name, std::string("normal3f"));
    EXPECT_EQ(l.connection("PreviewSurface", "inputs:occlusion"), l.m + "/OcclusionTex.outputs:r");
    // One reader of orm.png: occlusion in r (scale 0.5, bias 0.5), the
    // displacement in b (scale 2, bias (0 - 0.5) x 2).
    EXPECT_EQ(l.connection("PreviewSurface", "inputs:displacement"), l.m + "/OcclusionTex.outputs:b");
    const Property* s = l.prop("OcclusionTex", "inputs:scale");
    const Property* b = l.prop("OcclusionTex", "inputs:bias");
    ASSERT_TRUE(s && b);
    // Per channel the reader gives sample * scale + bias. Occlusion in r maps 0 to 0.5 and 1 to 1,
    // which is strength 0.5. Displacement in b maps its mid level 0.5 to 0 and 1 to 1. The unused
    // channels keep scale 1 and bias 0.
    const double ws[4] = {0.5, 1, 2, 1}, wb[4] = {0.5, 0, -1, 0};
    for (int i = 0; i < 4; ++i) {
      EXPECT_EQ(s->value.numbers[i], ws[i]) << i;
      EXPECT_EQ(b->value.numbers[i], wb[i]) << i;
    }
  }
  {
    SCOPED_TRACE("two meshes share one Material prim");
    BrimUsdWriterOptions o2 = PrimsOptions();
    BrimUsdWriter* w = BrimUsdWriter_begin((dir + "/s.usda").c_str(), &o2);
    BrimUsdMaterialDesc m = Desc("Shared");
    // The material is added once and its handle is used by both meshes, so the scope must hold one
    // prim.
    const uint32_t h = BrimUsdWriter_add_material(w, &m);
    AddBoundMesh(w, h, "A");
    AddBoundMesh(w, h, "B");
    LoweredLayer r(w, dir);
    EXPECT_EQ(r.children("/Root/Materials"), "Shared");
    BrimUsdWriter_free(w);
  }
}

TEST(UsdwMaterials, NetworkChoiceRows) {
  TextureFolder t("networks");
  const std::string dir = t.dir + "/out";
  BrimUsdMaterialParams p = Params();
  SetSlot(&p, 9, 0.5f);  // transmission needs MaterialX
  struct Case {
    const char* preset;
    uint32_t networks, version;
    bool params;
    const char* surface;  // null: no MaterialX
  };
  // With networks 0, MaterialX is added when the parameters need it and the target takes it, which
  // "maya" here does not. A value of 1 keeps to the preview surface. With 2 a simple material gets
  // the standard surface and a parameter block OpenPBR, while 3 gives OpenPBR to both. Version 138
  // turns OpenPBR into the standard surface. The "arkit" rows stay without MaterialX even when it
  // is asked for.
  const Case cases[] = {
      {"generic", 0, 0, true, "ND_open_pbr_surface_surfaceshader"},
      {"generic", 0, 138, true, "ND_standard_surface_surfaceshader"},
      {"generic", 1, 0, true, nullptr},
      {"maya", 0, 0, true, nullptr},
      {"generic", 2, 0, false, "ND_standard_surface_surfaceshader"},
      {"generic", 2, 0, true, "ND_open_pbr_surface_surfaceshader"},
      {"generic", 3, 0, false, "ND_open_pbr_surface_surfaceshader"},
      {"arkit", 3, 0, true, nullptr},
      {"arkit", 2, 138, true, nullptr},
      {"generic", 0, 0, false, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.preset) + " networks " + std::to_string(c.networks) + " version " +
                 std::to_string(c.version) + (c.params ? " params" : " simple"));
    BrimUsdWriterOptions o = PrimsOptions();
    o.target = BrimUsdWriter_target_from_name(c.preset);
    o.material_networks = c.networks;
    o.materialx_version = c.version;
    BrimUsdMaterialDesc m = Desc("M");
    if (c.params) m.params = &p;
    Lowered l(o, m, dir);
    if (!c.surface) {
      // Both the extra nodes and the extra output on the material must be absent, so a target
      // without MaterialX sees no trace of it.
      EXPECT_EQ(l.r->children(l.m), "PreviewSurface");
      EXPECT_EQ(l.r->properties(l.m), "outputs:surface");
      continue;
    }
    EXPECT_EQ(l.r->properties(l.m), "outputs:surface outputs:mtlx:surface");
    EXPECT_EQ(l.r->property(l.m, "outputs:mtlx:surface")->connections.at(0), l.m + "/MtlxSurface.outputs:out");
    EXPECT_EQ(l.prop("MtlxSurface", "info:id")->value.text, c.surface);
    // The simple rows carry no transmission, so there is nothing more to look up.
    if (!c.params) continue;
    // Transmission: "transmission" on the 1.38 surface, its own name on OpenPBR.
    const bool v138 = std::string(c.surface).find("standard") != std::string::npos;
    const Property* tr = l.prop("MtlxSurface", v138 ? "inputs:transmission" : "inputs:transmission_weight");
    ASSERT_NE(tr, nullptr);
    EXPECT_FLOAT_EQ(static_cast<float>(tr->value.numbers[0]), 0.5f);
  }
}

TEST(UsdwMaterials, MaterialxRows) {
  TextureFolder t("mtlx");
  const std::string dir = t.dir + "/out";
  const std::string wood = t.tex("wood.png"), normal = t.tex("wood_n.png"), disp = t.tex("disp.png");
  BrimUsdWriterOptions v138 = PrimsOptions();
  v138.material_networks = 3;
  v138.materialx_version = 138;
  // The two option sets differ in the version alone, so a difference between their results comes
  // from the choice of surface.
  BrimUsdWriterOptions v0 = v138;
  v0.materialx_version = 0;
  {
    SCOPED_TRACE("simple material, networks 2: standard surface");
    BrimUsdWriterOptions o = v0;
    o.material_networks = 2;
    Lowered l(o, Desc("Simple"), dir);
    EXPECT_EQ(l.prop("MtlxSurface", "info:id")->value.text, "ND_standard_surface_surfaceshader");
    EXPECT_EQ(l.props("MtlxSurface"),
              "info:id inputs:base inputs:base_color inputs:metalness inputs:specular_roughness outputs:out");
    // The standard surface multiplies base_color by base, whose own default is not 1, so the
    // weight has to be written out.
    EXPECT_EQ(l.prop("MtlxSurface", "inputs:base")->value.numbers[0], 1.0);
  }
  {
    SCOPED_TRACE("thin film thickness 0.5 becomes 500");
    BrimUsdMaterialParams p = Params();
    // The slot is given in micrometres and the standard surface takes nanometres: 0.5 * 1000 =
    // 500.
    SetSlot(&p, 33, 0.5f);
    BrimUsdMaterialDesc m = Desc("Film");
    m.params = &p;
    Lowered l(v138, m, dir);
    EXPECT_FLOAT_EQ(static_cast<float>(l.prop("MtlxSurface", "inputs:thin_film_thickness")->value.numbers[0]), 500.0f);
  }
  for (const float scale : {1.0f, 0.5f}) {
    SCOPED_TRACE("normal map scale " + std::to_string(scale));
    BrimUsdMaterialDesc m = Desc("Bumpy");
    m.normal_texture = normal.c_str();
    m.normal_scale = scale;
    for (const BrimUsdWriterOptions& o : {v138, v0}) {
      Lowered l(o, m, dir);
      const bool is138 = o.materialx_version == 138;
      // The node is named after the surface input that it feeds, and that input differs between
      // the two surfaces, so the expected names depend on the version.
      const char* map = is138 ? "Mtlx_normalMap" : "Mtlx_geometry_normalMap";
      ASSERT_NE(l.r->prim(l.m + "/" + map), nullptr) << l.r->children(l.m);
      EXPECT_EQ(l.prop(map, "info:id")->value.text, is138 ? "ND_normalmap" : "ND_normalmap_float");
      const Property* s = l.prop(map, "inputs:scale");
      // A scale of 1 changes nothing and is left out, so the property must be missing rather than
      // hold 1.
      if (scale == 1.0f) {
        EXPECT_EQ(s, nullptr);
      } else {
        ASSERT_NE(s, nullptr);
        EXPECT_EQ(s->value.numbers[0], 0.5);
      }
      EXPECT_EQ(l.connection("MtlxSurface", is138 ? "inputs:normal" : "inputs:geometry_normal"),
                l.m + "/" + map + ".outputs:out");
    }
  }
  {
    SCOPED_TRACE("untextured normal slot writes no geometry_normal");
    BrimUsdMaterialParams p = Params();
    // The slot is marked as set but has no texture. Its number is a strength and not a direction,
    // so it must not end up as a constant normal.
    SetSlot(&p, 37, 1);
    BrimUsdMaterialDesc m = Desc("Flat");
    m.params = &p;
    Lowered l(v0, m, dir);
    EXPECT_EQ(l.prop("MtlxSurface", "inputs:geometry_normal"), nullptr);
  }
  {
    SCOPED_TRACE("tangent 0.25 turns is 90 degrees");
    BrimUsdMaterialParams p = Params();
    // The slot counts full turns and the rotate node takes degrees: 0.25 * 360 = 90. The last node
    // of the chain is the one connected to the surface.
    SetSlot(&p, 39, 0.25f);
    BrimUsdMaterialDesc m = Desc("Brushed");
    m.params = &p;
    Lowered l(v0, m, dir);
    EXPECT_EQ(l.r->children(l.m), "PreviewSurface Mtlx_tangent Mtlx_tangentAxis Mtlx_tangentRotate MtlxSurface");
    EXPECT_EQ(l.prop("Mtlx_tangentRotate", "inputs:amount")->value.numbers[0], 90.0);
    EXPECT_EQ(l.connection("MtlxSurface", "inputs:geometry_tangent"), l.m + "/Mtlx_tangentRotate.outputs:out");
  }
  {
    SCOPED_TRACE("two UV transforms, shared coordinates and image nodes");
    BrimUsdMaterialParams p = Params();
    SetSlot(&p, 1, 1, 1, 1, wood.c_str(), 1);
    p.slots[1].scale[0] = 2;
    SetSlot(&p, 5, 1, 1, 1, wood.c_str(), 1);
    // The same scale as slot 1 on purpose: equal coordinates let both slots use one image node.
    // Slot 2 below has an offset instead, so it needs its own coordinate nodes, which get the
    // suffix _1.
    p.slots[5].scale[0] = 2;
    SetSlot(&p, 2, 1, 0, 0, wood.c_str(), 2);
    p.slots[2].channel = 2;
    p.slots[2].offset[0] = 0.5f;
    BrimUsdMaterialDesc m = Desc("Uv");
    m.params = &p;
    Lowered l(v0, m, dir);
    const std::string kids = l.r->children(l.m);
    // The names are searched as one run of text, so these nodes must follow one another directly,
    // while other nodes may stand before or after them.
    EXPECT_NE(kids.find("MtlxTexCoord MtlxUvScale MtlxUvOffset Mtlx_base_colorTex"), std::string::npos) << kids;
    EXPECT_NE(kids.find("MtlxUvScale_1 MtlxUvOffset_1 Mtlx_base_metalnessTex Mtlx_base_metalnessChannel"),
              std::string::npos)
        << kids;
    // specular_color reads the same file, mode, colour space and
    // coordinates as base_color: the same image node.
    EXPECT_EQ(l.connection("MtlxSurface", "inputs:specular_color"), l.m + "/Mtlx_base_colorTex.outputs:out");
    EXPECT_EQ(kids.find("Mtlx_specular_colorTex"), std::string::npos);
    // The image gives a full colour, and a channel node picks index 2 out of it for the metalness.
    EXPECT_EQ(l.prop("Mtlx_base_metalnessChannel", "inputs:index")->value.numbers[0], 2.0);
  }
  {
    SCOPED_TRACE("displacement with and without mid level");
    for (const float mid : {0.0f, 0.5f}) {
      BrimUsdMaterialParams p = Params();
      // The second value of the slot is the mid level. At 0 there is nothing to subtract, so the
      // extra node must be absent; at 0.5 it must be there. The scale stays 2 in both cases.
      SetSlot(&p, 40, 2, mid, 0, disp.c_str(), 2);
      BrimUsdMaterialDesc m = Desc("Disp");
      m.params = &p;
      Lowered l(v0, m, dir);
      EXPECT_EQ(l.r->prim(l.m + "/Mtlx_displacementMid") != nullptr, mid != 0);
      EXPECT_EQ(l.r->property(l.m, "outputs:mtlx:displacement")->connections.at(0),
                l.m + "/MtlxDisplacement.outputs:out");
      EXPECT_EQ(l.prop("MtlxDisplacement", "inputs:scale")->value.numbers[0], 2.0);
    }
  }
}

// The single-threaded option and the pool write the same bytes for a scene
// of materials, lights, curves and a point instancer with many members.
TEST(UsdwMaterials, SingleThreadedOptionWritesTheSameBytesWorkerCount) {
  TextureFolder t("workers");
  const std::string wood = t.tex("wood.png"), orm = t.tex("orm.png");
  // Borrowed by the writers until they end.
  std::vector<float> pts(3 * 200000);
  // Fixed values from 0 to 9.99 in steps of 0.01. They repeat after 1000 entries and do not depend
  // on any random state, so both runs get the same input.
  for (size_t i = 0; i < pts.size(); ++i) pts[i] = static_cast<float>((i * 7919) % 1000) * 0.01f;
  const int32_t counts[1] = {200000};
  std::string texts[2];
  // The flag is also the index into texts: 1 holds the single-threaded file and 0 the pooled one.
  for (const uint32_t single : {1u, 0u}) {
    BrimUsdWriterOptions o = PrimsOptions();
    o.material_networks = 3;
    o.instancing = 2;
    o.single_threaded = single;
    texts[single] = WriteScene(o, t.dir + "/out/w" + std::to_string(single) + ".usda", [&](BrimUsdWriter* w) {
      BrimUsdMaterialParams p = Params();
      SetSlot(&p, 1, 1, 1, 1, wood.c_str(), 1);
      SetSlot(&p, 2, 1, 0, 0, orm.c_str(), 2);
      p.slots[2].channel = 2;
      SetSlot(&p, 27, 0.5f);
      BrimUsdMaterialDesc m = Desc("Mat");
      m.params = &p;
      const uint32_t h = BrimUsdWriter_add_material(w, &m);
      AddBoundMesh(w, h);
      BrimUsdCurvesDesc cd;
      BrimUsdWriter_curves_desc_init(&cd);
      cd.points.data = pts.data();
      cd.points.count = 200000;
      cd.vertex_counts = counts;
      cd.vertex_count_count = 1;
      cd.material = h;
      cd.curve_type = 2;
      BrimUsdWriter_add_curves(w, 0, "Hair", &cd, nullptr);
      BrimUsdLightDesc ld;
      BrimUsdWriter_light_desc_init(&ld);
      BrimUsdWriter_add_light(w, 0, "Key", &ld, nullptr);
      const uint32_t proto = BrimUsdWriter_add_prototype(w, "Rock");
      BrimUsdWriter_add_prim(w, proto, "Marker", "Xform", nullptr);
      for (int i = 0; i < 5000; ++i) {
        const float a = 0.001f * static_cast<float>(i), c = std::cos(a), s = std::sin(a);
        // Each instance has its own rotation, z scale and x position i, so results put together in
        // the wrong order would change the bytes. The translation stands in the last row, as row
        // vectors need it.
        const float m4[16] = {c, s, 0, 0, -s, c, 0, 0, 0, 0, 1 + a, 0, static_cast<float>(i), 0, 0, 1};
        BrimUsdWriter_add_instance(w, 0, ("R" + std::to_string(i)).c_str(), proto, m4);
      }
    });
  }
  // The size check makes sure that the scene is large enough to be cut into more than one piece of
  // work; a tiny file would compare equal without testing that.
  ASSERT_GT(texts[1].size(), 1000000u);
  // The comparison is inside EXPECT_TRUE so that a failure does not print two texts of more than a
  // megabyte.
  EXPECT_TRUE(texts[0] == texts[1]);
}

#if defined(BRIM_TEST_PYTHON_ORACLES)
// Every node the networks write names a nodedef of the MaterialX libraries
// with inputs of those names and types.
TEST(UsdwMaterials, MaterialxNodesMatchTheLibraryNodedefs) {
  const std::string libs = std::string(BRIM_TESTDATA_DIR) + "/materialx/libraries";
  if (!std::filesystem::exists(libs)) GTEST_SKIP() << "no MaterialX libraries under " << BRIM_TESTDATA_DIR;
  TextureFolder t("nodedefs");
  const std::string wood = t.tex("wood.png"), normal = t.tex("wood_n.png"), orm = t.tex("orm.png"),
                    disp = t.tex("disp.png");
  for (const uint32_t version : {0u, 138u}) {
    BrimUsdWriterOptions o = PrimsOptions();
    o.material_networks = 3;
    o.materialx_version = version;
    const std::string path = t.dir + "/out/nodes" + std::to_string(version) + ".usda";
    WriteScene(o, path, [&](BrimUsdWriter* w) {
      BrimUsdMaterialParams p = Params();
      // First each slot gets a plain value, so that the constant inputs of the networks appear.
      // The calls after the loop then replace some slots with textures, which adds image,
      // coordinate, channel and normal map nodes.
      for (int s = 0; s < kBrimUsdMaterialSlots; ++s) SetSlot(&p, s, 0.5f, 0.25f, 0.125f);
      SetSlot(&p, 1, 1, 1, 1, wood.c_str(), 1);
      p.slots[1].rotation = 45;
      p.slots[1].bias = 0.1f;
      SetSlot(&p, 2, 1, 0, 0, orm.c_str(), 2);
      p.slots[2].channel = 2;
      p.slots[2].uv_set = 1;
      SetSlot(&p, 6, 0.5f, 0, 0, orm.c_str(), 2);
      p.slots[6].channel = 0;
      SetSlot(&p, 37, 0.5f, 0, 0, normal.c_str(), 3);
      SetSlot(&p, 38, 1, 0, 0, normal.c_str(), 3);
      SetSlot(&p, 40, 2, 0.5f, 0, disp.c_str(), 2);
      p.opacity_mode = 2;
      BrimUsdMaterialDesc m = Desc("Everything");
      m.params = &p;
      AddBoundMesh(w, BrimUsdWriter_add_material(w, &m));
      // The second material goes through the simple description instead of a parameter block, so
      // the nodes of that route are checked against the libraries too.
      BrimUsdMaterialDesc simple = Desc("Simple");
      simple.base_color_texture = wood.c_str();
      simple.normal_texture = normal.c_str();
      simple.emission_color[0] = 1;
      simple.opacity = 0.5f;
      simple.clearcoat = 0.5f;
      simple.ior = 1.4f;
      AddBoundMesh(w, BrimUsdWriter_add_material(w, &simple), "Other");
    });
    const std::string out = t.dir + "/nodedefs.txt";
    // Error output goes to the same file as the verdict, so a failing script explains itself in
    // the test's message.
    const std::string command = std::string(BRIM_PYTHON) + " " + BRIM_USDW_PRIMS_DIR +
                                "/oracle/prims_oracle.py nodedefs " + libs + " " + path + " > " + out + " 2>&1";
    EXPECT_EQ(std::system(command.c_str()), 0) << ReadFile(out);
    const std::string verdict = ReadFile(out);
    EXPECT_EQ(verdict.rfind("ok ", 0), 0u) << verdict;
    // The verdict reads "ok " and then a number, which starts at character 3. More than 10 is
    // required, so that a run which found next to nothing does not pass.
    EXPECT_GT(std::atoi(verdict.c_str() + 3), 10) << verdict;
  }
}
#endif

#if defined(BRIM_TINYUSDZ_MODULES)
// A material with textures and a MaterialX network, a light, curves and a
// point instancer of two instances.
void AddReadScene(BrimUsdWriter* w, const std::string& wood, const std::string& normal, const std::string& orm) {
  BrimUsdMaterialParams p = Params();
  SetSlot(&p, 1, 1, 1, 1, wood.c_str(), 1);
  // A scale in one direction makes the writer add UV transform nodes for this texture.
  p.slots[1].scale[1] = 3;
  SetSlot(&p, 2, 1, 0, 0, orm.c_str(), 2);
  p.slots[2].channel = 2;
  // Transmission makes use of the MaterialX network and is written on its surface.
  SetSlot(&p, 9, 0.5f);
  SetSlot(&p, 37, 0.5f, 0, 0, normal.c_str(), 3);
  BrimUsdMaterialDesc m = Desc("Mat");
  m.params = &p;
  const uint32_t h = BrimUsdWriter_add_material(w, &m);
  AddBoundMesh(w, h);
  BrimUsdLightDesc ld;
  BrimUsdWriter_light_desc_init(&ld);
  ld.type = 1;
  ld.cone_angle = 40;
  BrimUsdWriter_add_light(w, 0, "Key", &ld, nullptr);
  // Borrowed until the writer ends.
  static const float pts[6] = {0, 0, 0, 1, 1, 1};
  static const int32_t counts[1] = {2};
  static const float widths[2] = {0.1f, 0.2f};
  BrimUsdCurvesDesc cd;
  BrimUsdWriter_curves_desc_init(&cd);
  cd.points.data = pts;
  cd.points.count = 2;
  cd.vertex_counts = counts;
  cd.vertex_count_count = 1;
  cd.widths = widths;
  cd.width_count = 2;
  cd.material = h;
  BrimUsdWriter_add_curves(w, 0, "Hair", &cd, nullptr);
  const uint32_t proto = BrimUsdWriter_add_prototype(w, "Rock");
  BrimUsdWriter_add_prim(w, proto, "Marker", "Xform", nullptr);
  // A scale of 2 together with the Y-up to Z-up rotation and a translation of (1, 2, 3), so that
  // the instancer's positions, orientations and scales differ from their neutral values. The
  // instance before it has no transform.
  const float scaled[16] = {2, 0, 0, 0, 0, 0, 2, 0, 0, -2, 0, 0, 1, 2, 3, 1};
  BrimUsdWriter_add_instance(w, 0, "R0", proto, nullptr);
  BrimUsdWriter_add_instance(w, 0, "R1", proto, scaled);
}

// tinyusdz and our usda reader see the same prims, defaults and
// connections in every written material file.
TEST(UsdwMaterials, TinyusdzAndOurReaderAgree) {
  if (!std::filesystem::exists(std::string(BRIM_TINYUSDZ_MODULES) + "/tinyusdz/tinyusdz.wasm"))
    GTEST_SKIP() << "no tinyusdz under " << BRIM_TINYUSDZ_MODULES;
  TextureFolder t("tinyusdz");
  const std::string wood = t.tex("wood.png"), normal = t.tex("wood_n.png"), orm = t.tex("orm.png");
  std::vector<std::string> files;
  for (const uint32_t version : {0u, 138u}) {
    BrimUsdWriterOptions o = PrimsOptions();
    o.material_networks = 3;
    o.materialx_version = version;
    o.instancing = 2;
    const std::string path = t.dir + "/out/read" + std::to_string(version) + ".usda";
    WriteScene(o, path, [&](BrimUsdWriter* w) { AddReadScene(w, wood, normal, orm); });
    files.push_back(path);
  }
  std::filesystem::create_directories(t.dir + "/printed");
  std::string command = std::string("node ") + BRIM_SOURCE_DIR + "/tests/usd/usda/oracle/tinyusdz_dump.mjs " +
                        BRIM_TINYUSDZ_MODULES + " " + t.dir + "/printed";
  // The order of the arguments matters: the tool names its results by position, so file i is read
  // back below as printed/i.usda.
  for (const std::string& f : files) command += " " + f;
  command += " > " + t.dir + "/failures.txt 2>&1";
  ASSERT_EQ(std::system(command.c_str()), 0) << ReadFile(t.dir + "/failures.txt");
  for (size_t i = 0; i < files.size(); ++i) {
    SCOPED_TRACE(files[i]);
    const std::string printed = ReadFile(t.dir + "/printed/" + std::to_string(i) + ".usda");
    ASSERT_FALSE(printed.empty()) << ReadFile(t.dir + "/failures.txt");
    brim::UsdaTestLayer ours(ReadFile(files[i]));
    // The text printed by tinyusdz goes through our reader as well, so both sides are compared in
    // the same form.
    brim::UsdaTestLayer theirs(printed);
    ASSERT_TRUE(ours.ok && theirs.ok) << ours.error << theirs.error;
    const auto a = brim::UsdaTest_prim_and_default_texts(ours);
    const auto b = brim::UsdaTest_prim_and_default_texts(theirs);
    EXPECT_GT(a.size(), 40u);
    for (const auto& [key, value] : a) {
      const auto it = b.find(key);
      if (it == b.end()) {
        ADD_FAILURE() << "tinyusdz lacks " << key;
        // The iterator is at the end here, so the comparison below must be skipped for this key.
        continue;
      }
      // Numbers may be printed with different digits by the two programs, so the texts are
      // compared up to printing rather than byte by byte.
      EXPECT_TRUE(brim::UsdaTest_same_up_to_printing(value, it->second)) << key << ": " << value << " vs " << it->second;
    }
    for (const auto& [key, value] : b)
      if (!a.count(key)) ADD_FAILURE() << "tinyusdz adds " << key;
    // Connections and relationship targets as each reader lists them.
    size_t connections = 0;
    for (const brim::BrimUsdSpec& s : ours.layer.recs) {
      if (s.type != brim::kBrimUsdSpecAttribute && s.type != brim::kBrimUsdSpecRelationship) continue;
      const std::string path = ours.tables.str(s.path);
      if (s.type == brim::kBrimUsdSpecAttribute) {
        // tinyusdz prints no bare declarations (outputs without a value).
        const std::string type = theirs.show(path, "typeName");
        // An attribute lacking on the tinyusdz side is accepted just when ours has neither a value
        // nor a connection; otherwise something was lost.
        if (type == "absent") {
          EXPECT_EQ(ours.show(path, "default"), "absent") << path;
          EXPECT_EQ(ours.show(path, "connectionPaths"), "absent") << path;
        } else {
          EXPECT_EQ(ours.show(path, "typeName"), type) << path;
        }
      }
      // Attributes carry connectionPaths and relationships targetPaths, so asking for both fields
      // covers both kinds, and the absent one is skipped.
      for (const char* field : {"connectionPaths", "targetPaths"}) {
        const std::string mine = ours.show(path, field);
        if (mine == "absent") continue;
        ++connections;
        EXPECT_EQ(mine, theirs.show(path, field)) << path << " " << field;
      }
    }
    // Guards against a pass in which hardly any connection was found to compare.
    EXPECT_GT(connections, 10u);
  }
}

// The same scene written as usda and as usdc: the usda reader and the crate
// reader give the same specs and values, and tinyusdz prints the same prims
// and defaults from both.
TEST(UsdwMaterials, UsdcReadsTheSameAsUsda) {
  TextureFolder t("usdc");
  const std::string wood = t.tex("wood.png"), normal = t.tex("wood_n.png"), orm = t.tex("orm.png");
  std::string files[2];
  for (const uint8_t format : {uint8_t(1), uint8_t(2)}) {
    BrimUsdWriterOptions o = PrimsOptions();
    o.format = format;
    o.material_networks = 3;
    o.instancing = 2;
    files[format - 1] = t.dir + (format == 1 ? "/out/s.usda" : "/out/s.usdc");
    // The same callback fills both writers, so the format is the one option that differs between
    // the two files.
    WriteScene(o, files[format - 1], [&](BrimUsdWriter* w) { AddReadScene(w, wood, normal, orm); });
  }
  brim::UsdaTestLayer text(ReadFile(files[0]));
  ASSERT_TRUE(text.ok) << text.error;
  const std::map<std::string, std::string> a = SpecDump(&text);
  std::map<std::string, std::string> b;
  std::string error;
  ASSERT_TRUE(CrateSpecDump(ReadFile(files[1]), &b, &error)) << error;
  EXPECT_GT(a.size(), 60u);
  // Paths are checked in both directions: here for extra ones in the crate file, and in the loop
  // below for lacking ones and for unequal fields.
  for (const auto& [path, fields] : b) EXPECT_TRUE(a.count(path)) << "only in the crate file: " << path;
  for (const auto& [path, fields] : a) {
    const auto it = b.find(path);
    ASSERT_NE(it, b.end()) << path;
    EXPECT_EQ(it->second, fields) << path;
  }
  // The skip comes after the comparison by our own readers, so that part has already run where
  // tinyusdz is not available.
  if (!TinyusdzAvailable()) GTEST_SKIP() << "no tinyusdz under " << BRIM_TINYUSDZ_MODULES;
  size_t compared = 0;
  for (const std::string& d : TinyusdzTextAndCrateDiffer(t.dir + "/printed", {{files[0], files[1]}}, &compared))
    ADD_FAILURE() << d;
  EXPECT_GT(compared, 40u);
}

#endif

}  // namespace
}  // namespace brim_usdw
