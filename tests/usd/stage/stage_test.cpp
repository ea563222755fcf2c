/*
 * Checks the stage's own state apart from any layer: cancellation, the copying of options, the
 * growth of the message texts, the contents of a new stage and the profiling switch. Options are
 * normally initialised, changed and then applied to a stage, which afterwards must not depend on
 * the caller's memory. Cancellation and the serial switch are also passed on to the stage's
 * tables, so the tests look at both places.
 */
#include <cstdlib>
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "runtime/os/os.h"
#include "usd/stage/stage.h"

namespace brim {
namespace {

// Asks for cancellation on the first call only. The user value carries the address of the caller's
// counter, which must outlive the stage's use of the callback.
int answer_once(uint64_t user) {
  auto* calls = reinterpret_cast<int*>(user);
  return ++*calls == 1 ? 1 : 0;
}

TEST(UsdStage, CallbackAnsweringOnceLatchesTheStage) {
  brimusd::Stage stage;
  int calls = 0;
  BrimUsdStageOptions o;
  BrimUsdStageOptions_init(&o);
  o.cancel_callback = &answer_once;
  o.user_data = reinterpret_cast<uint64_t>(&calls);
  BrimUsdStage_apply_options(&stage, &o);
  EXPECT_TRUE(stage.is_cancelled());
  EXPECT_TRUE(stage.is_cancelled());
  // The same question asked through the tables. The first query set the latch, so this one and the
  // second are answered without the callback, and calls stays at 1.
  EXPECT_TRUE(stage.tables->cancel_callback(stage.tables->cancel_user));
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(stage.tables->cancel_latch->load(), 1);
}

TEST(UsdStage, NoCallbackIsNeverCancelled) {
  brimusd::Stage stage;
  BrimUsdStage_apply_options(&stage, nullptr);
  EXPECT_FALSE(stage.is_cancelled());
}

TEST(UsdStage, OptionsShorterThanTheRecordKeepTheDefaults) {
  brimusd::Stage stage;
  BrimUsdStageOptions o;
  // Fills the record with junk, so a field that is read although it lies beyond the stated size
  // would show up as a wrong value below.
  std::memset(&o, 0xFF, sizeof o);
  o.size = 12;  // size, flags, load payloads
  o.flags = kBrimUsdStageSkipPrefetch;
  o.load_payloads = 0;
  BrimUsdStage_apply_options(&stage, &o);
  // The stage's copy states the full record size and not the caller's 12.
  EXPECT_EQ(stage.options.size, 80u);
  EXPECT_EQ(stage.options.flags, kBrimUsdStageSkipPrefetch);
  EXPECT_EQ(stage.options.load_payloads, 0u);
  EXPECT_EQ(stage.options.reserved_setting_a, 15u);
  EXPECT_EQ(stage.options.threading_mode, 0u);
  EXPECT_EQ(stage.options.cancel_callback, nullptr);
  EXPECT_EQ(stage.tables->serial, 0);
}

TEST(UsdStage, ThreadingModeOneSetsTheSerialSwitchAndTextsAreCopied) {
  brimusd::Stage stage;
  std::string set = "shadingVariant";
  const BrimUsdVariantOverride overrides[] = {{nullptr, set.c_str(), "Black"}};
  // The null entry is skipped, so three paths given become two kept.
  const char* paths[] = {"/a", nullptr, "/b"};
  BrimUsdStageOptions o;
  BrimUsdStageOptions_init(&o);
  o.threading_mode = kBrimUsdThreadingSerial;
  o.overrides = overrides;
  o.override_count = 1;
  o.search_paths = paths;
  o.search_path_count = 3;
  BrimUsdStage_apply_options(&stage, &o);
  // Changes the caller's string after the options were applied; the stage must still show the old
  // text from its own copy.
  set.assign("overwritten");
  EXPECT_EQ(stage.tables->serial, 1);
  ASSERT_EQ(stage.override_records.size(), 1u);
  EXPECT_STREQ(stage.options.overrides[0].prim_path, "");
  EXPECT_STREQ(stage.options.overrides[0].variant_set, "shadingVariant");
  EXPECT_STREQ(stage.options.overrides[0].selection, "Black");
  EXPECT_EQ(stage.search_paths, (std::vector<std::string>{"/a", "/b"}));
  // The caller's array is not kept here; the copied paths are in stage.search_paths.
  EXPECT_EQ(stage.options.search_paths, nullptr);
}

TEST(UsdStage, ErrorTextStopsGrowingAtOneMebibyte) {
  brimusd::Stage stage;
  const std::string message(1000, 'e');  // 1001 bytes with its line break
  for (int i = 0; i < 2000; ++i) BrimUsdStage_add_error(&stage, message);
  // The message that crosses the cap goes in whole, then nothing more.
  const size_t lines = (kBrimUsdLogCap + 1000) / 1001;
  EXPECT_GT(lines * 1001, kBrimUsdLogCap);
  EXPECT_EQ(stage.error_text.size(), lines * 1001);
  BrimUsdStage_add_error_uncapped(&stage, "package line\n");
  // The uncapped call still adds to a full text, and adds no line break of its own: the 13 bytes
  // are the message as given.
  EXPECT_EQ(stage.error_text.size(), lines * 1001 + 13);
  BrimUsdStage_add_warning(&stage, "w");
  EXPECT_EQ(stage.warning_text, "w\n");
}

TEST(UsdStage, FreshStageHasWellKnownTokensAndAnEmptyLayerList) {
  brimusd::Stage stage;
  uint32_t n = 0;
  EXPECT_STREQ(BrimUsdTokens_text(&stage.tables->tokens, 1, &n), "typeName");
  EXPECT_EQ(BrimUsdPaths_count(&stage.tables->paths), 1u);
  EXPECT_EQ(stage.layer_count(), 0u);
  EXPECT_EQ(stage.layer(0), nullptr);
}

// The profiling switch is read once per process, so each value runs as its
// own ctest entry with BRIM_USD_PROFILE set and BRIM_TEST_PROFILE_EXPECT
// saying whether lines are due; run alone the test skips.
TEST(UsdProfile, SwitchAnswersForItsValue) {
  const char* expect = Os_getenv("BRIM_TEST_PROFILE_EXPECT");
  if (!expect) GTEST_SKIP() << "run by the usd_layers.profile[...] entries";
  testing::internal::CaptureStderr();
  BrimUsdProfile_log("crate tokens", BrimUsdProfile_now_ms(), "detail");
  const std::string printed = testing::internal::GetCapturedStderr();
  if (std::string(expect) == "on") {
    EXPECT_TRUE(BrimUsdProfile_enabled());
    // rfind with start 0 can match only at the beginning, so this tests that the output starts
    // with the padded label.
    EXPECT_EQ(printed.rfind("[brimusd] crate tokens                     ", 0), 0u) << printed;
    EXPECT_NE(printed.find(" ms detail\n"), std::string::npos) << printed;
  } else {
    EXPECT_FALSE(BrimUsdProfile_enabled());
    EXPECT_EQ(printed, "");
  }
}

}  // namespace
}  // namespace brim
