// The bake's side of UDIM tiles: the tiles of the outside grid texture set.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "materialx/bake/bake_sampling.h"
#include "materialx/udim/udim.h"
#include "mtlx_test_util.h"

using namespace brim;

// The vector is built from the first n ids, so the check covers the count and the ascending order
// together. Tile numbers step by ten per row, which is why 1011 follows 1003.
TEST(MtlxBakeTiles, TestdataGridListsSixTiles) {
  const std::string dir = brim_test::Mtlx_testdata_dir();
  if (dir.empty()) GTEST_SKIP() << "no MaterialX test data";
  const std::string path = dir + "/resources/Images/grid_udim/grid.<UDIM>.png";
  int32_t ids[16] = {0};
  const int32_t n = Mtlx_udim_list_tiles(path.c_str(), ids, 16);
  EXPECT_EQ(std::vector<int32_t>(ids, ids + n), (std::vector<int32_t>{1001, 1002, 1003, 1011, 1012, 1013}));
}

TEST(MtlxBakeTiles, InputPathSubstitutesPositiveTiles) {
  brim_mtlx::MtlxImageInput in;
  in.path = "maps/wood.<UDIM>.png";
  EXPECT_EQ(brim_mtlx::MtlxBake_input_path(in, 1012), "maps/wood.1012.png");
  // Zero and negative tile numbers mean no tile: the path comes back with its <UDIM> token still
  // in place.
  EXPECT_EQ(brim_mtlx::MtlxBake_input_path(in, 0), in.path);
  EXPECT_EQ(brim_mtlx::MtlxBake_input_path(in, -5), in.path);
  in.path = std::string(5000, 'a') + "<UDIM>";  // does not fit 4096 bytes
  // The path is 5006 characters long, and it must come back unchanged rather than cut off.
  EXPECT_EQ(brim_mtlx::MtlxBake_input_path(in, 1001), in.path);
}

// Only tiled inputs read by a non-constant slot add tiles.
TEST(MtlxBakeTiles, PlanListsTheTilesOfTiledInputs) {
  const std::string dir = brim_test::Mtlx_testdata_dir();
  if (dir.empty()) GTEST_SKIP() << "no MaterialX test data";
  using namespace brim_mtlx;
  ProgramBuilder b;
  MtlxImageInput grid;
  grid.path = dir + "/resources/Images/grid_udim/grid.<UDIM>.png";
  grid.tiled = true;
  MtlxImageInput plain;
  plain.path = dir + "/resources/Images/grid.png";
  b.images = {plain, grid};
  ProgramInstr tc;
  tc.op = OP_TEXCOORD;
  tc.channels = 2;
  const int32_t uv = ProgramBuilder_emit(&b, tc);
  const int32_t img0 = ProgramBuilder_image(&b, 0, uv);
  // The second argument is a position in b.images, so img0 reads the plain image and img1 the
  // tiled grid.
  const int32_t img1 = ProgramBuilder_image(&b, 1, uv);
  const int32_t k = ProgramBuilder_scalar(&b, 0.5f);
  std::vector<int32_t> tiles;
  // The grid is in b.images but no slot here reads it, so the plan must report false and the
  // single tile 0. The -1 entry is a slot that names no instruction.
  const int32_t only_plain[] = {img0, -1, k};
  EXPECT_FALSE(MtlxBake_plan_tile_list(&b, only_plain, 3, &tiles));
  EXPECT_EQ(tiles, std::vector<int32_t>{0});
  // The tiled image is reachable only through the multiply, so the plan has to follow operands
  // instead of looking at the slot's own instruction.
  const int32_t both[] = {k, img0, ProgramBuilder_mul(&b, img1, k)};
  EXPECT_TRUE(MtlxBake_plan_tile_list(&b, both, 3, &tiles));
  EXPECT_EQ(tiles, (std::vector<int32_t>{1001, 1002, 1003, 1011, 1012, 1013}));
  // A pattern that matches no file counts as untiled. The vector still holds six ids from the call
  // before, so this also shows that the list is replaced, not appended to.
  b.images[1].path = dir + "/resources/Images/grid_udim/none.<UDIM>.png";
  EXPECT_FALSE(MtlxBake_plan_tile_list(&b, both, 3, &tiles));
  EXPECT_EQ(tiles, std::vector<int32_t>{0});
}
