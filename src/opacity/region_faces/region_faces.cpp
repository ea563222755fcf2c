// Quad pairing, face emission, vertex weights and edge classes.
#include "opacity/region_faces/region_faces.h"

#include <algorithm>
#include <cmath>

#include "foundation/geometry/boolean/parallel/parallel.h"
#include "opacity/region_classify/region_classify.h"
#include "runtime/parallel/parallel.h"

namespace brim {

namespace {

// Compared with index map lookups to detect a missing key.
constexpr uint32_t kNone = UINT32_MAX;
// In degrees from a right angle, so quad corners from 35 to 145 degrees are accepted.
constexpr double kMaxDeviation = 55.0;
constexpr uint64_t kTriangleGrain = 512;
constexpr uint64_t kRecordGrain = 256;
constexpr double kDegrees = 57.295779513082320876;

template <class Body>
void Loop(uint64_t n, uint64_t grain, Body&& body) {
  if (n <= grain) return body(0, n);
  brim_parallel::LoopState state;
  Parallel_for(0, n, grain, [&](uint32_t, uint64_t lo, uint64_t hi) {
    brim_parallel::run_chunk_unpolled(state, [&] { body(lo, hi); });
  });
  state.rethrow_if_failed();
}

}  // namespace

// Scores how closely a diagonal follows the direction (1,1): (0,0) to (3,3) gives 6 / 4.243 =
// 1.414, while (0,3) to (3,0) gives 0. The lower bound on the length avoids dividing by 0 when
// both ends coincide.
double OpacityCut_diagonal_measure(double ax, double ay, double bx, double by) {
  const double dx = bx - ax, dy = by - ay;
  return std::fabs(dx + dy) / std::max(std::hypot(dx, dy), 1e-30);
}

// Tests whether triangle i and its neighbour across slot k form an acceptable quad. Each early
// return leaves out.i unset, which OpacityCut_emit_region reads as no candidate.
OpacityCutQuadCandidate OpacityCut_quad_candidate(const OpacityCutRegion* r, int32_t i, int k) {
  OpacityCutQuadCandidate out;
  const OpacityCutCdt& cdt = r->cdt;
  const size_t h = 3 * size_t(i) + size_t(k);
  const int32_t j = cdt.neighbours[h];
  // Requiring j > i rejects a missing neighbour (-1) and also reports each pair from one side
  // only. Only free edges may vanish inside a quad, so contours, borders and creases survive.
  if (j <= i || cdt.kind[h] != 0 || !r->inside[size_t(j)] || r->source[size_t(j)] < 0) return out;
  const int32_t* ti = &cdt.triangles[3 * size_t(i)];
  const int32_t d = ti[k], b = ti[(k + 1) % 3], c = ti[(k + 2) % 3];
  const int32_t sj = OpacityCutCdt_edge_slot(&cdt, j, b, d);
  if (sj < 0) return out;
  const int32_t u = cdt.triangles[3 * size_t(j) + size_t((sj + 2) % 3)];
  // The neighbour's far corner goes between the ends of the shared edge. For triangle (0,1,2) at
  // slot 0 with far corner 3, the ring is 0, 3, 1, 2, and the shared edge is the diagonal from
  // q[0] to q[2].
  const int32_t q[4] = {d, u, b, c};
  double worst = 0.0;
  for (int m = 0; m < 4; ++m) {
    const int32_t p = q[(m + 3) % 4], o = q[m], nx = q[(m + 1) % 4];
    const double px = cdt.x[size_t(p)], py = cdt.y[size_t(p)], ox = cdt.x[size_t(o)], oy = cdt.y[size_t(o)];
    const double nxx = cdt.x[size_t(nx)], nyy = cdt.y[size_t(nx)];
    // Every corner must turn strictly left, so the quad is convex, with no straight corner. The
    // negated form also rejects NaN.
    if (!((ox - px) * (nyy - py) - (oy - py) * (nxx - px) > 0)) return out;
    const double ax = px - ox, ay = py - oy, bx = nxx - ox, by = nyy - oy;
    const double angle = std::atan2(std::fabs(ax * by - ay * bx), ax * bx + ay * by) * kDegrees;
    // The worst corner decides: corners of 60 and 120 degrees give 30 and pass, while 30 and 150
    // give 60 and fail the limit.
    worst = std::max(worst, std::fabs(angle - 90.0));
  }
  if (worst > kMaxDeviation) return out;
  out.deviation = worst, out.i = i, out.j = j;
  for (int m = 0; m < 4; ++m) out.q[m] = q[m];
  return out;
}

// Gives each record a source triangle, as a mesh index rather than a card-local one, and the
// weights b and c of its corners 1 and 2. The corner map is filled before the parallel loop, which
// only reads it and writes one record per step.
void OpacityCut_parallel_map_vertices(const OpacityCutRegion* r, OpacityCutCardResult* res) {
  const OpacityCutCardRun* run = r->run;
  const Source* s = run->source;
  const uint32_t n = uint32_t(res->card_triangles.size());
  OpacityCutIndexMap corners;
  OpacityCutIndexMap_reset(&corners, 3 * uint64_t(r->cut.size()));
  for (uint32_t i : r->cut)
    for (uint32_t k = 0; k < 3; ++k) {
      const uint32_t t = res->card_triangles[i];
      // Packs triangle and corner into one number, so corner 2 of triangle 7 is 30, and 30 / 4 and
      // 30 % 4 give both back. The remainder is at most 2, so no entry can equal kNone.
      OpacityCutIndexMap_insert(&corners, s->corner_vertex[3 * size_t(t) + k], t * 4 + k);
    }
  auto set_slot = [](OpacityCutVertexRecord& rec, uint32_t tri, uint32_t slot) {
    rec.source_triangle = int32_t(tri);
    rec.b = slot == 1 ? 1.0f : 0.0f;
    rec.c = slot == 2 ? 1.0f : 0.0f;
  };
  Loop(res->vertex_records.size(), kRecordGrain, [&](uint64_t lo, uint64_t hi) {
    for (uint64_t q = lo; q < hi; ++q) {
      OpacityCutVertexRecord& rec = res->vertex_records[q];
      if (rec.kind == kOpacityCutEnclosingVertex) continue;
      if (rec.kind == 0) {
        const uint32_t entry = OpacityCutIndexMap_find(&corners, rec.index);
        if (entry != kNone) {
          set_slot(rec, entry / 4, entry % 4);
          continue;
        }
        bool placed = false;
        // The vertex belongs to no cut triangle, so the card's triangles are searched in order for
        // one that has it as a corner.
        for (uint32_t i = 0; i < n && !placed; ++i) {
          const uint32_t t = res->card_triangles[i];
          for (uint32_t k = 0; k < 3 && !placed; ++k)
            if (s->corner_vertex[3 * size_t(t) + k] == rec.index) set_slot(rec, t, k), placed = true;
        }
        if (placed) continue;
        // No card triangle has this vertex, so the record becomes a plain point and is placed by
        // position below.
        rec.kind = 2;
      } else if (rec.kind == 1) {
        const uint32_t e = res->edge_point_edges[rec.index];
        const double t = res->edge_point_parameters[rec.index];
        bool placed = false;
        // The first triangle beside the edge that is in this card and cut provides the frame. If
        // neither qualifies, the point is placed by position.
        for (uint32_t tri : {s->edge_first[e], s->edge_second[e]}) {
          const int32_t local = OpacityCut_local_index(run, tri);
          if (local < 0 || !res->cut_flag[size_t(local)]) continue;
          const uint32_t* c = &s->corner_vertex[3 * size_t(tri)];
          const uint32_t F = s->edge_low[e], G = s->edge_high[e];
          rec.source_triangle = int32_t(tri);
          // The parameter runs from the edge's low vertex to its high one, and each comparison
          // counts as 0 or 1. At t = 0.25 with low at corner 1 and high at corner 2, b is 0.75 and
          // c is 0.25; a low vertex at corner 0 adds nothing to either.
          rec.b = float((1 - t) * (F == c[1]) + t * (G == c[1]));
          rec.c = float((1 - t) * (F == c[2]) + t * (G == c[2]));
          placed = true;
          break;
        }
        if (placed) continue;
      }
      // The result is used even when it is not marked found, so a point just outside the card
      // still gets the closest frame.
      const OpacityCutLocation at = OpacityCut_locate_source(run, rec.u, rec.v);
      if (at.triangle < 0) continue;
      rec.source_triangle = int32_t(res->card_triangles[size_t(at.triangle)]);
      // Negative weights are cut to 0 and the rest rescaled to add up to 1. For w1 = -0.1 and w2 =
      // 0.4, b0 is 0.7 and the sum 1.1, giving b = 0 and c = 0.364. The three start with a sum of
      // 1, so clamping cannot bring it down to 0.
      const double b1 = std::max(at.w1, 0.0), b2 = std::max(at.w2, 0.0), b0 = std::max(1 - at.w1 - at.w2, 0.0);
      const double sum = b0 + b1 + b2;
      rec.b = float(b1 / sum), rec.c = float(b2 / sum);
    }
  });
}

void OpacityCut_emit_region(OpacityCutRegion* r) {
  OpacityCutCardRun* run = r->run;
  const Source* s = run->source;
  OpacityCutCardResult* res = run->result;
  const OpacityCutCdt& cdt = r->cdt;
  const int32_t nt = OpacityCutCdt_triangle_count(&cdt);
  // Quads.
  std::vector<OpacityCutQuadCandidate> slots(3 * size_t(nt));
  // Each half-edge has its own slot, so chunks never write to the same entry and the candidates
  // come out in a fixed order.
  Loop(uint64_t(nt), kTriangleGrain, [&](uint64_t lo, uint64_t hi) {
    for (uint64_t i = lo; i < hi; ++i) {
      if (!r->inside[i] || r->source[i] < 0) continue;
      for (int k = 0; k < 3; ++k) slots[3 * i + size_t(k)] = OpacityCut_quad_candidate(r, int32_t(i), k);
    }
  });
  std::vector<OpacityCutQuadCandidate> list;
  for (const OpacityCutQuadCandidate& c : slots)
    if (c.i >= 0) list.push_back(c);
  // Squarest pairs come first, and the ties on i and j keep the result the same from run to run.
  std::sort(list.begin(), list.end(), [](const OpacityCutQuadCandidate& a, const OpacityCutQuadCandidate& b) {
    if (a.deviation != b.deviation) return a.deviation < b.deviation;
    if (a.i != b.i) return a.i < b.i;
    return a.j < b.j;
  });
  std::vector<int32_t> partner(size_t(nt), -1);
  std::vector<int32_t> quad(4 * size_t(nt), -1);
  // Greedy matching: a pair is taken only while both its triangles are free, so no triangle ends
  // up in two quads.
  for (const OpacityCutQuadCandidate& c : list) {
    if (partner[size_t(c.i)] >= 0 || partner[size_t(c.j)] >= 0) continue;
    partner[size_t(c.i)] = c.j, partner[size_t(c.j)] = c.i;
    // The corners are stored under the lower triangle only. The partner's row stays at -1, which
    // tells the face loop to skip it.
    for (int m = 0; m < 4; ++m) quad[4 * size_t(c.i) + size_t(m)] = c.q[m];
  }
  // Faces.
  const bool quads = run->params->emit_quads != 0;
  auto face = [&](std::initializer_list<int32_t> corners, bool reverse, uint32_t src) {
    std::vector<int32_t> c(corners);
    if (reverse) std::reverse(c.begin(), c.end());
    for (int32_t v : c) res->face_corners.push_back(uint32_t(v));
    res->face_sizes.push_back(uint8_t(c.size()));
    res->face_source.push_back(src);
  };
  for (int32_t t = 0; t < nt; ++t) {
    if (!r->inside[size_t(t)] || r->source[size_t(t)] < 0) continue;
    const uint32_t src = res->card_triangles[size_t(r->source[size_t(t)])];
    // Triangulation faces are counter-clockwise, so those over a source triangle of negative area
    // are turned round to match it. A pair takes both source and orientation from its lower
    // triangle.
    const bool reverse = s->triangle_area[src] < 0;
    const int32_t* c = &cdt.triangles[3 * size_t(t)];
    if (partner[size_t(t)] < 0) {
      face({c[0], c[1], c[2]}, reverse, src);
      continue;
    }
    const int32_t* q = &quad[4 * size_t(t)];
    if (q[0] < 0) continue;  // the second triangle of a pair
    if (quads) {
      // Written out rather than reversed by the lambda, so that q[0] stays the first corner.
      if (reverse)
        face({q[0], q[3], q[2], q[1]}, false, src);
      else
        face({q[0], q[1], q[2], q[3]}, false, src);
      continue;
    }
    auto X = [&](int m) { return cdt.x[size_t(q[m])]; };
    auto Y = [&](int m) { return cdt.y[size_t(q[m])]; };
    // Picks the diagonal with the higher measure. On a tie q[0] to q[2] wins, which is the edge
    // the two triangles already shared.
    if (OpacityCut_diagonal_measure(X(0), Y(0), X(2), Y(2)) >= OpacityCut_diagonal_measure(X(1), Y(1), X(3), Y(3))) {
      face({q[0], q[1], q[2]}, reverse, src);
      face({q[0], q[2], q[3]}, reverse, src);
    } else {
      face({q[1], q[2], q[3]}, reverse, src);
      face({q[1], q[3], q[0]}, reverse, src);
    }
  }
  // Copied before mapping, because OpacityCut_parallel_map_vertices edits the result's records and
  // leaves the region's own untouched.
  res->vertex_records = r->records;
  OpacityCut_parallel_map_vertices(r, res);
  // Edge classes along the uncut neighbours.
  for (uint32_t y : r->cut) {
    const uint32_t T = res->card_triangles[y];
    for (int k = 0; k < 3; ++k) {
      const int32_t o = OpacityCut_neighbour_in_card(run, y, k);
      // Only sides where a cut triangle meets an uncut one in the same card get a class.
      if (o < 0 || res->cut_flag[size_t(o)]) continue;
      const uint32_t e = s->corner_edge[3 * size_t(T) + size_t(k)];
      const uint32_t va = OpacityCutIndexMap_find(&r->refs, OpacityCutPointRef_pack({0, s->edge_low[e]}));
      const uint32_t vb = OpacityCutIndexMap_find(&r->refs, OpacityCutPointRef_pack({0, s->edge_high[e]}));
      if (va == kNone || vb == kNone) continue;
      // The half-edge whose triangle has a source lies on the region's side, and its inside flag
      // becomes the class. If the edge is not present as a single half-edge in either direction,
      // the class keeps its earlier value.
      for (int dir = 0; dir < 2; ++dir) {
        const OpacityCutCdtHalfEdge h = dir == 0 ? OpacityCutCdt_find_half_edge(&cdt, int32_t(va), int32_t(vb))
                                                 : OpacityCutCdt_find_half_edge(&cdt, int32_t(vb), int32_t(va));
        if (h.found && r->source[size_t(h.triangle)] >= 0)
          res->edge_class[3 * size_t(y) + size_t(k)] = r->inside[size_t(h.triangle)];
      }
    }
  }
  res->anomaly_count += r->anomalies + cdt.anomaly_count;
}

}  // namespace brim
