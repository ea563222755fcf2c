// Vertex placement of one crossed cell: the least-squares fit to the
// tangent planes of its crossings, solved through a Jacobi eigen-split so
// that directions the planes leave free fall back to the mass point.
#include <immintrin.h>

#include <cmath>

#include "remesh/sdf/sdf_internal.h"

namespace brim {
namespace {

// For unit normals this dot product means an angle of about 0.26 degrees; normals closer than that
// count as one plane.
constexpr float kParallelDot = 0.99999f;
// The rotations and the sweep loops' early exits share this threshold. The exits are only valid
// because a rotation does nothing at or below it.
constexpr float kTinyOffDiagonal = 1e-20f;
// Tested against the largest eigenvalue. With unit normals the eigenvalues sum to the number of
// valid samples, so a largest one this small means no sample contributed a plane.
constexpr float kTinyEigenvalue = 1e-12f;
constexpr float kCellMargin = 1e-4f;
constexpr int kSweeps = 8;

// Upper-triangle slot of (i, j).
constexpr uint32_t kSlot[3][3] = {{0, 1, 2}, {1, 3, 4}, {2, 4, 5}};

// Keeps a vertex strictly inside its cell. The margin comes from the x extent and applies to all
// three axes: in a cell from 0 to 1, 1.3 becomes 0.9999 and -2 becomes 0.0001. A NaN fails both
// tests and passes through.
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
  // The third axis, the one the rotation leaves alone: for the pair (0, 2) it is 1, and the slots
  // below become pq 2, pp 0, qq 5, rp 1 and rq 4.
  constexpr uint32_t R = 3 - P - Q;
  constexpr uint32_t pq = kSlot[P][Q], pp = kSlot[P][P], qq = kSlot[Q][Q], rp = kSlot[R][P], rq = kSlot[R][Q];
  const float apq = a[pq];
  if (std::fabs(apq) <= kTinyOffDiagonal) return;
  const float app = a[pp];
  const float aqq = a[qq];
  const float theta = (aqq - app) / (2.0f * apq);
  // A zero theta still needs a quarter turn: its sign reads as +1.
  const float sign = theta >= 0.0f ? 1.0f : -1.0f;
  // The smaller root for the tangent, so the turn is at most 45 degrees. With app = aqq = 2 and
  // apq = 1, theta is 0, t is 1, and the diagonal becomes 1 and 3.
  const float t = sign / (std::fabs(theta) + std::sqrt(theta * theta + 1.0f));
  const float c = 1.0f / std::sqrt(t * t + 1.0f);
  const float s = t * c;
  const float arp = a[rp];
  const float arq = a[rq];
  a[pp] = c * c * app - 2.0f * s * c * apq + s * s * aqq;
  a[qq] = s * s * app + 2.0f * s * c * apq + c * c * aqq;
  // Stored as an exact zero instead of computed, so that rounding leaves no residue for the sweep
  // loop's exit test to trip over.
  a[pq] = 0.0f;
  a[rp] = c * arp - s * arq;
  a[rq] = s * arp + c * arq;
  // Applies the same turn to columns P and Q of the row-major v, so column j stays the eigenvector
  // estimate belonging to diagonal entry j.
  for (int k = 0; k < 3; ++k) {
    const float vkp = v[3 * k + P];
    const float vkq = v[3 * k + Q];
    v[3 * k + P] = c * vkp - s * vkq;
    v[3 * k + Q] = s * vkp + c * vkq;
  }
}

}  // namespace

// The three ascending pairs go to the compile-time versions; other orders, such as (1, 0), take
// the runtime path below. p and q must be distinct and in 0..2, or the third index and the slot
// lookups leave the table.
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

// On false, out is final and sys has not been written, so callers must not pass it on to the
// finishing step.
bool Qef_prepare(const HermiteSample* samples, uint32_t count, const float lower[3], const float upper[3],
                 QefSystem* sys, float out[3]) {
  float m[3] = {0.0f, 0.0f, 0.0f};
  if (!samples || count == 0) {
    for (int k = 0; k < 3; ++k) out[k] = 0.5f * (lower[k] + upper[k]);
    return false;
  }
  // The mass point averages every sample's point, including samples whose normal is not valid;
  // only the plane sums further down skip those.
  for (uint32_t i = 0; i < count; ++i)
    for (int k = 0; k < 3; ++k) m[k] += samples[i].point[k];
  for (int k = 0; k < 3; ++k) m[k] /= static_cast<float>(count);

  // A single valid sample skips the loop and counts as one plane. A single invalid one goes on
  // with an all-zero matrix, which the finish turns into the mass point.
  bool one_plane = samples[0].valid != 0;
  // Each normal is compared with the first sample's only, not pairwise. Opposite normals give a
  // dot near -1 and so do not count as parallel.
  for (uint32_t i = 1; i < count && one_plane; ++i) {
    const float* n0 = samples[0].normal;
    const float* n = samples[i].normal;
    if (!samples[i].valid || n0[0] * n[0] + n0[1] * n[1] + n0[2] * n[2] <= kParallelDot) one_plane = false;
  }
  // With equal normals the plane offsets about the mean cancel, so the full solve would give the
  // mass point anyway.
  if (one_plane) {
    for (int k = 0; k < 3; ++k) out[k] = m[k];
    Clamp_into_cell(out, lower, upper);
    return false;
  }

  float* a = sys->a;
  float* b = sys->b;
  for (int k = 0; k < 6; ++k) a[k] = 0.0f;
  for (int k = 0; k < 3; ++k) b[k] = 0.0f;
  for (uint32_t i = 0; i < count; ++i) {
    if (!samples[i].valid) continue;
    const float* n = samples[i].normal;
    const float* p = samples[i].point;
    // Offset of the plane from the mass point along its normal. Measuring from m makes the
    // solution a displacement, so a direction with no constraint simply contributes zero. Points
    // (1, 0, 0.5) with normal x and (0, 1, 0.5) with normal y give m = (0.5, 0.5, 0.5), both
    // offsets 0.5, and the answer (1, 1, 0.5).
    const float d = (p[0] - m[0]) * n[0] + (p[1] - m[1]) * n[1] + (p[2] - m[2]) * n[2];
    a[0] += n[0] * n[0];
    a[1] += n[0] * n[1];
    a[2] += n[0] * n[2];
    a[3] += n[1] * n[1];
    a[4] += n[1] * n[2];
    a[5] += n[2] * n[2];
    for (int k = 0; k < 3; ++k) b[k] += d * n[k];
  }
  for (int k = 0; k < 3; ++k) sys->m[k] = m[k], sys->lower[k] = lower[k], sys->upper[k] = upper[k];
  return true;
}

namespace {

void Finish_one(const QefSystem* sys, float cutoff, float out[3]) {
  float a[6];
  for (int k = 0; k < 6; ++k) a[k] = sys->a[k];
  const float* b = sys->b;
  const float* m = sys->m;
  float v[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
  for (int sweep = 0; sweep < kSweeps; ++sweep) {
    // Once every off-diagonal entry is below the rotation threshold, every
    // later rotation leaves the matrix as it is: the sweeps left are no-ops.
    if (std::fabs(a[1]) <= kTinyOffDiagonal && std::fabs(a[2]) <= kTinyOffDiagonal &&
        std::fabs(a[4]) <= kTinyOffDiagonal)
      break;
    // A later rotation can refill an entry that an earlier one cleared, hence the repeated sweeps.
    // The eight-lane loop must keep this pair order to give the same bits.
    Rotate<0, 1>(a, v);
    Rotate<0, 2>(a, v);
    Rotate<1, 2>(a, v);
  }
  // The diagonal now holds the eigenvalues, unsorted; l[j] belongs to column j of v.
  const float l[3] = {a[0], a[3], a[5]};
  float big = l[0];
  if (l[1] > big) big = l[1];
  if (l[2] > big) big = l[2];
  float inv[3] = {0, 0, 0};
  // Eigenvalues below the cutoff fraction of the largest get inverse 0, which drops their
  // direction. With cutoff 0.1, the values 2, 1 and 0.05 give 0.5, 1 and 0. A positive cutoff also
  // keeps zero and negative values out of the division.
  if (big > kTinyEigenvalue)
    for (int k = 0; k < 3; ++k) inv[k] = l[k] >= big * cutoff ? 1.0f / l[k] : 0.0f;
  // x = m + V diag(inv) V^T b
  float vtb[3];
  for (int j = 0; j < 3; ++j) vtb[j] = (v[0 + j] * b[0] + v[3 + j] * b[1] + v[6 + j] * b[2]) * inv[j];
  for (int k = 0; k < 3; ++k) out[k] = m[k] + v[3 * k + 0] * vtb[0] + v[3 * k + 1] * vtb[1] + v[3 * k + 2] * vtb[2];
  // Nearly parallel planes can meet far outside the cell, so the solution still has to be pulled
  // back in.
  Clamp_into_cell(out, sys->lower, sys->upper);
}

// Rotate<P, Q> on eight matrices at once, one per lane. A lane whose entry
// (P, Q) is below the threshold keeps its values through the blends, as
// the early return leaves them; the rest is the same expression in the
// same order, and each lane's IEEE operations round as the scalar ones do.
template <uint32_t P, uint32_t Q>
inline void Rotate8(__m256 a[6], __m256 v[9]) {
  constexpr uint32_t R = 3 - P - Q;
  constexpr uint32_t pq = kSlot[P][Q], pp = kSlot[P][P], qq = kSlot[Q][Q], rp = kSlot[R][P], rq = kSlot[R][Q];
  const __m256 abs_mask = _mm256_castsi256_ps(_mm256_set1_epi32(0x7FFFFFFF));
  const __m256 one = _mm256_set1_ps(1.0f), two = _mm256_set1_ps(2.0f), zero = _mm256_setzero_ps();
  const __m256 apq = a[pq];
  // Not (|apq| <= tiny): NaN lanes rotate, as in the scalar test.
  const __m256 turn = _mm256_cmp_ps(_mm256_and_ps(apq, abs_mask), _mm256_set1_ps(kTinyOffDiagonal), _CMP_NLE_UQ);
  if (_mm256_movemask_ps(turn) == 0) return;
  const __m256 app = a[pp];
  const __m256 aqq = a[qq];
  // Lanes with a zero apq may produce infinity or NaN here; the blends at the end discard those
  // results.
  const __m256 theta = _mm256_div_ps(_mm256_sub_ps(aqq, app), _mm256_mul_ps(two, apq));
  // An ordered comparison is false for NaN, so such a lane gets -1, as the scalar conditional
  // gives.
  const __m256 sign = _mm256_blendv_ps(_mm256_set1_ps(-1.0f), one, _mm256_cmp_ps(theta, zero, _CMP_GE_OQ));
  const __m256 t = _mm256_div_ps(sign, _mm256_add_ps(_mm256_and_ps(theta, abs_mask),
                                                     _mm256_sqrt_ps(_mm256_add_ps(_mm256_mul_ps(theta, theta), one))));
  const __m256 c = _mm256_div_ps(one, _mm256_sqrt_ps(_mm256_add_ps(_mm256_mul_ps(t, t), one)));
  const __m256 s = _mm256_mul_ps(t, c);
  const __m256 arp = a[rp];
  const __m256 arq = a[rq];
  // The scalar c * c * app groups as (c * c) * app, so sharing the squares does not change the
  // rounding. The doubled product on the next line follows the scalar grouping too.
  const __m256 cc = _mm256_mul_ps(c, c), ss = _mm256_mul_ps(s, s);
  const __m256 sc2 = _mm256_mul_ps(_mm256_mul_ps(_mm256_mul_ps(two, s), c), apq);
  const __m256 npp = _mm256_add_ps(_mm256_sub_ps(_mm256_mul_ps(cc, app), sc2), _mm256_mul_ps(ss, aqq));
  const __m256 nqq = _mm256_add_ps(_mm256_add_ps(_mm256_mul_ps(ss, app), sc2), _mm256_mul_ps(cc, aqq));
  const __m256 nrp = _mm256_sub_ps(_mm256_mul_ps(c, arp), _mm256_mul_ps(s, arq));
  const __m256 nrq = _mm256_add_ps(_mm256_mul_ps(s, arp), _mm256_mul_ps(c, arq));
  a[pp] = _mm256_blendv_ps(app, npp, turn);
  a[qq] = _mm256_blendv_ps(aqq, nqq, turn);
  a[pq] = _mm256_blendv_ps(apq, zero, turn);
  a[rp] = _mm256_blendv_ps(arp, nrp, turn);
  a[rq] = _mm256_blendv_ps(arq, nrq, turn);
  // The eigenvector columns need the same blend as the matrix; otherwise a resting lane's v would
  // no longer match its a.
  for (int k = 0; k < 3; ++k) {
    const __m256 vkp = v[3 * k + P];
    const __m256 vkq = v[3 * k + Q];
    v[3 * k + P] = _mm256_blendv_ps(vkp, _mm256_sub_ps(_mm256_mul_ps(c, vkp), _mm256_mul_ps(s, vkq)), turn);
    v[3 * k + Q] = _mm256_blendv_ps(vkq, _mm256_add_ps(_mm256_mul_ps(s, vkp), _mm256_mul_ps(c, vkq)), turn);
  }
}

}  // namespace

// count may be at most 8, and out needs count rows. Zero systems write nothing, and a single one
// takes the scalar path.
void Qef_finish8(const QefSystem* systems, uint32_t count, float cutoff, float out[][3]) {
  if (count < 2) {
    if (count == 1) Finish_one(systems, cutoff, out[0]);
    return;
  }
  // Unused lanes repeat the first system; their answers are dropped.
  alignas(32) float lane[8];
  // Collects one float from each system into a vector. With count 3, lanes 0 to 2 hold systems 0
  // to 2 and lanes 3 to 7 hold system 0 again, so the spare lanes converge with lane 0 and add no
  // sweeps.
  auto gather = [&](auto field) {
    for (uint32_t l = 0; l < 8; ++l) lane[l] = field(systems[l < count ? l : 0]);
    return _mm256_load_ps(lane);
  };
  __m256 a[6], b[3], m[3], v[9];
  for (int k = 0; k < 6; ++k) a[k] = gather([k](const QefSystem& s) { return s.a[k]; });
  for (int k = 0; k < 3; ++k) b[k] = gather([k](const QefSystem& s) { return s.b[k]; });
  for (int k = 0; k < 3; ++k) m[k] = gather([k](const QefSystem& s) { return s.m[k]; });
  for (int k = 0; k < 9; ++k) v[k] = _mm256_set1_ps(k % 4 == 0 ? 1.0f : 0.0f);
  const __m256 abs_mask = _mm256_castsi256_ps(_mm256_set1_epi32(0x7FFFFFFF));
  const __m256 tiny = _mm256_set1_ps(kTinyOffDiagonal);
  for (int sweep = 0; sweep < kSweeps; ++sweep) {
    // A lane whose off-diagonal entries are all below the threshold has
    // stopped in the scalar solve; its later rotations are no-ops here, so
    // the loop ends once every lane has.
    const __m256 done = _mm256_and_ps(_mm256_and_ps(_mm256_cmp_ps(_mm256_and_ps(a[1], abs_mask), tiny, _CMP_LE_OQ),
                                                    _mm256_cmp_ps(_mm256_and_ps(a[2], abs_mask), tiny, _CMP_LE_OQ)),
                                      _mm256_cmp_ps(_mm256_and_ps(a[4], abs_mask), tiny, _CMP_LE_OQ));
    // A lane holding NaN in an off-diagonal entry fails the ordered test, so the loop then runs on
    // as the scalar one would.
    if (_mm256_movemask_ps(done) == 0xFF) break;
    Rotate8<0, 1>(a, v);
    Rotate8<0, 2>(a, v);
    Rotate8<1, 2>(a, v);
  }
  const __m256 zero = _mm256_setzero_ps();
  const __m256 l0 = a[0], l1 = a[3], l2 = a[5];
  __m256 big = l0;
  big = _mm256_blendv_ps(big, l1, _mm256_cmp_ps(l1, big, _CMP_GT_OQ));
  big = _mm256_blendv_ps(big, l2, _mm256_cmp_ps(l2, big, _CMP_GT_OQ));
  // Stands in for the scalar branch on the largest eigenvalue: a lane that fails it gets three
  // zero inverses and ends at its mass point.
  const __m256 solve = _mm256_cmp_ps(big, _mm256_set1_ps(kTinyEigenvalue), _CMP_GT_OQ);
  const __m256 floor = _mm256_mul_ps(big, _mm256_set1_ps(cutoff));
  const __m256 one = _mm256_set1_ps(1.0f);
  const __m256 l[3] = {l0, l1, l2};
  __m256 vtb[3];
  for (int j = 0; j < 3; ++j) {
    const __m256 keep = _mm256_and_ps(solve, _mm256_cmp_ps(l[j], floor, _CMP_GE_OQ));
    // The division runs in all lanes, even for a zero eigenvalue; the blend replaces the unwanted
    // quotients with 0 before they reach the product.
    const __m256 inv = _mm256_blendv_ps(zero, _mm256_div_ps(one, l[j]), keep);
    const __m256 dot = _mm256_add_ps(_mm256_add_ps(_mm256_mul_ps(v[0 + j], b[0]), _mm256_mul_ps(v[3 + j], b[1])),
                                     _mm256_mul_ps(v[6 + j], b[2]));
    vtb[j] = _mm256_mul_ps(dot, inv);
  }
  alignas(32) float x[3][8];
  // The additions run left to right from m[k], as in the scalar sum; regrouping them could change
  // the last bit.
  for (int k = 0; k < 3; ++k) {
    const __m256 r = _mm256_add_ps(
        _mm256_add_ps(_mm256_add_ps(m[k], _mm256_mul_ps(v[3 * k + 0], vtb[0])), _mm256_mul_ps(v[3 * k + 1], vtb[1])),
        _mm256_mul_ps(v[3 * k + 2], vtb[2]));
    _mm256_store_ps(x[k], r);
  }
  // Clamping goes back to scalar code because each cell has its own box.
  for (uint32_t i = 0; i < count; ++i) {
    for (int k = 0; k < 3; ++k) out[i][k] = x[k][i];
    Clamp_into_cell(out[i], systems[i].lower, systems[i].upper);
  }
}

void Qef_solve(const HermiteSample* samples, uint32_t count, const float lower[3], const float upper[3], float cutoff,
               float out[3]) {
  QefSystem sys;
  if (Qef_prepare(samples, count, lower, upper, &sys, out)) Finish_one(&sys, cutoff, out);
}

}  // namespace brim
