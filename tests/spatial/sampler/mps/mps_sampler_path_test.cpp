// The sampler's maximal path on a loaded context: the minimum distance from
// the spacing and the budget, the write-out, the cut to the budget, the
// filter cache, and the three process-wide switches (each switch case runs in
// a process of its own, tests/env_tests.cmake, and skips elsewhere).
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <string>

#include "mps_fixture.h"
#include "runtime/os/os.h"
#include "runtime/parallel/parallel.h"
#include "spatial/sampler/sampler.h"
#include "spatial/sampler/sampler_pass.h"

namespace brim {
namespace {

using namespace mpstest;

// Runs PoissonSampler_sample_maximal on small meshes in a real context and checks the samples, the
// context's ids and its cache fields. A test builds a mesh, loads it through Context, samples into
// Samples and reads the result back as Sample values. The expected set comes from calling the
// engine directly through Sample_mesh with the distance from PathRadius, the same seed and the
// same rounds setting. The environment is read again here, so the expectations follow the switches
// the process was started with, and tests that need the path skip when it is off.
bool Legacy() {
  const char* s = Os_getenv("BRIM_NOISEPOINTS_LEGACY");
  // Just the first character decides: unset, empty, "0" and also "01" read as off, while "1" or
  // "yes" read as on.
  return s && s[0] && s[0] != '0';
}
int RoundsEnv() {
  const char* s = Os_getenv("BRIM_BN_MPS_ROUNDS");
  // Unset, empty and non-numeric text all give 0. The raw value is returned without clamping
  // because the cache key is built from the setting itself, not from the number of rounds run.
  return s && s[0] ? std::atoi(s) : 0;
}
// Presence alone counts, so a value of "0" turns the log on, unlike in Legacy.
bool LogEnv() { return Os_getenv("BRIM_BN_MPS_LOG") != nullptr; }

// A context holding a mesh with per-corner face normals, or per-vertex
// normals pointing away from `centre`.
struct Context {
  PoissonSamplerContext* c = PoissonSamplerContext_create();
  Context(const Mesh& m, bool vertex_normals = false, std::array<float, 3> centre = {0, 0, 0}) {
    VectorArray pos, nrm;
    // There is no init call for this array; the braces give the empty state that the resize below
    // starts from.
    IntArray idx{};
    VectorArray_init(&pos);
    VectorArray_init(&nrm);
    VectorArray_resize(&pos, m.x.size());
    std::copy(m.x.begin(), m.x.end(), pos.x.data);
    std::copy(m.y.begin(), m.y.end(), pos.y.data);
    std::copy(m.z.begin(), m.z.end(), pos.z.data);
    PodArray_resize(AsPod(&idx), m.idx.size());
    for (size_t i = 0; i < m.idx.size(); ++i) idx.data[i] = static_cast<int32_t>(m.idx[i]);
    if (vertex_normals) {
      VectorArray_resize(&nrm, m.x.size());
      for (size_t i = 0; i < m.x.size(); ++i) {
        const float d[3] = {m.x[i] - centre[0], m.y[i] - centre[1], m.z[i] - centre[2]};
        // A vertex lying exactly on `centre` has length 0 and would get NaN normals, so the centre
        // must not coincide with a vertex.
        const float len = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
        nrm.x.data[i] = d[0] / len;
        nrm.y.data[i] = d[1] / len;
        nrm.z.data[i] = d[2] / len;
      }
      PoissonSamplerContext_set_mesh_vertex_normals(c, &pos, &nrm, &idx);
    } else {
      // These arrays have three entries per triangle, not one per vertex, so the normals are sized
      // from fx and not from the vertex count.
      const std::vector<float> fx = FaceNormalsPerCorner(m, 0), fy = FaceNormalsPerCorner(m, 1),
                               fz = FaceNormalsPerCorner(m, 2);
      VectorArray_resize(&nrm, fx.size());
      std::copy(fx.begin(), fx.end(), nrm.x.data);
      std::copy(fy.begin(), fy.end(), nrm.y.data);
      std::copy(fz.begin(), fz.end(), nrm.z.data);
      PoissonSamplerContext_set_mesh(c, &pos, &nrm, &idx);
    }
    VectorArray_free(&pos);
    VectorArray_free(&nrm);
    PodArray_free(AsPod(&idx));
    // A fatal assertion returns from its function and cannot be used in a constructor, so a failed
    // load is recorded here and the test body still runs.
    EXPECT_EQ(c->triangle_count, m.triangles()) << "mesh loaded";
  }
  ~Context() { PoissonSamplerContext_free(c); }
  // The destructor frees the context, so a copy would free the same one a second time.
  Context(const Context&) = delete;
  Context& operator=(const Context&) = delete;
};

// Owns one result from init to free, so a test can leave early through a fatal assertion without
// leaking the arrays.
struct Samples {
  PoissonSamples s;
  Samples() { PoissonSamples_init(&s); }
  ~Samples() { PoissonSamples_free(&s); }
  // The index of a Sample read here is its position in the output, not an id taken from the
  // context.
  std::vector<Sample> Read() const {
    std::vector<Sample> out;
    for (uint32_t i = 0; i < s.count; ++i)
      out.push_back(Sample{s.positions.x.data[i], s.positions.y.data[i], s.positions.z.data[i], s.triangles.data[i], i,
                           s.normals.x.data[i], s.normals.y.data[i], s.normals.z.data[i]});
    return out;
  }
};

// The minimum distance the path derives.
float PathRadius(float spacing, double area, uint32_t max_points) {
  // The larger term wins. With spacing 0.001, area 100 and 1000 points the terms are about 0.0012
  // and 1.02 * sqrt(0.05) = 0.228, so the budget decides. Zero points make the second term
  // infinite for a positive area. Tests compare radii and samples exactly, so the order of the
  // float conversions matters here.
  return std::max(1.1842705f * spacing, 1.02f * std::sqrt(static_cast<float>(area * 0.5 / max_points)));
}

// The profile accumulates over calls, so a test that looks for stages calls
// PoissonSamplerProfile_reset before the run it wants to inspect.
std::string Profile() {
  char text[4096];
  PoissonSamplerProfile_format(text, sizeof(text));
  return text;
}
bool HasStage(const std::string& profile, const char* name) {
  // The two spaces in front and the one behind force a match on the full name: without the last
  // one, "mps: cache" would also be found in "mps: cache_store".
  return profile.find(std::string("  ") + name + " ") != std::string::npos;
}

// This has to be a macro, because GTEST_SKIP returns from the function it stands in; inside a
// helper it would leave the helper and the test would go on.
#define SKIP_UNLESS_PATH_ON() \
  if (Legacy()) GTEST_SKIP() << "BRIM_NOISEPOINTS_LEGACY turns the path off"

TEST(MpsSamplerPath, WritesAWellSpacedResult) {
  SKIP_UNLESS_PATH_ON();
  const Mesh m = Box(4, 3.0);
  Context ctx(m);
  Samples out;
  const double area = m.Area();
  ASSERT_EQ(PoissonSampler_sample_maximal(ctx.c, 5, 250000, 0.05f, area, 0, &out.s), 1);
  // At 250000 points the budget term passes 1.1842705 * 0.05 = 0.0592 only for areas above about
  // 1685, so on a small mesh the spacing sets the distance.
  const float r = PathRadius(0.05f, area, 250000);
  EXPECT_EQ(out.s.method, kPoissonMethodMaximal);
  ASSERT_GT(out.s.count, 1000u);
  EXPECT_EQ(out.s.radii.count, 0u);
  EXPECT_EQ(ctx.c->output_id_count, out.s.count);
  // The ids are the positions in the output, counted up from 0.
  for (uint32_t i = 0; i < out.s.count; ++i) ASSERT_EQ(ctx.c->output_ids[i], i);
  const std::vector<Sample> s = out.Read();
  // The small allowance covers float rounding in the stored positions and in the measured
  // distance.
  EXPECT_GE(MinSpacing(s), r * (1 - 1e-5));
  // The engine's own output for the same distance, unchanged.
  const Result core = Sample_mesh(m, r, 5, RoundsEnv());
  ASSERT_EQ(core.samples.size(), s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    ASSERT_EQ(core.samples[i].x, s[i].x);
    ASSERT_EQ(core.samples[i].triangle, s[i].triangle);
    ASSERT_EQ(core.samples[i].nz, s[i].nz);
  }
}

TEST(MpsSamplerPath, ReturnedRadiiAreTheMinimumDistance) {
  SKIP_UNLESS_PATH_ON();
  const Mesh m = Plane(4, 2.0);
  Context ctx(m);
  Samples out;
  ASSERT_EQ(PoissonSampler_sample_maximal(ctx.c, 1, 250000, 0.04f, m.Area(), 1, &out.s), 1);
  ASSERT_EQ(out.s.radii.count, out.s.count);
  const float r = PathRadius(0.04f, m.Area(), 250000);
  // One distance holds for the whole run, so the entries are compared exactly and not within a
  // tolerance.
  for (uint32_t i = 0; i < out.s.count; ++i) ASSERT_EQ(out.s.radii.data[i], r);
}

TEST(MpsSamplerPath, PerVertexNormalsAreInterpolated) {
  SKIP_UNLESS_PATH_ON();
  const Mesh m = Sphere(48, 96, 2.0);
  Context ctx(m, true);
  ASSERT_EQ(ctx.c->vertex_normals, 1u);
  Samples out;
  ASSERT_EQ(PoissonSampler_sample_maximal(ctx.c, 3, 250000, 0.1f, m.Area(), 0, &out.s), 1);
  ASSERT_GT(out.s.count, 100u);
  for (const Sample& s : out.Read()) {
    // On a sphere the interpolated vertex normals follow the position.
    const float len = std::sqrt(s.x * s.x + s.y * s.y + s.z * s.z);
    // Each vertex normal is its position divided by its length, and the vertices lie equally far
    // from the origin. Blending them therefore gives a vector parallel to the sample's position
    // even inside a flat triangle, and the tolerance has to cover rounding alone.
    EXPECT_NEAR(s.nx, s.x / len, 2e-3);
    EXPECT_NEAR(s.ny, s.y / len, 2e-3);
    EXPECT_NEAR(s.nz, s.z / len, 2e-3);
  }
}

// The budget raises the distance (second term); the engine's set, slightly
// larger than the budget, is cut by the seeded hash order.
TEST(MpsSamplerPath, BudgetRaisesTheDistanceAndCutsByHashOrderWorkerCount) {
  SKIP_UNLESS_PATH_ON();
  const Mesh m = Plane(8, 10.0);
  const double area = m.Area();
  const uint32_t budget = 1000;
  const float r = PathRadius(0.001f, area, budget);
  // Shows that the budget term is in force: had the spacing decided, r would be about 0.0012, a
  // tenth of the bound checked here.
  ASSERT_GT(r, 1.1842705f * 0.001f * 10);
  const Result core = Sample_mesh(m, r, 42, RoundsEnv());
  ASSERT_GT(core.count, budget) << "fixture must overshoot the budget";

  std::vector<uint32_t> order(core.count);
  for (uint32_t i = 0; i < core.count; ++i) order[i] = i;
  std::vector<float> cx, cy, cz;
  for (const Sample& s : core.samples) {
    cx.push_back(s.x);
    cy.push_back(s.y);
    cz.push_back(s.z);
  }
  // Orders the engine's indices by the hash of their positions, with the same seed 42 that the
  // sampling call gets below.
  ASSERT_EQ(PoissonSampler_hash_order(order.data(), order.size(), cx.data(), cy.data(), cz.data(), 42, 1), 1);
  order.resize(budget);
  // The resize keeps the first 1000 indices in hash order. Sorting them ascending puts the
  // survivors back into the engine's output order, which the cut is expected to preserve.
  std::sort(order.begin(), order.end());

  for (int serial : {0, 1}) {
    SCOPED_TRACE(serial);
    const int32_t was = Parallel_set_serial(serial);
    Context ctx(m);
    Samples out;
    const int ok = PoissonSampler_sample_maximal(ctx.c, 42, budget, 0.001f, area, 0, &out.s);
    // The old setting is restored before the first assertion on the result, so a failure cannot
    // leave later tests in this process running serially.
    Parallel_set_serial(was);
    ASSERT_EQ(ok, 1);
    ASSERT_EQ(out.s.count, budget);
    EXPECT_EQ(out.s.positions.count, budget);
    EXPECT_EQ(out.s.normals.x.count, budget);
    EXPECT_EQ(out.s.triangles.count, budget);
    EXPECT_EQ(ctx.c->output_id_count, budget);
    const std::vector<Sample> s = out.Read();
    for (uint32_t i = 0; i < budget; ++i) {
      ASSERT_EQ(s[i].x, core.samples[order[i]].x) << i;
      ASSERT_EQ(s[i].y, core.samples[order[i]].y) << i;
      ASSERT_EQ(s[i].triangle, core.samples[order[i]].triangle) << i;
      ASSERT_EQ(s[i].nz, core.samples[order[i]].nz) << i;
      // After the cut the ids are numbered anew from 0 to budget - 1; they are not the engine
      // indices held in `order`.
      ASSERT_EQ(ctx.c->output_ids[i], i);
    }
  }
}

TEST(MpsSamplerPath, RepeatedCallIsAnsweredFromTheCache) {
  SKIP_UNLESS_PATH_ON();
  const Mesh m = Box(3, 2.0);
  Context ctx(m);
  Samples first, again, other;
  PoissonSamplerProfile_reset();
  ASSERT_EQ(PoissonSampler_sample_maximal(ctx.c, 8, 250000, 0.05f, m.Area(), 1, &first.s), 1);
  std::string p = Profile();
  EXPECT_TRUE(HasStage(p, "mps: sample")) << p;
  EXPECT_TRUE(HasStage(p, "mps: write")) << p;
  EXPECT_TRUE(HasStage(p, "mps: cache_store")) << p;
  EXPECT_NE(p.find("mps tris=" + std::to_string(m.triangles()) + " d="), std::string::npos) << p;
  // The space after the number stops a count such as 12 from matching a longer one such as 123.
  EXPECT_NE(p.find("kept=" + std::to_string(first.s.count) + " "), std::string::npos) << p;
  EXPECT_EQ(ctx.c->cache_valid, 1u);
  EXPECT_EQ(ctx.c->cache_method, kPoissonMethodMaximal);

  PoissonSamplerProfile_reset();
  ASSERT_EQ(PoissonSampler_sample_maximal(ctx.c, 8, 250000, 0.05f, m.Area(), 1, &again.s), 1);
  p = Profile();
  EXPECT_TRUE(HasStage(p, "mps: cache")) << p;
  // The missing sample stage is the real evidence of a cache hit, since a fresh run with the same
  // seed would return equal samples too.
  EXPECT_FALSE(HasStage(p, "mps: sample")) << p;
  EXPECT_EQ(again.Read(), first.Read());
  EXPECT_EQ(again.s.method, kPoissonMethodMaximal);
  ASSERT_EQ(again.s.radii.count, again.s.count);
  EXPECT_EQ(ctx.c->output_id_count, again.s.count);

  // Another seed is another key.
  PoissonSamplerProfile_reset();
  ASSERT_EQ(PoissonSampler_sample_maximal(ctx.c, 9, 250000, 0.05f, m.Area(), 1, &other.s), 1);
  EXPECT_TRUE(HasStage(Profile(), "mps: sample"));
  EXPECT_NE(other.Read(), first.Read());
}

TEST(MpsSamplerPath, RunWithoutSamplesIsFinalAndLeavesTheCache) {
  SKIP_UNLESS_PATH_ON();
  Mesh m;
  // The longest edge is about 0.014 while the distance is at least 1.18, so the triangle holds one
  // sample at most, and some seeds are expected to give none.
  m.Tri(m.Add(0, 0, 0), m.Add(0.01, 0, 0), m.Add(0, 0.01, 0));
  for (uint32_t seed = 0; seed < 200; ++seed) {
    // Each seed gets a new context; otherwise an earlier seed that did produce a sample could have
    // filled the cache and spoiled the check below.
    Context ctx(m);
    Samples out;
    // An empty result still returns 1, meaning the call was handled, as opposed to the 0 for input
    // the path does not take.
    ASSERT_EQ(PoissonSampler_sample_maximal(ctx.c, seed, 250000, 1.0f, m.Area(), 0, &out.s), 1);
    if (out.s.count) continue;
    EXPECT_EQ(out.s.positions.count, 0u);
    EXPECT_EQ(out.s.method, kPoissonMethodMaximal);
    EXPECT_EQ(ctx.c->cache_valid, 0u) << "the filter cache stays untouched";
    return;
  }
  FAIL() << "every seed gave the tiny triangle a sample";
}

// Each call spoils one argument of an otherwise usable call, so a return of 0 can be traced to
// that argument.
TEST(MpsSamplerPath, UnusableInputIsNotHandled) {
  SKIP_UNLESS_PATH_ON();
  const Mesh m = Plane(2, 1.0);
  Context ctx(m);
  PoissonSamplerContext* empty = PoissonSamplerContext_create();
  Samples out;
  EXPECT_EQ(PoissonSampler_sample_maximal(nullptr, 1, 1000, 0.05f, 1.0, 0, &out.s), 0);
  EXPECT_EQ(PoissonSampler_sample_maximal(ctx.c, 1, 1000, 0.05f, 1.0, 0, nullptr), 0);
  EXPECT_EQ(PoissonSampler_sample_maximal(empty, 1, 1000, 0.05f, 1.0, 0, &out.s), 0);
  EXPECT_EQ(PoissonSampler_sample_maximal(ctx.c, 1, 1000, 0.05f, 0.0, 0, &out.s), 0);
  // In the formula of PathRadius, std::max with a NaN second term returns the spacing term, so a
  // NaN area would not show in the distance. This case checks that the area is rejected in its own
  // right.
  EXPECT_EQ(PoissonSampler_sample_maximal(ctx.c, 1, 1000, 0.05f, NAN, 0, &out.s), 0);
  EXPECT_EQ(PoissonSampler_sample_maximal(ctx.c, 1, 0, 0.05f, 1.0, 0, &out.s), 0) << "no budget: infinite distance";
  EXPECT_EQ(PoissonSampler_sample_maximal(ctx.c, 1, 1000, INFINITY, 1.0, 0, &out.s), 0);
  PoissonSamplerContext_free(empty);
}

TEST(MpsSamplerPath, EngineFailureEmptiesTheResult) {
  SKIP_UNLESS_PATH_ON();
  const Mesh m = Plane(2, 1.0);
  Context ctx(m);
  Samples out;
  // Fills the result first, so that the zero counts below prove it was emptied and not merely left
  // unwritten.
  ASSERT_EQ(PoissonSampler_sample_maximal(ctx.c, 1, 1000, 0.05f, m.Area(), 0, &out.s), 1);
  ASSERT_GT(out.s.count, 0u);
  ctx.c->bounds[0] = NAN;  // the engine refuses bounds that are not finite
  // The seed differs from the first call because the key includes the seed but not the bounds;
  // with seed 1 the cache could answer before the engine sees the NaN.
  EXPECT_EQ(PoissonSampler_sample_maximal(ctx.c, 2, 1000, 0.05f, m.Area(), 0, &out.s), 0);
  EXPECT_EQ(out.s.count, 0u);
  EXPECT_EQ(out.s.positions.count, 0u);
}

// ------------------------------------------------------------ switches

TEST(MpsSamplerSwitch, LegacySwitchTurnsThePathOff) {
  const Mesh m = Plane(2, 1.0);
  Context ctx(m);
  Samples out;
  const int handled = PoissonSampler_sample_maximal(ctx.c, 1, 1000, 0.05f, m.Area(), 0, &out.s);
  EXPECT_EQ(handled, Legacy() ? 0 : 1);
  if (Legacy()) {
    EXPECT_EQ(out.s.count, 0u);
  }
}

// The cache key as the sampler defines it.
uint64_t ExpectedKey(uint32_t max_points, uint32_t seed, float r, uint64_t vertices, uint32_t triangles,
                     int return_radius, int rounds) {
  // Multiplies to 128 bits and XORs the two halves. For 2^63 and 4 the product is 2^65, with low
  // half 0 and high half 2, so the result is 2.
  auto fold = [](uint64_t a, uint64_t b) {
    const unsigned __int128 p = static_cast<unsigned __int128>(a) * b;
    return static_cast<uint64_t>(p) ^ static_cast<uint64_t>(p >> 64);
  };
  const uint64_t k1 = 0xC2B2AE3D27D4EB4Full, k2 = 0x9E3779B97F4A7C15ull;
  // The budget fills the upper 32 bits and the seed the lower 32, so the two cannot overlap. Each
  // later step feeds the previous hash in, which makes the order of the steps part of the key.
  uint64_t h = fold(((uint64_t{max_points} << 32) ^ seed) ^ k2, 0x8FE2FD627495A61Full) ^ k2;
  // Uses the bit pattern of the distance, so even neighbouring float values are hashed as
  // different inputs.
  h = fold(std::bit_cast<uint32_t>(r) ^ k1, h) ^ k2;
  h = fold(((vertices << 32) ^ triangles) ^ k1, h) ^ k2;
  h = fold((return_radius ? 1u : 0u) ^ k1, h) ^ k2;
  const uint64_t key = fold(static_cast<uint32_t>(rounds) ^ k1, h);
  // A hash of 0 is replaced by 1, so 0 is not a possible key.
  return key ? key : 1;
}

TEST(MpsSamplerSwitch, RoundsSettingRunsAtMostTwoRoundsAndKeysTheCache) {
  SKIP_UNLESS_PATH_ON();
  const Mesh m = Box(3, 2.0);
  Context ctx(m);
  Samples out;
  ASSERT_EQ(PoissonSampler_sample_maximal(ctx.c, 4, 250000, 0.05f, m.Area(), 1, &out.s), 1);
  const int rounds = RoundsEnv();
  const float r = PathRadius(0.05f, m.Area(), 250000);
  EXPECT_EQ(ctx.c->filter_key, ExpectedKey(250000, 4, r, m.x.size(), m.triangles(), 1, rounds));
  // The rounds are limited to one or two while the key takes the raw setting: 2 and 5 both run two
  // rounds but are hashed as different settings.
  EXPECT_EQ(Mps_stats(ctx.c->mps)->rounds, rounds >= 2 ? 2 : 1);
  EXPECT_EQ(out.s.count, Sample_mesh(m, r, 4, rounds >= 2 ? 2 : 1).count);
}

TEST(MpsSamplerSwitch, LogSwitchPrintsTheStatistics) {
  SKIP_UNLESS_PATH_ON();
  const Mesh m = Plane(3, 2.0);
  Context ctx(m);
  Samples out;
  // Capturing has to start before the sampling call, which is where the statistics are printed.
  testing::internal::CaptureStderr();
  ASSERT_EQ(PoissonSampler_sample_maximal(ctx.c, 2, 250000, 0.05f, m.Area(), 0, &out.s), 1);
  const std::string err = testing::internal::GetCapturedStderr();
  if (!LogEnv()) {
    EXPECT_EQ(err.find("[mps]"), std::string::npos) << err;
    return;
  }
  // Searching backwards from position 0 can match at the start alone, so this tests that the log
  // begins with this text.
  EXPECT_EQ(err.rfind("[mps] bin=", 0), 0u) << err;
  EXPECT_NE(err.find("ms Mcycles halo="), std::string::npos) << err;
  EXPECT_NE(err.find(" shuffle="), std::string::npos) << err;
  const int rounds = RoundsEnv() >= 2 ? 2 : 1;
  for (int k = 0; k < 2; ++k) {
    const std::string line = "[mps] round " + std::to_string(k) + " ms=";
    // Checks both directions: a line for each round that ran, and none for a round that did not.
    EXPECT_EQ(err.find(line) != std::string::npos, k < rounds) << err;
  }
  const MpsStats* st = Mps_stats(ctx.c->mps);
  EXPECT_NE(err.find(" accepted=" + std::to_string(st->accepted[0]) + "\n"), std::string::npos) << err;
}

}  // namespace
}  // namespace brim
