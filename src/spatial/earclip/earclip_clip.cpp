// Ear clipping proper: pass 0 clips plain ears; when a walk finds none,
// pass 1 filters degenerate nodes and tries again, pass 2 cures local
// self-intersections, and a last resort splits the ring along a valid
// diagonal and clips both halves from pass 0. Halves wait on an explicit
// stack, so deep splitting cannot exhaust the call stack.
#include <cmath>

#include "runtime/heap/heap.h"
#include "spatial/earclip/earclip_internal.h"

namespace brim {

namespace {
struct Pending {
  EarNode* ring;
  int pass;
};

struct PendingStack {
  Pending* items;
  uint64_t count;
  uint64_t capacity;
};

bool Push(PendingStack* s, EarNode* ring, int pass) {
  if (s->count == s->capacity) {
    const uint64_t cap = s->capacity ? 2 * s->capacity : 16;
    void* p = Heap_realloc(s->items, cap * sizeof(Pending));
    if (!p) return false;
    s->items = static_cast<Pending*>(p);
    s->capacity = cap;
  }
  s->items[s->count++] = Pending{ring, pass};
  return true;
}

bool IsEar(const EarNode* ear) {
  const EarNode* a = ear->prev;
  const EarNode* b = ear;
  const EarNode* c = ear->next;
  if (Ear_area(a, b, c) >= 0) return false;  // reflex or flat
  // Nodes outside the triangle's box cannot lie in it.
  const double x0 = std::fmin(a->x, std::fmin(b->x, c->x)), x1 = std::fmax(a->x, std::fmax(b->x, c->x));
  const double y0 = std::fmin(a->y, std::fmin(b->y, c->y)), y1 = std::fmax(a->y, std::fmax(b->y, c->y));
  for (const EarNode* p = c->next; p != a; p = p->next) {
    if (p->x >= x0 && p->x <= x1 && p->y >= y0 && p->y <= y1 &&
        Ear_point_in_triangle(a->x, a->y, b->x, b->y, c->x, c->y, p->x, p->y) && Ear_area(p->prev, p, p->next) >= 0)
      return false;
  }
  return true;
}

EarNode* CureLocalIntersections(EarNode* start, EarOutput* out) {
  EarNode* p = start;
  do {
    EarNode* a = p->prev;
    EarNode* b = p->next->next;
    if (!Ear_equals(a, b) && Ear_intersects(a, p, p->next, b) && Ear_locally_inside(a, b) && Ear_locally_inside(b, a)) {
      EarOutput_emit(out, a, p, b);
      Ear_unlink(p);
      Ear_unlink(p->next);
      p = start = b;
    }
    p = p->next;
  } while (p != start);
  return Ear_filter(p, nullptr);
}

// Splits along the first valid diagonal and queues both halves (the first
// half on top). False when the split could not be made.
bool SplitRing(EarPool* pool, EarNode* start, PendingStack* stack) {
  EarNode* a = start;
  do {
    for (EarNode* b = a->next->next; b != a->prev; b = b->next) {
      if (a->index == b->index || !Ear_valid_diagonal(a, b)) continue;
      EarNode* c = Ear_split(pool, a, b);
      if (!c) return false;
      a = Ear_filter(a, a->next);
      c = Ear_filter(c, c->next);
      return Push(stack, c, 0) && Push(stack, a, 0);
    }
    a = a->next;
  } while (a != start);
  return true;
}
}  // namespace

void Ear_clip(EarPool* pool, EarNode* ring, EarOutput* out) {
  PendingStack stack{nullptr, 0, 0};
  if (!Push(&stack, ring, 0)) return;
  while (stack.count > 0) {
    const Pending job = stack.items[--stack.count];
    EarNode* ear = job.ring;
    int pass = job.pass;
    if (!ear) continue;
    EarNode* stop = ear;
    bool split_failed = false;
    while (ear->prev != ear->next) {
      EarNode* prev = ear->prev;
      EarNode* next = ear->next;
      if (IsEar(ear)) {
        EarOutput_emit(out, prev, ear, next);
        Ear_unlink(ear);
        // Skipping the next node leaves fewer slivers.
        ear = next->next;
        stop = next->next;
        continue;
      }
      ear = next;
      if (ear != stop) continue;
      if (pass == 0) {
        ear = stop = Ear_filter(ear, nullptr);
        pass = 1;
      } else if (pass == 1) {
        ear = stop = CureLocalIntersections(ear, out);
        pass = 2;
      } else {
        split_failed = !SplitRing(pool, ear, &stack);
        break;
      }
    }
    if (split_failed) break;
  }
  Heap_free(stack.items);
}

uint64_t EarClip_max_triangles(uint64_t n, uint64_t h) {
  if (n + 2 * h < 3) return 0;
  return n + 2 * h - 2;
}

uint64_t EarClip_triangulate(const Vec2* points, uint64_t n, const uint64_t* hole_starts, uint64_t h, uint32_t* out) {
  if (!points || !out || n < 3) return 0;
  if (!hole_starts) h = 0;
  EarPool pool;
  EarPool_init(&pool);
  const uint64_t outer_end = h > 0 && hole_starts[0] < n ? hole_starts[0] : n;
  bool failed = false;
  EarNode* outer = Ear_ring(&pool, points, 0, outer_end, true, &failed);
  uint64_t written = 0;
  if (outer && outer->next != outer->prev) {
    if (h > 0) outer = Ear_eliminate_holes(&pool, points, n, hole_starts, h, outer);
    EarOutput o{out, 0, EarClip_max_triangles(n, h)};
    Ear_clip(&pool, outer, &o);
    written = o.count;
  }
  EarPool_free(&pool);
  return written;
}

}  // namespace brim
