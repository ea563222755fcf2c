// The run log: one message per line in 1024 bytes; what does not fit is
// dropped or cut, and the text always stays NUL-terminated.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "cables/run/cable_run.h"

namespace brim {
namespace {

TEST(CableRunLog, MessagesGoOnePerLine) {
  static CableRunOutput out{};
  out.log[0] = '\0';
  CableRunOutput_log(&out, "line %d: %s", 3, "first");
  CableRunOutput_log(&out, "second");
  EXPECT_STREQ(out.log, "line 3: first\nsecond\n");
}

TEST(CableRunLog, FullLogCutsThenDrops) {
  static CableRunOutput out{};
  out.log[0] = '\0';
  const std::string message(100, 'm');
  for (int i = 0; i < 20; ++i) CableRunOutput_log(&out, "%s", message.c_str());
  size_t n = strlen(out.log);
  ASSERT_LT(n, sizeof(out.log));
  // Ten whole lines of 101 bytes, then the eleventh cut to the 1024 - 1010
  // bytes left (13 characters and the NUL), without a line feed.
  std::string expect;
  for (int i = 0; i < 10; ++i) expect += message + "\n";
  expect += std::string(13, 'm');
  EXPECT_EQ(std::string(out.log), expect);
  // Nothing more fits: the log is unchanged by later messages, failure
  // lines included.
  CableRunOutput_log(&out, "the mesh is too large, or out of memory");
  EXPECT_EQ(std::string(out.log), expect);
}

TEST(CableRunLog, LastRoomTakesAMessageWithoutItsLineFeed) {
  static CableRunOutput out{};
  memset(out.log, 'a', 1021);
  out.log[1021] = '\0';  // n + 2 = 1023: the 3 bytes left take "xy" and the NUL
  CableRunOutput_log(&out, "xyz");
  EXPECT_EQ(strlen(out.log), 1023u);
  EXPECT_EQ(std::string(out.log + 1021), "xy");
  out.log[1022] = '\0';
  CableRunOutput_log(&out, "more");  // n + 2 = 1024: dropped
  EXPECT_EQ(strlen(out.log), 1022u);
}

}  // namespace
}  // namespace brim
