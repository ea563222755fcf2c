// Eigenvectors of symmetric 3x3 matrices by Jacobi rotations: the classic
// largest-entry-first kind for the smallest eigenvector, and cyclic sweeps
// for the whole decomposition.
#include <cmath>

#include "runtime/math/math.h"

namespace brim {

namespace {
constexpr int kJacobiRotations = 12;
constexpr double kJacobiOffDiagonal = 1e-18;
constexpr int kJacobiPreciseRotations = 32;
constexpr double kJacobiPreciseStop = 1e-14;

// Columns p and q of m turned by the plane rotation (c, s): m J.
void turn_columns(double m[3][3], int p, int q, double c, double s) {
  for (int k = 0; k < 3; ++k) {
    const double kp = m[k][p], kq = m[k][q];
    m[k][p] = c * kp - s * kq;
    m[k][q] = s * kp + c * kq;
  }
}

// Rows p and q of m turned by the same rotation: J^T m.
void turn_rows(double m[3][3], int p, int q, double c, double s) {
  for (int k = 0; k < 3; ++k) {
    const double pk = m[p][k], qk = m[q][k];
    m[p][k] = c * pk - s * qk;
    m[q][k] = s * pk + c * qk;
  }
}

// Zeroes the largest off-diagonal entry by one rotation, accumulated in v:
// (1,2) when strictly largest, else (0,2) when above (0,1), else (0,1).
void rotate_largest(double a[3][3], double v[3][3]) {
  const double p01 = std::fabs(a[0][1]), p02 = std::fabs(a[0][2]), p12 = std::fabs(a[1][2]);
  int p = 0, q = 1;
  if (p12 > p01 && p12 > p02) {
    p = 1;
    q = 2;
  } else if (p02 > p01) {
    q = 2;
  }
  const double theta = 0.5 * std::atan2(2.0 * a[p][q], a[q][q] - a[p][p]);
  const double c = std::cos(theta), s = std::sin(theta);
  turn_columns(a, p, q, c, s);
  turn_rows(a, p, q, c, s);
  turn_columns(v, p, q, c, s);
  a[p][q] = a[q][p] = 0.0;
}

double largest_off_diagonal(const double a[3][3]) {
  return std::fmax(std::fabs(a[0][1]), std::fmax(std::fabs(a[0][2]), std::fabs(a[1][2])));
}

// The diagonal entry smallest of all, the lower index on ties.
int smallest_diagonal(const double a[3][3]) {
  const int i = a[0][0] > a[1][1] ? 1 : 0;
  return a[i][i] > a[2][2] ? 2 : i;
}

}  // namespace

Vec3 Mat3_smallest_eigenvector(const double matrix[9]) {
  double a[3][3];
  double v[3][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) a[r][c] = matrix[3 * r + c];
  for (int sweep = 0; sweep < kJacobiRotations; ++sweep) {
    if (largest_off_diagonal(a) < kJacobiOffDiagonal) break;
    rotate_largest(a, v);
  }
  const int i = smallest_diagonal(a);
  Vec3 n = Vec3_normalize(Vec3{static_cast<float>(v[0][i]), static_cast<float>(v[1][i]), static_cast<float>(v[2][i])});
  if (Vec3_length_sq(n) <= 1e-20f) return Vec3{0.0f, 1.0f, 0.0f};
  const float ax = std::fabs(n.x), ay = std::fabs(n.y), az = std::fabs(n.z);
  const float lead = (ax > ay && ax > az) ? n.x : (ay > az && ay >= ax) ? n.y : n.z;
  if (lead < 0.0f) n = Vec3{-n.x, -n.y, -n.z};
  return n;
}

void Mat3_smallest_eigenvector_d(const double matrix[9], double out[3]) {
  double a[3][3];
  double v[3][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
  double scale = 0.0;
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) {
      a[r][c] = matrix[3 * r + c];
      scale = std::fmax(scale, std::fabs(a[r][c]));
    }
  out[0] = out[1] = out[2] = 0.0;
  if (!std::isfinite(scale)) return;
  const double stop = kJacobiPreciseStop * scale;
  for (int rotation = 0; rotation < kJacobiPreciseRotations; ++rotation) {
    const double largest = largest_off_diagonal(a);
    if (largest <= stop || largest == 0.0) break;
    rotate_largest(a, v);
  }
  const int i = smallest_diagonal(a);
  const double l = std::sqrt(v[0][i] * v[0][i] + v[1][i] * v[1][i] + v[2][i] * v[2][i]);
  for (int k = 0; k < 3; ++k) out[k] = v[k][i] / l;
}

void Mat3_symmetric_eigen_cyclic(const double matrix[9], int sweeps, double stop_ratio, double skip_below,
                                 double values[3], double vectors[9]) {
  double a[3][3], v[3][3];
  for (int r = 0; r < 3; ++r) {
    for (int c = 0; c < 3; ++c) {
      a[r][c] = matrix[3 * r + c];
      v[r][c] = r == c ? 1.0 : 0.0;
    }
  }
  static const int kPairs[3][2] = {{0, 1}, {0, 2}, {1, 2}};
  for (int sweep = 0; sweep < sweeps; ++sweep) {
    const double off = a[0][1] * a[0][1] + a[0][2] * a[0][2] + a[1][2] * a[1][2];
    const double diag = a[0][0] * a[0][0] + a[1][1] * a[1][1] + a[2][2] * a[2][2];
    if (off < stop_ratio * (diag + 1e-300)) break;
    for (const auto& pq : kPairs) {
      const int p = pq[0], q = pq[1];
      const double apq = a[p][q];
      if (std::fabs(apq) < skip_below) continue;
      const double theta = (a[q][q] - a[p][p]) / (2.0 * apq);
      const double t = (theta >= 0 ? 1.0 : -1.0) / (std::fabs(theta) + std::sqrt(theta * theta + 1.0));
      const double c = 1.0 / std::sqrt(t * t + 1.0);
      const double s = t * c;
      // A' = J^T A J with J the rotation in the (p, q) plane.
      turn_columns(a, p, q, c, s);
      turn_rows(a, p, q, c, s);
      turn_columns(v, p, q, c, s);
    }
  }
  for (int k = 0; k < 3; ++k) {
    values[k] = a[k][k];
    for (int r = 0; r < 3; ++r) vectors[3 * r + k] = v[r][k];
  }
}

}  // namespace brim
