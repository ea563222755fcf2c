// The world's options, records, interface and shared helpers.
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <thread>

#include "geometry/material/material_params.h"
#include "runtime/attributes/attributes.h"
#include "runtime/heap/heap.h"
#include "runtime/math/math.h"
#include "usd/world/world_fixture.h"

namespace brim {
namespace {

// Exercises the world's option record, build context, maths and text helpers, shader pools and
// C-style interface one by one, without running a whole build. Tests that need a stage write it
// through WorldFolder and open it through WorldStage, which also fills the context. The interface
// tests create a BrimUsdWorld with new, fill its vectors by hand and give it to BrimUsdWorld_free,
// so whatever they put in must be owned the way the world expects. The option tests start from
// filled_options, whose values differ from the defaults, so a field that was read can be told from
// one that was not.
BrimUsdWorldOptions filled_options(uint32_t size) {
  BrimUsdWorldOptions o;
  // Fields not set below, the cancel callback among them, start as zero bytes and not as the
  // values BrimUsdWorldOptions_init gives.
  std::memset(&o, 0, sizeof o);
  o.size = size;
  o.flags = 4;
  o.scale = 5.0f;
  o.curve_samples = 3;
  o.texture_folder = "tex";
  o.mtlx_cache_folder = "mtlx";
  return o;
}

// The size field says how many bytes the caller filled in; fields past it take their defaults.
// With size 8 the scale of 5 is ignored and resolves to 1, with size 12 it is read, while
// curve_samples still falls back from 3 to 8.
TEST(UsdWorldOptions, SizePrefixDecidesHowMuchIsRead) {
  struct Case {
    uint32_t size;
    uint32_t flags;
    float scale;
    uint32_t curve_samples;
    bool folders;
  } cases[] = {
      {8, 4, 1.0f, 8, false},     // flags only
      {12, 4, 5.0f, 8, false},    // up to the scale
      {0, 4, 5.0f, 3, true},      // 0 counts as the whole record
      {56, 4, 5.0f, 3, true},
      {1000, 4, 5.0f, 3, true},   // larger values read 56 bytes
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.size);
    const BrimUsdWorldOptions given = filled_options(c.size);
    const BrimUsdWorldOptions o = BrimUsdWorldOptions_resolve(&given);
    EXPECT_EQ(o.flags, c.flags);
    EXPECT_EQ(o.scale, c.scale);
    EXPECT_EQ(o.curve_samples, c.curve_samples);
    // Folders are compared against null alone: both lie past the 12-byte prefix, so they arrive
    // together or not at all.
    EXPECT_EQ(o.texture_folder != nullptr, c.folders);
    EXPECT_EQ(o.mtlx_cache_folder != nullptr, c.folders);
  }
  // A null record resolves to the full set of defaults, with the size filled in as 56.
  const BrimUsdWorldOptions defaults = BrimUsdWorldOptions_resolve(nullptr);
  EXPECT_EQ(defaults.size, 56u);
  EXPECT_EQ(defaults.flags, 0u);
  EXPECT_EQ(defaults.scale, 1.0f);
  EXPECT_EQ(defaults.curve_samples, 8u);
  EXPECT_EQ(defaults.cancel, nullptr);
  BrimUsdWorldOptions_init(nullptr);  // null-safe
}

// NaN fails every ordered comparison, so a check for scale <= 0 alone would let it through, and
// positive infinity is above 0 but not finite. Negative zero compares equal to zero and is
// replaced as well.
TEST(UsdWorldOptions, ScalesThatAreNotFinitePositiveBecomeOne) {
  const float inf = std::numeric_limits<float>::infinity();
  const float nan = std::numeric_limits<float>::quiet_NaN();
  for (float scale : {-2.0f, 0.0f, -0.0f, nan, inf, -inf}) {
    BrimUsdWorldOptions o;
    BrimUsdWorldOptions_init(&o);
    o.scale = scale;
    EXPECT_EQ(BrimUsdWorldOptions_resolve(&o).scale, 1.0f) << scale;
  }
  BrimUsdWorldOptions o;
  BrimUsdWorldOptions_init(&o);
  o.scale = 2.5f;
  EXPECT_EQ(BrimUsdWorldOptions_resolve(&o).scale, 2.5f);
}

// The metersPerUnit value is passed as text so that cases such as 0 and -4 reach the parser
// exactly as written. The Xform prim puts that type name among the stage's tokens.
std::string stage_text(const char* up, const char* mpu) {
  return std::string("#usda 1.0\n(\n    upAxis = \"") + up + "\"\n    metersPerUnit = " + mpu +
         "\n    startTimeCode = 12\n)\n\ndef Xform \"A\"\n{\n}\n";
}

// The unit scale is metersPerUnit times the option scale: 2 * 2 gives 4, and -4 is first replaced
// by 0.01, so 0.01 * 2 gives 0.02. With flag 8 the option scale stands alone, 3, and the Z axis is
// not converted, though meters_per_unit still reports 0.01.
TEST(UsdWorldContext, UnitsAxisAndTimeComeFromTheStage) {
  WorldFolder folder("units");
  struct Case {
    const char* up;
    const char* mpu;
    uint32_t flags;
    float scale;
    double mpu_out, unit_scale;
    uint8_t z_up;
  } cases[] = {
      {"Z", "0.01", 0, 1.0f, 0.01, 0.01, 1},
      {"Y", "0.01", 0, 1.0f, 0.01, 0.01, 0},
      {"Z", "0.01", 8, 3.0f, 0.01, 3.0, 0},  // stage units and axis kept
      {"Y", "0", 0, 1.0f, 0.01, 0.01, 0},    // not above 0: 0.01
      {"Y", "-4", 0, 2.0f, 0.01, 0.02, 0},
      {"Y", "2", 0, 2.0f, 2.0, 4.0, 0},
  };
  int i = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(i);
    const std::string path = folder.put("s" + std::to_string(i++) + ".usda", stage_text(c.up, c.mpu));
    BrimUsdWorldOptions o;
    BrimUsdWorldOptions_init(&o);
    o.flags = c.flags;
    o.scale = c.scale;
    WorldStage s(path, &o);
    // WorldStage initialises the context even when the open failed, so the result is checked
    // before a context field is read.
    ASSERT_EQ(s.result, 1);
    EXPECT_DOUBLE_EQ(s.context.meters_per_unit, c.mpu_out);
    EXPECT_NEAR(s.context.unit_scale, c.unit_scale, 1e-9);
    EXPECT_EQ(s.context.z_up, c.z_up);
    EXPECT_EQ(s.context.time_code, 12.0);
    EXPECT_EQ(s.context.root_path, path);
    // The context's folder has no trailing slash, while WorldFolder::root ends in one.
    EXPECT_EQ(s.context.root_folder + "/", folder.root);
    EXPECT_NE(s.context.tokens.Xform, 0u);
    EXPECT_EQ(s.context.tokens.Mesh, 0u) << "the stage holds no such token";
  }
}

// Matrices are row-major for row vectors, with the translation in elements 12 to 14. The stage
// translation (0, 0, 100) scales by 0.01 to (0, 0, 1), and the turn (x, y, z) -> (x, z, -y) makes
// it (0, 1, 0).
TEST(UsdWorldHelpers, ToWorldSpaceScalesTranslationsAndTurnsZUpToYUp) {
  BrimUsdWorldContext context;
  context.unit_scale = 0.01;
  context.z_up = 1;
  double translate[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 100, 1};
  double out[16];
  BrimUsdWorld_to_world_space(&context, translate, out);
  EXPECT_NEAR(out[12], 0.0, 1e-12);
  EXPECT_NEAR(out[13], 1.0, 1e-12);
  EXPECT_NEAR(out[14], 0.0, 1e-12);
  EXPECT_EQ(out[15], 1.0);
  // Any affine matrix: a point scaled to world units and taken through the
  // converted matrix lands where the stage matrix puts it, scaled and with
  // (x, y, z) -> (x, z, -y).
  std::mt19937 rng(7);
  std::uniform_real_distribution<double> u(-3, 3);
  for (int trial = 0; trial < 20; ++trial) {
    double m[16];
    for (int k = 0; k < 16; ++k) m[k] = u(rng);
    // Zeros in elements 3, 7 and 11 and a one in 15 keep the random matrix affine, so no divide by
    // w is needed below.
    m[3] = m[7] = m[11] = 0;
    m[15] = 1;
    for (uint8_t z_up : {0, 1}) {
      context.z_up = z_up;
      context.unit_scale = 0.25;
      BrimUsdWorld_to_world_space(&context, m, out);
      const double p[3] = {u(rng), u(rng), u(rng)};
      double stage[3], world[3];
      for (int c = 0; c < 3; ++c) {
        stage[c] = m[12 + c];
        for (int r = 0; r < 3; ++r) stage[c] += p[r] * m[4 * r + c];
        world[c] = m[12 + c] * 0 + out[12 + c];
        // The point goes in already scaled by 0.25 but not turned. The converted matrix therefore
        // scales its translation and leaves its 3x3 part unscaled; scaling that part too would
        // shrink the point twice, to 0.0625. The axis turn comes from the matrix alone.
        for (int r = 0; r < 3; ++r) world[c] += 0.25 * p[r] * out[4 * r + c];
      }
      const double expect[3] = {0.25 * stage[0], z_up ? 0.25 * stage[2] : 0.25 * stage[1],
                                z_up ? -0.25 * stage[1] : 0.25 * stage[2]};
      for (int c = 0; c < 3; ++c) EXPECT_NEAR(world[c], expect[c], 1e-9);
    }
  }
}

// The second row of singular is twice the first, so its determinant is exactly 0. The determinant
// of tiny is 1e-301, which a double still holds as nonzero, yet it is refused too.
TEST(UsdWorldHelpers, InverseKeepsTheIdentityRuleBelowTinyDeterminants) {
  const double singular[16] = {1, 2, 3, 0, 2, 4, 6, 0, 0, 0, 1, 0, 0, 0, 0, 1};
  const double tiny[16] = {1e-100, 0, 0, 0, 0, 1e-100, 0, 0, 0, 0, 1e-101, 0, 0, 0, 0, 1};
  for (const double* m : {singular, tiny}) {
    double out[16];
    // The sevens show that a failed inverse overwrites all 16 elements with the identity, so a
    // caller that ignores the result still gets a usable matrix.
    std::fill(out, out + 16, 7.0);
    EXPECT_FALSE(Mat4d_inverse(m, out));
    for (int i = 0; i < 16; ++i) EXPECT_EQ(out[i], i % 5 == 0 ? 1.0 : 0.0);
  }
  std::mt19937 rng(3);
  std::uniform_real_distribution<double> u(-2, 2);
  double m[16], inv[16], product[16];
  // All 16 elements are random here, so the inverse is tested on a general matrix and not just an
  // affine one. The fixed seed repeats the same matrix on every run.
  for (double& v : m) v = u(rng);
  ASSERT_TRUE(Mat4d_inverse(m, inv));
  Mat4d_multiply(product, m, inv);
  for (int i = 0; i < 16; ++i) EXPECT_NEAR(product[i], i % 5 == 0 ? 1.0 : 0.0, 1e-9);
  float f[16];
  // The conversion narrows element by element and keeps the order; a transpose would fail the
  // check below.
  Mat4d_to_float(m, f);
  for (int i = 0; i < 16; ++i) EXPECT_EQ(f[i], float(m[i]));
}

// The parent folder ends before the last slash or backslash. A name with no separator gives ".",
// while "/a" gives the empty text because nothing stands before its slash.
TEST(UsdWorldHelpers, TextsAndPaths) {
  struct Parent {
    const char* in;
    const char* out;
  } parents[] = {{"", "."}, {"a", "."}, {"/a", ""}, {"a\\b", "a"}, {"/x/y/z.usda", "/x/y"}, {"C:\\a\\b.usd", "C:\\a"}};
  for (const Parent& p : parents) EXPECT_EQ(BrimUsdPath_parent_folder(p.in), p.out) << p.in;
  // Lower-casing changes ASCII letters alone; the bytes of the non-ASCII letter must come through
  // untouched.
  EXPECT_EQ(BrimUsdText_to_lower("Looks/Materials.MTLX_Ä"), "looks/materials.mtlx_Ä");
  // The join adds a slash when the left side is neither empty nor already ends in one.
  EXPECT_EQ(BrimUsdPath_join_strings("", "b/c"), "b/c");
  EXPECT_EQ(BrimUsdPath_join_strings("a", "b"), "a/b");
  EXPECT_EQ(BrimUsdPath_join_strings("a/", "b"), "a/b");
  // 64-bit FNV-1a with its own offset basis, written out here.
  for (const char* text : {"", "a", "primvars:st", "/Looks/M_Wood"}) {
    uint64_t h = 0x14650fb0739d0383ull;
    // The cast keeps a byte above 0x7f from being sign-extended where char is signed, which would
    // change the upper bits of the hash.
    for (const char* c = text; *c; ++c) h = (h ^ uint8_t(*c)) * 0x100000001b3ull;
    EXPECT_EQ(BrimUsdText_name_hash(text), h) << text;
    // Both functions must agree, or a name hashed by one would not match the same name hashed by
    // the other.
    EXPECT_EQ(BrimUsdText_name_hash(text), Attribute_name_hash(text));
  }
}

TEST(UsdWorldHelpers, HeapStringKeepsTheEmptyTextAsOneByte) {
  char* empty = BrimUsdWorld_heap_string("");
  ASSERT_NE(empty, nullptr);
  EXPECT_EQ(empty[0], '\0');
  EXPECT_EQ(ObjectsIO_string_dup(""), nullptr) << "the scene record's copy gives null; this one must not";
  // The explicit length keeps the zero byte inside the text. The comparison covers four bytes: the
  // three given ones and the terminator added after them.
  char* name = BrimUsdWorld_heap_string(std::string("a\0b", 3));
  EXPECT_EQ(std::memcmp(name, "a\0b\0", 4), 0);
  Heap_free(empty);
  Heap_free(name);
}

TEST(UsdWorldHelpers, WalkNodeKeepIgnoresIndicesOutOfRange) {
  BrimUsdWorldContext context;
  // Two nodes make 0 and 1 the valid indices, so -1 lies before the range and 2 is the first one
  // past it.
  context.walk_nodes.resize(2);
  BrimUsdWorld_keep_walk_node(&context, -1);
  BrimUsdWorld_keep_walk_node(&context, 2);
  BrimUsdWorld_keep_walk_node(nullptr, 0);
  EXPECT_EQ(context.walk_nodes[0].keep + context.walk_nodes[1].keep, 0);
  BrimUsdWorld_keep_walk_node(&context, 1);
  EXPECT_EQ(context.walk_nodes[1].keep, 1);
}

// Pointers handed out early must survive the later additions. Storage that moved its elements when
// growing would leave them dangling, so they are collected during 5000 additions and read back
// only afterwards.
TEST(UsdWorldHelpers, NetworkPoolsKeepTheirAddresses) {
  BrimUsdShaderNetwork network;
  BrimUsdShaderNetwork_init(&network);
  EXPECT_GE(network.prim_nodes.bucket_count(), 8u);
  EXPECT_EQ(network.prim_nodes.max_load_factor(), 1.0f);
  std::vector<const char*> texts;
  std::vector<const float*> values;
  for (int i = 0; i < 5000; ++i) {
    texts.push_back(BrimUsdStringPool_add(&network, "name_" + std::to_string(i)));
    values.push_back(BrimUsdValuePool_add(&network, {float(i), float(i) + 0.5f}));
  }
  for (int i = 0; i < 5000; ++i) {
    EXPECT_EQ(std::string(texts[i]), "name_" + std::to_string(i));
    EXPECT_EQ(values[i][1], float(i) + 0.5f);
  }
  BrimUsdMaterialWork work;
  // The fields are dirtied first, to show that the init resets a used record and does not rely on
  // a fresh one.
  work.kind = 3;
  work.name = "x";
  BrimUsdMaterialWork_init(&work);
  EXPECT_EQ(work.prim, -1);
  EXPECT_EQ(work.kind, 0);
  EXPECT_TRUE(work.name.empty());
  EXPECT_EQ(work.scale, 1.0f);
  EXPECT_EQ(work.mtlx, nullptr);
}

// --- the interface -------------------------------------------------------------

TEST(UsdWorldInterface, NullAndEmptyWorldsAnswerNeutrally) {
  BrimUsdWorld* world = new BrimUsdWorld();
  // An absent world and an empty one must give the same answers: count 0 and a null array.
  for (const BrimUsdWorld* w : {static_cast<const BrimUsdWorld*>(nullptr), static_cast<const BrimUsdWorld*>(world)}) {
    EXPECT_EQ(BrimUsdWorld_node_count(w), 0u);
    EXPECT_EQ(BrimUsdWorld_nodes(w), nullptr);
    EXPECT_EQ(BrimUsdWorld_mesh_count(w), 0u);
    EXPECT_EQ(BrimUsdWorld_meshes(w), nullptr);
    EXPECT_EQ(BrimUsdWorld_instance_count(w), 0u);
    EXPECT_EQ(BrimUsdWorld_instances(w), nullptr);
    EXPECT_EQ(BrimUsdWorld_material_count(w), 0u);
    EXPECT_EQ(BrimUsdWorld_materials(w), nullptr);
    EXPECT_EQ(BrimUsdWorld_light_count(w), 0u);
    EXPECT_EQ(BrimUsdWorld_lights(w), nullptr);
    EXPECT_EQ(BrimUsdWorld_curves_count(w), 0u);
    EXPECT_EQ(BrimUsdWorld_curves(w), nullptr);
  }
  BrimUsdWorldInfo info;
  // The byte pattern reveals whether the record was written. A null world leaves it as it was, so
  // a caller must not read it then, whereas an empty world overwrites it with a node count of 0.
  std::memset(&info, 0x5a, sizeof info);
  BrimUsdWorld_info(nullptr, &info);
  EXPECT_EQ(info.node_count, 0x5a5a5a5au);
  BrimUsdWorld_info(world, nullptr);
  BrimUsdWorld_info(world, &info);
  EXPECT_EQ(info.node_count, 0u);
  EXPECT_EQ(BrimUsdWorld_take_bake_job(nullptr, 0), nullptr);
  EXPECT_EQ(BrimUsdWorld_take_bake_job(world, 0), nullptr);
  BrimUsdBakeJob_free(nullptr);
  BrimUsdWorld_free(nullptr);
  BrimUsdWorld_free(world);
}

TEST(UsdWorldInterface, NodePathOfMinusOneLeavesTheBufferAlone) {
  WorldFolder folder("node_path");
  WorldStage s(folder.put("a.usda", "#usda 1.0\ndef Xform \"Top\"\n{\n    def Xform \"Child\"\n    {\n    }\n}\n"));
  ASSERT_EQ(s.result, 1);
  BrimUsdWorld* world = new BrimUsdWorld();
  // The stage is only borrowed: BrimUsdWorld_free below leaves it open and WorldStage closes it
  // afterwards.
  world->stage = s.stage;
  BrimUsdWorldNode node{};
  node.prim = uint32_t(s.prim("/Top/Child"));
  world->nodes.push_back(node);
  char buffer[32];
  std::memset(buffer, 'x', sizeof buffer);
  // The index is unsigned, so -1 becomes the largest 64-bit value and is rejected as out of range,
  // just like index 1 in a world of one node.
  EXPECT_EQ(BrimUsdWorld_node_path(world, uint64_t(-1), buffer, sizeof buffer), 0u);
  EXPECT_EQ(BrimUsdWorld_node_path(world, 1, buffer, sizeof buffer), 0u);
  EXPECT_EQ(BrimUsdWorld_node_path(nullptr, 0, buffer, sizeof buffer), 0u);
  EXPECT_EQ(buffer[0], 'x');
  EXPECT_EQ(BrimUsdWorld_node_path(world, 0, buffer, sizeof buffer), 10u);
  EXPECT_STREQ(buffer, "/Top/Child");
  char small[5];
  // The return value is the full length without the terminator, even when the text is cut. Five
  // bytes hold "/Top" and its terminator, and the returned 10 tells the caller that 11 bytes are
  // needed.
  EXPECT_EQ(BrimUsdWorld_node_path(world, 0, small, sizeof small), 10u);
  EXPECT_STREQ(small, "/Top");
  EXPECT_EQ(BrimUsdWorld_nodes(world), world->nodes.data());
  BrimUsdWorld_free(world);
}

// Makes a one-node graph whose surface is that same node. The caller owns the result and passes it
// on by storing it in a work record's mtlx. EXPECT is used because ASSERT cannot return from a
// function that has a result.
MtlxMaterial* preview_material() {
  BrimMtlxNodeDesc node{};
  node.name = "/Looks/M/Surface";
  node.id = "UsdPreviewSurface";
  BrimMtlxGraphDesc desc{};
  desc.nodes = &node;
  desc.node_count = 1;
  desc.surface_node = node.name;
  char error[256] = "";
  MtlxMaterial* m = Mtlx_material_from_graph_desc(&desc, error, sizeof error);
  EXPECT_NE(m, nullptr) << error;
  return m;
}

ObjectsIOAssetMaterial entry_named(const char* name) {
  ObjectsIOAssetMaterial e;
  std::memset(&e, 0, sizeof e);
  // The texts are heap copies because ObjectsIOAssetMaterial_clear releases them; a string literal
  // here would be handed to the heap.
  e.name = BrimUsdWorld_heap_string(name);
  e.base_color_texture = BrimUsdWorld_heap_string("albedo.png");
  EXPECT_EQ(MaterialParams_set_texture(&e.params, 1, "albedo.png", 0, 0), 1);
  return e;
}

// Taking a job moves the material graph out of the work record and copies the texts and keys, so
// the job stays readable after the world is gone and has to be freed separately.
TEST(UsdWorldInterface, ABakeJobIsTakenOnceAndTheRecordStaysPending) {
  BrimUsdWorld* world = new BrimUsdWorld();
  BrimUsdMaterialWork pending;
  pending.name = "M_Wood";
  pending.bake_pending = 1;
  pending.scale = 0.5f;
  pending.cache_folder = "/cache/mtlx";
  pending.variant_keys = {1001, 1002};
  pending.mtlx = preview_material();
  world->material_works.push_back(std::move(pending));
  BrimUsdMaterialWork settled;
  settled.mtlx = preview_material();  // no bake pending: kept by the world
  world->material_works.push_back(std::move(settled));

  BrimUsdBakeJob* job = BrimUsdWorld_take_bake_job(world, 0);
  ASSERT_NE(job, nullptr);
  EXPECT_NE(job->material, nullptr);
  EXPECT_STREQ(job->material_name, "M_Wood");
  EXPECT_STREQ(job->cache_folder, "/cache/mtlx");
  ASSERT_EQ(job->variant_key_count, 2u);
  EXPECT_EQ(job->variant_keys[0], 1001);
  EXPECT_EQ(job->variant_keys[1], 1002);
  EXPECT_EQ(job->scale, 0.5f);
  // The record gives up its pointer, which keeps the graph from being released by both the world
  // and the job. It is also why the second take returns null, although bake_pending stays 1.
  EXPECT_EQ(world->material_works[0].mtlx, nullptr);
  EXPECT_EQ(BrimUsdWorld_take_bake_job(world, 0), nullptr);
  EXPECT_EQ(world->material_works[0].bake_pending, 1u);
  // Index 1 has a graph but no pending bake, and index 2 is past the end; both give null.
  EXPECT_EQ(BrimUsdWorld_take_bake_job(world, 1), nullptr);
  EXPECT_EQ(BrimUsdWorld_take_bake_job(world, 2), nullptr);
  BrimUsdWorld_free(world);  // the job outlives the world
  EXPECT_STREQ(job->material_name, "M_Wood");
  BrimUsdBakeJob_free(job);
}

TEST(UsdWorldInterface, FreeingAFilledWorldReleasesEverythingItOwns) {
  // Under the sanitizer build a leak or a double release fails this test.
  BrimUsdWorld* world = new BrimUsdWorld();
  for (int m = 0; m < 3; ++m) {
    BrimUsdMaterialWork work;
    work.name = "M" + std::to_string(m);
    work.variant_keys = {0, 1001};
    work.variants.push_back(entry_named("M"));
    work.variants.push_back(entry_named("M.1001"));
    // The middle record keeps a null graph, so the release is also run over a record without one.
    if (m != 1) work.mtlx = preview_material();
    world->material_works.push_back(std::move(work));
  }
  char error[256] = "";
  MtlxDocument* document =
      Mtlx_document_read(world_testdata("test_assets/TextureCoordinateTest/TextureCoordinateTest.mtlx").c_str(),
                         error, sizeof error);
  // The document joins the world only if it could be read; otherwise the test goes on with the
  // rest.
  if (document) world->documents.push_back(document);
  world->mesh_works.resize(2);
  world->mesh_works[0].points.assign(300, 1.0f);
  world->mesh_works[0].index_arrays.emplace_back(40, 2);
  world->light_works.resize(1);
  // A text of 500 characters is too long for a string's inline storage, so it takes heap memory
  // that a leak would show.
  world->light_works[0].texture_file = std::string(500, 't');
  BrimUsdWorld_free(world);
}

TEST(UsdWorldInterface, AssetMaterialClearReleasesTextsAndZeroFills) {
  ObjectsIOAssetMaterial e = entry_named("M");
  e.emission_texture = BrimUsdWorld_heap_string("e.png");
  e.opacity = 0.5f;
  ObjectsIOAssetMaterial_clear(&e);
  // The comparison covers the raw bytes, so plain values such as the opacity must be cleared along
  // with the pointers.
  const ObjectsIOAssetMaterial zero{};
  EXPECT_EQ(std::memcmp(&e, &zero, sizeof e), 0);
  ObjectsIOAssetMaterial_clear(&e);  // a zero-filled entry releases nothing
  ObjectsIOAssetMaterial_clear(nullptr);
}

TEST(UsdWorldInterface, TheErrorTextIsPerThread) {
  BrimUsdWorld_set_last_error("cancelled");
  // The starting value differs from the expected empty text, so the check also proves that the
  // thread ran and read its own, still empty, error.
  std::string other = "unset";
  std::thread t([&] {
    other = BrimUsdWorld_last_error();
    BrimUsdWorld_set_last_error("BrimUsdWorld_build: null argument");
  });
  // The join has to come before the read of other, which the thread writes without a lock.
  t.join();
  EXPECT_EQ(other, "");
  EXPECT_STREQ(BrimUsdWorld_last_error(), "cancelled");
}

}  // namespace
}  // namespace brim
