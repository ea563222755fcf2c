// Packing existing UV islands: what it refuses, the margin rules, the
// single chart, densities, mirrored islands, repeatability and worker
// counts, refused allocations, and whole layouts checked by numpy and
// shapely (no overlap, no flip, the gap kept).
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <unistd.h>
#include <limits>
#include <map>
#include <string>

#include "runtime/parallel/parallel.h"
#include "support/alloc_failure.h"
#include "uv/ops/uv_ops.h"
#include "uv/pack/uv_pack.h"
#include "uv/uv_pack_fixtures.h"

namespace brim::test {
namespace {

// All U values come first, then all V values, so one vector comparison covers the whole layout
// exactly. Dump writes its UV blocks in this same order.
std::vector<float> Uvs(const Geometry* g) {
  std::vector<float> out(g->uvs.x.data, g->uvs.x.data + g->uvs.x.count);
  out.insert(out.end(), g->uvs.y.data, g->uvs.y.data + g->uvs.y.count);
  return out;
}

// Sums a fan of triangles from the face's first corner, so the sign tells the winding in UV and a
// mirrored face comes out negative. For the 2 x 1 square below, both fan triangles add 2, and half
// of 4 is 2. Widening to double before subtracting keeps small faces from losing digits.
double Signed_area(const Geometry* g, uint32_t f) {
  const int32_t a = g->face_offsets.data[f], e = g->face_offsets.data[f + 1];
  double s = 0;
  for (int32_t c = a + 1; c + 1 < e; ++c) {
    s += (double(g->uvs.x.data[c]) - g->uvs.x.data[a]) * (double(g->uvs.y.data[c + 1]) - g->uvs.y.data[a]) -
         (double(g->uvs.y.data[c]) - g->uvs.y.data[a]) * (double(g->uvs.x.data[c + 1]) - g->uvs.x.data[a]);
  }
  return 0.5 * s;
}

// A single quad whose UVs equal its XY positions, wound counter-clockwise, so its signed UV area
// is positive.
void Square(Geometry* g, float w, float h) {
  Mesh_set(g, {{0, 0, 0}, {w, 0, 0}, {w, h, 0}, {0, h, 0}}, {{0, 1, 2, 3}});
  Mesh_set_corner_uvs(g, {{0, 0}, {w, 0}, {w, h}, {0, h}});
}

TEST(UvPackMargin, OptionValuesAsUsed) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  // Finite margins are clamped to 0 through 0.25, while NaN and infinity both read as 0.002. The
  // expected values are widened from float because double(0.002f) differs from the double 0.002
  // and the comparison is exact.
  const std::pair<float, double> cases[] = {{0.5f, 0.25}, {nan, double(0.002f)}, {-0.1f, 0.0}, {0.01f, double(0.01f)},
                                            {INFINITY, double(0.002f)}};
  for (auto [in, used] : cases) EXPECT_EQ(UvPack_margin(in), used) << in;
}

// A single square chart fills the square but for two equal borders, which
// grow with the margin as the rule above says.
TEST(UvPackSingle, ChartFillsTheSquareBetweenEqualBorders) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  for (float margin : {0.0f, 0.002f, 0.1f, 0.5f, nan, -1.0f}) {
    SCOPED_TRACE(margin);
    Mesh g;
    Square(g.get(), 2, 1);
    const UvPackOptions o{margin, 1, 1};
    ASSERT_EQ(Uv_pack(g.get(), &o), 1);
    // Starts inverted at the opposite ends of the unit square, so the corners inside it set both
    // bounds.
    float lo[2] = {1, 1}, hi[2] = {0, 0};
    for (uint32_t c = 0; c < 4; ++c) {
      lo[0] = std::min(lo[0], g->uvs.x.data[c]), hi[0] = std::max(hi[0], g->uvs.x.data[c]);
      lo[1] = std::min(lo[1], g->uvs.y.data[c]), hi[1] = std::max(hi[1], g->uvs.y.data[c]);
    }
    // The larger side: a border of r / S at both ends, r the margin in UV
    // and S the packed side plus 2r, which the search brings within about
    // 1.5 % of 1.
    const int big = hi[0] - lo[0] > hi[1] - lo[1] ? 0 : 1;
    // The clamped margin counts here, not the one passed in: 0.5 reads as 0.25, so r is 0.125 and
    // the border may lie between 0.125 and 0.1275, give or take 1e-6. For margins 0 and -1, r is 0
    // and the chart must touch the square's edges to within 1e-6.
    const double r = UvPack_margin(margin) * 0.5;
    EXPECT_NEAR(lo[big], 1.0 - hi[big], 2e-7);
    EXPECT_GE(lo[big], r - 1e-6);
    EXPECT_LE(lo[big], r * 1.02 + 1e-6);
    // The chart keeps its 2 to 1 shape with the long side along U. A quarter turn would give 0.5
    // here.
    EXPECT_NEAR((hi[0] - lo[0]) / (hi[1] - lo[1]), 2.0, 1e-5);
  }
}

TEST(UvPackRefuses, WhatTheOperationCannotPack) {
  struct Case {
    const char* name;
    void (*build)(Geometry*);
  };
  const Case cases[] = {
      {"no UVs", [](Geometry* g) { Mesh_grid(g, 2, 2, false); }},
      {"per-point UVs",
       [](Geometry* g) {
         Mesh_grid(g, 2, 2, false);
         MeshOps_uv_planar(g, 2);
         Geometry_release_caches(g);
         VectorArray pts;
         VectorArray_init(&pts);
         // gtest's ASSERT macros return without a value, so this builder has to return void. A
         // failure leaves only the builder, not the test.
         ASSERT_TRUE(VectorArray_resize_fill(&pts, g->positions.count, Vec3{0.5f, 0.25f, 0}));
         for (uint64_t i = 0; i < g->positions.count; ++i) pts.x.data[i] = g->positions.x.data[i] * 0.1f;
         // The old corner UVs are released first, because the struct assignment overwrites their
         // pointers. The mesh then owns the buffers of pts, which is why pts is not freed here.
         VectorArray_free(&g->uvs);
         g->uvs = pts;
       }},
      {"island of zero UV area", [](Geometry* g) {
         Square(g, 1, 1);
         Mesh_set_corner_uvs(g, {{0.3f, 0.3f}, {0.3f, 0.3f}, {0.3f, 0.3f}, {0.3f, 0.3f}});
       }},
      {"island flat in UV", [](Geometry* g) {
         Square(g, 1, 1);
         // The U values spread from 0 to 3 but V stays 0, so the island has length and no area,
         // unlike the single point of the case before.
         Mesh_set_corner_uvs(g, {{0, 0}, {1, 0}, {2, 0}, {3, 0}});
       }},
      {"no faces", [](Geometry* g) { Mesh_set(g, {{0, 0, 0}}, {}); }},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    Mesh g;
    k.build(g.get());
    const MeshState before = MeshState_of(g.get());
    // A refusal is reported as 0 and must leave the mesh equal to the state recorded just before
    // the call.
    EXPECT_EQ(Uv_pack(g.get(), nullptr), 0);
    EXPECT_EQ(MeshState_of(g.get()), before);
  }
}

TEST(UvPackDegenerate, AllDegenerateChartsAreStoredUnchanged) {
  Mesh g;
  // Two triangles of zero area, their UVs on single points.
  Mesh_set(g.get(), {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}, {5, 5, 5}, {6, 5, 5}, {7, 5, 5}}, {{0, 1, 2}, {3, 4, 5}});
  // Unlike the refused square of zero UV area, these faces have no surface area either. Packing
  // then succeeds and the UVs must come back exactly equal.
  Mesh_set_corner_uvs(g.get(), {{0.2f, 0.3f}, {0.2f, 0.3f}, {0.2f, 0.3f}, {0.7f, 0.1f}, {0.7f, 0.1f}, {0.7f, 0.1f}});
  const std::vector<float> before = Uvs(g.get());
  ASSERT_EQ(Uv_pack(g.get(), nullptr), 1);
  EXPECT_EQ(Uvs(g.get()), before);
}

TEST(UvPackIslands, MirroredIslandsStayMirrored) {
  Mesh g;
  Mesh_island_grid(g.get(), 4);
  // Mirror every other island (u -> -u).
  for (uint32_t f = 0; f < 16; f += 2) {
    // Negating U flips the sign of the face's area and keeps its size. Corners belong to one face
    // each, so the neighbours are untouched.
    for (int32_t c = g->face_offsets.data[f]; c < g->face_offsets.data[f + 1]; ++c) g->uvs.x.data[c] *= -1;
  }
  // Taken after the mirroring, so both signs occur. The product checked below is positive only if
  // the sign survives, and a face collapsed to zero area fails too.
  std::vector<double> signs;
  for (uint32_t f = 0; f < 16; ++f) signs.push_back(Signed_area(g.get(), f));
  ASSERT_EQ(Uv_pack(g.get(), nullptr), 1);
  for (uint32_t f = 0; f < 16; ++f) EXPECT_GT(Signed_area(g.get(), f) * signs[f], 0) << f;
}

TEST(UvPackIslands, UniformDensityMakesAreasFollowTheSurface) {
  Mesh g;
  Mesh_island_grid(g.get(), 5);
  for (int32_t uniform : {1, 0}) {
    Mesh h;
    // Each setting packs its own copy, since packing overwrites the UVs and the second run needs
    // the same input.
    ASSERT_EQ(Geometry_copy(g.get(), h.get()), 1);
    std::vector<double> before;
    for (uint32_t f = 0; f < 25; ++f) before.push_back(std::fabs(Signed_area(h.get(), f)));
    const UvPackOptions o{0.002f, uniform, 1};
    ASSERT_EQ(Uv_pack(h.get(), &o), 1);
    // Every quad has surface area 1: uniform density gives equal UV areas;
    // without it the UV areas keep their input proportions.
    const double first = std::fabs(Signed_area(h.get(), 0));
    for (uint32_t f = 1; f < 25; ++f) {
      const double ratio = std::fabs(Signed_area(h.get(), f)) / first;
      EXPECT_NEAR(ratio, uniform ? 1.0 : before[f] / before[0], 1e-3 * ratio) << f;
    }
  }
}

TEST(UvPackIslands, PackingTwiceGivesOneLayout) {
  Mesh a, b;
  Mesh_island_grid(a.get(), 12);
  Mesh_island_grid(b.get(), 12);
  ASSERT_EQ(Uv_pack(a.get(), nullptr), 1);
  ASSERT_EQ(Uv_pack(b.get(), nullptr), 1);
  EXPECT_EQ(Uvs(a.get()), Uvs(b.get()));
}

TEST(UvPackIslands, SameUvsOnOneWorkerAndOnThePoolWorkerCount) {
  // The unary plus turns each lambda into a plain function pointer. Without it the two have
  // different types and the list has no common element type.
  for (auto build : {+[](Geometry* g) { Mesh_island_grid(g, 30); }, +[](Geometry* g) { Mesh_box_projected_sphere(g); }}) {
    std::vector<float> out[2];
    for (int serial : {1, 0}) {
      const int32_t was = Parallel_set_serial(serial);
      Mesh g;
      build(g.get());
      // EXPECT rather than ASSERT, so that a failure still reaches the line restoring the previous
      // worker setting, which would otherwise leak into later tests.
      EXPECT_EQ(Uv_pack(g.get(), nullptr), 1);
      out[serial] = Uvs(g.get());
      Parallel_set_serial(was);
    }
    EXPECT_EQ(out[0], out[1]);
  }
}

TEST(UvPackIslands, RefusedAllocationsLeaveTheMeshAsItWas) {
  const AllocFailureCase c{"uv_pack", [](Geometry* g) { Mesh_island_grid(g, 3); },
                           [](Geometry* g) { return Uv_pack(g, nullptr); }, true};
  AllocFailure_sweep(c);
}

#ifdef BRIM_TEST_PYTHON_ORACLES
// The layout as numpy reads it: counts, margin and switch, face offsets,
// corner points, positions and the UVs before and after.
void Dump(const std::string& path, const Geometry* g, const std::vector<float>& before, float margin, int uniform) {
  // The file is raw 4-byte values in the machine's byte order, without separators. The reader
  // finds each block from the counts in the head, so the order and widths here must match what it
  // expects.
  FILE* f = std::fopen(path.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  const uint32_t head[3] = {uint32_t(Geometry_face_count(g)), uint32_t(g->corner_points.count),
                            uint32_t(g->positions.count)};
  std::fwrite(head, 4, 3, f);
  std::fwrite(&margin, 4, 1, f);
  const int32_t u = uniform;
  std::fwrite(&u, 4, 1, f);
  std::fwrite(g->face_offsets.data, 4, g->face_offsets.count, f);
  std::fwrite(g->corner_points.data, 4, g->corner_points.count, f);
  std::fwrite(g->positions.x.data, 4, head[2], f);
  std::fwrite(g->positions.y.data, 4, head[2], f);
  std::fwrite(g->positions.z.data, 4, head[2], f);
  std::fwrite(before.data(), 4, before.size(), f);
  const std::vector<float> after = Uvs(g);
  std::fwrite(after.data(), 4, after.size(), f);
  std::fclose(f);
}

std::string Run_oracle(const std::string& path) {
  const std::string cmd = std::string(BRIM_PYTHON) + " " + BRIM_SOURCE_DIR + "/tests/uv/pack/oracle/check_layout.py " +
                          path + " 2>&1";
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return "no python";
  std::string said;
  char line[512];
  while (std::fgets(line, sizeof line, p)) said += line;
  // pclose returns the wait status, not the plain exit code: a script ending with code 1 usually
  // shows as 256.
  const int status = pclose(p);
  return status == 0 ? said : "exit " + std::to_string(status) + ": " + said;
}

TEST(UvPackOracle, LayoutsHaveNoOverlapNoFlipAndKeepTheGap) {
  struct Case {
    const char* name;
    void (*build)(Geometry*);
    float margin;
    int uniform;
    int side;  // island grid side with a Blender efficiency to reach, or 0
  };
  const Case cases[] = {
      {"box-projected sphere", Mesh_box_projected_sphere, 0.002f, 1, 0},
      {"box-projected sphere, wide margin", Mesh_box_projected_sphere, 0.05f, 1, 0},
      {"island grid", [](Geometry* g) { Mesh_island_grid(g, 20); }, 0.002f, 1, 20},
      {"island grid, relative sizes", [](Geometry* g) { Mesh_island_grid(g, 20); }, 0.01f, 0, 0},
      {"10k islands", [](Geometry* g) { Mesh_island_grid(g, 100); }, 0.002f, 1, 100},
  };
  // Blender 3.4's uv.pack_islands(margin=0.002) on the same island grids
  // (made by oracle/make_blender_efficiency.sh).
  std::map<int, double> blender;
  {
    FILE* f = std::fopen((std::string(BRIM_SOURCE_DIR) + "/tests/uv/pack/oracle/blender_efficiency.txt").c_str(), "r");
    ASSERT_NE(f, nullptr);
    int side;
    double e;
    while (std::fscanf(f, "%d %lf", &side, &e) == 2) blender[side] = e;
    std::fclose(f);
  }
  const std::filesystem::path dir = std::filesystem::temp_directory_path();
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    Mesh g;
    k.build(g.get());
    const std::vector<float> before = Uvs(g.get());
    const UvPackOptions o{k.margin, k.uniform, 1};
    ASSERT_EQ(Uv_pack(g.get(), &o), 1);
    // The process id keeps test processes running at once from sharing a file. The cases can reuse
    // the name because each removes its file before the next.
    const std::string path = (dir / ("uv_pack_layout_" + std::to_string(::getpid()) + ".bin")).string();
    Dump(path, g.get(), before, k.margin, k.uniform);
    const std::string said = Run_oracle(path);
    std::filesystem::remove(path);
    // rfind from position 0 only tests the prefix, so "no python" and "exit ..." both fail here
    // and print what was said.
    ASSERT_EQ(said.rfind("ok ", 0), 0u) << said;
    std::printf("%s: %s", k.name, said.c_str());
    if (k.side) {
      // Without this check, the lookup below would insert 0 for a missing side and the comparison
      // would pass for nearly any result.
      ASSERT_TRUE(blender.count(k.side)) << k.side;
      // Dropping the three characters of "ok " leaves the efficiency as the first number, which
      // stod reads, ignoring the text after it.
      EXPECT_GE(std::stod(said.substr(3)), blender[k.side]) << "Blender packs " << blender[k.side];
    }
  }
}
#endif

}  // namespace
}  // namespace brim::test
