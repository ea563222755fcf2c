// Walking rim edges into loops.
#include "cut/cap_loops/cap_loops.h"
#include "runtime/heap/heap.h"

namespace brim {

void CapFillScratch_init(CapFillScratch* s) {
  if (!s->grid.cells.keys && !s->grid.next) WeldGrid_zero(&s->grid);
  EdgeKeyMap_clear(&s->grid.cells);
  s->grid.inverse_tolerance = 1.0f;
  s->grid.squared_tolerance = 1.0f;
  s->welded.count = 0;
}

void CapFillScratch_free(CapFillScratch* s) {
  Heap_free(s->u);
  Heap_free(s->v);
  Heap_free(s->points);
  WeldGrid_free(&s->grid);
  WeldPoints_free(&s->welded);
  *s = CapFillScratch{};
  WeldGrid_zero(&s->grid);
}

int CapLoops_from_edges(Geometry* mesh, const IntArray* edges, const CutPlane* plane, float tolerance,
                        CapFillScratch* s, int32_t mode) {
  return CapLoops_walk(mesh, nullptr, edges, plane, tolerance, s, mode, 1);
}

int CapLoops_walk(Geometry* mesh, const WeldPoints* welded, const IntArray* edges, const CutPlane* plane,
                  float tolerance, CapFillScratch* s, int32_t mode, int32_t mesh_points) {
  if (!edges || edges->count < 2) return 1;
  const uint64_t point_count = mesh_points ? Geometry_point_count(mesh) : (welded ? welded->count : 0);
  const uint64_t slots = edges->count & ~uint64_t{1};
  const uint64_t edge_count = slots / 2;
  for (uint64_t i = 0; i < slots; ++i) {
    if (static_cast<uint32_t>(edges->data[i]) >= point_count) return 0;
  }
  HeapScope scope;
  int32_t* head = scope.alloc_array<int32_t>(point_count);
  int32_t* next = scope.alloc_array<int32_t>(slots);
  uint8_t* visited = scope.calloc_array<uint8_t>(edge_count);
  int32_t* loop = scope.alloc_array<int32_t>(edge_count + 1);
  if (!head || !next || !visited || !loop) return 0;
  for (uint64_t i = 0; i < slots; ++i) head[edges->data[i]] = -1;
  for (uint64_t i = slots; i-- > 0;) {
    const int32_t p = edges->data[i];
    next[i] = head[p];
    head[p] = static_cast<int32_t>(i);
  }
  const Vec3 n{plane->n[0], plane->n[1], plane->n[2]};
  for (uint64_t k = 0; k < edge_count; ++k) {
    if (visited[k]) continue;
    visited[k] = 1;
    const int32_t a = edges->data[2 * k];
    int32_t previous = a;
    int32_t current = edges->data[2 * k + 1];
    uint64_t length = 0;
    loop[length++] = a;
    uint64_t steps = 0;
    bool closed = true;
    while (current != a) {
      if (++steps > edge_count) {
        closed = false;
        break;
      }
      loop[length++] = current;
      int32_t taken = -1, back = -1;
      for (int32_t slot = head[current]; slot >= 0; slot = next[slot]) {
        const uint64_t e = static_cast<uint64_t>(slot) / 2;
        if (visited[e]) continue;
        const int32_t other = edges->data[slot ^ 1];
        if (other != previous) {
          taken = static_cast<int32_t>(e);
          break;
        }
        back = static_cast<int32_t>(e);
      }
      if (taken < 0) taken = back;
      if (taken < 0) {
        closed = false;
        break;
      }
      visited[taken] = 1;
      const int32_t other = edges->data[2 * taken] == current ? edges->data[2 * taken + 1] : edges->data[2 * taken];
      previous = current;
      current = other;
    }
    if (closed && length >= 3 && !CapLoop_fill(mesh, welded, loop, length, n, s, tolerance, mode, mesh_points)) {
      return 0;
    }
  }
  return 1;
}

}  // namespace brim
