// The .blend asset entry on Blender's own files: corner normals and curve
// points against Blender's dumps, placements, collections as groups, source
// keys, scale, the bridge's first warning, cancellation, empty scenes, the
// material hooks, profile lines and the counted background release.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "../support/scratch_cleanup.h"
#include "blend/container/container.h"
#include "blend/mesh/mesh.h"
#include "blend/sdna/sdna.h"
#include "geometry/io_error/io_error.h"
#include "io/blend/blender.h"
#include "io/blend/entry.h"
#include "io/import/import.h"
#include "runtime/heap/heap.h"
#include "runtime/os/os.h"
#include "runtime/parallel/parallel.h"

using namespace brim;
using namespace brim_blend;

namespace {

std::string AssetFixture(const char* name) { return std::string(BRIM_BLEND_ASSET_FIXTURES) + "/" + name; }
std::string BlendFixture(const char* name) { return std::string(BRIM_BLEND_FIXTURES) + "/" + name; }
std::string NormalsFixture(const char* name) { return std::string(BRIM_BLEND_NORMALS_FIXTURES) + "/" + name; }

// The process id keeps test processes that share a temporary folder from overwriting each other's
// files. The cleanup object below is built from this string, so the string has to stay defined
// first: objects in one source file are initialised in order.
const std::string kScratchPrefix = "blend_entry_" + std::to_string(Os_process_id()) + "_";
::testing::Environment* const kScratchCleanup = test::RemoveScratchAtExit(testing::TempDir(), kScratchPrefix);

// A null value removes the variable. On Windows an empty string removes it too, while elsewhere it
// stays set and empty.
void SetEnv(const char* name, const char* value) {
#if defined(_WIN32)
  _putenv_s(name, value ? value : "");
#else
  if (value)
    setenv(name, value, 1);
  else
    unsetenv(name);
#endif
}

// Owns one read result and frees it on scope exit, whether the read succeeded or not. The default
// constructor reads nothing, for tests that call the entry themselves.
struct Asset {
  ObjectsIOAsset a;
  int ok = 0;
  // Zeroed: the entry sets the record up itself.
  Asset() { std::memset(static_cast<void*>(&a), 0, sizeof a); }
  Asset(const std::string& path, const ObjectsIOReadOptions* options) {
    // The destructor frees the record after a failed read as well, so it starts from zeros and not
    // from stray pointers.
    std::memset(static_cast<void*>(&a), 0, sizeof a);
    ok = ObjectsIO_read_blend_asset_ex(path.c_str(), options, &a);
  }
  ~Asset() { ObjectsIO_asset_free(&a); }
  // Returns the first mesh of that name, or null. The pointer leads into the asset's own array, so
  // callers subtract `a.meshes` to get the index for the parallel arrays of keys and groups.
  const ObjectsIOAssetMesh* mesh(const std::string& name) const {
    for (uint64_t k = 0; k < a.mesh_count; ++k)
      if (a.meshes[k].name == name) return &a.meshes[k];
    return nullptr;
  }
};

// Records have the form word, name, count, then count * 3 floats; the word is dropped. An
// unreadable file gives an empty map, so callers check the size or look names up with an
// assertion.
std::map<std::string, std::vector<float>> ReadDump(const std::string& path) {
  std::map<std::string, std::vector<float>> dump;
  std::ifstream in(path);
  std::string word, name;
  size_t count = 0;
  while (in >> word >> name >> count) {
    auto& v = dump[name];
    v.resize(count * 3);
    for (float& x : v) in >> x;
  }
  return dump;
}

// A copy of a fixture, written uncompressed, with the bytes of the blocks of
// one struct changed by `edit` (given the file and every such block's bytes).
std::string Patched(const std::string& source, const std::string& out_name, const char* struct_name,
                    const std::function<void(const BlendFile&, const std::vector<uint8_t*>&)>& edit) {
  BlendReadOptions o;
  BlendReadOptions_init(&o);
  o.allow_mapping = 0;
  BlendFile file;
  std::string error;
  EXPECT_TRUE(BlendFile_open(&file, source.c_str(), o, &error)) << error;
  // The edit works on a copy of the loaded bytes, so `file` keeps describing the unchanged
  // original while the fields are looked up. Edits overwrite in place and cannot change the
  // length, which leaves every block where the file says it is.
  std::vector<uint8_t> bytes(file.data, file.data + file.data_size);
  const int32_t st = BlendFile_struct_index(&file, struct_name);
  std::vector<uint8_t*> blocks;
  // A block's offset within the loaded data is the same in the copy, so adding it to the copy's
  // start gives the block to patch. These are raw pointers into `bytes`, which must not be resized
  // from here on.
  for (uint32_t b = 0; b < file.blocks.size(); ++b)
    if (BlendFile_block_struct(&file, b) == st) blocks.push_back(bytes.data() + (file.blocks[b].data - file.data));
  // Runs before the release because the edit needs the file to find field offsets. An ASSERT that
  // fails inside the edit leaves just the lambda, and the copy is still written.
  edit(file, blocks);
  BlendFile_release(&file);
  const std::string path = testing::TempDir() + kScratchPrefix + out_name;
  // The stream is a temporary, so it is flushed and closed at the end of this statement and
  // callers can open the path at once.
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  return path;
}

TEST(BlendAssetEntry, NullArgumentsAndBadFiles) {
  ObjectsIOAsset a;
  EXPECT_EQ(ObjectsIO_read_blend_asset_ex(nullptr, nullptr, &a), 0);
  EXPECT_STREQ(ObjectsIO_last_error(), "ObjectsIO_read_blend_asset_ex: null pointer");
  EXPECT_EQ(ObjectsIO_read_blend_asset_ex("x.blend", nullptr, nullptr), 0);
  EXPECT_STREQ(ObjectsIO_last_error(), "ObjectsIO_read_blend_asset_ex: null pointer");
  Asset missing(testing::TempDir() + kScratchPrefix + "missing.blend", nullptr);
  EXPECT_EQ(missing.ok, 0);
  // rfind with position 0 can match at the very start alone, which makes this a test for the
  // prefix and leaves the rest of the message free.
  EXPECT_EQ(std::string(ObjectsIO_last_error()).rfind("ObjectsIO_read_blend_asset_ex: blend: ", 0), 0u)
      << ObjectsIO_last_error();
  EXPECT_EQ(missing.a.mesh_count, 0u);
}

// Compares one normal per face corner with Blender's. The dump is used without turning any axes,
// unlike the curve dump further down.
TEST(BlendAssetEntry, CornerNormalsMatchBlender) {
  const auto dump = ReadDump(NormalsFixture("normals_dump.txt"));
  ASSERT_EQ(dump.size(), 6u);
  Asset r(NormalsFixture("normals.blend"), nullptr);
  ASSERT_EQ(r.ok, 1) << ObjectsIO_last_error();
  ASSERT_EQ(r.a.mesh_count, 6u);
  ASSERT_NE(r.a.mesh_keys, nullptr);
  for (const auto& [name, want] : dump) {
    SCOPED_TRACE(name);
    const ObjectsIOAssetMesh* e = r.mesh(name);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->prototype, 0);
    // The keys run parallel to the meshes, so the distance of `e` from the start of the array is
    // also its key's index.
    EXPECT_STREQ(r.a.mesh_keys[e - r.a.meshes], name.c_str());
    const Geometry& g = e->geometry;
    ASSERT_EQ(g.has_normals, 1u);
    const uint64_t Q = Geometry_corner_count(&g);
    ASSERT_EQ(Q * 3, want.size());
    // Normals come either one per corner or one per point, and the array length tells which. For a
    // cube of 8 points and 24 corners, 8 normals mean per point and 24 per corner. When both
    // counts are equal the corner index is used directly.
    const bool per_point = VectorArray_length(&g.normals) == Geometry_point_count(&g) && Q != Geometry_point_count(&g);
    double worst = 0;
    for (uint64_t c = 0; c < Q; ++c) {
      // Per-point normals are reached through the corner's point, so corners that share a point
      // are checked against the same normal.
      const uint64_t i = per_point ? static_cast<uint64_t>(g.corner_points.data[c]) : c;
      worst = std::max({worst, std::fabs(double(g.normals.x.data[i]) - want[3 * c]),
                        std::fabs(double(g.normals.y.data[i]) - want[3 * c + 1]),
                        std::fabs(double(g.normals.z.data[i]) - want[3 * c + 2])});
    }
    EXPECT_LE(worst, 1e-4);
    if (name == "Smooth") {
      EXPECT_TRUE(per_point) << "a smooth mesh keeps one normal per point";
    }
  }
  EXPECT_EQ(r.a.group_count, 0u) << "everything sits in the master collection";
  EXPECT_EQ(r.a.warning_count, 0u);
  // Releases can run in the background, so the counter is meaningful once they have been waited
  // for.
  Os_wait_background_releases();
  EXPECT_EQ(Os_background_releases(), 0u);
}

TEST(BlendAssetEntry, PlacementsCollectionsAndScale) {
  // Cube (0, 0, 0) and Crate (3, 0, 0) in "Props", Loose (0, 4, 0) in the
  // master collection; unit cubes of half size 1.
  struct Case {
    const char* what;
    float unit_scale;  // 0: the file's own (1)
    float option_scale;
    // The product of both scales, where 0 in either of the other fields leaves that scale at 1.
    float total;
  };
  const Case cases[] = {{"file as saved", 0, 0, 1}, {"option scale 2", 0, 2, 2}, {"unit 0.01 x option 2", 0.01f, 2, 0.02f}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string path = BlendFixture("scene.blend");
    if (c.unit_scale > 0)
      path = Patched(path, "unit.blend", "Scene", [&](const BlendFile& f, const std::vector<uint8_t*>& scenes) {
        const DnaFieldRef unit = BlendFile_field(&f, BlendFile_struct_index(&f, "Scene"), "unit");
        const DnaFieldRef length = BlendFile_field(&f, BlendFile_struct_index(&f, "UnitSettings"), "scale_length");
        ASSERT_GE(unit.offset, 0);
        ASSERT_GE(length.offset, 0);
        ASSERT_EQ(scenes.size(), 1u);
        // UnitSettings is embedded in Scene and not pointed to, so the two offsets add up to the
        // place of the 4-byte float.
        std::memcpy(scenes[0] + unit.offset + length.offset, &c.unit_scale, 4);
      });
    ObjectsIOReadOptions o;
    ObjectsIOReadOptions_init(&o);
    o.scale = c.option_scale;
    Asset r(path, &o);
    ASSERT_EQ(r.ok, 1) << ObjectsIO_last_error();
    ASSERT_EQ(r.a.mesh_count, 3u);
    const ObjectsIOAssetMesh* crate = r.mesh("Crate");
    const ObjectsIOAssetMesh* loose = r.mesh("Loose");
    ASSERT_TRUE(crate && loose);
    // Translations (x, y, z) become (x, z, -y), times the total scale.
    EXPECT_NEAR(crate->world_matrix[12], 3 * c.total, 1e-6);
    EXPECT_NEAR(crate->world_matrix[14], 0, 1e-6);
    EXPECT_NEAR(loose->world_matrix[14], -4 * c.total, 1e-6);
    // Points are scaled too: a cube of half size 1.
    const Geometry& g = crate->geometry;
    // The largest x of the untransformed points equals the total scale, which shows that the scale
    // is applied to the points as well as to the placement.
    float hi = 0;
    for (uint64_t i = 0; i < Geometry_point_count(&g); ++i) hi = std::max(hi, g.positions.x.data[i]);
    EXPECT_NEAR(hi, c.total, 1e-6);
    // One group, the collection; the loose cube has none.
    ASSERT_EQ(r.a.group_count, 1u);
    EXPECT_STREQ(r.a.groups[0].name, "Props");
    EXPECT_EQ(r.a.groups[0].parent, 0);
    ASSERT_NE(r.a.mesh_groups, nullptr);
    // Group numbers start at 1 and 0 means no group, so 1 refers to groups[0].
    EXPECT_EQ(r.a.mesh_groups[crate - r.a.meshes], 1);
    EXPECT_EQ(r.a.mesh_groups[loose - r.a.meshes], 0);
    EXPECT_EQ(r.a.material_count, 0u);
  }
}

TEST(BlendAssetEntry, EmptyScenesAndCurveOnlyScenes) {
  // Every object turned into an empty: nothing render-visible is left.
  const std::string empties =
      Patched(BlendFixture("scene.blend"), "empties.blend", "Object", [](const BlendFile& f, const std::vector<uint8_t*>& obs) {
        const DnaFieldRef type = BlendFile_field(&f, BlendFile_struct_index(&f, "Object"), "type");
        ASSERT_GE(type.offset, 0);
        ASSERT_EQ(obs.size(), 3u);
        // The type field is two bytes wide, and zero in it makes the object an empty.
        for (uint8_t* ob : obs) std::memset(ob + type.offset, 0, 2);
      });
  Asset none(empties, nullptr);
  EXPECT_EQ(none.ok, 0);
  EXPECT_STREQ(ObjectsIO_last_error(),
               "ObjectsIO_read_blend_asset_ex: no render-visible meshes, lights or curves in scene 'Fixture'");
  EXPECT_EQ(none.a.mesh_count, 0u);

  // Curves only: no mesh entry, one record per curve object, points in
  // world space equal to Blender's own curve mesh turned to Y up.
  const auto dump = ReadDump(AssetFixture("curves_dump.txt"));
  Asset r(AssetFixture("curves.blend"), nullptr);
  ASSERT_EQ(r.ok, 1) << ObjectsIO_last_error();
  EXPECT_EQ(r.a.mesh_count, 0u);
  ASSERT_EQ(r.a.curve_record_count, dump.size());
  for (uint64_t k = 0; k < r.a.curve_record_count; ++k) {
    const ObjectsIOAssetCurve& rec = r.a.curve_records[k];
    SCOPED_TRACE(rec.name);
    const auto it = dump.find(rec.name);
    ASSERT_NE(it, dump.end());
    // A record covers a run of curves, and `offsets` turns that run into points: from the offset
    // of its first curve up to, but not including, the offset after its last.
    const int32_t first = r.a.curves.offsets.data[rec.first_curve];
    const int32_t end = r.a.curves.offsets.data[rec.first_curve + rec.curve_count];
    ASSERT_EQ(static_cast<size_t>(end - first) * 3, it->second.size());
    double worst = 0;
    for (int32_t p = first; p < end; ++p) {
      const float* w = &it->second[3 * static_cast<size_t>(p - first)];
      // Blender's (x, y, z) becomes (x, z, -y). So y is compared with w[2], and z is added to
      // w[1], because the two cancel when they agree.
      worst = std::max({worst, std::fabs(double(r.a.curves.positions.x.data[p]) - w[0]),
                        std::fabs(double(r.a.curves.positions.y.data[p]) - w[2]),
                        std::fabs(double(r.a.curves.positions.z.data[p]) + w[1])});
    }
    EXPECT_LE(worst, 1e-5);
  }
}

TEST(BlendAssetEntry, LinkedDuplicatesShareOnePrototype) {
  // Crate made to use Cube's mesh data-block, as Blender's linked duplicates do.
  const std::string path =
      Patched(BlendFixture("scene.blend"), "linked_dup.blend", "Object", [](const BlendFile& f, const std::vector<uint8_t*>& obs) {
        const int32_t object = BlendFile_struct_index(&f, "Object");
        const DnaFieldRef id = BlendFile_field(&f, object, "id");
        const DnaFieldRef name = BlendFile_field(&f, BlendFile_struct_index(&f, "ID"), "name");
        const DnaFieldRef data = BlendFile_field(&f, object, "data");
        ASSERT_GE(data.offset, 0);
        // The copy below moves a data pointer of 8 bytes, which fits files written with 64-bit
        // pointers.
        ASSERT_EQ(f.pointer_size, 8);
        uint8_t *cube = nullptr, *crate = nullptr;
        for (uint8_t* ob : obs) {
          // ID is embedded in Object, so the offsets add up. Stored names begin with a two-letter
          // code, hence "OBCube" for the object Cube.
          const char* n = reinterpret_cast<const char*>(ob + id.offset + name.offset);
          if (std::strcmp(n, "OBCube") == 0) cube = ob;
          if (std::strcmp(n, "OBCrate") == 0) crate = ob;
        }
        ASSERT_TRUE(cube && crate);
        // Pointers in the file are the addresses that blocks had when it was saved. Giving Crate
        // the value from Cube makes both objects refer to one mesh block.
        std::memcpy(crate + data.offset, cube + data.offset, 8);
      });
  Asset r(path, nullptr);
  ASSERT_EQ(r.ok, 1) << ObjectsIO_last_error();
  ASSERT_EQ(r.a.mesh_count, 3u);
  const ObjectsIOAssetMesh* cube = r.mesh("Cube");
  const ObjectsIOAssetMesh* crate = r.mesh("Crate");
  ASSERT_TRUE(cube && crate);
  // Whichever comes first owns the geometry, the other points at it.
  const ObjectsIOAssetMesh* owner = cube < crate ? cube : crate;
  const ObjectsIOAssetMesh* user = cube < crate ? crate : cube;
  EXPECT_EQ(owner->prototype, 0);
  // `prototype` is the owner's index plus one, which keeps 0 free for entries that own their
  // geometry.
  EXPECT_EQ(user->prototype, owner - r.a.meshes + 1);
  EXPECT_EQ(Geometry_point_count(&user->geometry), 0u);
  EXPECT_EQ(Geometry_point_count(&owner->geometry), 8u);
  EXPECT_NE(owner->world_matrix[12], user->world_matrix[12]) << "each keeps its own placement";
}

// Atomic because jobs running side by side may ask at the same time. The limit below is a plain
// int and is set before the read starts.
std::atomic<int> g_cancel_calls{0};
int g_cancel_at = 0;
// Answers yes from the chosen call onwards, not just at it, so a job that asks again later is also
// told to stop.
int CancelOnCall(void*) { return ++g_cancel_calls >= g_cancel_at ? 1 : 0; }

TEST(BlendAssetEntry, CancelBeforeAndAfterTheImport) {
  for (const int at : {1, 2, 3}) {
    SCOPED_TRACE(at);
    g_cancel_calls = 0;
    g_cancel_at = at;
    ObjectsIOReadOptions o;
    ObjectsIOReadOptions_init(&o);
    o.cancel = CancelOnCall;
    Asset r(BlendFixture("scene.blend"), &o);
    EXPECT_EQ(r.ok, 0);
    EXPECT_STREQ(ObjectsIO_last_error(), "ObjectsIO_read_blend_asset_ex: cancelled");
    EXPECT_EQ(r.a.mesh_count, 0u);
    // Jobs running side by side may each ask once more.
    if (at < 3)
      EXPECT_EQ(g_cancel_calls.load(), at);
    else
      EXPECT_GE(g_cancel_calls.load(), at);
  }
}

// The bridge is a plain function without a user pointer, so the reason it reports and its call
// count have to live in globals.
std::string g_bridge_reason;
int g_bridge_calls = 0;
// Returns 0 for failure and hands over the reason, which the entry is expected to put into its
// warning while it goes on natively.
int FailingBridge(const char*, const ObjectsIOReadOptions*, ObjectsIOAsset*, std::string* error) {
  ++g_bridge_calls;
  *error = g_bridge_reason;
  return 0;
}

TEST(BlendAssetEntry, BridgeFailureIsTheFirstWarning) {
  ObjectsIOReadOptions o;
  ObjectsIOReadOptions_init(&o);
  o.blend_use_bridge = 1;
  // The built-in bridge with no Blender anywhere.
  ObjectsIOBlenderSearch nowhere;
  // The search refers to a local variable here and is set back to null before that variable goes
  // out of scope.
  ObjectsIO_set_blender_search(&nowhere);
  // The variable could name a real Blender on the machine running the test, which would let the
  // bridge succeed.
  SetEnv("BRIM_BLENDER_EXE", nullptr);
  {
    Asset r(BlendFixture("scene.blend"), &o);
    ASSERT_EQ(r.ok, 1) << ObjectsIO_last_error();
    ASSERT_GE(r.a.warning_count, 1u);
    EXPECT_STREQ(r.a.warnings[0],
                 "Blender evaluation unavailable (no Blender executable found (set BRIM_BLENDER_EXE)); imported base "
                 "meshes natively");
    EXPECT_EQ(r.a.mesh_count, 3u);
  }
  ObjectsIO_set_blender_search(nullptr);
  // A swapped-in bridge: asked once, only when the option asks for it.
  g_bridge_reason = "no luck";
  g_bridge_calls = 0;
  ObjectsIO_set_blend_bridge(FailingBridge);
  {
    Asset r(BlendFixture("scene.blend"), &o);
    ASSERT_EQ(r.ok, 1);
    ASSERT_EQ(r.a.warning_count, 1u);
    EXPECT_STREQ(r.a.warnings[0], "Blender evaluation unavailable (no luck); imported base meshes natively");
    // Without options the bridge is not asked for, so this read adds neither a warning nor a call.
    Asset plain(BlendFixture("scene.blend"), nullptr);
    EXPECT_EQ(plain.a.warning_count, 0u);
  }
  // Two reads ran with this bridge installed, and just the one with the option set may have called
  // it.
  EXPECT_EQ(g_bridge_calls, 1);
  ObjectsIO_set_blend_bridge(nullptr);
}

// Source material indices in the order in which the hook was called; tests clear it before each
// read.
std::vector<int32_t> g_translated;
// Stands in for the real translator and turns each source material into two, one per tile, so the
// test can see that one material may expand into several.
void TiledTranslate(const BlendScene& scene, int32_t material, const BlendMaterialContext& context,
                    BlendMaterialTranslation* out) {
  g_translated.push_back(material);
  for (const int32_t tile : {1001, 1002}) {
    ObjectsIOAssetMaterial m;
    // Fields that are not filled in below are left as zeros and nulls, not as stack contents.
    std::memset(&m, 0, sizeof m);
    m.name = ObjectsIO_string_dup((scene.materials[static_cast<size_t>(material)].name + "." + std::to_string(tile)).c_str());
    out->materials.push_back(m);
    out->tiles.push_back(tile);
  }
  // Two lines on purpose: the warning made from this report is expected to carry the first line
  // alone.
  out->report = "first line\nsecond";
  out->issue_count = 1;
  // Index -1 stands for no image and must give an empty path, not an out-of-range lookup.
  EXPECT_EQ(context.image_path(&context, -1), "");
  // The folder name with its slashes is 19 characters long, so a distance of 35 from the end means
  // that exactly 16 characters follow it.
  EXPECT_EQ(context.bake_cache_dir.find("/.objects_io_cache/"), context.bake_cache_dir.size() - 35);
}

TEST(BlendAssetEntry, UsedMaterialsThroughTheTranslationHook) {
  // nodes.blend: one triangle with material "Mat" (UVs in the first tile).
  g_translated.clear();
  ObjectsIO_set_blend_material_translate(TiledTranslate);
  Asset r(AssetFixture("nodes.blend"), nullptr);
  // The hook is global, so it is removed right after the read, before an assertion can leave the
  // test and pass it on to the next one.
  ObjectsIO_set_blend_material_translate(nullptr);
  ASSERT_EQ(r.ok, 1) << ObjectsIO_last_error();
  ASSERT_EQ(g_translated.size(), 1u) << "only materials of placed objects are translated";
  // One source material went in and two tiles came out, each as a material of its own.
  ASSERT_EQ(r.a.material_count, 2u);
  EXPECT_STREQ(r.a.materials[0].name, "Mat.1001");
  ASSERT_GE(r.a.mesh_count, 1u);
  const ObjectsIOAssetMesh* plane = r.mesh("Plane");
  ASSERT_NE(plane, nullptr);
  // The exact index is left open; the triangle must simply not end up with -1, the value for no
  // material.
  EXPECT_GE(plane->material, 0);
  ASSERT_GE(r.a.warning_count, 1u);
  EXPECT_STREQ(r.a.warnings[r.a.warning_count - 1], "material 'Mat': first line");
}

TEST(BlendAssetEntry, UnreferencedMaterialsAreNotTranslated) {
  // The triangle's material slot count set to 0 on its mesh and object: "Mat" is left unused.
  std::string path = AssetFixture("nodes.blend");
  // Each round patches the result of the one before, Mesh first and then Object, so the final file
  // has both counts cleared. The struct name in the output name keeps the second round from
  // writing over its own source.
  for (const char* st : {"Mesh", "Object"})
    path = Patched(path, std::string("unused_") + st + ".blend", st, [st](const BlendFile& f, const std::vector<uint8_t*>& blocks) {
      const DnaFieldRef totcol = BlendFile_field(&f, BlendFile_struct_index(&f, st), "totcol");
      ASSERT_GE(totcol.offset, 0);
      ASSERT_TRUE(totcol.total_size == 2 || totcol.total_size == 4);  // short or int by version
      // Clears the whole field in whichever width this file uses; two bytes of a four-byte count
      // could leave the rest standing.
      for (uint8_t* b : blocks) std::memset(b + totcol.offset, 0, static_cast<size_t>(totcol.total_size));
    });
  g_translated.clear();
  ObjectsIO_set_blend_material_translate(TiledTranslate);
  Asset r(path, nullptr);
  ObjectsIO_set_blend_material_translate(nullptr);
  ASSERT_EQ(r.ok, 1) << ObjectsIO_last_error();
  EXPECT_TRUE(g_translated.empty());
  EXPECT_EQ(r.a.material_count, 0u);
  const ObjectsIOAssetMesh* plane = r.mesh("Plane");
  ASSERT_NE(plane, nullptr);
  EXPECT_EQ(plane->material, -1);
}

TEST(BlendAssetEntry, ProfileLinesOnlyWhenAsked) {
  struct Case {
    const char* value;
    size_t lines;
  };
  // Unset, empty and "0" keep the profile quiet, while other values turn it on, "yes" as well as
  // "1".
  const Case cases[] = {{nullptr, 0}, {"0", 0}, {"", 0}, {"1", 3}, {"yes", 3}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value ? c.value : "(unset)");
    SetEnv("BRIM_OBJ_PROFILE", c.value);
    // Capturing starts before the read and ends after the asset has been freed, so anything
    // printed during the release is counted too.
    testing::internal::CaptureStderr();
    { Asset r(BlendFixture("scene.blend"), nullptr); EXPECT_EQ(r.ok, 1); }
    const std::string err = testing::internal::GetCapturedStderr();
    size_t lines = 0;
    // Counts the tags by searching on from one character past each hit until none is left.
    for (size_t at = err.find("[blend_profile] "); at != std::string::npos; at = err.find("[blend_profile] ", at + 1)) ++lines;
    EXPECT_EQ(lines, c.lines) << err;
    if (c.lines) {
      EXPECT_NE(err.find("normal stages cpu(ms): faces+angles="), std::string::npos);
      // The spaces around the pattern make the number match whole, so entries=30 would not pass
      // for 3.
      EXPECT_NE(err.find(" entries=3 "), std::string::npos) << err;
      EXPECT_NE(err.find(" groups=1 "), std::string::npos) << err;
    }
  }
  SetEnv("BRIM_OBJ_PROFILE", nullptr);
}

// Each asset is freed at the end of its round, so several releases may be under way by the time of
// the wait.
TEST(BlendAssetEntry, ReleasesAreCountedAndDrained) {
  for (int i = 0; i < 4; ++i) {
    Asset r(BlendFixture("scene.blend"), nullptr);
    ASSERT_EQ(r.ok, 1);
  }
  Os_wait_background_releases();
  EXPECT_EQ(Os_background_releases(), 0u);
}

}  // namespace

namespace {

TEST(BlendAssetEntry, ModelReadMergesTheEntries) {
  Geometry g;
  Geometry_init(&g);
  ASSERT_EQ(ObjectsIO_read(BlendFixture("scene.blend").c_str(), nullptr, &g), 1) << ObjectsIO_last_error();
  EXPECT_EQ(Geometry_point_count(&g), 24u) << "three cubes of 8 points";
  EXPECT_EQ(Geometry_face_count(&g), 18u);
  // The same variable serves the second read, so the first result is freed and the record set up
  // again in between.
  Geometry_free(&g);
  Geometry_init(&g);
  const std::string curves = AssetFixture("curves.blend");
  // The asset entry accepts this file because it has curves, but a model read needs faces and
  // refuses it.
  EXPECT_EQ(ObjectsIO_read(curves.c_str(), nullptr, &g), 0);
  EXPECT_EQ(ObjectsIO_last_error(), "ObjectsIO_read: .blend has no mesh geometry (" + curves + ")");
  Geometry_free(&g);
}

}  // namespace

namespace {

// Compares bits and not values, so 0 and -0 differ and identical NaNs agree. Empty arrays are
// settled first because their pointers may be null, which memcmp does not allow even for zero
// bytes.
bool SameFloats(const FloatArray& a, const FloatArray& b) {
  return a.count == b.count && (a.count == 0 || std::memcmp(a.data, b.data, a.count * sizeof(float)) == 0);
}
bool SameVectors(const VectorArray& a, const VectorArray& b) {
  return SameFloats(a.x, b.x) && SameFloats(a.y, b.y) && SameFloats(a.z, b.z);
}

// Blender's counts per mesh object of faceless_dump.txt: file -> object ->
// (vertices, edges, polygons).
std::map<std::string, std::map<std::string, std::vector<uint64_t>>> FacelessDump() {
  // Reads one line of five fields per object. The paths stay keyed by file name, so the dump can
  // grow to cover more files.
  std::map<std::string, std::map<std::string, std::vector<uint64_t>>> dump;
  std::ifstream in(AssetFixture("faceless_dump.txt"));
  std::string file, object;
  uint64_t v = 0, e = 0, f = 0;
  while (in >> file >> object >> v >> e >> f) dump[file][object] = {v, e, f};
  return dump;
}

// Point clouds and wires (Blender meshes without polygons) add nothing;
// the other meshes of the scene load, and a scene of nothing else is
// refused with the reason.
TEST(BlendAssetEntry, FacelessObjectsAddNothing) {
  const auto dump = FacelessDump();
  ASSERT_EQ(dump.size(), 1u);
  uint64_t want_points = 0, want_faces = 0, faceless = 0;
  for (const auto& [object, counts] : dump.at("faceless.blend")) {
    // A mesh without polygons must add nothing, so its vertices stay out of the expected total as
    // well.
    if (counts[2] == 0) {
      ++faceless;
      continue;
    }
    want_points += counts[0];
    want_faces += counts[2];
  }
  // The fixture has to hold both kinds, or the comparisons below would say nothing about leaving
  // objects out.
  ASSERT_GT(faceless, 0u);
  ASSERT_GT(want_faces, 0u);
  {
    Asset r(AssetFixture("faceless.blend"), nullptr);
    ASSERT_EQ(r.ok, 1) << ObjectsIO_last_error();
    ASSERT_EQ(r.a.mesh_count, 1u);
    EXPECT_STREQ(r.a.meshes[0].name, "Tris");
    EXPECT_EQ(Geometry_point_count(&r.a.meshes[0].geometry), want_points);
    EXPECT_EQ(Geometry_face_count(&r.a.meshes[0].geometry), want_faces);
    // Skipping faceless objects is normal handling and must not produce a warning.
    EXPECT_EQ(r.a.warning_count, 0u);
  }
  Geometry g;
  Geometry_init(&g);
  ASSERT_EQ(ObjectsIO_read(AssetFixture("faceless.blend").c_str(), nullptr, &g), 1) << ObjectsIO_last_error();
  EXPECT_EQ(Geometry_point_count(&g), want_points);
  EXPECT_EQ(Geometry_face_count(&g), want_faces);
  Geometry_free(&g);

  // The triangles' object turned into an empty: point clouds and wires alone.
  const std::string only = Patched(
      AssetFixture("faceless.blend"), "faceless_only.blend", "Object",
      [](const BlendFile& f, const std::vector<uint8_t*>& obs) {
        const DnaFieldRef type = BlendFile_field(&f, BlendFile_struct_index(&f, "Object"), "type");
        ASSERT_GE(type.offset, 0);
        int turned = 0;
        for (uint8_t* ob : obs) {
          // The object's name lies near the start of its block, so the first 256 bytes are
          // searched as text instead of looking up the field offsets.
          const std::string head(reinterpret_cast<const char*>(ob), 256);
          // The terminating zero belongs to the search text, so a longer name that merely begins
          // with Tris does not match.
          if (head.find(std::string("OBTris") + '\0') == std::string::npos) continue;
          std::memset(ob + type.offset, 0, 2);
          ++turned;
        }
        ASSERT_EQ(turned, 1);
      });
  // Shared by both reads below: the asset entry gives it as it stands, and the model read adds the
  // path in brackets.
  const char* const refusal = "ObjectsIO_read_blend_asset_ex: no render-visible meshes, lights or curves in scene 'Scene'";
  {
    Asset r(only, nullptr);
    EXPECT_EQ(r.ok, 0);
    EXPECT_STREQ(ObjectsIO_last_error(), refusal);
    EXPECT_EQ(r.a.mesh_count, 0u);
  }
  Geometry_init(&g);
  EXPECT_EQ(ObjectsIO_read(only.c_str(), nullptr, &g), 0);
  EXPECT_EQ(ObjectsIO_last_error(), std::string(refusal) + " (" + only + ")");
  EXPECT_EQ(Geometry_point_count(&g), 0u);
  Geometry_free(&g);
}

// Files before 2.63 (Debian's assimp-testmodels) keep faces only as
// tessellated faces, which are not read: reading one gives nothing and
// says why, whether the scene also holds lamps or not.
TEST(BlendAssetEntry, FilesBefore263AreRefusedWithTheReason) {
#ifndef BRIM_ASSIMP_MODELS
  GTEST_SKIP() << "the assimp test models are not configured for this build";
#else
  const std::filesystem::path folder = std::filesystem::path(BRIM_ASSIMP_MODELS) / "BLEND";
  // The models come from a separate package, so a missing folder skips the test and does not fail
  // it.
  if (!std::filesystem::is_directory(folder)) GTEST_SKIP() << "no " << folder << " (assimp-testmodels)";
  int old_files = 0;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    if (entry.path().extension() != ".blend") continue;
    const std::string path = entry.path().generic_string();
    SCOPED_TRACE(entry.path().filename().string());
    BlendReadOptions o;
    BlendReadOptions_init(&o);
    BlendFile file;
    std::string error;
    // Not asserted, because the folder may hold files that do not open; those still go through the
    // model read below.
    const bool opened = BlendFile_open(&file, path.c_str(), o, &error);
    // The version is taken before the release on the next line, which runs whether or not the file
    // opened.
    const int32_t version = opened ? file.version : 0;
    BlendFile_release(&file);
    Geometry g;
    Geometry_init(&g);
    const int read = ObjectsIO_read(path.c_str(), nullptr, &g);
    // Copied into a string so that later calls cannot change the text while it is checked.
    const std::string message = ObjectsIO_last_error();
    // A file that did not open has version 0 here and would otherwise count as an old one.
    if (opened && version < kFirstPolygonVersion) {
      ++old_files;
      EXPECT_EQ(read, 0);
      EXPECT_EQ(Geometry_point_count(&g), 0u);
      EXPECT_NE(message.find(std::string("' skipped (") + kTessellatedFacesOnly + ")"), std::string::npos) << message;
      // Two refusals are possible. If the scene has something else to show, such as a lamp, the
      // asset read succeeds and the model read finds no mesh; if not, the asset read itself
      // refuses.
      EXPECT_TRUE(message.rfind("ObjectsIO_read: .blend has no mesh geometry; object '", 0) == 0 ||
                  message.rfind("ObjectsIO_read_blend_asset_ex: no render-visible meshes, lights or curves in scene '",
                                0) == 0)
          << message;
    } else if (read) {
      EXPECT_GT(Geometry_face_count(&g), 0u);
    } else {
      // A newer file may fail for its own reasons, but it has to say why.
      EXPECT_FALSE(message.empty());
    }
    Geometry_free(&g);
  }
  // Guards against a folder without any old files, where the checks above would not run.
  EXPECT_GT(old_files, 0);
#endif
}

// Reads one file with the pool turned off and again with it on, and expects the same bits, so
// splitting the work must not change the order in which floats are combined.
TEST(BlendAssetEntry, WorkerCountReadsAgreeBitForBit) {
  const int32_t was = Parallel_set_serial(1);
  Asset serial(NormalsFixture("normals.blend"), nullptr);
  Parallel_set_serial(0);
  Asset pool(NormalsFixture("normals.blend"), nullptr);
  // The setter returned the earlier state, which is put back before any assertion can end the
  // test.
  Parallel_set_serial(was);
  ASSERT_EQ(serial.ok, 1);
  ASSERT_EQ(pool.ok, 1);
  ASSERT_EQ(serial.a.mesh_count, pool.a.mesh_count);
  for (uint64_t k = 0; k < serial.a.mesh_count; ++k) {
    const ObjectsIOAssetMesh& a = serial.a.meshes[k];
    // Paired by name, not by index, so this test does not fix the order of the entries.
    const ObjectsIOAssetMesh* b = pool.mesh(a.name);
    ASSERT_NE(b, nullptr) << a.name;
    EXPECT_TRUE(SameVectors(a.geometry.positions, b->geometry.positions)) << a.name;
    EXPECT_TRUE(SameVectors(a.geometry.normals, b->geometry.normals)) << a.name;
    EXPECT_EQ(a.geometry.corner_points.count, b->geometry.corner_points.count) << a.name;
    // `world_matrix` is an array inside the record, so sizeof covers all its elements and not a
    // pointer.
    EXPECT_EQ(std::memcmp(a.world_matrix, b->world_matrix, sizeof a.world_matrix), 0) << a.name;
  }
}

}  // namespace

namespace {

// Fails the first allocation of a read, then the second, and so on, until a read finishes before
// the chosen one is reached. Every round must end in a complete asset or in a clean refusal.
TEST(BlendAssetEntry, FailedAllocationsFailTheReadNeverDropParts) {
  const std::string path = BlendFixture("scene.blend");
  // Allocations happen in a repeatable order when the work is serial, so each n picks out a
  // definite point of the read.
  const int32_t was = Parallel_set_serial(1);
  int failures = 0;
  for (uint64_t n = 1;; ++n) {
    Asset r;
    // A known text replaces any message from the round before, so the prefix check below passes
    // only if this read reported its own error.
    ObjectsIO_set_error("none");
    Heap_fail_nth(n);
    const int ok = ObjectsIO_read_blend_asset_ex(path.c_str(), nullptr, &r.a);
    // The failure is no longer pending once it has struck. This is noted before the next line
    // disarms it, which would lose the answer.
    const bool hit = !Heap_fail_pending();
    Heap_fail_nth(0);
    // Success is allowed even when an allocation failed, provided nothing is missing from the
    // result.
    if (ok) {
      // Success means every cube is there, whole, with its key.
      ASSERT_EQ(r.a.mesh_count, 3u) << n;
      ASSERT_NE(r.a.mesh_keys, nullptr) << n;
      for (uint64_t k = 0; k < 3; ++k) {
        EXPECT_EQ(Geometry_point_count(&r.a.meshes[k].geometry), 8u) << n;
        EXPECT_EQ(Geometry_face_count(&r.a.meshes[k].geometry), 6u) << n;
        EXPECT_NE(r.a.meshes[k].name, nullptr) << n;
        EXPECT_NE(r.a.mesh_keys[k], nullptr) << n;
      }
      // The read succeeded without reaching allocation n, so every earlier one has had its turn.
      if (!hit) break;
    } else {
      ++failures;
      // An error without a struck allocation would mean that the read fails for some other reason.
      EXPECT_TRUE(hit) << n;
      EXPECT_EQ(std::string(ObjectsIO_last_error()).rfind("ObjectsIO_read_blend_asset_ex: ", 0), 0u) << n;
      EXPECT_EQ(r.a.mesh_count, 0u) << n;
    }
    // Ends the test if the loop does not settle; the loop itself has no upper limit.
    ASSERT_LT(n, 200000u);
  }
  Parallel_set_serial(was);
  Os_wait_background_releases();
  EXPECT_GT(failures, 0);
}

}  // namespace

namespace {

// entry.blend against Blender's evaluated instances (make_entry_fixtures.py):
// world boxes of every mesh instance, the sun's place and direction, and
// the groups of parents, collections and collection instances.
TEST(BlendAssetEntry, WorldBoxesAndLightsMatchBlender) {
  // Six numbers per key. For a mesh they are the low and the high corner of its world box, for a
  // light its position and then its direction.
  std::map<std::string, std::vector<double>> meshes, lights;
  {
    std::ifstream in(AssetFixture("entry_dump.txt"));
    std::string kind, key;
    while (in >> kind >> key) {
      std::vector<double> v(6);
      for (double& x : v) in >> x;
      (kind == "mesh" ? meshes : lights)[key] = v;
    }
  }
  ASSERT_EQ(meshes.size(), 5u);
  Asset r(AssetFixture("entry.blend"), nullptr);
  ASSERT_EQ(r.ok, 1) << ObjectsIO_last_error();
  ASSERT_EQ(r.a.mesh_count, meshes.size());
  ASSERT_NE(r.a.mesh_keys, nullptr);
  std::map<std::string, uint64_t> entry_of;
  for (uint64_t k = 0; k < r.a.mesh_count; ++k) {
    const std::string key = r.a.mesh_keys[k];
    SCOPED_TRACE(key);
    entry_of[key] = k;
    const auto it = meshes.find(key);
    ASSERT_NE(it, meshes.end());
    const ObjectsIOAssetMesh& e = r.a.meshes[k];
    // An entry that shares geometry has none itself, so its points come from entry `prototype` -
    // 1; the placement is still its own.
    const Geometry& g = r.a.meshes[e.prototype ? e.prototype - 1 : k].geometry;
    ASSERT_GT(Geometry_point_count(&g), 0u);
    // World points in Y up, turned back to Blender's axes: (X, Y, Z) -> (X, -Z, Y).
    double lo[3] = {1e30, 1e30, 1e30}, hi[3] = {-1e30, -1e30, -1e30};
    const float* m = e.world_matrix;
    for (uint64_t i = 0; i < Geometry_point_count(&g); ++i) {
      const double p[3] = {g.positions.x.data[i], g.positions.y.data[i], g.positions.z.data[i]};
      double w[3];
      // The matrix is stored by columns: elements 0 to 2, 4 to 6 and 8 to 10 are the axes and 12
      // to 14 the translation.
      for (int a = 0; a < 3; ++a) w[a] = m[a] * p[0] + m[4 + a] * p[1] + m[8 + a] * p[2] + m[12 + a];
      // The inverse of the import's turn: a world point (1, 3, -2) goes back to Blender's (1, 2,
      // 3).
      const double b[3] = {w[0], -w[2], w[1]};
      // The box is built from the turned points and not by turning a finished box, because a
      // change of sign swaps low and high.
      for (int a = 0; a < 3; ++a) lo[a] = std::min(lo[a], b[a]), hi[a] = std::max(hi[a], b[a]);
    }
    for (int a = 0; a < 3; ++a) {
      EXPECT_NEAR(lo[a], it->second[a], 1e-5) << a;
      EXPECT_NEAR(hi[a], it->second[3 + a], 1e-5) << a;
    }
  }
  // Linked duplicates and repeated instances share one geometry.
  EXPECT_EQ(r.a.meshes[entry_of["Dup1"]].prototype, static_cast<int32_t>(entry_of["Dup0"] + 1));
  EXPECT_EQ(r.a.meshes[entry_of["Instancer1/Member"]].prototype, static_cast<int32_t>(entry_of["Instancer0/Member"] + 1));
  EXPECT_EQ(r.a.meshes[entry_of["Child"]].prototype, 0);

  ASSERT_EQ(r.a.light_count, 1u);
  const ObjectsIOAssetLight& sun = r.a.lights[0];
  const std::vector<double>& want = lights.at("Sun");
  EXPECT_EQ(sun.kind, 3);
  // Positions and directions need the same turn as points, since a change of axes applies to both
  // alike.
  const double pos[3] = {sun.position[0], -sun.position[2], sun.position[1]};
  const double dir[3] = {sun.direction[0], -sun.direction[2], sun.direction[1]};
  for (int a = 0; a < 3; ++a) {
    EXPECT_NEAR(pos[a], want[a], 1e-5) << a;
    EXPECT_NEAR(dir[a], want[3 + a], 1e-5) << a;
  }

  // Groups: Props (a collection under the master one), Parent inside it
  // (it has a child), the two instancers (they instance a collection).
  ASSERT_NE(r.a.mesh_groups, nullptr);
  // Gives the group number of an entry, counted from 1, or 0 for none. at() throws on an unknown
  // key, where [] would quietly add it and return the group of entry 0.
  auto group = [&](const std::string& key) { return r.a.mesh_groups[entry_of.at(key)]; };
  const int32_t parent = group("Child");
  ASSERT_GT(parent, 0);
  EXPECT_STREQ(r.a.groups[parent - 1].name, "Parent");
  // A group's parent is also counted from 1, so each step up the chain subtracts one before
  // indexing.
  const int32_t props = r.a.groups[parent - 1].parent;
  ASSERT_GT(props, 0);
  EXPECT_STREQ(r.a.groups[props - 1].name, "Props");
  EXPECT_EQ(r.a.groups[props - 1].parent, 0);
  EXPECT_EQ(group("Dup0"), 0);
  for (const char* key : {"Instancer0/Member", "Instancer1/Member"}) {
    const int32_t g = group(key);
    ASSERT_GT(g, 0) << key;
    EXPECT_EQ(r.a.groups[g - 1].kind, 1) << key;
    // An instance's key is the instancer's name, a slash and the member's name, so
    // "Instancer0/Member" has to begin with the name of its group.
    EXPECT_EQ(std::string(key).rfind(r.a.groups[g - 1].name, 0), 0u) << key;
  }
  // A group's world is its object's placement: Blender's (1, 2, 3) turned to Y up.
  EXPECT_NEAR(r.a.groups[parent - 1].world_matrix[12], 1.0, 1e-6);
  EXPECT_NEAR(r.a.groups[parent - 1].world_matrix[13], 3.0, 1e-6);
  EXPECT_NEAR(r.a.groups[parent - 1].world_matrix[14], -2.0, 1e-6);
}

}  // namespace
