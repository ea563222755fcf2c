// The exact kernel's loop helper, switches, laps, stage tag and anomaly
// lines.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <new>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "foundation/geometry/boolean/exact/gbx_support.h"
#include "runtime/os/os.h"
#include "runtime/parallel/parallel.h"

namespace {

// ------------------------------------------------------------------- loops

TEST(GbxParallelRange, EmptyShortAndLongRanges) {
  int calls = 0;
  gbx::parallel_range(0, 16, [&](uint32_t, uint64_t, uint64_t) { ++calls; });
  EXPECT_EQ(calls, 0);

  // Up to the grain: one call here, slot 0, the whole range.
  const std::thread::id me = std::this_thread::get_id();
  gbx::parallel_range(16, 16, [&](uint32_t slot, uint64_t lo, uint64_t hi) {
    ++calls;
    EXPECT_EQ(slot, 0u);
    EXPECT_EQ(lo, 0u);
    EXPECT_EQ(hi, 16u);
    EXPECT_EQ(std::this_thread::get_id(), me);
  });
  EXPECT_EQ(calls, 1);
}

TEST(GbxParallelRange, CoversEveryIndexOnceWithSlotsInRangeWorkerCount) {
  const uint64_t n = 1 << 20;
  const uint32_t slots = brim::Parallel_thread_count() + 1;
  std::vector<std::atomic<uint8_t>> seen(n);
  std::vector<uint64_t> per_slot(slots, 0);
  gbx::parallel_range(n, 1000, [&](uint32_t slot, uint64_t lo, uint64_t hi) {
    EXPECT_LT(slot, slots);
    if (slot >= slots) return;
    per_slot[slot] += hi - lo;  // one slot is never shared by two threads at once
    for (uint64_t i = lo; i < hi; ++i) seen[i].fetch_add(1, std::memory_order_relaxed);
  });
  uint64_t total = 0;
  for (uint64_t c : per_slot) total += c;
  EXPECT_EQ(total, n);
  for (uint64_t i = 0; i < n; ++i) ASSERT_EQ(seen[i].load(), 1) << i;
}

TEST(GbxParallelRange, ExceptionOfAPoolChunkReachesTheCallerWorkerCount) {
  // A failing allocation in a per-worker vector must not end the process.
  for (int round = 0; round < 20; ++round) {
    std::atomic<int> thrown{0};
    try {
      gbx::parallel_range(100000, 100, [&](uint32_t, uint64_t lo, uint64_t) {
        if (lo % 3000 == 0) {
          thrown.fetch_add(1);
          throw std::bad_alloc();
        }
      });
      FAIL() << "no exception";
    } catch (const std::bad_alloc&) {
    }
    EXPECT_GE(thrown.load(), 1);
  }
}

TEST(GbxParallelRange, OnlyTheFirstExceptionIsKept) {
  // Every chunk throws a different type; exactly one comes back, whole.
  std::atomic<int> started{0};
  try {
    gbx::parallel_range(64, 1, [&](uint32_t, uint64_t lo, uint64_t) {
      started.fetch_add(1);
      if (lo % 2) throw std::runtime_error("odd " + std::to_string(lo));
      throw std::out_of_range("even " + std::to_string(lo));
    });
    FAIL() << "no exception";
  } catch (const std::logic_error& e) {
    EXPECT_EQ(std::string(e.what()).rfind("even ", 0), 0u);
  } catch (const std::runtime_error& e) {
    EXPECT_EQ(std::string(e.what()).rfind("odd ", 0), 0u);
  }
  // Chunks that start after the failure skip their work; the first always runs.
  EXPECT_GE(started.load(), 1);
  EXPECT_LE(started.load(), 64);
}

TEST(GbxParallelRange, InlineExceptionPropagatesUnchanged) {
  EXPECT_THROW(gbx::parallel_range(5, 10, [](uint32_t, uint64_t, uint64_t) { throw std::length_error("x"); }),
               std::length_error);
}

// ---------------------------------------------------------------- switches

// Sets or clears one variable for the life of the object.
class EnvValue {
 public:
  EnvValue(const char* name, const char* value) : name_(name) {
    const char* old = brim::Os_getenv(name);
    had_ = old != nullptr;
    if (had_) old_ = old;
    if (value) setenv(name, value, 1);
    else unsetenv(name);
  }
  ~EnvValue() {
    if (had_) setenv(name_, old_.c_str(), 1);
    else unsetenv(name_);
  }

 private:
  const char* name_;
  bool had_;
  std::string old_;
};

struct SwitchCase {
  const char* value;  // nullptr: unset
  bool flag;          // env_flag: 1 to 7 characters, not starting with '0'
  bool nonempty;      // env_nonempty
  bool present;       // OnceSwitch
};

const SwitchCase kSwitchCases[] = {
    {nullptr, false, false, false},    {"", false, false, true},  {"0", false, true, true},
    {"1", true, true, true},           {"0abc", false, true, true},      {"abcdefg", true, true, true},
    {"abcdefgh", false, true, true},   {"00000000", false, true, true},  {"yes", true, true, true},
    {"1234567890", false, true, true},
};

TEST(GbxSwitches, FlagTable) {
  for (const SwitchCase& c : kSwitchCases) {
    EnvValue v("GBX_TEST_SWITCH", c.value);
    EXPECT_EQ(gbx::env_flag("GBX_TEST_SWITCH"), c.flag) << (c.value ? c.value : "(unset)");
  }
}

TEST(GbxSwitches, NonEmptyTable) {
  for (const SwitchCase& c : kSwitchCases) {
    EnvValue v("GBX_TEST_SWITCH", c.value);
    EXPECT_EQ(gbx::env_nonempty("GBX_TEST_SWITCH"), c.nonempty) << (c.value ? c.value : "(unset)");
  }
}

TEST(GbxSwitches, OnceSwitchTableKeepsItsFirstReading) {
  for (const SwitchCase& c : kSwitchCases) {
    gbx::OnceSwitch s("GBX_TEST_SWITCH", "GBX_TEST_OTHER");
    {
      EnvValue v("GBX_TEST_SWITCH", c.value);
      EXPECT_EQ(s.on(), c.present) << (c.value ? c.value : "(unset)");
    }
    // Later changes of the environment have no effect.
    EnvValue flipped("GBX_TEST_SWITCH", c.value ? nullptr : "1");
    EXPECT_EQ(s.on(), c.present) << (c.value ? c.value : "(unset)");
  }
  // The second name counts as well.
  gbx::OnceSwitch s("GBX_TEST_SWITCH", "GBX_TEST_OTHER");
  EnvValue other("GBX_TEST_OTHER", "");
  EXPECT_TRUE(s.on());
}

// Both per-call rules over the two profile variables, in their order.
TEST(GbxSwitches, ProfileLineAndSolidProfileTables) {
  struct Case {
    const char* gb_prof;
    const char* bool_profile;
    bool line;   // env_flag(GB_PROF) || env_flag(BRIM_GEOM_BOOL_PROFILE)
    bool solid;  // either non-empty
  };
  const Case cases[] = {
      {nullptr, nullptr, false, false}, {"0", nullptr, false, true},    {"0", "1", true, true},
      {"12345678", nullptr, false, true}, {"12345678", "1", true, true}, {"", "", false, false},
      {"", "0", false, true},           {"1", "", true, true},          {nullptr, "abc", true, true},
      {nullptr, "", false, false},
  };
  for (const Case& c : cases) {
    EnvValue a("GB_PROF", c.gb_prof), b("BRIM_GEOM_BOOL_PROFILE", c.bool_profile);
    const std::string label = std::string(c.gb_prof ? c.gb_prof : "(unset)") + " / " +
                              (c.bool_profile ? c.bool_profile : "(unset)");
    EXPECT_EQ(gbx::profile_line_requested(), c.line) << label;
    EXPECT_EQ(gbx::solid_profile_requested(), c.solid) << label;
  }
}

// The once-read switches as this process found them at first use. The
// default run sees none of them; tests/env_tests.cmake runs this again with
// each set.
// Through the OS layer: on Windows the C runtime's copy cannot hold an empty value.
bool Present(const char* name) { return brim::Os_getenv(name) != nullptr; }

// A run from tests/env_tests.cmake names in GBX_TEST_EXPECT the variables
// it sets, so a value lost on the way fails instead of passing as unset.
TEST(GbxOnceSwitches, RunSeesTheVariablesItSets) {
  const char* expect = brim::Os_getenv("GBX_TEST_EXPECT");
  if (!expect) GTEST_SKIP() << "GBX_TEST_EXPECT not set";
  std::string names = expect;
  for (size_t start = 0; start <= names.size();) {
    const size_t end = std::min(names.find(',', start), names.size());
    const std::string name = names.substr(start, end - start);
    EXPECT_TRUE(Present(name.c_str())) << name;
    start = end + 1;
  }
}

TEST(GbxOnceSwitches, FollowTheEnvironmentAtFirstUse) {
  const bool profile = Present("GB_PROF") || Present("BRIM_GEOM_BOOL_PROFILE");
  EXPECT_EQ(gbx::profile_enabled(), profile);
  EXPECT_EQ(gbx::debug_enabled(), Present("GBX_DEBUG"));
  EXPECT_EQ(gbx::trace_exact_enabled(), Present("GBX_TRACE_EXACT"));
  EXPECT_EQ(gbx::label_debug_enabled(), Present("GBX_LABEL_DEBUG"));
  const char* cluster = brim::Os_getenv("GBX_CLUSTER");
  EXPECT_EQ(gbx::cluster_to_dump(), cluster && *cluster ? std::atoi(cluster) : -1);

  // Read once: flipping the variables afterwards changes nothing.
  EnvValue a("GB_PROF", profile ? nullptr : "1"), b("BRIM_GEOM_BOOL_PROFILE", profile ? nullptr : "1");
  EnvValue c("GBX_DEBUG", Present("GBX_DEBUG") ? nullptr : "1");
  EXPECT_EQ(gbx::profile_enabled(), profile);
  EXPECT_EQ(gbx::debug_enabled(), !Present("GBX_DEBUG"));
}

TEST(GbxOnceSwitches, SkipPairsWarnsOnce) {
  testing::internal::CaptureStderr();
  const bool on = gbx::skip_pairs_enabled();
  gbx::skip_pairs_enabled();
  const std::string err = testing::internal::GetCapturedStderr();
  // The warning is printed by the first reading only, so in a process that
  // read the switch before this test there is nothing to see.
  EXPECT_EQ(on, Present("GBX_SKIP_PAIRS"));
  if (!on) EXPECT_EQ(err, "");
  else EXPECT_LE(std::count(err.begin(), err.end(), '\n'), 1);
}

TEST(GbxOnceSwitches, AnomalyLinesUnderGbxDebug) {
  testing::internal::CaptureStderr();
  gbx::report_anomaly("src/foundation/geometry/boolean/exact/gb_cdt", 129);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(err, gbx::debug_enabled() ? "GBX anomaly src/foundation/geometry/boolean/exact/gb_cdt:129\n" : "");
}

TEST(GbxOnceSwitches, LapsAreRecordedOnlyWhenProfiling) {
  gbx::LapList laps;
  laps.add("prep", 1.5);
  gbx::StageTimer timer(&laps);
  timer.lap("sort");
  if (!gbx::profile_enabled()) {
    EXPECT_TRUE(laps.laps.empty());
    EXPECT_EQ(laps.format(), "");
    return;
  }
  ASSERT_EQ(laps.laps.size(), 2u);
  EXPECT_STREQ(laps.laps[1].name, "sort");
  EXPECT_GE(laps.laps[1].ms, 0.0);
  EXPECT_EQ(laps.format().rfind(" prep=1.50 sort=", 0), 0u) << laps.format();
}

TEST(GbxLaps, FormatCutsEachLapAt95Characters) {
  gbx::LapList laps;
  const std::string name(120, 'n');
  laps.laps.push_back({"a", 0.004});
  laps.laps.push_back({name.c_str(), 2.0});
  laps.laps.push_back({"b", 12345.678});
  const std::string text = laps.format();
  EXPECT_EQ(text, " a=0.00 " + std::string(94, 'n') + " b=12345.68");
}

// ---------------------------------------------------------------- stage tag

TEST(GbxStageTag, EachThreadHasItsOwn) {
  int32_t* mine = gbx::stage_tag_slot();
  const int32_t old = *mine;
  *mine = 3;
  int32_t seen = -1;
  std::thread t([&] {
    seen = *gbx::stage_tag_slot();
    *gbx::stage_tag_slot() = 5;
  });
  t.join();
  EXPECT_EQ(seen, 0);
  EXPECT_EQ(*gbx::stage_tag_slot(), 3);
  *mine = old;
}

}  // namespace
