// The working mesh and its record: loading, seam stitching, duplicate
// triangles, compaction, the output's numbering and channels, the
// rejection table, the hierarchy refit and the chunk rule.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <set>
#include <thread>

#include "geometry/triangulate/triangulate.h"
#include "remesh/decimate/decimate_fixtures.h"
#include "remesh/decimate/decimate_driver.h"
#include "remesh/decimate/decimate_internal.h"
#include "remesh/decimate/decimate_load.h"
#include "runtime/heap/heap.h"
#include "support/alloc_failure.h"

#if BRIM_HAVE_MESHOPT
#include <meshoptimizer.h>
#endif

namespace brim {
namespace {

using test::Mesh;

// NaN compares unequal to everything, itself included, so two points holding it can never pass an
// exact position comparison.
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

// A state loaded from g the way the driver loads it; released on scope exit.
struct Loaded {
  // Value-initialised, so the destructor finds null pointers where loading did not get as far as
  // filling an array.
  DecimateState s{};
  IntArray slots{};
  uint64_t needles = 0;
  // The order matters: options go into the state first, the channel flags next, and the working
  // arrays are sized from the triangulation before the load fills them. ASSERT macros cannot be
  // used in a constructor, so a failure is recorded and the test body still runs.
  explicit Loaded(const Geometry* g) {
    DecimateOptions o = Decimate_clamp_options(nullptr);
    // The state keeps the pointer, so the mesh must outlive this object. The tests declare the
    // Mesh first, which makes it the last to be destroyed.
    s.input = g;
    Decimate_apply_options(&s, &o);
    const uint64_t n = Geometry_point_count(g);
    // Equality with the point count decides first: the seamed cube has 24 points and 24 corners,
    // and its 24 UVs count as per point.
    s.point_uvs = g->has_uvs && VectorArray_length(&g->uvs) == n;
    s.point_colors = g->has_colors && VectorArray_length(&g->colors) == n;
    slots = MeshOps_triangle_corner_indices(g, 2, nullptr);
    // A count of 0 stands for no UVs. The leading test of uvs below keeps an empty mesh, where 0
    // would equal the point count, from asking for UV storage.
    const uint64_t uvs = g->has_uvs ? VectorArray_length(&g->uvs) : 0;
    EXPECT_TRUE(Decimate_allocate_working_arrays(&s, n, slots.count / 3,
                                                 uvs && (uvs == n || uvs == Geometry_corner_count(g))));
    EXPECT_TRUE(Decimate_load_mesh(&s, g, &slots, &o, &needles));
  }
  ~Loaded() {
    PodArray_free(AsPod(&slots));
    Decimate_release_state(&s);
  }
  // Stitching has to run first: it leaves the joined points without triangles, and dropping
  // unreferenced vertices then removes them and renumbers the rest. A failed ASSERT returns from
  // this helper only, not from the test that calls it.
  void stitch_and_compact() {
    ASSERT_TRUE(Decimate_stitch_seams(&s));
    ASSERT_TRUE(Decimate_drop_unreferenced_vertices(&s));
  }
};

// At the default ratio of 1 the tests expect no reduction, so whatever changes between input and
// output comes from loading, stitching, duplicate removal and output. The old contents of out are
// freed first, which lets a test pass the same Mesh twice.
void Simplify(const Geometry* in, Mesh* out, float ratio = 1.0f) {
  DecimateOptions o;
  DecimateOptions_init(&o);
  o.ratio = ratio;
  Geometry_free(out->get());
  Decimate_run(out->get(), in, &o);
}

// A closed cube with its own 8 points, shifted by d.
void Append_cube(std::vector<Vec3>* points, test::FaceList* faces, Vec3 d) {
  const test::PolyMesh c = test::PolyMesh_cube(0.0f, 1.0f);
  // Taken before the points are appended, so it is the index of this cube's first point: 0 for the
  // first cube, 8 for the second, whose corner 3 becomes 11. The faces are shifted as copies.
  const uint32_t base = static_cast<uint32_t>(points->size());
  for (Vec3 p : c.points) points->push_back({p.x + d.x, p.y + d.y, p.z + d.z});
  for (auto f : c.faces) {
    for (uint32_t& i : f) i += base;
    faces->push_back(f);
  }
}

// ------------------------------------------------------------ stitching

TEST(DecimateStitch, SeamedCubeJoinsToEightVertices) {
  Mesh in;
  test::Decimate_seamed_cube(in.get());
  Loaded l(in.get());
  // Six quads give twelve triangles; live_count counts triangles, not points.
  EXPECT_EQ(l.s.live_count, 12u);
  EXPECT_TRUE(l.s.point_uvs);
  l.stitch_and_compact();
  EXPECT_EQ(l.s.vertex_count, 8u);
  EXPECT_FALSE(l.s.point_uvs) << "joined seams leave the UVs per corner";
  ASSERT_NE(l.s.vertex_origin, nullptr);
  // The survivors are the smallest index at each position.
  std::set<uint32_t> origins(l.s.vertex_origin, l.s.vertex_origin + 8);
  // Maps each surviving vertex back to its input point. Finding no equal position at a lower index
  // proves both that the smallest index was kept and that no two survivors coincide.
  for (uint32_t o : origins) {
    const Vec3 p = VectorArray_get(&in->positions, o);
    for (uint32_t i = 0; i < o; ++i) {
      const Vec3 q = VectorArray_get(&in->positions, i);
      EXPECT_FALSE(p.x == q.x && p.y == q.y && p.z == q.z) << o << " repeats " << i;
    }
  }
}

// The two corners at (1, 1, 1) coincide but share no edge, and joining works across edges. Welding
// by position alone would give 15 points instead of 8 + 8.
TEST(DecimateStitch, CubesTouchingAtACornerStayApart) {
  std::vector<Vec3> points;
  test::FaceList faces;
  Append_cube(&points, &faces, {0, 0, 0});
  Append_cube(&points, &faces, {1, 1, 1});  // its corner (0,0,0)+1 meets the first cube's (1,1,1)
  Mesh in;
  test::Mesh_set(in.get(), points, faces);
  Mesh out;
  Simplify(in.get(), &out);
  EXPECT_EQ(Geometry_point_count(out.get()), 16u);
  EXPECT_EQ(Geometry_face_count(out.get()), 24u);
}

TEST(DecimateStitch, DuplicatesInOneOrientationGoAndBothOrientationsStay) {
  const std::vector<Vec3> pts = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
  struct Row {
    const char* name;
    test::FaceList faces;
    uint64_t faces_out;
  } rows[] = {
      {"same", {{0, 1, 2}, {0, 1, 2}}, 1},
      {"rotated", {{1, 2, 0}, {0, 1, 2}}, 1},
      {"opposite", {{0, 1, 2}, {0, 2, 1}}, 2},
  };
  // A rotated list such as 1, 2, 0 keeps the winding of 0, 1, 2 and counts as a repeat, while 0,
  // 2, 1 reverses it and is a different triangle. Output points are renumbered, so the survivor is
  // recognised by the position of its first corner.
  for (const Row& r : rows) {
    Mesh in;
    test::Mesh_set(in.get(), pts, r.faces);
    Mesh out;
    Simplify(in.get(), &out);
    ASSERT_EQ(Geometry_face_count(out.get()), r.faces_out) << r.name;
    // The first of the pair survives: its first corner is point 1 in "rotated".
    const Vec3 first = VectorArray_get(&out->positions, out->corner_points.data[0]);
    const Vec3 want = pts[r.faces[0][0]];
    EXPECT_TRUE(first.x == want.x && first.y == want.y) << r.name;
  }
  // Under the stitch map too: a triangle repeated on split points.
  Mesh split;
  // Both triangles run their edges in the same direction, which by itself joins nothing (see the
  // next test). The repeat is still found through the coincident positions, and points 3 to 5 go
  // with it.
  test::Mesh_set(split.get(), {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {{0, 1, 2}, {3, 4, 5}});
  Mesh out;
  Simplify(split.get(), &out);
  EXPECT_EQ(Geometry_face_count(out.get()), 1u);
  EXPECT_EQ(Geometry_point_count(out.get()), 3u);
}

// Split copies of one edge: two triangles running it opposite ways join;
// a third corner on it, or two running it the same way, join nothing.
TEST(DecimateStitch, OnlyEdgesOfTwoOppositeCornersJoin) {
  // The first nine points are three triangles on the edge from (0, 0, 0) to (1, 0, 0), with the
  // second and third running it backwards; the last three run it forwards again. Each row uses
  // some of them, and unused points do not reach the output, so the opposite pair gives 6 - 2 = 4
  // points.
  const std::vector<Vec3> pts = {{0, 0, 0}, {1, 0, 0}, {0.5f, 1, 0}, {1, 0, 0}, {0, 0, 0}, {0.5f, -1, 0},
                                 {1, 0, 0}, {0, 0, 0}, {0.5f, 0, 1}, {0, 0, 0}, {1, 0, 0}, {0.5f, 0, -1}};
  struct Row {
    const char* name;
    test::FaceList faces;
    uint64_t points;
  } rows[] = {
      {"opposite pair", {{0, 1, 2}, {3, 4, 5}}, 4},
      {"three corners", {{0, 1, 2}, {3, 4, 5}, {6, 7, 8}}, 9},
      {"same direction", {{0, 1, 2}, {9, 10, 11}}, 6},
  };
  for (const Row& r : rows) {
    Mesh in;
    test::Mesh_set(in.get(), pts, r.faces);
    Mesh out;
    Simplify(in.get(), &out);
    EXPECT_EQ(Geometry_point_count(out.get()), r.points) << r.name;
    EXPECT_EQ(Geometry_face_count(out.get()), r.faces.size()) << r.name;
  }
}

// Repeats away from any seam go in the topology stage's pass instead of the
// stitch's; the survivor and the rest of the result are the same.
TEST(DecimateStitch, RepeatsAwayFromTheSeamsGoToo) {
  Mesh in;
  test::Decimate_seamed_cube(in.get());
  std::vector<Vec3> points;
  // Points and faces are copied out before Mesh_set rebuilds the same mesh with the extra triangle
  // pair added at the end.
  for (uint64_t i = 0; i < 24; ++i) points.push_back(VectorArray_get(&in->positions, i));
  test::FaceList faces = test::Mesh_faces(in.get());
  for (Vec3 p : {Vec3{5, 0, 0}, Vec3{6, 0, 0}, Vec3{5, 1, 0}}) points.push_back(p);
  faces.push_back({25, 26, 24});
  faces.push_back({24, 25, 26});
  test::Mesh_set(in.get(), points, faces);
  Mesh out;
  Simplify(in.get(), &out);
  // The cube stitches to 8 points and the lone triangle adds 3; its 12 triangles plus one survivor
  // of the pair make 13.
  EXPECT_EQ(Geometry_point_count(out.get()), 11u);
  ASSERT_EQ(Geometry_face_count(out.get()), 13u);
  // Corner 36 opens the thirteenth triangle, since the cube's twelve take corners 0 to 35. The
  // survivor was listed as 25, 26, 24, so it starts at point 25, which is (6, 0, 0).
  const Vec3 first = VectorArray_get(&out->positions, out->corner_points.data[36]);
  EXPECT_TRUE(first.x == 6 && first.y == 0) << "the first of the pair, as listed, survives";
}

TEST(DecimateStitch, NanPointsAreNeverMergedAndKillTheirTriangles) {
  Mesh in;
  // Points 4 and 5 are identical apart from being NaN, and their triangles run edge 0-1 in
  // opposite directions, so a comparison of raw bytes could join them. Both triangles must be dead
  // straight after loading, before any stitching.
  test::Mesh_set(in.get(), {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}, {kNaN, 0, 0}, {kNaN, 0, 0}},
                 {{0, 1, 2}, {0, 2, 3}, {4, 1, 0}, {5, 0, 1}});
  Loaded l(in.get());
  EXPECT_EQ(l.s.live_count, 2u);
  EXPECT_FALSE(l.s.vertices[4].flags & kDecimateValid);
  l.stitch_and_compact();
  EXPECT_EQ(l.s.vertex_count, 4u);
  Mesh out;
  Simplify(in.get(), &out);
  EXPECT_EQ(Geometry_point_count(out.get()), 4u);
  EXPECT_EQ(Geometry_face_count(out.get()), 2u);
}

TEST(DecimateLoad, AllNonFinitePointsGiveDiagonalOne) {
  Mesh in;
  // No point is finite, so there is no box to measure. The diagonal must then be exactly 1, not
  // zero, infinite or NaN. The unit cube below checks the ordinary case, sqrt(1 + 1 + 1).
  test::Mesh_set(in.get(), {{kNaN, 0, 0}, {INFINITY, 0, 0}, {0, -INFINITY, 0}}, {{0, 1, 2}});
  Loaded l(in.get());
  EXPECT_EQ(l.s.diagonal, 1.0);
  EXPECT_EQ(l.s.diagonal_sq, 1.0);
  EXPECT_EQ(l.s.live_count, 0u);
  Mesh cube;
  test::Mesh_unit_cube(cube.get());
  Loaded c(cube.get());
  EXPECT_DOUBLE_EQ(c.s.diagonal, std::sqrt(3.0));
}

TEST(DecimateLoad, NoVertexOriginWhenEveryPointIsUsed) {
  Mesh in;
  test::Mesh_unit_cube(in.get());
  Loaded l(in.get());
  l.stitch_and_compact();
  EXPECT_EQ(l.s.vertex_count, 8u);
  // The map is made only when points are dropped, so code reading vertex_origin must allow for
  // null.
  EXPECT_EQ(l.s.vertex_origin, nullptr);
  // Quads triangulate into two triangles each, in face order.
  for (uint64_t t = 0; t < l.s.triangle_count; ++t) EXPECT_EQ(l.s.triangles[t].source_face, t / 2);
}

TEST(DecimateLoad, FanDiagonalsCarryNoSharpFlag) {
  Mesh in;
  // A pentagon fans into 3 triangles with 9 edges: its 5 sides once each and 2 diagonals twice
  // each. Every corner is flagged, so a diagonal that inherited a flag would push the sum above 5.
  test::Mesh_set(in.get(), {{0, 0, 0}, {1, 0, 0}, {1.5f, 1, 0}, {0.5f, 1.5f, 0}, {-0.5f, 1, 0}}, {{0, 1, 2, 3, 4}});
  ASSERT_TRUE(IntArray_fill(&in->corner_flags, 5, 1));
  Loaded l(in.get());
  ASSERT_EQ(l.s.triangle_count, 3u);
  int sharp = 0;
  for (uint64_t t = 0; t < 3; ++t)
    for (int k = 0; k < 3; ++k) {
      const uint32_t a = l.s.triangles[t].source_corner[k], b = l.s.triangles[t].source_corner[(k + 1) % 3];
      // Corners next to each other around the pentagon, in either direction and with wraparound: 4
      // and 0 match because (4 + 1) % 5 is 0, while the diagonal 0 and 2 matches neither way.
      const bool polygon_edge = (a + 1) % 5 == b || (b + 1) % 5 == a;
      EXPECT_EQ(l.s.triangles[t].edge_flags[k], polygon_edge ? 1 : 0) << t << " " << k;
      sharp += l.s.triangles[t].edge_flags[k];
    }
  EXPECT_EQ(sharp, 5);
}

// ------------------------------------------------------------ weld oracles

// Coincident points of these meshes all meet across edges run both ways, so
// the stitch joins exactly the points a position weld joins.
uint64_t Unique_positions(const Geometry* g) {
  const uint64_t n = Geometry_point_count(g);
#if BRIM_HAVE_MESHOPT
  std::vector<float> xyz(3 * n);
  for (uint64_t i = 0; i < n; ++i) {
    const Vec3 p = VectorArray_get(&g->positions, i);
    xyz[3 * i] = p.x;
    xyz[3 * i + 1] = p.y;
    xyz[3 * i + 2] = p.z;
  }
  std::vector<unsigned int> remap(n);
  // With a null index buffer the points are read as an unindexed stream, so n is both the index
  // count and the vertex count. The result is the number of distinct 12-byte positions.
  return meshopt_generateVertexRemap(remap.data(), nullptr, n, xyz.data(), n, 3 * sizeof(float));
#else
  // Tuples of floats have a valid ordering only without NaN, which holds for the meshes passed
  // here.
  std::set<std::tuple<float, float, float>> seen;
  for (uint64_t i = 0; i < n; ++i) {
    const Vec3 p = VectorArray_get(&g->positions, i);
    seen.insert({p.x, p.y, p.z});
  }
  return seen.size();
#endif
}

TEST(DecimateStitch, SeamedGridsAndSpheresWeldLikeAPositionWeld) {
  struct Row {
    const char* name;
    void (*build)(Geometry*);
  } rows[] = {
      {"grid 3x2 blocks of 4", [](Geometry* g) { test::Decimate_seamed_grid(g, 3, 2, 4); }},
      {"grid 8x8 blocks of 25", [](Geometry* g) { test::Decimate_seamed_grid(g, 8, 8, 25); }},
      {"sphere 8x12", [](Geometry* g) { test::Decimate_seamed_sphere(g, 8, 12); }},
      {"sphere 300x500", [](Geometry* g) { test::Decimate_seamed_sphere(g, 300, 500); }},
  };
  // The coincident points are exactly equal, as both oracles need: one block's last column is 0 +
  // 4/4 and the next one's first is 1 + 0/4. The 3x2 grid goes from 6 x 25 = 150 points to 13 x 9
  // = 117, and sphere 8x12 from 115 to 7 x 12 + 2 = 86.
  for (const Row& r : rows) {
    Mesh in;
    r.build(in.get());
    Mesh out;
    Simplify(in.get(), &out);
    EXPECT_EQ(Geometry_point_count(out.get()), Unique_positions(in.get())) << r.name;
    EXPECT_EQ(Geometry_face_count(out.get()), Geometry_face_count(in.get())) << r.name;
  }
}

// ------------------------------------------------------------ output

TEST(DecimateOutput, PointsAreNumberedByFirstUse) {
  Mesh in;
  test::Mesh_set(in.get(), {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}, {5, 5, 5}}, {{3, 2, 1}, {3, 1, 0}});
  Mesh out;
  Simplify(in.get(), &out);
  ASSERT_EQ(Geometry_point_count(out.get()), 4u);
  // First use meets the input points in the order 3, 2, 1, 0, so they become 0, 1, 2, 3. Point 4
  // belongs to no face and is left out.
  const int32_t want[6] = {0, 1, 2, 0, 2, 3};
  for (int c = 0; c < 6; ++c) EXPECT_EQ(out->corner_points.data[c], want[c]);
  const Vec3 p0 = VectorArray_get(&out->positions, 0);
  EXPECT_TRUE(p0.x == 0 && p0.y == 1) << "input point 3 comes first";
}

void Set_colors(Geometry* g, uint64_t count) {
  ASSERT_TRUE(VectorArray_resize(&g->colors, count));
  // The first component grows with the index, so a colour taken from the wrong entry shows up. The
  // count is the caller's and need not fit the mesh.
  for (uint64_t i = 0; i < count; ++i) VectorArray_set(&g->colors, i, Vec3{0.1f * i, 0.5f, 1.0f - 0.05f * i});
  g->has_colors = 1;
}

TEST(DecimateOutput, ColoursStayPerPointOrPerCornerAndOtherCountsAreDropped) {
  struct Row {
    const char* name;
    int count;  // 0 points, 1 corners, 2 something else
    uint64_t colours_out;
  } rows[] = {{"per point", 0, 8}, {"per corner", 1, 36}, {"other", 2, 0}};
  for (const Row& r : rows) {
    Mesh in;
    test::Decimate_seamed_cube(in.get());
    Set_colors(in.get(), r.count == 0 ? 24 : r.count == 1 ? 24 : 5);
    if (r.count == 1) {  // 24 corners too: make the corner count differ from the point count
      test::Mesh_set(in.get(), {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}}, {{0, 1, 2}, {0, 2, 3}});
      Set_colors(in.get(), 6);
    }
    Mesh out;
    Simplify(in.get(), &out);
    EXPECT_EQ(out->has_colors != 0, r.colours_out != 0) << r.name;
    // At ratio 1 the two triangles keep their order and their corners, so output corner c is
    // compared directly with input corner c.
    if (r.count == 1) {
      ASSERT_EQ(VectorArray_length(&out->colors), 6u);
      for (uint64_t c = 0; c < 6; ++c) {
        const Vec3 a = VectorArray_get(&out->colors, c), b = VectorArray_get(&in->colors, c);
        EXPECT_TRUE(a.x == b.x && a.z == b.z) << c;
      }
    } else if (r.count == 0) {
      ASSERT_EQ(VectorArray_length(&out->colors), 8u) << r.name;
      // Each stitched point takes the colour of the smallest input index at its position.
      for (uint64_t i = 0; i < 8; ++i) {
        const Vec3 p = VectorArray_get(&out->positions, i);
        uint64_t first = 0;
        // Scanning upwards and stopping at the first match gives the smallest input index at this
        // position.
        for (; first < 24; ++first) {
          const Vec3 q = VectorArray_get(&in->positions, first);
          if (q.x == p.x && q.y == p.y && q.z == p.z) break;
        }
        const Vec3 a = VectorArray_get(&out->colors, i), b = VectorArray_get(&in->colors, first);
        EXPECT_TRUE(a.x == b.x && a.y == b.y && a.z == b.z) << i;
      }
    }
  }
}

TEST(DecimateOutput, UnstitchedPointUvsStayPerPoint) {
  Mesh in;
  test::Mesh_grid(in.get(), 3, 3, true);
  const uint64_t n = Geometry_point_count(in.get());
  ASSERT_TRUE(VectorArray_resize(&in->uvs, n));
  for (uint64_t i = 0; i < n; ++i) {
    const Vec3 p = VectorArray_get(&in->positions, i);
    // Each UV is computed from the position, so the check can recompute it without knowing which
    // input point an output point came from. Factors of 0.25 and 0.5 make the products exact,
    // hence no tolerance.
    VectorArray_set(&in->uvs, i, Vec3{p.x * 0.25f, p.y * 0.5f, 0});
  }
  in->has_uvs = 1;
  Mesh out;
  Simplify(in.get(), &out);
  ASSERT_EQ(VectorArray_length(&out->uvs), Geometry_point_count(out.get()));
  for (uint64_t i = 0; i < Geometry_point_count(out.get()); ++i) {
    const Vec3 p = VectorArray_get(&out->positions, i), uv = VectorArray_get(&out->uvs, i);
    EXPECT_EQ(uv.x, p.x * 0.25f);
    EXPECT_EQ(uv.y, p.y * 0.5f);
  }
}

TEST(DecimateOutput, NamedAttributesFollowOnRequest) {
  for (int transfer : {1, 0}) {
    Mesh in;
    test::Mesh_grid(in.get(), 2, 2, true);
    test::Mesh_dress(in.get(), true);
    DecimateOptions o;
    DecimateOptions_init(&o);
    o.ratio = 1.0f;
    o.transfer_attributes = transfer;
    Mesh out;
    Geometry_free(out.get());
    Decimate_run(out.get(), in.get(), &o);
    // Without this an empty output would also have no attributes and pass the run that does not
    // transfer them.
    ASSERT_GT(Geometry_face_count(out.get()), 0u);
    EXPECT_EQ(out->attributes.count, transfer ? in->attributes.count : 0u) << transfer;
  }
}

TEST(DecimateOutput, InputNormalsServeOnlyWhenTheyMatchTheWorkingVertices) {
  // One normal per point and every point kept: taken as given, unnormalised.
  Mesh grid;
  test::Mesh_grid(grid.get(), 2, 2, true);
  const uint64_t n = Geometry_point_count(grid.get());
  ASSERT_TRUE(VectorArray_resize(&grid->normals, n));
  // The z value carries the input index, and its length is not 1, so a normal that was recomputed,
  // normalised or taken from another point would be noticed.
  for (uint64_t i = 0; i < n; ++i) VectorArray_set(&grid->normals, i, Vec3{0.0f, 0.0f, 2.0f + i});
  grid->has_normals = 1;
  Mesh out;
  Simplify(grid.get(), &out);
  ASSERT_EQ(Geometry_point_count(out.get()), n);
  for (uint64_t i = 0; i < n; ++i) {
    const Vec3 p = VectorArray_get(&out->positions, i);
    uint64_t src = 0;
    // Output points are numbered by first use, so the source is looked up by position. If none
    // matches, src ends at n and the expected 2 + n equals no normal that was set.
    while (src < n) {
      const Vec3 q = VectorArray_get(&grid->positions, src);
      if (q.x == p.x && q.y == p.y && q.z == p.z) break;
      ++src;
    }
    EXPECT_EQ(VectorArray_get(&out->normals, i).z, 2.0f + src) << i;
  }
  // Stitching leaves 8 of 24 points: the input's normals no longer fit and
  // the area vectors decide.
  Mesh cube;
  test::Decimate_seamed_cube(cube.get());
  ASSERT_TRUE(VectorArray_resize(&cube->normals, 24));
  // These have zero x and y, so using them in the output would fail the checks below.
  for (uint64_t i = 0; i < 24; ++i) VectorArray_set(&cube->normals, i, Vec3{0.0f, 0.0f, 5.0f});
  cube->has_normals = 1;
  Simplify(cube.get(), &out);
  ASSERT_EQ(Geometry_point_count(out.get()), 8u);
  for (uint64_t i = 0; i < 8; ++i) {
    // Each of the three faces at a corner adds one or two triangles of equal area. The smallest
    // share is 1 against 2 and 2, which normalises to 1/3, so 0.3 holds for any way of splitting
    // the quads.
    const Vec3 nv = VectorArray_get(&out->normals, i);
    // A cube corner's area sum leans into all three axes and has unit length.
    EXPECT_GT(std::fabs(nv.x), 0.3f);
    EXPECT_GT(std::fabs(nv.y), 0.3f);
    EXPECT_NEAR(nv.x * nv.x + nv.y * nv.y + nv.z * nv.z, 1.0, 1e-6);
  }
}

// ------------------------------------------------------------ record

TEST(DecimateRecord, RejectionTableSlots) {
  // The rows fit the smallest power of two above twice the live count, with a floor of 16: 7 gives
  // 14 and so 16, but 8 gives 16, which is not above 16, and so 32.
  for (auto [live, slots] : {std::pair<uint64_t, uint64_t>{3, 16}, {100, 256}, {7, 16}, {8, 32}}) {
    DecimateState s{};
    s.live_count = live;
    s.vertex_count = 5;
    ASSERT_TRUE(Decimate_create_rejection_table(&s));
    EXPECT_EQ(s.rejected_pair_slots, slots) << live;
    EXPECT_TRUE(s.versions_present);
    ASSERT_NE(s.vertex_versions, nullptr);
    EXPECT_EQ(s.vertex_versions[4], 0);
    // A fresh slot has an all-ones key and version -1, which cannot equal the 0 at which vertex
    // versions start.
    EXPECT_EQ(s.rejected_pairs[slots - 1].key, ~uint64_t{0});
    EXPECT_EQ(s.rejected_pairs[0].version_small, -1);
    Decimate_release_state(&s);
  }
}

TEST(DecimateRecord, DeadLeafRefitsToTheEmptyBox) {
  DecimateState s{};
  DecimateTriangle tris[2] = {};
  tris[1].alive = 1;
  s.triangles = nullptr;
  s.triangle_count = 2;
  // A root with two leaves, built by hand. The arrays come from the runtime heap because
  // Decimate_release_state frees them, not the test.
  ThinBvh* h = static_cast<ThinBvh*>(Heap_calloc(1, sizeof(ThinBvh)));
  ASSERT_NE(h, nullptr);
  h->node_count = 3;
  h->nodes = static_cast<ThinBvhNode*>(Heap_calloc(3, sizeof(ThinBvhNode)));
  h->stack = static_cast<uint32_t*>(Heap_calloc(3, sizeof(uint32_t)));
  h->boxes = static_cast<float*>(Heap_alloc(12 * sizeof(float)));
  h->wide_nodes = static_cast<ThinBvhWideNode*>(Heap_calloc(1, sizeof(ThinBvhWideNode)));
  h->wide_slot = static_cast<uint32_t*>(Heap_alloc(3 * sizeof(uint32_t)));
  ASSERT_TRUE(IntArray_push(&h->order, 0) && IntArray_push(&h->order, 1));
  h->nodes[0].first = 1;
  h->nodes[0].second = 2;
  // A leaf sets the top bit of first and keeps its starting position in order in the bits below;
  // second is its triangle count. The root has plain child indices, 1 and 2.
  h->nodes[1].first = static_cast<int32_t>(0x80000000u | 0);
  h->nodes[1].second = 1;
  h->nodes[2].first = static_cast<int32_t>(0x80000000u | 1);
  h->nodes[2].second = 1;
  // Minimum corner, then maximum corner. Triangle 0 is dead, so if its box still counted the
  // root's minimum would be pulled to 0.
  const float box0[6] = {0, 0, 0, 1, 1, 1}, box1[6] = {2, 3, 4, 5, 6, 7};
  std::memcpy(h->boxes, box0, sizeof(box0));
  std::memcpy(h->boxes + 6, box1, sizeof(box1));
  // The root sits in no wide node; leaves 1 and 2 take lanes 0 and 1 of wide node 0, which the
  // refit must update along with the binary nodes.
  h->wide_slot[0] = kDecimateNone;
  h->wide_slot[1] = 0;
  h->wide_slot[2] = 1;
  // Values that belong to neither box, so the root passes only if the refit rewrites it.
  for (auto& n : h->nodes[0].bounds) n = 99;
  s.thin_bvh = h;
  s.triangles = static_cast<DecimateTriangle*>(Heap_calloc(2, sizeof(DecimateTriangle)));
  std::memcpy(s.triangles, tris, sizeof(tris));
  ThinBvh_refit(&s, 0);
  // The empty box is inverted, with minimum at the largest float and maximum at its negative, so a
  // union with it changes nothing: min(3.4e38, 2) is 2 and max(-3.4e38, 5) is 5.
  const float* dead = h->nodes[1].bounds;
  for (int k = 0; k < 3; ++k) {
    EXPECT_EQ(dead[k], 3.4028235e38f);
    EXPECT_EQ(dead[k + 3], -3.4028235e38f);
  }
  for (int k = 0; k < 6; ++k) EXPECT_EQ(h->nodes[0].bounds[k], box1[k]) << "the parent takes the live child's box";
  EXPECT_EQ(h->wide_nodes[0].min_x[0], 3.4028235e38f);
  EXPECT_EQ(h->wide_nodes[0].min_x[1], 2.0f);
  EXPECT_EQ(h->wide_nodes[0].max_z[1], 7.0f);
  Decimate_release_state(&s);
  EXPECT_EQ(s.thin_bvh, nullptr);
}

TEST(DecimateRecord, ReleaseOfTheFirstArraysOnly) {
  DecimateState s{};
  s.point_uvs = 1;
  ASSERT_TRUE(Decimate_allocate_working_arrays(&s, 10, 4, 1));
  EXPECT_NE(s.point_attributes, nullptr);
  EXPECT_NE(s.wedges, nullptr);
  Decimate_release_state(&s);
  const DecimateState zero{};
  // Comparing the whole state catches any pointer or count that release leaves set, including
  // fields added later.
  EXPECT_EQ(std::memcmp(&s, &zero, sizeof(s)), 0);
  Decimate_release_state(&s);  // twice is harmless
}

TEST(DecimateRecord, ShapeQuality) {
  // Triangle a, b, c is equilateral with side 1, and its quality is sqrt(3)/2, not 1. Point d lies
  // on the line through a and b, so that triangle has no area.
  const double a[3] = {0, 0, 0}, b[3] = {1, 0, 0}, c[3] = {0.5, std::sqrt(3.0) / 2, 0}, d[3] = {2, 0, 0};
  EXPECT_NEAR(Triangle_shape_quality(a, b, c), std::sqrt(3.0) / 2, 1e-15);
  EXPECT_EQ(Triangle_shape_quality(a, b, d), 0.0);
  EXPECT_EQ(Triangle_shape_quality(a, a, a), 0.0);
  // Squaring 1e200 overflows a double to infinity. Overflow and NaN must both give 0, so such a
  // triangle ranks with the degenerate ones.
  const double big[3] = {1e200, 0, 0}, nan[3] = {NAN, 0, 0};
  EXPECT_EQ(Triangle_shape_quality(a, big, c), 0.0);
  EXPECT_EQ(Triangle_shape_quality(a, nan, c), 0.0);
}

// ------------------------------------------------------------ chunk rule

TEST(DecimateChunks, SizesFollowTheRule) {
  struct Row {
    uint64_t n, size;
  } rows[] = {{1, 1024}, {4096, 1024}, {262143, 1024}, {262144, 1024}, {1000000, 3906},
              {4194559, 16384}, {4194560, 16384}, {100000000, 16384}};
  // The rows fit n / 256 rounded down and held between 1024 and 16384: 1000000 / 256 is 3906.25
  // and gives 3906. Counts round up, so 4194560 items at the upper limit need 256 full chunks and
  // one more for the remaining 256 items.
  for (const Row& r : rows) EXPECT_EQ(Decimate_chunk_size(r.n), r.size) << r.n;
  EXPECT_EQ(Decimate_chunk_count(4096), 4u);
  EXPECT_EQ(Decimate_chunk_count(262144), 256u);
  EXPECT_EQ(Decimate_chunk_count(4194560), 257u);
}

TEST(DecimateChunks, FewerThanFourChunksRunInlineInOrder) {
  const auto me = std::this_thread::get_id();
  std::vector<uint64_t> seen;
  bool elsewhere = false;
  // 3072 items make three chunks of 1024, one below the parallel threshold. The callback appends
  // to seen without a lock, which is only valid because it runs on the calling thread.
  Decimate_parallel_chunks(3072, [&](uint64_t c, uint64_t lo, uint64_t hi) {
    elsewhere |= std::this_thread::get_id() != me;
    seen.push_back(c);
    EXPECT_EQ(lo, c * 1024);
    EXPECT_EQ(hi, (c + 1) * 1024);
  });
  EXPECT_FALSE(elsewhere);
  EXPECT_EQ(seen, (std::vector<uint64_t>{0, 1, 2}));
  // Four chunks or more cover every item once.
  std::vector<int> hits(262144 + 5, 0);
  // 262149 items make 256 chunks of 1024 and a last one of 5, so a short tail is covered too.
  // Chunks may run at the same time, but each increments only its own range; an overlap would show
  // as 2 and a gap as 0.
  Decimate_parallel_chunks(hits.size(), [&](uint64_t, uint64_t lo, uint64_t hi) {
    for (uint64_t i = lo; i < hi; ++i) ++hits[i];
  });
  for (size_t i = 0; i < hits.size(); ++i) ASSERT_EQ(hits[i], 1) << i;
}

}  // namespace
}  // namespace brim
