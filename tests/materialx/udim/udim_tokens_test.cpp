// UDIM tokens: lookup order, substitution, and tiles listed from a folder.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "materialx/udim/udim.h"
#include "mtlx_test_util.h"

using namespace brim;

// Kind 1 covers the UDIM spellings, kind 2 the UVTILE ones, and a path without a token gives
// position -1 and kind 0. Mixed case such as <Udim> is no token.
TEST(MtlxUdim, TokenKindsAndTheEarliestToken) {
  struct Case {
    const char* path;
    int64_t position;
    int32_t kind;
  } cases[] = {
      {"tex.<UDIM>.png", 4, 1},      {"tex.<udim>.png", 4, 1},     {"a%(UDIM)d.exr", 1, 1},
      {"a$UDIM.png", 1, 1},          {"t_<UVTILE>.png", 2, 2},     {"t_<uvtile>.png", 2, 2},
      {"x$UDIM_<udim>.png", 1, 1},   {"x<udim>_$UDIM.png", 1, 1},  {"<Udim>.png", -1, 0},
      {"plain.png", -1, 0},
  };
  for (const Case& c : cases) {
    const UdimToken t = Mtlx_udim_find_token(c.path);
    EXPECT_EQ(t.position, c.position) << c.path;
    EXPECT_EQ(t.kind, c.kind) << c.path;
    EXPECT_EQ(Mtlx_udim_token_kind(c.path), c.kind) << c.path;
  }
  // The token is "$UDIM", five characters from position 1, so the underscore at position 6 stays
  // in the name.
  EXPECT_EQ(Mtlx_udim_find_token("x$UDIM_<udim>.png").length, 5);
  EXPECT_EQ(Mtlx_udim_token_kind(nullptr), 0);
}

TEST(MtlxUdim, SubstitutionWritesTilesAndRefusesShortBuffers) {
  char buf[64];
  // Tile 1012 is 11 past 1001: u = 11 % 10 + 1 = 2 and v = 11 / 10 + 1 = 2.
  ASSERT_TRUE(Mtlx_udim_substitute("a_<UVTILE>.png", 1012, buf, sizeof buf));
  EXPECT_STREQ(buf, "a_u2_v2.png");
  ASSERT_TRUE(Mtlx_udim_substitute("a_<UVTILE>.png", 1001, buf, sizeof buf));
  EXPECT_STREQ(buf, "a_u1_v1.png");
  ASSERT_TRUE(Mtlx_udim_substitute("tex.<UDIM>.png", 1023, buf, sizeof buf));
  EXPECT_STREQ(buf, "tex.1023.png");
  // A path without a token is copied as it is and counts as success.
  ASSERT_TRUE(Mtlx_udim_substitute("plain.png", 1023, buf, sizeof buf));
  EXPECT_STREQ(buf, "plain.png");
  // "tex.1023.png" is 12 bytes and a NUL.
  EXPECT_TRUE(Mtlx_udim_substitute("tex.<UDIM>.png", 1023, buf, 13));
  EXPECT_FALSE(Mtlx_udim_substitute("tex.<UDIM>.png", 1023, buf, 12));
  EXPECT_FALSE(Mtlx_udim_substitute(nullptr, 1001, buf, sizeof buf));
  // Four bytes would hold "a", so the null buffer alone causes this refusal.
  EXPECT_FALSE(Mtlx_udim_substitute("a", 1001, nullptr, 4));
  EXPECT_FALSE(Mtlx_udim_substitute("a", 1001, buf, 0));
}

TEST(MtlxUdim, TilesListedFromTheFolder) {
  namespace fs = std::filesystem;
  const fs::path dir = fs::temp_directory_path() / ("brim_mtlx_udim_" + std::to_string(brim_test::Mtlx_pid()));
  fs::create_directories(dir / "maps" / "1001");
  // Names that must stay out: 1101 and u11 lie past ten tiles in v or u, 100 is a digit short,
  // 10a1 has a letter, v1x a trailing one, and u0 is below 1. u2_v3 gives 1001 + 1 + 2 * 10 =
  // 1022.
  for (const char* name : {"tex.1001.png", "tex.1002.png", "tex.1101.png", "tex.100.png", "tex.10a1.png",
                           "tex_u1_v1.png", "tex_u2_v3.png", "tex_u11_v1.png", "tex_u1_v1x.png", "tex_u0_v1.png"})
    std::ofstream(dir / name) << "x";
  const std::string base = dir.generic_string() + "/";
  struct Case {
    std::string path;
    std::vector<int32_t> ids;
  } cases[] = {
      {base + "tex.<UDIM>.png", {1001, 1002}},
      {base + "tex_<UVTILE>.png", {1001, 1022}},
      {base + "maps/<UDIM>/color.png", {}},
      {base + "none.<UDIM>.png", {}},
      {base + "tex.1001.png", {}},
  };
  for (const Case& c : cases) {
    int32_t ids[8] = {0};
    // The result counts tiles found, not ids written, so reading up to ids + n needs n to be at
    // most 8; these rows expect two at most.
    const int32_t n = Mtlx_udim_list_tiles(c.path.c_str(), ids, 8);
    EXPECT_EQ(std::vector<int32_t>(ids, ids + n), c.ids) << c.path;
  }
  int32_t one[1] = {0};
  // With room for one id the first is written and the full count of 2 still comes back.
  EXPECT_EQ(Mtlx_udim_list_tiles((base + "tex.<UDIM>.png").c_str(), one, 1), 2);
  EXPECT_EQ(one[0], 1001);
  std::error_code ec;
  fs::remove_all(dir, ec);
}
