// Per-corner angle, edge length and neighbour face.
#include <cmath>

#include "uv/analysis/uv_analysis.h"

namespace brim {

namespace {

// Fills the angle, length and neighbour tables for a range of faces, and answers the same angle
// and length queries for single corners. Positions are reached through corner_points, so corners
// that share a point read the same coordinates. The range function writes only the entries of its
// own faces' corners, and it needs next_corner, twin and corner_face to be ready.
void Position(const Geometry* g, uint32_t corner, double p[3]) {
  const uint32_t pt = static_cast<uint32_t>(g->corner_points.data[corner]);
  p[0] = g->positions.x.data[pt];
  p[1] = g->positions.y.data[pt];
  p[2] = g->positions.z.data[pt];
}

}  // namespace

double UvMesh_corner_angle(const UvMesh* m, uint32_t c, uint32_t first, uint32_t end) {
  const uint32_t prev = c == first ? end - 1 : c - 1;
  double p[3], a[3], b[3];
  Position(m->geometry, c, p);
  Position(m->geometry, prev, a);
  Position(m->geometry, m->next_corner[c], b);
  for (int k = 0; k < 3; ++k) a[k] -= p[k], b[k] -= p[k];
  const double x[3] = {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
  // Cross length against dot product needs no normalising and stays accurate near 0 and pi. Sides
  // (1,0,0) and (0,2,0) give atan2(2, 0), a right angle.
  return std::atan2(std::sqrt(x[0] * x[0] + x[1] * x[1] + x[2] * x[2]), a[0] * b[0] + a[1] * b[1] + a[2] * b[2]);
}

double UvMesh_edge_length(const UvMesh* m, uint32_t c) {
  // Once the table pointer is set its entry is returned as it stands, so the table must be filled
  // before this is called.
  if (m->edge_length) return m->edge_length[c];
  double p[3], q[3];
  Position(m->geometry, c, p);
  Position(m->geometry, m->next_corner[c], q);
  return std::sqrt((q[0] - p[0]) * (q[0] - p[0]) + (q[1] - p[1]) * (q[1] - p[1]) + (q[2] - p[2]) * (q[2] - p[2]));
}

void UvMesh_corner_geometry_range(UvMesh* m, uint64_t lo, uint64_t hi) {
  constexpr uint32_t kHeld = 8;  // corners of a face whose points are read once
  const Geometry* g = m->geometry;
  const int32_t* off = g->face_offsets.data;
  for (uint64_t f = lo; f < hi; ++f) {
    const uint32_t first = static_cast<uint32_t>(off[f]), end = static_cast<uint32_t>(off[f + 1]);
    const uint32_t n = end - first;
    double P[kHeld][3];
    bool held = n <= kHeld;
    for (uint32_t k = 0; k < n && held; ++k) {
      Position(g, first + k, P[k]);
      // The unsigned difference wraps to a huge value for a successor below first, so one
      // comparison proves that the index into P is in range on both sides.
      held = m->next_corner[first + k] - first < n;
    }
    for (uint32_t c = first; c < end; ++c) {
      if (held) {
        // The same sums as the angle and length below, from the held points.
        const uint32_t k = c - first, kp = k == 0 ? n - 1 : k - 1, kn = m->next_corner[c] - first;
        const double* p = P[k];
        double a[3], b[3];
        for (int i = 0; i < 3; ++i) a[i] = P[kp][i] - p[i], b[i] = P[kn][i] - p[i];
        const double x[3] = {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
        m->corner_angle[c] =
            std::atan2(std::sqrt(x[0] * x[0] + x[1] * x[1] + x[2] * x[2]), a[0] * b[0] + a[1] * b[1] + a[2] * b[2]);
        const double* q = P[kn];
        m->edge_length[c] =
            std::sqrt((q[0] - p[0]) * (q[0] - p[0]) + (q[1] - p[1]) * (q[1] - p[1]) + (q[2] - p[2]) * (q[2] - p[2]));
      } else {
        m->corner_angle[c] = UvMesh_corner_angle(m, c, first, end);
        double p[3], q[3];
        Position(g, c, p);
        Position(g, m->next_corner[c], q);
        // Computed from the positions, because UvMesh_edge_length would read back the very table
        // entry being filled.
        m->edge_length[c] =
            std::sqrt((q[0] - p[0]) * (q[0] - p[0]) + (q[1] - p[1]) * (q[1] - p[1]) + (q[2] - p[2]) * (q[2] - p[2]));
      }
      const uint32_t t = m->twin[c];
      m->edge_face[c] = t == kUvNone ? kUvNone : m->corner_face[t];
    }
  }
}

}  // namespace brim
