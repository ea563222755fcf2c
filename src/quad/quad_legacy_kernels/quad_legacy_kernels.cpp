// Helpers, compatibility kernels and the random generator. Every formula
// keeps its operands in the order the float32 model uses.
#include "quad/quad_legacy_kernels/quad_legacy_kernels.h"

#include <cmath>
#include <limits>

#include "quad/quad_fields/quad_fields.h"

namespace brim {

namespace {

using V3 = QuadFieldVec3;

// Start value of the searches: +inf for a cost and -inf for a score, so the first finite candidate
// wins.
constexpr float kInf = std::numeric_limits<float>::infinity();
constexpr float kThird = 0.33333334f;

// +1 or -1 by the sign bit, so -0 gives -1.
float Sign(float x) { return std::copysign(1.0f, x); }

float Floor(float x) { return std::floor(x); }

// Cell sums wrap like 32-bit two's complement instead of overflowing.
int32_t AddWrap(int32_t a, int32_t b) {
  // Signed overflow is undefined in C++, so the sum is taken unsigned: 2147483647 + 1 gives
  // -2147483648.
  return static_cast<int32_t>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b));
}

// Bit 0 of i steps one cell along q and bit 1 one cell along t, so i = 0 is the base, 1 is base +
// q, 2 is base + t and 3 the opposite corner, with both steps multiplied by scale.
V3 Corner(const V3& base, const V3& q, const V3& t, int i, float scale) {
  return base + (static_cast<float>(i & 1) * q + static_cast<float>((i >> 1) & 1) * t) * scale;
}

// Best of the 16 corner pairs, i outer, j inner, replaced only when strictly
// closer; (i, j) start at `start`.
struct CornerChoice {
  int i, j;
  // Squared distance between the two corners, not the distance itself.
  float cost;
};
template <class C0, class C1>
CornerChoice ClosestCorners(C0&& c0, C1&& c1, int start) {
  // The start pair survives only if no cost is below infinity, for instance when NaN has reached
  // the inputs.
  CornerChoice best{start, start, kInf};
  for (int i = 0; i < 4; ++i) {
    const V3 a = c0(i);
    for (int j = 0; j < 4; ++j) {
      const float cost = QuadFieldVec3_squared_norm(a - c1(j));
      if (cost < best.cost) best = {i, j, cost};
    }
  }
  return best;
}

}  // namespace

// ------------------------------------------------------------ helpers

void QuadField_coordinate_frame(const V3& n, V3* s, V3* t) {
  // Dropping the smaller of x and y keeps len at about 0.7 or more for a unit normal, so the
  // divisions hold up. n = (0, 0, 1) takes the second branch and gives t = (0, 1, 0), s = (1, 0,
  // 0).
  if (std::fabs(n[0]) > std::fabs(n[1])) {
    const float len = std::sqrt(n[0] * n[0] + n[2] * n[2]);
    *t = {{n[2] / len, 0.0f, -n[0] / len}};
  } else {
    const float len = std::sqrt(n[1] * n[1] + n[2] * n[2]);
    *t = {{0.0f, n[2] / len, -n[1] / len}};
  }
  *s = QuadFieldVec3_cross(*t, n);
}

V3 QuadField_rotate60(const V3& v, const V3& n) {
  const V3 c = QuadFieldVec3_cross(n, v);
  const float d = QuadFieldVec3_dot(v, n);
  // Rodrigues' rotation with sin 60 = 0.866 and cos 60 = 0.5; as 1 - cos 60 is 0.5 too, the last
  // two terms share one factor. n must have unit length, and passing -n turns the other way.
  return 0.8660254f * c + 0.5f * (v + d * n);
}

V3 QuadField_rotate90_by(const V3& q, const V3& n, int k) {
  // The low bit adds one quarter turn and k >= 2 adds a half turn by negation, so k = 3 gives -(n
  // x q).
  const V3 r = (k & 1) ? QuadFieldVec3_cross(n, q) : q;
  return k >= 2 ? -r : r;
}

V3 QuadField_middle_point(const V3& pi, const V3& ni, const V3& pj, const V3& nj) {
  V3 m;
  QuadField_middle_point(pi.c, ni.c, pj.c, nj.c, m.c);
  return m;
}

V3 QuadField_position_floor4(const V3& o, const V3& q, const V3& n, const V3& p, float scale, float inv_scale) {
  // t completes the square lattice's axes, and d is split along both and counted in cells. With
  // scale 0.5, d.q = 1.3 is 2.6 cells, floored to 2, and d.t = -0.2 is -0.4 cells, floored to -1.
  // inv_scale must be the reciprocal of scale, or the node is not on the lattice cell that holds
  // p.
  const V3 t = QuadFieldVec3_cross(n, q), d = p - o;
  const float a = Floor(QuadFieldVec3_dot(d, q) * inv_scale), b = Floor(QuadFieldVec3_dot(d, t) * inv_scale);
  return o + scale * (a * q + b * t);
}

V3 QuadField_position_round4(const V3& o, const V3& q, const V3& n, const V3& p, float scale, float inv_scale) {
  const V3 t = QuadFieldVec3_cross(n, q), d = p - o;
  // Where the floor form takes 2.6 cells down to 2, this one goes to 3.
  const float a = QuadField_round(QuadFieldVec3_dot(d, q) * inv_scale);
  const float b = QuadField_round(QuadFieldVec3_dot(d, t) * inv_scale);
  return o + scale * (a * q + b * t);
}

QuadFieldCell QuadField_position_floor_index4(const V3& o, const V3& q, const V3& n, const V3& p, float,
                                              float inv_scale) {
  // Same steps as the floor position, stopped before the cell counts are turned back into a point.
  // That is why scale has no name here.
  const V3 t = QuadFieldVec3_cross(n, q), d = p - o;
  return {QuadField_to_i32(Floor(QuadFieldVec3_dot(d, q) * inv_scale)),
          QuadField_to_i32(Floor(QuadFieldVec3_dot(d, t) * inv_scale))};
}

namespace {
void Floor3(const V3& o, const V3& q, const V3& n, const V3& p, float inv_scale, float* i, float* j, V3* q2) {
  *q2 = QuadField_rotate60(q, n);
  const V3 d = p - o;
  // q and q2 are 60 degrees apart, so their dot product is 0.5 and a, b are not yet cell counts.
  // For d = i * q + j * q2, a = i + j / 2 and b = i / 2 + j, which solves to i = (4a - 2b) / 3 and
  // j = (4b - 2a) / 3. With a = 2.5 and b = 2 that is i = 2, j = 1.
  const float a = QuadFieldVec3_dot(d, q), b = QuadFieldVec3_dot(d, *q2);
  *i = Floor((4.0f * a - 2.0f * b) * kThird * inv_scale);
  *j = Floor((4.0f * b - 2.0f * a) * kThird * inv_scale);
}
}  // namespace

V3 QuadField_position_floor3(const V3& o, const V3& q, const V3& n, const V3& p, float scale, float inv_scale) {
  float i, j;
  V3 q2;
  Floor3(o, q, n, p, inv_scale, &i, &j, &q2);
  return o + scale * (i * q + j * q2);
}

QuadFieldCell QuadField_position_floor_index3(const V3& o, const V3& q, const V3& n, const V3& p, float,
                                              float inv_scale) {
  float i, j;
  V3 q2;
  Floor3(o, q, n, p, inv_scale, &i, &j, &q2);
  return {QuadField_to_i32(i), QuadField_to_i32(j)};
}

QuadFieldBox QuadField_box_union(const QuadFieldBox& a, const QuadFieldBox& b) {
  QuadFieldBox r;
  for (int k = 0; k < 3; ++k) {
    r.min[k] = b.min[k] < a.min[k] ? b.min[k] : a.min[k];
    r.max[k] = b.max[k] > a.max[k] ? b.max[k] : a.max[k];
  }
  return r;
}

// ------------------------------------------------------------ orientations

QuadFieldVecPair QuadField_compat_orientation_2(const V3& q0, const V3&, const V3& q1, const V3&) {
  // q0 is returned as it is, and q1 is flipped when it points against it. A line field has no
  // quarter turns, so the normals are not needed.
  return {q0, Sign(QuadFieldVec3_dot(q0, q1)) * q1};
}

namespace {
struct Choice4 {
  // Quarter turns, 0 or 1, applied to q0 and q1 to get A and B.
  int a, b;
  V3 A, B;
  // Signed, so callers can tell whether B still needs a half turn to agree with A.
  float dot;
};
// Two candidates a side are enough for four directions: the absolute value treats a direction and
// its opposite alike, and the sign is settled afterwards through dot.
Choice4 Choose4(const V3& q0, const V3& n0, const V3& q1, const V3& n1) {
  const V3 A[2] = {q0, QuadFieldVec3_cross(n0, q0)};
  const V3 B[2] = {q1, QuadFieldVec3_cross(n1, q1)};
  int ba = 0, bb = 0;
  float best = -kInf;
  for (int a = 0; a < 2; ++a) {
    for (int b = 0; b < 2; ++b) {
      const float score = std::fabs(QuadFieldVec3_dot(A[a], B[b]));
      // Strictly greater, so a tie stays with the earlier pair, and if the scores are NaN the
      // unturned pair (0, 0) remains.
      if (score > best) {
        best = score;
        ba = a;
        bb = b;
      }
    }
  }
  // The dot product is taken again because best holds only its absolute value.
  return {ba, bb, A[ba], B[bb], QuadFieldVec3_dot(A[ba], B[bb])};
}
}  // namespace

QuadFieldVecPair QuadField_compat_orientation_4(const V3& q0, const V3& n0, const V3& q1, const V3& n1) {
  const Choice4 c = Choose4(q0, n0, q1, n1);
  // Only the second vector is ever negated; the first is q0 or its quarter turn.
  return {c.A, Sign(c.dot) * c.B};
}

QuadFieldVecPair QuadField_compat_orientation_6(const V3& q0, const V3& n0, const V3& q1, const V3& n1) {
  // Turns of -60, 0 and +60 degrees, together with the sign, cover the six directions. The -60
  // degree turn is visited first, so it wins a tie.
  const V3 A[3] = {QuadField_rotate60(q0, -n0), q0, QuadField_rotate60(q0, n0)};
  const V3 B[3] = {QuadField_rotate60(q1, -n1), q1, QuadField_rotate60(q1, n1)};
  int ba = 0, bb = 0;
  float best = -kInf;
  for (int a = 0; a < 3; ++a) {
    for (int b = 0; b < 3; ++b) {
      const float score = std::fabs(QuadFieldVec3_dot(A[a], B[b]));
      if (score > best) {
        best = score;
        ba = a;
        bb = b;
      }
    }
  }
  return {A[ba], Sign(QuadFieldVec3_dot(A[ba], B[bb])) * B[bb]};
}

QuadFieldIndexPair QuadField_orientation_index_4(const V3& q0, const V3& n0, const V3& q1, const V3& n1) {
  const Choice4 c = Choose4(q0, n0, q1, n1);
  // A negative dot means B must be reversed, which counts as two more quarter turns. With equal
  // normals, q0 = (1, 0, 0) and q1 = (-1, 0, 0) give 0 and 2.
  return {c.a, c.dot < 0.0f ? c.b + 2 : c.b};
}

// ------------------------------------------------------------ positions

QuadFieldVecPair QuadField_compat_position_4(const V3& p0, const V3& n0, const V3& q0, const V3& o0, const V3& p1,
                                             const V3& n1, const V3& q1, const V3& o1, float scale,
                                             float inv_scale) {
  const V3 t0 = QuadFieldVec3_cross(n0, q0), t1 = QuadFieldVec3_cross(n1, q1);
  const V3 m = QuadField_middle_point(p0, n0, p1, n1);
  // Both lattices are floored at the same point m, so the two cells compared lie next to each
  // other even when the stored origins are far apart.
  const V3 f0 = QuadField_position_floor4(o0, q0, n0, m, scale, inv_scale);
  const V3 f1 = QuadField_position_floor4(o1, q1, n1, m, scale, inv_scale);
  auto c0 = [&](int i) { return Corner(f0, q0, t0, i, scale); };
  auto c1 = [&](int j) { return Corner(f1, q1, t1, j, scale); };
  const CornerChoice best = ClosestCorners(c0, c1, 0);
  // Rebuilds the winning corners from their indices with the same expressions the search used.
  return {c0(best.i), c1(best.j)};
}

QuadFieldVecPair QuadField_compat_position_3(const V3& p0, const V3& n0, const V3& q0, const V3& o0, const V3& p1,
                                             const V3& n1, const V3& q1, const V3& o1, float scale,
                                             float inv_scale) {
  // The second axis is 60 degrees from q here, and it has to match the one used by the floor call,
  // or the corners would not be lattice nodes.
  const V3 t0 = QuadField_rotate60(q0, n0), t1 = QuadField_rotate60(q1, n1);
  const V3 m = QuadField_middle_point(p0, n0, p1, n1);
  const V3 f0 = QuadField_position_floor3(o0, q0, n0, m, scale, inv_scale);
  const V3 f1 = QuadField_position_floor3(o1, q1, n1, m, scale, inv_scale);
  auto c0 = [&](int i) { return Corner(f0, q0, t0, i, scale); };
  auto c1 = [&](int j) { return Corner(f1, q1, t1, j, scale); };
  const CornerChoice best = ClosestCorners(c0, c1, 3);
  return {c0(best.i), c1(best.j)};
}

namespace {
// Integer counterpart of the corner search: k0 and k1 are the floored cells, and corners are
// measured from the origins o0 and o1 by whole cell counts. The caller picks the lattice through
// t0 and t1, which must be the axes k0 and k1 were floored with.
QuadFieldCellPair IndexPair(const V3& o0, const V3& q0, const V3& t0, QuadFieldCell k0, const V3& o1, const V3& q1,
                            const V3& t1, QuadFieldCell k1, float scale, float* error) {
  auto corner = [scale](const V3& o, const V3& q, const V3& t, QuadFieldCell k, int i) {
    const float u = static_cast<float>(AddWrap(k.u, i & 1)), v = static_cast<float>(AddWrap(k.v, (i >> 1) & 1));
    return o + (u * q + v * t) * scale;
  };
  auto c0 = [&](int i) { return corner(o0, q0, t0, k0, i); };
  auto c1 = [&](int j) { return corner(o1, q1, t1, k1, j); };
  const CornerChoice best = ClosestCorners(c0, c1, 3);
  // Stays infinite if no corner pair had a finite cost.
  if (error) *error = best.cost;
  // Applies the winning corner's bits to the floored cell: cell (2, -1) with corner 3 becomes (3,
  // 0).
  return {{AddWrap(k0.u, best.i & 1), AddWrap(k0.v, (best.i >> 1) & 1)},
          {AddWrap(k1.u, best.j & 1), AddWrap(k1.v, (best.j >> 1) & 1)}};
}
}  // namespace

QuadFieldCellPair QuadField_position_index_4(const V3& p0, const V3& n0, const V3& q0, const V3& o0, const V3& p1,
                                             const V3& n1, const V3& q1, const V3& o1, float scale, float inv_scale,
                                             float* error) {
  const V3 t0 = QuadFieldVec3_cross(n0, q0), t1 = QuadFieldVec3_cross(n1, q1);
  const V3 m = QuadField_middle_point(p0, n0, p1, n1);
  // The cells are relative to each vertex's own origin and axes, so the two results are not in a
  // common numbering.
  const QuadFieldCell k0 = QuadField_position_floor_index4(o0, q0, n0, m, scale, inv_scale);
  const QuadFieldCell k1 = QuadField_position_floor_index4(o1, q1, n1, m, scale, inv_scale);
  return IndexPair(o0, q0, t0, k0, o1, q1, t1, k1, scale, error);
}

QuadFieldCellPair QuadField_position_index_3(const V3& p0, const V3& n0, const V3& q0, const V3& o0, const V3& p1,
                                             const V3& n1, const V3& q1, const V3& o1, float scale, float inv_scale,
                                             float* error) {
  const V3 t0 = QuadField_rotate60(q0, n0), t1 = QuadField_rotate60(q1, n1);
  const V3 m = QuadField_middle_point(p0, n0, p1, n1);
  const QuadFieldCell k0 = QuadField_position_floor_index3(o0, q0, n0, m, scale, inv_scale);
  const QuadFieldCell k1 = QuadField_position_floor_index3(o1, q1, n1, m, scale, inv_scale);
  return IndexPair(o0, q0, t0, k0, o1, q1, t1, k1, scale, error);
}

// ------------------------------------------------------------ random

uint32_t QuadFieldPcg32_next(QuadFieldPcg32* rng) {
  const uint64_t old = rng->state;
  // Arithmetic wraps modulo 2^64. inc has to be odd for the generator to run through its full
  // period.
  rng->state = old * 0x5851f42d4c957f2dULL + rng->inc;
  const uint32_t xorshifted = static_cast<uint32_t>(((old >> 18u) ^ old) >> 27u);
  const uint32_t rot = static_cast<uint32_t>(old >> 59u);
  // Rotates right by the state's top five bits. The mask keeps the left shift at 0 when rot is 0,
  // as a shift by 32 would be undefined.
  return (xorshifted >> rot) | (xorshifted << ((0u - rot) & 31u));
}

uint32_t QuadFieldPcg32_bounded(QuadFieldPcg32* rng, uint32_t bound) {
  if (bound == 0) return 0;
  // This is 2^32 mod bound, worked out in 32 bits. For bound 10 it is 6: draws 0 to 5 are
  // repeated, and the 4294967290 values left divide evenly by 10. One call may thus use several
  // draws, which matters when the stream is moved with the advance function.
  const uint32_t threshold = (0u - bound) % bound;
  for (;;) {
    const uint32_t r = QuadFieldPcg32_next(rng);
    if (r >= threshold) return r % bound;
  }
}

float QuadFieldPcg32_next_float(QuadFieldPcg32* rng) {
  // Places 23 random bits under the exponent of 1.0, giving a float in [1, 2). Top bits of
  // 0x400000 give 1.5, so 0.5 is returned.
  const uint32_t bits = (QuadFieldPcg32_next(rng) >> 9) | 0x3F800000u;
  float f;
  static_assert(sizeof f == sizeof bits);
  __builtin_memcpy(&f, &bits, sizeof f);
  return f - 1.0f;
}

void QuadFieldPcg32_advance(QuadFieldPcg32* rng, uint64_t steps) {
  // The multiplier must be the one used by the next function, or the jump would land on another
  // sequence.
  uint64_t cur_mult = 0x5851f42d4c957f2dULL, cur_plus = rng->inc;
  uint64_t acc_mult = 1, acc_plus = 0;
  while (steps > 0) {
    // acc holds the combined step so far and cur a step of 1, 2, 4 and so on draws. For steps = 5,
    // binary 101, the jumps of 1 and 4 are joined.
    if (steps & 1) {
      acc_mult *= cur_mult;
      acc_plus = acc_plus * cur_mult + cur_plus;
    }
    // Doubles the current jump. cur_plus comes first because it needs the multiplier before it is
    // squared.
    cur_plus = (cur_mult + 1) * cur_plus;
    cur_mult *= cur_mult;
    steps >>= 1;
  }
  rng->state = acc_mult * rng->state + acc_plus;
}

}  // namespace brim
