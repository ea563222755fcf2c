// The material parameter block: slot table, values, texture bindings, copy
// and release.
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>

#include "geometry/material/material_params.h"
#include "runtime/heap/heap.h"

namespace brim::test {
namespace {

// Zero-initialised block released on scope exit.
struct Block {
  // The braces zero the block, which the tests rely on as the state with no slot set and no
  // texture bound.
  MaterialParams p{};
  // Releases the path copies the block owns, so a Block is passed by pointer; two byte copies of
  // it would own the same paths.
  ~Block() { MaterialParams_free(&p); }
  MaterialParams* operator->() { return &p; }
  MaterialParams* get() { return &p; }
};

// Looks at raw bytes, so padding and fields that no other check reads must be zero too.
bool All_zero(const void* p, size_t n) {
  const unsigned char* b = static_cast<const unsigned char*>(p);
  for (size_t i = 0; i < n; ++i) {
    if (b[i]) return false;
  }
  return true;
}

struct Row {
  int32_t slot;
  const char* name;
  float x, y, z;
  bool colour;
};

// Expected name and default of each slot, kept apart from the code under test so that a changed
// table entry shows here. Slots 19 and 40 are the non-colour rows whose later components are not
// all zero.
const Row kRows[] = {
    {0, "base_weight", 1, 0, 0, false},
    {1, "base_color", 0.8f, 0.8f, 0.8f, true},
    {2, "base_metalness", 0, 0, 0, false},
    {3, "base_diffuse_roughness", 0, 0, 0, false},
    {4, "specular_weight", 1, 0, 0, false},
    {5, "specular_color", 1, 1, 1, true},
    {6, "specular_roughness", 0.3f, 0, 0, false},
    {7, "specular_roughness_anisotropy", 0, 0, 0, false},
    {8, "specular_ior", 1.5f, 0, 0, false},
    {9, "transmission_weight", 0, 0, 0, false},
    {10, "transmission_color", 1, 1, 1, true},
    {11, "transmission_depth", 0, 0, 0, false},
    {12, "transmission_scatter", 0, 0, 0, false},
    {13, "transmission_scatter_anisotropy", 0, 0, 0, false},
    {14, "transmission_dispersion_scale", 0, 0, 0, false},
    {15, "transmission_dispersion_abbe_number", 20, 0, 0, false},
    {16, "subsurface_weight", 0, 0, 0, false},
    {17, "subsurface_color", 0.8f, 0.8f, 0.8f, true},
    {18, "subsurface_radius", 1, 0, 0, false},
    {19, "subsurface_radius_scale", 1, 0.5f, 0.25f, false},
    {20, "subsurface_scatter_anisotropy", 0, 0, 0, false},
    {21, "coat_weight", 0, 0, 0, false},
    {22, "coat_color", 1, 1, 1, true},
    {23, "coat_roughness", 0, 0, 0, false},
    {24, "coat_roughness_anisotropy", 0, 0, 0, false},
    {25, "coat_ior", 1.6f, 0, 0, false},
    {26, "coat_darkening", 1, 0, 0, false},
    {27, "fuzz_weight", 0, 0, 0, false},
    {28, "fuzz_color", 1, 1, 1, true},
    {29, "fuzz_roughness", 0.5f, 0, 0, false},
    {30, "emission_luminance", 0, 0, 0, false},
    {31, "emission_color", 1, 1, 1, true},
    {32, "thin_film_weight", 0, 0, 0, false},
    {33, "thin_film_thickness", 0.5f, 0, 0, false},
    {34, "thin_film_ior", 1.4f, 0, 0, false},
    {35, "geometry_opacity", 1, 0, 0, false},
    {36, "geometry_thin_walled", 0, 0, 0, false},
    {37, "geometry_normal", 1, 0, 0, false},
    {38, "geometry_coat_normal", 1, 0, 0, false},
    {39, "geometry_tangent", 0, 0, 0, false},
    {40, "displacement", 0, 0.5f, 0, false},
    {41, "occlusion", 1, 0, 0, false},
};
// Stops the build when a slot is added or removed without its row, so the loops over kRows keep
// covering the table.
static_assert(sizeof(kRows) / sizeof(kRows[0]) == kMaterialSlotCount);

// 42 is the first slot past the end. 64 lies beyond a 64-bit mask too, where shifting 1ull by the
// slot would be undefined in C++.
const int32_t kOutOfRange[] = {-1, 42, 43, 64, INT32_MIN, INT32_MAX};

void Expect_value(const float* v, float x, float y, float z, const char* what) {
  EXPECT_EQ(v[0], x) << what;
  EXPECT_EQ(v[1], y) << what;
  EXPECT_EQ(v[2], z) << what;
}

TEST(MaterialParams, EverySlotHasItsNameAndDefault) {
  Block b;
  for (const Row& r : kRows) {
    SCOPED_TRACE(r.name);
    EXPECT_STREQ(MaterialParams_name(r.slot), r.name);
    // No default is -7, so a component the call leaves unwritten fails the comparison. The same
    // filler is used before other reads below.
    float d[3] = {-7, -7, -7};
    MaterialParams_default(r.slot, d);
    Expect_value(d, r.x, r.y, r.z, "default");
    // An all-zero block and a null block both read as the table.
    float g[3] = {-7, -7, -7};
    MaterialParams_get(b.get(), r.slot, g);
    Expect_value(g, r.x, r.y, r.z, "zero block");
    MaterialParams_get(nullptr, r.slot, g);
    Expect_value(g, r.x, r.y, r.z, "null block");
    EXPECT_EQ(MaterialParams_is_set(b.get(), r.slot), 0);
  }
}

TEST(MaterialParams, OutOfRangeSlotsAreIgnored) {
  Block b;
  for (int32_t slot : kOutOfRange) {
    SCOPED_TRACE(slot);
    // An unknown slot has an empty name, not a null one, so the result can still be used as a
    // string.
    ASSERT_NE(MaterialParams_name(slot), nullptr);
    EXPECT_STREQ(MaterialParams_name(slot), "");
    float v[3] = {-7, -7, -7};
    MaterialParams_default(slot, v);
    Expect_value(v, 0, 0, 0, "default");
    v[0] = v[1] = v[2] = -7;
    MaterialParams_get(b.get(), slot, v);
    Expect_value(v, 0, 0, 0, "get");
    // The bad slots share one block, and the byte check after the loop shows that none of these
    // writes left a value, a path or a mask bit.
    MaterialParams_set(b.get(), slot, 2, 3, 4);
    EXPECT_EQ(MaterialParams_set_texture(b.get(), slot, "a.png", 0, 0), 0);
    EXPECT_EQ(MaterialParams_is_set(b.get(), slot), 0);
  }
  EXPECT_TRUE(All_zero(b.get(), sizeof(MaterialParams)));
}

TEST(MaterialParams, NullArgumentsChangeNothing) {
  MaterialParams_default(3, nullptr);
  MaterialParams_get(nullptr, 3, nullptr);
  MaterialParams_set(nullptr, 3, 1, 2, 3);
  EXPECT_EQ(MaterialParams_is_set(nullptr, 3), 0);
  EXPECT_EQ(MaterialParams_set_texture(nullptr, 3, "a.png", 0, 0), 0);
  MaterialParams_free(nullptr);
  Block b;
  // A null or empty path is refused with 0 and leaves no mark, so slot 3 stays unset.
  EXPECT_EQ(MaterialParams_set_texture(b.get(), 3, nullptr, 0, 0), 0);
  EXPECT_EQ(MaterialParams_set_texture(b.get(), 3, "", 0, 0), 0);
  EXPECT_TRUE(All_zero(b.get(), sizeof(MaterialParams)));
}

TEST(MaterialParams, SetMarksOnlyValuesAwayFromTheDefault) {
  struct Case {
    int32_t slot;
    float x, y, z;
    int set;
  };
  // A slot counts as set when a component differs from its default by more than 1e-6. For slot 8,
  // 1.5000005 is about 5e-7 away and stays unset, while 1.5000021 is about 2e-6 away and is set.
  // Slot 40 shows that zero is not a neutral value: its default is (0, 0.5, 0), so storing zeros
  // sets it.
  const Case cases[] = {
      {8, 1.5f, 0, 0, 0},            // exactly the default
      {8, 1.5000021f, 0, 0, 1},      // just beyond 1e-6
      {8, 1.5000005f, 0, 0, 0},      // within 1e-6
      {8, 1.5f, 0, 2e-6f, 1},        // any component counts
      {1, 0.8f, 0.8f, 0.8f, 0},
      {1, 0.8f, 0.8f, 0.81f, 1},
      {19, 1, 0.5f, 0.25f, 0},
      {19, 1, 0.5f, 0.26f, 1},
      {40, 0, 0.5f, 0, 0},
      {40, 0, 0, 0, 1},
      {2, 0, 0, 0, 0},
      {2, -0.0f, 0, 0, 0},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(testing::Message() << "slot " << k.slot << " " << k.x << " " << k.y << " " << k.z);
    Block b;
    MaterialParams_set(b.get(), k.slot, k.x, k.y, k.z);
    EXPECT_EQ(MaterialParams_is_set(b.get(), k.slot), k.set);
    EXPECT_EQ(b->set_mask, k.set ? (1ull << k.slot) : 0ull);
    // The value is stored either way.
    Expect_value(b->slots[k.slot].value, k.x, k.y, k.z, "stored");
    float g[3];
    MaterialParams_get(b.get(), k.slot, g);
    // An unset slot reads as its default, not as the stored value, so a stored 1.5000005 need not
    // come back; the comparison is made for set slots alone.
    if (k.set) Expect_value(g, k.x, k.y, k.z, "effective");
  }
}

TEST(MaterialParams, SettingBackToTheDefaultUnsetsTheSlot) {
  Block b;
  MaterialParams_set(b.get(), 6, 0.7f, 0, 0);
  MaterialParams_set(b.get(), 29, 0.9f, 0, 0);
  EXPECT_EQ(MaterialParams_is_set(b.get(), 6), 1);
  // Writing the default clears bit 6 again, so the mask says whether a value differs from the
  // default, not whether one was ever written.
  MaterialParams_set(b.get(), 6, 0.3f, 0, 0);
  EXPECT_EQ(MaterialParams_is_set(b.get(), 6), 0);
  EXPECT_EQ(MaterialParams_is_set(b.get(), 29), 1);  // other slots untouched
  float g[3];
  MaterialParams_get(b.get(), 6, g);
  Expect_value(g, 0.3f, 0, 0, "default again");
}

TEST(MaterialParams, NonFiniteComponentsChangeNothing) {
  const float inf = std::numeric_limits<float>::infinity();
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float bad[] = {inf, -inf, nan, -nan};
  for (float v : bad) {
    for (int component = 0; component < 3; ++component) {
      Block b;
      // Starts from a set slot, so both a partial write and a reset to the default would show in
      // the bytes.
      MaterialParams_set(b.get(), 5, 0.25f, 0.5f, 0.75f);
      MaterialParams before;
      std::memcpy(&before, b.get(), sizeof(before));
      // The other two components are finite and new; one bad component must reject the whole call,
      // not just itself.
      float xyz[3] = {2, 2, 2};
      xyz[component] = v;
      MaterialParams_set(b.get(), 5, xyz[0], xyz[1], xyz[2]);
      EXPECT_EQ(std::memcmp(&before, b.get(), sizeof(before)), 0)
          << "component " << component << " = " << v;
    }
  }
}

TEST(MaterialParams, TextureGivesAnUnsetSlotAUsableValue) {
  struct Case {
    int32_t slot;
    float x, y, z;
  };
  // Binding to an unset slot starts from the default. A colour slot becomes white, so slot 17 goes
  // from 0.8 to 1; elsewhere a first component of 0 becomes 1, so slot 40 goes from (0, 0.5, 0) to
  // (1, 0.5, 0), and a non-zero one stays.
  const Case cases[] = {
      {2, 1, 0, 0},          // default 0: first component raised to 1
      {1, 1, 1, 1},          // colour slot
      {17, 1, 1, 1},         // colour slot with a non-white default
      {6, 0.3f, 0, 0},       // non-zero default kept
      {40, 1, 0.5f, 0},      // only the first component is raised
      {19, 1, 0.5f, 0.25f},  // default already starts with 1
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.slot);
    Block b;
    ASSERT_EQ(MaterialParams_set_texture(b.get(), k.slot, "tex/wood.png", 2, 3), 1);
    Expect_value(b->slots[k.slot].value, k.x, k.y, k.z, "value");
    // Binding also marks the slot as set, even for slot 19 where the value equals the default.
    EXPECT_EQ(b->set_mask, 1ull << k.slot);
    EXPECT_EQ(b->texture_mask, 1ull << k.slot);
    const MaterialSlot& s = b->slots[k.slot];
    EXPECT_STREQ(s.texture_path, "tex/wood.png");
    EXPECT_EQ(s.texcoord_set, 2);
    EXPECT_EQ(s.channel, 3);
  }
}

TEST(MaterialParams, TextureKeepsTheValueOfASetSlot) {
  Block b;
  MaterialParams_set(b.get(), 1, 0.2f, 0.2f, 0.2f);
  // The slot is already set, so the binding must not turn 0.2 into white.
  ASSERT_EQ(MaterialParams_set_texture(b.get(), 1, "c.png", 0, 0), 1);
  Expect_value(b->slots[1].value, 0.2f, 0.2f, 0.2f, "kept");
}

TEST(MaterialParams, RebindingReplacesThePathAndResetsTheTransform) {
  Block b;
  char path[] = "first.png";
  ASSERT_EQ(MaterialParams_set_texture(b.get(), 31, path, 0, 0), 1);
  // The block holds its own copy of the caller's text.
  EXPECT_NE(b->slots[31].texture_path, path);
  path[0] = 'X';
  EXPECT_STREQ(b->slots[31].texture_path, "first.png");

  MaterialSlot& s = b->slots[31];
  // Moves the transform fields checked below off their reset values, so one that the rebinding
  // forgets is noticed.
  s.texture_scale[0] = 4;
  s.texture_scale[1] = 5;
  s.texture_offset[0] = 0.5f;
  s.texture_offset[1] = 0.25f;
  s.texture_rotation = 90;
  s.texture_strength = 0.5f;
  s.texture_bias = 3;
  ASSERT_EQ(MaterialParams_set_texture(b.get(), 31, "second.png", 1, 4), 1);
  EXPECT_STREQ(s.texture_path, "second.png");
  EXPECT_EQ(s.texcoord_set, 1);
  EXPECT_EQ(s.channel, 4);
  EXPECT_EQ(s.texture_scale[0], 1.0f);
  EXPECT_EQ(s.texture_scale[1], 1.0f);
  EXPECT_EQ(s.texture_offset[0], 0.0f);
  EXPECT_EQ(s.texture_offset[1], 0.0f);
  EXPECT_EQ(s.texture_rotation, 0.0f);
  EXPECT_EQ(s.texture_strength, 1.0f);
  EXPECT_EQ(s.texture_bias, 0.0f);
}

TEST(MaterialParams, BoundTextureKeepsTheSlotSetAtItsDefault) {
  Block b;
  ASSERT_EQ(MaterialParams_set_texture(b.get(), 37, "n.png", 0, 0), 1);
  // Without a texture this write would clear the bit, as for slot 6 above. With one bound the bit
  // stays, and the binding is not lost either.
  MaterialParams_set(b.get(), 37, 1, 0, 0);  // the default strength
  EXPECT_EQ(MaterialParams_is_set(b.get(), 37), 1);
  EXPECT_EQ(b->texture_mask, 1ull << 37);
  float g[3];
  MaterialParams_get(b.get(), 37, g);
  Expect_value(g, 1, 0, 0, "value");
}

// Two textures and two plain values.
void Fill(MaterialParams* p) {
  // Fill sets bits 0, 1, 22 and 41 of set_mask, and bits 1 and 41 of texture_mask. Slot 41 needs a
  // mask wider than 32 bits.
  MaterialParams_set(p, 0, 0.5f, 0, 0);
  MaterialParams_set(p, 22, 0.1f, 0.2f, 0.3f);
  ASSERT_EQ(MaterialParams_set_texture(p, 1, "albedo.png", 0, 1), 1);
  ASSERT_EQ(MaterialParams_set_texture(p, 41, "ao.png", 1, 2), 1);
  p->slots[41].texture_rotation = 45;
}

TEST(MaterialParams, CopyIsDeepAndOutlivesTheSource) {
  // Declared outside the inner scope so that src is released first, at the closing brace.
  Block dst;
  {
    Block src;
    Fill(src.get());
    ASSERT_EQ(MaterialParams_copy(dst.get(), src.get()), 1);
    EXPECT_EQ(dst->set_mask, src->set_mask);
    EXPECT_EQ(dst->texture_mask, src->texture_mask);
    for (int32_t i = 0; i < kMaterialSlotCount; ++i) {
      const MaterialSlot& a = src->slots[i];
      const MaterialSlot& c = dst->slots[i];
      EXPECT_EQ(std::memcmp(a.value, c.value, sizeof(a.value)), 0) << i;
      EXPECT_EQ(a.texture_rotation, c.texture_rotation) << i;
      if (a.texture_path) {
        EXPECT_NE(c.texture_path, a.texture_path) << i;
        EXPECT_STREQ(c.texture_path, a.texture_path) << i;
      } else {
        EXPECT_EQ(c.texture_path, nullptr) << i;
      }
    }
  }
  // The source's paths are gone; the copy's must still be readable.
  EXPECT_STREQ(dst->slots[1].texture_path, "albedo.png");
  EXPECT_STREQ(dst->slots[41].texture_path, "ao.png");
  EXPECT_EQ(dst->slots[41].texture_rotation, 45.0f);
}

TEST(MaterialParams, CopyOverAByValueCopyDoesNotTouchTheSource) {
  Block src;
  Fill(src.get());
  Block dst;
  // MaterialParams_copy must not free what dst holds now, because those are the source's strings
  // and it still has to read them. Afterwards dst has its own copies and both destructors can run.
  std::memcpy(dst.get(), src.get(), sizeof(MaterialParams));  // aliases src's paths
  ASSERT_EQ(MaterialParams_copy(dst.get(), src.get()), 1);
  EXPECT_NE(dst->slots[1].texture_path, src->slots[1].texture_path);
  EXPECT_STREQ(src->slots[1].texture_path, "albedo.png");
}

TEST(MaterialParams, CopyOntoItselfKeepsTheTextures) {
  Block b;
  Fill(b.get());
  // The pointer itself must survive: freeing the destination first would destroy the source here,
  // since they are the same block.
  char* before = b->slots[1].texture_path;
  EXPECT_EQ(MaterialParams_copy(b.get(), b.get()), 1);
  EXPECT_EQ(b->slots[1].texture_path, before);
  EXPECT_STREQ(b->slots[41].texture_path, "ao.png");
}

TEST(MaterialParams, CopyRejectsNull) {
  Block b;
  Fill(b.get());
  EXPECT_EQ(MaterialParams_copy(nullptr, b.get()), 0);
  EXPECT_EQ(MaterialParams_copy(b.get(), nullptr), 0);
  EXPECT_STREQ(b->slots[1].texture_path, "albedo.png");
}

TEST(MaterialParams, FreeZeroesTheBlockAndIsRepeatable) {
  Block b;
  Fill(b.get());
  b->alpha_mode = 2;
  b->alpha_cutoff = 0.5f;
  b->double_sided = 1;
  b->shading_model = 3;
  b->slots[1].encoding = 1;
  MaterialParams_free(b.get());
  EXPECT_TRUE(All_zero(b.get(), sizeof(MaterialParams)));
  // The first call left null paths, so a second one has nothing to free; the destructor makes a
  // third.
  MaterialParams_free(b.get());
  EXPECT_TRUE(All_zero(b.get(), sizeof(MaterialParams)));
  float g[3];
  MaterialParams_get(b.get(), 1, g);
  Expect_value(g, 0.8f, 0.8f, 0.8f, "defaults again");
}

TEST(MaterialParams, StringDupCopiesNonEmptyTexts) {
  EXPECT_EQ(ObjectsIO_string_dup(nullptr), nullptr);
  // Null and empty text both give null, so there is nothing to free for either.
  EXPECT_EQ(ObjectsIO_string_dup(""), nullptr);
  const char text[] = "wood.png";
  char* copy = ObjectsIO_string_dup(text);
  ASSERT_NE(copy, nullptr);
  EXPECT_NE(copy, text);
  EXPECT_STREQ(copy, text);
  // The copy belongs to the caller and goes back through Heap_free.
  Heap_free(copy);
}

}  // namespace
}  // namespace brim::test
