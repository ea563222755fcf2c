// Vertex placement of one crossed cell: the least-squares fit to the
// tangent planes of its crossings, solved through a Jacobi eigen-split so
// that directions the planes leave free fall back to the mass point.
#include <cmath>

#include "remesh/sdf/sdf.h"

namespace brim {
namespace {

constexpr float kParallelDot = 0.99999f;
constexpr float kTinyOffDiagonal = 1e-20f;
constexpr float kTinyEigenvalue = 1e-12f;
constexpr float kCellMargin = 1e-4f;
constexpr int kSweeps = 8;

// Upper-triangle slot of (i, j).
constexpr uint32_t kSlot[3][3] = {{0, 1, 2}, {1, 3, 4}, {2, 4, 5}};

void Clamp_into_cell(float x[3], const float lower[3], const float upper[3]) {
  const float m = (upper[0] - lower[0]) * kCellMargin;
  for (int k = 0; k < 3; ++k) {
    float v = x[k];
    if (v > upper[k] - m) v = upper[k] - m;
    if (v < lower[k] + m) v = lower[k] + m;
    x[k] = v;
  }
}

// One rotation with the pair known at compile time, so the slots are
// constants; the arithmetic is the same expression for expression.
template <uint32_t P, uint32_t Q>
inline void Rotate(float a[6], float v[9]) {
  constexpr uint32_t R = 3 - P - Q;
  constexpr uint32_t pq = kSlot[P][Q], pp = kSlot[P][P], qq = kSlot[Q][Q], rp = kSlot[R][P], rq = kSlot[R][Q];
  const float apq = a[pq];
  if (std::fabs(apq) <= kTinyOffDiagonal) return;
  const float app = a[pp];
  const float aqq = a[qq];
  const float theta = (aqq - app) / (2.0f * apq);
  // A zero theta still needs a quarter turn: its sign reads as +1.
  const float sign = theta >= 0.0f ? 1.0f : -1.0f;
  const float t = sign / (std::fabs(theta) + std::sqrt(theta * theta + 1.0f));
  const float c = 1.0f / std::sqrt(t * t + 1.0f);
  const float s = t * c;
  const float arp = a[rp];
  const float arq = a[rq];
  a[pp] = c * c * app - 2.0f * s * c * apq + s * s * aqq;
  a[qq] = s * s * app + 2.0f * s * c * apq + c * c * aqq;
  a[pq] = 0.0f;
  a[rp] = c * arp - s * arq;
  a[rq] = s * arp + c * arq;
  for (int k = 0; k < 3; ++k) {
    const float vkp = v[3 * k + P];
    const float vkq = v[3 * k + Q];
    v[3 * k + P] = c * vkp - s * vkq;
    v[3 * k + Q] = s * vkp + c * vkq;
  }
}

}  // namespace

void Qef_jacobi_rotate(float a[6], float v[9], uint32_t p, uint32_t q) {
  if (p == 0 && q == 1) return Rotate<0, 1>(a, v);
  if (p == 0 && q == 2) return Rotate<0, 2>(a, v);
  if (p == 1 && q == 2) return Rotate<1, 2>(a, v);
  auto sym = [](uint32_t i, uint32_t j) { return i > j ? kSlot[j][i] : kSlot[i][j]; };
  const float apq = a[sym(p, q)];
  if (std::fabs(apq) <= kTinyOffDiagonal) return;
  const float app = a[sym(p, p)];
  const float aqq = a[sym(q, q)];
  const float theta = (aqq - app) / (2.0f * apq);
  const float sign = theta >= 0.0f ? 1.0f : -1.0f;
  const float t = sign / (std::fabs(theta) + std::sqrt(theta * theta + 1.0f));
  const float c = 1.0f / std::sqrt(t * t + 1.0f);
  const float s = t * c;
  const uint32_t r = 3 - p - q;
  const float arp = a[sym(r, p)];
  const float arq = a[sym(r, q)];
  a[sym(p, p)] = c * c * app - 2.0f * s * c * apq + s * s * aqq;
  a[sym(q, q)] = s * s * app + 2.0f * s * c * apq + c * c * aqq;
  a[sym(p, q)] = 0.0f;
  a[sym(r, p)] = c * arp - s * arq;
  a[sym(r, q)] = s * arp + c * arq;
  for (int k = 0; k < 3; ++k) {
    const float vkp = v[3 * k + p];
    const float vkq = v[3 * k + q];
    v[3 * k + p] = c * vkp - s * vkq;
    v[3 * k + q] = s * vkp + c * vkq;
  }
}

void Qef_solve(const HermiteSample* samples, uint32_t count, const float lower[3], const float upper[3], float cutoff,
               float out[3]) {
  float m[3] = {0.0f, 0.0f, 0.0f};
  if (!samples || count == 0) {
    for (int k = 0; k < 3; ++k) out[k] = 0.5f * (lower[k] + upper[k]);
    return;
  }
  for (uint32_t i = 0; i < count; ++i)
    for (int k = 0; k < 3; ++k) m[k] += samples[i].point[k];
  for (int k = 0; k < 3; ++k) m[k] /= static_cast<float>(count);

  bool one_plane = samples[0].valid != 0;
  for (uint32_t i = 1; i < count && one_plane; ++i) {
    const float* n0 = samples[0].normal;
    const float* n = samples[i].normal;
    if (!samples[i].valid || n0[0] * n[0] + n0[1] * n[1] + n0[2] * n[2] <= kParallelDot) one_plane = false;
  }
  if (one_plane) {
    for (int k = 0; k < 3; ++k) out[k] = m[k];
    Clamp_into_cell(out, lower, upper);
    return;
  }

  float a[6] = {0, 0, 0, 0, 0, 0};
  float b[3] = {0, 0, 0};
  for (uint32_t i = 0; i < count; ++i) {
    if (!samples[i].valid) continue;
    const float* n = samples[i].normal;
    const float* p = samples[i].point;
    const float d = (p[0] - m[0]) * n[0] + (p[1] - m[1]) * n[1] + (p[2] - m[2]) * n[2];
    a[0] += n[0] * n[0];
    a[1] += n[0] * n[1];
    a[2] += n[0] * n[2];
    a[3] += n[1] * n[1];
    a[4] += n[1] * n[2];
    a[5] += n[2] * n[2];
    for (int k = 0; k < 3; ++k) b[k] += d * n[k];
  }
  float v[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
  for (int sweep = 0; sweep < kSweeps; ++sweep) {
    // Once every off-diagonal entry is below the rotation threshold, every
    // later rotation leaves the matrix as it is: the sweeps left are no-ops.
    if (std::fabs(a[1]) <= kTinyOffDiagonal && std::fabs(a[2]) <= kTinyOffDiagonal &&
        std::fabs(a[4]) <= kTinyOffDiagonal)
      break;
    Rotate<0, 1>(a, v);
    Rotate<0, 2>(a, v);
    Rotate<1, 2>(a, v);
  }
  const float l[3] = {a[0], a[3], a[5]};
  float big = l[0];
  if (l[1] > big) big = l[1];
  if (l[2] > big) big = l[2];
  float inv[3] = {0, 0, 0};
  if (big > kTinyEigenvalue)
    for (int k = 0; k < 3; ++k) inv[k] = l[k] >= big * cutoff ? 1.0f / l[k] : 0.0f;
  // x = m + V diag(inv) V^T b
  float vtb[3];
  for (int j = 0; j < 3; ++j) vtb[j] = (v[0 + j] * b[0] + v[3 + j] * b[1] + v[6 + j] * b[2]) * inv[j];
  for (int k = 0; k < 3; ++k) out[k] = m[k] + v[3 * k + 0] * vtb[0] + v[3 * k + 1] * vtb[1] + v[3 * k + 2] * vtb[2];
  Clamp_into_cell(out, lower, upper);
}

}  // namespace brim
