// Finding and running Blender, and the small helpers the .blend reader
// shares: environment switches, parent folders, the cache-folder hash
// (against a Python reckoning of the same recurrence), UTF-16, installation
// scores over a made-up folder tree, and real child processes.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#if !defined(_WIN32)
#include <signal.h>
#include <unistd.h>
#endif

#include "io/blend/blender.h"
#include "runtime/os/os.h"
#include "support/scratch_cleanup.h"

using namespace brim;
namespace fs = std::filesystem;

namespace {

void Set_env(const char* name, const char* value) {
#if defined(_WIN32)
  _putenv_s(name, value ? value : "");
#else
  if (value)
    setenv(name, value, 1);
  else
    unsetenv(name);
#endif
}

fs::path Scratch() {
  static const fs::path folder = [] {
    const std::string prefix = "blend_asset_" + std::to_string(Os_process_id()) + "_";
    brim::test::RemoveScratchAtExit(fs::temp_directory_path(), prefix);
    const fs::path p = fs::temp_directory_path() / (prefix + "blender");
    fs::create_directories(p);
    return p;
  }();
  return folder;
}

void Touch(const fs::path& p) {
  fs::create_directories(p.parent_path());
  std::ofstream(p) << "x";
}

TEST(BlendBlender, EnvironmentFlagAndString) {
  struct Case {
    const char* value;  // null: unset
    bool flag;
  };
#if defined(_WIN32)
  // An empty value unsets a variable on Windows.
  const Case cases[] = {{"1", true}, {"yes", true}, {"true", true}, {"0", false}, {"0x", false}, {nullptr, false}};
#else
  const Case cases[] = {{"1", true},   {"yes", true}, {"true", true}, {"", false},
                        {"0", false}, {"0x", false}, {nullptr, false}};
#endif
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value ? c.value : "(unset)");
    Set_env("BRIM_TEST_BLEND_FLAG", c.value);
    EXPECT_EQ(ObjectsIO_env_flag("BRIM_TEST_BLEND_FLAG"), c.flag);
    EXPECT_EQ(ObjectsIO_env_string("BRIM_TEST_BLEND_FLAG"), c.value ? c.value : "");
  }
  Set_env("BRIM_TEST_BLEND_FLAG", nullptr);
  EXPECT_FALSE(ObjectsIO_env_flag(nullptr));
}

TEST(BlendBlender, HashParentFolderAndUtf16Tables) {
  // Reckoned in Python from the same recurrence.
  const std::pair<std::string, uint64_t> hashes[] = {
      {"", 0x14650FB0739D0383ull},
      {"a", 0x44bd8ad473cd9906ull},
      {"scene.blend", 0x15c23d06928bee80ull},
      {"/proj/sc\xc3\xa8ne.blend", 0x509c029b896ebbadull},
  };
  for (const auto& [text, want] : hashes) EXPECT_EQ(ObjectsIO_string_hash64(text), want) << text;
  const std::pair<std::string, std::string> parents[] = {
      {"scene.blend", "."},          {"/proj/scene.blend", "/proj"}, {"C:\\a/b\\scene.blend", "C:\\a/b"},
      {"C:\\a\\b/scene.blend", "C:\\a\\b"}, {"/scene.blend", ""},        {"", "."},
  };
  for (const auto& [path, want] : parents) EXPECT_EQ(ObjectsIO_parent_dir(path), want) << path;
  EXPECT_EQ(ObjectsIO_utf8_to_wide(""), u"");
  EXPECT_EQ(ObjectsIO_utf8_to_wide("sc\xc3\xa8ne"), u"sc\u00e8ne");
  EXPECT_EQ(ObjectsIO_utf8_to_wide("\xe2\x82\xac\xf0\x9f\x98\x80"), u"\u20ac\U0001F600");
  EXPECT_EQ(ObjectsIO_utf8_to_wide("a\xff" "b\xc3"), u"a\uFFFDb\uFFFD");
  EXPECT_EQ(ObjectsIO_utf8_to_wide("\xc0\xaf"), u"\uFFFD\uFFFD");  // overlong '/'
}

TEST(BlendBlender, VersionScores) {
  const std::pair<std::string, int64_t> cases[] = {
      {"Blender 3.6", 306}, {"Blender 4.2", 402}, {"Blender 4.10", 410}, {"Blender 3.100", 400},
      {"Blender 4.0", 400}, {"Blender 4", 400},   {"Blender", 0},        {"BlenderLTS", 0},
      {"Blender x.2", 0},   {"blender 4.2", 0},
  };
  for (const auto& [name, want] : cases) EXPECT_EQ(ObjectsIO_blender_version_score(name, "Blender "), want) << name;
  EXPECT_EQ(ObjectsIO_blender_version_score("blender-4.2.1-linux-x64", "blender-"), 402);
}

TEST(BlendBlender, SearchOverMadeUpInstallations) {
  const fs::path root = Scratch() / "search";
  const fs::path a = root / "a", b = root / "b";
  for (const char* name : {"Blender 3.6", "Blender 4.2", "Blender 4.10", "BlenderLTS"}) Touch(a / name / "blender.exe");
  fs::create_directories(a / "Blender 9.9");  // no executable inside
  Touch(a / "Blender 8.0");                   // a file, not a folder
  Touch(b / "Blender 4.10" / "blender.exe");
  // Candidates are the root, then "/" + entry + "/" + executable, on every system.
  ObjectsIOBlenderSearch s;
  s.roots = {a.string(), b.string()};
  s.entry_prefix = "Blender";
  s.score_prefix = "Blender ";
  s.executable = "blender.exe";
  ObjectsIO_set_blender_search(&s);
  Set_env("BRIM_BLENDER_EXE", nullptr);
  EXPECT_EQ(ObjectsIO_find_blender(nullptr), a.string() + "/Blender 4.10/blender.exe");
  // Only an unversioned folder: it is taken.
  s.roots = {(root / "c").string()};
  Touch(root / "c" / "BlenderLTS" / "blender.exe");
  ObjectsIO_set_blender_search(&s);
  EXPECT_EQ(ObjectsIO_find_blender(nullptr), (root / "c").string() + "/BlenderLTS/blender.exe");
  // Equal scores: the first found stays.
  s.roots = {(root / "d").string()};
  Touch(root / "d" / "Blender 3.100" / "blender.exe");
  Touch(root / "d" / "Blender 4.0" / "blender.exe");
  ObjectsIO_set_blender_search(&s);
  EXPECT_EQ(ObjectsIO_find_blender(nullptr), (root / "d").string() + "/Blender 3.100/blender.exe");
  // The variable wins when it names a file; the option before it.
  const fs::path exe = root / "own" / "blender";
  Touch(exe);
  Set_env("BRIM_BLENDER_EXE", exe.string().c_str());
  EXPECT_EQ(ObjectsIO_find_blender(nullptr), exe.string());
  const std::string missing = (root / "missing").string();
  Set_env("BRIM_BLENDER_EXE", missing.c_str());
  EXPECT_EQ(ObjectsIO_find_blender(nullptr), (root / "d").string() + "/Blender 3.100/blender.exe");
  ObjectsIOReadOptions o;
  ObjectsIOReadOptions_init(&o);
  const std::string option = (root / "d" / "Blender 4.0" / "blender.exe").string();
  o.blender_exe = option.c_str();
  Set_env("BRIM_BLENDER_EXE", exe.string().c_str());
  EXPECT_EQ(ObjectsIO_find_blender(&o), option);
  o.blender_exe = missing.c_str();
  EXPECT_EQ(ObjectsIO_find_blender(&o), exe.string());
  o.blender_exe = "";
  EXPECT_EQ(ObjectsIO_find_blender(&o), exe.string());
  // Nothing anywhere: empty.
  Set_env("BRIM_BLENDER_EXE", nullptr);
  s.roots = {(root / "none").string()};
  ObjectsIO_set_blender_search(&s);
  EXPECT_EQ(ObjectsIO_find_blender(nullptr), "");
  ObjectsIO_set_blender_search(nullptr);
}

TEST(BlendBlender, MissingProgramAndEmptyLog) {
  const fs::path log = Scratch() / "missing.log";
  Touch(log);  // truncated by the call
  EXPECT_EQ(ObjectsIO_run_process({(Scratch() / "no-such-program").string()}, log.string(), 1000), -1);
  ASSERT_TRUE(fs::exists(log));
  EXPECT_EQ(fs::file_size(log), 0u);
  EXPECT_EQ(ObjectsIO_run_process({}, log.string(), 1000), -1);
}

#if !defined(_WIN32)
std::string Read(const fs::path& p) {
  std::ifstream in(p);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(BlendBlender, ExitCodesSignalsAndTheLog) {
  const fs::path log = Scratch() / "run.log";
  EXPECT_EQ(ObjectsIO_run_process({"/bin/sh", "-c", "echo out; echo err >&2; exit 3"}, log.string(), 0), 3);
  EXPECT_EQ(Read(log), "out\nerr\n");
  EXPECT_EQ(ObjectsIO_run_process({"/bin/sh", "-c", "kill -9 $$"}, log.string(), 10000), 128 + 9);
  EXPECT_EQ(Read(log), "");
  // No log: the program still runs.
  EXPECT_EQ(ObjectsIO_run_process({"/bin/sh", "-c", "exit 0"}, (Scratch() / "no" / "dir.log").string(), 10000), 0);
}

TEST(BlendBlender, TimeOutKillsTheWholeGroup) {
  const fs::path log = Scratch() / "sleep.log", pid_file = Scratch() / "sleep.pid";
  const auto start = std::chrono::steady_clock::now();
  const int rc = ObjectsIO_run_process(
      {"/bin/sh", "-c", "sleep 30 & echo $! > '" + pid_file.string() + "'; wait"}, log.string(), 200);
  const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  EXPECT_EQ(rc, 124);
  EXPECT_LT(s, 20.0);  // far from the child's 30 s; not a speed check
  const pid_t child = static_cast<pid_t>(std::stol(Read(pid_file)));
  // The group's sleep is gone too (reaped by init, so give it a moment).
  bool gone = false;
  for (int i = 0; i < 200 && !gone; ++i) {
    gone = ::kill(child, 0) != 0 || Read("/proc/" + std::to_string(child) + "/stat").find(") Z") != std::string::npos;
    if (!gone) usleep(10000);
  }
  EXPECT_TRUE(gone);
}
#endif

}  // namespace
