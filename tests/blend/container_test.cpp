// The .blend file object: header forms, the block scan with its owner rule,
// every failure message of the open and the catalogue parse, and opening
// real files from Blender 3.4 and from the fixture writer.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>

#include "blend/container/container.h"
#include "blend/sdna/sdna.h"
#include "blend/views/views.h"
#include "runtime/os/os.h"
#include "support/missing_file.h"
#include "blend_builder.h"

using namespace brim_blend;
using blend_test::Block;
using blend_test::Bytes;
using blend_test::FileRecipe;

namespace {

// The bytes are exactly the characters given, with no terminating NUL, because the length of the
// file decides some of the cases: eleven characters of a legacy header are one too few, twelve are
// a whole header.
Bytes header_only(const std::string& head) {
  Bytes b(head.begin(), head.end());
  return b;
}

// A valid little file: DNA1 with the basic catalogue, then one Thing.
FileRecipe basic_file(int form = 0, int pointer_size = 8, bool big = false) {
  FileRecipe f;
  f.form = form;
  f.pointer_size = pointer_size;
  f.big = big;
  // The catalogue carries numbers of its own, so it has to be encoded in the byte order of the
  // file around it; a big-endian recipe with a little-endian catalogue would not parse.
  f.blocks.push_back({"DNA1", 0, 0x100, blend_test::basic_sdna().encode({big})});
  // The last type of the basic catalogue gives the length, so the zero-filled block follows that
  // catalogue when its struct grows.
  Bytes thing(blend_test::basic_sdna().types.back().second, 0);
  f.blocks.push_back({"OB", 1, 0x1000, thing});
  f.blocks.push_back({"ENDB", 0, 0, {}});
  return f;
}

// Parses bytes that must be rejected and hands back the message. An unexpected success is recorded
// as a test failure but does not stop the caller, and the file is released after a failed parse as
// well as after a good one.
std::string parse_error(const Bytes& bytes) {
  BlendFile file;
  std::string error;
  EXPECT_FALSE(blend_test::parse_bytes(&file, bytes, &error));
  BlendFile_release(&file);
  return error;
}

}  // namespace

TEST(BlendHeader, LegacyAndVersionedForms) {
  struct Case {
    const char* name;
    int form, pointer_size;
    bool big;
    int version;
    // A legacy block header is 16 bytes plus one pointer, so 24 or 20 by pointer size. The
    // versioned form takes 32 bytes even when pointers have 4, which the last case pins down.
    int header_size, block_header;
  };
  const Case cases[] = {
      {"legacy -v405", 0, 8, false, 405, 12, 24},
      {"versioned 17-01v0500", 1, 8, false, 500, 17, 32},
      {"legacy _V300", 0, 4, true, 300, 12, 20},
      {"versioned 4-byte big", 1, 4, true, 402, 17, 32},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FileRecipe recipe = basic_file(c.form, c.pointer_size, c.big);
    recipe.version = c.version;
    const Bytes bytes = recipe.encode();
    BlendFile file;
    std::string error;
    ASSERT_TRUE(blend_test::parse_bytes(&file, bytes, &error)) << error;
    EXPECT_EQ(file.version, c.version);
    EXPECT_EQ(file.pointer_size, c.pointer_size);
    EXPECT_EQ(file.big_endian, c.big ? 1 : 0);
    EXPECT_EQ(file.header_size, c.header_size);
    EXPECT_EQ(file.format_version, c.form);
    // ENDB ends the list without being entered in it, so three written blocks give two. The check
    // must be an ASSERT because blocks[1] is read below; for the first case its data lies at 12 +
    // 2 * 24 = 60 bytes plus the length of the DNA1 data.
    ASSERT_EQ(file.blocks.size(), 2u);
    // The second block starts one block header after the DNA1 data.
    EXPECT_EQ(file.blocks[1].data - file.data,
              c.header_size + 2 * c.block_header + static_cast<int64_t>(file.blocks[0].length));
    EXPECT_EQ(file.blocks[1].old_address, 0x1000u);
    BlendFile_release(&file);
  }
}

// The versioned header holds the version in four digits, as in 17-01v0500, so a version of 7 needs
// padding. The parsed number must come out as plain 7.
TEST(BlendHeader, VersionedDigitsWithLeadingZeros) {
  FileRecipe f = basic_file(1);
  f.version = 7;
  BlendFile file;
  std::string error;
  const Bytes bytes = f.encode();
  ASSERT_TRUE(blend_test::parse_bytes(&file, bytes, &error)) << error;
  EXPECT_EQ(file.version, 7);
  BlendFile_release(&file);
}

// Every failure message of the header, the scan and the catalogue.
TEST(BlendCorruptFiles, MessageTable) {
  using Bend = std::function<Bytes()>;
  // Builds a damaged catalogue in two steps: the call here only stores the change, and the closure
  // it returns makes a fresh basic catalogue, applies the change and encodes a file. The change is
  // captured by value because the lambda passed in is gone by the time the case runs.
  auto with_sdna = [](std::function<void(blend_test::Sdna*)> bend) {
    return [bend]() {
      blend_test::Sdna s = blend_test::basic_sdna();
      bend(&s);
      FileRecipe f;
      f.blocks.push_back({"DNA1", 0, 0x100, s.encode({})});
      return f.encode();
    };
  };
  // Wraps arbitrary bytes as the DNA1 data, for catalogues too broken to come from the catalogue
  // writer.
  auto dna_bytes = [](Bytes dna) {
    return [dna]() {
      FileRecipe f;
      f.blocks.push_back({"DNA1", 0, 0x100, dna});
      return f.encode();
    };
  };
  // Keeps the first bytes of a good catalogue. The block is written with the shortened length, so
  // the block scan succeeds and the failure comes from the catalogue parse. For example 14 bytes
  // hold SDNA, NAME, the four-byte name count and two characters of the first name, with no NUL
  // after them.
  auto cut_sdna = [](size_t keep) {
    return [keep]() {
      Bytes dna = blend_test::basic_sdna().encode({});
      dna.resize(keep);
      FileRecipe f;
      f.blocks.push_back({"DNA1", 0, 0x100, dna});
      return f.encode();
    };
  };
  const Bytes good_dna = blend_test::basic_sdna().encode({});
  // Offsets inside the good catalogue: where TLEN and STRC start.
  size_t tlen = 0, strc = 0;
  // Zero stands for not found yet, which works because the catalogue begins with the SDNA tag and
  // neither search can match at offset 0. The bound i + 4 keeps the four-byte compare inside the
  // buffer.
  for (size_t i = 0; i + 4 <= good_dna.size(); ++i) {
    if (!tlen && std::memcmp(&good_dna[i], "TLEN", 4) == 0) tlen = i;
    if (!strc && std::memcmp(&good_dna[i], "STRC", 4) == 0) strc = i;
  }
  // The cuts below count from these offsets, so a tag that was not found would cut at the wrong
  // place and test another message. From STRC, 6 bytes reach halfway into the struct count, while
  // 8 + 4 + 4 keep the count, the first struct's type and member count, and one member.
  ASSERT_GT(tlen, 0u);
  ASSERT_GT(strc, tlen);

  struct Case {
    const char* message;
    Bend bytes;
  };
  // The damaged versioned headers have filler after them so that they are long enough and fail on
  // the wrong character instead of on their length. The twelve bytes of BLENDER-v405 are a
  // complete, valid header, so that file gets as far as the scan and fails because nothing
  // follows.
  const std::vector<Case> cases = {
      {"blend: not a .blend file", [] { return header_only("BLENDER-v40"); }},
      {"blend: not a .blend file", [] { return header_only("BLENDEX-v405xxxxxxxx"); }},
      {"blend: bad header size", [] { return header_only("BLENDER16-01v0500xxxxxxxx"); }},
      {"blend: bad header size", [] { return header_only("BLENDER40-01v0500xxxxxxxx"); }},
      {"blend: bad header format", [] { return header_only("BLENDER17-0xv0500xxxxxxxx"); }},
      {"blend: unsupported file format version 2", [] { return header_only("BLENDER17-02v0500xxxxxxxx"); }},
      {"blend: unsupported file format version 0", [] { return header_only("BLENDER17-00v0500xxxxxxxx"); }},
      {"blend: bad endian marker", [] { return header_only("BLENDER17-01x0500xxxxxxxx"); }},
      {"blend: bad version", [] { return header_only("BLENDER17-01v05a0xxxxxxxx"); }},
      {"blend: bad pointer-size marker", [] { return header_only("BLENDER*v405"); }},
      {"blend: bad endian marker", [] { return header_only("BLENDER-x405"); }},
      {"blend: bad version", [] { return header_only("BLENDER-v4o5"); }},
      {"blend: no blocks", [] { return header_only("BLENDER-v405"); }},
      {"blend: no blocks",
       [] {
         // The end marker comes first, so the scan stops before the valid DNA1 block and the file
         // counts as having no blocks at all.
         FileRecipe f;
         f.blocks.push_back({"ENDB", 0, 0, {}});
         f.blocks.push_back({"DNA1", 0, 0x100, blend_test::basic_sdna().encode({})});
         return f.encode();
       }},
      {"blend: negative block length",
       [] {
         FileRecipe f;
         // The last value replaces the length that would be written for the empty data.
         f.blocks.push_back({"OB", 0, 0x100, {}, 1, -5});
         return f.encode();
       }},
      {"blend: negative block length",
       [] {
         FileRecipe f;
         // Here the length is not overridden: the value before it is -1, in a versioned file, and
         // the same message is expected.
         f.form = 1;
         f.blocks.push_back({"OB", 0, 0x100, {}, static_cast<uint64_t>(-1)});
         return f.encode();
       }},
      {"blend: no DNA1 block (truncated file?)",
       [] {
         FileRecipe f;
         // The scan itself succeeds with one good block, so this failure comes from the search for
         // the catalogue afterwards.
         f.blocks.push_back({"OB", 0, 0x100, Bytes(8, 0)});
         return f.encode();
       }},
      {"blend: bad SDNA block", dna_bytes({'S', 'D', 'N'})},
      {"blend: bad SDNA block", dna_bytes({'S', 'D', 'N', 'X', 0, 0, 0, 0})},
      {"blend: bad SDNA NAME", cut_sdna(6)},
      {"blend: bad SDNA NAME", with_sdna([](blend_test::Sdna* s) { s->name_count = 1000000; })},
      {"blend: bad SDNA NAME", cut_sdna(14)},  // a name without its NUL
      {"blend: bad SDNA TYPE", with_sdna([](blend_test::Sdna* s) { s->type_count = 1000000; })},
      {"blend: bad SDNA TLEN", cut_sdna(tlen + 6)},
      {"blend: bad SDNA STRC", cut_sdna(strc + 6)},
      {"blend: bad SDNA struct count", with_sdna([](blend_test::Sdna* s) { s->struct_count = 1000000; })},
      {"blend: truncated SDNA", with_sdna([](blend_test::Sdna* s) { s->struct_count = 3; })},
      {"blend: corrupt SDNA struct", with_sdna([](blend_test::Sdna* s) { s->negative_members = true; })},
      {"blend: corrupt SDNA struct", cut_sdna(strc + 8 + 4 + 4)},  // members cut short
      {"blend: corrupt SDNA struct",
       with_sdna([](blend_test::Sdna* s) { s->structs[0].first = "NoSuchType"; })},
      {"blend: corrupt SDNA field", with_sdna([](blend_test::Sdna* s) { s->bad_member_type = 999; })},
      {"blend: corrupt SDNA field", with_sdna([](blend_test::Sdna* s) { s->bad_member_name = 999; })},
  };
  // The bytes are built here, one case at a time. Whole messages are compared, so a change of
  // wording in the reader has to be made in the table too.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    EXPECT_EQ(parse_error(c.bytes()), c.message);
  }
}

TEST(BlendCorruptFiles, OpenMessages) {
  // The process id keeps test runs that go on at the same time out of each other's folder.
  const std::filesystem::path dir = std::filesystem::temp_directory_path() / ("brim_blend_open_messages_" + std::to_string(brim::Os_process_id()));
  std::filesystem::create_directories(dir);
  // The stream is a temporary that closes at the end of its statement, so the bytes are on disk
  // before the path is returned and opened.
  auto write = [&](const char* name, const std::string& bytes) {
    std::ofstream(dir / name, std::ios::binary) << bytes;
    return (dir / name).string();
  };
  BlendReadOptions options;
  BlendReadOptions_init(&options);
  struct Case {
    std::string path;
    std::string message;
  };
  // This name is never written, so the open must fail. The operating system's reason is part of
  // the message and differs between platforms, so a helper supplies it for the expected text.
  const std::string missing = (dir / "missing.blend").string();
  // Three bytes are refused for their size alone, while eleven pass that check and are refused by
  // the header parse.
  const std::vector<Case> cases = {
      {"", "blend: empty path"},
      {missing, "blend: cannot read '" + missing + "': " + brim::test::Missing_file_cause(missing)},
      {write("three.blend", "BLE"), "blend: file too small"},
      {write("eleven.blend", "BLENDER-v40"), "blend: not a .blend file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    BlendFile file;
    std::string error;
    EXPECT_FALSE(BlendFile_open(&file, c.path.c_str(), options, &error));
    EXPECT_EQ(error, c.message);
    BlendFile_release(&file);
  }
  // A null path must give the same message as an empty one.
  BlendFile file;
  std::string error;
  EXPECT_FALSE(BlendFile_open(&file, nullptr, options, &error));
  EXPECT_EQ(error, "blend: empty path");
  // The checks above are EXPECTs, which do not return on failure, so the folder is removed in that
  // case too.
  std::filesystem::remove_all(dir);
}

TEST(BlendScan, OwnerRuleTruncationAndEnd) {
  FileRecipe f;
  f.blocks.push_back({"DNA1", 0, 0x100, blend_test::basic_sdna().encode({})});  // 0: owner 0
  f.blocks.push_back({"DATA", 0, 0x200, Bytes(4, 0)});                          // 1: owner 0 (none before)
  f.blocks.push_back({"OB", 1, 0x300, Bytes(106, 0)});                          // 2: owner 2
  f.blocks.push_back({"DATA", 0, 0x400, Bytes(4, 0)});                          // 3: owner 2
  f.blocks.push_back({"GLOB", 0, 0x500, Bytes(4, 0)});                          // 4: owner 2
  f.blocks.push_back({"DATA", 0, 0x600, Bytes(4, 0)});                          // 5: owner 2
  // Blocks 6 to 8 also keep owner 2: REND, USER and TEST do not start an owner, just like DATA and
  // GLOB.
  f.blocks.push_back({"REND", 0, 0x700, Bytes(4, 0)});
  f.blocks.push_back({"USER", 0, 0x710, Bytes(4, 0)});
  f.blocks.push_back({"TEST", 0, 0x720, Bytes(4, 0)});
  f.blocks.push_back({"ME", 1, 0x800, Bytes(8, 0)});                            // 9: owner 9
  f.blocks.push_back({"DATA", 0, 0x900, Bytes(4, 0)});                          // 10: owner 9
  f.blocks.push_back({"LI", 0, 0xA00, Bytes(4, 0)});                            // 11: owner 11
  f.blocks.push_back({"ENDB", 0, 0, {}});
  f.blocks.push_back({"OB", 1, 0xB00, Bytes(106, 0)});  // after the end: ignored
  const Bytes bytes = f.encode();
  BlendFile file;
  std::string error;
  ASSERT_TRUE(blend_test::parse_bytes(&file, bytes, &error)) << error;
  const uint32_t owners[] = {0, 0, 2, 2, 2, 2, 2, 2, 2, 9, 9, 11};
  // Twelve of the fourteen written blocks are listed; ENDB and the OB after it are not. The sizes
  // must match before the loop may index both arrays.
  ASSERT_EQ(file.blocks.size(), std::size(owners));
  for (size_t i = 0; i < std::size(owners); ++i) EXPECT_EQ(file.blocks[i].owner, owners[i]) << i;
  BlendFile_release(&file);

  // A last block cut short ends the list quietly.
  for (size_t cut : {size_t{1}, size_t{5}, size_t{20}}) {
    Bytes shorter(bytes.begin(), bytes.end());
    // Drop ENDB and what follows, then cut into the LI block's data.
    FileRecipe g = f;
    // Keeps blocks 0 to 11, so that LI is the last thing in the file.
    g.blocks.resize(12);
    shorter = g.encode();
    // LI has 4 bytes of data. A cut of 1 leaves a whole header with 3 bytes of data, 5 also takes
    // the header's last byte, and 20 takes 16 bytes of the header.
    shorter.resize(shorter.size() - cut);
    BlendFile cutfile;
    ASSERT_TRUE(blend_test::parse_bytes(&cutfile, shorter, &error)) << error;
    // LI is dropped as a whole, and the eleven blocks before it stay usable.
    EXPECT_EQ(cutfile.blocks.size(), 11u);
    BlendFile_release(&cutfile);
  }
}

TEST(BlendScan, HugeLengthsEndTheScan) {
  // Lengths near 2^63 would wrap a position that is added up; they end the
  // scan like any block that runs past the end.
  for (uint64_t length : {uint64_t{0x7FFFFFFFFFFFFFFF}, uint64_t{0x7FFFFFFFFFFFFF00}, uint64_t{1} << 62}) {
    FileRecipe f;
    // The versioned form stores block lengths in 64 bits; the 32 bits of the legacy form could not
    // hold these values.
    f.form = 1;
    f.blocks.push_back({"DNA1", 0, 0x100, blend_test::basic_sdna().encode({})});
    // The block really has 106 bytes and only its header claims more. The three lengths are
    // positive as signed numbers, so they pass the check for negative lengths and have to be
    // caught by the comparison with the bytes that remain.
    f.blocks.push_back({"OB", 1, 0x1000, Bytes(106, 0), 1, static_cast<int64_t>(length)});
    f.blocks.push_back({"ME", 1, 0x2000, Bytes(106, 0)});
    const Bytes bytes = f.encode();
    BlendFile file;
    std::string error;
    ASSERT_TRUE(blend_test::parse_bytes(&file, bytes, &error)) << error;
    // The well-formed ME block behind the bad one is not reached. The parse still succeeds because
    // DNA1 came earlier in the file.
    EXPECT_EQ(file.blocks.size(), 1u);
    BlendFile_release(&file);
  }
}

TEST(BlendOpen, FixturesOpen) {
  struct Case {
    const char* name;
    uint32_t compression;
    int version, pointer_size;
    bool big;
  };
  const Case cases[] = {
      {"scene.blend", 0, 304, 8, false}, {"scene_zstd.blend", 2, 304, 8, false}, {"lib.blend", 2, 304, 8, false},
      {"linked.blend", 2, 304, 8, false}, {"le8.blend", 0, 405, 8, false},      {"be4.blend", 0, 300, 4, true},
      {"v1.blend", 0, 500, 8, false},
  };
  BlendReadOptions options;
  BlendReadOptions_init(&options);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    BlendFile file;
    std::string error;
    const std::string path = blend_test::fixture(c.name);
    ASSERT_TRUE(BlendFile_open(&file, path.c_str(), options, &error)) << error;
    EXPECT_EQ(file.compression, c.compression);
    EXPECT_EQ(file.version, c.version);
    EXPECT_EQ(file.pointer_size, c.pointer_size);
    EXPECT_EQ(file.big_endian, c.big ? 1 : 0);
    EXPECT_GT(file.dna_structs.size(), 5u);
    EXPECT_EQ(file.data_bytes, file.data_size);
    // Without compression the bytes on disk are the bytes that are parsed. For the compressed
    // fixtures the two sizes are not compared.
    if (c.compression == 0) {
      EXPECT_EQ(file.file_bytes, file.data_bytes);
    }
    // Checking just the ending keeps the test independent of where the source tree lies, and it
    // shows that the directory has forward slashes and none at its end.
    EXPECT_TRUE(file.directory.ends_with("tests/blend/fixtures")) << file.directory;
    BlendFile_release(&file);
  }
}

TEST(BlendOpen, MappingOrCopy) {
  const std::string path = blend_test::fixture("scene.blend");
  for (uint32_t allow : {1u, 0u}) {
    BlendReadOptions options;
    BlendReadOptions_init(&options);
    options.allow_mapping = allow;
    BlendFile file;
    std::string error;
    ASSERT_TRUE(BlendFile_open(&file, path.c_str(), options, &error)) << error;
    EXPECT_EQ(file.mapped, allow);
    // The file's bytes are either mapped or held in a buffer of its own, never both, so owned is
    // null exactly when mapping was allowed.
    EXPECT_EQ(file.owned == nullptr, allow == 1);
    // This equality holds because scene.blend is not compressed.
    EXPECT_EQ(file.data_size, std::filesystem::file_size(path));
    BlendFile_release(&file);
  }
}

TEST(BlendOpen, RelativePathBecomesAbsolute) {
  // cwd /data-like folder with scenes/a.blend below it.
  const std::filesystem::path root = std::filesystem::temp_directory_path() / ("brim_blend_cwd_" + std::to_string(brim::Os_process_id())) / "data";
  std::filesystem::create_directories(root / "scenes");
  std::filesystem::copy_file(blend_test::fixture("le8.blend"), root / "scenes" / "a.blend",
                             std::filesystem::copy_options::overwrite_existing);
  // The working directory belongs to the whole process, so it is saved here and put back before
  // the result is checked. An ASSERT while it was still changed would return early and leave later
  // tests in the temporary folder.
  const std::filesystem::path before = std::filesystem::current_path();
  std::filesystem::current_path(root);
  BlendReadOptions options;
  BlendReadOptions_init(&options);
  BlendFile file;
  std::string error;
  // The single dot must vanish from the stored path as well as the path becoming absolute.
  const bool ok = BlendFile_open(&file, "scenes/./a.blend", options, &error);
  std::filesystem::current_path(before);
  ASSERT_TRUE(ok) << error;
  std::string expected = root.generic_string();
  for (char& c : expected)
    if (c == '\\') c = '/';
  EXPECT_EQ(file.path, expected + "/scenes/a.blend");
  EXPECT_EQ(file.directory, expected + "/scenes");
  BlendFile_release(&file);
  // The file is released first, since some platforms refuse to delete a file that is still mapped.
  // The parent goes too, because the data folder was made inside one named after the process.
  std::filesystem::remove_all(root.parent_path());
}
