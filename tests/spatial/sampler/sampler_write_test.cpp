// Write-out of selected darts and the hash order that decides which samples
// survive a budget.
#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>
#include <vector>

#include "spatial/sampler/sampler_fixture.h"

namespace brim {
namespace {

using test::Context;
using test::Samples;
using test::TriMesh;

// Passes the context's own darts and records through, so tests vary just the selection, mode,
// radii, scales and ids. The fixed 2.0f multiplies a dart's scale and 0.75f is the radius used
// without scales. A null selection stands for the darts 0 to count - 1 in order, and null ids make
// the writer fall back on the context's dart_ids.
int Write(PoissonSamplerContext* c, const uint32_t* selection, uint64_t count, PoissonSamples* out, int normal_mode,
          int radii = 0, const float* scales = nullptr, const uint32_t* ids = nullptr) {
  return PoissonSampler_write_output(c, selection, count, c->dart_positions.x.data, c->dart_positions.y.data,
                                     c->dart_positions.z.data, &c->dart_records, scales, 2.0f, 0.75f, out, radii,
                                     normal_mode, ids);
}

// A tent of two triangles with a distinct unit normal at each vertex.
TriMesh Tent() {
  // The triangles share the edge between points 1 and 2. The last normal is of unit length as
  // well, since 0.36 + 0.64 = 1.
  TriMesh m;
  m.points = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 1}};
  m.corners = {0, 1, 2, 1, 3, 2};
  m.normals = {{0, 0, 1}, {1, 0, 0}, {0, 1, 0}, {0.6f, 0.8f, 0}};
  m.vertex_normals = true;
  return m;
}

TEST(PoissonSamplerWrite, MeshNormalsAreInterpolatedAndNormalised) {
  // Both normal layouts must give the same result. The second pass spreads the four vertex normals
  // over the six corners, so corner k carries normals[corners[k]], and the expected value can be
  // worked out from a fresh Tent() either way.
  for (bool per_vertex : {true, false}) {
    SCOPED_TRACE(per_vertex);
    TriMesh m = Tent();
    if (!per_vertex) {
      std::vector<Vec3> corners;
      for (uint32_t v : m.corners) corners.push_back(m.normals[v]);
      m.normals = corners;
      m.vertex_normals = false;
    }
    Context c;
    test::Load(c.get(), m);
    ASSERT_EQ(c->triangle_count, 2u);
    ASSERT_EQ(PoissonSampler_throw_darts(c.get(), 500, 4, nullptr, 1.0f, 0), 1);
    Samples out;
    ASSERT_EQ(Write(c.get(), nullptr, 500, out.get(), kPoissonNormalsMesh), 1);
    EXPECT_EQ(out.s.count, 500u);
    EXPECT_EQ(out.s.radii.count, 0u);
    for (uint32_t i = 0; i < 500; ++i) {
      // A dart record keeps its triangle index in x as a bit pattern, not as a number, so it has
      // to be read back through FloatToBits. The y and z floats are the weights of the first two
      // corners, and the third is what remains to 1.
      const uint32_t t = test::FloatToBits(c->dart_records.x.data[i]);
      ASSERT_EQ(out.s.triangles.data[i], static_cast<int32_t>(t));
      const float b0 = c->dart_records.y.data[i], b1 = c->dart_records.z.data[i], b2 = 1 - b0 - b1;
      const Vec3 n0 = Tent().normals[Tent().corners[3 * t]], n1 = Tent().normals[Tent().corners[3 * t + 1]],
                 n2 = Tent().normals[Tent().corners[3 * t + 2]];
      // On triangle 0 the blend is (b1, b2, b0), which shrinks to a length of about 0.577 at the
      // centre. A writer that left out the normalisation would therefore miss the 1e-5 tolerance
      // below.
      double n[3] = {b0 * n0.x + b1 * n1.x + b2 * n2.x, b0 * n0.y + b1 * n1.y + b2 * n2.y,
                     b0 * n0.z + b1 * n1.z + b2 * n2.z};
      const double len = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
      ASSERT_NEAR(out.s.normals.x.data[i], n[0] / len, 1e-5);
      ASSERT_NEAR(out.s.normals.y.data[i], n[1] / len, 1e-5);
      ASSERT_NEAR(out.s.normals.z.data[i], n[2] / len, 1e-5);
      // Positions are copied, not recomputed from the weights, hence the exact comparison.
      ASSERT_EQ(out.s.positions.x.data[i], c->dart_positions.x.data[i]);
    }
  }
}

TEST(PoissonSamplerWrite, ZeroNormalsStayZero) {
  TriMesh m = test::TriMesh_grid(2, 2);
  // One zero normal per corner. Dividing by the zero length would give NaN, which compares unequal
  // to 0.0f, so the checks below also catch a missing length test.
  m.normals.assign(m.corners.size(), Vec3{0, 0, 0});
  Context c;
  test::Load(c.get(), m);
  ASSERT_EQ(PoissonSampler_throw_darts(c.get(), 50, 4, nullptr, 1.0f, 0), 1);
  Samples out;
  ASSERT_EQ(Write(c.get(), nullptr, 50, out.get(), kPoissonNormalsMesh), 1);
  for (uint32_t i = 0; i < 50; ++i) {
    EXPECT_EQ(out.s.normals.x.data[i], 0.0f);
    EXPECT_EQ(out.s.normals.y.data[i], 0.0f);
    EXPECT_EQ(out.s.normals.z.data[i], 0.0f);
  }
}

TEST(PoissonSamplerWrite, RecordModeCarriesTheRawRecordAndOtherModesAUnitVector) {
  Context c;
  test::Load(c.get(), test::TriMesh_grid(3, 3));
  ASSERT_EQ(PoissonSampler_throw_darts(c.get(), 40, 4, nullptr, 1.0f, 0), 1);
  // Out of order and with dart 7 twice: output slot i comes from dart selection[i], and a repeated
  // dart yields a repeated sample.
  const uint32_t selection[4] = {39, 0, 7, 7};
  // Mind the names: raw receives the output of kPoissonNormalsRecord, while other receives that of
  // kPoissonNormalsRaw.
  Samples raw, other;
  ASSERT_EQ(Write(c.get(), selection, 4, raw.get(), kPoissonNormalsRecord), 1);
  ASSERT_EQ(Write(c.get(), selection, 4, other.get(), kPoissonNormalsRaw), 1);
  for (uint32_t i = 0; i < 4; ++i) {
    const uint32_t d = selection[i];
    // Compared as bits because x holds an integer index; a small one such as 7 is a denormal when
    // seen as a float.
    EXPECT_EQ(test::FloatToBits(raw.s.normals.x.data[i]), test::FloatToBits(c->dart_records.x.data[d]));
    EXPECT_EQ(raw.s.normals.y.data[i], c->dart_records.y.data[d]);
    EXPECT_EQ(raw.s.normals.z.data[i], c->dart_records.z.data[d]);
    EXPECT_EQ(raw.s.triangles.data[i], static_cast<int32_t>(test::FloatToBits(c->dart_records.x.data[d])));
    EXPECT_EQ(raw.s.positions.y.data[i], c->dart_positions.y.data[d]);
    // In this mode no triangle is reported, and -1 marks that. The normal is checked for its
    // length alone, not for its direction.
    EXPECT_EQ(other.s.triangles.data[i], -1);
    const float x = other.s.normals.x.data[i], y = other.s.normals.y.data[i], z = other.s.normals.z.data[i];
    EXPECT_NEAR(x * x + y * y + z * z, 1.0f, 1e-5);
  }
}

TEST(PoissonSamplerWrite, RadiiFromScalesOrTheDefault) {
  Context c;
  test::Load(c.get(), test::TriMesh_grid(3, 3));
  ASSERT_EQ(PoissonSampler_throw_darts(c.get(), 10, 4, nullptr, 1.0f, 0), 1);
  std::vector<float> scales(10);
  // Dart d gets scale d + 1. Scales are looked up by dart, not by output slot, so the selection 2,
  // 9, 4 picks 3, 10 and 5, and doubling gives 6, 20 and 10.
  std::iota(scales.begin(), scales.end(), 1.0f);
  const uint32_t selection[3] = {2, 9, 4};
  Samples a, b;
  ASSERT_EQ(Write(c.get(), selection, 3, a.get(), kPoissonNormalsMesh, 1, scales.data()), 1);
  EXPECT_EQ(a.s.radii.count, 3u);
  EXPECT_EQ(a.s.radii.data[0], 6.0f);  // scale 3 x 2
  EXPECT_EQ(a.s.radii.data[1], 20.0f);
  EXPECT_EQ(a.s.radii.data[2], 10.0f);
  // Radii are asked for but there are no scales, so the default is written as it stands; the
  // factor 2 must not turn it into 1.5.
  ASSERT_EQ(Write(c.get(), selection, 3, b.get(), kPoissonNormalsMesh, 1), 1);
  for (uint32_t i = 0; i < 3; ++i) EXPECT_EQ(b.s.radii.data[i], 0.75f);
}

TEST(PoissonSamplerWrite, OutputIdsFollowTheSelection) {
  Context c;
  test::Load(c.get(), test::TriMesh_grid(3, 3));
  // This way of throwing leaves ids in dart_ids, which the first write below takes as its source
  // because it passes no ids.
  ASSERT_EQ(PoissonSampler_throw_darts_per_triangle(c.get(), 5, 8.0f, 1, nullptr, 1.0f), 1);
  const uint32_t selection[3] = {5, 1, 3};
  Samples out;
  ASSERT_EQ(Write(c.get(), selection, 3, out.get(), kPoissonNormalsMesh), 1);
  ASSERT_EQ(c->output_id_count, 3u);
  for (uint32_t i = 0; i < 3; ++i) EXPECT_EQ(c->output_ids[i], c->dart_ids[selection[i]]);

  // The output ids as their own source: selected again in place.
  const std::vector<uint32_t> before(c->output_ids, c->output_ids + 3);
  // Source and destination are the same array here. Writing before[2] into slot 0 destroys
  // before[0], which slot 1 still needs, so a plain front-to-back gather would give the wrong
  // second id.
  const uint32_t again[2] = {2, 0};
  ASSERT_EQ(Write(c.get(), again, 2, out.get(), kPoissonNormalsMesh, 0, nullptr, c->output_ids), 1);
  ASSERT_EQ(c->output_id_count, 2u);
  EXPECT_EQ(c->output_ids[0], before[2]);
  EXPECT_EQ(c->output_ids[1], before[0]);

  // Caller ids.
  const uint32_t ids[8] = {100, 101, 102, 103, 104, 105, 106, 107};
  // Caller ids take precedence over dart_ids and are indexed by dart: the selection 5, 1, 3 gives
  // 105, 101, 103.
  ASSERT_EQ(Write(c.get(), selection, 3, out.get(), kPoissonNormalsMesh, 0, nullptr, ids), 1);
  EXPECT_EQ(c->output_ids[0], 105u);
  EXPECT_EQ(c->output_ids[2], 103u);

  // Neither caller ids nor dart ids: no output ids, still a success.
  uint32_t* dart_ids = c->dart_ids;
  // The pointer is set aside rather than freed, and handed back to the context after the check.
  c->dart_ids = nullptr;
  ASSERT_EQ(Write(c.get(), selection, 3, out.get(), kPoissonNormalsMesh), 1);
  EXPECT_EQ(c->output_id_count, 0u);
  c->dart_ids = dart_ids;
}

TEST(PoissonSamplerWrite, EmptyAndFailedWrites) {
  Context c;
  test::Load(c.get(), test::TriMesh_grid(2, 2));
  ASSERT_EQ(PoissonSampler_throw_darts(c.get(), 10, 4, nullptr, 1.0f, 0), 1);
  Samples out;
  // Nothing selected is a success with an empty output, as long as the mesh can supply the normals
  // asked for; the last case of this test shows the opposite.
  ASSERT_EQ(Write(c.get(), nullptr, 0, out.get(), kPoissonNormalsMesh), 1);
  EXPECT_EQ(out.s.count, 0u);
  EXPECT_EQ(out.s.positions.x.count, 0u);

  // A failed write must return 0 and also clear the output, so that a caller can't mistake samples
  // from an earlier write for new ones.
  auto expect_failed = [&](int result) {
    EXPECT_EQ(result, 0);
    EXPECT_EQ(out.s.positions.x.data, nullptr);
    EXPECT_EQ(out.s.normals.x.data, nullptr);
    EXPECT_EQ(out.s.triangles.data, nullptr);
    EXPECT_EQ(out.s.count, 0u);
    EXPECT_EQ(out.s.method, 0u);
  };
  // Run before a failing call so that there is something to clear. The method and grid_cells_x
  // values are set by hand to show that fields beyond the sample arrays are reset too.
  auto fill = [&] {
    ASSERT_EQ(Write(c.get(), nullptr, 10, out.get(), kPoissonNormalsMesh), 1);
    out.s.method = 3;
    out.s.grid_cells_x = 4;
  };
  fill();
  // The x positions are null while the other inputs are valid.
  expect_failed(PoissonSampler_write_output(c.get(), nullptr, 10, nullptr, c->dart_positions.y.data,
                                            c->dart_positions.z.data, &c->dart_records, nullptr, 1.0f, 0.0f,
                                            out.get(), 0, kPoissonNormalsMesh, nullptr));
  EXPECT_EQ(out.s.grid_cells_x, 0u);
  fill();
  // Even without a context the output has to be cleared.
  expect_failed(PoissonSampler_write_output(nullptr, nullptr, 10, c->dart_positions.x.data, c->dart_positions.y.data,
                                            c->dart_positions.z.data, &c->dart_records, nullptr, 1.0f, 0.0f,
                                            out.get(), 0, kPoissonNormalsMesh, nullptr));
  fill();
  const uint32_t beyond[2] = {1, 10};  // dart 10 does not exist
  expect_failed(Write(c.get(), beyond, 2, out.get(), kPoissonNormalsMesh));
  fill();
  // The damage stays in the context, and fill() writes all ten darts, so any later fill() would
  // fail as well. This case has to come after those that refill.
  c->dart_records.x.data[3] = test::BitsToFloat(1000);  // names no triangle
  expect_failed(Write(c.get(), nullptr, 10, out.get(), kPoissonNormalsMesh));
  // With no output to clear, the call can just report failure.
  EXPECT_EQ(PoissonSampler_write_output(c.get(), nullptr, 0, nullptr, nullptr, nullptr, nullptr, nullptr, 1.0f, 0.0f,
                                        nullptr, 0, 0, nullptr),
            0);

  // A mesh without normals cannot give mesh normals.
  Context empty;
  // The count is 0 as in the first write of this test, yet the result is a failure: the missing
  // normals matter even when no sample would use them.
  expect_failed(Write(empty.get(), nullptr, 0, out.get(), kPoissonNormalsMesh));
}

// ---- hash order

struct Cloud {
  // Separate coordinate arrays, in the form PoissonSampler_hash_order takes them.
  std::vector<float> x, y, z;
};

// Repeatable for a given seed. Calls are in separate statements, which fixes the order of the
// draws as x, y, z.
Cloud RandomCloud(uint32_t n, uint64_t seed) {
  test::Rng r(seed);
  Cloud c;
  for (uint32_t i = 0; i < n; ++i) {
    c.x.push_back(r.uniform(-5, 5));
    c.y.push_back(r.uniform(-5, 5));
    c.z.push_back(r.uniform(-5, 5));
  }
  return c;
}

// The oracle: a stable sort by the point hash, reversed when descending.
std::vector<uint32_t> Oracle(std::vector<uint32_t> indices, const Cloud& c, uint32_t seed, bool descending) {
  std::stable_sort(indices.begin(), indices.end(), [&](uint32_t a, uint32_t b) {
    return Poisson_point_hash(c.x[a], c.y[a], c.z[a], seed) < Poisson_point_hash(c.x[b], c.y[b], c.z[b], seed);
  });
  // Reversing the finished order also reverses entries with equal hashes. A stable sort with a
  // greater-than comparison would keep them in input order and so is not the same thing.
  if (descending) std::reverse(indices.begin(), indices.end());
  return indices;
}

TEST(PoissonHashOrder, IsAStableSortByThePointHash) {
  for (uint32_t n : {2u, 100u, 8192u, 30001u}) {
    SCOPED_TRACE(n);
    const Cloud c = RandomCloud(n, n);
    // The factor 7919 has no divisor in common with these sizes, so i * 7919 % n visits every
    // value once before the halving. For n = 100 the indices 0 to 49 come twice each; for n = 2
    // both are 0.
    std::vector<uint32_t> indices(n);
    // A permuted subset with repeats, so that equal hashes occur.
    for (uint32_t i = 0; i < n; ++i) indices[i] = (i * 7919u) % n / 2;
    for (int descending : {0, 1}) {
      // The sort works in place, so each direction starts from its own copy.
      std::vector<uint32_t> got = indices;
      ASSERT_EQ(PoissonSampler_hash_order(got.data(), n, c.x.data(), c.y.data(), c.z.data(), 17, descending), 1);
      EXPECT_EQ(got, Oracle(indices, c, 17, descending));
    }
  }
}

TEST(PoissonHashOrder, DependsOnCoordinatesAndSeedOnly) {
  const Cloud c = RandomCloud(1000, 2);
  std::vector<uint32_t> a(1000), b(1000), other(1000);
  std::iota(a.begin(), a.end(), 0u);
  // All three runs start from the same identity order; a and b also share seed 5, and other
  // differs in its seed alone.
  b = a;
  other = a;
  ASSERT_EQ(PoissonSampler_hash_order(a.data(), 1000, c.x.data(), c.y.data(), c.z.data(), 5, 1), 1);
  ASSERT_EQ(PoissonSampler_hash_order(b.data(), 1000, c.x.data(), c.y.data(), c.z.data(), 5, 1), 1);
  ASSERT_EQ(PoissonSampler_hash_order(other.data(), 1000, c.x.data(), c.y.data(), c.z.data(), 6, 1), 1);
  EXPECT_EQ(a, b);
  EXPECT_NE(a, other);
}

TEST(PoissonHashOrder, EqualPointsKeepTheirOrderReversedWhenDescending) {
  // Points 0 and 1 are identical, so their hashes tie and the result shows how ties are ordered.
  const float x[3] = {1.5f, 1.5f, -2.0f}, y[3] = {2.5f, 2.5f, 0.0f}, z[3] = {0.25f, 0.25f, 9.0f};
  EXPECT_EQ(Poisson_point_hash(x[0], y[0], z[0], 3), Poisson_point_hash(x[1], y[1], z[1], 3));
  std::vector<uint32_t> idx = {0, 1};
  ASSERT_EQ(PoissonSampler_hash_order(idx.data(), 2, x, y, z, 3, 1), 1);
  EXPECT_EQ(idx, (std::vector<uint32_t>{1, 0}));
  ASSERT_EQ(PoissonSampler_hash_order(idx.data(), 2, x, y, z, 3, 0), 1);
  EXPECT_EQ(idx, (std::vector<uint32_t>{1, 0}));  // ascending keeps the order given

  // Nothing to do: still a success, order untouched.
  std::vector<uint32_t> one = {2};
  EXPECT_EQ(PoissonSampler_hash_order(one.data(), 1, x, y, z, 3, 1), 1);
  // A null index array, or a null coordinate array as below, counts as nothing to sort and returns
  // 1. PoissonSampler_write_output differs: there a null x array is a failure.
  EXPECT_EQ(PoissonSampler_hash_order(nullptr, 5, x, y, z, 3, 1), 1);
  idx = {2, 0};
  EXPECT_EQ(PoissonSampler_hash_order(idx.data(), 2, nullptr, y, z, 3, 1), 1);
  EXPECT_EQ(idx, (std::vector<uint32_t>{2, 0}));
}

TEST(PoissonHashOrder, DoesNotDependOnWorkerCount) {
  const uint32_t n = 200000;
  const Cloud c = RandomCloud(n, 8);
  std::vector<uint32_t> a(n), b(n);
  std::iota(a.begin(), a.end(), 0u);
  b = a;
  // The first run uses the normal worker setup and the second goes through Serially. Both begin
  // with the identity order, so a difference could come only from how the work was split.
  ASSERT_EQ(PoissonSampler_hash_order(a.data(), n, c.x.data(), c.y.data(), c.z.data(), 99, 1), 1);
  test::Serially([&] {
    ASSERT_EQ(PoissonSampler_hash_order(b.data(), n, c.x.data(), c.y.data(), c.z.data(), 99, 1), 1);
  });
  EXPECT_EQ(a, b);
}

}  // namespace
}  // namespace brim
