// The global smoothing solver: one sparse LDL^T factorisation per
// smoothing call, one n x 3 solve per global iteration.
#include <Eigen/OrderingMethods>
#include <Eigen/SparseCholesky>
#include <Eigen/SparseCore>
#include <cmath>
#include <new>
#include <vector>

#include "quad/quad_post/quad_post.h"

namespace brim {

namespace {

// The quad terms alone do not change when all points shift together, so without a positive anchor
// the matrix would be singular.
constexpr double kMinimumAnchor = 1e-6;

// NaN fails the comparison and takes the floor too.
double AnchorWeight(double w) { return w > kMinimumAnchor ? w : kMinimumAnchor; }

}  // namespace

struct QuadBuilderGlobal {
  Eigen::SimplicialLDLT<Eigen::SparseMatrix<double>, Eigen::Lower, Eigen::AMDOrdering<int>> factorisation;
  uint32_t n = 0;
  // Kept as given; creation and solve both pass them through AnchorWeight, and the two must agree
  // or the anchors would pull to scaled positions.
  std::vector<double> anchors;
  bool ready = false;
};

// Builds the matrix once, so that each solve needs only a new right-hand side. Returns null if
// memory runs out or the factorisation fails.
QuadBuilderGlobal* QuadBuilderGlobal_create(uint32_t n, uint32_t q, const uint32_t* corners, const float* weights) {
  QuadBuilderGlobal* g = nullptr;
  try {
    g = new QuadBuilderGlobal();
    // Offset 0 and scale 1 leave the diagonal as it is.
    g->factorisation.setShift(0.0, 1.0);
    g->n = n;
    g->anchors.resize(n);
    for (uint32_t v = 0; v < n; ++v) g->anchors[v] = static_cast<double>(weights[v]);

    std::vector<Eigen::Triplet<double, int>> triplets;
    triplets.reserve(16 * static_cast<size_t>(q) + n);
    for (uint32_t f = 0; f < q; ++f) {
      for (int i = 0; i < 4; ++i) {
        for (int j = 0; j < 4; ++j) {
          // Each quad adds 0.75 on the diagonal and -0.25 elsewhere, a corner minus the quad's
          // mean. A vertex in four quads gets 3 plus its anchor.
          triplets.emplace_back(static_cast<int>(corners[4 * f + i]), static_cast<int>(corners[4 * f + j]),
                                (i == j ? 1.0 : 0.0) - 0.25);
        }
      }
    }
    for (uint32_t v = 0; v < n; ++v) {
      triplets.emplace_back(static_cast<int>(v), static_cast<int>(v), AnchorWeight(g->anchors[v]));
    }
    Eigen::SparseMatrix<double> a(static_cast<Eigen::Index>(n), static_cast<Eigen::Index>(n));
    // Entries for the same cell are summed, which joins the quads.
    a.setFromTriplets(triplets.begin(), triplets.end());
    g->factorisation.compute(a);
    g->ready = g->factorisation.info() == Eigen::Success;
  } catch (...) {
    delete g;
    return nullptr;
  }
  if (!g->ready) {
    delete g;
    return nullptr;
  }
  return g;
}

// The corners must be those used at creation, since the matrix already contains them.
int32_t QuadBuilderGlobal_solve(const QuadBuilderGlobal* solver, uint32_t q, const uint32_t* corners,
                                const float* offsets, const float* positions, float* out) {
  if (solver == nullptr || !solver->ready) return 0;
  const uint32_t n = solver->n;
  try {
    Eigen::MatrixXd b(static_cast<Eigen::Index>(n), 3);
    for (uint32_t v = 0; v < n; ++v) {
      const double w = AnchorWeight(solver->anchors[v]);
      for (int c = 0; c < 3; ++c) b(v, c) = static_cast<double>(positions[3 * v + c]) * w;
    }
    for (uint32_t f = 0; f < q; ++f) {
      for (int k = 0; k < 4; ++k) {
        const uint32_t v = corners[4 * f + k];
        // Twelve floats per quad: corner 1 of quad 2 has its z at 24 + 3 + 2 = 29.
        for (int c = 0; c < 3; ++c) b(v, c) += static_cast<double>(offsets[12 * f + 3 * k + c]);
      }
    }
    const Eigen::MatrixXd x = solver->factorisation.solve(b);
    if (solver->factorisation.info() != Eigen::Success || x.rows() != static_cast<Eigen::Index>(n)) return 0;
    // All values are checked before the first write, so out is untouched whenever 0 is returned
    // here.
    for (uint32_t v = 0; v < n; ++v) {
      for (int c = 0; c < 3; ++c) {
        if (!std::isfinite(x(v, c))) return 0;
      }
    }
    for (uint32_t v = 0; v < n; ++v) {
      for (int c = 0; c < 3; ++c) out[3 * v + c] = static_cast<float>(x(v, c));
    }
  } catch (...) {
    return 0;
  }
  return 1;
}

void QuadBuilderGlobal_free(QuadBuilderGlobal* solver) { delete solver; }

}  // namespace brim
