// The vertex nodes of ear clipping, their pool and the geometric predicates,
// shared by the files of the ear-clipping module only.
#pragma once

#include <cstdint>

#include "spatial/earclip/earclip.h"

namespace brim {

struct EarNode {
  uint64_t index;  // input vertex
  double x, y;
  EarNode* prev;
  EarNode* next;
  uint32_t steiner;  // a single-vertex hole: never filtered away
};

// Nodes in blocks of 256 from the engine heap, all freed together.
struct EarPool {
  struct Block* blocks;
  uint32_t used;  // nodes taken from the newest block
};

void EarPool_init(EarPool* pool);
void EarPool_free(EarPool* pool);
// A node linked after `last` (alone in its ring when last is null); null on
// allocation failure.
[[nodiscard]] EarNode* EarPool_insert(EarPool* pool, uint64_t index, double x, double y, EarNode* last);

// The output being written: stops writing at the capacity.
struct EarOutput {
  uint32_t* out;
  uint64_t count;
  uint64_t capacity;
};
void EarOutput_emit(EarOutput* o, const EarNode* a, const EarNode* b, const EarNode* c);

inline double Ear_area(const EarNode* p, const EarNode* q, const EarNode* r) {
  return (q->y - p->y) * (r->x - q->x) - (q->x - p->x) * (r->y - q->y);
}
inline bool Ear_equals(const EarNode* a, const EarNode* b) { return a->x == b->x && a->y == b->y; }
inline void Ear_unlink(EarNode* p) {
  p->next->prev = p->prev;
  p->prev->next = p->next;
}
// Edges count as inside.
inline bool Ear_point_in_triangle(double ax, double ay, double bx, double by, double cx, double cy, double px,
                                  double py) {
  return (cx - px) * (ay - py) >= (ax - px) * (cy - py) && (ax - px) * (by - py) >= (bx - px) * (ay - py) &&
         (bx - px) * (cy - py) >= (cx - px) * (by - py);
}

// The ring of points [start, end), linked counter-clockwise (y up) for the
// outer ring and clockwise for holes whatever the input order; a last node
// equal to the first is dropped. Null for an empty range, or on allocation
// failure (then *failed is set).
EarNode* Ear_ring(EarPool* pool, const Vec2* points, uint64_t start, uint64_t end, bool outer, bool* failed);
// Removes duplicate and collinear nodes from start round to end (start when
// null); returns the new end.
EarNode* Ear_filter(EarNode* start, EarNode* end);
// Splits the ring along the diagonal a-b with copies of a and b; returns the
// copy of b (on the other ring), or null on allocation failure.
[[nodiscard]] EarNode* Ear_split(EarPool* pool, EarNode* a, EarNode* b);
bool Ear_intersects(const EarNode* p1, const EarNode* q1, const EarNode* p2, const EarNode* q2);
bool Ear_locally_inside(const EarNode* a, const EarNode* b);
bool Ear_middle_inside(const EarNode* a, const EarNode* b);
bool Ear_valid_diagonal(const EarNode* a, const EarNode* b);

// Joins each hole to the outer ring by a cut; returns the one ring left.
EarNode* Ear_eliminate_holes(EarPool* pool, const Vec2* points, uint64_t n, const uint64_t* hole_starts, uint64_t h,
                             EarNode* outer);

// Clips the ring from pass 0, with repairs and splits as needed.
void Ear_clip(EarPool* pool, EarNode* ring, EarOutput* out);

}  // namespace brim
