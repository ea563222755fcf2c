// Laying a tube of quads out as a rectangular grid, column widths and row
// heights from the mean 3D edge lengths.
#include <cfloat>
#include <cmath>
#include <cstring>

#include "runtime/heap/heap.h"
#include "uv/analysis/uv_analysis.h"
#include "uv/analytic/uv_analytic.h"
#include "uv/charts/uv_charts.h"

namespace brim {

namespace {

// Walks a tube of quads ring by ring from one border loop, averages edge lengths into one width
// per column and one height per row, and writes each quad as a rectangle. The border loop fixes
// the number of columns, and the twin of each quad's far edge leads to the next row. The topology
// walk must succeed before any UV is written; afterwards every triangle's distortion is checked
// and, in unfold mode, every inner edge against its seam flags.
constexpr double kTiny = 2.2250738585072014e-308;
constexpr uint32_t kMinFaces = 6;
constexpr double kFlatShare = 0.98;
constexpr double kJump = 1e-6;

void Corner_point(const Geometry* g, uint32_t c, double p[3]) {
  const uint32_t i = static_cast<uint32_t>(g->corner_points.data[c]);
  p[0] = g->positions.x.data[i], p[1] = g->positions.y.data[i], p[2] = g->positions.z.data[i];
}

// Owns the work arrays, so each early refusal releases whatever was allocated up to then.
struct Scratch {
  uint32_t* loop = nullptr;
  uint32_t* base = nullptr;
  double* width = nullptr;
  double* height = nullptr;
  uint8_t* used = nullptr;
  ~Scratch() {
    Heap_free(loop), Heap_free(base), Heap_free(width), Heap_free(height), Heap_free(used);
  }
};

// Singular values of the triangle's map to UV within a factor of 2, and
// the map not flipped.
bool Triangle_ok(const UvMesh* m, uint32_t c0, uint32_t c1, uint32_t c2) {
  double p0[3], p1[3], p2[3], e1[3], e2[3];
  Corner_point(m->geometry, c0, p0);
  Corner_point(m->geometry, c1, p1);
  Corner_point(m->geometry, c2, p2);
  for (int k = 0; k < 3; ++k) e1[k] = p1[k] - p0[k], e2[k] = p2[k] - p0[k];
  const double l = std::sqrt(e1[0] * e1[0] + e1[1] * e1[1] + e1[2] * e1[2]);
  const double x[3] = {e1[1] * e2[2] - e1[2] * e2[1], e1[2] * e2[0] - e1[0] * e2[2], e1[0] * e2[1] - e1[1] * e2[0]};
  const double t = std::sqrt(x[0] * x[0] + x[1] * x[1] + x[2] * x[2]);
  if (!(l > kTiny)) return false;
  const double h = t / l;
  if (!(h > kTiny)) return false;
  const double d = (e1[0] * e2[0] + e1[1] * e2[1] + e1[2] * e2[2]) / l;
  // Frame: p0 at 0, p1 at (l, 0), p2 at (d, h).
  const double ju1 = (m->u[c1] - m->u[c0]) / l, jv1 = (m->v[c1] - m->v[c0]) / l;
  // Second column of the map's Jacobian: p2's UV offset less the share that its d along the first
  // axis accounts for, divided by its height h.
  const double ju2 = (m->u[c2] - m->u[c0] - d * ju1) / h, jv2 = (m->v[c2] - m->v[c0] - d * jv1) / h;
  const double det = ju1 * jv2 - ju2 * jv1;
  if (!(det > 0)) return false;
  const double F = ju1 * ju1 + jv1 * jv1 + ju2 * ju2 + jv2 * jv2;
  // Rounding can push the difference just below zero when both singular values are equal, hence
  // the clamp.
  const double W = std::sqrt(std::fmax(0.0, F * F - 4 * det * det));
  // F + W and F - W are twice the squared singular values. For values 2 and 1, F = 5, det = 2 and
  // W = 3, so 8 <= 8 just passes.
  return F + W <= 4 * (F - W);
}

}  // namespace

int UvChart_unfold_quad_grid(UvMesh* m, const uint32_t* faces, uint32_t count) {
  const int32_t* off = m->geometry->face_offsets.data;
  if (count == 0) return 0;
  const uint32_t chart = m->face_chart[faces[0]];
  // True when the face across the edge belongs to the same chart, even if the edge is a seam.
  const auto in_chart = [&](uint32_t c) {
    const uint32_t t = m->twin[c];
    return t != kUvNone && m->face_chart[m->corner_face[t]] == chart;
  };
  double nsum[3] = {0, 0, 0}, total = 0;
  uint32_t border = kUvNone;
  for (uint32_t i = 0; i < count; ++i) {
    const uint32_t f = faces[i];
    if (off[f + 1] - off[f] != 4) return 0;
    for (int k = 0; k < 3; ++k) nsum[k] += m->face_normal[3 * f + k] * m->face_area[f];
    total += m->face_area[f];
    for (int32_t c = off[f]; border == kUvNone && c < off[f + 1]; ++c)
      if (!in_chart(static_cast<uint32_t>(c))) border = static_cast<uint32_t>(c);
  }
  if (border == kUvNone || count < kMinFaces) return 0;
  // Normals round a tube largely cancel. A sum close to the total area means a nearly flat patch,
  // which is left to other methods.
  if (std::sqrt(nsum[0] * nsum[0] + nsum[1] * nsum[1] + nsum[2] * nsum[2]) > kFlatShare * total) return 0;

  Scratch s;
  s.loop = static_cast<uint32_t*>(Heap_alloc(sizeof(uint32_t) * (count + 1)));
  if (!s.loop) return 0;
  // The border loop through b: on to the next corner of the face, then
  // round the vertex through twins until the edge leaves the chart.
  uint32_t n = 0;
  uint32_t c = border;
  do {
    // Keeps the writes inside the loop array and ends a walk that never returns to its start.
    if (n >= count) return 0;
    s.loop[n++] = c;
    c = m->next_corner[c];
    uint32_t steps = 0;
    while (in_chart(c)) {
      // The twin runs the opposite way, so its successor starts at the same vertex again, one face
      // further round.
      c = m->next_corner[m->twin[c]];
      // Stops a circuit of twins that never reaches a border.
      if (++steps > m->corner_count) return 0;
    }
  } while (c != border);
  // Each row holds one quad per border edge, so 24 faces with a loop of 8 make 3 rows.
  if (n <= 2 || count % n != 0) return 0;
  const uint32_t rows = count / n;
  s.base = static_cast<uint32_t*>(Heap_alloc(sizeof(uint32_t) * n));
  s.width = static_cast<double*>(Heap_calloc(n, sizeof(double)));
  s.height = static_cast<double*>(Heap_calloc(rows, sizeof(double)));
  s.used = static_cast<uint8_t*>(Heap_calloc(m->face_count, 1));
  if (!s.base || !s.width || !s.height || !s.used) return 0;
  uint32_t shift = 0;
  if (m->unfold_mode) {
    shift = kUvNone;
    for (uint32_t k = 0; k < n; ++k) {
      const uint32_t b = s.loop[k];
      // The quad's fourth edge closes it back to the start of its base. The first column whose
      // fourth edge is an inner seam becomes column 0, which puts the grid's left side on that
      // seam.
      const uint32_t fourth = m->next_corner[m->next_corner[m->next_corner[b]]];
      if (m->seam[fourth] && in_chart(fourth)) {
        shift = k;
        break;
      }
    }
    if (shift == kUvNone) return 0;
  }
  for (uint32_t k = 0; k < n; ++k) s.base[k] = s.loop[(k + shift) % n];
  std::memcpy(s.loop, s.base, sizeof(uint32_t) * n);  // row 0's bases, kept for the layout

  for (uint32_t r = 0; r < rows; ++r) {
    uint32_t ended = 0;
    for (uint32_t k = 0; k < n; ++k) {
      const uint32_t b = s.base[k], f = m->corner_face[b];
      // Meeting a face twice means that the rows overlap, so this is no plain tube.
      if (s.used[f]) return 0;
      s.used[f] = 1;
      const uint32_t c2 = m->next_corner[b], c3 = m->next_corner[c2], c4 = m->next_corner[c3];
      // The mean of the near and far edges, summed over the rows here and divided by rows in the
      // layout.
      s.width[k] += 0.5 * (UvMesh_edge_length(m, b) + UvMesh_edge_length(m, c3));
      s.height[r] += 0.5 * (UvMesh_edge_length(m, c2) + UvMesh_edge_length(m, c4)) / n;
      if (in_chart(c3)) {
        s.base[k] = m->twin[c3];
      } else {
        s.base[k] = kUvNone;
        ++ended;
      }
    }
    // Columns may end only all together and in the last row. This also keeps a kUvNone base from
    // being used as an index in the next row.
    if (ended != 0 && (ended != n || r + 1 < rows)) return 0;
  }
  for (uint32_t i = 0; i < count; ++i)
    if (!s.used[faces[i]]) return 0;

  // Layout: axis-aligned rectangles, rows from the bases of row 0 upward.
  for (uint32_t k = 0; k < n; ++k) s.base[k] = s.loop[k];
  double vs = 0;
  for (uint32_t r = 0; r < rows; ++r) {
    double us = 0;
    for (uint32_t k = 0; k < n; ++k) {
      const double w = s.width[k] / rows, h = s.height[r];
      const uint32_t b = s.base[k], c2 = m->next_corner[b], c3 = m->next_corner[c2], c4 = m->next_corner[c3];
      // Corners are written per quad, so the tube opens by itself: with three columns of width 2,
      // the first column's left side is at u = 0 and the last one's right side at u = 6.
      m->u[b] = us, m->v[b] = vs;
      m->u[c2] = us + w, m->v[c2] = vs;
      m->u[c3] = us + w, m->v[c3] = vs + h;
      m->u[c4] = us, m->v[c4] = vs + h;
      us += w;
      s.base[k] = in_chart(c3) ? m->twin[c3] : kUvNone;
    }
    vs += s.height[r];
  }
  const uint32_t* tri = static_cast<const uint32_t*>(m->triangles.data);
  for (uint32_t i = 0; i < count; ++i) {
    const uint32_t f = faces[i];
    // face_triangle_start counts entries of tri, not triangles, hence the step of 3. Averaged
    // widths and heights can distort an uneven tube too much, and this check refuses it.
    for (uint32_t t = m->face_triangle_start[f]; t < m->face_triangle_start[f + 1]; t += 3)
      if (!Triangle_ok(m, tri[t], tri[t + 1], tri[t + 2])) return 0;
  }
  if (m->unfold_mode) {
    for (uint32_t i = 0; i < count; ++i) {
      for (int32_t cc = off[faces[i]]; cc < off[faces[i] + 1]; ++cc) {
        const uint32_t a = static_cast<uint32_t>(cc);
        if (!in_chart(a)) continue;
        const uint32_t t = m->twin[a], an = m->next_corner[a], tn = m->next_corner[t];
        // Twins run in opposite directions, so a is compared with the twin's successor and a's
        // successor with the twin. The sum is 0 when the edge stays joined in UV.
        const double jump = std::fabs(m->u[a] - m->u[tn]) + std::fabs(m->v[a] - m->v[tn]) +
                            std::fabs(m->u[an] - m->u[t]) + std::fabs(m->v[an] - m->v[t]);
        // Opened edges and seams must match exactly: a cut without a seam and a seam left closed
        // are both refused.
        if ((jump > kJump) != (m->seam[a] || m->seam[t])) return 0;
      }
    }
  }
  return 1;
}

}  // namespace brim
