// The sampler's process-wide stage profile and its export.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "api/shapeforge.h"
#include "spatial/sampler/sampler_fixture.h"

namespace brim {
namespace {

// Checks the text of a stage profile that the whole process shares: how many stages it keeps, how
// lines are laid out and cut, and what a small buffer receives. Tests reset the profile, add marks
// and perhaps a note, then read the result through this helper or test::ProfileStages. Because the
// state is global, each test must begin with a reset or it would see the stages of the one before.
std::string Format(uint64_t capacity) {
  // Filled with a non-zero byte, so the terminator that strlen finds below has to come from the
  // formatter and not from a cleared buffer.
  std::vector<char> buf(capacity + 1, 'X');
  const uint32_t n = PoissonSamplerProfile_format(buf.data(), capacity);
  EXPECT_EQ(std::strlen(buf.data()), n);
  return std::string(buf.data(), n);
}

TEST(PoissonSamplerProfile, KeepsThirtyTwoStagesThenOnlyRestartsTheClock) {
  PoissonSamplerProfile_reset();
  // One mark more than the 32 the profile keeps; stage32 must be dropped without displacing an
  // earlier stage.
  for (int i = 0; i < 33; ++i) PoissonSamplerProfile_mark(("stage" + std::to_string(i)).c_str());
  const std::vector<std::string> names = test::ProfileStages();
  ASSERT_EQ(names.size(), 32u);
  EXPECT_EQ(names.front(), "stage0");
  EXPECT_EQ(names.back(), "stage31");

  // The 33rd mark restarted the clock: a new stage after a reset measures
  // only from the reset.
  PoissonSamplerProfile_reset();
  PoissonSamplerProfile_mark("only");
  EXPECT_EQ(test::ProfileStages(), std::vector<std::string>{"only"});
}

TEST(PoissonSamplerProfile, LinesHaveTheFixedLayout) {
  PoissonSamplerProfile_reset();
  PoissonSamplerProfile_mark("mesh.areas");
  // A null name still takes up a stage and prints as a full line with a blank name column.
  PoissonSamplerProfile_mark(nullptr);
  const std::string text = Format(4096);
  ASSERT_EQ(text.size(), 2u * 39u);  // "  " + 26 + " " + 9 + "\n"
  EXPECT_EQ(text.substr(0, 28), "  mesh.areas                ");
  EXPECT_EQ(text[28], ' ');
  EXPECT_EQ(text[38], '\n');
  EXPECT_EQ(text.substr(39, 28), std::string(28, ' '));
}

TEST(PoissonSamplerProfile, NamesAndNoteAreTruncated) {
  PoissonSamplerProfile_reset();
  const std::string long_name(60, 'n');
  PoissonSamplerProfile_mark(long_name.c_str());
  // A name is cut to 39 characters, which is wider than the 26-character column, so such a line is
  // longer than the usual 39.
  EXPECT_EQ(test::ProfileStages(), std::vector<std::string>{std::string(39, 'n')});

  PoissonSamplerProfile_reset();
  const std::string long_note(400, 'q');
  PoissonSamplerProfile_note("%s", long_note.c_str());
  EXPECT_EQ(Format(4096), "  " + std::string(255, 'q') + "\n");
  // A null format removes the note, and with no stages left the text is empty.
  PoissonSamplerProfile_note(nullptr);
  EXPECT_EQ(Format(4096), "");
}

TEST(PoissonSamplerProfile, FormatWritesOnlyWholeLines) {
  PoissonSamplerProfile_reset();
  PoissonSamplerProfile_mark("first");
  PoissonSamplerProfile_mark("second");
  PoissonSamplerProfile_note("tris=%u", 12u);
  const std::string all = Format(4096);
  // Two stage lines of 39 characters, then the note line: two spaces, the seven characters of
  // tris=12 and a newline make 10.
  ASSERT_EQ(all.size(), 39u * 2 + 10u);
  EXPECT_EQ(all.substr(78), "  tris=12\n");

  // Capacity for one and a half lines: only the first counts.
  EXPECT_EQ(Format(58), all.substr(0, 39));
  // Room for both stage lines but not the note with its terminator.
  EXPECT_EQ(Format(78 + 10), all.substr(0, 78));
  // The text has 88 characters and needs one more byte for its terminator: 88 is too small for the
  // note, 89 just enough.
  EXPECT_EQ(Format(78 + 11), all);

  char one[1] = {'Z'};
  EXPECT_EQ(PoissonSamplerProfile_format(one, 1), 0u);
  // A capacity of 1 returns 0 without writing even a terminator, so callers must not read the
  // buffer then.
  EXPECT_EQ(one[0], 'Z');
  EXPECT_EQ(PoissonSamplerProfile_format(nullptr, 100), 0u);
}

TEST(PoissonSamplerProfile, ExportMatchesTheEngineText) {
  PoissonSamplerProfile_reset();
  PoissonSamplerProfile_mark("geo.init");
  char a[256], b[256];
  const uint32_t n = Vevuvez_Noisepoints_last_profile(a, sizeof(a));
  EXPECT_EQ(n, PoissonSamplerProfile_format(b, sizeof(b)));
  EXPECT_STREQ(a, b);
  EXPECT_EQ(Vevuvez_Noisepoints_last_profile(a, 1), 0u);
  EXPECT_EQ(Vevuvez_Noisepoints_last_profile(nullptr, 64), 0u);
}

// Concurrent callers interleave stages but every stored line stays whole.
TEST(PoissonSamplerProfile, ConcurrentMarksNeverTearALine) {
  PoissonSamplerProfile_reset();
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([t] {
      // 47 characters, cut to 39 when stored: the seven of the thread's name and 32 of its letter.
      // The letter repeats what the digit says, so a mixture of two threads' names would show.
      const std::string name = "thread" + std::to_string(t) + std::string(40, static_cast<char>('a' + t));
      for (int i = 0; i < 200; ++i) {
        PoissonSamplerProfile_mark(name.c_str());
        PoissonSamplerProfile_note("note from %d", t);
      }
    });
  }
  for (std::thread& th : threads) th.join();
  // Read only after all threads are joined, so the 800 marks are over and the list no longer
  // changes.
  const std::vector<std::string> names = test::ProfileStages();
  EXPECT_EQ(names.size(), 33u);  // 32 stages and the note's first word
  for (size_t i = 0; i + 1 < names.size(); ++i) {
    ASSERT_EQ(names[i].size(), 39u);
    const char digit = names[i][6];
    EXPECT_EQ(names[i], "thread" + std::string(1, digit) + std::string(32, static_cast<char>('a' + (digit - '0'))));
  }
}

}  // namespace
}  // namespace brim
