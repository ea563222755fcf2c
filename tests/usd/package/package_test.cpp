/*
 * Checks the zip reader behind usdz packages: which archives open, how members are found by name,
 * and how their bytes are served. A package is opened from a path or from bytes in memory, entries
 * are looked up in it, and reading an entry yields a pointer and a size that belong to the
 * package. The tests therefore use those pointers before closing the package. Broken archives must
 * be refused at open, while a broken member may be listed and fail only when read.
 */
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#if defined(__linux__)
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include "usd/package/package.h"
#include "support/temp_path.h"
#include "support/missing_file.h"

namespace brim {
namespace {

std::string fixture(const std::string& name) { return std::string(BRIM_USD_FIXTURES) + "/" + name; }

// A package opened from a fixture, closed at the end of the test.
struct OpenPackage {
  BrimUsdPackage package;
  std::string error;
  // Declared after package and error because its initialiser runs the open, which writes to both;
  // members are built in the order they are declared.
  bool ok;
  explicit OpenPackage(const std::string& name)
      : ok(BrimUsdPackage_open(&package, fixture(name).c_str(), nullptr, 0, &error)) {}
  // Runs after a failed open as well, so closing a package that did not open has to work.
  ~OpenPackage() { BrimUsdPackage_close(&package); }
  std::vector<std::string> names() const {
    std::vector<std::string> out;
    for (const BrimUsdPackageEntry& e : package.entries) out.push_back(e.name);
    return out;
  }
  const BrimUsdPackageEntry* find(const std::string& name) const {
    return BrimUsdPackage_find_entry(&package, name.data(), name.size());
  }
  // Returns a copy that may outlive the package. A failed read and an empty member both give "",
  // so pass ok_out where the difference matters. An unknown name counts as a failed read.
  std::string read(const std::string& name, bool* ok_out = nullptr) {
    const uint8_t* data = nullptr;
    uint64_t size = 0;
    const BrimUsdPackageEntry* e = find(name);
    const bool read_ok = e && BrimUsdPackage_read_entry(&package, e, &data, &size);
    if (ok_out) *ok_out = read_ok;
    return read_ok ? std::string(reinterpret_cast<const char*>(data), size) : std::string();
  }
};

// Must match, byte for byte, the text stored in the stored, deflated and zip64 fixtures. The
// repeated line gives 10 + 200 * 17 = 3410 bytes, which compress well.
std::string usda_text() {
  std::string t = "#usda 1.0\n";
  for (int i = 0; i < 200; ++i) t += "def Xform \"A\" {}\n";
  return t;
}

// What opening each fixture answers: success, and the error text (the
// package path stands for itself).
TEST(UsdPackage, OpenAnswersPerArchive) {
  struct Case {
    const char* file;
    bool ok;
    // A refusal may also come without a line, as name_past_end.zip does, so an empty message does
    // not imply success.
    const char* message;  // after the path; "" for no line at all
  };
  // Several cases sit on either side of zip's own limits: an end record takes at least 22 bytes,
  // and its comment length is a 16-bit number, so 65535 bytes is the longest comment it can
  // announce.
  const Case cases[] = {
      {"empty22.zip", true, ""},
      {"short21.zip", false, ": not a zip archive\n"},
      {"comment65535.zip", true, ""},
      {"comment65536.zip", false, ": zip end record not found\n"},
      {"name_past_end.zip", false, ""},
      {"stored.zip", true, ""},
      {"zip64.zip", true, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    OpenPackage p(c.file);
    EXPECT_EQ(p.ok, c.ok);
    EXPECT_EQ(p.error, *c.message ? fixture(c.file) + c.message : std::string());
  }
}

TEST(UsdPackage, MissingFileNamesThePackage) {
  OpenPackage p("no_such.zip");
  EXPECT_FALSE(p.ok);
  const std::string cause = brim::test::Missing_file_cause(fixture("no_such.zip"));
  EXPECT_TRUE(brim::test::Names_missing_file(fixture("no_such.zip"), cause)) << cause;
  EXPECT_EQ(p.error, "cannot open usdz package " + fixture("no_such.zip") + ": " + cause + "\n");
}

TEST(UsdPackage, BadCentralDirectoryOffsetsAreRefused) {
  // An empty end record whose directory offset points past the file, and one
  // announcing an entry where there is none.
  std::vector<uint8_t> end(22, 0);
  // The signature that marks a zip end record. With all other bytes zero, the record announces no
  // entries and no comment.
  const uint32_t sig = 0x06054b50;
  std::memcpy(end.data(), &sig, 4);
  // Byte 16 starts the offset of the central directory; 200 lies well beyond these 22 bytes.
  end[16] = 200;
  BrimUsdPackage a;
  std::string error;
  // The bytes are handed over in memory, so x.zip need not exist and serves as the name in the
  // messages.
  EXPECT_FALSE(BrimUsdPackage_open(&a, "x.zip", end.data(), end.size(), &error));
  EXPECT_EQ(error, "x.zip: bad central directory\n");
  BrimUsdPackage_close(&a);
  end[16] = 0;
  // Byte 10 starts the total number of entries. The offset is 0 again, so the reader looks for one
  // entry at the start of the data and finds the end record there.
  end[10] = 1;
  error.clear();
  BrimUsdPackage b;
  EXPECT_FALSE(BrimUsdPackage_open(&b, "x.zip", end.data(), end.size(), &error));
  EXPECT_EQ(error, "x.zip: bad central directory entry\n");
  BrimUsdPackage_close(&b);
}

TEST(UsdPackage, DirectoriesAreLeftOutAndNamesFoundNormalised) {
  OpenPackage p("stored.zip");
  ASSERT_TRUE(p.ok) << p.error;
  EXPECT_EQ(p.names(), (std::vector<std::string>{"root.usda", "textures/a.png"}));
  const BrimUsdPackageEntry* png = p.find("textures/a.png");
  ASSERT_NE(png, nullptr);
  // Compares pointers, so each spelling must lead to the very same entry. Backslashes count as
  // '/', and leading "./" parts are dropped however often they repeat.
  EXPECT_EQ(p.find(".\\textures\\a.png"), png);
  EXPECT_EQ(p.find("./textures/a.png"), png);
  EXPECT_EQ(p.find("././textures/a.png"), png);
  EXPECT_EQ(p.read("textures/a.png"), "PNGDATA");
  EXPECT_EQ(p.read("root.usda"), usda_text());
  // Two bytes are not stripped down to an empty name.
  EXPECT_EQ(p.find("./"), nullptr);
  EXPECT_EQ(p.find("textures"), nullptr);
}

TEST(UsdPackage, StoredMembersAreServedFromTheMapping) {
  OpenPackage p("stored.zip");
  ASSERT_TRUE(p.ok);
  const uint8_t* data = nullptr;
  uint64_t size = 0;
  ASSERT_TRUE(BrimUsdPackage_read_entry(&p.package, p.find("root.usda"), &data, &size));
  // The pointer lies inside the package's own bytes, so a stored member is served without a copy
  // and is valid only while the package is open.
  EXPECT_GE(data, p.package.data);
  EXPECT_LE(data + size, p.package.data + p.package.size);
}

TEST(UsdPackage, DeflatedMemberIsInflatedOnceAndKept) {
  OpenPackage p("deflated.zip");
  ASSERT_TRUE(p.ok) << p.error;
  const BrimUsdPackageEntry* e = p.find("a.txt");
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->method, kBrimUsdZipDeflated);
  EXPECT_LT(e->compressed_size, e->uncompressed_size);
  const uint8_t* first = nullptr;
  const uint8_t* second = nullptr;
  uint64_t n1 = 0, n2 = 0;
  ASSERT_TRUE(BrimUsdPackage_read_entry(&p.package, e, &first, &n1));
  ASSERT_TRUE(BrimUsdPackage_read_entry(&p.package, e, &second, &n2));
  // Equal pointers show that the second read reused the buffer of the first, and that the first
  // pointer was still good after it.
  EXPECT_EQ(first, second);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(first), n1), usda_text());
  bool ok = false;
  // The text alone would not do here, since a failed read gives "" too; the flag shows that a
  // member of no bytes is read with success.
  EXPECT_EQ(p.read("empty.txt", &ok), "");
  EXPECT_TRUE(ok);
}

TEST(UsdPackage, Zip64SizesAndOffsetsComeFromTheExtraBlock) {
  OpenPackage p("zip64.zip");
  ASSERT_TRUE(p.ok) << p.error;
  EXPECT_EQ(p.names(), (std::vector<std::string>{"first.txt", "a.txt"}));
  EXPECT_EQ(p.read("first.txt"), "first member");
  EXPECT_EQ(p.read("a.txt"), usda_text());
}

TEST(UsdPackage, UnreadableMembersFailToRead) {
  struct Case {
    const char* file;
    const char* member;
  };
  const Case cases[] = {
      {"method12.zip", "a.txt"},          // listed, but bzip2 is not read
      {"stored_past_end.zip", "a.txt"},   // claims more than the package holds
      {"claims_2_40.zip", "a.txt"},       // beyond what DEFLATE can make of its bytes
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    OpenPackage p(c.file);
    ASSERT_TRUE(p.ok) << p.error;
    // The member is listed although it cannot be read: opening does not try the members, so the
    // failure has to come from the read.
    ASSERT_NE(p.find(c.member), nullptr);
    // Starts as true, so the test passes only if the read really reports a failure.
    bool ok = true;
    p.read(c.member, &ok);
    EXPECT_FALSE(ok);
  }
}

#if defined(__linux__) && !defined(__SANITIZE_ADDRESS__)
// Under a 2 GiB address-space limit a 2^40-byte claim must fail by refusal,
// not by an allocation the limit happens to stop: the child exits 0 only
// when the read fails and a 1 MiB allocation still succeeds afterwards.
TEST(UsdPackage, HugeDeflatedClaimFailsWithoutAllocatingUnderAnAddressLimit) {
  // The limit is set in a child process, because it would otherwise bind the rest of the test run.
  // The child leaves through _exit, which skips the exit handlers and buffered output it
  // inherited.
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    rlimit limit{};
    limit.rlim_cur = limit.rlim_max = rlim_t(2) << 30;
    // Each step has its own exit code, so the status names what went wrong: 3 the limit, 4 the
    // open, 5 the lookup or the claimed size, 6 a read that succeeded, 7 a buffer left behind.
    if (setrlimit(RLIMIT_AS, &limit) != 0) _exit(3);
    BrimUsdPackage p;
    if (!BrimUsdPackage_open(&p, fixture("claims_2_40.zip").c_str(), nullptr, 0, nullptr)) _exit(4);
    const BrimUsdPackageEntry* e = BrimUsdPackage_find_entry(&p, "a.txt", 5);
    if (!e || e->uncompressed_size != (uint64_t(1) << 40)) _exit(5);
    const uint8_t* data = nullptr;
    uint64_t size = 0;
    if (BrimUsdPackage_read_entry(&p, e, &data, &size)) _exit(6);
    if (p.inflated[0] != nullptr) _exit(7);
    BrimUsdPackage_close(&p);
    _exit(0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  // A child killed by a signal has no exit code to read, so that case is ruled out first.
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}
#endif

TEST(UsdPackage, NonAsciiPathMapsTheSameFileAndFoldersDoNotExist) {
  EXPECT_TRUE(BrimUsdFile_exists(fixture("stored.zip").c_str()));
  EXPECT_FALSE(BrimUsdFile_exists(BRIM_USD_FIXTURES));
  EXPECT_FALSE(BrimUsdFile_exists(""));
  BrimFileMap a{}, b{};
  ASSERT_TRUE(BrimUsdFile_map(fixture("stored.zip").c_str(), &a));
  // The literal is split because a hex escape takes in all hex digits that follow: without the
  // break, the c of "ck" would become part of \xA4.
  const std::string copy = ::brim::test::Temp_path("p\xC3\xA4" "ck\xE2\x82\xAC.zip");
  ASSERT_EQ(BrimFileIO_write_file(copy.c_str(), a.data, size_t(a.size)), 1);
  ASSERT_TRUE(BrimUsdFile_exists(copy.c_str()));
  ASSERT_TRUE(BrimUsdFile_map(copy.c_str(), &b));
  ASSERT_EQ(a.size, b.size);
  EXPECT_EQ(std::memcmp(a.data, b.data, size_t(a.size)), 0);
  // Both mappings are released before the file is removed, since Windows does not delete a file
  // that is still mapped.
  BrimFileIO_unmap(&a);
  BrimFileIO_unmap(&b);
  BrimPath_remove_file(copy.c_str());
}

}  // namespace
}  // namespace brim
