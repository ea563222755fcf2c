// The import weld, the hard edges and the commit of the second carved
// bevel, and the round trip of import, clean-up and commit.
#include <algorithm>
#include <cmath>
#include <map>
#include <set>
#include <tuple>

#include <gtest/gtest.h>

#if BRIM_TEST_MESHOPT
#include <meshoptimizer.h>
#endif

#include "carve2_fixture.h"
#include "meshops/bevel/carve2/carve2.h"
#include "meshops/bevel/carve2/carve2_commit.h"
#include "meshops/bevel/carve2/carve2_pipeline.h"
#include "runtime/attributes/attributes.h"
#include "runtime/hash/hash.h"
#include "runtime/os/os.h"
#include "support/alloc_failure.h"

namespace brim::test {
namespace {

// The two triangles between them use all five points, and points 0 and 1 differ only in the sign
// of x. Five points must therefore become four working vertices, with the merge of 0 and 1 as the
// single weld.
TEST(Carve2Import, WeldsOnlyEqualFloatsWithMinusZeroAsZero) {
  // The next float after 1 is about 1.00000012. A weld with even a tiny tolerance would join the
  // two, so this pair shows that the comparison is exact.
  const float one = 1.0f, next = std::nextafter(1.0f, 2.0f);
  Mesh g;
  Mesh_set(g.get(), {{0.0f, 1, 2}, {-0.0f, 1, 2}, {one, 0, 0}, {next, 0, 0}, {0, 0, 5}},
           FaceList{{0, 2, 4}, {1, 3, 4}});
  Carve2Scope c;
  ASSERT_EQ(c.import(g.get()), 1);
  EXPECT_EQ(c.s.mesh.vertex_count, 4u);
  EXPECT_EQ(c.s.welded_vertex_count, 4u);
  EXPECT_EQ(c.weld[0], c.weld[1]);
  EXPECT_NE(c.weld[2], c.weld[3]) << "the last-bit pair stays apart";
  // Working positions are packed three doubles to a vertex. The vertex is looked up through point
  // 1, the one given with -0.0, and the sign bit is tested because -0.0 == 0.0 would let a plain
  // comparison pass.
  const double* p = c.s.mesh.positions + 3 * c.weld[1];
  EXPECT_FALSE(std::signbit(p[0]));
  EXPECT_EQ(p[1], 1.0);
  // Vertices are numbered in sorted order: (0,0,5), (0,1,2), (1,0,0), (next,0,0).
  EXPECT_EQ(c.weld[4], 0u);
  EXPECT_EQ(c.weld[0], 1u);
  EXPECT_EQ(c.weld[2], 2u);
  EXPECT_EQ(c.weld[3], 3u);
  // The diagonal is that of the bounding box: x spans 0 to `next`, y spans 0 to 1 and z spans 0 to
  // 5, which gives about 5.196.
  EXPECT_NEAR(c.s.diagonal, std::sqrt(static_cast<double>(next) * next + 1 + 25), 1e-12);
}

// A corner equal to its neighbour is merged into it, also across the wrap from last to first,
// while a vertex that returns after another one in between costs the whole face. Face 2 shows the
// wrap-free tail case: 2, 3, 0, 1 becomes b, d, a, a and then b, d, a.
TEST(Carve2Import, RepeatedCornersCollapseOrDropTheFace) {
  Mesh g;
  // Points 0 and 1 weld (a); 2 is b, 3 is c.
  Mesh_set(g.get(), {{0, 0, 0}, {0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, FaceList{{0, 1, 2, 3}, {0, 2, 1, 3}, {2, 3, 0, 1}});
  Carve2Scope c;
  ASSERT_EQ(c.import(g.get()), 1);
  // The third distinct vertex is called `d` here because `c` is the scope; the message below calls
  // it c.
  const uint32_t a = c.weld[0], b = c.weld[2], d = c.weld[3];
  EXPECT_EQ(c.faces(), (FaceList{{a, b, d}, {b, d, a}})) << "a, a, b, c is a triangle; a, b, a, c is dropped";
  EXPECT_EQ(c.s.mesh.corner_sources[0], 0);
  // Face 1 adds no corners, so working corner 3 is the first corner of input face 2. Its source is
  // 2, not its flat position 8 in the input's corner list.
  EXPECT_EQ(c.s.mesh.corner_sources[3], 2);
}

TEST(Carve2Import, FailsWhenEveryFaceIsDroppedOrAPointIsNotFinite) {
  {
    Mesh g;
    // Points 0 and 1 weld, so the only triangle is left with two distinct corners and there is no
    // face to import.
    Mesh_set(g.get(), {{0, 0, 0}, {0, 0, 0}, {1, 0, 0}}, FaceList{{0, 1, 2}});
    Carve2Scope c;
    EXPECT_EQ(c.import(g.get()), 0);
  }
  {
    Mesh g;
    // Point 1 holds the NaN and no face refers to it, so the finite check has to cover every point
    // and not just the used ones.
    Mesh_set(g.get(), {{0, 0, 0}, {NAN, 0, 0}, {1, 0, 0}, {0, 1, 0}}, FaceList{{0, 2, 3}});
    Carve2Scope c;
    EXPECT_EQ(c.import(g.get()), 0);
  }
}

// Two quads meeting at the x axis, each with points of its own: the second
// folded by `degrees` about the axis.
void FoldedPair(Geometry* g, double degrees) {
  // At 0 degrees y is -1 and z is 0, so the second quad continues the first in its plane; at 90
  // degrees it stands upright along +z. The second quad runs along the axis from x = 1 to x = 0,
  // against the first, so the pair is consistently wound at each angle.
  const double a = degrees * 3.14159265358979323846 / 180.0;
  const float y = static_cast<float>(-std::cos(a)), z = static_cast<float>(std::sin(a));
  Mesh_set(g, {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}, {1, 0, 0}, {0, 0, 0}, {0, y, z}, {1, y, z}},
           FaceList{{0, 1, 2, 3}, {4, 5, 6, 7}});
}

// The fixture's crease angle is 30 degrees, yet a fold of 6 is recorded. The limit at work here is
// thus a separate one, bracketed by the cases 4 and 6; 5 itself is not tried.
TEST(Carve2HardEdges, FoldsWithoutNormalsRecordFrom5Degrees) {
  struct Case {
    double degrees;
    uint32_t hard;
  } cases[] = {{0, 0}, {4, 0}, {6, 1}, {90, 1}};
  for (const Case& k : cases) {
    Mesh g;
    FoldedPair(g.get(), k.degrees);
    Carve2Scope c;
    ASSERT_EQ(c.import_and_hard_edges(g.get()), 1);
    EXPECT_EQ(c.s.hard_edge_count, k.hard) << k.degrees << " degrees";
  }
}

TEST(Carve2HardEdges, CornerFlagsAndNormalsMarkEdges) {
  {  // A flag on coplanar faces records the flagged edge, once.
    Mesh g;
    Mesh_grid(g.get(), 2, 1, false);
    // There must be one flag per corner, and all start at zero so that the single flag set below
    // is the only possible cause of a hard edge.
    ASSERT_TRUE(IntArray_resize_zero(&g->corner_flags, g->corner_points.count));
    // Corner 1 of face 0 runs along the shared edge (1 -> 4) of the grid.
    g->corner_flags.data[1] = 1;
    Carve2Scope c;
    ASSERT_EQ(c.import_and_hard_edges(g.get()), 1);
    ASSERT_EQ(c.s.hard_edge_count, 1u);
    // A hard edge is stored as six doubles, its two end points one after the other. Entries 0 and
    // 3 are the x values, both 1 on the shared edge, and entries 1 and 4 are the y values, which
    // must differ for the edge to have length.
    const double* e = c.s.hard_edges;
    EXPECT_EQ(e[0], 1.0);
    EXPECT_EQ(e[3], 1.0);
    EXPECT_NE(e[1], e[4]);
  }
  {  // Split points with per-point normals that differ: hard; equal normals: smooth.
    for (bool differ : {false, true}) {
      Mesh g;
      // With no fold the geometry alone gives no hard edge, so the outcome depends on the normals.
      // Points 4 to 7 belong to the second quad, whose normals lean by about 5.7 degrees when
      // `differ` is set; smaller differences are not tested.
      FoldedPair(g.get(), 0);
      ASSERT_TRUE(VectorArray_resize(&g->normals, 8));
      for (uint64_t i = 0; i < 8; ++i)
        VectorArray_set(&g->normals, i, differ && i >= 4 ? Vec3{0, 0.1f, 1} : Vec3{0, 0, 1});
      g->has_normals = 1;
      Carve2Scope c;
      ASSERT_EQ(c.import_and_hard_edges(g.get()), 1);
      EXPECT_EQ(c.s.hard_edge_count, differ ? 1u : 0u);
    }
  }
  {  // A missing normal makes the edge hard.
    Mesh g;
    FoldedPair(g.get(), 0);
    ASSERT_TRUE(VectorArray_resize(&g->normals, 8));
    // Point 5 is the second quad's copy of the origin, one end of the shared edge. All other
    // normals agree, so the zero-length one alone has to make the edge hard.
    for (uint64_t i = 0; i < 8; ++i) VectorArray_set(&g->normals, i, i == 5 ? Vec3{0, 0, 0} : Vec3{0, 0, 1});
    g->has_normals = 1;
    Carve2Scope c;
    ASSERT_EQ(c.import_and_hard_edges(g.get()), 1);
    EXPECT_EQ(c.s.hard_edge_count, 1u);
  }
}

#if BRIM_TEST_MESHOPT
TEST(Carve2Import, WeldClassesEqualTheOptimisersRemap) {
  // Points drawn from a small lattice so that many coincide, with signed
  // zeros and last-bit neighbours among them.
  // More than 65536 points, so that the import takes its radix sort.
  const uint32_t n = 90000;
  std::vector<Vec3> points(n);
  for (uint32_t i = 0; i < n; ++i) {
    // The value depends only on the constant 99 and the index, so every run gets the same points.
    const uint64_t r = SplitMix64_at(99, i + 1);
    // Each coordinate reads eight bits of `r`: three for the lattice value, one for the sign of a
    // zero and four for a one-in-16 nudge to the next float. The bits 101 give 5 - 3 = 2 and so
    // 1.0. Shifts 10 apart keep the three fields separate. With at most 16 values per coordinate
    // there are at most 4096 positions for the 90000 points, so many must coincide.
    auto coordinate = [&](int shift) {
      const int v = static_cast<int>((r >> shift) & 7) - 3;
      float f = static_cast<float>(v) * 0.5f;
      if (v == 0 && ((r >> (shift + 3)) & 1)) f = -0.0f;
      if (((r >> (shift + 4)) & 15) == 0) f = std::nextafter(f, 10.0f);
      return f;
    };
    points[i] = {coordinate(0), coordinate(10), coordinate(20)};
  }
  FaceList faces;
  // Triangles of consecutive indices use each point exactly once, as 90000 is divisible by 3.
  for (uint32_t i = 0; i + 2 < n; i += 3) faces.push_back({i, i + 1, i + 2});
  Mesh g;
  Mesh_set(g.get(), points, faces);
  Carve2Scope c;
  ASSERT_EQ(c.import(g.get()), 1);

  // The remap compares raw bytes, in which 0.0 and -0.0 differ. Zeros are normalised for it here,
  // while the import above gets the signed ones and must treat them as equal by itself.
  std::vector<float> cleared(3 * n);
  for (uint32_t i = 0; i < n; ++i) {
    cleared[3 * i] = points[i].x == 0 ? 0.0f : points[i].x;
    cleared[3 * i + 1] = points[i].y == 0 ? 0.0f : points[i].y;
    cleared[3 * i + 2] = points[i].z == 0 ? 0.0f : points[i].z;
  }
  std::vector<unsigned int> remap(n);
  // A null index list means unindexed input, so the index count passed equals the vertex count.
  const size_t unique = meshopt_generateVertexRemap(remap.data(), nullptr, n, cleared.data(), n, 3 * sizeof(float));
  EXPECT_EQ(unique, c.s.mesh.vertex_count);
  // The same classes: a bijection between the two numberings.
  std::map<unsigned int, uint32_t> ours_of;
  std::map<uint32_t, unsigned int> theirs_of;
  for (uint32_t i = 0; i < n; ++i) {
    // emplace leaves an existing entry alone, so the first pair seen for a class is what later
    // points are checked against. Both maps are needed: if the import merged two of the library's
    // classes, `ours_of` would still agree and only `theirs_of` would show it.
    auto [a, fresh_a] = ours_of.emplace(remap[i], c.weld[i]);
    auto [b, fresh_b] = theirs_of.emplace(c.weld[i], remap[i]);
    ASSERT_EQ(a->second, c.weld[i]) << i;
    ASSERT_EQ(b->second, remap[i]) << i;
  }
  // Our numbering is the sorted order of the positions.
  for (uint32_t v = 1; v < c.s.mesh.vertex_count; ++v) {
    const double* p = c.s.mesh.positions + 3 * (v - 1);
    const double* q = c.s.mesh.positions + 3 * v;
    // The comparison is strict, so it also proves that no two working vertices share a position.
    EXPECT_TRUE(std::tie(p[0], p[1], p[2]) < std::tie(q[0], q[1], q[2])) << v;
  }
}
#endif

// ---------------------------------------------------------------- commit

// A flat 2 x 1 grid of quads with per-point UVs and colours.
void DressedGrid(Geometry* g) {
  Mesh_grid(g, 2, 1, false);
  const uint64_t n = VectorArray_length(&g->positions);
  ASSERT_TRUE(VectorArray_resize(&g->uvs, n));
  ASSERT_TRUE(VectorArray_resize(&g->colors, n));
  // Both channels are linear functions of position, so a test can work out the expected value at
  // any place from the coordinates alone, without knowing how points were renumbered.
  for (uint64_t i = 0; i < n; ++i) {
    const Vec3 p = VectorArray_get(&g->positions, i);
    VectorArray_set(&g->uvs, i, Vec3{p.x * 0.5f, p.y * 0.25f, 0});
    VectorArray_set(&g->colors, i, Vec3{p.x, p.y, 1});
  }
  g->has_uvs = g->has_colors = 1;
}

TEST(Carve2Commit, PerPointChannelsComeBackPerCorner) {
  Mesh g;
  DressedGrid(g.get());
  Carve2Scope c;
  ASSERT_EQ(c.import_and_clean(g.get()), 1);
  ASSERT_EQ(Carve2_commit(&c.s, g.get(), nullptr), 1);
  // The grid has 6 points and 8 corners, so the channel lengths below tell a per-corner result
  // from a per-point one.
  const uint64_t corners = g->corner_points.count;
  ASSERT_EQ(VectorArray_length(&g->uvs), corners);
  ASSERT_EQ(VectorArray_length(&g->colors), corners);
  for (uint64_t k = 0; k < corners; ++k) {
    // The commit may number points differently from the input, so the expected values are derived
    // from the position each output corner refers to.
    const Vec3 p = VectorArray_get(&g->positions, static_cast<uint64_t>(g->corner_points.data[k]));
    const Vec3 uv = VectorArray_get(&g->uvs, k), col = VectorArray_get(&g->colors, k);
    EXPECT_NEAR(uv.x, p.x * 0.5f, 1e-6);
    EXPECT_NEAR(uv.y, p.y * 0.25f, 1e-6);
    EXPECT_NEAR(col.x, p.x, 1e-6);
    EXPECT_NEAR(col.z, 1.0f, 1e-6);
  }
  EXPECT_EQ(g->has_normals, 0u);
}

TEST(Carve2Commit, SampledInsideAFaceTheChannelInterpolates) {
  Mesh g;
  DressedGrid(g.get());
  // A point inside face 1 (x in [1, 2]) and one outside it: the weights are not clamped.
  const double inside[3] = {1.25, 0.5, 0}, outside[3] = {3, 0.5, 0};
  // The UV's x is half the position's x, so 1.25 gives 0.625. At x = 3 the result is 1.5, beyond
  // the 1.0 that is the largest value on the face, so the sample is extrapolated.
  EXPECT_NEAR(Carve2_sample_channel(g.get(), &g->uvs, 1, 1, inside).x, 0.625f, 1e-6);
  EXPECT_NEAR(Carve2_sample_channel(g.get(), &g->uvs, 1, 1, outside).x, 1.5f, 1e-6);
}

TEST(Carve2Commit, UncarriedChannelStaysAndDroppedVerticesGo) {
  Mesh g;
  Mesh_grid(g.get(), 2, 1, false);
  // UVs of a length that fits neither points nor corners.
  ASSERT_TRUE(VectorArray_resize(&g->uvs, 2));
  VectorArray_set(&g->uvs, 0, Vec3{7, 8, 9});
  VectorArray_set(&g->uvs, 1, Vec3{1, 2, 3});
  g->has_uvs = 1;
  Carve2Scope c;
  ASSERT_EQ(c.import_and_clean(g.get()), 1);
  // Face 1 goes; points 2 and 5 (x = 2) are used by no other face.
  c.s.mesh.face_states[1] = kCarve2Deleted;
  ASSERT_EQ(Carve2_commit(&c.s, g.get(), nullptr), 1);
  // Deleting a face only marks it; the commit then leaves out the face and the points that no live
  // face uses. The channel that fits no domain keeps its two values and its flag, though the point
  // count fell from 6 to 4.
  EXPECT_EQ(VectorArray_length(&g->positions), 4u);
  EXPECT_EQ(Geometry_face_count(g.get()), 1u);
  for (uint64_t i = 0; i < 4; ++i) EXPECT_LE(VectorArray_get(&g->positions, i).x, 1.0f);
  ASSERT_EQ(VectorArray_length(&g->uvs), 2u);
  EXPECT_EQ(VectorArray_get(&g->uvs, 0).x, 7.0f);
  EXPECT_EQ(g->has_uvs, 1u);
}

// Two quads folded by 90 degrees, each with points of its own, so that the
// fold is a hard edge once the weld joins them.
void RightAngle(Geometry* g) {
  Mesh_set(g, {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}, {1, 0, 0}, {0, 0, 0}, {0, 0, 1}, {1, 0, 1}},
           FaceList{{0, 1, 2, 3}, {4, 5, 6, 7}});
}

// Collects the flagged edges as point pairs, smaller index first, so an edge flagged from both of
// its faces appears once. The flag of corner k belongs to the edge from k to the next corner, and
// the last corner wraps to the first. A flag array whose length differs from the corner count is
// never read and counts as no flags.
std::set<std::pair<int32_t, int32_t>> FlaggedEdges(const Geometry* g) {
  std::set<std::pair<int32_t, int32_t>> out;
  const uint64_t nf = Geometry_face_count(g);
  for (uint64_t f = 0; f < nf; ++f) {
    const int32_t b = g->face_offsets.data[f], e = g->face_offsets.data[f + 1];
    for (int32_t k = b; k < e; ++k) {
      if (g->corner_flags.count != g->corner_points.count || !g->corner_flags.data[k]) continue;
      const int32_t p = g->corner_points.data[k], q = g->corner_points.data[k + 1 < e ? k + 1 : b];
      out.emplace(std::min(p, q), std::max(p, q));
    }
  }
  return out;
}

TEST(Carve2Commit, SharpFlagsFollowTheHardEdges) {
  // The cast gives the braced list a single element type, since nullptr and a string literal have
  // different ones. A null value makes EnvScope remove the variable for that pass, so a setting
  // from outside cannot leak in.
  for (const char* nosharp : {static_cast<const char*>(nullptr), "1"}) {
    EnvScope env("BRIM_BEVEL_CARVE2_NOSHARP", nosharp);
    Mesh g;
    RightAngle(g.get());
    Carve2Scope c;
    ASSERT_EQ(c.import_and_clean(g.get()), 1);
    // The hard edge is recorded in both passes: the switch affects the flags written by the
    // commit, not the detection. The flag array also keeps its full length of 8, only with zeros.
    ASSERT_EQ(c.s.hard_edge_count, 1u);
    ASSERT_EQ(Carve2_commit(&c.s, g.get(), nullptr), 1);
    ASSERT_EQ(g->corner_flags.count, 8u);
    const auto flagged = FlaggedEdges(g.get());
    if (nosharp) {
      EXPECT_TRUE(flagged.empty());
      continue;
    }
    ASSERT_EQ(flagged.size(), 1u);
    const auto [p, q] = *flagged.begin();
    const Vec3 a = VectorArray_get(&g->positions, p), b = VectorArray_get(&g->positions, q);
    EXPECT_EQ(a.y, 0.0f);
    EXPECT_EQ(a.z, 0.0f);
    EXPECT_EQ(b.y, 0.0f);
    EXPECT_EQ(b.z, 0.0f);
    // FlaggedEdges merges the two sides of an edge, so the raw flags are summed to see that each
    // of the two faces carries one.
    int32_t flags = 0;
    for (uint64_t k = 0; k < 8; ++k) flags += g->corner_flags.data[k];
    EXPECT_EQ(flags, 2) << "both sides of the fold";
  }
}

TEST(Carve2Commit, GeneratedFacesGetNoSharpFlagsAndAreReported) {
  Mesh g;
  RightAngle(g.get());
  Carve2Scope c;
  ASSERT_EQ(c.import_and_clean(g.get()), 1);
  // The state is changed after the clean-up, so the hard edge is already recorded and still
  // borders both faces. Only the kept face may flag it, which gives a sum of 1 where two kept
  // faces give 2.
  c.s.mesh.face_states[1] = kCarve2Generated;
  BevelOutput out{};
  ASSERT_EQ(Carve2_commit(&c.s, g.get(), &out), 1);
  ASSERT_EQ(out.new_faces.count, 1u);
  EXPECT_EQ(out.new_faces.data[0], 1);
  ASSERT_EQ(out.new_face_corners.count, 4u);
  // The reported corners are indices into the output's corner list: face 1 follows the four
  // corners of face 0, hence 4 to 7.
  for (int k = 0; k < 4; ++k) EXPECT_EQ(out.new_face_corners.data[k], 4 + k);
  for (int k = 4; k < 8; ++k) EXPECT_EQ(g->corner_flags.data[k], 0) << k;
  int32_t kept_flags = 0;
  for (int k = 0; k < 4; ++k) kept_flags += g->corner_flags.data[k];
  EXPECT_EQ(kept_flags, 1);
  // The commit's output arrays are released by the caller.
  PodArray_free(AsPod(&out.new_faces));
  PodArray_free(AsPod(&out.new_face_corners));
}

// The unit cube with every face wound inward.
void InwardCube(Geometry* g) {
  PolyMesh m = PolyMesh_cube();
  // Turning all faces keeps neighbours consistent with each other, so the orientation step sees no
  // disagreement and only the sign of the volume tells that the cube is inside out.
  for (auto& f : m.faces) std::reverse(f.begin(), f.end());
  Mesh_set(g, m);
}

TEST(Carve2Winding, InwardCubeKeepsItsWindingUnlessFlipIsSet) {
  Mesh g;
  InwardCube(g.get());
  EXPECT_EQ(Carve2_input_inside_out(g.get()), 1);
  const FaceList before = Mesh_faces(g.get());
  // The round trip overwrites the geometry and may renumber its points, so the faces are compared
  // by corner position and the old positions are saved first.
  std::vector<Vec3> before_points;
  for (uint64_t i = 0; i < VectorArray_length(&g->positions); ++i) before_points.push_back(VectorArray_get(&g->positions, i));
  BevelOptions o{};
  o.width = 0.1f;
  ASSERT_EQ(Carve2_round_trip(g.get(), &o, nullptr), 1);
  // The expectation follows the environment the test was started in, so the test holds with the
  // switch set or unset.
  const bool flip = Os_getenv("BRIM_BEVEL_CARVE2_FLIP") != nullptr;
  const FaceList after = Mesh_faces(g.get());
  ASSERT_EQ(after.size(), before.size());
  for (size_t f = 0; f < before.size(); ++f) {
    std::vector<Vec3> want, got;
    for (uint32_t p : before[f]) want.push_back(before_points[p]);
    for (uint32_t p : after[f]) got.push_back(VectorArray_get(&g->positions, p));
    // A flipped face must be the exact reverse of its corner list, a, b, c, d becoming d, c, b, a.
    // The check below goes corner by corner, so a face that merely starts at another corner fails.
    if (flip) std::reverse(want.begin(), want.end());
    ASSERT_EQ(got.size(), want.size());
    for (size_t k = 0; k < got.size(); ++k) {
      EXPECT_EQ(got[k].x, want[k].x) << "face " << f;
      EXPECT_EQ(got[k].y, want[k].y) << "face " << f;
      EXPECT_EQ(got[k].z, want[k].z) << "face " << f;
    }
  }
  EXPECT_EQ(Carve2_input_inside_out(g.get()), flip ? 0 : 1);
}

TEST(Carve2Winding, OutwardAndFlatInputsAreNotInsideOut) {
  Mesh cube;
  Mesh_unit_cube(cube.get());
  EXPECT_EQ(Carve2_input_inside_out(cube.get()), 0);
  Mesh flat;
  Mesh_grid(flat.get(), 2, 2, true);
  EXPECT_EQ(Carve2_input_inside_out(flat.get()), 0) << "a flat box has no volume";
}

// ---------------------------------------------------------------- round trip

TEST(Carve2RoundTrip, DressedSphereComesBackWhole) {
  Mesh g;
  Mesh_uv_sphere(g.get(), 8, 12, 1.0f);
  Mesh_dress(g.get(), true);
  Mesh in;
  // The input is copied because the round trip works in place on `g`.
  ASSERT_TRUE(Geometry_copy(g.get(), in.get()));
  BevelOptions o{};
  o.width = 0.05f;
  ASSERT_EQ(Carve2_round_trip(g.get(), &o, nullptr), 1);

  const FaceList want = Mesh_faces(in.get()), got = Mesh_faces(g.get());
  ASSERT_EQ(got.size(), want.size());
  ASSERT_EQ(VectorArray_length(&g->positions), VectorArray_length(&in->positions));
  auto key = [](Vec3 p) { return std::make_tuple(p.x, p.y, p.z); };
  std::map<std::tuple<float, float, float>, uint32_t> input_point;
  for (uint32_t i = 0; i < VectorArray_length(&in->positions); ++i)
    input_point[key(VectorArray_get(&in->positions, i))] = i;
  // Coincident points would be welded and would also overwrite each other in the map, making the
  // lookup from output to input ambiguous.
  ASSERT_EQ(input_point.size(), VectorArray_length(&in->positions)) << "the fixture has no coincident points";
  std::vector<uint32_t> source(VectorArray_length(&g->positions));  // output point -> input point
  uint64_t k = 0;
  for (size_t f = 0; f < want.size(); ++f) {
    ASSERT_EQ(got[f].size(), want[f].size());
    for (size_t j = 0; j < got[f].size(); ++j, ++k) {
      // The lookup needs exactly equal floats, so it also checks that the trip through double
      // positions changes no coordinate; a missing key throws and fails the test.
      const uint32_t ip = input_point.at(key(VectorArray_get(&g->positions, got[f][j])));
      ASSERT_EQ(ip, want[f][j]) << "face " << f << " corner " << j;
      source[got[f][j]] = ip;
      // UVs are per corner on both sides, found at `ic` in the input and at the running index `k`
      // in the output. Colours go in per point and come out per corner, so they are read at `ip`
      // and `k`.
      const uint64_t ic = static_cast<uint64_t>(in->face_offsets.data[f]) + j;
      const Vec3 uv = VectorArray_get(&g->uvs, k), uv_in = VectorArray_get(&in->uvs, ic);
      EXPECT_NEAR(uv.x, uv_in.x, 1e-6 * std::max(1.0f, std::fabs(uv_in.x)));
      EXPECT_NEAR(uv.y, uv_in.y, 1e-6);
      const Vec3 col = VectorArray_get(&g->colors, k), col_in = VectorArray_get(&in->colors, ip);
      EXPECT_NEAR(col.x, col_in.x, 1e-6);
      EXPECT_NEAR(col.y, col_in.y, 1e-6);
      EXPECT_NEAR(col.z, col_in.z, 1e-6);
    }
  }
  // Sharp flags on the same edges, in the input's numbering.
  std::set<std::pair<int32_t, int32_t>> flagged;
  // The pair is ordered again after translation, because the smaller output index may belong to
  // the larger input index.
  for (const auto& [p, q] : FlaggedEdges(g.get()))
    flagged.emplace(std::min(source[p], source[q]), std::max(source[p], source[q]));
  const auto flagged_in = FlaggedEdges(in.get());
  std::set<std::pair<int32_t, int32_t>> want_flagged(flagged_in.begin(), flagged_in.end());
  EXPECT_EQ(flagged, want_flagged);
  // Normals recomputed per point; the attributes carried by position.
  EXPECT_EQ(g->has_normals, 1u);
  EXPECT_EQ(VectorArray_length(&g->normals), VectorArray_length(&g->positions));
  const AttributeEntry* w = AttributeTable_find(&g->attributes, "weight", kGeometryDomainPoint);
  const AttributeEntry* w_in = AttributeTable_find(&in->attributes, "weight", kGeometryDomainPoint);
  ASSERT_TRUE(w && w_in);
  ASSERT_EQ(w->count, VectorArray_length(&g->positions));
  for (uint32_t p = 0; p < w->count; ++p)
    EXPECT_NEAR(static_cast<const float*>(w->data)[p], static_cast<const float*>(w_in->data)[source[p]], 1e-4) << p;
  const AttributeEntry* tag = AttributeTable_find(&g->attributes, "tag", kGeometryDomainFace);
  ASSERT_TRUE(tag);
  ASSERT_EQ(tag->count, want.size());
  // The fixture's tag is 100 plus the face index, so this shows that face attributes come back in
  // the input's face order.
  for (uint64_t f = 0; f < tag->count; ++f) EXPECT_EQ(static_cast<const int64_t*>(tag->data)[f], 100 + int64_t(f));
  EXPECT_TRUE(Mesh_caches_valid(g.get()));
}

void BuildSweepMesh(Geometry* g) {
  Mesh_uv_sphere(g, 4, 6, 1.0f);
  Mesh_dress(g, true);
}

int RunRoundTrip(Geometry* g) {
  // The options are built once, on the first call, and all fields but the width stay zero.
  static const BevelOptions kOptions = [] {
    BevelOptions o{};
    o.width = 0.05f;
    return o;
  }();
  return Carve2_round_trip(g, &kOptions, nullptr);
}

TEST(Carve2RoundTrip, AllocationFailureLeavesTheInputOrTheResult) {
  const AllocFailureCase c{"carve2 round trip", BuildSweepMesh, RunRoundTrip, true};
  // The lower bound keeps a sweep that ends almost at once from passing.
  EXPECT_GT(AllocFailure_sweep(c), 10u);
}

}  // namespace
}  // namespace brim::test
