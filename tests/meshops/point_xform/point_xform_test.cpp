// Point transforms: the affine map about the origin, normals and their
// fallback, points moved once per call, the list test and the caches.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "geometry/shells/geometry_shells.h"
#include "meshops/point_xform/point_xform.h"
#include "meshops/selections/selection_fixtures.h"
#include "runtime/parallel/parallel.h"

namespace brim::test {
namespace {

// The tests build a small mesh, run a point, edge or face transform on it, and read positions and
// normals back through Point and Normal. A null translation, rotation or scale leaves that part
// out, and a null list means the whole mesh. Tables drive the cases where one rule has many
// inputs: repeats, normals and list checks. The collector keeps its state between calls on a
// thread, so a begin call has to precede each run of adds.
const float kZero[3] = {0, 0, 0};
const float kOne[3] = {1, 1, 1};

Vec3 Point(const Geometry* g, uint32_t i) { return VectorArray_get(&g->positions, i); }
Vec3 Normal(const Geometry* g, uint32_t i) { return VectorArray_get(&g->normals, i); }

void Expect_near(Vec3 a, Vec3 b, float tol = 1e-6f) {
  EXPECT_NEAR(a.x, b.x, tol);
  EXPECT_NEAR(a.y, b.y, tol);
  EXPECT_NEAR(a.z, b.z, tol);
}

// Returns void because the fatal ASSERT macros need that. One normal for each point is what makes
// them per-point normals; a later test uses a different count to get the per-corner kind.
void Give_point_normals(Geometry* g, Vec3 n) {
  ASSERT_TRUE(VectorArray_fill(&g->normals, Geometry_point_count(g), n));
  g->has_normals = 1;
}

// The quad (2..3)^2 on z = 1: scaling by 2 moves it away from the origin,
// not about its own centre.
TEST(SelectionXform, ScaleActsAboutTheOrigin) {
  Mesh m;
  Mesh_set(m.get(), {{2, 2, 1}, {3, 2, 1}, {3, 3, 1}, {2, 3, 1}, {9, 9, 9}}, {{0, 1, 2, 3}});
  const float two[3] = {2, 2, 2};
  const List face({0});
  MeshOps_xform_faces(m.get(), nullptr, nullptr, two, face.get());
  // Point 0 goes from (2, 2, 1) to (4, 4, 2). Scaling about the face's centre (2.5, 2.5, 1) would
  // have put it at (1.5, 1.5, 1).
  Expect_near(Point(m.get(), 0), {4, 4, 2});
  Expect_near(Point(m.get(), 2), {6, 6, 2});
  Expect_near(Point(m.get(), 4), {9, 9, 9});  // not on the face
}

// Scale first, then the rotation, then the translation; the whole-mesh
// form takes radians.
TEST(SelectionXform, OrderIsScaleRotateTranslate) {
  Mesh m;
  Mesh_set(m.get(), {{1, 0, 0}, {0, 1, 0}}, {});
  const float s[3] = {2, 1, 1}, r[3] = {0, 0, static_cast<float>(M_PI / 2)}, t[3] = {0, 0, 5};
  MeshOps_xform(m.get(), t, r, s, nullptr);
  // (1, 0, 0) scales to (2, 0, 0), turns to (0, 2, 0) and lifts to (0, 2, 5). Rotating first would
  // give (0, 1, 5), since the x scale would no longer reach the point.
  Expect_near(Point(m.get(), 0), {0, 2, 5});
  Expect_near(Point(m.get(), 1), {-1, 0, 5});
}

struct RepeatCase {
  const char* name;
  int domain;  // 0 points, 1 edges, 2 faces
  // Signed so that it can hold bad entries such as -1, and the placeholders -2 and -3 for edges
  // whose numbers are known only once the grid exists.
  std::vector<int64_t> list;
};

// Each case names point 4 (the grid's centre) several times or through
// several elements; it must move by exactly one translation.
const RepeatCase kRepeats[] = {
    {"PointListedTwice", 0, {4, 4}},
    {"PointsUnsortedWithRepeats", 0, {8, 4, 0, 4, 99, -1}},
    {"LongUnsortedListWithRepeats",
     0,
     {4, 3, 2, 1, 0, 8, 7, 6, 5, 4, 3, 2, 1, 0, 8, 7, 6, 5, 4, 3, 2, 1, 0, 8, 7, 6, 5, 4, 3, 2, 1, 0, 8, 7,
      6, 5, 4, 3, 2, 1, 0, 8, 7, 6, 5, 4, 3, 2, 1, 0, 8, 7, 6, 5, 4, 3, 2, 1, 0, 8, 7, 6, 5, 4, 3, 2, 1}},
    {"TwoEdgesSharingAPoint", 1, {-2, -3}},  // resolved to the edges 3-4 and 4-5
    {"EdgeListedTwice", 1, {-2, -2, 999}},
    {"FourFacesAroundThePoint", 2, {0, 1, 2, 3}},
    {"FacesWithRepeatsAndOutOfRange", 2, {3, 0, 3, 7}},
};

class SelectionXformOnce : public ::testing::TestWithParam<RepeatCase> {};

TEST_P(SelectionXformOnce, EveryPointMovesOnce) {
  Mesh m;
  Mesh_grid(m.get(), 2, 2, false);
  const auto num = Edge_numbers(Geometry_edge_topology(m.get()));
  std::vector<int64_t> list = GetParam().list;
  // Placeholders must be replaced before the List is built from this vector; -1 and 999 pass
  // through unchanged as entries to be ignored.
  for (int64_t& v : list) {
    if (v == -2) v = num.at(Edge_of(3, 4));
    if (v == -3) v = num.at(Edge_of(4, 5));
  }
  const List l(list);
  const float t[3] = {0.5f, 0, 0};
  const Vec3 before = Point(m.get(), 4);
  if (GetParam().domain == 0) MeshOps_xform(m.get(), t, nullptr, nullptr, l.get());
  if (GetParam().domain == 1) MeshOps_xform_edges(m.get(), t, nullptr, nullptr, l.get());
  if (GetParam().domain == 2) MeshOps_xform_faces(m.get(), t, nullptr, nullptr, l.get());
  // Exact comparison works because the expected value is the same single float addition; a second
  // move would end at before.x + 1.
  EXPECT_EQ(Point(m.get(), 4).x, before.x + 0.5f);
  EXPECT_EQ(Point(m.get(), 4).y, before.y);
}

INSTANTIATE_TEST_SUITE_P(selection, SelectionXformOnce, ::testing::ValuesIn(kRepeats),
                         [](const auto& info) { return std::string(info.param.name); });

struct NormalCase {
  const char* name;
  float scale[3];
  Vec3 normal, expected;
};

// An axis scaled by zero adds nothing to the normal, and a normal left with no length becomes (0,
// 1, 0). The zero x scale case tells that fallback from an unchanged normal. In the last case
// (0.6, 0.8, 0) becomes (0.3, 0.8, 0), whose length is sqrt(0.73) = 0.8544004.
const NormalCase kNormals[] = {
    {"FlattenKeepsASideNormal", {1, 0, 1}, {1, 0, 0}, {1, 0, 0}},
    {"FlattenTurnsAnUpNormalIntoTheFallback", {1, 0, 1}, {0, 1, 0}, {0, 1, 0}},
    {"ZeroXScaleTurnsAnXNormalIntoTheFallback", {0, 1, 1}, {1, 0, 0}, {0, 1, 0}},
    {"InverseScaleThenUnitLength", {2, 1, 1}, {0.6f, 0.8f, 0}, {0.3f / 0.8544004f, 0.8f / 0.8544004f, 0}},
};

class SelectionXformNormals : public ::testing::TestWithParam<NormalCase> {};

TEST_P(SelectionXformNormals, FollowTheInverseScale) {
  Mesh m;
  Mesh_set(m.get(), {{1, 2, 3}, {4, 5, 6}, {7, 8, 9}}, {});
  Give_point_normals(m.get(), GetParam().normal);
  const List points({0, 2});
  MeshOps_xform(m.get(), nullptr, nullptr, GetParam().scale, points.get());
  Expect_near(Normal(m.get(), 0), GetParam().expected);
  Expect_near(Normal(m.get(), 1), GetParam().normal);  // not listed
  // Only the flattening cases get here: the zero normal scale must not stop the position itself
  // from collapsing, here from y = 2 to exactly 0.
  if (GetParam().scale[1] == 0.0f) {
    EXPECT_EQ(Point(m.get(), 0).y, 0.0f);
  }
}

INSTANTIATE_TEST_SUITE_P(selection, SelectionXformNormals, ::testing::ValuesIn(kNormals),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(SelectionXform, TranslationAloneAndCornerNormalsLeaveNormalsAlone) {
  Mesh m;
  Mesh_grid(m.get(), 1, 1, false);  // 4 points, 4 corners
  Give_point_normals(m.get(), {0, 0.6f, 0.8f});
  const float t[3] = {1, 2, 3};
  MeshOps_xform(m.get(), t, nullptr, nullptr, nullptr);
  EXPECT_EQ(Normal(m.get(), 2).y, 0.6f);
  // Per-corner normals (here 5 for 4 points) are never touched.
  ASSERT_TRUE(VectorArray_fill(&m->normals, 5, Vec3{1, 0, 0}));
  const float r[3] = {0, 0, 1.0f};
  MeshOps_xform(m.get(), nullptr, r, nullptr, nullptr);
  // A turn of 1 radian about z would have brought x down to cos(1), about 0.54.
  EXPECT_EQ(Normal(m.get(), 0).x, 1.0f);
}

TEST(SelectionXform, IdentityKeepsTheCachesAndAMoveDropsThem) {
  Mesh m;
  Mesh_unit_cube(m.get());
  // Counting the shells fills the cache; without this the later check that it survives would prove
  // nothing.
  ASSERT_EQ(Geometry_shell_count(m.get()), 1u);
  ASSERT_EQ(m->shells_valid, 1u);
  // Explicit zeros and ones, not null pointers, so the values themselves must be recognised as no
  // change.
  MeshOps_xform(m.get(), kZero, kZero, kOne, nullptr);
  const List all({0, 1, 2});
  MeshOps_xform_edges(m.get(), kZero, kZero, kOne, all.get());
  EXPECT_EQ(m->shells_valid, 1u);
  const float nan_scale[3] = {1, NAN, 1};  // NaN counts as a scale
  EXPECT_EQ(MeshOps_xform_flags(nullptr, nullptr, nan_scale), kXformScale);
  const float t[3] = {0, 0, 1};
  MeshOps_xform(m.get(), t, nullptr, nullptr, nullptr);
  EXPECT_EQ(m->shells_valid, 0u);
  EXPECT_EQ(m->topology_valid, 1u);  // faces did not change
  EXPECT_EQ(Point(m.get(), 0).z, 1.0f);
}

struct ValidCase {
  const char* name;
  std::vector<uint32_t> list;
  uint64_t points;
  int valid;
};

// Counts down from n - 1 to 0, so there are no repeats and every entry is below n: Unsorted(3) is
// 2, 1, 0.
std::vector<uint32_t> Unsorted(uint32_t n) {
  std::vector<uint32_t> v;
  for (uint32_t i = 0; i < n; ++i) v.push_back(n - 1 - i);
  return v;
}

// A strictly ascending list passes at any length tried here, while an unsorted one is searched for
// repeats only up to 64 entries. At 65 the answer is 0 although nothing repeats, so 0 means the
// list has to be collected first, not that it is bad.
const ValidCase kValid[] = {
    {"Ascending", {0, 2, 5}, 6, 1},
    {"ShortUnsortedWithoutRepeats", {5, 0, 2}, 6, 1},
    {"ShortWithRepeat", {5, 0, 5}, 6, 0},
    {"AscendingWithEqualNeighbours", {0, 2, 2}, 6, 0},
    {"OutOfRange", {0, 2, 6}, 6, 0},
    {"Empty", {}, 6, 0},
    {"SixtyFourUnsorted", Unsorted(64), 100, 1},
    {"SixtyFiveUnsortedWithoutRepeats", Unsorted(65), 100, 0},
    {"LongAscending", [] {
       std::vector<uint32_t> v(1000);
       // The largest entry is 1998, still below the 2000 points.
       for (uint32_t i = 0; i < 1000; ++i) v[i] = 2 * i;
       return v;
     }(), 2000, 1},
};

class SelectionIndicesValid : public ::testing::TestWithParam<ValidCase> {};

TEST_P(SelectionIndicesValid, UsableWithoutCollecting) {
  const auto& c = GetParam();
  // An empty vector's data() may or may not be null, so null is passed explicitly.
  EXPECT_EQ(MeshOps_indices_valid(c.list.empty() ? nullptr : c.list.data(), c.list.size(), c.points), c.valid);
}

INSTANTIATE_TEST_SUITE_P(selection, SelectionIndicesValid, ::testing::ValuesIn(kValid),
                         [](const auto& info) { return std::string(info.param.name); });

// The collector, in both modes, across calls on one thread.
TEST(SelectionCollector, KeepsFirstSeenOrderOnceEachInBothModes) {
  for (uint64_t expected : {uint64_t{2}, uint64_t{1000}}) {  // sparse, dense
    // Later rounds repeat the same values, so they fail if begin leaves marks from the round
    // before.
    for (int round = 0; round < 3; ++round) {
      ASSERT_TRUE(MeshOps_unique_begin(1000, expected));
      uint64_t n = 0;
      // 1000 is one past the last index: the add still reports success but does not raise n. The
      // repeated 7 and 3 do not either, which leaves 7, 3 and 999.
      for (uint32_t v : {7u, 3u, 7u, 1000u, 3u, 999u}) ASSERT_TRUE(MeshOps_unique_add(v, 1000, &n));
      ASSERT_EQ(n, 3u);
      EXPECT_EQ(Ids(MeshOps_unique_list(), MeshOps_unique_list() + n), (Ids{7, 3, 999}));
    }
  }
}

// Above 100,000 points the loop runs on the pool; the serial switch gives
// the reference.
TEST(SelectionXform, PoolAndSerialRunsAgreeWorkerCount) {
  Mesh a, b;
  // 401 x 301 = 120,701 points, enough for the whole-mesh call to pass the pool threshold.
  Mesh_grid(a.get(), 400, 300, false);
  Mesh_grid(b.get(), 400, 300, false);
  Give_point_normals(a.get(), {0.6f, 0.8f, 0});
  Give_point_normals(b.get(), {0.6f, 0.8f, 0});
  const float t[3] = {1, 2, 3}, r[3] = {0.3f, -1.1f, 2.0f}, s[3] = {1.5f, -0.5f, 2};
  std::vector<int64_t> odd;
  // Ascending odd indices up to 120,699, so odd points are transformed twice and even points once.
  for (int64_t i = 1; i < 120701; i += 2) odd.push_back(i);
  const List l(odd);
  MeshOps_xform(a.get(), t, r, s, nullptr);
  MeshOps_xform(a.get(), t, r, s, l.get());
  const int32_t was = Parallel_set_serial(1);
  MeshOps_xform(b.get(), t, r, s, nullptr);
  MeshOps_xform(b.get(), t, r, s, l.get());
  // Restores the earlier setting, which would otherwise carry over into tests run later in the
  // same process.
  Parallel_set_serial(was);
  // The odd stride makes the samples alternate between points moved once and points moved twice.
  // They name a differing point; the hashes below cover the full arrays.
  for (uint32_t i = 0; i < Geometry_point_count(a.get()); i += 997) {
    EXPECT_EQ(Point(a.get(), i).x, Point(b.get(), i).x);
    EXPECT_EQ(Point(a.get(), i).z, Point(b.get(), i).z);
    EXPECT_EQ(Normal(a.get(), i).y, Normal(b.get(), i).y);
  }
  EXPECT_EQ(VectorArray_hash(&a->positions), VectorArray_hash(&b->positions));
  EXPECT_EQ(VectorArray_hash(&a->normals), VectorArray_hash(&b->normals));
}

}  // namespace
}  // namespace brim::test
