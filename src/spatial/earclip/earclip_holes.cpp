// Hole elimination: each hole is joined to the outer ring by a pair of
// coincident edges from its leftmost point to a visible outer vertex,
// holes taken from left to right (equal x in input order).
#include <algorithm>
#include <cmath>

#include "runtime/heap/heap.h"
#include "spatial/earclip/earclip_internal.h"

namespace brim {

namespace {
struct HoleEntry {
  EarNode* leftmost;
  uint64_t order;
};

EarNode* Leftmost(EarNode* start) {
  EarNode* p = start;
  EarNode* best = start;
  do {
    if (p->x < best->x || (p->x == best->x && p->y < best->y)) best = p;
    p = p->next;
  } while (p != start);
  return best;
}

// The outer vertex to connect the hole point to, or null.
EarNode* FindBridge(const EarNode* hole, EarNode* outer) {
  EarNode* p = outer;
  const double hx = hole->x, hy = hole->y;
  double qx = -HUGE_VAL;
  EarNode* m = nullptr;
  // The nearest outer edge crossed by a ray from the hole point towards -x;
  // its end with the smaller x is the first choice.
  do {
    if (hy <= p->y && hy >= p->next->y && p->next->y != p->y) {
      const double x = p->x + (hy - p->y) * (p->next->x - p->x) / (p->next->y - p->y);
      if (x <= hx && x > qx) {
        qx = x;
        m = p->x < p->next->x ? p : p->next;
        if (x == hx) return m;  // the hole touches that edge
      }
    }
    p = p->next;
  } while (p != outer);
  if (!m) return nullptr;
  // A reflex corner inside the triangle (hole point, crossing, m) blocks the
  // view of m; then the corner at the least angle to the ray is used.
  const EarNode* stop = m;
  const double mx = m->x, my = m->y;
  double tan_min = 1e300;
  p = m;
  do {
    if (hx >= p->x && p->x >= mx && hx != p->x &&
        Ear_point_in_triangle(hy < my ? hx : qx, hy, mx, my, hy < my ? qx : hx, hy, p->x, p->y)) {
      const double tan = (hy > p->y ? hy - p->y : p->y - hy) / (hx - p->x);
      if (Ear_locally_inside(p, hole) &&
          (tan < tan_min || (tan == tan_min && (p->x > m->x || (p->x == m->x && Ear_area(m->prev, m, p->prev) < 0 &&
                                                                Ear_area(p->next, m, m->next) < 0))))) {
        m = p;
        tan_min = tan;
      }
    }
    p = p->next;
  } while (p != stop);
  return m;
}

EarNode* EliminateHole(EarPool* pool, EarNode* hole, EarNode* outer) {
  EarNode* bridge = FindBridge(hole, outer);
  if (!bridge) return outer;
  EarNode* reverse = Ear_split(pool, bridge, hole);
  if (!reverse) return outer;
  Ear_filter(reverse, reverse->next);
  return Ear_filter(bridge, bridge->next);
}
}  // namespace

EarNode* Ear_eliminate_holes(EarPool* pool, const Vec2* points, uint64_t n, const uint64_t* hole_starts, uint64_t h,
                             EarNode* outer) {
  HoleEntry* queue = static_cast<HoleEntry*>(Heap_alloc(h * sizeof(HoleEntry)));
  if (!queue) return outer;
  uint64_t count = 0;
  for (uint64_t i = 0; i < h; ++i) {
    // Starts beyond n give empty ranges rather than reads past the points.
    const uint64_t start = hole_starts[i] < n ? hole_starts[i] : n;
    uint64_t end = i + 1 < h ? hole_starts[i + 1] : n;
    end = end < n ? end : n;
    bool failed = false;
    EarNode* ring = Ear_ring(pool, points, start, end, false, &failed);
    if (!ring) continue;
    if (ring == ring->next) ring->steiner = 1;
    queue[count++] = HoleEntry{Leftmost(ring), i};
  }
  // Equal x keeps the input order of the holes, so the result never depends
  // on how a sort treats ties.
  // (A NaN x sorts last, keeping the order total.)
  std::sort(queue, queue + count, [](const HoleEntry& a, const HoleEntry& b) {
    const double ax = a.leftmost->x, bx = b.leftmost->x;
    const bool an = std::isnan(ax), bn = std::isnan(bx);
    if (an != bn) return bn;
    if (!an && ax != bx) return ax < bx;
    return a.order < b.order;
  });
  for (uint64_t i = 0; i < count; ++i) outer = EliminateHole(pool, queue[i].leftmost, outer);
  Heap_free(queue);
  return outer;
}

}  // namespace brim
