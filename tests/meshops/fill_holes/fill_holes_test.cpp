// Hole filling end to end: loops, statuses, patch lists, shells, channels
// and the patch stage's independence from the worker count.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "geometry/frame/meshops_frame.h"
#include "meshops/fill_holes/fill_fixtures.h"
#include "runtime/parallel/parallel.h"

namespace brim::test {
namespace {

// The tests build meshes with known holes, run the whole fill through Filled and check the result,
// whose geometry is a filled copy while the input stays as it was. patch_face_offsets cuts
// patch_faces into one range per loop, and the shell offsets cut the shell lists into one range
// per connected piece. Status 0 means that the requested loops were filled, 1 that some stayed
// open, 2 that there was no input and 3 that the boundary was unusable and nothing was filled. Two
// tests change process-wide state, the serial switch and an environment variable, and put it back
// before they end.
PolyMesh Cube_without_top() { return Without(PolyMesh_cube(), {1}); }

// The point counts are compared before the coordinates, and && stops at the first mismatch, so the
// scans over a's count cannot run past the end of b's arrays. Coordinates must be equal exactly,
// with no tolerance.
bool Same_mesh(const Geometry* a, const Geometry* b) {
  return Mesh_faces(a) == Mesh_faces(b) && Geometry_point_count(a) == Geometry_point_count(b) &&
         std::equal(a->positions.x.data, a->positions.x.data + Geometry_point_count(a), b->positions.x.data) &&
         std::equal(a->positions.z.data, a->positions.z.data + Geometry_point_count(a), b->positions.z.data);
}

TEST(FillHoles, ClosedMeshComesBackUnchanged) {
  Mesh in;
  Mesh_unit_cube(in.get());
  Filled r(in.get());
  EXPECT_EQ(r->status, 0);
  EXPECT_EQ(r->loops_found, 0u);
  // The offsets hold one entry more than there are loops, so zero loops still leave the leading 0.
  EXPECT_EQ(Ints(r->patch_face_offsets), (std::vector<int32_t>{0}));
  EXPECT_TRUE(Same_mesh(&r->geometry, in.get()));
  EXPECT_EQ(Ints(r->shells.shell_face_offsets), (std::vector<int32_t>{0, 6}));
  EXPECT_EQ(Ints(r->shells.shell_faces), (std::vector<int32_t>{0, 1, 2, 3, 4, 5}));
  // The one shell has an empty patch range, from 0 to 0, rather than no range.
  EXPECT_EQ(Ints(r->shells.shell_patch_face_offsets), (std::vector<int32_t>{0, 0}));
}

TEST(FillHoles, OneMissingFaceIsClosedFacingOut) {
  Mesh in;
  Mesh_set(in.get(), Cube_without_top());
  Filled r(in.get());
  EXPECT_EQ(r->status, 0);
  EXPECT_EQ(r->loops_found, 1u);
  EXPECT_EQ(r->holes_filled, 1u);
  EXPECT_EQ(Ints(r->patch_face_offsets), (std::vector<int32_t>{0, 2}));
  // New faces are appended after the input's faces 0 to 4, so the two triangles over the square
  // get the indices 5 and 6.
  EXPECT_EQ(Ints(r->patch_faces), (std::vector<int32_t>{5, 6}));
  EXPECT_EQ(Open_edges(&r->geometry), 0u);
  // A patch wound the wrong way would close the hole just as well but have a normal of z = -1, so
  // the open edge count alone cannot catch it.
  for (uint32_t f = 5; f < 7; ++f) EXPECT_GT(MeshOps_face_normal(&r->geometry, f).z, 0.99f) << f;
  EXPECT_EQ(Ints(r->shells.shell_face_offsets), (std::vector<int32_t>{0, 7}));
  EXPECT_EQ(Ints(r->shells.shell_patch_faces), (std::vector<int32_t>{5, 6}));
  // The fill works on its own copy, so the input still has five faces.
  EXPECT_EQ(Geometry_face_count(in.get()), 5u);
}

// Two holes touching at one point make the boundary ambiguous: the whole
// call gives up with an unfilled copy.
TEST(FillHoles, HolesSharingAPointFailTheCall) {
  Mesh in;
  // Cells (1, 1) and (2, 2) have only the corner (2, 2) in common. Four boundary edges meet there,
  // so a loop that arrives has more than one way to go on.
  Mesh_set(in.get(), Grid_without(4, 4, {{1, 1}, {2, 2}}));
  Filled r(in.get());
  EXPECT_EQ(r->status, 3);
  EXPECT_EQ(r->holes_filled, 0u);
  // The flag stays 0 because no interior edge was involved. It tells this failure apart from the
  // one in the InteriorEdge case, which has status 3 as well.
  EXPECT_EQ(r->non_boundary_edge, 0u);
  EXPECT_TRUE(Same_mesh(&r->geometry, in.get()));
}

TEST(FillHoles, WithoutTriangulationEachHoleIsOnePolygon) {
  Mesh in;
  Mesh_set(in.get(), Grid_without(4, 4, {{1, 1}}));
  const FillHolesOptions o = Options(-1, 0);
  Filled r(in.get(), &o);
  ASSERT_EQ(r->status, 0);
  ASSERT_EQ(r->loops_found, 2u);
  EXPECT_EQ(Ints(r->patch_face_offsets), (std::vector<int32_t>{0, 1, 2}));
  std::vector<size_t> sizes;
  // patch_faces holds indices into the output's faces, so the corner counts are looked up there.
  // They are sorted afterwards so that the check does not depend on which loop came first.
  for (const int32_t f : Ints(r->patch_faces)) sizes.push_back(Mesh_faces(&r->geometry)[f].size());
  std::sort(sizes.begin(), sizes.end());
  // The missing cell has a rim of 4 points and the grid's outline has 4 * 4 = 16. Without an edge
  // list the outline counts as a hole too.
  EXPECT_EQ(sizes, (std::vector<size_t>{4, 16}));
}

TEST(FillHoles, LoopsComeInOrderOfTheirSmallestEdge) {
  Mesh in;
  Mesh_set(in.get(), Grid_without(7, 3, {{1, 1}, {5, 1}}));
  Filled all(in.get());
  ASSERT_EQ(all->status, 0);
  // The two missing cells and the outline of the grid make three loops.
  ASSERT_EQ(all->loops_found, 3u);
  // The same boundary edges listed backwards give the same patches.
  IntArray edges;
  PodArray_init(AsPod(&edges));
  EdgeTopology t;
  EdgeTopology_init(&t);
  ASSERT_TRUE(EdgeTopology_build(in.get(), &t));
  // The index is signed so that the countdown can pass 0 and stop at -1. An edge with exactly one
  // face is a boundary edge, so this lists the same edges that the call above finds by itself,
  // highest index first.
  for (int64_t e = t.edge_count - 1; e >= 0; --e)
    if (t.edge_face_offsets.data[e + 1] - t.edge_face_offsets.data[e] == 1) {
      ASSERT_TRUE(IntArray_push(&edges, static_cast<int32_t>(e)));
    }
  Filled listed(in.get(), nullptr, &edges);
  EXPECT_EQ(listed->status, 0);
  EXPECT_EQ(Ints(listed->patch_faces), Ints(all->patch_faces));
  EXPECT_EQ(Ints(listed->patch_face_offsets), Ints(all->patch_face_offsets));
  // Equal face lists mean that the patches also use the same points in the same order, not just
  // the same face indices.
  EXPECT_EQ(Mesh_faces(&listed->geometry), Mesh_faces(&all->geometry));
  EdgeTopology_free(&t);
  PodArray_free(AsPod(&edges));
}

// One list of edges handed to the fill, with the outcome expected of it. The mesh is the cube
// without its top in each case.
struct EdgeListCase {
  const char* name;
  std::vector<std::pair<uint32_t, uint32_t>> edges;  // point pairs; (99, 99) an index past the end
  int32_t status;
  // Expected to be 1 when a listed edge has a face on both sides. An index past the end also gives
  // status 3 but leaves this at 0.
  uint32_t non_boundary_edge;
  uint32_t filled;
};

// Neither order nor repeats matter: six entries with {4, 5} and {6, 7} listed twice still give one
// hole. Three sides of the square form an open chain and end in status 3, while an empty list is
// no error and fills nothing.
class FillHolesFromEdges : public ::testing::TestWithParam<EdgeListCase> {};

TEST_P(FillHolesFromEdges, StatusAndFlag) {
  const EdgeListCase& c = GetParam();
  Mesh in;
  Mesh_set(in.get(), Cube_without_top());
  IntArray edges;
  PodArray_init(AsPod(&edges));
  for (auto [a, b] : c.edges)
    ASSERT_TRUE(IntArray_push(&edges, a == 99 ? 1000 : static_cast<int32_t>(Edge_of(in.get(), a, b))));
  Filled r(in.get(), nullptr, &edges);
  EXPECT_EQ(r->status, c.status);
  EXPECT_EQ(r->non_boundary_edge, c.non_boundary_edge);
  EXPECT_EQ(r->holes_filled, c.filled);
  if (c.status == 3) {
    // Status 3 promises an untouched copy, even when some of the listed edges were good.
    EXPECT_TRUE(Same_mesh(&r->geometry, in.get()));
  }
  PodArray_free(AsPod(&edges));
}

// The top square of the unit cube runs through points 4, 5, 6, 7.
INSTANTIATE_TEST_SUITE_P(
    Cases, FillHolesFromEdges,
    ::testing::Values(EdgeListCase{"AllFour", {{4, 5}, {5, 6}, {6, 7}, {7, 4}}, 0, 0, 1},
                      EdgeListCase{"DuplicatesIgnored", {{6, 7}, {4, 5}, {6, 7}, {5, 6}, {7, 4}, {4, 5}}, 0, 0, 1},
                      EdgeListCase{"InteriorEdge", {{4, 5}, {5, 6}, {0, 1}, {6, 7}, {7, 4}}, 3, 1, 0},
                      EdgeListCase{"PastTheEnd", {{4, 5}, {99, 99}}, 3, 0, 0},
                      EdgeListCase{"OpenChain", {{4, 5}, {5, 6}, {6, 7}}, 3, 0, 0},
                      EdgeListCase{"Empty", {}, 0, 0, 0}),
    [](const ::testing::TestParamInfo<EdgeListCase>& i) { return std::string(i.param.name); });

TEST(FillHoles, LoopsThatFailTheirChecksStayOpen) {
  Mesh in;
  Mesh_set(in.get(), Grid_without(4, 4, {{1, 1}}));  // loops of 16 and 4 points
  FillHolesOptions few = Options();
  // The outline's 16 points exceed this limit by one, while the hole with 4 points passes.
  few.max_loop_points = 15;
  Filled a(in.get(), &few);
  EXPECT_EQ(a->status, 1);
  EXPECT_EQ(a->loops_found, 2u);
  EXPECT_EQ(a->holes_filled, 1u);
  const std::vector<int32_t> off = Ints(a->patch_face_offsets);
  // A loop left open keeps its place in the offsets with an empty range, so range i still belongs
  // to loop i. The two comparisons add up to 1 whichever of the loops was skipped.
  EXPECT_EQ((off[1] - off[0] == 0) + (off[2] - off[1] == 0), 1);  // one empty range
  FillHolesOptions big = Options();
  big.min_area = 2.0;  // the inner square has area 1
  Filled b(in.get(), &big);
  EXPECT_EQ(b->status, 1);
  // The outline encloses 4 * 4 = 16 and passes the floor of 2, so here the small hole is the one
  // left open.
  EXPECT_EQ(b->holes_filled, 1u);
}

TEST(FillHoles, NoInputIsStatus2) {
  Filled r(nullptr);
  EXPECT_EQ(r->status, 2);
  // The result can be read after a null input too: its geometry is empty.
  EXPECT_EQ(Geometry_face_count(&r->geometry), 0u);
}

// Shell 0 holds face 0: here the second cube's first face.
TEST(FillHoles, ShellsAreNumberedByTheirSmallestInputFace) {
  PolyMesh a = Cube_without_top();
  // This cube spans 5 to 6 and does not touch the first one, so the two stay separate shells.
  PolyMesh b = Without(PolyMesh_cube(5.0f, 6.0f), {0});
  PolyMesh m;
  m.points = a.points;
  for (const Vec3& p : b.points) m.points.push_back(p);
  for (size_t i = 0; i < 5; ++i) {
    std::vector<uint32_t> fb = b.faces[i];
    // The first cube has 8 points, so the second cube's indices move up by 8 to match the joined
    // point list.
    for (uint32_t& p : fb) p += 8;
    // The second cube's face goes in first, which gives it the even face indices and the first
    // cube the odd ones. Swapping the two pushes would swap the shell numbers.
    m.faces.push_back(fb);
    m.faces.push_back(a.faces[i]);
  }
  Mesh in;
  Mesh_set(in.get(), m);
  Filled r(in.get());
  ASSERT_EQ(r->status, 0);
  ASSERT_EQ(r->loops_found, 2u);
  const std::vector<int32_t> off = Ints(r->shells.shell_face_offsets);
  ASSERT_EQ(off.size(), 3u);
  const std::vector<int32_t> faces = Ints(r->shells.shell_faces);
  const FaceList out = Mesh_faces(&r->geometry);
  for (int s = 0; s < 2; ++s)
    for (int32_t k = off[s]; k < off[s + 1]; ++k)
      EXPECT_EQ(out[faces[k]][0] >= 8, s == 0) << "shell " << s << " face " << faces[k];
  EXPECT_EQ(faces[0], 0);
  const std::vector<int32_t> poff = Ints(r->shells.shell_patch_face_offsets);
  // Each cube lacks one square, so each shell gets two patch triangles.
  EXPECT_EQ(poff, (std::vector<int32_t>{0, 2, 4}));
  for (int32_t k = 0; k < 2; ++k) EXPECT_GE(out[r->shells.shell_patch_faces.data[k]][0], 8u);
}

// A square hole of 4n points whose neighbouring faces are squares of the
// rim's edge length closes with an n x n grid of quads.
TEST(FillHoles, QuadStyleGivesAGridOnASquareHole) {
  for (const uint32_t n : {1u, 2u, 3u, 5u, 12u}) {
    // One ring of cells is left around the n x n hole to give the rim neighbouring faces.
    const uint32_t side = n + 2;
    std::vector<std::pair<uint32_t, uint32_t>> cells;
    for (uint32_t j = 1; j <= n; ++j)
      for (uint32_t i = 1; i <= n; ++i) cells.push_back({i, j});
    Mesh in;
    Mesh_set(in.get(), Grid_without(side, side, cells));
    std::vector<uint32_t> rim;
    // Points are numbered row by row with side + 1 in each row. For n = 1 the side is 3 and the
    // rim becomes 5, 6, 10, 9.
    auto id = [&](uint32_t i, uint32_t j) { return j * (side + 1) + i; };
    // The four runs go round the hole counterclockwise. Each stops one short of the corner where
    // the next begins, so no point appears twice and the rim has 4n points.
    for (uint32_t i = 1; i <= n; ++i) rim.push_back(id(i, 1));
    for (uint32_t j = 1; j <= n; ++j) rim.push_back(id(n + 1, j));
    for (uint32_t i = n + 1; i >= 2; --i) rim.push_back(id(i, n + 1));
    for (uint32_t j = n + 1; j >= 2; --j) rim.push_back(id(1, j));
    HolePatch patch;
    HolePatch_init(&patch);
    ASSERT_EQ(HolePatch_build(in.get(), rim.data(), rim.size(), 2, 0.0, &patch), 1) << n;
    EXPECT_EQ(patch.face_sizes.count, uint64_t{n} * n) << n;
    // Only the grid's inner points are new, as the others lie on the rim: none for n = 1 and 11 *
    // 11 = 121 for n = 12.
    EXPECT_EQ(VectorArray_length(&patch.points), uint64_t{n - 1} * (n - 1)) << n;
    for (uint64_t f = 0; f < patch.face_sizes.count; ++f) EXPECT_EQ(patch.face_sizes.data[f], 4);
    HolePatch_free(&patch);

    const FillHolesOptions o = Options(2);
    // The whole call closes the grid's outline as well, which is a square of 4(n + 2) points, so
    // quads are expected there too.
    Filled r(in.get(), &o);
    EXPECT_EQ(r->status, 0) << n;
    EXPECT_EQ(Open_edges(&r->geometry), 0u) << n;
    for (const auto& f : Mesh_faces(&r->geometry)) EXPECT_EQ(f.size(), 4u);
  }
}

TEST(FillHoles, LatticeStyleAddsPointsInTheFlatRimsPlane) {
  std::vector<std::pair<uint32_t, uint32_t>> cells;
  for (uint32_t j = 3; j < 13; ++j)
    for (uint32_t i = 3; i < 13; ++i) cells.push_back({i, j});
  Mesh in;
  Mesh_set(in.get(), Grid_without(16, 16, cells));
  // Only the inner square hole [3, 13]^2; the grid's outline stays open.
  IntArray inner = Boundary_edges_where(in.get(), [](Vec3 p) { return p.x >= 3 && p.x <= 13 && p.y >= 3 && p.y <= 13; });
  // The hole is 10 cells wide, so its rim has 4 * 10 edges.
  ASSERT_EQ(inner.count, 40u);
  const FillHolesOptions o = Options(1);
  Filled r(in.get(), &o, &inner);
  // The list is released right after the call that reads it, ahead of the assertions that can
  // leave the test early.
  PodArray_free(AsPod(&inner));
  ASSERT_EQ(r->status, 0);
  ASSERT_EQ(r->holes_filled, 1u);
  const uint64_t before = Geometry_point_count(in.get()), after = Geometry_point_count(&r->geometry);
  EXPECT_GT(after, before);
  // Added points follow the input's points, so the indices from before up to after are the new
  // ones.
  for (uint64_t p = before; p < after; ++p) {
    const float x = r->geometry.positions.x.data[p], y = r->geometry.positions.y.data[p];
    EXPECT_EQ(r->geometry.positions.z.data[p], 0.0f);
    // Spacing 1 here: no site nearer the rim than 1 / sqrt(5).
    const float to_rim = std::min({x - 3, 13 - x, y - 3, 13 - y});
    // 1 / sqrt(5) is about 0.447, and the bound of 0.44 leaves a little room for rounding in the
    // float positions.
    EXPECT_GE(to_rim, 0.44f) << x << " " << y;
  }
  for (int32_t f : Ints(r->patch_faces)) EXPECT_EQ(Mesh_faces(&r->geometry)[f].size(), 3u);
  EXPECT_EQ(Open_edges(&r->geometry), 64u);  // the outline only
}

TEST(FillHoles, RecomputedNormalsArePerPoint) {
  Mesh in;
  Mesh_set(in.get(), Cube_without_top());
  FillHolesOptions o = Options();
  o.recompute_normals = 1;
  Filled r(in.get(), &o);
  ASSERT_EQ(r->status, 0);
  EXPECT_EQ(r->geometry.has_normals, 1u);
  // The lengths tell the two layouts apart: the closed cube has 8 points but 5 * 4 + 2 * 3 = 26
  // corners.
  EXPECT_EQ(VectorArray_length(&r->geometry.normals), Geometry_point_count(&r->geometry));
}

// Per-corner channels: new corners carry the hole's plane normal, uv
// (0, 0, 0) and colour (1, 1, 1); face and corner attributes grow with
// zeros and edge attributes are emptied.
TEST(FillHoles, CornerChannelsAndAttributesFollowTheNewFaces) {
  Mesh in;
  Mesh_set(in.get(), Cube_without_top());
  // The corner count is taken before the fill, as it sizes the channels here and later marks where
  // the new corners begin.
  const uint64_t nc = Geometry_corner_count(in.get());
  ASSERT_TRUE(VectorArray_fill(&in->normals, nc, Vec3{0.5f, 0.5f, 0.5f}));
  ASSERT_TRUE(VectorArray_fill(&in->uvs, nc, Vec3{0.25f, 0.25f, 0}));
  ASSERT_TRUE(VectorArray_fill(&in->colors, nc, Vec3{0.5f, 0, 0}));
  in->has_normals = in->has_uvs = in->has_colors = 1;
  ASSERT_NE(Geometry_ensure_attribute(in.get(), "weight", kAttributeFloat, kGeometryDomainFace), nullptr);
  ASSERT_NE(Geometry_ensure_attribute(in.get(), "seam", kAttributeBool, kGeometryDomainCorner), nullptr);
  ASSERT_NE(Geometry_ensure_attribute(in.get(), "crease", kAttributeFloat, kGeometryDomainEdge), nullptr);
  Filled r(in.get());
  ASSERT_EQ(r->status, 0);
  const Geometry* g = &r->geometry;
  const uint64_t total = Geometry_corner_count(g);
  // Two new triangles bring 2 * 3 = 6 corners.
  ASSERT_EQ(total, nc + 6);
  ASSERT_EQ(VectorArray_length(&g->normals), total);
  for (uint64_t c = nc; c < total; ++c) {
    EXPECT_NEAR(g->normals.z.data[c], 1.0f, 1e-6f);
    EXPECT_EQ(g->uvs.x.data[c], 0.0f);
    EXPECT_EQ(g->colors.x.data[c], 1.0f);
    EXPECT_EQ(g->colors.y.data[c], 1.0f);
  }
  // Corners that were there before keep their values, even though this normal differs from the
  // face's own.
  EXPECT_EQ(g->normals.x.data[0], 0.5f);
  EXPECT_EQ(Geometry_find_attribute(g, "weight", kGeometryDomainFace)->count, 7u);
  EXPECT_EQ(Geometry_find_attribute(g, "seam", kGeometryDomainCorner)->count, total);
  EXPECT_EQ(Geometry_find_attribute(g, "crease", kGeometryDomainEdge)->count, 0u);
}

// Loops of at least 24 points go to the pool; the result must not depend
// on how many threads took part.
TEST(FillHolesWorkerCount, ParallelPatchesMatchTheSerialRun) {
  const std::vector<Vec3> caps = {{1, 0, 0}, {-1, 0, 0}, {0, 1, 0}, {0, -1, 0}, {0.7f, 0.7f, 0}, {-0.7f, 0.7f, 0}};
  Mesh in;
  Mesh_set(in.get(), Sphere_with_caps(40, 80, caps, 0.3f));
  for (const int32_t style : {-1, 1, 2}) {
    const FillHolesOptions o = Options(style);
    // Parallel_set_serial returns the previous setting. It is put back before the first assertion,
    // because a failing ASSERT leaves the test and would pass the changed setting on to later
    // tests.
    const int32_t was = Parallel_set_serial(1);
    Filled serial(in.get(), &o);
    Parallel_set_serial(0);
    Filled pooled(in.get(), &o);
    Parallel_set_serial(was);
    // Each cap must open a hole of its own, or the comparisons below would hold with little or no
    // work done by the pool.
    ASSERT_EQ(serial->loops_found, caps.size()) << style;
    EXPECT_EQ(serial->status, pooled->status);
    EXPECT_EQ(serial->holes_filled, pooled->holes_filled);
    EXPECT_EQ(Mesh_faces(&serial->geometry), Mesh_faces(&pooled->geometry)) << style;
    EXPECT_TRUE(Same_mesh(&serial->geometry, &pooled->geometry)) << style;
    EXPECT_EQ(Ints(serial->patch_faces), Ints(pooled->patch_faces));
    EXPECT_EQ(Ints(serial->shells.shell_faces), Ints(pooled->shells.shell_faces));
  }
}

// Plain double predicates may give up on a hole far from the origin with
// tiny features; a hole that is filled must still be closed properly, and
// one that is not stays wholly open.
TEST(FillHoles, RoundingMayLeaveAHoleOpenButNeverPatchesWrongly) {
  for (const double offset : {0.0, 1e3, 3e4}) {
    GridFrame frame;
    // Positions are stored as floats, which near 3e4 lie about 0.002 apart. Against a frame size
    // of 0.2 that distorts the rim noticeably.
    frame.size_x = frame.size_y = 0.2;
    frame.origin[0] = offset, frame.origin[1] = -offset, frame.origin[2] = 0.5 * offset;
    PolyMesh m = PolyMesh_grid(20, 20, frame);
    std::vector<uint32_t> drop;
    for (uint32_t j = 5; j < 15; ++j)
      for (uint32_t i = 5 + (j % 3); i < 15 - (j % 2); ++i) drop.push_back(j * 20 + i);
    Mesh in;
    Mesh_set(in.get(), Without(m, drop));
    Filled r(in.get());
    ASSERT_TRUE(r->status == 0 || r->status == 1) << offset;
    // Every new face lies in the grid's plane.
    for (int32_t f : Ints(r->patch_faces)) {
      const Vec3 n = MeshOps_face_normal(&r->geometry, static_cast<uint32_t>(f));
      // A zero normal has no direction to check, so such a face is passed over.
      if (n.x != 0 || n.y != 0 || n.z != 0) {
        EXPECT_GT(std::fabs(n.z), 0.99f) << offset;
      }
    }
    if (r->status == 0) {
      EXPECT_EQ(Open_edges(&r->geometry), 0u) << offset;
    } else {
      EXPECT_LT(r->holes_filled, r->loops_found);
    }
  }
}

// BRIM_GFH_PROFILE is read by the first call of the process: its own ctest
// entry starts this binary with it set.
TEST(FillHolesProfileSwitch, LineFollowsTheStartupEnvironment) {
  const bool set_at_start = std::getenv("BRIM_GFH_PROFILE") != nullptr;
  Mesh in;
  Mesh_set(in.get(), Cube_without_top());
  testing::internal::CaptureStderr();
  { Filled r(in.get()); }
  std::string text = testing::internal::GetCapturedStderr();
  // rfind with position 0 can match only at the start of the text, so this asks whether the output
  // begins with the profile line.
  EXPECT_EQ(text.rfind("GFH_PROFILE copy=", 0) == 0, set_at_start) << text;
  if (set_at_start) {
    EXPECT_NE(text.find(" shells="), std::string::npos);
    EXPECT_NE(text.find(" total="), std::string::npos);
    // The variable is now turned to the opposite state. The second call must still behave like the
    // first, which shows that the environment is not read again.
    unsetenv("BRIM_GFH_PROFILE");
  } else {
    setenv("BRIM_GFH_PROFILE", "1", 1);
  }
  testing::internal::CaptureStderr();
  { Filled r(in.get()); }
  text = testing::internal::GetCapturedStderr();
  // The variable is set or unset again as it was at the start, before the last check, so that
  // later tests find the same state.
  if (set_at_start)
    setenv("BRIM_GFH_PROFILE", "1", 1);
  else
    unsetenv("BRIM_GFH_PROFILE");
  EXPECT_EQ(text.rfind("GFH_PROFILE copy=", 0) == 0, set_at_start) << "read again: " << text;
}

}  // namespace
}  // namespace brim::test
