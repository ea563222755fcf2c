// The bake's side of UDIM tiles: the tiles of the outside grid texture set.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "materialx/udim/udim.h"
#include "mtlx_test_util.h"

using namespace brim;

TEST(MtlxBakeTiles, TestdataGridListsSixTiles) {
  const std::string dir = brim_test::Mtlx_testdata_dir();
  if (dir.empty()) GTEST_SKIP() << "no MaterialX test data";
  const std::string path = dir + "/resources/Images/grid_udim/grid.<UDIM>.png";
  int32_t ids[16] = {0};
  const int32_t n = Mtlx_udim_list_tiles(path.c_str(), ids, 16);
  EXPECT_EQ(std::vector<int32_t>(ids, ids + n), (std::vector<int32_t>{1001, 1002, 1003, 1011, 1012, 1013}));
}
