/*
 * Builds small crate files in memory, changes one thing in each, and checks the exact error or the
 * layer that the reader gives back. A case goes from a CrateImage to its bytes to a ReadLayer,
 * which runs the reader on construction and holds the tables that the layer's ids refer to.
 * Patches to finished bytes find their target through the table of contents, so they depend on the
 * section order that CrateImage writes. The last test takes real files instead and compares a
 * serial and a parallel read as text.
 */
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "usd/crate/crate.h"
#include "usd/crate/crate_image.h"
#include "usd/package/package.h"
#include "usd/tables/tables_fixture.h"

namespace brim {
namespace {

// Closes the layer on destruction, whether or not the read succeeded. layer.tables points into
// tables, which is destroyed only after the destructor body has closed the layer.
struct ReadLayer {
  UsdTestTables tables;
  BrimUsdLayer layer;
  std::string error;
  bool ok;
  ReadLayer(const std::vector<uint8_t>& bytes, bool serial = false) {
    BrimUsdLayer_init(&layer);
    layer.identifier = "c.usdc";
    layer.tables = tables.t.get();
    tables.t->serial = serial ? 1 : 0;
    ok = BrimUsdCrate_read_layer(&layer, bytes.data(), bytes.size(), &error);
  }
  ~ReadLayer() { BrimUsdLayer_close(&layer); }
};

// Overwrites in place and never grows the file, so at plus the size of T has to lie within it. T
// is spelled out at the calls because it sets how many bytes are written.
template <typename T>
void poke(std::vector<uint8_t>* f, uint64_t at, T v) {
  std::memcpy(f->data() + at, &v, sizeof v);
}
uint64_t toc_of(const std::vector<uint8_t>& f) {
  uint64_t toc;
  std::memcpy(&toc, f.data() + 16, 8);
  return toc;
}

// Every way a crafted file is refused or read, as one table: the change to
// the default image (or to its bytes) and the line the reader reports.
TEST(UsdCrateReader, CraftedFilesAnswerAsExpected) {
  // image runs before the file is assembled, so offsets and sizes follow the change; bytes runs on
  // the finished file, where nothing else is adjusted. Either may be null. message leaves out the
  // identifier prefix and the closing newline, which the loop adds.
  struct Case {
    const char* name;
    std::function<void(CrateImage*)> image;
    std::function<void(std::vector<uint8_t>*)> bytes;
    const char* message;  // null: the layer reads
  };
  // Some limits are tried from both sides: the field set list holds 4 entries, so a start of 4
  // still reads while 5 is refused, and 0.3.9 is refused where 0.4.0 reads.
  const Case cases[] = {
      {"87 bytes", nullptr, [](std::vector<uint8_t>* f) { f->resize(87); }, "file too small for a crate bootstrap"},
      {"not a crate", nullptr, [](std::vector<uint8_t>* f) { (*f)[3] = 'X'; }, "not a crate file"},
      {"toc offset 88 in 88 bytes", [](CrateImage* c) { c->version[1] = 4; },
       [](std::vector<uint8_t>* f) {
         // After the resize, offset 88 is exactly the end of the file and leaves no byte for the
         // section count.
         f->resize(88);
         poke<int64_t>(f, 16, 88);
       },
       "bad TOC offset"},
      {"negative toc offset", nullptr, [](std::vector<uint8_t>* f) { poke<int64_t>(f, 16, -1); }, "bad TOC offset"},
      {"version 0.3.9", [](CrateImage* c) { c->version[1] = 3, c->version[2] = 9; }, nullptr,
       "crate version older than 0.4.0 is not supported"},
      {"version 1.0.0", [](CrateImage* c) { c->version[0] = 1, c->version[1] = 0; }, nullptr,
       "unsupported crate major version"},
      {"version 0.4.0", [](CrateImage* c) { c->version[1] = 4; }, nullptr, nullptr},
      {"version 0.7.0", [](CrateImage* c) { c->version[1] = 7; }, nullptr, nullptr},
      {"version 0.10.0", [](CrateImage* c) { c->version[1] = 10; }, nullptr, nullptr},
      {"65 sections", nullptr, [](std::vector<uint8_t>* f) { poke<uint64_t>(f, toc_of(*f), 65); }, "bad TOC"},
      {"toc cut short", nullptr, [](std::vector<uint8_t>* f) { f->resize(f->size() - 1); }, "truncated TOC"},
      {"section one byte past the end", nullptr,
       [](std::vector<uint8_t>* f) {
         // Skips the 8-byte section count and five records of 32 bytes. The start is at 16 in the
         // record and the size at 24, so the section is made to end at the file's size plus 1.
         const uint64_t rec = toc_of(*f) + 8 + 32 * 5;  // SPECS, the last section
         uint64_t start;
         std::memcpy(&start, f->data() + rec + 16, 8);
         poke<uint64_t>(f, rec + 24, f->size() - start + 1);
       },
       "section out of range"},
      {"no TOKENS", [](CrateImage* c) { c->omit = {"TOKENS"}; }, nullptr, "missing TOKENS section"},
      {"no STRINGS", [](CrateImage* c) { c->omit = {"STRINGS"}; }, nullptr, nullptr},
      {"no FIELDSETS", [](CrateImage* c) { c->omit = {"FIELDSETS"}; }, nullptr, "bad FIELDSETS section"},
      {"no FIELDS", [](CrateImage* c) { c->omit = {"FIELDS"}; }, nullptr, "bad FIELDS section"},
      {"no PATHS", [](CrateImage* c) { c->omit = {"PATHS"}; }, nullptr, "bad PATHS section"},
      {"no SPECS", [](CrateImage* c) { c->omit = {"SPECS"}; }, nullptr, "bad SPECS section"},
      {"T = 3 over a, NUL, b, NUL", [](CrateImage* c) { c->token_count = 3; }, nullptr, nullptr},
      {"T = 4", [](CrateImage* c) { c->token_count = 4; }, nullptr, "TOKENS count mismatch"},
      {"T = 6", [](CrateImage* c) { c->token_count = 6; }, nullptr, "bad TOKENS section"},
      {"last path entry claims a child", [](CrateImage* c) { c->path_jumps = {-1, -1}; }, nullptr,
       "bad PATHS section"},
      {"path index not below P", [](CrateImage* c) { c->path_indexes = {0, 2}; }, nullptr, "bad PATHS section"},
      {"variant element without '='",
       [](CrateImage* c) {
         // Both changes are needed: the new text makes token 1 {set}, and the second path element
         // points to it.
         c->token_text = std::string("a\0{set}\0", 8);
         c->path_elements = {0, 1};
       },
       nullptr, "bad PATHS section"},
      {"bit-60 field", [](CrateImage* c) { c->field_reps[1] |= kBrimUsdRepArrayEdit; }, nullptr, nullptr},
      {"field set starting at the end", [](CrateImage* c) { c->rec_field_sets = {0, 4}; }, nullptr, nullptr},
      {"field set starting past the end", [](CrateImage* c) { c->rec_field_sets = {0, 5}; }, nullptr,
       "spec references bad path / fieldset"},
      {"path record of an unset path", [](CrateImage* c) { c->path_count = 3, c->rec_paths = {0, 2}; }, nullptr,
       "spec references bad path / fieldset"},
      {"field set naming a missing field", [](CrateImage* c) { c->field_sets = {0, -1, 2, -1}; }, nullptr,
       "fieldset references bad field"},
      {"a huge field count in a few bytes",
       nullptr,
       [](std::vector<uint8_t>* f) {
         // Record 2 tells where FIELDS starts, and its first 8 bytes are the field count, so the
         // poke claims 2^30 fields while the section keeps its few bytes.
         const uint64_t rec = toc_of(*f) + 8 + 32 * 2;  // FIELDS
         uint64_t start;
         std::memcpy(&start, f->data() + rec + 16, 8);
         poke<uint64_t>(f, start, uint64_t(1) << 30);
       },
       "bad FIELDS section"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CrateImage image;
    if (c.image) c.image(&image);
    std::vector<uint8_t> bytes = image.bytes();
    if (c.bytes) c.bytes(&bytes);
    for (bool serial : {false, true}) {
      ReadLayer r(bytes, serial);
      EXPECT_EQ(r.ok, c.message == nullptr);
      EXPECT_EQ(r.error, c.message ? std::string("c.usdc: ") + c.message + "\n" : std::string());
    }
  }
}

TEST(UsdCrateReader, DefaultImageGivesItsPathsAndValues) {
  CrateImage image;
  image.field_reps[1] |= kBrimUsdRepArrayEdit;  // not decodable: kind 14, the layer still opens
  ReadLayer r(image.bytes());
  ASSERT_TRUE(r.ok) << r.error;
  // One byte each for the three version numbers 0, 8 and 0.
  EXPECT_EQ(r.layer.crate_version, 0x000800u);
  ASSERT_EQ(r.layer.recs.size(), 2u);
  EXPECT_EQ(r.layer.pseudo_root, 0u);
  const uint32_t a = r.tables.find("/a");
  ASSERT_NE(a, kBrimUsdNoPath);
  const uint32_t rec = BrimUsdLayer_spec_of_path(&r.layer, a);
  // Records keep the order of rec_paths, so the root's is 0 and that of /a is 1.
  ASSERT_EQ(rec, 1u);
  EXPECT_EQ(r.layer.recs[rec].type, kBrimUsdSpecPrim);
  const BrimUsdFieldValue* b = BrimUsdLayer_find_field(&r.layer, rec, r.tables.tok("b"));
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(b->kind, kBrimUsdValueUnsupported);
  EXPECT_EQ(b->value_type, kBrimUsdTypeInt);
  const BrimUsdFieldValue* root_b = BrimUsdLayer_find_field(&r.layer, 0, r.tables.tok("b"));
  ASSERT_NE(root_b, nullptr);
  EXPECT_EQ(root_b->kind, kBrimUsdValueInline);
  EXPECT_EQ(root_b->payload.bits, 5u);
  EXPECT_EQ(r.layer.crate_string_map, std::vector<uint32_t>{r.tables.tok("b")});
}

TEST(UsdCrateReader, ThirdTokenOverTwoTextsIsEmpty) {
  CrateImage image;
  image.token_count = 3;
  ReadLayer r(image.bytes());
  ASSERT_TRUE(r.ok) << r.error;
  ASSERT_EQ(r.layer.crate_token_map.size(), 3u);
  EXPECT_EQ(r.tables.text(r.layer.crate_token_map[0]), "a");
  EXPECT_EQ(r.tables.text(r.layer.crate_token_map[1]), "b");
  // The two texts use up both NULs, so the third token has no bytes left and maps to id 0.
  EXPECT_EQ(r.layer.crate_token_map[2], 0u);
}

TEST(UsdCrateReader, PathElementsMakeVariantTargetAndPropertyChildren) {
  CrateImage image;
  // /a{v=x}.p[/a] ... as a chain: root, prim a, variant {v=x}, property p, target [/a].
  image.token_text = std::string("a\0{v=x}\0p\0[/a]\0", 16);
  image.token_count = 4;
  image.path_count = 5;
  image.path_indexes = {0, 1, 2, 3, 4};
  // The sign marks a property: -2 is token 2, p. Tokens 1 and 3 are both positive and differ in
  // their text, braces for the variant and brackets for the target.
  image.path_elements = {0, 0, 1, -2, 3};
  image.path_jumps = {-1, -1, -1, -1, -2};
  // The second record sits on the last path, so its text shows every step of the chain.
  image.rec_paths = {0, 4};
  ReadLayer r(image.bytes());
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(r.tables.str(r.layer.recs[1].path), "/a{v=x}.p[/a]");
}

// A file that can't be opened gives an empty vector, which the testdata test takes as missing
// data.
std::vector<uint8_t> slurp(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), {});
}

// A layer as text, ids replaced by what they name, so two stages compare.
std::string layer_text(ReadLayer& r) {
  std::string out;
  for (const BrimUsdSpec& rec : r.layer.recs) {
    out += r.tables.str(rec.path) + " type " + std::to_string(rec.type) + "\n";
    for (uint32_t i = 0; i < rec.field_count; ++i) {
      // Two steps: the record's range lies in field_indexes, and the number found there picks the
      // entry in fields.
      const BrimUsdField& f = r.layer.fields[r.layer.field_indexes[rec.first_field + i]];
      const BrimUsdFieldValue& v = f.value;
      out += "  " + r.tables.text(f.id) + " kind " + std::to_string(v.kind) + " type " +
             std::to_string(v.value_type) + " count " + std::to_string(v.count);
      if (v.kind == kBrimUsdValueInline || v.kind == kBrimUsdValueCrateArray) {
        out += " bits " + std::to_string(v.payload.bits);
        uint32_t token = 0;
        if (v.kind == kBrimUsdValueInline && BrimUsdFieldValue_as_token(&v, &token))
          out += " '" + r.tables.text(token) + "'";
      }
      out += "\n";
    }
  }
  return out;
}

// The testdata crate files: the Rook's geometry and the five usdz root
// members, each read with and without the serial switch, compared as text.
TEST(UsdCrateReader, TestdataFilesReadTheSameSerialAndParallelWorkerCount) {
  const std::string root = BRIM_USD_TESTDATA;
  const std::vector<uint8_t> rook = slurp(root + "/full_assets/OpenChessSet/assets/Rook/Rook_geom.usd");
  // Only a missing Rook file skips the test; once it is there, a usdz that doesn't open fails it.
  if (rook.empty()) GTEST_SKIP() << "no test data at " << root;
  std::vector<std::pair<std::string, std::vector<uint8_t>>> files{{"Rook_geom.usd", rook}};
  for (const char* usdz : {"test_assets/USDZ/AnimatedTriangle/AnimatedTriangle.usdz",
                           "test_assets/USDZ/InterpolationTest/InterpolationTest.usdz",
                           "test_assets/USDZ/BoxAnimated/BoxAnimated.usdz",
                           "test_assets/USDZ/RiggedSimple/RiggedSimple.usdz",
                           "test_assets/RoughnessTest/RoughnessTest.usdz"}) {
    BrimUsdPackage p;
    std::string error;
    ASSERT_TRUE(BrimUsdPackage_open(&p, (root + "/" + usdz).c_str(), nullptr, 0, &error)) << error;
    ASSERT_FALSE(p.entries.empty());
    const BrimUsdPackageEntry& first = p.entries[0];
    const uint8_t* data = nullptr;
    uint64_t size = 0;
    ASSERT_TRUE(BrimUsdPackage_read_entry(&p, &first, &data, &size)) << usdz;
    // Copied while the package is still open, so files doesn't depend on p after the close.
    files.emplace_back(usdz, std::vector<uint8_t>(data, data + size));
    BrimUsdPackage_close(&p);
  }
  for (const auto& [name, bytes] : files) {
    SCOPED_TRACE(name);
    ReadLayer parallel(bytes, false);
    ReadLayer serial(bytes, true);
    ASSERT_TRUE(parallel.ok) << parallel.error;
    ASSERT_TRUE(serial.ok) << serial.error;
    // Without this, two layers that both read as empty would compare equal and pass.
    EXPECT_GT(parallel.layer.recs.size(), 1u);
    EXPECT_EQ(layer_text(parallel), layer_text(serial));
  }
}

}  // namespace
}  // namespace brim
