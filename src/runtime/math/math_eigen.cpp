// Smallest eigenvector of a symmetric 3x3 matrix by cyclic Jacobi rotations.
#include <cmath>

#include "runtime/math/math.h"

namespace brim {

namespace {
constexpr int kJacobiRotations = 12;
constexpr double kJacobiOffDiagonal = 1e-18;
constexpr int kJacobiPreciseRotations = 32;
constexpr double kJacobiPreciseStop = 1e-14;
}  // namespace

Vec3 Mat3_smallest_eigenvector(const double matrix[9]) {
  double a[3][3];
  double v[3][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) a[r][c] = matrix[3 * r + c];
  for (int sweep = 0; sweep < kJacobiRotations; ++sweep) {
    const double p01 = std::fabs(a[0][1]), p02 = std::fabs(a[0][2]), p12 = std::fabs(a[1][2]);
    if (std::fmax(p01, std::fmax(p02, p12)) < kJacobiOffDiagonal) break;
    int p = 0, q = 1;
    if (p12 > p01 && p12 > p02) {
      p = 1;
      q = 2;
    } else if (p02 > p01) {
      q = 2;
    }
    const double theta = std::atan2(2.0 * a[p][q], a[q][q] - a[p][p]);
    const double c = std::cos(theta * 0.5), s = std::sin(theta * 0.5);
    for (int j = 0; j < 3; ++j) {
      const double jp = a[j][p], jq = a[j][q];
      a[j][p] = jp * c - jq * s;
      a[j][q] = jq * c + jp * s;
    }
    for (int k = 0; k < 3; ++k) {
      const double pk = a[p][k], qk = a[q][k];
      a[p][k] = pk * c - qk * s;
      a[q][k] = qk * c + pk * s;
    }
    for (int r = 0; r < 3; ++r) {
      const double rp = v[r][p], rq = v[r][q];
      v[r][p] = rp * c - rq * s;
      v[r][q] = rq * c + rp * s;
    }
    a[p][q] = a[q][p] = 0.0;
  }
  int i = a[0][0] > a[1][1] ? 1 : 0;
  if (a[i][i] > a[2][2]) i = 2;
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
    const double p01 = std::fabs(a[0][1]), p02 = std::fabs(a[0][2]), p12 = std::fabs(a[1][2]);
    const double largest = std::fmax(p01, std::fmax(p02, p12));
    if (largest <= stop || largest == 0.0) break;
    int p = 0, q = 1;
    if (p12 > p01 && p12 > p02) {
      p = 1;
      q = 2;
    } else if (p02 > p01) {
      q = 2;
    }
    const double theta = 0.5 * std::atan2(2.0 * a[p][q], a[q][q] - a[p][p]);
    const double c = std::cos(theta), s = std::sin(theta);
    for (int j = 0; j < 3; ++j) {
      const double jp = a[j][p], jq = a[j][q];
      a[j][p] = jp * c - jq * s;
      a[j][q] = jq * c + jp * s;
    }
    for (int k = 0; k < 3; ++k) {
      const double pk = a[p][k], qk = a[q][k];
      a[p][k] = pk * c - qk * s;
      a[q][k] = qk * c + pk * s;
    }
    for (int r = 0; r < 3; ++r) {
      const double rp = v[r][p], rq = v[r][q];
      v[r][p] = rp * c - rq * s;
      v[r][q] = rq * c + rp * s;
    }
    a[p][q] = a[q][p] = 0.0;
  }
  int i = a[0][0] > a[1][1] ? 1 : 0;
  if (a[i][i] > a[2][2]) i = 2;
  const double l = std::sqrt(v[0][i] * v[0][i] + v[1][i] * v[1][i] + v[2][i] * v[2][i]);
  for (int k = 0; k < 3; ++k) out[k] = v[k][i] / l;
}

}  // namespace brim
