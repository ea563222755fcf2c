// Oracles and helpers of the filter and sampling-pass tests: spacing and
// coverage checks through a k-d tree over the samples, exact comparison of
// two results, and hand-placed darts.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "runtime/os/os.h"
#include "spatial/kdtree/kdtree.h"
#include "spatial/sampler/sampler.h"
#include "spatial/sampler/sampler_fixture.h"
#include "spatial/sampler/sampler_internal.h"
#include "spatial/sampler/sampler_pass.h"

namespace brim::test {

inline bool LegacyPath() {
  const char* s = Os_getenv("BRIM_NOISEPOINTS_LEGACY");
  return s && s[0] && s[0] != '0';
}

inline double MeshArea(const TriMesh& m) {
  double a = 0;
  for (uint32_t t = 0; t < m.triangles(); ++t) {
    const Vec3 p = m.points[m.corners[3 * t]], q = m.points[m.corners[3 * t + 1]], r = m.points[m.corners[3 * t + 2]];
    const double e1[3] = {q.x - p.x, q.y - p.y, q.z - p.z}, e2[3] = {r.x - p.x, r.y - p.y, r.z - p.z};
    const double c[3] = {e1[1] * e2[2] - e1[2] * e2[1], e1[2] * e2[0] - e1[0] * e2[2], e1[0] * e2[1] - e1[1] * e2[0]};
    a += 0.5 * std::sqrt(c[0] * c[0] + c[1] * c[1] + c[2] * c[2]);
  }
  return a;
}

// A k-d tree over a result's positions, freed on scope exit.
struct SampleTree {
  KdTree tree;
  explicit SampleTree(const PoissonSamples& s) {
    KdTree_init(&tree);
    KdTree_build(&tree, &s.positions, 16);
  }
  ~SampleTree() { KdTree_free(&tree); }
  SampleTree(const SampleTree&) = delete;
  SampleTree& operator=(const SampleTree&) = delete;
};

// Distance from every sample to its nearest other sample (inf for one).
inline std::vector<float> NearestOther(const PoissonSamples& s) {
  std::vector<float> out;
  if (s.count == 0) return out;
  SampleTree t(s);
  KdNeighbors nb;
  KdNeighbors_init(&nb);
  KdTree_k_nearest_each(&t.tree, &s.positions, 2, nullptr, 1, &nb);
  for (uint32_t i = 0; i < s.count; ++i) out.push_back(nb.distances.data[2 * i + 1]);
  KdNeighbors_free(&nb);
  return out;
}

// The smallest distance between two samples.
inline float MinSpacing(const PoissonSamples& s) {
  float best = INFINITY;
  for (float d : NearestOther(s)) best = std::fmin(best, d);
  return best;
}

// Pairs (a, b) closer than (r_a + r_b) x factor, radii taken from the
// result; with a tolerance for the square root of the tree's distances.
inline uint64_t SizedViolations(const PoissonSamples& s, float factor) {
  if (s.count < 2) return 0;
  float rmax = 0;
  for (uint32_t i = 0; i < s.count; ++i) rmax = std::fmax(rmax, s.radii.data[i]);
  SampleTree t(s);
  KdRadiusResult rr;
  KdRadiusResult_init(&rr);
  FloatArray radius{};
  PodArray_resize(AsPod(&radius), s.count);
  for (uint32_t i = 0; i < s.count; ++i) radius.data[i] = (s.radii.data[i] + rmax) * factor;
  KdTree_radius_each(&t.tree, &s.positions, &radius, 1, &rr);
  uint64_t bad = 0;
  for (uint32_t i = 0; i < s.count; ++i) {
    for (int32_t k = rr.offsets.data[i]; k < rr.offsets.data[i + 1]; ++k) {
      const int32_t j = rr.indices.data[k];
      if (j == static_cast<int32_t>(i)) continue;
      const float need = (s.radii.data[i] + s.radii.data[j]) * factor;
      if (rr.distances.data[k] < need * (1 - 1e-5f)) ++bad;
    }
  }
  PodArray_free(AsPod(&radius));
  KdRadiusResult_free(&rr);
  return bad;
}

// Fraction of the probes farther than `distance` from every sample.
inline double UncoveredFraction(const PoissonSamples& s, const VectorArray& probes, float distance) {
  SampleTree t(s);
  KdNeighbors nb;
  KdNeighbors_init(&nb);
  KdTree_nearest_each(&t.tree, &probes, nullptr, 1, &nb);
  uint64_t far = 0;
  for (uint64_t i = 0; i < probes.x.count; ++i) far += nb.distances.data[i] > distance ? 1 : 0;
  KdNeighbors_free(&nb);
  return static_cast<double>(far) / static_cast<double>(probes.x.count);
}

// Bitwise equality of two results.
inline void ExpectSameSamples(const PoissonSamples& a, const PoissonSamples& b) {
  ASSERT_EQ(a.count, b.count);
  EXPECT_EQ(a.method, b.method);
  auto same = [](const FloatArray& x, const FloatArray& y) {
    return x.count == y.count && (x.count == 0 || std::memcmp(x.data, y.data, x.count * 4) == 0);
  };
  EXPECT_TRUE(same(a.positions.x, b.positions.x) && same(a.positions.y, b.positions.y) &&
              same(a.positions.z, b.positions.z));
  EXPECT_TRUE(same(a.normals.x, b.normals.x) && same(a.normals.y, b.normals.y) && same(a.normals.z, b.normals.z));
  EXPECT_TRUE(same(a.radii, b.radii));
  EXPECT_EQ(a.triangles.count, b.triangles.count);
  if (a.triangles.count == b.triangles.count && a.triangles.count) {
    EXPECT_EQ(std::memcmp(a.triangles.data, b.triangles.data, a.triangles.count * 4), 0);
  }
}

// Replaces the context's darts with these (ids 0, 1, ... unless given).
inline void SetDarts(PoissonSamplerContext* ctx, const std::vector<PoissonDart>& darts,
                     const std::vector<uint32_t>& ids = {}) {
  const uint64_t n = darts.size();
  ASSERT_EQ(VectorArray_resize(&ctx->dart_positions, n), 1);
  ASSERT_EQ(VectorArray_resize(&ctx->dart_records, n), 1);
  ASSERT_EQ(FloatArray_fill(&ctx->dart_scales, n, 1.0f), 1);
  ASSERT_EQ(Heap_reserve_doubling(&ctx->dart_ids, &ctx->dart_ids_capacity, n ? n : 1), 1);
  for (uint64_t i = 0; i < n; ++i) {
    VectorArray_set(&ctx->dart_positions, i, Vec3{darts[i].x, darts[i].y, darts[i].z});
    VectorArray_set(&ctx->dart_records, i, Vec3{BitsToFloat(darts[i].triangle), darts[i].b0, darts[i].b1});
    ctx->dart_scales.data[i] = darts[i].scale;
    ctx->dart_ids[i] = ids.empty() ? static_cast<uint32_t>(i) : ids[i];
  }
  ctx->dart_count = n;
}

// A dart on the plane z = 0 of a TriMesh_grid(nx, ny) with unit cells at (x, y):
// its triangle and barycentric weights are found from the grid layout.
inline PoissonDart PlaneDart(uint32_t nx, float x, float y) {
  const uint32_t i = static_cast<uint32_t>(x), j = static_cast<uint32_t>(y);
  const float fx = x - i, fy = y - j;
  PoissonDart d{};
  d.x = x;
  d.y = y;
  d.z = 0;
  d.scale = 1;
  // Cell triangles: (a, b, d) below the diagonal, (a, d, c) above.
  if (fx >= fy) {
    d.triangle = 2 * (j * nx + i);
    d.b0 = 1 - fx;   // a
    d.b1 = fx - fy;  // b; d gets fy
  } else {
    d.triangle = 2 * (j * nx + i) + 1;
    d.b0 = 1 - fy;  // a
    d.b1 = fx;      // d; c gets fy - fx
  }
  return d;
}

// The stage names of the profile, in order (names may hold spaces; the
// milliseconds column ends each line).
inline std::vector<std::string> Stages() {
  std::vector<char> buf(1 << 16);
  PoissonSamplerProfile_format(buf.data(), buf.size());
  std::vector<std::string> names;
  std::string text(buf.data());
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(at, end - at);
    at = end + 1;
    const size_t last = line.find_last_not_of(' ');
    const size_t gap = line.find_last_of(' ', last);
    if (line.size() < 2 || gap == std::string::npos) continue;
    std::string name = line.substr(2, gap - 2);
    name.erase(name.find_last_not_of(' ') + 1);
    names.push_back(name);
  }
  return names;
}

// Two ids whose plain priorities under `seed` leave bit 31 clear, so that
// the retain bit alone decides between them.
inline std::vector<uint32_t> LowPriorityIds(const PoissonSamplerContext* ctx, uint32_t seed, size_t n) {
  std::vector<uint32_t> ids;
  for (uint32_t id = 1; ids.size() < n; ++id) {
    if (!(PoissonSamplerContext_dart_priority(ctx, id, seed) & 0x80000000u)) ids.push_back(id);
  }
  return ids;
}

inline bool HasStage(const std::vector<std::string>& stages, const char* name) {
  return std::find(stages.begin(), stages.end(), name) != stages.end();
}

}  // namespace brim::test
