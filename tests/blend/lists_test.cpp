// List readers: the common walk's stops (cycles, unknown addresses, a
// failing action), node links through the socket table, legacy bases.
#include <gtest/gtest.h>

#include "blend/container/container.h"
#include "blend/lists/lists.h"
#include "blend/sdna/sdna.h"
#include "blend/views/views.h"
#include "blend_builder.h"

using namespace brim_blend;
using blend_test::Bytes;
using blend_test::FileRecipe;

namespace {

// Structs: ListBase, Link-like elements with a value, bNodeLink, Base, and
// an owner holding the lists.
blend_test::Sdna list_sdna() {
  blend_test::Sdna s;
  // The order of these calls gives the struct indices that the block recipes use: 1 is Item, 2
  // bNodeLink, 3 Base, 4 Owner, 5 bNodeTree, 6 Scene, 7 Object. A struct inserted in the middle
  // would shift them. Pointers take 8 bytes, so Item has 8 + 4 = 12.
  s.add_struct("ListBase", 16, {{"void", "*first"}, {"void", "*last"}});
  s.add_struct("Item", 12, {{"void", "*next"}, {"int", "value"}});
  s.add_struct("bNodeLink", 48,
               {{"void", "*next"}, {"void", "*fromnode"}, {"void", "*tonode"}, {"void", "*fromsock"},
                {"void", "*tosock"}, {"int", "flag"}, {"int", "pad"}});
  s.add_struct("Base", 20, {{"void", "*next"}, {"void", "*object"}, {"int", "lay"}});
  s.add_struct("Owner", 48, {{"ListBase", "items"}, {"ListBase", "links"}, {"ListBase", "base"}});
  s.add_struct("bNodeTree", 32, {{"ListBase", "nodes"}, {"ListBase", "links"}});
  s.add_struct("Scene", 16, {{"ListBase", "base"}});
  s.add_struct("Object", 4, {{"short", "restrictflag"}, {"short", "type"}});
  return s;
}

// The importer is given pointers to file and scene, so they live together here, and the destructor
// releases the importer before the file.
struct Fixture {
  Bytes bytes;
  BlendFile file;
  BlendScene scene;
  BlendImporter importer;
  ~Fixture() {
    BlendImporter_release(&importer);
    BlendFile_release(&file);
  }
  // ASSERT_TRUE needs a function that returns void. When it fails it leaves parse(), not the test
  // that called it.
  void parse(const FileRecipe& f) {
    bytes = f.encode();
    std::string error;
    ASSERT_TRUE(blend_test::parse_bytes(&file, bytes, &error)) << error;
    BlendImporter_init(&importer, &file, nullptr, BlendImportOptions{}, &scene);
  }
};

Bytes item(uint64_t next, int value) {
  Bytes b;
  blend_test::Endian e;
  e.put64(&b, next);
  e.put32(&b, static_cast<uint32_t>(value));
  return b;
}

// The bytes in more follow the 16-byte list head and fill the rest of the owner: 16 + 32 zero
// bytes make a 48-byte Owner. The last pointer is written as 0, since these tests follow first and
// next.
Bytes listbase(uint64_t first, Bytes more = {}) {
  Bytes b;
  blend_test::Endian e;
  e.put64(&b, first);
  e.put64(&b, 0);
  b.insert(b.end(), more.begin(), more.end());
  return b;
}

// Walks the items list of block 1, which the caller must have laid out as an Owner; the start of
// the list comes from that block's data. A value is recorded before keep_going is asked, so the
// element that stops the walk is still in the result.
std::vector<int> values(Fixture* fx, uint64_t first, std::function<bool(int)> keep_going = nullptr) {
  std::vector<int> out;
  (void)first;
  const View owner = BlendFile_block_view(&fx->file, 1);
  const int32_t o = BlendFile_struct_index(&fx->file, "Owner");
  const int32_t it = BlendFile_struct_index(&fx->file, "Item");
  BlendImporter_walk_list(&fx->importer, owner, BlendFile_field(&fx->file, o, "items"), [&](const View& e) {
    const int v = static_cast<int>(BlendFile_read_int(&fx->file, e, BlendFile_field(&fx->file, it, "value"), 0, -1));
    out.push_back(v);
    return keep_going ? keep_going(v) : true;
  });
  return out;
}

}  // namespace

TEST(BlendLists, WalkStops) {
  struct Case {
    const char* name;
    uint64_t first;
    std::vector<int> expected;
  };
  // Items at 0x100 -> 0x200 -> 0x300 -> back to 0x100 (a cycle); 0x400 ->
  // 0x999 (no block); 0x500 ends with 0.
  FileRecipe f;
  f.blocks.push_back({"DNA1", 0, 0x10, list_sdna().encode({})});
  f.blocks.push_back({"OB", 4, 0x50, Bytes(48, 0)});
  f.blocks.push_back({"DATA", 1, 0x100, item(0x200, 1)});
  f.blocks.push_back({"DATA", 1, 0x200, item(0x300, 2)});
  f.blocks.push_back({"DATA", 1, 0x300, item(0x100, 3)});
  f.blocks.push_back({"DATA", 1, 0x400, item(0x999, 4)});
  f.blocks.push_back({"DATA", 1, 0x500, item(0, 5)});
  f.blocks.push_back({"DATA", 1, 0x600, Bytes(4, 0)});  // too short to hold a next pointer
  // The 4-byte element at 0x600 still reaches the action, where value lies out of range and reads
  // as the fallback -1; the walk ends there because next cannot be read. From 0x300 the cycle
  // gives 3, 1, 2 and stops when 0x300 comes up again.
  const Case cases[] = {
      {"cycle read once", 0x100, {1, 2, 3}},
      {"next in no block", 0x400, {4}},
      {"first in no block", 0x777, {}},
      {"first is 0", 0, {}},
      {"single element", 0x500, {5}},
      {"element without room for next", 0x600, {-1}},
      {"starting mid-list", 0x300, {3, 1, 2}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FileRecipe g = f;
    g.blocks[1].data = listbase(c.first, Bytes(32, 0));
    Fixture fx;
    fx.parse(g);
    EXPECT_EQ(values(&fx, c.first), c.expected);
  }
  // An action that fails ends the walk at that element.
  FileRecipe g = f;
  g.blocks[1].data = listbase(0x100, Bytes(32, 0));
  Fixture fx;
  fx.parse(g);
  EXPECT_EQ(values(&fx, 0x100, [](int v) { return v != 2; }), (std::vector<int>{1, 2}));
  // A missing member or an invalid owner gives nothing.
  std::vector<int> seen;
  // 4 is Owner's index in list_sdna(). This call pairs a real member with an empty view, and the
  // next one a real view with an empty member, so the two guards are tested separately.
  BlendImporter_walk_list(&fx.importer, View{}, BlendFile_field(&fx.file, 4, "items"), [&](const View&) {
    seen.push_back(1);
    return true;
  });
  BlendImporter_walk_list(&fx.importer, BlendFile_block_view(&fx.file, 1), DnaFieldRef{}, [&](const View&) {
    seen.push_back(1);
    return true;
  });
  EXPECT_TRUE(seen.empty());
  // for_each passes the flag and one more than the depth.
  std::vector<std::pair<uint32_t, int32_t>> calls;
  BlendImporter_for_each_in_list(&fx.importer, BlendFile_block_view(&fx.file, 1),
                                 BlendFile_field(&fx.file, BlendFile_struct_index(&fx.file, "Owner"), "items"),
                                 [&](const View&, uint32_t flag, int32_t depth) { calls.push_back({flag, depth}); }, 7, 2);
  // One call for each of the three elements in the cycle, with flag 7 unchanged and depth 2 + 1 =
  // 3.
  EXPECT_EQ(calls, (std::vector<std::pair<uint32_t, int32_t>>(3, {7u, 3})));
}

TEST(BlendLists, NodeLinksThroughTheSocketTable) {
  blend_test::Endian e;
  auto link = [&](uint64_t next, uint64_t fn, uint64_t tn, uint64_t fs, uint64_t ts, uint32_t flag) {
    Bytes b;
    for (uint64_t v : {next, fn, tn, fs, ts}) e.put64(&b, v);
    e.put32(&b, flag);
    e.put32(&b, 0);
    return b;
  };
  FileRecipe f;
  f.blocks.push_back({"DNA1", 0, 0x10, list_sdna().encode({})});
  // Two list heads in a row, as in bNodeTree: nodes is empty, and links, at offset 16, starts at
  // 0x100.
  f.blocks.push_back({"NT", 5, 0x50, listbase(0, listbase(0x100))});
  f.blocks.push_back({"DATA", 0, 0x1000, Bytes(8, 0)});  // node A
  f.blocks.push_back({"DATA", 0, 0x2000, Bytes(8, 0)});  // node B
  f.blocks.push_back({"DATA", 0, 0x3000, Bytes(8, 0)});  // A's output socket 2
  f.blocks.push_back({"DATA", 0, 0x4000, Bytes(8, 0)});  // B's input socket 1
  f.blocks.push_back({"DATA", 0, 0x5000, Bytes(8, 0)});  // a socket not in the table
  f.blocks.push_back({"DATA", 2, 0x100, link(0x200, 0x1000, 0x2000, 0x3000, 0x4000, 16 | 2)});
  f.blocks.push_back({"DATA", 2, 0x200, link(0x300, 0x1000, 0x2000, 0x5000, 0x4000, 0)});  // skipped
  f.blocks.push_back({"DATA", 2, 0x300, link(0, 0x2000, 0x1000, 0x4000, 0x3000, 8 | 2)});  // highlighted, not muted
  Fixture fx;
  fx.parse(f);
  BlendSocketTable sockets;
  // The key is the address of the socket's block data, and the value holds the node index and the
  // socket index. Outputs are stored as the complement, which keeps output 0 (-1) apart from input
  // 0; ~2 is -3 and must come back as 2.
  sockets[fx.file.blocks[4].data] = {0, ~2};
  sockets[fx.file.blocks[5].data] = {1, 1};
  BlendNodeTree tree;
  const int32_t nt = BlendFile_struct_index(&fx.file, "bNodeTree");
  BlendImporter_node_links(&fx.importer, BlendFile_block_view(&fx.file, 1), BlendFile_field(&fx.file, nt, "links"),
                           sockets, &tree);
  // The link with the unknown socket is left out, but its next pointer is still followed;
  // otherwise the third link would be lost.
  ASSERT_EQ(tree.links.size(), 2u);
  EXPECT_EQ(tree.links[0].from_node, 0);
  EXPECT_EQ(tree.links[0].from_socket, 2);
  EXPECT_EQ(tree.links[0].to_node, 1);
  EXPECT_EQ(tree.links[0].to_socket, 1);
  // Stored bit 16 comes out as 8, while stored bits 2 and 8 are dropped: 16 | 2 gives 8 here, and
  // 8 | 2 gives 0 for the other link.
  EXPECT_EQ(tree.links[0].flag, 8);
  EXPECT_EQ(tree.links[1].from_node, 1);
  // This link ends at A's output, so the complement has to be undone at the receiving end as well.
  EXPECT_EQ(tree.links[1].to_socket, 2);
  EXPECT_EQ(tree.links[1].flag, 0);
}

TEST(BlendLists, LegacyBasesByLayerAndVisibility) {
  blend_test::Endian e;
  auto base = [&](uint64_t next, uint64_t object, int32_t lay) {
    Bytes b;
    e.put64(&b, next);
    e.put64(&b, object);
    e.put32(&b, static_cast<uint32_t>(lay));
    return b;
  };
  FileRecipe f;
  f.blocks.push_back({"DNA1", 0, 0x10, list_sdna().encode({})});
  f.blocks.push_back({"SC", 6, 0x50, listbase(0x100)});
  f.blocks.push_back({"OB", 7, 0x1000, Bytes(4, 0)});  // visible, object 0
  f.blocks.push_back({"OB", 7, 0x2000, Bytes(4, 0)});  // hidden for rendering, object 1
  f.blocks.push_back({"OB", 7, 0x3000, Bytes(4, 0)});  // visible, object 2
  f.blocks.push_back({"DATA", 3, 0x100, base(0x200, 0x1000, 1)});
  f.blocks.push_back({"DATA", 3, 0x200, base(0x300, 0x2000, 1)});
  f.blocks.push_back({"DATA", 3, 0x300, base(0x400, 0x3000, 0)});   // lay 0: never
  f.blocks.push_back({"DATA", 3, 0x400, base(0x500, 0x3000, 4)});   // layer 3
  f.blocks.push_back({"DATA", 3, 0x500, base(0x600, 0x1000, 1)});   // object 0 again
  f.blocks.push_back({"DATA", 3, 0x600, base(0, 0x9999, 1)});       // no object
  Fixture fx;
  fx.parse(f);
  // The three objects are made by hand and must follow the order of the OB blocks, because the
  // callback below turns blocks 2, 3 and 4 into objects 0, 1 and 2.
  fx.scene.objects.resize(3);
  fx.scene.objects[1].hide_render = true;
  auto object = [&](const View& v) { return static_cast<int32_t>(v.block) - 2; };
  const int32_t sc = BlendFile_struct_index(&fx.file, "Scene");
  struct Case {
    uint64_t mask;
    std::vector<std::pair<int32_t, int32_t>> expected;
  };
  // A base counts when lay and the mask share a bit. With all bits set, object 0 comes from the
  // first base and object 2 from the one with lay 4; mask 1 leaves the former, mask 4 the latter.
  // Object 1 is absent throughout because of hide_render, and the second base of object 0 adds no
  // second placement.
  const Case cases[] = {{0xFFFFFFFF, {{0, -1}, {2, -1}}}, {1, {{0, -1}}}, {4, {{2, -1}}}, {0, {}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mask);
    // Fresh for each mask: objects left over from the case before would be taken for duplicates
    // and skipped.
    std::unordered_set<int32_t> seen;
    std::vector<std::pair<int32_t, int32_t>> placements;
    BlendImporter_legacy_bases(&fx.importer, BlendFile_block_view(&fx.file, 1), BlendFile_field(&fx.file, sc, "base"),
                               c.mask, object, &seen, &placements);
    EXPECT_EQ(placements, c.expected);
  }
}
