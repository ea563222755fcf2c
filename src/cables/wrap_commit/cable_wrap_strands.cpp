// The strand accumulator: point and strand arrays growing by doubling.
#include "cables/wrap_commit/cable_wrap_commit.h"

#include <cstring>

namespace brim {

namespace {

// Room for `need` strands, doubling from kCableWrapStrandsStart.
int grow_strands(CableWrapStrands* s, uint64_t need) {
  // The null test makes a request for zero strands still allocate, so `first` has its end slot
  // even with no strand added.
  if (need <= s->capacity && s->first != nullptr) return 1;
  uint64_t cap = s->capacity ? s->capacity : 0;
  uint64_t want = cap ? cap : kCableWrapStrandsStart;
  while (want < need) want *= 2;
  // first carries one extra slot for the end.
  uint64_t c = s->capacity ? s->capacity + 1 : 0;
  if (!Heap_reserve_doubling(&s->first, &c, want + 1, want + 1)) return 0;
  // Each array gets its own copy of the old capacity, because the reserve call takes it by
  // pointer; a shared one could make later arrays look grown already.
  uint64_t c1 = cap, c2 = cap, c3 = cap, c4 = cap, c5 = cap;
  if (!Heap_reserve_doubling(&s->ring, &c1, want, want) || !Heap_reserve_doubling(&s->flat, &c2, want, want) ||
      !Heap_reserve_doubling(&s->closed, &c3, want, want) || !Heap_reserve_doubling(&s->parent, &c4, want, want) ||
      !Heap_reserve_doubling(&s->id, &c5, want, want))
    return 0;
  // Raised only after every array has grown, so a failure halfway never claims room that one of
  // them lacks.
  s->capacity = want;
  return 1;
}

// Room for `need` points, doubling from kCableWrapStrandsPointStart.
int grow_points(CableWrapStrands* s, uint64_t need) {
  // Same scheme as for strands, without the extra slot.
  if (need <= s->point_capacity && s->x != nullptr) return 1;
  const uint64_t cap = s->point_capacity;
  uint64_t want = cap ? cap : kCableWrapStrandsPointStart;
  while (want < need) want *= 2;
  uint64_t c0 = cap, c1 = cap, c2 = cap, c3 = cap;
  if (!Heap_reserve_doubling(&s->x, &c0, want, want) || !Heap_reserve_doubling(&s->y, &c1, want, want) ||
      !Heap_reserve_doubling(&s->z, &c2, want, want) || !Heap_reserve_doubling(&s->radius, &c3, want, want))
    return 0;
  s->point_capacity = want;
  return 1;
}

}  // namespace

// Opens a strand at the current point count; points added from now on belong to it until the next
// begin. After a first strand of 3 points, first[1] becomes 3.
int CableWrap_strands_begin(CableWrapStrands* s, float flat, uint8_t closed, uint64_t parent, uint64_t id,
                            uint32_t points_per_ring) {
  const uint64_t need = s->count + 1;
  if (!grow_strands(s, need)) return 0;
  const uint64_t i = s->count;
  s->first[i] = uint32_t(s->point_count);
  s->ring[i] = points_per_ring;
  s->flat[i] = flat;
  s->closed[i] = closed;
  s->parent[i] = parent;
  s->id[i] = id;
  s->count = need;
  return 1;
}

int CableWrap_strands_add_point(CableWrapStrands* s, const float position[3], float radius) {
  const uint64_t need = s->point_count + 1;
  if (!grow_points(s, need)) return 0;
  const uint64_t p = s->point_count;
  s->x[p] = position[0];
  s->y[p] = position[1];
  s->z[p] = position[2];
  s->radius[p] = radius;
  // Counted last, so a failed growth leaves the accumulator's counts as they were.
  s->point_count = need;
  return 1;
}

// Both numbers are totals, not additions to what is already held.
int CableWrap_strands_reserve(CableWrapStrands* s, uint64_t strands, uint64_t points) {
  return grow_strands(s, strands) && grow_points(s, points);
}

void CableWrap_strands_view(CableWrapStrands* s, CableWrapNewStrands* out) {
  // Closes the last strand without counting the slot, so the next begin simply overwrites it. The
  // view borrows the arrays, and growth may move them: take it after the last point is added.
  if (s->first != nullptr) s->first[s->count] = uint32_t(s->point_count);
  *out = {s->x, s->y, s->z, s->first, s->ring, uint32_t(s->count), s->point_count, s->radius};
}

void CableWrap_strands_free(CableWrapStrands* s) {
  Heap_free(s->x);
  Heap_free(s->y);
  Heap_free(s->z);
  Heap_free(s->radius);
  Heap_free(s->first);
  Heap_free(s->ring);
  Heap_free(s->flat);
  Heap_free(s->closed);
  Heap_free(s->parent);
  Heap_free(s->id);
  // Zeroed capacities and pointers let the accumulator be filled again from empty.
  memset(s, 0, sizeof(*s));
}

}  // namespace brim
