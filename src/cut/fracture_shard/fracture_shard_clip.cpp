// Shard stages cells, clip and caps: each cell of the shard is built, the
// shell triangles near it are gathered and clipped to it.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "cut/fracture_caps/fracture_caps.h"
#include "cut/fracture_shard/fracture_shard.h"
#include "cut/power_cell/power_cell.h"
#include "runtime/heap/heap.h"
#include "runtime/parallel/parallel.h"
#include "spatial/bvh_query/bvh_query.h"

namespace brim {

namespace {

// Builds one shard in passes over its sites. The first pass computes each power cell and gathers
// the shell triangles near it; the second emits triangles that lie inside whole and clips the
// others; the third closes capped shells, and the finish turns the worker's lists into the shard.
// The passes share the worker's growing lists, and a range per cell tells the later ones which
// entries are whose. Stamps stand in for clearing: an entry is set only while its stamp equals the
// current generation.
constexpr uint32_t kFacetLabel = 0x80000000u;
// Stands in for a power difference of exactly zero, signed by site order. For a point on the facet
// between sites 3 and 5, cell 3 sees a negative value and keeps it, cell 5 a positive one and
// rejects it, so the two cells never both claim it.
constexpr double kTieNudge = 1e-300;

struct Range {
  uint64_t lo, hi;
};

// Squared distance minus weight; the site with the smallest value owns the point. At distance 2
// from a site of weight 1 the power is 3.
inline double point_power(const PowerDiagram* d, const double* x, uint32_t s) {
  const double* p = d->sites + 3 * uint64_t{s};
  const double dx = x[0] - p[0], dy = x[1] - p[1], dz = x[2] - p[2];
  return dx * dx + dy * dy + dz * dz - d->weights[s];
}

// Inside test of shell point p against the cell of c, cached per cell.
bool point_inside(FractureWorker* w, const FractureShell* shell, uint32_t c, const PowerCell* cell, uint32_t p) {
  // The cached flag holds for one cell only, so inside_stamp must be bumped before c changes.
  if (w->inside_stamps[p] == w->inside_stamp) return w->inside_flags[p] != 0;
  const PowerDiagram* d = &shell->diagram;
  const double* x = shell->warped + 3 * uint64_t{p};
  const double d0 = point_power(d, x, c);
  bool inside = true;
  for (uint64_t f = 0; f < cell->facets && inside; ++f) {
    const uint32_t k = cell->facet_generator[f];
    // Ids from site_count up are sides of the padded box, not sites; they have no weight to read
    // and do not cut the surface.
    if (k >= d->site_count) continue;
    double D = d0 - point_power(d, x, k);
    if (D == 0.0) D = k > c ? -kTieNudge : kTieNudge;
    if (D > 0) inside = false;
  }
  w->inside_stamps[p] = w->inside_stamp;
  w->inside_flags[p] = inside ? 1 : 0;
  return inside;
}

int emit(FractureWorker* w, uint32_t a, uint32_t b, uint32_t c, uint32_t origin) {
  if (!Heap_reserve_doubling(&w->triangles, &w->triangle_list_capacity, w->triangle_count + 1)) return 0;
  FractureTriangle& t = w->triangles[w->triangle_count++];
  t.v[0] = a;
  t.v[1] = b;
  t.v[2] = c;
  t.origin = origin;
  t.cap = 0;
  // Clipping can create vertices that a later facet cuts away again; only those a triangle refers
  // to are marked here.
  w->vertices[a].used = w->vertices[b].used = w->vertices[c].used = 1;
  return 1;
}

double elapsed(int profile, double start) { return profile ? Clock_wall_ms() - start : 0.0; }

}  // namespace

uint64_t Fracture_shard_seed(uint32_t first, uint32_t k, uint64_t options_seed) {
  // The index counts shards across shells and starts at 1, since 0 would cancel the multiplier.
  // With first 10 and k 2 it is 13.
  const uint32_t index = first + k + 1;
  return Hash_fmix64((uint64_t{index} * kHashK2) ^ options_seed);
}

int32_t Fracture_collect_triangle(uint32_t primitive, void* user) {
  FractureCollectJob* job = static_cast<FractureCollectJob*>(user);
  FractureWorker* w = job->worker;
  if (primitive >= job->shell->triangle_count) return 1;
  // A triangle already listed for this cell is skipped, yet the query goes on.
  if (w->triangle_stamps[primitive] == w->triangle_stamp) return 1;
  w->triangle_stamps[primitive] = w->triangle_stamp;
  if (!Heap_reserve_doubling(&w->candidates, &w->candidate_capacity, w->candidate_count + 1)) {
    job->failed = 1;
    return 0;
  }
  w->candidates[w->candidate_count++] = primitive;
  return 1;
}

// Sutherland-Hodgman clipping: the polygon is cut by one facet at a time and moves between two
// buffers, cur and 1 - cur. labels[i] describes the edge from corner i to corner i + 1. A polygon
// that vanishes is a success with nothing emitted.
int Fracture_clip_triangle(FractureWorker* w, const FractureShell* shell, uint32_t c, const PowerCell* cell,
                           uint32_t t, int32_t caps) {
  const PowerDiagram* d = &shell->diagram;
  const uint64_t base = cell->facets + 8;
  for (int k = 0; k < 2; ++k)
    if (!Heap_reserve_doubling(&w->clip_ids[k], &w->clip_ids_capacity[k], base) ||
        !Heap_reserve_doubling(&w->clip_labels[k], &w->clip_labels_capacity[k], base))
      return 0;
  if (!Heap_reserve_doubling(&w->clip_values, &w->clip_values_capacity, base)) return 0;
  int cur = 0;
  uint64_t n = 3;
  for (int k = 0; k < 3; ++k) {
    const int32_t id = FractureWorker_source_vertex(w, shell, shell->corners[3 * uint64_t{t} + k]);
    if (id < 0) return 0;
    w->clip_ids[0][k] = static_cast<uint32_t>(id);
    w->clip_labels[0][k] = shell->corner_edges[3 * uint64_t{t} + k];
  }
  for (uint64_t f = 0; f < cell->facets; ++f) {
    const uint32_t nb = cell->facet_generator[f];
    if (nb >= d->site_count) continue;
    if (n < 3) return 1;
    // A corner writes at most two entries, itself and one crossing, so 2 * n is enough. The
    // reserve must come before the pointers below are taken, as growth can move the arrays.
    const uint64_t need = 2 * n + 4;
    for (int k = 0; k < 2; ++k)
      if (!Heap_reserve_doubling(&w->clip_ids[k], &w->clip_ids_capacity[k], need) ||
          !Heap_reserve_doubling(&w->clip_labels[k], &w->clip_labels_capacity[k], need))
        return 0;
    if (!Heap_reserve_doubling(&w->clip_values, &w->clip_values_capacity, need)) return 0;
    uint32_t* ids = w->clip_ids[cur];
    uint32_t* labels = w->clip_labels[cur];
    double* F = w->clip_values;
    bool any_pos = false, any_neg = false;
    for (uint64_t i = 0; i < n; ++i) {
      const FractureVertex* v = &w->vertices[ids[i]];
      // Positive values lie on nb's side and are cut off. The squared position terms cancel in the
      // difference, so its zero set is a plane.
      double x = Fracture_vertex_power(d, v, c) - Fracture_vertex_power(d, v, nb);
      if (x == 0.0) x = nb > c ? -kTieNudge : kTieNudge;
      F[i] = x;
      any_pos |= x > 0;
      any_neg |= x < 0;
    }
    // With no corner outside, the polygon stays in its buffer and cur must not flip.
    if (!any_pos) continue;
    if (!any_neg) return 1;
    uint32_t* nid = w->clip_ids[1 - cur];
    uint32_t* nlab = w->clip_labels[1 - cur];
    uint64_t m = 0;
    for (uint64_t i = 0; i < n; ++i) {
      const uint64_t j = i + 1 == n ? 0 : i + 1;
      if (!(F[i] > 0)) {
        nid[m] = ids[i];
        nlab[m++] = labels[i];
      }
      // With F = (-1, 2, -3) the pass writes corner 0, the crossing on edge 0-1, the crossing on
      // edge 1-2 and corner 2, so a triangle becomes a quad.
      if ((F[i] > 0) != (F[j] > 0)) {
        int32_t x;
        // A tagged label means the edge already lies on the facet towards another site, so the new
        // corner is where t meets two facets. An untagged label is a shell edge crossing one
        // facet.
        if (labels[i] & kFacetLabel) {
          const uint32_t other = labels[i] & ~kFacetLabel;
          x = FractureWorker_triangle_vertex(w, shell, t, c, other, nb, ids[i], ids[j], F[i], F[j]);
        } else {
          x = FractureWorker_edge_vertex(w, shell, labels[i], c, nb);
        }
        if (x < 0) return 0;
        // The vertex list may have moved; ids are positions, still valid.
        nid[m] = static_cast<uint32_t>(x);
        // Coming back inside, the rest of the old edge follows and keeps its label. Going outside,
        // the next edge runs along the facet towards nb.
        nlab[m++] = F[i] > 0 ? labels[i] : (nb | kFacetLabel);
      }
    }
    n = m;
    cur = 1 - cur;
  }
  if (n < 3) return 1;
  const uint32_t* ids = w->clip_ids[cur];
  const uint32_t* labels = w->clip_labels[cur];
  for (uint64_t k = 2; k < n; ++k)
    if (!emit(w, ids[0], ids[k - 1], ids[k], t)) return 0;
  if (!caps) return 1;
  for (uint64_t k = 0; k < n; ++k) {
    const uint32_t label = labels[k];
    if (label & kFacetLabel) {
      const uint32_t nb = label & ~kFacetLabel;
      // Sites of this shard carry the current member stamp; facets between them are interior and
      // get no cap segment.
      if (nb < d->site_count && w->member_stamps[nb] != w->member_stamp) {
        if (!Heap_reserve_doubling(&w->segments, &w->segment_capacity, w->segment_count + 1)) return 0;
        FractureCapSegment& s = w->segments[w->segment_count++];
        s.neighbor = nb;
        s.end = ids[k + 1 == n ? 0 : k + 1];
        s.start = ids[k];
      }
    }
    const FractureVertex& v = w->vertices[ids[k]];
    // Keeps only corners where a cell edge passes through t. Such an edge borders two other cells:
    // for c = 7 and sites 7, 9, 2 the pierce gets lo 2 and hi 9.
    if (v.kind != kFractureVertexTriangle || v.source != t) continue;
    uint32_t others[4];
    uint32_t count = 0;
    for (uint32_t i = 0; i < v.site_count; ++i)
      if (v.sites[i] != c) others[count++] = v.sites[i];
    if (count != 2) continue;
    if (!Heap_reserve_doubling(&w->pierces, &w->pierce_capacity, w->pierce_count + 1)) return 0;
    FracturePierce& p = w->pierces[w->pierce_count++];
    p.lo = others[0] < others[1] ? others[0] : others[1];
    p.hi = others[0] < others[1] ? others[1] : others[0];
    p.vertex = ids[k];
    p.normal[0] = shell->planes[4 * uint64_t{t}];
    p.normal[1] = shell->planes[4 * uint64_t{t} + 1];
    p.normal[2] = shell->planes[4 * uint64_t{t} + 2];
  }
  return 1;
}

int Fracture_build_shard(const FractureContext* ctx, const FractureShell* shell, uint32_t k, FractureWorker* w,
                         FractureShard* shard) {
  // Zeroing does not free, so the record must own no arrays on entry. The early failure returns
  // leave it in this empty state with ok at 0.
  std::memset(shard, 0, sizeof *shard);
  const uint32_t first = shell->shard_offsets[k], last = shell->shard_offsets[k + 1];
  const uint32_t cells = last - first;
  if (cells == 0) {
    shard->ok = 1;
    return 1;
  }
  if (!FractureWorker_begin_shell(w, shell)) return 0;
  w->profile = ctx->profile;
  const uint32_t* sites = shell->shard_sites + first;
  // Must precede clipping, which reads these marks to tell inner facets from capped ones.
  for (uint32_t i = 0; i < cells; ++i) w->member_stamps[sites[i]] = w->member_stamp;
  if (w->cell_capacity < cells) {
    PowerCell* grown = static_cast<PowerCell*>(Heap_realloc(w->cells, sizeof(PowerCell) * cells));
    if (!grown) return 0;
    // Only the new tail is cleared, so its array pointers start null with zero capacity, while
    // older cells keep their buffers.
    std::memset(grown + w->cell_capacity, 0, sizeof(PowerCell) * (cells - w->cell_capacity));
    w->cells = grown;
    w->cell_capacity = cells;
  }
  HeapScope scope;
  // Ranges hold positions, not pointers, because the worker's lists may move as they grow.
  Range* segment_range = scope.alloc_array<Range>(cells);
  Range* pierce_range = scope.alloc_array<Range>(cells);
  Range* candidate_range = scope.alloc_array<Range>(cells);
  if (!segment_range || !pierce_range || !candidate_range) return 0;

  bool ok = true;
  double start = w->profile ? Clock_wall_ms() : 0.0;
  for (uint32_t i = 0; i < cells && ok; ++i) {
    candidate_range[i].lo = w->candidate_count;
    PowerCell* cell = &w->cells[i];
    if (!PowerCell_compute(shell, sites[i], cell, &w->spare_cell, &w->clip_scratch)) {
      ok = false;
      break;
    }
    if (cell->facets > 0) {
      const double* b = cell->bounds;
      // The added 1 keeps a margin even for a tiny cell. A 2 by 1 by 1 cell is padded by 5e-6 on
      // each side before narrowing to float.
      const double pad = (std::fabs(b[3] - b[0]) + std::fabs(b[4] - b[1]) + std::fabs(b[5] - b[2]) + 1) * 1e-6;
      float lo[3], hi[3];
      for (int a = 0; a < 3; ++a) {
        lo[a] = static_cast<float>(b[a] - pad);
        hi[a] = static_cast<float>(b[3 + a] + pad);
      }
      // A new generation per cell, so a triangle crossing several cells is listed for each of
      // them.
      FractureStamp_bump(w->triangle_stamps, w->triangle_capacity, &w->triangle_stamp);
      FractureCollectJob job{w, shell, 0};
      Bvh_query_box(shell->tree_in_use, lo, hi, Fracture_collect_triangle, &job);
      if (job.failed) ok = false;
      // In triangle order, so the output does not follow the tree's layout
      // (a tree built without its fast layer visits leaves apart).
      std::sort(w->candidates + candidate_range[i].lo, w->candidates + w->candidate_count);
    }
    candidate_range[i].hi = w->candidate_count;
  }
  w->time_cells += elapsed(w->profile, start);

  if (ok) {
    start = w->profile ? Clock_wall_ms() : 0.0;
    for (uint32_t i = 0; i < cells && ok; ++i) {
      segment_range[i].lo = w->segment_count;
      pierce_range[i].lo = w->pierce_count;
      const PowerCell* cell = &w->cells[i];
      const uint32_t c = sites[i];
      if (cell->facets > 0) {
        FractureStamp_bump(w->inside_stamps, w->point_capacity, &w->inside_stamp);
        for (uint64_t j = candidate_range[i].lo; j < candidate_range[i].hi && ok; ++j) {
          const uint32_t t = w->candidates[j];
          const uint32_t* tc = shell->corners + 3 * uint64_t{t};
          // A power cell is convex, so three inside corners put the whole triangle inside and
          // clipping can be skipped.
          bool all = true;
          for (int q = 0; q < 3 && all; ++q) all = point_inside(w, shell, c, cell, tc[q]);
          if (all) {
            int32_t v[3];
            for (int q = 0; q < 3; ++q) v[q] = FractureWorker_source_vertex(w, shell, tc[q]);
            if (v[0] < 0 || v[1] < 0 || v[2] < 0 ||
                !emit(w, static_cast<uint32_t>(v[0]), static_cast<uint32_t>(v[1]), static_cast<uint32_t>(v[2]), t))
              ok = false;
          } else if (!Fracture_clip_triangle(w, shell, c, cell, t, shell->capped)) {
            ok = false;
          }
        }
      }
      segment_range[i].hi = w->segment_count;
      pierce_range[i].hi = w->pierce_count;
    }
    w->time_clip += elapsed(w->profile, start);
  }

  if (ok && shell->capped) {
    start = w->profile ? Clock_wall_ms() : 0.0;
    // Each cell is handed just the pierces and segments its own clipping recorded.
    for (uint32_t i = 0; i < cells && ok; ++i)
      ok = FractureCaps_build_cell(w, shell, sites[i], &w->cells[i], pierce_range[i].lo, pierce_range[i].hi,
                                   segment_range[i].lo, segment_range[i].hi) != 0;
    w->time_caps += elapsed(w->profile, start);
  }
  if (!ok) return 0;

  start = w->profile ? Clock_wall_ms() : 0.0;
  FractureShard_finish(w, shell, ctx, shard, Fracture_shard_seed(shell->first_shard, k, ctx->options.seed));
  w->time_finish += elapsed(w->profile, start);
  return shard->ok;
}

}  // namespace brim
