// Cap loops from loose segments: their ends are welded first.
#include "cut/cap_loops/cap_loops.h"
#include "runtime/heap/heap.h"

namespace brim {

namespace {

// Gathers loose segments as six floats each and turns them into a list of index pairs that
// CapLoops_walk chains into loops and caps. The ends are welded through the scratch's grid and
// point list, both reset at the start of a call, so the indices count from zero in s->welded. The
// functions that can fail return 0 for failure and 1 otherwise, also when there was nothing to
// cap.
constexpr float kDefaultTolerance = 1e-5f;
constexpr float kShortSegmentSq = 1e-20f;
constexpr uint64_t kMinSegments = 128;

}  // namespace

int SegmentList_push(SegmentList* l, Vec3 a, Vec3 b) {
  const Vec3 d = Vec3_sub(b, a);
  // A segment dropped as too short still returns 1, so 0 tells the caller only that the list could
  // not grow.
  if (Vec3_dot(d, d) <= kShortSegmentSq) return 1;
  if (!Heap_reserve_doubling(&l->items, &l->capacity, 6 * (l->count + 1), 6 * kMinSegments)) return 0;
  float* s = l->items + 6 * l->count++;
  s[0] = a.x, s[1] = a.y, s[2] = a.z, s[3] = b.x, s[4] = b.y, s[5] = b.z;
  return 1;
}

void SegmentList_free(SegmentList* l) {
  Heap_free(l->items);
  *l = SegmentList{};
}

int CapLoops_from_segments(Geometry* mesh, const SegmentList* segments, const CutPlane* plane, float tolerance,
                           CapFillScratch* s, int32_t mode) {
  const float tol = tolerance > 0 ? tolerance : kDefaultTolerance;
  EdgeKeyMap_clear(&s->grid.cells);
  s->grid.inverse_tolerance = 1.0f / tol;
  s->grid.squared_tolerance = tol * tol;
  s->welded.count = 0;
  if (!EdgeKeyMap_reserve(&s->grid.cells, 2 * segments->count + 8)) return 0;
  IntArray edges{};
  int ok = 1;
  for (uint64_t k = 0; k < segments->count && ok; ++k) {
    const float* q = segments->items + 6 * k;
    int32_t a = -1, b = -1;
    ok = WeldGrid_find_or_add(&s->grid, &s->welded, Vec3{q[0], q[1], q[2]}, &a) &&
         WeldGrid_find_or_add(&s->grid, &s->welded, Vec3{q[3], q[4], q[5]}, &b);
    // Welding can pull both ends onto one point. Such an edge is left out, since it leads nowhere
    // in the walk.
    if (ok && a != b) ok = IntArray_push(&edges, a) && IntArray_push(&edges, b);
  }
  // The loops' points are new mesh points (mode >= 2 falls back to triangles).
  if (ok) ok = CapLoops_walk(mesh, &s->welded, &edges, plane, tol, s, mode >= 2 ? kCapModeTriangles : mode, 0);
  PodArray_free(AsPod(&edges));
  return ok;
}

}  // namespace brim
