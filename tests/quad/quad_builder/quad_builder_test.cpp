// The quad builder end to end: closed genus-0 and genus-1 carriers give
// consistently oriented quad meshes whose face count follows the spacing,
// the input checks, the face limit, the switches and the density mend.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "quad/quad_builder/quad_builder.h"
#include "quad/quad_carrier/quad_carrier.h"
#include "quad/quad_fields/quad_fields.h"
#include "quad/quad_lattice/quad_lattice.h"
#include "runtime/os/os.h"
#include "runtime/parallel/parallel.h"
#include "support/scratch_cleanup.h"
#include "support/shapes.h"

namespace brim {
namespace {

struct EnvScope {
  const char* name;
  EnvScope(const char* n, const char* value) : name(n) { setenv(n, value, 1); }
  ~EnvScope() { unsetenv(name); }
};

struct Input {
  std::vector<float> positions;
  std::vector<uint32_t> triangles;
  QuadRemeshRunInput in{};
};

void Fill(Input* s, float h) {
  std::memset(&s->in, 0, sizeof(s->in));
  s->in.positions = s->positions.data();
  s->in.vertex_count = static_cast<uint32_t>(s->positions.size() / 3);
  s->in.triangles = s->triangles.data();
  s->in.triangle_count = static_cast<uint32_t>(s->triangles.size() / 3);
  s->in.scale = h;
  s->in.curvature_weight = 1.0f;
  s->in.crease_angle = -1.0f;
}

void Sphere(Input* s, float h) {
  const test::TriMesh m = test::TriMesh_icosphere(5, 1.0f);
  for (const Vec3& p : m.points) s->positions.insert(s->positions.end(), {p.x, p.y, p.z});
  s->triangles = m.corners;
  Fill(s, h);
}

// Torus with radii 1 and 0.4 as a u x v grid, two triangles per cell.
void Torus(Input* s, uint32_t u, uint32_t v, float h) {
  const double pi = 3.14159265358979;
  for (uint32_t i = 0; i < u; ++i)
    for (uint32_t j = 0; j < v; ++j) {
      const double a = 2 * pi * i / u, b = 2 * pi * j / v;
      const double r = 1.0 + 0.4 * std::cos(b);
      s->positions.insert(s->positions.end(), {static_cast<float>(r * std::cos(a)), static_cast<float>(r * std::sin(a)),
                                               static_cast<float>(0.4 * std::sin(b))});
    }
  const auto id = [&](uint32_t i, uint32_t j) { return (i % u) * v + (j % v); };
  for (uint32_t i = 0; i < u; ++i)
    for (uint32_t j = 0; j < v; ++j) {
      s->triangles.insert(s->triangles.end(), {id(i, j), id(i + 1, j), id(i + 1, j + 1)});
      s->triangles.insert(s->triangles.end(), {id(i, j), id(i + 1, j + 1), id(i, j + 1)});
    }
  Fill(s, h);
}

struct Check {
  bool closed = true;
  uint32_t repeated_sides = 0;  // a directed side used twice
  uint32_t open_sides = 0;      // no reverse side
  int64_t euler_sum = 0;        // sum of 4 - valence
};

// Every directed side once, its reverse once; valences from the sides.
Check Inspect(const QuadBuilderOutput& o) {
  Check c;
  std::map<uint64_t, int> sides;
  std::vector<int64_t> valence(o.vertex_count, 0);
  for (uint32_t q = 0; q < o.quad_count; ++q)
    for (uint32_t k = 0; k < 4; ++k) {
      const uint32_t a = o.quads[4 * q + k], b = o.quads[4 * q + (k + 1) % 4];
      ++sides[(static_cast<uint64_t>(a) << 32) | b];
      ++valence[a];
    }
  for (const auto& [key, n] : sides) {
    const uint64_t rev = (key << 32) | (key >> 32);
    auto it = sides.find(rev);
    if (n != 1) ++c.repeated_sides;
    if (it == sides.end()) ++c.open_sides;
    if (n != 1 || it == sides.end() || it->second != 1) c.closed = false;
  }
  for (int64_t v : valence) c.euler_sum += 4 - v;
  return c;
}

// With the residual cancellation the lattice closes: the quad meshes of
// the icosphere and the torus are closed, and the sum of 4 - valence is
// 4 x the Euler characteristic (8 and 0).
TEST(QuadBuilderRun, IcosphereGivesOutwardQuadsAtTheSpacing) {
  Input s;
  const float h = 0.08f;
  Sphere(&s, h);
  QuadBuilderOutput out;
  ASSERT_EQ(QuadBuilder_execute(&s.in, &out), 0u);
  ASSERT_GT(out.quad_count, 0u);
  const Check c = Inspect(out);
  EXPECT_TRUE(c.closed);
  EXPECT_EQ(c.repeated_sides, 0u);
  EXPECT_EQ(c.open_sides, 0u);
  EXPECT_EQ(c.euler_sum, 8);
  const double expected = 4.0 * 3.14159265 / (h * h);
  EXPECT_NEAR(out.quad_count, expected, 0.25 * expected);
  for (uint32_t v = 0; v < out.vertex_count; ++v) {
    const float* p = out.positions + 3 * v;
    EXPECT_NEAR(std::sqrt(p[0] * p[0] + p[1] * p[1] + p[2] * p[2]), 1.0, 0.25 * h);
  }
  // Quads face outward (diagonals' cross product along the centre); the
  // few folded ones along the cancellation's chains, where lattice lines
  // shift by a unit, are for the later untangle pass (the post stages'
  // run test finds none left).
  uint32_t inward = 0;
  for (uint32_t q = 0; q < out.quad_count; ++q) {
    const float* a = out.positions + 3 * out.quads[4 * q];
    const float* b = out.positions + 3 * out.quads[4 * q + 1];
    const float* cc = out.positions + 3 * out.quads[4 * q + 2];
    const float* d = out.positions + 3 * out.quads[4 * q + 3];
    const float e[3] = {cc[0] - a[0], cc[1] - a[1], cc[2] - a[2]};
    const float f[3] = {d[0] - b[0], d[1] - b[1], d[2] - b[2]};
    const float n[3] = {e[1] * f[2] - e[2] * f[1], e[2] * f[0] - e[0] * f[2], e[0] * f[1] - e[1] * f[0]};
    if (n[0] * (a[0] + cc[0]) + n[1] * (a[1] + cc[1]) + n[2] * (a[2] + cc[2]) <= 0.0f) ++inward;
  }
  EXPECT_LT(inward, out.quad_count / 40);
  // Output vertex 0 is the first corner of the first quad; all are used.
  EXPECT_EQ(out.quads[0], 0u);
  std::vector<uint8_t> used(out.vertex_count, 0);
  for (uint32_t i = 0; i < 4 * out.quad_count; ++i) used[out.quads[i]] = 1;
  EXPECT_EQ(std::count(used.begin(), used.end(), 0), 0);
  QuadBuilderOutput_free(&out);
  QuadBuilderOutput_free(&out);
  EXPECT_EQ(out.positions, nullptr);
}

TEST(QuadBuilderRun, TorusGivesConsistentQuads) {
  Input s;
  Torus(&s, 120, 48, 0.1f);
  QuadBuilderOutput out;
  ASSERT_EQ(QuadBuilder_execute(&s.in, &out), 0u);
  const Check c = Inspect(out);
  EXPECT_TRUE(c.closed);
  EXPECT_EQ(c.repeated_sides, 0u);
  EXPECT_EQ(c.open_sides, 0u);
  EXPECT_EQ(c.euler_sum, 0);
  QuadBuilderOutput_free(&out);
}

TEST(QuadBuilderRun, InvalidInputsAnswerOneWithAZeroedOutput) {
  Input s;
  Sphere(&s, 0.1f);
  QuadBuilderOutput out;
  EXPECT_EQ(QuadBuilder_execute(&s.in, nullptr), 1u);
  EXPECT_EQ(QuadBuilder_execute(nullptr, &out), 1u);
  for (float scale : {0.0f, -1.0f, std::nanf("")}) {
    std::memset(&out, 0xAB, sizeof(out));
    s.in.scale = scale;
    EXPECT_EQ(QuadBuilder_execute(&s.in, &out), 1u) << scale;
    EXPECT_EQ(out.positions, nullptr);
    EXPECT_EQ(out.quad_count, 0u);
  }
  s.in.scale = 0.1f;
  s.in.triangle_count = 0;
  EXPECT_EQ(QuadBuilder_execute(&s.in, &out), 1u);
}

TEST(QuadBuilderRun, FaceLimitAtAndBelowTheQuadCount) {
  Input s;
  Sphere(&s, 0.2f);
  QuadBuilderOutput out;
  ASSERT_EQ(QuadBuilder_execute(&s.in, &out), 0u);
  const uint32_t quads = out.quad_count;
  QuadBuilderOutput_free(&out);
  (void)quads;
  // A limit near the lattice's count rescales the spacing under it (the
  // export's face-limit test); without the rescale the final count is
  // checked as it comes.
  EnvScope fixed("QB_NORESCALE", "");
  s.in.face_limit = 0;
  ASSERT_EQ(QuadBuilder_execute(&s.in, &out), 0u);
  const uint32_t first_pass = out.quad_count;
  QuadBuilderOutput_free(&out);
  s.in.face_limit = first_pass;
  EXPECT_EQ(QuadBuilder_execute(&s.in, &out), 0u);
  EXPECT_EQ(out.quad_count, first_pass);
  QuadBuilderOutput_free(&out);
  s.in.face_limit = first_pass - 1;
  EXPECT_EQ(QuadBuilder_execute(&s.in, &out), 9u);
  EXPECT_EQ(out.quads, nullptr);
  EXPECT_EQ(out.quad_count, 0u);
}

size_t Count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// A spacing far above the mesh leaves every translation (0, 0): density 0
// keeps the first pass instead of rescaling the spacing to 0.
TEST(QuadBuilderRun, ZeroDensityKeepsOnePass) {
  Input s;
  Sphere(&s, 50.0f);
  EnvScope debug("QB_DEBUG", "");
  QuadBuilderOutput out;
  testing::internal::CaptureStderr();
  const uint32_t status = QuadBuilder_execute(&s.in, &out);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(status, 8u);
  EXPECT_EQ(Count(err, "  lattice area kept "), 1u) << err;
  EXPECT_EQ(Count(err, "density vs target 0.000"), 1u) << err;
  EXPECT_EQ(out.quads, nullptr);
}

TEST(QuadBuilderRun, NoRescaleKeepsTheFirstSpacing) {
  Input s;
  Sphere(&s, 0.1f);
  EnvScope debug("QB_DEBUG", "");
  QuadBuilderOutput out;
  {
    EnvScope carrier("QB_CARRIER", "0.25");
    EnvScope norescale("QB_NORESCALE", "");
    testing::internal::CaptureStderr();
    EXPECT_EQ(QuadBuilder_execute(&s.in, &out), 0u);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(Count(err, "  lattice area kept"), 1u) << err;
    EXPECT_EQ(Count(err, "(spacing 0.094)"), 1u) << err;
    EXPECT_EQ(Count(err, "  build_graph "), 1u) << err;
    EXPECT_EQ(Count(err, "  repair: dropped="), 1u) << err;
    QuadBuilderOutput_free(&out);
  }
  testing::internal::CaptureStderr();
  unsetenv("QB_DEBUG");
  EXPECT_EQ(QuadBuilder_execute(&s.in, &out), 0u);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  QuadBuilderOutput_free(&out);
}

// The carrier is above every inline limit, so the pooled kernels run;
// the serial switch runs them inline. Both give the same quads.
TEST(QuadBuilderRun, PooledAndSerialRunsEqualWorkerCount) {
  Input s;
  Sphere(&s, 0.08f);
  QuadBuilderOutput pooled, serial;
  ASSERT_EQ(QuadBuilder_execute(&s.in, &pooled), 0u);
  const int32_t old = Parallel_set_serial(1);
  const uint32_t status = QuadBuilder_execute(&s.in, &serial);
  Parallel_set_serial(old);
  ASSERT_EQ(status, 0u);
  ASSERT_EQ(pooled.quad_count, serial.quad_count);
  ASSERT_EQ(pooled.vertex_count, serial.vertex_count);
  EXPECT_EQ(std::memcmp(pooled.quads, serial.quads, 16ull * pooled.quad_count), 0);
  EXPECT_EQ(std::memcmp(pooled.positions, serial.positions, 12ull * pooled.vertex_count), 0);
  QuadBuilderOutput_free(&pooled);
  QuadBuilderOutput_free(&serial);
}

// A cancel request seen before the first check ends the run with 12 and
// a zeroed output.
TEST(QuadBuilderRun, CancelBeforeTheFieldsAnswersTwelve) {
  Input s;
  Sphere(&s, 0.1f);
  std::atomic<uint32_t> flag{1};
  const std::atomic<uint32_t>* old = Parallel_set_cancel_flag(&flag);
  QuadBuilderOutput out;
  const uint32_t status = QuadBuilder_execute(&s.in, &out);
  Parallel_set_cancel_flag(old);
  EXPECT_EQ(status, 12u);
  EXPECT_EQ(out.quads, nullptr);
  EXPECT_EQ(out.carrier_vertices, 0u);
}

// The driver's builder is this one unless a test installs another.
TEST(QuadBuilderRun, DriverCallsTheQuadBuilderByDefault) {
  Input s;
  Sphere(&s, 0.2f);
  QuadBuilderOutput out;
  ASSERT_EQ(QuadBuilder_run(&s.in, &out), 0u);
  EXPECT_GT(out.quad_count, 0u);
  QuadBuilderOutput_free(&out);
}

size_t Lines(const std::filesystem::path& file, char first) {
  std::ifstream in(file);
  std::string line;
  size_t n = 0;
  while (std::getline(in, line)) n += !line.empty() && line[0] == first && line[1] == ' ' ? 1 : 0;
  return n;
}

// The carrier above 1.3 x its target (h = 0.2: about 2900 triangles
// against 20,480) is dumped, but only into an existing "tmp/quad" of the
// working folder; the folder is never created.
TEST(QuadBuilderRun, DumpWritesOnlyIntoAnExistingFolder) {
  namespace fs = std::filesystem;
  const std::string prefix = "quad_builder_dump_" + std::to_string(Os_process_id()) + "_";
  static ::testing::Environment* cleanup = test::RemoveScratchAtExit(testing::TempDir(), prefix);
  (void)cleanup;
  const fs::path root = fs::path(testing::TempDir()) / (prefix + "root");
  fs::create_directories(root);
  const fs::path was = fs::current_path();
  fs::current_path(root);
  Input s;
  Sphere(&s, 0.2f);
  EnvScope dump("QB_DUMP", "");
  QuadBuilderOutput out;
  EXPECT_EQ(QuadBuilder_execute(&s.in, &out), 0u);
  QuadBuilderOutput_free(&out);
  EXPECT_FALSE(fs::exists(root / "tmp"));
  fs::create_directories(root / "tmp" / "quad");
  EXPECT_EQ(QuadBuilder_execute(&s.in, &out), 0u);
  QuadBuilderOutput_free(&out);
  const fs::path pre = root / "tmp" / "quad" / "pre_decimate.obj", post = root / "tmp" / "quad" / "post_decimate.obj";
  EXPECT_EQ(Lines(pre, 'v'), s.in.vertex_count);
  EXPECT_EQ(Lines(pre, 'f'), s.in.triangle_count);
  // Decimated to its target (about 2900) within 10 %.
  EXPECT_GE(Lines(post, 'f'), 2600u);
  EXPECT_LE(Lines(post, 'f'), 3200u);
  EXPECT_LT(Lines(post, 'v'), s.in.vertex_count);
  // The carrier target T = max(A / (0.4330127 (c h)^2), 64) against the
  // 20,480 triangles (A about 12.5): h = 0.1 dumps at c = 0.5 (T about
  // 11,500) but not at c = 0.25 (T about 46,000); h = 50 dumps at the
  // floor of 64.
  struct Case {
    float h;
    const char* carrier;
    bool dumped;
  };
  for (const Case& c : {Case{0.1f, nullptr, true}, Case{0.1f, "0.25", false}, Case{50.0f, nullptr, true}}) {
    fs::remove_all(root / "tmp" / "quad");
    fs::create_directories(root / "tmp" / "quad");
    if (c.carrier) setenv("QB_CARRIER", c.carrier, 1);
    s.in.scale = c.h;
    QuadBuilder_execute(&s.in, &out);
    QuadBuilderOutput_free(&out);
    unsetenv("QB_CARRIER");
    EXPECT_EQ(fs::exists(root / "tmp" / "quad" / "pre_decimate.obj"), c.dumped) << c.h << " " << (c.carrier ? c.carrier : "");
  }
  fs::current_path(was);
}

// A first pass off its target density by more than 10 % rescales the
// spacing once by the square root of the density.
TEST(QuadBuilderRun, RescaleMultipliesTheSpacingByTheRootOfTheDensity) {
  Input s;
  Sphere(&s, 0.08f);
  EnvScope debug("QB_DEBUG", "");
  // The cancelled lattice lands within 10 % of the target; without it the
  // first pass is off by more and the rescale shows.
  EnvScope nocancel("QB_NOCANCEL", "");
  QuadBuilderOutput out;
  testing::internal::CaptureStderr();
  ASSERT_EQ(QuadBuilder_execute(&s.in, &out), 0u);
  const std::string err = testing::internal::GetCapturedStderr();
  QuadBuilderOutput_free(&out);
  std::vector<double> density, spacing;
  for (size_t at = err.find("  lattice area kept "); at != std::string::npos;
       at = err.find("  lattice area kept ", at + 1)) {
    double kept = 0, d = 0, n = 0;
    ASSERT_EQ(std::sscanf(err.c_str() + at, "  lattice area kept %lf, density vs target %lf (spacing %lf)", &kept, &d, &n),
              3);
    density.push_back(d);
    spacing.push_back(n);
  }
  ASSERT_EQ(density.size(), 2u) << err;
  EXPECT_NEAR(spacing[0], 0.94 * 0.08, 1e-4);
  EXPECT_GT(std::fabs(density[0] - 1.0), 0.1);
  EXPECT_NEAR(spacing[1], spacing[0] * std::sqrt(density[0]), 2e-3 * spacing[1]);
}

// Poincare-Hopf for a 4-fold field: the quarter turns around singular
// triangles (1 as +1, 3 as -1) sum to 4 x the Euler characteristic, up
// to the orientation convention: 8 on a sphere, 0 on a torus.
int64_t TurnSum(const Input& s) {
  QuadCarrier carrier;
  carrier.positions = s.positions;
  carrier.corners = s.triangles;
  carrier.corner_flags.assign(carrier.corners.size(), 0);
  carrier.vertex_flags.assign(s.positions.size() / 3, 0);
  QuadCarrier_build_twins(carrier.corners, static_cast<uint32_t>(s.positions.size() / 3), &carrier.twins);
  QuadFieldLevel L;
  QuadFieldLevel_build(&L, &carrier);
  const uint32_t n = L.vertex_count;
  L.target_directions.assign(3ull * n, 0.0f);
  L.target_weights.assign(n, 0.0f);
  L.constraint_kinds.assign(n, 0);
  L.constraint_points.assign(3ull * n, 0.0f);
  L.constraint_directions.assign(3ull * n, 0.0f);
  QuadFieldLevel_color(&L);
  QuadField_coarse_solve(&L);
  QuadField_orient_smooth(&L, 6);
  L.orientations.resize(3ull * n);
  for (uint32_t v = 0; v < n; ++v) {
    const float phi = std::atan2(L.field_im[v], L.field_re[v]) / 4.0f;
    const float* t = &L.tangents[3ull * v];
    const float* nn = &L.normals[3ull * v];
    const float b[3] = {nn[1] * t[2] - nn[2] * t[1], nn[2] * t[0] - nn[0] * t[2], nn[0] * t[1] - nn[1] * t[0]};
    for (int k = 0; k < 3; ++k) L.orientations[3ull * v + k] = std::cos(phi) * t[k] + std::sin(phi) * b[k];
  }
  QuadLattice lattice;
  QuadLattice_build(&carrier, &L, &lattice);
  int64_t sum = 0, halves = 0;
  for (uint32_t f = 0; f < QuadCarrier_triangle_count(&carrier); ++f) {
    uint32_t turn = 0;
    for (uint32_t k = 0; k < 3; ++k) {
      const uint32_t c = 3 * f + k, e = lattice.corner_edges[c];
      const uint32_t r = lattice.edge_rotations[e];
      turn += carrier.corners[c] == lattice.edge_endpoints[2 * e] ? r : (4 - r) % 4;
    }
    turn %= 4;
    EXPECT_EQ(lattice.singular_flags[f], turn != 0 ? 1 : 0);
    sum += turn == 1 ? 1 : turn == 3 ? -1 : 0;
    halves += turn == 2 ? 1 : 0;
  }
  EXPECT_EQ(halves, 0);
  return sum;
}

TEST(QuadBuilderFields, SingularTurnsSumToFourTimesEulerCharacteristic) {
  Input sphere;
  {
    const test::TriMesh m = test::TriMesh_icosphere(3, 1.0f);
    for (const Vec3& p : m.points) sphere.positions.insert(sphere.positions.end(), {p.x, p.y, p.z});
    sphere.triangles = m.corners;
  }
  EXPECT_EQ(std::abs(TurnSum(sphere)), 8);
  Input torus;
  Torus(&torus, 60, 24, 0.1f);
  EXPECT_EQ(TurnSum(torus), 0);
}

}  // namespace
}  // namespace brim
