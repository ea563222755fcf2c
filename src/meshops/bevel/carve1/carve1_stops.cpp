// The vids stage's stop points (one point per input point, one shared new
// point per edge parameter) and the insert stage's edge split table: the
// points the emitted faces take inside the input edges they keep.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "meshops/bevel/carve1/carve1.h"
#include "meshops/bevel/carve1/carve1_stops.h"
#include "meshops/bevel/carve1/carve1_walks.h"
#include "runtime/heap/heap.h"
#include "runtime/os/os.h"

namespace brim {
namespace {

// Turns the carve's boundary stops into points, then hashes the points lying inside an edge by the
// unordered pair of that edge's ends. Carve_assign_stop_points has to run first, because
// Carve_build_splits reads the stops' points both as keys and as contents. Entries go in through
// add_entry and are found again with CarveSplit_find; nothing here removes one, so a probe may
// stop at the first empty key. Each entry is a slice of one shared point buffer, ordered from the
// smaller end point to the larger.
constexpr double kSameEdgeParameter = 1e-9;
constexpr uint32_t kSplitMinimumSize = 16;
constexpr uint64_t kEmptyKey = ~uint64_t{0};

struct EdgeStop {
  uint32_t edge;
  double t;
  uint32_t stop;
};

uint64_t edge_key(uint32_t a, uint32_t b) { return a < b ? (uint64_t{a} << 32 | b) : (uint64_t{b} << 32 | a); }

// A fresh slot for a key not in the table (the table never fills: it has
// at least twice as many slots as entries).
uint32_t free_slot(const CarveState* c, uint64_t key) {
  const uint32_t mask = c->split_size - 1;
  uint32_t slot = static_cast<uint32_t>((key * 0x9E3779B97F4A7C15ull) >> 40) & mask;
  while (c->split_keys[slot] != kEmptyKey) slot = (slot + 1) & mask;
  return slot;
}

// Appends `count` points (reversed when asked) as the entry of (a, b).
int32_t add_entry(CarveState* c, uint32_t a, uint32_t b, const uint32_t* points, uint32_t count, bool reverse,
                  uint8_t snap) {
  void* buffer = c->split_points;
  // Growing comes before any slot is written, so a failure leaves the table as it was.
  if (!Bevel_grow_buffer(&buffer, &c->split_point_capacity, uint64_t{c->split_point_count} + count,
                         sizeof(uint32_t))) {
    return 0;
  }
  c->split_points = static_cast<uint32_t*>(buffer);
  const uint64_t key = edge_key(a, b);
  const uint32_t slot = free_slot(c, key);
  c->split_keys[slot] = key;
  c->split_first[slot] = c->split_point_count;
  c->split_counts[slot] = count;
  c->split_snap[slot] = snap;
  for (uint32_t k = 0; k < count; ++k) {
    c->split_points[c->split_point_count++] = points[reverse ? count - 1 - k : k];
  }
  c->split_max = std::max(c->split_max, count);
  if (snap) ++c->split_snap_count;
  return 1;
}

}  // namespace

// A stop at an input point takes that point's index, and stops on edges are sorted and grouped by
// parameter. A stop of any other kind must arrive with its point already set, or the check near
// the end fails the carve.
int32_t Carve_assign_stop_points(BevelState* s, CarveState* c) {
  uint32_t edge_stops = 0;
  for (uint32_t i = 0; i < c->stop_count; ++i) {
    CarveStop& st = c->stops[i];
    if (st.location.kind == kCarveAtPoint) st.point = st.location.index;
    if (st.location.kind == kCarveOnEdge) ++edge_stops;
  }
  EdgeStop* records = static_cast<EdgeStop*>(Heap_alloc(sizeof(EdgeStop) * (edge_stops ? edge_stops : 1)));
  if (!records) return 0;
  uint32_t n = 0;
  for (uint32_t i = 0; i < c->stop_count; ++i) {
    const CarveStop& st = c->stops[i];
    if (st.location.kind == kCarveOnEdge) records[n++] = EdgeStop{st.location.index, st.location.t, i};
  }
  // The stop index breaks ties, so equal parameters group the same way on
  // every C library.
  std::sort(records, records + n, [](const EdgeStop& a, const EdgeStop& b) {
    if (a.edge != b.edge) return a.edge < b.edge;
    if (a.t != b.t) return a.t < b.t;
    return a.stop < b.stop;
  });
  for (uint32_t g = 0; g < n;) {
    uint32_t end = g + 1;
    // The distance is measured from the group's first record, so a chain of close parameters
    // cannot drift. With offsets 0, 0.6e-9 and 1.2e-9 from 0.5, the first two share a point and
    // the third starts a new group.
    while (end < n && records[end].edge == records[g].edge && records[end].t < records[g].t + kSameEdgeParameter) {
      ++end;
    }
    uint32_t point = kBevelNone;
    // A point that a stop of the group already has is reused, the last one found winning; a new
    // point is made only when none has one.
    for (uint32_t k = g; k < end; ++k) {
      if (c->stops[records[k].stop].point != kBevelNone) point = c->stops[records[k].stop].point;
    }
    if (point == kBevelNone) {
      point = Carve_new_point_at(s, c, &c->stops[records[g].stop].location);
      if (point == kBevelNone) {
        Heap_free(records);
        return 0;
      }
    }
    for (uint32_t k = g; k < end; ++k) c->stops[records[k].stop].point = point;
    g = end;
  }
  Heap_free(records);
  for (uint32_t i = 0; i < c->stop_count; ++i) {
    if (c->stops[i].point == kBevelNone) {
      c->message = "boundary stop without a vertex";
      return 0;
    }
  }
  // Resolving waits until every stop has a point, so the split table is keyed by resolved points.
  for (uint32_t i = 0; i < c->stop_count; ++i) c->stops[i].point = Bevel_resolve(s, c->stops[i].point);
  return 1;
}

int32_t Carve_build_splits(BevelState*, CarveState* c) {
  uint64_t runs = 0;
  for (uint32_t i = 0; i < c->segment_count; ++i) {
    // Only runs with a stop between their two ends add points to an edge; segments with a span are
    // left out.
    if (c->segments[i].span == kBevelNone && c->segments[i].stop_count > 2) ++runs;
  }
  const uint64_t wanted = runs + c->insert_request_count;
  if (wanted == 0) return 1;
  // At least twice as many slots as entries keeps probes short and ending: 10 wanted entries need
  // 20 slots, so 16 doubles to 32.
  uint64_t size = kSplitMinimumSize;
  while (size < 2 * wanted) size *= 2;
  if (size > (uint64_t{1} << 31)) return 0;
  uint64_t* keys = static_cast<uint64_t*>(Heap_alloc(sizeof(uint64_t) * size));
  uint32_t* first = static_cast<uint32_t*>(Heap_calloc(size, sizeof(uint32_t)));
  uint32_t* counts = static_cast<uint32_t*>(Heap_calloc(size, sizeof(uint32_t)));
  uint8_t* snap = static_cast<uint8_t*>(Heap_calloc(size, 1));
  if (!keys || !first || !counts || !snap) {
    Heap_free(keys), Heap_free(first), Heap_free(counts), Heap_free(snap);
    return 0;
  }
  for (uint64_t k = 0; k < size; ++k) keys[k] = kEmptyKey;
  // From here the record owns the four arrays, so the later failure returns leave them for
  // CarveState_free. Until now split_size was untouched by this call.
  c->split_size = static_cast<uint32_t>(size);
  c->split_keys = keys, c->split_first = first, c->split_counts = counts, c->split_snap = snap;
  for (uint32_t i = 0; i < c->segment_count; ++i) {
    const CarveSegment& seg = c->segments[i];
    if (seg.span != kBevelNone || seg.stop_count < 3) continue;
    const uint32_t d = c->stops[seg.first_stop].point, e = c->stops[seg.first_stop + seg.stop_count - 1].point;
    // A run that closes on itself has no edge to key. For a repeated edge the first run is kept,
    // and runs also win over the requests handled below.
    if (d == e || CarveSplit_find(c, d, e) != kBevelNone) continue;
    const uint32_t interior = seg.stop_count - 2;
    uint32_t* points = static_cast<uint32_t*>(Heap_alloc(sizeof(uint32_t) * interior));
    if (!points) return 0;
    for (uint32_t k = 0; k < interior; ++k) points[k] = c->stops[seg.first_stop + 1 + k].point;
    // Ends 9 and 4 with interior 20, 21 are stored as 21, 20 under the pair (4, 9).
    const int32_t ok = add_entry(c, d, e, points, interior, d > e, 0);
    Heap_free(points);
    if (!ok) return 0;
  }
  const bool debug = Os_env_is_set("BRIM_BEVEL_BORDER_DEBUG");
  for (uint32_t w = 0, r = 0; r < c->insert_request_count && w + 4 <= c->insert_request_words; ++r) {
    const uint32_t* q = c->insert_requests + w;
    const uint32_t a = q[0], b = q[1], kind = q[2], count = q[3];
    // A request is four header words followed by its points, so a count of 3 takes 7 words.
    // Advancing before the skips keeps the next request aligned.
    w += 4 + count;
    if (a == b || count == 0) continue;
    if (CarveSplit_find(c, a, b) != kBevelNone) {
      if (debug) std::fprintf(stderr, "snap insertion clash on %u-%u (kept %u, %u points)\n", a, b, kind, count);
      continue;
    }
    // Kind 1 raises split_snap_count, which makes Carve_validate_output examine the output of
    // every input face.
    if (!add_entry(c, a, b, q + 4, count, a > b, kind == 1 ? 1 : 0)) return 0;
  }
  return 1;
}

}  // namespace brim
