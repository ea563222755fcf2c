// Smoothing over point rings and what is built on it: the Jacobi driver,
// spike weights, relax, border smoothing and the detail-preserving
// deformers with their per-thread cache.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "geometry/topology/edge_topology.h"
#include "meshops/deform/deform.h"
#include "runtime/parallel/parallel.h"
#include "support/mesh_fixtures.h"
#include "support/random.h"

namespace brim::test {
namespace {

// The tests mostly compare a smoothing result bit for bit with a reference: a loop written out
// here, a second run under other settings, or the input. BumpyGrid makes seeded surfaces, Rings
// holds their neighbour lists, and Points with ExpectSame copies and compares positions. The
// detail tests also watch a counter of cache encodings. The cache outlives a single call, so they
// check how far the counter moves and depend on the order of the calls.
std::vector<Vec3> Points(const VectorArray& a) {
  std::vector<Vec3> out(VectorArray_length(&a));
  for (size_t i = 0; i < out.size(); ++i) out[i] = VectorArray_get(&a, i);
  return out;
}

// Exact on purpose: a change in the order of additions counts as a difference. The size check
// comes first, so the loop cannot read past the shorter vector.
void ExpectSame(const std::vector<Vec3>& a, const std::vector<Vec3>& b) {
  ASSERT_EQ(a.size(), b.size());
  for (size_t i = 0; i < a.size(); ++i) {
    EXPECT_EQ(a[i].x, b[i].x) << i;
    EXPECT_EQ(a[i].y, b[i].y) << i;
    EXPECT_EQ(a[i].z, b[i].z) << i;
  }
}

// A bumpy grid: nx x ny unit quads with a seeded height field.
void BumpyGrid(Geometry* g, uint32_t nx, uint32_t ny, uint64_t seed) {
  // Only z is random; x and y stay on the whole-number grid. Point (i, j) has index j * (nx + 1) +
  // i, which the tests use to find borders and neighbours.
  Mesh_grid(g, nx, ny, true);
  Rng rng(seed);
  for (uint64_t i = 0; i < Geometry_point_count(g); ++i) g->positions.z.data[i] = rng.uniform(-0.1f, 0.1f);
}

// Owns the edge topology for one mesh and frees it on leaving scope. Keep the object alive for as
// long as r is in use.
struct Rings {
  EdgeTopology t;
  VertexRings r;
  explicit Rings(const Geometry* g) {
    EdgeTopology_init(&t);
    // The non-fatal form is needed because a fatal assertion cannot return from a constructor.
    EXPECT_TRUE(MeshOps_edge_topology_private(g, &t));
    r = MeshOps_topology_rings(&t);
  }
  ~Rings() { EdgeTopology_free(&t); }
};

// The driver against a plain double-buffered loop written out here.
TEST(deform_Smooth, IterationsMatchABruteForceJacobi) {
  Mesh m;
  BumpyGrid(m.get(), 12, 9, 3);
  const uint64_t n = Geometry_point_count(m.get());
  // Built once for all runs: smoothing moves points but leaves the connections alone, so the same
  // rings fit every copy.
  Rings rings(m.get());
  ASSERT_NE(rings.r.offsets, nullptr);
  std::vector<uint8_t> mask(n, 0);
  // Marks every seventh of the 130 points, 19 in all.
  for (uint64_t i = 0; i < n; i += 7) mask[i] = 1;
  for (uint32_t mode : {0u, 1u}) {
    for (int32_t iterations : {1, 2, 3}) {
      SCOPED_TRACE(testing::Message() << "mode " << mode << " iterations " << iterations);
      Mesh w;
      // Each combination starts from a fresh copy, as the driver works in place.
      ASSERT_TRUE(Geometry_copy(m.get(), w.get()));
      std::vector<Vec3> want = Points(m->positions);
      for (int32_t it = 0; it < iterations; ++it) {
        // The pass reads want and writes next, so a point does not see neighbours already moved in
        // the same pass.
        std::vector<Vec3> next = want;
        for (uint64_t p = 0; p < n; ++p) {
          // The mask changes meaning with the mode: in mode 1 marked points stay put, in mode 0
          // only marked points move.
          if (mode == 1 ? mask[p] != 0 : mask[p] == 0) continue;
          float sx = 0, sy = 0, sz = 0;
          uint32_t c = 0;
          // The neighbours of p are the entries of list from offsets[p] up to, but not including,
          // offsets[p + 1].
          for (uint32_t k = rings.r.offsets[p]; k < rings.r.offsets[p + 1]; ++k) {
            const uint32_t q = rings.r.list[k];
            // In mode 0 the unmarked neighbours do not pull either; in mode 1 the fixed ones still
            // do.
            if (mode == 0 && !mask[q]) continue;
            sx += want[q].x, sy += want[q].y, sz += want[q].z, ++c;
          }
          // A point with no neighbour that counts has no average to move to and stays.
          if (c == 0) continue;
          const float inv = 1.0f / static_cast<float>(c);
          // Moves 0.4 of the way to the average: from 1 with an average of 2 to 1.4. The order of
          // operations matters, since the driver is compared exactly.
          next[p] = Vec3{want[p].x + (sx * inv - want[p].x) * 0.4f, want[p].y + (sy * inv - want[p].y) * 0.4f,
                         want[p].z + (sz * inv - want[p].z) * 0.4f};
        }
        want = next;
      }
      MeshOps_smooth_iterate(&rings.r, w->positions.x.data, w->positions.y.data, w->positions.z.data, n,
                             iterations, 0.4f, mask.data(), mode, nullptr, nullptr, 0);
      ExpectSame(Points(w->positions), want);
    }
  }
}

TEST(deform_Smooth, SubsetOfEveryPointEqualsNoSubsetAndWeightsPin) {
  Mesh a, b;
  BumpyGrid(a.get(), 20, 20, 5);
  ASSERT_TRUE(Geometry_copy(a.get(), b.get()));
  const uint64_t n = Geometry_point_count(a.get());
  Rings rings(a.get());
  std::vector<uint32_t> all(n);
  // Lists every index in order, so the subset is the whole mesh.
  for (uint64_t i = 0; i < n; ++i) all[i] = static_cast<uint32_t>(i);
  std::vector<float> weights(n, 1.0f);
  // A weight of 0 pins the point, although its neighbours go on moving around it.
  weights[30] = 0.0f;
  const float z30 = a->positions.z.data[30];
  // A null subset with count 0 stands for all points, not for none.
  MeshOps_smooth_iterate(&rings.r, a->positions.x.data, a->positions.y.data, a->positions.z.data, n, 3, 0.5f,
                         nullptr, 1, weights.data(), nullptr, 0);
  MeshOps_smooth_iterate(&rings.r, b->positions.x.data, b->positions.y.data, b->positions.z.data, n, 3, 0.5f,
                         nullptr, 1, weights.data(), all.data(), n);
  ExpectSame(Points(a->positions), Points(b->positions));
  EXPECT_EQ(a->positions.z.data[30], z30);
}

TEST(deform_Relax, NothingToDoChangesNothing) {
  Mesh m;
  BumpyGrid(m.get(), 6, 6, 7);
  const std::vector<Vec3> before = Points(m->positions);
  // First no iterations, then a strength of 0: either alone must return the input bit for bit.
  MeshOps_relax(m.get(), 0, 0.5f, 0, 0.0f);
  ExpectSame(Points(m->positions), before);
  MeshOps_relax(m.get(), 5, 0.0f, 0, 0.0f);
  ExpectSame(Points(m->positions), before);
  MeshOps_boundary_smooth(m.get(), 0, 0.5f);
  ExpectSame(Points(m->positions), before);
  // A closed mesh has no border to smooth.
  Mesh cube;
  Mesh_unit_cube(cube.get());
  const std::vector<Vec3> box = Points(cube->positions);
  MeshOps_boundary_smooth(cube.get(), 3, 0.5f);
  ExpectSame(Points(cube->positions), box);
  // Points without faces have no edges.
  Mesh loose;
  Mesh_set(loose.get(), {{0, 0, 0}, {1, 0, 0}}, {});
  MeshOps_relax(loose.get(), 3, 0.5f, 0, 0.0f);
  EXPECT_EQ(loose->positions.x.data[1], 1.0f);
}

TEST(deform_Relax, PinnedBorderStaysExactlyAndTheInsideMoves) {
  Mesh m;
  BumpyGrid(m.get(), 8, 8, 9);
  const std::vector<Vec3> before = Points(m->positions);
  // The 1 pins the border; the final 0 leaves the spike weighting off.
  MeshOps_relax(m.get(), 4, 0.7f, 1, 0.0f);
  const std::vector<Vec3> after = Points(m->positions);
  bool inside_moved = false;
  for (uint32_t j = 0; j <= 8; ++j)
    for (uint32_t i = 0; i <= 8; ++i) {
      // An 8 by 8 grid has 9 points in a row.
      const uint32_t p = j * 9 + i;
      if (i == 0 || j == 0 || i == 8 || j == 8) {
        EXPECT_EQ(after[p].x, before[p].x) << p;
        EXPECT_EQ(after[p].y, before[p].y) << p;
        EXPECT_EQ(after[p].z, before[p].z) << p;
      } else if (after[p].z != before[p].z) {
        // One moved point is enough, and it shows that the pinning did not stop the whole relax.
        inside_moved = true;
      }
    }
  EXPECT_TRUE(inside_moved);
  // Closed mesh: pinning has nothing to pin.
  Mesh a, b;
  Mesh_uv_sphere(a.get(), 6, 8, 1.0f);
  Mesh_uv_sphere(b.get(), 6, 8, 1.0f);
  // A sphere has no border, so the runs with and without pinning must match exactly.
  MeshOps_relax(a.get(), 3, 0.5f, 1, 0.0f);
  MeshOps_relax(b.get(), 3, 0.5f, 0, 0.0f);
  ExpectSame(Points(a->positions), Points(b->positions));
}

TEST(deform_Relax, BorderSmoothingMovesOnlyTheBorderAndKeepsNormals) {
  Mesh m;
  BumpyGrid(m.get(), 6, 4, 11);
  ASSERT_TRUE(VectorArray_resize(&m->normals, Geometry_point_count(m.get())));
  for (uint64_t i = 0; i < Geometry_point_count(m.get()); ++i) VectorArray_set(&m->normals, i, Vec3{0, 0, 1});
  m->has_normals = 1;
  // A jagged border point.
  m->positions.y.data[3] = -0.4f;
  const std::vector<Vec3> before = Points(m->positions);
  MeshOps_boundary_smooth(m.get(), 2, 0.5f);
  const std::vector<Vec3> after = Points(m->positions);
  for (uint32_t j = 0; j <= 4; ++j)
    for (uint32_t i = 0; i <= 6; ++i) {
      const uint32_t p = j * 7 + i;
      // Seven points in a row and five rows; whatever is not on the outer frame must keep its
      // position exactly.
      if (!(i == 0 || j == 0 || i == 6 || j == 4)) {
        EXPECT_EQ(after[p].x, before[p].x);
        EXPECT_EQ(after[p].y, before[p].y);
        EXPECT_EQ(after[p].z, before[p].z);
      }
    }
  // Point 3 was pulled down to y = -0.4 while the rest of its border row lies at 0, so smoothing
  // lifts it.
  EXPECT_GT(after[3].y, before[3].y);
  for (uint64_t i = 0; i < Geometry_point_count(m.get()); ++i) EXPECT_EQ(m->normals.z.data[i], 1.0f);
}

TEST(deform_Relax, SpikeWeightsAreZeroWhenFlatAndOneAtARaisedVertex) {
  Mesh flat;
  Mesh_grid(flat.get(), 6, 6, true);
  Rings fr(flat.get());
  // The caller owns the returned array, so it is released before w is used again.
  FloatArray w = MeshOps_relax_spike_weights(flat.get(), &fr.r, 0.5f);
  ASSERT_EQ(w.count, Geometry_point_count(flat.get()));
  for (uint64_t i = 0; i < w.count; ++i) EXPECT_EQ(w.data[i], 0.0f) << i;
  PodArray_free(AsPod(&w));

  Mesh spike;
  Mesh_grid(spike.get(), 6, 6, true);
  // Index 24, the middle of the 7 by 7 points.
  const uint32_t tip = 3 * 7 + 3;
  spike->positions.z.data[tip] = 1.0f;
  Rings sr(spike.get());
  w = MeshOps_relax_spike_weights(spike.get(), &sr.r, 0.5f);
  ASSERT_EQ(w.count, Geometry_point_count(spike.get()));
  EXPECT_EQ(w.data[tip], 1.0f);
  // The points around the tip are tilted by it, so they get a high weight too, though not
  // necessarily 1.
  for (uint32_t k = sr.r.offsets[tip]; k < sr.r.offsets[tip + 1]; ++k) EXPECT_GE(w.data[sr.r.list[k]], 0.65f);
  PodArray_free(AsPod(&w));
  // A threshold of 1 or more gives nothing; 0 or below is refused.
  w = MeshOps_relax_spike_weights(spike.get(), &sr.r, 1.0f);
  for (uint64_t i = 0; i < w.count; ++i) EXPECT_EQ(w.data[i], 0.0f);
  PodArray_free(AsPod(&w));
  w = MeshOps_relax_spike_weights(spike.get(), &sr.r, 0.0f);
  // A refused call gives an empty array, not one filled with zeros.
  EXPECT_EQ(w.count, 0u);
  // Relax with features smooths the spike and leaves the far flat points.
  MeshOps_relax(spike.get(), 3, 0.5f, 0, 0.5f);
  EXPECT_LT(spike->positions.z.data[tip], 1.0f);
  // The corners are far from the tip; with weight 0 three passes must leave them exactly in place.
  EXPECT_EQ(spike->positions.z.data[0], 0.0f);
  EXPECT_EQ(spike->positions.x.data[6 * 7 + 6], 6.0f);
}

TEST(deform_Laplacian, ZeroBendReturnsTheInputAndTheCacheIsReused) {
  Mesh a, b;
  BumpyGrid(a.get(), 30, 20, 13);
  ASSERT_TRUE(Geometry_copy(a.get(), b.get()));
  const std::vector<Vec3> before = Points(a->positions);
  const DeformOptions o{0.0f, 1.0f, 0};
  const float pivot[3] = {0, 0, 0};
  // The counter keeps running from test to test, so only its growth from here is checked.
  const uint64_t encodes = MeshOps_detail_cache_encodes();
  MeshOps_deform_detail_preserving(a.get(), kDeformBend, 0, 1, 0.0f, 0, 0, 0, 0, &o, pivot, 0);
  const std::vector<Vec3> after = Points(a->positions);
  for (size_t i = 0; i < before.size(); ++i) {
    // Turning the points into details and back costs some rounding, hence a tolerance where the
    // plain deformers would be exact.
    EXPECT_NEAR(after[i].x, before[i].x, 1e-5f) << i;
    EXPECT_NEAR(after[i].y, before[i].y, 1e-5f) << i;
    EXPECT_NEAR(after[i].z, before[i].z, 1e-5f) << i;
  }
  EXPECT_EQ(MeshOps_detail_cache_encodes(), encodes + 1);
  EXPECT_TRUE(MeshOps_detail_cache_valid());
  // An equal mesh on the same thread finds its details cached and ends
  // the same.
  MeshOps_deform_detail_preserving(b.get(), kDeformBend, 0, 1, 0.0f, 0, 0, 0, 0, &o, pivot, 0);
  EXPECT_EQ(MeshOps_detail_cache_encodes(), encodes + 1);
  ExpectSame(Points(a->positions), Points(b->positions));
  // A twist of another equal mesh: cached details, and the same result as
  // after a fresh encoding of the same mesh.
  Mesh c, d;
  // Built from the saved points, not from a, whose positions the first call may have shifted by
  // rounding and which might then miss the cache.
  Mesh_set(c.get(), before, Mesh_faces(a.get()));
  Mesh_set(d.get(), before, Mesh_faces(a.get()));
  MeshOps_deform_detail_preserving(c.get(), kDeformTwist, 0, 0, 60.0f, 0, 0, 0, 0, &o, pivot, 1);
  EXPECT_EQ(MeshOps_detail_cache_encodes(), encodes + 1);
  // Fill the cache with something else, so d is encoded afresh.
  Mesh other;
  BumpyGrid(other.get(), 5, 5, 99);
  MeshOps_deform_detail_preserving(other.get(), kDeformTwist, 0, 0, 10.0f, 0, 0, 0, 0, &o, pivot, 1);
  MeshOps_deform_detail_preserving(d.get(), kDeformTwist, 0, 0, 60.0f, 0, 0, 0, 0, &o, pivot, 1);
  // One encoding for the first mesh, one for other and one for d. The mesh c added none, so
  // comparing c with d sets cached details against fresh ones.
  EXPECT_EQ(MeshOps_detail_cache_encodes(), encodes + 3);
  ExpectSame(Points(c->positions), Points(d->positions));
}

TEST(deform_Laplacian, DetailTurnsWithTheSurface) {
  // A strip along x with a bump; after a 90 degree bend the bump still
  // stands out of the surface by about its height.
  Mesh m;
  Mesh_grid(m.get(), 40, 4, true);
  // Index 112: the middle of the five rows, column 30, well away from both ends.
  const uint32_t bump = 2 * 41 + 30;
  m->positions.z.data[bump] = 0.5f;
  const float pivot[3] = {0, 0, 0};
  Mesh plain;
  ASSERT_TRUE(Geometry_copy(m.get(), plain.get()));
  const DeformOptions o{0.0f, 1.0f, 0};
  MeshOps_deform_detail_preserving(m.get(), kDeformBend, 0, 2, 90.0f, 0, 0, 0, 0, &o, pivot, 0);
  MeshOps_bend(plain.get(), 0, 2, 90.0f, &o, pivot, 0);
  // Away from the bump the two agree up to the smoothing's pull towards
  // the curve's centre (about the cell size squared over the radius).
  const uint32_t far = 2 * 41 + 5;
  // The strip is 40 long, so a 90 degree bend has radius 40 / 1.571 = 25.5 and the pull is about 1
  // / 25.5 = 0.04, within the 0.1 allowed.
  EXPECT_NEAR(m->positions.x.data[far], plain->positions.x.data[far], 0.1f);
  EXPECT_NEAR(m->positions.z.data[far], plain->positions.z.data[far], 0.1f);
  // The bump's offset from its neighbours keeps its length.
  const uint32_t n1 = bump - 1, n2 = bump + 1;
  // The distance from the bump to the midpoint of its two neighbours along the strip. It is 0.5
  // before the bend, and as a length it does not depend on which way the surface has turned.
  auto offset = [&](const Geometry* g) {
    const Vec3 p = VectorArray_get(&g->positions, bump);
    const Vec3 a = VectorArray_get(&g->positions, n1), b = VectorArray_get(&g->positions, n2);
    const Vec3 mid{(a.x + b.x) * 0.5f, (a.y + b.y) * 0.5f, (a.z + b.z) * 0.5f};
    return std::sqrt((p.x - mid.x) * (p.x - mid.x) + (p.y - mid.y) * (p.y - mid.y) + (p.z - mid.z) * (p.z - mid.z));
  };
  EXPECT_NEAR(offset(m.get()), 0.5f, 0.05f);
}

TEST(deform_Laplacian, WithoutTopologyItDeformsLikeThePlainForm) {
  // Points only: no faces, no edges; the detail pass falls back.
  Mesh a, b;
  std::vector<Vec3> pts;
  Rng rng(17);
  for (int i = 0; i < 50; ++i) pts.push_back({rng.uniform(0, 2), rng.uniform(0, 1), rng.uniform(0, 1)});
  Mesh_set(a.get(), pts, {});
  Mesh_set(b.get(), pts, {});
  // A partial range with clamping, so the fallback also has to pass the options on.
  const DeformOptions o{0.1f, 0.9f, 1};
  const float pivot[3] = {0, 0.5f, 0.5f};
  MeshOps_deform_detail_preserving(a.get(), kDeformTwist, 0, 0, 50.0f, 0, 0, 0, 0, &o, pivot, 0);
  MeshOps_twist(b.get(), 0, 50.0f, &o, pivot, 0);
  // Exact, which requires the fallback to run the plain twist with nothing added.
  ExpectSame(Points(a->positions), Points(b->positions));
}

TEST(deform_Laplacian, WorkerCountDoesNotChangeTheResult) {
  Mesh a, b;
  BumpyGrid(a.get(), 90, 60, 19);
  ASSERT_TRUE(Geometry_copy(a.get(), b.get()));
  const DeformOptions o{0.0f, 1.0f, 0};
  const float pivot[3] = {0, 0, 0};
  MeshOps_deform_detail_preserving(a.get(), kDeformWarp, 0, 2, 0.3f, 1.0f, 0.0f, 0, 0, &o, pivot, 0);
  const int32_t old = Parallel_set_serial(1);
  MeshOps_deform_detail_preserving(b.get(), kDeformWarp, 0, 2, 0.3f, 1.0f, 0.0f, 0, 0, &o, pivot, 0);
  MeshOps_relax(b.get(), 3, 0.5f, 1, 0.3f);
  // Restored before a is relaxed, so that a goes through both steps with the normal worker setting
  // and b through both serially.
  Parallel_set_serial(old);
  MeshOps_relax(a.get(), 3, 0.5f, 1, 0.3f);
  ExpectSame(Points(a->positions), Points(b->positions));
}

}  // namespace
}  // namespace brim::test
