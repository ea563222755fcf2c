// The overlap clamp: where the bands of two selected edges would run into
// each other, the per-vertex offsets are narrowed so that each band stops
// short of the other; bands that meet by construction (neighbours along a
// chain, chains sharing an end) are left alone.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "meshops/bevel/carve2/carve2.h"
#include "meshops/bevel/carve2/carve2_band.h"
#include "meshops/bevel/carve2/carve2_clamp.h"
#include "meshops/bevel/carve2/carve2_geometry.h"
#include "meshops/bevel/carve2/carve2_grid.h"
#include "runtime/heap/heap.h"

namespace brim {

namespace {

// Measures the free distance between pairs of selected edges, compares it with the sum of their
// offsets, and turns each shortfall into a scale on the vertex offsets. Three passes find
// candidate pairs: nodes lying in two bands, face edges joining two bands, and a grid search for
// edges that are simply close. They all feed one lambda, which drops pairs whose bands meet by
// construction and keeps the smallest scale per edge. Edge scales then become vertex scales, are
// smoothed along the chains, and are multiplied into `vertex_offset` at the very end. Until that
// last loop the state's offsets are unchanged, so each early return leaves them as they were.
constexpr double kRoom = 0.95;
constexpr double kNarrowed = 0.999;
constexpr double kTolerance = 1.5;
constexpr double kNoScale = 1e299;
constexpr double kMinCell = 1e-9;
constexpr uint32_t kMaxSamples = 64;

double Distance(const double* a, const double* b) {
  return std::sqrt((b[0] - a[0]) * (b[0] - a[0]) + (b[1] - a[1]) * (b[1] - a[1]) + (b[2] - a[2]) * (b[2] - a[2]));
}

const double* At(const Carve2State* s, uint32_t v) { return s->mesh.positions + 3ull * v; }

double EdgeLength(const Carve2State* s, uint32_t e) { return Distance(At(s, s->selected_lo[e]), At(s, s->selected_hi[e])); }

double OffsetAt(const Carve2State* s, uint32_t e, double t) {
  const double a = s->vertex_offset[s->selected_lo[e]], b = s->vertex_offset[s->selected_hi[e]];
  return a + t * (b - a);
}

void Foot(const Carve2State* s, uint32_t e, double t, double out[3]) {
  const double* a = At(s, s->selected_lo[e]);
  const double* b = At(s, s->selected_hi[e]);
  for (int i = 0; i < 3; ++i) out[i] = a[i] + t * (b[i] - a[i]);
}

}  // namespace

// Returns 1 when the closeness of two edges comes from how their chains are joined, so the pair
// must not be clamped. An edge whose chain index is out of range never counts as joined, which
// leaves its pairs open to clamping.
int32_t Carve2_bands_meet(const Carve2State* s, uint32_t e1, uint32_t e2, double gap, const double p1[3],
                          const double p2[3], double tolerance) {
  const uint32_t c1 = s->selected_chain[e1], c2 = s->selected_chain[e2];
  if (c1 >= s->chain_count || c2 >= s->chain_count) return 0;
  if (c1 == c2) {
    // Position along the chain is compared at the arc midpoints of the two edges. On a closed
    // chain the shorter way round counts: with length 10 and midpoints 0.5 and 9.5, the 9 becomes
    // 1.
    double c = std::fabs((s->selected_arc_lo[e1] + s->selected_arc_hi[e1]) / 2 -
                         (s->selected_arc_lo[e2] + s->selected_arc_hi[e2]) / 2);
    const Carve2Chain& chain = s->chains[c1];
    if (chain.closed && c > chain.length / 2) c = chain.length - c;
    // The straight gap is weighed against the distance along the chain. With two edges of length 1
    // and a gap of 0.5 the limit is 3.5: midpoints 2 apart are neighbours, while midpoints 8 apart
    // mean that the chain folds back on itself, and the pair is clamped.
    return c < EdgeLength(s, e1) + 3 * gap + EdgeLength(s, e2) ? 1 : 0;
  }
  const Carve2Chain& a = s->chains[c1];
  const Carve2Chain& b = s->chains[c2];
  if (a.closed || b.closed) return 0;
  for (uint32_t v : {a.start_vertex, a.end_vertex}) {
    if (v != b.start_vertex && v != b.end_vertex) continue;
    // Sharing an end is not enough. Both feet must be near that end, so two chains that start
    // together and come close again further on are still clamped there.
    if (Distance(p1, At(s, v)) <= tolerance && Distance(p2, At(s, v)) <= tolerance) return 1;
  }
  return 0;
}

// Returns the number of edges narrowed, not of vertices. Zero also stands for missing input or a
// failed allocation. Offsets are scaled in place, so a second call starts from the narrowed
// values.
uint32_t Carve2_clamp_offsets(Carve2State* s) {
  const uint32_t n = s->selected_count, nv = s->mesh.vertex_count;
  if (!n || !s->selected_chain || s->vertex_offset_count < nv) return 0;
  HeapScope scope;
  auto* scale = scope.alloc_array<double>(n);
  auto* vscale = scope.alloc_array<double>(nv ? nv : 1);
  auto* sheets = scope.alloc_array<uint32_t>(2ull * n);
  // Holds d + 1 for the last edge d that was paired with this one. The zero fill therefore means
  // "not paired yet", and the marks need no reset between edges.
  auto* paired = scope.calloc_array<uint32_t>(n);
  if (!scale || !vscale || !sheets || !paired) return 0;
  for (uint32_t e = 0; e < n; ++e) scale[e] = 1;

  auto offer = [&](uint32_t e1, uint32_t e2, double g, const double p1[3], double t1, const double p2[3], double t2) {
    const double w = OffsetAt(s, e1, t1) + OffsetAt(s, e2, t2);
    // Written as a negation so that a NaN sum is dropped together with zero, which would otherwise
    // be divided by below.
    if (!(w > 0)) return;
    if (Carve2_bands_meet(s, e1, e2, g, p1, p2, kTolerance * w)) return;
    // Both edges get the same factor. With offsets 1 and 1 and a gap of 1.5, r is 0.95 * 1.5 / 2 =
    // 0.7125; the bands then take 1.425 of the 1.5. A factor above 1 changes nothing, because
    // every scale starts at 1 and is only lowered.
    const double r = kRoom * g / w;
    scale[e1] = std::min(scale[e1], r);
    scale[e2] = std::min(scale[e2], r);
  };

  // 1. Nodes inside two bands at once.
  for (uint32_t k = 0; k < s->node_count; ++k) {
    const Carve2Node& node = s->nodes[k];
    if (node.best_edge < 0 || node.second_edge < 0 || !(node.best < 1) || !(node.second < 1)) continue;
    const uint32_t e1 = static_cast<uint32_t>(node.best_edge), e2 = static_cast<uint32_t>(node.second_edge);
    const double* p = At(s, node.vertex);
    double t1 = 0, t2 = 0, f1[3], f2[3];
    // The path from one foot through the node to the other foot stands in for the gap. It is never
    // shorter than the straight line between the feet.
    const double g = Carve2_edge_distance(s, e1, p, &t1) + Carve2_edge_distance(s, e2, p, &t2);
    Foot(s, e1, t1, f1);
    Foot(s, e2, t2, f2);
    offer(e1, e2, g, f1, t1, f2, t2);
  }

  // 2. Face edges whose ends lie in different bands. Only a vertex with a
  // node inside a band can be an end of one, which spares the lookups of
  // the rest of the surface.
  const Carve2Mesh* m = &s->mesh;
  auto* inside = scope.calloc_array<uint8_t>(nv ? nv : 1);
  if (!inside) return 0;
  for (uint32_t k = 0; k < s->node_count; ++k)
    if (s->nodes[k].best_edge >= 0 && s->nodes[k].best < 1 && s->nodes[k].vertex < nv) inside[s->nodes[k].vertex] = 1;
  for (uint32_t f = 0; f < m->face_count; ++f) {
    if (m->face_states[f] != kCarve2Kept) continue;
    const uint32_t begin = m->face_offsets[f], end = m->face_offsets[f + 1];
    for (uint32_t c = begin; c < end; ++c) {
      const uint32_t x = m->corner_vertices[c], y = m->corner_vertices[c + 1 < end ? c + 1 : begin];
      if (!inside[x] || !inside[y]) continue;
      const uint32_t nx = Carve2_node(s, x, m->face_sheets[f], 0), ny = Carve2_node(s, y, m->face_sheets[f], 0);
      if (nx == kCarve2None || ny == kCarve2None) continue;
      const Carve2Node& a = s->nodes[nx];
      const Carve2Node& b = s->nodes[ny];
      if (a.best_edge < 0 || b.best_edge < 0 || a.best_edge == b.best_edge || !(a.best < 1) || !(b.best < 1)) continue;
      const uint32_t e1 = static_cast<uint32_t>(a.best_edge), e2 = static_cast<uint32_t>(b.best_edge);
      double t1 = 0, t2 = 0, f1[3], f2[3];
      // Here the path runs from foot to corner x, along the face edge, and from corner y to the
      // other foot. Distances 0.4 and 0.4 with an edge of 0.5 give 1.3; against offsets of 1 and 1
      // the scale is 0.6175.
      const double g = Distance(At(s, x), At(s, y)) + Carve2_edge_distance(s, e1, At(s, x), &t1) +
                       Carve2_edge_distance(s, e2, At(s, y), &t2);
      Foot(s, e1, t1, f1);
      Foot(s, e2, t2, f2);
      offer(e1, e2, g, f1, t1, f2, t2);
    }
  }

  // 3. Selected edges near each other on a shared sheet.
  for (uint32_t e = 0; e < n; ++e) {
    const uint32_t k = Carve2KeyMap_find(&s->edges.map, Carve2_edge_key(s->selected_lo[e], s->selected_hi[e]));
    for (int side = 0; side < 2; ++side) {
      const int32_t f = k != kCarve2None ? s->edges.edge_faces[2 * k + side] : -1;
      // Each edge has two slots for the sheets of its faces. kCarve2None marks a side without a
      // face and is excluded from the comparison later, or two open sides would pass as a shared
      // sheet.
      sheets[2 * e + side] = f >= 0 ? m->face_sheets[f] : kCarve2None;
    }
  }
  // Scanning one cell each way around a sample reaches at least twice the maximum offset. The
  // lower bound keeps the divisions by `cell` defined when that offset is zero.
  const double cell = std::max(2 * s->max_offset, kMinCell);
  Carve2SegmentGrid grid{};
  struct GridGuard {
    Carve2SegmentGrid* g;
    ~GridGuard() { Carve2SegmentGrid_free(g); }
  } guard{&grid};
  if (!Carve2SegmentGrid_build(m, s->selected_lo, s->selected_hi, n, &grid, cell)) return 0;
  for (uint32_t d = 0; d < n; ++d) {
    const double* a = At(s, s->selected_lo[d]);
    const double* b = At(s, s->selected_hi[d]);
    const double samples = std::ceil(Distance(a, b) / cell);
    // The cap is tested on the double, before the cast, so a huge ratio never reaches the integer
    // conversion. An edge of length 7 with cells of 2 gives R = 4, hence five samples 1.75 apart.
    const uint32_t R = samples >= kMaxSamples ? kMaxSamples : (samples > 1 ? static_cast<uint32_t>(samples) : 1);
    // A cell the previous sample scanned lists nothing new: its edges were
    // paired with d or found on no shared sheet, and are so again.
    int64_t px = 0, py = 0, pz = 0;
    bool previous = false;
    for (uint32_t k = 0; k <= R; ++k) {
      const double t = static_cast<double>(k) / R;
      const double p[3] = {a[0] + t * (b[0] - a[0]), a[1] + t * (b[1] - a[1]), a[2] + t * (b[2] - a[2])};
      const int64_t cx = Carve2_cell_coordinate(p[0], cell), cy = Carve2_cell_coordinate(p[1], cell),
                    cz = Carve2_cell_coordinate(p[2], cell);
      auto scanned = [&](int64_t x, int64_t y, int64_t z) {
        return previous && x >= px - 1 && x <= px + 1 && y >= py - 1 && y <= py + 1 && z >= pz - 1 && z <= pz + 1;
      };
      for (int64_t x = cx - 1; x <= cx + 1; ++x)
        for (int64_t y = cy - 1; y <= cy + 1; ++y)
          for (int64_t z = cz - 1; z <= cz + 1; ++z) {
            if (scanned(x, y, z)) continue;
            for (uint32_t entry = Carve2KeyMap_find(&grid.map, Carve2_cell_key(x, y, z)); entry != kCarve2None;
                 entry = static_cast<uint32_t>(grid.entry_next[entry])) {
              const uint32_t B = grid.entry_segment[entry];
              // Taking only B > d visits each pair from one side. The mark stops a pair that is
              // listed in several cells from being measured again.
              if (B <= d || paired[B] == d + 1) continue;
              const uint32_t s0 = sheets[2 * d], s1 = sheets[2 * d + 1];
              const bool shared = (s0 != kCarve2None && (s0 == sheets[2 * B] || s0 == sheets[2 * B + 1])) ||
                                  (s1 != kCarve2None && (s1 == sheets[2 * B] || s1 == sheets[2 * B + 1]));
              if (!shared) continue;
              paired[B] = d + 1;
              double t1 = 0, t2 = 0;
              const double g = Carve2_segment_distance(a, b, At(s, s->selected_lo[B]), At(s, s->selected_hi[B]), &t1, &t2);
              const double w = OffsetAt(s, d, t1) + OffsetAt(s, B, t2);
              // Without overlap there is nothing to narrow. The test comes before the feet are
              // computed, as most of that work would be wasted on distant pairs.
              if (!(w > 0) || !(g < w)) continue;
              double f1[3], f2[3];
              Foot(s, d, t1, f1);
              Foot(s, B, t2, f2);
              offer(d, B, g, f1, t1, f2, t2);
            }
          }
      px = cx;
      py = cy;
      pz = cz;
      previous = true;
    }
  }

  uint32_t narrowed = 0;
  for (uint32_t e = 0; e < n; ++e)
    if (scale[e] < kNarrowed) ++narrowed;
  // The count only decides whether anything is applied. Once one edge is below the threshold,
  // scales between it and 1 take effect as well.
  if (!narrowed) return 0;
  // The huge value marks vertices that no selected edge touches. A vertex shared by several edges
  // takes the smallest of their scales, so no edge ends up wider than its own limit.
  for (uint32_t v = 0; v < nv; ++v) vscale[v] = 1e300;
  for (uint32_t e = 0; e < n; ++e) {
    vscale[s->selected_lo[e]] = std::min(vscale[s->selected_lo[e]], scale[e]);
    vscale[s->selected_hi[e]] = std::min(vscale[s->selected_hi[e]], scale[e]);
  }
  // Limits the change of the scaled offset along an edge to half the edge's length by lowering the
  // larger end, never by raising the smaller. With length 1, offsets 1 and 1 and scales 0.2 and 1,
  // the second scale becomes (0.2 + 0.5) / 1 = 0.7.
  auto smooth = [&](uint32_t e) {
    const uint32_t a = s->selected_lo[e], b = s->selected_hi[e];
    const double h = EdgeLength(s, e) / 2;
    const double oa = s->vertex_offset[a], ob = s->vertex_offset[b];
    const double A = (vscale[a] >= kNoScale ? 1 : vscale[a]) * oa;
    const double B = (vscale[b] >= kNoScale ? 1 : vscale[b]) * ob;
    if (B > A + h && ob > 0) vscale[b] = (A + h) / ob;
    if (A > B + h && oa > 0) vscale[a] = (B + h) / oa;
  };
  for (uint32_t c = 0; c < s->chain_count; ++c) {
    const Carve2Chain& chain = s->chains[c];
    // The forward sweep carries a narrow spot towards the end of the chain and the backward sweep
    // towards its start. One direction alone would leave an abrupt step on the other side.
    for (uint32_t k = 0; k < chain.edge_count; ++k) smooth(s->chain_edges[chain.first_slot + k]);
    for (uint32_t k = chain.edge_count; k-- > 0;) smooth(s->chain_edges[chain.first_slot + k]);
  }
  for (uint32_t v = 0; v < nv; ++v)
    if (vscale[v] < 1 && vscale[v] < kNoScale) s->vertex_offset[v] *= vscale[v];
  return narrowed;
}

}  // namespace brim
