// The working mesh: fans and their sharp flags, the weld, degenerate,
// duplicate and unused elements, third claims on an edge, orientation
// repair, budget charges and the invariants on random meshes.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>

#include "quad/quad_mesh/quad_mesh_fixtures.h"
#include "runtime/arrays/arrays.h"

namespace brim {
namespace {

using test::Mesh;
using test::WorkMesh;

// Replaces the corner flags of a mesh whose faces are already set, one value per source corner.
// The value at corner k belongs to the edge from that corner to the next one in its face.
void SetFlags(Geometry* g, const std::vector<int32_t>& flags) {
  ASSERT_TRUE(IntArray_resize_fill(&g->corner_flags, flags.size(), 0));
  for (size_t i = 0; i < flags.size(); ++i) g->corner_flags.data[i] = flags[i];
}

TEST(QuadMesh, QuadBecomesTwoFanTrianglesWithTheirEdgeFlags) {
  Mesh g;
  test::Mesh_set(g.get(), {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}}, {{0, 1, 2, 3}});
  // Four different non-zero values make each edge traceable, and leave 0 to mean an edge that the
  // fan added.
  SetFlags(g.get(), {5, 6, 7, 8});
  WorkMesh w;
  ASSERT_EQ(test::Work_prepare(w, g.get()), kQuadOk);
  ASSERT_EQ(w.m.triangle_count, 2u);
  const uint32_t want[6] = {0, 1, 2, 0, 2, 3};
  // Edges 0-1 and 1-2 keep 5 and 6, and edges 2-3 and 3-0 keep 7 and 8. The two zeros are the
  // diagonal, seen as 2-0 from the first triangle and as 0-2 from the second.
  const int32_t flags[6] = {5, 6, 0, 0, 7, 8};
  ASSERT_EQ(w.m.mesh.corner_flags.count, 6u);
  for (int k = 0; k < 6; ++k) {
    EXPECT_EQ(w.corner(k), want[k]);
    EXPECT_EQ(w.m.mesh.corner_flags.data[k], flags[k]);
  }
  test::Expect_work_invariants(w);
}

TEST(QuadMesh, WeldJoinsEqualFloatsOnly) {
  // The closest float above 1, so a weld with even the smallest tolerance would join it and fail
  // the third case.
  const float next = std::nextafter(1.0f, 2.0f);
  struct Case {
    Vec3 twin;  // stands in for point 1 in the second triangle
    uint32_t vertices;
  };
  // An exact copy and a copy with -0.0 both join point 1, because -0.0 == 0.0, and leave 4
  // vertices. One float step away stays apart and leaves 5.
  const Case cases[] = {{{1, 0, 0}, 4}, {{1, -0.0f, 0}, 4}, {{next, 0, 0}, 5}};
  for (const Case& c : cases) {
    Mesh g;
    // The second triangle names point 4 where the first has point 1, so the two share an edge only
    // if the weld joins those points.
    test::Mesh_set(g.get(), {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 0}, c.twin}, {{0, 1, 2}, {2, 4, 3}});
    WorkMesh w;
    ASSERT_EQ(test::Work_prepare(w, g.get()), kQuadOk);
    EXPECT_EQ(w.m.vertex_count, c.vertices);
    // A welded copy has no triangle left that uses it, so it is counted as unused.
    EXPECT_EQ(w.m.unused_vertices, c.vertices == 4 ? 1u : 0u);
    test::Expect_work_invariants(w);
  }
  // The first of equal points wins; later ones map onto it.
  const float xyz[] = {0, 0, 0, 1, 2, 3, -0.0f, 0, -0.0f, 1, 2, 3, 1, 2, std::nextafter(3.0f, 4.0f)};
  uint32_t remap[5];
  QuadRemesh_position_remap(xyz, 5, remap);
  // Point 2 differs from point 0 only in the sign of its zeros and maps to 0. Point 3 repeats
  // point 1. Point 4 is one float step off in z and maps to itself.
  const uint32_t want[5] = {0, 1, 0, 1, 4};
  for (int i = 0; i < 5; ++i) EXPECT_EQ(remap[i], want[i]);
}

TEST(QuadMesh, DegenerateDuplicateAndUnusedElementsGo) {
  struct Case {
    const char* what;
    std::vector<Vec3> points;
    test::FaceList faces;
    // `first` is the surviving triangle's corners after the points are renumbered. In the
    // collinear case the face {0, 1, 3} survives, point 2 goes as unused, and point 3 moves down
    // to 2, which gives {0, 1, 2}.
    uint32_t triangles, degenerate, duplicates, unused, first[3];
  };
  const Case cases[] = {
      {"opposite duplicate", {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {{0, 1, 2}, {0, 2, 1}}, 1, 0, 1, 0, {0, 1, 2}},
      {"lower index kept", {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {{2, 1, 0}, {0, 1, 2}, {1, 2, 0}}, 1, 0, 2, 0, {2, 1, 0}},
      {"collinear", {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}, {0, 1, 0}}, {{0, 1, 2}, {0, 1, 3}}, 1, 1, 0, 1, {0, 1, 2}},
      {"repeated corner", {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {{0, 0, 1}, {0, 1, 2}}, 1, 1, 0, 0, {0, 1, 2}},
      {"unused point", {{0, 0, 0}, {1, 0, 0}, {5, 5, 5}, {0, 1, 0}}, {{0, 1, 3}}, 1, 0, 0, 1, {0, 1, 2}},
  };
  for (const Case& c : cases) {
    Mesh g;
    test::Mesh_set(g.get(), c.points, c.faces);
    WorkMesh w;
    ASSERT_EQ(test::Work_prepare(w, g.get()), kQuadOk) << c.what;
    EXPECT_EQ(w.m.triangle_count, c.triangles) << c.what;
    EXPECT_EQ(w.m.dropped_degenerate, c.degenerate) << c.what;
    EXPECT_EQ(w.m.dropped_duplicates, c.duplicates) << c.what;
    EXPECT_EQ(w.m.unused_vertices, c.unused) << c.what;
    for (int k = 0; k < 3; ++k) EXPECT_EQ(w.corner(k), c.first[k]) << c.what;
    test::Expect_work_invariants(w);
  }
}

TEST(QuadMesh, CrowdedDuplicateBucketKeepsTheLowestOfEachGroup) {
  // 60 fan triangles around point 0, each given again reversed: the bucket
  // of point 0 holds 120 triangles and takes the sorted path.
  std::vector<Vec3> pts{{0, 0, 0}};
  test::FaceList faces, second;
  for (uint32_t i = 0; i < 61; ++i) {
    const double a = 2.0 * 3.141592653589793 * i / 61.0;
    pts.push_back({static_cast<float>(std::cos(a)), static_cast<float>(std::sin(a)), 0});
  }
  for (uint32_t i = 1; i <= 60; ++i) {
    // The last index is 61, so the fan stops short of closing: the edge from point 61 back to
    // point 1 has no triangle.
    faces.push_back({0, i, i + 1});
    second.push_back({i + 1, i, 0});
  }
  // The reversed copies go behind all the originals, so each original has the lower index in its
  // pair and is the one to keep.
  faces.insert(faces.end(), second.begin(), second.end());
  Mesh g;
  test::Mesh_set(g.get(), pts, faces);
  WorkMesh w;
  ASSERT_EQ(test::Work_prepare(w, g.get()), kQuadOk);
  EXPECT_EQ(w.m.triangle_count, 60u);
  EXPECT_EQ(w.m.dropped_duplicates, 60u);
  // Survivors stay in input order, so triangle t comes from {0, t + 1, t + 2} and has t + 1 in the
  // middle.
  for (uint32_t t = 0; t < 60; ++t) EXPECT_EQ(w.corner(3 * t + 1), t + 1);
  test::Expect_work_invariants(w);
}

TEST(QuadMesh, ThirdTriangleOnAnEdgeIsSplitOff) {
  Mesh g;
  // All three triangles use the edge between points 0 and 1. The first runs it 0 to 1, the second
  // 1 to 0, which makes a proper pair, and the third runs 0 to 1 again and finds no free partner.
  test::Mesh_set(g.get(), {{0, 0, 0}, {1, 0, 0}, {0.5f, 1, 0}, {0.5f, -1, 0}, {0.5f, 0, 1}},
                 {{0, 1, 2}, {1, 0, 3}, {0, 1, 4}});
  WorkMesh w;
  ASSERT_EQ(test::Work_prepare(w, g.get()), kQuadOk);
  EXPECT_EQ(w.m.split_nonmanifold, 1u);
  EXPECT_EQ(w.m.triangle_count, 3u);
  // The 5 input points plus 3 fresh copies for the triangle that was cut loose.
  EXPECT_EQ(w.m.vertex_count, 8u);
  // The third triangle now owns three fresh points at the old positions.
  EXPECT_EQ(w.corner(6), 5u);
  EXPECT_EQ(w.corner(7), 6u);
  EXPECT_EQ(w.corner(8), 7u);
  // Half-edge 0 runs 0 to 1 in the first triangle and half-edge 3 runs 1 to 0 in the second, so
  // the earlier pair stays joined.
  EXPECT_EQ(w.m.halfedges[0].twin, 3u);
  // Its apex, used by no other triangle, stays behind without half-edges.
  EXPECT_EQ(w.m.vertex_halfedge[4], kQuadNone);
  test::Expect_work_invariants(w, true);
}

TEST(QuadMesh, MoebiusBandIsOrientedByCuttingTheHigherTriangle) {
  // A band of 6 quads whose ends join with a half twist.
  const uint32_t n = 6;
  std::vector<Vec3> pts;
  for (uint32_t i = 0; i < n; ++i) {
    // The cross-section turns at half the speed of the angle around the ring, so after one full
    // turn it has rotated by 180 degrees and its two edges have changed places.
    const double a = 2.0 * 3.141592653589793 * i / n, tw = a / 2.0;
    const double r = 2.0;
    for (int s = -1; s <= 1; s += 2) {
      const double rr = r + 0.5 * s * std::cos(tw), z = 0.5 * s * std::sin(tw);
      pts.push_back({static_cast<float>(rr * std::cos(a)), static_cast<float>(rr * std::sin(a)), static_cast<float>(z)});
    }
  }
  test::FaceList faces;
  for (uint32_t i = 0; i < n; ++i) {
    const uint32_t a0 = 2 * i, a1 = 2 * i + 1;
    uint32_t b0 = 2 * ((i + 1) % n), b1 = b0 + 1;
    if (i == n - 1) std::swap(b0, b1);  // the half twist
    // The two triangles of a quad run their shared diagonal in opposite directions, so each quad
    // agrees with itself and the conflict comes from going around the band.
    faces.push_back({a0, b0, a1});
    faces.push_back({a1, b0, b1});
  }
  Mesh g;
  test::Mesh_set(g.get(), pts, faces);
  WorkMesh w;
  ASSERT_EQ(test::Work_prepare(w, g.get()), kQuadOk);
  EXPECT_EQ(w.m.triangle_count, 12u);
  // A one-sided band has no consistent winding however its triangles are turned, so at least one
  // of them has to get points of its own beyond the 12 given.
  EXPECT_GT(w.m.vertex_count, 12u);  // a triangle was cut loose
  test::Expect_work_invariants(w, true);
  // Orienting the finished mesh once more must also succeed.
  EXPECT_EQ(QuadRemesh_orient(&w.m.mesh), kQuadOk);
}

TEST(QuadMesh, FlippedNeighboursAreTurnedAround) {
  Mesh g;
  test::Mesh_grid(g.get(), 3, 3, true);
  // Reverse every second triangle.
  const uint64_t nf = Geometry_face_count(g.get());
  // Corner 0 stays and the other two trade places, which reverses the winding without changing the
  // vertex set. The 3 * f indexing relies on the grid being made of triangles.
  for (uint64_t f = 1; f < nf; f += 2) std::swap(g->corner_points.data[3 * f + 1], g->corner_points.data[3 * f + 2]);
  WorkMesh w;
  ASSERT_EQ(test::Work_prepare(w, g.get()), kQuadOk);
  // Still the 4 x 4 points of the grid: turning triangles was enough and none was cut loose, as
  // that would have added points.
  EXPECT_EQ(w.m.vertex_count, 16u);
  EXPECT_EQ(w.m.triangle_count, 18u);
  uint32_t boundary = 0;
  for (uint32_t h = 0; h < w.m.halfedge_count; ++h) boundary += w.m.halfedges[h].boundary;
  // Four sides of 3 edges each, and a border edge has a single half-edge. A pair left running the
  // same way would add to this count.
  EXPECT_EQ(boundary, 12u);
  test::Expect_work_invariants(w);
}

TEST(QuadMesh, InvalidInputs) {
  struct Case {
    const char* what;
    // A plain function pointer is enough because the lambdas below capture nothing.
    void (*make)(Geometry*);
    uint32_t status;
  };
  const Case cases[] = {
      {"no faces", [](Geometry* g) { test::Mesh_set(g, {{0, 0, 0}}, {}); }, kQuadInvalid},
      {"index equal to the point count",
       [](Geometry* g) { test::Mesh_set(g, {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {{0, 1, 3}}); }, kQuadInvalid},
      {"offsets running backwards",
       [](Geometry* g) {
         test::Mesh_set(g, {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 0}}, {{0, 1, 2}, {1, 3, 2}, {0, 3, 2}});
         // The offsets were {0, 3, 6, 9}. Swapping the middle two keeps the first and last values
         // right, so a check of the ends alone would miss it.
         g->face_offsets.data[1] = 6;  
         g->face_offsets.data[2] = 3;  // {0, 6, 3, 9}: face 1 runs backwards
       },
       kQuadInvalid},
      {"non-finite point",
       [](Geometry* g) { test::Mesh_set(g, {{0, 0, 0}, {1, 0, 0}, {0, NAN, 0}}, {{0, 1, 2}}); }, kQuadInvalid},
      {"only two-corner faces", [](Geometry* g) { test::Mesh_set(g, {{0, 0, 0}, {1, 0, 0}}, {{0, 1}}); },
       kQuadInvalid},
  };
  for (const Case& c : cases) {
    Mesh g;
    c.make(g.get());
    WorkMesh w;
    EXPECT_EQ(test::Work_prepare(w, g.get()), c.status) << c.what;
    // A failed prepare leaves an empty record, with no half-edges and no points, which WorkMesh
    // can still free when it goes out of scope.
    EXPECT_EQ(w.m.halfedges, nullptr) << c.what;
    EXPECT_EQ(Geometry_point_count(&w.m.mesh), 0u) << c.what;
  }
  QuadRemeshOptions o;
  QuadRemesh_default_options(&o);
  Mesh g;
  test::Mesh_two_triangles(g.get());
  QuadRemeshMesh m;
  // Each call leaves out one of the mesh, the options and the result, in that order.
  EXPECT_EQ(QuadRemesh_prepare(nullptr, &o, nullptr, &m), kQuadInvalid);
  EXPECT_EQ(QuadRemesh_prepare(g.get(), nullptr, nullptr, &m), kQuadInvalid);
  EXPECT_EQ(QuadRemesh_prepare(g.get(), &o, nullptr, nullptr), kQuadInvalid);
}

TEST(QuadMesh, ArraysAreChargedToTheBudget) {
  Mesh g;
  test::Mesh_two_triangles(g.get());
  // 6 half-edges x 28 + 2 triangles x 4 + 4 vertices x 4 bytes.
  const uint64_t need = 6 * 28 + 2 * 4 + 4 * 4;
  struct Case {
    uint64_t limit;
    uint32_t status;
  };
  // The need is 168 + 8 + 16 = 192 bytes. A limit of 192 fits exactly, 191 is short by one byte in
  // total, and 167 cannot hold even the half-edges.
  for (const Case c : {Case{need, kQuadOk}, Case{need - 1, kQuadOverLimit}, Case{6 * 28 - 1, kQuadOverLimit}}) {
    QuadRemeshBudget b;
    QuadRemeshBudget_init(&b, c.limit);
    WorkMesh w;
    EXPECT_EQ(test::Work_prepare(w, g.get(), &b), c.status) << c.limit;
    if (c.status == kQuadOk) {
      EXPECT_EQ(b.used, need);
      // The peak equals the final use, so no temporary array is charged on top of the three that
      // stay.
      EXPECT_EQ(b.peak, need);
    } else {
      EXPECT_EQ(b.over_limit, 1u);
    }
  }
}

TEST(QuadMesh, FanOfFortyTakesTheTableAndMatchesBruteForce) {
  // 40 triangles around point 0 put 80 half-edges in its bucket.
  std::vector<Vec3> pts{{0, 0, 0}};
  test::FaceList faces;
  for (uint32_t i = 0; i < 40; ++i) {
    const double a = 2.0 * 3.141592653589793 * i / 40.0;
    pts.push_back({static_cast<float>(std::cos(a)), static_cast<float>(std::sin(a)), 0});
  }
  // The modulo closes the fan: the last triangle is {0, 40, 1}. The hub is then an inner vertex
  // and only the rim is open.
  for (uint32_t i = 0; i < 40; ++i) faces.push_back({0, 1 + i, 1 + (i + 1) % 40});
  Mesh g;
  test::Mesh_set(g.get(), pts, faces);
  WorkMesh w;
  ASSERT_EQ(test::Work_prepare(w, g.get()), kQuadOk);
  EXPECT_EQ(w.m.triangle_count, 40u);
  test::Expect_work_invariants(w);
  // The same fan with the hub last keeps every bucket small: same twins.
  std::vector<Vec3> moved(pts.begin() + 1, pts.end());
  moved.push_back(pts[0]);
  test::FaceList relabelled;
  // The hub becomes 40 and each rim point moves down by one. Triangle and corner order stay the
  // same, so half-edge h means the same edge in both meshes and the twins can be compared by
  // index.
  for (const auto& f : faces) relabelled.push_back({40, f[1] - 1, f[2] - 1});
  Mesh g2;
  test::Mesh_set(g2.get(), moved, relabelled);
  WorkMesh w2;
  ASSERT_EQ(test::Work_prepare(w2, g2.get()), kQuadOk);
  for (uint32_t h = 0; h < w.m.halfedge_count; ++h) EXPECT_EQ(w.m.halfedges[h].twin, w2.m.halfedges[h].twin);
}

// Random patches of a grid with flipped, repeated and extra triangles.
TEST(QuadMesh, RandomMeshesKeepTheInvariants) {
  std::mt19937 rng(1234);
  for (int round = 0; round < 20; ++round) {
    const uint32_t nx = 4 + rng() % 8, ny = 4 + rng() % 8;
    test::TriMesh grid = test::TriMesh_grid(nx, ny);
    std::vector<Vec3> pts = grid.points;
    test::FaceList faces;
    for (uint32_t t = 0; t < grid.triangles(); ++t) {
      if (rng() % 6 == 0) continue;
      std::vector<uint32_t> f{grid.corners[3 * t], grid.corners[3 * t + 1], grid.corners[3 * t + 2]};
      if (rng() % 4 == 0) std::swap(f[1], f[2]);
      faces.push_back(f);
      // The same three corners in reverse order make a duplicate with opposite winding, which
      // prepare has to drop.
      if (rng() % 10 == 0) faces.push_back({f[2], f[1], f[0]});
    }
    for (int k = 0; k < 3; ++k) {
      const uint32_t t = rng() % grid.triangles();
      const uint32_t apex = static_cast<uint32_t>(pts.size());
      pts.push_back({static_cast<float>(rng() % 100) / 10.0f, static_cast<float>(rng() % 100) / 10.0f, 1.0f + k});
      // An extra triangle on an edge of the grid can be the third one there, which forces a cut.
      // Heights of 1, 2 and 3 keep the new apexes apart from each other.
      faces.push_back({grid.corners[3 * t], grid.corners[3 * t + 1], apex});
    }
    // A point copy makes the weld do work.
    pts.push_back(pts[0]);
    // The last face is one of the three just added, so it now reaches point 0 through the copy,
    // and the weld has to bring it back.
    if (!faces.empty()) faces.back()[0] = static_cast<uint32_t>(pts.size() - 1);
    Mesh g;
    test::Mesh_set(g.get(), pts, faces);
    WorkMesh w;
    ASSERT_EQ(test::Work_prepare(w, g.get()), kQuadOk) << round;
    test::Expect_work_invariants(w, true);
    // The rebuild of a prepared mesh finds the same half-edges.
    std::vector<QuadRemeshHalfedge> before(w.m.halfedges, w.m.halfedges + w.m.halfedge_count);
    // Both arrays are copied before the rebuild, which works on the same record and may replace
    // them.
    std::vector<uint32_t> vh(w.m.vertex_halfedge, w.m.vertex_halfedge + w.m.vertex_count);
    ASSERT_EQ(QuadRemeshMesh_rebuild(&w.m), kQuadOk);
    for (uint32_t h = 0; h < w.m.halfedge_count; ++h) EXPECT_EQ(w.m.halfedges[h].twin, before[h].twin);
    for (uint32_t v = 0; v < w.m.vertex_count; ++v) EXPECT_EQ(w.m.vertex_halfedge[v], vh[v]);
  }
}

TEST(QuadMesh, EdgeTableCapacityAndSlots) {
  // The capacity is n + n / 2 + 1 in whole numbers, rounded up to a power of two. For n = 0 that
  // is 1, so the table has at least one slot.
  EXPECT_EQ(QuadRemesh_edge_capacity(0), 1u);
  EXPECT_EQ(QuadRemesh_edge_capacity(6), 16u);   // 6 + 3 + 1 = 10
  EXPECT_EQ(QuadRemesh_edge_capacity(10), 16u);  // 16
  EXPECT_EQ(QuadRemesh_edge_capacity(11), 32u);  // 17
  // A count of 0 marks a free slot.
  std::vector<QuadEdgeSlot> slots(16, QuadEdgeSlot{0, 0, 0});
  for (uint64_t k = 1; k <= 10; ++k) {
    // The key packs two numbers, k in the upper 32 bits and k + 1 in the lower. For a key not
    // stored yet, the returned slot is the free one where it belongs.
    const uint32_t s = QuadRemesh_edge_slot(slots.data(), 16, k << 32 | (k + 1));
    EXPECT_EQ(slots[s].count, 0u);
    slots[s] = QuadEdgeSlot{k << 32 | (k + 1), static_cast<uint32_t>(k), 1};
  }
  // After all ten inserts each key must still lead to its own slot, including keys that had to
  // make way for others.
  for (uint64_t k = 1; k <= 10; ++k) EXPECT_EQ(slots[QuadRemesh_edge_slot(slots.data(), 16, k << 32 | (k + 1))].value, k);
}

}  // namespace
}  // namespace brim
