// Tags, descriptions, the catalogue, the tag-driven run, versions, the JSON
// form of a record and the choice of interpreter.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <map>
#include <random>
#include <regex>

#include "fake_machine.h"
#include "platform/winpath/winpath.h"
#include "software_detect.h"

using namespace software_detect;

TEST(Tags, CaseInsensitiveOrder) {
  const CaseInsensitiveLess less;
  // False in both directions makes two spellings equivalent, so a TagSet keeps just one of them.
  EXPECT_FALSE(less("BRIM", "brim"));
  EXPECT_FALSE(less("brim", "BRIM"));
  EXPECT_TRUE(less("brim", "brim "));  // a proper prefix is less
  EXPECT_TRUE(less("ue 4", "ue4"));     // blank before digits
  // The first seven characters agree once folded; then '4' (0x34) is less than 'e' (0x65).
  EXPECT_TRUE(less("Unreal 4", "unreal engine 4"));
  // Letters fold to lower case: '[' (between 'Z' and 'a') sorts before every letter.
  EXPECT_TRUE(less("[", "Z"));
  // Folding to upper case instead would put 'Z' (0x5A) before '[' (0x5B) and turn both this check
  // and the one above round.
  EXPECT_FALSE(less("Z", "["));
  EXPECT_TRUE(less("\xc3\x89", "\xc3\xa9"));  // only A-Z fold: capital and small e-acute stay apart
}

TEST(Tags, BrimAnswersToItsNameInAnyCase) {
  BrimDetector brim;
  for (const char* yes : {"BRIM", "Brim", "brim"}) EXPECT_TRUE(brim.has_tag(yes)) << yes;
  // A tag has to match as a whole: one trailing blank or one extra letter is enough to miss.
  for (const char* no : {"brim ", "brims", "", "py3"}) EXPECT_FALSE(brim.has_tag(no)) << no;
}

TEST(Tags, EngineAndPythonTagSets) {
  const TagSet ue = UnrealEngine_tags(5, 3, 0);
  // Six prefixes times five version forms (5, 5.x, 5.3, 5.3.x, 5.3.0); the full count also shows
  // that no two of them are equal after folding.
  EXPECT_EQ(ue.size(), 30u);
  for (const char* yes : {"UE5.3", "unreal engine 5.3.x", "Unreal5", "ue 5.3.0", "UNREAL 5.x"}) {
    EXPECT_TRUE(TagSet_contains(ue, yes)) << yes;
  }
  // A version without a prefix, or a prefix without a version, is not a tag.
  for (const char* no : {"5.3", "ue5.3.1", "ue5.4", "Unreal Engine"}) EXPECT_FALSE(TagSet_contains(ue, no)) << no;
  const TagSet py = Python_tags(3, 11, 4);
  EXPECT_EQ(py.size(), 20u);
  for (const char* yes : {"py3", "Python 3.x", "PYTHON3.11", "python 3.11.4"}) EXPECT_TRUE(TagSet_contains(py, yes)) << yes;
  for (const char* no : {"3.11", "py3.10", "py 3.11.5"}) EXPECT_FALSE(TagSet_contains(py, no)) << no;
}

TEST(Tags, DescriptionsListTheTagsInSetOrder) {
  UnrealEngineDetector<4, 25, 0> ue425("UE4Editor.exe");
  // The order follows from the byte values: a blank sorts before digits, so "ue 4" precedes "ue4",
  // and digits sort before letters, so "ue 4.25.x" precedes "ue 4.x". The separator after the last
  // tag belongs to the expected text.
  EXPECT_EQ(ue425.description(),
            "Unreal Engine 4.25.0\n\t- tags: [ue 4, ue 4.25, ue 4.25.0, ue 4.25.x, ue 4.x, ue4, ue4.25, ue4.25.0, "
            "ue4.25.x, ue4.x, Unreal 4, Unreal 4.25, Unreal 4.25.0, Unreal 4.25.x, Unreal 4.x, Unreal Engine 4, "
            "Unreal Engine 4.25, Unreal Engine 4.25.0, Unreal Engine 4.25.x, Unreal Engine 4.x, Unreal Engine4, "
            "Unreal Engine4.25, Unreal Engine4.25.0, Unreal Engine4.25.x, Unreal Engine4.x, Unreal4, Unreal4.25, "
            "Unreal4.25.0, Unreal4.25.x, Unreal4.x, ]");
  PythonDetector<3, 8, 1> py381;
  EXPECT_EQ(py381.description(),
            "Python 3.8.1\n\t- tags: [py 3, py 3.8, py 3.8.1, py 3.8.x, py 3.x, py3, py3.8, py3.8.1, py3.8.x, py3.x, "
            "Python 3, Python 3.8, Python 3.8.1, Python 3.8.x, Python 3.x, Python3, Python3.8, Python3.8.1, "
            "Python3.8.x, Python3.x, ]");
}

namespace {

// The engine detector behind a catalogue entry (positions 2 to 101).
const UnrealEngineDetectorBase& engine(const DetectorList& list, size_t position) {
  // Positions count from 1, hence the subtraction. The caller passes the position of an engine,
  // since the cast gives null for any other detector, and keeps the list alive while it uses the
  // reference.
  return *dynamic_cast<const UnrealEngineDetectorBase*>(list.at(position - 1).get());
}

std::string release(const UnrealEngineDetectorBase& d) {
  const SemanticVersion v = d.engine_version();
  return std::to_string(v.major) + "." + std::to_string(v.minor) + "." + std::to_string(v.patch);
}

}  // namespace

TEST(Catalogue, HoldsEveryReleaseInOrder) {
  const DetectorList list = make_detectors();
  // One product, 100 engines and 70 interpreters.
  ASSERT_EQ(list.size(), 171u);
  EXPECT_EQ(list[0]->description(), "Brim detector");
  EXPECT_NE(dynamic_cast<const BrimDetector*>(list[0].get()), nullptr);

  // Engines: every release in table order, built independently here.
  std::vector<std::string> want;
  for (int p : {25, 26, 27}) want.push_back("4." + std::to_string(p) + ".0");
  // 5.0.0 stands here twice, for the early access and the preview entry at positions 5 and 6; they
  // differ in label, folder and tags but not in engine_version().
  want.insert(want.end(), {"5.0.0", "5.0.0", "5.0.1", "5.0.2", "5.0.3", "5.1.0", "5.1.1", "5.2.0", "5.2.1"});
  for (const char* minor : {"5.3", "5.4", "5.5", "5.6", "5.7", "5.8", "5.9", "6.0", "6.1"}) {
    for (int p = 0; p <= 9; ++p) {
      // Nine minors with ten patches each, less these two, make 88; with the 3 and the 9 entries
      // above that is 100. 5.8 skips patch 8 but keeps patch 9.
      if ((std::string(minor) == "5.7" && p == 9) || (std::string(minor) == "5.8" && p == 8)) continue;
      want.push_back(std::string(minor) + "." + std::to_string(p));
    }
  }
  // An assertion that ends the test, because the loop below takes its positions from the size of
  // this table.
  ASSERT_EQ(want.size(), 100u);
  for (size_t i = 0; i < want.size(); ++i) {
    const UnrealEngineDetectorBase& d = engine(list, i + 2);
    EXPECT_EQ(release(d), want[i]) << "position " << i + 2;
    EXPECT_EQ(d.editor_executable(), want[i][0] == '4' ? "UE4Editor.exe" : "UnrealEditor.exe");
  }
  // Interpreters: 3.8.0-18, 3.9.0-18, 3.10.0-12, 3.11.0-18.
  std::vector<std::string> py;
  // The second number is the last patch, included in the loop: 19 + 19 + 13 + 19 = 70.
  for (auto [minor, last] : {std::pair{8, 18}, {9, 18}, {10, 12}, {11, 18}}) {
    // The line break closes the version: without it "Python 3.8.1" would also match the start of
    // the description of 3.8.10.
    for (int p = 0; p <= last; ++p) py.push_back("Python 3." + std::to_string(minor) + "." + std::to_string(p) + "\n");
  }
  ASSERT_EQ(py.size(), 70u);
  for (size_t i = 0; i < py.size(); ++i) {
    // Index 101 is the first interpreter, after the product at 0 and the engines at 1 to 100.
    EXPECT_EQ(list[101 + i]->description().substr(0, py[i].size()), py[i]) << "position " << 102 + i;
  }
}

TEST(Catalogue, EarlyAccessAndPreviewEntries) {
  const DetectorList list = make_detectors();
  // Position 1 is the product and 2 to 4 are the 4.x engines, so the two special entries come at 5
  // and 6.
  const UnrealEngineDetectorBase& ea = engine(list, 5);
  const UnrealEngineDetectorBase& preview = engine(list, 6);
  EXPECT_EQ(ea.install_folder(), "UE_5.0EA");
  EXPECT_EQ(ea.version_label(), "5.0EA");
  EXPECT_EQ(ea.tags().size(), 3u);
  EXPECT_EQ(ea.description(), "Unreal Engine 5.0EA\n\t- tags: [ue5ea, Unreal 5 Early, Unreal Engine 5 Early, ]");
  EXPECT_EQ(preview.install_folder(), "UE_5.0");
  EXPECT_EQ(preview.version_label(), "5.0 Preview 1");
  EXPECT_EQ(preview.tags().size(), 4u);
  EXPECT_TRUE(preview.has_tag("ue5p1"));
  // The special entries replace the generated tags with their own, so a request for plain "ue5"
  // passes both by; the first engine to answer it is 5.0.1 at position 7.
  EXPECT_FALSE(preview.has_tag("ue5"));
  EXPECT_FALSE(ea.has_tag("ue5"));
  EXPECT_TRUE(engine(list, 7).has_tag("ue5"));
  // Position 14 is 5.3.0. The default folder and label use major and minor alone, so the patch
  // shows in neither.
  EXPECT_EQ(engine(list, 14).install_folder(), "UE_5.3");
  EXPECT_EQ(engine(list, 14).version_label(), "5.3");
}

namespace {

// Counts its detect calls; answers to fixed tags.
class CountingDetector final : public WindowsDetector {
 public:
  CountingDetector(std::string name, TagSet tags, bool finds) : name_(std::move(name)), tags_(std::move(tags)), finds_(finds) {}
  bool detect() override {
    ++calls;
    // The name goes into the record only on success, which lets a test tell from the results which
    // detector found something.
    if (finds_) found_.display_name = name_;
    return finds_;
  }
  TagSet tags() const override {
    ++tag_builds;
    return tags_;
  }
  std::string description() const override { return name_; }
  int calls = 0;
  // Mutable because tags() is const and still has to count its calls.
  mutable int tag_builds = 0;

 private:
  std::string name_;
  TagSet tags_;
  bool finds_;
};

}  // namespace

TEST(DetectAll, RunsMatchingDetectorsOnceInListOrder) {
  auto a = std::make_shared<CountingDetector>("a", TagSet{"x", "y"}, true);
  auto b = std::make_shared<CountingDetector>("b", TagSet{"y"}, false);
  auto c = std::make_shared<CountingDetector>("c", TagSet{"z", "Y"}, true);
  auto d = std::make_shared<CountingDetector>("d", TagSet{"w"}, true);
  const DetectorList list = {a, b, c, d};
  // `a` matches three of the four requested tags and `c` two, yet each runs once. "z" is asked for
  // first but belongs to `c`, so the result shows that list order counts, not request order.
  const auto found = detect_all(list, {"z", "X", "y", "x"});
  ASSERT_EQ(found.size(), 2u);
  EXPECT_EQ(found[0].display_name, "a");
  EXPECT_EQ(found[1].display_name, "c");
  EXPECT_EQ(a->calls, 1);
  // `b` runs like the others but finds nothing, which is why it is missing from the two results.
  EXPECT_EQ(b->calls, 1);
  EXPECT_EQ(c->calls, 1);
  EXPECT_EQ(d->calls, 0);
  EXPECT_TRUE(detect_all(list, {"nothing"}).empty());
  // The tag set is built once per detector, however many lookups follow.
  detect_all(list, {"q", "r", "s", "t"});
  // `d` is the one to look at: none of the nine tags requested so far matches it, so no early
  // match cuts its lookups short.
  EXPECT_EQ(d->tag_builds, 1);
}

// The interpreter search runs every detector with a tag: the same runs, in
// the same order, as asking for every tag of the list.
TEST(DetectAll, DetectEveryRunsWhatEveryTagRuns) {
  // `out` keeps the concrete pointers while the returned list shares the same objects through the
  // interface, so the counters stay readable after a run.
  const auto list_of = [](std::vector<std::shared_ptr<CountingDetector>>& out) {
    out = {std::make_shared<CountingDetector>("a", TagSet{"x"}, true),
           std::make_shared<CountingDetector>("untagged", TagSet{}, true),
           std::make_shared<CountingDetector>("b", TagSet{"PY 3", "brim"}, false),
           std::make_shared<CountingDetector>("c", TagSet{"x", "z"}, true)};
    return DetectorList(out.begin(), out.end());
  };
  std::vector<std::shared_ptr<CountingDetector>> one, two;
  // Two separate sets of detectors, so that the calls of one run do not add to those of the other.
  const DetectorList first = list_of(one), second = list_of(two);
  const auto by_tags = detect_all(first, every_tag(first));
  const auto every = detect_every(second);
  EXPECT_EQ(every, by_tags);
  ASSERT_EQ(every.size(), 2u);
  EXPECT_EQ(every[1].display_name, "c");
  for (size_t i = 0; i < one.size(); ++i) EXPECT_EQ(two[i]->calls, one[i]->calls) << i;
  // This detector would report a find if it ran, so leaving it out is due to its empty tag set and
  // not to a failed detection.
  EXPECT_EQ(two[1]->calls, 0);
  // Some detectors answer tagged() without building their set, so that shortcut is held against
  // the real set for the whole catalogue.
  for (const auto& d : make_detectors()) EXPECT_EQ(d->tagged(), !d->tags().empty()) << d->description();
}

TEST(SemanticVersionParse, AcceptsOnlyTheReleaseForm) {
  using Pre = SemanticVersion::Pre;
  struct Case {
    const char* text;
    // Empty means that the text must be refused.
    std::optional<SemanticVersion> want;
  };
  // 65535 and 65536 sit on both sides of the 16-bit limit. A kind without a number is accepted
  // ("-BETA"), but a dot after the kind demands one ("-rc.").
  const Case cases[] = {
      {"3.11.4", SemanticVersion{3, 11, 4}},
      {"0.0.0", SemanticVersion{0, 0, 0}},
      {"65535.0.1", SemanticVersion{65535, 0, 1}},
      {"3.8.1-rc.1", SemanticVersion{3, 8, 1, Pre::rc, 1}},
      {"3.8.1-BETA", SemanticVersion{3, 8, 1, Pre::beta, std::nullopt}},
      {"3.8.1-alpha.2", SemanticVersion{3, 8, 1, Pre::alpha, 2}},
      {"3.8", std::nullopt},
      {"3.13.0a1", std::nullopt},
      {"65536.0.0", std::nullopt},
      {"3.8.1-gamma", std::nullopt},
      {"3.8.1-rc.", std::nullopt},
      {"3.8.1 ", std::nullopt},
      {"", std::nullopt},
  };
  // The comparison covers every field, so the "-BETA" case also requires that pre_number stays
  // empty.
  for (const Case& c : cases) EXPECT_EQ(SemanticVersion_parse(c.text), c.want) << c.text;
}

TEST(Json, MembersInKeyOrderWithForwardSlashes) {
  // The values follow the declaration order of SoftwareInfo, not the key order of the output:
  // "5.3" is version_name and "X\\Y" is folder_name.
  SoftwareInfo r{"Disp\\lay \"q\" \xc3\xa9", "5.3", "C:\\Program Files\\X", "C:\\x\\y.exe", "X\\Y", "D:\\p\\python.exe"};
  const std::string text = to_json(r, 4);
  EXPECT_EQ(text,
            "{\n"
            "    \"display_name\": \"Disp\\\\lay \\\"q\\\" \xc3\xa9\",\n"
            "    \"folder_name\": \"X\\\\Y\",\n"
            "    \"main_executable\": \"C:/x/y.exe\",\n"
            "    \"python_interpreter\": \"D:/p/python.exe\",\n"
            "    \"root_path\": \"C:/Program Files/X\",\n"
            "    \"version_name\": \"5.3\"\n"
            "}");
  EXPECT_EQ(nlohmann::json::parse(text)["display_name"], r.display_name);
  SoftwareInfo control;
  control.display_name = std::string("a\x01", 2);
  EXPECT_NE(to_json(control, 4).find("\\u0001"), std::string::npos);
  SoftwareInfo bad;
  bad.version_name = "\xff";
  // The byte 0xFF occurs nowhere in valid UTF-8, and the strict error handler makes the dump throw
  // instead of replacing it.
  EXPECT_THROW(to_json(bad, 4), std::exception);
}

// The version in an interpreter's answer is the leftmost match of
// [0-9]+\.[0-9]+\.[0-9]+; the regular expression is the oracle.
TEST(ChoosePython, ReleaseNumbersAreTheLeftmostTripleOfDigitRuns) {
  const std::regex oracle("([0-9]+)\\.([0-9]+)\\.([0-9]+)", std::regex::ECMAScript);
  const auto check = [&](const std::string& text) {
    // Both the match and the returned views point into `text`, which therefore has to live until
    // the last comparison.
    std::smatch m;
    const bool expected = std::regex_search(text, m, oracle);
    const auto got = first_release_numbers(text);
    // Leaves just the lambda when it fails, so the remaining strings are still checked; it also
    // guards the access to *got below.
    ASSERT_EQ(got.has_value(), expected) << text;
    if (!expected) return;
    for (int i = 0; i < 3; ++i) EXPECT_EQ(std::string((*got)[i]), m[i + 1].str()) << text;
  };
  // "v1.2 then 3.4.5" makes the search give up an unfinished triple and go on, "1..2.3" has an
  // empty part and no match, and "007.08.0009" must keep its zeros because the parts are compared
  // as text.
  for (const char* text : {"Python 3.11.7\n", "3.12.0rc1", "v1.2 then 3.4.5", "1.2.3.4", "10.20", "1..2.3", "x.1.2.3",
                           "007.08.0009", "", ".", "1.2.", "a3.10.2b", "Python 2.7"}) {
    check(text);
  }
  std::mt19937 rng(29);  // fixed seed: the same strings on every run
  // Fifteen characters with the dot listed twice, which makes dotted triples more frequent in such
  // short strings.
  const char alphabet[] = "0123456789..xa ";
  for (int n = 0; n < 2000; ++n) {
    // Lengths run from 0 to 11; a match needs at least five characters.
    std::string text(rng() % 12, ' ');
    // The subtraction leaves out the terminating zero that sizeof counts.
    for (char& c : text) c = alphabet[rng() % (sizeof alphabet - 1)];
    check(text);
  }
}

TEST(ChoosePython, NewestVersionWinsNumerically) {
  sd_test::FakeMachine m;
  std::vector<SoftwareInfo> records;
  std::map<std::string, std::optional<std::string>> answers;
  auto add = [&](const std::string& name, std::optional<std::string> answer) {
    const std::string path = m.place(name + "\\python.exe");
    // The file has to exist, since choose_python asks only interpreters that do.
    m.make_file(path);
    SoftwareInfo r;
    r.python_interpreter = path;
    records.push_back(r);
    // Keyed with forward slashes, the form in which choose_python hands a path to the probe.
    answers[platform::Winpath_replace(path, '\\', '/')] = std::move(answer);
  };
  std::vector<std::string> probed;
  auto probe = [&](const std::string& path) {
    probed.push_back(path);
    // at() throws for a path that was not added, so a probe of anything else fails the test.
    return answers.at(path);
  };
  add("a", "Python 3.9.13\n");
  add("b", "Python 3.10.2\n");
  add("c", "Python 3.10.2\n");                     // equal: the earlier keeps its place
  // The count keeps just "Python" before the NUL. Reading on would find 3.99.0, which would beat
  // every valid answer here.
  add("d", std::string("Python 3.99.0", 6) + '\0' + "3.99.0");  // text after a NUL is not read
  add("e", std::nullopt);                          // could not run or timed out
  add("f", "no version here");
  // If it were accepted this would win, even cut down to 16 bits (34463), so the expected result
  // also proves that it is refused.
  add("g", "Python 99999.0.0");                    // a part above 65535
  records.push_back(SoftwareInfo{"Brim", "1.0", "C:\\x", "", "", ""});  // no interpreter: never probed
  SoftwareInfo missing;
  missing.python_interpreter = m.place("gone\\python.exe");
  records.push_back(missing);
  // Compared as text "3.9.13" would beat "3.10.2"; as numbers 10 is more than 9.
  EXPECT_EQ(choose_python(records, probe), platform::Winpath_replace(m.place("b\\python.exe"), '\\', '/'));
  // The entries a to g are asked, one time each; the record without an interpreter and the one
  // whose file is missing are not.
  EXPECT_EQ(probed.size(), 7u);

  records.clear();
  answers.clear();
  // The trailing "rc1" is ignored and the answer counts as 3.12.0.
  add("rc", "Python 3.12.0rc1");
  add("zero", "Python 0.0.0");
  EXPECT_EQ(choose_python(records, probe), platform::Winpath_replace(m.place("rc\\python.exe"), '\\', '/'));
  records.erase(records.begin());
  // With the other record gone, 0.0.0 is the sole answer and still is not chosen: it counts as no
  // version at all.
  EXPECT_EQ(choose_python(records, probe), "");
}
