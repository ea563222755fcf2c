// Eigenvectors of a symmetric 3 x 3 matrix by cyclic Jacobi rotations, for
// the principal frame and the plane systems of the capped fit.
#include <cmath>

#include "spatial/hull/hull_internal.h"

namespace brim {

void Hull_symmetric_eigen(const double a_in[9], double values[3], double vectors[9]) {
  double a[3][3], v[3][3];
  for (int r = 0; r < 3; ++r) {
    for (int c = 0; c < 3; ++c) {
      a[r][c] = a_in[3 * r + c];
      v[r][c] = r == c ? 1.0 : 0.0;
    }
  }
  static const int kPairs[3][2] = {{0, 1}, {0, 2}, {1, 2}};
  for (int sweep = 0; sweep < 24; ++sweep) {
    const double off = a[0][1] * a[0][1] + a[0][2] * a[0][2] + a[1][2] * a[1][2];
    const double diag = a[0][0] * a[0][0] + a[1][1] * a[1][1] + a[2][2] * a[2][2];
    if (off < 1e-30 * (diag + 1e-300)) break;
    for (const auto& pq : kPairs) {
      const int p = pq[0], q = pq[1];
      const double apq = a[p][q];
      if (std::fabs(apq) < 1e-300) continue;
      const double theta = (a[q][q] - a[p][p]) / (2.0 * apq);
      const double t = (theta >= 0 ? 1.0 : -1.0) / (std::fabs(theta) + std::sqrt(theta * theta + 1.0));
      const double c = 1.0 / std::sqrt(t * t + 1.0);
      const double s = t * c;
      // A' = J^T A J with J the rotation in the (p, q) plane.
      for (int k = 0; k < 3; ++k) {
        const double akp = a[k][p], akq = a[k][q];
        a[k][p] = c * akp - s * akq;
        a[k][q] = s * akp + c * akq;
      }
      for (int k = 0; k < 3; ++k) {
        const double apk = a[p][k], aqk = a[q][k];
        a[p][k] = c * apk - s * aqk;
        a[q][k] = s * apk + c * aqk;
      }
      for (int k = 0; k < 3; ++k) {
        const double vkp = v[k][p], vkq = v[k][q];
        v[k][p] = c * vkp - s * vkq;
        v[k][q] = s * vkp + c * vkq;
      }
    }
  }
  for (int k = 0; k < 3; ++k) {
    values[k] = a[k][k];
    for (int r = 0; r < 3; ++r) vectors[3 * r + k] = v[r][k];
  }
}

}  // namespace brim
