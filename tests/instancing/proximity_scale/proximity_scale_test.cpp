// Scaling by the distance to a point set or a curve set: the falloff's
// closed form, the four nearest-point methods against a double-precision
// brute force, the curve path against numpy, the revision rules and the
// exports.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <string>
#include <vector>

#include "api/shapeforge.h"
#include "instancing/curve_fixtures.h"
#include "instancing/instancing_fixtures.h"
#include "instancing/proximity_field/proximity_field.h"
#include "instancing/proximity_scale/proximity_scale.h"
#include "runtime/parallel/parallel.h"
#include "support/alloc_failure.h"
#include "support/random.h"
#include "support/temp_path.h"

namespace brim {
namespace {

using test::CurveSet;
using test::Rng;
using test::TestSet;

// Owns the array and cannot be copied, as two owners would free it twice. Filling goes through Set
// because gtest's fatal assertions need a void function and cannot stand in a constructor.
struct Cloud {
  VectorArray v;
  Cloud() { VectorArray_init(&v); }
  explicit Cloud(const std::vector<Vec3>& pts) : Cloud() { Set(pts); }
  ~Cloud() { VectorArray_free(&v); }
  Cloud(const Cloud&) = delete;
  Cloud& operator=(const Cloud&) = delete;
  void Set(const std::vector<Vec3>& pts) {
    ASSERT_TRUE(VectorArray_resize(&v, pts.size()));
    for (uint64_t i = 0; i < pts.size(); ++i) VectorArray_set(&v, i, pts[i]);
  }
};

// Instances at pts with scale (1, 2, 3) each, so every axis is checked.
void Place(TestSet& set, const std::vector<Vec3>& pts) {
  ASSERT_TRUE(Instancing_resize(set.get(), pts.size()));
  for (uint64_t i = 0; i < pts.size(); ++i) {
    VectorArray_set(&set->points.positions, i, pts[i]);
    VectorArray_set(&set->points.scales, i, Vec3{1, 2, 3});
  }
}

// Draws from the caller's generator, so the order of calls matters: swapping two Box calls, or
// adding one before them, changes all the clouds drawn after it.
std::vector<Vec3> Box(Rng& rng, size_t n, float lo, float hi) {
  std::vector<Vec3> p(n);
  for (auto& v : p) v = Vec3{rng.uniform(lo, hi), rng.uniform(lo, hi), rng.uniform(lo, hi)};
  return p;
}

// The factor the closed form gives at distance d, in double precision.
double Factor(double d, double radius, double strength, double fade) {
  // At d equal to the radius the code goes on, but f is 0 there, so the factor is 1 on both sides
  // and the falloff has no jump at the edge.
  if (d > radius) return 1.0;
  double f = 1.0 - d / radius;
  // Fade is the outer share of the radius over which the effect builds up. With radius 2, fade 0.5
  // and d = 1.5, f = 0.25 becomes 0.5; at d = 0.8, f = 0.6 becomes 1.2 and is clamped to 1.
  if (fade > 1e-6) f = std::clamp(f / (fade + 1e-6), 0.0, 1.0);
  return 1.0 + strength * f;
}

// Brute-force nearest distances in double precision.
std::vector<double> Nearest(const std::vector<Vec3>& queries, const std::vector<Vec3>& source) {
  std::vector<double> out(queries.size());
  for (size_t i = 0; i < queries.size(); ++i) {
    // With no source points the result stays infinite, and Factor turns that into 1. The minimum
    // is kept on squares and rooted once at the end.
    double best = std::numeric_limits<double>::infinity();
    for (const Vec3& s : source) {
      const double dx = double(s.x) - queries[i].x, dy = double(s.y) - queries[i].y, dz = double(s.z) - queries[i].z;
      best = std::min(best, dx * dx + dy * dy + dz * dz);
    }
    out[i] = std::sqrt(best);
  }
  return out;
}

// Flattens to three floats per instance, so comparing two of these vectors with == is an exact
// check of whole sets.
std::vector<float> ScalesOf(const Instancing& inst) {
  std::vector<float> out;
  for (uint64_t i = 0; i < inst.points.count; ++i) {
    const Vec3 s = VectorArray_get(&inst.points.scales, i);
    out.insert(out.end(), {s.x, s.y, s.z});
  }
  return out;
}

// The scale factor of instance i must equal want within tol on each axis.
void ExpectFactors(const Instancing& inst, const std::vector<double>& want, double tol) {
  ASSERT_EQ(inst.points.count, want.size());
  int bad = 0;
  // Stops after ten bad instances so that a broken method does not flood the log.
  for (uint64_t i = 0; i < want.size() && bad < 10; ++i) {
    const Vec3 s = VectorArray_get(&inst.points.scales, i);
    // Divides by the 1, 2, 3 that Place writes, so this works for sets filled by Place and scaled
    // once; a second scaling would multiply the factors.
    const double got[3] = {s.x / 1.0, s.y / 2.0, s.z / 3.0};
    for (double g : got) {
      if (std::fabs(g - want[i]) > tol) {
        ADD_FAILURE() << "instance " << i << ": factor " << g << ", want " << want[i];
        ++bad;
        // One message per instance is enough, whichever axis fails first.
        break;
      }
    }
  }
}

// Restores the refused methods when a test ends.
struct Refuse {
  uint32_t old;
  // The setter returns the bits it replaces, so nested guards restore the outer setting in reverse
  // order, also when an ASSERT leaves the test early.
  explicit Refuse(uint32_t bits) : old(Instancing_scale_refuse_methods(bits)) {}
  ~Refuse() { Instancing_scale_refuse_methods(old); }
};

// ------------------------------------------------------------- falloff

struct FalloffCase {
  const char* name;
  float distance;  // from the one source point, along x
  float radius, strength, fade;
  double want;  // closed form
};

TEST(ProximityScale, FalloffFollowsItsClosedForm) {
  // Worked example: distance 1.5 in radius 2 leaves f = 0.25, and fade 0.5 doubles it to 0.5.
  // Strength 1 then gives 1.5 and strength -0.6 gives 0.7.
  const FalloffCase cases[] = {
      {"collapse_at_zero", 0.0f, 2.0f, -1.0f, 0.0f, 0.0},
      {"at_radius_keeps_one", 2.0f, 2.0f, -1.0f, 0.0f, 1.0},
      {"beyond_radius_untouched", 2.5f, 2.0f, 3.0f, 0.0f, 1.0},
      {"linear_halfway", 1.0f, 2.0f, 1.0f, 0.0f, 1.5},
      {"fade_half_at_three_quarters", 1.5f, 2.0f, 1.0f, 0.5f, 1.5},
      {"fade_half_at_three_quarters_shrinks", 1.5f, 2.0f, -0.6f, 0.5f, 0.7},
      {"fade_half_full_inside_half", 0.8f, 2.0f, 1.0f, 0.5f, 2.0},
      {"fade_half_at_radius_keeps_one", 2.0f, 2.0f, 1.0f, 0.5f, 1.0},
      {"tiny_fade_is_no_fade", 1.0f, 2.0f, 1.0f, 1e-7f, 1.5},
      {"negative_fade_is_no_fade", 1.0f, 2.0f, 1.0f, -3.0f, 1.5},
  };
  for (const FalloffCase& c : cases) {
    SCOPED_TRACE(c.name);
    TestSet set;
    Place(set, {{c.distance, 0, 0}});
    // The one source point is the origin, so an instance's x is its distance.
    Cloud src({{0, 0, 0}});
    ASSERT_EQ(Instancing_scale_near_points(set.get(), &src.v, c.radius, c.strength, c.fade), 1);
    // The wanted values ignore the 1e-6 that Factor adds to the fade. For 0.25 / 0.500001 that
    // shifts the factor by about 1e-6, which this tolerance covers.
    ExpectFactors(set.inst, {c.want}, 2e-6);
  }
}

TEST(ProximityScale, FalloffLeavesOtherInstancesAlone) {
  float sx[3] = {1, 1, 1}, sy[3] = {2, 2, 2}, sz[3] = {3, 3, 3};
  // Index 1 is at distance 0 with strength -1, so its factor is 0 and all three axes collapse. Its
  // neighbours at 0 and 2 must keep their values, which shows that the index is honoured on each
  // array.
  Instancing_scale_falloff(sx, sy, sz, 1, 1.0f, 1.0f, -1.0f, 0.0f, 0.0f);
  EXPECT_EQ(sx[0], 1.0f);
  EXPECT_EQ(sx[1], 0.0f);
  EXPECT_EQ(sy[1], 0.0f);
  EXPECT_EQ(sz[1], 0.0f);
  EXPECT_EQ(sz[2], 3.0f);
  // NaN distances scale nothing.
  Instancing_scale_falloff(sx, sy, sz, 0, 1.0f, 1.0f, 1.0f, 0.0f, std::nanf(""));
  EXPECT_EQ(sx[0], 1.0f);
}

// ------------------------------------------------------ state and errors

TEST(ProximityScale, StrengthZeroChangesNoScaleButAdvancesObjectsRevision) {
  TestSet set;
  Place(set, {{0, 0, 0}, {0.5f, 0, 0}});
  test::Disable(set.get(), {1});
  // Taken after the instance was disabled, so that change is already in the saved mask revision
  // and any later difference comes from the scaling. Just the revision numbers are read from this
  // copy.
  const PointsRecord before = set->points;
  const uint64_t objects = set->objects_revision;
  Cloud src({{0, 0, 0}});
  ASSERT_EQ(Instancing_scale_near_points(set.get(), &src.v, 1.0f, 0.0f, 0.0f), 1);
  EXPECT_EQ(ScalesOf(set.inst), (std::vector<float>{1, 2, 3, 1, 2, 3}));
  // Every factor is 1 here, yet the call counts as a change of the set, so the revision moves one
  // step.
  EXPECT_EQ(set->objects_revision, Revision_next(objects));
  EXPECT_EQ(set->points.positions_revision, before.positions_revision);
  EXPECT_EQ(set->points.mask_revision, before.mask_revision);
  EXPECT_EQ(set->points.orientation_revision, before.orientation_revision);
}

TEST(ProximityScale, DisabledInstancesAreScaled) {
  TestSet set;
  Place(set, {{0, 0, 0}, {0, 0, 0}});
  test::Disable(set.get(), {0});
  Cloud src({{0, 0, 0}});
  ASSERT_EQ(Instancing_scale_near_points(set.get(), &src.v, 1.0f, 1.0f, 0.0f), 1);
  // Both instances sit on the source point, so strength 1 doubles them; the disabled one is not
  // skipped and stays disabled.
  ExpectFactors(set.inst, {2.0, 2.0}, 1e-6);
  EXPECT_EQ(BitArray_get(&set->points.enabled, 0), 0);
}

TEST(ProximityScale, RadiusNotAbovePositiveSucceedsWithoutAChange) {
  // A radius of zero, below zero or NaN is no error, but it does nothing at all: unlike strength
  // 0, it leaves the objects revision where it was.
  for (float r : {0.0f, -1.0f, std::nanf("")}) {
    TestSet set;
    Place(set, {{0, 0, 0}});
    const uint64_t objects = set->objects_revision;
    Cloud src({{0, 0, 0}});
    EXPECT_EQ(Instancing_scale_near_points(set.get(), &src.v, r, 1.0f, 0.0f), 1);
    EXPECT_EQ(ScalesOf(set.inst), (std::vector<float>{1, 2, 3}));
    EXPECT_EQ(set->objects_revision, objects);
  }
}

TEST(ProximityScale, BadSourcesAndSetsFail) {
  TestSet set;
  Place(set, {{0, 0, 0}});
  const uint64_t objects = set->objects_revision;
  Cloud empty;
  // A source without points is a failure, whereas an instance set without instances succeeds in a
  // later test.
  EXPECT_EQ(Instancing_scale_near_points(set.get(), &empty.v, 1.0f, 1.0f, 0.0f), 0);
  EXPECT_EQ(Instancing_scale_by_proximity(set.get(), nullptr, 1.0f, 1.0f, 0.0f), 0);
  EXPECT_EQ(Instancing_scale_by_proximity(nullptr, &empty.v, 1.0f, 1.0f, 0.0f), 0);
  // A source whose components differ in length would be read past its end.
  Cloud ragged({{0, 0, 0}, {1, 1, 1}});
  // The array holds two points; the z count alone is lowered by hand to make the components
  // disagree.
  ragged.v.z.count = 1;
  EXPECT_EQ(Instancing_scale_near_points(set.get(), &ragged.v, 1.0f, 1.0f, 0.0f), 0);
  // Put back so that the source is valid again and the next refusal can come from the broken
  // instance set alone.
  ragged.v.z.count = 2;
  // An instance set whose arrays disagree with its count.
  TestSet broken;
  Place(broken, {{0, 0, 0}, {1, 0, 0}});
  broken->points.scales.x.count = 1;
  EXPECT_EQ(Instancing_scale_near_points(broken.get(), &ragged.v, 1.0f, 1.0f, 0.0f), 0);
  EXPECT_EQ(ScalesOf(set.inst), (std::vector<float>{1, 2, 3}));
  EXPECT_EQ(set->objects_revision, objects);
}

// Every finite distance lies inside an infinite radius: the whole factor,
// from the grid searching all of its cells.
TEST(ProximityScale, InfiniteRadiusGivesTheWholeFactor) {
  Rng rng(8);
  TestSet set;
  Place(set, Box(rng, 5000, 0, 50));
  Cloud cloud(Box(rng, 5000, 0, 50));
  ASSERT_EQ(Instancing_scale_near_points(set.get(), &cloud.v, std::numeric_limits<float>::infinity(), -0.25f, 0.5f),
            1);
  // With 5,000 sources the field could be expected, but a field query with an infinite radius
  // visits nothing, so the grid has to give the answer.
  EXPECT_EQ(Instancing_scale_last_method(), ProximityScaleMethod::kGrid);
  // Any finite distance divided by infinity is 0, so f is 1 and stays 1 after the fade's clamp;
  // the factor is 1 - 0.25 = 0.75.
  ExpectFactors(set.inst, std::vector<double>(5000, 0.75), 1e-6);
}

TEST(ProximityScale, EmptyInstanceSetSucceeds) {
  TestSet set;
  Cloud src({{0, 0, 0}});
  EXPECT_EQ(Instancing_scale_near_points(set.get(), &src.v, 1.0f, 1.0f, 0.0f), 1);
  EXPECT_EQ(Instancing_scale_last_method(), ProximityScaleMethod::kBruteForce);
}

// ------------------------------------------------------------- methods

struct MethodCase {
  // One row of the method table: the input to generate, the falloff to apply, the methods to
  // switch off and the method that must then answer.
  const char* name;
  size_t instances, sources;
  float lo, hi;  // instances and sources uniform in [lo, hi)^3
  float radius, strength, fade;
  // Bits for the Refuse guard; 0 leaves the choice to the code under test.
  uint32_t refuse;
  ProximityScaleMethod want;
  bool crowded;     // every source point at one spot inside the box
  bool wide;        // instances spread over three times the box, centred on it
  uint32_t layout;  // the field layout the radius gives, checked when want is the field
};

std::vector<Vec3> Sources(Rng& rng, const MethodCase& c) {
  // The crowded form puts all points at the middle of the box, (5, 5, 5) for 0 to 10, and draws
  // nothing from the generator.
  if (!c.crowded) return Box(rng, c.sources, c.lo, c.hi);
  const float mid = 0.5f * (c.lo + c.hi);
  return std::vector<Vec3>(c.sources, Vec3{mid, mid, mid});
}

// With both of these refused, the tree is what remains for jobs too large for brute force.
constexpr uint32_t kBoth = kProximityScaleRefuseField | kProximityScaleRefuseGrid;
using M = ProximityScaleMethod;

// The rows sit on both sides of each switch: 4,095 against 4,096 sources, and 1,000 instances with
// 1,000 sources against 1,000 with 4,096. For the layouts, 20 / 0.8 gives 25 cells a side, about 3
// per point, while 1000 / 20 gives 50 a side, or 25 per point.
const MethodCase kMethodCases[] = {
    {"brute_force_serial", 200, 300, 0, 10, 0.8f, 0.8f, 0.0f, 0, M::kBruteForce, false, false, 0},
    {"brute_force_parallel", 1000, 1000, 0, 10, 0.7f, -0.7f, 0.3f, 0, M::kBruteForce, false, false, 0},
    {"field_dense", 5000, 5000, 0, 20, 0.8f, 0.9f, 0.0f, 0, M::kField, false, false, kProximityLayoutDense},
    {"field_bricks", 5000, 5000, -500, 500, 20.0f, -0.5f, 0.4f, 0, M::kField, false, false, kProximityLayoutBricks},
    {"field_from_4096_sources", 5000, 4096, 0, 20, 0.8f, 0.6f, 0.1f, 0, M::kField, false, false, kProximityLayoutDense},
    {"grid_below_4096_sources", 5000, 4095, 0, 20, 0.8f, 0.6f, 0.1f, 0, M::kGrid, false, false, 0},
    {"grid_for_a_small_job", 1000, 4096, 0, 20, 0.8f, 0.6f, 0.1f, 0, M::kGrid, false, false, 0},
    // The field refuses crowded cells; the grid takes them.
    {"grid_when_the_field_is_crowded", 5000, 4096, 0, 10, 3.0f, 1.0f, 0.0f, 0, M::kGrid, true, false, 0},
    {"grid_for_a_radius_wider_than_the_cloud", 5000, 5000, 0, 10, 12.0f, -0.5f, 0.2f, 0, M::kGrid, false, true, 0},
    {"grid_for_a_sparse_small_job", 2000, 3000, 0, 100, 6.0f, 0.5f, 0.0f, 0, M::kGrid, false, false, 0},
    {"grid_dense_radius", 5000, 5000, 0, 20, 0.8f, 0.9f, 0.0f, kProximityScaleRefuseField, M::kGrid, false, false, 0},
    {"grid_small_radius_wide_cloud", 5000, 5000, -500, 500, 20.0f, -0.5f, 0.4f, kProximityScaleRefuseField, M::kGrid,
     false, false, 0},
    {"tree_dense_radius", 5000, 5000, 0, 20, 0.8f, 0.9f, 0.0f, kBoth, M::kTree, false, false, 0},
    {"tree_small_radius_wide_cloud", 5000, 5000, -500, 500, 20.0f, -0.5f, 0.4f, kBoth, M::kTree, false, false, 0},
    {"tree_crowded", 5000, 4096, 0, 10, 3.0f, 1.0f, 0.0f, kBoth, M::kTree, true, false, 0},
};

// Has no state of its own; it lets TEST_P receive a MethodCase as its parameter.
class ProximityScaleMethods : public ::testing::TestWithParam<MethodCase> {};

// Every method against the double-precision brute force on the same input;
// float rounding of the distance is all that may differ.
TEST_P(ProximityScaleMethods, MatchesTheDoubleBruteForce) {
  const MethodCase& c = GetParam();
  // The seed depends on the two counts alone, so rows with equal counts and box, such as
  // field_dense, grid_dense_radius and tree_dense_radius, run on the same points.
  Rng rng(0x5ca1e + c.instances * 7 + c.sources);
  // Widens the instance box by its own side in each direction: 0 to 10 becomes -10 to 20. Without
  // that, a radius of 12 would cover nearly all instances and leave few outside.
  const float w = c.wide ? c.hi - c.lo : 0.0f;
  const std::vector<Vec3> inst = Box(rng, c.instances, c.lo - w, c.hi + w);
  const std::vector<Vec3> src = Sources(rng, c);
  TestSet set;
  Place(set, inst);
  Cloud cloud(src);
  // Must exist before the scaling call, as it decides which methods may answer, and it lasts until
  // the test body ends.
  Refuse refuse(c.refuse);
  ASSERT_EQ(Instancing_scale_near_points(set.get(), &cloud.v, c.radius, c.strength, c.fade), 1);
  EXPECT_EQ(Instancing_scale_last_method(), c.want);
  // The scaling call reports its method but not the layout, so the field is built again here with
  // the radius as cell size to confirm the row covers the layout it names.
  if (c.layout) {
    ProximityField field;
    ProximityField_init(&field);
    ProximityFieldSettings settings;
    ProximityFieldSettings_init(&settings);
    settings.cell_size = c.radius;
    ASSERT_EQ(ProximityField_build(&field, &cloud.v, &settings), 1);
    EXPECT_EQ(field.layout, c.layout);
    ProximityField_free(&field);
  }
  const std::vector<double> d = Nearest(inst, src);
  std::vector<double> want(d.size());
  size_t inside = 0;
  for (size_t i = 0; i < d.size(); ++i) {
    want[i] = Factor(d[i], c.radius, c.strength, c.fade);
    inside += d[i] < c.radius;
  }
  // The case must reach both sides of the radius to say anything.
  EXPECT_GT(inside, c.instances / 20);
  EXPECT_LT(inside, c.instances);
  // A few float ulps of the coordinates, through the falloff's slope.
  const double slope = std::fabs(c.strength) / c.radius / (c.fade > 1e-6f ? c.fade : 1.0f);
  ExpectFactors(set.inst, want, 1e-6 + slope * 4e-7 * std::max(std::fabs(c.lo), std::fabs(c.hi)));
}

// The row's name becomes the end of the test name, so names must be unique and use just letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(Cases, ProximityScaleMethods, ::testing::ValuesIn(kMethodCases),
                         [](const ::testing::TestParamInfo<MethodCase>& i) { return std::string(i.param.name); });

// The field, the grid and the tree give the same scales on one input, the
// later ones reached by making the earlier ones refuse.
TEST(ProximityScale, FieldGridAndTreeAgree) {
  Rng rng(77);
  const std::vector<Vec3> inst = Box(rng, 6000, 0, 30), src = Box(rng, 4500, 0, 30);
  Cloud cloud(src);
  const struct {
    uint32_t refuse;
    ProximityScaleMethod want;
  } runs[] = {{0, M::kField}, {kProximityScaleRefuseField, M::kGrid}, {kBoth, M::kTree}};
  std::vector<std::vector<float>> scales;
  for (const auto& r : runs) {
    TestSet set;
    Place(set, inst);
    // Lives for one round of the loop, so the next round starts from the earlier setting before it
    // applies its own.
    Refuse refuse(r.refuse);
    ASSERT_EQ(Instancing_scale_near_points(set.get(), &cloud.v, 2.0f, 0.75f, 0.25f), 1);
    ASSERT_EQ(Instancing_scale_last_method(), r.want);
    scales.push_back(ScalesOf(set.inst));
  }
  for (size_t k = 1; k < scales.size(); ++k) {
    ASSERT_EQ(scales[k].size(), scales[0].size());
    for (size_t i = 0; i < scales[0].size(); ++i) {
      ASSERT_NEAR(scales[k][i], scales[0][i], 2e-5f * std::fabs(scales[0][i]) + 1e-6f) << k << " " << i;
    }
  }
}

// A grid whose cells must grow far past the radius still finds each
// instance's nearest point within it.
TEST(ProximityScale, GridWithCoarseCellsStillFindsNeighbours) {
  Rng rng(3);
  // 100 small clusters far apart: a tiny radius against a huge extent,
  // with few enough points per cell that the grid is not crowded.
  std::vector<Vec3> src, inst;
  for (int k = 0; k < 100; ++k) {
    // The clusters spread over 100,000 units, which at the radius of 0.05 would take 2 million
    // cells a side. Under the bound checked for SourceGrid below, 8 * 6,000 + 4,096 = 52,096
    // cells, there is room for about 37 a side.
    const Vec3 c{rng.uniform(0, 1e5f), rng.uniform(0, 1e5f), rng.uniform(0, 1e5f)};
    // The first 60 points of a cluster become sources and the other 80 instances, so both kinds
    // share the same unit cube and have close neighbours: 6,000 sources and 8,000 instances in
    // all.
    for (int i = 0; i < 140; ++i) {
      const Vec3 p{c.x + rng.uniform(), c.y + rng.uniform(), c.z + rng.uniform()};
      (i < 60 ? src : inst).push_back(p);
    }
  }
  TestSet set;
  Place(set, inst);
  Cloud cloud(src);
  Refuse r(kProximityScaleRefuseField);
  ASSERT_EQ(Instancing_scale_near_points(set.get(), &cloud.v, 0.05f, 1.0f, 0.0f), 1);
  ASSERT_EQ(Instancing_scale_last_method(), ProximityScaleMethod::kGrid);
  const std::vector<double> d = Nearest(inst, src);
  std::vector<double> want(d.size());
  // The slope is 1 / 0.05 = 20, so a distance error of 1e-6 already moves the factor by 2e-5;
  // hence the wider tolerance in the check.
  for (size_t i = 0; i < d.size(); ++i) want[i] = Factor(d[i], 0.05, 1.0, 0.0);
  ExpectFactors(set.inst, want, 1e-4);
}

// Every allocation refused in turn: a call either succeeds with the
// unhindered scales (a later method took over) or fails with the set as it
// was; the tree, the last method, reports its own failure.
TEST(ProximityScale, RefusedAllocationsNeverLeaveHalfScaledSets) {
  Rng rng(5);
  const std::vector<Vec3> inst = Box(rng, 4500, 0, 20), src = Box(rng, 4200, 0, 20);
  Cloud cloud(src);
  // The three settings start the search at the field, the grid and the tree, so the allocations of
  // each method get refused in turn.
  for (const uint32_t refuse : {0u, kProximityScaleRefuseField, kBoth}) {
    SCOPED_TRACE(refuse);
    Refuse r(refuse);
    TestSet clean;
    Place(clean, inst);
    ASSERT_EQ(Instancing_scale_near_points(clean.get(), &cloud.v, 0.9f, 0.5f, 0.0f), 1);
    // The reference is made under the same setting but with no allocation refused.
    const std::vector<float> want = ScalesOf(clean.inst);
    int failures = 0;
    // Has no upper bound: it ends with the first n that the call does not reach, when every
    // allocation has been allowed and the result is the plain one.
    for (uint64_t n = 1;; ++n) {
      TestSet set;
      Place(set, inst);
      const std::vector<float> before = ScalesOf(set.inst);
      const uint64_t objects = set->objects_revision;
      int ok;
      bool refused;
      {
        // Only the scaling call runs inside this scope. Whether the refusal took place must be
        // read before the scope ends, as the object is gone afterwards.
        test::HeapFailScope fail(n);
        ok = Instancing_scale_near_points(set.get(), &cloud.v, 0.9f, 0.5f, 0.0f);
        refused = fail.refused();
      }
      if (!refused) {
        EXPECT_EQ(ok, 1);
        break;
      }
      if (ok) {
        // A later method may have answered: equal up to float rounding.
        const std::vector<float> got = ScalesOf(set.inst);
        ASSERT_EQ(got.size(), want.size());
        for (size_t i = 0; i < got.size(); ++i) ASSERT_NEAR(got[i], want[i], 2e-5f * want[i] + 1e-6f) << n << " " << i;
        // A fallback to another method still counts as one change, not as one per method tried.
        EXPECT_EQ(set->objects_revision, Revision_next(objects));
      } else {
        ++failures;
        // Compared exactly: a failure must not have touched a single scale, so no rounding
        // allowance applies.
        ASSERT_EQ(ScalesOf(set.inst), before) << n;
        EXPECT_EQ(set->objects_revision, objects);
      }
    }
    // With the field and the grid refused, the tree's own allocations fail the call.
    if (refuse == kBoth) EXPECT_GT(failures, 0);
  }
}

TEST(ProximityScale, RefusedAllocationsLeaveCurveScalingUndone) {
  CurveSet curves;
  curves.Add({{0, 0, 0}, {5, 5, 0}, {10, 0, 0}});
  Rng rng(6);
  const std::vector<Vec3> inst = Box(rng, 3000, 0, 10);
  for (uint64_t n = 1;; ++n) {
    TestSet set;
    Place(set, inst);
    const std::vector<float> before = ScalesOf(set.inst);
    int ok;
    bool refused;
    {
      test::HeapFailScope fail(n);
      ok = Instancing_scale_near_curves(set.get(), &curves.c, 2.0f, 1.0f, 0.0f);
      refused = fail.refused();
    }
    if (!refused) break;
    // A call that copes with the refused allocation may succeed; the unchanged scales are demanded
    // of a failed call.
    if (!ok) ASSERT_EQ(ScalesOf(set.inst), before) << n;
  }
}

// --------------------------------------------------------- source grid

TEST(SourceGrid, KeepsAnEmptyMarginAndSortsEveryPoint) {
  Rng rng(11);
  Cloud cloud(Box(rng, 1000, -3, 7));
  SourceGrid g{};
  ASSERT_EQ(SourceGrid_build(&g, &cloud.v, 0.5f), 1);
  // One empty cell on each side plus at least one filled cell makes three the smallest count on
  // any axis.
  for (int k = 0; k < 3; ++k) EXPECT_GE(g.cells[k], 3);
  // The grid is bounded by the number of points, here 12,096 cells for 1,000 points, whatever cell
  // size was asked for.
  EXPECT_LE(double(g.cell_count), 8.0 * 1000 + 4096);
  // The offsets have one entry more than there are cells; cell c owns the slots from offsets[c] up
  // to offsets[c + 1], so the last entry is the total.
  EXPECT_EQ(g.offsets[g.cell_count], 1000u);
  std::vector<int> seen(1000, 0);
  for (uint64_t c = 0; c < g.cell_count; ++c) {
    // Cells are numbered with x running fastest, then y, then z; this takes the number apart
    // again.
    const uint64_t x = c % g.cells[0], y = c / g.cells[0] % g.cells[1], z = c / g.cells[0] / g.cells[1];
    const bool margin = x == 0 || y == 0 || z == 0 || x + 1 == uint64_t(g.cells[0]) ||
                        y + 1 == uint64_t(g.cells[1]) || z + 1 == uint64_t(g.cells[2]);
    if (margin) {
      EXPECT_EQ(g.offsets[c], g.offsets[c + 1]) << c;
    }
    for (uint32_t s = g.offsets[c]; s < g.offsets[c + 1]; ++s) {
      if (s > g.offsets[c]) {
        // The strict order also rules out the same point twice within one cell; the count in seen
        // covers repeats across cells.
        EXPECT_LT(g.sorted[s - 1], g.sorted[s]);  // index order inside a cell
      }
      ++seen[g.sorted[s]];
    }
  }
  EXPECT_EQ(std::count(seen.begin(), seen.end(), 1), 1000);
  SourceGrid_free(&g);
  // The pointer is cleared as well as freed, so a freed grid can be told from a built one.
  EXPECT_EQ(g.offsets, nullptr);
}

TEST(SourceGrid, MinDistanceOverTheWholeGridIsTheTrueMinimum) {
  Rng rng(12);
  const std::vector<Vec3> src = Box(rng, 500, 0, 4), q = Box(rng, 50, -1, 5);
  Cloud cloud(src);
  SourceGrid g{};
  ASSERT_EQ(SourceGrid_build(&g, &cloud.v, 0.3f), 1);
  // A ring as wide as the longest side covers all cells from any starting cell, so the search has
  // no excuse to miss the true minimum.
  const int32_t ring = std::max({g.cells[0], g.cells[1], g.cells[2]});
  const std::vector<double> d = Nearest(q, src);
  for (size_t i = 0; i < q.size(); ++i) {
    const float p[3] = {q[i].x, q[i].y, q[i].z};
    const float got = SourceGrid_min_distance2(&g, cloud.v.x.data, cloud.v.y.data, cloud.v.z.data, p, ring);
    // The grid returns a squared distance, so it is rooted before the comparison. Queries reach
    // one unit outside the source box and test that side too.
    EXPECT_NEAR(std::sqrt(double(got)), d[i], 1e-5) << i;
  }
  SourceGrid_free(&g);
}

TEST(SourceGrid, EdgeCasesOfTheBuild) {
  SourceGrid g{};
  Cloud empty;
  EXPECT_EQ(SourceGrid_build(&g, &empty.v, 1.0f), 1);
  EXPECT_EQ(g.cell_count, 0u);
  const float q[3] = {0, 0, 0};
  // The null coordinate pointers are never read, because a grid without cells has no points to
  // look up; the answer is infinity.
  EXPECT_EQ(SourceGrid_min_distance2(&g, nullptr, nullptr, nullptr, q, 5), std::numeric_limits<float>::infinity());
  EXPECT_EQ(SourceGrid_build(&g, nullptr, 1.0f), 0);
  // One point: the smallest grid, 3 cells a side.
  Cloud one({{2, 2, 2}});
  ASSERT_EQ(SourceGrid_build(&g, &one.v, 1.0f), 1);
  EXPECT_EQ(g.cell_count, 27u);
  // The middle cell of a 3 by 3 by 3 grid is 1 + 3 * 1 + 9 * 1 = 13. Its slots start at offset 0
  // and end at offset 1, so the one point is in it.
  EXPECT_EQ(g.offsets[13], 0u);
  EXPECT_EQ(g.offsets[14], 1u);  // the middle cell
  // Zero, negative and NaN cell sizes take the smallest cell, then grow.
  for (float cell : {0.0f, -2.0f, std::nanf(""), std::numeric_limits<float>::infinity()}) {
    Cloud two({{0, 0, 0}, {1, 1, 1}});
    ASSERT_EQ(SourceGrid_build(&g, &two.v, cell), 1) << cell;
    // For two points the bound is 8 * 2 + 4,096 = 4,112 cells, even when the requested size is 0
    // or NaN.
    EXPECT_LE(double(g.cell_count), 8.0 * 2 + 4096);
  }
  Cloud bad({{0, 0, 0}, {std::numeric_limits<float>::infinity(), 0, 0}});
  // An infinite coordinate gives no finite box to divide, so the build is refused and the grid
  // from the earlier rounds must be gone.
  EXPECT_EQ(SourceGrid_build(&g, &bad.v, 1.0f), 0);
  EXPECT_EQ(g.offsets, nullptr);
  // The outer ring of cells is never searched: a query far outside sees
  // only the border cells' points.
  Cloud row({{0, 0, 0}, {10, 0, 0}});
  ASSERT_EQ(SourceGrid_build(&g, &row.v, 1.0f), 1);
  const float far[3] = {-100, 0, 0};
  // The query is 100 cells outside the grid and searches a ring of 1, yet it must still see the
  // border. The point (0, 0, 0) gives 100 squared, or 10,000; (10, 0, 0) would give 12,100.
  EXPECT_FLOAT_EQ(SourceGrid_min_distance2(&g, row.v.x.data, row.v.y.data, row.v.z.data, far, 1), 10000.0f);
  SourceGrid_free(&g);
}

// --------------------------------------------------------------- curves

#ifdef BRIM_PYTHON
struct CurveInput {
  // Entry k here goes with entry k of closed, where 1 adds the segment from the last point back to
  // the first.
  std::vector<std::vector<Vec3>> curves;
  std::vector<int> closed;
};

// numpy's point-to-segment distances of the queries to the curves.
std::vector<double> NumpyCurveDistances(const CurveInput& in, const std::vector<Vec3>& queries) {
  // Named after the test: ctest runs the tests of this binary side by side.
  const std::string base =
      ::brim::test::Temp_path("scale_curves_") + testing::UnitTest::GetInstance()->current_test_info()->name();
  const std::string a = base + "_in.bin", b = base + "_out.bin";
  {
    // The inner scope closes the file before the script reads it. The order is the query and curve
    // counts, a point count and closed flag per curve, all curve points, then the queries, at 12
    // bytes per point.
    std::ofstream f(a, std::ios::binary);
    const int32_t head[2] = {int32_t(queries.size()), int32_t(in.curves.size())};
    f.write(reinterpret_cast<const char*>(head), sizeof head);
    for (size_t k = 0; k < in.curves.size(); ++k) {
      const int32_t meta[2] = {int32_t(in.curves[k].size()), in.closed[k]};
      f.write(reinterpret_cast<const char*>(meta), sizeof meta);
    }
    for (const auto& c : in.curves) f.write(reinterpret_cast<const char*>(c.data()), std::streamsize(c.size() * 12));
    f.write(reinterpret_cast<const char*>(queries.data()), std::streamsize(queries.size() * 12));
  }
  const std::string cmd = std::string(BRIM_PYTHON) + " " + BRIM_TESTS_SOURCE_DIR +
                          "/instancing/proximity_scale/segment_distance.py " + a + " " + b;
  // An empty result stands for failure, since a fatal assertion cannot be used in a function that
  // returns a value. Callers compare the size with the number of queries.
  if (std::system(cmd.c_str()) != 0) return {};
  std::vector<double> out(queries.size());
  std::ifstream f(b, std::ios::binary);
  // The script writes one 8-byte double per query; a shorter file leaves the stream in a failed
  // state and gives an empty result.
  f.read(reinterpret_cast<char*>(out.data()), std::streamsize(out.size() * 8));
  std::remove(a.c_str());
  std::remove(b.c_str());
  return f.good() ? out : std::vector<double>{};
}

void Fill(CurveSet& set, const CurveInput& in) {
  // Adds the curves in the order of the input, so the set under test and the script measure
  // against the same geometry.
  for (size_t k = 0; k < in.curves.size(); ++k) {
    VectorArray v;
    VectorArray_init(&v);
    ASSERT_TRUE(VectorArray_resize(&v, in.curves[k].size()));
    for (uint64_t i = 0; i < in.curves[k].size(); ++i) VectorArray_set(&v, i, in.curves[k][i]);
    ASSERT_TRUE(Curves_add_curve(&set.c, &v, in.closed[k]));
    VectorArray_free(&v);
  }
}

TEST(ProximityScale, CurveScalingMatchesANumpySegmentBruteForce) {
  Rng rng(2024);
  CurveInput in;
  // A closed triangle: queries beside its closing edge need that segment.
  in.curves.push_back({{0, 0, 0}, {6, 0, 0}, {0, 6, 0}});
  in.closed.push_back(1);
  // A wiggly open curve and a two-point one.
  std::vector<Vec3> wiggle;
  for (int i = 0; i < 40; ++i) wiggle.push_back(Vec3{10 + 0.25f * i, std::sin(0.4f * i), 0.5f * std::cos(0.3f * i)});
  in.curves.push_back(wiggle);
  in.closed.push_back(0);
  in.curves.push_back({{-4, 8, 2}, {-4, 8, -3}});
  in.closed.push_back(0);
  std::vector<Vec3> q = Box(rng, 3000, -6, 22);
  // Points right beside the closing segment (from (0, 6) back to the origin).
  for (int i = 0; i < 50; ++i) q.push_back(Vec3{-0.3f, rng.uniform(0.5f, 5.5f), rng.uniform(-0.2f, 0.2f)});
  const std::vector<double> d = NumpyCurveDistances(in, q);
  ASSERT_EQ(d.size(), q.size());
  // The distances do not depend on the fade, so one run of the script serves both rounds. Curves
  // and instances are made anew, because the first round has already changed its scales.
  for (const float fade : {0.0f, 0.5f}) {
    SCOPED_TRACE(fade);
    CurveSet curves;
    Fill(curves, in);
    TestSet set;
    Place(set, q);
    // At 0.36 from a curve these values give a factor of at most 1 - 0.8 * (1 - 0.36 / 2.5), about
    // 0.32, so the queries beside the closing edge end well below the 0.95 asked for at the end.
    const float radius = 2.5f, strength = -0.8f;
    ASSERT_EQ(Instancing_scale_near_curves(set.get(), &curves.c, radius, strength, fade), 1);
    std::vector<double> want(d.size());
    size_t inside = 0;
    for (size_t i = 0; i < d.size(); ++i) {
      want[i] = Factor(d[i], radius, strength, fade);
      inside += d[i] < radius;
    }
    EXPECT_GT(inside, q.size() / 20);
    ExpectFactors(set.inst, want, 2e-5);
    // The closing segment reaches the extra queries.
    for (size_t i = 3000; i < q.size(); ++i) ASSERT_LT(VectorArray_get(&set->points.scales, i).x, 0.95f) << i;
  }
}

// A curve whose points all coincide measures to its first point.
TEST(ProximityScale, CurveOfCoincidentPointsActsAsItsFirstPoint) {
  CurveInput in;
  // Both segments have zero length, so a projection that divides by the squared length would meet
  // 0 / 0 here.
  in.curves.push_back({{1, 2, 3}, {1, 2, 3}, {1, 2, 3}});
  in.closed.push_back(0);
  // The distances are 0, 0.5, 1.9 and 3, so with radius 2 and strength 1 the factors are 2, 1.75,
  // 1.05 and 1.
  const std::vector<Vec3> q = {{1, 2, 3}, {1.5f, 2, 3}, {1, 3.9f, 3}, {1, 2, 6}};
  const std::vector<double> d = NumpyCurveDistances(in, q);
  ASSERT_EQ(d.size(), q.size());
  CurveSet curves;
  Fill(curves, in);
  TestSet set;
  Place(set, q);
  ASSERT_EQ(Instancing_scale_near_curves(set.get(), &curves.c, 2.0f, 1.0f, 0.0f), 1);
  std::vector<double> want;
  for (double v : d) want.push_back(Factor(v, 2.0, 1.0, 0.0));
  ExpectFactors(set.inst, want, 1e-6);
  // Checks the oracle as well: had the script returned NaN for the zero-length segments, the
  // wanted values would be worthless.
  EXPECT_NEAR(want[0], 2.0, 1e-12);
}
#endif

TEST(ProximityScale, CurveScalingEdgeCases) {
  TestSet set;
  Place(set, {{0, 0, 0}, {0.5f, 0, 0}});
  const uint64_t objects = set->objects_revision;
  CurveSet none;
  // A curve set without curves succeeds and changes nothing, whereas a point source without points
  // is a failure.
  EXPECT_EQ(Instancing_scale_near_curves(set.get(), &none.c, 1.0f, 1.0f, 0.0f), 1);
  CurveSet line;
  // The line runs along y through the origin, so the two instances are 0 and 0.5 away from it.
  line.Add({{0, -5, 0}, {0, 5, 0}});
  EXPECT_EQ(Instancing_scale_near_curves(set.get(), &line.c, 0.0f, 1.0f, 0.0f), 1);
  EXPECT_EQ(Instancing_scale_near_curves(set.get(), &line.c, std::nanf(""), 1.0f, 0.0f), 1);
  EXPECT_EQ(ScalesOf(set.inst), (std::vector<float>{1, 2, 3, 1, 2, 3}));
  // None of the calls so far, with no curves, radius 0 or radius NaN, may have moved the revision.
  EXPECT_EQ(set->objects_revision, objects);
  EXPECT_EQ(Instancing_scale_by_curve_proximity(set.get(), nullptr, 1.0f, 1.0f, 0.0f), 0);
  EXPECT_EQ(Instancing_scale_by_curve_proximity(nullptr, &line.c, 1.0f, 1.0f, 0.0f), 0);
  // Strength 0 still counts as a change of the set.
  ASSERT_EQ(Instancing_scale_near_curves(set.get(), &line.c, 1.0f, 0.0f, 0.0f), 1);
  EXPECT_EQ(set->objects_revision, Revision_next(objects));
  // Strength -1 without fade: the instance on the line collapses, the one
  // at the radius keeps its scale.
  ASSERT_EQ(Instancing_scale_near_curves(set.get(), &line.c, 0.5f, -1.0f, 0.0f), 1);
  // Exactly at radius 0.5 the falloff is 0 and the factor 1, so the second instance compares equal
  // to its old scale without a tolerance.
  EXPECT_EQ(ScalesOf(set.inst), (std::vector<float>{0, 0, 0, 1, 2, 3}));
}

// ----------------------------------------------------------- workers

TEST(ProximityScale, ScalesAreTheSameAtEveryWorkerCount) {
  Rng rng(99);
  const std::vector<Vec3> inst = Box(rng, 9000, 0, 25), src = Box(rng, 5000, 0, 25);
  // The 900 by 900 prefixes make a job small enough for brute force; the full sets serve the
  // field, the grid and the tree through the refuse bits.
  const std::vector<Vec3> small_inst(inst.begin(), inst.begin() + 900), small_src(src.begin(), src.begin() + 900);
  struct Run {
    const std::vector<Vec3>* inst;
    const std::vector<Vec3>* src;
    uint32_t refuse;
  };
  const Run runs[] = {{&small_inst, &small_src, 0},
                      {&inst, &src, 0},
                      {&inst, &src, kProximityScaleRefuseField},
                      {&inst, &src, kProximityScaleRefuseField | kProximityScaleRefuseGrid}};
  for (const Run& r : runs) {
    Cloud cloud(*r.src);
    Refuse refuse(r.refuse);
    TestSet a, b;
    Place(a, *r.inst);
    Place(b, *r.inst);
    ASSERT_EQ(Instancing_scale_near_points(a.get(), &cloud.v, 1.7f, 0.6f, 0.2f), 1);
    // Saved before the second call, which overwrites the last method. Equal methods are needed for
    // the exact comparison to mean anything.
    const ProximityScaleMethod method = Instancing_scale_last_method();
    const int32_t old = Parallel_set_serial(1);
    ASSERT_EQ(Instancing_scale_near_points(b.get(), &cloud.v, 1.7f, 0.6f, 0.2f), 1);
    Parallel_set_serial(old);
    EXPECT_EQ(Instancing_scale_last_method(), method);
    // Compared bit for bit, without a tolerance: how the work is split among workers must not
    // change the rounding of any scale.
    EXPECT_EQ(ScalesOf(a.inst), ScalesOf(b.inst)) << static_cast<int>(method);
  }
  CurveSet curves;
  curves.Add({{0, 0, 0}, {25, 25, 25}, {0, 25, 0}});
  TestSet a, b;
  Place(a, inst);
  Place(b, inst);
  ASSERT_EQ(Instancing_scale_near_curves(a.get(), &curves.c, 3.0f, 0.5f, 0.0f), 1);
  const int32_t old = Parallel_set_serial(1);
  ASSERT_EQ(Instancing_scale_near_curves(b.get(), &curves.c, 3.0f, 0.5f, 0.0f), 1);
  Parallel_set_serial(old);
  EXPECT_EQ(ScalesOf(a.inst), ScalesOf(b.inst));
}

// -------------------------------------------------------------- exports

TEST(ProximityScale, ExportsScaleAndDropTheCachedHash) {
  ::Instancing* h = Vevuvez_Instancing_create();
  ASSERT_NE(h, nullptr);
  ASSERT_EQ(Vevuvez_Instancing_resize(h, 2), 1);
  const float xyz[6] = {0, 0, 0, 3, 0, 0};
  ASSERT_EQ(Vevuvez_Instancing_set_positions_xyz(h, xyz, 2), 1);
  // Asking for the hash before the change puts a value in place that would be returned again if
  // scaling did not drop it.
  const uint64_t before = Vevuvez_Instancing_hash(h);
  const float origin[3] = {0, 0, 0};
  ::VectorArray* src = Vevuvez_VectorArray_from_xyz(origin, 1);
  // The first instance is on the source point and doubles; the second is 3 away, outside the
  // radius of 1, and keeps the scale of 1 it was created with.
  ASSERT_EQ(Vevuvez_Instancing_scale_by_proximity(h, src, 1.0f, 1.0f, 0.0f), 1);
  const uint64_t after = Vevuvez_Instancing_hash(h);
  EXPECT_NE(after, before);
  float scales[6];
  ASSERT_EQ(Vevuvez_Instancing_get_scales_xyz(h, scales, 2), 1);
  EXPECT_EQ(std::vector<float>(scales, scales + 6), (std::vector<float>{2, 2, 2, 1, 1, 1}));

  // One curve of two points, a line through (3, 0, 0) along y. The second instance lies on it and
  // halves, while the first is 3 away and keeps the 2 from the step before.
  float cx[2] = {3, 3}, cy[2] = {-1, 1}, cz[2] = {0, 0};
  int32_t counts[1] = {2};
  ZwCurves d{1, 2, 0, 0, cx, cy, cz, counts, nullptr};
  ::Curves* c = Vevuvez_Curves_from_zw(&d);
  ASSERT_NE(c, nullptr);
  ASSERT_EQ(Vevuvez_Instancing_scale_by_curve_proximity(h, c, 1.0f, -0.5f, 0.0f), 1);
  EXPECT_NE(Vevuvez_Instancing_hash(h), after);
  ASSERT_EQ(Vevuvez_Instancing_get_scales_xyz(h, scales, 2), 1);
  EXPECT_EQ(std::vector<float>(scales, scales + 6), (std::vector<float>{2, 2, 2, 0.5f, 0.5f, 0.5f}));
  // A null source or curve handle makes the export return 0 instead of being read.
  EXPECT_EQ(Vevuvez_Instancing_scale_by_proximity(h, nullptr, 1.0f, 1.0f, 0.0f), 0);
  EXPECT_EQ(Vevuvez_Instancing_scale_by_curve_proximity(h, nullptr, 1.0f, 1.0f, 0.0f), 0);
  Vevuvez_release_curves(c);
  Vevuvez_release_vector_array(src);
  Vevuvez_release_instancing(h);
}

}  // namespace
}  // namespace brim
