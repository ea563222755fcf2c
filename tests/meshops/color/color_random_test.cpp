// Random HSV colours: the HSV conversion on known colours, and the per-point
// colours judged by what they promise (a pure function of index and seed,
// about 12 % near-white, the rest saturated and bright near six hues).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "meshops/color/color.h"
#include "runtime/parallel/parallel.h"
#include "support/mesh_fixtures.h"

namespace brim::test {
namespace {

// Hue counts in turns, not degrees, so 1/3 is green and 2/3 is blue; rgb is the expected result.
struct HsvCase {
  float h, s, v;
  Vec3 rgb;
};

TEST(color_uv_hsv, ToRgbCases) {
  // Traced by hand: hue 0.25 is 0.25 x 6 = 1.5 sextants, halfway from yellow (1) to green (2), so
  // red has dropped to 0.5. For {0.5, 0.5, 0.8} the lowest component is 0.8 x (1 - 0.5) = 0.4.
  const HsvCase cases[] = {
      {0.0f, 1, 1, {1, 0, 0}},          {1.0f / 3.0f, 1, 1, {0, 1, 0}},     {2.0f / 3.0f, 1, 1, {0, 0, 1}},
      {1.25f, 1, 1, {0.5f, 1, 0}},      {0.25f, 1, 1, {0.5f, 1, 0}},        {-0.25f, 1, 1, {0.5f, 0, 1}},
      {0.5f, 0.5f, 0.8f, {0.4f, 0.8f, 0.8f}}, {0.9f, 0, 0.3f, {0.3f, 0.3f, 0.3f}},
      {0.1f, 2, 1, {1, 0.6f, 0}},        {0.1f, 1, -1, {0, 0, 0}},           {0.1f, 1, 3, {1, 0.6f, 0}},
  };
  for (const HsvCase& c : cases) {
    const Vec3 got = Color_hsv_to_rgb(c.h, c.s, c.v);
    EXPECT_NEAR(got.x, c.rgb.x, 1e-5f) << c.h << " " << c.s << " " << c.v;
    EXPECT_NEAR(got.y, c.rgb.y, 1e-5f) << c.h << " " << c.s << " " << c.v;
    EXPECT_NEAR(got.z, c.rgb.z, 1e-5f) << c.h << " " << c.s << " " << c.v;
  }
}

// Copies the channel out, so a result outlives a later recolouring of the same mesh.
std::vector<Vec3> Colors(const Geometry* g) {
  std::vector<Vec3> out;
  for (uint64_t i = 0; i < g->colors.count; ++i) out.push_back(VectorArray_get(&g->colors, i));
  return out;
}

// Compares bit patterns, which is stricter than ==: 0 and -0 count as different. The colours are
// meant to be reproducible exactly, so no tolerance is given.
bool Same(Vec3 a, Vec3 b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// A grid large enough for the parallel path: 101 x 101 points.
void Grid(Geometry* g) { Mesh_grid(g, 100, 100, false); }

TEST(color_uv_hsv, MostlySaturatedNearSixHuesAndAboutOneInEightPale) {
  Mesh m;
  Grid(m.get());
  MeshOps_random_hsv_colors(m.get(), 12345, nullptr);
  const std::vector<Vec3> c = Colors(m.get());
  ASSERT_EQ(c.size(), Geometry_point_count(m.get()));
  int pale = 0;
  int per_hue[6] = {};
  for (const Vec3& v : c) {
    const float hi = std::max({v.x, v.y, v.z}), lo = std::min({v.x, v.y, v.z});
    // The two groups cannot be confused: a colour with saturation of at least 0.8 and value of at
    // most 1 has a lowest component of at most 1 x (1 - 0.8) = 0.2, far below 0.8.
    if (lo >= 0.8f) {
      ++pale;
      continue;
    }
    EXPECT_GE(hi, 0.75f - 1e-6f);                      // value
    EXPECT_GE((hi - lo) / hi, 0.8f - 1e-5f);          // saturation
    // The hue, in turns, from the largest and the middle component.
    const float mid = v.x + v.y + v.z - hi - lo;
    // h counts sextants from red and runs from -1 to 5, negative between magenta and red. For {1,
    // 0.5, 0}: hi = 1, lo = 0, mid = 0.5, so h = 0.5, midway between red and yellow.
    float h;
    if (hi == v.x) h = (v.y >= v.z ? (mid - lo) : -(mid - lo)) / (hi - lo);
    else if (hi == v.y) h = 2.0f + (v.z >= v.x ? (mid - lo) : -(mid - lo)) / (hi - lo);
    else h = 4.0f + (v.x >= v.y ? (mid - lo) : -(mid - lo)) / (hi - lo);
    const float turns = h / 6.0f;
    // Adding 6 keeps the rounded number positive, since % would keep a negative sign and index
    // per_hue out of range. For h = -0.04, lround(5.96) is 6 and k is 0.
    const int k = static_cast<int>(std::lround(turns * 6.0f + 6.0f)) % 6;
    float off = turns - static_cast<float>(k) / 6.0f;
    // Takes the shorter way round the circle. Magenta as h = -1 gives turns = -1/6 and k = 5, so
    // off starts at -1 and becomes 0.
    off -= std::round(off);
    EXPECT_LE(std::fabs(off), 1.0f / 96.0f + 1e-5f) << v.x << " " << v.y << " " << v.z;
    ++per_hue[k];
  }
  const double share = double(pale) / double(c.size());
  EXPECT_NEAR(share, 0.12, 0.01);
  // With about 1,224 of the 10,201 points pale, each hue should get near 1,496 points, give or
  // take 170.
  for (int k = 0; k < 6; ++k) EXPECT_NEAR(per_hue[k], (c.size() - pale) / 6.0, 0.1 * c.size() / 6.0) << k;
}

TEST(color_uv_hsv, ASubsetMatchesAFullRecolour) {
  Mesh full, part;
  Grid(full.get());
  Grid(part.get());
  MeshOps_random_hsv_colors(full.get(), 77, nullptr);
  IntArray list{};
  // The repeated 5 must do no harm, and -1 and 1 << 30 lie outside the mesh and must be skipped. A
  // colour follows the point index, not the place in the list: 9 comes second here but must still
  // get the colour the full run gives point 9.
  const int32_t ids[] = {5, 9, 9000, 5, -1, 1 << 30};
  ASSERT_TRUE(PodArray_from_buffer(AsPod(&list), ids, 6));
  MeshOps_random_hsv_colors(part.get(), 77, &list);
  const std::vector<Vec3> a = Colors(full.get()), b = Colors(part.get());
  ASSERT_EQ(a.size(), b.size());
  for (uint64_t i = 0; i < a.size(); ++i) {
    if (i == 5 || i == 9 || i == 9000) {
      EXPECT_TRUE(Same(a[i], b[i])) << i;
    } else {
      EXPECT_TRUE(Same(b[i], Vec3{1, 1, 1})) << i;  // the channel started white
    }
  }
  PodArray_free(AsPod(&list));
}

TEST(color_uv_hsv, SeedsAndTheZeroState) {
  Mesh a, b;
  Grid(a.get());
  Grid(b.get());
  MeshOps_random_hsv_colors(a.get(), 1, nullptr);
  MeshOps_random_hsv_colors(b.get(), 2, nullptr);
  const std::vector<Vec3> one = Colors(a.get()), two = Colors(b.get());
  int differ = 0;
  for (size_t i = 0; i < one.size(); ++i) differ += !Same(one[i], two[i]);
  EXPECT_GT(differ, int(one.size()) * 9 / 10);
  // Mesh b still holds the colours of seed 2, so a match with a also shows that nothing of the old
  // channel leaks into the new one.
  MeshOps_random_hsv_colors(b.get(), 1, nullptr);
  const std::vector<Vec3> again = Colors(b.get());
  for (size_t i = 0; i < one.size(); ++i) EXPECT_TRUE(Same(one[i], again[i])) << i;
  // Index 0 under seed 0xD1CEB00B hashes to state 0, which is replaced by
  // the state that seed 0xD1CEB00B ^ 0x9E3779B97F4A7C15 reaches directly.
  const uint64_t k = 0xD1CEB00Bull, g = 0x9E3779B97F4A7C15ull;
  EXPECT_TRUE(Same(MeshOps_random_hsv_color(0, k), MeshOps_random_hsv_color(0, k ^ g)));
  // Flipping one other seed bit must change the colour, so the match above does not come from
  // index 0 ignoring its seed.
  EXPECT_FALSE(Same(MeshOps_random_hsv_color(0, k), MeshOps_random_hsv_color(0, k ^ 1)));
}

TEST(color_uv_hsv, EveryPointReplacesCornerColoursAndNoPointsDropsTheChannel) {
  Mesh m;
  Mesh_grid(m.get(), 2, 2, false);
  const uint64_t corners = Geometry_corner_count(m.get());
  // Sets up one colour per corner. The call must shrink the channel to one per point rather than
  // write into the longer array.
  ASSERT_TRUE(VectorArray_resize_fill(&m->colors, corners, Vec3{0.5f, 0.5f, 0.5f}));
  m->has_colors = 1;
  MeshOps_random_hsv_colors(m.get(), 3, nullptr);
  ASSERT_EQ(m->colors.count, Geometry_point_count(m.get()));
  for (uint64_t i = 0; i < m->colors.count; ++i)
    EXPECT_TRUE(Same(VectorArray_get(&m->colors, i), MeshOps_random_hsv_color(i, 3))) << i;

  // A mesh without points but with two leftover colours: the flag must be cleared and the array
  // emptied.
  Mesh empty;
  ASSERT_TRUE(VectorArray_resize_fill(&empty->colors, 2, Vec3{1, 0, 0}));
  empty->has_colors = 1;
  MeshOps_random_hsv_colors(empty.get(), 3, nullptr);
  EXPECT_EQ(empty->has_colors, 0);
  EXPECT_EQ(empty->colors.count, 0u);
}

TEST(color_uv_hsv, WorkerCountDoesNotChangeTheColours) {
  Mesh m;
  Mesh_grid(m.get(), 200, 150, false);  // 30,351 points: several 8,192-point chunks
  MeshOps_random_hsv_colors(m.get(), 0xABCDEFull, nullptr);
  const std::vector<Vec3> pool = Colors(m.get());
  // The old setting is put back before the first ASSERT below, because a failing ASSERT leaves the
  // test at once and would keep later tests serial.
  const int32_t prev = Parallel_set_serial(1);
  MeshOps_random_hsv_colors(m.get(), 0xABCDEFull, nullptr);
  const std::vector<Vec3> serial = Colors(m.get());
  Parallel_set_serial(prev);
  ASSERT_EQ(pool.size(), serial.size());
  EXPECT_EQ(0, std::memcmp(pool.data(), serial.data(), pool.size() * sizeof(Vec3)));
  // A stride of 997 samples 31 points across the mesh and ties the bulk call to the single-point
  // function.
  for (uint64_t i = 0; i < pool.size(); i += 997) EXPECT_TRUE(Same(pool[i], MeshOps_random_hsv_color(i, 0xABCDEF)));
}

}  // namespace
}  // namespace brim::test
