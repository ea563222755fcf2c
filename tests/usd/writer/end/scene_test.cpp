// A whole scene written as usda: subsets, UV sets, indexed normals, native
// and flattened prototypes and a skeleton with attributes and samples. The
// engine's stage composes it back, tinyusdz parses it, and the bytes do not
// depend on the number of workers.
#include <gtest/gtest.h>

#include <cstdlib>
#include <random>

#include "../../compose/compose_fixture.h"
#include "end_fixture.h"

namespace brim_usdw {
namespace {

// Fills one writer with a fixed scene through AddScene and checks the files it leaves: composed by
// the stage, parsed by tinyusdz, compared between usda and usdc, and compared byte for byte
// between thread settings. Each test gets its options from SceneOptions, then begins a writer,
// adds the scene and ends the writer before it reads a file. SceneData holds the raw arrays; the
// descriptors point into it, so each test keeps it in a local that outlives BrimUsdWriter_end. The
// values expected by the checks follow from these numbers, so a change here has to be carried over
// to them.
struct SceneData {
  QuadData quad;
  float points[12] = {1, 2, 3, 2, 2, 3, 2, 3, 3, 1, 3, 3};
  int32_t counts[2] = {3, 3};
  int32_t indices[6] = {0, 1, 2, 0, 2, 3};
  float normals[3] = {0, 0, 1};
  uint32_t normal_indices[6] = {0, 0, 0, 0, 0, 0};
  float uv[8] = {0, 0, 1, 0, 1, 1, 0, 1};
  int32_t face0[1] = {0}, face1[1] = {1};
  const char* joints[2] = {"hip", "hip/knee"};
  float binds[32] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 1, 0, 1};
  int32_t joint_indices[4] = {0, 1, 1, 0};
  float translations[6] = {0, 0, 0, 0, 1, 0};
  float rotations[8] = {0, 0, 0, 1, 0, 0, 0, 1};
};

// The count is in elements, not floats: bindTransforms passes 2 for 32 floats and a translations
// sample passes 1 for 3. The descriptor keeps the caller's name and data pointers, and whatever is
// not a parameter stays zero until the caller sets it, as AddScene does for jointIndices.
BrimUsdAttributeDesc Attr(const char* name, uint32_t type, const void* data, uint64_t count, uint32_t uniform = 0) {
  BrimUsdAttributeDesc a{};
  a.name = name;
  a.value_type = type;
  a.data = data;
  a.count = count;
  a.uniform = uniform;
  return a;
}

// Builds the scene into an open writer.
void AddScene(BrimUsdWriter* w, const SceneData& s) {
  // One descriptor serves both materials, so Wood is added before the name and double_sided change
  // for Metal. The returned handles are what meshes and subsets refer to later.
  BrimUsdMaterialDesc md;
  BrimUsdWriter_material_desc_init(&md);
  md.name = "Wood";
  const uint32_t wood = BrimUsdWriter_add_material(w, &md);
  md.name = "Metal";
  md.double_sided = 1;
  const uint32_t metal = BrimUsdWriter_add_material(w, &md);

  // Leg comes before Chair because Chair holds an instance of it and needs its handle. This makes
  // a prototype nested in a prototype.
  const uint32_t leg = BrimUsdWriter_add_prototype(w, "Leg");
  BrimUsdMeshDesc d = QuadDesc(s.quad);
  d.material = metal;
  BrimUsdWriter_add_mesh(w, leg, "Geom", &d, nullptr);

  const uint32_t chair = BrimUsdWriter_add_prototype(w, "Chair");
  BrimUsdMeshDesc m;
  BrimUsdWriter_mesh_desc_init(&m);
  m.points.data = s.points;
  m.points.count = 4;
  m.face_vertex_counts = s.counts;
  m.face_vertex_count_count = 2;
  m.face_vertex_indices = s.indices;
  m.face_vertex_index_count = 6;
  // One normal shared by six face corners through six zero indices. The stage test expects the
  // index list to survive in the file and interpolation 4 to be written as faceVarying.
  m.normals.values.data = s.normals;
  m.normals.values.count = 1;
  m.normals.indices = s.normal_indices;
  m.normals.index_count = 6;
  m.normals.interpolation = 4;
  // Both sets stay zeroed apart from their values, so neither has a name. The stage test looks up
  // the second one as primvars:st1. This array and the subsets below are locals that are gone once
  // AddScene returns, which is before the writer is ended.
  BrimUsdPrimvarDesc uvs[2] = {};
  for (BrimUsdPrimvarDesc& u : uvs) {
    u.values.data = s.uv;
    u.values.count = 4;
  }
  m.uv_sets = uvs;
  m.uv_set_count = 2;
  // Both subsets ask for the name "wood", which makes the second one come out as wood_1, bound to
  // Metal. Together they take face 0 and face 1 once each, which is why the family type is
  // expected to be partition.
  const BrimUsdSubsetDesc subsets[2] = {{"wood", s.face0, 1, wood}, {"wood", s.face1, 1, metal}};
  m.subsets = subsets;
  m.subset_count = 2;
  BrimUsdWriter_add_mesh(w, chair, "Geom", &m, nullptr);
  // Matrices carry the translation in the last row, elements 12 to 14: this leg sits 0.5 along X
  // inside its chair.
  const float leg_at[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0.5f, 0, 0, 1};
  BrimUsdWriter_add_instance(w, chair, "Leg", leg, leg_at);

  // One unit up in the source's Y axis. In the Z up centimetre file the translation (0, 1, 0) has
  // to read (0, 0, 100).
  const float up[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 1, 0, 1};
  // Parent 0 puts a prim directly under /Root. ChairB passes no transform, so the two chairs cover
  // both cases.
  BrimUsdWriter_add_instance(w, 0, "ChairA", chair, up);
  BrimUsdWriter_add_instance(w, 0, "ChairB", chair, nullptr);

  const uint32_t character = BrimUsdWriter_add_prim(w, 0, "Character", "SkelRoot", nullptr);
  const uint32_t skel = BrimUsdWriter_add_prim(w, character, "Skel", "Skeleton", nullptr);
  BrimUsdWriter_add_api_schema(w, skel, "SkelBindingAPI");
  BrimUsdAttributeDesc a = Attr("joints", 9, s.joints, 2, 1);
  BrimUsdWriter_set_attribute(w, skel, &a);
  a = Attr("bindTransforms", 7, s.binds, 2, 1);
  BrimUsdWriter_set_attribute(w, skel, &a);
  const uint32_t anim = BrimUsdWriter_add_prim(w, character, "Anim", "SkelAnimation", nullptr);
  a = Attr("joints", 9, s.joints, 2, 1);
  BrimUsdWriter_set_attribute(w, anim, &a);
  // Each pass writes one element per attribute, stepping 3 floats for a translation and 4 for a
  // rotation. The times are 0 and 60, so the translations read back as 0:(0,0,0) and 60:(0,1,0).
  for (int f = 0; f < 2; ++f) {
    a = Attr("translations", 3, s.translations + 3 * f, 1);
    BrimUsdWriter_set_attribute_sample(w, anim, &a, f * 60.0);
    a = Attr("rotations", 5, s.rotations + 4 * f, 1);
    BrimUsdWriter_set_attribute_sample(w, anim, &a, f * 60.0);
  }
  BrimUsdMeshDesc body = QuadDesc(s.quad);
  const uint32_t mesh = BrimUsdWriter_add_mesh(w, character, "Body", &body, nullptr);
  BrimUsdWriter_add_api_schema(w, mesh, "SkelBindingAPI");
  a = Attr("primvars:skel:jointIndices", 1, s.joint_indices, 4);
  a.interpolation = "vertex";
  a.element_size = 1;
  BrimUsdWriter_set_attribute(w, mesh, &a);
  // Targets are given as prim handles, so Skel and Anim have to be added before this point. The
  // file holds their paths, such as /Root/Character/Skel.
  BrimUsdWriter_add_relationship(w, mesh, "skel:skeleton", &skel, 1);
  BrimUsdWriter_add_relationship(w, mesh, "skel:animationSource", &anim, 1);
  // The first 60 is the rate, read back as timeCodesPerSecond.
  BrimUsdWriter_set_time_range(w, 60, 0, 60);
}

// Y up in, Z up out, with centimetres as the output unit. In the tests below, instancing 1 keeps
// native instances and 3 flattens them; layout 1 puts the prototypes of an unflattened scene into
// files of their own under assets/.
BrimUsdWriterOptions SceneOptions(uint32_t instancing, uint32_t layout) {
  BrimUsdWriterOptions o = UsdaOptions();
  o.source_up_axis = 1;
  o.up_axis = 2;
  o.meters_per_unit = 0.01;
  o.instancing = instancing;
  o.layout = layout;
  return o;
}

TEST(UsdwScene, StageComposesTheExpectedPrimsAndValues) {
  const std::string dir = EndFolder("scene");
  SceneData s;
  for (uint32_t instancing : {1u, 3u}) {
    const std::string path = dir + "/scene" + std::to_string(instancing) + ".usda";
    BrimUsdWriterOptions o = SceneOptions(instancing, 0);
    BrimUsdWriter* w = BrimUsdWriter_begin(path.c_str(), &o);
    AddScene(w, s);
    BrimUsdWriteStats stats{};
    ASSERT_EQ(BrimUsdWriter_end(w, &stats), 1) << BrimUsdWriter_last_error();
    // Three native instances: ChairA, ChairB and the Leg inside the Chair prototype. That Leg
    // counts once although two chairs show it. Flattening leaves none.
    EXPECT_EQ(stats.native_instances, instancing == 1 ? 3u : 0u);
    const brim::BrimUsdStageOptions so = brim::compose_options(1, brim::kBrimUsdStageNoPrototypes);
    brim::ComposedStage c(path, &so);
    ASSERT_TRUE(c.opened && c.composed) << path;
    SCOPED_TRACE(instancing == 1 ? "native" : "flattened");
    EXPECT_EQ(c.children_of("/Root"), instancing == 1 ? "Materials Prototypes ChairA ChairB Character"
                                                      : "Materials ChairA ChairB Character");
    // Composed chairs have to look alike in both modes, so the same checks run on each, whether
    // the mesh comes through a prototype or is a copy.
    for (const char* chair : {"/Root/ChairA", "/Root/ChairB"}) {
      const std::string p = chair;
      EXPECT_EQ(c.type_of(p), "Xform");
      EXPECT_EQ(c.children_of(p), "Geom Leg");
      EXPECT_EQ(c.type_of(p + "/Geom"), "Mesh");
      EXPECT_EQ(c.children_of(p + "/Geom"), "wood wood_1");
      EXPECT_EQ(c.type_of(p + "/Geom/wood_1"), "GeomSubset");
      EXPECT_EQ(c.type_of(p + "/Leg/Geom"), "Mesh");
      // Metres in, centimetres out (x100), and Y up becomes Z up.
      EXPECT_EQ(c.value(p + "/Geom", "points"), "(100, -300, 200)");
      // The expected text holds the first three floats of the array. For UV pairs (0, 0), (1, 0)
      // that runs into the second pair and gives 0, 0, 1.
      EXPECT_EQ(c.value(p + "/Geom", "primvars:st1"), "(0, 0, 1)");
    }
    EXPECT_EQ(c.type_of("/Root/Character"), "SkelRoot");
    EXPECT_EQ(c.type_of("/Root/Character/Skel"), "Skeleton");
    EXPECT_EQ(c.type_of("/Root/Character/Anim"), "SkelAnimation");
    EXPECT_EQ(c.type_of("/Root/Character/Body"), "Mesh");
    EXPECT_EQ(c.type_of("/Root/Materials/Wood"), "Material");
    EXPECT_EQ(c.type_of("/Root/Materials/Metal"), "Material");

    // From here on the checks read the fields authored in the file itself, without composition.
    brim::UsdaTestLayer r(FileText(path));
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.show("/", "upAxis"), "Token:'Z'");
    EXPECT_EQ(r.show("/", "metersPerUnit"), "Double:0.01");
    EXPECT_EQ(r.show("/", "timeCodesPerSecond"), "Double:60");
    // Instance transforms are converted, unlike plain attributes: up by 1 metre in Y becomes 100
    // centimetres in Z, and the rotation part stays the identity.
    EXPECT_EQ(r.show("/Root/ChairA.xformOp:transform", "default"), "Matrix4d:(1,0,0,0,0,1,0,0,0,0,1,0,0,0,100,1)");
    EXPECT_EQ(r.show("/Root/Character/Body.skel:skeleton", "targetPaths"), "listop! explicit=[</Root/Character/Skel>]");
    EXPECT_EQ(r.show("/Root/Character/Body.skel:animationSource", "targetPaths"),
              "listop! explicit=[</Root/Character/Anim>]");
    EXPECT_EQ(r.show("/Root/Character/Body", "apiSchemas"), "listop prepend=['SkelBindingAPI']");
    EXPECT_EQ(r.show("/Root/Character/Skel.joints", "default"), "Token['hip','hip/knee']");
    EXPECT_EQ(r.show("/Root/Character/Skel.bindTransforms", "variability"), "Variability:1");
    // Attribute values stay in the caller's axes and units.
    EXPECT_EQ(r.show("/Root/Character/Skel.bindTransforms", "default"),
              "Matrix4d[(1,0,0,0,0,1,0,0,0,0,1,0,0,0,0,1),(1,0,0,0,0,1,0,0,0,0,1,0,0,1,0,1)]");
    EXPECT_EQ(r.show("/Root/Character/Anim.translations", "timeSamples"), "samples{0:Vec3f[(0,0,0)],60:Vec3f[(0,1,0)]}");
    EXPECT_EQ(r.show("/Root/Character/Body.primvars:skel:jointIndices", "default"), "Int[0,1,1,0]");
    // The native file has the chair mesh once, under Prototypes. The flattened file has no such
    // prim, so the copy below ChairB is read instead.
    const std::string geom = instancing == 1 ? "/Root/Prototypes/Chair/Geom" : "/Root/ChairB/Geom";
    EXPECT_EQ(r.show(geom + ".primvars:normals:indices", "default"), "Int[0,0,0,0,0,0]");
    EXPECT_EQ(r.show(geom + ".primvars:normals", "interpolation"), "Token:'faceVarying'");
    EXPECT_EQ(r.show(geom + "/wood.material:binding", "targetPaths"), "listop! explicit=[</Root/Materials/Wood>]");
    EXPECT_EQ(r.show(geom + "/wood_1.material:binding", "targetPaths"), "listop! explicit=[</Root/Materials/Metal>]");
    EXPECT_EQ(r.show(geom + ".subsetFamily:materialBind:familyType", "default"), "Token:'partition'");
  }
}

#if defined(BRIM_TINYUSDZ_MODULES)
// tinyusdz reads each written layer; our reading of its print has the same
// prim paths, upAxis and metersPerUnit as our reading of our own text.
TEST(UsdwScene, TinyusdzParsesEveryLayer) {
  if (!std::filesystem::exists(std::string(BRIM_TINYUSDZ_MODULES) + "/tinyusdz/tinyusdz.wasm"))
    GTEST_SKIP() << "no tinyusdz under " << BRIM_TINYUSDZ_MODULES;
  const std::string dir = EndFolder("tinyusdz");
  SceneData s;
  std::vector<std::string> files;
  // Both layouts write into one folder. The layout 1 pass also leaves the two asset files that are
  // added to the list after the loop.
  for (uint32_t layout : {0u, 1u}) {
    const std::string path = dir + "/scene" + std::to_string(layout) + ".usda";
    BrimUsdWriterOptions o = SceneOptions(1, layout);
    BrimUsdWriter* w = BrimUsdWriter_begin(path.c_str(), &o);
    AddScene(w, s);
    ASSERT_EQ(BrimUsdWriter_end(w, nullptr), 1) << BrimUsdWriter_last_error();
    files.push_back(path);
  }
  files.push_back(dir + "/assets/Chair.usda");
  files.push_back(dir + "/assets/Leg.usda");
  std::filesystem::create_directories(dir + "/printed");
  std::string command = std::string("node ") + BRIM_SOURCE_DIR + "/tests/usd/usda/oracle/tinyusdz_dump.mjs " +
                        BRIM_TINYUSDZ_MODULES + " " + dir + "/printed";
  // The order of the arguments matters: the print of files[i] is looked up below as i.usda.
  for (const std::string& f : files) command += " " + f;
  command += " > " + dir + "/failures.txt 2>&1";
  ASSERT_EQ(std::system(command.c_str()), 0) << FileText(dir + "/failures.txt");
  for (size_t i = 0; i < files.size(); ++i) {
    SCOPED_TRACE(files[i]);
    const std::string printed = FileText(dir + "/printed/" + std::to_string(i) + ".usda");
    ASSERT_FALSE(printed.empty()) << FileText(dir + "/failures.txt");
    brim::UsdaTestLayer ours(FileText(files[i]));
    brim::UsdaTestLayer theirs(printed);
    ASSERT_TRUE(ours.ok && theirs.ok) << ours.error << theirs.error;
    // Only the keys that start with "prim " are kept, so this compares prim paths and their order;
    // attribute defaults are left out.
    std::vector<std::string> a, b;
    for (const auto& [key, value] : brim::UsdaTest_prim_and_default_texts(ours))
      if (key.rfind("prim ", 0) == 0) a.push_back(key);
    for (const auto& [key, value] : brim::UsdaTest_prim_and_default_texts(theirs))
      if (key.rfind("prim ", 0) == 0) b.push_back(key);
    EXPECT_EQ(a, b);
    // A lower bound, so that two empty lists cannot pass as equal.
    EXPECT_GE(a.size(), 4u);
    EXPECT_EQ(theirs.show("/", "upAxis"), "Token:'Z'");
    EXPECT_TRUE(brim::UsdaTest_same_up_to_printing(theirs.show("/", "metersPerUnit"), "Double:0.01"))
        << theirs.show("/", "metersPerUnit");
  }
}
#endif

// Every layer of the scene, in both layouts and all three instancing
// modes, written as usdc reads back through the crate reader with the same
// specs and values as its usda through the usda reader.
TEST(UsdwScene, UsdcLayersReadTheSameAsUsda) {
  const std::string dir = EndFolder("usdc_scene");
  SceneData s;
  std::vector<std::pair<std::string, std::string>> pairs;
  for (uint32_t layout : {0u, 1u}) {
    for (uint32_t instancing : {1u, 2u, 3u}) {
      SCOPED_TRACE("layout " + std::to_string(layout) + " instancing " + std::to_string(instancing));
      // Each combination gets its own folder because the asset files have the same names every
      // time. The usda and usdc runs can share it, since their files differ by extension.
      const std::string base = dir + "/l" + std::to_string(layout) + "i" + std::to_string(instancing);
      std::filesystem::create_directories(base);
      for (uint8_t format : {uint8_t(1), uint8_t(2)}) {
        BrimUsdWriterOptions o = SceneOptions(instancing, layout);
        o.format = format;
        BrimUsdWriter* w = BrimUsdWriter_begin((base + (format == 1 ? "/scene.usda" : "/scene.usdc")).c_str(), &o);
        AddScene(w, s);
        ASSERT_EQ(BrimUsdWriter_end(w, nullptr), 1) << BrimUsdWriter_last_error();
      }
      std::vector<std::string> layers = {"/scene"};
      // Asset files exist only for layout 1 without flattening. That gives one layer for each of
      // the three layout 0 runs, then 3, 3 and 1 for layout 1: 10 pairs in all.
      if (layout == 1 && instancing != 3) layers.insert(layers.end(), {"/assets/Chair", "/assets/Leg"});
      for (const std::string& layer : layers) {
        SCOPED_TRACE(layer);
        pairs.emplace_back(base + layer + ".usda", base + layer + ".usdc");
        brim::UsdaTestLayer text(FileText(base + layer + ".usda"));
        ASSERT_TRUE(text.ok) << text.error;
        const std::map<std::string, std::string> a = SpecDump(&text);
        std::map<std::string, std::string> b;
        std::string error;
        ASSERT_TRUE(CrateSpecDump(FileText(base + layer + ".usdc"), &b, &error)) << error;
        // The asset layers are named by the output's extension.
        for (auto& [path, fields] : b) {
          // Each replacement swaps six characters for six and removes one match, so the loop ends.
          // The closing @ limits it to the end of an asset path: Chair.usdc@ becomes Chair.usda@.
          for (size_t at; (at = fields.find(".usdc@")) != std::string::npos;) fields.replace(at, 6, ".usda@");
        }
        EXPECT_GT(a.size(), 3u);
#if defined(BRIM_TEST_PYTHON_ORACLES)
        // The Python section reader reads every section: one spec line per
        // spec our crate reader found.
        const std::string listing = base + layer + ".sections";
        const std::string command = std::string(BRIM_PYTHON) + " " + BRIM_SOURCE_DIR +
                                    "/tests/usd/oracle/crate_sections.py " + base + layer + ".usdc --all > " + listing +
                                    " 2>&1";
        EXPECT_EQ(std::system(command.c_str()), 0) << FileText(listing);
        std::istringstream lines(FileText(listing));
        size_t specs = 0;
        // The comparison adds 1 for a line that starts with "record " and 0 for any other.
        for (std::string line; std::getline(lines, line);) specs += line.rfind("record ", 0) == 0;
        EXPECT_EQ(specs, b.size());
#endif
        // Two passes, one for each direction. This one finds specs that only the crate file has;
        // the next finds missing specs and differing fields, and stops at a missing path before
        // the iterator is used.
        for (const auto& [path, fields] : b) EXPECT_TRUE(a.count(path)) << "only in the crate file: " << path << " " << fields;
        for (const auto& [path, fields] : a) {
          const auto it = b.find(path);
          ASSERT_NE(it, b.end()) << path;
          EXPECT_EQ(it->second, fields) << path;
        }
      }
    }
  }
#if defined(BRIM_TINYUSDZ_MODULES)
  // tinyusdz prints the same prims and defaults from each usdc as from its usda.
  if (!TinyusdzAvailable()) GTEST_SKIP() << "no tinyusdz under " << BRIM_TINYUSDZ_MODULES;
  size_t compared = 0;
  for (const std::string& d : TinyusdzTextAndCrateDiffer(dir + "/printed", pairs, &compared)) ADD_FAILURE() << d;
  // With 10 pairs this asks for more than 100 compared keys, so a run that matched almost nothing
  // does not pass.
  EXPECT_GT(compared, 10 * pairs.size());
#endif
}

// The single-threaded option and the whole pool write the same bytes, with
// arrays large enough to be formatted in several jobs and extents in chunks.
TEST(UsdwScene, SingleThreadedOptionWritesTheSameBytesWorkerCount) {
  const std::string dir = EndFolder("workers");
  // 300000 points make 900000 floats and, with the identity index list, 100000 separate triangles.
  // The arrays are built once outside the loop, so both runs get the same input and the data
  // outlives each writer.
  const uint64_t n = 300000;
  std::vector<float> pts(3 * n);
  std::mt19937 rng(3);
  std::uniform_real_distribution<float> u(-50.0f, 50.0f);
  for (float& f : pts) f = u(rng);
  std::vector<int32_t> counts(n / 3, 3), idx(n);
  for (uint64_t i = 0; i < n; ++i) idx[i] = static_cast<int32_t>(i);
  SceneData s;
  std::string texts[2];
  for (uint32_t single : {1u, 0u}) {
    const std::string path = dir + "/s" + std::to_string(single) + ".usda";
    BrimUsdWriterOptions o = SceneOptions(0, 0);
    o.single_threaded = single;
    BrimUsdWriter* w = BrimUsdWriter_begin(path.c_str(), &o);
    AddScene(w, s);
    BrimUsdMeshDesc d;
    BrimUsdWriter_mesh_desc_init(&d);
    d.points.data = pts.data();
    d.points.count = n;
    d.face_vertex_counts = counts.data();
    d.face_vertex_count_count = counts.size();
    d.face_vertex_indices = idx.data();
    d.face_vertex_index_count = idx.size();
    BrimUsdWriter_add_mesh(w, 0, "Big", &d, nullptr);
    ASSERT_EQ(BrimUsdWriter_end(w, nullptr), 1) << BrimUsdWriter_last_error();
    // Indexed by the option itself: texts[1] is the single-threaded run, texts[0] the other.
    texts[single] = FileText(path);
  }
  // More than 4194304 bytes, which shows that the big mesh really reached the file.
  EXPECT_GT(texts[0].size(), 4u << 20);
  // EXPECT_TRUE instead of EXPECT_EQ, so a mismatch does not print two texts of several megabytes.
  EXPECT_TRUE(texts[0] == texts[1]);
}

}  // namespace
}  // namespace brim_usdw
