// The settings script: vocabulary against a committed copy of the tables,
// line grammar, item typing with its messages, and locale independence.
#include <gtest/gtest.h>

#include <clocale>
#include <cstring>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "cables/builder/cable_builder.h"
#include "cables/script/cable_script.h"
#include "runtime/os/os.h"

namespace brim {
namespace {

// The two vectors grow together, so `values[i]` was reported for script line `lines[i]`. A
// negative `stop_after` lets the parse run to its end.
struct Seen {
  std::vector<CableSectionValues> values;
  std::vector<int> lines;
  int stop_after = -1;
};

// Records the line before deciding whether to go on, so `stop_after` = 1 keeps one entry and
// answers 0 on that same call. The settings are copied into `values`, so tests can read them after
// the parse has returned.
int collect(const CableSectionValues* v, int line, void* context) {
  Seen* seen = static_cast<Seen*>(context);
  seen->values.push_back(*v);
  seen->lines.push_back(line);
  return seen->stop_after < 0 || static_cast<int>(seen->values.size()) < seen->stop_after;
}

struct Parsed {
  Seen seen;
  std::string log;
  int result = 0;
};

// `out` is static and shared by every call, so its log is emptied before each parse and copied
// into the result afterwards. Without the reset, one case's messages would show up in the next
// case's log.
Parsed parse(const char* text, int report = 1) {
  static CableRunOutput out{};
  out.log[0] = '\0';
  Parsed p;
  p.result = CableScript_parse(text, &out, report, collect, &p.seen);
  p.log = out.log;
  return p;
}

// The pointer leads into `v`, so the `Parsed` that owns it has to outlive the use. An unknown key
// fails the test but falls back to row 0, which keeps the array index from going negative.
const float* slot(const CableSectionValues& v, const char* key) {
  int i = CableScript_find_param(v.section, key, strlen(key));
  EXPECT_GE(i, 0) << key;
  return v.values[i < 0 ? 0 : i];
}

TEST(CableScriptTables, EveryRowMatchesTheCommittedTables) {
  std::ifstream in(BRIM_CABLES_TEST_DIR "/script/cable_params.tsv");
  ASSERT_TRUE(in) << "cable_params.tsv missing";
  std::string row;
  int section = -1;
  uint32_t index = 0;
  int rows = 0;
  while (std::getline(in, row)) {
    std::istringstream cells(row);
    std::string name, key;
    uint32_t type = 0;
    float d[3], lo, hi;
    cells >> name >> key >> type >> d[0] >> d[1] >> d[2] >> lo >> hi;
    ASSERT_FALSE(cells.fail()) << row;
    // Rows are grouped by section in table order, so a changed name means the next section starts.
    // The `section < 0` test has to come first because there is no entry to compare with before
    // the first row.
    if (section < 0 || name != kCableSections[section].name) {
      if (section >= 0) {
        // At a section change `index` still holds the number of rows read for the section just
        // left, so rows missing from its end are caught here.
        EXPECT_EQ(index, kCableSections[section].count) << kCableSections[section].name;
      }
      ++section;
      index = 0;
      ASSERT_LT(section, kCableSectionCount);
      ASSERT_EQ(name, kCableSections[section].name);
    }
    // Stops the test before an extra row could index past the section's params.
    ASSERT_LT(index, kCableSections[section].count) << row;
    const CableParam& p = kCableSections[section].params[index];
    EXPECT_EQ(key, p.name) << row;
    EXPECT_EQ(type, p.type) << row;
    for (int k = 0; k < 3; ++k) EXPECT_FLOAT_EQ(d[k], p.defaults[k]) << row;
    EXPECT_FLOAT_EQ(lo, p.minimum) << row;
    EXPECT_FLOAT_EQ(hi, p.maximum) << row;
    // The lookup has to give back this very row; a key listed twice in one section would fail for
    // one of its two rows.
    EXPECT_EQ(CableScript_find_param(section, key.c_str(), key.size()), static_cast<int>(index));
    ++index;
    ++rows;
  }
  // No further name follows the last section to close it inside the loop, so its number and row
  // count are checked here. A file cut short would otherwise pass.
  EXPECT_EQ(section, kCableSectionCount - 1);
  EXPECT_EQ(index, kCableSections[kCableSectionCount - 1].count);
  EXPECT_EQ(rows, 241);
}

TEST(CableScriptTables, LookupIsExactAndCaseSensitive) {
  EXPECT_EQ(CableScript_find_param(1, "count", 5), 1);
  EXPECT_EQ(CableScript_find_param(1, "Count", 5), -1);
  // A prefix of a key and a key with a letter added both miss, so the length passed in has to
  // match the whole name.
  EXPECT_EQ(CableScript_find_param(1, "coun", 4), -1);
  EXPECT_EQ(CableScript_find_param(1, "counts", 6), -1);
  EXPECT_EQ(CableScript_find_param(11, "count", 5), -1);
  EXPECT_EQ(CableScript_find_param(-1, "count", 5), -1);
}

// One item per case: the line, the key read back, its three values after
// the parse, and the whole log.
struct ItemCase {
  const char* script;
  const char* key;
  float expect[3];
  const char* log;
};

constexpr float kNaN = NAN;  // marks a slot the case does not check

TEST(CableScriptItems, TypedValuesAndMessages) {
  // Slack shows the two outcomes: 25, -1 and inf are pulled into 0 to 20 without a message, while
  // 1.5x, nan and an empty value leave the default 0.05 and are logged. A short or broken vector
  // keeps the defaults from the first unread value on, so `0.01 nan` gives 0.01 and 0.02, and `nan
  // 1 1` changes nothing. `bend_angle` is read back through `divisions`: 90 puts 6 in both values,
  // 1 puts 180.
  const ItemCase cases[] = {
      {"settle: slack=25", "slack", {20, kNaN, kNaN}, ""},
      {"settle: slack=-1", "slack", {0, kNaN, kNaN}, ""},
      {"settle: slack=0x1p-2", "slack", {0.25f, kNaN, kNaN}, ""},
      {"settle: slack=inf", "slack", {20, kNaN, kNaN}, ""},
      {"settle: slack= 1.5 ", "slack", {1.5f, kNaN, kNaN}, ""},
      {"settle: slack=1.5x", "slack", {0.05f, kNaN, kNaN}, "line 1: slack: not a number: 1.5x (skipped)\n"},
      {"settle: slack=nan", "slack", {0.05f, kNaN, kNaN}, "line 1: slack: not a number: nan (skipped)\n"},
      {"settle: slack=", "slack", {0.05f, kNaN, kNaN}, "line 1: slack: not a number:  (skipped)\n"},
      {"cables: count=2.5", "count", {2, kNaN, kNaN}, "line 1: count: not an integer: 2.5 (skipped)\n"},
      {"cables: count=999999", "count", {999999, kNaN, kNaN}, ""},
      {"cables: count=+2", "count", {2, kNaN, kNaN}, ""},
      {"cables: count=1e3", "count", {1000, kNaN, kNaN}, ""},
      {"cables: count=nan", "count", {2, kNaN, kNaN}, "line 1: count: not an integer: nan (skipped)\n"},
      {"cables: count=3; count=4", "count", {4, kNaN, kNaN}, ""},
      {"settle: rest=True", "rest", {1, kNaN, kNaN}, "line 1: rest: not a bool: True (skipped)\n"},
      {"settle: rest=0", "rest", {0, kNaN, kNaN}, ""},
      {"settle: rest=false; rest=1", "rest", {1, kNaN, kNaN}, ""},
      {"cables: radius_range=0.01", "radius_range", {0.01f, 0.02f, kNaN}, ""},
      {"cables: radius_range=0.01,0.02", "radius_range", {0.01f, 0.02f, kNaN}, ""},
      {"cables: radius_range=0.03 0.04 0.05", "radius_range", {0.03f, 0.04f, kNaN}, ""},
      {"cables: radius_range=0.01 nan", "radius_range", {0.01f, 0.02f, kNaN}, ""},
      {"cables: center=nan 1 1", "center", {0, 0, 0}, ""},
      {"cables: center=1 2", "center", {1, 2, 0}, ""},
      {"stack: sides_fewest=6", "sides", {6, 24, kNaN}, ""},
      {"stack: sides_most=30", "sides", {5, 30, kNaN}, ""},
      {"stack: bend_angle=90", "divisions", {6, 6, kNaN}, ""},
      {"stack: bend_angle=1", "divisions", {180, 180, kNaN}, ""},
      {"stack: bend_angle=abc", "divisions", {12, 24, kNaN}, "line 1: stack has no bend_angle (skipped)\n"},
      {"stack: edge_length=abc", "sides", {5, 24, kNaN}, ""},
      {"cables: edge_length=1", "count", {2, kNaN, kNaN}, "line 1: cables has no edge_length (skipped)\n"},
      {"cables: nosuch = 1 ; =2; junk", "count", {2, kNaN, kNaN}, "line 1: cables has no nosuch (skipped)\n"},
  };
  for (const ItemCase& c : cases) {
    Parsed p = parse(c.script);
    ASSERT_EQ(p.result, 1) << c.script;
    // A line whose only item is skipped still reaches the callback once, with its defaults.
    ASSERT_EQ(p.seen.values.size(), 1u) << c.script;
    const float* v = slot(p.seen.values[0], c.key);
    for (int k = 0; k < 3; ++k)
      if (!std::isnan(c.expect[k])) {
        EXPECT_FLOAT_EQ(v[k], c.expect[k]) << c.script << " value " << k;
      }
    // The whole log is compared, so a case expecting "" also fails on an unwanted message.
    EXPECT_EQ(p.log, c.log) << c.script;
  }
}

TEST(CableScriptItems, ListKeepsNonZeroIntegersUpToSixteen) {
  // Zeros are passed over, but the x ends the list, so the 9 after it is not kept.
  Parsed p = parse("fittings: sources=0 5 0 7 x 9");
  ASSERT_EQ(p.seen.values.size(), 1u);
  ASSERT_EQ(p.seen.values[0].list_count, 2u);
  EXPECT_EQ(p.seen.values[0].list[0], 5);
  EXPECT_EQ(p.seen.values[0].list[1], 7);
  std::string many = "fittings: sources=";
  // Values run from -1 to -20; the first sixteen stay, which puts -16 at index 15.
  for (int i = 1; i <= 20; ++i) many += std::to_string(-i) + " ";
  p = parse(many.c_str());
  ASSERT_EQ(p.seen.values[0].list_count, 16u);
  EXPECT_EQ(p.seen.values[0].list[15], -16);
  // A repeated key replaces the earlier list instead of adding to it.
  p = parse("fittings: sources=4 5; sources=6");
  ASSERT_EQ(p.seen.values[0].list_count, 1u);
  EXPECT_EQ(p.seen.values[0].list[0], 6);
}

TEST(CableScriptItems, ValueIsCutAt255Characters) {
  // 255 digits read as one (huge) number; the 256th character, an x, is
  // cut away, so the value still reads completely.
  std::string value(255, '1');
  std::string script = "settle: slack=" + value + "x";
  Parsed p = parse(script.c_str());
  EXPECT_FLOAT_EQ(slot(p.seen.values[0], "slack")[0], 20.0f);
  EXPECT_EQ(p.log, "");
  // Here the x is the 255th character and survives while the y is cut, so the value is no longer a
  // number and the message ends in x.
  std::string cut = "settle: slack=" + std::string(254, '1') + "xy";
  p = parse(cut.c_str());
  EXPECT_EQ(p.log, "line 1: slack: not a number: " + std::string(254, '1') + "x (skipped)\n");
}

TEST(CableScriptLines, SectionNamesPrefixesAndComments) {
  Parsed p = parse("cables: count=3\n cable/cables : count=4\ncable/: count=1\n# note: here\n# plain note\n\nsettle:");
  ASSERT_EQ(p.result, 1);
  ASSERT_EQ(p.seen.values.size(), 3u);
  EXPECT_EQ(p.seen.values[0].section, 1);
  EXPECT_EQ(p.seen.values[1].section, 1);
  EXPECT_FLOAT_EQ(slot(p.seen.values[1], "count")[0], 4);
  EXPECT_EQ(p.seen.values[2].section, 4);
  EXPECT_EQ(p.seen.lines, (std::vector<int>{1, 2, 7}));
  EXPECT_EQ(p.log,
            "line 3: cable/ is not run outside the editor (skipped)\n"
            "line 4: # note is not run outside the editor (skipped)\n");
  p = parse("Cables: count=3\n : x=1\nno colon here");
  EXPECT_TRUE(p.seen.values.empty());
  EXPECT_EQ(p.log, "line 1: Cables is not run outside the editor (skipped)\n");
}

TEST(CableScriptLines, DefaultsFillEveryLineAfresh) {
  Parsed p = parse("stack: caps=3\nstack: sides=7");
  ASSERT_EQ(p.seen.values.size(), 2u);
  EXPECT_FLOAT_EQ(slot(p.seen.values[1], "caps")[0], 1);  // not carried from line 1
  EXPECT_FLOAT_EQ(slot(p.seen.values[1], "sides")[0], 7);
  EXPECT_FLOAT_EQ(slot(p.seen.values[1], "sides")[1], 24);
  EXPECT_FLOAT_EQ(slot(p.seen.values[1], "vc_layer_a")[2], 0.15f);
}

TEST(CableScriptLines, CallbackZeroStopsAndReportOffKeepsLogEmpty) {
  static CableRunOutput out{};
  out.log[0] = '\0';
  Seen seen;
  seen.stop_after = 1;
  EXPECT_EQ(CableScript_parse("cables: x=1\nsettle: y=2\nroute:", &out, 1, collect, &seen), 0);
  EXPECT_EQ(seen.values.size(), 1u);
  EXPECT_STREQ(out.log, "line 1: cables has no x (skipped)\n");
  out.log[0] = '\0';
  Seen quiet;
  EXPECT_EQ(CableScript_parse("cables: x=1\nfoo: a=1", &out, 0, collect, &quiet), 1);
  EXPECT_STREQ(out.log, "");
  EXPECT_EQ(CableScript_parse(nullptr, &out, 1, collect, &quiet), 1);
  // Both the output and the callback may be null.
  EXPECT_EQ(CableScript_parse("cables: count=2", nullptr, 1, nullptr, nullptr), 1);
}

// A host whose numeric locale writes a decimal comma must not change what a
// script means.
TEST(CableScriptNumbers, CommaDecimalLocaleChangesNothing) {
  const char* names[] = {"de_DE.UTF-8", "de_DE.utf8", "fr_FR.UTF-8", "de_DE"};
  bool set = false;
  // Once one name is accepted, the short circuit keeps later names from replacing it.
  for (const char* n : names) set = set || setlocale(LC_NUMERIC, n) != nullptr;
#if !defined(_WIN32)
  if (!set) {
    std::string dir = testing::TempDir() + "cables_locale_" + std::to_string(Os_process_id());
    // Builds a German locale in a temporary directory when the host has none installed. The
    // process id in the path keeps test processes running side by side apart.
    std::string cmd = "mkdir -p " + dir + " && localedef -i de_DE -f UTF-8 " + dir + "/de_DE.UTF-8 >/dev/null 2>&1";
    if (std::system(cmd.c_str()) == 0) {
      // `LOCPATH` has to be set before `setlocale`, which looks there for the compiled locale.
      setenv("LOCPATH", dir.c_str(), 1);
      set = setlocale(LC_NUMERIC, "de_DE.UTF-8") != nullptr;
    }
    std::system(("rm -rf " + dir).c_str());
  }
#endif
  if (!set) GTEST_SKIP() << "no comma-decimal locale on this host";
  // A `strtod` that expects a point stops at the comma and returns 1, and the test would then
  // prove nothing.
  if (std::strtod("1,5", nullptr) != 1.5) {  // the host must really read commas now
    setlocale(LC_NUMERIC, "C");
    GTEST_SKIP() << "the locale does not read decimal commas";
  }
  Parsed p = parse("settle: slack=1.5\ncables: radius_range=0.25 0.5");
  // Restored before the assertions, since a failing ASSERT returns at once and would leave the
  // comma locale on for later tests.
  setlocale(LC_NUMERIC, "C");
  ASSERT_EQ(p.seen.values.size(), 2u);
  EXPECT_FLOAT_EQ(slot(p.seen.values[0], "slack")[0], 1.5f);
  EXPECT_FLOAT_EQ(slot(p.seen.values[1], "radius_range")[1], 0.5f);
  EXPECT_EQ(p.log, "");
}

}  // namespace
}  // namespace brim
