#include "geometry/io_error/io_error.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "api/shapeforge.h"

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

}  // namespace
}  // namespace brim
