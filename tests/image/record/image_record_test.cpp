// The image record: error text per thread, resize and copy, the byte buffer.
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "image/record/image.h"
#include "image_test_util.h"
#include "support/alloc_failure.h"

namespace brim {
namespace {

// Exercises the image record through its plain functions and checks what each call leaves behind:
// pixels, counts, metadata and error text. The error text belongs to the calling thread and a
// later success does not clear it, so it describes a call only when that call returned false.
// Images are initialised or built from planes, resized or copied, then released by the test that
// made them. Injected allocation failures stop a resize partway.
TEST(ImageError, NewThreadReadsOkAndFailuresStay) {
  Image_set_error("Image_resize: null image");
  std::string seen;
  std::thread([&] { seen = Image_last_error(); }).join();
  EXPECT_EQ(seen, "ok");
  EXPECT_FALSE(Image_resize(nullptr, 1, 1, nullptr, 1.0f));
  EXPECT_STREQ(Image_last_error(), "Image_resize: null image");
  Image im;
  Image_init(&im);
  ASSERT_TRUE(Image_resize(&im, 1, 1, nullptr, 1.0f));
  EXPECT_STREQ(Image_last_error(), "Image_resize: null image");
  Image_free(&im);
  Image_set_error(nullptr);
  EXPECT_STREQ(Image_last_error(), "unknown image error");
}

TEST(ImageError, LongMessageKeeps255Bytes) {
  const std::string longer(300, 'q');
  Image_set_error(longer.c_str());
  EXPECT_EQ(std::string(Image_last_error()), longer.substr(0, 255));
}

TEST(ImageRecord, ResizeFillsNewPixelsAndReinterpretsRows) {
  Image im;
  Image_init(&im);
  const float fill[3] = {0.2f, 0.4f, 0.6f};
  ASSERT_TRUE(Image_resize(&im, 3, 2, fill, 0.5f));
  EXPECT_EQ(im.channels, 4u);
  EXPECT_EQ(im.bits, 32u);
  for (int i = 0; i < 6; ++i) {
    EXPECT_EQ(im.rgb.x.data[i], 0.2f);
    EXPECT_EQ(im.rgb.z.data[i], 0.6f);
    EXPECT_EQ(im.alpha.data[i], 0.5f);
  }
  Image_free(&im);
  // 2 x 2 to 4 x 1: the four values stay in storage order.
  Image sq = test::Image_from_planes(2, 2, {1, 2, 3, 4}, {1, 2, 3, 4}, {1, 2, 3, 4}, {5, 6, 7, 8});
  // The pixel count stays 4, so no fill value appears; the 3 that began row 1 becomes column 2 of
  // the only row.
  ASSERT_TRUE(Image_resize(&sq, 4, 1, fill, 0.0f));
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(sq.rgb.x.data[i], float(i + 1));
    EXPECT_EQ(sq.alpha.data[i], float(i + 5));
  }
  EXPECT_EQ(sq.width, 4u);
  // A zero side is a successful resize to an empty image, not an error.
  ASSERT_TRUE(Image_resize(&sq, 0, 5, fill, 0.0f));
  EXPECT_EQ(sq.channels, 0u);
  EXPECT_TRUE(Image_is_empty(&sq));
  Image_free(&sq);
}

TEST(ImageRecord, FailedResizeKeepsThePixels) {
  Image im = test::Image_from_planes(2, 1, {1, 2}, {3, 4}, {5, 6}, {7, 8});
  const float fill[3] = {0, 0, 0};
  // The alpha plane's growth is the fourth allocation (after x, y and z).
  {
    test::HeapFailScope fail(4);
    EXPECT_FALSE(Image_resize(&im, 64, 64, fill, 1.0f));
    ASSERT_TRUE(fail.refused());
  }
  EXPECT_STREQ(Image_last_error(), "Image_resize: alpha allocation failed");
  EXPECT_EQ(im.width, 2u);
  EXPECT_EQ(Image_pixel_count(&im), 2u);
  // The colour planes grew before alpha was refused; capacity may stay larger, but counts must
  // still match 2 x 1.
  EXPECT_EQ(im.rgb.y.count, 2u);
  EXPECT_EQ(im.rgb.z.count, 2u);
  EXPECT_EQ(im.alpha.count, 2u);
  EXPECT_EQ(im.rgb.z.data[1], 6.0f);
  {
    // Larger than the capacity the first attempt left behind.
    test::HeapFailScope fail(1);
    // 128 x 128 needs 16384 values per plane against 4096 before, so x has to allocate. Repeating
    // 64 x 64 would first allocate at alpha and give the other message.
    EXPECT_FALSE(Image_resize(&im, 128, 128, fill, 1.0f));
  }
  EXPECT_STREQ(Image_last_error(), "Image_resize: rgb allocation failed");
  EXPECT_EQ(im.rgb.x.count, 2u);
  Image_free(&im);
}

TEST(ImageRecord, CopyIsDeep) {
  Image a = test::Image_from_planes(1, 2, {1, 2}, {3, 4}, {5, 6}, {7, 8});
  // Resize sets 4 and 32, so 3 and 16 show that the copy carries these fields over.
  a.channels = 3;
  a.bits = 16;
  Image b;
  ASSERT_TRUE(Image_copy(&a, &b));
  EXPECT_NE(a.rgb.x.data, b.rgb.x.data);
  EXPECT_EQ(b.rgb.z.data[1], 6.0f);
  EXPECT_EQ(b.alpha.data[0], 7.0f);
  EXPECT_EQ(b.channels, 3u);
  EXPECT_EQ(b.bits, 16u);
  EXPECT_FALSE(Image_copy(nullptr, &b));
  EXPECT_STREQ(Image_last_error(), "Image_copy: null pointer");
  Image_free(&a);
  Image_free(&b);
}

TEST(ImageRecord, ByteBufferReserveDoublesFrom256) {
  ImageByteBuffer b{};
  ASSERT_TRUE(ImageByteBuffer_reserve(&b, 300));
  EXPECT_EQ(b.capacity, 512u);
  ImageByteBuffer_free(&b);
  // Free must reset the capacity: 5 bytes then start again at 256, not the earlier 512.
  ASSERT_TRUE(ImageByteBuffer_reserve(&b, 5));
  EXPECT_EQ(b.capacity, 256u);
  ImageByteBuffer_free(&b);
}

TEST(ImageRecord, SamplerDefaultsAndDecodeBudget) {
  ImageSampler s{};
  ImageSampler_init(&s);
  EXPECT_EQ(s.filter, 1u);
  EXPECT_EQ(s.wrap_u, 1u);
  EXPECT_EQ(s.wrap_v, 1u);
  EXPECT_EQ(s.flip, 1);
  ImageSampler_init(nullptr);
  EXPECT_TRUE(Image_check_decode_budget(16384, 16384, "Image_read_x"));
  EXPECT_TRUE(Image_check_decode_budget(70000, 1, "Image_read_x"));
  // Multiplied in 32 bits these sides would wrap to 1 and pass.
  EXPECT_FALSE(Image_check_decode_budget(0xffffffffu, 0xffffffffu, "Image_read_x"));
  EXPECT_STREQ(Image_last_error(), "Image_read_x: image dimensions exceed decode budget");
}

}  // namespace
}  // namespace brim
