// The product's uninstall entries: reading, the product detector, and the
// cleaning of dangling entries. These run against the real registry in the
// Windows build too, so they only look at entries they made themselves.
#include <gtest/gtest.h>

#include <algorithm>

#include "fake_machine.h"
#include "platform/winpath/winpath.h"
#include "software_detect.h"

using namespace software_detect;
using platform::RegRoot;
using sd_test::FakeMachine;
using sd_test::kUninstall;

namespace {

// Entries made by these tests carry this prefix, so a real registry's own
// entries are never looked at or touched.
const std::string kPrefix = "BrimSdTest_";

std::string entry(const std::string& name) { return kUninstall + "\\" + kPrefix + name; }

void add_entry(FakeMachine& m, const std::string& name, const std::optional<std::string>& display,
               const std::optional<std::string>& location, const std::string& version = "1.2.3") {
  m.make_key(RegRoot::current_user, entry(name));
  if (display) m.set_string(RegRoot::current_user, entry(name), "DisplayName", *display);
  if (location) m.set_string(RegRoot::current_user, entry(name), "InstallLocation", *location);
  m.set_string(RegRoot::current_user, entry(name), "DisplayVersion", version);
}

// An installation folder, with its uninstaller unless told otherwise.
std::string install(FakeMachine& m, const std::string& name, bool uninstaller = true) {
  const std::string folder = m.place(name);
  m.make_folder(folder);
  if (uninstaller) m.make_file(folder + "\\uninstall.exe");
  return folder;
}

std::vector<SoftwareInfo> ours(std::vector<SoftwareInfo> all, const std::string& marker) {
  std::erase_if(all, [&](const SoftwareInfo& r) { return r.display_name.find(marker) == std::string::npos; });
  return all;
}

bool has_entry(const FakeMachine& m, const std::string& name) { return m.key_exists(RegRoot::current_user, entry(name)); }

}  // namespace

TEST(UninstallEntries, SkipMissingDropsOnlyEntriesWhoseLocationIsGone) {
  FakeMachine m;
  const std::string here = install(m, "here");
  add_entry(m, "a", "T1 here", here, "2.0");
  add_entry(m, "b", "T1 gone", m.place("gone"));
  add_entry(m, "c", "T1 nowhere", std::nullopt);
  const auto kept = ours(read_uninstall_entries(RegRoot::current_user, true, nullptr), "T1 ");
  ASSERT_EQ(kept.size(), 2u);
  EXPECT_EQ(kept[0], (SoftwareInfo{"T1 here", "2.0", here, "", "", ""}));
  EXPECT_EQ(kept[1].display_name, "T1 nowhere");
  EXPECT_EQ(kept[1].root_path, "");
  EXPECT_EQ(ours(read_uninstall_entries(RegRoot::current_user, false, nullptr), "T1 ").size(), 3u);
}

TEST(BrimDetector, TakesTheFirstExactNameWhoseFolderExists) {
  FakeMachine m;
  const std::string first = install(m, "first");
  const std::string second = install(m, "second");
  add_entry(m, "0lower", "brim", first);
  add_entry(m, "1blank", "Brim ", first);
  add_entry(m, "2gone", "Brim", m.place("deleted"));
  add_entry(m, "3first", "Brim", first, "1.0.0");
  add_entry(m, "4second", "Brim", second, "2.0.0");
  BrimDetector brim;
  ASSERT_TRUE(brim.detect());
  EXPECT_EQ(brim.info(), (SoftwareInfo{"Brim", "1.0.0", first, "", "", ""}));
  EXPECT_TRUE(brim.scan_errors().empty());
}

TEST(BrimDetector, NonAsciiLocationIsFoundAsIs) {
  FakeMachine m;
  const std::string folder = install(m, "Us\xc3\xa9r \xc3\x85sa");
  add_entry(m, "accent", "Brim", folder);
  BrimDetector brim;
  ASSERT_TRUE(brim.detect());
  EXPECT_EQ(brim.info().root_path, folder);
}

TEST(BrimDetector, NothingFoundLeavesTheRecordAlone) {
  FakeMachine m;
  add_entry(m, "gone", "Brim", m.place("gone"));
  BrimDetector brim;
  EXPECT_FALSE(brim.detect());
  EXPECT_EQ(brim.info(), SoftwareInfo{});
}

TEST(Cleaning, DeletesExactlyTheDanglingProductEntries) {
  FakeMachine m;
  struct Case {
    const char* name;
    std::optional<std::string> display;
    std::optional<std::string> location;
    bool deleted;
  };
  const std::string complete = install(m, "complete");
  const std::string no_uninstaller = install(m, "bare", false);
  const std::string accented = install(m, "\xc3\x89l\xc3\xa8ve");
  const Case cases[] = {
      {"complete", "Brim", complete, false},
      {"bare", "Brim", no_uninstaller, true},
      {"missing", "Brim", m.place("missing"), true},
      {"empty", "Brim", std::string(), true},
      {"nolocation", "Brim", std::nullopt, false},
      {"lower", "brim", m.place("missing"), false},
      {"longer", "Brim 2", m.place("missing"), false},
      {"other", "Other", m.place("missing"), false},
      {"noname", std::nullopt, m.place("missing"), false},
      {"accented", "Brim", accented, false},
  };
  for (const Case& c : cases) add_entry(m, c.name, c.display, c.location);
  // A dangling entry with a subkey of its own cannot be deleted.
  add_entry(m, "withchild", "Brim", m.place("missing"));
  m.make_key(RegRoot::current_user, entry("withchild") + "\\Child");

  const DanglingScan scan = find_dangling_uninstall_entries(RegRoot::current_user);
  EXPECT_TRUE(scan.errors.empty());
  const CleanResult first = clean_dangling_uninstall_entries();
  EXPECT_TRUE(first.errors.empty());
  int expected = 0;
  for (const Case& c : cases) {
    EXPECT_EQ(has_entry(m, c.name), !c.deleted) << c.name;
    expected += c.deleted;
  }
  EXPECT_TRUE(has_entry(m, "withchild"));
  EXPECT_EQ(first.deleted, static_cast<uint32_t>(expected));
  // Nothing is left to delete.
  EXPECT_EQ(clean_dangling_uninstall_entries().deleted, 0u);
}

#if !defined(_WIN32)

TEST(Cleaning, UnreachableLocationsAreUnknownAndStay) {
  FakeMachine m;
  m.drive_not_ready('E');
  add_entry(m, "network", "Brim", "\\\\server\\share\\Brim");
  add_entry(m, "removable", "Brim", "E:\\Brim");
  add_entry(m, "missing", "Brim", m.place("missing"));
  EXPECT_EQ(is_dangling_install("E:\\Brim"), Dangling::unknown);
  EXPECT_EQ(is_dangling_install("\\\\server\\share\\Brim"), Dangling::unknown);
  const CleanResult r = clean_dangling_uninstall_entries();
  EXPECT_EQ(r.deleted, 1u);
  EXPECT_TRUE(has_entry(m, "network"));
  EXPECT_TRUE(has_entry(m, "removable"));
  EXPECT_FALSE(has_entry(m, "missing"));
}

TEST(Cleaning, AScanThatFailsPartWayDeletesNothing) {
  FakeMachine m;
  m.make_folder(m.place("locked\\Brim"));
  m.deny_below(m.place("locked"));
  add_entry(m, "0missing", "Brim", m.place("missing"));      // judged dangling first
  add_entry(m, "1locked", "Brim", m.place("locked\\Brim"));  // its query fails
  add_entry(m, "2missing", "Brim", m.place("missing2"));
  const DanglingScan scan = find_dangling_uninstall_entries(RegRoot::current_user);
  EXPECT_EQ(scan.paths.size(), 1u);
  ASSERT_EQ(scan.errors.size(), 1u);
  EXPECT_EQ(scan.errors[0].rfind("exists: ", 0), 0u) << scan.errors[0];
  EXPECT_NE(scan.errors[0].find("locked"), std::string::npos) << scan.errors[0];
  const CleanResult r = clean_dangling_uninstall_entries();
  EXPECT_EQ(r.deleted, 0u);
  EXPECT_EQ(r.errors, scan.errors);
  for (const char* name : {"0missing", "1locked", "2missing"}) EXPECT_TRUE(has_entry(m, name)) << name;
}

TEST(Cleaning, ListingFailureIsAScanError) {
  FakeMachine m;
  add_entry(m, "missing", "Brim", m.place("missing"));
  m.key_marker(RegRoot::current_user, kUninstall, ".enum-fails");
  const CleanResult r = clean_dangling_uninstall_entries();
  EXPECT_EQ(r.deleted, 0u);
  EXPECT_EQ(r.errors, std::vector<std::string>{"Cannot enumerate subkeys: RegEnumKeyExW failed."});
  EXPECT_TRUE(has_entry(m, "missing"));
}

TEST(UninstallEntries, ScanErrorsAreReportedWithWhatWasGathered) {
  FakeMachine m;
  const std::string here = install(m, "here");
  m.make_folder(m.place("locked\\x"));
  m.deny_below(m.place("locked"));
  add_entry(m, "0here", "Brim", here);
  add_entry(m, "1locked", "T2", m.place("locked\\x"));
  add_entry(m, "2later", "T2 later", here);
  std::vector<std::string> errors;
  const auto entries = read_uninstall_entries(RegRoot::current_user, true, &errors);
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].display_name, "Brim");
  ASSERT_EQ(errors.size(), 1u);
  BrimDetector brim;
  EXPECT_TRUE(brim.detect());
  EXPECT_EQ(brim.scan_errors(), errors);
}

TEST(UninstallEntries, MissingOrUnopenableKeysAreSilent) {
  FakeMachine m;
  std::vector<std::string> errors;
  EXPECT_TRUE(read_uninstall_entries(RegRoot::current_user, true, &errors).empty());
  const std::string here = install(m, "here");
  add_entry(m, "locked", "Brim", here);
  m.key_marker(RegRoot::current_user, entry("locked"), "cannot-open");
  EXPECT_TRUE(read_uninstall_entries(RegRoot::current_user, true, &errors).empty());
  EXPECT_TRUE(errors.empty());
  EXPECT_TRUE(find_dangling_uninstall_entries(RegRoot::current_user).paths.empty());
}

#endif
