// The quantizer: UV vertices (corner classes across interior edges) get
// float values, the member with the highest corner deciding; flipped
// triangles are repaired by small moves that keep their neighbours'
// orientation, and the boundaries of charts that moved are checked again.
#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>

#include "runtime/heap/heap.h"
#include "runtime/union_find/union_find.h"
#include "uv/analysis/uv_analysis.h"
#include "uv/charts/uv_charts.h"
#include "uv/finish/uv_finish.h"

namespace brim {

namespace {

// Success needs a pass that finds nothing flipped, so the last pass can only confirm the repairs
// of earlier ones.
constexpr int kRepairPasses = 8;
constexpr int kLargestRadius = 64;

uint32_t Find(uint32_t* parent, uint32_t x) { return UnionFind_root(parent, x); }

void Join(uint32_t* parent, uint32_t a, uint32_t b) { UnionFind_join(parent, a, b); }

// x moved by `steps` units in the last place (negative: downwards).
float Step_ulps(float x, int steps) {
  const float dir = steps < 0 ? -INFINITY : INFINITY;
  for (int i = 0; i < (steps < 0 ? -steps : steps); ++i) x = std::nextafter(x, dir);
  return x;
}

// Twice the signed area. Widening to double before subtracting keeps differences of a few units in
// the last place from being rounded back to float.
double Area(float ua, float va, float ub, float vb, float uc, float vc) {
  return (double(ub) - ua) * (double(vc) - va) - (double(uc) - ua) * (double(vb) - va);
}

}  // namespace

// Works on scratch float arrays and writes the mesh only in the final loop, which is why every
// early return leaves u and v as they were.
int UvMesh_quantize_uvs(UvMesh* m, int unit_square) {
  const uint32_t corners = m->corner_count;
  const uint64_t slots = m->triangles.count;
  const uint64_t tris = slots / 3;
  const uint32_t* tri = static_cast<const uint32_t*>(m->triangles.data);
  HeapScope scope;
  // Arrays indexed by class use the class's root corner as the index; entries at other corners
  // stay unused.
  uint32_t* parent = scope.alloc_array<uint32_t>(corners);
  float* fu = scope.alloc_array<float>(corners);
  float* fv = scope.alloc_array<float>(corners);
  int8_t* sign = scope.alloc_array<int8_t>(tris);
  uint32_t* tri_class = scope.alloc_array<uint32_t>(slots);
  uint32_t* list_offsets = scope.calloc_array<uint32_t>(uint64_t{corners} + 1);
  uint32_t* list = scope.alloc_array<uint32_t>(slots);
  if (!parent || !fu || !fv || !sign || !tri_class || !list_offsets || !list) return 0;
  for (uint32_t c = 0; c < corners; ++c) parent[c] = c;
  for (uint32_t c = 0; c < corners; ++c) {
    const uint32_t t = m->twin[c];
    if (t == kUvNone || m->seam[c] || m->seam[t]) continue;
    if (m->face_chart[m->corner_face[c]] != m->face_chart[m->corner_face[t]]) continue;
    // Twin edges run in opposite directions, so the start of c is the end of t and the reverse.
    // Seams and chart borders are not joined, which lets each side keep its own UV vertex.
    Join(parent, c, m->next_corner[t]);
    Join(parent, m->next_corner[c], t);
  }
  // After this loop parent[c] is the root itself, so the rest of the function reads it as a plain
  // table.
  for (uint32_t c = 0; c < corners; ++c) parent[c] = Find(parent, c);
  // Corners ascend, so the last write to a class wins and members whose doubles differ slightly
  // still end up with one shared float pair.
  for (uint32_t c = 0; c < corners; ++c) {
    fu[parent[c]] = static_cast<float>(m->u[c]);
    fv[parent[c]] = static_cast<float>(m->v[c]);
  }
  const Geometry* g = m->geometry;
  for (uint64_t t = 0; t < tris; ++t) {
    const uint32_t A = tri[3 * t], B = tri[3 * t + 1], C = tri[3 * t + 2];
    const double s = (m->u[B] - m->u[A]) * (m->v[C] - m->v[A]) - (m->u[C] - m->u[A]) * (m->v[B] - m->v[A]);
    // Remembers the orientation before rounding. Mirrored triangles are kept mirrored, not turned
    // over.
    sign[t] = s > 0 ? 1 : (s < 0 ? -1 : 0);
    if (sign[t] == 0) {
      double p[3][3];
      const uint32_t cs[3] = {A, B, C};
      for (int k = 0; k < 3; ++k) {
        const uint32_t pt = static_cast<uint32_t>(g->corner_points.data[cs[k]]);
        p[k][0] = g->positions.x.data[pt], p[k][1] = g->positions.y.data[pt], p[k][2] = g->positions.z.data[pt];
      }
      double e1[3], e2[3];
      for (int k = 0; k < 3; ++k) e1[k] = p[1][k] - p[0][k], e2[k] = p[2][k] - p[0][k];
      const double x[3] = {e1[1] * e2[2] - e1[2] * e2[1], e1[2] * e2[0] - e1[0] * e2[2],
                           e1[0] * e2[1] - e1[1] * e2[0]};
      // No UV area is accepted only for a triangle that is degenerate in 3D as well. Its sign
      // stays 0, which excludes it from all repairs below.
      if (std::sqrt(x[0] * x[0] + x[1] * x[1] + x[2] * x[2]) > DBL_MIN) return 0;
    }
    for (int k = 0; k < 3; ++k) tri_class[3 * t + k] = parent[tri[3 * t + k]];
  }
  // A counting sort that lists, for each class, the triangle slots using it. Classes 0, 2, 0 over
  // three corners give running sums 0, 2, 2, 3; filling backwards turns each class's end into its
  // start, one place too high, and the shift afterwards yields offsets 0, 2, 2, 3 again.
  for (uint64_t s = 0; s < slots; ++s) ++list_offsets[tri_class[s] + 1];
  for (uint32_t c = 0; c < corners; ++c) list_offsets[c + 1] += list_offsets[c];
  for (uint64_t s = slots; s-- > 0;) list[--list_offsets[tri_class[s] + 1]] = static_cast<uint32_t>(s);
  for (uint32_t c = 0; c < corners; ++c) list_offsets[c] = list_offsets[c + 1];
  list_offsets[corners] = static_cast<uint32_t>(slots);

  // Positive while the triangle keeps its original orientation. It reads fu and fv live, so a
  // trial move shows up as soon as it is written.
  const auto tri_area = [&](uint64_t t) {
    const uint32_t a = tri_class[3 * t], b = tri_class[3 * t + 1], c = tri_class[3 * t + 2];
    return Area(fu[a], fv[a], fu[b], fv[b], fu[c], fv[c]) * sign[t];
  };
  bool clean = false;
  for (int pass = 0; pass < kRepairPasses && !clean; ++pass) {
    uint64_t bad = 0, fixed = 0;
    for (uint64_t t = 0; t < tris; ++t) {
      if (sign[t] == 0 || tri_area(t) > 0) continue;
      ++bad;
      const uint32_t k0 = tri_class[3 * t], k1 = tri_class[3 * t + 1], k2 = tri_class[3 * t + 2];
      // True when three distinct classes each serve this one slot only, so moving them cannot
      // disturb another triangle.
      const bool alone = k0 != k1 && k1 != k2 && k0 != k2 && list_offsets[k0 + 1] - list_offsets[k0] == 1 &&
                         list_offsets[k1 + 1] - list_offsets[k1] == 1 && list_offsets[k2 + 1] - list_offsets[k2] == 1;
      if (alone && fu[k0] == fu[k1] && fu[k1] == fu[k2] && fv[k0] == fv[k1] && fv[k1] == fv[k2]) {
        const float u = fu[k0], v = fv[k0];
        // Stepping towards 0.5 keeps a vertex that lies in [0, 1] inside it, as unit_square
        // demands.
        const float u2 = std::nextafter(u, u < 0.5f ? INFINITY : -INFINITY);
        const float v2 = std::nextafter(v, v < 0.5f ? INFINITY : -INFINITY);
        if (std::isfinite(u2) && std::isfinite(v2)) {
          // Moving B in u and C in v gives an area of du x dv; swapping the roles negates it. The
          // sign picks the variant that restores the original orientation.
          if ((double(u2) - u) * (double(v2) - v) * sign[t] > 0) {
            fu[k1] = u2, fv[k2] = v2;
          } else {
            fv[k1] = v2, fu[k2] = u2;
          }
          ++fixed;
          continue;
        }
      }
      bool done = false;
      // Tries radii 1, 2, 4 and so on up to 64, each over the three vertices, so the first
      // accepted move comes from the smallest radius that works.
      for (int E = 1; E <= kLargestRadius && !done; E *= 2) {
        for (int which = 0; which < 3 && !done; ++which) {
          const uint32_t k = tri_class[3 * t + which];
          const float u0 = fu[k], v0 = fv[k];
          const float us[3] = {Step_ulps(u0, -E), u0, Step_ulps(u0, E)};
          const float vs[3] = {Step_ulps(v0, -E), v0, Step_ulps(v0, E)};
          for (int a = 0; a < 3 && !done; ++a) {
            for (int b = 0; b < 3 && !done; ++b) {
              const float cu = us[a], cv = vs[b];
              // The negated form also rejects NaN candidates.
              if (unit_square && (!(cu >= 0.0f) || !(cu <= 1.0f) || !(cv >= 0.0f) || !(cv <= 1.0f))) continue;
              fu[k] = cu, fv[k] = cv;
              bool accept = tri_area(t) > 0;
              // A class is shared, so each other triangle around the moved vertex is evaluated at
              // the old and at the trial position.
              for (uint32_t i = list_offsets[k]; accept && i < list_offsets[k + 1]; ++i) {
                const uint64_t n = list[i] / 3;
                if (sign[n] == 0 || n == t) continue;
                const double after = tri_area(n);
                fu[k] = u0, fv[k] = v0;
                const double before = tri_area(n);
                fu[k] = cu, fv[k] = cv;
                // A correctly oriented neighbour must stay so, while one already flipped may only
                // improve or stay equal: from -2, a move to -1 is accepted and one to -3 is not.
                if (before > 0 ? !(after > 0) : after < before) accept = false;
              }
              if (accept) {
                done = true;
              } else {
                // Puts the old position back so that later candidates and triangles see no trace
                // of a rejected trial.
                fu[k] = u0, fv[k] = v0;
              }
            }
          }
        }
      }
      if (done) ++fixed;
    }
    if (bad == 0) clean = true;
    else if (fixed == 0) return 0;
  }
  if (!clean) return 0;

  // Charts whose vertices moved away from their own rounding: their
  // boundaries must still not cross.
  uint32_t charts = 0;
  for (uint32_t f = 0; f < m->face_count; ++f) charts = std::max(charts, m->face_chart[f] + 1);
  uint8_t* changed = scope.calloc_array<uint8_t>(charts);
  if (!changed) return 0;
  bool any = false;
  for (uint32_t c = 0; c < corners; ++c) {
    // This also marks charts where corners of one class round to different floats, since only one
    // of them supplied the shared value.
    if (static_cast<float>(m->u[c]) != fu[parent[c]] || static_cast<float>(m->v[c]) != fv[parent[c]]) {
      changed[m->face_chart[m->corner_face[c]]] = 1;
      any = true;
    }
  }
  if (any) {
    uint32_t* offsets = scope.alloc_array<uint32_t>(uint64_t{charts} + 1);
    uint32_t* faces = scope.alloc_array<uint32_t>(m->face_count);
    uint32_t* number = scope.alloc_array<uint32_t>(corners);
    double* uv = scope.alloc_array<double>(2 * uint64_t{corners});
    if (!offsets || !faces || !number || !uv) return 0;
    UvMesh_component_lists(m->face_chart, m->face_count, charts, offsets, faces);
    uint32_t vertices = 0;
    for (uint32_t c = 0; c < corners; ++c) {
      // Only root corners get a number and a UV pair. The boundary check looks vertices up through
      // parent, so it never reads the unset entries.
      if (parent[c] != c) continue;
      number[c] = vertices;
      uv[2 * vertices] = fu[c];
      uv[2 * vertices + 1] = fv[c];
      ++vertices;
    }
    // A closed chart has no boundary to cross; for any other a 0 is a
    // crossing or a refused allocation, and either fails the quantization.
    uint8_t* open = scope.calloc_array<uint8_t>(charts);
    if (!open) return 0;
    for (uint32_t c = 0; c < corners; ++c) {
      const uint32_t t = m->twin[c];
      // Must stay the same test as in UvChart_boundary_overlaps: a chart marked open without a
      // boundary edge there would get 0 and fail the whole quantization.
      if (t == kUvNone || m->seam[c] || m->seam[t] || m->face_chart[m->corner_face[t]] != m->face_chart[m->corner_face[c]]) {
        open[m->face_chart[m->corner_face[c]]] = 1;
      }
    }
    for (uint32_t k = 0; k < charts; ++k) {
      if (!changed[k] || !open[k]) continue;
      if (!UvChart_boundary_overlaps(m, faces + offsets[k], offsets[k + 1] - offsets[k], parent, number, uv, vertices,
                                     nullptr)) {
        return 0;
      }
    }
  }
  // Reached only once every check has passed. Each corner takes its class's floats, so corners of
  // one UV vertex become exactly equal.
  for (uint32_t c = 0; c < corners; ++c) {
    m->u[c] = fu[parent[c]];
    m->v[c] = fv[parent[c]];
  }
  return 1;
}

}  // namespace brim
