// Pure kernels of the field-aligned remesher: the compatibility choices
// between two vertices' orientation and position fields, the lattice and
// rotation helpers they stand on, the fixed orders of its sorts and its one
// random generator. All arithmetic is single precision in a fixed order
// (the build never contracts to FMA), so a float32 model reproduces every
// result bit for bit. Nothing here allocates except the sorts' stable
// merge buffers.
#pragma once

#include <cstddef>
#include <cstdint>

namespace brim {

inline constexpr uint32_t kQuadFieldInvalid = 0xFFFFFFFFu;
// Lengths at or below this count as zero (2^-128).
inline constexpr float kQuadFieldTinyLength = 2.93873588e-39f;

struct QuadFieldVec3 {
  float c[3];
  float& operator[](int i) { return c[i]; }
  float operator[](int i) const { return c[i]; }
};

inline QuadFieldVec3 operator+(const QuadFieldVec3& a, const QuadFieldVec3& b) {
  return {{a[0] + b[0], a[1] + b[1], a[2] + b[2]}};
}
inline QuadFieldVec3 operator-(const QuadFieldVec3& a, const QuadFieldVec3& b) {
  return {{a[0] - b[0], a[1] - b[1], a[2] - b[2]}};
}
inline QuadFieldVec3 operator-(const QuadFieldVec3& a) { return {{-a[0], -a[1], -a[2]}}; }
inline QuadFieldVec3 operator*(const QuadFieldVec3& a, float s) { return {{a[0] * s, a[1] * s, a[2] * s}}; }
inline QuadFieldVec3 operator*(float s, const QuadFieldVec3& a) { return {{s * a[0], s * a[1], s * a[2]}}; }
inline float QuadFieldVec3_dot(const QuadFieldVec3& a, const QuadFieldVec3& b) {
  return a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
}
inline QuadFieldVec3 QuadFieldVec3_cross(const QuadFieldVec3& a, const QuadFieldVec3& b) {
  return {{a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]}};
}
inline float QuadFieldVec3_squared_norm(const QuadFieldVec3& a) { return QuadFieldVec3_dot(a, a); }

struct QuadFieldVecPair {
  QuadFieldVec3 first, second;
};
struct QuadFieldIndexPair {
  int32_t first, second;
};
struct QuadFieldCell {
  int32_t u, v;
};
struct QuadFieldCellPair {
  QuadFieldCell first, second;
};
struct QuadFieldBox {
  float min[3], max[3];
};

// ------------------------------------------------------------ helpers

// Tangents (s, t) of a unit normal: t along the normal's coordinate axis,
// s = t x n.
void QuadField_coordinate_frame(const QuadFieldVec3& n, QuadFieldVec3* s, QuadFieldVec3* t);
// v turned by 60 degrees about n (for v orthogonal to n).
QuadFieldVec3 QuadField_rotate60(const QuadFieldVec3& v, const QuadFieldVec3& n);
// q turned k quarter turns about n (k in 0..3).
QuadFieldVec3 QuadField_rotate90_by(const QuadFieldVec3& q, const QuadFieldVec3& n, int k);
// The quad builder's middle point of two tangent planes.
QuadFieldVec3 QuadField_middle_point(const QuadFieldVec3& pi, const QuadFieldVec3& ni, const QuadFieldVec3& pj,
                                     const QuadFieldVec3& nj);
// Square-lattice node of (o, q, n x q) at or below p, and nearest to p
// (halves away from zero); the index form gives the cell.
QuadFieldVec3 QuadField_position_floor4(const QuadFieldVec3& o, const QuadFieldVec3& q, const QuadFieldVec3& n,
                                        const QuadFieldVec3& p, float scale, float inv_scale);
QuadFieldVec3 QuadField_position_round4(const QuadFieldVec3& o, const QuadFieldVec3& q, const QuadFieldVec3& n,
                                        const QuadFieldVec3& p, float scale, float inv_scale);
QuadFieldCell QuadField_position_floor_index4(const QuadFieldVec3& o, const QuadFieldVec3& q, const QuadFieldVec3& n,
                                              const QuadFieldVec3& p, float scale, float inv_scale);
// The same on the triangular lattice of (q, rotate60(q, n)).
QuadFieldVec3 QuadField_position_floor3(const QuadFieldVec3& o, const QuadFieldVec3& q, const QuadFieldVec3& n,
                                        const QuadFieldVec3& p, float scale, float inv_scale);
QuadFieldCell QuadField_position_floor_index3(const QuadFieldVec3& o, const QuadFieldVec3& q, const QuadFieldVec3& n,
                                              const QuadFieldVec3& p, float scale, float inv_scale);
// Componentwise union; a failed comparison (NaN) keeps a's coordinate.
QuadFieldBox QuadField_box_union(const QuadFieldBox& a, const QuadFieldBox& b);

// ------------------------------------------------------------ compatibility

// Representatives of two orientation fields that agree best; ties keep the
// first pair visited and a NaN score never wins.
QuadFieldVecPair QuadField_compat_orientation_2(const QuadFieldVec3& q0, const QuadFieldVec3& n0,
                                                const QuadFieldVec3& q1, const QuadFieldVec3& n1);
QuadFieldVecPair QuadField_compat_orientation_4(const QuadFieldVec3& q0, const QuadFieldVec3& n0,
                                                const QuadFieldVec3& q1, const QuadFieldVec3& n1);
QuadFieldVecPair QuadField_compat_orientation_6(const QuadFieldVec3& q0, const QuadFieldVec3& n0,
                                                const QuadFieldVec3& q1, const QuadFieldVec3& n1);
// Quarter-turn counts (a in 0..1, b in 0..3) of the 4-fold choice.
QuadFieldIndexPair QuadField_orientation_index_4(const QuadFieldVec3& q0, const QuadFieldVec3& n0,
                                                 const QuadFieldVec3& q1, const QuadFieldVec3& n1);

// Closest lattice corners of two position fields around their middle point.
QuadFieldVecPair QuadField_compat_position_3(const QuadFieldVec3& p0, const QuadFieldVec3& n0, const QuadFieldVec3& q0,
                                             const QuadFieldVec3& o0, const QuadFieldVec3& p1, const QuadFieldVec3& n1,
                                             const QuadFieldVec3& q1, const QuadFieldVec3& o1, float scale,
                                             float inv_scale);
QuadFieldVecPair QuadField_compat_position_4(const QuadFieldVec3& p0, const QuadFieldVec3& n0, const QuadFieldVec3& q0,
                                             const QuadFieldVec3& o0, const QuadFieldVec3& p1, const QuadFieldVec3& n1,
                                             const QuadFieldVec3& q1, const QuadFieldVec3& o1, float scale,
                                             float inv_scale);
// Their integer cells; *error (may be null) gets the best squared distance.
QuadFieldCellPair QuadField_position_index_3(const QuadFieldVec3& p0, const QuadFieldVec3& n0, const QuadFieldVec3& q0,
                                             const QuadFieldVec3& o0, const QuadFieldVec3& p1, const QuadFieldVec3& n1,
                                             const QuadFieldVec3& q1, const QuadFieldVec3& o1, float scale,
                                             float inv_scale, float* error);
QuadFieldCellPair QuadField_position_index_4(const QuadFieldVec3& p0, const QuadFieldVec3& n0, const QuadFieldVec3& q0,
                                             const QuadFieldVec3& o0, const QuadFieldVec3& p1, const QuadFieldVec3& n1,
                                             const QuadFieldVec3& q1, const QuadFieldVec3& o1, float scale,
                                             float inv_scale, float* error);

using QuadFieldOrientationCompat = QuadFieldVecPair (*)(const QuadFieldVec3&, const QuadFieldVec3&,
                                                        const QuadFieldVec3&, const QuadFieldVec3&);
using QuadFieldOrientationIndex = QuadFieldIndexPair (*)(const QuadFieldVec3&, const QuadFieldVec3&,
                                                         const QuadFieldVec3&, const QuadFieldVec3&);
using QuadFieldPositionCompat = QuadFieldVecPair (*)(const QuadFieldVec3&, const QuadFieldVec3&,
                                                     const QuadFieldVec3&, const QuadFieldVec3&,
                                                     const QuadFieldVec3&, const QuadFieldVec3&,
                                                     const QuadFieldVec3&, const QuadFieldVec3&, float, float);
using QuadFieldLatticePosition = QuadFieldVec3 (*)(const QuadFieldVec3&, const QuadFieldVec3&, const QuadFieldVec3&,
                                                   const QuadFieldVec3&, float, float);

// ------------------------------------------------------------ records and orders

// One adjacency link of the hierarchy's graphs.
struct QuadFieldLink {
  uint32_t id;
  float weight;
  uint32_t aux;
};
// One link of an extracted vertex graph (flag 1: used by a face, 2: hole
// border).
struct QuadGraphLink {
  uint32_t id;
  uint8_t flags;
};
struct QuadFieldCollapseEntry {
  uint32_t i, j;
  float error;
};
struct QuadScoredEdge {
  uint32_t i, j;
  float score;
};
struct QuadFieldExtractRecordA {
  uint32_t a, b, c;
  float key;
};
struct QuadFieldExtractRecordB {
  float key;
  uint32_t a, b;
};

// Each sort returns a permutation of its input whatever the keys: NaN keys
// go last, finite keys follow the order below.
// Error ascending, ties in input order.
void QuadField_sort_collapse_stable(QuadFieldCollapseEntry* entries, size_t count);
// Score descending, ties in input order.
void QuadField_sort_downsample_stable(QuadScoredEdge* entries, size_t count);
// Neighbour id ascending.
void QuadField_sort_links_by_id(QuadFieldLink* links, size_t count);
// Key ascending.
void QuadField_sort_records_a(QuadFieldExtractRecordA* records, size_t count);
void QuadField_sort_records_b(QuadFieldExtractRecordB* records, size_t count);
// Neighbours of the vertex at `center` with normal n, by atan2(t.d, s.d)
// descending in its coordinate frame (d = p_k - center).
void QuadField_sort_links_by_angle(QuadGraphLink* links, size_t count, const float* positions,
                                   const QuadFieldVec3& center, const QuadFieldVec3& n);

// ------------------------------------------------------------ random

// PCG32 (XSH RR) in its published default state and stream; each draw
// outputs from the current state and then steps it.
struct QuadFieldPcg32 {
  uint64_t state = 0x853c49e6748fea9bULL;
  uint64_t inc = 0xda3e39cb94b95bdbULL;
};
uint32_t QuadFieldPcg32_next(QuadFieldPcg32* rng);
// Uniform in [0, bound) by rejection below (2^32 - bound) mod bound.
uint32_t QuadFieldPcg32_bounded(QuadFieldPcg32* rng, uint32_t bound);
// [0, 1) from the output's top 23 bits.
float QuadFieldPcg32_next_float(QuadFieldPcg32* rng);
// Jumps `steps` draws ahead in logarithmic time.
void QuadFieldPcg32_advance(QuadFieldPcg32* rng, uint64_t steps);

}  // namespace brim
