// The normal operations: recomputing, flipping, filtering, hull normals and
// shaping, with and without selections.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "geometry/edit/geometry_edit.h"
#include "meshops/normal_ops/normal_ops.h"
#include "runtime/parallel/parallel.h"
#include "support/mesh_fixtures.h"
#include "support/random.h"

namespace brim::test {
namespace {

// Owns an engine integer array holding a copy of the vector, freed when this object goes out of
// scope. The pointer from get() is good only for that long. An empty vector gives a non-null
// pointer to an array of count 0, which is a different selection from a null pointer.
struct Ints {
  IntArray a{};
  explicit Ints(const std::vector<int32_t>& v) {
    PodArray_init(AsPod(&a));
    EXPECT_TRUE(PodArray_resize(AsPod(&a), v.size()));
    for (size_t i = 0; i < v.size(); ++i) a.data[i] = v[i];
  }
  ~Ints() { PodArray_free(AsPod(&a)); }
  const IntArray* get() const { return &a; }
};

// Flattens the normals to x, y, z triples, so point p sits at 3p, 3p + 1 and 3p + 2; the fixed
// indices used below rely on this. The length comes from the normals themselves, not the
// positions, so a mesh without stored normals gives an empty list.
std::vector<float> Normals_of(const Geometry* g) {
  std::vector<float> out;
  for (uint64_t i = 0; i < VectorArray_length(&g->normals); ++i) {
    out.push_back(g->normals.x.data[i]);
    out.push_back(g->normals.y.data[i]);
    out.push_back(g->normals.z.data[i]);
  }
  return out;
}

// The copy holds one value per corner, not per point, and is empty when the mesh stores no flags.
std::vector<int32_t> Flags_of(const Geometry* g) {
  return std::vector<int32_t>(g->corner_flags.data, g->corner_flags.data + g->corner_flags.count);
}

Vec3 Normal(const Geometry* g, uint64_t i) { return VectorArray_get(&g->normals, i); }

// A tolerance of 0 demands exact equality, which the tests of kept normals use.
void Expect_vec(Vec3 a, Vec3 b, float tol, const std::string& what) {
  EXPECT_NEAR(a.x, b.x, tol) << what;
  EXPECT_NEAR(a.y, b.y, tol) << what;
  EXPECT_NEAR(a.z, b.z, tol) << what;
}

// Random unit normals, one per point.
void Randomise_normals(Geometry* g, uint64_t seed) {
  const uint64_t n = g->positions.x.count;
  // A fatal assertion here returns from this helper only; the calling test goes on.
  ASSERT_TRUE(VectorArray_resize(&g->normals, n));
  g->has_normals = 1;
  // The same seed and point count give the same normals, which is how the tests build two
  // identical meshes to compare.
  Rng rng(seed);
  for (uint64_t i = 0; i < n; ++i) {
    // The braces fix the order of the three draws as x, y, z, so a seed means the same normals
    // whatever the compiler.
    const Vec3 v = Vec3_normalize({rng.uniform(-1, 1), rng.uniform(-1, 1), rng.uniform(-1, 1) + 0.01f});
    g->normals.x.data[i] = v.x;
    g->normals.y.data[i] = v.y;
    g->normals.z.data[i] = v.z;
  }
}

// A sphere of radius 2 whose normals were set to random unit vectors.
void Noisy_normals(Geometry* g, uint64_t seed, uint32_t rings = 10, uint32_t segments = 16) {
  // The normals come last, and one is written per point of the mesh just set, so the shape must be
  // in place first.
  Mesh_set(g, PolyMesh_uv_sphere(rings, segments, 2.0));
  Randomise_normals(g, seed);
}

// Every operation with one selection argument, for the table tests.
struct Op {
  // The name labels failures inside the loops over the table. A null selection passed to run means
  // the whole mesh.
  const char* name;
  std::function<void(Geometry*, const IntArray*)> run;
};
// The options are fixed so that a test can run the same edit on two meshes and compare the results
// exactly. An operation added here is picked up by the selection and worker-count tests.
std::vector<Op> Every_op() {
  return {
      {"smooth", [](Geometry* g, const IntArray* s) { Normals_compute_smooth(g, s); }},
      {"harden", [](Geometry* g, const IntArray* s) { Normals_harden(g, s); }},
      {"angle", [](Geometry* g, const IntArray* s) { Normals_set_angle(g, 30.0f, s); }},
      {"face_weighted",
       [](Geometry* g, const IntArray* s) {
         const FaceWeightedNormalsOptions o{0.1f, 60.0f, 0};
         Normals_face_weighted(g, &o, s);
       }},
      {"bounded", [](Geometry* g, const IntArray* s) { Normals_bounded(g, nullptr, s); }},
      // One round: with more, a listed point's unlisted neighbours keep
      // their values, so it drifts from the whole-mesh result by design.
      {"blur", [](Geometry* g, const IntArray* s) { Normals_blur(g, 1, 0.7f, s); }},
      {"inflate", [](Geometry* g, const IntArray* s) { Normals_inflate(g, 0.5f, 2, s); }},
      {"sharpen", [](Geometry* g, const IntArray* s) { Normals_sharpen(g, 1.5f, 2, s); }},
      {"flip", [](Geometry* g, const IntArray* s) { Normals_flip(g, s); }},
      {"orient", [](Geometry* g, const IntArray* s) { Normals_orient(g, {10, 20, 30}, 0.8f, s); }},
      {"planar", [](Geometry* g, const IntArray* s) { Normals_planar(g, {1, 2, 3}, 0.6f, s); }},
      {"spherify", [](Geometry* g, const IntArray* s) { Normals_spherify(g, {0.5f, 0, 0}, 0, 0.9f, s); }},
      {"cylindrify",
       [](Geometry* g, const IntArray* s) { Normals_cylindrify(g, {0, 0, 1}, {0, 0, 0}, 1, 1.0f, s); }},
  };
}

// ------------------------------------------------------------ every operation

TEST(normal_ops_Selection, EmptySelectionLeavesNormalsAndFlagsAlone) {
  // Non-null but with no entries: this must select nothing, whereas a null selection would edit
  // the whole mesh.
  const Ints empty({});
  for (const Op& op : Every_op()) {
    Mesh m;
    Mesh_set(m.get(), PolyMesh_uv_sphere(10, 16, 2.0));
    MeshOps_set_normals(m.get(), 2, 20.0f, 0);
    Randomise_normals(m.get(), 5);  // flags stay, normals become noise
    // Makes sure there really are flags to lose; without them the comparison of flags below would
    // prove nothing.
    ASSERT_EQ(Geometry_corner_flags_summary(m.get()), 2u);
    const std::vector<float> normals = Normals_of(m.get());
    const std::vector<int32_t> flags = Flags_of(m.get());
    op.run(m.get(), empty.get());
    EXPECT_EQ(Normals_of(m.get()), normals) << op.name;
    EXPECT_EQ(Flags_of(m.get()), flags) << op.name;
  }
}

TEST(normal_ops_Selection, OnlyListedPointsChange) {
  // Repeats, negatives and indices past the end are harmless.
  const Ints sel({4, 9, 4, -2, 100000});
  // Both meshes start from the same noise. One run edits the listed points, the other the whole
  // mesh, and the listed points must come out the same in both.
  for (const Op& op : Every_op()) {
    Mesh limited, whole;
    Noisy_normals(limited.get(), 11);
    Noisy_normals(whole.get(), 11);
    const std::vector<float> before = Normals_of(limited.get());
    op.run(limited.get(), sel.get());
    op.run(whole.get(), nullptr);
    const std::vector<float> after = Normals_of(limited.get()), all = Normals_of(whole.get());
    ASSERT_EQ(after.size(), before.size()) << op.name;
    for (size_t p = 0; p < after.size() / 3; ++p) {
      // Points 4 and 9 must match the whole-mesh run bit for bit and the others their old values.
      // Point 4 is listed twice, so an operation that applied itself once per entry, such as flip,
      // would miss the expected value here.
      const std::vector<float>& want = (p == 4 || p == 9) ? all : before;
      for (int k = 0; k < 3; ++k) EXPECT_EQ(after[3 * p + k], want[3 * p + k]) << op.name << " point " << p;
    }
  }
}

TEST(normal_ops_Selection, MeshWithoutNormalsGetsSmoothOnesFirst) {
  // Operations that start from normals compute smooth ones first; a point
  // left out of the selection then has its smooth normal.
  const Ints sel({0});
  for (const Op& op : Every_op()) {
    Mesh m, smooth;
    Mesh_set(m.get(), PolyMesh_uv_sphere(8, 10, 1.0));
    Mesh_set(smooth.get(), PolyMesh_uv_sphere(8, 10, 1.0));
    Normals_compute_smooth(smooth.get(), nullptr);
    op.run(m.get(), sel.get());
    ASSERT_TRUE(Normals_usable(m.get())) << op.name;
    // Offset 15 is the x of point 5, which is not in the selection {0}. It must hold exactly what
    // a plain smooth computation gives, not zeros or leftovers.
    for (int k = 0; k < 3; ++k) EXPECT_EQ(Normals_of(m.get())[15 + k], Normals_of(smooth.get())[15 + k]) << op.name;
  }
}

TEST(normal_ops_Selection, NullAndPointlessMeshesAreIgnored) {
  for (const Op& op : Every_op()) {
    // A null mesh must simply return. There is nothing to compare, so the check is that the call
    // does not crash.
    op.run(nullptr, nullptr);
    Mesh m;
    op.run(m.get(), nullptr);
    // A mesh without points must not gain normals, even from operations that compute smooth ones
    // when they find none.
    EXPECT_EQ(VectorArray_length(&m->normals), 0u) << op.name;
  }
}

TEST(normal_ops_Selection, ResultsDoNotDependOnWorkerCount) {
  for (const Op& op : Every_op()) {
    Mesh a, b;
    // Far more points than in the other tests, about 19,000, so that there is work to divide
    // between workers.
    Noisy_normals(a.get(), 21, 120, 160);
    Noisy_normals(b.get(), 21, 120, 160);
    op.run(a.get(), nullptr);
    // The call hands back the previous setting, which is restored straight after the run so that
    // the next operation's first mesh is not processed serially too.
    const int32_t was = Parallel_set_serial(1);
    op.run(b.get(), nullptr);
    Parallel_set_serial(was);
    // Equality is exact, so an operation may not add up its terms in an order that depends on how
    // the work was split.
    EXPECT_EQ(Normals_of(a.get()), Normals_of(b.get())) << op.name;
    EXPECT_EQ(Flags_of(a.get()), Flags_of(b.get())) << op.name;
  }
}

// ------------------------------------------------------------ recomputing

TEST(normal_ops_Modes, SmoothNormalsOfAFineSphereAreItsDirections) {
  Mesh m;
  Mesh_uv_sphere(m.get(), 64, 128, 3.0f);
  Normals_compute_smooth(m.get(), nullptr);
  ASSERT_TRUE(Normals_usable(m.get()));
  for (uint64_t i = 0; i < m->positions.x.count; ++i) {
    const Vec3 want = Vec3_normalize(VectorArray_get(&m->positions, i));
    // A dot product of 0.99995 is an angle of about 0.57 degrees, the room left for the facets of
    // a sphere this fine.
    EXPECT_GT(Vec3_dot(Normal(m.get(), i), want), 0.99995f) << i;
  }
  // A smooth result is stored as no flags at all, not as an array of zeros.
  EXPECT_EQ(m->corner_flags.count, 0u);
}

TEST(normal_ops_Modes, HardenAndAngleSetFlagsOnTheSelectedPointsCorners) {
  Mesh m;
  Mesh_unit_cube(m.get());
  const Ints sel({0});
  Normals_harden(m.get(), sel.get());
  for (uint64_t c = 0; c < m->corner_points.count; ++c) {
    // Hardening one point still gives the whole mesh a flag per corner: 1 where the corner refers
    // to point 0 and 0 elsewhere.
    EXPECT_EQ(m->corner_flags.data[c], m->corner_points.data[c] == 0 ? 1 : 0) << c;
  }
  // Cube edges are 90 degrees: above 90 nothing is hard, below all.
  Normals_set_angle(m.get(), 100.0f, nullptr);
  // This also shows that a whole-mesh run clears the hard corners left at point 0 by the step
  // before.
  for (int32_t f : Flags_of(m.get())) EXPECT_EQ(f, 0);
  Normals_set_angle(m.get(), 80.0f, nullptr);
  for (int32_t f : Flags_of(m.get())) EXPECT_EQ(f, 1);
}

// ------------------------------------------------------------ flip

TEST(normal_ops_Flip, TwiceIsBitExactAndAListedPointFlipsOnce) {
  Mesh m;
  Noisy_normals(m.get(), 3);
  const std::vector<float> before = Normals_of(m.get());
  Normals_flip(m.get(), nullptr);
  const std::vector<float> once = Normals_of(m.get());
  // Negation changes just the sign bit, so no tolerance is needed, here or after the second flip.
  for (size_t i = 0; i < before.size(); ++i) EXPECT_EQ(once[i], -before[i]);
  Normals_flip(m.get(), nullptr);
  EXPECT_EQ(Normals_of(m.get()), before);

  const Ints twice({2, 2});
  Normals_flip(m.get(), twice.get());
  // Index 6 is the x of point 2 and index 9 the x of point 3. Flipping once per entry would turn
  // point 2 twice and bring back its old value.
  EXPECT_EQ(Normals_of(m.get())[6], -before[6]);
  EXPECT_EQ(Normals_of(m.get())[9], before[9]);
}

// ------------------------------------------------------------ filters

TEST(normal_ops_Filters, StrengthsAreClampedSharpenAtTwoInflateAtOne) {
  struct Case {
    const char* name;
    int sharpen;
    float over, limit;
  };
  // A strength out of range must give exactly the result of the nearest limit: 3 acts as 1 for
  // inflate and as 2 for sharpen, and -1 acts as 0.
  for (const Case c : {Case{"inflate", 0, 3.0f, 1.0f}, Case{"sharpen", 1, 3.0f, 2.0f}, Case{"inflate low", 0, -1.0f, 0.0f}}) {
    Mesh a, b;
    Noisy_normals(a.get(), 8);
    Noisy_normals(b.get(), 8);
    Normals_neighbour_filter(a.get(), c.over, 3, c.sharpen, nullptr);
    Normals_neighbour_filter(b.get(), c.limit, 3, c.sharpen, nullptr);
    EXPECT_EQ(Normals_of(a.get()), Normals_of(b.get())) << c.name;
  }
  // The wrappers are the filter.
  Mesh a, b;
  Noisy_normals(a.get(), 8);
  Noisy_normals(b.get(), 8);
  // The wrapper gets 3 and the filter 2, so this checks the clamp through the wrapper as well as
  // the choice of filter.
  Normals_sharpen(a.get(), 3.0f, 2, nullptr);
  Normals_neighbour_filter(b.get(), 2.0f, 2, 1, nullptr);
  EXPECT_EQ(Normals_of(a.get()), Normals_of(b.get()));
}

TEST(normal_ops_Filters, InflateAtOneTakesTheNeighboursDirection) {
  // Oracle from the faces: each point's neighbours are the other points of
  // the edges at it.
  Mesh m;
  Noisy_normals(m.get(), 13, 6, 8);
  const std::vector<float> before = Normals_of(m.get());
  const uint64_t n = m->positions.x.count;
  std::vector<std::vector<uint32_t>> nb(n);
  for (const auto& f : Mesh_faces(m.get())) {
    for (size_t i = 0; i < f.size(); ++i) {
      // The modulo closes the loop: in a quad the last edge runs from corner 3 back to corner 0.
      const uint32_t a = f[i], b = f[(i + 1) % f.size()];
      if (a == b) continue;
      // An edge shared by two faces is met twice. Without this search its far point would count
      // double in the sum and pull the expected direction towards it.
      if (std::find(nb[a].begin(), nb[a].end(), b) == nb[a].end()) nb[a].push_back(b);
      if (std::find(nb[b].begin(), nb[b].end(), a) == nb[b].end()) nb[b].push_back(a);
    }
  }
  Normals_inflate(m.get(), 1.0f, 1, nullptr);
  for (uint64_t p = 0; p < n; ++p) {
    // At strength 1 the point's own normal drops out, and with a single round the neighbours still
    // have their old values. The expected normal is therefore the plain, equally weighted sum of
    // the old neighbour normals, normalised.
    double s[3] = {0, 0, 0};
    for (uint32_t q : nb[p])
      for (int k = 0; k < 3; ++k) s[k] += before[3 * q + k];
    const double len = std::sqrt(s[0] * s[0] + s[1] * s[1] + s[2] * s[2]);
    Expect_vec(Normal(m.get(), p), {float(s[0] / len), float(s[1] / len), float(s[2] / len)}, 1e-5f,
               std::to_string(p));
  }
}

TEST(normal_ops_Filters, SharpenPushesAwayAndIsolatedPointsKeepTheirNormals) {
  // A flat grid with one tilted normal: sharpening tilts it further from
  // its neighbours' +z; a point with no edges is left alone.
  Mesh m;
  Mesh_grid(m.get(), 2, 2, false);
  // Taken before the point is added, so it is the index the new point will get; the normals then
  // need extra + 1 entries.
  const uint32_t extra = uint32_t(m->positions.x.count);
  Geometry_add_point(m.get(), {9, 9, 9});
  ASSERT_TRUE(VectorArray_fill(&m->normals, extra + 1, {0, 0, 1}));
  m->has_normals = 1;
  const Vec3 tilted = Vec3_normalize({1, 0, 1});
  m->normals.x.data[4] = tilted.x;
  m->normals.z.data[4] = tilted.z;
  m->normals.x.data[extra] = 1.0f;
  m->normals.z.data[extra] = 0.0f;
  Normals_sharpen(m.get(), 1.0f, 1, nullptr);
  const Vec3 n4 = Normal(m.get(), 4);
  // The ratio starts at exactly 45 degrees, where x equals z, so a value above 1 means the tilt
  // grew. Smoothing towards the +z neighbours would bring it below 1.
  EXPECT_GT(n4.x / n4.z, 1.0f);  // beyond 45 degrees
  // The unit normal goes through the lanes' reciprocal square-root estimate,
  // whose last bit differs between processors.
  Expect_vec(Normal(m.get(), extra), {1, 0, 0}, 2e-7f, "isolated");
  // No rounds, no change.
  const std::vector<float> before = Normals_of(m.get());
  Normals_inflate(m.get(), 1.0f, 0, nullptr);
  EXPECT_EQ(Normals_of(m.get()), before);
}

TEST(normal_ops_Filters, BlurMovesTowardsTheMeanAndStaysUnit) {
  Mesh m;
  Noisy_normals(m.get(), 17);
  Normals_blur(m.get(), 0, 1.0f, nullptr);  // 0 rounds count as one
  Mesh once;
  Noisy_normals(once.get(), 17);
  Normals_blur(once.get(), 1, 1.0f, nullptr);
  EXPECT_EQ(Normals_of(m.get()), Normals_of(once.get()));
  // Averaging unit vectors shortens them, so this checks that the blurred normals are normalised
  // again even at full strength.
  for (uint64_t i = 0; i < m->positions.x.count; ++i) EXPECT_NEAR(Vec3_length(Normal(m.get(), i)), 1.0f, 1e-5f);
}

// ------------------------------------------------------------ hull

TEST(normal_ops_Bounded, ThreePointsSpherifyAboutTheBoundsCentre) {
  Mesh m;
  Mesh_set(m.get(), {{0, 0, 0}, {2, 0, 0}, {0, 2, 0}}, {{0, 1, 2}});
  // Three points enclose no volume, so no hull exists and the default options fall back to aiming
  // away from the centre of the bounds.
  Normals_bounded(m.get(), nullptr, nullptr);
  // Bounds centre (1, 1, 0).
  const float r = 1.0f / std::sqrt(2.0f);
  // Point 0 minus the centre is (0, 0, 0) - (1, 1, 0) = (-1, -1, 0), which normalises to (-r, -r,
  // 0).
  Expect_vec(Normal(m.get(), 0), {-r, -r, 0}, 1e-6f, "0");
  Expect_vec(Normal(m.get(), 1), {r, -r, 0}, 1e-6f, "1");
  Expect_vec(Normal(m.get(), 2), {-r, r, 0}, 1e-6f, "2");
  // Without the fallback nothing but the smooth normals.
  Mesh off;
  Mesh_set(off.get(), {{0, 0, 0}, {2, 0, 0}, {0, 2, 0}}, {{0, 1, 2}});
  BoundedNormalsOptions o;
  Normals_bounded_defaults(&o);
  o.spherify_fallback = 0;
  Normals_bounded(off.get(), &o, nullptr);
  // The triangle lies in the z = 0 plane and winds counter-clockwise seen from +z, hence the
  // smooth normal (0, 0, 1).
  Expect_vec(Normal(off.get(), 0), {0, 0, 1}, 1e-6f, "no fallback");
}

TEST(normal_ops_Bounded, DentsTakeTheEnvelopesNormals) {
  // A sphere with every third point pushed halfway in: the hull of the
  // outer points still faces outward there.
  Mesh m;
  PolyMesh s = PolyMesh_uv_sphere(12, 18, 1.0);
  // The first and last points stay put. Scaling about the origin changes a point's distance but
  // not its direction, so the check below can use the dented positions.
  for (size_t i = 1; i + 1 < s.points.size(); i += 3) s.points[i] = Vec3_scale(s.points[i], 0.5f);
  Mesh_set(m.get(), s);
  BoundedNormalsOptions o;
  Normals_bounded_defaults(&o);
  // Above the number of points in this sphere, so the cap does not simplify the hull.
  o.hull_vertex_limit = 1000;
  Normals_bounded(m.get(), &o, nullptr);
  for (uint64_t i = 0; i < s.points.size(); ++i) {
    // A dot product of 0.85 allows about 32 degrees between the hull's normal and the point's own
    // direction.
    EXPECT_GT(Vec3_dot(Normal(m.get(), i), Vec3_normalize(s.points[i])), 0.85f) << i;
  }
}

// Every limit below 4 is the smallest hull, 4 points; a negative one once
// read as no cap at all. The 4-point envelope of a sphere is far from its
// full hull, so the two give different normals.
TEST(normal_ops_Bounded, LimitsBelowFourActAsFour) {
  auto normals_at = [](int32_t limit) {
    Mesh m;
    Mesh_set(m.get(), PolyMesh_uv_sphere(12, 18, 1.0));
    BoundedNormalsOptions o;
    Normals_bounded_defaults(&o);
    o.hull_vertex_limit = limit;
    Normals_bounded(m.get(), &o, nullptr);
    return Normals_of(m.get());
  };
  const std::vector<float> four = normals_at(4);
  // Guards the loop below: if the smallest and the full hull gave equal normals, matching the
  // first would not show that a limit had been clamped. INT32_MIN is in the list because it has no
  // positive counterpart.
  ASSERT_NE(four, normals_at(100000));
  for (int32_t limit : {-5, -1, INT32_MIN, 1, 3}) EXPECT_EQ(normals_at(limit), four) << limit;
}

TEST(normal_ops_Bounded, StrengthZeroKeepsAndInflationKeepsTheDirections) {
  Mesh m;
  Noisy_normals(m.get(), 4);
  const std::vector<float> before = Normals_of(m.get());
  BoundedNormalsOptions o;
  Normals_bounded_defaults(&o);
  o.strength = 0.0f;
  Normals_bounded(m.get(), &o, nullptr);
  const std::vector<float> after = Normals_of(m.get());
  for (size_t i = 0; i < before.size(); ++i) EXPECT_NEAR(after[i], before[i], 1e-6f) << i;

  // A grown hull still faces outward around a round body.
  Mesh b;
  Noisy_normals(b.get(), 4, 12, 18);
  // Loading the defaults again undoes the zero strength set above; otherwise the noise would be
  // kept and the hull's effect not be seen.
  Normals_bounded_defaults(&o);
  o.inflation = 0.5f;
  Normals_bounded(b.get(), &o, nullptr);
  for (uint64_t i = 0; i < b->positions.x.count; ++i) {
    // 0.95 is about 18 degrees. The starting normals are noise, so passing means they were
    // replaced by outward ones.
    EXPECT_GT(Vec3_dot(Normal(b.get(), i), Vec3_normalize(VectorArray_get(&b->positions, i))), 0.95f) << i;
  }
}

// ------------------------------------------------------------ shaping

TEST(normal_ops_Shape, PlanarWithAZeroDirectionIsUp) {
  Mesh m;
  Noisy_normals(m.get(), 9);
  Normals_planar(m.get(), {0, 0, 0}, 1.0f, nullptr);
  for (uint64_t i = 0; i < m->positions.x.count; ++i) Expect_vec(Normal(m.get(), i), {0, 1, 0}, 1e-6f, "up");
  // The length of the direction must not matter: (0, 0, -5) acts as (0, 0, -1).
  Normals_planar(m.get(), {0, 0, -5}, 1.0f, nullptr);
  for (uint64_t i = 0; i < m->positions.x.count; ++i) Expect_vec(Normal(m.get(), i), {0, 0, -1}, 1e-6f, "down");
}

TEST(normal_ops_Shape, OrientTurnsLikeTheEulerMatrix) {
  // The same rotation as the engine's Euler matrices (Ry Rx Rz).
  Mesh m;
  Noisy_normals(m.get(), 10);
  const std::vector<float> before = Normals_of(m.get());
  // Three different angles, one of them negative, so that swapped axes, a wrong order or a wrong
  // sign would show. The operation takes degrees and the matrix radians, hence the factor below.
  const float ax = 25, ay = -70, az = 130;
  Normals_orient(m.get(), {ax, ay, az}, 1.0f, nullptr);
  const float deg = 0.017453292f;
  const Mat4 r = Mat4_euler(ax * deg, ay * deg, az * deg);
  for (uint64_t i = 0; i < m->positions.x.count; ++i) {
    const Vec3 want = Vec3_normalize(Mat4_transform_direction(r, {before[3 * i], before[3 * i + 1], before[3 * i + 2]}));
    Expect_vec(Normal(m.get(), i), want, 2e-6f, std::to_string(i));
  }
}

TEST(normal_ops_Shape, SpherifyAndCylindrifyAimAwayFromTheCentreAndAxis) {
  Mesh m;
  Noisy_normals(m.get(), 12);
  Normals_spherify(m.get(), {0, 0, 0}, 0, 1.0f, nullptr);
  for (uint64_t i = 0; i < m->positions.x.count; ++i) {
    // The sphere is centred on the origin, so the direction away from the centre is the normalised
    // position itself.
    Expect_vec(Normal(m.get(), i), Vec3_normalize(VectorArray_get(&m->positions, i)), 1e-6f, std::to_string(i));
  }
  Normals_cylindrify(m.get(), {0, 0, 3}, {0, 0, 0}, 0, 1.0f, nullptr);
  for (uint64_t i = 0; i < m->positions.x.count; ++i) {
    const Vec3 p = VectorArray_get(&m->positions, i);
    if (p.x * p.x + p.y * p.y < 1e-10f) continue;  // the poles are on the axis
    // Taking out the part along the z axis leaves (x, y, 0). The axis is given with length 3, so
    // this also shows that it need not be a unit vector.
    Expect_vec(Normal(m.get(), i), Vec3_normalize({p.x, p.y, 0}), 1e-6f, std::to_string(i));
  }
}

TEST(normal_ops_Shape, PointsAtTheCentreOrOnTheAxisKeepTheirNormals) {
  Mesh m;
  Mesh_set(m.get(), {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {{0, 1, 2}});
  ASSERT_TRUE(VectorArray_fill(&m->normals, 3, {0, 0, 1}));
  m->has_normals = 1;
  Normals_spherify(m.get(), {0, 0, 0}, 0, 1.0f, nullptr);
  // The offset from the centre is zero and has no direction to aim along, so the old normal must
  // survive exactly.
  Expect_vec(Normal(m.get(), 0), {0, 0, 1}, 0.0f, "centre");
  Expect_vec(Normal(m.get(), 1), {1, 0, 0}, 1e-6f, "away");
  // Cylinder about +y through the origin: point 2 lies on the axis. A zero
  // axis reads as +y.
  ASSERT_TRUE(VectorArray_fill(&m->normals, 3, {0, 0, 1}));
  // The refill above matters: spherify already left point 1 at (1, 0, 0), and without a reset the
  // last check would pass even if this call did nothing.
  Normals_cylindrify(m.get(), {0, 0, 0}, {0, 0, 0}, 0, 1.0f, nullptr);
  Expect_vec(Normal(m.get(), 2), {0, 0, 1}, 0.0f, "on the axis");
  Expect_vec(Normal(m.get(), 1), {1, 0, 0}, 1e-6f, "off the axis");
}

TEST(normal_ops_Shape, HalfStrengthIsTheNormalisedMidpoint) {
  Mesh m;
  Mesh_set(m.get(), {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {{0, 1, 2}});
  ASSERT_TRUE(VectorArray_fill(&m->normals, 3, {1, 0, 0}));
  m->has_normals = 1;
  Normals_planar(m.get(), {0, 1, 0}, 0.5f, nullptr);
  const float r = 1.0f / std::sqrt(2.0f);
  // The midpoint of (1, 0, 0) and (0, 1, 0) is (0.5, 0.5, 0), with length r; normalised it is (r,
  // r, 0).
  Expect_vec(Normal(m.get(), 0), {r, r, 0}, 1e-6f, "halfway");
  // Opposite target at half strength cancels: the old normal stays.
  Normals_planar(m.get(), {-1, -1, 0}, 0.5f, nullptr);
  // The target normalises to (-r, -r, 0), whose midpoint with the current (r, r, 0) is zero.
  // Normalising that would have no meaning, so the normal is kept bit for bit.
  Expect_vec(Normal(m.get(), 0), {r, r, 0}, 0.0f, "cancelled");
}

}  // namespace
}  // namespace brim::test
