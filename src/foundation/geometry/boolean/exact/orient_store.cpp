// Orientation predicates on stored points of any kind: explicit triples go
// to the explicit predicates; otherwise a filter on the records' error
// bounds, then exact homogeneous coordinates.
#include <cstdio>

#include "foundation/geometry/boolean/exact/gbx_points.h"
#include "foundation/geometry/boolean/exact/gbx_support.h"

namespace gbx {

namespace {

inline double coord(const PointRecord& p, int axis) { return axis == 0 ? p.x : (axis == 1 ? p.y : p.z); }

// p[axis] - q[axis] with both records' bounds.
inline Approx diff(const PointRecord& p, const PointRecord& q, int axis) {
  return approx_sub({coord(p, axis), p.err}, {coord(q, axis), q.err});
}

// The homogeneous determinants carry each point's weight v[3] as a factor, so a negative weight
// flips their sign and has to be undone: s = 1 with weight signs -1, 1, -1 stays 1, while a single
// negative weight turns it into -1.
inline int32_t sign_product(int32_t s, const ExactPoint* const* pts, int n) {
  for (int i = 0; i < n; ++i) s *= pts[i]->v[3].sign;
  return s;
}

}  // namespace

void approx_cross(const Approx u[3], const Approx v[3], Approx out[3]) {
  for (int k = 0; k < 3; ++k) {
    // Cyclic indices: k = 1 takes i = 2 and j = 0, so the middle component needs no separate
    // negation.
    const int i = (k + 1) % 3, j = (k + 2) % 3;
    out[k] = approx_sub(approx_mul(u[i], v[j]), approx_mul(u[j], v[i]));
  }
}

Approx approx_dot(const Approx u[3], const Approx n[3]) {
  return approx_add(approx_add(approx_mul(u[0], n[0]), approx_mul(u[1], n[1])), approx_mul(u[2], n[2]));
}

// Sign of (q - p) x (r - p) in the projection onto axes a and b; swapping a and b flips the
// result.
int32_t PointStore::orient2d(const PointRecord& p, const PointRecord& q, const PointRecord& r, int a, int b) const {
  if (p.kind == kExplicit && q.kind == kExplicit && r.kind == kExplicit)
    return orient2d_explicit(coord(p, a), coord(p, b), coord(q, a), coord(q, b), coord(r, a), coord(r, b));
  const Approx w = approx_sub(approx_mul(diff(q, p, a), diff(r, p, b)), approx_mul(diff(q, p, b), diff(r, p, a)));
  // Zero means undecided here, not collinear, so true zeros go on to the exact stage too.
  if (const int32_t s = approx_certified_sign(w)) return s;

  ExactPoint ep, eq, er;
  exact_coordinates(p, ep);
  exact_coordinates(q, eq);
  exact_coordinates(r, er);
  // Rows (X_a, X_b, W) give the same cross product times the three weights, without a division;
  // sign_product then takes out the weights' signs.
  const BigInt48* m[9] = {&ep.v[a], &ep.v[b], &ep.v[3], &eq.v[a], &eq.v[b], &eq.v[3], &er.v[a], &er.v[b], &er.v[3]};
  const BigInt48 det = bigint_det3<48>(m);
  GBX_LIMB_CHECK(bigint_bit_length(det) <= kBitsOrient2);
  const ExactPoint* pts[3] = {&ep, &eq, &er};
  const int32_t result = sign_product(det.sign, pts, 3);
  if (trace_exact_enabled())
    std::fprintf(stderr, "o2 exact kinds %d%d%d result %d approx %.3e err %.3e errs %.1e %.1e %.1e\n", p.kind,
                 q.kind, r.kind, result, w.v, w.e, p.err, q.err, r.err);
  return result;
}

int32_t PointStore::orient3d(const PointRecord& a, const PointRecord& b, const PointRecord& c,
                             const PointRecord& d) const {
  if (a.kind == kExplicit && b.kind == kExplicit && c.kind == kExplicit) return orient3d_plane(a, b, c, d);
  Approx u[3], v[3], w[3], n[3];
  for (int k = 0; k < 3; ++k) {
    u[k] = diff(b, a, k);
    v[k] = diff(c, a, k);
    w[k] = diff(d, a, k);
  }
  approx_cross(v, w, n);
  if (const int32_t s = approx_certified_sign(approx_dot(u, n))) return s;

  ExactPoint e[4];
  exact_coordinates(a, e[0]);
  exact_coordinates(b, e[1]);
  exact_coordinates(c, e[2]);
  exact_coordinates(d, e[3]);
  // Expansion of the 4x4 determinant along its W column.
  BigInt48 det, term;
  bigint_set_zero(det);
  for (int i = 0; i < 4; ++i) {
    const BigInt48 minor = homogeneous_minor(e, i, 0, 1, 2);
    bigint_mul(term, e[i].v[3], minor);
    // The cofactor signs of the last column start with minus at row 0. With a at the origin, b, c,
    // d on the unit axes and weights of 1, only row 0 counts and det is -1, while u . (v x w) is
    // +1; hence the negated sign below.
    det = (i & 1) ? bigint_add(det, term) : bigint_sub(det, term);
  }
  GBX_LIMB_CHECK(bigint_bit_length(det) <= kBitsOrient3);
  const ExactPoint* pts[4] = {&e[0], &e[1], &e[2], &e[3]};
  return sign_product(-det.sign, pts, 4);
}

// a, b and c must be explicit: their kind is not checked and their coordinates enter with error 0.
// The sign agrees with orient3d, since (u x v) . w equals u . (v x w).
int32_t PointStore::orient3d_plane(const PointRecord& a, const PointRecord& b, const PointRecord& c,
                                   const PointRecord& d) const {
  const double A[3] = {a.x, a.y, a.z}, B[3] = {b.x, b.y, b.z}, C[3] = {c.x, c.y, c.z};
  if (d.kind == kExplicit) {
    const double D[3] = {d.x, d.y, d.z};
    return orient3d_explicit(A, B, C, D);
  }
  Approx u[3], v[3], w[3], n[3];
  for (int k = 0; k < 3; ++k) {
    u[k] = approx_sub({B[k], 0.0}, {A[k], 0.0});
    v[k] = approx_sub({C[k], 0.0}, {A[k], 0.0});
    w[k] = approx_sub({coord(d, k), d.err}, {A[k], 0.0});
  }
  approx_cross(u, v, n);
  if (const int32_t s = approx_certified_sign(approx_dot(n, w))) return s;

  BigInt48 normal[3], offset;
  plane_exact(A, B, C, normal, offset);
  ExactPoint ed;
  exact_coordinates(d, ed);
  // n . (X_d - A W_d): A in units of 2^-84.
  BigInt48 rel[3], aw, scaled_a;
  // Scaling A by the weight instead of dividing X_d by it stays in integers; the result is W_d
  // times the true offset from A.
  for (int k = 0; k < 3; ++k) {
    bigint_from_double(A[k], scaled_a);
    bigint_mul(aw, scaled_a, ed.v[3]);
    rel[k] = bigint_sub(ed.v[k], aw);
  }
  const BigInt48 s = bigint_dot(normal, rel);
  // The dot product still holds the factor W_d, so a negative weight is flipped back here; a point
  // on the plane gives 0.
  return s.sign * ed.v[3].sign;
}

}  // namespace gbx
