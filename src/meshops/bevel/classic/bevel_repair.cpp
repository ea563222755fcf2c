// Degenerate-input repair before carving: welds near-zero edges and drops
// slivers with the mesh repair, then carries the edge selection and its
// width weights over to the renumbered mesh. The repair runs on a copy that
// replaces the mesh only once the selection is fully remapped, so a 0
// result always leaves the mesh as it came.
#include <algorithm>
#include <cmath>
#include <cstdio>

#include "geometry/topology/edge_topology.h"
#include "meshops/bevel/bevel.h"
#include "meshops/repair/repair.h"
#include "runtime/heap/heap.h"
#include "runtime/os/os.h"

namespace brim {
namespace {

constexpr float kNewellQuality = 5e-5f;
constexpr float kRepairQuality = 5e-5f;
constexpr double kUnitZero = 1e-12;
constexpr int kExtendPasses = 64;

// Ties a selected edge to its place in space, because point indices do not survive the repair. The
// point indices refer to the input mesh, the found ones to the repaired mesh, with -1 for no
// match.
struct RecordedEdge {
  Vec3d end[2];
  uint32_t point[2];
  float weight;
  int32_t found[2];
};

Vec3d point_at(const Geometry* g, uint32_t p) {
  const VectorArray& v = g->positions;
  return Vec3d{v.x.data[p], v.y.data[p], v.z.data[p]};
}

// Reads point 0 unconditionally, so the mesh must have at least one point.
double diagonal(const Geometry* g) {
  const VectorArray& v = g->positions;
  Vec3d lo = point_at(g, 0), hi = lo;
  for (uint64_t i = 1; i < v.count; ++i) {
    const Vec3d p = point_at(g, static_cast<uint32_t>(i));
    lo = Vec3d{std::min(lo.x, p.x), std::min(lo.y, p.y), std::min(lo.z, p.z)};
    hi = Vec3d{std::max(hi.x, p.x), std::max(hi.y, p.y), std::max(hi.z, p.z)};
  }
  return std::sqrt(Vec3d_length_sq(Vec3d_sub(hi, lo)));
}

// Takes the squared tolerance to avoid a root per edge. A face without corners is not counted as
// degenerate.
bool face_degenerate(const Geometry* g, uint32_t face, double tol2) {
  const int32_t* off = g->face_offsets.data;
  const int32_t* cp = g->corner_points.data;
  const uint32_t b = static_cast<uint32_t>(off[face]), e = static_cast<uint32_t>(off[face + 1]);
  if (e <= b) return false;
  Vec3d newell{0, 0, 0};
  double longest = 0;
  for (uint32_t c = b; c < e; ++c) {
    const Vec3d p = point_at(g, static_cast<uint32_t>(cp[c]));
    const Vec3d q = point_at(g, static_cast<uint32_t>(cp[c + 1 < e ? c + 1 : b]));
    const double l2 = Vec3d_length_sq(Vec3d_sub(q, p));
    if (l2 < tol2) return true;
    longest = std::max(longest, l2);
    newell.x += (p.y - q.y) * (p.z + q.z);
    newell.y += (p.z - q.z) * (p.x + q.x);
    newell.z += (p.x - q.x) * (p.y + q.y);
  }
  // The Newell vector is twice the face area long, so dividing by the longest edge squared gives a
  // measure independent of scale. A triangle with a base of 1 and a height of 0.00004 has 0.00004
  // against a limit of 0.00005 and counts as a sliver.
  return std::sqrt(Vec3d_length_sq(newell)) <= static_cast<double>(kNewellQuality) * longest;
}

Vec3d unit_or_zero(Vec3d d) {
  const float l2 = static_cast<float>(Vec3d_length_sq(d));
  if (l2 < kUnitZero) return Vec3d{0, 0, 0};
  const float l = std::sqrt(l2);
  return Vec3d{static_cast<float>(d.x) / l, static_cast<float>(d.y) / l, static_cast<float>(d.z) / l};
}

// Expects p to be an end of the edge; for an unrelated point it simply returns the first end.
uint32_t other_end(const EdgeTopology* t, uint32_t edge, uint32_t p) {
  uint32_t a = 0, b = 0;
  EdgeTopology_edge_points(t, edge, &a, &b);
  return a == p ? b : a;
}

// Frees the scratch of one repair call whatever way it ends.
struct RepairScratch {
  RecordedEdge* recorded = nullptr;
  BevelCellEntry* cells = nullptr;
  uint8_t* selected = nullptr;
  uint32_t* point_selected = nullptr;
  Geometry copy{};
  // Set only after Geometry_copy succeeds, so the destructor does not free a copy that was never
  // made.
  bool copied = false;
  ~RepairScratch() {
    Heap_free(recorded);
    Heap_free(cells);
    Heap_free(selected);
    Heap_free(point_selected);
    if (copied) Geometry_free(&copy);
  }
};

}  // namespace

// Returns 0 only when the push fails. Finding no edge between p and q counts as success, since the
// repair may have removed it. The same edge can be pushed twice if two input edges merged into it,
// and then the last weight stands.
int32_t BevelRepair_select_edge(const EdgeTopology* topology, uint32_t p, uint32_t q, float weight, IntArray* edges,
                                FloatArray* weights) {
  const uint32_t* list = nullptr;
  uint32_t count = 0;
  EdgeTopology_vertex_edges(topology, p, &list, &count);
  for (uint32_t k = 0; k < count; ++k) {
    if (other_end(topology, list[k], p) != q) continue;
    if (!IntArray_push(edges, static_cast<int32_t>(list[k]))) return 0;
    if (list[k] < weights->count) weights->data[list[k]] = weight;
    return 1;
  }
  return 1;
}

// Grows the selection in place from its loose ends, the points touched by exactly one selected
// edge, to close gaps left by the repair. On 0 the list may already hold some added edges, so the
// caller has to roll it back.
int32_t BevelRepair_extend_selection(const Geometry* geometry, const EdgeTopology* topology, IntArray* edges,
                                     FloatArray* weights, float width) {
  const uint32_t ne = topology->edge_count, np = topology->point_count;
  uint8_t* selected = static_cast<uint8_t*>(Heap_calloc(ne ? ne : 1, 1));
  uint32_t* at_point = static_cast<uint32_t*>(Heap_calloc(np ? np : 1, sizeof(uint32_t)));
  if (!selected || !at_point) {
    Heap_free(selected);
    Heap_free(at_point);
    return 0;
  }
  auto mark = [&](uint32_t e) {
    selected[e] = 1;
    uint32_t a = 0, b = 0;
    EdgeTopology_edge_points(topology, e, &a, &b);
    ++at_point[a];
    ++at_point[b];
  };
  for (uint64_t i = 0; i < edges->count; ++i) {
    const uint32_t e = static_cast<uint32_t>(edges->data[i]);
    // Marking an edge once keeps duplicates in the list from inflating the point counts, which
    // would hide a loose end. The range test also rejects negative indices, which turn into large
    // unsigned values.
    if (e < ne && !selected[e]) mark(e);
  }
  const double half_width = 0.5 * width;
  int32_t ok = 1;
  for (int pass = 0; pass < kExtendPasses && ok; ++pass) {
    bool added = false;
    // Edges added during this pass wait for the next one, while the point counts change at once. A
    // chain therefore grows step by step, up to kExtendPasses rounds, and stops early when a pass
    // adds nothing.
    const uint64_t present = edges->count;
    for (uint64_t i = 0; i < present && ok; ++i) {
      const uint32_t s = static_cast<uint32_t>(edges->data[i]);
      if (s >= ne) continue;
      uint32_t ends[2];
      EdgeTopology_edge_points(topology, s, &ends[0], &ends[1]);
      for (int side = 0; side < 2 && ok; ++side) {
        const uint32_t f = ends[side], e = ends[1 - side];
        if (at_point[f] != 1) continue;
        const double a = BevelEdge_dihedral_cos(geometry, topology, s);
        // No cosine exceeds 1, so a result above 1.5 signals that the edge has no usable angle.
        if (a > 1.5) continue;
        const Vec3d pf = point_at(geometry, f);
        const Vec3d u = unit_or_zero(Vec3d_sub(pf, point_at(geometry, e)));
        const uint32_t* list = nullptr;
        uint32_t count = 0;
        EdgeTopology_vertex_edges(topology, f, &list, &count);
        // A candidate must continue the selected edge within 60 degrees of straight ahead, as cos
        // 60° = 0.5; among those that qualify, the straightest wins.
        double best = 0.5;
        int64_t chosen = -1;
        for (uint32_t k = 0; k < count; ++k) {
          const uint32_t d = list[k];
          if (selected[d]) continue;
          const double c = BevelEdge_dihedral_cos(geometry, topology, d);
          if (c > 1.5) continue;
          const uint32_t g = other_end(topology, d, f);
          const Vec3d pg = point_at(geometry, g);
          const double len = std::sqrt(Vec3d_length_sq(Vec3d_sub(pg, pf)));
          // A gap shorter than half the width is closed whatever its angle, provided its far end
          // is loose too.
          const bool bridge = len < half_width && at_point[g] == 1;
          // A clearly bent edge, under 0.94 or roughly 20 degrees and up, is taken if it reaches a
          // point the selection already touches.
          const bool sharp = c < 0.94 && at_point[g] >= 1;
          // Otherwise the edge must bend much like the one it continues, and not be nearly flat.
          // With a = 0.5, a candidate at 0.58 passes and one at 0.65 does not.
          const bool alike = std::fabs(c - a) <= 0.1 && c <= 0.97;
          if (!bridge && !sharp && !alike) continue;
          const Vec3d v = unit_or_zero(Vec3d_sub(pg, pf));
          const double dot = Vec3d_dot(u, v);
          if (dot > best) best = dot, chosen = d;
        }
        if (chosen < 0) continue;
        const uint32_t d = static_cast<uint32_t>(chosen);
        // Raises the count at f to 2, so this end is no longer loose and is not extended again.
        mark(d);
        if (!IntArray_push(edges, static_cast<int32_t>(d))) {
          ok = 0;
          break;
        }
        // The added edge takes the weight of the edge it continues, so the weight does not jump
        // along the chain.
        if (d < weights->count && s < weights->count) weights->data[d] = weights->data[s];
        added = true;
      }
    }
    if (!added) break;
  }
  Heap_free(selected);
  Heap_free(at_point);
  return ok;
}

namespace {

struct SurfaceFaults {
  uint64_t open = 0, many = 0;  // edges of one face, of three or more
};

// Edges with two faces, or with none, add to neither count.
SurfaceFaults surface_faults(const EdgeTopology* t) {
  SurfaceFaults r;
  for (uint32_t e = 0; e < t->edge_count; ++e) {
    const uint32_t* list = nullptr;
    uint32_t count = 0;
    EdgeTopology_edge_faces(t, e, &list, &count);
    r.open += count == 1;
    r.many += count > 2;
  }
  return r;
}

}  // namespace

// Returns 1 only when the mesh was replaced and the selection carried over. A 0 covers bad
// arguments, a mesh with nothing to repair, a rejected repair and failed allocations alike, so the
// caller can go on with its own mesh and edges.
int32_t BevelRepair_degenerate(Geometry* geometry, const IntArray* edges, const BevelOptions* options,
                               IntArray* repaired_edges, FloatArray* repaired_weights, Geometry* original) {
  if (!geometry || !edges || !options || !repaired_edges || !repaired_weights) return 0;
  const uint64_t np = geometry->positions.count;
  const uint64_t nf = geometry->face_offsets.count ? geometry->face_offsets.count - 1 : 0;
  const EdgeTopology* topology = Geometry_edge_topology(geometry);
  // The width test is written as a negated comparison so that NaN is refused along with zero and
  // negatives.
  if (!topology || np == 0 || nf == 0 || !(options->width > 0)) return 0;
  const double d = diagonal(geometry);
  if (!(d > 0)) return 0;
  // The tolerance follows the width but never falls below a ten-millionth of the diagonal. With
  // width 0.1 and diagonal 10 it is max(1e-5, 1e-6) = 1e-5.
  const double tol = std::max(static_cast<double>(options->width) * 1e-4, d * 1e-7);

  bool degenerate = false;
  if (options->carve) {
    // Carving can meet any face, so the whole mesh is scanned until the first degenerate one turns
    // up.
    for (uint32_t f = 0; f < nf && !degenerate; ++f) degenerate = face_degenerate(geometry, f, tol * tol);
  } else {
    // The uncarved bevel meets slivers and short edges only in the fans of
    // its edges' ends; elsewhere the mesh is copied through as it is. Each
    // face is measured once.
    uint8_t* seen = static_cast<uint8_t*>(Heap_calloc(nf, 1));
    if (!seen) return 0;
    for (uint64_t i = 0; i < edges->count && !degenerate; ++i) {
      const uint32_t e = static_cast<uint32_t>(edges->data[i]);
      if (e >= topology->edge_count) continue;
      uint32_t ends[2];
      EdgeTopology_edge_points(topology, e, &ends[0], &ends[1]);
      for (const uint32_t p : ends) {
        // The faces of the end's edges are the faces around the end.
        const uint32_t* list = nullptr;
        uint32_t faces = 0;
        EdgeTopology_vertex_faces(topology, p, &list, &faces);
        for (uint32_t j = 0; j < faces && !degenerate; ++j) {
          if (seen[list[j]]) continue;
          seen[list[j]] = 1;
          degenerate = face_degenerate(geometry, list[j], tol * tol);
        }
      }
    }
    Heap_free(seen);
  }
  if (!degenerate) return 0;

  RepairScratch scratch;
  uint64_t recorded = 0;
  const uint64_t ne = topology->edge_count;
  scratch.recorded = static_cast<RecordedEdge*>(Heap_alloc((edges->count ? edges->count : 1) * sizeof(RecordedEdge)));
  if (!scratch.recorded) return 0;
  const FloatArray* w = options->edge_weights;
  for (uint64_t i = 0; i < edges->count; ++i) {
    const uint32_t e = static_cast<uint32_t>(edges->data[i]);
    if (e >= ne) continue;
    // Entries are packed, as out-of-range edges are skipped; from here on loops run to recorded,
    // not to edges->count.
    RecordedEdge& r = scratch.recorded[recorded++];
    EdgeTopology_edge_points(topology, e, &r.point[0], &r.point[1]);
    // Positions are taken before the repair because they are the only link from the old edges to
    // the new point numbering.
    r.end[0] = point_at(geometry, r.point[0]);
    r.end[1] = point_at(geometry, r.point[1]);
    r.weight = (w && w->data && e < w->count) ? w->data[e] : 1.0f;
    r.found[0] = r.found[1] = -1;
  }

  if (!Geometry_copy(geometry, &scratch.copy)) return 0;
  scratch.copied = true;
  Geometry* repaired = &scratch.copy;
  RepairOptions ro;
  Repair_options_init(&ro);
  // Handed over as a fraction of the diagonal, hence the division: 1e-5 on a diagonal of 10
  // becomes 1e-6.
  ro.weld_tolerance = static_cast<float>(tol / d);
  ro.quality_tolerance = kRepairQuality;
  ro.recompute_normals = 0;
  RepairStats stats{};
  if (!Repair_mesh(repaired, &ro, &stats)) return 0;
  if (Os_env_is_set("BRIM_BEVEL_DEBUG")) {
    std::fprintf(stderr, "bevel: repaired degenerate input (welded %u, collapsed %u edges, removed %u faces)\n",
                 stats.welded_points, stats.collapsed_edges,
                 stats.short_faces_removed + stats.invalid_faces_removed + stats.degenerate_faces_removed);
  }

  const EdgeTopology* rt = Geometry_edge_topology(repaired);
  if (!rt) return 0;
  // Welds and collapses across a thin wall press its two sides together
  // into edges of three or more faces, or leave edges open; such a repair
  // damages more than it mends, and the bevel takes the mesh as it was.
  const SurfaceFaults before = surface_faults(topology), after = surface_faults(rt);
  // Compared with the input's own counts, so a mesh that was already open or non-manifold can
  // still be repaired as long as neither count rises.
  if (after.open > before.open || after.many > before.many) {
    if (Os_env_is_set("BRIM_BEVEL_DEBUG")) {
      std::fprintf(stderr, "bevel: repair dropped (open edges %llu -> %llu, edges of 3+ faces %llu -> %llu)\n",
                   static_cast<unsigned long long>(before.open), static_cast<unsigned long long>(after.open),
                   static_cast<unsigned long long>(before.many), static_cast<unsigned long long>(after.many));
    }
    return 0;
  }
  // The caller's list may hold entries already. New edges are appended, and a failure cuts the
  // list back to this length; the weights are not restored, so they mean nothing after a 0.
  const uint64_t out_edges = repaired_edges->count;
  auto fail = [&]() {
    repaired_edges->count = out_edges;
    return 0;
  };
  // Must come before any edge is selected, because BevelRepair_select_edge writes a weight only
  // inside the array's current length. Edges nobody selects keep 1.
  if (!FloatArray_resize_fill(repaired_weights, rt->edge_count, 1.0f)) return fail();
  const uint64_t rp = repaired->positions.count;
  // The search radius of 2 * tol is half a cell, so the ball around an edge end spans at most two
  // cells along each axis.
  const double cell = 4 * tol;
  scratch.cells = static_cast<BevelCellEntry*>(Heap_alloc((rp ? rp : 1) * sizeof(BevelCellEntry)));
  if (!scratch.cells) return fail();
  for (uint64_t i = 0; i < rp; ++i) {
    const Vec3d p = point_at(repaired, static_cast<uint32_t>(i));
    // Floor rather than a plain cast, which rounds toward zero and would merge the cells on both
    // sides of the origin: -0.3 belongs in cell -1, not 0.
    scratch.cells[i] = BevelCellEntry{static_cast<int64_t>(std::floor(p.x / cell)),
                                      static_cast<int64_t>(std::floor(p.y / cell)),
                                      static_cast<int64_t>(std::floor(p.z / cell)), i};
  }
  BevelRepair_sort_cells(scratch.cells, rp);

  for (uint64_t k = 0; k < recorded; ++k) {
    RecordedEdge& r = scratch.recorded[k];
    for (int s = 0; s < 2; ++s) r.found[s] = BevelRepair_nearest_point(repaired, scratch.cells, rp, cell, r.end[s], 2 * tol);
    // Both ends landing on one point means the edge collapsed in the repair, and there is nothing
    // left to select.
    if (r.found[0] >= 0 && r.found[1] >= 0 && r.found[0] != r.found[1] &&
        !BevelRepair_select_edge(rt, static_cast<uint32_t>(r.found[0]), static_cast<uint32_t>(r.found[1]), r.weight,
                                 repaired_edges, repaired_weights))
      return fail();
  }
  for (uint64_t k = 0; k < recorded; ++k) {
    const RecordedEdge& r = scratch.recorded[k];
    for (int s = 0; s < 2; ++s) {
      if (r.found[s] >= 0 || r.found[1 - s] < 0) continue;
      const int32_t o = r.found[1 - s];
      for (uint64_t m = k + 1; m < recorded; ++m) {
        const RecordedEdge& q = scratch.recorded[m];
        for (int t = 0; t < 2; ++t) {
          if (q.point[t] != r.point[s]) continue;
          const int32_t rr = q.found[t];
          if (rr >= 0 && rr != o &&
              !BevelRepair_select_edge(rt, static_cast<uint32_t>(o), static_cast<uint32_t>(rr), r.weight,
                                       repaired_edges, repaired_weights))
            return fail();
        }
      }
    }
  }
  // Runs once the surviving edges are selected, since it finds the gaps by counting selected edges
  // at each point.
  if (!BevelRepair_extend_selection(repaired, rt, repaired_edges, repaired_weights, options->width)) return fail();
  // The caller's mesh goes to `original` rather than away, for a bevel
  // that must give it back.
  if (original) Geometry_move(original, geometry);
  Geometry_move(geometry, repaired);
  return 1;
}

}  // namespace brim
