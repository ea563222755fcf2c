// Level-wide field operations: the coarse connection-Laplacian solve with
// its inverse iterations, and the colour-class sweeps of both fields.
#include <Eigen/SparseCholesky>
#include <Eigen/SparseCore>
#include <cmath>
#include <vector>

#include "quad/quad_carrier/quad_carrier.h"
#include "quad/quad_fields/quad_fields.h"
#include "runtime/math/array3.h"

namespace brim {
namespace {

// Runs the orientation and position fields over a whole level. The coarse solve assembles a sparse
// symmetric system from adjacency weights, connection terms and targets, factorises it once and
// reuses the factor for a fixed number of iterations. The two smoothers first compute per-entry
// data that stays valid through the sweeps, then take the colour classes one after another and
// split each class into blocks. The coarse solve and the orientation sweeps get their targets from
// the same function, so they agree on the target angles.
constexpr uint64_t kVertexInline = 2048;
constexpr uint64_t kVertexGrain = 2048;
constexpr double kTwoPi = 6.283185307179586;
constexpr int kCoarseIterations = 8;

}  // namespace

void QuadField_target_complex(const QuadFieldLevel* level, float* target_re, float* target_im) {
  const QuadFieldLevel& L = *level;
  for (uint32_t v = 0; v < L.vertex_count; ++v) {
    target_re[v] = 0, target_im[v] = 0;
    // The negated test makes a NaN weight count as no target too.
    if (!(L.target_weights[v] > 0)) continue;
    const float* t = &L.tangents[3 * v];
    const float* d = &L.target_directions[3 * v];
    float b[3];
    Array3f_cross(&L.normals[3 * v], t, b);
    const float phi = std::atan2(Array3f_dot(b, d), Array3f_dot(t, d));
    target_re[v] = std::cos(4 * phi);
    target_im[v] = std::sin(4 * phi);
  }
}

uint32_t QuadField_start_hash(uint32_t j) {
  uint32_t h = 12345u + j * 0x9E3779B1u;
  h ^= h >> 13;
  h *= 0x5BD1E995u;
  h ^= h >> 15;
  return h;
}

void QuadField_coarse_solve(QuadFieldLevel* level) {
  QuadFieldLevel& L = *level;
  const uint32_t n = L.vertex_count;
  std::vector<float> tr(n), ti(n);
  QuadField_target_complex(&L, tr.data(), ti.data());
  double S = 0, Atot = 0, Ctot = 0;
  for (float w : L.adjacency_weights) S += w;
  for (uint32_t v = 0; v < n; ++v) Atot += L.areas[v], Ctot += L.target_weights[v];
  const double l = n > 0 ? n : 1;
  // Shift of 1% of the mean adjacency weight sum per vertex, divided by the mean area to cancel
  // the mesh's scale: a sum of 6 and an area of 2 per vertex give 0.03. With positive weights and
  // areas it keeps the matrix definite even without targets.
  const double mu = (0.01 * S / l) / std::fmax(1e-30, Atot / l);
  // Targets count as present once their weights sum to more than a millionth of all adjacency
  // weights.
  const bool H = Ctot > (S / l) * 1e-6 * n;

  std::vector<Eigen::Triplet<double, int>> trip;
  trip.reserve(2 * static_cast<size_t>(n) + 4 * L.adjacency_columns.size());
  for (uint32_t t = 0; t < n; ++t) {
    double diag = L.areas[t] * mu + L.target_weights[t];
    const int rt = static_cast<int>(2 * t);
    for (uint32_t k = L.adjacency_offsets[t]; k < L.adjacency_offsets[t + 1]; ++k) {
      const uint32_t j = L.adjacency_columns[k];
      const float w = L.adjacency_weights[k];
      diag += w;
      // Both triangles are filled from the lower vertex. diag was raised first, so the skipped
      // side still adds its weight; this relies on each edge being listed at both ends.
      if (j <= t) continue;
      float q[3];
      QuadField_transport(&L.tangents[3 * j], &L.normals[3 * j], &L.normals[3 * t], q);
      const QuadComplex c = QuadField_angle4(q, &L.tangents[3 * t], &L.normals[3 * t]);
      // A complex factor becomes the 2 x 2 block [E -F; F E]; the block at (rj, rt) is its
      // transpose, which keeps A symmetric as the LDLT factorisation requires.
      const float E = -w * c.re, F = -w * c.im;
      const int rj = static_cast<int>(2 * j);
      trip.emplace_back(rt, rj, E);
      trip.emplace_back(rt, rj + 1, -F);
      trip.emplace_back(rt + 1, rj, F);
      trip.emplace_back(rt + 1, rj + 1, E);
      trip.emplace_back(rj, rt, E);
      trip.emplace_back(rj + 1, rt, -F);
      trip.emplace_back(rj, rt + 1, F);
      trip.emplace_back(rj + 1, rt + 1, E);
    }
    trip.emplace_back(rt, rt, diag);
    trip.emplace_back(rt + 1, rt + 1, diag);
  }
  Eigen::SparseMatrix<double> A(2 * static_cast<Eigen::Index>(n), 2 * static_cast<Eigen::Index>(n));
  A.setFromTriplets(trip.begin(), trip.end());
  Eigen::SimplicialLDLT<Eigen::SparseMatrix<double>> solver;
  solver.analyzePattern(A);
  solver.factorize(A);
  L.field_re.assign(n, 1.0f);
  L.field_im.assign(n, 0.0f);
  if (solver.info() != Eigen::Success) return;

  std::vector<double> X(n), Y(n);
  for (uint32_t j = 0; j < n; ++j) {
    const double a = static_cast<double>(QuadField_start_hash(j) % 65536u) / 65536.0 * kTwoPi;
    X[j] = std::cos(a), Y[j] = std::sin(a);
  }
  Eigen::VectorXd b(2 * static_cast<Eigen::Index>(n));
  for (int i = 0; i < kCoarseIterations; ++i) {
    for (uint32_t v = 0; v < n; ++v) {
      // With targets present the first right-hand side drops the mass term, so the hashed start
      // angles matter only at vertices where that solution vanishes.
      const double M = (H && i == 0) ? 0.0 : L.areas[v] * mu;
      b[2 * v] = static_cast<double>(tr[v] * L.target_weights[v]) + M * X[v];
      b[2 * v + 1] = static_cast<double>(ti[v] * L.target_weights[v]) + M * Y[v];
    }
    const Eigen::VectorXd x = solver.solve(b);
    for (uint32_t v = 0; v < n; ++v) {
      const double rho = std::hypot(x[2 * v], x[2 * v + 1]);
      // Normalised per vertex, as only the angle is wanted; a vanishing value has no angle and the
      // previous one stays.
      if (rho > 1e-12) X[v] = x[2 * v] / rho, Y[v] = x[2 * v + 1] / rho;
    }
  }
  for (uint32_t v = 0; v < n; ++v) {
    L.field_re[v] = static_cast<float>(X[v]);
    L.field_im[v] = static_cast<float>(Y[v]);
  }
}

void QuadField_orient_smooth(QuadFieldLevel* level, uint32_t sweeps) {
  QuadFieldLevel& L = *level;
  const uint32_t n = L.vertex_count;
  std::vector<float> cre(L.adjacency_columns.size()), cim(L.adjacency_columns.size());
  QuadEdgeTermsContext ec{&L, cre.data(), cim.data()};
  QuadField_launch(n, kVertexInline, kVertexGrain,
                   [&ec](uint32_t, uint64_t lo, uint64_t hi) { QuadField_edge_terms_range(&ec, lo, hi); });
  std::vector<float> tr(n), ti(n);
  QuadField_target_complex(&L, tr.data(), ti.data());
  for (uint32_t it = 0; it < sweeps; ++it)
    for (size_t k = 1; k < L.color_offsets.size(); ++k) {
      const uint32_t lo = L.color_offsets[k - 1], hi = L.color_offsets[k];
      if (hi <= lo) continue;
      // The class is passed as a pointer to its first entry, so the block ranges below count from
      // 0.
      QuadComplexSmoothContext cc{&L.color_order[lo], &L, tr.data(), ti.data(), cre.data(), cim.data()};
      QuadField_launch_blocks(hi - lo, kQuadComplexBlock, kQuadComplexBlock,
                              [&cc, lo, hi](uint32_t, uint64_t a, uint64_t b) {
                                // Clips b to the class size, so a block end beyond it cannot reach
                                // into the next class.
                                QuadField_complex_smooth_range(&cc, a, b < hi - lo ? b : hi - lo);
                              });
    }
}

// Call it once the orientations are final, since the second tangents are derived from them here
// and not refreshed between sweeps. s must be non-zero for its inverse.
void QuadField_position_smooth(QuadFieldLevel* level, float s, uint32_t sweeps) {
  QuadFieldLevel& L = *level;
  const uint32_t n = L.vertex_count;
  const float inv = 1.0f / s;
  std::vector<float> mid(3 * L.adjacency_columns.size(), 0.0f), t2(3 * static_cast<size_t>(n), 0.0f);
  QuadTangentContext tc{t2.data(), &L, mid.data()};
  QuadField_launch(n, kVertexInline, kVertexGrain,
                   [&tc](uint32_t, uint64_t lo, uint64_t hi) { QuadField_tangent_range(&tc, lo, hi); });
  for (uint32_t it = 0; it < sweeps; ++it)
    for (size_t k = 1; k < L.color_offsets.size(); ++k) {
      const uint32_t lo = L.color_offsets[k - 1], hi = L.color_offsets[k];
      if (hi <= lo) continue;
      QuadPositionSmoothContext pc{&L.color_order[lo], &L, t2.data(), &s, mid.data(), &inv};
      QuadField_launch_blocks(hi - lo, kQuadPositionBlock, kQuadPositionBlock,
                              [&pc, lo, hi](uint32_t, uint64_t a, uint64_t b) {
                                QuadField_position_smooth_range(&pc, a, b < hi - lo ? b : hi - lo);
                              });
    }
}

}  // namespace brim
