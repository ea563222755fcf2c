// Change tracking: the change grid and the cache of collision verdicts.
// Only src/remesh/decimate/*.cpp, its tests and its benchmark include this.
#pragma once

#include <cstdint>

#include "remesh/decimate/decimate_internal.h"

namespace brim {

// The change grid, the verdict cache and the modification stamps; 1 when
// they exist afterwards, 0 without the thin-part hierarchy or memory.
int ChangeGrid_create(DecimateState* s);
void ChangeGrid_free(DecimateState* s);
// The cell range of [lo, hi] grown by epsilon: fine when at most 64 fine
// cells, else coarse when at most 64 coarse cells; 0 when neither (or far
// out, or NaN).
int ChangeGrid_cell_box(const ChangeGrid* g, const double* lo, const double* hi, CellBox* out);
// Counts a change over [lo, hi], stamping its cells (pending 0: none).
void ChangeGrid_mark(ChangeGrid* g, const double* lo, const double* hi, int32_t pending);
// 1 when a cell of box may have changed after count `since`; bucket
// collisions only ever answer 1 wrongly.
int ChangeGrid_changed_since(const ChangeGrid* g, const CellBox* box, uint32_t since);
int ChangeGrid_has_pending(const ChangeGrid* g, const CellBox* box, int32_t pending);
// Invalidates every stored verdict.
void ChangeGrid_invalidate_all(ChangeGrid* g);
// The coarse cell range alone (with the margin); 0 when not usable.
int ChangeGrid_coarse_box(const ChangeGrid* g, const double* lo, const double* hi, CellBox* out);
// The bucket of a cell at one level.
uint64_t ChangeGrid_bucket(const ChangeGrid* g, int32_t x, int32_t y, int32_t z, int coarse);
// The coarse cells covering a box of either level.
CellBox ChangeGrid_coarse_cover(const CellBox* box);
// The pair's verdict when it still holds; witness verdicts only when allowed.
const CollisionVerdict* VerdictCache_find(const DecimateState* s, uint32_t a, uint32_t b, int allow_witnesses);
void VerdictCache_store(DecimateState* s, uint32_t a, uint32_t b, uint32_t faces_removed, const CellBox* box,
                        const EvalCollisionItem* items, uint32_t item_count);

}  // namespace brim
