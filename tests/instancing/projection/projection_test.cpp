// Projection onto a mesh, resting on it and contact snapping: the plane
// and cube cases worked by hand, the tilted plane against a brute-force
// box, index lists, failures that change nothing, and equal bits at one
// worker and many.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "geometry/record/geometry.h"
#include "instancing/bounds/instancing_bounds.h"
#include "instancing/instancing_fixtures.h"
#include "instancing/projection/projection.h"
#include "runtime/parallel/parallel.h"
#include "support/mesh_fixtures.h"

namespace brim {
namespace {

using test::Mesh;
using test::TestSet;

// The square [-10, 10]^2 of the plane y = 0, wound so its face normal is +Y.
void PlaneY0(Geometry* g) {
  // Two triangles share the diagonal from vertex 0 to vertex 2. Reversing their order would turn
  // the normal to -Y and, with it, the side to which offsets go.
  test::Mesh_set(g, {{-10, 0, -10}, {10, 0, -10}, {10, 0, 10}, {-10, 0, 10}}, {{0, 3, 2}, {0, 2, 1}});
}

// The plane through the origin with unit normal (0, 1, 1) / sqrt(2).
void Plane45(Geometry* g) {
  // The corners satisfy y + z = 0, so the signed distance of a point from this plane is (y + z) /
  // sqrt(2).
  test::Mesh_set(g, {{-10, 10, -10}, {10, 10, -10}, {10, -10, 10}, {-10, -10, 10}}, {{0, 3, 2}, {0, 2, 1}});
}

// Writes positions alone. Scales and the other attributes stay as the resize leaves them, and the
// expected heights and widths below count on a scale of 1.
void Place(Instancing* inst, std::vector<Vec3> positions) {
  Instancing_resize(inst, positions.size());
  for (uint64_t i = 0; i < positions.size(); ++i) VectorArray_set(&inst->points.positions, i, positions[i]);
}

IntArray List(std::vector<int32_t> v) {
  IntArray a{nullptr, 0, 0};
  for (int32_t x : v) IntArray_push(&a, x);
  return a;
}

// Owns the array for one scope. The destructor also frees it when a failed ASSERT leaves the test
// early, so the list must outlive the call that gets its address.
struct ListScope {
  IntArray a;
  explicit ListScope(std::vector<int32_t> v) : a(List(std::move(v))) {}
  ~ListScope() { PodArray_free(AsPod(&a)); }
};

void ExpectVec(Vec3 want, Vec3 got, float tol) {
  EXPECT_NEAR(want.x, got.x, tol);
  EXPECT_NEAR(want.y, got.y, tol);
  EXPECT_NEAR(want.z, got.z, tol);
}

// The offset runs against the face normal, +Y, so 0.1 lands at y = -0.1. The second instance
// starts below the plane at y = -4 and ends at the same height: the normal decides the side, not
// the starting point.
TEST(Projection, PositiveOffsetGoesBehindTheSurface) {
  Mesh m;
  PlaneY0(m.get());
  TestSet s;
  Place(s.get(), {{0, 2, 0}, {3, -4, 1}});
  test::Disable(s.get(), {1});
  ASSERT_EQ(Instancing_project_onto_geometry(s.get(), m.get(), 0.1f, 1, Vec3{0, 0, 1}), 1);
  ExpectVec({0, -0.1f, 0}, VectorArray_get(&s->points.positions, 0), 1e-6f);
  ExpectVec({0, 1, 0}, VectorArray_get(&s->points.normals, 0), 1e-6f);
  ExpectVec({0, 0, 0}, VectorArray_get(&s->points.rotations, 0), 1e-4f);
  // Disabled instances are projected as well.
  ExpectVec({3, -0.1f, 1}, VectorArray_get(&s->points.positions, 1), 1e-6f);
}

// Finding nothing to project onto is a success, and the position stays exactly as it was. The
// revision moves all the same, so a changed revision does not prove a changed position.
TEST(Projection, AMeshWithoutTrianglesChangesNothingButAdvancesRevisions) {
  Mesh m;
  TestSet s;
  Place(s.get(), {{1, 2, 3}});
  const uint64_t before = s->points.positions_revision;
  ASSERT_EQ(Instancing_project_onto_geometry(s.get(), m.get(), 0.0f, 1, Vec3{0, 1, 0}), 1);
  ExpectVec({1, 2, 3}, VectorArray_get(&s->points.positions, 0), 0.0f);
  EXPECT_NE(s->points.positions_revision, before);
}

TEST(Projection, InvalidSetFails) {
  Mesh m;
  PlaneY0(m.get());
  TestSet s;
  Place(s.get(), {{0, 1, 0}});
  // source_index runs parallel to the points, so a count of 0 beside one position makes the set
  // invalid, and the three operations must refuse it.
  s->source_index.count = 0;  // broken record
  EXPECT_EQ(Instancing_project_onto_geometry(s.get(), m.get(), 0.0f, 0, Vec3{0, 1, 0}), 0);
  EXPECT_EQ(Instancing_rest_on_geometry(s.get(), m.get(), Vec3{0, 1, 0}, 0.0f, 0, nullptr), 0);
  EXPECT_EQ(Instancing_contact_snap(s.get(), Vec3{1, 0, 0}, 0.0f, nullptr), 0);
  // Restored so that the set is consistent again when TestSet is destroyed.
  s->source_index.count = 1;
}

// want_y is the expected height of the centre: half the size of the scaled unit cube plus the
// offset. For a scale of 2 that is 0.5 * 2 = 1, and a scale of -3 counts by its magnitude, 1.5.
struct RestCase {
  const char* name;
  Vec3 scale;
  Vec3 up;
  float offset;
  float want_y;
};

TEST(Rest, UnitCubeStandsOnThePlane) {
  const RestCase cases[] = {
      {"unit", {1, 1, 1}, {0, 1, 0}, 0.0f, 0.5f},
      {"tall", {1, 2, 1}, {0, 1, 0}, 0.0f, 1.0f},
      {"offset", {1, 1, 1}, {0, 1, 0}, 0.25f, 0.75f},
      {"zero up means +Y", {1, 1, 1}, {0, 0, 0}, 0.0f, 0.5f},
      {"negative scale", {1, -3, 1}, {0, 1, 0}, 0.0f, 1.5f},
  };
  Mesh m;
  PlaneY0(m.get());
  for (const RestCase& c : cases) {
    SCOPED_TRACE(c.name);
    TestSet s;
    Place(s.get(), {{2, 5, -1}});
    // Set after Place, whose resize comes first. The start at (2, 5, -1) must keep its x and z,
    // since resting on a level plane moves along y alone.
    VectorArray_set(&s->points.scales, 0, c.scale);
    ASSERT_EQ(Instancing_rest_on_geometry(s.get(), m.get(), c.up, c.offset, 0, nullptr), 1);
    ExpectVec({2, c.want_y, -1}, VectorArray_get(&s->points.positions, 0), 1e-6f);
    ExpectVec({0, 1, 0}, VectorArray_get(&s->points.normals, 0), 1e-6f);
  }
}

TEST(Rest, AlignedOnATiltedPlaneRestsAlongTheFaceNormal) {
  Mesh m;
  Plane45(m.get());
  TestSet s;
  Place(s.get(), {{0.5f, 3, 0}});
  ASSERT_EQ(Instancing_rest_on_geometry(s.get(), m.get(), Vec3{0, 1, 0}, 0.0f, 1, nullptr), 1);
  const float r = 1.0f / std::sqrt(2.0f);
  const Vec3 n{0, r, r};
  Vec3 right, up, forward;
  // Reads the axes back from the stored angles, so the check covers the rotation that was written
  // and not just the normal.
  Instancing_rotation_axes(VectorArray_get(&s->points.rotations, 0), &right, &up, &forward);
  ExpectVec(n, up, 1e-5f);
  // The closest point of (0.5, 3, 0) on the plane is (0.5, 1.5, -1.5); the
  // move from there runs along n, not along the given up.
  const Vec3 p = VectorArray_get(&s->points.positions, 0);
  const Vec3 d{p.x - 0.5f, p.y - 1.5f, p.z + 1.5f};
  EXPECT_NEAR(d.x, 0.0f, 1e-5f);
  // Equal y and z parts with no x part mean the move is parallel to n, and the positive sign puts
  // the instance on the side the normal faces.
  EXPECT_NEAR(d.y, d.z, 1e-5f);
  EXPECT_GT(d.y, 0.0f);
  // Brute force: the axis-aligned box of the turned cube's eight corners
  // touches the plane from above.
  Vec3 lo{INFINITY, INFINITY, INFINITY}, hi{-INFINITY, -INFINITY, -INFINITY};
  // The third local axis is the opposite of forward, so it is negated before the corners are built
  // from the three axes.
  const Vec3 z{-forward.x, -forward.y, -forward.z};
  for (int k = 0; k < 8; ++k) {
    // The three bits of k pick the sign on each axis, which visits the eight corners of a unit
    // cube centred on the origin.
    const float a = k & 1 ? 0.5f : -0.5f, b = k & 2 ? 0.5f : -0.5f, c = k & 4 ? 0.5f : -0.5f;
    const Vec3 q{a * right.x + b * up.x + c * z.x, a * right.y + b * up.y + c * z.y, a * right.z + b * up.z + c * z.z};
    lo = Vec3_min(lo, q);
    hi = Vec3_max(hi, q);
  }
  // The smallest signed distance of the box corners from the plane, which must be 0. It is the
  // axis-aligned box that touches, not the cube: with right along X its half extents in y and z
  // are about 0.707, so the centre stands 1.0 away where the turned cube itself would need 0.5.
  double lowest = INFINITY;
  for (int k = 0; k < 8; ++k) {
    const Vec3 q{(k & 1 ? hi : lo).x + p.x, (k & 2 ? hi : lo).y + p.y, (k & 4 ? hi : lo).z + p.z};
    lowest = std::fmin(lowest, static_cast<double>(q.y) * r + static_cast<double>(q.z) * r);
  }
  EXPECT_NEAR(lowest, 0.0, 1e-5);
}

TEST(Rest, ListedIndicesOnlyAndAnIndexAtTheCountFails) {
  Mesh m;
  PlaneY0(m.get());
  TestSet s;
  Place(s.get(), {{0, 4, 0}, {1, 4, 0}, {2, 4, 0}});
  {
    // Index 0 is valid and 3 equals the count. Instance 0 must still be at y = 4 afterwards, so
    // the whole list has to be checked before anything moves.
    ListScope bad({0, 3});
    const uint64_t rev = s->points.positions_revision;
    EXPECT_EQ(Instancing_rest_on_geometry(s.get(), m.get(), Vec3{0, 1, 0}, 0.0f, 0, &bad.a), 0);
    EXPECT_EQ(s->points.positions_revision, rev);
    EXPECT_EQ(VectorArray_get(&s->points.positions, 0).y, 4.0f);
  }
  // Neither the order nor the repeated 2 matters here: resting an instance that already rests
  // gives the same height. Instance 1 is not listed and keeps its 4.
  ListScope some({2, 0, 2});
  ASSERT_EQ(Instancing_rest_on_geometry(s.get(), m.get(), Vec3{0, 1, 0}, 0.0f, 0, &some.a), 1);
  EXPECT_EQ(test::Xs(s->points.positions).size(), 3u);
  EXPECT_NEAR(VectorArray_get(&s->points.positions, 0).y, 0.5f, 1e-6f);
  EXPECT_EQ(VectorArray_get(&s->points.positions, 1).y, 4.0f);
  EXPECT_NEAR(VectorArray_get(&s->points.positions, 2).y, 0.5f, 1e-6f);
}

TEST(Rest, ObjectBoundsDecideTheHeight) {
  Mesh plane, box;
  PlaneY0(plane.get());
  // The origin of this box is at its lowest corner, so an instance of it rests with its position
  // at y = 0, while the unit cube has its origin in the middle and needs 0.5.
  test::Mesh_set(box.get(), test::PolyMesh_cube(0.0f, 3.0f));  // [0, 3]^3, lowest point at local 0
  TestSet s;
  Place(s.get(), {{0, 9, 0}, {1, 9, 0}});
  ASSERT_NE(Instancing_find_or_add_object(s.get(), test::FakeId(1), box.get(), 1.0f), kInstancingNoObject);
  // Source index 0 refers to the object just added, the first one in the set.
  s->source_index.data[0] = 0;
  s->source_index.data[1] = -1;  // no object: the unit cube
  ASSERT_EQ(Instancing_rest_on_geometry(s.get(), plane.get(), Vec3{0, 1, 0}, 0.0f, 0, nullptr), 1);
  EXPECT_NEAR(VectorArray_get(&s->points.positions, 0).y, 0.0f, 1e-6f);
  EXPECT_NEAR(VectorArray_get(&s->points.positions, 1).y, 0.5f, 1e-6f);
}

// want holds the expected x by instance index, not in the order along the axis.
struct SnapCase {
  const char* name;
  Vec3 axis;
  float gap;
  std::vector<float> want;
};

// The instances start at x = 5, 0 and 2. Sorted along +X the one at 0 stays put and the others
// follow one width plus the gap apart: with gap 0.5 the one at 2 goes to 1.5 and the one at 5 goes
// to 3. Along -X the one at 5 comes first and stays, then 4 and 3. The axis (-2, 0, 0) also shows
// that its length does not scale the steps.
TEST(ContactSnap, UnitCubesPackAlongTheAxis) {
  const SnapCase cases[] = {
      {"gap 0", {1, 0, 0}, 0.0f, {2, 0, 1}},
      {"gap 0.5", {1, 0, 0}, 0.5f, {3, 0, 1.5f}},
      {"zero axis means +X", {0, 0, 0}, 0.0f, {2, 0, 1}},
      {"negative gap overlaps", {1, 0, 0}, -0.25f, {1.5f, 0, 0.75f}},
      {"reversed axis", {-2, 0, 0}, 0.0f, {5, 3, 4}},
  };
  for (const SnapCase& c : cases) {
    SCOPED_TRACE(c.name);
    TestSet s;
    Place(s.get(), {{5, 1, 2}, {0, 1, 2}, {2, 1, 2}});
    ASSERT_EQ(Instancing_contact_snap(s.get(), c.axis, c.gap, nullptr), 1);
    for (uint64_t i = 0; i < 3; ++i) {
      const Vec3 p = VectorArray_get(&s->points.positions, i);
      EXPECT_NEAR(p.x, c.want[i], 1e-6f) << i;
      EXPECT_EQ(p.y, 1.0f);  // only along the axis
      EXPECT_EQ(p.z, 2.0f);
    }
  }
}

// Packing needs a neighbour. One listed index, or a set of one, succeeds without a write, so both
// revisions must hold still.
TEST(ContactSnap, FewerThanTwoChangesNoRevision) {
  TestSet s;
  Place(s.get(), {{5, 0, 0}, {0, 0, 0}});
  const uint64_t rev = s->points.positions_revision, obj = s->objects_revision;
  ListScope one({1});
  EXPECT_EQ(Instancing_contact_snap(s.get(), Vec3{1, 0, 0}, 0.0f, &one.a), 1);
  EXPECT_EQ(s->points.positions_revision, rev);
  EXPECT_EQ(s->objects_revision, obj);
  TestSet single;
  Place(single.get(), {{5, 0, 0}});
  EXPECT_EQ(Instancing_contact_snap(single.get(), Vec3{1, 0, 0}, 0.0f, nullptr), 1);
  EXPECT_EQ(VectorArray_get(&single->points.positions, 0).x, 5.0f);
}

TEST(ContactSnap, ADuplicateMovesOncePerListingAndAnIndexAtTheCountFails) {
  TestSet s;
  Place(s.get(), {{0, 0, 0}, {3, 0, 0}});
  {
    ListScope bad({0, 2});
    EXPECT_EQ(Instancing_contact_snap(s.get(), Vec3{1, 0, 0}, 0.0f, &bad.a), 0);
    EXPECT_EQ(VectorArray_get(&s->points.positions, 1).x, 3.0f);
  }
  // Sorted: 0, then 1 twice. The second listing starts from where the
  // first one put it and lands a box further on.
  ListScope twice({1, 1, 0});
  // Worked through: instance 0 stays at 0 and ends at 0.5, instance 1 is put at 1 and ends at 1.5,
  // and its second listing puts it at 2.
  ASSERT_EQ(Instancing_contact_snap(s.get(), Vec3{1, 0, 0}, 0.0f, &twice.a), 1);
  EXPECT_NEAR(VectorArray_get(&s->points.positions, 0).x, 0.0f, 1e-6f);
  EXPECT_NEAR(VectorArray_get(&s->points.positions, 1).x, 2.0f, 1e-6f);
}

TEST(ContactSnap, NonFiniteKeysSortAsZero) {
  TestSet s;
  Place(s.get(), {{4, 0, 0}, {NAN, 0, 0}, {-2, 0, 0}});
  ASSERT_EQ(Instancing_contact_snap(s.get(), Vec3{1, 0, 0}, 0.0f, nullptr), 1);
  // Order -2, NaN (as 0), 4: the NaN instance cannot be moved to a number,
  // but the one after it is still placed from the cursor it leaves.
  EXPECT_EQ(VectorArray_get(&s->points.positions, 2).x, -2.0f);
  EXPECT_TRUE(std::isnan(VectorArray_get(&s->points.positions, 1).x));
  // The first box ends at -1.5, the NaN instance still uses up one width to -0.5, and the last one
  // is therefore centred at 0 and not at -1.
  EXPECT_NEAR(VectorArray_get(&s->points.positions, 0).x, 0.0f, 1e-6f);
}

TEST(Projection, WorkerCountGivesTheSameBits) {
  Mesh m;
  // The points are drawn from [-4, 4] on each axis around a sphere of radius 2, so they fall
  // inside as well as outside it.
  test::Mesh_uv_sphere(m.get(), 24, 48, 2.0f);
  constexpr uint64_t n = 6000;
  auto run = [&](int serial) {
    TestSet s;
    // A fixed seed inside the lambda gives both runs the same input. The braces of Vec3 also fix
    // the order of the three draws, which function arguments would not.
    std::mt19937 rng(11);
    std::uniform_real_distribution<float> u(-4.0f, 4.0f);
    Instancing_resize(s.get(), n);
    for (uint64_t i = 0; i < n; ++i) VectorArray_set(&s->points.positions, i, Vec3{u(rng), u(rng), u(rng)});
    // The setting is global, so the old value is put back after the two calls and other tests are
    // not affected.
    const int32_t old = Parallel_set_serial(serial);
    EXPECT_EQ(Instancing_project_onto_geometry(s.get(), m.get(), 0.05f, 1, Vec3{0, 0, 1}), 1);
    // Works on the output of the projection, so a difference in either step shows up in the final
    // arrays.
    EXPECT_EQ(Instancing_rest_on_geometry(s.get(), m.get(), Vec3{0, 1, 0}, 0.1f, 1, nullptr), 1);
    Parallel_set_serial(old);
    std::vector<float> out;
    for (const VectorArray* v : {&s->points.positions, &s->points.rotations, &s->points.normals})
      for (const FloatArray* c : {&v->x, &v->y, &v->z}) out.insert(out.end(), c->data, c->data + n);
    return out;
  };
  const auto a = run(1), b = run(0);
  ASSERT_EQ(a.size(), b.size());
  // Comparing bytes is stricter than comparing floats: it tells 0 from -0 and accepts a NaN just
  // when its bits match.
  EXPECT_EQ(std::memcmp(a.data(), b.data(), a.size() * sizeof(float)), 0);
}

}  // namespace
}  // namespace brim
