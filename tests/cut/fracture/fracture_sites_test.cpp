// Site generation, weights, the stratified grid, chips and the chip
// centre's weight, each against closed forms worked out here.
#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <vector>

#include "cut/fracture/fracture_fixture.h"
#include "cut/fracture_shell/fracture_shell.h"
#include "cut/fracture_sites/fracture_sites.h"
#include "runtime/heap/heap.h"
#include "spatial/triangle_cache/triangle_cache.h"

namespace brim::test {
namespace {

TEST(FractureSites, GuideOfDensityEightGivesSevenEighthsNearIt) {
  Mesh guide;
  Mesh_grid(guide.get(), 2, 2, true);
  for (uint64_t i = 0; i < Geometry_point_count(guide.get()); ++i) {
    const Vec3 p = Point(guide.get(), i);
    VectorArray_set(&guide->positions, i, Vec3{p.x * 0.5f, p.y * 0.5f, 0.5f});  // z = 0.5 over [0, 1]^2
  }
  // The positions were edited in place, so anything cached from the old ones has to go before the
  // tree is built.
  Geometry_invalidate(guide.get());
  ASSERT_TRUE(Geometry_ensure_triangle_bvh_corners_locked(guide.get()));
  FractureGuideItem item{Geometry_cached_bvh(guide.get()), {0, 0, 0.5f, 1, 1, 0.5f}, 0.1f, 8.0f};
  const float bounds[6] = {0, 0, 0, 1, 1, 1};
  float* sites = nullptr;
  uint64_t count = 0;
  ASSERT_EQ(FractureSites_generate(nullptr, 0, bounds, &item, 1, 64, 99, 0.0f, &sites, &count), 1);
  ASSERT_EQ(count, 64u);
  const uint64_t guided = 56;  // floor(7 / 8 x 64 + 0.5)
  // Guided sites come first in the output, so the index alone tells the two groups apart.
  uint64_t near_uniform = 0;
  for (uint64_t i = 0; i < count; ++i) {
    // The guide covers the whole box in x and y, so the distance to it is just the difference in
    // z.
    const float d = std::fabs(sites[3 * i + 2] - 0.5f);
    if (i < guided)
      EXPECT_LE(d, 0.1f + 1e-6f) << i;
    else
      near_uniform += d <= 0.1f;
  }
  // Eight sites are left to uniform placement. The slab within 0.1 of the guide is a fifth of the
  // box, so about 1.6 of them land in it by chance; all eight doing so would mean they were guided
  // too.
  EXPECT_LT(near_uniform, 8u);
  // The generator allocates the site array and the caller frees it.
  Heap_free(sites);
}

TEST(FractureSites, WeightsSpanTheirRange) {
  std::vector<float> d2 = {0.5f, 1.0f, 1.5f, 2.0f, FLT_MAX, 0.0f, 1.0f, 2.0f};
  // Mean of the usable distances: FLT_MAX and 0 are left out, which gives 8 / 6 = 1.333 and a
  // weight range of about 0.133 to 2.667.
  const double b = (0.5 + 1 + 1.5 + 2 + 1 + 2) / 6;
  std::vector<double> w(d2.size());
  FractureSites_weights(d2.size(), d2.data(), 5, 1.0f, w.data());
  bool differ = false;
  for (double x : w) {
    EXPECT_GE(x, 0.1 * b * (1 - 1e-6));
    EXPECT_LE(x, 2 * b * (1 + 1e-6));
    // The range checks would also pass for one constant weight, so at least one has to differ from
    // the first.
    differ |= x != w[0];
  }
  EXPECT_TRUE(differ);
  // With strength 0 the weights must be exactly zero, not merely small.
  FractureSites_weights(d2.size(), d2.data(), 5, 0.0f, w.data());
  for (double x : w) EXPECT_EQ(x, 0.0);
}

TEST(FractureSites, FlatBoundsGetATwoDimensionalGrid) {
  const float flat[6] = {0, 0, 3, 4, 2, 3};
  uint64_t nx, ny, nz;
  SiteGrid_dims(flat, 100, 1.15f, &nx, &ny, &nz);
  // The flat axis drops out, so the density is per area: sqrt(100 / 8) x 1.15 is about 4.07 cells
  // per unit, which gives 17 x 9 x 1 cells.
  const double l = std::sqrt(100.0 / 8.0) * 1.15;
  EXPECT_EQ(nx, static_cast<uint64_t>(std::ceil(4 * l)));
  EXPECT_EQ(ny, static_cast<uint64_t>(std::ceil(2 * l)));
  EXPECT_EQ(nz, 1u);
}

TEST(FractureSites, RegularityOnePutsOpenShellSitesOnCellCentres) {
  const float bounds[6] = {0, 0, 0, 2, 1, 1};
  float* sites = nullptr;
  uint64_t count = 0;
  ASSERT_EQ(FractureSites_generate(nullptr, 0, bounds, nullptr, 0, 50, 3, 1.0f, &sites, &count), 1);
  ASSERT_EQ(count, 50u);
  // The per-volume form of the same rule: cbrt(25) x 1.15 is about 3.36 cells per unit, so the
  // grid is 7 x 4 x 4, or 112 cells for 50 sites.
  const double l = std::cbrt(50.0 / 2.0) * 1.15;
  const double n[3] = {std::ceil(2 * l), std::ceil(l), std::ceil(l)};
  const double ext[3] = {2, 1, 1};
  for (uint64_t i = 0; i < count; ++i)
    for (int a = 0; a < 3; ++a) {
      // Inverts the cell centre (k + 0.5) / n x extent, so a site on a centre gives a whole
      // number. In x, cell 2 has its centre at 2.5 / 7 x 2 = 0.714, which maps back to 2.
      const double cell = sites[3 * i + a] / ext[a] * n[a] - 0.5;
      EXPECT_NEAR(cell, std::round(cell), 1e-4) << i << " axis " << a;
    }
  // The same seed with regularity 0 is the counter-check: sites placed freely should almost never
  // fall within 1e-3 of a centre, so 40 of 50 leaves ample room.
  float* random = nullptr;
  uint64_t rc = 0;
  ASSERT_EQ(FractureSites_generate(nullptr, 0, bounds, nullptr, 0, 50, 3, 0.0f, &random, &rc), 1);
  uint64_t off_grid = 0;
  for (uint64_t i = 0; i < rc; ++i) {
    const double cell = random[0 + 3 * i] / ext[0] * n[0] - 0.5;
    off_grid += std::fabs(cell - std::round(cell)) > 1e-3;
  }
  EXPECT_GT(off_grid, 40u);
  Heap_free(sites);
  Heap_free(random);
}

// An open unit square soup for the chips.
struct Square {
  // The shell borrows the vectors' buffers, so they must keep their size while it is in use, and a
  // copied Square would still point into the original.
  FractureShell shell;
  std::vector<float> points = {0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0};
  std::vector<uint32_t> corners = {0, 1, 2, 0, 2, 3};
  Square() {
    std::memset(&shell, 0, sizeof shell);
    shell.points = points.data();
    shell.corners = corners.data();
    shell.point_count = 4;
    shell.triangle_count = 2;
  }
};

TEST(FractureChips, TwelveSatellitesOnTheSphereOfTwiceTheChipSize) {
  Square sq;
  const std::vector<float> sites = {0.3f, 0.5f, 0.1f, 0.7f, 0.5f, 0.1f};
  FractureChipCentre* centres = nullptr;
  FractureChipSatellite* sats = nullptr;
  uint32_t nc = 0, ns = 0;
  ASSERT_EQ(FractureSites_add_chips(&sq.shell, nullptr, sites.data(), 2, 4, 0.5, 11, &centres, &nc, &sats, &ns), 1);
  ASSERT_EQ(nc, 4u);
  ASSERT_EQ(ns, 48u);
  for (uint32_t j = 0; j < ns; ++j) {
    const FractureChipCentre& c = centres[sats[j].centre];
    auto dist = [&](float x, float y, float z) {
      return std::sqrt((x - c.x) * (x - c.x) + (y - c.y) * (y - c.y) + (z - c.z) * (z - c.z));
    };
    // The chip size S is the centre's factor times the distance to the nearer of the two sites, so
    // it is worked out afresh for each satellite's centre.
    const float d = std::min(dist(sites[0], sites[1], sites[2]), dist(sites[3], sites[4], sites[5]));
    const double S = c.radius_factor * d;
    EXPECT_NEAR(dist(sats[j].x, sats[j].y, sats[j].z), 2 * S, 1e-5) << j;
    // Each centre owns twelve consecutive satellites. The first of them sits 11/12 of the radius 2
    // S up along z, the square's normal.
    if (j % 12 == 0) {
      EXPECT_NEAR(sats[j].z - c.z, 2 * S * 11 / 12, 1e-5) << j;
    }
    // The centre sits on the bisector x = 0.5 of the two sites.
    EXPECT_NEAR(c.x, 0.5f, 1e-5);
  }
  Heap_free(centres);
  Heap_free(sats);
}

// weight(c) = r m 3.5 (2 m) - m^2 + min(weight(A), weight(B)): the power
// bisector of a chip centre and its nearer primary site lies 3.5 r m = 3.5 S
// from the centre, while its satellites sit at 2 S.
TEST(FractureChips, CentreBisectorLiesThreeAndAHalfChipSizesOut) {
  Mesh m;
  SetTriMesh(m.get(), TriMesh_uv_sphere(40, 41, 1.0));
  FractureOptions o = DefaultFractureOptions();
  o.chip_amount = 1;
  FractureContext ctx;
  std::memset(&ctx, 0, sizeof ctx);
  ctx.source = m.get();
  // The context is put together by hand in dependency order: normalized options, then the prepared
  // source, then the one shell that reads both.
  FractureOptions_normalize(&ctx.options, &o);
  ctx.stretch_factor = 1.0f;
  ASSERT_EQ(Fracture_prepare_source(&ctx), 1);
  ctx.shells = static_cast<FractureShell*>(Heap_calloc_array(1, sizeof(FractureShell)));
  ASSERT_TRUE(ctx.shells && FractureShell_prepare(&ctx, 0));
  const FractureShell& s = ctx.shells[0];
  ASSERT_GT(s.chip_count, 0u);
  EXPECT_EQ(s.shard_count, s.seed_site_count + s.chip_count);
  auto d = [&](uint32_t a, uint32_t b) {
    const double* p = s.sites + 3ull * a;
    const double* q = s.sites + 3ull * b;
    return std::sqrt((p[0] - q[0]) * (p[0] - q[0]) + (p[1] - q[1]) * (p[1] - q[1]) + (p[2] - q[2]) * (p[2] - q[2]));
  };
  uint32_t checked = 0;
  // Sites are stored in three runs: primary sites, then satellites from primary_site_count, then
  // chip centres from first_chip_site to the end.
  for (uint32_t c = s.first_chip_site; c < s.site_count; ++c) {
    uint32_t A = 0;
    for (uint32_t i = 1; i < s.primary_site_count; ++i)
      if (d(c, i) < d(c, A)) A = i;
    double sat = 1e300;
    // Satellites carry their centre's weight unchanged, so an exact comparison picks them out
    // without an index; the nearest one gives the distance 2 S.
    for (uint32_t j = s.primary_site_count; j < s.first_chip_site; ++j)
      if (s.weights[j] == s.weights[c]) sat = std::min(sat, d(c, j));
    // A chip with no matching satellite has nothing to measure against and is passed over; the
    // count of checked chips keeps the test from passing on skips alone.
    if (sat == 1e300) continue;
    const double m_ = d(c, A);
    // Solves x^2 - w(c) = (m - x)^2 - w(A) for the distance x from the centre towards A. Equal
    // weights would give the midpoint m / 2. The expected 3.5 S is 1.75 times the satellite
    // distance 2 S.
    const double bisector = (m_ * m_ + s.weights[c] - s.weights[A]) / (2 * m_);
    EXPECT_NEAR(bisector, 1.75 * sat, 1e-3 * sat) << "chip " << c;
    ++checked;
  }
  EXPECT_GT(checked, 0u);
  // Each chip centre is a shard of its own.
  for (uint32_t k = s.seed_site_count; k < s.shard_count; ++k)
    EXPECT_EQ(s.shard_offsets[k + 1] - s.shard_offsets[k], 1u);
  FractureContext_release(&ctx);
}

TEST(FractureShellRefine, FarFromEveryBisectorNothingIsSplit) {
  Mesh m;
  SetTriMesh(m.get(), TriMesh_uv_sphere(12, 13, 1.0));
  FractureOptions o = DefaultFractureOptions();
  // Noise is switched on, yet with no cut to displace the face count has to stay that of the
  // input.
  o.site_count = 1;  // one cell: no bisector at all
  o.noise_amplitude = 0.5f;
  FractureRun r;
  RunFracture(m.get(), &o, &r);
  ASSERT_EQ(r.status, kFractureDone);
  EXPECT_EQ(r.faces(), Geometry_face_count(m.get()));
  // Eight sites bring in bisectors. Edges split along them must be split alike in both adjoining
  // faces, or the output would have open edges.
  o.site_count = 8;
  FractureRun split;
  RunFracture(m.get(), &o, &split);
  ASSERT_EQ(split.status, kFractureDone);
  EXPECT_EQ(OpenEdges(split.mesh(), 0, split.faces()), 0u);
  double sum = 0;
  // Adds up the volumes the driver reports rather than measuring the faces, so this also checks
  // the reported figures.
  for (uint64_t p = 0; p < split.pieces(); ++p) sum += split.result.piece_volume.data[p];
  EXPECT_NEAR(sum, MeshVolume(m.get()), 1e-4);
}

}  // namespace
}  // namespace brim::test
