// The usdz package: local headers padded so every member's data starts on
// a multiple of 64, the refusals of what a plain zip cannot hold (checked
// on synthetic sizes before anything is created), the CRC of large members,
// serial and parallel bytes, and whole packages read back by our package
// and crate readers, by unzip -t and by Python's zipfile.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "runtime/os/os.h"
#include "support/scratch_cleanup.h"
#include "usd/crate/crate.h"
#include "usd/package/package.h"
#include "usd/tables/tables_fixture.h"
#include "usd/usda/usda_fixture.h"
#include "usd/writer/writer.h"
#include "usd/writer/writer_internal.h"
#include "usd/writer/writer_usdz.h"

namespace brim_usdw {
namespace {

// Tests the package code at three depths: headers and offsets computed from entry records alone,
// item lists written straight to disk, and a scene that goes through the writer's public calls.
// Expected values are worked out here a second time, with a bitwise CRC, little-endian field reads
// and closed-form offsets, so the code under test is not compared with itself. Disk tests take an
// empty folder from Folder, fill it through Write, and compare what Read or the package reader
// gives back. The checks with outside tools are compiled only when the build defines their macros.
const std::string kPrefix = "usdw_crate_usdz_" + std::to_string(brim::Os_process_id()) + "_";
::testing::Environment* const kCleanup = brim::test::RemoveScratchAtExit(::testing::TempDir(), kPrefix);

std::string Folder(const std::string& name) {
  // The process id inside kPrefix gives test processes that run at the same time different
  // folders.
  const std::string dir = ::testing::TempDir() + kPrefix + name;
  // Emptying the folder first matters to tests that list it afterwards: a leftover file would look
  // like one the writer had made.
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  return dir;
}

std::string Read(const std::string& path) {
  // Binary mode keeps the platform from translating line ends, which would change sizes and
  // offsets. A file that cannot be opened reads as an empty string.
  std::ifstream f(path, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

void Write(const std::string& path, const std::string& bytes) {
  // The stream is a temporary, so it is flushed and closed at the end of this statement and the
  // bytes are on disk before the next call reads them.
  std::ofstream(path, std::ios::binary) << bytes;
}

// Zip fields are little-endian. The uint8_t casts come first because a plain char of 0x80 or more
// may be negative and would set all the upper bits: bytes 0x21 0x00 give 0x0021. The caller makes
// sure that at + 1 lies within the string.
uint32_t U16(const std::string& b, size_t at) { return uint8_t(b[at]) | uint32_t(uint8_t(b[at + 1])) << 8; }
uint32_t U32(const std::string& b, size_t at) { return U16(b, at) | U16(b, at + 2) << 16; }

// The zip CRC bit by bit, straight from its definition.
uint32_t BitCrc(const std::string& data) {
  // Starting from all ones and inverting at the end makes the CRC of empty data 0, the value
  // expected of the empty member further down.
  uint32_t c = 0xFFFFFFFFu;
  for (const char ch : data) {
    c ^= uint8_t(ch);
    // 0u - (c & 1) is all ones when the low bit is set and 0 otherwise, so the polynomial is
    // applied only for a 1 bit, without a branch.
    for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1)));
  }
  return ~c;
}

std::string RandomBytes(size_t n, uint32_t seed) {
  // The standard fixes the output of mt19937 for a given seed, so a failure repeats with the same
  // bytes on each platform.
  std::mt19937 g(seed);
  std::string s(n, '\0');
  for (char& c : s) c = char(g());
  return s;
}

// Only the regular files in a folder, by name.
std::vector<std::string> Names(const std::string& dir) {
  std::vector<std::string> out;
  // Each entry's name is taken, whatever its kind, without going down into subfolders.
  for (const auto& e : std::filesystem::directory_iterator(dir)) out.push_back(e.path().filename().string());
  // directory_iterator has no set order, so the names are sorted to compare equal to a fixed list.
  std::sort(out.begin(), out.end());
  return out;
}

// A local header is 30 fixed bytes, the name, a 4-byte extra-field header and the padding. At
// offset 100 a 50-byte name ends at 100 + 34 + 50 = 184, so 8 bytes of padding bring the data to
// 192.
TEST(UsdwCrateUsdz, LocalHeaderPadsTheDataToSixtyFour) {
  struct Case {
    uint64_t offset;
    size_t name;
    uint32_t padding;
  } cases[] = {
      {0, 10, 20},    // the first member of a 10-byte name: data at 64
      {0, 30, 0},     // the header ends on a boundary: the extra field stays, empty
      {64, 1, 29},    // data at 128
      {100, 50, 8},   // data at 192
      {0, 93, 1},     // data at 128
      {0, 94, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    BrimUsdZipEntry e;
    e.name = std::string(c.name, 'n');
    // Size and CRC have four different bytes each, so a swapped byte order or two exchanged fields
    // cannot pass.
    e.size = 0x01020304;
    e.crc = 0xA1B2C3D4;
    // 99 is no possible padding, which is at most 63, so a call that leaves the result unwritten
    // is noticed.
    uint32_t p = 99;
    const std::vector<uint8_t> h = BrimUsdZip_local_header(e, c.offset, &p);
    EXPECT_EQ(p, c.padding);
    ASSERT_EQ(h.size(), 34 + c.name + c.padding);
    EXPECT_EQ((c.offset + h.size()) % 64, 0u);
    const std::string b(h.begin(), h.end());
    EXPECT_EQ(U32(b, 0), 0x04034b50u);
    EXPECT_EQ(U16(b, 4), 20u);
    // With flag bits of 0 the sizes and the CRC stand in this header and not in a descriptor after
    // the data, so both have to be known before the header is written.
    EXPECT_EQ(U16(b, 6), 0u);
    EXPECT_EQ(U16(b, 8), 0u);
    EXPECT_EQ(U16(b, 10), 0u);
    // Time and date are constants, so the clock has no part in the bytes of a package.
    EXPECT_EQ(U16(b, 12), 0x0021u);
    EXPECT_EQ(U32(b, 14), 0xA1B2C3D4u);
    // The compressed size at 18 and the plain size at 22 are equal because method 0 stores the
    // data unchanged.
    EXPECT_EQ(U32(b, 18), 0x01020304u);
    EXPECT_EQ(U32(b, 22), 0x01020304u);
    EXPECT_EQ(U16(b, 26), c.name);
    // The extra field's length at 28 counts its own 4-byte header, while the length inside the
    // field, checked below, counts the padding alone. Readers add the first one to find the data.
    EXPECT_EQ(U16(b, 28), 4 + c.padding);
    EXPECT_EQ(b.substr(30, c.name), e.name);
    EXPECT_EQ(U16(b, 30 + c.name), 0x1986u);
    EXPECT_EQ(U16(b, 32 + c.name), c.padding);
    // The padding has to be zeros, not whatever was in memory, or equal inputs could give
    // different packages.
    for (size_t k = 34 + c.name; k < b.size(); ++k) EXPECT_EQ(b[k], 0);
  }
}

// One member "a": its data at 64, the central record of 47 bytes and the
// 22-byte end record make an archive of size + 133 bytes.
TEST(UsdwCrateUsdz, LayoutRefusesWhatAPlainZipCannotHold) {
  // The sizes are only numbers here: the layout is computed from the entries without any data, so
  // sizes near 4 GiB cost nothing to test. The second size is one byte past the limit, and the
  // pair of 0x80000000 members fits 32 bits singly but not together. With ~0 a plain 64-bit sum
  // would wrap, 2^64 - 1 + 133 giving 132, which looks small enough. The other limits come from
  // the 16-bit member count and name length.
  struct Case {
    size_t members;
    size_t name;
    uint64_t size;
    const char* error;  // nullptr: accepted
  } cases[] = {
      {1, 1, 0xFFFFFFFFull - 133, nullptr},
      {1, 1, 0xFFFFFFFFull - 132, "BrimUsdWriter: USDZ package exceeds 4 GiB (zip64 not supported)"},
      {1, 1, ~0ull, "BrimUsdWriter: USDZ package exceeds 4 GiB (zip64 not supported)"},
      {2, 1, 0x80000000ull, "BrimUsdWriter: USDZ package exceeds 4 GiB (zip64 not supported)"},
      {65535, 1, 0, nullptr},
      {65536, 1, 0, "BrimUsdWriter: USDZ package has more than 65535 members"},
      {1, 65535, 0, nullptr},
      {1, 65536, 0, "BrimUsdWriter: USDZ member name too long: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.members) + " " + std::to_string(c.name) + " " + std::to_string(c.size));
    std::vector<BrimUsdZipEntry> entries(c.members);
    for (BrimUsdZipEntry& e : entries) {
      e.name = std::string(c.name, 'a');
      e.size = c.size;
    }
    // A known text goes in first, so a refused case has to set its own message and cannot pass on
    // the one left by the case before.
    BrimUsdWriter_set_error("before");
    BrimUsdZipLayout layout;
    const bool ok = BrimUsdZip_layout(&entries, &layout);
    EXPECT_EQ(ok, c.error == nullptr) << BrimUsdWriter_last_error();
    if (c.error) {
      // rfind with position 0 tests for a prefix: the message about a long name goes on with the
      // name itself.
      EXPECT_EQ(std::string(BrimUsdWriter_last_error()).rfind(c.error, 0), 0u) << BrimUsdWriter_last_error();
      continue;
    }
    // Closed forms of the offsets: each header is padded to the next 64.
    uint64_t o = 0;
    // Members lie end to end: the next header starts at the byte after the previous data, aligned
    // or not, and only the data is moved to a boundary.
    for (const BrimUsdZipEntry& e : entries) {
      ASSERT_EQ(e.header_offset, o);
      // Adding 63 before the integer division rounds up: for the first member with a 1-byte name,
      // (0 + 34 + 1 + 63) / 64 * 64 = 64.
      const uint64_t d = (o + 34 + c.name + 63) / 64 * 64;
      ASSERT_EQ(e.data_offset, d);
      o = d + c.size;
    }
    EXPECT_EQ(layout.central_offset, o);
    // A central record is 46 bytes and the name; the padding field is not repeated there.
    EXPECT_EQ(layout.central_size, c.members * (46 + c.name));
    EXPECT_EQ(layout.archive_size, o + c.members * (46 + c.name) + 22);
    // The one accepted case with a size is the largest that fits: 64 + (0xFFFFFFFF - 133) + 47 +
    // 22 = 0xFFFFFFFF.
    if (c.size) {
      EXPECT_EQ(layout.archive_size, 0xFFFFFFFFull);
    }
  }
}

TEST(UsdwCrateUsdz, RefusedPackagesLeaveTheOldFileAndNoTemporary) {
  const std::string dir = Folder("refused");
  const std::string out = dir + "/p.usdz";
  Write(out, "old package");
  const std::vector<uint8_t> empty;
  // One member more than the 16-bit count can hold. All of them point to the same empty vector,
  // which has to outlive the write.
  std::vector<BrimUsdPackageItem> many(65536);
  for (size_t i = 0; i < many.size(); ++i) {
    many[i].name = "m" + std::to_string(i);
    many[i].bytes = &empty;
  }
  EXPECT_EQ(BrimUsdWriter_write_usdz(out.c_str(), many, false, nullptr), 0);
  EXPECT_STREQ(BrimUsdWriter_last_error(), "BrimUsdWriter: USDZ package has more than 65535 members");
  EXPECT_EQ(Read(out), "old package");

  Write(dir + "/there.png", "png bytes");
  // The first source exists and only the second does not, so the refusal has to come from looking
  // at each item and not just the first.
  const std::vector<BrimUsdPackageItem> missing = {{"textures/there.png", nullptr, nullptr, dir + "/there.png"},
                                                   {"textures/gone.png", nullptr, nullptr, dir + "/gone.png"}};
  uint64_t bytes = 5;
  EXPECT_EQ(BrimUsdWriter_write_usdz(out.c_str(), missing, false, &bytes), 0);
  EXPECT_EQ(std::string(BrimUsdWriter_last_error()), "BrimUsdWriter: cannot read " + dir + "/gone.png for the package");
  // The byte counter is left as it was when a package is refused; on success the size is added to
  // it.
  EXPECT_EQ(bytes, 5u);
  EXPECT_EQ(Read(out), "old package");

  // A prototype name of 70,000 bytes makes the member "assets/<name>.usdc".
  BrimUsdWriterOptions o;
  BrimUsdWriter_options_init(&o);
  o.layout = 1;
  BrimUsdWriter* w = BrimUsdWriter_begin(out.c_str(), &o);
  // The member name comes to 7 + 70000 + 5 = 70012 bytes, over the 65535 that the name length
  // field can hold. This time the refusal has to travel back through BrimUsdWriter_end.
  const std::string name(70000, 'P');
  const uint32_t proto = BrimUsdWriter_add_prototype(w, name.c_str());
  ASSERT_NE(proto, 0u);
  ASSERT_NE(BrimUsdWriter_add_instance(w, 0, "I", proto, nullptr), 0u);
  EXPECT_EQ(BrimUsdWriter_end(w, nullptr), 0);
  EXPECT_EQ(std::string(BrimUsdWriter_last_error()).rfind("BrimUsdWriter: USDZ member name too long: assets/PPPP", 0),
            0u)
      << std::string(BrimUsdWriter_last_error()).substr(0, 80);
  EXPECT_EQ(Read(out), "old package");
  // The exact list shows that none of the three refusals left a temporary file or an assets folder
  // behind.
  EXPECT_EQ(Names(dir), (std::vector<std::string>{"p.usdz", "there.png"}));
}

#if defined(BRIM_TEST_PYTHON_ORACLES)
// Python's zipfile: testzip() checks every member's CRC; the listing gives
// name, size, CRC, header offset and data offset per member.
std::string PythonZipCheck(const std::string& path) {
  const std::string script = ::testing::TempDir() + kPrefix + "zipcheck.py";
  // The script takes the name and extra lengths from the local header itself, at offset 26,
  // because the central directory does not carry the padding field. Header offset + 30 + both
  // lengths is where the data starts, printed modulo 64, so 0 means aligned.
  Write(script,
        "import sys, zipfile\n"
        "z = zipfile.ZipFile(sys.argv[1])\n"
        "print('bad', z.testzip())\n"
        "for i in z.infolist():\n"
        "    f = open(sys.argv[1], 'rb'); f.seek(i.header_offset + 26)\n"
        "    n = int.from_bytes(f.read(2), 'little'); x = int.from_bytes(f.read(2), 'little')\n"
        "    print(i.filename, i.file_size, i.CRC, i.compress_type, (i.header_offset + 30 + n + x) % 64)\n");
  const std::string command = std::string(BRIM_PYTHON) + " " + script + " " + path;
  std::string text;
  // If the command cannot be started the text stays empty, which fails the caller's comparison.
  if (FILE* p = popen(command.c_str(), "r")) {
    char buf[4096];
    size_t got;
    while ((got = fread(buf, 1, sizeof buf, p)) > 0) text.append(buf, got);
    pclose(p);
  }
  return text;
}

bool UnzipTests(const std::string& path) {
  const std::string command = "unzip -t -qq " + path + " > /dev/null 2>&1";
  // Only exit status 0 counts as a pass, so a machine without unzip fails this check and does not
  // skip it.
  return std::system(command.c_str()) == 0;
}
#endif

// A member above 4 MiB is checksummed in pieces whose CRCs are joined: the
// stored CRC is that of the whole data. Serial and parallel packages are
// the same bytes.
TEST(UsdwCrateUsdz, LargeMembersKeepTheirWholeCrcWorkerCount) {
  const std::string dir = Folder("large");
  // 9 MiB and 12,345 bytes is well above the 4 MiB threshold, and the odd tail keeps it from
  // dividing evenly into whole MiB.
  const std::string big = RandomBytes(9 * 1048576 + 12345, 7);
  const std::string small = RandomBytes(100, 8);
  Write(dir + "/big.bin", big);
  Write(dir + "/empty.png", "");
  const std::vector<uint8_t> memory(small.begin(), small.end());
  // memory.png has both a byte vector and a path to a file that does not exist. The write succeeds
  // only if the vector is preferred and the path is never opened.
  const std::vector<BrimUsdPackageItem> items = {{"textures/big.bin", nullptr, nullptr, dir + "/big.bin"},
                                                 {"textures/empty.png", nullptr, nullptr, dir + "/empty.png"},
                                                 {"textures/memory.png", nullptr, &memory, dir + "/not-read.png"}};
  std::string files[2];
  for (int serial = 0; serial < 2; ++serial) {
    const std::string out = dir + (serial ? "/serial.usdz" : "/parallel.usdz");
    // Starting at 10 shows that the writer adds the package size to the counter and does not
    // overwrite it.
    uint64_t bytes = 10;
    ASSERT_EQ(BrimUsdWriter_write_usdz(out.c_str(), items, serial != 0, &bytes), 1) << BrimUsdWriter_last_error();
    files[serial] = Read(out);
    EXPECT_EQ(bytes, 10 + files[serial].size());
  }
  ASSERT_EQ(files[0], files[1]);
  const std::string& f = files[0];
  // First member: header at 0, 16-byte name, data at 64.
  EXPECT_EQ(U32(f, 14), BitCrc(big));
  EXPECT_EQ(U32(f, 22), big.size());
  // The header of the 16-byte name ends at 34 + 16 = 50, so 14 bytes of padding put the data at
  // 64.
  EXPECT_EQ(f.substr(64, big.size()), big);
  brim::BrimUsdPackage package;
  std::string error;
  ASSERT_TRUE(brim::BrimUsdPackage_open(&package, (dir + "/serial.usdz").c_str(), nullptr, 0, &error)) << error;
  ASSERT_EQ(package.entries.size(), 3u);
  const std::string expected[] = {big, "", small};
  for (size_t i = 0; i < 3; ++i) {
    const brim::BrimUsdPackageEntry& e = package.entries[i];
    EXPECT_EQ(e.name, items[i].name);
    EXPECT_EQ(e.data_offset % 64, 0u);
    EXPECT_EQ(e.method, brim::kBrimUsdZipStored);
    const uint8_t* data = nullptr;
    uint64_t size = 0;
    ASSERT_TRUE(brim::BrimUsdPackage_read_entry(&package, &e, &data, &size));
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(data), size), expected[i]);
  }
  brim::BrimUsdPackage_close(&package);
  // The empty member: size 0 and CRC 0 in its local header.
  const size_t second = 64 + big.size();
  EXPECT_EQ(U32(f, second), 0x04034b50u);
  EXPECT_EQ(U32(f, second + 14), 0u);
  EXPECT_EQ(U32(f, second + 22), 0u);
#if defined(BRIM_TEST_PYTHON_ORACLES)
  EXPECT_TRUE(UnzipTests(dir + "/serial.usdz"));
  const std::string listing = PythonZipCheck(dir + "/serial.usdz");
  // After name, size and CRC each row ends in 0 0: the stored method, and a data offset that is a
  // multiple of 64.
  EXPECT_EQ(listing, "bad None\ntextures/big.bin " + std::to_string(big.size()) + " " + std::to_string(BitCrc(big)) +
                         " 0 0\ntextures/empty.png 0 0 0 0\ntextures/memory.png 100 " +
                         std::to_string(BitCrc(small)) + " 0 0\n");
#endif
}

// A scene written as a package through the writer: the layers first (the
// main layer, then the prototype's), then the textures in registry order,
// a transcoded one taken from memory. Every member reads back.
TEST(UsdwCrateUsdz, WriterPackagesLayersAndTextures) {
  const std::string dir = Folder("scene");
  // An 18-byte header and 2 x 1 pixels of 24-bit colour.
  std::string tga(18, '\0');
  // Only the bytes that are not zero are set: type 2 is uncompressed true colour, and width 2 and
  // height 1 are the low bytes of 16-bit fields.
  tga[2] = 2;
  tga[12] = 2;
  tga[14] = 1;
  tga[16] = 24;
  tga[17] = 0x20;
  // Two pixels of three bytes each make the 6 bytes.
  tga += std::string("\x10\x20\x30\x40\x50\x60", 6);
  Write(dir + "/wood.tga", tga);
  Write(dir + "/rough.png", "any bytes: a png is not decoded");
  BrimUsdWriterOptions o;
  BrimUsdWriter_options_init(&o);
  o.layout = 1;
  o.transcode_textures = 1;
  BrimUsdWriter* w = BrimUsdWriter_begin((dir + "/scene.usdz").c_str(), &o);
  BrimUsdMaterialDesc md;
  BrimUsdWriter_material_desc_init(&md);
  // The paths are named strings because the descriptor holds bare pointers: those of temporaries
  // would dangle before BrimUsdWriter_add_material reads them.
  const std::string wood = dir + "/wood.tga", rough = dir + "/rough.png";
  md.base_color_texture = wood.c_str();
  md.roughness_texture = rough.c_str();
  const uint32_t mat = BrimUsdWriter_add_material(w, &md);
  float points[12] = {0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0};
  int32_t counts[1] = {4};
  int32_t indices[4] = {0, 1, 2, 3};
  BrimUsdMeshDesc d;
  BrimUsdWriter_mesh_desc_init(&d);
  d.points.data = points;
  d.points.count = 4;
  d.face_vertex_counts = counts;
  d.face_vertex_count_count = 1;
  d.face_vertex_indices = indices;
  d.face_vertex_index_count = 4;
  d.material = mat;
  const uint32_t chair = BrimUsdWriter_add_prototype(w, "Chair");
  ASSERT_NE(BrimUsdWriter_add_mesh(w, chair, "Seat", &d, nullptr), 0u);
  ASSERT_NE(BrimUsdWriter_add_instance(w, 0, "C", chair, nullptr), 0u);
  BrimUsdWriteStats stats{};
  ASSERT_EQ(BrimUsdWriter_end(w, &stats), 1) << BrimUsdWriter_last_error();
  const std::string file = Read(dir + "/scene.usdz");
  EXPECT_EQ(stats.bytes, file.size());
  EXPECT_EQ(stats.layers, 2u);
  // The prototype's layer goes into the package, so no loose assets folder may appear beside it.
  EXPECT_FALSE(std::filesystem::exists(dir + "/assets"));

  brim::BrimUsdPackage package;
  std::string error;
  ASSERT_TRUE(brim::BrimUsdPackage_open(&package, (dir + "/scene.usdz").c_str(), nullptr, 0, &error)) << error;
  std::vector<std::string> names;
  for (const brim::BrimUsdPackageEntry& e : package.entries) {
    names.push_back(e.name);
    EXPECT_EQ(e.data_offset % 64, 0u) << e.name;
  }
  // wood.tga is listed as wood.png because it was transcoded, and the base colour texture comes
  // before the roughness one.
  ASSERT_EQ(names, (std::vector<std::string>{"scene.usdc", "assets/Chair.usdc", "textures/wood.png",
                                             "textures/rough.png"}));
  // EXPECT and not ASSERT, since a failed ASSERT returns nothing and this lambda has to return a
  // string. The copy lets the bytes outlive later reads.
  auto member = [&](size_t i) {
    const uint8_t* data = nullptr;
    uint64_t size = 0;
    EXPECT_TRUE(brim::BrimUsdPackage_read_entry(&package, &package.entries[i], &data, &size));
    return std::string(reinterpret_cast<const char*>(data), size);
  };
  for (size_t i = 0; i < 2; ++i) {
    const std::string crate = member(i);
    // The fixture is built from empty text only for its tables. Its layer is closed and
    // initialised again, then given a name and those tables, so that the crate reader starts with
    // an empty layer.
    brim::UsdaTestLayer r("");
    brim::BrimUsdLayer_close(&r.layer);
    brim::BrimUsdLayer_init(&r.layer);
    r.layer.identifier = names[i];
    r.layer.tables = r.tables.t.get();
    ASSERT_TRUE(brim::BrimUsdCrate_read_layer(&r.layer, reinterpret_cast<const uint8_t*>(crate.data()),
                                              crate.size(), &error))
        << names[i] << ": " << error;
    EXPECT_GT(r.layer.recs.size(), 2u);
  }
  // The transcoded image is a PNG of the decoded pixels; the PNG source
  // goes in as it is.
  const std::string png = member(2);
  EXPECT_EQ(png.substr(0, 8), "\x89PNG\r\n\x1a\n");
  // The fake PNG comes back byte for byte, which decoding and encoding it again could not have
  // done.
  EXPECT_EQ(member(3), "any bytes: a png is not decoded");
  brim::BrimUsdPackage_close(&package);
#if defined(BRIM_TEST_PYTHON_ORACLES)
  EXPECT_TRUE(UnzipTests(dir + "/scene.usdz"));
  // "bad None" is testzip's answer when no member fails its CRC.
  EXPECT_EQ(PythonZipCheck(dir + "/scene.usdz").substr(0, 9), "bad None\n");
#endif
#if defined(BRIM_TINYUSDZ_MODULES)
  // tinyusdz opens the package and reads its first layer.
  if (!std::filesystem::exists(std::string(BRIM_TINYUSDZ_MODULES) + "/tinyusdz/tinyusdz.wasm"))
    GTEST_SKIP() << "no tinyusdz under " << BRIM_TINYUSDZ_MODULES;
  std::filesystem::create_directories(dir + "/printed");
  // Both output streams go to failures.txt, so the assertions below can show what the tool said.
  const std::string command = std::string("node ") + BRIM_SOURCE_DIR + "/tests/usd/usda/oracle/tinyusdz_dump.mjs " +
                              BRIM_TINYUSDZ_MODULES + " " + dir + "/printed " + dir + "/scene.usdz > " + dir +
                              "/failures.txt 2>&1";
  ASSERT_EQ(std::system(command.c_str()), 0) << Read(dir + "/failures.txt");
  const std::string printed = Read(dir + "/printed/0.usda");
  ASSERT_FALSE(printed.empty()) << Read(dir + "/failures.txt");
  // The tool's text output is parsed by our own usda reader, so single properties can be checked
  // without depending on its formatting.
  brim::UsdaTestLayer theirs(printed);
  ASSERT_TRUE(theirs.ok) << theirs.error;
  EXPECT_NE(theirs.show("/Root/C", "references").find("assets/Chair.usdc"), std::string::npos) << printed;
  EXPECT_EQ(theirs.show("/Root", "kind"), "Token:'assembly'") << printed;
#endif
}

}  // namespace
}  // namespace brim_usdw
