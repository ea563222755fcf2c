// The segmentation rounds: a bucket-queue flood from each segment's centre
// (priority by angle to the segment's cone and crossing distance), spawning
// segments on what the flood left, refitting, and moving every centre to
// the face deepest inside its segment that its cone fits well.
#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>

#include "runtime/hash/hash.h"
#include "runtime/heap/heap.h"
#include "runtime/parallel/parallel.h"
#include "runtime/union_find/union_find.h"
#include "uv/segment/uv_segment.h"

namespace brim {

namespace {

constexpr uint32_t kLastBucket = kUvBuckets - 1;
constexpr double kBucketsPerUnit = 1024;
// Priorities below 4 times 1024 buckets per unit fill exactly the 4096 buckets, so 0.5 goes to
// bucket 512. The three constants must change together, or the index could run past the heads.
constexpr double kHighestPriority = 4;
constexpr uint64_t kFirstEntries = 4096;
constexpr uint64_t kFirstSegments = 64;
constexpr uint32_t kNeighbourSeedSpawn = 12;
constexpr uint32_t kMostGridSeeds = 512;
constexpr uint32_t kFacesPerSeed = 32;
constexpr uint64_t kRecentreParallelFrom = 8192;
constexpr uint64_t kRecentreGrain = 2048;
// Larger than any bucket index, so the first offer made to a face passes the comparison in
// Queue_neighbours.
constexpr uint16_t kNoBucket = 65535;

uint32_t Face_first(const UvMesh* m, uint32_t f) { return static_cast<uint32_t>(m->geometry->face_offsets.data[f]); }
uint32_t Face_end(const UvMesh* m, uint32_t f) { return static_cast<uint32_t>(m->geometry->face_offsets.data[f + 1]); }

bool Crossable(const UvSegmenter* s, uint32_t c) {
  // The twin is tested first; an edge without one cannot be crossed, whatever its class.
  return s->mesh->twin[c] != kUvNone && s->edge_class[c] <= s->crossable_class;
}

double Deviation(const UvSegmenter* s, uint32_t face, const UvSegment& seg) {
  const double* n = s->normals + 3 * uint64_t{face};
  // Rounding can push the dot product of unit vectors slightly past 1, where acos gives NaN. The
  // result is the squared difference from the cone angle, so for a plane, with angle 0, it is the
  // squared angle to the axis.
  const double d = std::clamp(n[0] * seg.axis[0] + n[1] * seg.axis[1] + n[2] * seg.axis[2], -1.0, 1.0);
  const double a = std::acos(d) - seg.cone_angle;
  return a * a;
}

// Runs once per queued face of the flood: kept inline.
[[gnu::always_inline]] inline int Push(UvSegmenter* s, uint32_t bucket, uint32_t face, uint32_t segment, float cost) {
  // Takes a recycled slot before growing the array. Entries link to each other by index, because
  // growing may move them in memory.
  uint32_t e = s->free_head;
  if (e != kUvNone) {
    s->free_head = s->entries[e].next;
  } else {
    if (!Heap_reserve_doubling(&s->entries, &s->entry_capacity, s->entry_count + 1, kFirstEntries)) return 0;
    e = static_cast<uint32_t>(s->entry_count++);
  }
  s->entries[e] = UvQueueEntry{face, segment, s->heads[bucket], cost};
  s->heads[bucket] = e;
  // A push may land below the bucket being drained, so the flood's starting point moves back and
  // the cheaper entry is popped next.
  if (bucket < s->lowest_bucket) s->lowest_bucket = bucket;
  return 1;
}

// Empties the queue but keeps the entry memory for the next round. It must run before the first
// push of a round, since old list heads would point at reused slots.
void Queue_reset(UvSegmenter* s) {
  std::memset(s->heads, 0xFF, sizeof(s->heads));
  s->entry_count = 0;
  s->free_head = kUvNone;
  s->popped = kUvNone;
  s->lowest_bucket = kUvBuckets;
}

// Queues the unassigned neighbours of face f, just taken by segment `seg`.
int Queue_neighbours(UvSegmenter* s, uint32_t f, uint32_t seg) {
  const UvMesh* m = s->mesh;
  // This reference survives the pushes below, which can move the entries but not the segments.
  const UvSegment& sg = s->segments[seg];
  for (uint32_t j = Face_first(m, f); j < Face_end(m, f); ++j) {
    if (!Crossable(s, j)) continue;
    const uint32_t g = m->corner_face[m->twin[j]];
    if (m->face_chart[g] != kUvNone) continue;
    double a = 0;
    if (s->angle_limit_on || s->angle_weight > 0) {
      a = Deviation(s, g, sg);
      // The deviation is a squared angle, so the limit it is compared with is one as well.
      if (s->angle_limit_on && a > s->angle_limit) continue;
    }
    const double h = s->crossing[j] + s->cost[f];
    const double w = s->reference_weight > 0 ? s->reference_weight : sg.weight;
    // The path cost h is squared and divided by an area-like weight, so the growth of a segment is
    // judged relative to its size. With distance_weight 1, weight 100, h 5 and no angle term the
    // priority is 0.25, which is bucket 256.
    const double l = (a > 0 ? a * s->angle_weight / s->angle_limit : 0.0) + h * s->distance_weight * h / w;
    const uint32_t b =
        l < kHighestPriority ? static_cast<uint32_t>(std::floor(Uv_fmax(l, 0.0) * kBucketsPerUnit)) : kLastBucket;
    // Offers worse than an earlier one are dropped only without a face limit or angle limit. Under
    // a face limit the better offer may come from a segment that is full when it is popped, and
    // the dropped one would be missed. Equal buckets are still queued.
    if (s->best_bucket && s->face_limit == 0 && !s->angle_limit_on) {
      if (b > s->best_bucket[g]) continue;
      s->best_bucket[g] = static_cast<uint16_t>(b);
    }
    if (!Push(s, b, g, seg, static_cast<float>(h))) return 0;
  }
  return 1;
}

}  // namespace

int64_t UvSegmenter_add_segment(UvSegmenter* s, uint32_t face, double weight) {
  // Growing may move the array, so references to segments must not be held across this call.
  if (!Heap_reserve_doubling(&s->segments, &s->segment_capacity, uint64_t{s->segment_count} + 1, kFirstSegments)) {
    return -1;
  }
  UvSegment& g = s->segments[s->segment_count];
  std::memset(&g, 0, sizeof(g));
  for (int k = 0; k < 3; ++k) g.axis[k] = s->normals[3 * uint64_t{face} + k];
  // The weight divides the distance term in Queue_neighbours, hence the positive floor. The
  // segment starts as a plane facing along its first face, since the cone angle was zeroed.
  g.weight = Uv_fmax(weight, DBL_MIN);
  g.centre = face;
  return s->segment_count++;
}

// Pops the cheapest bucket until the queue is empty. A face may be queued many times; the first
// entry popped that is not refused assigns it and later ones are discarded. Returns 0 only when a
// push runs out of memory.
int UvSegmenter_flood(UvSegmenter* s) {
  UvMesh* m = s->mesh;
  for (;;) {
    // The slot of the last popped entry goes back to the free list one turn late, after the
    // neighbours of its face have been queued.
    if (s->popped != kUvNone) {
      s->entries[s->popped].next = s->free_head;
      s->free_head = s->popped;
      s->popped = kUvNone;
    }
    while (s->lowest_bucket < kUvBuckets && s->heads[s->lowest_bucket] == kUvNone) ++s->lowest_bucket;
    if (s->lowest_bucket >= kUvBuckets) return 1;
    const uint32_t e = s->heads[s->lowest_bucket];
    s->heads[s->lowest_bucket] = s->entries[e].next;
    s->popped = e;
    // Copied by value, because the pushes in Queue_neighbours can move the entry array.
    const UvQueueEntry q = s->entries[e];
    UvSegment& g = s->segments[q.segment];
    if (m->face_chart[q.face] != kUvNone || (s->face_limit != 0 && g.face_count >= s->face_limit)) continue;
    m->face_chart[q.face] = q.segment;
    // The path cost must be stored before the neighbours are queued, since their cost builds on
    // it.
    s->cost[q.face] = q.cost;
    ++g.face_count;
    if (!Queue_neighbours(s, q.face, q.segment)) return 0;
  }
}

int UvSegmenter_seed_neighbours(UvSegmenter* s, const uint32_t* faces, uint32_t count) {
  const UvMesh* m = s->mesh;
  for (uint32_t i = 0; i < count; ++i) {
    const uint32_t f = faces[i];
    if (m->face_chart[f] != kUvNone) continue;
    for (uint32_t j = Face_first(m, f); j < Face_end(m, f); ++j) {
      if (!Crossable(s, j)) continue;
      const uint32_t g = m->corner_face[m->twin[j]];
      const uint32_t seg = m->face_chart[g];
      if (seg == kUvNone) continue;
      // Leftover faces enter through the last bucket, one entry per assigned neighbour, with no
      // angle test. Once such a face is taken, its own neighbours are queued at their normal
      // priority.
      if (!Push(s, kLastBucket, f, seg, static_cast<float>(s->crossing[j] + s->cost[g]))) return 0;
    }
  }
  return UvSegmenter_flood(s);
}

// Adds one starting segment per occupied grid cell, at the face nearest the cell centre. An area
// of 50 and 2 wanted seeds give a cell edge of 5; the real number depends on how many cells the
// surface touches. Without area it adds nothing and still returns 1.
int UvSegmenter_seed_grid(UvSegmenter* s, const uint32_t* faces, uint32_t count, uint32_t wanted) {
  const UvMesh* m = s->mesh;
  double area = 0, lo[3] = {DBL_MAX, DBL_MAX, DBL_MAX};
  for (uint32_t i = 0; i < count; ++i) {
    area += m->face_area[faces[i]];
    for (int k = 0; k < 3; ++k) lo[k] = Uv_fmin(lo[k], m->face_centroid[3 * uint64_t{faces[i]} + k]);
  }
  const double cell = std::sqrt(area / std::max<uint32_t>(1, wanted));
  if (!(cell > 0)) return 1;
  uint64_t size = 16;
  while (size < 2 * uint64_t{count}) size <<= 1;
  HeapScope scope;
  uint64_t* keys = scope.alloc_array<uint64_t>(size);
  uint32_t* kept = scope.alloc_array<uint32_t>(size);
  double* dist = scope.alloc_array<double>(size);
  if (!keys || !kept || !dist) return 0;
  std::memset(kept, 0xFF, sizeof(uint32_t) * size);
  for (uint32_t i = 0; i < count; ++i) {
    const uint32_t f = faces[i];
    const double* c = m->face_centroid + 3 * uint64_t{f};
    uint64_t packed = 0;
    double d2 = 0;
    for (int k = 0; k < 3; ++k) {
      const double q = (c[k] - lo[k]) / cell;
      packed |= Uv_grid_coordinate(c[k] - lo[k], cell) << (20 * k);
      // Distance to the cell centre in cell units: a quotient of 3.7 gives 0.2 and adds 0.04.
      const double frac = q - std::floor(q) - 0.5;
      d2 += frac * frac;
    }
    const uint64_t part = s->part ? s->part[f] : 0;
    // The part is mixed into the key, so faces of different parts in the same cell get separate
    // seeds.
    const uint64_t key = SplitMix64_mix(SplitMix64_mix(part) ^ packed);
    uint64_t slot = key & (size - 1);
    while (kept[slot] != kUvNone && keys[slot] != key) slot = (slot + 1) & (size - 1);
    if (kept[slot] == kUvNone) {
      keys[slot] = key, kept[slot] = f, dist[slot] = d2;
    } else if (d2 < dist[slot]) {
      kept[slot] = f, dist[slot] = d2;
    }
  }
  for (uint64_t i = 0; i < size; ++i) {
    if (kept[i] != kUvNone && UvSegmenter_add_segment(s, kept[i], cell * cell) < 0) return 0;
  }
  return 1;
}

// Groups the unassigned faces into islands, measures how deep each face lies by a breadth-first
// walk from the island border, and starts one segment at the deepest face of each. The new
// segments are only queued here; the caller has to run the flood afterwards.
int64_t UvSegmenter_spawn(UvSegmenter* s, const uint32_t* faces, uint32_t count) {
  UvMesh* m = s->mesh;
  uint32_t* link = s->link;
  HeapScope scope;
  uint32_t* queue = scope.alloc_array<uint32_t>(uint64_t{count} + 1);
  if (!queue) return -1;
  // seed marks the faces of this spawn, then holds each island's deepest face.
  for (uint32_t i = 0; i < count; ++i) {
    const uint32_t f = faces[i];
    if (m->face_chart[f] != kUvNone) continue;
    link[f] = f;
    s->seed[f] = 1;
    s->hops[f] = kUvNone;
  }
  // Both tests are needed: an unassigned face may be missing from the list, and only listed ones
  // carry the mark. This relies on seed being zero on entry.
  const auto member = [&](uint32_t g) { return m->face_chart[g] == kUvNone && s->seed[g] == 1; };
  for (uint32_t i = 0; i < count; ++i) {
    const uint32_t f = faces[i];
    if (!member(f)) continue;
    for (uint32_t j = Face_first(m, f); j < Face_end(m, f); ++j) {
      if (!Crossable(s, j)) continue;
      const uint32_t g = m->corner_face[m->twin[j]];
      if (!member(g)) continue;
      const uint32_t a = UnionFind_root(link, f), b = UnionFind_root(link, g);
      if (a < b) link[b] = a;
      else if (b < a) link[a] = b;
    }
  }
  uint64_t head = 0, tail = 0;
  for (uint32_t i = 0; i < count; ++i) {
    const uint32_t f = faces[i];
    if (!member(f)) continue;
    bool border = false;
    for (uint32_t j = Face_first(m, f); j < Face_end(m, f) && !border; ++j) {
      // Depth 0 goes to faces at an edge that may not be crossed because of its class, or beside a
      // face that already has a segment.
      if (s->edge_class[j] > s->crossable_class) border = true;
      else if (Crossable(s, j) && m->face_chart[m->corner_face[m->twin[j]]] != kUvNone) border = true;
    }
    if (border) s->hops[f] = 0, queue[tail++] = f;
  }
  while (head < tail) {
    const uint32_t f = queue[head++];
    for (uint32_t j = Face_first(m, f); j < Face_end(m, f); ++j) {
      if (!Crossable(s, j)) continue;
      const uint32_t g = m->corner_face[m->twin[j]];
      if (!member(g) || s->hops[g] != kUvNone) continue;
      // Setting the hop count when a face is queued keeps it from being queued twice, so the queue
      // needs no more than one slot per face.
      s->hops[g] = s->hops[f] + 1;
      queue[tail++] = g;
    }
  }
  // Island area in score[root], deepest face in seed[root] (as face + 2,
  // keeping 1 as the member mark until the end).
  for (uint32_t i = 0; i < count; ++i) {
    const uint32_t f = faces[i];
    if (!member(f)) continue;
    const uint32_t r = UnionFind_root(link, f);
    if (r == f) s->score[r] = 0;
  }
  for (uint32_t i = 0; i < count; ++i) {
    const uint32_t f = faces[i];
    if (!member(f)) continue;
    // Afterwards link gives the root directly, so the loops below need no further root search.
    link[f] = UnionFind_root(link, f);
  }
  uint32_t* deepest = scope.alloc_array<uint32_t>(uint64_t{count} + 1);
  uint32_t* roots = scope.alloc_array<uint32_t>(uint64_t{count} + 1);
  if (!deepest || !roots) return -1;
  uint32_t islands = 0;
  for (uint32_t i = 0; i < count; ++i) {
    const uint32_t f = faces[i];
    if (!member(f)) continue;
    const uint32_t r = link[f];
    if (r == f) {
      // An island is numbered where the list meets its root; cost[] is free
      // here (no unassigned face has a growth cost yet) and holds the number.
      roots[islands] = r;
      deepest[islands] = kUvNone;
      s->cost[r] = islands++;
    }
  }
  for (uint32_t i = 0; i < count; ++i) {
    const uint32_t f = faces[i];
    if (!member(f)) continue;
    const uint32_t k = static_cast<uint32_t>(s->cost[link[f]]);
    s->score[roots[k]] += m->face_area[f];
    // An island without a border is not reached by the walk. All its depths count as 0 and its
    // first listed face becomes the seed.
    const uint32_t depth = s->hops[f] == kUvNone ? 0 : s->hops[f];
    if (deepest[k] == kUvNone) {
      deepest[k] = f;
    } else {
      const uint32_t best = s->hops[deepest[k]] == kUvNone ? 0 : s->hops[deepest[k]];
      if (depth > best) deepest[k] = f;
    }
  }
  for (uint32_t i = 0; i < count; ++i) {
    // The marks are cleared while these faces are still unassigned; after the flood this test
    // would no longer find them.
    if (m->face_chart[faces[i]] == kUvNone) s->seed[faces[i]] = 0;
  }
  for (uint32_t k = 0; k < islands; ++k) {
    const int64_t seg = UvSegmenter_add_segment(s, deepest[k], s->score[roots[k]]);
    if (seg < 0) return -1;
    if (!Push(s, 0, deepest[k], static_cast<uint32_t>(seg), 0.0f)) return -1;
  }
  return islands;
}

// Recomputes area and normal moments from the current assignment, removes empty segments and fits
// the rest. Segments below first belong to earlier runs and stay untouched. All faces of the later
// segments must be in the list, as only listed faces are counted and renumbered.
int UvSegmenter_refit(UvSegmenter* s, const uint32_t* faces, uint32_t count, uint32_t first) {
  UvMesh* m = s->mesh;
  for (uint32_t k = first; k < s->segment_count; ++k) {
    s->segments[k].area = 0;
    std::memset(s->segments[k].sums, 0, sizeof(s->segments[k].sums));
    s->segments[k].face_count = 0;
  }
  for (uint32_t i = 0; i < count; ++i) {
    const uint32_t f = faces[i], k = m->face_chart[f];
    if (k == kUvNone || k < first) continue;
    UvSegment& g = s->segments[k];
    const double a = m->face_area[f];
    const double* n = s->normals + 3 * uint64_t{f};
    g.area += a;
    g.sums[0] += a * n[0], g.sums[1] += a * n[1], g.sums[2] += a * n[2];
    g.sums[3] += a * n[0] * n[0], g.sums[4] += a * n[0] * n[1], g.sums[5] += a * n[0] * n[2];
    g.sums[6] += a * n[1] * n[1], g.sums[7] += a * n[1] * n[2], g.sums[8] += a * n[2] * n[2];
    ++g.face_count;
  }
  HeapScope scope;
  uint32_t* renumber = scope.alloc_array<uint32_t>(uint64_t{s->segment_count - first} + 1);
  if (!renumber) return 0;
  uint32_t kept = first;
  for (uint32_t k = first; k < s->segment_count; ++k) {
    if (s->segments[k].face_count == 0) {
      renumber[k - first] = kUvNone;
      continue;
    }
    renumber[k - first] = kept;
    // Moving down is harmless to unread entries, because kept does not exceed k. With first 4 and
    // segment 5 empty, segment 4 stays and 6 becomes 5.
    if (kept != k) s->segments[kept] = s->segments[k];
    ++kept;
  }
  s->segment_count = kept;
  for (uint32_t i = 0; i < count; ++i) {
    uint32_t& k = m->face_chart[faces[i]];
    if (k != kUvNone && k >= first) k = renumber[k - first];
  }
  for (uint32_t k = first; k < kept; ++k) {
    UvSegment_fit_cone(&s->segments[k]);
    // From the next round on, the distance term is scaled by the area the segment actually
    // reached.
    s->segments[k].weight = Uv_fmax(s->segments[k].area, DBL_MIN);
  }
  return 1;
}

double UvSegmenter_face_score(const UvSegmenter* s, uint32_t f) {
  const uint32_t k = s->mesh->face_chart[f];
  const double depth = s->hops[f] == kUvNone ? 1.0 : s->hops[f] + 1.0;
  // The penalty is capped at 1, one hop, so a deeper face does not score below a shallower one,
  // and among equal depths the better fit wins. Three hops with a deviation of 0.25 score 3.75.
  return depth - Uv_fmin(1.0, Deviation(s, f, s->segments[k]));
}

// Walks inward from all segment borders at once and makes the best-scoring face of each segment
// its centre. The axes must have been refitted before, because the score measures deviation from
// them.
int UvSegmenter_recentre(UvSegmenter* s, const uint32_t* faces, uint32_t count, uint32_t first) {
  UvMesh* m = s->mesh;
  HeapScope scope;
  uint32_t* queue = scope.alloc_array<uint32_t>(uint64_t{count} + 1);
  if (!queue) return 0;
  uint64_t head = 0, tail = 0;
  for (uint32_t i = 0; i < count; ++i) {
    const uint32_t f = faces[i];
    s->hops[f] = kUvNone;
    bool border = false;
    for (uint32_t j = Face_first(m, f); j < Face_end(m, f) && !border; ++j) {
      if (s->edge_class[j] > s->crossable_class) border = true;
      else if (m->twin[j] != kUvNone && m->face_chart[m->corner_face[m->twin[j]]] != m->face_chart[f]) border = true;
    }
    if (border) s->hops[f] = 0, queue[tail++] = f;
  }
  while (head < tail) {
    const uint32_t f = queue[head++];
    for (uint32_t j = Face_first(m, f); j < Face_end(m, f); ++j) {
      if (!Crossable(s, j)) continue;
      const uint32_t g = m->corner_face[m->twin[j]];
      // The walk stays inside one segment, so hops count the distance to that segment's own
      // border.
      if (m->face_chart[g] != m->face_chart[f] || s->hops[g] != kUvNone) continue;
      s->hops[g] = s->hops[f] + 1;
      queue[tail++] = g;
    }
  }
  Parallel_for_from(kRecentreParallelFrom, 0, count, kRecentreGrain, [&](uint32_t, uint64_t lo, uint64_t hi) {
    // Each task writes only the scores of its own faces and reads hops and segments that are
    // finished, so the order of the tasks does not matter.
    for (uint64_t i = lo; i < hi; ++i) s->score[faces[i]] = UvSegmenter_face_score(s, faces[i]);
  });
  double* best = scope.alloc_array<double>(uint64_t{s->segment_count - first} + 1);
  if (!best) return 0;
  // Scores do not fall below 0, so starting at -1 lets even a segment made only of border faces
  // receive a centre. Ties keep the face listed first.
  for (uint32_t k = first; k < s->segment_count; ++k) best[k - first] = -1;
  for (uint32_t i = 0; i < count; ++i) {
    const uint32_t f = faces[i], k = m->face_chart[f];
    if (k == kUvNone || k < first) continue;
    if (s->score[f] > best[k - first]) {
      best[k - first] = s->score[f];
      s->segments[k].centre = f;
    }
  }
  return 1;
}

int UvSegmenter_segment(UvSegmenter* s, const uint32_t* faces, uint32_t count, uint32_t first, uint32_t iterations) {
  UvMesh* m = s->mesh;
  // Grid seeding applies only when this run has no segments yet and parts are given. 3200 faces
  // ask for 101 seeds, and the number is capped at 512. Otherwise the first flood can find an
  // empty queue, and UvSegmenter_spawn creates the segments.
  if (s->segment_count == first && s->part) {
    if (!UvSegmenter_seed_grid(s, faces, count, std::min(kMostGridSeeds, count / kFacesPerSeed + 1))) return 0;
  }
  if (iterations == 0) return 1;
  HeapScope scope;
  uint32_t* left = scope.alloc_array<uint32_t>(uint64_t{count} + 1);
  if (!left) return 0;
  for (uint32_t it = 0; it < iterations; ++it) {
    for (uint32_t i = 0; i < count; ++i) {
      // Each round assigns all faces afresh; what carries over is the centre, axis, cone angle and
      // weight of each segment.
      m->face_chart[faces[i]] = kUvNone;
      if (s->best_bucket) s->best_bucket[faces[i]] = kNoBucket;
    }
    Queue_reset(s);
    for (uint32_t k = first; k < s->segment_count; ++k) {
      s->segments[k].face_count = 0;
      if (!Push(s, 0, s->segments[k].centre, k, 0.0f)) return 0;
    }
    UvProfileStamp t0 = UvProfile_stamp();
    int ok = UvSegmenter_flood(s);
    UvProfile_nested(32, "      segment.flood", t0);
    if (!ok) return 0;
    // The limit may be lifted below, so its setting is saved and put back on each way out of the
    // loop.
    const int32_t angle_switch = s->angle_limit_on;
    uint32_t spawns = 0;
    for (;;) {
      // After 12 spawns the angle limit is lifted and the remaining faces may join adjacent
      // segments, which keeps strongly curved areas from breaking into ever more segments.
      // Whatever is still unreached is spawned without the limit.
      if (spawns == kNeighbourSeedSpawn) {
        s->angle_limit_on = 0;
        if (!UvSegmenter_seed_neighbours(s, faces, count)) {
          s->angle_limit_on = angle_switch;
          return 0;
        }
      }
      uint32_t n = 0;
      for (uint32_t i = 0; i < count; ++i) {
        if (m->face_chart[faces[i]] == kUvNone) left[n++] = faces[i];
      }
      if (n == 0) break;
      t0 = UvProfile_stamp();
      const int64_t made = UvSegmenter_spawn(s, left, n);
      UvProfile_nested(33, "      segment.spawn", t0);
      ++spawns;
      if (made < 0) {
        s->angle_limit_on = angle_switch;
        return 0;
      }
      // Without a new segment another turn would change nothing, so this prevents an endless loop.
      if (made == 0) break;
      t0 = UvProfile_stamp();
      ok = UvSegmenter_flood(s);
      UvProfile_nested(32, "      segment.flood", t0);
      if (!ok) {
        s->angle_limit_on = angle_switch;
        return 0;
      }
    }
    s->angle_limit_on = angle_switch;
    if (!UvSegmenter_refit(s, faces, count, first)) return 0;
    // No flood follows the last round, so the centres are left as that round used them, while the
    // fit is current.
    if (it + 1 == iterations) return 1;
    t0 = UvProfile_stamp();
    ok = UvSegmenter_recentre(s, faces, count, first);
    UvProfile_nested(34, "      segment.recentre", t0);
    if (!ok) return 0;
  }
  return 1;
}

}  // namespace brim
