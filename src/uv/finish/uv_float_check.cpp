// Which triangles float rounding would harm: the quick bound on the
// rounding error against the triangle's UV area first, then the Jacobian of
// the map in the triangle's own 3D frame before and after rounding.
#include <cfloat>
#include <cmath>

#include "uv/finish/uv_finish.h"

namespace brim {

namespace {

constexpr double kSafeFactor = 800;
constexpr double kStretchBound = 10.0 / 3.0;
// Allowed growth of the distortion: the loose factor applies to triangles already beyond the
// stretch bound, the tight one to those within it.
constexpr double kLooseGrowth = 1.25;
constexpr double kTightGrowth = 1.0001;

double Rounding(double x) { return std::fabs(static_cast<double>(static_cast<float>(x)) - x); }

void Corner_position(const Geometry* g, uint32_t corner, double p[3]) {
  const uint32_t pt = static_cast<uint32_t>(g->corner_points.data[corner]);
  p[0] = g->positions.x.data[pt];
  p[1] = g->positions.y.data[pt];
  p[2] = g->positions.z.data[pt];
}

// Compares the triangle with its rounded self, so one that was mirrored or heavily stretched
// beforehand is not harmed by merely staying so.
bool Harmed(const UvMesh* m, uint32_t A, uint32_t B, uint32_t C) {
  const double uA = m->u[A], vA = m->v[A], uB = m->u[B], vB = m->v[B], uC = m->u[C], vC = m->v[C];
  const double eA = Uv_fmax(Rounding(uA), Rounding(vA));
  const double eBC = Uv_fmax(Uv_fmax(Rounding(uB), Rounding(vB)), Uv_fmax(Rounding(uC), Rounding(vC)));
  const double dB = std::fabs(uB - uA) + std::fabs(vB - vA), dC = std::fabs(uC - uA) + std::fabs(vC - vA);
  const double cross = (uB - uA) * (vC - vA) - (vB - vA) * (uC - uA);
  // Moving each coordinate by at most e changes the cross product by roughly 4 e times the longer
  // edge, so a margin of 800 leaves orientation and shape almost untouched. Coordinates that
  // floats hold exactly have e = 0, and any nonzero area then passes here.
  if (std::fabs(cross) > Uv_fmax(eA, eBC) * kSafeFactor * Uv_fmax(dB, dC)) return false;
  double pA[3], pB[3], pC[3], e1[3], e2[3];
  Corner_position(m->geometry, A, pA);
  Corner_position(m->geometry, B, pB);
  Corner_position(m->geometry, C, pC);
  for (int k = 0; k < 3; ++k) e1[k] = pB[k] - pA[k], e2[k] = pC[k] - pA[k];
  const double l = std::sqrt(e1[0] * e1[0] + e1[1] * e1[1] + e1[2] * e1[2]);
  const double x[3] = {e1[1] * e2[2] - e1[2] * e2[1], e1[2] * e2[0] - e1[0] * e2[2], e1[0] * e2[1] - e1[1] * e2[0]};
  // A triangle without 3D extent has no frame to measure in and counts as unharmed; this also
  // keeps l, and h further down, from dividing by zero.
  if (!(l > DBL_MIN)) return false;
  const double t = (e1[0] * e2[0] + e1[1] * e2[1] + e1[2] * e2[2]) / l;
  const double h = std::sqrt(x[0] * x[0] + x[1] * x[1] + x[2] * x[2]) / l;
  if (!(l * h > DBL_MIN)) return false;
  // In the triangle's plane A is the origin, B is (l, 0) and C is (t, h); j holds the x
  // derivatives of u and v, then the y derivatives.
  const auto jacobian = [&](double ua, double va, double ub, double vb, double uc, double vc, double j[4]) {
    j[0] = (ub - ua) / l, j[1] = (vb - va) / l;
    j[2] = (uc - ua - t * j[0]) / h, j[3] = (vc - va - t * j[1]) / h;
  };
  const auto f = [](double a) { return static_cast<double>(static_cast<float>(a)); };
  double J[4], Jf[4];
  jacobian(uA, vA, uB, vB, uC, vC, J);
  jacobian(f(uA), f(vA), f(uB), f(vB), f(uC), f(vC), Jf);
  const double S = J[0] * J[3] - J[1] * J[2];
  const double Sf = Jf[0] * Jf[3] - Jf[1] * Jf[2];
  const double F = Jf[0] * Jf[0] + Jf[1] * Jf[1] + Jf[2] * Jf[2] + Jf[3] * Jf[3];
  double V;
  if (S != 0) {
    V = (J[0] * J[0] + J[1] * J[1] + J[2] * J[2] + J[3] * J[3]) / std::fabs(S);
  } else if (Sf != 0) {
    // S is 0 here, so the product test at the end already reports harm whatever V is.
    V = kStretchBound;
  } else {
    return false;
  }
  // V = 2 allows 1.0001 x 10/3, about 3.334, after rounding; V = 8 allows 1.25 x 8 = 10.
  const double k = V > kStretchBound ? kLooseGrowth : kTightGrowth;
  return !(S * Sf > 0) || !std::isfinite(F) || F > k * Uv_fmax(kStretchBound, V) * std::fabs(Sf);
}

}  // namespace

// Entries of `failed` are only ever set to 1, so the caller must clear them first. The loop goes
// on after a failure so that every affected chart gets marked.
int UvMesh_check_float_uvs(const UvMesh* m, uint8_t* failed) {
  const uint32_t* tri = static_cast<const uint32_t*>(m->triangles.data);
  int ok = 1;
  for (uint64_t i = 0; i + 2 < m->triangles.count; i += 3) {
    if (Harmed(m, tri[i], tri[i + 1], tri[i + 2])) {
      failed[m->face_chart[m->corner_face[tri[i]]]] = 1;
      ok = 0;
    }
  }
  return ok;
}

}  // namespace brim
