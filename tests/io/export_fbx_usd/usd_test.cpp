// USD export through the USD writer, read back through our stage.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "fbx_usd_test_support.h"
#include "io/export/entry/entry.h"
#include "io/export/usd_export/usd_export.h"
#include "usd/stage_api/stage_api.h"

using namespace brim;
using namespace fbx_usd_test;

TEST(usd_dump, Print) {
  Scene sc;
  Mixed_scene(&sc.s, "");
  const std::string path = Scratch("mixed.usda").string();
  ASSERT_EQ(ObjectsIO_write_usd(&sc.s, path.c_str(), kModelFormatUsda, nullptr), 1) << ObjectsIO_last_error();
  std::printf("%s\n", Read_file(path).c_str());
}
