// The texture record: alpha-only and full states, the view, promotion.
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "image/texture/texture.h"
#include "image_libpng.h"
#include "image_test_util.h"

namespace brim {
namespace {

// An alpha-only texture of w x h whose plane holds 0, 1, 2, ... / 1000 (as
// if it had been edited after loading), with the given source path.
Texture* Alpha_only(uint32_t w, uint32_t h, const char* path, uint32_t channels = 4, uint32_t bits = 8) {
  Texture* t = Texture_new();
  EXPECT_NE(t, nullptr);
  EXPECT_TRUE(FloatArray_resize_fill(&t->alpha_plane, uint64_t{w} * h, 0.0f));
  for (uint64_t i = 0; i < t->alpha_plane.count; ++i) t->alpha_plane.data[i] = float(i) / 1000.0f;
  t->alpha_width = w;
  t->alpha_height = h;
  t->source_channels = channels;
  t->source_bits = bits;
  t->resident_mask = kTextureAlphaMask;
  t->source_path = Texture_dup_path(path);
  t->hash_valid = 0xF;
  return t;
}

// The stored plane is untouched and the texture is still alpha-only.
void Expect_still_alpha_only(const Texture* t, const float* plane, uint32_t w, uint32_t h) {
  EXPECT_TRUE(Texture_is_alpha_only(t));
  EXPECT_EQ(t->alpha_plane.data, plane);
  EXPECT_EQ(t->alpha_width, w);
  EXPECT_EQ(t->alpha_height, h);
  EXPECT_EQ(t->resident_mask, kTextureAlphaMask);
  EXPECT_EQ(t->hash_valid, 0xF);
  EXPECT_TRUE(Image_is_empty(&t->image));
  for (uint64_t i = 0; i < t->alpha_plane.count; ++i) ASSERT_EQ(t->alpha_plane.data[i], float(i) / 1000.0f);
}

TEST(Texture, NewIsZeroFilledAndFullButEmpty) {
  Texture* t = Texture_new();
  ASSERT_NE(t, nullptr);
  const std::vector<unsigned char> zero(sizeof(Texture), 0);
  EXPECT_EQ(std::memcmp(t, zero.data(), sizeof(Texture)), 0);
  EXPECT_FALSE(Texture_is_alpha_only(t));
  // An empty full texture has nothing to promote.
  EXPECT_FALSE(Texture_ensure_full_image(t));
  Texture_release(t);
  Texture_release(nullptr);
  // The image comes first: a texture pointer is its image's pointer.
  EXPECT_EQ(offsetof(Texture, image), 0u);
}

TEST(Texture, DupPathCopiesTheText) {
  EXPECT_EQ(Texture_dup_path(nullptr), nullptr);
  const char* text = "dir/\xc3\xa9t\xc3\xa9.png";
  char* copy = Texture_dup_path(text);
  ASSERT_NE(copy, nullptr);
  EXPECT_NE(copy, text);
  EXPECT_STREQ(copy, text);
  std::free(copy);
  char* empty = Texture_dup_path("");
  ASSERT_NE(empty, nullptr);
  EXPECT_STREQ(empty, "");
  std::free(empty);
}

TEST(Texture, AlphaOnlyNeedsMaskSizesAndCountToAgree) {
  struct Case {
    uint32_t mask, w, h;
    uint64_t count;
    bool alpha_only;
  } cases[] = {
      {8, 16, 8, 128, true},  {15, 16, 8, 128, false}, {9, 16, 8, 128, false}, {8, 0, 8, 128, false},
      {8, 16, 0, 128, false}, {8, 16, 8, 127, false},  {8, 16, 8, 0, false},
      // The product is taken in 64 bits: 2^16 x 2^16 wraps to 0 in 32.
      {8, 65536, 65536, 0, false},
  };
  for (const Case& c : cases) {
    Texture* t = Texture_new();
    ASSERT_NE(t, nullptr);
    if (c.count) {
      ASSERT_TRUE(FloatArray_resize_fill(&t->alpha_plane, c.count, 0.5f));
    }
    t->resident_mask = c.mask;
    t->alpha_width = c.w;
    t->alpha_height = c.h;
    EXPECT_EQ(Texture_is_alpha_only(t), c.alpha_only) << c.mask << " " << c.w << "x" << c.h << " " << c.count;
    // A record that fails the test is full: its (empty) image decides and
    // nothing promotes it; a true alpha-only one promotes to black.
    Image view;
    Texture_image_view(t, &view);
    EXPECT_EQ(view.alpha.data != nullptr, c.alpha_only);
    EXPECT_EQ(Texture_ensure_full_image(t), c.alpha_only ? 1 : 0);
    EXPECT_EQ(t->resident_mask, c.alpha_only ? kTextureFullMask : c.mask);
    Texture_release(t);
  }
  EXPECT_FALSE(Texture_is_alpha_only(nullptr));
}

TEST(Texture, ViewOfAlphaOnlyAndFullSharesThePlanes) {
  Texture* t = Alpha_only(16, 8, nullptr, 2, 16);
  Image view;
  std::memset(&view, 0xAB, sizeof view);
  Texture_image_view(t, &view);
  EXPECT_EQ(view.width, 16u);
  EXPECT_EQ(view.height, 8u);
  EXPECT_EQ(view.channels, 2u);
  EXPECT_EQ(view.bits, 16u);
  EXPECT_EQ(view.alpha.data, t->alpha_plane.data);
  EXPECT_EQ(view.alpha.count, 128u);
  EXPECT_EQ(view.alpha.capacity, t->alpha_plane.capacity);
  EXPECT_EQ(view.rgb.x.data, nullptr);
  EXPECT_TRUE(Image_is_empty(&view));
  Texture_release(t);

  Texture* full = Texture_new();
  const float fill[3] = {0.1f, 0.2f, 0.3f};
  ASSERT_TRUE(Image_resize(&full->image, 3, 2, fill, 0.7f));
  full->resident_mask = kTextureFullMask;
  Texture_image_view(full, &view);
  EXPECT_EQ(std::memcmp(&view, &full->image, sizeof view), 0);
  EXPECT_TRUE(Texture_ensure_full_image(full));
  EXPECT_EQ(full->image.rgb.x.data, view.rgb.x.data);  // nothing reallocated
  Texture_release(full);

  std::memset(&view, 0xAB, sizeof view);
  Texture_image_view(nullptr, &view);
  EXPECT_TRUE(Image_is_empty(&view));
  EXPECT_EQ(view.width, 0u);
  EXPECT_EQ(view.alpha.data, nullptr);
  Texture_image_view(nullptr, nullptr);
  EXPECT_EQ(Texture_ensure_full_image(nullptr), 0);
}

TEST(Texture, PromotionWithoutPathGivesBlackAndTheStoredAlpha) {
  for (const char* path : {static_cast<const char*>(nullptr), ""}) {
    Texture* t = Alpha_only(5, 3, path, 1, 8);
    const float* plane = t->alpha_plane.data;
    ASSERT_TRUE(Texture_ensure_full_image(t));
    EXPECT_FALSE(Texture_is_alpha_only(t));
    EXPECT_EQ(t->resident_mask, kTextureFullMask);
    EXPECT_EQ(t->alpha_width, 0u);
    EXPECT_EQ(t->alpha_height, 0u);
    EXPECT_EQ(t->hash_valid, 0);
    EXPECT_EQ(t->source_channels, 1u);
    EXPECT_EQ(t->source_bits, 8u);
    EXPECT_EQ(t->alpha_plane.data, nullptr);
    EXPECT_EQ(t->alpha_plane.count, 0u);
    EXPECT_EQ(t->image.width, 5u);
    EXPECT_EQ(t->image.height, 3u);
    EXPECT_EQ(t->image.alpha.data, plane);  // moved, not copied
    for (int i = 0; i < 15; ++i) {
      EXPECT_EQ(t->image.rgb.x.data[i], 0.0f);
      EXPECT_EQ(t->image.rgb.y.data[i], 0.0f);
      EXPECT_EQ(t->image.rgb.z.data[i], 0.0f);
      EXPECT_EQ(t->image.alpha.data[i], float(i) / 1000.0f);
    }
    // A second call finds a full image.
    EXPECT_TRUE(Texture_ensure_full_image(t));
    Texture_release(t);
  }
}

// Colour comes from the file as it is now; alpha stays the stored plane.
TEST(Texture, PromotionReadsTheFilesColour) {
  const auto dir = test::Image_scratch_dir();
  const std::string path = (dir / "mask.png").string();
  // 3 x 2 RGB, 8 bits, filter 0: byte k of the picture is 40 * k + 3.
  std::vector<uint8_t> raw;
  for (int y = 0; y < 2; ++y) {
    raw.push_back(0);
    for (int i = 0; i < 9; ++i) raw.push_back(static_cast<uint8_t>(40 * (9 * y + i) % 256 + 3));
  }
  test::Write_bytes(path, test::Png_file(test::Ihdr(3, 2, 8, 2), test::Zlib(raw)));
  Texture* t = Alpha_only(3, 2, path.c_str(), 4, 16);
  ASSERT_TRUE(Texture_ensure_full_image(t)) << Image_last_error();
  EXPECT_EQ(t->resident_mask, kTextureFullMask);
  EXPECT_EQ(t->source_channels, 4u);  // as recorded when the alpha was loaded
  EXPECT_EQ(t->source_bits, 16u);
  EXPECT_EQ(t->image.width, 3u);
  EXPECT_EQ(t->image.height, 2u);
  for (int p = 0; p < 6; ++p) {
    const float* planes[3] = {t->image.rgb.x.data, t->image.rgb.y.data, t->image.rgb.z.data};
    for (int c = 0; c < 3; ++c) {
      const int byte = 40 * (3 * p + c) % 256 + 3;
      EXPECT_NEAR(planes[c][p], byte / 255.0, 1e-6) << p << " " << c;
    }
    EXPECT_EQ(t->image.alpha.data[p], float(p) / 1000.0f);
  }
  Texture_release(t);
  std::filesystem::remove_all(dir);
}

TEST(Texture, PromotionOfTheRgbFixtureMatchesLibpng) {
  const std::string path = test::Image_fixture("rgb8.png");
  Texture* t = Alpha_only(9, 7, path.c_str(), 3, 8);
  ASSERT_TRUE(Texture_ensure_full_image(t)) << Image_last_error();
  ASSERT_EQ(t->image.width, 9u);
  ASSERT_EQ(t->image.height, 7u);
  for (int p = 0; p < 63; ++p) EXPECT_EQ(t->image.alpha.data[p], float(p) / 1000.0f);
#if defined(BRIM_TEST_LIBPNG)
  const test::RefPng ref = test::Libpng_decode(path);
  ASSERT_TRUE(ref.ok);
  ASSERT_EQ(ref.channels, 3u);
  const float* planes[3] = {t->image.rgb.x.data, t->image.rgb.y.data, t->image.rgb.z.data};
  for (int p = 0; p < 63; ++p)
    for (int c = 0; c < 3; ++c) EXPECT_NEAR(planes[c][p], ref.samples[3 * p + c] / 255.0, 1e-6);
#endif
  Texture_release(t);
}

TEST(Texture, FailedPromotionLeavesTheTextureAlphaOnly) {
  const auto dir = test::Image_scratch_dir();
  // The fixture is 9 x 7; the plane was loaded when the file was 16 x 8.
  const std::string resized = test::Image_fixture("rgb8.png");
  Texture* t = Alpha_only(16, 8, resized.c_str());
  const float* plane = t->alpha_plane.data;
  Image_set_error("before");
  EXPECT_EQ(Texture_ensure_full_image(t), 0);
  EXPECT_STREQ(Image_last_error(), "before");  // a size change sets no message
  Expect_still_alpha_only(t, plane, 16, 8);
  Texture_release(t);

  // A file that is gone, and one that is no picture: the reader's message
  // stays.
  const std::string junk = (dir / "junk.png").string();
  test::Write_bytes(junk, {'n', 'o', 't', ' ', 'a', ' ', 'p', 'n', 'g'});
  const std::string missing = (dir / "gone.png").string();
  for (const std::string& path : {missing, junk}) {
    t = Alpha_only(4, 4, path.c_str());
    plane = t->alpha_plane.data;
    Image_set_error("before");
    EXPECT_EQ(Texture_ensure_full_image(t), 0);
    if (path == missing) {
      EXPECT_STREQ(Image_last_error(), "Image_read_png: failed to open file");
    }
    EXPECT_STRNE(Image_last_error(), "before");
    Expect_still_alpha_only(t, plane, 4, 4);
    Texture_release(t);
  }
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace brim
