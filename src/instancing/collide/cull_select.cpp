// Collision culls (in place) and collision selections (index lists) over
// the shared search.
#include <cmath>

#include "instancing/collide/instancing_collide.h"
#include "instancing/selections/instancing_selections.h"

namespace brim {

namespace {

// Both working masks of one run, freed with the scope.
struct CollisionSets {
  // Both start empty because the destructor also runs on paths that never fill them, such as a
  // degenerate cull without invert.
  BitArray colliding{};
  BitArray candidates{};
  ~CollisionSets() {
    BitArray_free(&colliding);
    BitArray_free(&candidates);
  }
};

// The subset k -> k over the whole set says nothing a missing one does not.
bool Is_identity(const IntArray* subset, uint64_t n) {
  if (!subset || subset->count != n) return false;
  for (uint64_t k = 0; k < n; ++k)
    if (static_cast<uint32_t>(subset->data[k]) != k) return false;
  return true;
}

// A zero extent is allowed although a zero diameter is not: boxes flat in y can still overlap when
// their y positions are equal.
bool Degenerate(float diameter, const float extents[3], int32_t box, uint64_t n) {
  if (n == 0) return true;
  if (box) return extents[0] < 0 || extents[1] < 0 || extents[2] < 0;
  return diameter <= 0;
}

int Select_core(const Instancing* inst, float diameter, const float extents[3], int32_t box, int32_t invert,
                const IntArray* subset, IntArray* out) {
  if (!Instancing_is_valid(inst) || !out || !extents) return 0;
  const uint64_t n = inst->points.count;
  CollisionSets sets;
  // Filled before the shape test, so a degenerate shape still reaches the emit step with a valid
  // mask of no collisions.
  if (!BitArray_init_fill(&sets.colliding, n, 0)) return 0;
  if (!Degenerate(diameter, extents, box, n)) {
    if (Is_identity(subset, n)) subset = nullptr;
    if (!Instancing_find_collisions(inst, diameter, extents, box, subset, &sets.colliding, &sets.candidates))
      return 0;
  }
  // Only the colliding mask is passed on, so an inverted selection also contains instances outside
  // the subset.
  return Instancing_emit_selection(&sets.colliding, invert, out);
}

}  // namespace

int Instancing_cull_collisions_core(Instancing* inst, float diameter, const float extents[3], int32_t box,
                                    int32_t invert, const IntArray* subset) {
  if (!Instancing_is_valid(inst) || !extents) return 0;
  const uint64_t n = inst->points.count;
  // Checked before anything is modified, so a bad entry leaves the set as it was. The cast makes
  // negative entries fail this test too.
  if (subset)
    for (uint64_t k = 0; k < subset->count; ++k)
      if (static_cast<uint32_t>(subset->data[k]) >= n) return 0;
  if (Is_identity(subset, n)) subset = nullptr;
  CollisionSets sets;
  const bool degenerate = Degenerate(diameter, extents, box, n);
  if (degenerate) {
    // Returns without compacting, so instances disabled earlier stay in place and no revision
    // advances.
    if (!invert) return 1;
    // Nothing collides, so the inverted cull keeps nothing.
    if (!BitArray_init_fill(&sets.colliding, n, 0)) return 0;
  } else if (!Instancing_find_collisions(inst, diameter, extents, box, subset, &sets.colliding, &sets.candidates)) {
    return 0;
  }
  BitArray* enabled = &inst->points.enabled;
  for (uint64_t i = 0; i < n; ++i) {
    // The degenerate test must come first, because in that case the candidate mask was never
    // sized.
    const bool hit = !degenerate && BitArray_get(&sets.candidates, i) && BitArray_get(&sets.colliding, i);
    // Bits are only ever cleared: without invert for hits, with invert for everything else,
    // including instances outside the subset. The search does not read the enable bits, so an
    // instance disabled earlier can still block a later one.
    if (hit != (invert != 0)) BitArray_set(enabled, i, 0);
  }
  // Revisions advance before compacting, so the changed mask is already marked if the compaction
  // fails.
  inst->points.mask_revision = Revision_next(inst->points.mask_revision);
  inst->objects_revision = Revision_next(inst->objects_revision);
  return Instancing_compact(inst);
}

int Instancing_cull_collisions(Instancing* inst, float diameter, int32_t invert, const IntArray* subset) {
  // The core refuses missing extents even in sphere mode, so zeros are passed; with box 0 they do
  // not affect the result.
  const float none[3] = {0, 0, 0};
  return Instancing_cull_collisions_core(inst, diameter, none, 0, invert, subset);
}

int Instancing_cull_collisions_aabb(Instancing* inst, const float extents[3], int32_t invert,
                                    const IntArray* subset) {
  // The diameter of 0 is never tested in box mode, so it does not make the shape degenerate.
  return Instancing_cull_collisions_core(inst, 0, extents, 1, invert, subset);
}

int Instancing_select_collisions(const Instancing* inst, float diameter, int32_t invert, const IntArray* subset,
                                 IntArray* out) {
  const float none[3] = {0, 0, 0};
  return Select_core(inst, diameter, none, 0, invert, subset, out);
}

int Instancing_select_collisions_aabb(const Instancing* inst, const float extents[3], int32_t invert,
                                      const IntArray* subset, IntArray* out) {
  return Select_core(inst, 0, extents, 1, invert, subset, out);
}

}  // namespace brim
