// The blend region and walk: seeds on a hand-made line of contacts, the walk
// as a shortest-path fixed point on a real crossing, and the block walk
// against the serial one on a region of 70,000 points.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <vector>

#include "meshops/blend_normals/blend_normals_internal.h"
#include "runtime/heap/heap.h"
#include "runtime/os/os.h"
#include "support/mesh_fixtures.h"
#include "support/shapes.h"

namespace brim {
namespace {

using test::Mesh;

// ------------------------------------------------------------ seeds

// Three contact points in a line, 0 - 1 - 2, all in the region.
struct Line {
  float e[3], s[3];
  uint32_t src[3];
  float len;
  bool outside;  // point 0's only neighbour lies outside the region
};

struct SeedCase {
  const char* name;
  Line line;
  float want;
};

constexpr float kInf = INFINITY;

const SeedCase kSeeds[] = {
    {"local_minimum", {{0.2f, 0.3f, 0.4f}, {0.2f, 0.3f, 0.4f}, {1, 1, 1}, 1.0f, false}, 0.2f},
    {"neighbour_is_closer", {{0.3f, 0.2f, 0.4f}, {0.3f, 0.2f, 0.4f}, {1, 1, 1}, 1.0f, false}, kInf},
    {"farther_than_half_d", {{0.6f, 0.7f, 0.8f}, {0.6f, 0.7f, 0.8f}, {1, 1, 1}, 1.0f, false}, kInf},
    {"sign_change", {{0.2f, 0.6f, 0.7f}, {-0.05f, 0.6f, 0.7f}, {1, 1, 1}, 1.0f, false}, 0.05f / 0.65f},
    {"sign_change_on_a_short_edge", {{0.2f, 0.6f, 0.7f}, {-0.05f, 0.6f, 0.7f}, {1, 1, 1}, 0.5f, false}, 0.2f},
    {"sign_change_to_another_source", {{0.2f, 0.6f, 0.7f}, {-0.05f, 0.6f, 0.7f}, {1, 2, 1}, 1.0f, false}, 0.2f},
    {"on_the_surface", {{5e-7f, 0.3f, 0.4f}, {0.0f, 0.3f, 0.4f}, {1, 1, 1}, 1.0f, false}, 0.0f},
    {"on_the_surface_alone", {{5e-7f, 0.3f, 0.4f}, {0.0f, 0.3f, 0.4f}, {1, 2, 1}, 1.0f, false}, 5e-7f},
    {"neighbour_outside", {{0.3f, 0.2f, 0.4f}, {0.3f, -0.2f, 0.4f}, {1, 1, 1}, 1.0f, true}, 0.3f},
};

class blend_normals_WalkSeed : public ::testing::TestWithParam<SeedCase> {};

TEST_P(blend_normals_WalkSeed, SeedOfTheFirstPoint) {
  const Line& l = GetParam().line;
  BlendContacts c;
  ASSERT_TRUE(BlendContacts_alloc(&c, 3));
  for (int i = 0; i < 3; ++i) {
    c.distance[i] = l.e[i];
    c.signed_distance[i] = l.s[i];
    c.source[i] = l.src[i];
    c.found[i] = 1;
  }
  uint32_t r2p[3] = {0, 1, 2}, p2r[3] = {0, 1, 2};
  uint32_t offsets[4] = {0, 1, 3, 4};
  uint32_t items[4] = {l.outside ? kBlendNone : 1u, 0, 2, 1};
  float lengths[4] = {l.len, l.len, l.len, l.len};
  const BlendRegion r{3, r2p, p2r, offsets, items, lengths, nullptr};
  const float seed = BlendNormals_walk_seed(&r, &c, 1.0f, 0.5f, 0);
  if (std::isinf(GetParam().want)) {
    EXPECT_TRUE(std::isinf(seed)) << seed;
  } else {
    EXPECT_FLOAT_EQ(seed, GetParam().want);
  }
  BlendContacts_free(&c);
}

INSTANTIATE_TEST_SUITE_P(Cases, blend_normals_WalkSeed, ::testing::ValuesIn(kSeeds),
                         [](const auto& info) { return std::string(info.param.name); });

// ------------------------------------------------------------ whole walks

// Contacts and region of a toward b, held for a test.
struct Stage {
  BlendContacts contacts{};
  BlendRegion region{};
  ~Stage() {
    BlendContacts_free(&contacts);
    BlendRegion_free(&region);
  }
  void build(Geometry* a, Geometry* b, float d) {
    ASSERT_TRUE(BlendContacts_alloc(&contacts, Geometry_point_count(a)));
    ASSERT_TRUE(BlendNormals_contacts_other(a, b, d, &contacts));
    ASSERT_TRUE(BlendNormals_region(a, &contacts, &region));
  }
  std::vector<float> seeds(float d) const {
    std::vector<float> w(region.count);
    for (uint64_t r = 0; r < region.count; ++r) w[r] = BlendNormals_walk_seed(&region, &contacts, d, 0.5f * d, r);
    return w;
  }
};

TEST(blend_normals_Walk, ShortestPathsFromTheCrossingStopShortOfThreeDistances) {
  // b crosses a along x = 0.5; the walk along a is about |x - 0.5|.
  Mesh a, b;
  const uint32_t cells = 41;
  const float h = 1.0f / cells, d = 0.05f, limit = 3.0f * d;
  test::Mesh_height_grid(a.get(), cells, 12, 0.0f, 1.0f, 0.0f, 1.0f, [](float, float) { return 0.0f; });
  test::Mesh_height_grid(b.get(), 30, 30, -0.2f, 1.2f, -0.2f, 1.2f, [](float x, float) { return 0.05f * (x - 0.5f); });
  Stage st;
  st.build(a.get(), b.get(), d);
  const BlendRegion& r = st.region;
  ASSERT_EQ(r.count, Geometry_point_count(a.get())) << "every point is within d";
  std::vector<float> walk(r.count);
  ASSERT_TRUE(BlendNormals_walk(&r, &st.contacts, d, walk.data()));
  const std::vector<float> seed = st.seeds(d);

  uint64_t finite = 0;
  for (uint64_t i = 0; i < r.count; ++i) {
    const float x = a->positions.x.data[r.region_to_point[i]];
    if (std::isinf(walk[i])) {
      EXPECT_GT(std::fabs(x - 0.5f), limit - h) << i;
      continue;
    }
    ++finite;
    EXPECT_LT(walk[i], limit);
    EXPECT_NEAR(walk[i], std::fabs(x - 0.5f), h) << i;
    // A fixed point of shortest paths: no edge improves a value, and every
    // value is its seed or reached over some edge.
    bool reached = walk[i] == seed[i];
    for (uint32_t k = r.ring_offsets[i]; k < r.ring_offsets[i + 1]; ++k) {
      const uint32_t u = r.ring_items[k];
      if (u == kBlendNone) continue;
      const float g = walk[i] + r.ring_lengths[k];
      if (g < limit) {
        EXPECT_LE(walk[u], g);
      }
      reached = reached || walk[i] == walk[u] + r.ring_lengths[k];
    }
    EXPECT_TRUE(reached) << i;
  }
  EXPECT_GT(finite, 0u);
  EXPECT_LT(finite, r.count);
}

// The block walk must give the serial walk's bits. 70,000 points keep the
// dispatcher on the block path; the switch run (its own ctest entry) sends
// the dispatcher to the serial path, which must agree all the same.
TEST(blend_normals_Walk, WorkerCountBlockWalkEqualsSerialWalkOn70000Points) {
  Mesh a, b;
  const float d = 0.05f;
  test::Mesh_height_grid(a.get(), 270, 260, 0.0f, 1.0f, 0.0f, 1.0f, [](float, float) { return 0.0f; });
  test::Mesh_height_grid(b.get(), 120, 120, -0.1f, 1.1f, -0.1f, 1.1f,
       [](float x, float y) { return 0.03f * std::sin(9.0f * x + 1.0f) * std::cos(7.0f * y); });
  Stage st;
  st.build(a.get(), b.get(), d);
  const BlendRegion& r = st.region;
  ASSERT_GE(r.count, 70000u);

  std::vector<float> serial = st.seeds(d);
  ASSERT_TRUE(BlendNormals_walk_serial(&r, 3.0f * d, serial.data()));
  std::vector<float> blocks(r.count);
  int serial_finish = -1;
  ASSERT_TRUE(BlendNormals_walk_blocks(&r, &st.contacts, d, blocks.data(), &serial_finish));
  EXPECT_EQ(serial_finish, 0) << "the blocks should have finished on their own";
  std::vector<float> dispatched(r.count);
  ASSERT_TRUE(BlendNormals_walk(&r, &st.contacts, d, dispatched.data()));
  EXPECT_EQ(BlendNormals_walk_is_serial(&r), Os_env_is_set("BRIM_BLEND_NORMALS_SERIAL_WALK"));

  ASSERT_EQ(std::memcmp(serial.data(), blocks.data(), r.count * sizeof(float)), 0);
  ASSERT_EQ(std::memcmp(serial.data(), dispatched.data(), r.count * sizeof(float)), 0);
  uint64_t finite = 0, walked = 0;
  const std::vector<float> seed = st.seeds(d);
  for (uint64_t i = 0; i < r.count; ++i) {
    finite += std::isfinite(serial[i]);
    walked += serial[i] < seed[i];
  }
  // The bumps cross a along many lines: plenty of values came over edges,
  // and plenty of points lie beyond the limit.
  EXPECT_GT(walked, r.count / 10);
  EXPECT_LT(finite, r.count);
}

TEST(blend_normals_Walk, RegionKeepsOnlyContactPoints) {
  // b covers the left third of a: the region is those points, in point
  // order, and ring items leaving it are marked outside.
  Mesh a, b;
  test::Mesh_height_grid(a.get(), 9, 3, 0.0f, 1.0f, 0.0f, 1.0f, [](float, float) { return 0.0f; });
  test::Mesh_height_grid(b.get(), 2, 2, 0.0f, 0.3f, 0.0f, 1.0f, [](float, float) { return 0.0f; });
  Stage st;
  st.build(a.get(), b.get(), 0.01f);
  const BlendRegion& r = st.region;
  std::vector<uint32_t> expect;
  for (uint32_t p = 0; p < Geometry_point_count(a.get()); ++p) {
    if (a->positions.x.data[p] <= 0.3f + 0.01f) expect.push_back(p);
  }
  ASSERT_EQ(std::vector<uint32_t>(r.region_to_point, r.region_to_point + r.count), expect);
  uint64_t outside = 0;
  for (uint64_t i = 0; i < r.count; ++i) {
    EXPECT_EQ(r.point_to_region[r.region_to_point[i]], i);
    for (uint32_t k = r.ring_offsets[i]; k < r.ring_offsets[i + 1]; ++k) {
      if (r.ring_items[k] == kBlendNone) {
        ++outside;
        continue;
      }
      const Vec3 p = VectorArray_get(&a->positions, r.region_to_point[i]);
      const Vec3 q = VectorArray_get(&a->positions, r.region_to_point[r.ring_items[k]]);
      EXPECT_FLOAT_EQ(r.ring_lengths[k], std::hypot(p.x - q.x, p.y - q.y));
    }
  }
  EXPECT_EQ(outside, 4u) << "one edge to the right per row";

  BlendContacts none;
  ASSERT_TRUE(BlendContacts_alloc(&none, Geometry_point_count(a.get())));
  BlendRegion empty;
  EXPECT_FALSE(BlendNormals_region(a.get(), &none, &empty));
  BlendContacts_free(&none);
}

}  // namespace
}  // namespace brim
