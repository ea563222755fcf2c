// The engine and interpreter detectors over a made-up machine (drive map and
// registry stand-ins).
#include <gtest/gtest.h>

#include "fake_machine.h"
#include "software_detect.h"

#if !defined(_WIN32)

using namespace software_detect;
using platform::RegRoot;
using sd_test::FakeMachine;

namespace {

// Builds the text of a version file from three numbers: 5, 3, 2 gives major 5, minor 3, patch 2,
// with the changelist fixed at 0. The output is well-formed JSON, so tests of malformed content
// write their text by hand.
std::string build_version(int major, int minor, int patch) {
  return "{\"MajorVersion\": " + std::to_string(major) + ", \"MinorVersion\": " + std::to_string(minor) +
         ", \"PatchVersion\": " + std::to_string(patch) + ", \"Changelist\": 0}";
}

// An engine folder with its version file and, unless told otherwise, its
// editor program.
void engine_at(FakeMachine& m, const std::string& root, const std::string& version, bool editor = true) {
  // The version file is written even when the editor is left out, so a test can tell a folder
  // rejected for its version from one rejected for lacking its program.
  m.make_file(root + "/Engine/Build/Build.version", version);
  // The file has no content; for these tests the program only has to exist at this path.
  if (editor) m.make_file(root + "/Engine/Binaries/Win64/UnrealEditor.exe");
}

// The drive root must end in a separator, because the rest of the path is appended directly: "C:/"
// becomes "C:/ProgramData/...". Calling this again for the same drive replaces the earlier list.
void launcher_list(FakeMachine& m, const std::string& drive_root, const std::string& json) {
  m.make_file(drive_root + "ProgramData/Epic/UnrealEngineLauncher/LauncherInstalled.dat", json);
}

// The values go into the JSON unescaped. Callers therefore write locations with forward slashes,
// since a backslash would start a JSON escape sequence.
std::string listing(const std::string& location, const std::string& app) {
  return "{\"InstallLocation\": \"" + location + "\", \"AppName\": \"" + app + "\"}";
}

}  // namespace

// Reading a version never reports an error here: a field that is missing or unusable becomes 0 and
// the other fields keep their values, while a document that cannot be parsed or is not an object
// gives 0.0.0.
TEST(BuildVersion, ReadsWhatItCan) {
  FakeMachine m;
  struct Case {
    const char* content;
    SemanticVersion want;
  };
  // Numbers are reduced to 16 bits: 65537 becomes 1 and -1 becomes 65535. A fraction is cut off,
  // so 2.9 becomes 2, and true counts as 1, but the string "3" is not converted and gives 0.
  const Case cases[] = {
      {"{\"MajorVersion\": 5, \"MinorVersion\": 3, \"PatchVersion\": 2}", {5, 3, 2}},
      {"{\"MajorVersion\": 5, \"MinorVersion\": 3}", {5, 3, 0}},
      {"{\"MajorVersion\": 5, \"MinorVersion\": \"3\", \"PatchVersion\": 2}", {5, 0, 0}},
      {"{\"MajorVersion\": true, \"MinorVersion\": 2.9, \"PatchVersion\": 65537}", {1, 2, 1}},
      {"{\"MajorVersion\": -1}", {65535, 0, 0}},
      {"[5, 3, 2]", {0, 0, 0}},
      {"not json", {0, 0, 0}},
      {"{\"MajorVersion\": 5 /* c */}", {0, 0, 0}},  // comments are not JSON
  };
  int i = 0;
  for (const Case& c : cases) {
    // Each case gets its own folder (C:\v0, C:\v1, ...), so no result can come from the file of an
    // earlier case.
    const std::string root = "C:\\v" + std::to_string(i++);
    m.make_file(root + "\\Engine\\Build\\Build.version", c.content);
    EXPECT_EQ(read_build_version(root), c.want) << c.content;
  }
  // A missing file gives the same 0.0.0 as an unreadable one, so callers cannot tell the two
  // apart.
  EXPECT_EQ(read_build_version("C:\\none"), (SemanticVersion{0, 0, 0}));
}

// Both detectors look at the same UE_5.3 folder, whose name carries no patch number. Only the
// patch in the version file, 2 against 1, can separate the hit from the miss.
TEST(UnrealEngine, DefaultFolderMatchesOnlyItsRelease) {
  FakeMachine m;
  engine_at(m, "C:/Program Files/Epic Games/UE_5.3", build_version(5, 3, 2));
  UnrealEngineDetector<5, 3, 2> hit("UnrealEditor.exe");
  UnrealEngineDetector<5, 3, 1> miss("UnrealEditor.exe");
  EXPECT_FALSE(miss.detect());
  ASSERT_TRUE(hit.detect());
  // A hit through the default folder keeps forward slashes and leaves the interpreter empty. A hit
  // through the launcher list differs in both respects.
  EXPECT_EQ(hit.info(), (SoftwareInfo{"Unreal Engine 5.3", "5.3", "C:/Program Files/Epic Games/UE_5.3",
                                      "C:/Program Files/Epic Games/UE_5.3/Engine/Binaries/Win64/UnrealEditor.exe",
                                      "UE_5.3", ""}));
}

TEST(UnrealEngine, LauncherListFromProgramDataOnly) {
  FakeMachine m;
  m.make_folder("D:\\");
  engine_at(m, "D:/Engines/UE_5.3", build_version(5, 3, 2));
  engine_at(m, "D:/Other/UE_5.4", build_version(5, 4, 0));
  // A list on another drive is never read.
  launcher_list(m, "D:/", "{\"InstallationList\": [" + listing("D:/Other/UE_5.4", "UE_5.4") + "]}");
  // The 5.4 engine is complete on D:, but it is outside the default folder and C: has no list yet,
  // so nothing leads the detector to it.
  UnrealEngineDetector<5, 4, 0> elsewhere("UnrealEditor.exe");
  EXPECT_FALSE(elsewhere.detect());

  launcher_list(m, "C:/", "{\"InstallationList\": [" + listing("D:/Engines/UE_5.3/", "UE_5.3") + ", " +
                              listing("D:/Engines/UE_5.3", "UE_5.3.2") + ", " +
                              listing("D:/Engines/UE_5.3", "UE_5.3") + "]}");
  UnrealEngineDetector<5, 3, 2> d("UnrealEditor.exe");
  ASSERT_TRUE(d.detect());
  // The list wrote forward slashes, yet the record has backslashes and no trailing separator. The
  // interpreter path is reported although this test creates no python.exe, so it is derived from
  // the root rather than looked up.
  EXPECT_EQ(d.info(), (SoftwareInfo{"Unreal Engine 5.3", "5.3", "D:\\Engines\\UE_5.3",
                                    "D:\\Engines\\UE_5.3\\Engine\\Binaries\\Win64\\UnrealEditor.exe", "UE_5.3",
                                    "D:\\Engines\\UE_5.3\\Engine\\Binaries\\ThirdParty\\Python3\\Win64\\python.exe"}));
}

// Both engines satisfy the detector, one in the default folder on the last drive letter and one
// listed on C:. The order of the search decides, not the order of the drives.
TEST(UnrealEngine, DefaultFolderOnAnyDriveComesFirst) {
  FakeMachine m;
  engine_at(m, "Z:/Program Files/Epic Games/UE_5.3", build_version(5, 3, 0));
  engine_at(m, "C:/Elsewhere/UE_5.3", build_version(5, 3, 0));
  launcher_list(m, "C:/", "{\"InstallationList\": [" + listing("C:/Elsewhere/UE_5.3", "UE_5.3") + "]}");
  UnrealEngineDetector<5, 3, 0> d("UnrealEditor.exe");
  ASSERT_TRUE(d.detect());
  EXPECT_EQ(d.info().root_path, "Z:/Program Files/Epic Games/UE_5.3");
  // The empty interpreter confirms which route was taken, since a hit through the list would fill
  // it in.
  EXPECT_EQ(d.info().python_interpreter, "");
}

TEST(UnrealEngine, DefaultFolderWithoutEditorFallsBackToTheList) {
  FakeMachine m;
  engine_at(m, "C:/Program Files/Epic Games/UE_5.3", build_version(5, 3, 0), false);
  m.drive_not_ready('D');  // a drive without a medium is passed over quietly
  // The extra parentheses keep the commas of the template arguments from being read by the
  // preprocessor as separate macro arguments.
  EXPECT_FALSE((UnrealEngineDetector<5, 3, 0>("UnrealEditor.exe").detect()));
  // This engine has no editor program either, yet it is accepted below: the default folder
  // requires the editor file, an entry in the list does not.
  engine_at(m, "C:/Elsewhere/UE_5.3", build_version(5, 3, 0), false);
  // The installations may also be the members of an object instead of the elements of an array;
  // the member name "b" plays no part in the match.
  launcher_list(m, "C:/", "{\"InstallationList\": {\"b\": " + listing("C:/Elsewhere/UE_5.3", "UE_5.3") + "}}");
  UnrealEngineDetector<5, 3, 0> d("UnrealEditor.exe");
  ASSERT_TRUE(d.detect());
  EXPECT_EQ(d.info().root_path, "C:\\Elsewhere\\UE_5.3");
}

// The positions 4 and 5 depend on the order in which make_detectors builds its list, so inserting
// an entry before them means changing these indexes. The version name is the override text, where
// a plain detector for 5.3 reports just "5.3".
TEST(UnrealEngine, PreviewEntryUsesItsOverrides) {
  FakeMachine m;
  engine_at(m, "C:/Program Files/Epic Games/UE_5.0", build_version(5, 0, 0));
  const DetectorList list = make_detectors();
  ASSERT_FALSE(list[4]->detect());  // early access wants UE_5.0EA
  ASSERT_TRUE(list[5]->detect());
  EXPECT_EQ(list[5]->info().version_name, "5.0 Preview 1");
  EXPECT_EQ(list[5]->info().display_name, "Unreal Engine 5.0 Preview 1");
}

TEST(UnrealEngine, BrokenListsMatchNothing) {
  FakeMachine m;
  // The folder lies outside the default location, so only a usable list can lead to it.
  engine_at(m, "C:/E/UE_5.3", build_version(5, 3, 0));
  // Each element is spelled as std::string because a braced list in a range-for needs a single
  // element type. In the array case, 1 is no object, 3 is no path, and the last entry has the
  // right location but no AppName.
  for (const std::string& list : {std::string("not json"), std::string("[1]"), std::string("{}"),
                                  std::string("{\"InstallationList\": [1, {\"InstallLocation\": 3}, "
                                              "{\"InstallLocation\": \"C:/E/UE_5.3\"}]}"),
                                  std::string("{\"InstallationList\": " + listing("C:/E/UE5.3", "UE_5.3") + "}"),
                                  // an object is a map of installations: these members are plain strings
                                  std::string("{\"InstallationList\": " + listing("C:/E/UE_5.3", "UE_5.3") + "}")}) {
    launcher_list(m, "C:/", list);
    EXPECT_FALSE((UnrealEngineDetector<5, 3, 0>("UnrealEditor.exe").detect())) << list;
  }
  // A correct list now finds the same engine, which shows that the failures above came from the
  // lists and not from the folder.
  launcher_list(m, "C:/", "{\"InstallationList\": [" + listing("C:/E/UE_5.3", "UE_5.3") + "]}");
  EXPECT_TRUE((UnrealEngineDetector<5, 3, 0>("UnrealEditor.exe").detect()));
}

// ------------------------------------------------------------ interpreters

namespace {

const std::string kCore = "SOFTWARE\\Python\\PythonCore";

// Passing nullopt leaves that value out altogether, which differs from an empty string. Without an
// executable the InstallPath subkey is not created either.
void registration(FakeMachine& m, const std::string& name, const std::optional<std::string>& version,
                  const std::optional<std::string>& exe, const std::optional<std::string>& display = "Python") {
  const std::string key = kCore + "\\" + name;
  m.make_key(RegRoot::local_machine, key);
  if (display) m.set_string(RegRoot::local_machine, key, "DisplayName", *display);
  if (version) m.set_string(RegRoot::local_machine, key, "Version", *version);
  if (exe) m.set_string(RegRoot::local_machine, key + "\\InstallPath", "ExecutablePath", *exe);
}

}  // namespace

TEST(PythonDetector, FindsItsOwnReleaseOnly) {
  FakeMachine m;
  m.make_file("C:\\Program Files\\Python311\\python.exe");
  registration(m, "3.11", "3.11.4", "C:\\Program Files\\Python311\\python.exe", "Python 3.11 (64-bit)");
  PythonDetector<3, 11, 4> hit;
  ASSERT_TRUE(hit.detect());
  // The registry holds backslashes and the record forward slashes. The root is the folder of the
  // executable, and the executable doubles as the interpreter.
  EXPECT_EQ(hit.info(), (SoftwareInfo{"Python 3.11 (64-bit)", "3.11.4", "C:/Program Files/Python311",
                                      "C:/Program Files/Python311/python.exe", "Python311",
                                      "C:/Program Files/Python311/python.exe"}));
  EXPECT_FALSE((PythonDetector<3, 11, 5>().detect()));
  // Per-user registrations are not machine-wide ones.
  FakeMachine user;
  user.make_file("C:\\P\\python.exe");
  user.set_string(RegRoot::current_user, kCore + "\\3.11", "Version", "3.11.4");
  user.set_string(RegRoot::current_user, kCore + "\\3.11\\InstallPath", "ExecutablePath", "C:\\P\\python.exe");
  EXPECT_FALSE((PythonDetector<3, 11, 4>().detect()));
}

// The letter suffixes fix the order in which the registrations are visited. Entries a to e each
// fail for one reason and must be skipped without ending the search; f and g are both usable, and
// the earlier one wins.
TEST(PythonDetector, PassesOverRegistrationsItCannotUse) {
  FakeMachine m;
  m.make_file("C:\\Py\\python.exe");
  registration(m, "3.9-a", "3.9.7", "C:\\Py\\missing.exe");      // executable gone
  registration(m, "3.9-b", "3.9.7", std::nullopt);                 // no ExecutablePath
  // The helper created no InstallPath key for this entry, so it is added here to cover a key that
  // exists but lacks the value.
  m.make_key(RegRoot::local_machine, kCore + "\\3.9-b\\InstallPath");
  registration(m, "3.9-c", std::nullopt, "C:\\Py\\python.exe");    // no Version
  registration(m, "3.9-d", "3.9", "C:\\Py\\python.exe");           // not a release text
  registration(m, "3.9-e", "3.9.7-rc.1", "C:\\Py\\python.exe");    // a pre-release
  registration(m, "3.9-f", "3.9.7", "C:\\Py\\python.exe", std::nullopt);
  registration(m, "3.9-g", "3.9.7", "C:\\Py\\python.exe", "second");
  PythonDetector<3, 9, 7> d;
  ASSERT_TRUE(d.detect());
  EXPECT_EQ(d.info().display_name, "");  // 3.9-f, the first usable one
  EXPECT_EQ(d.info().folder_name, "Py");
}

TEST(PythonDetector, UnopenableRegistrationEndsTheSearch) {
  FakeMachine m;
  m.make_file("C:\\Py\\python.exe");
  registration(m, "3.8-a", "3.8.10", "C:\\Py\\python.exe");
  registration(m, "3.8-b", "3.8.10", "C:\\Py\\python.exe");
  // Entry a is visited before b, so the failure to open it hides b, although b is complete. An
  // unopenable key stops the loop, unlike an unusable one.
  m.key_marker(RegRoot::local_machine, kCore + "\\3.8-a", "cannot-open");
  EXPECT_FALSE((PythonDetector<3, 8, 10>().detect()));
}

TEST(PythonDetector, ListingFailureIsReported) {
  FakeMachine m;
  registration(m, "3.8", "3.8.10", "C:\\Py\\python.exe");
  // The marker sits on the parent key, so the listing fails before any registration is examined;
  // that is why no python.exe is needed here.
  m.key_marker(RegRoot::local_machine, kCore, ".enum-fails");
  PythonDetector<3, 8, 10> d;
  EXPECT_FALSE(d.detect());
  // The failure does not leave detect() as an exception: it returns false and keeps the message
  // for the caller to collect.
  EXPECT_EQ(d.scan_errors(), std::vector<std::string>{"Cannot enumerate subkeys: RegEnumKeyExW failed."});
}

#endif
