// The exact kernel's points and the predicates every stage decides with.
//
// A point is a record of the store, named by its index: explicit points
// (input vertices and auxiliary points, exact doubles) come first, then
// implicit ones defined by explicit coordinates and never rounded: the
// crossing of a line with a plane, of three planes, and points derived as
// weighted means of stored points. Each record carries a double
// approximation with a bound on its error, so most questions are settled in
// floating point; the rest take exact homogeneous coordinates.
//
// Every predicate returns -1, 0 or +1 and is exact: 0 exactly when the points
// are degenerate. All are reentrant and read the store without locks while
// nothing appends to it.
#pragma once

#include <atomic>
#include <cmath>
#include <cstdint>
#include <vector>

#include "foundation/geometry/boolean/exact/gbx_arith.h"
#include "foundation/geometry/boolean/exact/gbx_box_tree.h"
#include "foundation/geometry/boolean/exact/gbx_storage.h"

namespace gbx {

enum PointKind : uint8_t {
  kExplicit = 0,
  kLpi = 1,      // line P Q meets plane A B C
  kTpi = 2,      // three planes meet
  kDerived = 3,  // (a P + b Q + c R) / (a + b + c) of stored points
};

// refs by kind: Explicit {coordinate entry}; Lpi {P, Q, A, B, C} as
// coordinate entries; Tpi three triples of coordinate entries; Derived
// {P, Q, R} as point indices, then the weights {a, b, c}. Unused entries are 0.
struct PointRecord {
  double x, y, z;
  double err;  // bound on the error of each of x, y, z; 0 when explicit,
               // +infinity when the point has no usable approximation
  uint32_t refs[9];
  uint8_t kind;
};

// Coordinates in the units of the prepared input (see gbx_arith.h for the
// magnitudes the exact paths accept).
struct PointStore {
  HeapVector<double> explicit_coords;  // x, y, z per coordinate entry
  HeapVector<PointRecord> points;
  uint32_t explicit_count = 0;  // records below it are explicit, record i on entry i

  // The folded input, written by the arrangement builder's first stage.
  // Fold g owns fold_members[fold_offsets[g] .. fold_offsets[g + 1]): the
  // prepared triangles with g's vertex set, ascending, each with +1 when it
  // runs in g's cyclic order and -1 when reversed.
  HeapVector<uint32_t> folded_triangles;  // three vertex ids per fold
  HeapVector<uint32_t> fold_offsets;
  HeapVector<uint32_t> fold_members;
  HeapVector<int8_t> fold_signs;
  HeapVector<double> triangle_boxes;  // six doubles per fold: min x, y, z, max x, y, z
  BoxTree box_tree;

  // The arrangement, written by the builder's assembly. Output triangle t
  // has corners out_triangles[3t .. 3t + 2] (point roots, counterclockwise
  // in the projection dropping out_axis[t]) and lies on the input triangles
  // coverage_triangles[coverage_offsets[t] .. coverage_offsets[t + 1]), each
  // with +1 when it runs the same way. Corner 3t + k names the side from
  // corner k to corner k + 1; sides with the same two end points form a
  // group, numbered by (lower, higher) point index.
  HeapVector<uint32_t> out_triangles;
  HeapVector<uint8_t> out_axis;
  HeapVector<uint32_t> out_source;  // fold of the triangle, or its cluster's first member
  HeapVector<uint32_t> coverage_offsets;
  HeapVector<uint32_t> coverage_triangles;
  HeapVector<int8_t> coverage_signs;
  HeapVector<uint8_t> split_flags;  // per input triangle: its cluster made two or more triangles
  HeapVector<uint32_t> corner_group;
  HeapVector<uint32_t> group_offsets;
  HeapVector<uint32_t> group_corners;    // corners by group, ascending within each
  HeapVector<int32_t> group_input_edge;  // lowest input edge whose chain holds the side, or -1
  HeapVector<uint32_t> edge_vertices;    // two per input edge
  HeapVector<uint32_t> chain_offsets;
  HeapVector<uint32_t> chain_points;  // roots along each input edge, no repeats in a row

  // Gives back the fold data, the boxes and their tree, the output axes and
  // the edge chains: the builder and the labelling read them, the emission
  // does not, and the emission's own arrays can then take their memory.
  void release_labelling_inputs();

  // Exact homogeneous coordinates of p by its kind.
  void exact_coordinates(const PointRecord& p, ExactPoint& out) const;

  // Sign of (q_a - p_a)(r_b - p_b) - (q_b - p_b)(r_a - p_a) on axes a, b
  // (0 x, 1 y, 2 z): +1 when p, q, r turn counterclockwise seen from the +k
  // side with a = k + 1, b = k + 2 (mod 3).
  int32_t orient2d(const PointRecord& p, const PointRecord& q, const PointRecord& r, int a, int b) const;

  // Sign of det[b - a, c - a, d - a]: +1 when a, b, c turn counterclockwise
  // seen from d.
  int32_t orient3d(const PointRecord& a, const PointRecord& b, const PointRecord& c, const PointRecord& d) const;

  // orient3d for explicit a, b, c and any d; the exact path works on the
  // plane of a, b, c directly.
  int32_t orient3d_plane(const PointRecord& a, const PointRecord& b, const PointRecord& c,
                         const PointRecord& d) const;

  // Sign of p[axis] - q[axis].
  int32_t compare_axis(const PointRecord& p, const PointRecord& q, int axis) const;
  // Whether a and b are exactly the same point.
  bool same_point(const PointRecord& a, const PointRecord& b) const;

  const double* entry(uint32_t i) const { return explicit_coords.data() + 3 * static_cast<size_t>(i); }
};

// p's coordinates for output: its approximation when certified, else the
// exact quotients X / W (an uncertified record only holds a stand-in).
void point_position(const PointStore& store, const PointRecord& p, double out[3]);

// Appends an explicit point with its own coordinate entry; returns its index.
// Explicit points appended before any implicit one or auxiliary entry count
// in explicit_count; later ones are auxiliary points.
uint32_t PointStore_add_explicit(PointStore& store, double x, double y, double z);
// Appends a coordinate entry that is not a point (an auxiliary point of the
// builder); returns the entry's index.
uint32_t PointStore_add_entry(PointStore& store, double x, double y, double z);
// Appends an implicit record as given; returns its index.
uint32_t PointStore_add_implicit(PointStore& store, const PointRecord& record);

// ------------------------------------------------- exact homogeneous points

// Explicit (x, y, z): X, Y, Z = coordinates * 2^84, W = 1.
void explicit_exact(const double p[3], ExactPoint& out);
// Line P Q meets plane A B C: P + D (n . (A - P)) / (n . D), D = Q - P.
void lpi_exact(const double p[3], const double q[3], const double a[3], const double b[3], const double c[3],
               ExactPoint& out);
// Meeting point of the planes through t[0..2], t[3..5] and t[6..8] (Cramer).
void tpi_exact(const double* const t[9], ExactPoint& out);
// Plane through a, b, c: normal (b - a) x (c - a) and offset n . a, all in
// units of 2^-84.
void plane_exact(const double a[3], const double b[3], const double c[3], BigInt48 normal[3], BigInt48& offset);

// ------------------------------------------------------ explicit predicates
//
// Coordinates of explicit points as doubles. The filtered forms settle
// what a static bound allows and fall back to the exact forms, which try
// expansions before integers.

int32_t orient2d_exact(double pa, double pb, double qa, double qb, double ra, double rb);
// Inline: the pair stage's wedge and edge tests call it millions of times
// and nearly always settle in the filter.
inline int32_t orient2d_explicit(double pa, double pb, double qa, double qb, double ra, double rb) {
  const double w1 = (qa - pa) * (rb - pb);
  const double w2 = (qb - pb) * (ra - pa);
  const double w = w1 - w2;
  const double bound = (std::fabs(w1) + std::fabs(w2)) * 6.7e-16 + 1e-290;
  if (w > bound) return 1;
  if (w < -bound) return -1;
  return orient2d_exact(pa, pb, qa, qb, ra, rb);
}
int32_t orient3d_explicit(const double a[3], const double b[3], const double c[3], const double d[3]);
int32_t orient3d_exact(const double a[3], const double b[3], const double c[3], const double d[3]);

// ------------------------------------------------ error-bounded arithmetic
//
// A value with a bound on its absolute error. Every operation adds its own
// rounding (2^-53 of the result) and 1e-290 for underflow.

struct Approx {
  double v;
  double e;
};

inline constexpr double kApproxEps = 0x1p-53;
inline constexpr double kApproxTiny = 1e-290;
inline constexpr double kCertifyFactor = 1.000000000001;

inline Approx approx_add(Approx a, Approx b) {
  const double v = a.v + b.v;
  return {v, a.e + b.e + std::fabs(v) * kApproxEps + kApproxTiny};
}
inline Approx approx_sub(Approx a, Approx b) {
  const double v = a.v - b.v;
  return {v, a.e + b.e + std::fabs(v) * kApproxEps + kApproxTiny};
}
inline Approx approx_mul(Approx a, Approx b) {
  const double v = a.v * b.v;
  return {v, std::fabs(a.v) * b.e + std::fabs(b.v) * a.e + a.e * b.e + std::fabs(v) * kApproxEps + kApproxTiny};
}
// Division by an exact positive integer s.
inline Approx approx_div_exact(Approx a, double s) {
  const double v = a.v / s;
  return {v, (a.e / s) * (1.0 + 0x1p-52) + std::fabs(v) * kApproxEps + kApproxTiny};
}
// The sign of a when its bound certifies it, else 0 (undecided).
inline int32_t approx_certified_sign(Approx a) {
  const double bound = a.e * kCertifyFactor + kApproxTiny;
  return a.v > bound ? 1 : (a.v < -bound ? -1 : 0);
}

// u x v per component (two products, one difference, in bigint_cross's
// order), and (u0 n0 + u1 n1) + u2 n2.
void approx_cross(const Approx u[3], const Approx v[3], Approx out[3]);
Approx approx_dot(const Approx u[3], const Approx n[3]);

// Quotient n / d with its bound; false (out untouched) when d's sign is not
// certified.
bool approx_div(Approx n, Approx d, Approx& out);
// Determinant of the row-major matrix m, expanded along its first row.
Approx det3_approx(const Approx m[9]);
// Approximation of the line p q through the plane r s t into x, y, z and
// err of `record`: the midpoint of p q with err +infinity when the crossing
// is not certified.
void lpi_approx(const double p[3], const double q[3], const double r[3], const double s[3], const double t[3],
                PointRecord& record);
// Approximation of the meeting point of the planes t[0..2], t[3..5],
// t[6..8]; false, with the first point and err +infinity, when the planes'
// determinant is not certified.
bool tpi_approx(const double* const t[9], PointRecord& record);

// ---------------------------------------------------------------- counters
//
// Process-wide, relaxed: they only feed the run's profile line, which
// resets them after printing.
struct ExactCounters {
  std::atomic<uint64_t> homogeneous{0};  // exact_coordinates calls, recursive ones included
  std::atomic<uint64_t> per_stage[8]{};  // the same, by the caller's stage tag & 7
  std::atomic<uint64_t> exact2{0};       // orient2d_exact calls
  std::atomic<uint64_t> exact3{0};       // orient3d_exact calls
};
ExactCounters& exact_counters();
void exact_counters_reset();

}  // namespace gbx
