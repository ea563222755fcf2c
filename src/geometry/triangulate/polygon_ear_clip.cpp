// Ear clipping of a projected simple polygon.
#include "geometry/triangulate/triangulate_polygon.h"

namespace brim {

namespace {

// Triangulates a projected polygon by walking a linked ring of corners and cutting off one ear at
// a time. MeshOps_ear_clip_2d tests the current corner with Is_ear, has Write store the triangle
// and then unlinks the corner. The sign gives the polygon's winding, and Write swaps two corners
// when it is not positive, so ears come out counter-clockwise.
inline double Orient(const double* x, const double* y, uint32_t a, uint32_t b, uint32_t c) {
  return MeshOps_orient2d(x[a], y[a], x[b], y[b], x[c], y[c]);
}

inline void Write(uint32_t* t, int sign, uint32_t a, uint32_t b, uint32_t c) {
  t[0] = a;
  t[1] = sign > 0 ? b : c;
  t[2] = sign > 0 ? c : b;
  t[3] = t[4] = t[5] = kNoNeighbor;
}

bool Is_ear(const double* x, const double* y, const uint32_t* next, int sign, uint32_t a, uint32_t b, uint32_t c) {
  const double s = sign;
  if (!(s * Orient(x, y, a, b, c) > 0.0)) return false;
  for (uint32_t p = next[c]; p != a; p = next[p]) {
    // Points on the triangle's border block the ear too, including a duplicate of one of its
    // corners.
    if (s * Orient(x, y, a, b, p) >= 0.0 && s * Orient(x, y, b, c, p) >= 0.0 && s * Orient(x, y, c, a, p) >= 0.0) {
      return false;
    }
  }
  return true;
}

}  // namespace

int MeshOps_ear_clip_2d(const double* x, const double* y, uint32_t n, int sign, uint32_t* prev, uint32_t* next,
                        uint8_t* alive, uint32_t* tris) {
  if (n < 3) return 0;
  for (uint32_t i = 0; i < n; ++i) {
    prev[i] = i == 0 ? n - 1 : i - 1;
    next[i] = i + 1 == n ? 0 : i + 1;
    alive[i] = 1;
  }
  uint32_t remaining = n, written = 0, b = 0, tried = 0;
  while (remaining > 3) {
    const uint32_t a = prev[b], c = next[b];
    if (Is_ear(x, y, next, sign, a, b, c)) {
      Write(tris + 6 * written++, sign, a, b, c);
      next[a] = c;
      prev[c] = a;
      alive[b] = 0;
      --remaining;
      tried = 0;
      b = c;
    } else {
      // A whole lap without an ear means failure; tris may already hold some triangles.
      if (++tried >= remaining) return 0;
      b = c;
    }
  }
  Write(tris + 6 * written, sign, prev[b], b, next[b]);
  return 1;
}

}  // namespace brim
