// Images, packed files and shader nodes: a material Blender 3.4 wrote
// (packed, tiled and file images, a group, a ramp, storage settings, muted
// links) against what Blender's own API reports of it, and written files
// for the cases a saved file does not reach.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <unordered_map>
#include <vector>

#include "../blend_scene/scene_build.h"
#include "blend/container/container.h"
#include "blend/libraries/libraries.h"
#include "blend/nodes/nodes.h"
#include "blend/paths/paths.h"

using namespace brim_blend;
using namespace scene_test;

namespace {

std::string Fixture(const char* name) { return std::string(BRIM_BLEND_ASSET_FIXTURES) + "/" + name; }

struct DumpSocket {
  bool enabled = true;
  std::vector<float> values;
};
// image and group hold the name of what the node refers to, or a dash when there is none.
struct DumpNode {
  std::string name, idname, image, group;
  bool muted = false;
  std::vector<DumpSocket> inputs, outputs;
  std::vector<float> ramp;  // pos, r, g, b, a per stop
};
struct DumpLink {
  std::string from;
  int from_socket;
  std::string to;
  int to_socket;
  int muted;
};
struct DumpTree {
  std::vector<DumpNode> nodes;
  std::vector<DumpLink> links;
};
struct DumpImage {
  std::string filepath;
  std::vector<int> tiles;
  std::vector<std::pair<int, int64_t>> packed;
};
struct Dump {
  std::map<std::string, DumpImage> images;
  std::map<std::string, DumpTree> trees;
};

// Reads the dump line by line, the first word of a line choosing its kind. The order of lines
// carries the structure: node and link lines belong to the last tree line, socket and ramp lines
// to the last node line, so a tree must come before its nodes and a node before its sockets.
// Fields are split at white space, so names cannot contain any. A missing file gives an empty
// dump, which the size checks of the test catch.
Dump Read_dump() {
  Dump d;
  std::ifstream in(Fixture("nodes_dump.txt"));
  std::string line;
  DumpTree* tree = nullptr;
  DumpNode* node = nullptr;
  while (std::getline(in, line)) {
    std::istringstream s(line);
    std::string word;
    s >> word;
    if (word == "image") {
      std::string name, w;
      DumpImage im;
      size_t n = 0;
      // w takes the label in front of each count. The count comes before its values, so the vector
      // can be sized first and then filled in place.
      s >> name >> im.filepath >> w >> n;
      im.tiles.resize(n);
      for (int& t : im.tiles) s >> t;
      s >> w >> n;
      im.packed.resize(n);
      for (auto& p : im.packed) s >> p.first >> p.second;
      d.images[name] = im;
    } else if (word == "tree") {
      std::string name;
      s >> name;
      // A std::map keeps its elements in place, so this pointer stays good when more trees are
      // added.
      tree = &d.trees[name];
    } else if (word == "node") {
      tree->nodes.emplace_back();
      // Taken again after each emplace_back, which can move the nodes already in the vector.
      node = &tree->nodes.back();
      int muted = 0;
      s >> node->name >> node->idname >> muted >> node->image >> node->group;
      node->muted = muted != 0;
    } else if (word == "socket") {
      std::string side;
      int enabled = 0;
      size_t n = 0;
      s >> side >> enabled >> n;
      DumpSocket so;
      so.enabled = enabled != 0;
      so.values.resize(n);
      for (float& v : so.values) s >> v;
      (side == "in" ? node->inputs : node->outputs).push_back(so);
    } else if (word == "ramp") {
      size_t n = 0;
      s >> n;
      node->ramp.resize(n * 5);
      for (float& v : node->ramp) s >> v;
    } else if (word == "link") {
      DumpLink l;
      s >> l.from >> l.from_socket >> l.to >> l.to_socket >> l.muted;
      tree->links.push_back(l);
    }
  }
  return d;
}

// A material's own tree (by the material's name) or a group tree.
const BlendNodeTree* Tree(const BlendScene& scene, const std::string& name) {
  // Materials are searched first, so if a material and a group had the same name the material's
  // tree would win. The result points into scene.node_trees and is good only while that vector is
  // unchanged; no match gives null.
  for (const BlendMaterialRecord& m : scene.materials)
    if (m.name == name && m.node_tree >= 0) return &scene.node_trees[static_cast<size_t>(m.node_tree)];
  for (const BlendNodeTree& t : scene.node_trees)
    if (t.name == name) return &t;
  return nullptr;
}

TEST(BlendNodesBlender, TreesImagesAndSocketsMatchBlendersApi) {
  const Dump dump = Read_dump();
  // With an empty dump the tree loop below would check nothing and pass, so the counts are
  // asserted first.
  ASSERT_EQ(dump.images.size(), 3u);
  ASSERT_EQ(dump.trees.size(), 2u);
  BlendReadOptions o;
  BlendReadOptions_init(&o);
  BlendFile file;
  BlendLibrarySet libraries;
  libraries.options = o;
  std::string error;
  ASSERT_TRUE(BlendFile_open(&file, Fixture("nodes.blend").c_str(), o, &error)) << error;
  BlendScene scene;
  ASSERT_TRUE(BlendImport_run(&file, &libraries, BlendImportOptions{}, &scene, &error)) << error;

  ASSERT_EQ(scene.images.size(), 3u);
  for (const BlendImage& im : scene.images) {
    SCOPED_TRACE(im.name);
    const auto it = dump.images.find(im.name);
    ASSERT_NE(it, dump.images.end());
    EXPECT_EQ(im.filepath, it->second.filepath);
#if defined(_WIN32)
    // The fixture folder is a rooted path without a drive there, which the
    // open makes absolute its own way: resolve against the folder it chose.
    EXPECT_EQ(im.resolved_path, BlendPath_resolve(file.directory, im.filepath));
#else
    EXPECT_EQ(im.resolved_path, BlendPath_resolve(BRIM_BLEND_ASSET_FIXTURES, im.filepath));
#endif
    EXPECT_EQ(im.tiles, it->second.tiles);
    ASSERT_EQ(im.packed.size(), it->second.packed.size());
    for (size_t k = 0; k < im.packed.size(); ++k) {
      EXPECT_EQ(im.packed[k].tile, it->second.packed[k].first);
      EXPECT_EQ(im.packed[k].size, it->second.packed[k].second);
      // Packed bytes are the PNG file itself.
      ASSERT_GE(im.packed[k].size, 8);
      // A PNG file starts with the byte 0x89 and then the letters PNG, hence the + 1. The size
      // check above keeps this read inside the data.
      EXPECT_EQ(std::string(reinterpret_cast<const char*>(im.packed[k].data) + 1, 3), "PNG");
    }
  }
  EXPECT_EQ(BlendPath_resolve(BRIM_BLEND_ASSET_FIXTURES, "//tex/wood.png"),
            std::string(BRIM_BLEND_ASSET_FIXTURES) + "/tex/wood.png");

  for (const auto& [name, want] : dump.trees) {
    SCOPED_TRACE(name);
    const BlendNodeTree* t = Tree(scene, name);
    ASSERT_NE(t, nullptr);
    ASSERT_EQ(t->nodes.size(), want.nodes.size());
    // Links in the dump name their nodes, while links in the scene use node positions. This map is
    // filled as the nodes are compared and turns the names into positions for the links
    // afterwards.
    std::map<std::string, int32_t> index;
    for (size_t i = 0; i < t->nodes.size(); ++i) {
      const BlendNode& n = t->nodes[i];
      const DumpNode& w = want.nodes[i];
      SCOPED_TRACE(w.name);
      index[w.name] = static_cast<int32_t>(i);
      EXPECT_EQ(n.name, w.name);
      EXPECT_EQ(n.idname, w.idname);
      EXPECT_EQ(n.muted, w.muted);
      EXPECT_EQ(n.image >= 0 ? scene.images[static_cast<size_t>(n.image)].name : "-", w.image);
      EXPECT_EQ(n.group >= 0 ? scene.node_trees[static_cast<size_t>(n.group)].name : "-", w.group);
      ASSERT_EQ(n.inputs.size(), w.inputs.size());
      ASSERT_EQ(n.outputs.size(), w.outputs.size());
      for (int side = 0; side < 2; ++side) {
        const auto& ours = side ? n.outputs : n.inputs;
        const auto& theirs = side ? w.outputs : w.inputs;
        for (size_t k = 0; k < ours.size(); ++k) {
          SCOPED_TRACE((side ? "output " : "input ") + std::to_string(k) + " " + ours[k].name);
          EXPECT_EQ(ours[k].unavailable, !theirs[k].enabled);
          ASSERT_EQ(ours[k].default_count, theirs[k].values.size());
          for (size_t v = 0; v < theirs[k].values.size(); ++v)
            EXPECT_NEAR(ours[k].default_value[v], theirs[k].values[v], 1e-6);
        }
      }
      ASSERT_EQ(n.ramp.size() * 5, w.ramp.size());
      for (size_t k = 0; k < n.ramp.size(); ++k) {
        const float got[5] = {n.ramp[k].pos, n.ramp[k].r, n.ramp[k].g, n.ramp[k].b, n.ramp[k].a};
        for (int a = 0; a < 5; ++a) EXPECT_FLOAT_EQ(got[a], w.ramp[k * 5 + static_cast<size_t>(a)]);
      }
    }
    ASSERT_EQ(t->links.size(), want.links.size());
    for (size_t k = 0; k < t->links.size(); ++k) {
      const BlendLink& l = t->links[k];
      const DumpLink& w = want.links[k];
      SCOPED_TRACE(w.from + " -> " + w.to);
      EXPECT_EQ(l.from_node, index[w.from]);
      EXPECT_EQ(l.from_socket, w.from_socket);
      EXPECT_EQ(l.to_node, index[w.to]);
      EXPECT_EQ(l.to_socket, w.to_socket);
      EXPECT_EQ(l.flag != 0, w.muted != 0);
    }
  }

  // Storage settings the script chose (Blender's enum numbers).
  const BlendNodeTree* mat = Tree(scene, "Mat");
  ASSERT_NE(mat, nullptr);
  std::map<std::string, const BlendNode*> by_name;
  // The map points into mat->nodes. Lookups use at(), which throws on a missing name, where []
  // would give a null pointer to follow.
  for (const BlendNode& n : mat->nodes) by_name[n.name] = &n;
  const BlendNode& tex = *by_name.at("Tex");
  EXPECT_EQ(tex.interpolation, 1);  // closest
  EXPECT_EQ(tex.extension, 2);      // clip
  EXPECT_EQ(tex.projection, 1);     // box
  for (int a = 0; a < 3; ++a) {
    // Three different values per vector, location (1, 2, 3), rotation (0.1, 0.2, 0.3) and scale
    // (2, 3, 4), so swapped axes or vectors would show.
    EXPECT_FLOAT_EQ(tex.mapping_location[a], float(a + 1));
    EXPECT_FLOAT_EQ(tex.mapping_rotation[a], 0.1f * float(a + 1));
    EXPECT_FLOAT_EQ(tex.mapping_scale[a], float(a + 2));
  }
  EXPECT_EQ(by_name.at("TexPacked")->mapping_scale[2], 1.0f);
  EXPECT_EQ(by_name.at("Ramp")->ramp_interpolation, 4);  // constant
  const BlendNode& mix = *by_name.at("Mix");
  EXPECT_EQ(mix.mix_data_type, 2);   // colour
  EXPECT_EQ(mix.mix_blend_type, 2);  // multiply
  EXPECT_EQ(mix.mix_clamp_result, 1);
  EXPECT_EQ(by_name.at("UV")->uv_map, "Second");
  EXPECT_EQ(by_name.at("NMap")->uv_map, "Third");
  EXPECT_EQ(by_name.at("NMap")->normal_space, 1);  // object
  EXPECT_EQ(by_name.at("Comb")->combine_mode, 1);  // HSV
  EXPECT_EQ(by_name.at("Output")->output_target, 1);  // EEVEE
  EXPECT_EQ(by_name.at("BSDF")->mix_data_type, -1);
  BlendFile_release(&file);
}

// ------------------------------------------------------------ written files

Catalogue node_catalogue() {
  // Adds to the base catalogue the structs these written files need, with a small set of members.
  // A star marks a pointer and brackets mark an array. The order of members sets their offsets,
  // and the odd socket block in the last test relies on value being 4 bytes into
  // bNodeSocketValueInt.
  Catalogue c = current_catalogue();
  c.add("ImageTile", {{"ImageTile", "*next"}, {"ImageTile", "*prev"}, {"int", "tile_number"}, {"int", "_pad"}});
  c.add("PackedFile", {{"int", "size"}, {"int", "seek"}, {"void", "*data"}});
  c.add("ImagePackedFile", {{"ImagePackedFile", "*next"}, {"ImagePackedFile", "*prev"},
                            {"PackedFile", "*packedfile"}, {"char", "filepath[64]"}, {"int", "tile_number"},
                            {"int", "_pad"}});
  c.add("Image", {{"ID", "id"}, {"char", "filepath[64]"}, {"PackedFile", "*packedfile"},
                  {"ListBase", "packedfiles"}, {"ListBase", "tiles"}, {"short", "source"}, {"short", "_pad"}});
  c.add("bNodeSocketValueInt", {{"int", "subtype"}, {"int", "value"}, {"int", "min"}, {"int", "max"}});
  c.add("bNodeSocketValueVector", {{"int", "subtype"}, {"float", "value[3]"}, {"float", "min"}, {"float", "max"}});
  c.add("bNodeSocketValueRGBA", {{"float", "value[4]"}});
  // default_value is an untyped pointer: the socket's type, not the pointer, says which of the
  // value structs above it leads to.
  c.add("bNodeSocket", {{"bNodeSocket", "*next"}, {"bNodeSocket", "*prev"}, {"char", "name[64]"},
                        {"char", "identifier[64]"}, {"short", "type"}, {"short", "flag"}, {"void", "*default_value"}});
  c.add("CBData", {{"float", "r"}, {"float", "g"}, {"float", "b"}, {"float", "a"}, {"float", "pos"}, {"int", "cur"}});
  c.add("ColorBand", {{"short", "tot"}, {"short", "cur"}, {"char", "ipotype"}, {"char", "ipotype_hue"},
                      {"char", "color_mode"}, {"char", "_pad"}, {"CBData", "data[32]"}});
  c.add("bNode", {{"bNode", "*next"}, {"bNode", "*prev"}, {"ListBase", "inputs"}, {"ListBase", "outputs"},
                  {"char", "name[64]"}, {"char", "idname[64]"}, {"short", "type"}, {"short", "flag"},
                  {"short", "custom1"}, {"short", "custom2"}, {"float", "custom3"}, {"float", "custom4"},
                  {"ID", "*id"}, {"void", "*storage"}});
  return c;
}

TEST(BlendNodesImport, ImagesTilesAndPackedFiles) {
  SceneBuild b(node_catalogue());
  Writer& w = b.w;
  // Tiles 1001 -> 1002 -> back to 1001: each once.
  const uint64_t t1 = w.reserve(), t2 = w.reserve();
  Value tile1 = w.make("ImageTile");
  tile1.ptr("next", t2).set("tile_number", 1001);
  Value tile2 = w.make("ImageTile");
  tile2.ptr("next", t1).set("tile_number", 1002);
  w.put_array({tile1}, t1);
  w.put_array({tile2}, t2);
  const uint64_t bytes = w.put_raw(Bytes(40, 7));
  // The packed files share the one block of 40 bytes and differ only in the size they claim. 40
  // and 16 fit; 41 is one byte more than there is.
  auto packed = [&](int size) { return w.put_array({w.make("PackedFile").set("size", size).ptr("data", bytes)}); };
  Value entry = w.make("ImagePackedFile");
  entry.ptr("packedfile", packed(40)).text("filepath", "//a.1002.png").set("tile_number", 1002);
  Value too_long = w.make("ImagePackedFile");
  too_long.ptr("packedfile", packed(41)).text("filepath", "//b.png").set("tile_number", 1003);
  Value im = b.id("Image", "IMTiled");
  // The first tile is linked directly, as the ring is already written. The image also gets a
  // single packed file of 40 bytes, which has to be ignored because the packedfiles list has
  // entries.
  im.text("filepath", "//tex/wood.png").set("source", 6).ptr("tiles.first", t1).ptr("packedfile", packed(40));
  w.list(&im, "packedfiles", {entry, too_long});
  const uint64_t image = b.put("IM", im);
  // A legacy packed file alone.
  Value legacy = b.id("Image", "IMLegacy");
  legacy.text("filepath", "//old.png").ptr("packedfile", packed(16));
  const uint64_t legacy_image = b.put("IM", legacy);
  b.finish();
  Parsed parsed(w);
  ASSERT_TRUE(parsed.ok) << parsed.error;
  // The path is given by hand and must be set before the image is imported: //tex/wood.png
  // resolves against the folder of this path to /proj/tex/wood.png.
  parsed.file.path = "/proj/scene.blend";
  BlendScene scene;
  BlendImporter importer;
  BlendImporter_init(&importer, &parsed.file, nullptr, BlendImportOptions{}, &scene);
  const View v = BlendFile_resolve(&parsed.file, View{}, image);
  ASSERT_TRUE(v.valid());
  // Returns the index in scene.images. A second call on the same view finds the first record
  // instead of adding another, so the legacy image below gets index 1.
  const int32_t i = BlendImporter_image(&importer, v);
  ASSERT_EQ(i, 0);
  EXPECT_EQ(BlendImporter_image(&importer, v), 0);  // cached
  const BlendImage& a = scene.images[0];
  EXPECT_EQ(a.name, "Tiled");
  EXPECT_EQ(a.resolved_path, "/proj/tex/wood.png");
  EXPECT_EQ(a.source, 6u);
  EXPECT_EQ(a.tiles, (std::vector<int32_t>{1001, 1002}));
  // Only the list's entries, and only the one whose bytes fit.
  ASSERT_EQ(a.packed.size(), 1u);
  EXPECT_EQ(a.packed[0].tile, 1002);
  EXPECT_EQ(a.packed[0].size, 40);
  EXPECT_EQ(a.packed[0].path, "//a.1002.png");
  EXPECT_EQ(a.packed[0].data[39], 7);
  const int32_t j = BlendImporter_image(&importer, BlendFile_resolve(&parsed.file, View{}, legacy_image));
  ASSERT_EQ(j, 1);
  ASSERT_EQ(scene.images[1].packed.size(), 1u);
  // A lone packed file has no tile number and no path of its own: it gets tile 0 and the filepath
  // of the image.
  EXPECT_EQ(scene.images[1].packed[0].tile, 0);
  EXPECT_EQ(scene.images[1].packed[0].path, "//old.png");
  EXPECT_EQ(scene.images[1].colorspace, "");
  // The Image struct written here has no such member, and a missing member leaves the record's
  // default, an opaque alpha of 1.
  EXPECT_EQ(scene.images[1].gen_color[3], 1.0f);
  EXPECT_EQ(BlendImporter_image(&importer, View{}), -1);
  BlendImporter_release(&importer);
}

TEST(BlendNodesImport, SocketsRampsAndOrdinals) {
  SceneBuild b(node_catalogue());
  Writer& w = b.w;
  // def is the address of the default block; 0 means the socket has none. The type decides how the
  // block is read: 1 as three floats, 2 as four, 6 as one int.
  auto socket = [&](const std::string& id, int type, uint64_t def, int flag = 0) {
    Value s = w.make("bNodeSocket");
    s.text("identifier", id).text("name", id).set("type", type).set("flag", flag).ptr("default_value", def);
    return s;
  };
  Value vec = w.make("bNodeSocketValueVector");
  vec.floats("value", {1, 2, 3});
  Value rgba = w.make("bNodeSocketValueRGBA");
  rgba.floats("value", {0.1, 0.2, 0.3, 0.4});
  // A block of some other struct read as an int because the type is 6.
  Value odd = w.make("CBData");
  odd.set("r", 0);
  // CBData has r at byte 0 and g at byte 4, and bNodeSocketValueInt has subtype at 0 and value at
  // 4. The int 5, low byte first, is written over g, which is where a read by socket type looks
  // for value, so the test expects 5.0.
  std::memcpy(odd.bytes.data() + 4, "\x05\x00\x00\x00", 4);
  Value node = w.make("bNode");
  // Bit 0x200 of the node flag is the mute bit; the 8 on input C below is the socket bit for
  // unavailable.
  node.text("idname", "ShaderNodeValToRGB").text("name", "Ramp").set("flag", 0x200);
  w.list(&node, "inputs",
         {socket("V", 1, w.put_array({vec})), socket("C", 2, w.put_array({rgba}), 8),
          socket("I", 6, w.put_array({odd}))});
  w.list(&node, "outputs", {socket("A", 3, 0), socket("B", 3, 0), socket("C", 3, 0)});
  Value band = w.make("ColorBand");
  // tot claims 40 stops, 8 more than the embedded array holds. The import must stop at 32, or it
  // would read past the array.
  band.set("tot", 40).set("ipotype", 4);
  // Element k of the embedded array sits k * sizeof(CBData) after the first.
  MemberInfo data, pos;
  // locate gives the offset of pos in the first stop and the size of one stop. With six members of
  // 4 bytes the step is 24, so pos of stop k is at pos.offset + 24 * k.
  ASSERT_TRUE(band.locate("data", &data));
  ASSERT_TRUE(band.locate("data.pos", &pos));
  for (uint64_t k = 0; k < 32; ++k) {
    // The first two are out of order, 0.7 before 0.2, and the rest rise from 0.902 to 0.931. Only
    // after sorting does 0.2 come first.
    const float p = k == 0 ? 0.7f : k == 1 ? 0.2f : 0.9f + 0.001f * float(k);
    std::memcpy(band.bytes.data() + pos.offset + k * data.element, &p, 4);
  }
  node.ptr("storage", w.put_array({band}));
  Value tree = b.id("bNodeTree", "NTTree");
  w.list(&tree, "nodes", {node});
  const uint64_t t = b.put("NT", tree);
  b.finish();
  Parsed parsed(w);
  ASSERT_TRUE(parsed.ok) << parsed.error;
  BlendScene scene;
  BlendImporter importer;
  BlendImporter_init(&importer, &parsed.file, nullptr, BlendImportOptions{}, &scene);
  const View tv = BlendFile_resolve(&parsed.file, View{}, t);
  const DnaLayout& L = BlendImporter_layout(&importer, &parsed.file);
  BlendNodeTree record;
  BlendSocketTable sockets;
  std::unordered_map<const uint8_t*, int32_t> nodes;
  // The context holds pointers to the locals above, which must therefore outlive the walk below.
  // Reading a node fills record, sockets and nodes through them.
  BlendNodeContext context{&parsed.file, &L, &record, &importer, &sockets, 0, &nodes, nullptr};
  BlendImporter_tree_nodes(&importer, tv, L.field(DnaF::bNodeTree_nodes),
                           [&](const View& n) { return BlendImport_node(&context, n); });
  ASSERT_EQ(record.nodes.size(), 1u);
  const BlendNode& n = record.nodes[0];
  EXPECT_TRUE(n.muted);
  ASSERT_EQ(n.inputs.size(), 3u);
  EXPECT_EQ(n.inputs[0].default_count, 3u);
  EXPECT_EQ(n.inputs[0].default_value[2], 3.0f);
  EXPECT_EQ(n.inputs[1].default_count, 4u);
  EXPECT_FLOAT_EQ(n.inputs[1].default_value[3], 0.4f);
  EXPECT_TRUE(n.inputs[1].unavailable);
  EXPECT_EQ(n.inputs[2].default_count, 1u);
  EXPECT_EQ(n.inputs[2].default_value[0], 5.0f);
  ASSERT_EQ(n.outputs.size(), 3u);
  EXPECT_EQ(n.outputs[0].default_count, 0u);
  // Socket codes: input index, or -1 - output index.
  std::vector<int32_t> codes;
  for (const auto& [address, entry] : sockets) {
    EXPECT_EQ(entry.node, 0);
    codes.push_back(entry.code);
  }
  // Sorted so that the check does not depend on the table's order. Three outputs give -1, -2 and
  // -3, which cannot collide with input indices from 0 up.
  std::sort(codes.begin(), codes.end());
  EXPECT_EQ(codes, (std::vector<int32_t>{-3, -2, -1, 0, 1, 2}));
  // 40 stops stored, 32 kept, sorted by position.
  ASSERT_EQ(n.ramp.size(), 32u);
  EXPECT_FLOAT_EQ(n.ramp[0].pos, 0.2f);
  EXPECT_FLOAT_EQ(n.ramp[1].pos, 0.7f);
  EXPECT_FLOAT_EQ(n.ramp[0].a, 0.0f);  // written as 0
  EXPECT_EQ(n.ramp_interpolation, 4);
  EXPECT_EQ(nodes.size(), 1u);
  BlendImporter_release(&importer);
}

}  // namespace
