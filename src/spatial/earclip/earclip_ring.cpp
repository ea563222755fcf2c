// Vertex nodes of ear clipping: the block pool, ring building, filtering of
// degenerate nodes, splitting along a diagonal, and the predicates the
// clipping and bridging decisions rest on.
#include <cstring>

#include "runtime/heap/heap.h"
#include "spatial/earclip/earclip_internal.h"

namespace brim {

// Blocks are chained newest first, and a single node is never given back: an unlinked node keeps
// its fields and links until EarPool_free, so callers may still step on from it.
struct Block {
  Block* next;
  EarNode nodes[256];
};

void EarPool_init(EarPool* pool) {
  pool->blocks = nullptr;
  // A full count with no block sends the first insert into the allocation branch, so the null
  // block pointer is never followed.
  pool->used = 256;
}

void EarPool_free(EarPool* pool) {
  Block* b = pool->blocks;
  while (b) {
    Block* next = b->next;
    Heap_free(b);
    b = next;
  }
  EarPool_init(pool);
}

EarNode* EarPool_insert(EarPool* pool, uint64_t index, double x, double y, EarNode* last) {
  if (pool->used == 256) {
    Block* b = static_cast<Block*>(Heap_alloc(sizeof(Block)));
    if (!b) return nullptr;
    b->next = pool->blocks;
    pool->blocks = b;
    pool->used = 0;
  }
  EarNode* p = &pool->blocks->nodes[pool->used++];
  p->index = index;
  p->x = x;
  p->y = y;
  p->steiner = 0;
  if (!last) {
    p->prev = p;
    p->next = p;
  } else {
    // The new node's links are set before last->next is overwritten. If last was alone, both its
    // links end up at p.
    p->next = last->next;
    p->prev = last;
    last->next->prev = p;
    last->next = p;
  }
  return p;
}

void EarOutput_emit(EarOutput* o, const EarNode* a, const EarNode* b, const EarNode* c) {
  if (o->count >= o->capacity) return;
  uint32_t* t = o->out + 3 * o->count++;
  t[0] = static_cast<uint32_t>(a->index);
  t[1] = static_cast<uint32_t>(b->index);
  t[2] = static_cast<uint32_t>(c->index);
}

EarNode* Ear_ring(EarPool* pool, const Vec2* points, uint64_t start, uint64_t end, bool outer, bool* failed) {
  if (start >= end) return nullptr;
  double sum = 0;
  for (uint64_t i = start, j = end - 1; i < end; j = i++) {
    const double xi = points[i].x, yi = points[i].y, xj = points[j].x, yj = points[j].y;
    // Twice the signed area, positive for counter-clockwise: the unit square (0,0), (1,0), (1,1),
    // (0,1) gives 2.
    sum += (xj - xi) * (yi + yj);
  }
  EarNode* last = nullptr;
  // Input order is kept when the winding already suits the role. A zero sum keeps a hole's order
  // and reverses an outer ring.
  if (outer == (sum > 0)) {
    for (uint64_t i = start; i < end; ++i) {
      last = EarPool_insert(pool, i, points[i].x, points[i].y, last);
      if (!last) break;
    }
  } else {
    for (uint64_t i = end; i-- > start;) {
      last = EarPool_insert(pool, i, points[i].x, points[i].y, last);
      if (!last) break;
    }
  }
  if (!last) {
    *failed = true;
    return nullptr;
  }
  // A one-point ring equals itself here; unlinking it changes nothing and it is returned still
  // linked to itself.
  if (Ear_equals(last, last->next)) {
    EarNode* next = last->next;
    Ear_unlink(last);
    last = next;
  }
  return last;
}

EarNode* Ear_filter(EarNode* start, EarNode* end) {
  if (!start) return start;
  if (!end) end = start;
  EarNode* p = start;
  bool again;
  do {
    again = false;
    if (!p->steiner && (Ear_equals(p, p->next) || Ear_area(p->prev, p, p->next) == 0)) {
      Ear_unlink(p);
      // Removal changes the corner at the previous node, so the walk steps back to it. The end
      // moves too, since the old one may be the node just removed and would never be met again.
      p = end = p->prev;
      if (p == p->next) break;
      again = true;
    } else {
      p = p->next;
    }
  } while (again || p != end);
  return end;
}

// In the ring 0 1 2 3, splitting at 0 and 2 leaves 0-2-3 and, through the copies, 2-0-1. When a
// and b lie on different rings, the same relinking merges them into one, which is how a hole is
// bridged.
EarNode* Ear_split(EarPool* pool, EarNode* a, EarNode* b) {
  EarNode* a2 = EarPool_insert(pool, a->index, a->x, a->y, nullptr);
  if (!a2) return nullptr;
  EarNode* b2 = EarPool_insert(pool, b->index, b->x, b->y, nullptr);
  // No link of the ring has changed yet, so a failure leaves it whole.
  if (!b2) return nullptr;
  EarNode* an = a->next;
  EarNode* bp = b->prev;
  a->next = b;
  b->prev = a;
  a2->next = an;
  an->prev = a2;
  b2->next = a2;
  a2->prev = b2;
  bp->next = b2;
  b2->prev = bp;
  return b2;
}

namespace {
inline int Sign(double v) { return (v > 0) - (v < 0); }

// q within the bounding box of p and r.
inline bool OnSegment(const EarNode* p, const EarNode* q, const EarNode* r) {
  return q->x <= (p->x > r->x ? p->x : r->x) && q->x >= (p->x < r->x ? p->x : r->x) &&
         q->y <= (p->y > r->y ? p->y : r->y) && q->y >= (p->y < r->y ? p->y : r->y);
}

// Some edge of the ring, not touching a or b by vertex index, crosses a-b.
bool IntersectsRing(const EarNode* a, const EarNode* b) {
  const EarNode* p = a;
  do {
    // Indices are compared, not nodes, because bridges and splits leave several nodes for one
    // vertex.
    if (p->index != a->index && p->next->index != a->index && p->index != b->index && p->next->index != b->index &&
        Ear_intersects(p, p->next, a, b))
      return true;
    p = p->next;
  } while (p != a);
  return false;
}
}  // namespace

bool Ear_intersects(const EarNode* p1, const EarNode* q1, const EarNode* p2, const EarNode* q2) {
  const int o1 = Sign(Ear_area(p1, q1, p2));
  const int o2 = Sign(Ear_area(p1, q1, q2));
  const int o3 = Sign(Ear_area(p2, q2, p1));
  const int o4 = Sign(Ear_area(p2, q2, q1));
  if (o1 != o2 && o3 != o4) return true;
  // Collinear overlaps get past the sign test: (0,0)-(2,0) against (1,0)-(3,0) gives four zeros,
  // and the box test then finds x = 1 within 0 to 2.
  if (o1 == 0 && OnSegment(p1, p2, q1)) return true;
  if (o2 == 0 && OnSegment(p1, q2, q1)) return true;
  if (o3 == 0 && OnSegment(p2, p1, q2)) return true;
  if (o4 == 0 && OnSegment(p2, q1, q2)) return true;
  return false;
}

bool Ear_locally_inside(const EarNode* a, const EarNode* b) {
  // Negative area is a left turn, a convex corner here: b must lie between both edges, borders
  // included. At a reflex or flat corner, being strictly left of either edge is enough.
  return Ear_area(a->prev, a, a->next) < 0 ? Ear_area(a, b, a->next) >= 0 && Ear_area(a, a->prev, b) >= 0
                                           : Ear_area(a, b, a->prev) < 0 || Ear_area(a, a->next, b) < 0;
}

bool Ear_middle_inside(const EarNode* a, const EarNode* b) {
  const EarNode* p = a;
  bool inside = false;
  const double px = (a->x + b->x) / 2, py = (a->y + b->y) / 2;
  do {
    // Even-odd count of edges crossed towards +x. The half-open y test counts a vertex at py once
    // and skips horizontal edges, so the division never meets zero.
    if ((p->y > py) != (p->next->y > py) && p->next->y != p->y &&
        px < (p->next->x - p->x) * (py - p->y) / (p->next->y - p->y) + p->x)
      inside = !inside;
    p = p->next;
  } while (p != a);
  return inside;
}

bool Ear_valid_diagonal(const EarNode* a, const EarNode* b) {
  if (a->next->index == b->index || a->prev->index == b->index || IntersectsRing(a, b)) return false;
  if (Ear_locally_inside(a, b) && Ear_locally_inside(b, a) && Ear_middle_inside(a, b) &&
      (Ear_area(a->prev, a, b->prev) != 0 || Ear_area(a, b->prev, b) != 0))
    return true;
  // Coincident nodes may also be joined, by a cut of no length, when both corners are reflex; this
  // parts a ring that touches itself at a point.
  return Ear_equals(a, b) && Ear_area(a->prev, a, a->next) > 0 && Ear_area(b->prev, b, b->next) > 0;
}

}  // namespace brim
