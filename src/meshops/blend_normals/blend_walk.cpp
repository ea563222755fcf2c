// The walk: how far each contact point lies, along mesh edges, from where
// the two surfaces cross. Shortest paths from per-point seeds, cut off at
// three contact distances.
//
// Every edge step only adds a non-negative length, and float addition is
// monotone, so the shortest-path values form a unique fixed point: any order
// of relaxation that runs to the end reaches the same bits. The block walk
// relies on that. Each block runs Dijkstra over its own ids, sends lowered
// values for foreign ids to an outbox, and a serial merge between rounds
// hands them to their blocks.
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <type_traits>

#include "meshops/blend_normals/blend_normals_internal.h"
#include "runtime/heap/heap.h"
#include "runtime/os/os.h"
#include "runtime/parallel/parallel.h"

namespace brim {

namespace {

// Regions below this size, eight full blocks, take the plain Dijkstra.
constexpr uint64_t kSerialBelow = 65536;
// The block of an id is id >> 13, so a block is a contiguous range and ownership is a single
// shift.
constexpr uint32_t kBlockShift = 13;  // 8,192 ids per block
constexpr uint64_t kHeapStart = 1024;
constexpr uint64_t kInboxStart = 256;

struct WalkItem {
  float key;
  uint32_t id;
};

// Array min-heap on the key.
struct WalkHeap {
  WalkItem* items;
  uint64_t count;
  uint64_t capacity;
};

// Moves larger parents down and writes the item once at the end. The caller must have made room
// for it.
void Heap_sift_push(WalkHeap* h, WalkItem it) {
  uint64_t i = h->count++;
  while (i > 0) {
    const uint64_t parent = (i - 1) / 2;
    if (!(it.key < h->items[parent].key)) break;
    h->items[i] = h->items[parent];
    i = parent;
  }
  h->items[i] = it;
}

// Must not be called on an empty heap. The last item is taken out and sinks from the root past
// smaller children; with one item the loop ends at once and nothing is written back.
WalkItem Heap_pop(WalkHeap* h) {
  const WalkItem top = h->items[0];
  const WalkItem last = h->items[--h->count];
  uint64_t i = 0;
  for (;;) {
    uint64_t c = 2 * i + 1;
    if (c >= h->count) break;
    if (c + 1 < h->count && h->items[c + 1].key < h->items[c].key) ++c;
    if (!(h->items[c].key < last.key)) break;
    h->items[i] = h->items[c];
    i = c;
  }
  if (h->count > 0) h->items[i] = last;
  return top;
}

// A growing push for the block heaps; false when it cannot grow.
bool Heap_push_grow(WalkHeap* h, WalkItem it) {
  if (!Heap_reserve_doubling(&h->items, &h->capacity, h->count + 1, kHeapStart)) return false;
  Heap_sift_push(h, it);
  return true;
}

// During a round only the block's own task touches its heap and outbox; inboxes are filled only by
// the serial merge between rounds. That split is what makes locks unnecessary.
struct WalkBlock {
  WalkHeap heap;
  WalkItem* outbox;
  uint64_t outbox_count;
  uint64_t outbox_capacity;
  uint32_t* inbox;
  uint64_t inbox_count;
  uint64_t inbox_capacity;
  // Ring entries leading to another block. An edge listed in both rings is counted once from each
  // side.
  uint64_t cross_edges;
};

// One task per item, the body written at the call.
template <class Body>
void For_each_item(uint64_t n, Body&& body) {
  using F = std::remove_reference_t<Body>;
  Parallel_for_each(0, n, &parallel_detail::Call_range<F>, &body);
}

void Block_free(WalkBlock* b) {
  Heap_free(b->heap.items);
  Heap_free(b->outbox);
  Heap_free(b->inbox);
}

}  // namespace

// Reads only the region and the contacts, so seeds can be computed in any order and in parallel.
float BlendNormals_walk_seed(const BlendRegion* r, const BlendContacts* c, float d, float half_d, uint64_t id) {
  const uint32_t v = r->region_to_point[id];
  const float e = c->distance[v];
  const float s = c->signed_distance[v];
  const uint32_t first = r->ring_offsets[id], last = r->ring_offsets[id + 1];
  float seed = INFINITY;
  if (e < half_d) {
    bool lowest = true;
    for (uint32_t k = first; k < last && lowest; ++k) {
      // The comparison is strict, so neighbours at equal distance all count as minima, and so does
      // a point with no neighbour in the region.
      const uint32_t u = r->ring_items[k];
      if (u != kBlendNone && c->distance[r->region_to_point[u]] < e) lowest = false;
    }
    if (lowest) seed = e;
  }
  for (uint32_t k = first; k < last; ++k) {
    const uint32_t u = r->ring_items[k];
    if (u == kBlendNone) continue;
    const uint32_t pu = r->region_to_point[u];
    // Signed distances to different surfaces cannot be compared, so a sign change between them
    // says nothing about a crossing.
    if (c->source[pu] != c->source[v]) continue;
    // A zero signed distance alone only places the point in the plane of the face; the distance
    // must vanish too for it to lie on the surface.
    if (s == 0.0f && e <= d * 1e-6f) {
      seed = 0.0f;
      break;
    }
    const float su = c->signed_distance[pu];
    const float eu = c->distance[pu];
    const float len = r->ring_lengths[k];
    // An edge that really passes through the surface is at least as long as both contact distances
    // together. The 0.1 percent slack absorbs rounding; shorter edges changed sign for another
    // reason.
    if (s * su < 0.0f && len * 1.001f >= e + eu) {
      // For s = 0.02, su = -0.06 and an edge of 0.08, the crossing lies at 0.02 / 0.08 of the
      // edge, a seed of 0.02. The smallest over all edges wins.
      const float crossing = std::fabs(s) / (std::fabs(su) + std::fabs(s)) * len;
      if (crossing < seed) seed = crossing;
    }
  }
  return seed;
}

int BlendNormals_walk_serial(const BlendRegion* r, float limit, float* walk) {
  const uint64_t count = r->count;
  // Enough for the starting items plus one push per ring entry: each id is expanded only at its
  // final value. 100 points with 600 ring entries need at most 700 places.
  const uint64_t capacity = count + r->ring_offsets[count] + 1;
  WalkHeap h{static_cast<WalkItem*>(Heap_alloc_array(capacity, sizeof(WalkItem))), 0, capacity};
  if (!h.items) return 0;
  for (uint64_t i = 0; i < count; ++i) {
    // Every value below the limit starts in the heap, not just original seeds, so this can also
    // finish a walk that was abandoned halfway.
    if (walk[i] < limit) Heap_sift_push(&h, WalkItem{walk[i], static_cast<uint32_t>(i)});
  }
  while (h.count > 0) {
    const WalkItem top = Heap_pop(&h);
    // Lowering a value pushes a second item instead of moving the first, so outdated ones are
    // recognised by their larger key and dropped.
    if (top.key > walk[top.id]) continue;
    for (uint32_t k = r->ring_offsets[top.id]; k < r->ring_offsets[top.id + 1]; ++k) {
      const uint32_t u = r->ring_items[k];
      if (u == kBlendNone) continue;
      const float g = top.key + r->ring_lengths[k];
      // Paths at or beyond the limit are not stored, so points out of reach stay at infinity.
      if (walk[u] > g && g < limit && h.count < h.capacity) {
        walk[u] = g;
        Heap_sift_push(&h, WalkItem{g, u});
      }
    }
  }
  Heap_free(h.items);
  return 1;
}

int BlendNormals_walk_blocks(const BlendRegion* r, const BlendContacts* c, float d, float* walk, int* serial_finish) {
  const uint64_t count = r->count;
  const float limit = 3.0f * d;
  const float half = 0.5f * d;
  // Assumed until the block walk succeeds, so the fallbacks need not set it.
  if (serial_finish) *serial_finish = 1;
  // Rounds up: 70,000 ids make 9 blocks, the last holding 4,464.
  const uint64_t blocks = (count + (uint64_t{1} << kBlockShift) - 1) >> kBlockShift;
  // Zero-filled, so the heaps, outboxes and inboxes start empty and are allocated on first use.
  auto* list = static_cast<WalkBlock*>(Heap_calloc_array(blocks ? blocks : 1, sizeof(WalkBlock)));
  if (!list) {
    for (uint64_t i = 0; i < count; ++i) walk[i] = BlendNormals_walk_seed(r, c, d, half, i);
    return BlendNormals_walk_serial(r, limit, walk);
  }
  auto block_range = [&](uint64_t b, uint64_t* lo, uint64_t* hi) {
    *lo = b << kBlockShift;
    *hi = std::min<uint64_t>(count, (b + 1) << kBlockShift);
  };
  For_each_item(blocks, [&](uint32_t, uint64_t b0, uint64_t b1) {
    for (uint64_t b = b0; b < b1; ++b) {
      uint64_t lo, hi;
      block_range(b, &lo, &hi);
      uint64_t cross = 0;
      for (uint64_t i = lo; i < hi; ++i) {
        walk[i] = BlendNormals_walk_seed(r, c, d, half, i);
        for (uint32_t k = r->ring_offsets[i]; k < r->ring_offsets[i + 1]; ++k) {
          const uint32_t u = r->ring_items[k];
          // Counted while seeding, because both need the same sweep over the rings.
          cross += u != kBlendNone && (u >> kBlockShift) != b;
        }
      }
      list[b].cross_edges = cross;
    }
  });
  auto finish = [&](int ok) {
    for (uint64_t b = 0; b < blocks; ++b) Block_free(&list[b]);
    Heap_free(list);
    return ok;
  };
  uint64_t cross = 0;
  for (uint64_t b = 0; b < blocks; ++b) cross += list[b].cross_edges;
  // When more than a quarter of the ring entries leave their block, most work would pass through
  // the serial merge, so one Dijkstra does it. The seeds are already in place.
  if (cross > (uint64_t{r->ring_offsets[count]} >> 2)) return finish(BlendNormals_walk_serial(r, limit, walk));

  auto* active = static_cast<uint32_t*>(Heap_alloc_array(blocks ? blocks : 1, sizeof(uint32_t)));
  if (!active) return finish(BlendNormals_walk_serial(r, limit, walk));
  uint64_t active_count = blocks;
  for (uint64_t b = 0; b < blocks; ++b) active[b] = static_cast<uint32_t>(b);
  std::atomic<uint32_t> failed{0};
  bool first_round = true;
  while (active_count > 0 && !failed.load()) {
    For_each_item(active_count, [&](uint32_t, uint64_t a0, uint64_t a1) {
      for (uint64_t a = a0; a < a1; ++a) {
        const uint32_t b = active[a];
        WalkBlock& blk = list[b];
        uint64_t lo, hi;
        block_range(b, &lo, &hi);
        bool ok = true;
        if (first_round) {
          for (uint64_t i = lo; i < hi && ok; ++i) {
            if (walk[i] < limit) ok = Heap_push_grow(&blk.heap, WalkItem{walk[i], static_cast<uint32_t>(i)});
          }
        } else {
          for (uint64_t i = 0; i < blk.inbox_count && ok; ++i) {
            // An id can be listed more than once if several blocks lowered it. The repeats carry
            // the same key and lower nothing further.
            const uint32_t id = blk.inbox[i];
            ok = Heap_push_grow(&blk.heap, WalkItem{walk[id], id});
          }
        }
        blk.inbox_count = 0;
        while (ok && blk.heap.count > 0) {
          const WalkItem top = Heap_pop(&blk.heap);
          if (top.key > walk[top.id]) continue;
          for (uint32_t k = r->ring_offsets[top.id]; k < r->ring_offsets[top.id + 1] && ok; ++k) {
            const uint32_t u = r->ring_items[k];
            if (u == kBlendNone) continue;
            // Within a round a task reads and writes walk only inside its own block. For a foreign
            // id it sends the candidate without looking at the current value, since another task
            // may be changing it.
            const float g = top.key + r->ring_lengths[k];
            if (!(g < limit)) continue;
            if ((u >> kBlockShift) == b) {
              if (g < walk[u]) {
                walk[u] = g;
                ok = Heap_push_grow(&blk.heap, WalkItem{g, u});
              }
            } else if (Heap_reserve_doubling(&blk.outbox, &blk.outbox_capacity, blk.outbox_count + 1, kHeapStart)) {
              blk.outbox[blk.outbox_count++] = WalkItem{g, u};
            } else {
              ok = false;
            }
          }
        }
        // Drops what is left after a failed push; after a normal run the heap is already empty.
        blk.heap.count = 0;
        if (!ok) failed.store(1, std::memory_order_relaxed);
      }
    });
    first_round = false;
    if (failed.load()) break;
    // Foreign values land only here, one block after another.
    for (uint64_t a = 0; a < active_count && !failed.load(); ++a) {
      WalkBlock& blk = list[active[a]];
      for (uint64_t i = 0; i < blk.outbox_count; ++i) {
        const WalkItem it = blk.outbox[i];
        // Keeps only real improvements. Since a block wakes only for a lowered value, this test is
        // also what lets the rounds come to an end.
        if (!(it.key < walk[it.id])) continue;
        // Stored before the inbox grows, so the value is not lost if that allocation fails; the
        // serial finish picks it up from walk.
        walk[it.id] = it.key;
        WalkBlock& to = list[it.id >> kBlockShift];
        if (!Heap_reserve_doubling(&to.inbox, &to.inbox_capacity, to.inbox_count + 1, kInboxStart)) {
          failed.store(1);
          break;
        }
        to.inbox[to.inbox_count++] = it.id;
      }
      blk.outbox_count = 0;
    }
    active_count = 0;
    // Only blocks that received a lower value run again. When there are none, no edge can improve
    // anything and the walk is complete.
    for (uint64_t b = 0; b < blocks; ++b) {
      if (list[b].inbox_count > 0) active[active_count++] = static_cast<uint32_t>(b);
    }
  }
  Heap_free(active);
  // The values reached so far are lengths of real paths from seeds, so Dijkstra can continue from
  // them and still arrive at the same result.
  if (failed.load()) return finish(BlendNormals_walk_serial(r, limit, walk));
  if (serial_finish) *serial_finish = 0;
  return finish(1);
}

int BlendNormals_walk_is_serial(const BlendRegion* r) {
  // The size is tested first, so small regions do not look up the environment.
  return r->count < kSerialBelow || Os_env_is_set("BRIM_BLEND_NORMALS_SERIAL_WALK");
}

int BlendNormals_walk(const BlendRegion* r, const BlendContacts* c, float d, float* walk) {
  if (!BlendNormals_walk_is_serial(r)) return BlendNormals_walk_blocks(r, c, d, walk, nullptr);
  const float half = 0.5f * d;
  Parallel_for_from(kBlendParallelFrom, 0, r->count, kBlendGrain, [&](uint32_t, uint64_t lo, uint64_t hi) {
    for (uint64_t i = lo; i < hi; ++i) walk[i] = BlendNormals_walk_seed(r, c, d, half, i);
  });
  // The limit must match the 3d cutoff in the block walk and in the weight fade, or the two paths
  // would give different results.
  return BlendNormals_walk_serial(r, 3.0f * d, walk);
}

}  // namespace brim
