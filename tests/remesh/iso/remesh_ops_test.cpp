// The four edge operations on hand-built working meshes: what a split,
// collapse, flip or shorten changes, what each refuses, and that an
// operation reaching into another partition changes nothing.
#include <gtest/gtest.h>

#include <cmath>

#include "remesh_iso_support.h"
#include "runtime/heap/heap.h"

namespace brim {
namespace {

using test::Halfedge_of;
using test::Prepare;
using test::Snapshot;
using test::WorkingMesh;
using Tris = std::vector<std::array<uint32_t, 3>>;

// Two triangles over a long edge a(0)-b(1): c(2) above, d(3) below.
void Diamond(WorkingMesh& w, bool both = true) {
  // The second triangle runs b to a, so its half-edge pairs with the first one's a to b; without
  // it a-b is a boundary edge. Under sizing 1 the edge's squared length of 4 is well over the
  // split ratio 1.7777779.
  std::vector<Vec3> p = {{0, 0, 0}, {2, 0, 0}, {1, 0.8f, 0}, {1, -0.8f, 0}};
  Tris t = {{0, 1, 2}};
  if (both) t.push_back({1, 0, 3});
  test::Working_mesh_build(w, p, t);
  Prepare(w.m, 1.0f);
}

// The range starts at the current counts, so the caller must already have reserved at least this
// many vertices and faces; the tests reserve the same 4 and 8.
RemeshSlotRange Room(const RemeshMesh& m, uint32_t vertices = 4, uint32_t faces = 8) {
  return RemeshSlotRange{m.vertex_count, m.vertex_count + vertices, m.face_count, m.face_count + faces};
}

// The expected numbers follow from the faces on the edge: each one is cut in two, adding one face,
// and the new vertex joins both ends plus one opposite corner per face. That gives valence 2 + 2 =
// 4 inside and 2 + 1 = 3 on a boundary.
struct SplitCase {
  const char* name;
  bool interior;
  uint32_t faces_added, valence, flags, target;
};

TEST(RemeshOps, SplitTable) {
  const SplitCase cases[] = {
      {"interior edge", true, 2, 4, 0, 6},
      {"boundary edge", false, 1, 3, kRemeshVertexBoundary, 4},
  };
  for (const SplitCase& c : cases) {
    SCOPED_TRACE(c.name);
    WorkingMesh w;
    Diamond(w, c.interior);
    RemeshMesh& m = w.m;
    ASSERT_TRUE(Remesh_reserve_vertices(m, m.vertex_count + 4) && Remesh_reserve_faces(m, m.face_count + 8));
    const uint32_t faces = m.face_count, vc = m.vertex_count;
    const uint16_t valence_c = m.valence[2];
    RemeshSlotRange slots = Room(m);
    // Prepare leaves the stamps at 0, so a 7 on the new vertex can only come from this pass
    // counter.
    m.pass_counter = 7;
    // The -1 stands for no partition: the operation goes ahead whatever partitions Prepare
    // assigned to the vertices.
    ASSERT_EQ(Remesh_split_edge(m, Halfedge_of(m, 0, 1), -1, slots), 1);
    // New slots are handed out through the range, so its ends are copied back into the counts.
    // Halfedge_of and the snapshot scan only up to those counts and would otherwise miss the new
    // elements.
    m.vertex_count = slots.next_vertex;
    m.face_count = slots.next_face;
    EXPECT_EQ(m.face_count - faces, c.faces_added);
    EXPECT_EQ(m.vertex_count, vc + 1);
    const uint32_t mv = vc;
    EXPECT_EQ(m.valence[mv], c.valence);
    EXPECT_EQ(m.vertex_flags[mv], c.flags);
    EXPECT_EQ(m.target_valence[mv], c.target);
    EXPECT_EQ(m.valence[2], valence_c + 1);
    EXPECT_EQ(m.positions[mv].x, 1.0f);
    EXPECT_EQ(m.positions[mv].y, 0.0f);
    EXPECT_EQ(m.vertex_stamp[mv], 7u);
    EXPECT_TRUE(test::Valid(m, "split"));
  }
}

TEST(RemeshOps, FeatureSplitLandsOnTheChain) {
  WorkingMesh w;
  Diamond(w);
  RemeshMesh& m = w.m;
  // A chain a -> k -> b bowed upwards; the edge a-b carries it.
  const Vec3 kink{1.0f, 0.1f, 0.0f};
  RemeshChains& ch = m.chains;
  ASSERT_TRUE(RemeshChains_add_point(ch, m, 0, 0));
  // Read before the add, this is the index the next point will get. No vertex sits at the kink, so
  // the point is added for vertex 0 and its position is overwritten afterwards.
  const uint32_t mid = ch.point_count;
  ASSERT_TRUE(RemeshChains_add_point(ch, m, 0, 0));
  ch.point_positions[mid] = kink;
  ASSERT_TRUE(RemeshChains_add_point(ch, m, 1, 0));
  // Zeroed storage already gives first point 0 and an open chain. Only the last point needs
  // setting, and it is inclusive: points 0, 1 and 2.
  ch.chain_first_point = static_cast<uint32_t*>(Heap_calloc_array(1, 4));
  ch.chain_last_point = static_cast<uint32_t*>(Heap_calloc_array(1, 4));
  ch.chain_closed = static_cast<uint8_t*>(Heap_calloc_array(1, 1));
  ch.chain_last_point[0] = 2;
  ch.chain_count = 1;
  // Both directions of an edge must carry the same chain, so the label goes on the two opposite
  // half-edges.
  const uint32_t h = Halfedge_of(m, 0, 1), o = Halfedge_of(m, 1, 0);
  m.halfedge_chain[h] = m.halfedge_chain[o] = 0;
  m.vertex_flags[0] |= kRemeshVertexFeature | kRemeshVertexCorner;
  m.vertex_flags[1] |= kRemeshVertexFeature | kRemeshVertexCorner;
  ASSERT_TRUE(Remesh_reserve_vertices(m, m.vertex_count + 4) && Remesh_reserve_faces(m, m.face_count + 8));
  RemeshSlotRange slots = Room(m);
  const uint32_t mv = m.vertex_count;
  ASSERT_EQ(Remesh_split_edge(m, h, -1, slots), 1);
  m.vertex_count = slots.next_vertex;
  m.face_count = slots.next_face;
  // The closest point of the polyline to the midpoint, by brute force.
  auto closest = [](Vec3 q, Vec3 p0, Vec3 p1) {
    // Projects onto the segment in x and y only, as z is 0 throughout, and clamps to its ends. For
    // the first segment t = 1 / 1.01, about 0.9901, which gives the point (0.9901, 0.0990).
    const double ex = p1.x - p0.x, ey = p1.y - p0.y;
    double t = ((q.x - p0.x) * ex + (q.y - p0.y) * ey) / (ex * ex + ey * ey);
    t = std::clamp(t, 0.0, 1.0);
    return std::array<double, 2>{p0.x + t * ex, p0.y + t * ey};
  };
  const Vec3 q{1, 0, 0};
  const auto c0 = closest(q, Vec3{0, 0, 0}, kink), c1 = closest(q, kink, Vec3{2, 0, 0});
  const double d0 = std::hypot(c0[0] - 1, c0[1]), d1 = std::hypot(c1[0] - 1, c1[1]);
  // The bow is symmetric about x = 1, so both distances are about 0.0995 and the result is
  // (0.9901, 0.0990) or its mirror image (1.0099, 0.0990). An exact tie takes the first segment.
  const auto want = d0 <= d1 ? c0 : c1;
  EXPECT_NEAR(m.positions[mv].x, want[0], 1e-6);
  EXPECT_NEAR(m.positions[mv].y, want[1], 1e-6);
  EXPECT_TRUE(m.vertex_flags[mv] & kRemeshVertexFeature);
  for (uint32_t e : {Halfedge_of(m, 0, mv), Halfedge_of(m, mv, 1), Halfedge_of(m, mv, 0), Halfedge_of(m, 1, mv)})
    EXPECT_EQ(m.halfedge_chain[e], 0) << "the chain goes on through the new vertex";
  // The edges to c and d are new and run across the chain, so they must not inherit its label.
  for (uint32_t e : {Halfedge_of(m, mv, 2), Halfedge_of(m, mv, 3)}) EXPECT_EQ(m.halfedge_chain[e], -1);
  EXPECT_TRUE(test::Valid(m, "feature split"));
}

// A 4 x 4 grid of unit squares: interior vertices 6..8, 11..13, 16..18.
void Grid(WorkingMesh& w, float h) {
  // Vertex j * 5 + i lies at (i, j), giving 25 vertices and 32 faces. The diagonals join v to v +
  // 6, so an interior vertex such as 12 has six neighbours: 6, 7, 11, 13, 17 and 18.
  std::vector<Vec3> p;
  Tris t;
  test::Grid_points(4, 1.0f, &p, &t);
  test::Working_mesh_build(w, p, t);
  Prepare(w.m, h);
}

struct CollapseCase {
  const char* name;
  uint16_t valence_a, valence_b;  // the recorded valences of the edge's ends
  uint8_t flags_a, flags_b;
  int want;
  int gone;  // 0 a, 1 b, -1 none
};

// Length never decides these cases: squared it is 1, under the short limit 0.64 * 2 * 2 = 2.56.
// What differs is which end goes, or whether either may.
TEST(RemeshOps, CollapseTable) {
  // Edge 12 -> 13 (length 1) under sizing 2 is short.
  const CollapseCase cases[] = {
      {"tie: the origin goes", 6, 6, 0, 0, 1, 0},
      {"lower valence goes", 7, 6, 0, 0, 1, 1},
      {"a corner never goes", 6, 6, kRemeshVertexCorner | kRemeshVertexFeature, 0, 1, 1},
      {"two corners: refused", 6, 6, kRemeshVertexCorner, kRemeshVertexCorner, 0, -1},
      {"a feature vertex off its chain stays", 6, 6, kRemeshVertexFeature, kRemeshVertexFeature, 0, -1},
  };
  for (const CollapseCase& c : cases) {
    SCOPED_TRACE(c.name);
    WorkingMesh w;
    Grid(w, 2.0f);
    RemeshMesh& m = w.m;
    const uint32_t a = 12, b = 13;
    // Only the recorded valence is changed, not the faces, which is enough to steer the choice of
    // the end to remove. Both ends really have valence 6.
    m.valence[a] = c.valence_a;
    m.valence[b] = c.valence_b;
    m.vertex_flags[a] |= c.flags_a;
    m.vertex_flags[b] |= c.flags_b;
    const Vec3 pa = m.positions[a], pb = m.positions[b];
    // Taken after the overrides above, so a refused collapse must leave even those bytes as they
    // are.
    const std::string before = Snapshot(m);
    EXPECT_EQ(Remesh_collapse_edge(m, Halfedge_of(m, a, b), -1), c.want);
    if (c.gone < 0) {
      EXPECT_EQ(Snapshot(m), before);
      continue;
    }
    const uint32_t gone = c.gone == 0 ? a : b, kept = c.gone == 0 ? b : a;
    EXPECT_TRUE(m.vertex_flags[gone] & kRemeshVertexDead);
    EXPECT_FALSE(m.vertex_flags[kept] & kRemeshVertexDead);
    const Vec3 pk = m.positions[kept], want = c.gone == 0 ? pb : pa;
    EXPECT_TRUE(pk.x == want.x && pk.y == want.y && pk.z == want.z) << "the kept vertex never moves";
    // An interior collapse removes the two faces on the edge: 32 - 2 = 30.
    EXPECT_EQ(test::Live_faces(m), 30u);
    // In the 7 against 6 case the recorded valence was false from the start, so validation runs
    // only where the records matched the faces.
    if (c.valence_a == c.valence_b) {
      EXPECT_TRUE(test::Valid(m, c.name));
    }
  }
}

// A chain along the row 11 - 12 - 13; 12 is its inner vertex.
void Chain_row(RemeshMesh& m) {
  // Only the labels and flags are set; no chain points exist. Vertex 12 is a feature without being
  // a corner, so it may slide away along the row, while 11 and 13 are pinned as the chain's ends.
  for (auto [a, b] : {std::pair{11u, 12u}, std::pair{12u, 13u}}) {
    m.halfedge_chain[Halfedge_of(m, a, b)] = 0;
    m.halfedge_chain[Halfedge_of(m, b, a)] = 0;
  }
  m.vertex_flags[12] |= kRemeshVertexFeature;
  m.vertex_flags[11] |= kRemeshVertexFeature | kRemeshVertexCorner;
  m.vertex_flags[13] |= kRemeshVertexFeature | kRemeshVertexCorner;
}

TEST(RemeshOps, FeatureVertexGoesOnlyAlongItsChain) {
  {
    WorkingMesh w;
    Grid(w, 2.0f);
    Chain_row(w.m);
    // With equal valences the origin, 12, would go, as in the tie case of the table. Being on a
    // chain that this edge does not follow, it stays and 17 goes instead.
    EXPECT_EQ(Remesh_collapse_edge(w.m, Halfedge_of(w.m, 12, 17), -1), 1);
    EXPECT_FALSE(w.m.vertex_flags[12] & kRemeshVertexDead) << "across the chain the plain end goes";
    EXPECT_TRUE(w.m.vertex_flags[17] & kRemeshVertexDead);
  }
  WorkingMesh w;
  Grid(w, 2.0f);
  RemeshMesh& m = w.m;
  Chain_row(m);
  EXPECT_EQ(Remesh_collapse_edge(m, Halfedge_of(m, 12, 13), -1), 1) << "along it";
  EXPECT_TRUE(m.vertex_flags[12] & kRemeshVertexDead);
  // With 12 gone, 11 and 13 become neighbours, and the edge between them must take over the label
  // or the chain would break here.
  EXPECT_EQ(m.halfedge_chain[Halfedge_of(m, 11, 13)], 0) << "the merged edge keeps the chain";
  EXPECT_TRUE(test::Valid(m, "chain collapse"));
}

TEST(RemeshOps, TetrahedronCollapseIsRefused) {
  WorkingMesh w;
  std::vector<Vec3> p = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
  test::Working_mesh_build(w, p, Tris{{0, 2, 1}, {0, 1, 3}, {0, 3, 2}, {1, 2, 3}});
  // At sizing 10 the short limit is 0.64 * 100 = 64 squared, against at most 2 for these edges, so
  // length cannot be the reason for refusing. Any collapse would leave two faces on the same three
  // vertices.
  Prepare(w.m, 10.0f);
  const std::string before = Snapshot(w.m);
  for (uint32_t h = 0; h < 12; ++h) EXPECT_EQ(Remesh_collapse_edge(w.m, h, -1), 0) << h;
  EXPECT_EQ(Snapshot(w.m), before);
}

// a(0) and b(1) on the x axis, c(2) above and d(3) below at height y, and
// e(4), f(5) beyond a and b, so that a and b are interior of valence 4.
void Shorten_patch(WorkingMesh& w, float y, bool close_cd = false) {
  std::vector<Vec3> p = {{-1, 0, 0}, {1, 0, 0}, {0, y, 0}, {0, -y, 0}, {-2, 0, 0}, {2, 0, 0}};
  Tris t = {{0, 1, 2}, {1, 0, 3}, {0, 2, 4}, {0, 4, 3}, {1, 5, 2}, {1, 3, 5}};
  // The extra face contains the half-edge c to d, so a flip of a-b would create that edge a second
  // time.
  if (close_cd) t.push_back({4, 2, 3});
  test::Working_mesh_build(w, p, t);
  Prepare(w.m, 1.0f);
}

struct FlipCase {
  const char* name;
  float y;
  bool close_cd;
  bool shorten;
  int want;
};

// The edge a-b has length 2 and the new diagonal c-d has length 2y. At y = 0.5 the diagonal is 1,
// half as long, and is taken; at 0.61 it is 1.22 and refused. The third case has the accepted
// length and fails only because c-d is already there.
TEST(RemeshOps, FlipAndShortenTable) {
  const FlipCase cases[] = {
      {"shorten at 0.5", 0.5f, false, true, 1},
      {"shorten at 0.61", 0.61f, false, true, 0},
      {"new diagonal exists", 0.5f, true, true, 0},
  };
  for (const FlipCase& c : cases) {
    SCOPED_TRACE(c.name);
    WorkingMesh w;
    Shorten_patch(w, c.y, c.close_cd);
    RemeshMesh& m = w.m;
    const std::string before = Snapshot(m);
    EXPECT_EQ(Remesh_flip_edge(m, Halfedge_of(m, 0, 1), -1, c.shorten), c.want);
    if (c.want == 0) {
      EXPECT_EQ(Snapshot(m), before);
      continue;
    }
    EXPECT_NE(Halfedge_of(m, 2, 3), kRemeshNone);
    EXPECT_EQ(Halfedge_of(m, 0, 1), kRemeshNone);
    // The flip takes one edge from a and b and gives one to c and d, so from 4 each they go to 3
    // and 5.
    EXPECT_EQ(m.valence[0], 3u);
    EXPECT_EQ(m.valence[2], 5u);
    EXPECT_TRUE(test::Valid(m, c.name));
  }
}

TEST(RemeshOps, FlipFollowsTheValenceGainAndTheCrease) {
  // Coplanar: a flip of gain 1 or more goes through.
  WorkingMesh flat;
  Shorten_patch(flat, 2.0f);
  RemeshMesh& m = flat.m;
  // Every vertex first gets its own valence as target; then a, b, c and d are set one off. All
  // four are wrong by one before the flip and exact after it, so the gain is positive.
  for (uint32_t v = 0; v < m.vertex_count; ++v) m.target_valence[v] = static_cast<uint8_t>(m.valence[v]);
  m.target_valence[0] = m.target_valence[1] = 3;
  m.target_valence[2] = m.target_valence[3] = 5;
  ASSERT_GE(Remesh_flip_gain(m, 0, 1, 2, 3), 1);
  EXPECT_EQ(Remesh_flip_edge(m, Halfedge_of(m, 0, 1), -1, false), 1);
  // A valley of about 44 degrees along a-b; the diagonal c-d would make
  // a ridge of about 77.
  WorkingMesh bent;
  Shorten_patch(bent, 2.0f);
  RemeshMesh& b = bent.m;
  // Lifting c and d by 0.8 tilts each face by atan(0.8 / 2), about 22 degrees, which makes 44
  // across a-b. Across c-d the slope would be 0.8 over 1, about 39 degrees a side. The targets
  // match the flat case, so only the shape can cause the refusal.
  b.positions[2].z = b.positions[3].z = 0.8f;
  for (uint32_t v = 0; v < b.vertex_count; ++v) b.target_valence[v] = static_cast<uint8_t>(b.valence[v]);
  b.target_valence[0] = b.target_valence[1] = 3;
  b.target_valence[2] = b.target_valence[3] = 5;
  // The normals from Prepare belong to the flat patch and have to be recomputed once the vertices
  // have moved.
  Remesh_update_vertex_normals(b, 0, b.vertex_count);
  const std::string before = Snapshot(b);
  EXPECT_EQ(Remesh_flip_edge(b, Halfedge_of(b, 0, 1), -1, false), 0);
  EXPECT_EQ(Snapshot(b), before);
}

// The three answers differ: 1 is done, 0 is refused and 2 means that the operation would touch a
// vertex of another partition. It must find this out before its first write.
TEST(RemeshOps, AnotherPartitionAnswersTwoAndChangesNothing) {
  struct Op {
    const char* name;
    int (*run)(RemeshMesh&, uint32_t, int32_t);
  };
  const Op ops[] = {
      {"split",
       [](RemeshMesh& m, uint32_t h, int32_t p) {
         RemeshSlotRange slots = Room(m);
         return Remesh_split_edge(m, h, p, slots);
       }},
      {"collapse", [](RemeshMesh& m, uint32_t h, int32_t p) { return Remesh_collapse_edge(m, h, p); }},
      {"flip", [](RemeshMesh& m, uint32_t h, int32_t p) { return Remesh_flip_edge(m, h, p, false); }},
      {"shorten", [](RemeshMesh& m, uint32_t h, int32_t p) { return Remesh_flip_edge(m, h, p, true); }},
  };
  for (const Op& op : ops) {
    SCOPED_TRACE(op.name);
    WorkingMesh w;
    // Here a-b has squared length 4: over 1.7777779 at sizing 1, so it can be split, and under
    // 0.64 * 16 = 10.24 at sizing 4, so it can collapse. The shape also passes the shorten test,
    // so the answer 2 is not hiding a refusal for length.
    Shorten_patch(w, 0.5f);
    RemeshMesh& m = w.m;
    ASSERT_TRUE(Remesh_reserve_vertices(m, m.vertex_count + 4) && Remesh_reserve_faces(m, m.face_count + 8));
    // Sizing that makes a-b long enough to split and short enough to go.
    for (uint32_t v = 0; v < m.vertex_count; ++v) m.sizing[v] = std::string(op.name) == "collapse" ? 4.0f : 1.0f;
    for (uint32_t v = 0; v < m.vertex_count; ++v) m.partition[v] = 5;
    // The ends a and b and the vertex c stay in partition 5, the one passed in, so checking only
    // the edge's own ends would miss the conflict.
    m.partition[3] = 9;  // d, the vertex across the edge
    const std::string before = Snapshot(m);
    EXPECT_EQ(op.run(m, Halfedge_of(m, 0, 1), 5), 2);
    EXPECT_EQ(Snapshot(m), before);
  }
}

TEST(RemeshOps, RingStopsAt48) {
  // A fan of n faces around vertex 0.
  for (uint32_t n : {48u, 49u}) {
    std::vector<Vec3> p = {{0, 0, 0}};
    Tris t;
    for (uint32_t i = 0; i < n; ++i) {
      const float a = 6.2831853f * i / n;
      p.push_back(Vec3{std::cos(a), std::sin(a), 0});
    }
    // The modulo closes the fan: for n = 48 the last face is {0, 48, 1}. The centre is then
    // interior, with as many neighbours as faces.
    for (uint32_t i = 0; i < n; ++i) t.push_back({0, 1 + i, 1 + (i + 1) % n});
    WorkingMesh w;
    test::Working_mesh_build(w, p, t);
    RemeshRing ring;
    // A ring of 48 still fits. One more gives -1 rather than a ring cut short, so callers must
    // check for it before using the ring.
    EXPECT_EQ(Remesh_vertex_ring(w.m, 0, ring), n <= 48 ? static_cast<int>(n) : -1) << n;
  }
}

// Each cell index is the distance from the origin divided by the cell size, rounded down: (1.5 +
// 1) / 2 = 1.25 gives 1, (0 + 1) / 2 = 0.5 gives 0 and (3.9 + 1) / 2 = 2.45 gives 2.
TEST(RemeshOps, PartitionOfPointIsTheCellHash) {
  RemeshMesh m;
  Remesh_mesh_init(m);
  m.partition_slots = 256;
  m.cell_size = 2.0f;
  m.origin_x = m.origin_y = m.origin_z = -1.0f;
  // Cell (1, 0, 2) by hand.
  uint32_t h = 1u * 0x9E3779B1u ^ 0u * 0x85EBCA77u ^ 2u * 0xC2B2AE3Du;
  // The products and shifts rely on unsigned 32-bit wraparound. The order of the mixing steps
  // matters too, since a change to either would move points to other partitions.
  h ^= h >> 15;
  h *= 0x2C1B3C6Du;
  h ^= h >> 12;
  EXPECT_EQ(Remesh_partition_of_point(m, Vec3{1.5f, 0.0f, 3.9f}, 0.0f), static_cast<int32_t>(h % 256));
  Remesh_release(m);
}

}  // namespace
}  // namespace brim
