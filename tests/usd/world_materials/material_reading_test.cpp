// The material reader through whole builds: candidate order, documents,
// the fallback, notes of failed attempts, bake decisions and the mend of a
// failed textured bake, pending jobs, and UDIM tiles.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <vector>

#include "image/png/png.h"
#include "materialx/bake/mtlx_bake.h"
#include "usd/world_build/world_build_fixture.h"
#include "usd/world_materials/world_materials.h"

namespace brim {
namespace {

// A mesh bound to each listed material, then the given material prims.
std::string bound_stage(const std::vector<std::string>& materials, const std::string& defs,
                        const std::string& head = "") {
  // The optional head goes straight after the header line, where layer metadata has to stand. The
  // meshes are named M0, M1 and so on, and each one binds the material of the same position, which
  // gives every listed path a user.
  std::string text = "#usda 1.0\n" + head + "\n";
  for (size_t i = 0; i < materials.size(); ++i)
    text += "def Mesh \"M" + std::to_string(i) + "\"\n{\n" + kTriangleBody + "rel material:binding = <" + materials[i] +
            ">\n}\n";
  return text + defs;
}

// The inputs are pasted in as they are, so every input line has to bring its own line break. The
// output is called "surface" here and "out" in the standard surface below, and connections must
// use the matching name.
std::string preview_shader(const std::string& name, const std::string& inputs) {
  return "def Shader \"" + name + "\"\n{\nuniform token info:id = \"UsdPreviewSurface\"\n" + inputs +
         "token outputs:surface\n}\n";
}

std::string standard_shader(const std::string& name, const std::string& inputs) {
  return "def Shader \"" + name + "\"\n{\nuniform token info:id = \"ND_standard_surface_surfaceshader\"\n" + inputs +
         "token outputs:out\n}\n";
}

// Writes a 4 by 4 image of one opaque colour, 64 bytes in all. A failed write ends only this
// helper, not the test that called it.
void write_png(const std::string& path, uint8_t r, uint8_t g, uint8_t b) {
  std::vector<uint8_t> pixels(4 * 4 * 4);
  for (size_t i = 0; i < pixels.size(); i += 4) {
    pixels[i] = r;
    pixels[i + 1] = g;
    pixels[i + 2] = b;
    pixels[i + 3] = 255;
  }
  ASSERT_EQ(Png_write_rgba8_file(path.c_str(), 4, 4, pixels.data(), 0), 1) << path;
}

// A preview material whose diffuse colour reads a texture through an st reader.
std::string textured_material(const std::string& name, const std::string& file) {
  // The colour is the sum of two textures: S reads Mul, an add node, which reads T and T2. Since
  // it is a computed value and not one plain image, the material has something to bake. T2 always
  // reads second.png, so every test that uses this material has to write that file next to the
  // stage. Only T has a coordinate reader, which supplies the name "uv".
  const std::string p = "/" + name;
  return "def Material \"" + name + "\"\n{\ntoken outputs:surface.connect = <" + p + "/S.outputs:surface>\n" +
         preview_shader("S", "color3f inputs:diffuseColor.connect = <" + p + "/Mul.outputs:out>\n") +
         "def Shader \"Mul\"\n{\nuniform token info:id = \"ND_add_color3\"\ncolor3f inputs:in1.connect = <" + p +
         "/T.outputs:rgb>\ncolor3f inputs:in2.connect = <" + p + "/T2.outputs:rgb>\ncolor3f outputs:out\n}\n" +
         "def Shader \"T2\"\n{\nuniform token info:id = \"UsdUVTexture\"\nasset inputs:file = @./second.png@\n"
         "float3 outputs:rgb\n}\n" +
         "def Shader \"T\"\n{\nuniform token info:id = \"UsdUVTexture\"\nasset inputs:file = @" + file +
         "@\nfloat2 inputs:st.connect = <" + p + "/R.outputs:result>\nfloat3 outputs:rgb\n}\n" +
         "def Shader \"R\"\n{\nuniform token info:id = \"UsdPrimvarReader_float2\"\nstring inputs:varname = \"uv\"\n"
         "float2 outputs:result\n}\n}\n";
}

TEST(WorldMaterials, CandidatesInOrder) {
  struct Case {
    const char* name;
    std::string material;
    int32_t kind;
    float red;  // base colour's first channel, -1 to skip
  };
  // The colours tell the candidates apart: 0.25 can only come from the MaterialX shader and 0.9
  // only from the preview shader beside it. The source asset case is connected to the plain
  // surface output and still has to come out as MDL, so the kind follows the shader and not the
  // output's name. A missing surface and a dangling one both end in the fallback grey of 0.18.
  const Case cases[] = {
      {"mtlx_before_preview",
       "def Material \"Mat\"\n{\ntoken outputs:mtlx:surface.connect = </Mat/X.outputs:out>\n"
       "token outputs:surface.connect = </Mat/P.outputs:surface>\n" +
           standard_shader("X", "color3f inputs:base_color = (0.25, 0.5, 0.75)\nfloat inputs:base = 1\n") +
           preview_shader("P", "color3f inputs:diffuseColor = (0.9, 0.9, 0.9)\n") + "}\n",
       kBrimUsdMaterialMtlxSurface, 0.25f},
      {"preview",
       "def Material \"Mat\"\n{\ntoken outputs:surface.connect = </Mat/P.outputs:surface>\n" +
           preview_shader("P", "color3f inputs:diffuseColor = (0.4, 0.2, 0.1)\nfloat inputs:roughness = 0.3\n") + "}\n",
       kBrimUsdMaterialSurface, 0.4f},
      {"source_asset_through_surface",
       "def Material \"Mat\"\n{\ntoken outputs:surface.connect = </Mat/S.outputs:out>\n"
       "def Shader \"S\"\n{\nuniform token info:implementationSource = \"sourceAsset\"\n"
       "uniform asset info:mdl:sourceAsset = @OmniPBR.mdl@\n"
       "uniform token info:mdl:sourceAsset:subIdentifier = \"OmniPBR\"\n"
       "color3f inputs:diffuse_color_constant = (0.7, 0.1, 0.1)\ntoken outputs:out\n}\n}\n",
       kBrimUsdMaterialMdl, 0.7f},
      {"no_surface", "def Material \"Mat\"\n{\n}\n", kBrimUsdMaterialFallback, 0.18f},
      {"dangling_surface", "def Material \"Mat\"\n{\ntoken outputs:surface.connect = </Mat/Gone.outputs:surface>\n}\n",
       kBrimUsdMaterialFallback, 0.18f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WorldFolder folder(std::string("mat_candidates_") + c.name);
    BuiltWorld built(folder.put("s.usda", bound_stage({"/Mat"}, c.material)));
    ASSERT_EQ(built.result, 1) << built.error;
    const BrimUsdWorldMaterial* m = built.material("Mat");
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->kind, c.kind) << m->note;
    // Has to stop the test on a mismatch, as the lines below index the first variant.
    ASSERT_EQ(m->variant_count, 1u);
    EXPECT_STREQ(m->variants[0].name, "Mat");
    EXPECT_NEAR(m->variants[0].base_color_factor[0], c.red, 1e-5) << m->note;
    // All these materials are made of constants, so there is nothing to bake.
    EXPECT_EQ(m->bake_pending, 0u);
    if (c.kind == kBrimUsdMaterialFallback) {
      // Key 0 marks a variant that belongs to no texture tile. Tiled materials carry the tile
      // number here instead.
      EXPECT_EQ(m->variant_keys[0], 0);
      EXPECT_FLOAT_EQ(m->variants[0].roughness_factor, 0.5f);
      EXPECT_FLOAT_EQ(m->variants[0].mask_cutoff, -1.0f);
      // No candidate: an empty note; a dangling one: its empty failure line.
      EXPECT_STREQ(m->note, std::string(c.name) == "no_surface" ? "" : "\n");
    }
  }
}

// A shader the MaterialX translation does not support is kept only until a
// later candidate, or the last one, replaces it.
TEST(WorldMaterials, UnsupportedSurfacesYieldToLaterCandidates) {
  // Shaders A and B are both this same unsupported type, so which of them was kept shows only in
  // the kind, which differs by the output they were read from.
  const std::string toon = "uniform token info:id = \"ND_toon_surfaceshader\"\ntoken outputs:out\n";
  auto shader = [&](const char* name) { return "def Shader \"" + std::string(name) + "\"\n{\n" + toon + "}\n"; };
  struct Case {
    const char* name;
    std::string outputs;
    int32_t kind;
  };
  // In "supported_later" the preview shader takes over from A. In "last_replaces" B is no better
  // than A but wins as the last candidate. In "first_stays" B is no longer last, because a
  // dangling mdl output follows. B therefore does not replace A, the mdl output yields nothing,
  // and A remains.
  const Case cases[] = {
      {"supported_later",
       "token outputs:mtlx:surface.connect = </Mat/A.outputs:out>\ntoken outputs:surface.connect = </Mat/P.outputs:surface>\n",
       kBrimUsdMaterialSurface},
      {"only_candidate", "token outputs:mtlx:surface.connect = </Mat/A.outputs:out>\n", kBrimUsdMaterialMtlxSurface},
      {"last_replaces",
       "token outputs:mtlx:surface.connect = </Mat/A.outputs:out>\ntoken outputs:arnold:surface.connect = </Mat/B.outputs:out>\n",
       kBrimUsdMaterialArnold},
      {"first_stays",
       "token outputs:mtlx:surface.connect = </Mat/A.outputs:out>\ntoken outputs:surface.connect = </Mat/B.outputs:out>\n"
       "token outputs:mdl:surface.connect = </Mat/Gone.outputs:out>\n",
       kBrimUsdMaterialMtlxSurface},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Every case defines all three shaders and differs only in its outputs, so a shader that is
    // not connected must not become a candidate.
    const std::string material = "def Material \"Mat\"\n{\n" + c.outputs + shader("A") + shader("B") +
                                 preview_shader("P", "color3f inputs:diffuseColor = (0.4, 0.2, 0.1)\n") + "}\n";
    WorldFolder folder(std::string("mat_unsupported_") + c.name);
    BuiltWorld built(folder.put("s.usda", bound_stage({"/Mat"}, material)));
    ASSERT_EQ(built.result, 1) << built.error;
    const BrimUsdWorldMaterial* m = built.material("Mat");
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->kind, c.kind) << m->note;
    // A candidate that was replaced must not leave its variant behind.
    EXPECT_EQ(m->variant_count, 1u);
  }
}

// The network of a surface output: its node and output names, a tool's
// image node read through "out" connected as "rgb", no displacement
// without a connection.
TEST(WorldMaterials, NetworkDescription) {
  WorldFolder folder("mat_network");
  const std::string text =
      "#usda 1.0\ndef Material \"Mat\"\n{\ntoken outputs:surface.connect = </Mat/Shader.outputs:surface>\n"
      "token outputs:displacement\n" +
      preview_shader("Shader", "color3f inputs:diffuseColor.connect = </Mat/Img.outputs:out>\n") +
      "def Shader \"Img\"\n{\nuniform token info:id = \"arnold:image\"\nasset inputs:filename = @./t.png@\n"
      "color3f outputs:out\n}\n}\n";
  // A white 2 by 2 image of four bytes a pixel. It gives the image node a file that exists.
  std::vector<uint8_t> pixels(16, 255);
  ASSERT_EQ(Png_write_rgba8_file((folder.root + "t.png").c_str(), 2, 2, pixels.data(), 0), 1);
  // Opens only the stage, without a full build, so that the network reader can be called directly
  // and its raw result looked at.
  WorldStage ws(folder.put("s.usda", text));
  ASSERT_EQ(ws.result, 1);
  std::string uv, error;
  // The displacement output is passed although nothing is connected to it, which is what the check
  // for -1 below relies on. The network returned belongs to the caller, who frees it with
  // Mtlx_material_free.
  MtlxMaterial* m = BrimUsdWorld_read_material_network(&ws.context, ws.prim("/Mat"), ws.token("outputs:surface"),
                                                       ws.token("outputs:displacement"), &uv, &error);
  ASSERT_NE(m, nullptr) << error;
  EXPECT_EQ(m->name, "Mat");
  ASSERT_GE(m->surface, 0);
  // Nodes go by their full prim path, while the material itself goes by its leaf name. The surface
  // is an index into the node list.
  EXPECT_EQ(m->nodes[size_t(m->surface)].name, "/Mat/Shader");
  EXPECT_EQ(m->displacement, -1);
  bool found = false;
  for (const MtlxMaterialInput& in : m->nodes[size_t(m->surface)].inputs) {
    if (in.name != "diffuseColor") continue;
    found = true;
    ASSERT_GE(in.source, 0);
    EXPECT_EQ(in.source_output, "rgb");
  }
  // The loop checks nothing if the input is missing, so finding it has to be checked on its own.
  EXPECT_TRUE(found);
  Mtlx_material_free(m);
  // A dangling surface output: no material and no error text.
  EXPECT_EQ(BrimUsdWorld_read_material_network(&ws.context, ws.prim("/Mat"), ws.token("outputs:displacement"), 0, &uv,
                                               &error),
            nullptr);
  // The string was also passed to the successful call above, so this shows that neither call wrote
  // to it.
  EXPECT_EQ(error, "");
}

// Texture-coordinate readers: the first in node order decides, and a
// variable name reached through interface inputs is followed four steps deep.
TEST(WorldMaterials, NetworkUvSet) {
  struct Case {
    const char* name;
    int steps;  // connection steps from the reader's varname to the text
    const char* expected;
  };
  // The count includes the reader's own connection to v1. Five steps are therefore that one plus
  // four between interface inputs, from v1 to v5, and still reach the text. Six steps need a fifth
  // hop between inputs, and the name is given up.
  const Case cases[] = {{"direct", 0, "st"}, {"one", 1, "st"}, {"five", 5, "st"}, {"six", 6, ""}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Interface inputs chained on the material: inputs:v1 -> v2 -> ... -> the text.
    std::string iface;
    // With three steps this writes v1 connected to v2, v2 connected to v3, and v3 = "st". With
    // none it writes nothing and the reader holds the text itself.
    for (int i = 1; i <= c.steps; ++i) {
      if (i < c.steps) iface += "string inputs:v" + std::to_string(i) + ".connect = </Mat.inputs:v" + std::to_string(i + 1) + ">\n";
      else iface += "string inputs:v" + std::to_string(i) + " = \"st\"\n";
    }
    const std::string varname =
        c.steps == 0 ? "string inputs:varname = \"st\"\n" : "string inputs:varname.connect = </Mat.inputs:v1>\n";
    // The texture is connected to two readers, so both are in the network. R2 has a fixed name of
    // its own and shows up in the result only when R yields none.
    const std::string material =
        "def Material \"Mat\"\n{\n" + iface + "token outputs:surface.connect = </Mat/S.outputs:surface>\n" +
        preview_shader("S", "color3f inputs:diffuseColor.connect = </Mat/T.outputs:rgb>\n") +
        "def Shader \"T\"\n{\nuniform token info:id = \"UsdUVTexture\"\nfloat2 inputs:st.connect = </Mat/R.outputs:result>\n"
        "float2 inputs:st2.connect = </Mat/R2.outputs:result>\nfloat3 outputs:rgb\n}\n"
        "def Shader \"R\"\n{\nuniform token info:id = \"UsdPrimvarReader_float2\"\n" + varname +
        "float2 outputs:result\n}\n"
        "def Shader \"R2\"\n{\nuniform token info:id = \"UsdPrimvarReader_float2\"\nstring inputs:varname = \"other\"\n"
        "float2 outputs:result\n}\n}\n";
    WorldFolder folder(std::string("mat_uv_") + c.name);
    BuiltWorld built(folder.put("s.usda", bound_stage({"/Mat"}, material)));
    ASSERT_EQ(built.result, 1) << built.error;
    const BrimUsdWorldMaterial* m = built.material("Mat");
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->kind, kBrimUsdMaterialSurface) << m->note;
    // Without its own text the first reader yields nothing and the second decides.
    EXPECT_STREQ(m->uv_set, *c.expected ? c.expected : "other");
  }
}

TEST(WorldMaterials, DocumentsNamesAndFailures) {
  WorldFolder folder("mat_documents");
  // The document holds two complete materials with different colours, so the colour read back
  // shows which one a reference picked.
  folder.put("looks/Materials.MTLX", R"(<?xml version="1.0"?>
<materialx version="1.38">
  <standard_surface name="SR_Foo" type="surfaceshader">
    <input name="base_color" type="color3" value="0.1, 0.2, 0.3" />
  </standard_surface>
  <surfacematerial name="Foo" type="material">
    <input name="surfaceshader" type="surfaceshader" nodename="SR_Foo" />
  </surfacematerial>
  <standard_surface name="SR_Own" type="surfaceshader">
    <input name="base_color" type="color3" value="0.6, 0.5, 0.4" />
  </standard_surface>
  <surfacematerial name="Own" type="material">
    <input name="surfaceshader" type="surfaceshader" nodename="SR_Own" />
  </surfacematerial>
</materialx>
)");
  // The same content under a second path. Own is referenced only through this copy, so finding it
  // shows that the copy was read as a document.
  folder.copy(folder.root + "looks/Materials.MTLX", "looks/backup.mtlx.bak");
  // The element is never closed, so this cannot be parsed as XML.
  folder.put("looks/broken.mtlx", "<materialx version=\"1.38\"><unclosed");
  // Looks and Backup are plain scopes, and the meshes bind to them directly. Their materials come
  // from the referenced document and are looked up below by the names they have there.
  const std::string defs =
      "def Scope \"Looks\" (\nreferences = @./looks/Materials.MTLX@</Materials/Foo>\n)\n{\n}\n"
      "def Scope \"Backup\" (\nreferences = @./looks/backup.mtlx.bak@</Materials/Own>\n)\n{\n}\n"
      "def Material \"Lost1\" (\nreferences = @./looks/broken.mtlx@</Materials/X>\n)\n{\n}\n"
      "def Material \"Lost2\" (\nreferences = @./looks/broken.mtlx@</Materials/Y>\n)\n{\n}\n";
  BrimUsdWorldOptions options;
  BrimUsdWorldOptions_init(&options);
  BuiltWorld built(folder.put("s.usda", bound_stage({"/Looks", "/Backup", "/Lost1", "/Lost2"}, defs)), &options);
  ASSERT_EQ(built.result, 1) << built.error;
  const BrimUsdWorldMaterial* foo = built.material("Foo");
  ASSERT_NE(foo, nullptr);
  EXPECT_EQ(foo->kind, kBrimUsdMaterialMtlxDocument) << foo->note;
  EXPECT_NEAR(foo->variants[0].base_color_factor[1], 0.2f, 1e-5);
  // Upper-case suffix and ".mtlx.bak" both register as documents.
  const BrimUsdWorldMaterial* own = built.material("Own");
  ASSERT_NE(own, nullptr);
  EXPECT_EQ(own->kind, kBrimUsdMaterialMtlxDocument) << own->note;
  EXPECT_NEAR(own->variants[0].base_color_factor[0], 0.6f, 1e-5);
  // The original and its copy count separately because their paths differ. The broken file leaves
  // no document behind.
  EXPECT_EQ(built.world->documents.size(), 2u);
  // Both lost materials fail on one unreadable document, read once.
  std::vector<const BrimUsdWorldMaterial*> lost;
  // The lost materials are collected by their fallback kind, which also confirms that nothing else
  // in the stage fell back.
  for (uint64_t i = 0; i < BrimUsdWorld_material_count(built.world); ++i)
    if (BrimUsdWorld_materials(built.world)[i].kind == kBrimUsdMaterialFallback)
      lost.push_back(&BrimUsdWorld_materials(built.world)[i]);
  ASSERT_EQ(lost.size(), 2u);
  const std::string first = lost[0]->note, second = lost[1]->note;
  // Either of the two may be read first, so both orders are accepted. The one that met the broken
  // file names it in its note, and the other has only the empty failure line.
  EXPECT_TRUE((first.find("broken.mtlx") != std::string::npos && second == "\n") ||
              (second.find("broken.mtlx") != std::string::npos && first == "\n"))
      << first << "|" << second;
}

// A material prim that references a document itself: the referenced path
// is cut to its leaf, and a missing leaf falls back to the prim's own name.
TEST(WorldMaterials, DocumentMaterialOfAPrim) {
  struct Case {
    const char* name;
    const char* target;
    float red;
  };
  // The document has a Foo, so the leaf of the first path finds red 0.1. It has no Missing, so the
  // second case looks for the prim's own name, Own, and finds 0.6.
  const Case cases[] = {{"leaf", "/Materials/Foo", 0.1f}, {"own_name", "/Materials/Missing", 0.6f}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WorldFolder folder(std::string("mat_prim_doc_") + c.name);
    folder.put("doc.mtlx", R"(<?xml version="1.0"?>
<materialx version="1.38">
  <standard_surface name="SR_Foo" type="surfaceshader">
    <input name="base_color" type="color3" value="0.1, 0.2, 0.3" />
  </standard_surface>
  <surfacematerial name="Foo" type="material">
    <input name="surfaceshader" type="surfaceshader" nodename="SR_Foo" />
  </surfacematerial>
  <standard_surface name="SR_Own" type="surfaceshader">
    <input name="base_color" type="color3" value="0.6, 0.5, 0.4" />
  </standard_surface>
  <surfacematerial name="Own" type="material">
    <input name="surfaceshader" type="surfaceshader" nodename="SR_Own" />
  </surfacematerial>
</materialx>
)");
    WorldStage ws(folder.put("s.usda", std::string("#usda 1.0\ndef Material \"Own\" (\nreferences = @./doc.mtlx@<") +
                                           c.target + ">\n)\n{\n}\n"));
    ASSERT_EQ(ws.result, 1);
    // Sets up by hand the little that the reader needs from a build: a world attached to the
    // context and one work naming the prim. The references have to be collected first, since the
    // reader takes the list as an argument.
    BrimUsdWorld world;
    world.stage = ws.stage;
    ws.context.world = &world;
    BrimUsdWorld_read_mtlx_references(&ws.context);
    ASSERT_EQ(ws.context.mtlx_references.size(), 1u);
    world.material_works.resize(1);
    world.material_works[0].prim = ws.prim("/Own");
    BrimUsdWorld_read_material(&ws.context, 0, &ws.context.mtlx_references);
    const BrimUsdMaterialWork& r = world.material_works[0];
    EXPECT_EQ(r.kind, kBrimUsdMaterialMtlxDocument) << r.note;
    // The name comes from the prim even in the first case, where the look itself is the document's
    // Foo.
    EXPECT_EQ(r.name, "Own");
    ASSERT_EQ(r.variants.size(), 1u);
    EXPECT_NEAR(r.variants[0].base_color_factor[0], c.red, 1e-5);
    EXPECT_STREQ(r.variants[0].name, "Own");
    // The result above refers into this world's works, so handing the contents over for
    // destruction has to be the last step.
    BrimUsdWorld_destroy(new BrimUsdWorld(std::move(world)));
  }
}

bool is_file(const std::string& path) { return std::filesystem::is_regular_file(path); }

TEST(WorldMaterials, BakeDecisionsAndJobs) {
  WorldFolder folder("mat_bake");
  write_png(folder.root + "wood.png", 200, 100, 50);
  write_png(folder.root + "second.png", 5, 5, 5);
  const std::string defs = textured_material("Wood", "./wood.png");
  // Both builds below open this one file, so the difference between their results comes from the
  // options and not from the stage.
  const std::string path = folder.put("s.usda", bound_stage({"/Wood"}, defs));
  {
    // Built without options, so the bake is not run. The note says so, and the job is left for the
    // caller to take.
    BuiltWorld built(path);
    ASSERT_EQ(built.result, 1) << built.error;
    const BrimUsdWorldMaterial* m = built.material("Wood");
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->kind, kBrimUsdMaterialSurface);
    EXPECT_STREQ(m->uv_set, "uv");
    EXPECT_NE(std::string(m->note).find(" (not written: bake disabled)"), std::string::npos) << m->note;
    EXPECT_EQ(m->bake_pending, 1u);
    BrimUsdWorldInfo info{};
    BrimUsdWorld_info(built.world, &info);
    // The world's summary counts this one material, in agreement with the flag on its own record.
    EXPECT_EQ(info.need_bake, 1u);
    // The job is taken once; the record keeps reporting the pending bake.
    const int64_t index = built.material_index("Wood");
    // Taking the job passes it to the caller, who frees it with BrimUsdBakeJob_free. A second call
    // for the same material gets null.
    BrimUsdBakeJob* job = BrimUsdWorld_take_bake_job(built.world, uint64_t(index));
    ASSERT_NE(job, nullptr);
    EXPECT_EQ(BrimUsdWorld_take_bake_job(built.world, uint64_t(index)), nullptr);
    EXPECT_EQ(m->bake_pending, 1u);
    EXPECT_STREQ(job->material_name, "Wood");
    // With no cache folder given in the options, the maps go into a folder beside the stage.
    EXPECT_EQ(std::string(job->cache_folder), folder.root + ".objects_io_cache/mtlx");
    ASSERT_EQ(job->variant_key_count, 1u);
    // Neither texture is tiled, so there is one variant, with key 0.
    EXPECT_EQ(job->variant_keys[0], 0);
    // Baking the job writes maps under its cache folder.
    MtlxBakeOptions options;
    Mtlx_bake_options_init(&options);
    // The options take the folder from the job, so the job must stay alive until the bake has
    // finished.
    options.cache_dir = job->cache_folder;
    options.bake = 1;
    MtlxBakeResult result;
    char error[512] = {};
    ASSERT_EQ(Mtlx_bake_material(job->material, &options, &result, error, sizeof error), 1) << error;
    std::vector<std::string> pngs;
    // Searches the subfolders too and copies the paths out, because the folder name goes away with
    // the job while the paths are still needed afterwards.
    for (const auto& entry : std::filesystem::recursive_directory_iterator(job->cache_folder))
      if (entry.path().extension() == ".png") pngs.push_back(entry.path().string());
    Mtlx_bake_result_free(&result);
    BrimUsdBakeJob_free(job);
    // Guards the loop that follows, which would check nothing if no map had been written.
    EXPECT_FALSE(pngs.empty());
#ifndef _WIN32
    // pngcheck, a decoder of its own, accepts every map.
    for (const std::string& png : pngs) EXPECT_EQ(std::system(("pngcheck -q '" + png + "'").c_str()), 0) << png;
#endif
  }
  {
    BrimUsdWorldOptions options;
    BrimUsdWorldOptions_init(&options);
    // With this flag the build of the same stage leaves no bake pending, and so there is no job to
    // take.
    options.flags = kBrimUsdWorldDistill;
    BuiltWorld built(path, &options);
    ASSERT_EQ(built.result, 1) << built.error;
    const BrimUsdWorldMaterial* m = built.material("Wood");
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->bake_pending, 0u) << m->note;
    EXPECT_EQ(BrimUsdWorld_take_bake_job(built.world, uint64_t(built.material_index("Wood"))), nullptr);
  }
}

// A textured bake that cannot create its cache folder fails; the retry
// without textures succeeds and the note says what happened.
TEST(WorldMaterials, FailedTexturedBakeIsNoted) {
  WorldFolder folder("mat_bake_fail");
  write_png(folder.root + "wood.png", 10, 20, 30);
  write_png(folder.root + "second.png", 5, 5, 5);
  // A plain file stands where the cache path needs a folder. Creating a folder below a file fails
  // whatever rights the test runs with, which makes it a dependable way to fail the bake.
  const std::string blocker = folder.put("blocker", "a file, not a folder");
  const std::string cache = blocker + "/mtlx";
  BrimUsdWorldOptions options;
  BrimUsdWorldOptions_init(&options);
  options.flags = kBrimUsdWorldDistill;
  // The options hold a pointer into the cache string, so the string has to stay alive and
  // unchanged while the build uses it.
  options.mtlx_cache_folder = cache.c_str();
  BuiltWorld built(folder.put("s.usda", bound_stage({"/Wood"}, textured_material("Wood", "./wood.png"))), &options);
  ASSERT_EQ(built.result, 1) << built.error;
  const BrimUsdWorldMaterial* m = built.material("Wood");
  ASSERT_NE(m, nullptr);
  // The retry keeps the material's own kind, so a failed bake does not turn it into the grey
  // fallback.
  EXPECT_EQ(m->kind, kBrimUsdMaterialSurface);
  // The textures are still owed after the retry, so the bake stays pending although the flag asked
  // for it during the build.
  EXPECT_EQ(m->bake_pending, 1u) << m->note;
  const std::string note = m->note;
  // The baker names the folder it tried: the cache folder's keyed subfolder.
  const size_t at = note.find("\nbake failed (cannot create cache dir " + cache + "/");
  ASSERT_NE(at, std::string::npos) << note;
  const size_t end = note.find('\n', at + 1);
  // Cuts out that one line without its breaks. It runs to the end of the note if no further line
  // follows.
  const std::string line = note.substr(at + 1, end == std::string::npos ? std::string::npos : end - at - 1);
  // The keyed folder name between the two known parts is left unchecked, and only the start and
  // the end of the line are compared.
  const std::string tail = "), distilled without bakes";
  // The sizes are unsigned, so the subtraction below would wrap round on a line shorter than the
  // tail.
  ASSERT_GT(line.size(), tail.size());
  EXPECT_EQ(line.substr(line.size() - tail.size()), tail) << line;
}

TEST(WorldMaterials, UdimTilesBecomeVariants) {
  WorldFolder folder("mat_udim");
  // The file names differ only in the number that takes the place of <UDIM> in the authored path,
  // so the tiles have to be found by looking at what is on disk.
  write_png(folder.root + "tile.1001.png", 255, 0, 0);
  write_png(folder.root + "tile.1002.png", 0, 255, 0);
  // The second texture is not tiled. It is shared by both variants and must not add one of its
  // own.
  write_png(folder.root + "second.png", 5, 5, 5);
  BuiltWorld built(folder.put("s.usda", bound_stage({"/Tiles"}, textured_material("Tiles", "./tile.<UDIM>.png"))));
  ASSERT_EQ(built.result, 1) << built.error;
  const BrimUsdWorldMaterial* m = built.material("Tiles");
  ASSERT_NE(m, nullptr);
  // Two tiles give two variants. This has to stop the test on a mismatch, since the lines below
  // index both.
  ASSERT_EQ(m->variant_count, 2u) << m->note;
  // The keys are the tile numbers in rising order. Each variant is named after the material with
  // its number added, so the names follow the same order.
  EXPECT_EQ(m->variant_keys[0], 1001);
  EXPECT_EQ(m->variant_keys[1], 1002);
  EXPECT_STREQ(m->variants[0].name, "Tiles.1001");
  EXPECT_STREQ(m->variants[1].name, "Tiles.1002");
}

}  // namespace
}  // namespace brim
