// The weld's grid clustering on larger clouds: every grid path (fine
// 32-bit keys, the coarse grid, a crowded coarse grid falling back to
// 64-bit keys, cells of more than 512 points) against a brute-force
// union-find, the key sort, the profile lines, the merged selection and
// independence from the worker count.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "geometry/selections/op_selections.h"
#include "geometry/weld/weld.h"
#include "geometry/weld/weld_radix.h"
#include "runtime/parallel/parallel.h"
#include "support/mesh_fixtures.h"
#include "support/random.h"

namespace brim::test {
namespace {

// Cluster representative of every point by testing all pairs with the
// weld's single-precision rule.
std::vector<uint32_t> Brute_force_reps(const std::vector<Vec3>& p, float d) {
  const size_t n = p.size();
  std::vector<uint32_t> parent(n);
  for (size_t i = 0; i < n; ++i) parent[i] = uint32_t(i);
  auto find = [&](uint32_t i) {
    while (parent[i] != i) i = parent[i] = parent[parent[i]];
    return i;
  };
  const float d2 = d * d;
  for (size_t i = 0; i < n; ++i) {
    for (size_t j = i + 1; j < n; ++j) {
      const float dx = p[i].x - p[j].x, dy = p[i].y - p[j].y, dz = p[i].z - p[j].z;
      if (dx * dx + dy * dy + dz * dz <= d2) {
        const uint32_t a = find(uint32_t(i)), b = find(uint32_t(j));
        if (a != b) parent[std::max(a, b)] = std::min(a, b);
      }
    }
  }
  std::vector<uint32_t> rep(n);
  for (size_t i = 0; i < n; ++i) rep[i] = find(uint32_t(i));
  return rep;
}

// The weld's remap through its public steps, without the rebuild.
std::vector<uint32_t> Grid_reps(Geometry* g, float d, std::string* profile_text) {
  const uint64_t n = Geometry_point_count(g);
  std::vector<uint32_t> remap(n);
  for (uint64_t i = 0; i < n; ++i) remap[i] = uint32_t(i);
  WeldProfile profile{1, Clock_wall_ms(), Clock_wall_ms()};
  WeldMeans means{};
  testing::internal::CaptureStderr();
  const int r = Weld_cluster_grid(g, d, nullptr, n, remap.data(), &means, &profile);
  *profile_text = testing::internal::GetCapturedStderr();
  EXPECT_GE(r, 0);
  return remap;
}

// Clumps: each seed point gets up to three companions within about the
// distance, so clusters form and chain.
std::vector<Vec3> Clumped_cloud(Rng& rng, uint32_t count, float extent, float d, bool flat = false) {
  std::vector<Vec3> p;
  while (p.size() < count) {
    const Vec3 q = {rng.uniform(0, extent), rng.uniform(0, extent), flat ? 0.0f : rng.uniform(0, extent)};
    p.push_back(q);
    const uint32_t extra = rng.below(4);
    for (uint32_t e = 0; e < extra && p.size() < count; ++e) {
      p.push_back(Vec3{q.x + rng.uniform(-d, d), q.y + rng.uniform(-d, d), flat ? 0.0f : q.z + rng.uniform(-d, d)});
    }
  }
  return p;
}

struct GridCase {
  const char* name;
  float extent;
  float distance;
  float outlier;       // two extra points at +-outlier on every axis, when non-zero
  bool flat;           // all on the plane z = 0
  const char* expect;  // text the profile must show
};

class WeldGridPaths : public ::testing::TestWithParam<GridCase> {};

TEST_P(WeldGridPaths, MatchesBruteForceUnionFind) {
  const GridCase& c = GetParam();
  Rng rng(77);
  std::vector<Vec3> p = Clumped_cloud(rng, 5000, c.extent, c.distance, c.flat);
  if (c.outlier != 0) {
    p.push_back(Vec3{c.outlier, c.outlier, c.outlier});
    p.push_back(Vec3{-c.outlier, -c.outlier, -c.outlier});
  }
  Mesh m;
  Mesh_set(m.get(), p, {});
  std::string text;
  const std::vector<uint32_t> got = Grid_reps(m.get(), c.distance, &text);
  const std::vector<uint32_t> want = Brute_force_reps(p, c.distance);
  EXPECT_EQ(got, want);
  EXPECT_NE(text.find(c.expect), std::string::npos) << text;
  EXPECT_NE(std::count_if(want.begin(), want.end(), [&, i = 0u](uint32_t r) mutable { return r != i++; }), 0);
}

INSTANTIATE_TEST_SUITE_P(Clouds, WeldGridPaths,
                         ::testing::Values(
                             // Sparse: cells wider than the distance, pruned neighbour tests.
                             GridCase{"Sparse", 100.0f, 0.2f, 0.0f, false, "narrow=1"},
                             // Crowded: reach 3, cells a third of the distance (one big cluster).
                             GridCase{"Crowded", 1.0f, 0.35f, 0.0f, true, "radius=3"},
                             // Between: reach 2.
                             GridCase{"Reach2", 1.0f, 0.08f, 0.0f, true, "radius=2"},
                             // A huge box with a tiny distance: the coarse grid keeps 32-bit keys.
                             GridCase{"Coarse", 1e6f, 2e-3f, 0.0f, false, "narrow=1"},
                             // Two far outliers make the coarse grid one crowded cell: regrid to
                             // 64-bit keys, where the cloud fills cells of more than 512 points.
                             GridCase{"CrowdedCoarseRegrids", 1.0f, 1e-3f, 1e6f, false, "regrid"}),
                         [](const auto& info) { return info.param.name; });

TEST(WeldGrid, CrowdedCoarseRegridUsesWideKeysAndDenseCells) {
  Rng rng(77);
  std::vector<Vec3> p = Clumped_cloud(rng, 5000, 1.0f, 1e-3f);
  p.push_back(Vec3{1e6f, 1e6f, 1e6f});
  p.push_back(Vec3{-1e6f, -1e6f, -1e6f});
  Mesh m;
  Mesh_set(m.get(), p, {});
  std::string text;
  static_cast<void>(Grid_reps(m.get(), 1e-3f, &text));
  EXPECT_NE(text.find("narrow=0"), std::string::npos) << text;
  EXPECT_EQ(text.find("dense_cells=0 "), std::string::npos) << text;
}

// Clustering only decides: the means wait aside until the rebuild stands,
// so a rebuild that runs out of memory leaves the mesh as it was.
TEST(WeldGrid, ClusteringLeavesThePointsWhereTheyAre) {
  for (int32_t connected : {0, 1}) {
    Mesh m;
    Mesh_set(m.get(), {{0, 0, 0}, {0.9f, 0, 0}, {5, 5, 5}, {1.8f, 0, 0}}, {{0, 1, 3}, {3, 1, 2}});
    std::vector<uint32_t> remap = {0, 1, 2, 3};
    WeldProfile profile{0, 0.0, 0.0};
    WeldMeans means{};
    const int r = connected ? Weld_cluster_connected(m.get(), 1.0f, nullptr, 4, remap.data(), &means, &profile)
                            : Weld_cluster_grid(m.get(), 1.0f, nullptr, 4, remap.data(), &means, &profile);
    ASSERT_EQ(r, 1);
    EXPECT_EQ(remap, (std::vector<uint32_t>{0, 0, 2, 0}));
    EXPECT_EQ(VectorArray_get(&m->positions, 0).x, 0.0f);
    EXPECT_EQ(VectorArray_get(&m->positions, 3).x, 1.8f);
    ASSERT_NE(means.members, nullptr);
    bool found = false;
    for (uint64_t e = 0; e < means.count; ++e) {
      const uint32_t p = means.point ? means.point[e] : uint32_t(e);
      if (p != 0 || means.members[e] == 0) continue;
      EXPECT_EQ(means.members[e], 2u);
      EXPECT_NEAR(means.xyz[3 * e], 0.9f, 1e-6f);
      found = true;
    }
    EXPECT_TRUE(found);
  }
}

TEST(WeldGrid, ConnectedModeSkipsNonFinitePoints) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  Mesh m;
  Mesh_set(m.get(), {{nan, 0, 0}, {nan, 0, 0}, {1, 0, 0}, {1, 0, 0}}, {{0, 1, 2, 3}});
  Weld_merge_vertices(m.get(), 1.0f, 1, nullptr);
  EXPECT_EQ(Geometry_point_count(m.get()), 3u);  // only the finite pair 2-3
}

TEST(WeldGrid, ManyCopiesOfOnePointMergeAtOnce) {
  std::vector<Vec3> p(10000, Vec3{3, 4, 5});
  p.push_back(Vec3{30, 4, 5});
  Mesh m;
  Mesh_set(m.get(), p, {});
  Weld_merge_vertices(m.get(), 1e-4f, 0, nullptr);
  ASSERT_EQ(Geometry_point_count(m.get()), 2u);
  EXPECT_EQ(VectorArray_get(&m->positions, 0).x, 3.0f);
}

TEST(WeldGrid, PointsAlongOneLineUseCellsOfTheDistance) {
  std::vector<Vec3> p;
  for (int i = 0; i < 1000; ++i) p.push_back(Vec3{i * 0.5f, 2, 2});
  Mesh m;
  Mesh_set(m.get(), p, {});
  std::string text;
  const std::vector<uint32_t> reps = Grid_reps(m.get(), 0.5f, &text);
  EXPECT_NE(text.find("cell=0.5 "), std::string::npos) << text;
  for (uint32_t r : reps) EXPECT_EQ(r, 0u);  // a chain of exact-distance steps
}

TEST(WeldGrid, ProfileLinesFollowTheSwitchAtEveryCall) {
  Mesh m;
  Mesh_set(m.get(), {{0, 0, 0}, {0.1f, 0, 0}, {5, 0, 0}}, {{0, 1, 2}});
  ASSERT_EQ(setenv("BRIM_MERGE_PROFILE", "", 1), 0);
  testing::internal::CaptureStderr();
  Weld_merge_vertices(m.get(), 0.5f, 0, nullptr);
  const std::string on = testing::internal::GetCapturedStderr();
  ASSERT_EQ(unsetenv("BRIM_MERGE_PROFILE"), 0);
  for (const char* stage : {"select_bounds", "keys32", "sort", "gather_cells", "union_cells", "union_neighbors",
                            "resolve", "average", "faces", "corner_channels", "vertices", "total"}) {
    EXPECT_NE(on.find(std::string("[merge] ") + stage + " "), std::string::npos) << stage << "\n" << on;
  }
  Mesh_set(m.get(), {{0, 0, 0}, {0.1f, 0, 0}}, {});
  testing::internal::CaptureStderr();
  Weld_merge_vertices(m.get(), 0.5f, 0, nullptr);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

TEST(WeldGrid, MergedSelectionReplacesTheListAndNamesTheSurvivors) {
  OpSelectionList list{};
  OpSelections_set_current(&list);
  IntArray old = {nullptr, 0, 0};
  ASSERT_TRUE(IntArray_push(&old, 7));
  ASSERT_TRUE(OpSelections_add(&list, "front_faces", nullptr, kOpSelectionFaces, &old));
  Mesh m;
  // Points 1 and 3 merge into 1; only 0..3 are selected.
  Mesh_set(m.get(), {{0, 0, 0}, {5, 0, 0}, {9, 9, 9}, {5, 0, 0}, {0, 0, 0.01f}}, {});
  IntArray sel = {nullptr, 0, 0};
  for (int32_t v : {0, 1, 3, 2}) ASSERT_TRUE(IntArray_push(&sel, v));
  Weld_merge_vertices(m.get(), 0.1f, 0, &sel);
  ASSERT_EQ(Geometry_point_count(m.get()), 4u);
  ASSERT_EQ(list.count, 1u);
  EXPECT_STREQ(list.items[0].key, "merged_vertices");
  EXPECT_STREQ(list.items[0].label, "Merged Vertices");
  EXPECT_EQ(list.items[0].domain, kOpSelectionPoints);
  EXPECT_EQ(std::vector<int32_t>(list.items[0].indices.data, list.items[0].indices.data + list.items[0].indices.count),
            (std::vector<int32_t>{0, 1, 2}));
  EXPECT_EQ(list.point_count, 4u);

  // Nothing merges: the list stays as it was.
  Weld_merge_vertices(m.get(), 0.001f, 0, nullptr);
  EXPECT_EQ(list.count, 1u);
  OpSelections_reset_current();
  OpSelections_free(&list);
  PodArray_free(AsPod(&sel));
}

TEST(WeldGrid, SortIsStableWithIndicesCarriedAcrossPartitions) {
  Rng rng(5);
  const uint64_t n = 100000;
  std::vector<uint64_t> keys(n), spare(n);
  std::vector<uint32_t> index(n), spare_index(n);
  for (uint64_t i = 0; i < n; ++i) {
    keys[i] = rng.next() & ((uint64_t{1} << 37) - 1) & ~uint64_t{0x7FF};  // lowest digit constant
    if (i % 3 == 0) keys[i] = keys[i / 2];                                // repeats, to see the order kept
    index[i] = uint32_t(i);
  }
  std::vector<std::pair<uint64_t, uint32_t>> want(n);
  for (uint64_t i = 0; i < n; ++i) want[i] = {keys[i], index[i]};
  std::stable_sort(want.begin(), want.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  weld::RadixKeys k{keys.data(), spare.data(), index.data(), spare_index.data(), n};
  ASSERT_EQ(weld::Radix_sort(&k, 0, 37), 1);
  for (uint64_t i = 0; i < n; ++i) {
    ASSERT_EQ(k.keys[i], want[i].first) << i;
    ASSERT_EQ(k.index[i], want[i].second) << i;
  }
}

// The sort against std::stable_sort on the sorted bit window, serial and
// parallel sizes, with and without a carried index; bits outside the
// window must not move anything. Pinned runs repeat it on 1 to 3 cpus.
TEST(WeldGrid, SortMatchesStableSortOfTheWindowWorkerCount) {
  struct Case {
    const char* name;
    uint64_t n;
    uint32_t shift, bits;
    uint64_t key_mask;   // random bits kept in each key
    bool carry_index;    // else the position sits in the low half
    bool repeats;
  };
  const uint64_t all = ~uint64_t{0};
  const uint64_t middle_constant = ((uint64_t{1} << 40) - 1) & ~(uint64_t{0x7FF} << 11);
  const Case cases[] = {
      {"one_key", 1, 0, 40, all, true, false},
      {"two_keys", 2, 0, 40, all, true, false},
      {"serial_window_with_garbage_above", 1000, 0, 23, all, true, true},
      {"serial_low_half_index", 5000, 32, 27, ((uint64_t{1} << 27) - 1) << 32, false, true},
      {"last_serial_size", 32767, 0, 40, middle_constant, true, true},
      {"first_parallel_size", 32768, 0, 40, middle_constant, true, true},
      {"parallel_low_half_index", 300001, 32, 27, ((uint64_t{1} << 27) - 1) << 32, false, true},
      {"parallel_all_equal", 70000, 0, 64, 0, true, false},
      {"parallel_partial_top_digit", 200000, 5, 30, all, true, true},
  };
  for (const Case& c : cases) {
    Rng rng(17);
    std::vector<uint64_t> keys(c.n), spare(c.n);
    std::vector<uint32_t> index(c.n), spare_index(c.n);
    for (uint64_t i = 0; i < c.n; ++i) {
      keys[i] = rng.next() & c.key_mask;
      if (c.repeats && i % 5 == 0) keys[i] = keys[i / 3];
      if (!c.carry_index) keys[i] = (keys[i] & ~uint64_t{0xFFFFFFFF}) | i;
      index[i] = uint32_t(i);
    }
    const uint64_t window = c.bits >= 64 ? all : ((uint64_t{1} << c.bits) - 1) << c.shift;
    std::vector<std::pair<uint64_t, uint32_t>> want(c.n);
    for (uint64_t i = 0; i < c.n; ++i) want[i] = {keys[i], index[i]};
    std::stable_sort(want.begin(), want.end(),
                     [&](const auto& a, const auto& b) { return (a.first & window) < (b.first & window); });
    weld::RadixKeys k{keys.data(), spare.data(), c.carry_index ? index.data() : nullptr,
                      c.carry_index ? spare_index.data() : nullptr, c.n};
    ASSERT_EQ(weld::Radix_sort(&k, c.shift, c.bits), 1) << c.name;
    for (uint64_t i = 0; i < c.n; ++i) {
      ASSERT_EQ(k.keys[i], want[i].first) << c.name << " at " << i;
      if (c.carry_index) ASSERT_EQ(k.index[i], want[i].second) << c.name << " at " << i;
    }
  }
}

// A mesh large enough for every pass to run on the pool, welded with the
// pool and then on one thread (the pinned runs repeat it on 1 to 3 cpus).
TEST(WeldGrid, SameResultAtAnyWorkerCount) {
  Rng rng(9);
  std::vector<Vec3> p = Clumped_cloud(rng, 200000, 20.0f, 0.02f);
  FaceList faces;
  for (uint32_t i = 0; i + 3 < p.size(); i += 4) faces.push_back({i, i + 1, i + 2, i + 3});
  Mesh a, b;
  Mesh_set(a.get(), p, faces);
  Mesh_set(b.get(), p, faces);
  Weld_merge_vertices(a.get(), 0.02f, 0, nullptr);
  const int32_t was = Parallel_set_serial(1);
  Weld_merge_vertices(b.get(), 0.02f, 0, nullptr);
  Parallel_set_serial(was);
  ASSERT_LT(Geometry_point_count(a.get()), p.size());
  ASSERT_EQ(Geometry_point_count(a.get()), Geometry_point_count(b.get()));
  for (uint64_t i = 0; i < Geometry_point_count(a.get()); ++i) {
    const Vec3 u = VectorArray_get(&a->positions, i), v = VectorArray_get(&b->positions, i);
    ASSERT_TRUE(u.x == v.x && u.y == v.y && u.z == v.z) << i;
  }
  EXPECT_EQ(Mesh_faces(a.get()), Mesh_faces(b.get()));
}

}  // namespace
}  // namespace brim::test
