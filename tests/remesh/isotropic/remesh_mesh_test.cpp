// The working mesh: opposite pairing and its same-direction count, fans
// split into vertices of their own, target valences; the storage's
// compaction, growth limits and output flags; the validator's reports.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "remesh/isotropic/remesh_internal.h"
#include "remesh_fixtures.h"

namespace brim {
namespace {

using test::WorkingMesh;
using Tris = std::vector<std::array<uint32_t, 3>>;

// The triangulated grid of nx x ny unit cells, diagonal from the lower left.
void Grid(uint32_t nx, uint32_t ny, std::vector<Vec3>* points, Tris* tris) {
  // Point numbers run along a row first, nx + 1 to a row, so in a 2 x 1 grid point 4 lies above
  // point 1. The tests below rely on these numbers and on the face order.
  const test::TriMesh m = test::TriMesh_grid(nx, ny);
  // Points are appended, but the corner indices that follow are not shifted by what the vector
  // already held, so both vectors must come in empty. A test that needs points in front builds the
  // grid apart and shifts the indices itself.
  points->insert(points->end(), m.points.begin(), m.points.end());
  for (size_t c = 0; c < m.corners.size(); c += 3) tris->push_back({m.corners[c], m.corners[c + 1], m.corners[c + 2]});
}

// ------------------------------------------------------------ pairing

TEST(RemeshMeshPairing, OppositeAndSameDirectionEdges) {
  const std::vector<Vec3> p = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 0}};
  struct Case {
    const char* name;
    Tris tris;
    bool paired;
    // Expected return of the table build. It counts half-edges, not edges, and only the direction
    // from lower to higher index: two faces that both run 1 to 2 give 2, two that both run 2 to 1
    // give 0. Neither of these edges is paired.
    uint32_t same;
  };
  const Case cases[] = {
      {"opposite directions", {{0, 1, 2}, {1, 3, 2}}, true, 0},
      {"same direction, lower to higher", {{0, 1, 2}, {2, 3, 1}}, false, 2},
      {"same direction, higher to lower", {{0, 2, 1}, {2, 1, 3}}, false, 0},
  };
  for (const Case& c : cases) {
    WorkingMesh w;
    // Passing false for split stops the build right after the corner tables, so the checks see the
    // pairing before fans are split or flags are set.
    test::Working_mesh_build(w, p, c.tris, false);
    const RemeshMesh& m = w.m;
    uint32_t shared = 0;
    for (uint32_t h = 0; h < 6; ++h) {
      const uint32_t a = m.corner_vertex[h], b = m.corner_vertex[Remesh_next(h)];
      const bool on_shared = (a == 1 && b == 2) || (a == 2 && b == 1);
      if (!on_shared) {
        EXPECT_EQ(m.opposite[h], -1) << c.name;
        continue;
      }
      ++shared;
      if (c.paired) {
        // This has to be fatal: -1 cast to unsigned in the next step would index far outside the
        // arrays.
        ASSERT_GE(m.opposite[h], 0) << c.name;
        const uint32_t o = static_cast<uint32_t>(m.opposite[h]);
        EXPECT_EQ(m.corner_vertex[o], b) << c.name;
        EXPECT_EQ(m.corner_vertex[Remesh_next(o)], a) << c.name;
        // Pairing must be symmetric. The partner starts where h ends, ends where h starts, and
        // names h as its own opposite.
        EXPECT_EQ(m.opposite[o], static_cast<int32_t>(h)) << c.name;
      } else {
        EXPECT_EQ(m.opposite[h], -1) << c.name;
      }
    }
    // Guards the loop itself: if the index test for edge 1-2 never matched, the checks on the
    // shared edge would be skipped without a failure.
    EXPECT_EQ(shared, 2u) << c.name;
    EXPECT_EQ(w.same_direction, c.same) << c.name;
  }
}

// Edge 0-1 is half-edge 0 (0 to 1), 3 (1 to 0) and 6 (0 to 1). Although 0 and 3 run in opposite
// directions, neither is paired once a third face uses the edge. The repeated 0 to 1 direction is
// not counted as a same-direction pair either.
TEST(RemeshMeshPairing, EdgeOfThreeFacesIsBoundaryOnAll) {
  const std::vector<Vec3> p = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, -1, 0}, {0, 0, 1}};
  WorkingMesh w;
  test::Working_mesh_build(w, p, {{0, 1, 2}, {1, 0, 3}, {0, 1, 4}}, false);
  for (uint32_t h = 0; h < 9; ++h) EXPECT_EQ(w.m.opposite[h], -1) << h;
  EXPECT_EQ(w.same_direction, 0u);
}

// ------------------------------------------------------------ fans

TEST(RemeshMeshFans, ConesTouchingAtTheApexSplitInTwo) {
  // Apex 0; a cone of four triangles above, another below.
  std::vector<Vec3> p = {{0, 0, 0}};
  for (int k = 0; k < 4; ++k) p.push_back(Vec3{std::cos(k * 1.5708f), std::sin(k * 1.5708f), 1.0f});
  for (int k = 0; k < 5; ++k) p.push_back(Vec3{std::cos(k * 1.2566f), std::sin(k * 1.2566f), -1.0f});
  Tris tris;
  // The upper ring is points 1 to 4 and the lower ring 5 to 9, so the mesh starts with ten points
  // and a split-off apex gets index 10. The modulo closes each ring, which makes both fans closed.
  for (uint32_t k = 0; k < 4; ++k) tris.push_back({0, 1 + k, 1 + (k + 1) % 4});
  // The two ring points are swapped against the upper cone, so that the lower cone, seen from the
  // other side, is wound consistently outwards.
  for (uint32_t k = 0; k < 5; ++k) tris.push_back({0, 5 + (k + 1) % 5, 5 + k});
  WorkingMesh w;
  test::Working_mesh_build(w, p, tris);
  const RemeshMesh& m = w.m;
  ASSERT_EQ(m.vertex_count, 11u) << "one new vertex for the second fan";
  const Vec3 apex = m.positions[10];
  EXPECT_TRUE(apex.x == 0 && apex.y == 0 && apex.z == 0);
  EXPECT_EQ(m.valence[0], 4u) << "the first cone keeps the old vertex";
  EXPECT_EQ(m.valence[10], 5u);
  // The split must also rewrite the corners. Faces 0 to 3 keep apex 0 and faces 4 to 8 now name
  // vertex 10; the apex is the first corner of each face, hence 3 * f.
  for (uint32_t f = 0; f < 4; ++f) EXPECT_EQ(m.corner_vertex[3 * f], 0u);
  for (uint32_t f = 4; f < 9; ++f) EXPECT_EQ(m.corner_vertex[3 * f], 10u);
  EXPECT_TRUE(Remesh_validate(m, "cones"));
}

TEST(RemeshMeshFans, TwoOpenFansShareACorner) {
  // Two triangles meeting only at point 0: an open fan each.
  const std::vector<Vec3> p = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {-1, 0, 0}, {-1, -1, 0}};
  WorkingMesh w;
  test::Working_mesh_build(w, p, {{0, 1, 2}, {0, 3, 4}});
  const RemeshMesh& m = w.m;
  ASSERT_EQ(m.vertex_count, 6u);
  // An open fan has one more edge than triangles, so a single triangle gives valence 2, while the
  // closed cones above have as many edges as triangles.
  EXPECT_EQ(m.valence[0], 2u);
  EXPECT_EQ(m.valence[5], 2u);
  // Corner 3 is the first corner of the second triangle, which held point 0 before the split.
  EXPECT_EQ(m.corner_vertex[3], 5u);
  EXPECT_TRUE(m.vertex_flags[5] & kRemeshVertexBoundary);
  EXPECT_EQ(m.opposite[m.vertex_halfedge[5]], -1) << "a boundary vertex keeps its outgoing boundary half-edge";
  EXPECT_TRUE(Remesh_validate(m, "bowtie"));
}

TEST(RemeshMeshFans, UnusedVertexIsDead) {
  std::vector<Vec3> p;
  Tris tris;
  Grid(2, 2, &p, &tris);
  // The 2 x 2 grid fills indices 0 to 8, so this point becomes vertex 9. No face names it, so it
  // gets no outgoing half-edge, and that is what the build takes as the mark of a dead vertex.
  p.push_back(Vec3{5, 5, 5});
  WorkingMesh w;
  test::Working_mesh_build(w, p, tris);
  EXPECT_EQ(w.m.vertex_halfedge[9], kRemeshNone);
  EXPECT_TRUE(w.m.vertex_flags[9] & kRemeshVertexDead);
  EXPECT_TRUE(Remesh_validate(w.m, "unused"));
}

// ------------------------------------------------------------ target valences

TEST(RemeshMeshValence, BoundaryAngleAndInterior) {
  std::vector<Vec3> p;
  Tris tris;
  Grid(2, 2, &p, &tris);
  WorkingMesh w;
  test::Working_mesh_build(w, p, tris);
  const RemeshMesh& m = w.m;
  // Points 0 and 2 are both right-angled corners, but point 0 touches two triangles and point 2
  // only one. Equal targets for the two show that the target follows the boundary angle and not
  // the current valence.
  EXPECT_EQ(m.valence[0], 3u) << "the corner the diagonals leave";
  EXPECT_EQ(m.target_valence[0], 3u) << "90 degrees: two sectors, plus one";
  EXPECT_EQ(m.valence[2], 2u);
  EXPECT_EQ(m.target_valence[2], 3u) << "90 degrees whatever the valence";
  EXPECT_EQ(m.target_valence[1], 4u) << "a straight boundary: three sectors, plus one";
  EXPECT_EQ(m.target_valence[4], 6u) << "interior";
  EXPECT_FALSE(m.vertex_flags[4] & kRemeshVertexBoundary);
  // An interior vertex gets 6 whatever its angles: lift it into a cone.
  WorkingMesh lifted;
  // Point 4 is the only interior point of this grid. Changing p here does not disturb the first
  // mesh, which loaded its positions during its own build.
  p[4].z = 3.0f;
  test::Working_mesh_build(lifted, p, tris);
  EXPECT_EQ(lifted.m.target_valence[4], 6u);
}

TEST(RemeshMeshValence, NormalsOfAFlatGridPointUp) {
  std::vector<Vec3> p;
  Tris tris;
  Grid(3, 2, &p, &tris);
  WorkingMesh w;
  test::Working_mesh_build(w, p, tris);
  for (uint32_t v = 0; v < w.m.vertex_count; ++v) {
    // A z of exactly one also checks that the normals have unit length, not just the right
    // direction.
    EXPECT_FLOAT_EQ(w.m.normals[v].z, 1.0f);
    EXPECT_FLOAT_EQ(w.m.normals[v].x, 0.0f);
  }
}

// ------------------------------------------------------------ storage

TEST(RemeshStorage, CompactionWithoutDeadSlotsKeepsIndices) {
  std::vector<Vec3> p;
  Tris tris;
  Grid(4, 3, &p, &tris);
  WorkingMesh w;
  test::Working_mesh_build(w, p, tris);
  RemeshMesh& m = w.m;
  // The contents are copied out because compaction moves them to other arrays; the pointer taken
  // below is kept only to compare addresses.
  const std::vector<uint32_t> cv(m.corner_vertex, m.corner_vertex + 3 * m.face_count);
  const std::vector<int32_t> opp(m.opposite, m.opposite + 3 * m.face_count);
  const std::vector<uint32_t> vh(m.vertex_halfedge, m.vertex_halfedge + m.vertex_count);
  const uint32_t* before = m.corner_vertex;
  ASSERT_TRUE(Remesh_compact(m));
  EXPECT_NE(m.corner_vertex, before) << "the arrays are exchanged with the spare set";
  EXPECT_EQ(m.spare.corner_vertex, before);
  EXPECT_EQ(std::vector<uint32_t>(m.corner_vertex, m.corner_vertex + 3 * m.face_count), cv);
  EXPECT_EQ(std::vector<int32_t>(m.opposite, m.opposite + 3 * m.face_count), opp);
  EXPECT_EQ(std::vector<uint32_t>(m.vertex_halfedge, m.vertex_halfedge + m.vertex_count), vh);
  EXPECT_TRUE(Remesh_validate(m, "compact"));
  // Two sets of arrays take turns: the first call moves the content into the spare set, the second
  // moves it back, so the address seen at the start returns.
  ASSERT_TRUE(Remesh_compact(m));
  EXPECT_EQ(m.corner_vertex, before) << "the next compaction reuses the arrays";
}

TEST(RemeshStorage, CompactionDropsDeadSlots) {
  // A dead vertex in front of a grid, and a dead face in the middle.
  std::vector<Vec3> p = {{7, 7, 7}};
  Tris tris;
  std::vector<Vec3> gp;
  Tris gt;
  Grid(3, 2, &gp, &gt);
  for (const Vec3& q : gp) p.push_back(q);
  for (auto t : gt) tris.push_back({t[0] + 1, t[1] + 1, t[2] + 1});
  // A loose triangle on three points of its own, killed before compaction.
  const uint32_t loose = static_cast<uint32_t>(p.size());
  p.push_back({9, 0, 0});
  p.push_back({9, 1, 0});
  p.push_back({9, 0, 1});
  // Inserted as face 4, so the faces behind it have to move down by one when it is dropped. It
  // shares no edge with the grid, so killing it leaves no neighbour with a stale opposite.
  tris.insert(tris.begin() + 4, {loose, loose + 1, loose + 2});
  WorkingMesh w;
  test::Working_mesh_build(w, p, tris);
  RemeshMesh& m = w.m;
  // A face is dead when its first corner is kRemeshNone. Its three points and the live face count
  // have to be updated by hand along with it, since nothing here derives them from the corner.
  m.corner_vertex[3 * 4] = kRemeshNone;
  for (uint32_t k = 0; k < 3; ++k) m.vertex_flags[loose + k] |= kRemeshVertexDead;
  m.live_face_count -= 1;
  EXPECT_TRUE(Remesh_validate(m, "before"));
  ASSERT_TRUE(Remesh_compact(m));
  // Of 16 vertices, the leading one and the three loose ones go, leaving 12; of 13 faces one goes,
  // leaving 12.
  EXPECT_EQ(m.vertex_count, 12u);
  EXPECT_EQ(m.face_count, 12u);
  EXPECT_EQ(m.live_face_count, 12u);
  // Survivors keep their order. Vertices 1 to 12 become 0 to 11, which undoes the shift by one, so
  // the corners must equal the unshifted grid's.
  for (uint32_t t = 0; t < 12; ++t)
    for (uint32_t k = 0; k < 3; ++k) EXPECT_EQ(m.corner_vertex[3 * t + k], gt[t][k]) << t;
  EXPECT_TRUE(Remesh_validate(m, "after"));
}

TEST(RemeshStorage, ReservesPastTheLimitsLeaveTheArraysAlone) {
  std::vector<Vec3> p;
  Tris tris;
  Grid(1, 1, &p, &tris);
  WorkingMesh w;
  test::Working_mesh_build(w, p, tris);
  RemeshMesh& m = w.m;
  // Copies the pointers and capacities, not the arrays behind them, so an equal pointer afterwards
  // shows that a refused reserve did not replace that array.
  const RemeshStorage before = m;
  EXPECT_FALSE(Remesh_reserve_faces(m, 1431655763ull));
  EXPECT_FALSE(Remesh_reserve_vertices(m, 4294967288ull));
  EXPECT_EQ(m.face_capacity, before.face_capacity);
  EXPECT_EQ(m.vertex_capacity, before.vertex_capacity);
  EXPECT_EQ(m.corner_vertex, before.corner_vertex);
  EXPECT_EQ(m.positions, before.positions);
  EXPECT_EQ(m.partition_shifted, before.partition_shifted);
  EXPECT_TRUE(Remesh_reserve_faces(m, 10)) << "within the capacity";
  EXPECT_EQ(m.face_capacity, before.face_capacity);
}

TEST(RemeshStorage, GrowthByHalfKeepsContentAndZeroesNewStamps) {
  RemeshMesh m;
  Remesh_mesh_init(m);
  ASSERT_TRUE(Remesh_reserve_vertices(m, 10));
  EXPECT_EQ(m.vertex_capacity, 64u);
  // Writes the full capacity without raising vertex_count, so the growth below has to carry over
  // the whole old capacity and not just the vertices in use.
  for (uint32_t v = 0; v < 64; ++v) m.positions[v] = Vec3{float(v), 0, 0};
  ASSERT_TRUE(Remesh_reserve_vertices(m, 65));
  // One slot past 64 grows by half: 64 + 32 = 96. The first reserve asked for 10 and got the
  // minimum of 64, and the 200 faces below are granted exactly.
  EXPECT_EQ(m.vertex_capacity, 96u);
  for (uint32_t v = 0; v < 64; ++v) EXPECT_EQ(m.positions[v].x, float(v));
  for (uint32_t v = 0; v < 96; ++v) EXPECT_EQ(m.vertex_stamp[v], 0u);
  ASSERT_TRUE(Remesh_reserve_faces(m, 200));
  EXPECT_EQ(m.face_capacity, 200u);
  // This mesh is not held by a WorkingMesh, so no destructor releases its arrays.
  Remesh_release(m);
}

// The output's corner flags for chain ids on a few half-edges.
std::vector<int32_t> Flags_for(const std::vector<std::pair<uint32_t, uint32_t>>& edges, bool sharp_boundary) {
  // Builds a fresh 2 x 1 grid, gives the listed edges chain id 1 and returns the corner flags of
  // the converted geometry. The result is empty when the output has no flag array.
  std::vector<Vec3> p;
  Tris tris;
  Grid(2, 1, &p, &tris);
  WorkingMesh w;
  test::Working_mesh_build(w, p, tris);
  RemeshMesh& m = w.m;
  m.sharp_boundary = sharp_boundary ? 1 : 0;
  for (uint32_t h = 0; h < 3 * m.face_count; ++h)
    for (auto e : edges) {
      const uint32_t a = m.corner_vertex[h], b = m.corner_vertex[Remesh_next(h)];
      // Matches the edge in either direction, so both half-edges of an interior edge get the same
      // id; the validator reports a pair whose ids differ.
      if ((a == e.first && b == e.second) || (a == e.second && b == e.first)) m.halfedge_chain[h] = 1;
    }
  Geometry out;
  Geometry_init(&out);
  Remesh_to_geometry(out, m, true);
  // Copied before Geometry_free, which gives up the memory behind out.corner_flags.
  std::vector<int32_t> flags(out.corner_flags.data, out.corner_flags.data + out.corner_flags.count);
  EXPECT_EQ(out.corner_points.count, 12u);
  EXPECT_FALSE(out.has_normals);
  Geometry_free(&out);
  return flags;
}

TEST(RemeshStorage, CornerFlagsOnlyOnFeatureChains) {
  EXPECT_TRUE(Flags_for({}, true).empty()) << "no feature edge, no flag array";
  // Grid 2 x 1: points 0 1 2 / 3 4 5; the edge 1-4 is interior, 0-1 on the boundary.
  const std::vector<int32_t> interior = Flags_for({{1, 4}}, false);
  ASSERT_EQ(interior.size(), 12u);
  // The faces are 0 1 4, 0 4 3, 1 2 5 and 1 5 4. A flag sits on the corner where its half-edge
  // starts: 1 to 4 starts at corner 1, and 4 to 1 at corner 11.
  const std::vector<int32_t> want_interior = {0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
  EXPECT_EQ(interior, want_interior) << "one corner in each face beside the edge";
  EXPECT_TRUE(Flags_for({{0, 1}}, false).empty()) << "boundary chains only with sharp_boundary";
  const std::vector<int32_t> boundary = Flags_for({{0, 1}}, true);
  // Edge 0-1 has a single half-edge, starting at corner 0, so one flag is set instead of two.
  const std::vector<int32_t> want_boundary = {1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  EXPECT_EQ(boundary, want_boundary);
}

// ------------------------------------------------------------ validator

TEST(RemeshValidator, DeadSlotsAreNotReported) {
  std::vector<Vec3> p;
  Tris tris;
  Grid(3, 3, &p, &tris);
  WorkingMesh w;
  test::Working_mesh_build(w, p, tris);
  RemeshMesh& m = w.m;
  // A dead face slot and a dead vertex slot full of garbage.
  const uint32_t f = m.face_count++, v = m.vertex_count++;
  m.corner_vertex[3 * f] = kRemeshNone;
  // An index far out of range, so the validator has to skip the slot on its first corner before it
  // follows the others.
  m.corner_vertex[3 * f + 1] = m.corner_vertex[3 * f + 2] = 12345;
  m.opposite[3 * f] = m.opposite[3 * f + 1] = m.opposite[3 * f + 2] = 7;
  m.vertex_flags[v] = kRemeshVertexDead;
  m.positions[v] = Vec3{NAN, NAN, NAN};
  m.vertex_halfedge[v] = 99999;
  std::string err = test::Stderr_of([&] { EXPECT_TRUE(Remesh_validate(m, "dead")); });
  EXPECT_EQ(err, "");
}

TEST(RemeshValidator, TwentyFaultsPrintEightLinesAndTheCount) {
  std::vector<Vec3> p;
  Tris tris;
  Grid(6, 6, &p, &tris);
  WorkingMesh w;
  test::Working_mesh_build(w, p, tris);
  RemeshMesh& m = w.m;
  uint32_t broken = 0;
  for (uint32_t v = 0; v < m.vertex_count && broken < 20; ++v) {
    // The 6 x 6 grid has 5 x 5 = 25 interior vertices, enough for twenty faults. Only the stored
    // valence is changed, so each vertex adds one error and the total is exact.
    if (m.vertex_flags[v] & kRemeshVertexBoundary) continue;
    m.valence[v] = static_cast<uint16_t>(m.valence[v] + 1);
    ++broken;
  }
  ASSERT_EQ(broken, 20u);
  const std::string err = test::Stderr_of([&] { EXPECT_FALSE(Remesh_validate(m, "x")); });
  EXPECT_EQ(test::Count_lines_starting(err, "[x] valence "), 8u) << err;
  // The shorter prefix also matches the closing count: eight detail lines plus one summary make
  // nine, and the summary still gives the full twenty.
  EXPECT_EQ(test::Count_lines_starting(err, "[x] "), 9u) << err;
  EXPECT_NE(err.find("[x] 20 validation errors\n"), std::string::npos) << err;
}

TEST(RemeshValidator, InteriorHalfEdgeOfABoundaryVertex) {
  std::vector<Vec3> p;
  Tris tris;
  Grid(2, 2, &p, &tris);
  WorkingMesh w;
  test::Working_mesh_build(w, p, tris);
  RemeshMesh& m = w.m;
  // Point 1 sits on the lower boundary; give it an outgoing interior half-edge.
  uint32_t interior = kRemeshNone;
  // More than one half-edge qualifies, 1 to 4 and 1 to 5, and the loop keeps the last. The one
  // chosen still leaves point 1, so the fault is just that it has an opposite, where a boundary
  // vertex must store its half-edge without one.
  for (uint32_t h = 0; h < 3 * m.face_count; ++h)
    if (m.corner_vertex[h] == 1 && m.opposite[h] != -1) interior = h;
  ASSERT_NE(interior, kRemeshNone);
  m.vertex_halfedge[1] = interior;
  const std::string err = test::Stderr_of([&] { EXPECT_FALSE(Remesh_validate(m, "b")); });
  size_t hits = 0;
  for (size_t at = err.find("boundary vhe invariant"); at != std::string::npos;
       at = err.find("boundary vhe invariant", at + 1))
    ++hits;
  EXPECT_EQ(hits, 1u) << err;
  // The newline after v=1 pins the whole number, so a line for a vertex such as 12 could not
  // match.
  EXPECT_NE(err.find("[b] boundary vhe invariant v=1\n"), std::string::npos) << err;
}

TEST(RemeshValidator, EachKindOfFaultHasItsLine) {
  struct Case {
    const char* name;
    // A plain function pointer is enough because the lambdas below capture nothing.
    void (*spoil)(RemeshMesh&);
    const char* line;
  };
  // The faults lean on the 2 x 2 grid: vertex 4 is its only interior vertex and belongs to face 0
  // (0 1 4). Half-edge 2, from 4 to 0, is the diagonal whose partner is 3, so storing 5 there
  // breaks the pairing.
  const Case cases[] = {
      {"dead vertex in a face", [](RemeshMesh& m) { m.vertex_flags[4] |= kRemeshVertexDead; }, "face 0 uses dead vertex 4"},
      {"degenerate", [](RemeshMesh& m) { m.corner_vertex[1] = m.corner_vertex[0]; }, "face 0 degenerate index"},
      {"opposite", [](RemeshMesh& m) { m.opposite[m.opposite[2] >= 0 ? 2 : 1] = 5; }, "bad opp at h="},
      {"chain id", [](RemeshMesh& m) {
         // Needs no bound, since the grid has interior edges and the loop stops at the first
         // paired half-edge.
         for (uint32_t h = 0;; ++h)
           if (m.opposite[h] >= 0) {
             // Only this side gets an id; its partner keeps the -1 from the build, and that
             // difference is the fault.
             m.halfedge_chain[h] = 3;
             break;
           }
       }, "hc mismatch at h="},
      {"position", [](RemeshMesh& m) { m.positions[4].y = INFINITY; }, "non-finite position v=4 flags=0"},
      {"vertex half-edge", [](RemeshMesh& m) { m.vertex_halfedge[4] = kRemeshNone; }, "bad vhe at v=4"},
      {"boundary flag", [](RemeshMesh& m) { m.vertex_flags[4] |= kRemeshVertexBoundary; }, "boundary flag mismatch v=4"},
  };
  for (const Case& c : cases) {
    std::vector<Vec3> p;
    Tris tris;
    Grid(2, 2, &p, &tris);
    // A new mesh for each case, so one fault cannot show up in the report of the next.
    WorkingMesh w;
    test::Working_mesh_build(w, p, tris);
    c.spoil(w.m);
    const std::string err = test::Stderr_of([&] { EXPECT_FALSE(Remesh_validate(w.m, "k")); });
    // Searches for the line instead of comparing the whole output, because one fault can be
    // reported more than once: the dead vertex 4 is a corner of six faces.
    EXPECT_NE(err.find(std::string("[k] ") + c.line), std::string::npos) << c.name << ":\n" << err;
  }
}

}  // namespace
}  // namespace brim
