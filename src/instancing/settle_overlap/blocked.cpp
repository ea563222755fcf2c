// The blocked test of the settling solver: a bounded walk over the grid
// cells a body's box can reach, testing every filed body whose box meets it.
#include "instancing/settle_overlap/settle_overlap.h"

namespace brim {

namespace {

bool BoxesMeet(const StackBody* a, const StackBody* b) {
  return a->bounds_max.x > b->bounds_min.x && b->bounds_max.x > a->bounds_min.x && a->bounds_max.y > b->bounds_min.y &&
         b->bounds_max.y > a->bounds_min.y && a->bounds_max.z > b->bounds_min.z && b->bounds_max.z > a->bounds_min.z;
}

}  // namespace

bool StackSolve_is_blocked(StackSolve* ctx, const StackBody* body, int32_t* budget) {
  int32_t own = kStackBlockedCandidateBudget;
  if (!budget) budget = &own;
  const InstanceGrid* g = &ctx->grid;
  if (!g->heads || g->cell_total == 0) return false;
  // A body whose centre lies outside the box grown by the largest half
  // extent cannot reach the body's box.
  const float lo[3] = {body->bounds_min.x - ctx->half_extent[0], body->bounds_min.y - ctx->half_extent[1],
                       body->bounds_min.z - ctx->half_extent[2]};
  const float hi[3] = {body->bounds_max.x + ctx->half_extent[0], body->bounds_max.y + ctx->half_extent[1],
                       body->bounds_max.z + ctx->half_extent[2]};
  int32_t c0[3], c1[3];
  for (int k = 0; k < 3; ++k) {
    c0[k] = Instancing_grid_coord(g, k, lo[k]);
    c1[k] = Instancing_grid_coord(g, k, hi[k]);
  }
  int32_t cells = kStackBlockedCellBudget;
  for (int32_t z = c0[2]; z <= c1[2]; ++z)
    for (int32_t y = c0[1]; y <= c1[1]; ++y)
      for (int32_t x = c0[0]; x <= c1[0]; ++x) {
        if (--cells < 0) {
          ++ctx->run.blocked_cells_exhausted;
          return true;
        }
        for (uint32_t j = g->heads[Instancing_grid_cell_index(g, x, y, z)]; j != kInstanceGridNone; j = g->next[j]) {
          if (--*budget < 0) {
            ++ctx->run.blocked_candidates_exhausted;
            return true;
          }
          const StackBody* other = &ctx->bodies[j];
          if (!BoxesMeet(body, other)) continue;
          // Without a hull only the box is known; it blocks. The same holds
          // for a tested body without hull.
          if (!other->hull || !body->hull) return true;
          if (StackBody_overlaps(body, other, kStackOverlapMargin, &ctx->run)) return true;
        }
      }
  return false;
}

}  // namespace brim
