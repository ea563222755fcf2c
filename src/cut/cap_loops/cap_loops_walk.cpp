// Walking rim edges into loops.
#include "cut/cap_loops/cap_loops.h"
#include "cut/caps/cut_caps.h"
#include "runtime/heap/heap.h"

namespace brim {

// Chains an unordered list of point pairs into closed loops and caps them. The indices name either
// mesh points or entries of a welded point list, which become mesh points only when their loop is
// filled. CapLoops_walk checks the indices, links the edges by point and walks each unused edge
// until it returns to its start. A single loop is filled directly; several are first sorted into
// outer loops and holes, and an outer loop with holes goes to Cut_cap_region. The scratch carries
// its buffers between calls.
void CapFillScratch_init(CapFillScratch* s) {
  // The grid is read before it is written, so s must come in zeroed or already in use; storage the
  // grid holds is kept.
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

// Edge k owns slots 2k and 2k + 1, so slot / 2 names the edge and slot ^ 1 its other end: slot 5
// belongs to edge 2, whose other end is slot 4. Open chains are skipped without an error.
int CapLoops_walk(Geometry* mesh, const WeldPoints* welded, const IntArray* edges, const CutPlane* plane,
                  float tolerance, CapFillScratch* s, int32_t mode, int32_t mesh_points) {
  if (!edges || edges->count < 2) return 1;
  const uint64_t point_count = mesh_points ? Geometry_point_count(mesh) : (welded ? welded->count : 0);
  const uint64_t slots = edges->count & ~uint64_t{1};
  const uint64_t edge_count = slots / 2;
  for (uint64_t i = 0; i < slots; ++i) {
    // The unsigned cast turns a negative index into a huge one, so this one test rejects both
    // kinds of bad index before head[] is addressed.
    if (static_cast<uint32_t>(edges->data[i]) >= point_count) return 0;
  }
  HeapScope scope;
  int32_t* head = scope.alloc_array<int32_t>(point_count);
  int32_t* next = scope.alloc_array<int32_t>(slots);
  uint8_t* visited = scope.calloc_array<uint8_t>(edge_count);
  // The closed loops one after another; each point of them came over an
  // edge of its own, so with the walk under way they fit in edges + 1.
  int32_t* loops = scope.alloc_array<int32_t>(edge_count + 2);
  uint64_t* starts = scope.alloc_array<uint64_t>(edge_count + 1);
  if (!head || !next || !visited || !loops || !starts) return 0;
  uint64_t loop_count = 0;
  starts[0] = 0;
  for (uint64_t i = 0; i < slots; ++i) head[edges->data[i]] = -1;
  // Running backwards while pushing at the front leaves each point's list in ascending slot order,
  // so the walk prefers earlier edges.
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
    // starts[loop_count] moves only when a loop is accepted, so the next walk overwrites the
    // points of a failed one.
    int32_t* loop = loops + starts[loop_count];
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
        // An edge leading straight back to the previous point is kept as a last resort, taken only
        // if no other unused edge leaves here.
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
    // Two edges joining the same two points close with length 2 and bound no area. Edges of a
    // rejected walk stay visited and are not tried again.
    if (closed && length >= 3) {
      starts[loop_count + 1] = starts[loop_count] + length;
      ++loop_count;
    }
  }
  if (loop_count == 1) return CapLoop_fill(mesh, welded, loops, starts[1], n, s, tolerance, mode, mesh_points);
  if (loop_count == 0) return 1;

  // Loops nested in others are holes of their caps (the welded points are
  // judged where they are, before any of them becomes a mesh point).
  VectorArray welded_xyz;
  VectorArray_init(&welded_xyz);
  const VectorArray* where = &mesh->positions;
  if (!mesh_points) {
    if (!VectorArray_resize(&welded_xyz, point_count)) return 0;
    for (uint64_t i = 0; i < point_count; ++i) {
      const float* q = welded->xyz + 3 * i;
      VectorArray_set(&welded_xyz, i, Vec3{q[0], q[1], q[2]});
    }
    where = &welded_xyz;
  }
  int32_t* parent = scope.alloc_array<int32_t>(loop_count);
  uint32_t* members = scope.alloc_array<uint32_t>(loop_count);
  const int nested = parent && members && Cut_cap_nest_loops(where, loops, starts, loop_count, n, parent);
  VectorArray_free(&welded_xyz);
  if (!nested) return 0;
  const Vec3 unit = Vec3_normalize(n);
  const float normal[3] = {unit.x, unit.y, unit.z};
  for (uint64_t l = 0; l < loop_count; ++l) {
    if (parent[l] >= 0) continue;
    uint64_t count = 0;
    // The outer loop must be the first member; Cut_cap_region treats the ones after it as holes.
    members[count++] = static_cast<uint32_t>(l);
    for (uint64_t h = 0; h < loop_count; ++h) {
      if (parent[h] == static_cast<int32_t>(l)) members[count++] = static_cast<uint32_t>(h);
    }
    if (count == 1) {
      if (!CapLoop_fill(mesh, welded, loops + starts[l], starts[l + 1] - starts[l], n, s, tolerance, mode,
                        mesh_points)) {
        return 0;
      }
      continue;
    }
    // A cap with holes is triangulated in every mode: one polygon face or
    // one hole filler patch cannot leave a hole open.
    if (!mesh_points) {
      // Cut_cap_region reads mesh positions, so the welded indices in loops are replaced by the
      // new mesh ids first. A loop has at most one parent, so no entry is converted twice.
      for (uint64_t k = 0; k < count; ++k) {
        for (uint64_t i = starts[members[k]]; i < starts[members[k] + 1]; ++i) {
          const float* q = welded->xyz + 3 * static_cast<uint64_t>(loops[i]);
          const int64_t id = CapLoop_add_point(mesh, Vec3{q[0], q[1], q[2]}, unit);
          if (id < 0) return 0;
          loops[i] = static_cast<int32_t>(id);
        }
      }
    }
    if (!Cut_cap_region(mesh, loops, starts, members, count, n, normal)) return 0;
  }
  return 1;
}

}  // namespace brim
