// The size of a subdivision run: levels whose result cannot fit are refused
// before the first pass, with the mesh as it was; levels that fit give the
// closed-form counts, and the memory bound never refuses a result that
// fits in it.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "geometry/hash/geometry_hash.h"
#include "meshops/subdivide/subdivide.h"
#include "support/alloc_failure.h"
#include "support/mesh_fixtures.h"
#include "support/random.h"

namespace brim::test {
namespace {

constexpr uint64_t kTwoGiB = uint64_t{2} << 30;
constexpr int32_t kMostLevels = 0x7FFFFFFF;

void Dressed_cube(Geometry* g) {
  Mesh_unit_cube(g);
  Mesh_dress(g, true);
}

// Levels no cube can reach: the fixed ones from the field and a range drawn
// with a fixed seed.
std::vector<int32_t> Unreachable_levels() {
  std::vector<int32_t> v = {14, 15, 16, 31, 32, 1000, 1000000, kMostLevels};
  Rng rng(2027);
  for (int i = 0; i < 24; ++i) v.push_back(rng.uniform_int(14, kMostLevels));
  return v;
}

// The refusal comes before any pass: past its first `allowed` heap
// allocations (selected subdivision first numbers the listed faces) nothing
// is asked for.
template <class Run>
void Expect_refused_at_once(Geometry* g, Run run, uint64_t allowed = 0) {
  const MeshState before = MeshState_of(g);
  const uint64_t hash = Geometry_hash(g);
  int32_t status;
  bool allocated;
  {
    HeapFailScope fail(allowed + 1);
    status = run(g);
    allocated = fail.refused();
  }
  EXPECT_EQ(status, 0);
  EXPECT_FALSE(allocated) << "the run allocated before refusing";
  EXPECT_TRUE(MeshState_of(g) == before) << MeshState_difference(MeshState_of(g), before);
  EXPECT_EQ(Geometry_hash(g), hash);
}

TEST(subdivide_RunSize, LevelsPastThePassLimitsAreRefusedAtOnce) {
  for (const int32_t levels : Unreachable_levels()) {
    for (const uint32_t mode : {0u, 1u}) {
      SCOPED_TRACE(testing::Message() << "levels " << levels << " mode " << mode);
      Mesh m;
      Dressed_cube(m.get());
      Expect_refused_at_once(m.get(), [&](Geometry* g) { return Subdivide_run(g, mode, levels); });
      std::vector<int32_t> all = {0, 1, 2, 3, 4, 5}, one = {2};
      const IntArray every = IntArray_view(all), single = IntArray_view(one);
      Expect_refused_at_once(m.get(), [&](Geometry* g) { return Subdivide_selected(g, mode, levels, &every); }, 1);
      // One quad's descendants pass 2^32 - 1 corners from 15 levels on.
      if (levels >= 15)
        Expect_refused_at_once(m.get(), [&](Geometry* g) { return Subdivide_selected(g, mode, levels, &single); }, 1);
    }
  }
}

TEST(subdivide_RunSize, TwelveCubeLevelsAreRefusedAtOnceUnderTwoGiB) {
  // 100,663,296 faces: the positions and corners alone take over 3 GB.
  Mesh m;
  Dressed_cube(m.get());
  Expect_refused_at_once(m.get(), [](Geometry* g) { return Subdivide_run_limited(g, kSubdivSmooth, 12, kTwoGiB); });
  EXPECT_EQ(Subdivide_run_fits(m.get(), 12, kTwoGiB), 0);
  EXPECT_EQ(Subdivide_run_fits(m.get(), 12, 0), 1);
}

TEST(subdivide_RunSize, PassLimitsFollowTheCornerCountOfEachPass) {
  // Pass i of a cube run takes 24 x 4^i corners, accepted up to 2^30 - 1;
  // its points, edges and faces stay far below 2^32 meanwhile.
  Mesh m;
  Mesh_unit_cube(m.get());
  for (int32_t levels = 1; levels <= 40; ++levels) {
    bool fits = true;
    uint64_t corners = 24;
    for (int32_t i = 0; i < levels && fits; ++i, corners *= 4) fits = corners <= (uint64_t{1} << 30) - 1;
    EXPECT_EQ(Subdivide_run_fits(m.get(), levels, 0), fits ? 1 : 0) << levels;
  }
  Mesh empty;
  EXPECT_EQ(Subdivide_run_fits(empty.get(), kMostLevels, 1), 1);
  EXPECT_EQ(Subdivide_run(empty.get(), kSubdivSmooth, kMostLevels), 1);
}

// Bytes of the arrays a caller sees in a mesh, normals left out on request.
uint64_t Mesh_bytes(const Geometry* g, bool normals = true) {
  const uint64_t p = Geometry_point_count(g), c = Geometry_corner_count(g);
  uint64_t bytes = 12 * p + 4 * (Geometry_face_count(g) + 1) + 4 * c;
  if (normals && g->has_normals) bytes += 12 * VectorArray_length(&g->normals);
  if (g->has_uvs) bytes += 12 * VectorArray_length(&g->uvs);
  if (g->has_colors) bytes += 12 * VectorArray_length(&g->colors);
  return bytes + 4 * g->corner_flags.count;
}

TEST(subdivide_RunSize, LevelsThatFitGiveTheClosedFormCounts) {
  for (int32_t levels = 1; levels <= 6; ++levels) {
    for (const uint32_t mode : {0u, 1u}) {
      SCOPED_TRACE(testing::Message() << "levels " << levels << " mode " << mode);
      Mesh m;
      Dressed_cube(m.get());
      ASSERT_EQ(Subdivide_run(m.get(), mode, levels), 1);
      // 6 x 4^L quads on a closed genus-0 surface: V - E + F = 2, E = 2F.
      const uint64_t faces = uint64_t{6} << (2 * levels);
      EXPECT_EQ(Geometry_face_count(m.get()), faces);
      EXPECT_EQ(Geometry_corner_count(m.get()), 4 * faces);
      EXPECT_EQ(Geometry_point_count(m.get()), faces + 2);
    }
  }
}

TEST(subdivide_RunSize, TheMemoryBoundRefusesNothingThatFits) {
  // Meshes of several kinds and sizes, each run under a limit of exactly
  // the bytes its last pass holds: the mesh before it (normals only on the
  // input) and the result.
  Rng rng(77);
  for (int round = 0; round < 12; ++round) {
    Mesh m;
    const uint32_t n = 1 + rng.below(6);
    Mesh_grid(m.get(), n, n + rng.below(4), round % 2 == 1);
    Mesh_dress(m.get(), round % 3 == 0);
    const int32_t levels = 1 + static_cast<int32_t>(rng.below(3));
    const uint32_t mode = rng.below(2);
    SCOPED_TRACE(testing::Message() << "round " << round << " levels " << levels);
    Mesh ref;
    ASSERT_EQ(Geometry_copy(m.get(), ref.get()), 1);
    Mesh before_last;
    ASSERT_EQ(Geometry_copy(m.get(), before_last.get()), 1);
    ASSERT_EQ(Subdivide_run_limited(before_last.get(), mode, levels - 1, 0), 1);
    ASSERT_EQ(Subdivide_run_limited(ref.get(), mode, levels, 0), 1);
    const uint64_t need = Mesh_bytes(ref.get()) + Mesh_bytes(before_last.get(), levels == 1);
    EXPECT_EQ(Subdivide_run_fits(m.get(), levels, need), 1);
    ASSERT_EQ(Subdivide_run_limited(m.get(), mode, levels, need), 1);
    EXPECT_TRUE(MeshState_of(m.get()) == MeshState_of(ref.get()));
  }
}

}  // namespace
}  // namespace brim::test
