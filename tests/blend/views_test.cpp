// The address index, byte windows and value readers, on files built in code
// and on the fixture writer's scene in its three containers.
#include <gtest/gtest.h>

#include <cmath>
#include <thread>

#include "blend/container/container.h"
#include "blend/sdna/sdna.h"
#include "blend/views/views.h"
#include "blend_builder.h"
#include "runtime/parallel/parallel.h"

using namespace brim_blend;
using blend_test::Block;
using blend_test::Bytes;
using blend_test::FileRecipe;

namespace {

struct Parsed {
  Bytes bytes;
  BlendFile file;
  ~Parsed() { BlendFile_release(&file); }
  bool parse(const FileRecipe& recipe) {
    bytes = recipe.encode();
    std::string error;
    const bool ok = blend_test::parse_bytes(&file, bytes, &error);
    EXPECT_TRUE(ok) << error;
    return ok;
  }
};

Bytes id_block(const std::string& name, size_t size = 106) {
  Bytes b(size, 0);
  std::memcpy(b.data() + 16, name.data(), name.size());
  return b;
}

}  // namespace

TEST(BlendIndex, ResolveEdges) {
  FileRecipe f;
  f.blocks.push_back({"DNA1", 0, 0x10, blend_test::basic_sdna().encode({})});  // 0
  f.blocks.push_back({"OB", 1, 0x1000, id_block("OBOne")});                    // 1
  f.blocks.push_back({"DATA", 0, 0x2000, Bytes(64, 7)});                       // 2 (group of 1)
  f.blocks.push_back({"DATA", 0, 0x5000, Bytes(8, 1)});                        // 3 (group of 1)
  f.blocks.push_back({"ME", 1, 0x3000, id_block("MEMesh")});                   // 4
  f.blocks.push_back({"DATA", 0, 0x5000, Bytes(8, 2)});                        // 5 (group of 4), same address as 3
  f.blocks.push_back({"OB", 1, 0x5000, id_block("OBSame")});                   // 6, same address again
  Parsed p;
  ASSERT_TRUE(p.parse(f));
  const BlendFile* file = &p.file;
  uint64_t offset = 99;
  EXPECT_EQ(BlendFile_find_block(file, 0x1000, kBlendNoBlock, &offset), 1u);
  EXPECT_EQ(offset, 0u);
  EXPECT_EQ(BlendFile_find_block(file, 0x2010, kBlendNoBlock, &offset), 2u);
  EXPECT_EQ(offset, 16u);
  const View v = BlendFile_resolve(file, View{}, 0x2010);
  EXPECT_EQ(v.size, 48u);
  EXPECT_EQ(v.block, 2u);
  EXPECT_EQ(v.data, file->blocks[2].data + 16);
  EXPECT_EQ(BlendFile_find_block(file, 0x2040, kBlendNoBlock, &offset), kBlendNoBlock);  // one past the end
  EXPECT_EQ(offset, 0u);
  EXPECT_FALSE(BlendFile_resolve(file, View{}, 0x2040).valid());
  EXPECT_EQ(BlendFile_find_block(file, 0, 1, nullptr), kBlendNoBlock);
  EXPECT_EQ(BlendFile_find_block(file, 0x9999, 1, nullptr), kBlendNoBlock);
  // Equal addresses: the hint's group first, then the ID block, then the
  // lowest index.
  EXPECT_EQ(BlendFile_find_block(file, 0x5000, 4, nullptr), 5u);
  EXPECT_EQ(BlendFile_find_block(file, 0x5000, 5, nullptr), 5u);
  EXPECT_EQ(BlendFile_find_block(file, 0x5000, 1, nullptr), 3u);
  EXPECT_EQ(BlendFile_find_block(file, 0x5000, 0, nullptr), 6u);  // DNA1's group holds no such block
  EXPECT_EQ(BlendFile_find_block(file, 0x5000, kBlendNoBlock, nullptr), 6u);
  EXPECT_EQ(BlendFile_find_block(file, 0x5004, 4, &offset), 5u);
  EXPECT_EQ(offset, 4u);
  // The group ranges.
  EXPECT_EQ(file->group_begin[5], 4u);
  EXPECT_EQ(file->group_end[4], 6u);
  EXPECT_EQ(file->group_begin[3], 1u);
  EXPECT_EQ(file->group_end[1], 4u);
  EXPECT_EQ(file->group_end[6], 7u);
}

TEST(BlendIndex, FindIdSkipsPlaceholdersAndData) {
  FileRecipe f;
  f.blocks.push_back({"DNA1", 0, 0x10, blend_test::basic_sdna().encode({})});
  f.blocks.push_back({"ID", 1, 0x1000, id_block("MECube")});   // a linked placeholder
  f.blocks.push_back({"ME", 1, 0x2000, id_block("MECube")});
  f.blocks.push_back({"DATA", 1, 0x3000, id_block("MEData")});
  f.blocks.push_back({"ME", 1, 0x4000, id_block("MECube")});   // a later block of the same name
  f.blocks.push_back({"OB", 1, 0x5000, id_block("O")});        // too short a name
  Parsed p;
  ASSERT_TRUE(p.parse(f));
  EXPECT_EQ(BlendFile_find_id(&p.file, "MECube"), 2u);
  EXPECT_EQ(BlendFile_find_id(&p.file, "MEData"), kBlendNoBlock);
  EXPECT_EQ(BlendFile_find_id(&p.file, "O"), kBlendNoBlock);
  EXPECT_EQ(BlendFile_find_id(&p.file, "MECub"), kBlendNoBlock);
}

TEST(BlendIndex, FindIdFromManyThreadsBuildsOnce) {
  FileRecipe f;
  f.blocks.push_back({"DNA1", 0, 0x10, blend_test::basic_sdna().encode({})});
  for (int i = 0; i < 200; ++i) f.blocks.push_back({"OB", 1, 0x1000u + 0x200u * i, id_block("OB" + std::to_string(i))});
  Parsed p;
  ASSERT_TRUE(p.parse(f));
  std::vector<std::thread> threads;
  std::atomic<int> wrong{0};
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([&, t] {
      for (int i = t; i < 200; i += 3)
        if (BlendFile_find_id(&p.file, "OB" + std::to_string(i)) != static_cast<uint32_t>(i + 1)) ++wrong;
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(wrong.load(), 0);
}

// Many groups sort on the pool and many blocks take the radix sort: the
// index must be the same as on one thread.
TEST(BlendIndex, WorkerCountIndexIsIdentical) {
  FileRecipe f;
  f.blocks.push_back({"DNA1", 0, 0x10, blend_test::basic_sdna().encode({})});
  uint64_t state = 0x9E3779B97F4A7C15ull;
  auto next = [&] {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    return state;
  };
  for (int i = 0; i < 3000; ++i) {
    const bool id = (next() % 4) == 0;
    // Few distinct high bytes, many repeats, so skipped and real passes both run.
    const uint64_t address = ((next() % 5) << 40) | ((next() % 700) * 16);
    f.blocks.push_back({id ? "OB" : "DATA", 1, address, Bytes(16, 0)});
  }
  Parsed p;
  ASSERT_TRUE(p.parse(f));
  // Serial reference: the same lists by plain stable sorts.
  std::vector<BlendAddress> all;
  for (uint32_t i = 0; i < p.file.blocks.size(); ++i) all.push_back({p.file.blocks[i].old_address, i});
  std::stable_sort(all.begin(), all.end(), [](const BlendAddress& a, const BlendAddress& b) { return a.address < b.address; });
  ASSERT_EQ(all.size(), p.file.all_addresses.size());
  for (size_t i = 0; i < all.size(); ++i) {
    ASSERT_EQ(all[i].address, p.file.all_addresses[i].address) << i;
    ASSERT_EQ(all[i].block, p.file.all_addresses[i].block) << i;
  }
  const std::vector<BlendAddress> pooled = p.file.group_addresses;
  const int32_t was = brim::Parallel_set_serial(1);
  BlendFile_build_index(&p.file);
  brim::Parallel_set_serial(was);
  ASSERT_EQ(pooled.size(), p.file.group_addresses.size());
  for (size_t i = 0; i < pooled.size(); ++i) {
    EXPECT_EQ(pooled[i].address, p.file.group_addresses[i].address);
    EXPECT_EQ(pooled[i].block, p.file.group_addresses[i].block);
  }
  for (uint32_t b = 1; b < p.file.blocks.size(); b += 37) {
    // Every block's own address finds a block that starts there.
    uint64_t offset = 1;
    const uint32_t found = BlendFile_find_block(&p.file, p.file.blocks[b].old_address, b, &offset);
    ASSERT_NE(found, kBlendNoBlock);
    EXPECT_EQ(p.file.blocks[found].old_address, p.file.blocks[b].old_address);
    EXPECT_EQ(offset, 0u);
  }
}

TEST(BlendReaders, BoundsKindsAndDefaults) {
  blend_test::Sdna s;
  s.add_struct("R", 1 + 1 + 2 + 2 + 4 + 4 + 8 + 4 * 3 + 8 + 66 + 8,
               {{"char", "c"},
                {"uchar", "uc"},
                {"short", "sh"},
                {"ushort", "us"},
                {"int", "i"},
                {"uint", "ui"},
                {"int64_t", "i64"},
                {"float", "co[3]"},
                {"double", "d"},
                {"char", "name[66]"},
                {"void", "*p"}});
  s.types.push_back({"uchar", 1});
  s.types.push_back({"ushort", 2});
  s.types.push_back({"uint", 4});
  s.types.push_back({"int64_t", 8});
  for (bool big : {false, true}) {
    SCOPED_TRACE(big ? "big-endian" : "little-endian");
    blend_test::Endian e{big};
    Bytes r;
    r.push_back(0xFE);
    r.push_back(0xFE);
    e.put16(&r, 0xFFFE);
    e.put16(&r, 0xFFFE);
    e.put32(&r, 0xFFFFFFFE);
    e.put32(&r, 0xFFFFFFFE);
    e.put64(&r, static_cast<uint64_t>(-1234567890123ll));
    for (float v : {-2.7f, 2.7f, 1e30f}) {
      uint32_t bits;
      std::memcpy(&bits, &v, 4);
      e.put32(&r, bits);
    }
    const double dv = -8.5;
    uint64_t dbits;
    std::memcpy(&dbits, &dv, 8);
    e.put64(&r, dbits);
    for (int i = 0; i < 66; ++i) r.push_back(static_cast<uint8_t>('a' + i % 26));  // no NUL
    e.put64(&r, 0x1000);
    FileRecipe f;
    f.big = big;
    f.blocks.push_back({"DNA1", 0, 0x10, s.encode(e)});
    f.blocks.push_back({"DATA", 0, 0x1000, r});
    Parsed p;
    ASSERT_TRUE(p.parse(f));
    const BlendFile* file = &p.file;
    const int32_t st = BlendFile_struct_index(file, "R");
    const View v = BlendFile_block_view(file, 1);
    auto F = [&](const char* n) { return BlendFile_field(file, st, n); };
    EXPECT_EQ(BlendFile_read_int(file, v, F("c"), 0, 0), -2);
    EXPECT_EQ(BlendFile_read_int(file, v, F("uc"), 0, 0), 254);
    EXPECT_EQ(BlendFile_read_int(file, v, F("sh"), 0, 0), -2);
    EXPECT_EQ(BlendFile_read_int(file, v, F("us"), 0, 0), 65534);
    EXPECT_EQ(BlendFile_read_int(file, v, F("i"), 0, 0), -2);
    EXPECT_EQ(BlendFile_read_int(file, v, F("ui"), 0, 0), 4294967294ll);
    EXPECT_EQ(BlendFile_read_int(file, v, F("i64"), 0, 0), -1234567890123ll);
    EXPECT_EQ(BlendFile_read_int(file, v, F("co"), 0, 0), -2);  // truncation toward zero
    EXPECT_EQ(BlendFile_read_int(file, v, F("co"), 1, 0), 2);
    EXPECT_EQ(BlendFile_read_int(file, v, F("co"), 2, 77), 77);  // no integer holds 1e30
    EXPECT_EQ(BlendFile_read_int(file, v, F("co"), 3, 55), 55);  // element 3 of 3
    EXPECT_FLOAT_EQ(static_cast<float>(BlendFile_read_float(file, v, F("co"), 0, 0)), -2.7f);
    EXPECT_EQ(BlendFile_read_float(file, v, F("d"), 0, 0), -8.5);
    EXPECT_EQ(BlendFile_read_int(file, v, F("d"), 0, 0), -8);
    EXPECT_EQ(BlendFile_read_float(file, v, F("us"), 0, 0), 65534.0);
    EXPECT_EQ(BlendFile_read_float(file, v, F("p"), 0, 3.5), 3.5);  // pointers are no numbers
    EXPECT_EQ(BlendFile_read_float(file, v, F("missing"), 0, 3.5), 3.5);
    EXPECT_EQ(BlendFile_read_int(file, View{}, F("i"), 0, 9), 9);
    EXPECT_EQ(BlendFile_read_string(file, v, F("name")).size(), 66u);
    EXPECT_EQ(BlendFile_read_string(file, v, F("i")), "");  // not a char array
    EXPECT_EQ(BlendFile_read_pointer(file, v, F("p"), 0), 0x1000u);
    EXPECT_EQ(BlendFile_read_pointer(file, v, F("i64"), 0), 0u);  // not a pointer
    EXPECT_EQ(BlendFile_resolve(file, v, BlendFile_read_pointer(file, v, F("p"), 0)).block, 1u);
    // A window too short for the element gives the default.
    const View shorter{file, v.data, v.size - 1, v.block};
    EXPECT_EQ(BlendFile_read_pointer(file, shorter, F("p"), 0), 0u);
    EXPECT_EQ(BlendFile_pointer_at(file, v, v.size - 8), 0x1000u);
    EXPECT_EQ(BlendFile_pointer_at(file, v, v.size - 7), 0u);
    EXPECT_EQ(BlendFile_field_view(file, v, F("co"), 2).size, 4u);
    EXPECT_FALSE(BlendFile_field_view(file, v, F("co"), 3).valid());
    EXPECT_FALSE(BlendFile_field_view(file, shorter, F("p"), 0).valid());

    float co[3];
    ASSERT_TRUE(BlendFile_copy_array(file, v, F("co").offset, co, 4, 3));
    EXPECT_FLOAT_EQ(co[0], -2.7f);
    EXPECT_FLOAT_EQ(co[1], 2.7f);
    EXPECT_FALSE(BlendFile_copy_array(file, v, v.size - 4, co, 4, 2));
    EXPECT_FALSE(BlendFile_copy_array(file, v, v.size + 1, co, 1, 0));
    EXPECT_FALSE(BlendFile_copy_array(file, v, 0, co, 8, UINT64_MAX / 4));
    EXPECT_FALSE(BlendFile_copy_array(file, v, 0, co, 0, 1));
    EXPECT_FALSE(BlendFile_copy_array(file, v, 0, nullptr, 4, 1));
  }
}

TEST(BlendReaders, ElementsTextAndPointerArrays) {
  FileRecipe f;
  f.pointer_size = 4;
  f.blocks.push_back({"DNA1", 0, 0x10, blend_test::basic_sdna().encode({})});
  Bytes ptrs;
  blend_test::Endian e;
  e.put32(&ptrs, 0xFFFFFFF0u);
  e.put32(&ptrs, 0x20);
  f.blocks.push_back({"DATA", 0, 0x1000, ptrs});
  f.blocks.push_back({"DATA", 0, 0x2000, {'a', 'b', 0, 'c'}});
  f.blocks.push_back({"DATA", 0, 0x3000, {'x', 'y', 'z'}});
  Parsed p;
  ASSERT_TRUE(p.parse(f));
  const View arr = BlendFile_block_view(&p.file, 1);
  EXPECT_EQ(BlendFile_pointer_element(&p.file, arr, 0), 0xFFFFFFF0u);  // zero-extended
  EXPECT_EQ(BlendFile_pointer_element(&p.file, arr, 1), 0x20u);
  EXPECT_EQ(BlendFile_pointer_element(&p.file, arr, 2), 0u);
  EXPECT_EQ(BlendView_text(BlendFile_block_view(&p.file, 2)), "ab");
  EXPECT_EQ(BlendView_text(BlendFile_block_view(&p.file, 3)), "xyz");
  EXPECT_EQ(BlendView_text(View{}), "");
  EXPECT_EQ(BlendView_element(arr, 4, 1).data, arr.data + 4);
  EXPECT_FALSE(BlendView_element(arr, 4, 2).valid());
  EXPECT_FALSE(BlendView_element(arr, 0, 0).valid());
  EXPECT_FALSE(BlendFile_block_view(&p.file, 4).valid());
}

// One scene in three containers reads the same values.
TEST(BlendReaders, SceneValuesAgreeAcrossContainers) {
  for (const char* name : {"le8.blend", "be4.blend", "v1.blend", "le8_frames.blend"}) {
    SCOPED_TRACE(name);
    BlendFile file;
    std::string error;
    BlendReadOptions o;
    BlendReadOptions_init(&o);
    ASSERT_TRUE(BlendFile_open(&file, blend_test::fixture(name).c_str(), o, &error)) << error;
    const uint32_t sc = BlendFile_find_id(&file, "SCScene");
    ASSERT_NE(sc, kBlendNoBlock);
    EXPECT_EQ(BlendFile_find_id(&file, "OBAfterEnd"), kBlendNoBlock);
    const View scene = BlendFile_block_view(&file, sc);
    const int32_t scene_struct = BlendFile_block_struct(&file, sc);
    ASSERT_EQ(scene_struct, BlendFile_struct_index(&file, "Scene"));
    const View master =
        BlendFile_resolve(&file, scene, BlendFile_read_pointer(&file, scene, BlendFile_field(&file, scene_struct, "master_collection"), 0));
    ASSERT_TRUE(master.valid());
    EXPECT_EQ(master.block, sc + 1);
    const int32_t col = BlendFile_struct_index(&file, "Collection");
    const int32_t lb = BlendFile_struct_index(&file, "ListBase");
    const View gobject = BlendFile_field_view(&file, master, BlendFile_field(&file, col, "gobject"), 0);
    const int32_t co = BlendFile_struct_index(&file, "CollectionObject");
    const int32_t ob = BlendFile_struct_index(&file, "Object");
    const int32_t id = BlendFile_struct_index(&file, "ID");
    std::vector<std::string> names;
    uint64_t at = BlendFile_read_pointer(&file, gobject, BlendFile_field(&file, lb, "first"), 0);
    for (int guard = 0; at && guard < 10; ++guard) {
      const View link = BlendFile_resolve(&file, master, at);
      ASSERT_TRUE(link.valid());
      const View object = BlendFile_resolve(&file, link, BlendFile_read_pointer(&file, link, BlendFile_field(&file, co, "ob"), 0));
      ASSERT_TRUE(object.valid());
      const View idv = BlendFile_field_view(&file, object, BlendFile_field(&file, ob, "id"), 0);
      names.emplace_back(BlendFile_read_string(&file, idv, BlendFile_field(&file, id, "name")));
      at = BlendFile_pointer_at(&file, link, 0);
    }
    EXPECT_EQ(names, (std::vector<std::string>{"OBCube", "OBSphere"}));
    const View cube = BlendFile_block_view(&file, BlendFile_find_id(&file, "OBCube"));
    EXPECT_EQ(BlendFile_read_int(&file, cube, BlendFile_field(&file, ob, "type"), 0, -1), 1);
    EXPECT_EQ(BlendFile_read_int(&file, cube, BlendFile_field(&file, ob, "restrictflag"), 0, -1), 4);
    EXPECT_EQ(BlendFile_read_int(&file, cube, BlendFile_field(&file, ob, "serial"), 0, 0), -1234567890123ll);
    EXPECT_EQ(BlendFile_read_float(&file, cube, BlendFile_field(&file, ob, "obmat"), 12, 0), 2.5);
    EXPECT_EQ(BlendFile_read_float(&file, cube, BlendFile_field(&file, ob, "obmat"), 14, 0), 4.0);
    EXPECT_EQ(BlendFile_field(&file, ob, "callback").kind, kDnaFunction);
    EXPECT_EQ(BlendFile_field(&file, ob, "callback").element_size, file.pointer_size);
    // The GLOB block points back at the scene, and the DATA block after it
    // belongs to the last ID block before them.
    uint32_t glob = kBlendNoBlock;
    for (uint32_t b = 0; b < file.blocks.size(); ++b)
      if (file.blocks[b].code == kBlendCodeGLOB) glob = b;
    ASSERT_NE(glob, kBlendNoBlock);
    const int32_t fg = BlendFile_block_struct(&file, glob);
    const View gv = BlendFile_block_view(&file, glob);
    EXPECT_EQ(BlendFile_resolve(&file, gv, BlendFile_read_pointer(&file, gv, BlendFile_field(&file, fg, "curscene"), 0)).block, sc);
    EXPECT_EQ(file.blocks[glob + 1].owner, file.blocks[glob].owner);
    EXPECT_EQ(file.blocks[glob].owner, BlendFile_find_id(&file, "LALamp"));
    BlendFile_release(&file);
  }
}
