// Faces to UDIM tiles: tile of the mean UV, border and range counts, the
// counting sort, and coordinates that are huge or not finite.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "materialx/udim/udim.h"

using namespace brim;

namespace {

struct Faces {
  std::vector<float> uvs;
  std::vector<uint32_t> offsets{0};
  void add(std::initializer_list<float> corners) {
    uvs.insert(uvs.end(), corners);
    offsets.push_back(static_cast<uint32_t>(uvs.size() / 2));
  }
};

std::vector<int32_t> Ids(const UdimTiles& t) { return std::vector<int32_t>(t.tile_ids, t.tile_ids + t.tile_count); }

}  // namespace

TEST(MtlxUdimTiles, FacesGoToTheTileOfTheirMeanUv) {
  Faces f;
  f.add({0.2f, 0.2f, 0.8f, 0.2f, 0.8f, 0.8f, 0.2f, 0.8f});  // 1001, inside
  f.add({0.9f, 0.2f, 1.1f, 0.2f, 1.1f, 0.4f, 0.9f, 0.4f});  // mean u 1.0: 1002, crosses
  f.add({-0.6f, 0.5f, -0.4f, 0.5f, -0.5f, 0.6f});           // mean u -0.5: 1000, out of range
  f.add({2.5f, 1.5f, 2.6f, 1.5f, 2.5f, 1.6f});              // 1013
  f.add({0.5f, 0.5f, 0.6f, 0.5f, 0.5f, 0.6f});              // 1001 again
  f.offsets.push_back(f.offsets.back());                    // no corners: 1001
  UdimTiles t;
  ASSERT_EQ(Mtlx_udim_tiles_from_uvs(f.uvs.data(), f.offsets.data(), 6, &t), 1);
  EXPECT_EQ(Ids(t), (std::vector<int32_t>{1000, 1001, 1002, 1013}));
  EXPECT_EQ(std::vector<uint32_t>(t.tile_offsets, t.tile_offsets + 5), (std::vector<uint32_t>{0, 1, 4, 5, 6}));
  EXPECT_EQ(std::vector<uint32_t>(t.faces, t.faces + 6), (std::vector<uint32_t>{2, 0, 4, 5, 1, 3}));
  EXPECT_EQ(t.border_faces, 1u);
  EXPECT_EQ(t.out_of_range_faces, 1u);
  // Offsets bring a tile's UVs into the unit square: 1000 is column 9 of row -1.
  const float want[] = {-9, 1, 0, 0, -1, 0, -2, -1};
  for (int i = 0; i < 8; ++i) EXPECT_EQ(t.tile_uv_offset[i], want[i]) << i;
  Mtlx_udim_tiles_free(&t);
  EXPECT_EQ(t.tile_ids, nullptr);
  EXPECT_EQ(t.tile_count, 0u);
  Mtlx_udim_tiles_free(nullptr);
}

TEST(MtlxUdimTiles, NullsAndEmptyInput) {
  UdimTiles t;
  EXPECT_EQ(Mtlx_udim_tiles_from_uvs(nullptr, nullptr, 0, nullptr), 0);
  EXPECT_EQ(Mtlx_udim_tiles_from_uvs(nullptr, nullptr, 0, &t), 1);
  EXPECT_EQ(t.tile_ids, nullptr);
  EXPECT_EQ(Mtlx_udim_tiles_from_uvs(nullptr, nullptr, 3, &t), 0);
  const uint32_t offsets[] = {0};
  const float uv[] = {0};
  ASSERT_EQ(Mtlx_udim_tiles_from_uvs(uv, offsets, 0, &t), 1);
  EXPECT_EQ(t.tile_count, 0u);
  ASSERT_NE(t.tile_ids, nullptr);
  EXPECT_EQ(t.tile_offsets[0], 0u);
  Mtlx_udim_tiles_free(&t);
}

// Huge means saturate instead of overflowing int32 (or the cast from
// double); non-finite means take tile 1001 and count as out of range.
TEST(MtlxUdimTiles, HugeAndNonFiniteUvsSaturate) {
  const float inf = std::numeric_limits<float>::infinity(), nan = std::numeric_limits<float>::quiet_NaN();
  Faces f;
  f.add({3e38f, 0.5f, 3e38f, 0.5f});
  f.add({-3e38f, 0.5f, -3e38f, 0.5f});
  f.add({0.5f, 3e9f, 0.5f, 3e9f});
  f.add({nan, 0.5f, 0.5f, 0.5f});
  f.add({0.5f, inf, 0.5f, 0.5f});
  UdimTiles t;
  ASSERT_EQ(Mtlx_udim_tiles_from_uvs(f.uvs.data(), f.offsets.data(), 5, &t), 1);
  EXPECT_EQ(Ids(t), (std::vector<int32_t>{INT32_MIN, 1001, INT32_MAX}));
  EXPECT_EQ(t.out_of_range_faces, 5u);
  EXPECT_EQ(std::vector<uint32_t>(t.faces, t.faces + 5), (std::vector<uint32_t>{1, 3, 4, 0, 2}));
  Mtlx_udim_tiles_free(&t);

  struct Case {
    double x;
    bool ok;
    int64_t cell;
  } cases[] = {{0.0, true, 0},   {0.999, true, 0},  {-0.001, true, -1},          {9.5, true, 9},
               {1e300, true, kUdimCellLimit},      {-1e300, true, -kUdimCellLimit},
               {std::nan(""), false, 0},           {-HUGE_VAL, false, 0}};
  for (const Case& c : cases) {
    int64_t cell = 7;
    EXPECT_EQ(Mtlx_udim_cell(c.x, &cell), c.ok) << c.x;
    EXPECT_EQ(cell, c.cell) << c.x;
  }
  EXPECT_EQ(Mtlx_udim_tile_id(2, 1), 1013);
  EXPECT_EQ(Mtlx_udim_tile_id(kUdimCellLimit, kUdimCellLimit), INT32_MAX);
  EXPECT_EQ(Mtlx_udim_tile_id(-kUdimCellLimit, 0), INT32_MIN);
}
