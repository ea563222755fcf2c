// The 4-fold orientation field's kernels: connection terms, colour-class
// sweeps, prolongation, targets from features and curvature, and the
// per-edge quarter turns of the lattice.
#include <Eigen/Dense>
#include <cmath>

#include "quad/quad_carrier/quad_carrier.h"
#include "quad/quad_fields/quad_fields.h"
#include "quad/quad_lattice/quad_lattice.h"
#include "runtime/math/array3.h"

namespace brim {
namespace {

// The edge-rotation scores, one function so every compared value rounds alike.
float AxisScore(const float* a, const float* b) { return std::fabs(Array3f_dot(a, b)); }

// Cosine of about 0.81 degrees: between unit normals closer than that, a tangent is copied
// unrotated.
constexpr float kTransportSame = 0.9999f;
constexpr float kTransportOpposite = 1e-20f;
constexpr float kAngleZero = 1e-30f;
constexpr float kSweepZero = 1e-20f;
constexpr float kCurvatureMin = 0.02f;

}  // namespace

// Rotates q by the smallest turn that carries n_from to n_to, using Rodrigues' formula. For unit
// normals the unnormalised axis a has the sine as its length, so a x q needs no further factor and
// only the last term divides by |a|^2. With n_from = (0,0,1), n_to = (1,0,0) and q = (1,0,0), a is
// (0,1,0), c is 0 and out is (0,0,-1).
void QuadField_transport(const float q[3], const float n_from[3], const float n_to[3], float out[3]) {
  const float c = Array3f_dot(n_from, n_to);
  if (c >= kTransportSame) {
    out[0] = q[0], out[1] = q[1], out[2] = q[2];
    return;
  }
  float a[3];
  Array3f_cross(n_from, n_to, a);
  const float aa = Array3f_dot(a, a);
  // Opposite normals leave the axis undefined and aa near zero, so q is projected onto the target
  // plane and the division is avoided.
  if (aa < kTransportOpposite) {
    const float d = Array3f_dot(q, n_to);
    for (int k = 0; k < 3; ++k) out[k] = q[k] - d * n_to[k];
    return;
  }
  float axq[3];
  Array3f_cross(a, q, axq);
  const float f = Array3f_dot(a, q) * (1.0f - c) / aa;
  for (int k = 0; k < 3; ++k) out[k] = q[k] * c + axq[k] + a[k] * f;
}

// Squares the unit complex number of (x, y) twice and so needs no trigonometric calls: u and w are
// the cosine and sine of 2 phi, the result those of 4 phi. Quarter turns drop out: (1, 0) and (0,
// 1) both give (1, 0), while (1, 1) gives u = 0, w = 1 and so (-1, 0).
QuadComplex QuadField_angle4(const float q[3], const float t[3], const float n[3]) {
  float b[3];
  Array3f_cross(n, t, b);
  const float x = Array3f_dot(t, q), y = Array3f_dot(b, q);
  const float r = x * x + y * y;
  if (r <= kAngleZero) return {1.0f, 0.0f};
  const float u = (x * x - y * y) / r, w = 2.0f * x * y / r;
  return {u * u - w * w, 2.0f * u * w};
}

void QuadField_edge_terms_range(QuadEdgeTermsContext* ctx, uint64_t lo, uint64_t hi) {
  const QuadFieldLevel& L = *ctx->level;
  for (uint64_t v = lo; v < hi; ++v) {
    const float* nv = &L.normals[3 * v];
    const float* tv = &L.tangents[3 * v];
    for (uint32_t k = L.adjacency_offsets[v]; k < L.adjacency_offsets[v + 1]; ++k) {
      const uint32_t j = L.adjacency_columns[k];
      float q[3];
      QuadField_transport(&L.tangents[3 * j], &L.normals[3 * j], nv, q);
      // The entry is the angle of j's reference tangent in v's frame; multiplying j's field value
      // by it expresses that value in v's frame.
      const QuadComplex c = QuadField_angle4(q, tv, nv);
      ctx->connection_re[k] = c.re;
      ctx->connection_im[k] = c.im;
    }
  }
}

// Each vertex takes the normalised weighted sum of its neighbours' values and its target. Values
// are overwritten in place, so vertices of one class must not be adjacent, or the result would
// depend on the split.
void QuadField_complex_smooth_range(QuadComplexSmoothContext* ctx, uint64_t lo, uint64_t hi) {
  QuadFieldLevel& L = *ctx->level;
  for (uint64_t h = lo; h < hi; ++h) {
    const uint32_t v = ctx->class_start[h];
    const float w = L.target_weights[v];
    float sr = w * ctx->target_re[v], si = w * ctx->target_im[v];
    for (uint32_t k = L.adjacency_offsets[v]; k < L.adjacency_offsets[v + 1]; ++k) {
      const uint32_t j = L.adjacency_columns[k];
      const float cr = ctx->connection_re[k], ci = ctx->connection_im[k];
      const float zr = L.field_re[j], zi = L.field_im[j];
      const float wk = L.adjacency_weights[k];
      sr += wk * (cr * zr - ci * zi);
      si += wk * (cr * zi + ci * zr);
    }
    const float m = std::sqrt(sr * sr + si * si);
    // When the pulls cancel there is no direction to take, and the old value stays, so the field
    // keeps its length.
    if (m > kSweepZero) {
      L.field_re[v] = sr / m;
      L.field_im[v] = si / m;
    }
  }
}

void QuadField_prolong_orientation_range(QuadProlongContext* ctx, uint64_t lo, uint64_t hi) {
  const QuadFieldLevel& C = *ctx->coarse;
  QuadFieldLevel& F = *ctx->fine;
  for (uint64_t v = lo; v < hi; ++v) {
    const uint32_t p = ctx->parent[v];
    float q[3];
    QuadField_transport(&C.tangents[3 * p], &C.normals[3 * p], &F.normals[3 * v], q);
    // Parent and child measure angles from different tangents, so a plain copy of the parent's
    // value would point elsewhere; r corrects for the angle between the two.
    const QuadComplex r = QuadField_angle4(q, &F.tangents[3 * v], &F.normals[3 * v]);
    const float zr = C.field_re[p], zi = C.field_im[p];
    F.field_re[v] = r.re * zr - r.im * zi;
    F.field_im[v] = r.re * zi + r.im * zr;
  }
}

void QuadField_orientation_targets_range(QuadOrientationTargetsContext* ctx, uint64_t lo, uint64_t hi) {
  QuadFieldLevel& L = *ctx->level;
  const float crease_weight = *ctx->crease_weight;
  const float curvature_weight = *ctx->curvature_weight;
  const float* P = ctx->fit_points;
  for (uint64_t v = lo; v < hi; ++v) {
    const float* nv = &L.normals[3 * v];
    const float* tv = &L.tangents[3 * v];
    float bv[3];
    Array3f_cross(nv, tv, bv);
    float* target = &L.target_directions[3 * v];
    const uint8_t kind = ctx->feature_kinds[v];
    if (kind == 1) {
      const float* d0 = &ctx->crease_directions[3 * v];
      const float dn = Array3f_dot(d0, nv);
      float d[3] = {d0[0] - dn * nv[0], d0[1] - dn * nv[1], d0[2] - dn * nv[2]};
      const float len = std::sqrt(Array3f_dot(d, d));
      for (int k = 0; k < 3; ++k) target[k] = len > 1e-20f ? d[k] / len : tv[k];
      L.target_weights[v] = crease_weight;
      L.constraint_kinds[v] = 1;
      for (int k = 0; k < 3; ++k) {
        L.constraint_points[3 * v + k] = L.positions[3 * v + k];
        L.constraint_directions[3 * v + k] = target[k];
      }
    } else if (kind == 2) {
      // Averages the feature edges by four times their angle, weighted by length, so edges at
      // right angles agree. Two unit edges at 0 and 90 degrees give res = 2 of total = 2 and the
      // full crease weight; at 0 and 45 degrees they cancel and no target is set.
      float total = 0, X = 0, Y = 0;
      for (uint32_t f = ctx->feature_offsets[v]; f < ctx->feature_offsets[v + 1]; ++f) {
        const uint32_t u = ctx->feature_entries[f];
        float e[3] = {P[3 * u] - P[3 * v], P[3 * u + 1] - P[3 * v + 1], P[3 * u + 2] - P[3 * v + 2]};
        const float en = Array3f_dot(e, nv);
        for (int k = 0; k < 3; ++k) e[k] -= en * nv[k];
        const float len = std::sqrt(Array3f_dot(e, e));
        if (len > 0) {
          const float a = std::atan2(Array3f_dot(e, bv), Array3f_dot(e, tv));
          total += len;
          X += len * std::cos(4 * a);
          Y += len * std::sin(4 * a);
        }
      }
      const float res = std::sqrt(X * X + Y * Y);
      if (total > 0 && res > 0.5f * total) {
        const float psi = std::atan2(Y, X) / 4;
        for (int k = 0; k < 3; ++k) target[k] = std::cos(psi) * tv[k] + std::sin(psi) * bv[k];
        L.target_weights[v] = res * crease_weight / total;
      }
      // The position is constrained even when the edges disagree on a direction.
      L.constraint_kinds[v] = 2;
      for (int k = 0; k < 3; ++k) L.constraint_points[3 * v + k] = L.positions[3 * v + k];
    } else if (curvature_weight > 0) {
      // Least-squares fit of the symmetric matrix [a b; b c] that maps an edge's tangent part (x,
      // y) to the normal change (gx, gy); the sums form its normal equations.
      double sxx = 0, sxy = 0, syy = 0, r0 = 0, r1 = 0, r2 = 0;
      const float* nvl = &L.normals[3 * v];
      for (uint32_t k = L.adjacency_offsets[v]; k < L.adjacency_offsets[v + 1]; ++k) {
        const uint32_t u = L.adjacency_columns[k];
        float e[3], g[3];
        for (int c = 0; c < 3; ++c) {
          e[c] = P[3 * u + c] - P[3 * v + c];
          g[c] = L.normals[3 * u + c] - nvl[c];
        }
        const double x = Array3f_dot(e, tv), y = Array3f_dot(e, bv), gx = Array3f_dot(g, tv), gy = Array3f_dot(g, bv);
        sxx += x * x, sxy += x * y, syy += y * y;
        r0 += gx * x, r1 += gx * y + gy * x, r2 += gy * y;
      }
      Eigen::Matrix3d A;
      A << sxx, sxy, 0, sxy, sxx + syy, sxy, 0, sxy, syy;
      const Eigen::Vector3d sol = A.ldlt().solve(Eigen::Vector3d(r0, r1, r2));
      const double a = sol[0], b = sol[1], c = sol[2];
      if (std::isfinite(a) && std::isfinite(b) && std::isfinite(c)) {
        // W is the difference of the two principal curvatures, so flat and umbilic spots fall
        // under the threshold. K is capped: W times the length scale gives 1 from 0.25 upwards and
        // no target below 0.005.
        const float W = static_cast<float>(std::sqrt((a - c) * (a - c) + 4 * b * b));
        const float K = std::fmin(4 * W * *ctx->length_scale, 1.0f);
        if (K >= kCurvatureMin) {
          const float psi = 0.5f * static_cast<float>(std::atan2(2 * b, a - c));
          for (int k = 0; k < 3; ++k) target[k] = std::cos(psi) * tv[k] + std::sin(psi) * bv[k];
          const float count = static_cast<float>(L.adjacency_offsets[v + 1] - L.adjacency_offsets[v]);
          // Grows with the neighbour count because the sweep sums one term per neighbour against
          // it. Six neighbours, a curvature weight of 1 and K = 0.5 give 0.3.
          L.target_weights[v] = count * curvature_weight * K * 0.1f;
        }
      }
    }
  }
}

void QuadField_edge_rotation_range(QuadEdgeRotationContext* ctx, uint64_t lo, uint64_t hi) {
  const QuadFieldLevel& L = *ctx->level;
  QuadLattice& G = *ctx->lattice;
  for (uint64_t e = lo; e < hi; ++e) {
    const uint32_t i = G.edge_endpoints[2 * e], j = G.edge_endpoints[2 * e + 1];
    float A[2][3], B[2][3];
    for (int k = 0; k < 3; ++k) A[0][k] = L.orientations[3 * i + k], B[0][k] = L.orientations[3 * j + k];
    Array3f_cross(&L.normals[3 * i], A[0], A[1]);
    Array3f_cross(&L.normals[3 * j], B[0], B[1]);
    int ba = 0, bb = 0;
    float best = -1.0f;
    for (int a = 0; a < 2; ++a)
      for (int b = 0; b < 2; ++b) {
        const float s = AxisScore(A[a], B[b]);
        if (s > best) best = s, ba = a, bb = b;
      }
    const int neg = Array3f_dot(A[ba], B[bb]) < 0 ? 1 : 0;
    // Quarter turns that bring j's orientation onto i's. If i's second axis matches j's first with
    // positive sign, 0 - 1 = -1, and the added 4 makes it 3, since % keeps the sign in C++.
    G.edge_rotations[e] = static_cast<uint8_t>(((bb - ba + 2 * neg) % 4 + 4) % 4);
    float d[3];
    for (int k = 0; k < 3; ++k) d[k] = L.positions[3 * j + k] - L.positions[3 * i + k];
    // The flag is 1 when the edge runs more along i's second axis than along its orientation; a
    // tie gives 0.
    G.edge_axis_flags[e] = std::fabs(Array3f_dot(d, A[0])) < std::fabs(Array3f_dot(d, A[1])) ? 1 : 0;
  }
}

}  // namespace brim
