// One point joins the hull: find the faces it can see, walk the edge around
// them (it must close as one loop), replace them by a fan from that loop to
// the point, and hand their outside points to the new faces.
#include <cstring>

#include "runtime/heap/heap.h"
#include "spatial/hull/hull_internal.h"

namespace brim {

int Hull_drop_point(HullBuilder* b, uint32_t f, uint32_t q) {
  if (!Heap_reserve_doubling(&b->dropped, &b->dropped_capacity, b->dropped_count + 1)) return 0;
  b->dropped[b->dropped_count++] = q;
  HullFace& face = b->faces[f];
  HullPoint* set = b->outside + face.outside_start;
  uint32_t k = 0;
  while (k < face.outside_count && set[k].index != q) ++k;
  if (k < face.outside_count) {
    std::memmove(set + k, set + k + 1, (face.outside_count - k - 1) * sizeof(HullPoint));
    --face.outside_count;
    --b->assigned_total;
  }
  HullBuilder_update_farthest(b, f);
  b->faces[f].stamp = ++b->stamp_counter;
  if (b->faces[f].outside_count > 0) return HullHeap_push(b, f);
  return 1;
}

namespace {
// Orders the horizon edges into one loop in b->loop. 0 when they do not form
// exactly one simple cycle.
bool OrderHorizon(HullBuilder* b) {
  const uint64_t count = b->horizon_count;
  bool ok = count > 2;
  uint64_t set = 0;
  for (; ok && set < count; ++set) {
    uint32_t& mark = b->vertex_mark[b->horizon[set].start];
    if (mark != kHullNone) {
      ok = false;
      break;
    }
    mark = static_cast<uint32_t>(set);
  }
  if (ok) {
    uint64_t cur = 0;
    for (uint64_t step = 0; step < count; ++step) {
      if (step > 0 && cur == 0) {
        ok = false;  // a shorter cycle
        break;
      }
      b->loop[step] = b->horizon[cur];
      const uint32_t next = b->vertex_mark[b->horizon[cur].end];
      if (next == kHullNone) {
        ok = false;
        break;
      }
      cur = next;
    }
    ok = ok && cur == 0;
  }
  for (uint64_t e = 0; e < set; ++e) b->vertex_mark[b->horizon[e].start] = kHullNone;
  return ok;
}
}  // namespace

int Hull_expand(HullBuilder* b, uint32_t f) {
  const uint32_t q = b->faces[f].farthest;
  double qx, qy, qz;
  HullBuilder_point(b, q, &qx, &qy, &qz);
  if (++b->visit_counter == 0) {
    for (uint64_t i = 0; i < b->face_count; ++i) b->faces[i].visit = 0;
    b->visit_counter = 1;
  }
  const uint32_t visit = b->visit_counter;

  // Visible region and its horizon.
  b->visible_count = 0;
  b->horizon_count = 0;
  if (!Heap_reserve_doubling(&b->visible, &b->visible_capacity, 1)) return 0;
  b->visible[b->visible_count++] = f;
  b->faces[f].visit = visit;
  b->faces[f].visible = 1;
  for (uint64_t i = 0; i < b->visible_count; ++i) {
    const uint32_t vf = b->visible[i];
    for (int k = 0; k < 3; ++k) {
      const uint32_t nb = b->faces[vf].neighbour[k];
      HullFace& other = b->faces[nb];
      if (other.visit != visit) {
        other.visit = visit;
        other.visible = HullFace_distance(other, qx, qy, qz) > b->eps_visible;
        if (other.visible) {
          if (!Heap_reserve_doubling(&b->visible, &b->visible_capacity, b->visible_count + 1)) return 0;
          b->visible[b->visible_count++] = nb;
          continue;
        }
      }
      if (!other.visible) {
        if (!Heap_reserve_doubling(&b->horizon, &b->horizon_capacity, b->horizon_count + 1)) return 0;
        const HullFace& face = b->faces[vf];
        b->horizon[b->horizon_count++] = HullEdge{face.v[k], face.v[(k + 1) % 3], nb};
      }
    }
  }
  if (!Heap_reserve_doubling(&b->loop, &b->loop_capacity, b->horizon_count)) return 0;
  if (!OrderHorizon(b)) return Hull_drop_point(b, f, q);

  // The points of the dead faces, q excluded, wait for the new faces.
  b->reassign_count = 0;
  for (uint64_t i = 0; i < b->visible_count; ++i) {
    const HullFace& face = b->faces[b->visible[i]];
    if (!Heap_reserve_doubling(&b->reassign, &b->reassign_capacity, b->reassign_count + face.outside_count)) return 0;
    const HullPoint* set = b->outside + face.outside_start;
    for (uint32_t k = 0; k < face.outside_count; ++k) {
      if (set[k].index != q) b->reassign[b->reassign_count++] = set[k];
    }
  }
  for (uint64_t i = 0; i < b->visible_count; ++i) HullBuilder_kill_face(b, b->visible[i]);

  const uint64_t count = b->horizon_count;
  if (!Heap_reserve_doubling(&b->new_faces, &b->new_face_capacity, count)) return 0;
  b->new_face_count = 0;
  for (uint64_t e = 0; e < count; ++e) {
    const HullEdge edge = b->loop[e];
    const uint32_t nf = HullBuilder_new_face(b, edge.start, edge.end, q);
    if (nf == kHullNone) return 0;
    b->new_faces[b->new_face_count++] = nf;
    b->faces[nf].neighbour[0] = edge.beyond;
    HullFace& beyond = b->faces[edge.beyond];
    for (int k = 0; k < 3; ++k) {
      if (beyond.v[k] == edge.end && beyond.v[(k + 1) % 3] == edge.start) beyond.neighbour[k] = nf;
    }
  }
  for (uint64_t e = 0; e < count; ++e) {
    const uint32_t cur = b->new_faces[e];
    const uint32_t next = b->new_faces[(e + 1) % count];
    b->faces[cur].neighbour[1] = next;  // across end -> q
    b->faces[next].neighbour[2] = cur;  // across q -> start
  }
  return Hull_assign(b, b->reassign, b->reassign_count, b->new_faces, static_cast<uint32_t>(count));
}

int Hull_expand_queue(HullBuilder* b, uint64_t cap) {
  HullHeapEntry e;
  while (HullHeap_pop(b, &e)) {
    const HullFace& face = b->faces[e.face];
    if (!face.alive || face.stamp != e.stamp || face.outside_count == 0) continue;
    // F faces of a closed triangulated hull have F / 2 + 2 vertices.
    if (b->live_faces / 2 + 2 >= cap) return 1;
    if (!Hull_expand(b, e.face)) return 0;
  }
  return 1;
}

}  // namespace brim
