// The writer record: presets by name and index, the output format, root
// names, unique child names, the parent rules and the per-thread error text.
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <string>
#include <thread>

#include "usd/writer/writer.h"
#include "usd/writer/writer_internal.h"
#include "usd/writer/writer_record.h"

namespace brim_usdw {
namespace {

// Owns one writer for the length of a test and frees it on the way out, also when an assertion
// returns early. The tests below create writers from a path and options, attach prims under parent
// handles and look straight into the record to check what was stored. Handle 0 is the root prim,
// which exists once begin has returned, and is also the value attach returns on failure. Failures
// leave their message in a text kept per thread.
struct WriterHolder {
  BrimUsdWriter* w;
  explicit WriterHolder(BrimUsdWriter* writer) : w(writer) {}
  ~WriterHolder() { BrimUsdWriter_free(w); }
};

TEST(WriterRecord, TargetFromNameTable) {
  // Letter case is ignored and several spellings share an index, such as max, 3dsmax and 3DS Max
  // for 2. Text that matches no entry gives -1, and so does null.
  const struct {
    const char* text;
    int32_t index;
  } cases[] = {
      {"generic", 0}, {"Maya", 1}, {"MAX", 2}, {"3dsmax", 2}, {"3DS Max", 2}, {"blender", 3},
      {"Houdini", 4}, {"Unreal", 5}, {"UE", 5}, {"ue5.x", 5}, {"UE5", 5}, {"unity", 6},
      {"Omniverse", 7}, {"ARKit", 8}, {"godot", 9},
      // A version is not rewritten, and only whole texts match.
      {"ue5.4", -1}, {"ue5.X", 5}, {"", -1}, {"mayaa", -1}, {" maya", -1}, {"3ds  max", -1}, {"unreal5", -1},
  };
  for (const auto& c : cases) EXPECT_EQ(BrimUsdWriter_target_from_name(c.text), c.index) << c.text;
  EXPECT_EQ(BrimUsdWriter_target_from_name(nullptr), -1);
}

TEST(WriterRecord, PresetRowsAsTabled) {
  // name, up axis, metersPerUnit, root, instancing, point instancers, restricted
  const struct {
    // The rows are in index order, as the loop below uses one index for the table and the presets.
    // A preset added to the library needs a row here too, or the loop reads past the end.
    const char* name;
    uint32_t up;
    double mpu;
    const char* root;
    // The material mode stands between the root name and the instancing mode, and only houdini has
    // 3 in it. The last column of each row is materialx_when_needed.
    uint32_t material_mode, instancing;
    uint8_t pi, restricted, mtlx;
  } rows[] = {
      {"generic", 1, 1.0, "Root", 1, 0, 1, 0, 1},   {"maya", 1, 0.01, "Root", 1, 1, 0, 0, 0},
      {"max", 2, 0.01, "Root", 1, 1, 0, 0, 1},      {"blender", 2, 1.0, "Root", 1, 0, 1, 0, 1},
      {"houdini", 1, 1.0, "Root", 3, 0, 1, 0, 1},   {"ue5", 2, 0.01, "Root", 1, 0, 1, 0, 0},
      {"unity", 1, 1.0, "Root", 1, 0, 1, 0, 0},     {"omniverse", 1, 0.01, "World", 1, 0, 1, 0, 0},
      {"arkit", 1, 1.0, "Root", 1, 1, 0, 1, 0},     {"godot", 1, 1.0, "Root", 1, 1, 0, 0, 0},
  };
  for (int32_t i = 0; i < kBrimUsdTargetPresetCount; ++i) {
    const BrimUsdTargetPreset& p = BrimUsdWriter_target_preset(i);
    EXPECT_STREQ(p.name, rows[i].name);
    EXPECT_EQ(p.up_axis, rows[i].up) << p.name;
    EXPECT_EQ(p.meters_per_unit, rows[i].mpu) << p.name;
    EXPECT_STREQ(p.root_name, rows[i].root);
    EXPECT_STREQ(p.uv_set_name, "st");
    EXPECT_EQ(p.material_mode, rows[i].material_mode) << p.name;
    EXPECT_EQ(p.instancing, rows[i].instancing) << p.name;
    EXPECT_EQ(p.point_instancers, rows[i].pi) << p.name;
    EXPECT_EQ(p.restricted, rows[i].restricted) << p.name;
    EXPECT_EQ(p.materialx_when_needed, rows[i].mtlx) << p.name;
    // Each preset's own name must lead back to its index, which ties this table to the name
    // lookup.
    EXPECT_EQ(BrimUsdWriter_target_from_name(p.name), i);
  }
}

TEST(WriterRecord, OptionsInitAndNullOptions) {
  BrimUsdWriterOptions o;
  // Filling the struct with a nonzero pattern first makes a field that init forgets show up, where
  // fresh memory might happen to be zero.
  std::memset(&o, 0x5a, sizeof o);
  BrimUsdWriter_options_init(&o);
  // These two fields start with all bits set and not at zero, so clearing the struct by hand is no
  // substitute for init.
  EXPECT_EQ(o.integer_compression, 0xffffffffu);
  EXPECT_EQ(o.package_textures, 0xffffffffu);
  EXPECT_EQ(o.format, 0u);
  EXPECT_EQ(o.target, 0);
  EXPECT_EQ(o.meters_per_unit, 0.0);
  EXPECT_EQ(o.root_name, nullptr);
  EXPECT_EQ(o.creator, nullptr);
  // A null pointer must be accepted and do nothing.
  BrimUsdWriter_options_init(nullptr);
  // Passing no options must give the same defaults as passing initialised ones.
  WriterHolder h(BrimUsdWriter_begin("out.usda", nullptr));
  ASSERT_NE(h.w, nullptr);
  EXPECT_EQ(h.w->options.integer_compression, 0xffffffffu);
  EXPECT_EQ(h.w->options.package_textures, 0xffffffffu);
  EXPECT_STREQ(h.w->preset->name, "generic");
}

TEST(WriterRecord, OutOfRangeTargetsTakeGeneric) {
  // The presets run from 0 to 9, so 10 is the first index past the end. Bad targets do not make
  // begin fail.
  for (int32_t target : {-1, 10, 12, INT32_MIN}) {
    BrimUsdWriterOptions o;
    BrimUsdWriter_options_init(&o);
    o.target = target;
    WriterHolder h(BrimUsdWriter_begin("a.usd", &o));
    ASSERT_NE(h.w, nullptr);
    EXPECT_STREQ(h.w->preset->name, "generic") << target;
  }
}

TEST(WriterRecord, FormatFromExtension) {
  const struct {
    // With the field at 0 the path decides, whatever its letter case: usdz gives 3, usda gives 1
    // and the rest give 2. Only the last path component counts, so a.usda/scene gives 2.
    const char* path;
    uint32_t field;
    uint32_t format;
  } cases[] = {
      {"scene.USDZ", 0, 3}, {"scene.usdz", 0, 3}, {"scene.usda", 0, 1}, {"dir/Scene.UsdA", 0, 1},
      {"scene.usd", 0, 2},  {"scene", 0, 2},      {"a.usda/scene", 0, 2}, {"scene.usdc", 0, 2},
      {"scene.usda", 2, 2}, {"scene.usd", 1, 1}, {"scene.usd", 7, 7},
  };
  for (const auto& c : cases) {
    BrimUsdWriterOptions o;
    BrimUsdWriter_options_init(&o);
    // A nonzero field wins over the extension, so scene.usda with 2 stays 2. The value is not
    // checked at this point, as the 7 shows.
    o.format = c.field;
    WriterHolder h(BrimUsdWriter_begin(c.path, &o));
    ASSERT_NE(h.w, nullptr);
    EXPECT_EQ(h.w->format, c.format) << c.path;
  }
}

TEST(WriterRecord, RootNames) {
  const struct {
    // Each byte that is not an ASCII letter, digit or underscore becomes an underscore, so the two
    // bytes of the accented letter give two. A leading digit gets an underscore in front. Null and
    // empty both take the preset's root name, but blanks count as a name.
    const char* root;
    int32_t target;
    const char* name;
  } cases[] = {
      {"3D Scene", 0, "_3D_Scene"}, {nullptr, 7, "World"}, {nullptr, 0, "Root"}, {"", 0, "Root"},
      {"   ", 0, "___"}, {"Caf\xc3\xa9", 0, "Caf__"}, {"9", 7, "_9"}, {"ok_Name1", 0, "ok_Name1"},
  };
  for (const auto& c : cases) {
    BrimUsdWriterOptions o;
    BrimUsdWriter_options_init(&o);
    o.root_name = c.root;
    o.target = c.target;
    WriterHolder h(BrimUsdWriter_begin("x.usda", &o));
    ASSERT_NE(h.w, nullptr);
    EXPECT_EQ(h.w->prims[0].name, c.name) << (c.root ? c.root : "(null)");
    EXPECT_EQ(h.w->prims[0].kind, kBrimUsdPrimRoot);
  }
}

TEST(WriterRecord, UniqueChildNames) {
  WriterHolder h(BrimUsdWriter_begin("x.usda", nullptr));
  BrimUsdWriter* w = h.w;
  const uint32_t a = BrimUsdWriter_attach_prim(w, 0, kBrimUsdPrimGeneric, "Chair", nullptr, nullptr);
  const uint32_t b = BrimUsdWriter_attach_prim(w, 0, kBrimUsdPrimGeneric, "Chair", nullptr, nullptr);
  const uint32_t c = BrimUsdWriter_attach_prim(w, 0, kBrimUsdPrimGeneric, "Chair", nullptr, nullptr);
  // The suffix goes on the name as requested. Chair_1 was already handed out to the second Chair,
  // so this one becomes Chair_1_1 and not Chair_3.
  const uint32_t d = BrimUsdWriter_attach_prim(w, 0, kBrimUsdPrimGeneric, "Chair_1", nullptr, nullptr);
  // Materials and Prototypes are reserved directly under the root, so they get a suffix even
  // though no sibling has the name.
  const uint32_t m = BrimUsdWriter_attach_prim(w, 0, kBrimUsdPrimGeneric, "Materials", nullptr, nullptr);
  const uint32_t p = BrimUsdWriter_attach_prim(w, 0, kBrimUsdPrimGeneric, "Prototypes", nullptr, nullptr);
  // A missing name is replaced by one that depends on the kind: Mesh for a mesh and prim for a
  // generic one. Null and empty are treated alike.
  const uint32_t e = BrimUsdWriter_attach_prim(w, 0, kBrimUsdPrimMesh, "", nullptr, nullptr);
  const uint32_t f = BrimUsdWriter_attach_prim(w, 0, kBrimUsdPrimGeneric, nullptr, nullptr, nullptr);
  const uint32_t g = BrimUsdWriter_attach_prim(w, 0, kBrimUsdPrimLight, "a b", nullptr, nullptr);
  // The same name under another parent is free again.
  const uint32_t k = BrimUsdWriter_attach_prim(w, a, kBrimUsdPrimGeneric, "Chair", nullptr, nullptr);
  // The reserved names hold only for children of the root, so here the name stays as it is.
  const uint32_t x = BrimUsdWriter_attach_prim(w, a, kBrimUsdPrimGeneric, "Materials", nullptr, nullptr);
  const std::pair<uint32_t, const char*> expect[] = {
      {a, "Chair"}, {b, "Chair_1"}, {c, "Chair_2"}, {d, "Chair_1_1"}, {m, "Materials_1"}, {p, "Prototypes_1"},
      {e, "Mesh"},  {f, "prim"},    {g, "a_b"},     {k, "Chair"},     {x, "Materials"},
  };
  for (const auto& [handle, name] : expect) {
    ASSERT_NE(handle, 0u) << name;
    EXPECT_EQ(w->prims[handle].name, name);
  }
  // Children are listed in the order they were attached, and only direct ones, so k and x are
  // missing here.
  EXPECT_EQ(w->prims[0].children, (std::vector<uint32_t>{a, b, c, d, m, p, e, f, g}));
  EXPECT_EQ(w->prims[a].children, (std::vector<uint32_t>{k, x}));
}

TEST(WriterRecord, ParentRules) {
  WriterHolder h(BrimUsdWriter_begin("x.usda", nullptr));
  BrimUsdWriter* w = h.w;
  // The translation sits in elements 12 to 14, so transform[13] below must be 6.
  const float xf[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 5, 6, 7, 1};
  const uint32_t mesh = BrimUsdWriter_attach_prim(w, 0, kBrimUsdPrimMesh, "M", nullptr, xf);
  const uint32_t light = BrimUsdWriter_attach_prim(w, 0, kBrimUsdPrimLight, "L", nullptr, nullptr);
  const uint32_t curves = BrimUsdWriter_attach_prim(w, 0, kBrimUsdPrimCurves, "C", nullptr, nullptr);
  const uint32_t inst = BrimUsdWriter_attach_prim(w, 0, kBrimUsdPrimInstance, "I", nullptr, nullptr);
  const uint32_t proto = BrimUsdWriter_attach_prim(w, 0, kBrimUsdPrimPrototype, "P", nullptr, nullptr);
  const uint32_t gen = BrimUsdWriter_attach_prim(w, 0, kBrimUsdPrimGeneric, "G", nullptr, nullptr);
  // No new prim can have handle 0, as that is the root, so a zero here means that attaching
  // failed.
  ASSERT_TRUE(mesh && light && curves && inst && proto && gen);
  EXPECT_EQ(w->prims[mesh].has_transform, 1);
  EXPECT_EQ(w->prims[mesh].transform[13], 6.0f);
  EXPECT_EQ(w->prims[light].has_transform, 0);
  EXPECT_EQ(w->prims[light].payload, -1);
  EXPECT_EQ(w->prims[light].visible, 1);

  struct Case {
    uint32_t parent;
    uint8_t kind;
    bool ok;
  };
  // The count is taken before the cases run, and their order matters. Three of them succeed before
  // count + 3 is tried, so by then that handle equals the number of prims and is just out of
  // range. Another successful case placed before it would make it valid.
  const auto count = static_cast<uint32_t>(w->prims.size());
  const Case cases[] = {
      {mesh, kBrimUsdPrimGeneric, true}, {mesh, kBrimUsdPrimMesh, false}, {mesh, kBrimUsdPrimLight, false},
      {light, kBrimUsdPrimGeneric, false}, {curves, kBrimUsdPrimGeneric, false}, {inst, kBrimUsdPrimGeneric, false},
      {proto, kBrimUsdPrimMesh, true}, {gen, kBrimUsdPrimInstance, true}, {count + 3, kBrimUsdPrimGeneric, false},
      {0xffffffffu, kBrimUsdPrimGeneric, false},
  };
  for (const Case& c : cases) {
    // A known text shows both outcomes: success must leave it alone and failure must replace it.
    BrimUsdWriter_set_error("before");
    const uint32_t before = static_cast<uint32_t>(w->prims.size());
    const uint32_t handle = BrimUsdWriter_attach_prim(w, c.parent, c.kind, "n", nullptr, nullptr);
    if (c.ok) {
      // A handle is the index of the prim in the list, so the next one equals the size before the
      // call.
      EXPECT_EQ(handle, before) << c.parent;
      EXPECT_STREQ(BrimUsdWriter_last_error(), "before");
    } else {
      EXPECT_EQ(handle, 0u) << c.parent;
      // A refused call must add nothing, or later handles would shift.
      EXPECT_EQ(w->prims.size(), before);
      EXPECT_EQ(std::string(BrimUsdWriter_last_error()),
                "BrimUsdWriter: invalid parent handle " + std::to_string(c.parent));
    }
  }
  // The handle equal to the number of prims is the first one out of range.
  ASSERT_NE(BrimUsdWriter_attach_prim(w, 0, kBrimUsdPrimGeneric, "last", nullptr, nullptr), 0u);
  const uint32_t n = static_cast<uint32_t>(w->prims.size());
  EXPECT_EQ(BrimUsdWriter_attach_prim(w, n, kBrimUsdPrimGeneric, "n", nullptr, nullptr), 0u);
  // The handle just below the size is the prim named last, a generic one that may have children.
  EXPECT_NE(BrimUsdWriter_attach_prim(w, n - 1, kBrimUsdPrimGeneric, "n", nullptr, nullptr), 0u);
  EXPECT_EQ(BrimUsdWriter_attach_prim(nullptr, 0, kBrimUsdPrimGeneric, "n", nullptr, nullptr), 0u);
}

TEST(WriterRecord, ErrorTextIsPerThreadAndKeptOnSuccess) {
  // Null and empty paths are both refused with the same message, and no writer is returned.
  EXPECT_EQ(BrimUsdWriter_begin(nullptr, nullptr), nullptr);
  EXPECT_STREQ(BrimUsdWriter_last_error(), "BrimUsdWriter_begin: empty path");
  EXPECT_EQ(BrimUsdWriter_begin("", nullptr), nullptr);
  {
    WriterHolder h(BrimUsdWriter_begin("ok.usda", nullptr));
    ASSERT_NE(h.w, nullptr);
    ASSERT_NE(BrimUsdWriter_attach_prim(h.w, 0, kBrimUsdPrimGeneric, "a", nullptr, nullptr), 0u);
  }
  // The successful calls in between did not clear the text. Callers must therefore look at the
  // returned value to detect failure, not at whether a message is present.
  EXPECT_STREQ(BrimUsdWriter_last_error(), "BrimUsdWriter_begin: empty path");
  std::string other = "unset";
  std::thread([&] {
    // The text is copied into a string on the thread that owns it. A new thread starts with an
    // empty text, and what it sets next must not reach this one.
    other = BrimUsdWriter_last_error();
    BrimUsdWriter_set_error("BrimUsdWriter: other %d", 7);
  }).join();
  EXPECT_EQ(other, "");
  EXPECT_STREQ(BrimUsdWriter_last_error(), "BrimUsdWriter_begin: empty path");
  const std::string long_text(3000, 'x');
  // Longer messages are cut to 1023 characters and not refused.
  BrimUsdWriter_set_error("%s", long_text.c_str());
  EXPECT_EQ(std::string(BrimUsdWriter_last_error()), long_text.substr(0, 1023));
}

TEST(WriterRecord, OptionTextsAreReadByPointer) {
  char root[16] = "First";
  BrimUsdWriterOptions o;
  BrimUsdWriter_options_init(&o);
  o.root_name = root;
  o.creator = root;
  WriterHolder h(BrimUsdWriter_begin("x.usda", &o));
  // The root prim's name was worked out during begin, while the buffer still held First.
  EXPECT_EQ(h.w->prims[0].name, "First");
  std::strcpy(root, "Later");
  // The writer holds the caller's pointer, not a copy of the text.
  EXPECT_EQ(h.w->options.creator, root);
  EXPECT_STREQ(h.w->options.creator, "Later");
}

}  // namespace
}  // namespace brim_usdw
