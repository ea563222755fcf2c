// The run: spacing and coverage of the sample set on several surfaces,
// results independent of the worker count and of earlier runs on the same
// state, the second round, degenerate input and the failures.
#include <gtest/gtest.h>

#include <set>
#include <tuple>

#include "mps_fixture.h"
#include "runtime/parallel/parallel.h"

namespace brim {
namespace {

using namespace mpstest;

// One big triangle crossing many blocks on every axis.
Mesh BigTriangle() {
  Mesh m;
  m.name = "big triangle";
  m.Tri(m.Add(0, 0, 0), m.Add(9, 1, 4), m.Add(2, 8, 7));
  return m;
}

// The surfaces that the spacing, on-triangle and worker-count tests share. A rounds value of 0
// runs as one round, as RoundsAreClampedToOneOrTwo checks.
struct SpacingCase {
  Mesh mesh;
  float radius;
  int32_t rounds;
};

// Mixes flat, curved, tilted and boxed surfaces with fine and coarse triangles relative to the
// radius. The last plane sits far from the origin: near 200 neighbouring floats are about 1.5e-5
// apart, which is no longer tiny beside its radius of 0.01.
std::vector<SpacingCase> SpacingCases() {
  return {{Plane(20, 10.0), 0.1f, 0},      {Plane(20, 10.0), 0.03f, 2}, {Sphere(40, 80, 5.0), 0.1f, 2},
          {Sphere(24, 48, 2.0), 0.5f, 0},  {Box(6, 4.0), 0.05f, 0},     {Box(1, 4.0), 0.2f, 2},
          {Plane(3, 10.0, 1.0), 0.05f, 2}, {BigTriangle(), 0.05f, 2},   {Plane(4, 1.0, 0.3, 100, -200, 50), 0.01f, 0}};
}

TEST(MpsRun, NoTwoSamplesAreCloserThanTheRadius) {
  for (const SpacingCase& c : SpacingCases()) {
    SCOPED_TRACE(c.mesh.name + " r " + std::to_string(c.radius) + " rounds " + std::to_string(c.rounds));
    const Result r = Sample_mesh(c.mesh, c.radius, 11, c.rounds);
    ASSERT_EQ(r.ok, 1);
    // MinSpacing returns infinity for fewer than two samples, so without this count an almost
    // empty result would pass the spacing check.
    ASSERT_GT(r.count, 20u);
    // Acceptance compares squared distances in single precision.
    EXPECT_GE(MinSpacing(r.samples), c.radius * (1.0 - 1e-5));
  }
}

TEST(MpsRun, SamplesLieOnTheirTriangles) {
  for (const SpacingCase& c : SpacingCases()) {
    SCOPED_TRACE(c.mesh.name);
    const Result r = Sample_mesh(c.mesh, c.radius, 3, c.rounds);
    ASSERT_EQ(r.ok, 1);
    const Mesh& m = c.mesh;
    for (const Sample& s : r.samples) {
      // The fixture fills the triangle array with -1 before writing, so a record the core left
      // unwritten stops here. Both range checks must also come before the value is used to index
      // the mesh.
      ASSERT_GE(s.triangle, 0);
      ASSERT_LT(static_cast<uint32_t>(s.triangle), m.triangles());
      const uint32_t* k = &m.idx[3 * s.triangle];
      // Distance to the triangle's plane, relative to its size.
      const double e1[3] = {m.x[k[1]] - m.x[k[0]], m.y[k[1]] - m.y[k[0]], m.z[k[1]] - m.z[k[0]]};
      const double e2[3] = {m.x[k[2]] - m.x[k[0]], m.y[k[2]] - m.y[k[0]], m.z[k[2]] - m.z[k[0]]};
      const double n[3] = {e1[1] * e2[2] - e1[2] * e2[1], e1[2] * e2[0] - e1[0] * e2[2], e1[0] * e2[1] - e1[1] * e2[0]};
      // The cross product's length is twice the triangle's area; dividing by it turns the dot
      // product below into a distance in mesh units. It is not zero here because triangles without
      // area receive no samples, which DegenerateTrianglesGiveNoSamples checks.
      const double len = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
      const double d = ((s.x - m.x[k[0]]) * n[0] + (s.y - m.y[k[0]]) * n[1] + (s.z - m.z[k[0]]) * n[2]) / len;
      // The tolerance has a part for the radius and a part for float rounding, which grows with
      // the coordinates. For a corner at (100, -200, 50) and radius 0.01 it is 1e-6 + 350e-6, so
      // the rounding part dominates far from the origin.
      EXPECT_LT(std::fabs(d),
                1e-4 * c.radius + 1e-6 * (std::fabs(m.x[k[0]]) + std::fabs(m.y[k[0]]) + std::fabs(m.z[k[0]])));
    }
  }
}

// A maximal set leaves no surface point farther than the radius from every
// sample; one dart per stratum gets close, a second round closer.
TEST(MpsRun, FewSurfacePointsAreLeftUncovered) {
  for (const Mesh& m : {Plane(20, 10.0), Sphere(40, 80, 5.0), Box(6, 4.0)}) {
    SCOPED_TRACE(m.name);
    // Both runs use one seed, so the second set contains the first (see
    // SecondRoundOnlyAddsSamples). UncoveredFraction also draws the same 20000 probes each time,
    // since its generator has a fixed seed. The strict comparison below therefore needs just one
    // probe that only the second round covers, and sampling noise cannot reverse it.
    const Result one = Sample_mesh(m, 0.1f, 5, 1);
    const Result two = Sample_mesh(m, 0.1f, 5, 2);
    const double u1 = UncoveredFraction(m, one.samples, 0.1f, 20000);
    const double u2 = UncoveredFraction(m, two.samples, 0.1f, 20000);
    EXPECT_LT(u1, 0.06);
    EXPECT_LT(u2, 0.03);
    EXPECT_LT(u2, u1);
  }
}

// Samples compare by memcmp and vectors compare in order, so the two runs must agree in every bit
// and in output order, not just as sets of points.
TEST(MpsRun, SameSamplesWhateverTheWorkerCount) {
  for (const SpacingCase& c : SpacingCases()) {
    SCOPED_TRACE(c.mesh.name);
    const Result pooled = Sample_mesh(c.mesh, c.radius, 9, c.rounds);
    const int32_t was = Parallel_set_serial(1);
    const Result inline_run = Sample_mesh(c.mesh, c.radius, 9, c.rounds);
    // Restored before the assertions, because a failing ASSERT returns from the test and would
    // leave later tests running serially.
    Parallel_set_serial(was);
    ASSERT_EQ(pooled.ok, 1);
    EXPECT_EQ(pooled.samples, inline_run.samples);
  }
}

// Fixed results of fixed inputs: equal under any processor pinning, and on
// any machine, since the block level does not follow the pool's size.
TEST(MpsRun, KnownOutputWhateverTheWorkerCount) {
  // The checksum depends on order and on every bit, normals included, so any change to the darts,
  // their acceptance or the output order alters it. As a plausibility check, the plane has area
  // 100 and 20500 * 0.05^2 / 100 is about 0.51 samples per squared radius; the box has area 96 and
  // gives about 0.55.
  struct Known {
    Mesh mesh;
    float radius;
    int32_t rounds;
    uint64_t count;
    uint64_t checksum;
  } known[] = {
      {Plane(20, 10.0), 0.05f, 1, 20500, 0xab86354adaa36efdull},
      {Box(6, 4.0), 0.05f, 2, 21119, 0x04fed794d0efb88dull},
  };
  for (const Known& k : known) {
    SCOPED_TRACE(k.mesh.name);
    const Result r = Sample_mesh(k.mesh, k.radius, 21, k.rounds);
    ASSERT_EQ(r.ok, 1);
    // A matching count with a different checksum points to moved, reordered or relabelled samples
    // rather than gained or lost ones.
    EXPECT_EQ(r.count, k.count);
    EXPECT_EQ(Checksum(r.samples), k.checksum);
  }
}

TEST(MpsRun, RepeatedRunsGiveTheSameSamplesInTheSameOrder) {
  const Mesh m = Sphere(40, 80, 5.0);
  State st;
  const MpsInput in = m.Input(0.07f, 4, 2);
  const Result a = Sample_mesh(st.s, m, in);
  const Result b = Sample_mesh(st.s, m, in);
  // Two empty results would also compare equal, so a sizeable count is required first.
  ASSERT_GT(a.count, 1000u);
  EXPECT_EQ(a.samples, b.samples);
}

TEST(MpsRun, SeedChangesTheSamples) {
  const Mesh m = Plane(20, 10.0);
  const Result a = Sample_mesh(m, 0.1f, 1);
  const Result b = Sample_mesh(m, 0.1f, 2);
  EXPECT_NE(a.samples, b.samples);
}

TEST(MpsRun, SecondRoundOnlyAddsSamples) {
  for (const Mesh& m : {Plane(20, 10.0), Sphere(24, 48, 3.0)}) {
    SCOPED_TRACE(m.name);
    const Result one = Sample_mesh(m, 0.08f, 13, 1);
    const Result two = Sample_mesh(m, 0.08f, 13, 2);
    EXPECT_EQ(one.stats.rounds, 1);
    EXPECT_EQ(two.stats.rounds, 2);
    EXPECT_GT(two.stats.accepted[1], 0u);
    EXPECT_EQ(two.count, one.count + two.stats.accepted[1]);
    // Looking up exact coordinates in a set avoids any assumption about where the output places
    // the second round's samples among those of the first.
    std::set<std::tuple<float, float, float>> second;
    for (const Sample& s : two.samples) second.insert({s.x, s.y, s.z});
    for (const Sample& s : one.samples) EXPECT_TRUE(second.count({s.x, s.y, s.z})) << s.x << " " << s.y;
  }
}

TEST(MpsRun, RoundsAreClampedToOneOrTwo) {
  const Mesh m = Plane(4, 3.0);
  const uint64_t one = Sample_mesh(m, 0.1f, 1, 1).count;
  const uint64_t two = Sample_mesh(m, 0.1f, 1, 2).count;
  for (int32_t rounds : {-5, 0}) EXPECT_EQ(Sample_mesh(m, 0.1f, 1, rounds).count, one);
  EXPECT_EQ(Sample_mesh(m, 0.1f, 1, 5).count, two);
}

// Buffers, workspaces and block slots kept from an earlier run must not leak
// into the next one.
TEST(MpsRun, ReusedStateMatchesAFreshState) {
  // The steps go from large to small and back, with the fourth repeating the first, so leftovers
  // from both bigger and smaller runs get a chance to show. Each step is compared with a run on a
  // state of its own.
  const Mesh big = Sphere(40, 80, 5.0), small = Plane(3, 1.0, 0.4);
  struct Step {
    const Mesh* mesh;
    float radius;
    int32_t rounds;
    uint32_t seed;
  } steps[] = {
      {&big, 0.05f, 2, 1}, {&small, 0.02f, 1, 1}, {&big, 0.2f, 1, 3}, {&big, 0.05f, 2, 1}, {&small, 0.3f, 2, 2}};
  State reused;
  for (const Step& s : steps) {
    SCOPED_TRACE(s.mesh->name + " " + std::to_string(s.radius));
    const Result a = Sample_mesh(reused.s, *s.mesh, s.mesh->Input(s.radius, s.seed, s.rounds));
    const Result b = Sample_mesh(*s.mesh, s.radius, s.seed, s.rounds);
    ASSERT_EQ(a.ok, 1);
    EXPECT_EQ(a.samples, b.samples);
  }
}

TEST(MpsRun, BadInputFailsWithNoSamples) {
  const Mesh m = Plane(4, 2.0);
  // Each edit spoils one aspect of an otherwise valid input. Negative zero and NaN are listed
  // because neither is less than zero, so a check written as radius < 0 would accept them.
  // Dropping one vertex leaves the triangles at the last point with an index out of range.
  struct Case {
    const char* name;
    void (*edit)(MpsInput*);
  } cases[] = {
      {"radius 0", [](MpsInput* in) { in->radius = 0.0f; }},
      {"radius -0", [](MpsInput* in) { in->radius = -0.0f; }},
      {"negative radius", [](MpsInput* in) { in->radius = -0.1f; }},
      {"NaN radius", [](MpsInput* in) { in->radius = NAN; }},
      {"infinite radius", [](MpsInput* in) { in->radius = INFINITY; }},
      {"no x", [](MpsInput* in) { in->x = nullptr; }},
      {"no z", [](MpsInput* in) { in->z = nullptr; }},
      {"no indices", [](MpsInput* in) { in->indices = nullptr; }},
      {"no triangles", [](MpsInput* in) { in->triangle_count = 0; }},
      {"NaN bound", [](MpsInput* in) { in->bounds_max[1] = NAN; }},
      {"infinite bound", [](MpsInput* in) { in->bounds_min[2] = -INFINITY; }},
      {"inverted bounds", [](MpsInput* in) { std::swap(in->bounds_min[0], in->bounds_max[0]); }},
      // 2 / (1e-6 / sqrt 3) is about 3.5 million cells; 2e3 / ... far more.
      {"grid over 8,000,000 cells", [](MpsInput* in) { in->radius = 1e-7f; }},
      {"index beyond the points", [](MpsInput* in) { in->vertex_count -= 1; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    State st;
    // A good run first: a failure must also drop its samples.
    MpsInput in = m.Input(0.1f);
    uint64_t count = 0;
    ASSERT_EQ(Mps_run(st.s, &in, &count), 1);
    ASSERT_GT(count, 0u);
    c.edit(&in);
    // A value the run could not leave by accident: it shows that failure sets the count to zero
    // instead of leaving it alone.
    count = 99;
    EXPECT_EQ(Mps_run(st.s, &in, &count), 0);
    EXPECT_EQ(count, 0u);
    // The mesh has no coordinate of -1, so any write would show. There is room for one sample
    // only, which is enough because nothing may be written.
    float x = -1, y = -1, z = -1;
    MpsOutput out{};
    out.x = &x;
    out.y = &y;
    out.z = &z;
    Mps_write(st.s, &out);
    EXPECT_EQ(x, -1.0f) << "nothing written after a failed run";
  }
}

TEST(MpsRun, NullArgumentsFail) {
  const Mesh m = Plane(2, 1.0);
  const MpsInput in = m.Input(0.1f);
  State st;
  uint64_t count = 5;
  EXPECT_EQ(Mps_run(nullptr, &in, &count), 0);
  // The count is cleared even when there is no state to run on.
  EXPECT_EQ(count, 0u);
  EXPECT_EQ(Mps_run(st.s, nullptr, &count), 0);
  EXPECT_EQ(Mps_run(st.s, &in, nullptr), 0);
  EXPECT_EQ(Mps_stats(nullptr), nullptr);
  // These calls return nothing; the test only requires that they come back when given null.
  Mps_write(nullptr, nullptr);
  Mps_free(nullptr);
  Mps_release_buffers(nullptr);
}

TEST(MpsRun, GridLimitFollowsTheBlockSize) {
  // One axis just inside and just outside 8,000,000 cells.
  const Mesh m = Plane(1, 1.0);
  const float cell_ok = 1.0f / 7.9e6f, cell_bad = 1.0f / 8.1e6f;
  for (auto [cell, expect] : {std::pair{cell_ok, 1}, std::pair{cell_bad, 0}}) {
    // Dividing by the cell factor gives the radius whose grid cell is the wanted size. The bounds
    // stay those of the unit square, so a side spans 7.9 million cells in the first case and 8.1
    // million in the second.
    MpsInput in = m.Input(cell / kMpsCellFactor);
    in.area = 1e-9;  // smallest blocks
    // Keep the sampled surface tiny: one triangle in a corner of the bounds.
    Mesh t;
    t.Tri(t.Add(0, 0, 0), t.Add(cell, 0, 0), t.Add(0, cell, 0));
    // Only the geometry is swapped; the bounds that set the grid's size are kept. The input
    // borrows these arrays, so the small mesh has to outlive the run.
    in.x = t.x.data();
    in.y = t.y.data();
    in.z = t.z.data();
    in.indices = t.idx.data();
    in.triangle_count = 1;
    in.vertex_count = 3;
    State st;
    uint64_t count = 0;
    EXPECT_EQ(Mps_run(st.s, &in, &count), expect) << cell;
  }
}

// Bounds that do not hold the mesh (a caller's mistake) must not take the
// run outside its grid: samples stay inside it and keep their spacing.
TEST(MpsRun, MeshBeyondItsBoundsIsSampledOnlyInsideTheGrid) {
  // Entirely below the bounds on x: nothing to sample.
  const Mesh below = Plane(4, 1e6, 0.0, -1e9, 0, 0);
  // The y bound is cut to 1 as well: with cells no larger than the radius, a side of 1e6 would
  // need at least 10 million of them and the run would fail on the grid limit instead of finding
  // nothing.
  MpsInput in = below.Input(0.1f);
  in.bounds_min[0] = 2.0f;
  in.bounds_max[0] = 3.0f;
  in.bounds_max[1] = 1.0f;
  // The temporary state lives until the end of this full expression, and the result holds its own
  // copies, so reading it afterwards is valid.
  const Result none = Sample_mesh(State().s, below, in);
  EXPECT_EQ(none.ok, 1);
  EXPECT_EQ(none.count, 0u);

  // Far larger than the bounds on both sides: only the grid is sampled.
  const Mesh huge = Plane(2, 2e19, 0.0, -1e19, -1e19, 0);
  // At a radius of 0.1 a coordinate of 1e19 lies about 1e20 radii out, past the range of a 64-bit
  // integer. Converting such a float to an integer is undefined in C++, so cell numbers have to be
  // limited before the conversion.
  MpsInput part = huge.Input(0.1f);
  for (int a = 0; a < 2; ++a) {
    part.bounds_min[a] = 0.0f;
    part.bounds_max[a] = 4.0f;
  }
  State st;
  const Result r = Sample_mesh(st.s, huge, part);
  ASSERT_EQ(r.ok, 1);
  ASSERT_GT(r.count, 100u);
  EXPECT_GE(MinSpacing(r.samples), 0.1 * (1 - 1e-5));
  // The grid works in whole blocks and may reach past the bounds, so samples are allowed three
  // block sides beyond them. The block side is counted in cells and the product is a length.
  const float margin = 3 * st.s->block_side * st.s->cell;
  for (const Sample& s : r.samples) {
    ASSERT_GT(s.x, -margin);
    ASSERT_LT(s.x, 4.0f + margin);
    ASSERT_GT(s.y, -margin);
    ASSERT_LT(s.y, 4.0f + margin);
  }
}

TEST(MpsRun, DegenerateTrianglesGiveNoSamples) {
  Mesh flat;
  flat.Tri(flat.Add(0, 0, 0), flat.Add(1, 1, 1), flat.Add(2, 2, 2));  // collinear
  flat.Tri(flat.Add(3, 0, 0), flat.Add(3, 0, 0), flat.Add(3, 0, 0));  // a point
  const Result none = Sample_mesh(flat, 0.05f);
  EXPECT_EQ(none.ok, 1);
  EXPECT_EQ(none.count, 0u);
  // No pairs at all means these triangles were dropped before any block work, not merely sampled
  // without success.
  EXPECT_EQ(none.stats.pairs, 0u);

  // The copy keeps the two degenerate triangles as 0 and 1, so the good one is 2. Samples must
  // report that input number, even though the triangles before it yield nothing.
  Mesh mixed = flat;
  mixed.Tri(mixed.Add(0, 0, 1), mixed.Add(1, 0, 1), mixed.Add(0, 1, 1));
  const Result some = Sample_mesh(mixed, 0.05f);
  ASSERT_EQ(some.ok, 1);
  ASSERT_GT(some.count, 10u);
  for (const Sample& s : some.samples) EXPECT_EQ(s.triangle, 2);
}

TEST(MpsRun, TriangleSmallerThanACellTakesTheSmallestBlocks) {
  Mesh m;
  m.Tri(m.Add(0.5, 0.5, 0.5), m.Add(0.52, 0.5, 0.5), m.Add(0.5, 0.51, 0.51));
  State st;
  const Result r = Sample_mesh(st.s, m, m.Input(1.0f));
  EXPECT_EQ(r.ok, 1);
  // The longest edge is about 0.024, far below the radius of 1, so a second sample could never be
  // far enough from the first.
  EXPECT_LE(r.count, 1u);
  EXPECT_EQ(st.s->level, 2u);
  EXPECT_EQ(st.s->block_side, 4u);
}

TEST(MpsRun, LargeSurfacesTakeTheLargestBlocks) {
  const Mesh m = Plane(4, 100.0);
  State st;
  uint64_t count = 0;
  const MpsInput in = m.Input(0.2f);
  ASSERT_EQ(Mps_run(st.s, &in, &count), 1);
  EXPECT_EQ(st.s->level, 5u);
}

TEST(MpsRun, StatisticsDescribeTheRun) {
  const Mesh m = Box(6, 4.0);
  const Result r = Sample_mesh(m, 0.05f, 3, 2);
  ASSERT_EQ(r.ok, 1);
  const MpsStats& s = r.stats;
  EXPECT_EQ(s.rounds, 2);
  EXPECT_GT(s.blocks, 0u);
  // Every counted block has at least one triangle paired with it.
  EXPECT_GE(s.pairs, s.blocks);
  EXPECT_EQ(s.accepted[0] + s.accepted[1], r.count);
  for (int j = 0; j < 2; ++j) {
    // A stratum throws at most one dart and a dart yields at most one sample, so the counts can
    // only fall along this chain.
    EXPECT_GE(s.strata[j], s.darts[j]);
    EXPECT_GE(s.darts[j], s.accepted[j]);
    EXPECT_GE(s.round_ms[j], 0.0);
  }
  // The counters are unsigned, so a zero sum shows that the entries past the two rounds were left
  // at zero.
  EXPECT_EQ(s.strata[2] + s.darts[2] + s.accepted[2] + s.strata[3], 0u);
}

}  // namespace
}  // namespace brim
