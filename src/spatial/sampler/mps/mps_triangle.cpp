// Triangle setup: the dominant axis of the normal, the projection onto the
// other two axes with its barycentric coefficients and plane, and the row
// spans that limit dart throwing to the strata the triangle covers.
#include <algorithm>
#include <cmath>

#include "spatial/sampler/mps/mps_internal.h"

namespace brim {

int Mps_triangle_setup(const MpsState* s, uint32_t t, MpsTriangle* out) {
  const uint32_t* c = s->indices + 3 * static_cast<uint64_t>(t);
  double v[3][3];
  for (int k = 0; k < 3; ++k) {
    v[k][0] = s->x[c[k]];
    v[k][1] = s->y[c[k]];
    v[k][2] = s->z[c[k]];
  }
  const double e1[3] = {v[1][0] - v[0][0], v[1][1] - v[0][1], v[1][2] - v[0][2]};
  const double e2[3] = {v[2][0] - v[0][0], v[2][1] - v[0][1], v[2][2] - v[0][2]};
  const double n[3] = {e1[1] * e2[2] - e1[2] * e2[1], e1[2] * e2[0] - e1[0] * e2[2], e1[0] * e2[1] - e1[1] * e2[0]};
  const double len = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
  if (!(len > 0.0) || !std::isfinite(len)) return 0;

  const double ax = std::fabs(n[0]), ay = std::fabs(n[1]), az = std::fabs(n[2]);
  const uint32_t a0 = (ax >= ay && ax >= az) ? 0 : (ay >= az ? 1 : 2);
  const uint32_t a1 = (a0 + 1) % 3, a2 = (a0 + 2) % 3;
  for (int k = 0; k < 3; ++k) {
    out->pu[k] = v[k][a1];
    out->pv[k] = v[k][a2];
  }
  const double du1 = out->pu[1] - out->pu[0], dv1 = out->pv[1] - out->pv[0];
  const double du2 = out->pu[2] - out->pu[0], dv2 = out->pv[2] - out->pv[0];
  const double det = du1 * dv2 - du2 * dv1;
  if (det == 0.0 || !std::isfinite(det)) return 0;

  out->index = t;
  out->a0 = a0;
  out->a1 = a1;
  out->a2 = a2;
  out->qu = dv2 / det;
  out->qv = -du2 / det;
  out->q0 = -(out->pu[0] * out->qu + out->pv[0] * out->qv);
  out->ru = -dv1 / det;
  out->rv = du1 / det;
  out->r0 = -(out->pu[0] * out->ru + out->pv[0] * out->rv);
  out->k1 = -n[a1] / n[a0];
  out->k2 = -n[a2] / n[a0];
  out->k0 = v[0][a0] - out->k1 * v[0][a1] - out->k2 * v[0][a2];
  for (int k = 0; k < 3; ++k) {
    const int j = (k + 1) % 3;
    const double dv = out->pv[j] - out->pv[k];
    out->slope[k] = dv != 0.0 ? (out->pu[j] - out->pu[k]) / dv : 0.0;
  }
  for (int a = 0; a < 3; ++a) {
    out->bmin[a] = static_cast<float>(std::min({v[0][a], v[1][a], v[2][a]}));
    out->bmax[a] = static_cast<float>(std::max({v[0][a], v[1][a], v[2][a]}));
    out->normal[a] = static_cast<float>(n[a] / len);
  }
  out->pmin[0] = out->bmin[a1];
  out->pmax[0] = out->bmax[a1];
  out->pmin[1] = out->bmin[a2];
  out->pmax[1] = out->bmax[a2];
  out->offset = static_cast<float>((n[0] * v[0][0] + n[1] * v[0][1] + n[2] * v[0][2]) / len);
  out->rho = static_cast<float>(len / std::fabs(n[a0]));
  return 1;
}

int Mps_triangle_span(const MpsTriangle* tri, double vlo, double vhi, double* ulo, double* uhi) {
  // The triangle's part of the band is a convex polygon whose corners lie on
  // the edges: the union of each edge's part of the band is its span.
  double lo = INFINITY, hi = -INFINITY;
  for (int k = 0; k < 3; ++k) {
    const int j = (k + 1) % 3;
    const double ua = tri->pu[k], va = tri->pv[k], ub = tri->pu[j], vb = tri->pv[j];
    const double emin = std::min(va, vb), emax = std::max(va, vb);
    const double b0 = std::max(emin, vlo), b1 = std::min(emax, vhi);
    if (b0 > b1) continue;
    if (va == vb) {
      lo = std::min({lo, ua, ub});
      hi = std::max({hi, ua, ub});
      continue;
    }
    const double u0 = ua + (b0 - va) * tri->slope[k];
    const double u1 = ua + (b1 - va) * tri->slope[k];
    lo = std::min({lo, u0, u1});
    hi = std::max({hi, u0, u1});
  }
  if (!(lo <= hi)) return 0;
  *ulo = lo;
  *uhi = hi;
  return 1;
}

}  // namespace brim
