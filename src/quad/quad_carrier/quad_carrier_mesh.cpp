// The carrier's twin table, refinement at split edges and vertex normals.
#include <algorithm>
#include <cmath>

#include "quad/quad_carrier/quad_carrier.h"

namespace brim {

// Keeps the edge tables of a triangle mesh in step with its corner list and derives normals from
// it. Corner c stands for the edge from its vertex to the next corner's, and twins holds the
// corner across it or -1. Pairing files corners by the lower vertex of their edge, so both sides
// of an edge share a bucket and vertex ranges can be paired separately. Refinement replaces
// corners and flags and then rebuilds twins, so the midpoints it refers to must already be in the
// positions.
void QuadCarrier_build_twins(const std::vector<uint32_t>& corners, uint32_t vertex_count,
                             std::vector<int32_t>* twins) {
  const uint32_t nc = static_cast<uint32_t>(corners.size());
  twins->assign(nc, -1);
  std::vector<uint32_t> offsets(static_cast<size_t>(vertex_count) + 1, 0), entries(nc);
  for (uint32_t c = 0; c < nc; ++c) ++offsets[std::min(corners[c], corners[QuadCarrier_next_corner(c)]) + 1];
  for (uint32_t v = 0; v < vertex_count; ++v) offsets[v + 1] += offsets[v];
  std::vector<uint32_t> cursor(offsets.begin(), offsets.end() - 1);
  for (uint32_t c = 0; c < nc; ++c) entries[cursor[std::min(corners[c], corners[QuadCarrier_next_corner(c)])]++] = c;
  QuadPairContext ctx{offsets.data(), entries.data(), corners.data(), twins->data()};
  QuadField_launch(vertex_count, kQuadRowsInline, kQuadRowsInline, [&](uint32_t, uint64_t lo, uint64_t hi) {
    QuadField_pair_opposite_corners_range(&ctx, lo, hi);
  });
}

// m has one entry per corner: the midpoint vertex of its edge, or a negative value to leave the
// edge whole. Both corners of a shared edge must carry the same id, or the surface opens there.
// Halves of a split edge inherit its flag; edges new inside a triangle get 0.
void QuadCarrier_refine(QuadCarrier* c, const std::vector<int32_t>& m) {
  const uint32_t nt = QuadCarrier_triangle_count(c);
  std::vector<uint32_t> corners;
  std::vector<uint8_t> flags;
  corners.reserve(2 * c->corners.size());
  flags.reserve(2 * c->corners.size());
  auto put = [&](uint32_t a, uint32_t b, uint32_t d, uint8_t fa, uint8_t fb, uint8_t fd) {
    corners.insert(corners.end(), {a, b, d});
    flags.insert(flags.end(), {fa, fb, fd});
  };
  auto dist2 = [&](uint32_t a, uint32_t b) {
    const float dx = c->positions[3 * a] - c->positions[3 * b], dy = c->positions[3 * a + 1] - c->positions[3 * b + 1],
                dz = c->positions[3 * a + 2] - c->positions[3 * b + 2];
    return dx * dx + dy * dy + dz * dz;
  };
  for (uint32_t t = 0; t < nt; ++t) {
    const uint32_t* v = &c->corners[3 * t];
    const uint8_t* f = &c->corner_flags[3 * t];
    const int32_t* s = &m[3 * t];
    const uint32_t d = (s[0] >= 0) + (s[1] >= 0) + (s[2] >= 0);
    if (d == 0) {
      put(v[0], v[1], v[2], f[0], f[1], f[2]);
    } else if (d == 1) {
      const uint32_t k = s[0] >= 0 ? 0 : (s[1] >= 0 ? 1 : 2), k1 = (k + 1) % 3, k2 = (k + 2) % 3;
      const uint32_t mk = static_cast<uint32_t>(s[k]);
      put(v[k], mk, v[k2], f[k], 0, f[k2]);
      put(mk, v[k1], v[k2], f[k], f[k1], 0);
    } else if (d == 2) {
      // u is the one whole edge and b the vertex between the two split ones. With s = {-1, 7, 8},
      // u is 0 and k is 1, so ma = 7, mb = 8, b = v[2], a = v[1] and cc = v[0].
      const uint32_t u = s[0] < 0 ? 0 : (s[1] < 0 ? 1 : 2), k = (u + 1) % 3, k1 = (k + 1) % 3, k2 = (k + 2) % 3;
      const uint32_t a = v[k], b = v[k1], cc = v[k2];
      const uint32_t ma = static_cast<uint32_t>(s[k]), mb = static_cast<uint32_t>(s[k1]);
      put(ma, b, mb, f[k], f[k1], 0);
      // Cutting off b leaves the quad a, ma, mb, cc, which is divided along its shorter diagonal.
      // The diagonal lies inside this triangle, so neighbours are unaffected.
      if (dist2(ma, cc) >= dist2(a, mb)) {
        put(a, ma, mb, f[k], 0, 0);
        put(a, mb, cc, 0, f[k1], f[k2]);
      } else {
        put(a, ma, cc, f[k], 0, f[k2]);
        put(ma, mb, cc, 0, f[k1], 0);
      }
    } else {
      const uint32_t m0 = static_cast<uint32_t>(s[0]), m1 = static_cast<uint32_t>(s[1]), m2 = static_cast<uint32_t>(s[2]);
      put(v[0], m0, m2, f[0], 0, f[2]);
      put(m0, v[1], m1, f[0], f[1], 0);
      put(m2, m1, v[2], 0, f[1], f[2]);
      put(m0, m1, m2, 0, 0, 0);
    }
  }
  c->corners.swap(corners);
  c->corner_flags.swap(flags);
  QuadCarrier_build_twins(c->corners, static_cast<uint32_t>(c->positions.size() / 3), &c->twins);
}

// Each face normal is weighted by the triangle's angle at the vertex, so the way a flat face is
// triangulated does not matter: one right angle adds as much as two of 45 degrees.
void QuadCarrier_vertex_normals(const QuadCarrier* c, std::vector<float>* normals) {
  const size_t nv = c->positions.size() / 3;
  normals->assign(3 * nv, 0.0f);
  const float* p = c->positions.data();
  auto unit = [](float* e) {
    const float l = std::sqrt(e[0] * e[0] + e[1] * e[1] + e[2] * e[2]);
    if (l > 1e-20f) {
      e[0] /= l;
      e[1] /= l;
      e[2] /= l;
    } else {
      e[0] = e[1] = e[2] = 0.0f;
    }
  };
  const uint32_t nt = QuadCarrier_triangle_count(c);
  for (uint32_t t = 0; t < nt; ++t) {
    const uint32_t* v = &c->corners[3 * t];
    const float* p0 = p + 3 * v[0];
    const float* p1 = p + 3 * v[1];
    const float* p2 = p + 3 * v[2];
    const float u[3] = {p1[0] - p0[0], p1[1] - p0[1], p1[2] - p0[2]};
    const float w[3] = {p2[0] - p0[0], p2[1] - p0[1], p2[2] - p0[2]};
    float n[3] = {u[1] * w[2] - u[2] * w[1], u[2] * w[0] - u[0] * w[2], u[0] * w[1] - u[1] * w[0]};
    const float len = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
    // A triangle without area has no direction to give; the negated test also skips a length that
    // is not a number.
    if (!(len > 0.0f)) continue;
    n[0] /= len;
    n[1] /= len;
    n[2] /= len;
    for (uint32_t k = 0; k < 3; ++k) {
      const float* pk = p + 3 * v[k];
      const float* pn = p + 3 * v[(k + 1) % 3];
      const float* pp = p + 3 * v[(k + 2) % 3];
      float e1[3] = {pn[0] - pk[0], pn[1] - pk[1], pn[2] - pk[2]};
      float e2[3] = {pp[0] - pk[0], pp[1] - pk[1], pp[2] - pk[2]};
      unit(e1);
      unit(e2);
      float d = e1[0] * e2[0] + e1[1] * e2[1] + e1[2] * e2[2];
      // Rounding can push the dot of two unit vectors just past 1, where acos gives not a number
      // and would spoil the vertex sum.
      d = d < -1.0f ? -1.0f : (d > 1.0f ? 1.0f : d);
      const float alpha = std::acos(d);
      float* o = normals->data() + 3 * v[k];
      o[0] += alpha * n[0];
      o[1] += alpha * n[1];
      o[2] += alpha * n[2];
    }
  }
  for (size_t i = 0; i < nv; ++i) {
    float* o = normals->data() + 3 * i;
    const float l = std::sqrt(o[0] * o[0] + o[1] * o[1] + o[2] * o[2]);
    if (l > 1e-20f) {
      o[0] /= l;
      o[1] /= l;
      o[2] /= l;
    } else {
      o[0] = 0.0f;
      o[1] = 0.0f;
      o[2] = 1.0f;
    }
  }
}

}  // namespace brim
