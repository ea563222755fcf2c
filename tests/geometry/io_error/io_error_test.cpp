#include "geometry/io_error/io_error.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "api/shapeforge.h"
#include "support/random.h"

namespace brim {
namespace {

TEST(ObjectsIOError, StartsEmptyInAFreshProcess) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The re-executed child runs only this test, so nothing has reported yet.
  EXPECT_EXIT(
      {
        const char* t = Vevuvez_Geometry_last_io_error();
        std::exit(t != nullptr && t[0] == '\0' ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST(ObjectsIOError, FormatsPrintfStyleAndReplacesThePreviousLine) {
  ObjectsIO_set_error("ObjectsIO_write: cannot create %s (error %lu)", "out/a.obj", 13ul);
  EXPECT_STREQ(ObjectsIO_last_error(), "ObjectsIO_write: cannot create out/a.obj (error 13)");
  ObjectsIO_set_error("ObjectsIO_read: unsupported format");
  EXPECT_STREQ(ObjectsIO_last_error(), "ObjectsIO_read: unsupported format");
}

TEST(ObjectsIOError, ExportReturnsTheSameBuffer) {
  ObjectsIO_set_error("ObjectsIO_read: unsupported format");
  EXPECT_EQ(Vevuvez_Geometry_last_io_error(), ObjectsIO_last_error());
  ObjectsIO_set_error("x");
  EXPECT_EQ(Vevuvez_Geometry_last_io_error(), ObjectsIO_last_error()) << "the address never moves";
}

TEST(ObjectsIOError, LongMessagesAreCutAt511Bytes) {
  const std::string long_text(600, 'q');
  ObjectsIO_set_error("%s", long_text.c_str());
  const char* t = ObjectsIO_last_error();
  EXPECT_EQ(std::strlen(t), 511u);
  EXPECT_EQ(std::string(t), long_text.substr(0, 511));
  ObjectsIO_set_error("short");
  EXPECT_STREQ(ObjectsIO_last_error(), "short") << "the tail of the long text does not show through";
}

TEST(ObjectsIOError, NullFormatClears) {
  ObjectsIO_set_error("ObjectsIO_read: unsupported format");
  ObjectsIO_set_error(nullptr);
  EXPECT_STREQ(ObjectsIO_last_error(), "");
}

TEST(ObjectsIOError, ALowerLayersTextCanBeEmbeddedFromTheBufferItself) {
  ObjectsIO_set_error("loader: bad header at byte %d", 12);
  // The argument points into the buffer being written.
  ObjectsIO_set_error("ObjectsIO_read_gltf: %s", ObjectsIO_last_error());
  EXPECT_STREQ(ObjectsIO_last_error(), "ObjectsIO_read_gltf: loader: bad header at byte 12");
  const std::string long_inner(500, 'z');
  ObjectsIO_set_error("%s", long_inner.c_str());
  ObjectsIO_set_error("ObjectsIO_read_usd_asset_ex: load failed: %s", ObjectsIO_last_error());
  const std::string want = ("ObjectsIO_read_usd_asset_ex: load failed: " + long_inner).substr(0, 511);
  EXPECT_EQ(std::string(ObjectsIO_last_error()), want);
}

// Whatever bytes the arguments bring, the message stays one line: control
// characters other than the tab show as '?', every other byte as it was.
// Texts drawn from a fixed seed over every byte but NUL.
TEST(ObjectsIOError, ControlCharactersNeverBreakTheLine) {
  test::Rng rng(197);
  for (int round = 0; round < 200; ++round) {
    std::string text;
    for (uint32_t i = 0, n = 1 + rng.below(120); i < n; ++i) text += static_cast<char>(1 + rng.below(255));
    ObjectsIO_set_error("path %s end", text.c_str());
    const std::string got = ObjectsIO_last_error();
    ASSERT_EQ(got.size(), text.size() + 9);
    for (size_t i = 0; i < text.size(); ++i) {
      const auto byte = static_cast<unsigned char>(text[i]);
      const bool control = (byte < 0x20 && byte != '\t') || byte == 0x7f;
      EXPECT_EQ(got[5 + i], control ? '?' : text[i]) << "byte " << int{byte};
    }
  }
}

TEST(ObjectsIOError, UnsupportedFormatNamesWhatChoseNothing) {
  struct Case {
    const char* path;
    uint32_t code;
    const char* message;
  };
  const Case cases[] = {
      {"models/a.XyZ", 0, "op: unsupported format (.XyZ)"},
      {"a.tar.gz", 0, "op: unsupported format (.gz)"},
      {"C:\\dir.v2\\model", 0, "op: unsupported format (no extension)"},
      {"dir.v2/model", 0, "op: unsupported format (no extension)"},
      {"model.", 0, "op: unsupported format (no extension)"},
      {".hidden", 0, "op: unsupported format (.hidden)"},
      {"", 0, "op: unsupported format (no extension)"},
      {nullptr, 0, "op: unsupported format (no extension)"},
      // A code the caller asked for is what chose nothing, whatever the path.
      {"a.obj", 11, "op: unsupported format (format code 11)"},
      {nullptr, 4294967295u, "op: unsupported format (format code 4294967295)"},
  };
  for (const Case& c : cases) {
    ObjectsIO_set_unsupported_format("op", c.path, c.code);
    EXPECT_STREQ(ObjectsIO_last_error(), c.message) << (c.path ? c.path : "(null)");
  }
}

// A refused load's line ends with the path unless it names it already, as
// the line shows it: control characters as '?', either slash.
TEST(ObjectsIOError, NamePathAddsThePathOnce) {
  struct Case {
    const char* line;
    const char* path;
    std::string want;
  };
  const Case cases[] = {
      {"op: bad header", "/d/m.obj", "op: bad header (/d/m.obj)"},
      {"op: read failed: gone (/d/m.obj)", "/d/m.obj", "op: read failed: gone (/d/m.obj)"},
      {"op: cannot read C:/d/m.obj", "C:\\d\\m.obj", "op: cannot read C:/d/m.obj"},
      {"op: x (two?lines.obj)", "two\nlines.obj", "op: x (two?lines.obj)"},
      {"op: x", "two\nlines.obj", "op: x (two?lines.obj)"},
      {"", "m.obj", "ObjectsIO_read: failed (m.obj)"},
      {"op: x", "", "op: x"},
      {"op: x", nullptr, "op: x"},
  };
  for (const Case& c : cases) {
    ObjectsIO_set_error("%s", c.line);
    ObjectsIO_error_name_path("ObjectsIO_read", c.path);
    EXPECT_EQ(ObjectsIO_last_error(), c.want) << c.line;
  }
}

// A long reason gives way so that the path stays whole, and is not cut
// inside a UTF-8 sequence; a path too long for that is cut with the line.
// Lengths drawn from a fixed seed around the line's size.
TEST(ObjectsIOError, NamePathKeepsThePathWholeInALongLine) {
  test::Rng rng(20270103);
  for (int round = 0; round < 60; ++round) {
    const bool wide = round % 2 == 1;  // a reason of two-byte characters
    std::string reason = "op: ";
    const uint32_t units = 100 + rng.below(420);
    for (uint32_t i = 0; i < units; ++i) reason += wide ? "\xc3\xa9" : "q";
    std::string path = "/d/";
    for (uint32_t i = 0, n = 1 + rng.below(300); i < n; ++i) path += static_cast<char>('a' + rng.below(26));
    reason = reason.substr(0, 511);
    while (!reason.empty() && (static_cast<unsigned char>(reason.back()) & 0xC0) == 0xC0) reason.pop_back();
    ObjectsIO_set_error("%s", reason.c_str());
    ObjectsIO_error_name_path("op", path.c_str());
    const std::string got = ObjectsIO_last_error();
    SCOPED_TRACE(testing::Message() << reason.size() << " + " << path.size());
    ASSERT_LE(got.size(), 511u);
    if (reason.size() + path.size() + 3 <= 511) {
      EXPECT_EQ(got, reason + " (" + path + ")");
    } else if (path.size() + 3 <= 255) {
      const std::string tail = " (" + path + ")";
      ASSERT_GE(got.size(), tail.size());
      EXPECT_EQ(got.substr(got.size() - tail.size()), tail);
      const std::string kept = got.substr(0, got.size() - tail.size());
      EXPECT_EQ(reason.rfind(kept, 0), 0u) << "the reason's start";
      EXPECT_GE(kept.size(), 511 - tail.size() - 1);
      if (wide) EXPECT_EQ((kept.size() - 4) % 2, 0u) << "cut inside a character";
    } else {
      EXPECT_EQ(got, (reason + " (" + path + ")").substr(0, 511));
    }
  }
}

}  // namespace
}  // namespace brim
