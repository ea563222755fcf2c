// DNA access of the importer: the per-file layout against the Python
// reader's catalogue, arrays in place and byte-swapped, attribute lists,
// ID keys, warnings and the driver.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <sstream>

#include "blend/container/container.h"
#include "blend/dna/dna.h"
#include "blend/libraries/libraries.h"
#include "blend/mesh/mesh.h"
#include "blend/scene/scene.h"
#include "blend/sdna/sdna.h"
#include "blend/views/views.h"
#include "blend_builder.h"

using namespace brim_blend;
using blend_test::Bytes;
using blend_test::FileRecipe;

namespace {

// The positions the fixture writer stores for the cube (make_fixtures.py).
constexpr float kCubePoints[12] = {0.5f, -1.25f, 3.0f, 1e-3f, 2.5f, -7.75f, 100.0f, 0.0f, -0.0f, 1.5f, 2.25f, -3.125f};

// Opens a fixture for the length of a test. The constructor uses EXPECT because ASSERT needs a
// function that returns void, so after a failed open the test goes on and reports further
// failures.
struct Opened {
  BlendFile file;
  explicit Opened(const char* name) {
    BlendReadOptions o;
    BlendReadOptions_init(&o);
    std::string error;
    EXPECT_TRUE(BlendFile_open(&file, blend_test::fixture(name).c_str(), o, &error)) << error;
  }
  // Releasing here covers tests that leave early through an ASSERT.
  ~Opened() { BlendFile_release(&file); }
};

// Ties an importer to a scene of its own. The importer is given the scene's address, so the scene
// is declared first and outlives it, and an object of this type must not be copied or moved. The
// tests declare the file before it, so the file is released last.
struct Importer {
  BlendScene scene;
  BlendImporter importer;
  explicit Importer(const BlendFile* file) { BlendImporter_init(&importer, file, nullptr, BlendImportOptions{}, &scene); }
  ~Importer() { BlendImporter_release(&importer); }
};

struct Parsed {
  // The encoded bytes stay beside the file parsed from them, so that they live until the
  // destructor has released it.
  Bytes bytes;
  BlendFile file;
  ~Parsed() { BlendFile_release(&file); }
  // Returns the result because ASSERT cannot be used in a function that returns a value; callers
  // wrap the call in ASSERT_TRUE to stop there.
  bool parse(const FileRecipe& recipe) {
    bytes = recipe.encode();
    std::string error;
    const bool ok = blend_test::parse_bytes(&file, bytes, &error);
    EXPECT_TRUE(ok) << error;
    return ok;
  }
};

}  // namespace

TEST(BlendDnaLayout, InitLeavesEverythingUnresolved) {
  DnaLayout layout;
  DnaLayout_init(&layout);
  // Unresolved means -1 for a struct index, a field offset and a field type, but 0 for a size and
  // a kind. Index 0 and offset 0 are real places in a catalogue, so zero could not mark a missing
  // one there.
  for (int32_t s : layout.structs) EXPECT_EQ(s, -1);
  for (uint32_t s : layout.sizes) EXPECT_EQ(s, 0u);
  for (const DnaFieldRef& f : layout.fields) {
    EXPECT_EQ(f.offset, -1);
    EXPECT_EQ(f.type, -1);
    EXPECT_EQ(f.kind, 0);
  }
  // The table sizes are pinned, so adding or removing an entry means changing these two numbers as
  // well.
  EXPECT_EQ(kDnaStructCount, 67u);
  EXPECT_EQ(kDnaFieldCount, 274u);
  EXPECT_STREQ(DnaLayout_field_names(DnaF::Material_surface_render_method), "surface_render_method");
  // A bar separates the names one member has had. They are tried from left to right, so the order
  // decides which wins when a struct has several.
  EXPECT_STREQ(DnaLayout_field_names(DnaF::Mesh_totvert), "totvert|verts_num");
  EXPECT_EQ(DnaLayout_field_struct(DnaF::bNodeSocketValueBoolean_value), DnaS::bNodeSocketValueBoolean);
}

TEST(BlendDnaLayout, LightAndNewerNames) {
  Opened le8("le8.blend");
  Importer im(&le8.file);
  const DnaLayout& layout = BlendImporter_layout(&im.importer, &le8.file);
  // Comparing addresses shows that the second call returns the stored layout and does not build an
  // equal one.
  EXPECT_EQ(&layout, &BlendImporter_layout(&im.importer, &le8.file));  // built once
  // The file has "Light" only: the Lamp entry finds it.
  EXPECT_EQ(layout.struct_index(DnaS::Lamp), BlendFile_struct_index(&le8.file, "Light"));
  EXPECT_GE(layout.field(DnaF::Lamp_energy).offset, 0);
  // This file has the newer name, so the entry can resolve only through its second alternative.
  EXPECT_EQ(layout.field(DnaF::Mesh_totvert).offset, BlendFile_field(&le8.file, layout.struct_index(DnaS::Mesh), "verts_num").offset);
  EXPECT_EQ(layout.size(DnaSize::Attribute), BlendFile_struct_size(&le8.file, BlendFile_struct_index(&le8.file, "Attribute")));
  // The file has no MVert struct, and a missing struct has size 0.
  EXPECT_EQ(layout.size(DnaSize::MVert), 0u);

  // Both Lamp and Light, and both totvert and verts_num: the first names win.
  blend_test::Sdna s;
  // The offsets tell the candidates apart: energy is at 0 in Lamp and at 4 in Light, and verts_num
  // is at 0 with totvert at 4. Since totvert comes second in the struct but first in the table, an
  // answer of 4 shows that the table's order counts and not the struct's.
  s.add_struct("Lamp", 4, {{"float", "energy"}});
  s.add_struct("Light", 8, {{"float", "r"}, {"float", "energy"}});
  s.add_struct("Mesh", 8, {{"int", "verts_num"}, {"int", "totvert"}});
  FileRecipe f;
  f.blocks.push_back({"DNA1", 0, 0x10, s.encode({})});
  Parsed p;
  ASSERT_TRUE(p.parse(f));
  // This layout is built directly, without an importer and its store of layouts, so p.file is
  // still unknown to the importer further down.
  DnaLayout both;
  DnaLayout_init(&both);
  DnaLayout_build(&both, &p.file);
  EXPECT_EQ(both.struct_index(DnaS::Lamp), BlendFile_struct_index(&p.file, "Lamp"));
  EXPECT_EQ(both.field(DnaF::Lamp_energy).offset, 0);
  EXPECT_EQ(both.field(DnaF::Mesh_totvert).offset, 4);
  // A struct that the catalogue lacks takes its fields with it, so both lookups give -1.
  EXPECT_EQ(both.struct_index(DnaS::Object), -1);
  EXPECT_EQ(both.field(DnaF::Object_type).offset, -1);

  // While the mesh jobs run, an unknown file gets nothing resolved and no entry.
  im.importer.read_only = true;
  // This catalogue does have a Mesh struct, so -1 shows that no layout was built. Adding an entry
  // to the map while other threads read it would be a data race.
  const DnaLayout& shielded = BlendImporter_layout(&im.importer, &p.file);
  EXPECT_EQ(shielded.struct_index(DnaS::Mesh), -1);
  EXPECT_EQ(im.importer.layouts.count(&p.file), 0u);
  im.importer.read_only = false;
}

#if defined(BRIM_TEST_PYTHON_ORACLES)
namespace {

// One member as the Python reader lists it. The element size and pointer depth in the listing are
// read past and not kept.
struct OracleMember {
  std::string name;
  int64_t offset, total, count;
};
struct OracleStruct {
  int64_t size;
  std::vector<OracleMember> members;
};

// Runs the Python reader on a file and turns its listing into a map. The text is a run of words
// separated by white space: S, a name and a size begin a struct, and any other tag is followed by
// one member's name and five numbers. A reader that cannot be started gives an empty map, which
// the caller must check.
std::map<std::string, OracleStruct> oracle_structs(const std::string& path) {
  // The quotes keep a path with spaces together as one argument of the shell.
  const std::string cmd = std::string(BRIM_PYTHON) + " " + BRIM_BLEND_ORACLE + " '" + path + "'";
  FILE* pipe = popen(cmd.c_str(), "r");
  std::string text;
  char buf[65536];
  size_t n;
  while (pipe != nullptr && (n = fread(buf, 1, sizeof(buf), pipe)) > 0) text.append(buf, n);
  if (pipe) pclose(pipe);
  std::map<std::string, OracleStruct> out;
  std::istringstream in(text);
  std::string tag, name;
  OracleStruct* current = nullptr;
  while (in >> tag) {
    if (tag == "S") {
      int64_t size;
      in >> name >> size;
      // The pointer stays good while structs are added, because a std::map does not move its
      // elements.
      current = &out[name];  // a later struct of one name replaces the earlier
      *current = OracleStruct{size, {}};
    } else {
      OracleMember m;
      int64_t element, depth;
      in >> m.name >> m.offset >> m.total >> element >> m.count >> depth;
      // Members go to the struct named last, so the listing has to begin with an S record.
      current->members.push_back(m);
    }
  }
  return out;
}

}  // namespace

// Every entry of the layout resolves, or not, as the Python reader's
// catalogue says it must.
TEST(BlendDnaLayout, EveryEntryAgreesWithThePythonReader) {
  for (const char* name : {"scene.blend", "linked.blend", "le8.blend", "be4.blend", "v1.blend"}) {
    SCOPED_TRACE(name);
    const auto oracle = oracle_structs(blend_test::fixture(name));
    // An empty listing means the Python reader did not run. Without this check the failures would
    // seem to come from the layout.
    ASSERT_FALSE(oracle.empty());
    Opened opened(name);
    Importer im(&opened.file);
    const DnaLayout& layout = BlendImporter_layout(&im.importer, &opened.file);
    size_t resolved = 0;
    for (size_t s = 0; s < kDnaStructCount; ++s) {
      std::string sname = DnaLayout_struct_name(static_cast<DnaS>(s));
      // Follows the rule of the layout: Light stands in for Lamp just when the file has no Lamp.
      if (sname == "Lamp" && !oracle.count("Lamp")) sname = "Light";
      EXPECT_EQ(layout.structs[s] >= 0, oracle.count(sname) == 1) << sname;
    }
    for (size_t i = 0; i < kDnaFieldCount; ++i) {
      const DnaF f = static_cast<DnaF>(i);
      std::string sname = DnaLayout_struct_name(DnaLayout_field_struct(f));
      if (sname == "Lamp" && !oracle.count("Lamp")) sname = "Light";
      // The expected values start as not found and stay so when neither the struct nor any of the
      // alternative names is in the listing.
      int64_t want_offset = -1, want_total = 0, want_count = 0;
      const auto st = oracle.find(sname);
      if (st != oracle.end()) {
        std::stringstream names(DnaLayout_field_names(f));
        std::string alt;
        // Works through the alternatives in table order and stops at the first one that is found.
        // For "totvert|verts_num" the second name is looked up only if totvert is missing.
        while (want_offset < 0 && std::getline(names, alt, '|')) {
          for (const OracleMember& m : st->second.members) {
            // A member that runs past the end of its struct counts as missing, since reading it
            // would leave the struct's bytes.
            if (m.name != alt || m.offset + m.total > st->second.size) continue;
            want_offset = m.offset;
            want_total = m.total;
            want_count = m.count;
            break;
          }
        }
      }
      const DnaFieldRef& got = layout.fields[i];
      EXPECT_EQ(got.offset, want_offset) << sname << "." << DnaLayout_field_names(f);
      // Total size and count mean something only for a resolved field; for the others the offset
      // of -1 is the whole check.
      if (want_offset >= 0) {
        EXPECT_EQ(got.total_size, want_total) << sname << "." << DnaLayout_field_names(f);
        EXPECT_EQ(got.count, want_count) << sname << "." << DnaLayout_field_names(f);
        ++resolved;
      }
    }
    // Guards against a run in which both sides agree merely because nothing was found.
    EXPECT_GT(resolved, 10u);
  }
}
#endif

// The cube's points through its AttributeStorage: borrowed from a
// little-endian file, an owned byte-swapped copy from a big-endian one, the
// same values from both.
TEST(BlendDnaArrays, BigAndLittleEndianReadEqual) {
  for (const char* name : {"le8.blend", "be4.blend", "v1.blend"}) {
    SCOPED_TRACE(name);
    Opened opened(name);
    Importer im(&opened.file);
    const BlendFile* file = &opened.file;
    const DnaLayout& layout = BlendImporter_layout(&im.importer, file);
    // ID names begin with a two-letter code, so the mesh called CubeMesh is looked up as
    // MECubeMesh.
    const View mesh = BlendFile_block_view(file, BlendFile_find_id(file, "MECubeMesh"));
    ASSERT_TRUE(mesh.valid());
    std::vector<BlendAttribute> list;
    BlendImport_attribute_storage(&im.importer, file, layout, mesh, layout.field(DnaF::Mesh_attribute_storage), &list);
    ASSERT_EQ(list.size(), 1u);
    const BlendAttribute* position = BlendImport_find_attribute(list, "position", 0);
    ASSERT_NE(position, nullptr);
    // The lookup needs name and domain to match, and the name with its exact case: position is in
    // domain 0, so domain 1 finds nothing.
    EXPECT_EQ(BlendImport_find_attribute(list, "position", 1), nullptr);
    EXPECT_EQ(BlendImport_find_attribute(list, "Position", 0), nullptr);
    EXPECT_EQ(position->data_type, 7);
    // The attribute comes from an AttributeStorage and not from a custom data layer, so it has no
    // layer type and holds -1.
    EXPECT_EQ(position->cd_type, -1);
    const int64_t verts = BlendFile_read_int(file, mesh, layout.field(DnaF::Mesh_totvert), 0, 0);
    ASSERT_EQ(verts, 4);
    DnaWords words;
    // Asks for 4 points of 3 words, which makes 12 words or 48 bytes.
    ASSERT_TRUE(BlendImport_read_words(&im.importer, file, position->data, 4, 3, &words));
    ASSERT_EQ(words.count, 12u);
    // The writer does not round block lengths up as Blender does, so the
    // points may lie unaligned; those are copied as well.
    const bool aligned = reinterpret_cast<uintptr_t>(position->data.data) % 4 == 0;
    EXPECT_EQ(words.borrowed(), !file->big_endian && aligned);
    // Words are either borrowed or owned, so the vector must be empty in exactly the cases where
    // the data is used in place.
    EXPECT_EQ(words.owned.empty(), !file->big_endian && aligned);
    for (int i = 0; i < 12; ++i) {
      float v;
      // The array holds raw 32-bit words, so the bits are copied into a float and not converted as
      // a number.
      std::memcpy(&v, &words.data[i], 4);
      // The sign is compared separately because 0.0 == -0.0 is true; value 8 is a negative zero
      // that the second check alone would let through as a positive one.
      EXPECT_EQ(std::signbit(v), std::signbit(kCubePoints[i])) << i;
      EXPECT_EQ(v, kCubePoints[i]) << i;
    }
    // Too short: false, array unchanged.
    DnaWords untouched;
    // Five points would need 60 bytes, more than the four stored points take up.
    EXPECT_FALSE(BlendImport_read_words(&im.importer, file, position->data, 5, 3, &untouched));
    EXPECT_EQ(untouched.data, nullptr);
    EXPECT_FALSE(BlendImport_read_words(&im.importer, file, View{}, 1, 1, &untouched));
    DnaBytes bytes;
    ASSERT_TRUE(BlendImport_read_bytes(&im.importer, file, position->data, 4, 1, &bytes));
    // Single bytes have no alignment to meet, so little-endian data is borrowed even where the
    // words above had to be copied. A big-endian file still gives an owned copy.
    EXPECT_EQ(bytes.borrowed(), !file->big_endian);
    DnaShorts shorts;
    ASSERT_TRUE(BlendImport_read_shorts(&im.importer, file, position->data, 2, 1, &shorts));
    EXPECT_EQ(shorts.count, 2u);
  }
}

TEST(BlendDnaArrays, MovesAndAdoption) {
  DnaWords owned;
  DnaArray_adopt(&owned, std::vector<uint32_t>{1, 2, 3});
  EXPECT_EQ(owned.count, 3u);
  // After adoption the pointer must lead into the array's own vector.
  EXPECT_EQ(owned.data, owned.owned.data());
  DnaWords moved(std::move(owned));
  // The pointer has to lead into the new object's vector, and the source is emptied so that it
  // keeps no pointer to memory it no longer owns.
  EXPECT_EQ(moved.data, moved.owned.data());
  EXPECT_EQ(moved.data[2], 3u);
  EXPECT_EQ(owned.data, nullptr);
  EXPECT_EQ(owned.count, 0u);
  const uint32_t outside[2] = {7, 8};
  DnaWords borrowed;
  borrowed.data = outside;
  borrowed.count = 2;
  DnaWords other;
  other = std::move(borrowed);
  // A borrowed array has an empty vector, so a move must carry the outside pointer over and not
  // set it to the vector's own data.
  EXPECT_EQ(other.data, outside);
  EXPECT_TRUE(other.borrowed());
  EXPECT_EQ(borrowed.data, nullptr);
}

TEST(BlendDnaAttributes, CustomDataLayersTableAndCap) {
  blend_test::Sdna s;
  // One layer takes 28 bytes without padding, and the loop below has to write its fields in this
  // order and with these widths.
  s.add_struct("CustomDataLayer", 4 + 8 + 8 + 4 + 4,
               {{"int", "type"}, {"char", "name[8]"}, {"void", "*data"}, {"int", "active"}, {"int", "active_rnd"}});
  s.add_struct("CustomData", 12, {{"CustomDataLayer", "*layers"}, {"int", "totlayer"}});
  s.add_struct("Mesh", 12, {{"CustomData", "vdata"}});
  // More than the 4096 layers that are read from one list, so that the limit is reached.
  const int layer_count = 5000;
  blend_test::Endian e;
  Bytes layers;
  // Type 16 stands here twice, at places 2 and 11, so that ordinals within one type can be checked
  // apart from the position in the list.
  const int types[] = {10, 11, 16, 17, 41, 46, 47, 48, 49, 50, 7, 16};
  for (int i = 0; i < layer_count; ++i) {
    const int type = types[i % 12];
    e.put32(&layers, static_cast<uint32_t>(type));
    char name[8] = {};
    std::snprintf(name, sizeof(name), "L%d", i);
    layers.insert(layers.end(), name, name + 8);
    // Layer 0 alone points at a block; the others have a null data pointer.
    e.put64(&layers, i == 0 ? 0x9000 : 0);
    e.put32(&layers, static_cast<uint32_t>(i % 3));
    e.put32(&layers, 1);
  }
  Bytes mesh;
  e.put64(&mesh, 0x2000);
  e.put32(&mesh, layer_count);
  FileRecipe f;
  f.blocks.push_back({"DNA1", 0, 0x10, s.encode(e)});
  // Struct 2 is Mesh, counted in the order of the add_struct calls above.
  f.blocks.push_back({"ME", 2, 0x1000, mesh});
  f.blocks.push_back({"DATA", 0, 0x2000, layers});
  f.blocks.push_back({"DATA", 0, 0x9000, Bytes(16, 1)});
  Parsed p;
  ASSERT_TRUE(p.parse(f));
  Importer im(&p.file);
  const DnaLayout& layout = BlendImporter_layout(&im.importer, &p.file);
  std::vector<BlendAttribute> list;
  const View mv = BlendFile_block_view(&p.file, 1);
  BlendImport_customdata_layers(&im.importer, &p.file, layout, mv, layout.field(DnaF::Mesh_vdata), 0, &list);
  ASSERT_EQ(list.size(), 4096u);
  // The data type expected for each entry of types, in the same order. Type 7 has no counterpart
  // and gives -1. Types 16 and 49 both give 6, and legacy_uv is what tells them apart.
  const int expected_type[] = {5, 3, 6, 9, 2, 4, 10, 7, 6, 0, -1, 6};
  // Two rounds through the twelve types, so that repeated types are covered too.
  for (int i = 0; i < 24; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(list[i].cd_type, types[i % 12]);
    EXPECT_EQ(list[i].data_type, expected_type[i % 12]);
    EXPECT_EQ(list[i].legacy_uv, types[i % 12] == 16);
    EXPECT_EQ(list[i].name, "L" + std::to_string(i));
    EXPECT_EQ(list[i].active, i % 3);
    EXPECT_EQ(list[i].active_rnd, 1);
  }
  // Ordinals count earlier layers of the same type in this call.
  EXPECT_EQ(list[0].ordinal, 0);
  EXPECT_EQ(list[12].ordinal, 1);
  EXPECT_EQ(list[2].ordinal, 0);
  EXPECT_EQ(list[11].ordinal, 1);  // the second type-16 layer
  // Type 16 has come up at 2 and 11 before this one, so two earlier layers give ordinal 2.
  EXPECT_EQ(list[14].ordinal, 2);
  EXPECT_TRUE(list[0].data.valid());
  // A layer without data stays in the list, so positions and ordinals still match the file, but
  // the lookup by name passes it over.
  EXPECT_FALSE(list[1].data.valid());
  EXPECT_EQ(BlendImport_find_attribute(list, "L1", 0), nullptr);  // its data does not resolve
  EXPECT_NE(BlendImport_find_attribute(list, "L0", 0), nullptr);

  // A missing member gives nothing.
  list.clear();
  // The Mesh struct of this catalogue has no edata, so the field is unresolved and the call must
  // leave the list as it is.
  BlendImport_customdata_layers(&im.importer, &p.file, layout, mv, layout.field(DnaF::Mesh_edata), 1, &list);
  EXPECT_TRUE(list.empty());
}

TEST(BlendDnaAttributes, StorageSingleValuesAndCutLists) {
  blend_test::Sdna s;
  s.add_struct("Attribute", 8 + 2 + 1 + 1 + 8,
               {{"char", "*name"}, {"short", "data_type"}, {"char", "domain"}, {"char", "storage_type"}, {"void", "*data"}});
  s.add_struct("AttributeSingle", 8, {{"void", "*data"}});
  s.add_struct("AttributeArray", 8, {{"void", "*data"}});
  s.add_struct("AttributeStorage", 12, {{"Attribute", "*dna_attributes"}, {"int", "dna_attributes_num"}});
  s.add_struct("Mesh", 12, {{"AttributeStorage", "attribute_storage"}});
  blend_test::Endian e;
  // Writes one 20-byte Attribute field by field, in the order declared above. A storage value of 1
  // makes its data an AttributeSingle, 0 an AttributeArray.
  auto attribute = [&](Bytes* b, uint64_t name, uint16_t type, uint8_t domain, uint8_t storage, uint64_t data) {
    e.put64(b, name);
    e.put16(b, type);
    b->push_back(domain);
    b->push_back(storage);
    e.put64(b, data);
  };
  Bytes attrs;
  attribute(&attrs, 0x3000, 7, 0, 1, 0x4000);  // a single value
  attribute(&attrs, 0x3100, 5, 2, 0, 0x4100);  // an array
  attribute(&attrs, 0x3200, 3, 1, 0, 0x7777);  // data in no block
  Bytes mesh;
  e.put64(&mesh, 0x2000);
  // The block has 60 bytes, which is three attributes of 20, so the reader must stop at the
  // block's end and not trust the count.
  e.put32(&mesh, 5);  // claims more than the block holds
  Bytes single, array;
  // The values lie one step further away: the attribute points to 0x4000, the small struct there
  // points to 0x5000, and that block holds the 12 bytes.
  e.put64(&single, 0x5000);
  e.put64(&array, 0x5100);
  FileRecipe f;
  f.blocks.push_back({"DNA1", 0, 0x10, s.encode(e)});
  f.blocks.push_back({"ME", 4, 0x1000, mesh});
  f.blocks.push_back({"DATA", 0, 0x2000, attrs});
  f.blocks.push_back({"DATA", 0, 0x3000, {'p', 'o', 's', 'i', 't', 'i', 'o', 'n', 0}});
  f.blocks.push_back({"DATA", 0, 0x3100, {'w', 'e', 'i', 'g', 'h', 't'}});  // no NUL: up to the block's end
  f.blocks.push_back({"DATA", 0, 0x4000, single});
  f.blocks.push_back({"DATA", 0, 0x4100, array});
  f.blocks.push_back({"DATA", 0, 0x5000, Bytes(12, 0)});
  f.blocks.push_back({"DATA", 0, 0x5100, Bytes(40, 0)});
  Parsed p;
  ASSERT_TRUE(p.parse(f));
  Importer im(&p.file);
  const DnaLayout& layout = BlendImporter_layout(&im.importer, &p.file);
  std::vector<BlendAttribute> list;
  BlendImport_attribute_storage(&im.importer, &p.file, layout, BlendFile_block_view(&p.file, 1),
                                layout.field(DnaF::Mesh_attribute_storage), &list);
  ASSERT_EQ(list.size(), 3u);  // the fourth element lies outside the block
  EXPECT_EQ(list[0].name, "position");
  // Single values are marked by a negative type, here -7 - 2 = -9. The extra 2 keeps type 0 apart
  // too, as -2, so that -1 stays free for a type that is not known.
  EXPECT_EQ(list[0].data_type, -9);  // -(7) - 2
  // The view must lead to the block with the values and not to the struct that points to it.
  EXPECT_EQ(list[0].data.block, BlendFile_find_block(&p.file, 0x5000, kBlendNoBlock, nullptr));
  EXPECT_EQ(list[1].name, "weight");
  EXPECT_EQ(list[1].data_type, 5);
  EXPECT_EQ(list[1].domain, 2u);
  EXPECT_EQ(list[1].data.size, 40u);
  // Neither the data address nor the name address lies in a block. The entry is still listed, with
  // an invalid view and an empty name.
  EXPECT_FALSE(list[2].data.valid());
  EXPECT_EQ(list[2].name, "");
  // A single-value "position" is found by name, and is too short for a mesh
  // of more than one point.
  const BlendAttribute* position = BlendImport_find_attribute(list, "position", 0);
  ASSERT_NE(position, nullptr);
  DnaWords words;
  // One point of three words needs exactly the 12 bytes stored; two points need 24 and are
  // refused.
  EXPECT_TRUE(BlendImport_read_words(&im.importer, &p.file, position->data, 1, 3, &words));
  EXPECT_FALSE(BlendImport_read_words(&im.importer, &p.file, position->data, 2, 3, &words));
}

TEST(BlendDnaKeys, NamesKeysAndWarnings) {
  Opened main("le8.blend");
  Opened lib("be4.blend");
  // The key of an ID from another file uses that file's name, so a known path is set in place of
  // the fixture's own.
  lib.file.path = "/libs/props.blend";
  Importer im(&main.file);
  const View cube_main = BlendFile_block_view(&main.file, BlendFile_find_id(&main.file, "OBCube"));
  const View cube_lib = BlendFile_block_view(&lib.file, BlendFile_find_id(&lib.file, "OBCube"));
  EXPECT_EQ(BlendImporter_id_name(&im.importer, cube_main), "Cube");
  // IDs of the main file keep their bare name as key. IDs of another file get its name without the
  // folders and a bar in front, so that two cubes from different files do not clash.
  EXPECT_EQ(BlendImporter_id_key(&im.importer, cube_main), "Cube");
  EXPECT_EQ(BlendImporter_id_key(&im.importer, cube_lib), "props.blend|Cube");
  // Backslashes count as separators on any platform, because the path may have been stored on
  // another one.
  lib.file.path = "C:\\libs\\props.blend";
  EXPECT_EQ(BlendImporter_id_key(&im.importer, cube_lib), "props.blend|Cube");
  lib.file.path = "props.blend";
  EXPECT_EQ(BlendImporter_id_key(&im.importer, cube_lib), "props.blend|Cube");
  EXPECT_EQ(BlendImporter_id_key(&im.importer, View{}), "");

  // An ID name of two characters: empty name and key.
  blend_test::Sdna s = blend_test::basic_sdna();
  // The name begins at byte 16 and holds just the two-letter code, so nothing is left once the
  // code is taken off.
  Bytes id(82, 0);
  id[16] = 'M';
  id[17] = 'E';
  FileRecipe f;
  f.blocks.push_back({"DNA1", 0, 0x10, s.encode({})});
  f.blocks.push_back({"ME", 0, 0x100, id});
  Parsed p;
  ASSERT_TRUE(p.parse(f));
  Importer short_names(&p.file);
  EXPECT_EQ(BlendImporter_id_key(&short_names.importer, BlendFile_block_view(&p.file, 1)), "");

  BlendImport_warn(&im.importer, "object 'Cube': metaballs are not imported");
  BlendImport_warn(&im.importer, "other");
  BlendImport_warn(&im.importer, "object 'Cube': metaballs are not imported");
  // The repeated text is dropped, and the rest stay in the order of their first appearance.
  EXPECT_EQ(im.scene.warnings, (std::vector<std::string>{"object 'Cube': metaballs are not imported", "other"}));

  BlendRecordCache cache;
  // Starts at a value that is not stored in the cache, so the 3 read below must have come from it.
  int32_t index = -5;
  EXPECT_FALSE(BlendImporter_cache_find(cache, cube_main, &index));
  BlendImporter_cache_insert(&cache, cube_main, 3);
  ASSERT_TRUE(BlendImporter_cache_find(cache, cube_main, &index));
  EXPECT_EQ(index, 3);
  EXPECT_FALSE(BlendImporter_cache_find(cache, cube_lib, &index));  // same block index, other file

  // Meshes register once per block.
  const View mesh = BlendFile_block_view(&main.file, BlendFile_find_id(&main.file, "MECubeMesh"));
  // The first call adds the mesh and one job for it; the second finds the block already registered
  // and returns the same index without adding another.
  EXPECT_EQ(BlendImport_mesh(&im.importer, mesh), 0);
  EXPECT_EQ(BlendImport_mesh(&im.importer, mesh), 0);
  ASSERT_EQ(im.scene.meshes.size(), 1u);
  EXPECT_EQ(im.scene.meshes[0].name, "CubeMesh");
  EXPECT_EQ(im.importer.mesh_jobs.size(), 1u);
  // An invalid view registers nothing and gives -1.
  EXPECT_EQ(BlendImport_mesh(&im.importer, View{}), -1);
}

TEST(BlendDnaRun, FindsTheSceneOrSaysThereIsNone) {
  Opened le8("le8.blend");
  BlendScene scene;
  // A leftover warning shows that a run clears the scene before it fills it.
  scene.warnings.push_back("stale");
  BlendLibrarySet libraries;
  std::string error;
  ASSERT_TRUE(BlendImport_run(&le8.file, &libraries, BlendImportOptions{}, &scene, &error)) << error;
  EXPECT_EQ(scene.scene_name, "Scene");
  EXPECT_EQ(scene.unit_scale, 1.0f);
  // The scene keeps a pointer to the file, so the file must stay open for as long as the scene is
  // used through it.
  EXPECT_EQ(scene.file, &le8.file);
  EXPECT_TRUE(scene.warnings.empty());
  EXPECT_EQ(libraries.main_file, &le8.file);
  // A null scene is refused with false.
  EXPECT_FALSE(BlendImport_run(&le8.file, &libraries, BlendImportOptions{}, nullptr, &error));

  FileRecipe f;
  f.blocks.push_back({"DNA1", 0, 0x10, blend_test::basic_sdna().encode({})});
  // The file parses well but holds an object and no scene, so the failure belongs to the import
  // and not to the container.
  f.blocks.push_back({"OB", 1, 0x100, Bytes(106, 0)});
  Parsed p;
  ASSERT_TRUE(p.parse(f));
  EXPECT_FALSE(BlendImport_run(&p.file, nullptr, BlendImportOptions{}, &scene, &error));
  EXPECT_EQ(error, "blend: no scene in file");

  Opened blender("scene.blend");
  // The same scene object is used again after a failed run, and the set of libraries may be null.
  ASSERT_TRUE(BlendImport_run(&blender.file, nullptr, BlendImportOptions{}, &scene, &error)) << error;
  EXPECT_EQ(scene.scene_name, "Fixture");
}
