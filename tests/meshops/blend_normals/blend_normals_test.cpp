// Blend normals: the balance cases between two meshes and between shells,
// the cases that must change nothing, the angle and walk cut-offs, per-corner
// output, the rotation, and equal results for any worker count.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <vector>

#include "geometry/normals/normals.h"
#include "meshops/blend_normals/blend_normals.h"
#include "meshops/blend_normals/blend_normals_internal.h"
#include "runtime/parallel/parallel.h"
#include "support/mesh_fixtures.h"
#include "support/shapes.h"

namespace brim {
namespace {

using test::Mesh;

// Single precision like the normals themselves, so the degree conversions below stay in float
// throughout.
constexpr float kPi = 3.14159265358979f;

// A unit vector in the XZ plane, turned from +Z towards +X: 0 degrees gives (0, 0, 1) and 90 gives
// (1, 0, 0) up to rounding. Blending +Z with Tilted(d) stays in this plane, so a blend by share s
// is expected to be Tilted(d * s).
Vec3 Tilted(float degrees) { return Vec3{std::sin(degrees * kPi / 180.0f), 0.0f, std::cos(degrees * kPi / 180.0f)}; }

// A level grid over the unit square at height z, with (cells + 1) squared points: 4 cells a side
// give 25. Its computed normals are +Z, which the tests that store none on a mesh rely on.
void Flat(Geometry* g, uint32_t cells, float z) {
  test::Mesh_height_grid(g, cells, cells, 0.0f, 1.0f, 0.0f, 1.0f, [z](float, float) { return z; });
}

// Stores n once per point and raises the flag that marks the normals as present. A failed ASSERT
// leaves only this helper, not the test that called it.
void SetNormals(Geometry* g, Vec3 n) {
  ASSERT_TRUE(VectorArray_resize_fill(&g->normals, Geometry_point_count(g), n));
  g->has_normals = 1;
}

// The raw bits of all x, then all y, then all z. Comparing these is stricter than comparing
// floats: 0.0 and -0.0 differ, and a NaN equals itself when its bits match.
std::vector<uint32_t> Bits(const VectorArray& v) {
  std::vector<uint32_t> out(3 * v.x.count);
  // An empty array may have no storage, and memcpy must not be given a null pointer even for zero
  // bytes.
  if (v.x.count) {
    std::memcpy(out.data(), v.x.data, 4 * v.x.count);
    std::memcpy(out.data() + v.x.count, v.y.data, 4 * v.x.count);
    std::memcpy(out.data() + 2 * v.x.count, v.z.data, 4 * v.x.count);
  }
  return out;
}

// Checks as many normals as are stored, so it serves per-point and per-corner output alike. A test
// that cares which of the two it got asserts the length itself.
void ExpectAll(const Geometry* g, Vec3 want, float tol) {
  ASSERT_TRUE(g->has_normals);
  for (uint64_t i = 0; i < VectorArray_length(&g->normals); ++i) {
    const Vec3 n = VectorArray_get(&g->normals, i);
    ASSERT_NEAR(n.x, want.x, tol) << i;
    ASSERT_NEAR(n.y, want.y, tol) << i;
    ASSERT_NEAR(n.z, want.z, tol) << i;
  }
}

// The options struct is filled by the library, so a test changes only the fields it is about and
// keeps the defaults for the rest.
BlendNormalsOptions Defaults() {
  BlendNormalsOptions o;
  BlendNormals_defaults(&o);
  return o;
}

// ------------------------------------------------------------ two meshes

TEST(blend_normals_Run, BalanceHalfMovesBothHalfway) {
  Mesh a, b;
  Flat(a.get(), 8, 0.0f);
  Flat(b.get(), 5, 0.0f);  // coincident, different triangulation
  SetNormals(a.get(), Vec3{0, 0, 1});
  SetNormals(b.get(), Tilted(50.0f));
  BlendNormals_run(a.get(), b.get(), nullptr);
  ExpectAll(a.get(), Tilted(25.0f), 2e-5f);
  ExpectAll(b.get(), Tilted(25.0f), 2e-5f);
}

TEST(blend_normals_Run, BalanceModeOneLeavesTheSecondMeshAlone) {
  Mesh a, b;
  Flat(a.get(), 6, 0.0f);
  Flat(b.get(), 6, 0.01f);
  SetNormals(a.get(), Vec3{0, 0, 1});
  SetNormals(b.get(), Tilted(30.0f));
  // Taken after SetNormals and before the run, so the later comparison shows a write of any kind
  // to b, even one that only renormalises.
  const std::vector<uint32_t> before = Bits(b->normals);
  BlendNormalsOptions o = Defaults();
  o.balance_mode = 1;
  o.falloff = 2;
  o.distance = 1.0f;  // 0.01 / 1: the linear falloff keeps 99 %
  BlendNormals_run(a.get(), b.get(), &o);
  EXPECT_EQ(Bits(b->normals), before);
  // Share 1 at weight 0.99: 99 % of the way along the arc.
  ExpectAll(a.get(), Tilted(30.0f * 0.99f), 1e-4f);
}

struct NoChangeCase {
  const char* name;
  // Height of b's grid; a always lies at 0, so this is also the gap between the two.
  float b_height;
  // Applied to the default options just before the run.
  std::function<void(BlendNormalsOptions*)> edit;
  // Passes a as both meshes. b is still built and checked, but the run never sees it.
  bool same_mesh;
};

// A selection that is present but holds nothing, as opposed to a null selection pointer. It lives
// at namespace scope because the options keep only its address.
const IntArray kEmptySelection{nullptr, 0, 0};

// In the cases at height 0 the grids coincide, and the normals' 120 degrees are under the default
// limit of 160. The blend would therefore happen, and only the edit or the shared mesh prevents
// it. With max_angle at 100, for example, the 120 degrees are over the limit.
const NoChangeCase kNoChange[] = {
    {"far_apart", 0.5f, [](BlendNormalsOptions*) {}, false},
    {"distance_zero", 0.0f, [](BlendNormalsOptions* o) { o->distance = 0.0f; }, false},
    {"distance_negative", 0.0f, [](BlendNormalsOptions* o) { o->distance = -1.0f; }, false},
    {"distance_nan", 0.0f, [](BlendNormalsOptions* o) { o->distance = NAN; }, false},
    {"empty_selection", 0.0f, [](BlendNormalsOptions* o) { o->selection = &kEmptySelection; }, false},
    {"strength_zero", 0.0f, [](BlendNormalsOptions* o) { o->strength = 0.0f; }, false},
    {"beyond_max_angle", 0.0f, [](BlendNormalsOptions* o) { o->max_angle = 100.0f; }, false},
    {"other_is_mesh", 0.0f, [](BlendNormalsOptions*) {}, true},
};

class blend_normals_NoChange : public ::testing::TestWithParam<NoChangeCase> {};

TEST_P(blend_normals_NoChange, NeitherMeshChanges) {
  Mesh a, b;
  Flat(a.get(), 6, 0.0f);
  Flat(b.get(), 4, GetParam().b_height);
  SetNormals(b.get(), Tilted(120.0f));  // 120 degrees from a's computed normals
  const std::vector<uint32_t> before = Bits(b->normals);
  BlendNormalsOptions o = Defaults();
  GetParam().edit(&o);
  BlendNormals_run(a.get(), GetParam().same_mesh ? a.get() : b.get(), &o);
  // a had no stored normals and still has none.
  EXPECT_EQ(a->has_normals, 0u);
  // The normals computed for a during the run must not be left behind in the mesh, not even with
  // the flag still at 0.
  EXPECT_EQ(VectorArray_length(&a->normals), 0u);
  EXPECT_EQ(Bits(b->normals), before);
}

// GoogleTest appends these names to the test name, so each must be unique and use only letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(Cases, blend_normals_NoChange, ::testing::ValuesIn(kNoChange),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(blend_normals_Run, MaxAngleRampsInAboveTheLimit) {
  // 170 degrees apart (blocked at the default limit of 160, see NoChange):
  // at 180 the cosine sits a tenth of the way up the ramp above the limit.
  Mesh a, b;
  Flat(a.get(), 4, 0.0f);
  Flat(b.get(), 4, 0.0f);
  SetNormals(a.get(), Vec3{0, 0, 1});
  SetNormals(b.get(), Tilted(170.0f));
  BlendNormalsOptions o = Defaults();
  // With both at 0 and balance at 1, a is expected to take the whole turn, so its angle measures
  // the weight directly.
  o.both = 0;
  o.balance = 1.0f;
  o.max_angle = 180.0f;
  BlendNormals_run(a.get(), b.get(), &o);
  const float e = std::cos(170.0f * kPi / 180.0f);
  // The limit of 180 degrees has cosine -1, so e + 1 is how far the cosine lies above it: about
  // 0.0152, over a ramp 0.15 wide, gives t of about 0.101. The smoothstep below turns that into a
  // weight of about 0.029, so a moves only some 4.9 of the 170 degrees.
  const float t = (e + 1.0f) / 0.15f;
  const float weight = t * t * (3.0f - 2.0f * t);
  ExpectAll(a.get(), Tilted(170.0f * weight), 1e-3f);
}

TEST(blend_normals_Run, SelectionAndWeightsLimitTheFirstMesh) {
  Mesh a, b;
  Flat(a.get(), 4, 0.0f);
  Flat(b.get(), 4, 0.0f);
  SetNormals(a.get(), Vec3{0, 0, 1});
  SetNormals(b.get(), Tilted(60.0f));
  // 999 and -1 lie outside the 25 points and must be passed over without disturbing the two valid
  // entries.
  std::vector<int32_t> ids = {3, 7, 999, -1};
  // sel and weights are views onto the vectors' storage, and the options hold pointers to the
  // views, so all of them must outlive the run.
  const IntArray sel{ids.data(), ids.size(), ids.size()};
  std::vector<float> w(25, 1.0f);
  // Point 7 is selected at half weight and so should reach 30 of the 60 degrees, while point 3 at
  // full weight reaches all 60.
  w[7] = 0.5f;
  const FloatArray weights{w.data(), w.size(), w.size()};
  BlendNormalsOptions o = Defaults();
  o.balance = 1.0f;
  o.selection = &sel;
  o.weights = &weights;
  // With smoothing off, each point's result should depend on its own selection and weight alone,
  // so neighbours of 3 and 7 must stay at 0 degrees.
  o.smooth_iterations = 0;
  BlendNormals_run(a.get(), b.get(), &o);
  for (uint64_t i = 0; i < 25; ++i) {
    const Vec3 n = VectorArray_get(&a->normals, i);
    const float want = i == 3 ? 60.0f : (i == 7 ? 30.0f : 0.0f);
    EXPECT_NEAR(n.x, Tilted(want).x, 1e-5f) << i;
    EXPECT_NEAR(n.z, Tilted(want).z, 1e-5f) << i;
  }
}

TEST(blend_normals_Run, PerPointOutputIsUnitLength) {
  // b covers only the left half of a; a's points elsewhere are only
  // normalised (a zero normal becomes +Y).
  Mesh a, b;
  Flat(a.get(), 8, 0.0f);
  test::Mesh_height_grid(b.get(), 4, 8, 0.0f, 0.25f, 0.0f, 1.0f, [](float, float) { return 0.0f; });
  // Length 2 on purpose: a point that is passed through without being normalised would fail the
  // unit length check.
  SetNormals(a.get(), Vec3{0, 0, 2});
  VectorArray_set(&a->normals, 8, Vec3{0, 0, 0});  // far right of the first row
  SetNormals(b.get(), Tilted(40.0f));
  BlendNormals_run(a.get(), b.get(), nullptr);
  ASSERT_EQ(VectorArray_length(&a->normals), Geometry_point_count(a.get()));
  for (uint64_t i = 0; i < Geometry_point_count(a.get()); ++i) {
    const Vec3 n = VectorArray_get(&a->normals, i);
    EXPECT_NEAR(n.x * n.x + n.y * n.y + n.z * n.z, 1.0f, 1e-5f) << i;
  }
  const Vec3 far = VectorArray_get(&a->normals, 8);
  EXPECT_EQ(far.y, 1.0f);
  // Point 0 sits at x = 0, on b, which reaches to x = 0.25. Its normal must lean towards +X, which
  // shows that the run blended as well as normalised.
  const Vec3 near = VectorArray_get(&a->normals, 0);
  EXPECT_GT(near.x, 0.1f);
}

TEST(blend_normals_Run, HardCornersGivePerCornerOutput) {
  Mesh a, b;
  Flat(a.get(), 3, 0.0f);
  Flat(b.get(), 3, 0.0f);
  SetNormals(b.get(), Tilted(40.0f));
  Geometry_ensure_corner_flags(a.get());
  // One hard corner is enough to switch the whole mesh to per-corner output. The blend itself is
  // unaffected: computed +Z against 40 degrees still meets at 20.
  a->corner_flags.data[0] = 1;
  BlendNormals_run(a.get(), b.get(), nullptr);
  ASSERT_EQ(VectorArray_length(&a->normals), Geometry_corner_count(a.get()));
  ExpectAll(a.get(), Tilted(20.0f), 2e-5f);
  // b has no hard corners: per point.
  EXPECT_EQ(VectorArray_length(&b->normals), Geometry_point_count(b.get()));
}

TEST(blend_normals_Run, CornersOfOnePointTurnFromTheirOwnNormals) {
  // A box edge: a +Z face and a +X face meeting along x = 1, z = 0, all
  // corners hard. b is a plane through that edge facing halfway between.
  // Half a blend turns each edge corner from its own face's normal, so the
  // two corners of one point must not share a result. (The contact distance
  // is as long as the edge: the edge points sit on b, and rounding noise in
  // their signed distances reads as a crossing somewhere along the edge.)
  Mesh a, b;
  // Points 1 and 2 belong to both quads, so there are 6 points but 8 corners. Corners 0 to 3 are
  // the +Z face and 4 to 7 the +X face.
  test::Mesh_set(a.get(), {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}, {1, 0, -1}, {1, 1, -1}},
                 {{0, 1, 2, 3}, {1, 4, 5, 2}});
  Geometry_ensure_corner_flags(a.get());
  // Hard corners keep the two faces' normals apart at the shared edge; averaged there, both would
  // start at 45 degrees and the blend would have nothing to turn.
  for (uint64_t c = 0; c < a->corner_flags.count; ++c) a->corner_flags.data[c] = 1;
  test::Mesh_set(b.get(), {{0.8f, -0.5f, 0.2f}, {1.2f, -0.5f, -0.2f}, {1.2f, 1.5f, -0.2f}, {0.8f, 1.5f, 0.2f}},
                 {{0, 1, 2, 3}});
  SetNormals(b.get(), Tilted(45.0f));
  BlendNormalsOptions o = Defaults();
  o.distance = 1.0f;
  o.balance_mode = 1;
  // balance_mode 1 gives a the whole turn and the strength halves it. From 0 degrees towards 45
  // that ends at 22.5, and from 90 towards 45 at 67.5.
  o.strength = 0.5f;
  BlendNormals_run(a.get(), b.get(), &o);
  ASSERT_EQ(VectorArray_length(&a->normals), 8u);
  for (uint64_t c = 0; c < 8; ++c) {
    const uint32_t p = static_cast<uint32_t>(a->corner_points.data[c]);
    // Only the shared edge, points 1 and 2, has exact expected values; the other corners lie away
    // from b and are not checked.
    if (p != 1 && p != 2) continue;
    const Vec3 want = Tilted(c < 4 ? 22.5f : 67.5f);
    const Vec3 n = VectorArray_get(&a->normals, c);
    EXPECT_NEAR(n.x, want.x, 1e-5f) << c;
    EXPECT_NEAR(n.y, want.y, 1e-5f) << c;
    EXPECT_NEAR(n.z, want.z, 1e-5f) << c;
  }
}

TEST(blend_normals_Run, WalkCutsTheBlendOffAtThreeDistances) {
  // b crosses a along x = 0.5 at a shallow angle, so every point of a is
  // within d of b but only those within 3d of the crossing (along a) blend.
  Mesh a, b;
  // 41 cells put the columns 1/41 apart with none exactly on the crossing at x = 0.5; the nearest
  // are at 20/41 and 21/41, about 0.012 away.
  test::Mesh_height_grid(a.get(), 41, 10, 0.0f, 1.0f, 0.0f, 1.0f, [](float, float) { return 0.0f; });
  // Over a, b rises or falls by at most 0.05 * 0.5 = 0.025, half the contact distance, so distance
  // alone would let every point blend. b overhangs a by 0.2 on each side, which keeps its border
  // away from a's points.
  test::Mesh_height_grid(b.get(), 30, 30, -0.2f, 1.2f, -0.2f, 1.2f, [](float x, float) { return 0.05f * (x - 0.5f); });
  SetNormals(a.get(), Vec3{0, 0, 1});
  SetNormals(b.get(), Tilted(30.0f));
  BlendNormalsOptions o = Defaults();
  o.distance = 0.05f;
  o.both = 0;
  // Smoothing could carry part of the blend past the cut-off, where the test demands exact values.
  o.smooth_iterations = 0;
  BlendNormals_run(a.get(), b.get(), &o);
  for (uint64_t i = 0; i < Geometry_point_count(a.get()); ++i) {
    const float x = a->positions.x.data[i];
    const Vec3 n = VectorArray_get(&a->normals, i);
    // Three distances are 0.15, and one cell of a is allowed as slack, so points more than about
    // 0.174 from the crossing must be untouched.
    if (std::fabs(x - 0.5f) > 3.0f * o.distance + 1.0f / 41.0f) {
      EXPECT_EQ(n.x, 0.0f) << i;
      EXPECT_EQ(n.z, 1.0f) << i;
    }
    // Within 0.025 of the crossing lie the two nearest columns, so this check does meet points;
    // without it a run that did nothing would pass.
    if (std::fabs(x - 0.5f) < 0.5f * o.distance) {
      EXPECT_GT(n.x, 0.05f) << i;
    }
  }
}

// ------------------------------------------------------------ shells

TEST(blend_normals_Run, ShellModeOnOneShellChangesNothing) {
  Mesh a;
  test::Mesh_uv_sphere(a.get(), 8, 12, 1.0f);
  // A null second mesh selects shell mode, where the shells of a are blended with each other.
  BlendNormals_run(a.get(), nullptr, nullptr);
  EXPECT_EQ(a->has_normals, 0u);
  // Deliberately wrong for a sphere, so that replacing them with computed normals would show up in
  // the bits.
  SetNormals(a.get(), Vec3{0, 1, 0});
  const std::vector<uint32_t> before = Bits(a->normals);
  BlendNormals_run(a.get(), nullptr, nullptr);
  EXPECT_EQ(Bits(a->normals), before);
}

TEST(blend_normals_Run, ShellModeMovesTouchingShellsHalfway) {
  Mesh a, second;
  Flat(a.get(), 5, 0.0f);
  Flat(second.get(), 4, 0.0f);
  const uint64_t first_points = Geometry_point_count(a.get());
  test::FaceList faces = test::Mesh_faces(a.get());
  std::vector<Vec3> points;
  // The points are copied out first because Mesh_set further down rebuilds a from this list.
  for (uint64_t i = 0; i < first_points; ++i) points.push_back(VectorArray_get(&a->positions, i));
  for (auto f : test::Mesh_faces(second.get())) {
    // Shifts the second grid's indices past the first grid's 36 points, so its point 0 becomes 36.
    // The two grids coincide but share no point, which is what makes them separate shells.
    for (auto& p : f) p += static_cast<uint32_t>(first_points);
    faces.push_back(f);
  }
  for (uint64_t i = 0; i < Geometry_point_count(second.get()); ++i)
    points.push_back(VectorArray_get(&second->positions, i));
  test::Mesh_set(a.get(), points, faces);
  SetNormals(a.get(), Vec3{0, 0, 1});
  // Only the second shell is tilted; the first keeps +Z, so both should meet at 20 degrees.
  for (uint64_t i = first_points; i < points.size(); ++i) VectorArray_set(&a->normals, i, Tilted(40.0f));
  BlendNormals_run(a.get(), nullptr, nullptr);
  ExpectAll(a.get(), Tilted(20.0f), 2e-5f);
}

// ------------------------------------------------------------ contacts

TEST(blend_normals_Contacts, TiesGoToTheLowerShell) {
  // Shell 0 in the middle, shells 1 and 2 equally far above and below.
  Mesh a;
  std::vector<Vec3> points;
  test::FaceList faces;
  // The order sets the shell numbers: points 0 to 3 are shell 0, 4 to 7 shell 1 and 8 to 11 shell
  // 2.
  for (float z : {0.0f, 0.02f, -0.02f}) {
    const uint32_t base = static_cast<uint32_t>(points.size());
    for (Vec3 p : {Vec3{0, 0, z}, Vec3{1, 0, z}, Vec3{1, 1, z}, Vec3{0, 1, z}}) points.push_back(p);
    faces.push_back({base, base + 1, base + 2, base + 3});
  }
  test::Mesh_set(a.get(), points, faces);
  VectorArray normals = MeshOps_vertex_normals(a.get());
  BlendContacts c;
  // One entry for each of the 12 points; the contacts and the normals are freed by the test at its
  // end.
  ASSERT_TRUE(BlendContacts_alloc(&c, 12));
  ASSERT_TRUE(BlendNormals_contacts_shells(a.get(), &normals, 0.05f, &c));
  for (uint32_t p = 0; p < 4; ++p) {
    ASSERT_TRUE(c.found[p]);
    // The source is stored as shell number plus one. Shells 1 and 2 are both 0.02 away, and the
    // lower number must win whatever order the search meets them in.
    EXPECT_EQ(c.source[p], 2u) << "shell 1 + 1";
    EXPECT_NEAR(c.distance[p], 0.02f, 1e-6f);
  }
  // Shells 1 and 2 are 0.04 apart and so also within 0.05 of each other, but shell 0 is nearer at
  // 0.02, giving source 0 + 1.
  for (uint32_t p = 4; p < 12; ++p) EXPECT_EQ(c.source[p], 1u) << p;
  BlendContacts_free(&c);
  VectorArray_free(&normals);
}

TEST(blend_normals_Contacts, TargetsFollowTheOtherMeshsCornerNormals) {
  Mesh a, b;
  Flat(a.get(), 3, 0.01f);
  Flat(b.get(), 2, 0.0f);
  // Per-corner normals on b that no point normal would give.
  ASSERT_TRUE(VectorArray_resize_fill(&b->normals, Geometry_corner_count(b.get()), Vec3{1, 0, 0}));
  b->has_normals = 1;
  BlendContacts c;
  ASSERT_TRUE(BlendContacts_alloc(&c, Geometry_point_count(a.get())));
  // a lies 0.01 above b, well within the distance of 0.1, so every point of a must find a contact
  // whose target is b's stored +X and not its face normal.
  ASSERT_TRUE(BlendNormals_contacts_other(a.get(), b.get(), 0.1f, &c));
  for (uint64_t p = 0; p < c.count; ++p) {
    ASSERT_TRUE(c.found[p]);
    EXPECT_NEAR(c.tx[p], 1.0f, 1e-6f);
    EXPECT_NEAR(c.distance[p], 0.01f, 1e-6f);
    // The face normal (+Z) is square to the target, so it is kept as it is.
    EXPECT_NEAR(c.signed_distance[p], 0.01f, 1e-6f);
  }
  BlendContacts_free(&c);
}

TEST(blend_normals_Contacts, InterpolationOfNormalsAndFaces) {
  VectorArray pts;
  VectorArray_init(&pts);
  ASSERT_TRUE(VectorArray_resize(&pts, 4));
  VectorArray_set(&pts, 0, Vec3{0, 0, 0});
  VectorArray_set(&pts, 1, Vec3{1, 0, 0});
  VectorArray_set(&pts, 2, Vec3{0, 1, 0});
  VectorArray_set(&pts, 3, Vec3{2, 0, 0});  // collinear with 0 and 1
  // Barycentric weights for the three corners. On the first triangle they give 0.25 * (1, 0, 0) +
  // 0.5 * (0, 1, 0) = (0.25, 0.5, 0) as the spot.
  const float b[3] = {0.25f, 0.25f, 0.5f};
  Vec3 spot, n, f;
  const uint32_t tri[3] = {0, 1, 2};
  // The triangle's winding gives +Z, so normals pointing down force the face normal to be flipped.
  const Vec3 down[3] = {Vec3{0, 0, -1}, Vec3{0, 0, -1}, Vec3{0, 0, -1}};
  ASSERT_TRUE(BlendNormals_interpolate(&pts, tri, down, b, &spot, &n, &f));
  EXPECT_EQ(f.z, -1.0f) << "turned to agree with the normals";
  EXPECT_FLOAT_EQ(spot.x, 0.25f);
  EXPECT_FLOAT_EQ(spot.y, 0.5f);
  // Three points on one line have a zero cross product and so no face normal of their own; the
  // interpolated normal has to stand in for it.
  const uint32_t flat[3] = {0, 1, 3};
  const Vec3 mixed[3] = {Vec3{1, 0, 0}, Vec3{0, 1, 0}, Vec3{0, 1, 0}};
  ASSERT_TRUE(BlendNormals_interpolate(&pts, flat, mixed, b, &spot, &n, &f));
  EXPECT_EQ(f.x, n.x) << "a triangle without area measures along the normal";
  EXPECT_EQ(f.y, n.y);
  // At weights of one half each, the first two normals sum to zero. No direction is left to
  // normalise, and the call must report failure.
  const Vec3 cancel[3] = {Vec3{1, 0, 0}, Vec3{-1, 0, 0}, Vec3{0, 0, 0}};
  const float half[3] = {0.5f, 0.5f, 0.0f};
  EXPECT_FALSE(BlendNormals_interpolate(&pts, tri, cancel, half, &spot, &n, &f));
  VectorArray_free(&pts);
}

// ------------------------------------------------------------ rotation

struct SlerpCase {
  const char* name;
  Vec3 a, b;
  // Fraction of the arc from a to b: 0 stays at a and 1 arrives at b.
  float t;
  Vec3 want;
};

// The hard cases are the ends of the range of angles. Nearly equal vectors make the sine in the
// usual formula almost zero. Opposite vectors have no unique arc, so the table fixes one: from +Z
// it passes through (0, 1, 0), and a quarter of the way is 45 degrees towards that. For a along x
// the product with (1, 0, 0) vanishes, and the path goes through (0, 0, 1) instead.
const SlerpCase kSlerp[] = {
    {"t_zero", {0, 0, 1}, {1, 0, 0}, 0.0f, {0, 0, 1}},
    {"t_one", {0, 0, 1}, {1, 0, 0}, 1.0f, {1, 0, 0}},
    {"quarter_turn_halfway", {0, 0, 1}, {1, 0, 0}, 0.5f, {0.70710678f, 0, 0.70710678f}},
    {"same", {0, 1, 0}, {0, 1, 0}, 0.3f, {0, 1, 0}},
    {"nearly_same", {0, 0, 1}, {0.01f, 0, 0.99995f}, 0.5f, {0.005f, 0, 0.9999875f}},
    // Opposite: a half turn about a x (1, 0, 0) = (0, 1, 0).
    {"opposite_halfway", {0, 0, 1}, {0, 0, -1}, 0.5f, {0, 1, 0}},
    {"opposite_quarter", {0, 0, 1}, {0, 0, -1}, 0.25f, {0, 0.70710678f, 0.70710678f}},
    {"opposite_weight_one", {0, 0, 1}, {0, 0, -1}, 1.0f, {0, 0, -1}},
    {"opposite_along_x", {1, 0, 0}, {-1, 0, 0}, 0.5f, {0, 0, 1}},
};

class blend_normals_Slerp : public ::testing::TestWithParam<SlerpCase> {};

TEST_P(blend_normals_Slerp, FollowsTheGreatCircle) {
  const SlerpCase& c = GetParam();
  const Vec3 v = BlendNormals_slerp(c.a, c.b, c.t);
  EXPECT_NEAR(v.x, c.want.x, 1e-5f);
  EXPECT_NEAR(v.y, c.want.y, 1e-5f);
  EXPECT_NEAR(v.z, c.want.z, 1e-5f);
}

INSTANTIATE_TEST_SUITE_P(Cases, blend_normals_Slerp, ::testing::ValuesIn(kSlerp),
                         [](const auto& info) { return std::string(info.param.name); });

// ------------------------------------------------------------ workers

TEST(blend_normals_Run, WorkerCountDoesNotChangeTheResult) {
  // Two overlapping spheres, large enough for every parallel loop.
  auto make = [](Geometry* a, Geometry* b) {
    test::Mesh_set(a, test::TriMesh_icosphere(5, 1.0f));
    test::TriMesh s = test::TriMesh_icosphere(5, 0.8f);
    // The centres end up 1.5 apart, less than the radii's sum of 1.8, so the surfaces cross.
    for (Vec3& p : s.points) p.x += 1.5f;
    test::Mesh_set(b, s);
  };
  // Indexed by serial mode first, then by mesh: 0 for a and 1 for b.
  std::vector<uint32_t> results[2][2];
  for (int serial = 0; serial < 2; ++serial) {
    // The setting is global to the process. The old value is put back before the ASSERT below,
    // which could otherwise leave the test with serial mode still on for later ones.
    const int32_t was = Parallel_set_serial(serial);
    // Fresh meshes for each pass, because the run writes its normals into them and a second run
    // would start from blended ones.
    Mesh a, b;
    make(a.get(), b.get());
    BlendNormalsOptions o = Defaults();
    o.distance = 0.3f;
    BlendNormals_run(a.get(), b.get(), &o);
    results[serial][0] = Bits(a->normals);
    results[serial][1] = Bits(b->normals);
    Parallel_set_serial(was);
    // Two empty results would compare equal, so the run must be seen to have stored something.
    ASSERT_GT(results[serial][0].size(), 0u);
  }
  // Compared bit for bit: a sum taken in a different order by different workers may round
  // differently, and that would show here.
  EXPECT_EQ(results[0][0], results[1][0]);
  EXPECT_EQ(results[0][1], results[1][1]);
}

}  // namespace
}  // namespace brim
