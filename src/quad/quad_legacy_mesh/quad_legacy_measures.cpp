// Mesh statistics (longest edge first of all) and barycentric dual areas.
#include <algorithm>
#include <cmath>
#include <limits>

#include "quad/quad_legacy_mesh/quad_legacy_mesh.h"

namespace brim {

namespace {

constexpr uint32_t kNone = kQuadFieldInvalid;
constexpr uint64_t kGrain = 1024;

float Length(const QuadFieldVec3& v) { return std::sqrt(QuadFieldVec3_squared_norm(v)); }

// The neutral start of the reduction: the box is inside out, so its union with a point is that
// point, and the sums are zero. Anything else here could be counted once per block.
QuadFieldMeshStatsPartial EmptyStats() {
  const float inf = std::numeric_limits<float>::infinity();
  return {{{inf, inf, inf}, {-inf, -inf, -inf}}, {0, 0, 0}, 0.0, 0.0, 0.0};
}

}  // namespace

// Folds triangles into acc, so a block can continue from an earlier partial result. Only rows 0 to
// 2 of F are read. The triangle (0, 0, 0), (1, 0, 0), (0, 1, 0) adds about 3.414 to the edge sum
// and 0.5 to the area.
QuadFieldMeshStatsPartial QuadField_mesh_stats_block(const QuadFieldMatrixu& F, const QuadFieldMatrixf& V,
                                                     const quad_parallel::blocked_range& faces,
                                                     QuadFieldMeshStatsPartial acc) {
  for (uint32_t f = faces.begin(); f < faces.end(); ++f) {
    const QuadFieldVec3 p[3] = {QuadField_col(V, F(0, f)), QuadField_col(V, F(1, f)), QuadField_col(V, F(2, f))};
    QuadFieldBox box = acc.box;
    for (const QuadFieldVec3& x : p) {
      const QuadFieldBox point{{x[0], x[1], x[2]}, {x[0], x[1], x[2]}};
      box = QuadField_box_union(box, point);
    }
    acc.box = box;
    for (int k = 0; k < 3; ++k) {
      const float len = Length(p[(k + 1) % 3] - p[k]);
      // An edge shared by two faces is added by both, which fits the divisor of three edges per
      // face in the average.
      acc.edge_length_sum += len;
      acc.maximum_edge_length = std::max<double>(acc.maximum_edge_length, len);
    }
    const float area = 0.5f * Length(QuadFieldVec3_cross(p[1] - p[0], p[2] - p[0]));
    acc.area += area;
    // The centroid is weighted by area here and divided by the total area only after all blocks
    // are combined.
    for (int c = 0; c < 3; ++c) acc.center_sum[c] += static_cast<double>(area) * ((p[0][c] + p[1][c] + p[2][c]) / 3.0f);
  }
  return acc;
}

QuadFieldMeshStatsPartial QuadField_mesh_stats_combine(const QuadFieldMeshStatsPartial& a,
                                                       const QuadFieldMeshStatsPartial& b) {
  QuadFieldMeshStatsPartial r = a;
  r.box = QuadField_box_union(a.box, b.box);
  for (int c = 0; c < 3; ++c) r.center_sum[c] += b.center_sum[c];
  r.edge_length_sum += b.edge_length_sum;
  r.maximum_edge_length = std::max(a.maximum_edge_length, b.maximum_edge_length);
  r.area += b.area;
  return r;
}

QuadFieldMeshStats QuadField_mesh_stats(const QuadFieldMatrixu& F, const QuadFieldMatrixf& V) {
  const uint32_t nF = static_cast<uint32_t>(F.cols());
  const QuadFieldMeshStatsPartial sum = quad_parallel::parallel_reduce(
      quad_parallel::blocked_range(0, nF, kGrain), EmptyStats(),
      [&](const quad_parallel::blocked_range& r, const QuadFieldMeshStatsPartial& id) {
        return QuadField_mesh_stats_block(F, V, r, id);
      },
      QuadField_mesh_stats_combine);
  QuadFieldMeshStats s{};
  for (int c = 0; c < 3; ++c) {
    // Without faces the box is still inside out at infinity, so zeros are reported instead.
    s.box_min[c] = nF ? sum.box.min[c] : 0.0f;
    s.box_max[c] = nF ? sum.box.max[c] : 0.0f;
    // The test avoids dividing by zero when all faces are degenerate; a NaN area fails it too and
    // also gives a zero center.
    s.weighted_center[c] = sum.area > 0 ? static_cast<float>(sum.center_sum[c] / sum.area) : 0.0f;
  }
  s.average_edge_length = nF ? sum.edge_length_sum / (3.0 * nF) : 0.0;
  s.maximum_edge_length = sum.maximum_edge_length;
  s.surface_area = sum.area;
  return s;
}

// Adds, for each face of the fan, the two triangles between corner P, centroid G and the midpoints
// of the edges at P, together a third of the face. For P (0, 0), Q (6, 0), R (0, 6) they are 3 + 3
// = 6 of 18. F must hold triangles.
void QuadField_dual_areas_range(const QuadFieldMatrixu& F, const QuadFieldMatrixf& V,
                                const QuadFieldVectoru& first_edge, const QuadFieldVectoru& opposite,
                                const QuadFieldVectorb& is_non_manifold, QuadFieldVectorf& A,
                                const quad_parallel::blocked_range& vertices) {
  for (uint32_t p = vertices.begin(); p < vertices.end(); ++p) {
    const uint32_t start = first_edge[p];
    // Skipped vertices leave A untouched; their zero comes from the setZero in
    // QuadField_dual_areas.
    if (is_non_manifold[p] || start == kNone) continue;
    float sum = 0.0f;
    uint32_t x = start;
    for (;;) {
      const uint32_t f = x / 3, k = x % 3;
      const QuadFieldVec3 P = QuadField_col(V, F(k, f)), Q = QuadField_col(V, F((k + 1) % 3, f)),
                          R = QuadField_col(V, F((k + 2) % 3, f));
      const QuadFieldVec3 G = (P + Q + R) * 0.33333334f;
      const QuadFieldVec3 M1 = (P + Q) * 0.5f, M2 = (P + R) * 0.5f;
      sum += 0.5f * (Length(QuadFieldVec3_cross(P - G, P - M1)) + Length(QuadFieldVec3_cross(P - G, P - M2)));
      const uint32_t c = opposite[x];
      if (c == kNone) break;
      // Steps to the edge leaving p in the next face. An open fan is covered in full only because
      // its start is its outermost edge.
      x = QuadField_dedge_next(c, 3);
      if (x == start) break;
    }
    A[p] = sum;
  }
}

void QuadField_dual_areas(const QuadFieldMatrixu& F, const QuadFieldMatrixf& V, const QuadFieldVectoru& first_edge,
                          const QuadFieldVectoru& opposite, const QuadFieldVectorb& is_non_manifold,
                          QuadFieldVectorf& A) {
  const uint32_t nV = static_cast<uint32_t>(V.cols());
  A.setZero(nV);
  quad_parallel::parallel_for(quad_parallel::blocked_range(0, nV, kGrain), [&](const quad_parallel::blocked_range& r) {
    QuadField_dual_areas_range(F, V, first_edge, opposite, is_non_manifold, A, r);
  });
}

}  // namespace brim
