// The platform seams: path texts, text conversion, the registry, the drive
// map, running programs and the command-line parser.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "fake_machine.h"
#include "platform/argparse/argparse.h"
#include "platform/files/files.h"
#include "platform/process/process.h"
#include "platform/registry/registry.h"
#include "platform/winpath/winpath.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <sys/stat.h>
#endif

using namespace platform;
using sd_test::FakeMachine;

namespace {

// Registry calls take UTF-16 while the tests build their key names in UTF-8; this bridges the two.
std::u16string u16(const std::string& s) { return Winpath_to_utf16(s); }

}  // namespace

// ------------------------------------------------------------ paths

TEST(Winpath, ElementsOfPaths) {
  struct Case {
    const char* path;
    const char* last;
    const char* parent;
  };
  // A trailing separator means an empty last element, so "D:/Engines/UE_5.3/" has the folder
  // itself as parent. A drive root is its own parent, which means a loop walking upwards must stop
  // when the path no longer changes. In "C:a" the drive is the parent, and a doubled separator
  // counts as one.
  const Case cases[] = {
      {"C:\\Program Files\\Python311\\python.exe", "python.exe", "C:\\Program Files\\Python311"},
      {"C:/Program Files/Epic Games/UE_5.3", "UE_5.3", "C:/Program Files/Epic Games"},
      {"D:/Engines/UE_5.3/", "", "D:/Engines/UE_5.3"},
      {"C:\\python.exe", "python.exe", "C:\\"},
      {"C:\\", "\\", "C:\\"},
      {"C:", "C:", "C:"},
      {"C:a", "a", "C:"},
      {"python.exe", "python.exe", ""},
      {"", "", ""},
      {"C:\\a\\\\b", "b", "C:\\a"},
      {"\\\\server\\share\\x", "x", "\\\\server\\share"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Winpath_last_component(c.path), c.last) << c.path;
    EXPECT_EQ(Winpath_parent(c.path), c.parent) << c.path;
  }
}

TEST(Winpath, JoinPutsOneSeparator) {
  // A separator is added only where none is present, and it is a backslash; an existing forward
  // slash is kept.
  EXPECT_EQ(Winpath_join("C:\\x", "uninstall.exe"), "C:\\x\\uninstall.exe");
  EXPECT_EQ(Winpath_join("C:\\x\\", "uninstall.exe"), "C:\\x\\uninstall.exe");
  EXPECT_EQ(Winpath_join("C:/x/", "uninstall.exe"), "C:/x/uninstall.exe");
  // A bare drive gets no separator, because "C:\a" would name a place at the root while "C:a" is
  // relative to the current folder of that drive.
  EXPECT_EQ(Winpath_join("C:", "a"), "C:a");
  EXPECT_EQ(Winpath_join("", "a"), "a");
  // The letter case is kept as written, and a digit is not accepted as a drive letter.
  EXPECT_EQ(Winpath_drive("c:\\x"), "c:");
  EXPECT_EQ(Winpath_drive("1:\\x"), "");
}

TEST(Winpath, Utf16ToUtf8ReplacesLoneSurrogates) {
  EXPECT_EQ(Winpath_to_utf8(u""), "");
  EXPECT_EQ(Winpath_to_utf8(u"C:\\Users\u00c9lo\u00efse"), "C:\\Users\xc3\x89lo\xc3\xafse");
  // This character takes two UTF-16 units, which have to be combined into one four-byte sequence
  // instead of being converted separately.
  EXPECT_EQ(Winpath_to_utf8(u"\U0001F600"), "\xf0\x9f\x98\x80");
  // Lone surrogates cannot be written as universal character names in a literal, so the units are
  // listed by hand with a closing zero.
  const char16_t lone_high[] = {u'a', 0xD83D, u'b', 0};
  // The unpaired unit becomes U+FFFD and the following "b" survives. The literal is split because
  // "b" is a hex digit and would otherwise be taken into the escape before it.
  EXPECT_EQ(Winpath_to_utf8(lone_high), "a\xef\xbf\xbd" "b");
  const char16_t lone_low[] = {0xDE00, 0};
  EXPECT_EQ(Winpath_to_utf8(lone_low), "\xef\xbf\xbd");
  const char16_t high_at_end[] = {u'x', 0xD800, 0};
  EXPECT_EQ(Winpath_to_utf8(high_at_end), "x\xef\xbf\xbd");
}

TEST(Winpath, Utf8RoundTripsAndReplacesBadBytes) {
  for (const char* s : {"plain", "\xc3\x89l\xc3\xa8ve", "\xe6\x97\xa5\xe6\x9c\xac", "\xf0\x9f\x98\x80!"}) {
    EXPECT_EQ(Winpath_to_utf8(Winpath_to_utf16(s)), s);
  }
  EXPECT_EQ(Winpath_to_utf16("a\xff" "b"), u"a\uFFFDb");
  // The three bytes would decode to U+D800, which UTF-8 does not permit, so each byte is replaced
  // on its own. The cut-off sequence below has one byte and gives one replacement.
  EXPECT_EQ(Winpath_to_utf16("\xed\xa0\x80"), u"\uFFFD\uFFFD\uFFFD");  // an encoded surrogate
  EXPECT_EQ(Winpath_to_utf16("\xc3"), u"\uFFFD");
}

// ------------------------------------------------------------ registry
// These run against the stand-in here and against the real registry in the
// Windows build.

namespace {
// On Windows the fixture deletes this very tree under the current user before and after each test,
// so the keys of these tests have to stay below it.
const std::string kTestKey = "SOFTWARE\\BrimSoftwareDetectTest";
}

TEST(Registry, MissingKeyCannotBeOpened) {
  FakeMachine m;
  // Starting from 0 makes the later check meaningful: a nonzero value proves that the failed call
  // stored a status.
  long status = 0;
  EXPECT_FALSE(Registry_open(RegRoot::current_user, u16(kTestKey + "\\nope"), RegAccess::read_64, &status));
  EXPECT_NE(status, 0);
}

TEST(Registry, StringValuesAreTypedAndNamesIgnoreCase) {
  FakeMachine m;
  const std::string key = kTestKey + "\\Typed";
  // The literal is split after \x89 because the "d" that follows is a hex digit and would extend
  // the escape.
  m.set_string(RegRoot::current_user, key, "DisplayName", "Brim \xc3\x89" "dition");
  m.set_dword(RegRoot::current_user, key, "Version", 7);
  m.set_string(RegRoot::current_user, key, "Empty", "");
  const RegKey k = Registry_open(RegRoot::current_user, u16(key), RegAccess::read_64);
  ASSERT_TRUE(k);
  EXPECT_EQ(Registry_get_string(k, u"DisplayName"), u16("Brim \xc3\x89" "dition"));
  EXPECT_EQ(Registry_get_string(k, u"displayname"), u16("Brim \xc3\x89" "dition"));
  EXPECT_EQ(Registry_get_string(k, u"Version"), std::nullopt);  // a number is no string
  EXPECT_EQ(Registry_get_string(k, u"Missing"), std::nullopt);
  // An empty string is a present value and differs from nullopt, which stands for both a missing
  // value and one of another type.
  EXPECT_EQ(Registry_get_string(k, u"Empty"), u"");
  // The path itself matches without regard to case.
  EXPECT_TRUE(Registry_open(RegRoot::current_user, u16("software\\brimsoftwaredetecttest\\TYPED"), RegAccess::read));
}

TEST(Registry, SubkeysComeInCaseInsensitiveOrder) {
  FakeMachine m;
  const std::string key = kTestKey + "\\Order";
  for (const char* name : {"beta", "Alpha", "gamma", "Beta2", "10"}) m.make_key(RegRoot::current_user, key + "\\" + name);
  const RegKey k = Registry_open(RegRoot::current_user, u16(key), RegAccess::read_64);
  ASSERT_TRUE(k);
  // The names are created in a different order. A plain byte comparison would place Beta2 before
  // beta, since capitals sort first; ignoring case, beta comes first as the shorter prefix.
  const std::vector<std::u16string> want = {u"10", u"Alpha", u"beta", u"Beta2", u"gamma"};
  EXPECT_EQ(Registry_subkeys(k), want);
}

TEST(Registry, KeyWithSubkeysIsNotDeleted) {
  FakeMachine m;
  const std::string key = kTestKey + "\\Delete";
  m.make_key(RegRoot::current_user, key + "\\Parent\\Child");
  m.set_string(RegRoot::current_user, key + "\\Leaf", "InstallLocation", "C:\\x");
  const RegKey parent = Registry_open(RegRoot::current_user, u16(key), RegAccess::read_write_64);
  ASSERT_TRUE(parent);
  // A key with children is refused with a nonzero code and left whole. Leaf, below, holds a value
  // but no subkeys, and a value does not prevent deletion.
  EXPECT_NE(Registry_delete_subkey(parent, u"Parent"), 0);
  EXPECT_TRUE(m.key_exists(RegRoot::current_user, key + "\\Parent\\Child"));
  // The name matches without regard to case. The second attempt, after the key is gone, has to
  // report a failure and not pass as success.
  EXPECT_EQ(Registry_delete_subkey(parent, u"leaf"), 0);
  EXPECT_FALSE(m.key_exists(RegRoot::current_user, key + "\\Leaf"));
  EXPECT_NE(Registry_delete_subkey(parent, u"Leaf"), 0);
}

#if !defined(_WIN32)

// No machine is created here, because its constructor would set the variable again.
TEST(RegistryStandIn, UnsetRootIsAnEmptyRegistry) {
  ::unsetenv("BRIM_SD_REGISTRY");
  long status = 0;
  EXPECT_FALSE(Registry_open(RegRoot::current_user, u"SOFTWARE", RegAccess::read, &status));
  EXPECT_EQ(status, 2);
}

TEST(RegistryStandIn, MarkersInjectFailures) {
  FakeMachine m;
  const std::string key = kTestKey + "\\Faults";
  m.make_key(RegRoot::current_user, key + "\\Locked");
  m.key_marker(RegRoot::current_user, key + "\\Locked", "cannot-open");
  long status = 0;
  EXPECT_FALSE(Registry_open(RegRoot::current_user, u16(key + "\\Locked"), RegAccess::read, &status));
  // A key that exists but cannot be opened gives 5, where a missing one gives 2 in the test above,
  // so callers can tell the two apart.
  EXPECT_EQ(status, 5);

  m.key_marker(RegRoot::current_user, key, ".enum-fails");
  // The key itself still opens; the injected failure appears only when its subkeys are listed.
  const RegKey k = Registry_open(RegRoot::current_user, u16(key), RegAccess::read);
  ASSERT_TRUE(k);
  try {
    Registry_subkeys(k);
    FAIL() << "listing should fail";
  } catch (const RegError& e) {
    EXPECT_STREQ(e.what(), "Cannot enumerate subkeys: RegEnumKeyExW failed.");
  }
  // The first marker is still in place, so the new message shows that the query runs before the
  // enumeration and its failure is reported first. The key opened earlier notices the new marker
  // too, without being reopened.
  m.key_marker(RegRoot::current_user, key, ".query-fails");
  try {
    Registry_subkeys(k);
    FAIL() << "listing should fail";
  } catch (const RegError& e) {
    EXPECT_STREQ(e.what(), "RegQueryInfoKeyW failed while preparing for subkey enumeration.");
  }
}

// ------------------------------------------------------------ drive map

TEST(DriveMap, StatusCodes) {
  FakeMachine m;
  m.make_file("C:\\Program Files\\App\\app.exe");
  m.make_folder("D:\\Data");
  m.drive_not_ready('E');
  m.make_folder("C:\\Locked\\Inside");
  // The denial covers what is below the folder and not the folder itself: C:\Locked still reports
  // 0 while C:\Locked\Inside is refused.
  m.deny_below("C:\\Locked");
  struct Case {
    const char* path;
    uint32_t code;
  };
  // The code depends on where the path breaks off. If only the last element is missing, the file
  // is not found; if a folder before it is missing, or is really a file as in app.exe\x, the path
  // is not found. A drive that is not ready differs from one that does not exist.
  const Case cases[] = {
      {"C:\\Program Files\\App\\app.exe", 0},
      {"c:/program files/APP/App.EXE", 0},  // letter case does not matter
      {"C:\\Program Files\\App\\", 0},
      {"C:\\Program Files\\..\\..\\Program Files\\App", 0},  // ".." stays on the drive
      {"C:\\Program Files\\App\\other.exe", kWinFileNotFound},
      {"C:\\Nope\\app.exe", kWinPathNotFound},
      {"C:\\Program Files\\App\\app.exe\\x", kWinPathNotFound},
      {"D:\\Data", 0},
      {"F:\\", kWinPathNotFound},
      {"E:\\anything", kWinNotReady},
      {"\\\\server\\share\\x", kWinBadNetPath},
      {"C:\\Locked", 0},
      {"C:\\Locked\\Inside", kWinAccessDenied},
      {"relative\\path", kWinPathNotFound},
      {"", kWinPathNotFound},
  };
  for (const Case& c : cases) EXPECT_EQ(Files_status(c.path), c.code) << c.path;
  // The letters come back in order, and C is there because the fixture creates it. The C.denied
  // file that lies beside the drive folders does not count as a drive.
  EXPECT_EQ(Files_drive_letters(), "CDE");  // a drive without a medium is still a drive
}

TEST(DriveMap, ReadsFilesAndReportsProgramData) {
  FakeMachine m;
  m.make_file("C:\\ProgramData\\list.dat", "{\"a\":1}");
  // The file was created under C:\ProgramData, so this also checks that the reported program data
  // folder leads there.
  EXPECT_EQ(Files_read(Winpath_join(Files_program_data(), "list.dat")), "{\"a\":1}");
  EXPECT_EQ(Files_read("C:\\ProgramData"), std::nullopt);  // a folder
  EXPECT_EQ(Files_read("C:\\ProgramData\\none.dat"), std::nullopt);
  // The mapping in the code under test must agree with the one the fixture uses to place files;
  // otherwise the tests would write to one place and read from another.
  EXPECT_EQ(Files_host_path("C:\\ProgramData\\list.dat"), m.host("C:\\ProgramData\\list.dat"));
  EXPECT_EQ(Files_host_path("Q:\\x"), "");
}

TEST(DriveMap, UnsetMeansNoDrives) {
  ::unsetenv("BRIM_SD_DRIVES");
  EXPECT_EQ(Files_status("C:\\"), kWinPathNotFound);
  EXPECT_EQ(Files_drive_letters(), "");
}

// ------------------------------------------------------------ processes

namespace {

// Returns a path of the host system, not a Windows path on the drive map, because the program is
// really started.
std::string script(const FakeMachine& m, const std::string& name, const std::string& body) {
  const std::string path = m.base() + "/" + name;
  // The temporary stream closes at the end of this statement. That matters because a system may
  // refuse to run a program file that is still open for writing.
  std::ofstream(path) << "#!/bin/sh\n" << body << "\n";
  ::chmod(path.c_str(), 0755);
  return path;
}

}  // namespace

TEST(Process, CapturesStandardOutputOnly) {
  FakeMachine m;
  const std::string p = script(m, "talk", "echo \"out $1|$2\"; echo err >&2");
  // The arguments hold a space and a command substitution. Both must arrive unchanged, which shows
  // that they are passed as separate arguments and not through a shell.
  const ProcessResult r = Process_run({p, "a b", "$(touch pwned)"}, 10000);
  EXPECT_TRUE(r.started);
  EXPECT_FALSE(r.timed_out);
  EXPECT_EQ(r.out, "out a b|$(touch pwned)\n");
  // A shell would have created this file in the current folder, hence the relative path.
  EXPECT_FALSE(std::filesystem::exists("pwned"));
}

TEST(Process, MissingProgramDoesNotStart) {
  FakeMachine m;
  EXPECT_FALSE(Process_run({m.base() + "/none"}, 1000).started);
  // An empty command has no program to start and is reported like a missing one.
  EXPECT_FALSE(Process_run({}, 1000).started);
}

TEST(Process, HangingProgramTimesOut) {
  FakeMachine m;
  const std::string p = script(m, "hang", "echo partial; sleep 30");
  const auto start = std::chrono::steady_clock::now();
  // The limit is 300 ms while the script sleeps for 30 s. The bound of 20 s below leaves room for
  // a slow machine and still fails if the call waits for the sleep to end.
  const ProcessResult r = Process_run({p}, 300);
  EXPECT_TRUE(r.started);
  EXPECT_TRUE(r.timed_out);
  // The sleeping child of the script is ended with it, so nothing holds the
  // test up for 30 s.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
}

#else

TEST(Process, CapturesStandardOutputOfAProgram) {
  wchar_t self[MAX_PATH];
  GetModuleFileNameW(nullptr, self, MAX_PATH);
  const std::wstring w(self);
  // The test program runs itself, so no other program has to be present. With the listing option
  // it prints test names without running them, so it does not start itself over and over.
  const ProcessResult r =
      Process_run({Winpath_to_utf8(std::u16string(w.begin(), w.end())), "--gtest_list_tests", "--gtest_filter=Winpath.*"}, 60000);
  EXPECT_TRUE(r.started);
  EXPECT_FALSE(r.timed_out);
  EXPECT_NE(r.out.find("ElementsOfPaths"), std::string::npos);
  EXPECT_FALSE(Process_run({"C:\\no\\such\\program.exe"}, 1000).started);
}

#endif

// ------------------------------------------------------------ command line

namespace {

// Holds the parser along with the result, so that a test can query the options afterwards. Each
// command line needs a fresh one, as parse() declares the options on it every time.
struct Parsed {
  ArgParser::Outcome outcome;
  std::string out;
  ArgParser parser{"prog", "9.9.9"};
};

void parse(Parsed& p, std::vector<const char*> args) {
  // The order of these declarations is the order in the help text that a test below compares in
  // full.
  p.parser.add_list("--tag", "Tags");
  p.parser.add_flag("--flag", "A flag");
  p.parser.set_epilog([] { return std::string("The end\n"); });
  // The parser expects the program name as the first argument, as main() receives it, so the tests
  // can list only the options.
  args.insert(args.begin(), "prog");
  std::ostringstream out;
  p.outcome = p.parser.parse(static_cast<int>(args.size()), args.data(), out);
  p.out = out.str();
}

}  // namespace

TEST(ArgParser, ListValuesAccumulateAndBareOccurrencesAddNothing) {
  Parsed p;
  // The third --tag is followed by another option and so has no value; it adds nothing and does
  // not take "--tag" as its value. The next one takes "d", and the last, "--tag=", has an empty
  // value that is dropped as well. That leaves a, "b c" and d.
  parse(p, {"--tag", "a", "--tag=b c", "--flag", "--tag", "--tag", "d", "--tag="});
  ASSERT_EQ(p.outcome, ArgParser::Outcome::run);
  EXPECT_EQ(p.parser.list("--tag"), (std::vector<std::string>{"a", "b c", "d"}));
  EXPECT_TRUE(p.parser.flag("--flag"));
  Parsed last;
  // A bare --tag at the very end of the line is accepted too and is not an error for lack of a
  // value.
  parse(last, {"--tag"});
  EXPECT_EQ(last.outcome, ArgParser::Outcome::run);
  EXPECT_TRUE(last.parser.list("--tag").empty());
  EXPECT_FALSE(last.parser.flag("--flag"));
}

TEST(ArgParser, HelpVersionAndErrors) {
  Parsed help;
  // Help ends the parsing at -h, so the unknown option after it is not reached and causes no
  // error.
  parse(help, {"--flag", "-h", "--bogus"});
  EXPECT_EQ(help.outcome, ArgParser::Outcome::help_printed);
  EXPECT_EQ(help.out, help.parser.help());
  // Compared as a whole, so a change in spacing, in the option texts or in the place of the epilog
  // has to be repeated here.
  EXPECT_EQ(help.out,
            "Usage: prog [--help] [--version] [--tag VAR]... [--flag]\n\n"
            "Optional arguments:\n"
            "  -h, --help     shows help message and exits\n"
            "  -v, --version  prints version information and exits\n"
            "  --tag VAR      Tags [may be repeated]\n"
            "  --flag         A flag\n"
            "\nThe end\n");
  Parsed version;
  parse(version, {"--version"});
  EXPECT_EQ(version.outcome, ArgParser::Outcome::version_printed);
  EXPECT_EQ(version.out, "9.9.9\n");
  // The last line is bad for another reason than the rest: --flag exists but takes no value.
  const std::vector<std::vector<const char*>> bad_lines = {{"--bogus"}, {"positional"}, {"-x"}, {"--flag=1"}};
  for (const std::vector<const char*>& bad : bad_lines) {
    Parsed p;
    parse(p, bad);
    EXPECT_EQ(p.outcome, ArgParser::Outcome::error) << bad[0];
    const std::string arg = bad[0];
    // The message has to name the offending argument. Only the part before "=" is looked for, so
    // "--flag=1" is checked as "--flag"; without a "=" the whole argument is used.
    EXPECT_NE(p.parser.error().find(arg.substr(0, arg.find('='))), std::string::npos) << p.parser.error();
    // On an error the parser writes nothing to the stream and leaves it to the caller to show the
    // message.
    EXPECT_EQ(p.out, "");
  }
}
