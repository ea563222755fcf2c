// The neighbour-density and noise selections: scipy's cKDTree as the
// neighbour oracle, brute-force same-shell neighbours on two spheres, the
// clamps of k, the NaN / +inf rules, the noise library's own point sampler
// as the noise oracle, and equal results at one worker and many.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "geometry/record/geometry.h"
#include "instancing/density_noise/density_noise.h"
#include "instancing/instancing_fixtures.h"
#include "runtime/math/noise.h"
#include "runtime/parallel/parallel.h"
#include "support/alloc_failure.h"
#include "support/mesh_fixtures.h"
#include "support/temp_path.h"

namespace brim {
namespace {

using test::Mesh;
using test::TestSet;
using Ids = std::vector<int32_t>;

using List = test::IntList;

using Floats = test::FloatList;

// Checks the selections by neighbour density and by noise against independent answers: scipy or a
// brute-force mean for the spacings, the point sampler for the noise. Tests place points in a set,
// disable some where that matters, and call small wrappers that expect success and return plain
// vectors; refusals are tested on the functions directly. Both halves end with the same two
// checks: each allocation is refused in turn, and serial results are compared with parallel ones.
// The serial switch is shared by the whole process, so the tests that change it put the old value
// back.
void Place(Instancing* inst, const std::vector<Vec3>& positions) {
  Instancing_resize(inst, positions.size());
  for (uint64_t i = 0; i < positions.size(); ++i) VectorArray_set(&inst->points.positions, i, positions[i]);
}

std::vector<Vec3> Cloud(size_t n, uint32_t seed, float side) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> u(0.0f, side);
  std::vector<Vec3> p(n);
  // Values in a braced list are evaluated left to right, so x, y and z take their draws in that
  // order and a seed gives the same cloud on each run.
  for (Vec3& v : p) v = Vec3{u(rng), u(rng), u(rng)};
  return p;
}

std::vector<float> Spacing(const Instancing* inst, int32_t k, int32_t on_surface = 0, Geometry* surface = nullptr) {
  // Returns one value per instance, in index order. Disabled instances keep their slot and hold
  // NaN.
  Floats v;
  EXPECT_EQ(Instancing_neighbor_spacing(inst, k, on_surface, surface, &v.a), 1);
  return v.values();
}

Ids Density(const Instancing* inst, float distance, int32_t k, int32_t sparse, int32_t on_surface = 0,
            Geometry* surface = nullptr) {
  // With sparse 0 the instances whose spacing is at most the distance are selected, otherwise
  // those above it.
  List out;
  EXPECT_EQ(Instancing_select_by_neighbor_density(inst, distance, k, sparse, on_surface, surface, &out.a), 1);
  return out.values();
}

Ids All(size_t n) {
  Ids ids(n);
  for (size_t i = 0; i < n; ++i) ids[i] = static_cast<int32_t>(i);
  return ids;
}

// Mean of the k smallest distances from p[i] to the points of `group`
// (itself excluded), in double.
double Brute_mean(const std::vector<Vec3>& p, size_t i, const std::vector<size_t>& group, size_t k) {
  std::vector<double> d;
  for (size_t j : group) {
    // Leaves out the point by index and not by zero distance, so another point at the same place
    // still counts as a neighbour.
    if (j == i) continue;
    const double dx = p[i].x - p[j].x, dy = p[i].y - p[j].y, dz = p[i].z - p[j].z;
    d.push_back(std::sqrt(dx * dx + dy * dy + dz * dz));
  }
  std::sort(d.begin(), d.end());
  double s = 0;
  // The group must hold at least k points besides i, because d is read without a bounds check.
  for (size_t j = 0; j < k; ++j) s += d[j];
  return s / static_cast<double>(k);
}

bool Near(double got, double want) { return std::fabs(got - want) <= 1e-5 * std::max(1.0, std::fabs(want)); }

#ifdef BRIM_PYTHON
std::vector<double> Scipy_means(const std::vector<Vec3>& pts, int k) {
  const std::string in = ::brim::test::Temp_path("density_knn_in.bin"), out = ::brim::test::Temp_path("density_knn_out.bin");
  {
    // The inner scope closes the file and so flushes it before the script is started on it.
    std::ofstream f(in, std::ios::binary);
    f.write(reinterpret_cast<const char*>(pts.data()), static_cast<std::streamsize>(pts.size() * sizeof(Vec3)));
  }
  const std::string cmd = std::string(BRIM_PYTHON) + " " + BRIM_TESTS_SOURCE_DIR +
                          "/instancing/density_noise/density_knn.py " + in + " " + out + " " + std::to_string(k);
  // Failures return an empty vector, which the caller catches by comparing sizes.
  if (std::system(cmd.c_str()) != 0) return {};
  std::vector<double> want(pts.size());
  std::ifstream f(out, std::ios::binary);
  f.read(reinterpret_cast<char*>(want.data()), static_cast<std::streamsize>(want.size() * sizeof(double)));
  std::remove(in.c_str());
  std::remove(out.c_str());
  // A short file sets the stream's fail bit, so incomplete output is also returned as empty.
  return f.good() ? want : std::vector<double>{};
}

// Disabled instances are left out of the tree, so the oracle sees only the
// enabled positions.
TEST(NeighborDensity, MeansEqualScipyKNearestLessThePointItself) {
  const std::vector<Vec3> pts = Cloud(1500, 5, 10.0f);
  TestSet s;
  Place(s.get(), pts);
  std::vector<Vec3> enabled;
  // The oracle numbers only the enabled points; slot[j] leads from its entry j back to the index
  // in the full set.
  std::vector<size_t> slot;
  for (size_t i = 0; i < pts.size(); ++i) {
    if (i % 7 == 3) {
      BitArray_set(&s->points.enabled, i, 0);
    } else {
      enabled.push_back(pts[i]);
      slot.push_back(i);
    }
  }
  for (int k : {1, 4, 12, 64}) {
    SCOPED_TRACE(k);
    const std::vector<double> want = Scipy_means(enabled, k);
    ASSERT_EQ(want.size(), enabled.size());
    const std::vector<float> got = Spacing(s.get(), k);
    ASSERT_EQ(got.size(), pts.size());
    for (size_t j = 0; j < enabled.size(); ++j) ASSERT_TRUE(Near(got[slot[j]], want[j])) << j;
    // Starts at 3 and steps by 7 to visit exactly the instances disabled above.
    for (size_t i = 3; i < pts.size(); i += 7) EXPECT_TRUE(std::isnan(got[i])) << i;
  }
}
#endif

TEST(NeighborDensity, KClampsToOneAndSixtyFourAndToTheEnabledCountLessOne) {
  const std::vector<Vec3> pts = Cloud(200, 11, 5.0f);
  TestSet s;
  Place(s.get(), pts);
  // Both sides come from the function under test, so these lines only show that the k values are
  // treated alike. The brute-force check below shows that the shared value for 64 is right.
  EXPECT_EQ(Spacing(s.get(), 0), Spacing(s.get(), 1));
  EXPECT_EQ(Spacing(s.get(), -3), Spacing(s.get(), 1));
  EXPECT_EQ(Spacing(s.get(), 500), Spacing(s.get(), 64));
  std::vector<size_t> all(pts.size());
  for (size_t i = 0; i < all.size(); ++i) all[i] = i;
  const std::vector<float> k64 = Spacing(s.get(), 64);
  for (size_t i = 0; i < pts.size(); i += 17) EXPECT_TRUE(Near(k64[i], Brute_mean(pts, i, all, 64))) << i;

  // Five enabled instances: every k from 4 on averages the other four.
  TestSet few;
  Place(few.get(), {{0, 0, 0}, {1, 0, 0}, {0, 2, 0}, {0, 0, 3}, {4, 4, 4}, {9, 9, 9}, {7, 0, 0}});
  test::Disable(few.get(), {5, 6});
  const std::vector<Vec3> fp = {{0, 0, 0}, {1, 0, 0}, {0, 2, 0}, {0, 0, 3}, {4, 4, 4}};
  const std::vector<size_t> group = {0, 1, 2, 3, 4};
  // Four neighbours are left for each enabled instance, so all these k average the same four
  // distances. For the origin they are 1, 2, 3 and about 6.93, a mean of about 3.23.
  for (int32_t k : {4, 5, 9, 64}) {
    const std::vector<float> v = Spacing(few.get(), k);
    for (size_t i = 0; i < 5; ++i) EXPECT_TRUE(Near(v[i], Brute_mean(fp, i, group, 4))) << k << " " << i;
    EXPECT_TRUE(std::isnan(v[5]) && std::isnan(v[6]));
  }
}

TEST(NeighborDensity, LoneAndDisabledInstances) {
  TestSet s;
  Place(s.get(), {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}});
  test::Disable(s.get(), {0, 2});
  const std::vector<float> v = Spacing(s.get(), 3);
  EXPECT_TRUE(std::isnan(v[0]) && std::isnan(v[2]));
  // The only enabled instance has no neighbour to average, which gives +inf. That sets it apart
  // from the disabled ones, which are NaN.
  EXPECT_EQ(v[1], std::numeric_limits<float>::infinity());
  // +inf only as sparse; NaN never.
  EXPECT_EQ(Density(s.get(), 1e30f, 3, 1), Ids{1});
  EXPECT_EQ(Density(s.get(), 1e30f, 3, 0), Ids{});
  // A negative distance leaves the lone instance sparse, since its spacing is above any finite
  // threshold.
  EXPECT_EQ(Density(s.get(), -1.0f, 3, 1), Ids{1});

  // No enabled instance at all: nothing in either mode.
  test::Disable(s.get(), {1});
  EXPECT_EQ(Density(s.get(), 5.0f, 3, 1), Ids{});
  EXPECT_EQ(Density(s.get(), 5.0f, 3, 0), Ids{});

  TestSet empty;
  EXPECT_EQ(Density(empty.get(), 1.0f, 3, 1), Ids{});
}

TEST(NeighborDensity, DistanceThresholdsAndCoincidentNeighbours) {
  // Two coincident pairs and one instance off on its own.
  TestSet s;
  Place(s.get(), {{0, 0, 0}, {0, 0, 0}, {5, 0, 0}, {5, 0, 0}, {5, 3, 0}});
  // Each point of a pair has its twin as nearest neighbour at distance 0, so a point is excluded
  // by identity and not by position. The last one is 3 away from the pair at x = 5.
  const std::vector<float> v = Spacing(s.get(), 1);
  EXPECT_EQ(v[0], 0.0f);
  EXPECT_EQ(v[1], 0.0f);
  EXPECT_EQ(v[2], 0.0f);
  EXPECT_EQ(v[3], 0.0f);
  EXPECT_FLOAT_EQ(v[4], 3.0f);
  // A negative distance acts as 0: only the zero spacings are dense.
  EXPECT_EQ(Density(s.get(), -2.0f, 1, 0), (Ids{0, 1, 2, 3}));
  EXPECT_EQ(Density(s.get(), -2.0f, 1, 1), Ids{4});
  // The threshold itself is dense, not sparse.
  EXPECT_EQ(Density(s.get(), 3.0f, 1, 0), (Ids{0, 1, 2, 3, 4}));
  EXPECT_EQ(Density(s.get(), 3.0f, 1, 1), Ids{});
}

TEST(NeighborDensity, RefusesANonFiniteDistanceAndNullOut) {
  TestSet s(4);
  List out;
  // The distance must be finite, so +inf cannot stand for no limit; a large value such as 1e30 is
  // accepted and does that job.
  EXPECT_EQ(Instancing_select_by_neighbor_density(s.get(), std::nanf(""), 1, 0, 0, nullptr, &out.a), 0);
  EXPECT_EQ(Instancing_select_by_neighbor_density(s.get(), INFINITY, 1, 0, 0, nullptr, &out.a), 0);
  EXPECT_EQ(Instancing_select_by_neighbor_density(s.get(), 1.0f, 1, 0, 0, nullptr, nullptr), 0);
  EXPECT_EQ(Instancing_neighbor_spacing(s.get(), 1, 0, nullptr, nullptr), 0);
}

// Positions on two unit spheres whose surfaces pass 0.02 apart, with their
// sphere number.
struct TwoSpheres {
  Mesh mesh;
  std::vector<Vec3> pts;
  std::vector<size_t> on[2];
  TwoSpheres() {
    test::TriMesh a = test::TriMesh_uv_sphere(24, 48, 1.0);
    test::TriMesh b = a;
    // Both radii are 1, so the first surface ends at x = 1 and the second begins at 2.02 - 1 =
    // 1.02. Merged into one mesh, they remain two separate shells.
    for (Vec3& p : b.points) p.x += 2.02f;
    a.append(b);
    test::Mesh_set(mesh.get(), a);
    std::mt19937 rng(21);
    std::normal_distribution<float> g(0.0f, 1.0f);
    for (size_t i = 0; i < 400; ++i) {
      Vec3 d{g(rng), g(rng), g(rng)};
      // Instances alternate between the spheres. For every third one, x is turned towards the
      // other sphere and doubled before normalising: on sphere 0, (-0.5, 0.5, 0) becomes (1, 0.5,
      // 0) and lands at about (0.89, 0.45, 0).
      const size_t sphere = i % 2;
      // Crowd the facing caps so that many nearest neighbours lie across.
      if (i % 3 == 0) d.x = std::fabs(d.x) * (sphere ? -1.0f : 1.0f) * 2.0f;
      // Scaling a normally distributed vector to length 1 puts it on the sphere without favouring
      // a direction, apart from the caps crowded above.
      const float m = std::sqrt(d.x * d.x + d.y * d.y + d.z * d.z);
      pts.push_back(Vec3{d.x / m + (sphere ? 2.02f : 0.0f), d.y / m, d.z / m});
      on[sphere].push_back(i);
    }
  }
};

TEST(NeighborDensity, SurfaceModeNeverCountsANeighbourAcrossShells) {
  TwoSpheres t;
  TestSet s;
  Place(s.get(), t.pts);
  const size_t k = 3;
  const std::vector<float> plain = Spacing(s.get(), k);
  const std::vector<float> surf = Spacing(s.get(), k, 1, t.mesh.get());
  size_t across = 0;
  for (int sphere = 0; sphere < 2; ++sphere) {
    for (size_t i : t.on[sphere]) {
      // The oracle searches only the instance's own sphere, which is the answer that surface mode
      // must give.
      const double want = Brute_mean(t.pts, i, t.on[sphere], k);
      ASSERT_TRUE(Near(surf[i], want)) << i << " " << surf[i] << " " << want;
      // Counts where ignoring the surface gives another answer. Without enough of these, surface
      // mode could do nothing and the test would still pass.
      if (!Near(plain[i], want)) ++across;
    }
  }
  // The plain spacing does reach across the gap for the crowded caps.
  EXPECT_GT(across, 20u);
}

// A thin closed plate is one shell; its two sides face apart, so a
// neighbour straight through the plate does not count.
TEST(NeighborDensity, SurfaceModeSkipsNeighboursOnTheFarSide) {
  test::PolyMesh plate = test::PolyMesh_cube(0.0f, 1.0f);
  // The unit cube becomes a plate 10 by 10 and 0.05 thick.
  for (Vec3& p : plate.points) p = Vec3{p.x * 10.0f, p.y * 10.0f, p.z * 0.05f};
  Mesh mesh;
  test::Mesh_set(mesh.get(), plate);
  std::mt19937 rng(9);
  // Staying between 1 and 9 keeps the points away from the rim, on one of the two wide sides.
  std::uniform_real_distribution<float> u(1.0f, 9.0f);
  std::vector<Vec3> pts;
  std::vector<size_t> side[2];
  for (size_t i = 0; i < 500; ++i) {
    const size_t top = i % 2;
    // Each side has 250 points over 8 by 8, roughly 0.5 apart. That is ten times the thickness, so
    // the plain search often finds its nearest points through the plate.
    pts.push_back(Vec3{u(rng), u(rng), top ? 0.05f : 0.0f});
    side[top].push_back(i);
  }
  TestSet s;
  Place(s.get(), pts);
  const size_t k = 4;
  const std::vector<float> plain = Spacing(s.get(), k);
  const std::vector<float> surf = Spacing(s.get(), k, 1, mesh.get());
  size_t through = 0;
  for (int top = 0; top < 2; ++top) {
    for (size_t i : side[top]) {
      const double want = Brute_mean(pts, i, side[top], k);
      ASSERT_TRUE(Near(surf[i], want)) << i << " " << surf[i] << " " << want;
      if (!Near(plain[i], want)) ++through;
    }
  }
  EXPECT_GT(through, 100u);
}

TEST(NeighborDensity, SurfaceModeWithoutAUsableSurfaceSelectsNothing) {
  const std::vector<Vec3> pts = Cloud(100, 3, 2.0f);
  TestSet s;
  Place(s.get(), pts);
  Mesh empty;
  Mesh no_faces;
  test::Mesh_set(no_faces.get(), std::vector<Vec3>{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, test::FaceList{});
  // Three ways to have no surface: no geometry, an empty one, and one with points but no faces.
  Geometry* surfaces[] = {nullptr, empty.get(), no_faces.get()};
  for (Geometry* g : surfaces) {
    // The calls succeed but every spacing is NaN, and NaN passes neither the dense nor the sparse
    // comparison, whatever the distance.
    EXPECT_EQ(Density(s.get(), 1e6f, 4, 0, 1, g), Ids{});
    EXPECT_EQ(Density(s.get(), 0.0f, 4, 1, 1, g), Ids{});
    for (float v : Spacing(s.get(), 4, 1, g)) EXPECT_TRUE(std::isnan(v));
  }
  // The same set in plain mode selects everything at a large distance.
  EXPECT_EQ(Density(s.get(), 1e6f, 4, 0, 0, nullptr), All(pts.size()));
}

TEST(NeighborDensity, WorkerCountGivesTheSameValues) {
  TwoSpheres t;
  TestSet s;
  Place(s.get(), t.pts);
  const std::vector<Vec3> cloud = Cloud(20000, 8, 30.0f);
  TestSet big;
  Place(big.get(), cloud);
  // The call returns the previous setting, which is restored before the checks so that later tests
  // run as they would have.
  const int32_t old = Parallel_set_serial(1);
  const std::vector<float> a1 = Spacing(big.get(), 9), b1 = Spacing(s.get(), 4, 1, t.mesh.get());
  Parallel_set_serial(0);
  const std::vector<float> a2 = Spacing(big.get(), 9), b2 = Spacing(s.get(), 4, 1, t.mesh.get());
  Parallel_set_serial(old);
  // The vectors are compared exactly, so splitting the work may not change even the rounding of a
  // value.
  EXPECT_EQ(a1, a2);
  EXPECT_EQ(b1, b2);
}

// Every refused allocation either fails the call or leaves its answer as
// it is unhindered; `also` names one more answer a call may give.
template <class Run>
void Walk_allocations(Run run, const Ids& want, const Ids* also = nullptr) {
  // Each round refuses one allocation further on. The first round in which nothing was refused has
  // gone past the last allocation of the call; it must succeed with the wanted answer, and it ends
  // the walk.
  for (uint64_t nth = 1; nth < 100000; ++nth) {
    List out;
    int ok = 0;
    bool refused = false;
    {
      // The scope covers only the call. Copying the result below allocates too and must not be hit
      // by the refusal.
      test::HeapFailScope fail(nth);
      ok = run(&out.a);
      refused = fail.refused();
    }
    const Ids got = ok ? out.values() : Ids{};
    if (!refused) {
      EXPECT_EQ(ok, 1);
      EXPECT_EQ(got, want);
      return;
    }
    // A call that reports success despite a refusal must give the full answer or the one named by
    // also. A partial selection fails.
    if (ok) EXPECT_TRUE(got == want || (also && got == *also)) << nth;
  }
}

TEST(NeighborDensity, RefusedAllocationsFailOrGiveTheSameSelection) {
  TwoSpheres t;
  TestSet s;
  Place(s.get(), t.pts);
  test::Disable(s.get(), {1, 5, 9});
  // The expected selection is taken before any allocation is refused.
  const Ids plain = Density(s.get(), 0.12f, 3, 0);
  Walk_allocations([&](IntArray* out) { return Instancing_select_by_neighbor_density(s.get(), 0.12f, 3, 0, 0, nullptr, out); },
                   plain);
  // On a surface an allocation the surface needs ends in the no-surface
  // answer, which selects nothing.
  const Ids surf = Density(s.get(), 0.12f, 3, 0, 1, t.mesh.get());
  const Ids none;
  Walk_allocations(
      [&](IntArray* out) { return Instancing_select_by_neighbor_density(s.get(), 0.12f, 3, 0, 1, t.mesh.get(), out); },
      surf, &none);
  // With an empty expected selection, a call that lost its result but reported success would pass
  // the walk, so both answers must contain something.
  EXPECT_FALSE(plain.empty());
  EXPECT_FALSE(surf.empty());
}

// ------------------------------------------------------------ noise

NoiseSettings Settings(float frequency, float detail, int32_t seed) {
  // Repeats how the selection turns its arguments into noise settings, so that the point sampler
  // can serve as oracle. Detail is clamped to 0 to 1 and truncated to 1 to 5 octaves: 0.3 gives 1
  // + 1 = 2, 0.5 gives 3, 2.0 gives 5. A frequency of 0 or below acts as 1.
  NoiseSettings st;
  Noise_settings_init(&st, 3);
  st.seed = seed;
  st.octaves = 1 + static_cast<int32_t>(4.0f * std::clamp(detail, 0.0f, 1.0f));
  st.frequency = frequency > 0 ? frequency : 1.0f;
  return st;
}

std::vector<float> NoiseValues(const Instancing* inst, float frequency, float detail, float warp, Vec3 scale,
                               int32_t seed) {
  std::vector<float> v(inst->points.count);
  // The count passed equals the number of positions, the largest count that is accepted.
  EXPECT_EQ(Instancing_noise_values(inst, v.size(), frequency, detail, warp, scale, seed, v.data()), 1);
  return v;
}

Ids Noise(const Instancing* inst, float threshold, float frequency, float detail, float warp, Vec3 scale,
          int32_t seed, int32_t invert) {
  List out;
  EXPECT_EQ(Instancing_select_by_noise(inst, threshold, frequency, detail, warp, scale, seed, invert, &out.a), 1);
  return out.values();
}

TEST(NoiseSelection, BatchPathAgreesWithThePointSamplerWithinFloatRounding) {
  const std::vector<Vec3> pts = Cloud(5000, 2, 20.0f);
  TestSet s;
  Place(s.get(), pts);
  struct Case {
    // Besides ordinary values, the cases hold a negative frequency, a detail above 1 and a scale
    // of 0, which samples every instance at the origin.
    float frequency, detail, scale;
  } cases[] = {{0.3f, 0.0f, 1.0f}, {0.7f, 0.5f, 2.0f}, {-1.0f, 1.0f, 0.25f}, {1.3f, 2.0f, 0.0f}};
  for (const Case& c : cases) {
    // Equal scales on all axes and no warp lead to the batch path. It may round differently from
    // the point sampler, hence the tolerance below and not equality.
    const std::vector<float> batch = NoiseValues(s.get(), c.frequency, c.detail, 0.0f, {c.scale, c.scale, c.scale}, 9);
    const NoiseSettings st = Settings(c.frequency, c.detail, 9);
    float worst = 0;
    for (size_t i = 0; i < pts.size(); ++i) {
      const float want = Noise_sample01(&st, pts[i].x * c.scale, pts[i].y * c.scale, pts[i].z * c.scale);
      worst = std::max(worst, std::fabs(batch[i] - want));
      ASSERT_GE(batch[i], 0.0f);
      ASSERT_LE(batch[i], 1.0f);
    }
    EXPECT_LE(worst, 1e-6f) << c.frequency << " " << c.scale;
  }
}

TEST(NoiseSelection, PointPathScalesEachAxisAndWarps) {
  const std::vector<Vec3> pts = Cloud(300, 4, 10.0f);
  TestSet s;
  Place(s.get(), pts);
  // Unequal scales make the function sample point by point. That is the same arithmetic as the
  // oracle, so the values below must match exactly.
  const Vec3 scale{1.0f, 2.0f, -0.5f};
  const NoiseSettings st = Settings(0.4f, 0.3f, -17);
  for (float warp : {0.0f, 0.8f}) {
    const std::vector<float> got = NoiseValues(s.get(), 0.4f, 0.3f, warp, scale, -17);
    for (size_t i = 0; i < pts.size(); ++i) {
      float x = pts[i].x * scale.x, y = pts[i].y * scale.y, z = pts[i].z * scale.z;
      // The warp moves the point after scaling, and the order matters because the scales differ
      // per axis. Casting the negative seed to unsigned wraps it modulo 2^32, which is well
      // defined.
      if (warp > 0) Noise_jitter_point(static_cast<uint32_t>(-17), 1, 1.0f, warp, &x, &y, &z);
      ASSERT_EQ(got[i], Noise_sample01(&st, x, y, z)) << warp << " " << i;
    }
  }
  // A warp on a uniform scale takes the point path too, and moves values.
  const std::vector<float> flat = NoiseValues(s.get(), 0.4f, 0.3f, 0.0f, {1, 1, 1}, -17);
  const std::vector<float> warped = NoiseValues(s.get(), 0.4f, 0.3f, 2.0f, {1, 1, 1}, -17);
  EXPECT_NE(flat, warped);
}

TEST(NoiseSelection, ThresholdEndsInvertAndSeeds) {
  const std::vector<Vec3> pts = Cloud(2000, 6, 15.0f);
  TestSet s;
  Place(s.get(), pts);
  test::Disable(s.get(), {0, 1, 2});  // classified like the others
  for (Vec3 scale : {Vec3{1, 1, 1}, Vec3{1, 3, 1}}) {
    // Noise values lie between 0 and 1, so a threshold of 0 or less takes every instance and one
    // just above 1 takes none. The disabled instances are part of the full list.
    EXPECT_EQ(Noise(s.get(), 0.0f, 0.5f, 0.5f, 0, scale, 1, 0), All(pts.size()));
    EXPECT_EQ(Noise(s.get(), -4.0f, 0.5f, 0.5f, 0, scale, 1, 0), All(pts.size()));
    EXPECT_EQ(Noise(s.get(), 1.0001f, 0.5f, 0.5f, 0, scale, 1, 0), Ids{});
    EXPECT_EQ(Noise(s.get(), 1.0001f, 0.5f, 0.5f, 0, scale, 1, 1), All(pts.size()));
  }
  const Ids a = Noise(s.get(), 0.5f, 0.3f, 0.5f, 0, {1, 1, 1}, 1, 0);
  const Ids again = Noise(s.get(), 0.5f, 0.3f, 0.5f, 0, {1, 1, 1}, 1, 0);
  const Ids other = Noise(s.get(), 0.5f, 0.3f, 0.5f, 0, {1, 1, 1}, 2, 0);
  const Ids rest = Noise(s.get(), 0.5f, 0.3f, 0.5f, 0, {1, 1, 1}, 1, 1);
  EXPECT_EQ(a, again);
  EXPECT_NE(a, other);
  // Both bounds keep the selection well away from empty and full, where the comparisons around
  // them would show little.
  EXPECT_GT(a.size(), 200u);
  EXPECT_LT(a.size(), pts.size() - 200);
  // Inverting selects the rest, so the two sizes add up to the whole set.
  EXPECT_EQ(a.size() + rest.size(), pts.size());
  // The threshold compares with >=: an instance exactly at it is in.
  const std::vector<float> v = NoiseValues(s.get(), 0.3f, 0.5f, 0, {1, 1, 1}, 1);
  // Uses the exact value of instance 100 as threshold, so only a comparison that includes equality
  // selects it. The binary search relies on the indices being in ascending order.
  const Ids at = Noise(s.get(), v[100], 0.3f, 0.5f, 0, {1, 1, 1}, 1, 0);
  EXPECT_TRUE(std::binary_search(at.begin(), at.end(), 100));
}

TEST(NoiseSelection, MaskSizesAndRefusals) {
  TestSet s(10);
  BitArray mask{nullptr, 0, 0};
  // Count 0 is valid even though the set holds ten instances, and it gives an empty mask.
  EXPECT_EQ(Instancing_noise_mask(s.get(), 0, 0.5f, 1, 0, 0, {1, 1, 1}, 1, &mask), 1);
  EXPECT_EQ(mask.bit_count, 0u);
  // The mask takes its length from the count passed, growing here from 0 to 10 bits, and threshold
  // 0 sets them all.
  EXPECT_EQ(Instancing_noise_mask(s.get(), 10, 0.0f, 1, 0, 0, {1, 1, 1}, 1, &mask), 1);
  EXPECT_EQ(BitArray_count(&mask), 10u);
  // A count past the positions is refused rather than read.
  EXPECT_EQ(Instancing_noise_mask(s.get(), 11, 0.0f, 1, 0, 0, {1, 1, 1}, 1, &mask), 0);
  // The buffer has room for 11 values, so the count beyond the ten positions is the only reason to
  // refuse.
  float out[11];
  EXPECT_EQ(Instancing_noise_values(s.get(), 11, 1, 0, 0, {1, 1, 1}, 1, out), 0);
  BitArray_free(&mask);
  List list;
  EXPECT_EQ(Instancing_select_by_noise(s.get(), 0.5f, 1, 0, 0, {1, 1, 1}, 1, 0, nullptr), 0);
  TestSet empty;
  EXPECT_EQ(Noise(empty.get(), 0.0f, 1, 0, 0, {1, 1, 1}, 1, 0), Ids{});
}

TEST(NoiseSelection, RefusedAllocationsFailOrGiveTheSameSelection) {
  const std::vector<Vec3> pts = Cloud(500, 3, 10.0f);
  TestSet s;
  Place(s.get(), pts);
  // The equal scales walk the allocations of the batch path, the unequal ones those of the point
  // path. No second answer is given here, so a refused allocation must fail the call or change
  // nothing.
  for (Vec3 scale : {Vec3{1, 1, 1}, Vec3{1, 2, 3}}) {
    const Ids want = Noise(s.get(), 0.5f, 0.4f, 0.5f, 0.0f, scale, 3, 0);
    Walk_allocations(
        [&](IntArray* out) { return Instancing_select_by_noise(s.get(), 0.5f, 0.4f, 0.5f, 0.0f, scale, 3, 0, out); },
        want);
  }
}

TEST(NoiseSelection, WorkerCountGivesTheSameMasks) {
  const std::vector<Vec3> pts = Cloud(40000, 12, 50.0f);
  TestSet s;
  Place(s.get(), pts);
  const int32_t old = Parallel_set_serial(1);
  // The warp and the unequal scales put this call on the point path; the next one, with equal
  // scales and no warp, takes the batch path. Both are then repeated in parallel.
  const std::vector<float> a1 = NoiseValues(s.get(), 0.2f, 0.7f, 0.5f, {1, 2, 1}, 5);
  const std::vector<float> b1 = NoiseValues(s.get(), 0.2f, 0.7f, 0.0f, {2, 2, 2}, 5);
  const Ids c1 = Noise(s.get(), 0.45f, 0.2f, 0.7f, 0.5f, {1, 2, 1}, 5, 0);
  Parallel_set_serial(0);
  const std::vector<float> a2 = NoiseValues(s.get(), 0.2f, 0.7f, 0.5f, {1, 2, 1}, 5);
  const std::vector<float> b2 = NoiseValues(s.get(), 0.2f, 0.7f, 0.0f, {2, 2, 2}, 5);
  const Ids c2 = Noise(s.get(), 0.45f, 0.2f, 0.7f, 0.5f, {1, 2, 1}, 5, 0);
  Parallel_set_serial(old);
  EXPECT_EQ(a1, a2);
  EXPECT_EQ(b1, b2);
  EXPECT_EQ(c1, c2);
}

}  // namespace
}  // namespace brim
