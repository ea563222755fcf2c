// The scene record: initialisation, release of everything it owns, curve
// records, the motion record and its parts.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <string>

#include "io/scene/scene.h"
#include "runtime/heap/heap.h"
#include "support/mesh_fixtures.h"

namespace brim::test {
namespace {

// Looks at raw bytes, so padding counts as well: a record passes when its whole storage was
// cleared, not just its fields. A length of 0 gives true.
bool All_zero(const void* p, size_t n) {
  const unsigned char* b = static_cast<const unsigned char*>(p);
  for (size_t i = 0; i < n; ++i) {
    if (b[i]) return false;
  }
  return true;
}

// The release functions under test free the strings they find, so a record has to hold heap copies
// and not literals. The copy includes the terminating zero.
char* Text(const char* s) {
  const size_t n = std::strlen(s) + 1;
  char* t = static_cast<char*>(Heap_alloc(n));
  std::memcpy(t, s, n);
  return t;
}

// For parts that are given back to the engine heap. Memory starts as zeros, so slots a test leaves
// unset read as null or 0.
template <typename T>
T* Engine_array(uint64_t n) {
  return static_cast<T*>(Heap_calloc(n, sizeof(T)));
}

// For parts that come from the C runtime, such as the motion record, which the tests release with
// std::free. Swapping this with Engine_array would pair an allocation with the wrong release.
template <typename T>
T* Runtime_array(uint64_t n) {
  return static_cast<T*>(std::calloc(n, sizeof(T)));
}

void Identity(float* m) {
  // In a 4 by 4 matrix the diagonal lies at 0, 5, 10 and 15, the multiples of 5.
  for (int i = 0; i < 16; ++i) m[i] = (i % 5 == 0) ? 1.0f : 0.0f;
}

// A clip with two tracks, each owning its keys.
void Fill_clip(AnimClip* clip, const char* name) {
  clip->name = name ? Text(name) : nullptr;
  // Room for four tracks with two in use: the count and the capacity differ, and the spare entries
  // stay zero.
  clip->tracks = Engine_array<AnimTrack>(4);
  clip->track_capacity = 4;
  clip->track_count = 2;
  for (uint32_t t = 0; t < 2; ++t) {
    AnimTrack& k = clip->tracks[t];
    k.kind = uint8_t(t);
    k.components = t == 1 ? 4 : 3;
    k.key_count = 3;
    k.times = Engine_array<float>(3);
    // Three keys times the component count: 9 floats for the first track, 12 for the second.
    k.values = Engine_array<float>(3 * k.components);
  }
}

// Skeleton of three joints (the middle one unnamed), two clips, one skin and
// two shape sets (one without names).
ObjectsIOMotion* Make_motion() {
  auto* m = Runtime_array<ObjectsIOMotion>(1);
  m->joint_count = 3;
  m->parents = Engine_array<int32_t>(3);
  // One slot more than there are joints. Slots 1 and 3 stay null, so the release meets a missing
  // name between two real ones.
  m->names = Engine_array<char*>(4);
  m->names[0] = Text("root");
  m->names[2] = Text("hand");
  m->rest_poses = Engine_array<JointPose>(3);
  m->weight_group_count = 1;
  // One group needs two offsets. The first is already 0 from the allocation, so the group covers 0
  // to 2.
  m->group_offsets = Engine_array<uint32_t>(2);
  m->group_offsets[1] = 2;
  m->group_owners = Engine_array<int32_t>(1);
  m->default_weights = Engine_array<float>(3);

  m->clips = Runtime_array<AnimClip>(2);
  m->clip_count = 2;
  Fill_clip(&m->clips[0], "walk");
  Fill_clip(&m->clips[1], nullptr);

  m->skins = Runtime_array<MotionSkin>(1);
  m->skin_count = 1;
  m->skins[0].name = Text("skin");
  m->skins[0].joint_count = 2;
  m->skins[0].joints = Runtime_array<int32_t>(2);
  m->skins[0].inverse_binds = Runtime_array<Xform3x4>(2);

  m->shape_sets = Runtime_array<MeshMotionBinding>(2);
  m->shape_set_count = 2;
  m->shape_sets[0].morph_count = 2;
  m->shape_sets[0].morph_names = Runtime_array<char*>(2);
  m->shape_sets[0].morph_names[0] = Text("smile");
  m->shape_sets[0].morph_names[1] = Text("blink");
  m->shape_sets[1].morph_count = 5;  // no name array: nothing to release
  return m;
}

// A record with something in every part: a mesh, a placement showing it as
// a prototype, a textured material, two lights, two curves, a group, index
// arrays, a pending bake, mesh keys, an environment, motion, warnings and curve
// records.
void Fill_asset(ObjectsIOAsset* a) {
  a->mesh_count = 2;
  a->meshes = Engine_array<ObjectsIOAssetMesh>(2);
  for (uint64_t i = 0; i < 2; ++i) {
    ObjectsIOAssetMesh& e = a->meshes[i];
    Geometry_init(&e.geometry);
    Identity(e.world_matrix);
    e.material = i == 0 ? 0 : -1;
    e.name = Text(i == 0 ? "box" : "box copy");
  }
  // Gives real arrays to the first mesh alone; the second keeps the empty geometry from
  // Geometry_init.
  Mesh_unit_cube(&a->meshes[0].geometry);
  a->meshes[1].prototype = 1;

  a->material_count = 1;
  a->materials = Engine_array<ObjectsIOAssetMaterial>(1);
  a->materials[0].name = Text("wood");
  a->materials[0].base_color_texture = Text("wood_albedo.png");
  a->materials[0].emission_texture = Text("wood_glow.png");
  a->materials[0].base_color_factor[0] = 0.5f;
  MaterialParams_set(&a->materials[0].params, 6, 0.6f, 0, 0);
  // ASSERT_ macros return from this helper only, not from the test that called it. They also
  // require the helper to return void.
  ASSERT_EQ(MaterialParams_set_texture(&a->materials[0].params, 1, "wood_albedo.png", 0, 0), 1);

  a->light_count = 2;
  a->lights = Engine_array<ObjectsIOAssetLight>(2);
  ObjectsIO_light_defaults(&a->lights[0]);
  ObjectsIO_light_defaults(&a->lights[1]);
  a->lights[0].name = Text("sun");

  ASSERT_TRUE(VectorArray_resize(&a->curves.positions, 4));
  // ObjectsIO_asset_init has already stored the leading 0, so pushing 2 and 4 gives the offsets 0,
  // 2, 4: two curves of two points each. On a record without that entry the count would be one
  // short.
  ASSERT_TRUE(IntArray_push(&a->curves.offsets, 2));
  ASSERT_TRUE(IntArray_push(&a->curves.offsets, 4));
  // One flag per curve: the first open, the second closed.
  ASSERT_TRUE(IntArray_push(&a->curves.closed, 0));
  ASSERT_TRUE(IntArray_push(&a->curves.closed, 1));

  a->group_count = 1;
  a->groups = Engine_array<ObjectsIOAssetGroup>(1);
  a->groups[0].name = Text("root");
  a->mesh_groups = Engine_array<int32_t>(2);
  a->mesh_groups[0] = 1;
  a->light_groups = Engine_array<int32_t>(2);

  a->material_bake_count = 1;
  a->material_bakes = Engine_array<ObjectsIOAssetBake>(1);
  a->material_bakes[0].holder = Engine_array<ObjectsIOBakeHolder>(1);
  a->material_bakes[0].holder->variant_count = 1;
  a->material_bakes[0].material_count = 1;

  a->mesh_keys = Engine_array<char*>(2);
  a->mesh_keys[0] = Text("/root/box");  // the second key stays null

  a->environment = Engine_array<ObjectsIOAssetEnvironment>(1);
  a->environment->name = Text("cam");
  a->environment->texture_format = Text("extra");

  a->motion = Make_motion();

  a->warning_count = 2;
  a->warnings = Engine_array<char*>(2);
  a->warnings[0] = Text("unsupported shader");
  a->warnings[1] = Text("missing texture");

  ObjectsIOAssetCurve rec{};
  Identity(rec.world_matrix);
  rec.curve_count = 2;
  // The cast only satisfies the char* field. The call copies the text, so the literal does not end
  // up in the record to be freed.
  rec.path = const_cast<char*>("/root/hair");
  ASSERT_EQ(ObjectsIO_asset_add_curve_record(a, &rec), 1);
  rec.path = nullptr;
  rec.name = const_cast<char*>("guides");
  ASSERT_EQ(ObjectsIO_asset_add_curve_record(a, &rec), 1);
}

TEST(SceneRecord, InitGivesAnEmptyCurveSetAndNothingElse) {
  ObjectsIOAsset a;
  std::memset(&a, 0x5c, sizeof(a));  // init must not read earlier contents
  ObjectsIO_asset_init(&a);
  EXPECT_EQ(Curves_curve_count(&a.curves), 0u);
  // An empty curve set still owns an array with the single offset 0, which is why an initialised
  // record has to be freed even when nothing was added.
  ASSERT_EQ(a.curves.offsets.count, 1u);
  EXPECT_EQ(a.curves.offsets.data[0], 0);
  // The check is split around curves, the one member that is not all zeros after init because it
  // points to its offset array.
  EXPECT_TRUE(All_zero(&a, offsetof(ObjectsIOAsset, curves)));
  const size_t after = offsetof(ObjectsIOAsset, curves) + sizeof(Curves);
  EXPECT_TRUE(All_zero(reinterpret_cast<const char*>(&a) + after, sizeof(a) - after));
  ObjectsIO_asset_free(&a);
}

TEST(SceneRecord, FreeOfAFreshRecordLeavesItZeroAndARepeatIsHarmless) {
  ObjectsIOAsset a;
  ObjectsIO_asset_init(&a);
  ObjectsIO_asset_free(&a);
  EXPECT_TRUE(All_zero(&a, sizeof(a)));
  // Works because the first call left nothing but zeros, so no old pointer can be released a
  // second time.
  ObjectsIO_asset_free(&a);
  EXPECT_TRUE(All_zero(&a, sizeof(a)));
  ObjectsIO_asset_init(nullptr);
  ObjectsIO_asset_free(nullptr);
}

TEST(SceneRecord, FreeReleasesEveryPartOnce) {
  ObjectsIOAsset a;
  ObjectsIO_asset_init(&a);
  Fill_asset(&a);
  ASSERT_EQ(Curves_curve_count(&a.curves), 2u);
  // The curve records are added last in Fill_asset, so a count of 2 shows that the helper ran to
  // its end and the release below has all parts to deal with.
  ASSERT_EQ(a.curve_record_count, 2u);
  ObjectsIO_asset_free(&a);
  EXPECT_TRUE(All_zero(&a, sizeof(a)));
  ObjectsIO_asset_free(&a);  // nothing left to release twice
  EXPECT_TRUE(All_zero(&a, sizeof(a)));
}

TEST(SceneRecord, RecordCanBeFilledAgainAfterFree) {
  // A reader that falls back to another route releases and starts over.
  ObjectsIOAsset a;
  ObjectsIO_asset_init(&a);
  Fill_asset(&a);
  ObjectsIO_asset_free(&a);
  // Freeing leaves curves without its leading offset, so a record has to be initialised again
  // before it is refilled.
  ObjectsIO_asset_init(&a);
  Fill_asset(&a);
  ObjectsIO_asset_free(&a);
  EXPECT_TRUE(All_zero(&a, sizeof(a)));
}

TEST(SceneRecord, CurveRecordCopiesTheCallersRecord) {
  struct Case {
    const char* name;
    const char* path;
    const char* stored_name;
  };
  // Null and empty are different inputs. A null name is stored as "Curve" while an empty one stays
  // empty, and a null path stays null while an empty one is copied as an empty text.
  const Case cases[] = {
      {nullptr, nullptr, "Curve"},
      {"hair", nullptr, "hair"},
      {nullptr, "/World/fur", "Curve"},
      {"hair", "/World/hair", "hair"},
      {"", "", ""},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.stored_name);
    ObjectsIOAsset a;
    ObjectsIO_asset_init(&a);
    // Writable local copies, since the record's fields are char*. They live until the end of the
    // loop pass, longer than the calls that use them.
    std::string name = k.name ? k.name : "";
    std::string path = k.path ? k.path : "";
    ObjectsIOAssetCurve rec{};
    rec.name = k.name ? name.data() : nullptr;
    rec.path = k.path ? path.data() : nullptr;
    // Most numbers from here on differ from one another and from 0, so a field that is dropped or
    // mixed up in the copy shows in the checks.
    rec.group = 3;
    rec.material = -1;
    for (int i = 0; i < 16; ++i) rec.world_matrix[i] = float(i) + 0.5f;
    rec.first_curve = 7;
    rec.curve_count = 2;
    rec.kind = kObjectsIOCurveCatmullRom;
    rec.resolution = 10;
    rec.profile_size = 0.25f;
    rec.has_radius = 1;
    rec.profile_kind = 13;
    rec.profile_segments = 14;
    // Needs more than 32 bits, so a copy through a narrower type would lose its upper part.
    rec.shape_extra = 0x123456789abcull;

    ASSERT_EQ(ObjectsIO_asset_add_curve_record(&a, &rec), 1);
    ASSERT_EQ(a.curve_record_count, 1u);
    const ObjectsIOAssetCurve& got = a.curve_records[0];
    ASSERT_NE(got.name, nullptr);
    EXPECT_STREQ(got.name, k.stored_name);
    // Compares addresses, not text: the stored name must be memory of its own, because the record
    // frees it.
    EXPECT_NE(got.name, rec.name);
    if (k.path) {
      ASSERT_NE(got.path, nullptr);
      EXPECT_NE(got.path, rec.path);
      EXPECT_STREQ(got.path, k.path);
    } else {
      EXPECT_EQ(got.path, nullptr);
    }
    EXPECT_EQ(got.group, 3);
    EXPECT_EQ(got.material, -1);
    EXPECT_EQ(std::memcmp(got.world_matrix, rec.world_matrix, sizeof(rec.world_matrix)), 0);
    EXPECT_EQ(got.first_curve, 7);
    EXPECT_EQ(got.curve_count, 2);
    // Written as a number and not as kObjectsIOCurveCatmullRom, which also pins the value of the
    // constant to 4.
    EXPECT_EQ(got.kind, 4);
    EXPECT_EQ(got.resolution, 10);
    EXPECT_EQ(got.profile_size, 0.25f);
    EXPECT_EQ(got.has_radius, 1);
    EXPECT_EQ(got.profile_kind, 13);
    EXPECT_EQ(got.profile_segments, 14);
    EXPECT_EQ(got.shape_extra, 0x123456789abcull);
    // The caller's texts stay the caller's.
    if (k.name) {
      EXPECT_EQ(rec.name, name.data());
    }
    ObjectsIO_asset_free(&a);
  }
}

TEST(SceneRecord, CurveRecordRejectsNull) {
  ObjectsIOAsset a;
  ObjectsIO_asset_init(&a);
  ObjectsIOAssetCurve rec{};
  EXPECT_EQ(ObjectsIO_asset_add_curve_record(nullptr, &rec), 0);
  EXPECT_EQ(ObjectsIO_asset_add_curve_record(&a, nullptr), 0);
  // A refused call must leave the record as it was, without even an empty array allocated.
  EXPECT_EQ(a.curve_record_count, 0u);
  EXPECT_EQ(a.curve_records, nullptr);
  ObjectsIO_asset_free(&a);
}

TEST(SceneRecord, CurveRecordMayCopyAnEntryOfTheSameRecord) {
  // The array moves while it grows; the entry being copied must not.
  ObjectsIOAsset a;
  ObjectsIO_asset_init(&a);
  ObjectsIOAssetCurve rec{};
  rec.name = const_cast<char*>("strand");
  rec.path = const_cast<char*>("/a/b");
  rec.first_curve = 1;
  ASSERT_EQ(ObjectsIO_asset_add_curve_record(&a, &rec), 1);
  for (int i = 0; i < 40; ++i) {
    // The source is the newest entry of the array being extended. If the array were moved before
    // the entry was read, the pointer would refer to released memory. Copying the latest entry
    // also carries any damage on to the later ones.
    ASSERT_EQ(ObjectsIO_asset_add_curve_record(&a, &a.curve_records[a.curve_record_count - 1]), 1);
  }
  ASSERT_EQ(a.curve_record_count, 41u);
  for (uint64_t i = 0; i < a.curve_record_count; ++i) {
    EXPECT_STREQ(a.curve_records[i].name, "strand");
    EXPECT_STREQ(a.curve_records[i].path, "/a/b");
    EXPECT_EQ(a.curve_records[i].first_curve, 1);
  }
  // Every entry owns its own texts.
  EXPECT_NE(a.curve_records[0].name, a.curve_records[1].name);
  ObjectsIO_asset_free(&a);
}

TEST(SceneRecord, MotionFreeReleasesEverythingButTheRecord) {
  ObjectsIOMotion* m = Make_motion();
  ObjectsIO_motion_free(m);
  // The record can still be read here because the call clears its contents without releasing the
  // record itself.
  EXPECT_TRUE(All_zero(m, sizeof(*m)));
  ObjectsIO_motion_free(m);
  EXPECT_TRUE(All_zero(m, sizeof(*m)));
  std::free(m);  // the record is its owner's
  ObjectsIO_motion_free(nullptr);
}

TEST(SceneRecord, SkeletonFreeZeroesOnlyTheSkeleton) {
  ObjectsIOMotion* m = Make_motion();
  AnimClip* clips = m->clips;
  Skel_free(m);
  // Relies on the layout of ObjectsIOMotion: the skeleton's fields stand before clips, and the
  // ones that must survive come from clips onwards. A skeleton field placed later would escape
  // this check.
  EXPECT_TRUE(All_zero(m, offsetof(ObjectsIOMotion, clips)));
  EXPECT_EQ(m->clips, clips);
  EXPECT_EQ(m->clip_count, 2u);
  EXPECT_EQ(m->skin_count, 1u);
  EXPECT_EQ(m->shape_set_count, 2u);
  Skel_free(m);
  Skel_free(nullptr);
  // Releases the clips, skins and shape sets that Skel_free left in place, and has to cope with
  // the skeleton already being gone.
  ObjectsIO_motion_free(m);
  std::free(m);
}

TEST(SceneRecord, SkeletonWithoutNameArrayFrees) {
  auto* m = Runtime_array<ObjectsIOMotion>(1);
  // A joint count of 4 with a null name array: the release cannot walk the names on the strength
  // of the count alone.
  m->joint_count = 4;
  m->parents = Engine_array<int32_t>(4);
  Skel_free(m);
  EXPECT_TRUE(All_zero(m, sizeof(*m)));
  std::free(m);
}

TEST(SceneRecord, ClipFreeZeroesTheClip) {
  // The clips live on the stack, so AnimClip_free may release what a clip owns but not the clip
  // itself.
  AnimClip clips[2] = {};
  Fill_clip(&clips[0], "run");
  Fill_clip(&clips[1], nullptr);
  for (AnimClip& c : clips) {
    AnimClip_free(&c);
    EXPECT_TRUE(All_zero(&c, sizeof(c)));
    AnimClip_free(&c);
  }
  AnimClip_free(nullptr);
}

TEST(SceneRecord, BakeHolderFreeAcceptsNullAndEmptyHolders) {
  ObjectsIO_bake_holder_free(nullptr);
  // Hands over the only pointer to the holder, so the call takes ownership of it, unlike
  // ObjectsIO_motion_free, which leaves its record to the caller.
  ObjectsIO_bake_holder_free(Engine_array<ObjectsIOBakeHolder>(1));
}

TEST(SceneRecord, LightDefaults) {
  ObjectsIOAssetLight l;
  // Fills the light with a pattern that matches none of the defaults, so a checked field that the
  // function forgot to set would show.
  std::memset(&l, 0x7f, sizeof(l));
  ObjectsIO_light_defaults(&l);
  EXPECT_EQ(l.name, nullptr);
  EXPECT_EQ(l.kind, 0);
  EXPECT_EQ(l.enabled, 1);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(l.position[i], 0.0f);
    EXPECT_EQ(l.rotation[i], 0.0f);
    EXPECT_EQ(l.direction[i], 0.0f);
    EXPECT_EQ(l.color[i], 1.0f);
  }
  EXPECT_EQ(l.intensity, 12.0f);
  EXPECT_EQ(l.fixed_a, 50.0f);
  EXPECT_EQ(l.inner_cone_angle, 16.0f);
  EXPECT_EQ(l.outer_cone_angle, 26.0f);
  EXPECT_EQ(l.spot_radius, 0.06f);
  EXPECT_EQ(l.size[0], 1.2f);
  EXPECT_EQ(l.size[1], 0.8f);
  EXPECT_EQ(l.fixed_b, 0.18f);
  EXPECT_EQ(l.spherical, 0);
  EXPECT_EQ(l.shadows, 1);
  // Null is accepted and does nothing that the test has to undo.
  ObjectsIO_light_defaults(nullptr);
}

}  // namespace
}  // namespace brim::test
