// The working mesh, the key map, the edge table and the geometric
// utilities of the second carved bevel.
#include <array>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "meshops/bevel/carve2/carve2.h"
#include "meshops/bevel/carve2/carve2_finish.h"
#include "meshops/bevel/carve2/carve2_geometry.h"
#include "meshops/bevel/carve2/carve2_grid.h"
#include "meshops/bevel/carve2/carve2_select.h"
#include "runtime/hash/hash.h"
#include "runtime/heap/heap.h"

namespace brim {
namespace {

// The state starts zeroed and is freed by the destructor, so a fatal assertion that leaves a test
// early still releases what the state holds. A table built outside the state, such as the local
// one in the edge table test, has to be freed by hand.
struct StateScope {
  Carve2State s{};
  ~StateScope() { Carve2State_free(&s); }
};

// Returns the index of the new face, counted from 0 in order of adding. The tests below name faces
// by these numbers, so changing the order of the calls changes what they check.
uint32_t AddFace(Carve2Mesh* m, std::vector<uint32_t> v, uint8_t state = kCarve2Kept) {
  return Carve2Mesh_add_face(m, v.data(), static_cast<uint32_t>(v.size()), 0, nullptr, kCarve2None, state);
}

// A fatal assertion needs a function returning void, and it ends this helper alone: the calling
// test goes on with the vertices added so far.
void AddVertices(Carve2Mesh* m, const std::vector<std::array<double, 3>>& p) {
  for (const auto& q : p) ASSERT_NE(Carve2Mesh_add_vertex(m, q[0], q[1], q[2]), kCarve2None);
}

// The cases pin three rules: an empty array starts at 64, a capacity that already covers the need
// stays as it is (100 for a need of 90), and otherwise it doubles. From 0x20000000 on, the result
// is exactly the need, so 0x20000001 gives 0x20000001, while 0x10000000 still doubles.
TEST(Carve2Grow, DoublesFrom64AndStopsDoublingNearTheLimit) {
  struct Case {
    uint32_t capacity;
    uint64_t need;
    uint64_t expect;
  } cases[] = {{0, 1, 64},   {64, 65, 128}, {64, 64, 64}, {100, 90, 100}, {100, 101, 200},
               {0x10000000, 0x10000001, 0x20000000}, {0x20000000, 0x20000001, 0x20000001},
               {0x30000000, 0x30000001, 0x30000001}};
  for (const Case& c : cases) EXPECT_EQ(Carve2_grown_capacity(c.capacity, c.need), c.expect) << c.capacity << " -> " << c.need;
  // The array itself, on small needs.
  void* p = nullptr;
  uint32_t cap = 0;
  ASSERT_EQ(Carve2_grow(&p, &cap, 1, 8), 1);
  EXPECT_EQ(cap, 64u);
  ASSERT_EQ(Carve2_grow(&p, &cap, 65, 8), 1);
  EXPECT_EQ(cap, 128u);
  // Arms a failure of the next allocation. The later call with 0 disarms it, so that the checks
  // after it run on a working heap.
  Heap_fail_nth(1);
  EXPECT_EQ(Carve2_grow(&p, &cap, 129, 8), 0);
  Heap_fail_nth(0);
  EXPECT_EQ(cap, 128u) << "a failed growth keeps the old array";
  EXPECT_NE(p, nullptr);
  // A need of 2^32 does not fit the 32-bit capacity. It has to be refused, not cut down to a small
  // number, and the old capacity must stay.
  EXPECT_EQ(Carve2_grow(&p, &cap, 1ull << 32, 1), 0);
  EXPECT_EQ(cap, 128u);
  Heap_free(p);
}

TEST(Carve2KeyMap, CapacitiesOverwriteAndLookups) {
  Carve2KeyMap map{};
  ASSERT_EQ(Carve2KeyMap_init(&map, 0), 1);
  EXPECT_EQ(map.mask + 1, 16u);
  // The growth test runs before an insert with the count so far. The eighth key sees 7 keys and
  // stays at 16 slots; the ninth sees 8, and 2 x 8 + 2 = 18 passes 16. The next table is sized for
  // twice the old capacity plus 16, here 48, which rounds up to 64.
  for (uint32_t i = 0; i < 8; ++i) ASSERT_EQ(Carve2KeyMap_insert(&map, 1000 + i, i), 1);
  EXPECT_EQ(map.mask + 1, 16u) << "2 x 7 + 2 = 16 does not pass 16";
  ASSERT_EQ(Carve2KeyMap_insert(&map, 2000, 8), 1);
  EXPECT_EQ(map.mask + 1, 64u);
  EXPECT_EQ(map.count, 9u);
  // Inserting a key that is already there replaces its value and leaves the count at 9. The loop
  // below then checks that the other keys survived both the move to 64 slots and this overwrite.
  ASSERT_EQ(Carve2KeyMap_insert(&map, 1003, 77), 1);
  EXPECT_EQ(map.count, 9u);
  EXPECT_EQ(Carve2KeyMap_find(&map, 1003), 77u);
  for (uint32_t i = 0; i < 8; ++i) {
    if (i != 3) EXPECT_EQ(Carve2KeyMap_find(&map, 1000 + i), i);
  }
  EXPECT_EQ(Carve2KeyMap_find(&map, 5), kCarve2None);
  Carve2KeyMap_free(&map);
  EXPECT_EQ(Carve2KeyMap_find(&map, 1003), kCarve2None) << "no storage";
}

TEST(Carve2KeyMap, SizesFor2nPlus16) {
  struct Case {
    // The slot count is the smallest power of two not below 2n + 16. For n = 8 that is exactly 32;
    // n = 9 asks for 34 and gets 64. The last case asks for 2^30 + 16 and so lands on 2^31.
    uint64_t n, slots;
  } cases[] = {{0, 16}, {1, 32}, {8, 32}, {9, 64}, {24, 64}, {25, 128}, {1u << 29, 1ull << 31}};
  for (const Case& c : cases) EXPECT_EQ(Carve2KeyMap_capacity_for(c.n), c.slots) << c.n;
}

TEST(Carve2KeyMap, RefusesTablesPast2To31SlotsWithoutAllocating) {
  for (uint64_t n : {(1ull << 31) - 1, (1ull << 30), 1ull << 40}) {
    Carve2KeyMap map{};
    // The armed failure serves as a detector: if it is still pending after the call, no allocation
    // was tried. The return value alone could not tell a refusal by size from a failed allocation.
    // The smallest n here, 2^30, would need 2^31 + 16 slots.
    Heap_fail_nth(1);
    EXPECT_EQ(Carve2KeyMap_init(&map, n), 0) << n;
    EXPECT_EQ(Heap_fail_pending(), 1) << "an allocation was asked for, n = " << n;
    Heap_fail_nth(0);
    EXPECT_EQ(map.keys, nullptr);
  }
}

TEST(Carve2KeyMap, GrowthNeverYieldsACapacityBelowTheCount) {
  // The map grows when 2 x count + 2 passes the capacity, so a full map
  // holds at most capacity / 2 keys; the next table must hold them all
  // with room to spare, or growth must be refused.
  for (uint64_t cap = 16; cap <= kCarve2KeyMapMaxSlots; cap *= 2) {
    const uint64_t count = cap / 2;
    // A result of 0 means that growth is refused, which is accepted only where 2 x cap + 16 really
    // passes the limit. For cap = 16 the map holds at most 8 keys and the next table must have at
    // least 48 slots.
    const uint64_t grown = Carve2KeyMap_grown_capacity(cap);
    if (grown == 0) {
      EXPECT_GT(2 * cap + 16, kCarve2KeyMapMaxSlots) << cap;
      continue;
    }
    EXPECT_GT(grown, count) << cap;
    EXPECT_GE(grown, 2 * cap + 16) << cap;
    EXPECT_LE(grown, kCarve2KeyMapMaxSlots);
    // The capacity has to stay a power of two, because the map stores it as a mask of capacity
    // minus 1.
    EXPECT_EQ(grown & (grown - 1), 0u);
  }
}

TEST(Carve2KeyMap, SlotsAreThePortedFinaliser) {
  std::ifstream in(std::string(BRIM_CARVE2_FIXTURES) + "/fmix64_slots.txt");
  ASSERT_TRUE(in) << "fixture missing";
  unsigned long long key, s16, s64, s1024;
  int rows = 0;
  while (in >> key >> s16 >> s64 >> s1024) {
    for (auto [slots, expect] : {std::pair<uint32_t, unsigned long long>{16, s16}, {64, s64}, {1024, s1024}}) {
      Carve2KeyMap map{};
      // The slot depends on the key and the mask, so the map needs no storage here and there is
      // nothing to free.
      map.mask = slots - 1;
      EXPECT_EQ(Carve2KeyMap_slot(&map, key), expect) << key << " in " << slots;
    }
    ++rows;
  }
  // The read loop stops at the first row it cannot parse, so a short or damaged fixture would
  // otherwise pass with few rows checked or none.
  EXPECT_GT(rows, 40);
}

TEST(Carve2Mesh, CopyOfAnEmptyMeshAndFirstFaceCapacity) {
  Carve2Mesh empty{};
  Carve2Mesh copy{};
  // The copy of a mesh without arrays must still have storage of its own: its first face offset is
  // readable at once, and a face can be added to it directly.
  ASSERT_EQ(Carve2Mesh_copy(&copy, &empty), 1);
  EXPECT_EQ(copy.face_offsets[0], 0u);
  EXPECT_EQ(copy.face_count, 0u);
  EXPECT_GE(copy.vertex_capacity, 1u);
  EXPECT_GE(copy.corner_vertex_capacity, 1u);
  EXPECT_GE(copy.corner_source_capacity, 1u);
  // The mesh holds no vertices yet. Adding a face does not check its vertex numbers against the
  // vertex count, so the test can use any numbers.
  const uint32_t f = AddFace(&copy, {0, 1, 2});
  EXPECT_EQ(f, 0u);
  EXPECT_EQ(copy.face_offsets[1], 3u);
  Carve2Mesh_free(&copy);

  Carve2Mesh m{};
  ASSERT_EQ(AddFace(&m, {0, 1, 2}), 0u);
  EXPECT_EQ(m.face_capacity, 256u);
  EXPECT_EQ(m.face_offsets[0], 0u);
  // There is one more offset than there are faces, so 256 entries serve 255 faces. The 255th face
  // is added at a count of 254, and 254 + 2 = 256 still fits; the next one needs 257 and doubles
  // the array.
  for (uint32_t i = 1; i < 255; ++i) ASSERT_EQ(AddFace(&m, {0, 1, 2}), i);
  EXPECT_EQ(m.face_capacity, 256u);
  ASSERT_EQ(AddFace(&m, {0, 1, 2}), 255u);
  EXPECT_EQ(m.face_capacity, 512u) << "face_count + 2 passed the capacity";
  // The copy carries the faces, states and sources.
  Carve2Mesh c{};
  ASSERT_EQ(Carve2Mesh_copy(&c, &m), 1);
  EXPECT_EQ(c.face_count, 256u);
  EXPECT_EQ(c.face_offsets[256], 768u);
  Carve2Mesh_free(&c);
  Carve2Mesh_free(&m);
}

TEST(Carve2Mesh, AddFaceFailureLeavesTheMeshAsItWas) {
  Carve2Mesh m{};
  ASSERT_EQ(AddFace(&m, {0, 1, 2}), 0u);
  // Each round lets a later allocation fail, so that the failure can hit different arrays of the
  // mesh. A round whose call makes fewer than n allocations succeeds and is not checked. After a
  // failure the counts and the end offset of face 0 must be unchanged, even if some arrays have
  // already grown.
  for (uint64_t n = 1; n <= 4; ++n) {
    std::vector<uint32_t> big(300, 1);
    Heap_fail_nth(n);
    const uint32_t f = Carve2Mesh_add_face(&m, big.data(), 300, 0, nullptr, kCarve2None, kCarve2Kept);
    Heap_fail_nth(0);
    if (f == kCarve2None) {
      EXPECT_EQ(m.face_count, 1u);
      EXPECT_EQ(m.corner_count, 3u);
      EXPECT_EQ(m.face_offsets[1], 3u);
    }
  }
  Carve2Mesh_free(&m);
}

TEST(Carve2EdgeTable, ThreeFaceEdgeAndEatenCorners) {
  StateScope st;
  Carve2Mesh* m = &st.s.mesh;
  AddVertices(m, {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, -1, 0}, {0, 0, 1}, {5, 5, 5}});
  // The three kept faces share the edge 0-1: faces 0 and 2 run it from 0 to 1, face 1 from 1 to 0.
  // They have 3 + 2 + 2 = 7 different edges, which is the count checked at the end; the eaten and
  // the deleted face add none.
  AddFace(m, {0, 1, 2});
  AddFace(m, {1, 0, 3});
  AddFace(m, {0, 1, 4});
  AddFace(m, {0, 5, 1}, kCarve2Eaten);
  AddFace(m, {2, 1, 5}, kCarve2Deleted);
  Carve2EdgeTable t{};
  ASSERT_EQ(Carve2EdgeTable_build(&t, m), 1);
  const uint32_t e = Carve2KeyMap_find(&t.map, Carve2_edge_key(0, 1));
  ASSERT_NE(e, kCarve2None);
  // The count goes on to 3 although there is room for two faces per edge. The first two in face
  // order are stored, so a reader has to check the count before taking the pair as complete.
  EXPECT_EQ(t.edge_face_counts[e], 3u);
  EXPECT_EQ(t.edge_faces[2 * e], 0);
  EXPECT_EQ(t.edge_faces[2 * e + 1], 1);
  EXPECT_EQ(Carve2EdgeTable_face_with(&t, m, e, 0, 1), 0u);
  EXPECT_EQ(Carve2EdgeTable_face_with(&t, m, e, 1, 0), 1u);
  // Face 2 also runs 0 -> 1 but is the third face: not looked at.
  for (uint32_t c = m->face_offsets[3]; c < m->face_offsets[5]; ++c) EXPECT_EQ(t.corner_edges[c], kCarve2None);
  EXPECT_EQ(Carve2KeyMap_find(&t.map, Carve2_edge_key(0, 5)), kCarve2None);
  // Vertex 5 is used only by the eaten and the deleted face.
  EXPECT_EQ(t.vertex_face_offsets[6] - t.vertex_face_offsets[5], 0u);
  // The faces around vertex v lie between offsets v and v + 1 of one shared array, in ascending
  // face order. Unlike the pairs per edge, this list does include face 2.
  std::vector<uint32_t> around0(t.vertex_faces + t.vertex_face_offsets[0], t.vertex_faces + t.vertex_face_offsets[1]);
  EXPECT_EQ(around0, (std::vector<uint32_t>{0, 1, 2}));
  EXPECT_EQ(t.edge_count, 7u);
  Carve2EdgeTable_free(&t);
}

TEST(Carve2Utilities, FaceCosine) {
  StateScope st;
  Carve2Mesh* m = &st.s.mesh;
  AddVertices(m, {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {2, 0, 0}});
  AddFace(m, {0, 1, 2});
  AddFace(m, {0, 2, 1});
  AddFace(m, {0, 1, 3});  // collinear
  EXPECT_NEAR(Carve2_face_cosine(m, 0, 1), -1.0, 1e-15);
  // A collinear face has a normal of length zero. Its cosine must come out as exactly 0, not as
  // the NaN that dividing by that length would give.
  EXPECT_EQ(Carve2_face_cosine(m, 0, 2), 0.0);
  const Carve2Vec n = Carve2Mesh_face_normal(m, 0);
  EXPECT_DOUBLE_EQ(n.z, 1.0) << "twice the area";
}

TEST(Carve2Utilities, SegmentDistanceAgainstBruteForce) {
  std::ifstream in(std::string(BRIM_CARVE2_FIXTURES) + "/segment_distances.txt");
  ASSERT_TRUE(in) << "fixture missing";
  const uint64_t seed = 0x5eed;
  // The top 53 bits fill a double exactly and are scaled to the range from -1 up to but not
  // including 1. Each number depends on its index alone: pair i uses the indices 12i + 1 to 12i +
  // 12.
  auto unit = [&](uint64_t k) { return static_cast<double>(SplitMix64_at(seed, k) >> 11) * 0x1p-53 * 2.0 - 1.0; };
  int worst = -1;
  double worst_error = 0;
  for (int i = 0; i < 10000; ++i) {
    double v[12];
    for (int j = 0; j < 12; ++j) v[j] = unit(12ull * i + j + 1);
    double p0[3] = {v[0], v[1], v[2]}, p1[3] = {v[3], v[4], v[5]}, q0[3] = {v[6], v[7], v[8]},
           q1[3] = {v[9], v[10], v[11]};
    // These three changes mix in parallel segments, a first segment shrunk to a point, and two
    // points. Their order matters: pair 393 meets the first two conditions, and its second segment
    // takes its direction from p1 before p1 collapses. The fixture has one distance per pair, in
    // this sequence, so any change here makes its rows stale.
    if (i % 10 == 3)
      for (int j = 0; j < 3; ++j) {
        q0[j] = p0[j] + v[6 + j] * 0.5;
        q1[j] = q0[j] + (p1[j] - p0[j]) * 0.7;
      }
    if (i % 97 == 5)
      for (int j = 0; j < 3; ++j) p1[j] = p0[j];
    if (i % 89 == 7)
      for (int j = 0; j < 3; ++j) {
        p1[j] = p0[j];
        q1[j] = q0[j];
      }
    double expect = 0;
    ASSERT_TRUE(in >> expect) << i;
    double s = -1, t = -1;
    const double d = Carve2_segment_distance(p0, p1, q0, q1, &s, &t);
    ASSERT_GE(s, 0);
    ASSERT_LE(s, 1);
    ASSERT_GE(t, 0);
    ASSERT_LE(t, 1);
    // The parameters name the closest points themselves.
    double w = 0;
    for (int j = 0; j < 3; ++j) {
      const double x = p0[j] + s * (p1[j] - p0[j]) - q0[j] - t * (q1[j] - q0[j]);
      w += x * x;
    }
    EXPECT_NEAR(std::sqrt(w), d, 1e-12);
    // The loop keeps just the largest error, so a mismatch is reported once with its pair number
    // instead of up to 10000 times.
    const double error = std::fabs(d - expect);
    if (error > worst_error) {
      worst_error = error;
      worst = i;
    }
  }
  EXPECT_LT(worst_error, 1e-9) << "pair " << worst;
}

TEST(Carve2Utilities, ParallelOverlappingSegmentsGiveTheirSeparationWithS0) {
  // The segments overlap for x from 0 to 1, so many pairs of points are equally close. The routine
  // has to settle on s = 0 among them.
  const double p0[3] = {0, 0, 0}, p1[3] = {2, 0, 0}, q0[3] = {-1, 0.25, 0}, q1[3] = {1, 0.25, 0};
  double s = -1, t = -1;
  EXPECT_DOUBLE_EQ(Carve2_segment_distance(p0, p1, q0, q1, &s, &t), 0.25);
  EXPECT_EQ(s, 0.0);
  // The point lies past the end b, so the nearest point is b itself, not the foot on the endless
  // line: the distance is sqrt(1 + 1). With both ends at a, the segment is one point and the
  // distance is sqrt(4 + 1).
  const double a[3] = {0, 0, 0}, b[3] = {1, 0, 0}, p[3] = {2, 1, 0};
  EXPECT_DOUBLE_EQ(Carve2_point_segment_distance(p, a, b), std::sqrt(2.0));
  EXPECT_DOUBLE_EQ(Carve2_point_segment_distance(p, a, a), std::sqrt(5.0));
}

TEST(Carve2Utilities, ExpandSplitEdgeFollowsTheZipsSplits) {
  StateScope st;
  Carve2State* s = &st.s;
  AddVertices(&s->mesh, {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}, {3, 0, 0}, {1, 1, 0}, {2, 1, 0}});
  // 0-3 was split at 1, then 1-3 at 2; the mesh holds 0-1, 1-2, 2-3.
  AddFace(&s->mesh, {0, 1, 4});
  AddFace(&s->mesh, {1, 2, 5, 4});
  AddFace(&s->mesh, {2, 3, 5});
  ASSERT_EQ(Carve2EdgeTable_build(&s->edges, &s->mesh), 1);
  ASSERT_EQ(Carve2KeyMap_init(&s->split_map, 64), 1);
  ASSERT_EQ(Carve2KeyMap_insert(&s->split_map, Carve2_edge_key(0, 3), 1), 1);
  ASSERT_EQ(Carve2KeyMap_insert(&s->split_map, Carve2_edge_key(1, 3), 2), 1);
  uint32_t out[128];
  // The buffer of 128 numbers holds 64 pairs, the limit passed in. The pairs come out in walking
  // order from 0 to 3, each directed the same way. With a limit of 0, below, nothing is written.
  ASSERT_EQ(Carve2_expand_split_edge(s, 0, 3, out, 64, 1), 3u);
  EXPECT_EQ(std::vector<uint32_t>(out, out + 6), (std::vector<uint32_t>{0, 1, 1, 2, 2, 3}));
  EXPECT_EQ(Carve2_expand_split_edge(s, 0, 3, out, 0, 1), 0u);
  // A stretch that is neither an edge nor split contributes nothing.
  ASSERT_EQ(Carve2KeyMap_insert(&s->split_map, Carve2_edge_key(0, 5), 2), 1);
  EXPECT_EQ(Carve2_expand_split_edge(s, 0, 5, out, 64, 1), 1u) << "0-2 is missing";
  EXPECT_EQ(std::vector<uint32_t>(out, out + 2), (std::vector<uint32_t>{2, 5}));
  uint32_t ring[8];
  // For each face around the vertex the next corner comes first, then the previous one, and
  // repeats are dropped. Face 0 gives 4 and 0; face 1 gives 2, and its 4 is already listed.
  const uint32_t n = Carve2_vertex_neighbours(&s->edges, &s->mesh, 1, ring, 8);
  EXPECT_EQ(std::vector<uint32_t>(ring, ring + n), (std::vector<uint32_t>{4, 0, 2}));
}

TEST(Carve2Utilities, AddSelectedEdgeKeepsTheLargerWeight) {
  StateScope st;
  Carve2State* s = &st.s;
  // The ends are stored with the smaller number first, so 7-3 and 3-7 are the same edge. Adding it
  // again returns its old index 0, and the later weight of 1 does not lower the 2 already stored.
  EXPECT_EQ(Carve2_add_selected_edge(s, 7, 3, 0.5f), 0);
  EXPECT_EQ(s->selected_capacity, 256u);
  EXPECT_EQ(s->selected_lo[0], 3u);
  EXPECT_EQ(s->selected_hi[0], 7u);
  EXPECT_EQ(Carve2_add_selected_edge(s, 3, 7, 2.0f), 0);
  EXPECT_EQ(Carve2_add_selected_edge(s, 3, 7, 1.0f), 0);
  EXPECT_EQ(s->selected_weight[0], 2.0f);
  for (uint32_t i = 0; i < 300; ++i) ASSERT_EQ(Carve2_add_selected_edge(s, 100 + i, 1000 + i, 1.0f), int32_t(i + 1));
  EXPECT_EQ(s->selected_capacity, 512u);
  EXPECT_EQ(s->selected_count, 301u);
}

TEST(Carve2SegmentGrid, NearestAmongTheCellsAround) {
  Carve2SegmentGrid grid{};
  // The cell size has to be set before the first box is added, since boxes and queries are both
  // sorted into cells by it.
  grid.cell = 1.0;
  const double ends[] = {0, 0, 0, 3, 0, 0,  // segment 0
                         0, 2, 0, 3, 2, 0,  // segment 1
                         9, 9, 9, 9, 9, 9};  // segment 2: a point, far away
  ASSERT_EQ(Carve2KeyMap_init(&grid.map, 16), 1);
  for (uint32_t s = 0; s < 3; ++s) ASSERT_EQ(Carve2SegmentGrid_add_box(&grid, ends + 6 * s, ends + 6 * s + 3, s), 1);
  int32_t seg = -2;
  const double p[3] = {1.5, 0.5, 0};
  EXPECT_DOUBLE_EQ(Carve2SegmentGrid_nearest(&grid, ends, p, &seg), 0.5);
  EXPECT_EQ(seg, 0);
  const double q[3] = {1.5, 1.75, 0};
  EXPECT_DOUBLE_EQ(Carve2SegmentGrid_nearest(&grid, ends, q, &seg), 0.25);
  EXPECT_EQ(seg, 1);
  // The grid is not empty, but no segment lies in the cells around this point. The answer is then
  // 1e300 with index -1, so a caller must read it as nothing near, not as a true distance to the
  // closest segment.
  const double far[3] = {5.5, 5.5, 5.5};
  EXPECT_EQ(Carve2SegmentGrid_nearest(&grid, ends, far, &seg), 1e300);
  EXPECT_EQ(seg, -1);
  const double nine[3] = {9.2, 9, 9};
  EXPECT_NEAR(Carve2SegmentGrid_nearest(&grid, ends, nine, &seg), 0.2, 1e-12);
  EXPECT_EQ(seg, 2) << "a zero-length segment counts as its point";
  Carve2SegmentGrid_free(&grid);
}

}  // namespace
}  // namespace brim
