// Opening and closing stages: the failure table and its per-thread texts,
// the options record at its sizes, the metadata of the root layer, path
// normalising, eager crate arrays, and where a large stage is torn down.
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <system_error>
#include <thread>

#include "usd/stage_api/stage_fixture.h"
#include "support/missing_file.h"

namespace brim {
namespace {

// Opens and closes stages in many ways and compares results, texts and numbers exactly. An open
// returns 1 or 0 and separately hands out a stage, which can exist even when the result is 0.
// OpenStage closes it at the end of its scope, while tests that call the open function directly
// close what they receive. Two error texts are watched, the stage's own and the calling thread's
// last one, and they can differ. The closing tests share one size limit and wait for background
// closes before they count them or remove their packages.
std::string working_directory() {
  char cwd[4096];
  EXPECT_EQ(BrimPath_current_directory(cwd, sizeof cwd), 1);
  std::string s = cwd;
  // Brings the directory into the form the normaliser returns: forward slashes, and no slash at
  // the end unless the path is the root alone.
  for (char& c : s) {
    if (c == '\\') c = '/';
  }
  while (s.size() > 1 && s.back() == '/') s.pop_back();
  return s;
}

TEST(UsdStagePath, NormalizeTable) {
  const std::string cwd = working_directory();
  // For "/home" this is the empty string, which the ".." row turns into "/". With no slash at all,
  // as in "C:", rfind gives npos and the whole text is kept.
  const std::string cwd_parent = cwd.substr(0, cwd.rfind('/'));
  // The expected side is a std::string because some rows are built from the working directory.
  // ".." cannot climb above a root: "/../../x" gives "/x" and "C:/.." gives "C:". Doubled leading
  // slashes collapse into one, so a server name becomes an ordinary first folder, and a drive
  // letter keeps its case.
  struct Case {
    const char* in;
    std::string out;
  } cases[] = {
      {"/a/b/../c", "/a/c"},
      {"/a/./b//c/", "/a/b/c"},
      {"/..", "/"},
      {"/../../x", "/x"},
      {"//x", "/x"},
      {"//server/share/f.usd", "/server/share/f.usd"},
      {"C:", "C:"},
      {"C:\\dir\\..\\f.usda", "C:/f.usda"},
      {"c:/a/b\\c", "c:/a/b/c"},
      {"C:/..", "C:"},
      {"\\\\host\\f", "/host/f"},
      {"", cwd.empty() ? "/" : cwd},
      {"rel/f.usda", cwd == "/" ? "/rel/f.usda" : cwd + "/rel/f.usda"},
      {"..", cwd_parent.empty() ? "/" : cwd_parent},
  };
  for (const Case& c : cases) EXPECT_EQ(BrimUsdPath_normalize(c.in), c.out) << "'" << c.in << "'";
  EXPECT_EQ(BrimUsdPath_normalize(nullptr), BrimUsdPath_normalize(""));
}

TEST(UsdStageOpen, EmptyPathCreatesNoStage) {
  for (const char* path : {static_cast<const char*>(nullptr), ""}) {
    // Starts as a non-null value that must not be used, so the check below shows that a failed
    // open writes null into the slot.
    brimusd::Stage* stage = reinterpret_cast<brimusd::Stage*>(uintptr_t(1));
    EXPECT_EQ(BrimUsdStage_open(path, nullptr, &stage), 0);
    EXPECT_EQ(stage, nullptr);
    EXPECT_STREQ(BrimUsdStage_last_error(), "empty path");
  }
  // Both calls accept null. OpenStage relies on this for closing, since its stage stays null after
  // an empty path.
  EXPECT_STREQ(BrimUsdStage_error(nullptr), "");
  BrimUsdStage_close(nullptr);
}

TEST(UsdStageOpen, MissingFileHandsOutStageWithDefaults) {
  StageFolder folder("missing");
  // The folder "sub" is not created. The ".." is removed from the text alone, and the messages
  // below must show the shortened path.
  const std::string path = folder.root + "sub/../none.usda";
  const std::string normal = folder.root + "none.usda";
  OpenStage s(path);
  EXPECT_EQ(s.result, 0);
  ASSERT_NE(s.stage, nullptr);
  // The cause is fetched from a helper instead of being written out here, and is checked before it
  // becomes part of the expected message.
  const std::string cause = brim::test::Missing_file_cause(normal);
  EXPECT_TRUE(brim::test::Names_missing_file(normal, cause)) << cause;
  EXPECT_EQ(std::string(BrimUsdStage_error(s.stage)), "cannot open layer " + normal + ": " + cause + "\n");
  EXPECT_EQ(std::string(BrimUsdStage_last_error()), "cannot open layer " + normal + ": " + cause + "\n");
  BrimUsdStageMetadata m;
  BrimUsdStage_metadata(s.stage, &m);
  // The failed stage still answers with defaults. Its prim count is 0, so it lacks even the
  // pseudo-root that an opened stage counts.
  EXPECT_EQ(m.meters_per_unit, 0.01);
  EXPECT_EQ(m.meters_per_unit_authored, 0u);
  EXPECT_EQ(m.kilograms_per_unit, 1.0);
  EXPECT_EQ(m.time_codes_per_second, 24.0);
  EXPECT_EQ(m.frames_per_second, 24.0);
  EXPECT_EQ(m.layer_count, 0u);
  EXPECT_EQ(m.prim_count, 0u);
  EXPECT_EQ(std::string(m.root_layer_path), normal);
}

TEST(UsdStageOpen, ErrorTextIsPerThreadAndSurvivesSuccess) {
  StageFolder folder("per_thread");
  const std::string good = folder.put("good.usda", "#usda 1.0\ndef Xform \"A\"\n{\n}\n");
  brimusd::Stage* stage = nullptr;
  // Leaves "empty path" as this thread's last error. The failure on the other thread must not
  // replace it.
  EXPECT_EQ(BrimUsdStage_open("", nullptr, &stage), 0);
  std::string other;
  std::thread t([&] {
    OpenStage s(folder.root + "absent.usda");
    // Copied into a string on the thread itself, because the text belongs to that thread and is
    // compared after the join.
    other = BrimUsdStage_last_error();
  });
  t.join();
  const std::string absent = folder.root + "absent.usda";
  EXPECT_EQ(other, "cannot open layer " + absent + ": " + brim::test::Missing_file_cause(absent) + "\n");
  EXPECT_STREQ(BrimUsdStage_last_error(), "empty path");
  OpenStage ok(good);
  EXPECT_EQ(ok.result, 1);
  // A successful open does not clear the last error, so a caller must look at the result before
  // reading the text.
  EXPECT_STREQ(BrimUsdStage_last_error(), "empty path");
}

TEST(UsdStageOpen, NullOutSlotClosesTheStage) {
  StageFolder folder("null_slot");
  const std::string good = folder.put("good.usda", "#usda 1.0\ndef Xform \"A\"\n{\n}\n");
  // The result still tells success from failure when no slot receives the stage, and no handle is
  // left here to close.
  EXPECT_EQ(BrimUsdStage_open(good.c_str(), nullptr, nullptr), 1);
  EXPECT_EQ(BrimUsdStage_open((folder.root + "absent.usda").c_str(), nullptr, nullptr), 0);
}

// fetch_add returns the count before the call, so the first call gets 0 and lets the open go on,
// while the second gets 1 and cancels it.
int cancel_after_first(uint64_t user) {
  auto* calls = reinterpret_cast<std::atomic<int>*>(uintptr_t(user));
  return calls->fetch_add(1) >= 1 ? 1 : 0;
}

// Passed to the callback as an integer made from its address, so it must outlive the stage that
// uses it. With the default the yes is far out of reach and the object only counts calls.
struct CancelAt {
  std::atomic<int> calls{0};
  int at = 1 << 30;  // the call (from 1) that answers yes
};

// Adding 1 to the old count numbers the calls from 1. With at = 3 the third call reads 2, and 2 +
// 1 >= 3 answers yes, as would each call after it.
int cancel_at(uint64_t user) {
  auto* c = reinterpret_cast<CancelAt*>(uintptr_t(user));
  return c->calls.fetch_add(1) + 1 >= c->at ? 1 : 0;
}

TEST(UsdStageOpen, CancelDuringCompositionWinsOverErrors) {
  StageFolder folder("cancel");
  const std::string root = folder.put("root.usda",
                                      "#usda 1.0\n(\n    subLayers = [@missing.usda@]\n)\n"
                                      "def Xform \"A\"\n{\n    def Xform \"B\"\n    {\n    }\n}\n");
  // A first open that never cancels counts the calls; the last one is
  // composition's, after prefetch has recorded the errors.
  CancelAt count;
  // Threading mode 1 gives the stage serial tables. The second open relies on making its calls in
  // the same number as this one.
  BrimUsdStageOptions o = stage_options(1);
  o.cancel_callback = &cancel_at;
  o.user_data = uint64_t(uintptr_t(&count));
  int total = 0;
  {
    OpenStage s(root, &o);
    // A missing sublayer does not fail the open. The result is 1 and the problem appears in the
    // stage's error text.
    ASSERT_EQ(s.result, 1);
    EXPECT_STRNE(BrimUsdStage_error(s.stage), "");
    // Read while the stage is still open, so calls made during closing could not be counted.
    total = count.calls.load();
  }
  // With a single call the last one would also be the first, and the cancel would come too early
  // for this test.
  ASSERT_GE(total, 2);
  CancelAt late;
  // If the first open made five calls, the fifth now says yes.
  late.at = total;
  o.user_data = uint64_t(uintptr_t(&late));
  OpenStage s(root, &o);
  EXPECT_EQ(s.result, 0);
  ASSERT_NE(s.stage, nullptr);
  // The two texts part ways here: the stage keeps its layer error, while the thread's last error
  // reports the cancel.
  EXPECT_NE(std::string(BrimUsdStage_error(s.stage)).find("missing.usda"), std::string::npos)
      << "calls " << total << ": " << BrimUsdStage_error(s.stage);
  EXPECT_STREQ(BrimUsdStage_last_error(), "cancelled");
  EXPECT_EQ(s.stage->cancel_latch.load(), 1);
  // Latched: no further calls once it said yes.
  const int seen = late.calls.load();
  // Answered from the latch, so the callback's count stays where it was.
  EXPECT_TRUE(s.stage->is_cancelled());
  EXPECT_EQ(late.calls.load(), seen);
  BrimUsdStageMetadata m;
  BrimUsdStage_metadata(s.stage, &m);
  // The root layer stays counted after the cancel; the missing sublayer is not.
  EXPECT_EQ(m.layer_count, 1u);
}

TEST(UsdStageOpen, CompositionFailureWithoutErrorsSaysSo) {
  // A cancel that comes before composition but after the root layer, with
  // nothing in the error text: the text is still "cancelled".
  StageFolder folder("cancel_clean");
  const std::string root = folder.put("root.usda", "#usda 1.0\ndef Xform \"A\"\n{\n}\n");
  // Declared before the stage and so destroyed after it, because the callback holds only its
  // address.
  std::atomic<int> calls{0};
  BrimUsdStageOptions o = stage_options(1);
  o.cancel_callback = &cancel_after_first;
  o.user_data = uint64_t(uintptr_t(&calls));
  OpenStage s(root, &o);
  EXPECT_EQ(s.result, 0);
  EXPECT_STREQ(BrimUsdStage_error(s.stage), "");
  EXPECT_STREQ(BrimUsdStage_last_error(), "cancelled");
}

TEST(UsdStageOptions, SizesZeroTwelveAndFull) {
  StageFolder folder("options");
  const std::string root = folder.put("root.usda", "#usda 1.0\ndef Xform \"A\"\n{\n}\n");
  BrimUsdStageOptions o;
  BrimUsdStageOptions_init(&o);
  // Initialising fills in the full record size and the defaults that are not zero. The fields are
  // then changed to other values, to show which of them an open takes over.
  EXPECT_EQ(o.size, 80u);
  EXPECT_EQ(o.load_payloads, 1u);
  EXPECT_EQ(o.reserved_setting_a, 15u);
  EXPECT_EQ(o.reserved_setting_d, 1u);
  o.flags = kBrimUsdStageNoAsyncClose;
  o.load_payloads = 0;
  o.reserved_setting_a = 7;
  o.reserved_b = 8;
  o.reserved_c = 9;
  o.reserved_setting_d = 10;
  o.threading_mode = 1;
  // The null entry is skipped, so three entries become two. The others are normalised, and the
  // relative one becomes absolute.
  const char* dirs[] = {nullptr, "relative/dir", "/abs/./x/../y"};
  o.search_paths = dirs;
  o.search_path_count = 3;
  // Size 0 and sizes past 80 are taken as the full record. Size 12 covers three fields of four
  // bytes: size, flags and load_payloads. Whatever lies beyond is ignored and gets its default, so
  // reserved_setting_a is kept as 15 and not as 7.
  struct Case {
    uint32_t size;
    bool all;
  } cases[] = {{0, true}, {80, true}, {200, true}, {12, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.size);
    o.size = c.size;
    OpenStage s(root, &o);
    ASSERT_EQ(s.result, 1);
    const BrimUsdStageOptions& kept = s.stage->options;
    EXPECT_EQ(kept.size, 80u);
    EXPECT_EQ(kept.flags, kBrimUsdStageNoAsyncClose);
    EXPECT_EQ(kept.load_payloads, 0u);
    // The reserved settings are stored as given, or their defaults.
    EXPECT_EQ(kept.reserved_setting_a, c.all ? 7u : 15u);
    EXPECT_EQ(kept.reserved_b, c.all ? 8u : 0u);
    EXPECT_EQ(kept.reserved_c, c.all ? 9u : 0u);
    EXPECT_EQ(kept.reserved_setting_d, c.all ? 10u : 1u);
    EXPECT_EQ(kept.threading_mode, c.all ? 1u : 0u);
    EXPECT_EQ(s.stage->tables->serial, c.all ? 1 : 0);
    // The caller's array is not kept by pointer; the stage holds its own normalised strings.
    EXPECT_EQ(kept.search_paths, nullptr);
    if (c.all) {
      ASSERT_EQ(s.stage->search_paths.size(), 2u);
      EXPECT_EQ(s.stage->search_paths[0], BrimUsdPath_normalize("relative/dir"));
      EXPECT_EQ(s.stage->search_paths[1], "/abs/y");
    } else {
      EXPECT_TRUE(s.stage->search_paths.empty());
    }
  }
}

TEST(UsdStageOptions, ReservedSettingsChangeNothing) {
  StageFolder folder("reserved");
  const std::string root = folder.put("root.usda",
                                      "#usda 1.0\ndef Xform \"A\"\n{\n    double3 xformOp:translate = (1, 2, 3)\n"
                                      "    uniform token[] xformOpOrder = [\"xformOp:translate\"]\n}\n");
  // The two records differ in the reserved fields alone, and each of those is set away from its
  // default of 15, 0, 0 and 1.
  BrimUsdStageOptions plain = stage_options();
  BrimUsdStageOptions odd = stage_options();
  odd.reserved_setting_a = 0;
  odd.reserved_b = 0xFFFFFFFFu;
  odd.reserved_c = 3;
  odd.reserved_setting_d = 0;
  OpenStage a(root, &plain), b(root, &odd);
  ASSERT_EQ(a.result, 1);
  ASSERT_EQ(b.result, 1);
  EXPECT_EQ(a.doubles("/A", "xformOp:translate", 0), b.doubles("/A", "xformOp:translate", 0));
  EXPECT_EQ(a.stage->prims.size(), b.stage->prims.size());
}

TEST(UsdStageMetadata, FramesPerSecondNeverFallsBackOnTimeCodes) {
  StageFolder folder("fps");
  // The fallback goes one way. An authored frame rate of 30 also sets the time codes to 30, while
  // authored time codes of 48 leave the frame rate at its default of 24.
  const std::string fps = folder.put("fps.usda", "#usda 1.0\n(\n    framesPerSecond = 30\n)\n");
  const std::string tcps = folder.put("tcps.usda", "#usda 1.0\n(\n    timeCodesPerSecond = 48\n)\n");
  const std::string text = folder.put("text.usda",
                                      "#usda 1.0\n(\n    metersPerUnit = \"far\"\n    upAxis = \"Z\"\n"
                                      "    defaultPrim = \"World\"\n    startTimeCode = -5\n    endTimeCode = 12.5\n)\n");
  // Filled anew in each block. The up axis and default prim in it are token ids, so they are
  // turned into text while their stage is open.
  BrimUsdStageMetadata m;
  {
    OpenStage s(fps);
    ASSERT_EQ(s.result, 1);
    BrimUsdStage_metadata(s.stage, &m);
    EXPECT_EQ(m.frames_per_second, 30.0);
    EXPECT_EQ(m.time_codes_per_second, 30.0);
  }
  {
    OpenStage s(tcps);
    ASSERT_EQ(s.result, 1);
    BrimUsdStage_metadata(s.stage, &m);
    EXPECT_EQ(m.time_codes_per_second, 48.0);
    EXPECT_EQ(m.frames_per_second, 24.0);
  }
  {
    OpenStage s(text);
    ASSERT_EQ(s.result, 1);
    BrimUsdStage_metadata(s.stage, &m);
    EXPECT_EQ(m.meters_per_unit, 0.01);  // not a number: the default
    EXPECT_EQ(m.meters_per_unit_authored, 0u);
    EXPECT_EQ(s.text(m.up_axis), "Z");
    EXPECT_EQ(s.text(m.default_prim), "World");
    EXPECT_EQ(m.start_time_code, -5.0);
    EXPECT_EQ(m.end_time_code, 12.5);
    EXPECT_EQ(m.prim_count, 1u);  // the pseudo-root
    EXPECT_EQ(m.layer_count, 1u);
  }
}

// The metadata of every stage_configuration file against the reference the
// oracle script read from the files' own headers.
TEST(UsdStageMetadata, StageConfigurationFilesMatchTheirHeaders) {
  const std::string dir = stage_testdata("test_assets/foundation/stage_configuration");
  std::ifstream ref(std::string(BRIM_USD_STAGE_ORACLE) + "/stage_configuration.txt");
  // Absent test data skips the test, but a missing reference beside data that is there fails it.
  if (!std::filesystem::exists(dir)) GTEST_SKIP() << "no test data at " << dir;
  ASSERT_TRUE(ref) << "reference missing";
  std::string line;
  int compared = 0;
  while (std::getline(ref, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream in(line);
    // Fields are split at white space, which cannot express an empty one. A "-" in the reference
    // therefore stands for an empty text and is translated back below.
    std::string file, up, default_prim;
    double mpu, tcps, fps, start, end;
    uint32_t authored;
    in >> file >> up >> mpu >> authored >> tcps >> fps >> start >> end >> default_prim;
    SCOPED_TRACE(file);
    OpenStage s(dir + "/" + file);
    ASSERT_EQ(s.result, 1) << BrimUsdStage_error(s.stage);
    BrimUsdStageMetadata m;
    BrimUsdStage_metadata(s.stage, &m);
    EXPECT_EQ(s.text(m.up_axis), up == "-" ? "" : up);
    // Compared without a tolerance, like the other numbers here.
    EXPECT_EQ(m.meters_per_unit, mpu);
    EXPECT_EQ(m.meters_per_unit_authored, authored);
    EXPECT_EQ(m.time_codes_per_second, tcps);
    EXPECT_EQ(m.frames_per_second, fps);
    EXPECT_EQ(m.start_time_code, start);
    EXPECT_EQ(m.end_time_code, end);
    EXPECT_EQ(s.text(m.default_prim), default_prim == "-" ? "" : default_prim);
    EXPECT_EQ(m.prim_count, s.stage->prims.size());
    EXPECT_EQ(m.stage_tree_prim_count, s.stage->stage_tree_prim_count);
    EXPECT_EQ(m.layer_count, s.stage->layer_count());
    ++compared;
  }
  // Keeps an empty or shortened reference from passing with hardly anything compared.
  EXPECT_GT(compared, 30);
}

// Every attribute's default read once with eagerly decoded crate arrays and
// once lazily: the same bytes.
TEST(UsdStageOpen, EagerArraysEqualLazyReads) {
  const std::string path = stage_testdata("full_assets/OpenChessSet/assets/Rook/Rook.usd");
  if (!std::filesystem::exists(path)) GTEST_SKIP() << "no test data";
  // Both threading modes are run, as arrays have to match in each.
  for (uint32_t mode : {0u, 1u}) {
    SCOPED_TRACE(mode);
    BrimUsdStageOptions lazy = stage_options(mode), eager = stage_options(mode, kBrimUsdStageEagerArrays);
    OpenStage a(path, &lazy), b(path, &eager);
    ASSERT_EQ(a.result, 1);
    ASSERT_EQ(b.result, 1);
    ASSERT_EQ(a.stage->prims.size(), b.stage->prims.size());
    uint64_t arrays = 0;
    for (int32_t p = 0; p < int32_t(a.stage->prims.size()); ++p) {
      for (uint32_t k = 0; k < BrimUsdStage_property_count(a.stage, p); ++k) {
        // The name goes from one stage to the other as text, because each stage has its own token
        // table and an id from one need not mean the same in the other.
        const std::string name = a.text(BrimUsdStage_property_name(a.stage, p, k));
        BrimUsdValue va, vb;
        const int ra = BrimUsdStage_read_attribute(a.stage, p, a.token(name.c_str()), 0, 1, &va);
        const int rb = BrimUsdStage_read_attribute(b.stage, p, b.token(name.c_str()), 0, 1, &vb);
        ASSERT_EQ(ra, rb) << a.path_of(p) << "." << name;
        // Attributes without a value and single values are passed over. So are arrays of texts,
        // whose elements need not have equal bytes: an asset path element, for example, is an id
        // in its own stage's table.
        if (!ra || !(va.flags & kBrimUsdValueFlagArray) || va.value_type == kBrimUsdTypeToken ||
            va.value_type == kBrimUsdTypeAssetPath || va.value_type == kBrimUsdTypeString)
          continue;
        ASSERT_EQ(va.count, vb.count);
        ASSERT_EQ(va.value_type, vb.value_type);
        // The count is in elements, so it is multiplied by the bytes of one element before the
        // memory is compared.
        const size_t bytes = size_t(va.count) * BrimUsdCrate_value_type(va.value_type).element_bytes;
        EXPECT_EQ(std::memcmp(va.data, vb.data, bytes), 0) << a.path_of(p) << "." << name;
        ++arrays;
      }
    }
    // Without a minimum, a file in which everything was skipped would pass.
    EXPECT_GT(arrays, 3u);
  }
}

// --- closing ---------------------------------------------------------------

constexpr uint64_t kAsyncLimit = uint64_t(32) << 20;

std::string close_line(const std::string& package, uint32_t flags) {
  BrimUsdStageOptions o = stage_options(0, flags);
  brimusd::Stage* stage = nullptr;
  EXPECT_EQ(BrimUsdStage_open(package.c_str(), &o, &stage), 1);
  testing::internal::CaptureStderr();
  BrimUsdStage_close(stage);
  const std::string err = testing::internal::GetCapturedStderr();
  BrimUsdStage_wait_background_closes();
  // Lines are "[brimusd] " and the label padded to 28 characters.
  std::istringstream lines(err);
  std::string line;
  while (std::getline(lines, line)) {
    // The prefix is 10 characters long, so the label starts at index 10.
    if (line.rfind("[brimusd] ", 0) != 0) continue;
    std::string label = line.substr(10, 28);
    while (!label.empty() && label.back() == ' ') label.pop_back();
    // The whole label is compared. A test by prefix would also accept other lines of the teardown,
    // such as "close: packages".
    if (label == "close" || label == "close (async)") return label;
  }
  return "<none>";
}

TEST(UsdStageCloseProfile, ExactlyThirtyTwoMebibytesClosesInline) {
  // The labels are read from profile lines, so with profiling off there is nothing to compare.
  if (!BrimUsdProfile_enabled()) GTEST_SKIP() << "run with BRIM_USD_PROFILE=1 (ctest usd_stage.close_profile)";
  StageFolder folder("close_size");
  // 32 << 20 is 33554432 bytes. A package of exactly that size closes inline, and one more byte
  // moves the close to a thread.
  const std::string at_limit = package_of_size(folder, "at_limit.usdz", kAsyncLimit);
  const std::string past_limit = package_of_size(folder, "past_limit.usdz", kAsyncLimit + 1);
#ifdef BRIM_PYTHON
  // Python's zipfile reads both packages whole.
  const std::string check = std::string(BRIM_PYTHON) +
                            " -c \"import sys, zipfile\nfor p in sys.argv[1:]:\n    assert zipfile.ZipFile(p).testzip() is None\" '" +
                            at_limit + "' '" + past_limit + "'";
  EXPECT_EQ(std::system(check.c_str()), 0);
#endif
  EXPECT_EQ(close_line(at_limit, 0), "close");
  EXPECT_EQ(close_line(past_limit, 0), "close (async)");
  // The flag wins over the size: the package that just closed on a thread now closes inline.
  EXPECT_EQ(close_line(past_limit, kBrimUsdStageNoAsyncClose), "close");
  // A usda layer read from its own file is unmapped once read: it adds nothing.
  StageFolder text("close_text");
  std::string big = "#usda 1.0\n";
  // One long comment line takes the file past the limit by at least 4096 bytes without adding
  // prims.
  big.append(size_t(kAsyncLimit + 4096), '#');
  big += "\ndef Xform \"A\"\n{\n}\n";
  EXPECT_EQ(close_line(text.put("big.usda", big), 0), "close");
  // close_line has waited after each close, so no teardown is running when the files are removed.
  std::filesystem::remove(at_limit);
  std::filesystem::remove(past_limit);
  std::filesystem::remove(text.root + "big.usda");
}

// Run by ctest with BRIM_USD_STAGE_EXIT_CHILD set: the process leaves while
// the background close is still tearing the stage down; the usd layer's
// teardown at exit waits for it, so the exit is clean (also under ASan) and
// the teardown's last profile line ("close: packages") is printed, which
// ctest looks for: without the wait the thread is cut off before it.
TEST(UsdStageExit, LeavingDuringBackgroundCloseIsClean) {
  if (!std::getenv("BRIM_USD_STAGE_EXIT_CHILD")) GTEST_SKIP() << "run by ctest usd_stage.exit_during_background_close";
  StageFolder folder("exit_close");
  // exit() skips the framework's teardown, which would remove the folder.
  static std::string scratch;
  scratch = folder.root;
  // atexit takes a plain function pointer, so the lambda can capture nothing and reads the path
  // from the static string. That string is constructed before the handler is registered, so it is
  // destroyed only after the handler has run.
  std::atexit([] {
    // The overload with an error code reports a failed removal without throwing, and an exception
    // leaving an exit handler would end the process.
    std::error_code ec;
    std::filesystem::remove_all(scratch, ec);
  });
  // Many prims, so the teardown is still running when the process leaves.
  const std::string big = package_of_size(folder, "big.usdz", kAsyncLimit + 1024, 50000);
  brimusd::Stage* stage = nullptr;
  ASSERT_EQ(BrimUsdStage_open(big.c_str(), nullptr, &stage), 1);
  BrimUsdStage_close(stage);
  std::fflush(nullptr);
  // Exit handlers and static destructors run, but this function is not unwound, so control does
  // not return to the framework.
  std::exit(0);
}

TEST(UsdStageClose, LargeStageClosesOnAThreadAndTheCountFalls) {
  StageFolder folder("close_count");
  const std::string big = package_of_size(folder, "big.usdz", kAsyncLimit + 1);
  // The closes are started without waiting in between, so several may be running at once when the
  // wait begins.
  for (int i = 0; i < 3; ++i) {
    brimusd::Stage* stage = nullptr;
    ASSERT_EQ(BrimUsdStage_open(big.c_str(), nullptr, &stage), 1);
    BrimUsdStage_close(stage);
  }
  BrimUsdStage_wait_background_closes();
  // The count is read after the wait; before it, the number would depend on timing.
  EXPECT_EQ(BrimUsdStage_background_closes(), 0u);
  std::filesystem::remove(big);
}

}  // namespace
}  // namespace brim
