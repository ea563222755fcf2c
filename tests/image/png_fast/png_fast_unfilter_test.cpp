// Row unfiltering against the filters written out from their definitions,
// byte by byte: every filter, pixel sizes 1 to 8 (the vector loop's 3 to 8
// and the byte loop's others), widths that leave tails, with and without a
// row above.
#include <cstdlib>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "image/png_fast/png_fast.h"

namespace brim {
namespace {

uint8_t Reference_predictor(int filter, int a, int b, int c) {
  switch (filter) {
    case 1: return static_cast<uint8_t>(a);
    case 2: return static_cast<uint8_t>(b);
    case 3: return static_cast<uint8_t>((a + b) / 2);
    case 4: {
      const int p = a + b - c, pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
      if (pa <= pb && pa <= pc) return static_cast<uint8_t>(a);
      return static_cast<uint8_t>(pb <= pc ? b : c);
    }
    default: return 0;
  }
}

std::vector<uint8_t> Reference_unfilter(std::vector<uint8_t> row, const std::vector<uint8_t>* prev, uint32_t bpp,
                                        int filter) {
  for (size_t i = 0; i < row.size(); ++i) {
    const int a = i >= bpp ? row[i - bpp] : 0;
    const int b = prev ? (*prev)[i] : 0;
    const int c = prev && i >= bpp ? (*prev)[i - bpp] : 0;
    row[i] = static_cast<uint8_t>(row[i] + Reference_predictor(filter, a, b, c));
  }
  return row;
}

TEST(PngFastUnfilter, EveryFilterAndPixelSizeEqualsTheDefinition) {
  std::mt19937 rng(11);
  for (uint32_t bpp = 1; bpp <= 8; ++bpp)
    for (uint32_t width : {1u, 2u, 3u, 5u, 17u, 100u})
      for (int filter = 0; filter <= 4; ++filter)
        for (bool with_prev : {false, true}) {
          const size_t n = size_t{width} * bpp;
          std::vector<uint8_t> row(n), prev(n);
          // Runs of equal bytes as well as noise, so Paeth meets its ties.
          for (size_t i = 0; i < n; ++i) {
            row[i] = static_cast<uint8_t>(i % 5 == 0 ? rng() : (i / 7) * 40);
            prev[i] = static_cast<uint8_t>(i % 3 == 0 ? rng() : (i / 5) * 60);
          }
          const std::vector<uint8_t> expected = Reference_unfilter(row, with_prev ? &prev : nullptr, bpp, filter);
          // Exact-size buffers: the vector loop may not read or write past the row.
          std::vector<uint8_t> got = row;
          ASSERT_EQ(PngFast_unfilter_row(got.data(), with_prev ? prev.data() : nullptr, n, bpp, filter), 1);
          EXPECT_EQ(got, expected) << "bpp " << bpp << " width " << width << " filter " << filter << " prev "
                                   << with_prev;
        }
}

TEST(PngFastUnfilter, FilterTypesAboveFourFail) {
  std::vector<uint8_t> row(8, 1), prev(8, 2);
  for (uint32_t filter : {5u, 6u, 255u}) EXPECT_EQ(PngFast_unfilter_row(row.data(), prev.data(), 8, 4, filter), 0);
}

}  // namespace
}  // namespace brim
