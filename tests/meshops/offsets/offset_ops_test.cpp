// Inset, poke and shell, and the pieces they share: the miter offset, the
// face list rule, the edge table, the profile lookup, the carry-over of
// corner channels and named attributes, and the published selections.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "geometry/selections/op_selections.h"
#include "geometry/topology/edge_topology.h"
#include "meshops/curve_lookup/curve_lookup.h"
#include "meshops/offsets/offsets.h"
#include "meshops/offsets/offsets_internal.h"
#include "support/mesh_fixtures.h"
#include "support/random.h"

namespace brim::test {
namespace {

// Checks inset, poke and shell on small meshes whose results can be worked out by hand, then
// compares the parallel region inset with its serial pass bit by bit. A typical test builds a
// mesh, hands the operation a temporary face list, and reads back counts, positions, corner order
// and channels from the same mesh, which is changed in place. Published selections are seen only
// while a Selections object is alive, because it puts its list on the thread before the operation
// runs. New points and faces are found by index, so the expected values also fix the order in
// which the operations write their output.
constexpr float kEps = 1e-5f;

// The caller owns the returned array and releases it with PodArray_free. Failure is reported with
// EXPECT because ASSERT needs a function returning void.
IntArray Ints(const std::vector<int32_t>& v) {
  IntArray a;
  PodArray_init(AsPod(&a));
  EXPECT_TRUE(PodArray_from_buffer(AsPod(&a), v.data(), v.size()));
  return a;
}

std::vector<int32_t> Vec(const IntArray& a) { return std::vector<int32_t>(a.data, a.data + a.count); }

// Runs an operation on a list of faces given by index (all faces when empty).
struct FaceArg {
  // A vector is passed on as it stands, so an empty one is an empty list, which the inset takes as
  // nothing to do. Listing the whole mesh takes the constructor with the Geometry pointer, which
  // sizes the list by the face count.
  IntArray a;
  explicit FaceArg(const std::vector<int32_t>& v) : a(Ints(v)) {}
  FaceArg(const Geometry* g) {
    PodArray_init(AsPod(&a));
    EXPECT_TRUE(IntArray_from_size(&a, Geometry_face_count(g)));
  }
  ~FaceArg() { PodArray_free(AsPod(&a)); }
  // Lets a call write &FaceArg(...) on a temporary and receive the array inside it. The temporary
  // lives until the end of the full expression, so the pointer holds for the whole call but must
  // not be stored beyond it.
  const IntArray* operator&() const { return &a; }
};

// Installs a selection list on this thread for the test's lifetime.
struct Selections {
  // The thread holds a pointer to this member, so the object has to exist before the operation
  // runs. The destructor takes the pointer off the thread first and frees the list second; the
  // other order would leave the thread pointing at released items.
  OpSelectionList list{};
  Selections() { OpSelections_set_current(&list); }
  ~Selections() {
    OpSelections_reset_current();
    OpSelections_free(&list);
  }
  // An unknown key and a key with no faces both give an empty vector; use Keys() to tell them
  // apart.
  std::vector<int32_t> Get(const char* key) const {
    for (uint64_t i = 0; i < list.count; ++i)
      if (std::string(list.items[i].key) == key) return Vec(list.items[i].indices);
    return {};
  }
  // Keeps the order of publication, which the inset test compares as well as the names.
  std::vector<std::string> Keys() const {
    std::vector<std::string> k;
    for (uint64_t i = 0; i < list.count; ++i) k.push_back(list.items[i].key);
    return k;
  }
};

// Half open: Range(2, 6) is 2, 3, 4, 5, and hi at or below lo gives an empty list.
std::vector<int32_t> Range(int32_t lo, int32_t hi) {
  std::vector<int32_t> r;
  for (int32_t i = lo; i < hi; ++i) r.push_back(i);
  return r;
}

void Expect_near(Vec3 a, Vec3 b, float eps = kEps) {
  EXPECT_NEAR(a.x, b.x, eps);
  EXPECT_NEAR(a.y, b.y, eps);
  EXPECT_NEAR(a.z, b.z, eps);
}

Vec3 Point(const Geometry* g, uint64_t i) { return VectorArray_get(&g->positions, i); }

// Wound counter-clockwise seen from +z, so the normal is (0, 0, 1): a positive inset moves towards
// (0.5, 0.5), and a positive shell offset moves up.
void Unit_square(Geometry* g) { Mesh_set(g, {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}}, {{0, 1, 2, 3}}); }

// Every directed edge of a closed, consistently wound mesh appears once,
// and its reverse once.
void Expect_closed_and_oriented(const Geometry* g) {
  // A rim edge fails because its reverse is missing. Two neighbours wound against each other fail
  // because both walk the shared edge the same way, giving n = 2. The count on the reverse is only
  // 0 or 1 for a map; its own n is checked when the loop reaches it.
  std::map<std::pair<uint32_t, uint32_t>, int> directed;
  for (const auto& f : Mesh_faces(g))
    for (size_t j = 0; j < f.size(); ++j) ++directed[{f[j], f[(j + 1) % f.size()]}];
  for (const auto& [e, n] : directed) {
    EXPECT_EQ(n, 1) << e.first << "->" << e.second;
    EXPECT_EQ(directed.count({e.second, e.first}), 1u) << e.first << "->" << e.second;
  }
}

// ------------------------------------------------------------ helpers

TEST(offset_ops_Helpers, MiterOffsetCases) {
  const Vec3 n{0, 0, 1};
  // p, c and q are the previous point, the corner and the next point, and d is the distance by
  // which both edges move to their left as seen against n. At the right angle the edges run along
  // +x and +y, whose left sides are +y and -x, hence (-0.1, 0.1). In the fold back those two
  // directions cancel, and the offset falls back to the left of the first edge. A zero edge or
  // normal gives no offset.
  struct Case {
    const char* name;
    Vec3 p, c, q, n;
    float d;
    Vec3 want;
  };
  const float r2 = std::sqrt(2.0f);
  const Case cases[] = {
      {"straight", {-1, 0, 0}, {0, 0, 0}, {1, 0, 0}, n, 0.1f, {0, 0.1f, 0}},
      {"right angle", {0, 0, 0}, {1, 0, 0}, {1, 1, 0}, n, 0.1f, {-0.1f, 0.1f, 0}},
      {"outward", {0, 0, 0}, {1, 0, 0}, {1, 1, 0}, n, -0.1f, {0.1f, -0.1f, 0}},
      {"fold back", {0, 0, 0}, {1, 0, 0}, {0, 0, 0}, n, 0.1f, {0, 0.1f, 0}},
      {"zero edge", {1, 0, 0}, {1, 0, 0}, {1, 1, 0}, n, 0.1f, {0, 0, 0}},
      {"zero normal", {0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 0, 0}, 0.1f, {0, 0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Expect_near(Offset_miter_offset(c.p, c.c, c.q, c.n, c.d), c.want);
  }
  // The corner travels further than d: 0.1 * sqrt(2) = 0.1414, which is what puts both edges, not
  // the corner, 0.1 away from their old lines.
  const Vec3 right = Offset_miter_offset({0, 0, 0}, {1, 0, 0}, {1, 1, 0}, n, 0.1f);
  EXPECT_NEAR(std::sqrt(right.x * right.x + right.y * right.y), 0.1f * r2, kEps);
}

TEST(offset_ops_Helpers, FaceNormalIsNewellAndZeroWhenCollinear) {
  Mesh m;
  Mesh_set(m.get(), {{0, 0, 0}, {2, 0, 0}, {2, 3, 0}, {1, 0, 0}, {3, 0, 0}}, {{0, 1, 2}, {0, 3, 4}});
  // The two numbers are a half-open range of corners, not face indices: 0 to 3 is the first
  // triangle, 3 to 6 the second. The first has the cross product (0, 0, 6), so expecting (0, 0, 1)
  // also checks the scaling to unit length. The second lies wholly on the x axis, and 3 to 3 has
  // no corners; both must give zero and not a division by zero length.
  Expect_near(Offset_face_normal(m.get(), 0, 3), {0, 0, 1});
  Expect_near(Offset_face_normal(m.get(), 3, 6), {0, 0, 0});
  Expect_near(Offset_face_normal(m.get(), 3, 3), {0, 0, 0});
}

TEST(offset_ops_Helpers, FaceListTakesValidFacesOnceInOrder) {
  Mesh m;
  Mesh_set(m.get(), {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}},
           {{0, 1, 2}, {0, 1}, {0, 2, 3}, {1, 2, 3}});
  // -1 and 99 are out of range, face 1 has only two corners, and 2 and 3 are listed twice. What
  // remains comes back by ascending face index, not in the order of the list.
  FaceArg list({3, 2, 2, -1, 99, 1, 0, 3});
  HeapScope scope;
  IntArray taken;
  ASSERT_TRUE(Offset_take_faces(m.get(), &list, &scope, &taken));
  EXPECT_EQ(Vec(taken), (std::vector<int32_t>{0, 2, 3}));
}

TEST(offset_ops_Helpers, EdgeTableMeetsBothDirections) {
  HeapScope scope;
  OffsetEdgeTable t;
  ASSERT_TRUE(OffsetEdgeTable_init(&t, 6, &scope));
  // Both sizes fit the smallest power of two that is at least twice the requested count: 6 gives
  // 12 and so 16, 9 gives 18 and so 32.
  EXPECT_EQ(t.size, 16u);
  ASSERT_NE(OffsetEdgeTable_add(&t, 3, 7, 0, 0), nullptr);
  // The same edge walked the other way must land in the slot made for (3, 7), raising its count
  // without replacing the face stored there.
  OffsetEdgeSlot* s = OffsetEdgeTable_add(&t, 7, 3, 1, 5);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->count, 2u);
  EXPECT_EQ(s->face, 0u);  // first occurrence kept
  EXPECT_EQ(OffsetEdgeTable_count(&t, 3, 7), 2u);
  EXPECT_EQ(OffsetEdgeTable_count(&t, 3, 8), 0u);
  ASSERT_TRUE(OffsetEdgeTable_init(&t, 9, &scope));
  EXPECT_EQ(t.size, 32u);
}

TEST(offset_ops_Helpers, CurveLookupCases) {
  Vector2Array c;
  Vector2Array_init(&c);
  ASSERT_TRUE(Vector2Array_resize(&c, 4));
  // Two points share x = 0.5, a vertical step from 1 to 3. At 0.5 the lookup gives 1, while 0.75
  // lies half way between (0.5, 3) and (1, 0) and gives 1.5. Input left of the curve takes the
  // first value, 0.
  const float xs[] = {0, 0.5f, 0.5f, 1}, ys[] = {0, 1, 3, 0};
  for (int i = 0; i < 4; ++i) c.x.data[i] = xs[i], c.y.data[i] = ys[i];
  EXPECT_FLOAT_EQ(MeshOps_curve_lookup(&c, 0.5f), 1.0f);  // first match wins
  EXPECT_FLOAT_EQ(MeshOps_curve_lookup(&c, 0.75f), 1.5f);
  EXPECT_FLOAT_EQ(MeshOps_curve_lookup(&c, -3.0f), 0.0f);
  EXPECT_FLOAT_EQ(MeshOps_curve_lookup(static_cast<const Vector2Array*>(nullptr), 0.3f), 0.3f);
  // With one point the curve is constant at its y, here 0, whereas a missing curve returns the
  // input unchanged.
  c.count = 1;
  EXPECT_FLOAT_EQ(MeshOps_curve_lookup(&c, 0.3f), 0.0f);
  c.count = 9;  // more points than the arrays hold: ignored
  EXPECT_FLOAT_EQ(MeshOps_curve_lookup(&c, 0.3f), 0.3f);
  // The true count goes back before the arrays are released, since 9 was only set to disagree with
  // them.
  c.count = 4;
  Vector2Array_free(&c);
}

TEST(offset_ops_Helpers, RemapCornerChannelFollowsTheMap) {
  VectorArray ch;
  VectorArray_init(&ch);
  ASSERT_TRUE(VectorArray_resize(&ch, 3));
  for (uint64_t i = 0; i < 3; ++i) VectorArray_set(&ch, i, {float(i + 1), 0, 0});
  // New corner i takes the value of old corner map[i], so the channel 1, 2, 3 becomes 3, 1, 0, 2.
  // Index 7 is beyond the three old corners and leaves a zero.
  IntArray map = Ints({2, 0, 7, 1});
  uint32_t on = 1;
  ASSERT_TRUE(Offset_remap_corner_channel(&ch, &on, 3, 4, &map));
  ASSERT_EQ(VectorArray_length(&ch), 4u);
  EXPECT_EQ(ch.x.data[0], 3.0f);
  EXPECT_EQ(ch.x.data[1], 1.0f);
  EXPECT_EQ(ch.x.data[2], 0.0f);  // no source
  EXPECT_EQ(ch.x.data[3], 2.0f);
  // Another length, or the flag off: untouched.
  ASSERT_TRUE(Offset_remap_corner_channel(&ch, &on, 3, 5, &map));
  // The channel now holds 4 values while the call named 3 as the old count. That mismatch counts
  // as success with nothing done, not as a failure.
  EXPECT_EQ(VectorArray_length(&ch), 4u);
  // The old count given next, 4, does match the channel, so the cleared flag alone has to stop the
  // remap.
  on = 0;
  ASSERT_TRUE(Offset_remap_corner_channel(&ch, &on, 4, 5, &map));
  EXPECT_EQ(VectorArray_length(&ch), 4u);
  PodArray_free(AsPod(&map));
  VectorArray_free(&ch);
}

// ------------------------------------------------------------ inset

TEST(offset_ops_Inset, UnitSquareBothModes) {
  // A single face has no neighbour to share points with, so the region mode (0) and the individual
  // mode (1) must agree on everything below.
  for (int32_t individual : {0, 1}) {
    SCOPED_TRACE(individual);
    Mesh m;
    Unit_square(m.get());
    Selections sel;
    Offset_inset_faces(m.get(), &FaceArg(m.get()), 0.1f, individual);
    ASSERT_EQ(Geometry_point_count(m.get()), 8u);
    ASSERT_EQ(Geometry_face_count(m.get()), 5u);
    Expect_near(Point(m.get(), 4), {0.1f, 0.1f, 0});
    Expect_near(Point(m.get(), 5), {0.9f, 0.1f, 0});
    Expect_near(Point(m.get(), 6), {0.9f, 0.9f, 0});
    Expect_near(Point(m.get(), 7), {0.1f, 0.9f, 0});
    const FaceList f = Mesh_faces(m.get());
    EXPECT_EQ(f[0], (std::vector<uint32_t>{4, 5, 6, 7}));
    // A side quad walks the old edge forwards, 0 to 1, and the new edge backwards, 5 to 4. That
    // keeps its winding in line with the front face, which walks 4 to 5.
    EXPECT_EQ(f[1], (std::vector<uint32_t>{0, 1, 5, 4}));
    EXPECT_EQ(sel.Keys(), (std::vector<std::string>{"front_faces", "side_faces"}));
    EXPECT_EQ(sel.Get("front_faces"), (std::vector<int32_t>{0}));
    EXPECT_EQ(sel.Get("side_faces"), (std::vector<int32_t>{1, 2, 3, 4}));
    // The selection list records the face count after the operation, one front and four sides, so
    // its indices refer to the new mesh.
    EXPECT_EQ(sel.list.face_count, 5u);
    EXPECT_EQ(m->has_normals, 1u);
    Expect_near(VectorArray_get(&m->normals, 6), {0, 0, 1});
  }
}

TEST(offset_ops_Inset, CountsByModeAndShape) {
  struct Case {
    const char* name;
    int shape;  // 0: two coplanar quads, 1: closed cube
    int32_t individual;
    uint64_t points, faces, corners;
  };
  // The sums read old plus new. As a region, the two quads have six points and six edges on the
  // boundary, giving 6 points and 6 side quads with 24 corners. Taken one by one, each quad brings
  // 4 points and 4 side quads, so 8, 8 and 32. In the closed cube no edge is used by just one
  // face, which leaves the region mode nothing to build.
  const Case cases[] = {
      {"two quads, region", 0, 0, 6 + 6, 2 + 6, 8 + 24},
      {"two quads, individual", 0, 1, 6 + 8, 2 + 8, 8 + 32},
      {"cube, region: closed, unchanged", 1, 0, 8, 6, 24},
      {"cube, individual", 1, 1, 8 + 24, 6 + 24, 24 + 96},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Mesh m;
    if (c.shape == 0) Mesh_grid(m.get(), 2, 1, false);
    else Mesh_unit_cube(m.get());
    Offset_inset_faces(m.get(), &FaceArg(m.get()), 0.1f, c.individual);
    EXPECT_EQ(Geometry_point_count(m.get()), c.points);
    EXPECT_EQ(Geometry_face_count(m.get()), c.faces);
    EXPECT_EQ(Geometry_corner_count(m.get()), c.corners);
    // The grid is left out because its outer edges have no reverse and could not pass.
    if (c.shape == 1 && c.individual) Expect_closed_and_oriented(m.get());
  }
}

TEST(offset_ops_Inset, RegionSharesInteriorPointsAndKeepsStraightBoundary) {
  Mesh m;
  Mesh_grid(m.get(), 2, 1, false);  // points (0..2, 0..1)
  Offset_inset_faces(m.get(), &FaceArg(m.get()), 0.1f, 0);
  // The points on the shared edge move straight inward (along y only).
  int straight = 0;
  // The six old points keep indices 0 to 5, so the new ones start at 6. At x = 1 the two boundary
  // edges run straight on, so the miter there is (0, 0.1) or (0, -0.1) and x stays 1.
  for (uint64_t i = 6; i < 12; ++i) {
    const Vec3 p = Point(m.get(), i);
    if (std::fabs(p.x - 1.0f) < kEps) ++straight;
    EXPECT_TRUE(std::fabs(p.y - 0.1f) < kEps || std::fabs(p.y - 0.9f) < kEps);
  }
  EXPECT_EQ(straight, 2);
  // Both front faces use the new middle points.
  const FaceList f = Mesh_faces(m.get());
  // A new point used by both front faces counts 2. Exactly two of them, the ends of the shared
  // edge, show that the region was not split along it.
  std::map<uint32_t, int> uses;
  for (int i = 0; i < 2; ++i)
    for (uint32_t p : f[i]) ++uses[p];
  int shared = 0;
  for (const auto& [p, n] : uses) {
    EXPECT_GE(p, 6u);
    if (n == 2) ++shared;
  }
  EXPECT_EQ(shared, 2);
}

TEST(offset_ops_Inset, UntakenFacesMoveAheadAndNothingChangesWithoutWork) {
  Mesh m;
  Mesh_grid(m.get(), 3, 1, false);
  const FaceList before = Mesh_faces(m.get());
  // Nothing to do: tiny amount, an empty or entirely invalid list.
  Offset_inset_faces(m.get(), &FaceArg(m.get()), 1e-13f, 0);
  // The vector type is written out because bare empty braces would also match the Geometry
  // pointer, as a null one.
  Offset_inset_faces(m.get(), &FaceArg(std::vector<int32_t>{}), 0.1f, 0);
  // The grid has faces 0 to 2, so 3 is the first index past the end.
  Offset_inset_faces(m.get(), &FaceArg({-1, 3, 1000}), 0.1f, 1);
  EXPECT_EQ(Mesh_faces(m.get()), before);
  Offset_inset_faces(m.get(), &FaceArg({2, 0}), 0.1f, 1);
  const FaceList after = Mesh_faces(m.get());
  // Face 1 is the one not listed and moves to index 0, ahead of the two front faces. The 8 new
  // faces are four sides for each listed quad.
  EXPECT_EQ(after[0], before[1]);
  EXPECT_EQ(after.size(), 3u + 8u);
}

TEST(offset_ops_Inset, NegativeAmountGrowsOutward) {
  Mesh m;
  Unit_square(m.get());
  // The sign carries through to the corner offsets, so (0, 0) goes to (-0.1, -0.1) and (1, 1) to
  // (1.1, 1.1).
  Offset_inset_faces(m.get(), &FaceArg(m.get()), -0.1f, 0);
  Expect_near(Point(m.get(), 4), {-0.1f, -0.1f, 0});
  Expect_near(Point(m.get(), 6), {1.1f, 1.1f, 0});
}

TEST(offset_ops_Inset, PlanarUvsFollowPositionsAndFlagsFollowCorners) {
  Mesh m;
  Unit_square(m.get());
  // The square has four corners and four points, so this length suits either layout. The result is
  // expected per corner: 4 + 4 * 4 = 20 values.
  ASSERT_TRUE(VectorArray_resize(&m->uvs, 4));
  for (uint64_t i = 0; i < 4; ++i) {
    const Vec3 p = Point(m.get(), i);
    VectorArray_set(&m->uvs, i, {p.x, p.y, 0});
  }
  m->has_uvs = 1;
  ASSERT_TRUE(IntArray_resize_fill(&m->corner_flags, 4, 0));
  // Four different values show which corner each flag in the result came from.
  for (int i = 0; i < 4; ++i) m->corner_flags.data[i] = 10 + i;
  Offset_inset_faces(m.get(), &FaceArg(m.get()), 0.1f, 0);
  ASSERT_EQ(VectorArray_length(&m->uvs), Geometry_corner_count(m.get()));
  // A planar map stays the identity on every face, front and side alike.
  for (uint64_t k = 0; k < Geometry_corner_count(m.get()); ++k) {
    const Vec3 p = Point(m.get(), static_cast<uint32_t>(m->corner_points.data[k]));
    Expect_near(VectorArray_get(&m->uvs, k), {p.x, p.y, 0});
  }
  // Side quad of corner 0: flags (flag c, 0, flag c, 0).
  EXPECT_EQ(Vec(m->corner_flags), (std::vector<int32_t>{10, 11, 12, 13, 10, 0, 10, 0, 11, 0, 11, 0, 12, 0, 12, 0,
                                                         13, 0, 13, 0}));
}

TEST(offset_ops_Inset, NamedAttributesFollowTheSourceMaps) {
  Mesh m;
  Unit_square(m.get());
  AttributeEntry* a = AttributeTable_add(&m->attributes, "id", kAttributeInt64, kGeometryDomainPoint, 4, 1);
  ASSERT_NE(a, nullptr);
  for (int i = 0; i < 4; ++i) static_cast<int64_t*>(a->data)[i] = 100 + i;
  AttributeEntry* fa = AttributeTable_add(&m->attributes, "tag", kAttributeInt64, kGeometryDomainFace, 1, 1);
  ASSERT_NE(fa, nullptr);
  static_cast<int64_t*>(fa->data)[0] = 7;
  Offset_inset_faces(m.get(), &FaceArg(m.get()), 0.1f, 1);
  // The entry is looked up again because the operation rebuilds the attribute with more elements,
  // 8 in place of 4. New point 4 + i takes the id of the corner it was inset from, and the side
  // faces take the tag of the face they surround.
  const AttributeEntry* b = Geometry_find_attribute(m.get(), "id", kGeometryDomainPoint);
  ASSERT_NE(b, nullptr);
  ASSERT_EQ(b->count, 8u);
  const int64_t* d = static_cast<const int64_t*>(b->data);
  EXPECT_EQ(std::vector<int64_t>(d, d + 8), (std::vector<int64_t>{100, 101, 102, 103, 100, 101, 102, 103}));
  const AttributeEntry* t = Geometry_find_attribute(m.get(), "tag", kGeometryDomainFace);
  ASSERT_NE(t, nullptr);
  ASSERT_EQ(t->count, 5u);
  for (int i = 0; i < 5; ++i) EXPECT_EQ(static_cast<const int64_t*>(t->data)[i], 7);
}

TEST(offset_ops_Inset, IndividualGridWorkerCount) {
  // Enough faces for the parallel path; every corner moves diagonally in.
  Mesh m;
  Mesh_grid(m.get(), 80, 80, false);
  // 81 * 81 = 6561 points. The old positions and faces are saved first because the inset
  // overwrites the mesh they are read from.
  const uint64_t P = Geometry_point_count(m.get());
  std::vector<Vec3> old;
  for (uint64_t i = 0; i < P; ++i) old.push_back(Point(m.get(), i));
  const FaceList faces = Mesh_faces(m.get());
  Offset_inset_faces(m.get(), &FaceArg(m.get()), 0.25f, 1);
  ASSERT_EQ(Geometry_point_count(m.get()), P + 4 * 6400);
  // New points follow the old ones face by face and, within a face, corner by corner, so one
  // running index is enough. A different write order would fail at the first point out of place.
  uint64_t w = P;
  for (const auto& f : faces) {
    Vec3 c{0, 0, 0};
    // Dividing by 4 holds because all grid faces are quads. The centre only decides the sign: a
    // corner left of it moves by +0.25 in x, one right of it by -0.25.
    for (uint32_t p : f) c = Vec3{c.x + old[p].x / 4, c.y + old[p].y / 4, 0};
    for (uint32_t p : f) {
      const Vec3 q = Point(m.get(), w++);
      ASSERT_NEAR(q.x, old[p].x + (c.x > old[p].x ? 0.25f : -0.25f), kEps);
      ASSERT_NEAR(q.y, old[p].y + (c.y > old[p].y ? 0.25f : -0.25f), kEps);
    }
  }
}

// Region inset on the pool against the serial reference pass: same bits in
// positions, faces and the published face lists.
struct InsetResult {
  // Bit patterns make the comparison exact: 0 and -0 count as different, and a NaN equals the same
  // NaN, which comparing floats would get the other way round.
  std::vector<uint32_t> position_bits;
  std::vector<int32_t> offsets, corners, front, side;
};

InsetResult Inset_region_with(const Geometry* base, const std::vector<int32_t>& faces, float amount, int32_t serial) {
  Mesh m;
  // Both runs start from their own copy, so base stays as it was for the next call.
  EXPECT_TRUE(Geometry_copy(base, m.get()));
  Selections sel;
  // The setter returns the former value, which is put back straight after the inset so that later
  // tests do not inherit this choice.
  const int32_t was = Offset_set_inset_serial_region(serial);
  Offset_inset_faces(m.get(), &FaceArg(faces), amount, 0);
  Offset_set_inset_serial_region(was);
  InsetResult r;
  for (uint64_t i = 0; i < Geometry_point_count(m.get()); ++i) {
    const Vec3 v = Point(m.get(), i);
    for (float c : {v.x, v.y, v.z}) {
      uint32_t bits;
      std::memcpy(&bits, &c, sizeof(bits));
      r.position_bits.push_back(bits);
    }
  }
  r.offsets = Vec(m->face_offsets);
  r.corners = Vec(m->corner_points);
  r.front = sel.Get("front_faces");
  r.side = sel.Get("side_faces");
  return r;
}

TEST(offset_ops_Inset, RegionMatchesSerialPassWorkerCount) {
  // A bumpy grid with a seeded patchy selection (holes, islands, regions
  // touching only at a corner), a closed sphere with one cap left out, and
  // a soup with an edge used by three faces and a face repeating a point.
  Rng rng(34);
  Mesh grid;
  Mesh_grid(grid.get(), 120, 90, false);
  for (uint64_t i = 0; i < Geometry_point_count(grid.get()); ++i) {
    Vec3 v = Point(grid.get(), i);
    v.z = rng.uniform(-0.3f, 0.3f);
    VectorArray_set(&grid->positions, i, v);
  }
  // Roughly six faces in ten are picked. The generator also supplied the heights above, so
  // changing the order of the draws changes this selection.
  std::vector<int32_t> patchy;
  for (int32_t f = 0; f < 120 * 90; ++f)
    if (rng.below(10) < 6) patchy.push_back(f);
  Mesh sphere;
  // Leaving out the first 64 faces, one for each step around, opens a boundary; the full sphere
  // has none.
  Mesh_uv_sphere(sphere.get(), 40, 64, 1.0f);
  const int32_t sphere_faces = static_cast<int32_t>(Geometry_face_count(sphere.get()));
  Mesh soup;
  // Edge 0-1 belongs to faces 0, 1 and 2, and face 3 names point 2 twice in a row. Faces 2 and 4
  // both walk 1 to 5, so the winding is inconsistent too.
  Mesh_set(soup.get(), {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}, {0.5f, -1, 0.5f}, {2, 0.5f, 0}, {1, 2, 1}},
           {{0, 1, 2, 3}, {1, 0, 4}, {0, 1, 5}, {3, 2, 2, 6}, {2, 1, 5}});
  struct Case {
    const char* name;
    const Geometry* g;
    std::vector<int32_t> faces;
    float amount;
  };
  const Case cases[] = {
      {"grid patchy", grid.get(), patchy, 0.15f},
      {"grid all, outward", grid.get(), {}, -0.2f},
      {"sphere without a cap", sphere.get(), Range(64, sphere_faces), 0.05f},
      {"sphere closed", sphere.get(), {}, 0.05f},
      {"soup", soup.get(), Range(0, 5), 0.1f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // An empty list in the table stands for the whole mesh and has to be expanded here, because
    // the inset itself treats an empty list as no work.
    const std::vector<int32_t> faces =
        c.faces.empty() ? Range(0, static_cast<int32_t>(Geometry_face_count(c.g))) : c.faces;
    const InsetResult serial = Inset_region_with(c.g, faces, c.amount, 1);
    const InsetResult pool = Inset_region_with(c.g, faces, c.amount, 0);
    EXPECT_EQ(pool.position_bits, serial.position_bits);
    EXPECT_EQ(pool.offsets, serial.offsets);
    EXPECT_EQ(pool.corners, serial.corners);
    EXPECT_EQ(pool.front, serial.front);
    EXPECT_EQ(pool.side, serial.side);
  }
}

// ------------------------------------------------------------ poke

TEST(offset_ops_Poke, SegmentCountsAreClamped) {
  struct Case {
    int32_t segments;
    uint64_t u;
  };
  // The usable range is 1 to 256. Zero is raised to 1, while -1 ends at the upper limit, not the
  // lower one.
  for (const Case& c : {Case{0, 1}, Case{1, 1}, Case{2, 2}, Case{1000, 256}, Case{-1, 256}}) {
    SCOPED_TRACE(c.segments);
    Mesh m;
    Unit_square(m.get());
    Offset_poke_faces_profile(m.get(), &FaceArg(m.get()), 0.5f, c.segments, nullptr);
    // u segments give u - 1 rings of four points and one apex, which comes last. For u = 2 that is
    // 4 + 4 + 1 = 9 points, 8 faces, and 4 * (4 + 3) = 28 corners from four quads and four
    // triangles.
    EXPECT_EQ(Geometry_point_count(m.get()), 4 + 4 * (c.u - 1) + 1);
    EXPECT_EQ(Geometry_face_count(m.get()), 4 * c.u);
    EXPECT_EQ(Geometry_corner_count(m.get()), 4 * (4 * (c.u - 1) + 3));
    Expect_near(Point(m.get(), Geometry_point_count(m.get()) - 1), {0.5f, 0.5f, 0.5f});
  }
}

TEST(offset_ops_Poke, TwoSegmentsGiveOneRingHalfWayUp) {
  Mesh m;
  Unit_square(m.get());
  Selections sel;
  Offset_poke_faces_profile(m.get(), &FaceArg(m.get()), 1.0f, 2, nullptr);
  // The ring lies half way from each corner to the centre: (0, 0) and (0.5, 0.5) give (0.25,
  // 0.25), at half of the depth 1.
  Expect_near(Point(m.get(), 4), {0.25f, 0.25f, 0.5f});
  Expect_near(Point(m.get(), 6), {0.75f, 0.75f, 0.5f});
  Expect_near(Point(m.get(), 8), {0.5f, 0.5f, 1.0f});
  const FaceList f = Mesh_faces(m.get());
  ASSERT_EQ(f.size(), 8u);
  // Faces run from the outside in: quads 0 to 3 between the corners and the ring, then triangles 4
  // to 7 up to the apex, point 8.
  EXPECT_EQ(f[0], (std::vector<uint32_t>{0, 1, 5, 4}));
  EXPECT_EQ(f[4], (std::vector<uint32_t>{4, 5, 8}));
  EXPECT_EQ(sel.Get("poked_faces"), Range(0, 8));
}

TEST(offset_ops_Poke, ProfilesShapeTheRings) {
  auto run = [](const std::vector<std::pair<float, float>>* prof, int32_t u) {
    Mesh m;
    Unit_square(m.get());
    // Initialised even without a profile, so the free below is valid on both paths.
    Vector2Array p;
    Vector2Array_init(&p);
    if (prof) {
      EXPECT_TRUE(Vector2Array_resize(&p, prof->size()));
      for (size_t i = 0; i < prof->size(); ++i) p.x.data[i] = (*prof)[i].first, p.y.data[i] = (*prof)[i].second;
    }
    Offset_poke_faces_profile(m.get(), &FaceArg(m.get()), 2.0f, u, prof ? &p : nullptr);
    Vector2Array_free(&p);
    std::vector<Vec3> out;
    for (uint64_t i = 0; i < Geometry_point_count(m.get()); ++i) out.push_back(Point(m.get(), i));
    return out;
  };
  const std::vector<std::pair<float, float>> identity = {{0, 0}, {1, 1}};
  // A single point makes the profile 0.25 everywhere, so with depth 2 the rings and the apex sit
  // at z = 0.5.
  const std::vector<std::pair<float, float>> flat = {{0.3f, 0.25f}};
  const std::vector<std::pair<float, float>> bad = {{0, 0}, {1, std::numeric_limits<float>::infinity()}};
  const auto none = run(nullptr, 4);
  const auto same = run(&identity, 4);
  ASSERT_EQ(none.size(), same.size());
  for (size_t i = 0; i < none.size(); ++i) Expect_near(same[i], none[i]);
  // One point: every ring and the apex at depth * h; the corners stay.
  const auto level = run(&flat, 4);
  for (size_t i = 0; i < level.size(); ++i) EXPECT_NEAR(level[i].z, i < 4 ? 0.0f : 0.5f, kEps);
  // A non-finite sample falls back to the linear one at the apex.
  const auto fallback = run(&bad, 1);
  // With one segment there is no ring, and the apex samples the profile at 1, where it is
  // infinite. The linear height 1 takes its place, and times the depth 2 that gives 2.
  EXPECT_NEAR(fallback.back().z, 2.0f, kEps);
}

TEST(offset_ops_Poke, UntakenFacesFirstAndNormalsRecomputed) {
  Mesh m;
  Mesh_grid(m.get(), 2, 1, false);
  const FaceList before = Mesh_faces(m.get());
  // The normals go in with one value per corner, 8 in all, and come out with one per point, 7. The
  // new mesh has 16 corners, so the length check can tell the two layouts apart.
  ASSERT_TRUE(VectorArray_resize(&m->normals, Geometry_corner_count(m.get())));
  m->has_normals = 1;
  // The vector type is needed here: in bare braces the literal 0 would convert to a null Geometry
  // pointer.
  Offset_poke_faces_profile(m.get(), &FaceArg(std::vector<int32_t>{0}), 0.0f, 1, nullptr);
  const FaceList after = Mesh_faces(m.get());
  ASSERT_EQ(after.size(), 5u);
  EXPECT_EQ(after[0], before[1]);
  Expect_near(Point(m.get(), 6), {0.5f, 0.5f, 0});  // zero depth still pokes
  EXPECT_EQ(VectorArray_length(&m->normals), Geometry_point_count(m.get()));
  Expect_near(VectorArray_get(&m->normals, 6), {0, 0, 1});
}

TEST(offset_ops_Poke, PerPointColoursBlendTowardsTheMean) {
  Mesh m;
  Unit_square(m.get());
  // Four colours would fit points or corners. The expected length 9 is the new point count, not
  // the 28 corners, so they are taken as per point.
  ASSERT_TRUE(VectorArray_resize(&m->colors, 4));
  for (uint64_t i = 0; i < 4; ++i) VectorArray_set(&m->colors, i, {float(i), 0, 0});
  m->has_colors = 1;
  Offset_poke_faces_profile(m.get(), &FaceArg(m.get()), 1.0f, 2, nullptr);
  ASSERT_EQ(VectorArray_length(&m->colors), 9u);
  EXPECT_NEAR(m->colors.x.data[4], 0.75f, kEps);  // half way from 0 to the mean 1.5
  // Ring point 7 belongs to corner 3: half way from 3 to the mean 1.5 is 2.25. The apex takes the
  // mean itself.
  EXPECT_NEAR(m->colors.x.data[7], 2.25f, kEps);
  EXPECT_NEAR(m->colors.x.data[8], 1.5f, kEps);
}

// ------------------------------------------------------------ shell

TEST(offset_ops_Shell, QuadThicknessByOffset) {
  struct Case {
    float thickness, offset, outer_z, inner_z;
  };
  // The outer layer lies at thickness * (1 + offset) / 2 and the inner one a full thickness below
  // it. For 0.2 and offset 0 that is 0.1 and -0.1. Offset 5 gives the same as 1, so offset is
  // limited to that range, and a negative thickness swaps the two layers.
  const Case cases[] = {{0.2f, 0, 0.1f, -0.1f}, {0.2f, 1, 0.2f, 0},   {0.2f, -1, 0, -0.2f},
                        {0.2f, 5, 0.2f, 0},     {-0.2f, 0, -0.1f, 0.1f}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.offset);
    Mesh m;
    Unit_square(m.get());
    Selections sel;
    Offset_shell(m.get(), c.thickness, c.offset, 0);
    ASSERT_EQ(Geometry_point_count(m.get()), 8u);
    ASSERT_EQ(Geometry_face_count(m.get()), 6u);
    for (uint64_t i = 0; i < 4; ++i) EXPECT_NEAR(Point(m.get(), i).z, c.outer_z, kEps);
    for (uint64_t i = 4; i < 8; ++i) EXPECT_NEAR(Point(m.get(), i).z, c.inner_z, kEps);
    Expect_closed_and_oriented(m.get());
    EXPECT_EQ(sel.Get("outer_faces"), (std::vector<int32_t>{0}));
    EXPECT_EQ(sel.Get("inner_faces"), (std::vector<int32_t>{1}));
    EXPECT_EQ(sel.Get("rim_faces"), Range(2, 6));
    // Entry 5 falls in the inner layer, whose face is wound backwards and so looks down, even when
    // a negative thickness places it on top.
    Expect_near(VectorArray_get(&m->normals, 5), {0, 0, -1});
  }
}

TEST(offset_ops_Shell, ClosedMeshHasNoRimWithOrWithoutCachedTopology) {
  for (bool cached : {false, true}) {
    SCOPED_TRACE(cached);
    Mesh m;
    Mesh_unit_cube(m.get());
    // The second round asks for the edge topology before the shell runs, and both rounds must find
    // that no edge lies on a boundary: 2 * 8 points, 2 * 6 faces and no rim.
    if (cached) ASSERT_NE(Geometry_edge_topology(m.get()), nullptr);
    Offset_shell(m.get(), 0.1f, 0, 0);
    EXPECT_EQ(Geometry_point_count(m.get()), 16u);
    EXPECT_EQ(Geometry_face_count(m.get()), 12u);
    const FaceList f = Mesh_faces(m.get());
    EXPECT_EQ(f[6], (std::vector<uint32_t>{9, 10, 11, 8}));  // face 0 (0, 3, 2, 1) reversed, raised
  }
}

TEST(offset_ops_Shell, EvenThicknessAtABoxCorner) {
  Mesh m;
  Mesh_unit_cube(m.get());
  Offset_shell(m.get(), 0.1f, 1, 1);
  // Corner (1, 1, 1) moves along its diagonal by sqrt(3) * 0.1, so each
  // wall lies 0.1 out.
  Expect_near(Point(m.get(), 6), {1.1f, 1.1f, 1.1f});
  // Point 14 is the inner copy of point 6, 8 places on. With offset 1 the whole thickness goes
  // outwards, so the inner layer keeps the original position.
  Expect_near(Point(m.get(), 14), {1, 1, 1});
  Offset_shell(m.get(), 0.1f, 1, 0);
}

TEST(offset_ops_Shell, StoredNormalsScaleTheOffsetAndThinShellsDoNothing) {
  Mesh m;
  Unit_square(m.get());
  ASSERT_TRUE(VectorArray_resize(&m->normals, 4));
  for (uint64_t i = 0; i < 4; ++i) VectorArray_set(&m->normals, i, {0, 0, 2});
  m->has_normals = 1;
  Offset_shell(m.get(), 1e-13f, 0, 0);
  EXPECT_EQ(Geometry_point_count(m.get()), 4u);
  // The stored normals have length 2 and are used without being scaled to 1: 0.2 * 2 = 0.4.
  Offset_shell(m.get(), 0.2f, 1, 0);
  EXPECT_NEAR(Point(m.get(), 0).z, 0.4f, kEps);
}

TEST(offset_ops_Shell, RimUvsAreRectangles) {
  Mesh m;
  Unit_square(m.get());
  ASSERT_TRUE(VectorArray_resize(&m->uvs, 4));
  for (uint64_t i = 0; i < 4; ++i) VectorArray_set(&m->uvs, i, {Point(m.get(), i).x, Point(m.get(), i).y, 0});
  m->has_uvs = 1;
  Offset_shell(m.get(), 0.2f, 0, 0);
  ASSERT_EQ(VectorArray_length(&m->uvs), Geometry_corner_count(m.get()));
  // Rim quad corners (a, a + P, b + P, b): the first edge runs down the wall
  // (length 0.2, per-point UVs equal there), laid along u.
  const uint64_t c0 = static_cast<uint32_t>(m->face_offsets.data[2]);
  const Vec3 uv0 = VectorArray_get(&m->uvs, c0), uv1 = VectorArray_get(&m->uvs, c0 + 1);
  const Vec3 uv2 = VectorArray_get(&m->uvs, c0 + 2), uv3 = VectorArray_get(&m->uvs, c0 + 3);
  EXPECT_NEAR(uv1.x - uv0.x, 0.2f, kEps);
  EXPECT_NEAR(uv1.y - uv0.y, 0.0f, kEps);
  // From the second corner to the third the quad follows the side of the square, whose length 1 is
  // laid along v.
  EXPECT_NEAR(uv2.y - uv1.y, 1.0f, kEps);
  EXPECT_NEAR(uv3.y - uv0.y, 1.0f, kEps);
}

}  // namespace
}  // namespace brim::test
