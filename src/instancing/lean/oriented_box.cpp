// Overlap of two oriented boxes by separating axes.
#include <cmath>

#include "instancing/lean/lean.h"

namespace brim {

namespace {
// Slack of the quick reject: the clearance measured along a box diagonal.
constexpr float kDiagonal = 1.733f;
// Keeps the cross-product axes of near-parallel edges from vanishing.
constexpr float kParallelSlack = 1e-7f;
}  // namespace

int OrientedBox_overlap(const OrientedBox* a, const OrientedBox* b, float clearance) {
  float d[3];
  for (int k = 0; k < 3; ++k) {
    d[k] = b->centre[k] - a->centre[k];
    if (std::fabs(d[k]) >= a->world_half[k] + b->world_half[k] + kDiagonal * clearance) return 0;
  }
  const float grow = clearance * 0.5f;
  float ea[3], eb[3], R[3][3], AbsR[3][3], T[3];
  for (int i = 0; i < 3; ++i) {
    ea[i] = a->half[i] + grow;
    eb[i] = b->half[i] + grow;
    T[i] = d[0] * a->axes[i][0] + d[1] * a->axes[i][1] + d[2] * a->axes[i][2];
    for (int j = 0; j < 3; ++j) {
      R[i][j] = a->axes[i][0] * b->axes[j][0] + a->axes[i][1] * b->axes[j][1] + a->axes[i][2] * b->axes[j][2];
      AbsR[i][j] = std::fabs(R[i][j]) + kParallelSlack;
    }
  }
  // Touching boxes (distance equal to the sum of the radii) are apart.
  for (int i = 0; i < 3; ++i) {
    const float rb = eb[0] * AbsR[i][0] + eb[1] * AbsR[i][1] + eb[2] * AbsR[i][2];
    if (std::fabs(T[i]) >= ea[i] + rb) return 0;
  }
  for (int j = 0; j < 3; ++j) {
    const float ra = ea[0] * AbsR[0][j] + ea[1] * AbsR[1][j] + ea[2] * AbsR[2][j];
    const float t = T[0] * R[0][j] + T[1] * R[1][j] + T[2] * R[2][j];
    if (std::fabs(t) >= ra + eb[j]) return 0;
  }
  for (int i = 0; i < 3; ++i) {
    const int i1 = (i + 1) % 3, i2 = (i + 2) % 3;
    for (int j = 0; j < 3; ++j) {
      const int j1 = (j + 1) % 3, j2 = (j + 2) % 3;
      const float ra = ea[i1] * AbsR[i2][j] + ea[i2] * AbsR[i1][j];
      const float rb = eb[j1] * AbsR[i][j2] + eb[j2] * AbsR[i][j1];
      const float t = T[i2] * R[i1][j] - T[i1] * R[i2][j];
      if (std::fabs(t) >= ra + rb) return 0;
    }
  }
  return 1;
}

}  // namespace brim
