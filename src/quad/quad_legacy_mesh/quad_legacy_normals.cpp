// Face normals and angle-weighted vertex normals, over the whole fan or
// over one sector between creases.
#include <cmath>

#include "quad/quad_legacy_mesh/quad_legacy_mesh.h"

namespace brim {

namespace {

// Computes one normal per face from a cross product, then one per vertex by summing face normals
// weighted by corner angle. Half-edge x is corner x % 3 of face x / 3, and stepping through
// opposite and then next turns it about its start vertex. The smooth path sums the fan from
// first_edge; the crease path first moves interior starts onto a crease, then sums up to the next
// one. Each pass needs the previous one finished.
constexpr uint32_t kNone = kQuadFieldInvalid;
constexpr uint64_t kGrain = 1024;

// The normalised sum, or (1, 0, 0) when it is not longer than 2^-128.
QuadFieldVec3 NormalOrFallback(const QuadFieldVec3& sum) {
  const float len = std::sqrt(QuadFieldVec3_squared_norm(sum));
  if (len > kQuadFieldTinyLength) return {{sum[0] / len, sum[1] / len, sum[2] / len}};
  return {{1, 0, 0}};
}

}  // namespace

void QuadField_face_normals_range(const QuadFieldMatrixu& F, const QuadFieldMatrixf& V, QuadFieldMatrixf& FN,
                                  const quad_parallel::blocked_range& faces) {
  for (uint32_t f = faces.begin(); f < faces.end(); ++f) {
    const QuadFieldVec3 P = QuadField_col(V, F(0, f)), Q = QuadField_col(V, F(1, f)), R = QuadField_col(V, F(2, f));
    // Corner order sets the sign of the normal. Coincident corners give a zero product, hence the
    // fixed axis instead of a division by zero.
    const QuadFieldVec3 n = QuadFieldVec3_cross(Q - P, R - P);
    const float len = std::sqrt(QuadFieldVec3_squared_norm(n));
    QuadField_set_col(
        FN, f,
        len < kQuadFieldTinyLength ? QuadFieldVec3{{1, 0, 0}} : QuadFieldVec3{{n[0] / len, n[1] / len, n[2] / len}});
  }
}

// Approximates arccos of the corner's cosine by a polynomial on [0, 1], mirrored for negative t.
// For t = 0.5 it is about 1.4809 * sqrt(0.5) = 1.0472, or 60 degrees; t = -0.5 gives 3.1416 -
// 1.0472 = 2.0944. A zero-length edge, or rounding that lifts |t| above 1, gives NaN.
float QuadField_corner_angle(const QuadFieldMatrixu& F, const QuadFieldMatrixf& V, uint32_t x) {
  const uint32_t f = x / 3, k = x % 3;
  const QuadFieldVec3 P = QuadField_col(V, F(k, f)), Q = QuadField_col(V, F((k + 1) % 3, f)),
                      R = QuadField_col(V, F((k + 2) % 3, f));
  const QuadFieldVec3 u = Q - P, w = R - P;
  const float t = QuadFieldVec3_dot(u, w) / std::sqrt(QuadFieldVec3_squared_norm(u) * QuadFieldVec3_squared_norm(w));
  const float A = std::fabs(t);
  const float s = std::sqrt(1.0f - A) * (((-0.0187293f * A + 0.074261f) * A - 0.2121144f) * A + 1.5707288f);
  return t >= 0.0f ? s : 3.1415927f - s;
}

namespace {
// Adds face x / 3's normal weighted by its corner angle; nothing for a
// non-finite angle.
void AddWeighted(const QuadFieldMatrixu& F, const QuadFieldMatrixf& V, const QuadFieldMatrixf& FN, uint32_t x,
                 QuadFieldVec3& sum) {
  // A single NaN term would spoil the whole sum and cost the vertex its other faces, so a bad
  // corner is dropped alone.
  const float angle = QuadField_corner_angle(F, V, x);
  if (std::isfinite(angle)) sum = sum + angle * QuadField_col(FN, x / 3);
}
}  // namespace

void QuadField_smooth_vertex_normals_range(const QuadFieldMatrixu& F, const QuadFieldMatrixf& V,
                                           const QuadFieldMatrixf& FN, const QuadFieldVectoru& first_edge,
                                           const QuadFieldVectoru& opposite,
                                           const QuadFieldVectorb& is_non_manifold, QuadFieldMatrixf& N,
                                           const quad_parallel::blocked_range& vertices) {
  for (uint32_t p = vertices.begin(); p < vertices.end(); ++p) {
    const uint32_t a = first_edge[p];
    // No half-edge means nothing to walk, and the faces at a non-manifold vertex need not form one
    // fan, so a single walk could miss some.
    if (is_non_manifold[p] || a == kNone) {
      QuadField_set_col(N, p, {{1, 0, 0}});
      continue;
    }
    QuadFieldVec3 sum{{0, 0, 0}};
    uint32_t x = a;
    for (;;) {
      AddWeighted(F, V, FN, x, sum);
      // The opposite half-edge runs back into p from the neighbouring face, so the one after it
      // leaves p again. The walk stops at a missing neighbour or on returning to a.
      const uint32_t c = opposite[x];
      if (c == kNone) break;
      x = QuadField_dedge_next(c, 3);
      if (x == a) break;
    }
    QuadField_set_col(N, p, NormalOrFallback(sum));
  }
}

// Moves an interior vertex's start to a half-edge just past a crease, so that the later sum covers
// a whole sector instead of beginning in its middle. Among several creases the highest half-edge
// number wins, whichever edge the walk began at. Boundary vertices and those without a crease keep
// their entry.
void QuadField_crease_starts_range(const QuadFieldMatrixf& FN, const QuadFieldVectoru& opposite,
                                   const QuadFieldVectorb& is_boundary, const QuadFieldVectorb& is_non_manifold,
                                   float crease_cos, QuadFieldVectoru& starts,
                                   const quad_parallel::blocked_range& vertices) {
  for (uint32_t p = vertices.begin(); p < vertices.end(); ++p) {
    const uint32_t a = starts[p];
    if (is_non_manifold[p] || a == kNone) continue;
    uint32_t kept = kNone, x = a;
    for (;;) {
      const uint32_t c = opposite[x];
      if (c == kNone) break;
      const uint32_t y = QuadField_dedge_next(c, 3);
      if (QuadFieldVec3_dot(QuadField_col(FN, x / 3), QuadField_col(FN, y / 3)) < crease_cos &&
          (kept == kNone || y > kept))
        kept = y;
      // Tested after the comparison, so that the pair closing the ring is checked too and a itself
      // can be kept.
      if (y == a) break;
      x = y;
    }
    if (kept != kNone && !is_boundary[p]) starts[p] = kept;
  }
}

void QuadField_crease_normals_range(const QuadFieldMatrixu& F, const QuadFieldMatrixf& V,
                                    const QuadFieldMatrixf& FN, const QuadFieldVectoru& starts,
                                    const QuadFieldVectoru& opposite, const QuadFieldVectorb& is_non_manifold,
                                    float crease_cos, QuadFieldMatrixf& N, std::mutex& lock,
                                    std::set<uint32_t>& crease_vertices,
                                    const quad_parallel::blocked_range& vertices) {
  for (uint32_t p = vertices.begin(); p < vertices.end(); ++p) {
    const uint32_t b = starts[p];
    if (is_non_manifold[p] || b == kNone) {
      QuadField_set_col(N, p, {{1, 0, 0}});
      continue;
    }
    QuadFieldVec3 sum{{0, 0, 0}};
    uint32_t x = b;
    for (;;) {
      AddWeighted(F, V, FN, x, sum);
      const uint32_t c = opposite[x];
      if (c == kNone) break;
      const uint32_t y = QuadField_dedge_next(c, 3);
      // The first crease ends the sum, so N holds one sector's normal. This check precedes the
      // closed-ring test because a fan with a single crease meets it just on returning to b, and p
      // must still be recorded.
      if (QuadFieldVec3_dot(QuadField_col(FN, x / 3), QuadField_col(FN, y / 3)) < crease_cos) {
        // Blocks share this std::set, which allows no concurrent inserts; the columns of N are
        // distinct and need no lock.
        std::lock_guard<std::mutex> hold(lock);
        crease_vertices.insert(p);
        break;
      }
      if (y == b) break;
      x = y;
    }
    QuadField_set_col(N, p, NormalOrFallback(sum));
  }
}

void QuadField_smooth_normals(const QuadFieldMatrixu& F, const QuadFieldMatrixf& V,
                              const QuadFieldVectoru& first_edge, const QuadFieldVectoru& opposite,
                              const QuadFieldVectorb& is_non_manifold, QuadFieldMatrixf& N) {
  const uint32_t nF = static_cast<uint32_t>(F.cols()), nV = static_cast<uint32_t>(V.cols());
  QuadFieldMatrixf FN(3, nF);
  quad_parallel::parallel_for(quad_parallel::blocked_range(0, nF, kGrain),
                              [&](const quad_parallel::blocked_range& r) { QuadField_face_normals_range(F, V, FN, r); });
  N.resize(3, nV);
  quad_parallel::parallel_for(quad_parallel::blocked_range(0, nV, kGrain), [&](const quad_parallel::blocked_range& r) {
    QuadField_smooth_vertex_normals_range(F, V, FN, first_edge, opposite, is_non_manifold, N, r);
  });
}

void QuadField_crease_normals(const QuadFieldMatrixu& F, const QuadFieldMatrixf& V,
                              const QuadFieldVectoru& first_edge, const QuadFieldVectoru& opposite,
                              QuadFieldVectorb is_boundary, const QuadFieldVectorb& is_non_manifold,
                              float angle_degrees, QuadFieldMatrixf& N, std::set<uint32_t>& crease_vertices) {
  // Smaller angles give more creases: 30 degrees gives 0.866, so normals 40 degrees apart, with
  // dot product 0.766, form a crease.
  const float crease_cos = static_cast<float>(std::cos(static_cast<double>(angle_degrees) * 3.141592653589793 / 180));
  crease_vertices.clear();
  QuadFieldVectoru starts = first_edge;
  const uint32_t nF = static_cast<uint32_t>(F.cols()), nV = static_cast<uint32_t>(V.cols());
  QuadFieldMatrixf FN(3, nF);
  quad_parallel::parallel_for(quad_parallel::blocked_range(0, nF, kGrain),
                              [&](const quad_parallel::blocked_range& r) { QuadField_face_normals_range(F, V, FN, r); });
  quad_parallel::parallel_for(quad_parallel::blocked_range(0, nV, kGrain), [&](const quad_parallel::blocked_range& r) {
    QuadField_crease_starts_range(FN, opposite, is_boundary, is_non_manifold, crease_cos, starts, r);
  });
  N.resize(3, nV);
  std::mutex lock;
  quad_parallel::parallel_for(quad_parallel::blocked_range(0, nV, kGrain), [&](const quad_parallel::blocked_range& r) {
    QuadField_crease_normals_range(F, V, FN, starts, opposite, is_non_manifold, crease_cos, N, lock, crease_vertices,
                                   r);
  });
}

}  // namespace brim
