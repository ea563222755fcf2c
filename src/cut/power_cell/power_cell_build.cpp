// A site's cell from its padded box, clipped by candidate sites nearest
// first until the security radius proves the rest cannot reach it.
#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "cut/power_cell/power_cell.h"
#include "runtime/heap/heap.h"

namespace brim {

namespace {
// Relative margin for the quick rejection test, so that rounding cannot skip a plane that just
// touches the cell.
constexpr double kRejectSlack = 1e-9;
constexpr double kRejectFloor = 1e-30;

// Bits 0, 1 and 2 of a corner index choose the maximum in x, y and z. Row k lists the corners of
// box plane k, counterclockwise seen from outside, and must stay in step with generator ids n + k.
// Clipping relies on adjacent facets walking their shared edge in opposite directions.
const uint32_t kBoxFacets[6][4] = {{0, 4, 6, 2}, {1, 3, 7, 5}, {0, 1, 5, 4},
                                   {2, 6, 7, 3}, {0, 2, 3, 1}, {4, 5, 7, 6}};

double max_radius2(const PowerCell* c, const double* p) {
  double r2 = 0;
  for (uint64_t i = 0; i < c->vertex_count; ++i) {
    const double dx = c->vertices[i].x - p[0], dy = c->vertices[i].y - p[1], dz = c->vertices[i].z - p[2];
    r2 = std::max(r2, dx * dx + dy * dy + dz * dz);
  }
  return r2;
}

void empty(PowerCell* c) { c->vertex_count = c->facets = c->corner_count = 0; }

struct Ranked {
  double d2;
  uint32_t index;
};

// Equal distances fall back to the index. This gives a total order, so the result does not depend
// on how qsort treats ties.
int compare_ranked(const void* l, const void* r) {
  const Ranked* a = static_cast<const Ranked*>(l);
  const Ranked* b = static_cast<const Ranked*>(r);
  if (a->d2 != b->d2) return a->d2 < b->d2 ? -1 : 1;
  return a->index < b->index ? -1 : a->index > b->index ? 1 : 0;
}
}  // namespace

// Each corner records the four generators that define it: site a and three box planes, numbered
// from site_count upwards. Corner 5 (binary 101) gets a, n + 1, n + 2 and n + 5. The ids are
// sorted because vertex placement and the power calculation read them by rank.
int PowerCell_init_box(const PowerDiagram* d, uint32_t a, PowerCell* c) {
  empty(c);
  if (!Heap_reserve_doubling(&c->vertices, &c->vertex_capacity, 8)) return 0;
  const uint32_t n = d->site_count;
  const double* p = d->sites + 3 * uint64_t{a};
  for (uint32_t i = 0; i < 8; ++i) {
    PowerCellVertex& v = c->vertices[i];
    v.x = (i & 1) ? d->bounds_max[0] : d->bounds_min[0];
    v.y = (i & 2) ? d->bounds_max[1] : d->bounds_min[1];
    v.z = (i & 4) ? d->bounds_max[2] : d->bounds_min[2];
    v.ids[0] = a;
    v.ids[1] = n + (i & 1);
    v.ids[2] = n + 2 + ((i >> 1) & 1);
    v.ids[3] = n + 4 + ((i >> 2) & 1);
    std::sort(v.ids, v.ids + 4);
    const double dx = v.x - p[0], dy = v.y - p[1], dz = v.z - p[2];
    v.power = dx * dx + dy * dy + dz * dz - d->weights[a];
  }
  c->vertex_count = 8;
  for (uint32_t k = 0; k < 6; ++k)
    if (!PowerCell_add_facet(c, n + k, kBoxFacets[k], 4)) return 0;
  PowerCell_update_bounds(c);
  return 1;
}

int PowerCell_clip_by_list(const PowerDiagram* d, uint32_t a, const uint32_t* list, uint64_t count, PowerCell* cell,
                           PowerCell* spare, PowerClipScratch* scratch, int32_t* complete) {
  *complete = 0;
  if (!PowerCell_init_box(d, a, cell)) return 0;
  const uint32_t n = d->site_count;
  const double* pa = d->sites + 3 * uint64_t{a};
  const double wa = d->weights[a], la = d->lifted[a];
  double r2 = max_radius2(cell, pa);
  for (uint64_t i = 0; i < count; ++i) {
    const uint32_t b = list[i];
    if (b == a || b >= n) continue;
    const double* pb = d->sites + 3 * uint64_t{b};
    const double delta[3] = {pb[0] - pa[0], pb[1] - pa[1], pb[2] - pa[2]};
    const double dist2 = delta[0] * delta[0] + delta[1] * delta[1] + delta[2] * delta[2];
    const double dist = std::sqrt(dist2);
    // For coincident sites no bisector exists. The lower index wins whatever the weights, and the
    // higher one ends with an empty cell.
    if (dist <= 0) {
      if (b < a) {
        empty(cell);
        *complete = 1;
        return 1;
      }
      continue;
    }
    // The bisector lies (dist2 + wa - wb) / (2 * dist) from site a, so it misses the cell once
    // that exceeds the farthest vertex. Using the largest weight makes the bound hold for later
    // sites as well, provided the list ascends by distance. With equal weights and a radius of 1,
    // a site at distance 2.1 stops the loop: 4.41 > 4.2.
    if (dist2 + wa - d->max_weight > 2 * std::sqrt(r2) * dist) {
      *complete = 1;
      return 1;
    }
    double g = 0;
    // g is the largest value of delta . x over the cell's bounding box. If even that stays on a's
    // side of the plane, the full clip is skipped. With a at the origin, b at (4, 0, 0), zero
    // weights and x at most 1, 16 > 8 rejects b.
    for (int k = 0; k < 3; ++k) g += delta[k] * (delta[k] > 0 ? cell->bounds[3 + k] : cell->bounds[k]);
    const double lb = d->lifted[b];
    if ((lb - la) - (std::fabs(la) + std::fabs(lb) + 2 * std::fabs(g) + kRejectFloor) * kRejectSlack > 2 * g) continue;
    const int r = PowerCell_clip(d, a, b, cell, spare, scratch);
    if (r == -2) return 0;
    if (r == -1) {
      empty(cell);
      *complete = 1;
      return 1;
    }
    if (r == 1) {
      // The swap makes the clipped result current and hands the old buffers to the next clip. The
      // radius is then measured again, as a smaller cell can end the loop sooner.
      std::swap(*cell, *spare);
      r2 = max_radius2(cell, pa);
    }
  }
  *complete = n <= count + 1;
  return 1;
}

int PowerCell_compute(const FractureShell* shell, uint32_t a, PowerCell* cell, PowerCell* spare,
                      PowerClipScratch* scratch) {
  const PowerDiagram* d = &shell->diagram;
  int32_t complete = 0;
  // An incomplete result from the neighbour list is thrown away: the second pass starts again from
  // the box.
  if (shell->knn && shell->k) {
    if (!PowerCell_clip_by_list(d, a, shell->knn + uint64_t{a} * shell->k, shell->k, cell, spare, scratch, &complete))
      return 0;
    if (complete) return 1;
  }
  const uint32_t n = d->site_count;
  Ranked* ranked = static_cast<Ranked*>(Heap_alloc_array(n ? n : 1, sizeof(Ranked)));
  uint32_t* order = static_cast<uint32_t*>(Heap_alloc_array(n ? n : 1, sizeof(uint32_t)));
  if (!ranked || !order) {
    // Either allocation may have succeeded alone, so both are released.
    Heap_free(ranked);
    Heap_free(order);
    return 0;
  }
  const double* pa = d->sites + 3 * uint64_t{a};
  uint64_t m = 0;
  for (uint32_t i = 0; i < n; ++i) {
    if (i == a) continue;
    const double* p = d->sites + 3 * uint64_t{i};
    const double dx = p[0] - pa[0], dy = p[1] - pa[1], dz = p[2] - pa[2];
    ranked[m++] = {dx * dx + dy * dy + dz * dz, i};
  }
  std::qsort(ranked, m, sizeof(Ranked), compare_ranked);
  for (uint64_t i = 0; i < m; ++i) order[i] = ranked[i].index;
  // The list now holds all other sites, so reaching its end also counts as complete.
  const int ok = PowerCell_clip_by_list(d, a, order, m, cell, spare, scratch, &complete);
  Heap_free(ranked);
  Heap_free(order);
  return ok;
}

}  // namespace brim
