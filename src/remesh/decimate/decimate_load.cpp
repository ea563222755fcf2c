// The working mesh: vertices and triangles loaded from the input and its
// triangulation, seams stitched across opposite edge pairs, duplicate
// triangles dropped, vertices renumbered so that every one is used.
//
// The hash inserts and union-find links below are compare-and-swap loops
// whose outcome is the same under any interleaving: a slot always ends at
// the smallest index it was offered, and a union always links the larger
// root under the smaller, so every root is the smallest vertex of its set.
#include "remesh/decimate/decimate_load.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>

#include "remesh/decimate/decimate_internal.h"
#include "runtime/hash/hash.h"
#include "runtime/heap/heap.h"

namespace brim {

namespace {

inline bool Cas(uint32_t* p, uint32_t* expected, uint32_t want) {
  return __atomic_compare_exchange_n(p, expected, want, false, __ATOMIC_RELAXED, __ATOMIC_RELAXED);
}

bool Finite3(const double* p) { return std::isfinite(p[0]) && std::isfinite(p[1]) && std::isfinite(p[2]); }
bool Same_position(const double* a, const double* b) { return a[0] == b[0] && a[1] == b[1] && a[2] == b[2]; }

uint32_t Float_key_bits(double v) {
  float f = static_cast<float>(v);
  if (f == 0.0f) f = 0.0f;  // -0 and +0 hash alike
  uint32_t bits;
  std::memcpy(&bits, &f, sizeof(bits));
  return bits;
}

uint64_t Position_hash(const double* p) {
  const uint64_t x = Float_key_bits(p[0]), y = Float_key_bits(p[1]), z = Float_key_bits(p[2]);
  return SplitMix64_mix((z * kHashK2) ^ (y << 21) ^ x);
}

// Rotation of a vertex cycle that starts at its smallest index.
struct Cycle {
  uint32_t a, b, c;
  bool operator==(const Cycle&) const = default;
};
Cycle Canonical(const DecimateTriangle& t, const uint32_t* map) {
  uint32_t v0 = t.v[0], v1 = t.v[1], v2 = t.v[2];
  if (map) {
    v0 = map[v0];
    v1 = map[v1];
    v2 = map[v2];
  }
  if (v1 < v0 && v1 <= v2) return {v1, v2, v0};
  if (v2 < v0 && v2 < v1) return {v2, v0, v1};
  return {v0, v1, v2};
}
uint64_t Cycle_hash(const Cycle& c) {
  return SplitMix64_mix(((uint64_t{c.a} << 32) | c.b) ^ (uint64_t{c.c} * kHashK2));
}

// How far ahead the table passes touch the slot of a later item: far
// enough for its cache line to arrive before the probe needs it.
constexpr uint64_t kPrefetchAhead = 8;
// The duplicate pass queues its keys, so it can afford to reach further.
constexpr uint64_t kQueueAhead = 32;

// Slots of the index tables hold the key hash's upper half beside the
// index, so a probe reads another item's record only when the tags agree.
constexpr uint64_t kEmptySlot = ~uint64_t{0};
inline uint32_t Slot_index(uint64_t slot) { return static_cast<uint32_t>(slot); }

// Inserts index me under hash, or lowers the slot of an equal key to me
// when me is smaller; returns the slot's position. same(i) says whether
// item i has me's key. lost(i) hears of every index that cannot end as its
// key's holder: me when the slot already holds a smaller index, and each
// holder me displaces. Every other index keeps its slot to the end, so
// only the indices lost names need the table read back.
// alone: no other thread touches the table, so plain stores will do.
template <class Same, class Lost>
uint64_t Insert_lowest(uint64_t* table, uint64_t mask, uint64_t hash, uint32_t me, bool alone, Same&& same,
                       Lost&& lost) {
  const uint64_t mine = (hash & 0xFFFFFFFF00000000ull) | me;
  auto swap = [&](uint64_t h, uint64_t* expected) {
    if (!alone) return __atomic_compare_exchange_n(table + h, expected, mine, false, __ATOMIC_RELAXED, __ATOMIC_RELAXED);
    table[h] = mine;
    return true;
  };
  for (uint64_t h = hash & mask;; h = (h + 1) & mask) {
    uint64_t cur = __atomic_load_n(table + h, __ATOMIC_RELAXED);
    if (cur == kEmptySlot && swap(h, &cur)) return h;
    // cur is the slot's holder, the winner of a lost race included.
    if ((cur >> 32) == (mine >> 32) && same(Slot_index(cur))) {
      for (;;) {
        if (me > Slot_index(cur)) {
          lost(me);
          break;
        }
        if (swap(h, &cur)) {
          lost(Slot_index(cur));
          break;
        }
      }
      return h;
    }
  }
}

inline void Mark_lost(uint8_t* marks, uint32_t i) { __atomic_store_n(marks + i, uint8_t{1}, __ATOMIC_RELAXED); }

struct EdgeSlot {
  uint64_t key;
  uint32_t first;
  uint32_t second;
};

}  // namespace

// ------------------------------------------------------------ loading

int Decimate_load_mesh(DecimateState* s, const Geometry* input, const IntArray* slots, const DecimateOptions* options,
                       uint64_t* needles) {
  const uint64_t n = s->vertex_count, t = s->triangle_count;
  HeapScope scratch;
  const uint64_t vchunks = Decimate_chunk_count(n), tchunks = Decimate_chunk_count(t);
  double* boxes = Decimate_take<double>(scratch, vchunks * 6);
  uint64_t* counts = Decimate_take<uint64_t>(scratch, tchunks * 2);
  if (!boxes || !counts) return 0;

  std::memset(s->corner_next, 0xFF, t * 3 * sizeof(uint32_t));

  const VectorArray* uvs = &input->uvs;
  const VectorArray* colors = &input->colors;
  Decimate_parallel_chunks(n, [&](uint64_t c, uint64_t lo, uint64_t hi) {
    double* box = boxes + 6 * c;
    box[0] = box[1] = box[2] = INFINITY;
    box[3] = box[4] = box[5] = -INFINITY;
    for (uint64_t i = lo; i < hi; ++i) {
      DecimateVertex& v = s->vertices[i];
      const Vec3 p = VectorArray_get(&input->positions, i);
      v.position[0] = p.x;
      v.position[1] = p.y;
      v.position[2] = p.z;
      v.corner_head = kDecimateNone;
      v.boundary_count = v.marked_count = v.seam = 0;
      v.flags = Finite3(v.position) ? kDecimateValid : 0;
      if (v.flags) {
        for (int k = 0; k < 3; ++k) {
          if (v.position[k] < box[k]) box[k] = v.position[k];
          if (v.position[k] > box[k + 3]) box[k + 3] = v.position[k];
        }
      }
      if (s->point_attributes) {
        float* a = s->point_attributes + 6 * i;
        if (s->point_uvs) {
          const Vec3 uv = VectorArray_get(uvs, i);
          a[0] = uv.x;
          a[1] = uv.y;
          a[2] = uv.z;
        }
        if (s->point_colors) {
          const Vec3 col = VectorArray_get(colors, i);
          a[3] = col.x;
          a[4] = col.y;
          a[5] = col.z;
        }
      }
    }
  });
  double box[6] = {INFINITY, INFINITY, INFINITY, -INFINITY, -INFINITY, -INFINITY};
  for (uint64_t c = 0; c < vchunks; ++c)
    for (int k = 0; k < 3; ++k) {
      if (boxes[6 * c + k] < box[k]) box[k] = boxes[6 * c + k];
      if (boxes[6 * c + k + 3] > box[k + 3]) box[k + 3] = boxes[6 * c + k + 3];
    }
  const double dx = box[3] - box[0], dy = box[4] - box[1], dz = box[5] - box[2];
  const double dsq = dx * dx + dy * dy + dz * dz;
  if (!(dsq > DBL_MIN) || !std::isfinite(dsq)) {
    s->diagonal_sq = s->diagonal = 1.0;
  } else {
    s->diagonal_sq = dsq;
    s->diagonal = std::sqrt(dsq);
  }

  const uint64_t face_count = Geometry_face_count(input);
  const int32_t* offsets = input->face_offsets.data;
  const uint64_t corner_count = Geometry_corner_count(input);
  const int32_t* corner_points = input->corner_points.data;
  const bool with_flags = corner_count && input->corner_flags.count == corner_count;
  const int32_t* flags = input->corner_flags.data;
  const uint64_t uv_count = input->has_uvs ? VectorArray_length(uvs) : 0;
  const double needle = options->needle_quality;
  const uint32_t* slot_data = reinterpret_cast<const uint32_t*>(slots->data);

  Decimate_parallel_chunks(t, [&](uint64_t c, uint64_t lo, uint64_t hi) {
    uint64_t survivors = 0, chunk_needles = 0;
    // The face of the chunk's first triangle by search; later ones advance.
    uint64_t face = 0;
    {
      const uint64_t s0 = slot_data[3 * lo];
      uint64_t a = 0, b = face_count;
      while (a < b) {
        const uint64_t m = (a + b) / 2;
        if (static_cast<uint64_t>(static_cast<uint32_t>(offsets[m + 1])) > s0) b = m;
        else a = m + 1;
      }
      face = a;
    }
    for (uint64_t i = lo; i < hi; ++i) {
      DecimateTriangle& tr = s->triangles[i];
      const uint32_t* sl = slot_data + 3 * i;
      while (face < face_count && sl[0] >= static_cast<uint32_t>(offsets[face + 1])) ++face;
      tr.source_face = face < face_count ? static_cast<uint32_t>(face) : kDecimateNone;
      for (int k = 0; k < 3; ++k) {
        const uint32_t g = static_cast<uint32_t>(3 * i + k);
        tr.corner[k] = g;
        tr.source_corner[k] = sl[k];
        tr.v[k] = sl[k] < corner_count ? static_cast<uint32_t>(corner_points[sl[k]]) : kDecimateNone;
        if (s->wedges) {
          DecimateWedge& w = s->wedges[g];
          w.parent = g;
          const uint64_t at = s->point_uvs ? tr.v[k] : sl[k];
          if (at < uv_count) {
            const Vec3 uv = VectorArray_get(uvs, at);
            w.u = uv.x;
            w.v = uv.y;
            w.w = uv.z;
          } else {
            w.u = w.v = w.w = 0.0f;
          }
        }
      }
      tr.alive = 0;
      const uint32_t* v = tr.v;
      if (v[0] >= n || v[1] >= n || v[2] >= n || v[0] == v[1] || v[1] == v[2] || v[0] == v[2]) continue;
      const double q = Triangle_shape_quality(s->vertices[v[0]].position, s->vertices[v[1]].position,
                                              s->vertices[v[2]].position);
      const double q_floor = q * q < needle * needle ? q * q : needle * needle;
      tr.quality_floor = static_cast<float>(q_floor * 0.999999);
      if (!(s->vertices[v[0]].flags & s->vertices[v[1]].flags & s->vertices[v[2]].flags & kDecimateValid)) continue;
      if (!(q > 1e-12)) continue;
      tr.alive = 1;
      ++survivors;
      if (q < needle) ++chunk_needles;
      if (with_flags && tr.source_face != kDecimateNone) {
        const uint32_t start = static_cast<uint32_t>(offsets[face]), end = static_cast<uint32_t>(offsets[face + 1]);
        for (int k = 0; k < 3; ++k) {
          const uint32_t a = sl[k], b = sl[(k + 1) % 3];
          uint8_t e = 0;
          if (a >= start && a < end && b >= start && b < end) {
            const uint32_t after_a = a + 1 == end ? start : a + 1;
            const uint32_t after_b = b + 1 == end ? start : b + 1;
            if (b == after_a) e = flags[a] != 0;
            else if (a == after_b) e = flags[b] != 0;
          }
          tr.edge_flags[k] = e;
        }
      }
    }
    counts[2 * c] = survivors;
    counts[2 * c + 1] = chunk_needles;
  });
  uint64_t live = 0, found = 0;
  for (uint64_t c = 0; c < tchunks; ++c) {
    live += counts[2 * c];
    found += counts[2 * c + 1];
  }
  s->live_count = live;
  *needles += found;
  return 1;
}

// ------------------------------------------------------------ duplicates

namespace {

// Duplicate removal over the live triangles, or, with a list, over the
// live ones among the listed: the stitch lists those with a vertex at a
// position several vertices share, since under its map only those can
// repeat another one apart from plain repeats, and plain repeats among the
// others join no seam (none of their edges is listed) and fall to the
// topology stage's own pass with the same survivor.
int Remove_duplicates(DecimateState* s, const uint32_t* map, const uint32_t* list, uint64_t listed_count) {
  const uint64_t t = s->triangle_count;
  const uint64_t m = list ? listed_count : t;
  const uint64_t chunks = Decimate_chunk_count(m);
  DecimateTriangle* tris = s->triangles;
  auto at = [&](uint64_t j) { return list ? list[j] : static_cast<uint32_t>(j); };
  HeapScope scratch;
  uint64_t* counts = Decimate_take<uint64_t>(scratch, chunks);
  if (!counts) return 0;
  uint64_t candidates = s->live_count;
  if (list) {
    Decimate_parallel_chunks(m, [&](uint64_t c, uint64_t lo, uint64_t hi) {
      uint64_t k = 0;
      for (uint64_t j = lo; j < hi; ++j) k += tris[list[j]].alive;
      counts[c] = k;
    });
    candidates = 0;
    for (uint64_t c = 0; c < chunks; ++c) candidates += counts[c];
    if (candidates == 0) return 1;
  }
  const uint64_t slots = Decimate_table_slots(2 * candidates + 1);
  const uint64_t mask = slots - 1;
  uint64_t* table = Decimate_take<uint64_t>(scratch, slots);
  // Triangles that lose their slot to a smaller index repeat it.
  uint8_t* lost = Decimate_take<uint8_t>(scratch, t);
  if (!table || !lost) return 0;
  std::memset(table, 0xFF, slots * sizeof(uint64_t));
  std::memset(lost, 0, t);

  Decimate_parallel_chunks_alone(m, [&](uint64_t, uint64_t lo, uint64_t hi, bool alone) {
    // The next few live triangles with their keys, worked out once for the
    // prefetch and read back for the insert.
    uint32_t queued_index[kQueueAhead];
    Cycle queued_key[kQueueAhead];
    uint64_t next = lo, head = 0, queued = 0;
    for (;;) {
      for (; queued < kQueueAhead && next < hi; ++next) {
        const uint32_t i = at(next);
        if (!tris[i].alive) continue;
        const uint64_t slot = (head + queued++) % kQueueAhead;
        queued_index[slot] = i;
        queued_key[slot] = Canonical(tris[i], map);
        __builtin_prefetch(table + (Cycle_hash(queued_key[slot]) & mask), 1);
      }
      if (queued == 0) break;
      const uint32_t i = queued_index[head];
      const Cycle key = queued_key[head];
      head = (head + 1) % kQueueAhead;
      --queued;
      Insert_lowest(
          table, mask, Cycle_hash(key), i, alone, [&](uint32_t other) { return Canonical(tris[other], map) == key; },
          [&](uint32_t x) { Mark_lost(lost, x); });
    }
  });
  Decimate_parallel_chunks(m, [&](uint64_t c, uint64_t lo, uint64_t hi) {
    uint64_t killed = 0;
    for (uint64_t j = lo; j < hi; ++j) {
      const uint32_t i = at(j);
      if (!lost[i]) continue;
      tris[i].alive = 0;
      ++killed;
    }
    counts[c] = killed;
  });
  uint64_t total = 0;
  for (uint64_t c = 0; c < chunks; ++c) total += counts[c];
  s->live_count -= total;
  return 1;
}

// Post-increment of a shared counter; plain when no other thread runs.
inline uint32_t Bump_count(uint32_t* p, bool alone) {
  if (alone) return (*p)++;
  return __atomic_fetch_add(p, 1u, __ATOMIC_RELAXED);
}

// Buckets past this size are sorted rather than compared pair by pair.
constexpr uint64_t kPairwiseBucket = 16;

// Duplicate removal over all live triangles without a map: equal cycles
// start at the same smallest vertex, so the triangles are bucketed by that
// vertex and compared within their bucket. As with the table, every
// triangle that repeats a smaller index dies, whatever the bucket order.
int Remove_repeats_by_vertex(DecimateState* s) {
  const uint64_t t = s->triangle_count, nv = s->vertex_count;
  DecimateTriangle* tris = s->triangles;
  HeapScope scratch;
  uint32_t* offsets = scratch.calloc_array<uint32_t>(nv + 1);
  if (!offsets) return 0;
  Decimate_parallel_chunks_alone(t, [&](uint64_t, uint64_t lo, uint64_t hi, bool alone) {
    for (uint64_t i = lo; i < hi; ++i)
      if (tris[i].alive) Bump_count(offsets + Canonical(tris[i], nullptr).a, alone);
  });
  const uint32_t total = Parallel_exclusive_scan(offsets, nv + 1, Decimate_chunk_size(nv + 1));
  uint32_t* cursors = scratch.alloc_array<uint32_t>(nv + 1);
  uint64_t* rests = scratch.alloc_array<uint64_t>(uint64_t{total} + 1);
  uint32_t* ids = scratch.alloc_array<uint32_t>(uint64_t{total} + 1);
  const uint64_t chunks = Decimate_chunk_count(nv);
  uint64_t* counts = Decimate_take<uint64_t>(scratch, chunks);
  if (!cursors || !rests || !ids || !counts) return 0;
  std::memcpy(cursors, offsets, (nv + 1) * sizeof(uint32_t));
  Decimate_parallel_chunks_alone(t, [&](uint64_t, uint64_t lo, uint64_t hi, bool alone) {
    for (uint64_t i = lo; i < hi; ++i) {
      if (!tris[i].alive) continue;
      const Cycle c = Canonical(tris[i], nullptr);
      const uint32_t at = Bump_count(cursors + c.a, alone);
      rests[at] = (uint64_t{c.b} << 32) | c.c;
      ids[at] = static_cast<uint32_t>(i);
    }
  });
  int failed = 0;
  Decimate_parallel_chunks(nv, [&](uint64_t c, uint64_t lo, uint64_t hi) {
    uint64_t killed = 0;
    for (uint64_t v = lo; v < hi; ++v) {
      const uint32_t first = offsets[v], n = offsets[v + 1] - first;
      if (n < 2) continue;
      const uint64_t* r = rests + first;
      const uint32_t* id = ids + first;
      if (n <= kPairwiseBucket) {
        for (uint32_t j = 0; j < n; ++j)
          for (uint32_t k = 0; k < n; ++k)
            if (r[k] == r[j] && id[k] < id[j]) {
              tris[id[j]].alive = 0;
              ++killed;
              break;
            }
        continue;
      }
      // (rest, index) pairs sorted: each run of equal rests keeps its first.
      struct Entry {
        uint64_t rest;
        uint32_t id;
      };
      Entry* e = static_cast<Entry*>(Heap_alloc_array(n, sizeof(Entry)));
      if (!e) {
        __atomic_store_n(&failed, 1, __ATOMIC_RELAXED);
        continue;
      }
      for (uint32_t j = 0; j < n; ++j) e[j] = {r[j], id[j]};
      std::sort(e, e + n,
                [](const Entry& x, const Entry& y) { return x.rest != y.rest ? x.rest < y.rest : x.id < y.id; });
      for (uint32_t j = 1; j < n; ++j)
        if (e[j].rest == e[j - 1].rest) {
          tris[e[j].id].alive = 0;
          ++killed;
        }
      Heap_free(e);
    }
    counts[c] = killed;
  });
  if (failed) return 0;
  uint64_t dead = 0;
  for (uint64_t c = 0; c < chunks; ++c) dead += counts[c];
  s->live_count -= dead;
  return 1;
}

}  // namespace

int Decimate_remove_duplicate_triangles(DecimateState* s, const uint32_t* map) {
  if (!map) return Remove_repeats_by_vertex(s);
  return Remove_duplicates(s, map, nullptr, 0);
}

// ------------------------------------------------------------ seams

int Decimate_stitch_seams(DecimateState* s) {
  const uint64_t n = s->vertex_count;
  const uint64_t vchunks = Decimate_chunk_count(n);
  HeapScope scratch;
  const uint64_t pslots = Decimate_table_slots(2 * n + 1);
  const uint64_t pmask = pslots - 1;
  uint64_t* table = Decimate_take<uint64_t>(scratch, pslots);
  uint32_t* rep = Decimate_take<uint32_t>(scratch, n);
  uint8_t* flagged = Decimate_take<uint8_t>(scratch, vchunks);
  // Vertices that cannot hold their position's slot; the others are their
  // own representatives.
  uint8_t* lost = Decimate_take<uint8_t>(scratch, n);
  if (!table || !rep || !flagged || !lost) return 0;
  std::memset(table, 0xFF, pslots * sizeof(uint64_t));
  std::memset(lost, 0, n);
  const DecimateVertex* verts = s->vertices;
  auto has_nan = [](const double* p) { return std::isnan(p[0]) || std::isnan(p[1]) || std::isnan(p[2]); };

  Decimate_parallel_chunks_alone(n, [&](uint64_t, uint64_t lo, uint64_t hi, bool alone) {
    for (uint64_t i = lo; i < hi; ++i) {
      if (i + kPrefetchAhead < hi)
        __builtin_prefetch(table + (Position_hash(verts[i + kPrefetchAhead].position) & pmask), 1);
      const double* p = verts[i].position;
      if (has_nan(p)) continue;
      // rep holds the slot until the second pass reads its holder.
      rep[i] = static_cast<uint32_t>(Insert_lowest(
          table, pmask, Position_hash(p), static_cast<uint32_t>(i), alone,
          [&](uint32_t other) { return Same_position(verts[other].position, p); },
          [&](uint32_t x) { Mark_lost(lost, x); }));
    }
  });
  Decimate_parallel_chunks(n, [&](uint64_t c, uint64_t lo, uint64_t hi) {
    uint8_t moved = 0;
    for (uint64_t i = lo; i < hi; ++i) {
      if (!lost[i]) {
        rep[i] = static_cast<uint32_t>(i);
        continue;
      }
      rep[i] = Slot_index(table[rep[i]]);
      moved = 1;
    }
    flagged[c] = moved;
  });
  bool any = false;
  for (uint64_t c = 0; c < vchunks; ++c) any |= flagged[c] != 0;
  if (!any) return 1;

  // An edge can join vertices only when one of its ends is a position that
  // several vertices share; every corner of an edge has the same two ends,
  // so leaving the other edges out of the table keeps each listed edge's
  // corners complete and changes no join.
  uint8_t* shared = Decimate_take<uint8_t>(scratch, n);
  if (!shared) return 0;
  std::memset(shared, 0, n);
  // The compaction's use marks come out of the passes below: the listed
  // triangles are the only ones this stage can change or kill, so the
  // others mark their vertices as they are listed over and the listed ones
  // once they are final.
  int32_t* used = s->vertex_stamps;
  auto mark_used = [&](const DecimateTriangle& tr) {
    for (int k = 0; k < 3; ++k) __atomic_store_n(used + tr.v[k], 0, __ATOMIC_RELAXED);
  };
  Decimate_parallel_chunks(n, [&](uint64_t, uint64_t lo, uint64_t hi) {
    for (uint64_t i = lo; i < hi; ++i) used[i] = -1;
    for (uint64_t i = lo; i < hi; ++i)
      if (rep[i] != i) {
        __atomic_store_n(shared + i, uint8_t{1}, __ATOMIC_RELAXED);
        __atomic_store_n(shared + rep[i], uint8_t{1}, __ATOMIC_RELAXED);
      }
  });

  // Triangles with a vertex at a shared position, live or dead, in index
  // order: only their indices can change and only their edges are listed.
  // Each chunk writes its finds from its own first slot, then they close up.
  const uint64_t t = s->triangle_count;
  const uint64_t tchunks = Decimate_chunk_count(t);
  const DecimateTriangle* tris = s->triangles;
  uint32_t* list = Decimate_take<uint32_t>(scratch, t);
  uint64_t* found = Decimate_take<uint64_t>(scratch, tchunks);
  if (!list || !found) return 0;
  auto shared_at = [&](uint32_t v) { return v < n && shared[v]; };
  Decimate_parallel_chunks(t, [&](uint64_t c, uint64_t lo, uint64_t hi) {
    uint64_t k = lo;
    for (uint64_t i = lo; i < hi; ++i) {
      const uint32_t* v = tris[i].v;
      if (shared_at(v[0]) | shared_at(v[1]) | shared_at(v[2])) list[k++] = static_cast<uint32_t>(i);
      else if (tris[i].alive)
        mark_used(tris[i]);
    }
    found[c] = k - lo;
  });
  uint64_t listed_count = 0;
  for (uint64_t c = 0; c < tchunks; ++c) {
    const uint64_t lo = c * Decimate_chunk_size(t);
    if (listed_count != lo) std::memmove(list + listed_count, list + lo, found[c] * sizeof(uint32_t));
    listed_count += found[c];
  }
  if (!Remove_duplicates(s, rep, list, listed_count)) return 0;

  const uint64_t lchunks = Decimate_chunk_count(listed_count);
  uint64_t* corner_counts = Decimate_take<uint64_t>(scratch, lchunks ? lchunks : 1);
  if (!corner_counts) return 0;

  auto listed = [&](const DecimateTriangle& tr, int k) {
    return shared[tr.v[k]] | shared[tr.v[(k + 1) % 3]];
  };
  Decimate_parallel_chunks(listed_count, [&](uint64_t c, uint64_t lo, uint64_t hi) {
    uint64_t k = 0;
    for (uint64_t j = lo; j < hi; ++j) {
      const DecimateTriangle& tr = tris[list[j]];
      if (tr.alive) k += listed(tr, 0) + listed(tr, 1) + listed(tr, 2);
    }
    corner_counts[c] = k;
  });
  uint64_t listed_corners = 0;
  for (uint64_t c = 0; c < lchunks; ++c) listed_corners += corner_counts[c];

  const uint64_t eslots = Decimate_table_slots(listed_corners + 1);
  const uint64_t emask = eslots - 1;
  EdgeSlot* edges = Decimate_take<EdgeSlot>(scratch, eslots);
  uint32_t* parent = Decimate_take<uint32_t>(scratch, n);
  if (!edges || !parent) return 0;
  std::memset(static_cast<void*>(edges), 0xFF, eslots * sizeof(EdgeSlot));
  Decimate_parallel_chunks(n, [&](uint64_t, uint64_t lo, uint64_t hi) {
    for (uint64_t i = lo; i < hi; ++i) parent[i] = static_cast<uint32_t>(i);
  });
  auto edge_key = [&](const DecimateTriangle& tr, int k) {
    const uint32_t a = rep[tr.v[k]], b = rep[tr.v[(k + 1) % 3]];
    return a < b ? (uint64_t{a} << 32) | b : (uint64_t{b} << 32) | a;
  };
  Decimate_parallel_chunks(listed_count, [&](uint64_t, uint64_t lo, uint64_t hi) {
    for (uint64_t j = lo; j < hi; ++j) {
      if (j + kPrefetchAhead < hi) {
        const DecimateTriangle& ahead = tris[list[j + kPrefetchAhead]];
        if (ahead.alive)
          for (int k = 0; k < 3; ++k)
            if (listed(ahead, k)) __builtin_prefetch(edges + (SplitMix64_mix(edge_key(ahead, k)) & emask), 1);
      }
      const uint64_t i = list[j];
      if (!tris[i].alive) continue;
      for (int k = 0; k < 3; ++k) {
        if (!listed(tris[i], k)) continue;
        const uint64_t key = edge_key(tris[i], k);
        const uint32_t g = static_cast<uint32_t>(3 * i + k);
        for (uint64_t h = SplitMix64_mix(key) & emask;; h = (h + 1) & emask) {
          EdgeSlot& e = edges[h];
          uint64_t cur = __atomic_load_n(&e.key, __ATOMIC_RELAXED);
          if (cur == ~uint64_t{0} &&
              __atomic_compare_exchange_n(&e.key, &cur, key, false, __ATOMIC_RELAXED, __ATOMIC_RELAXED))
            cur = key;
          if (cur != key) continue;
          uint32_t none = kDecimateNone;
          if (Cas(&e.first, &none, g)) break;
          none = kDecimateNone;
          if (!Cas(&e.second, &none, g)) __atomic_store_n(&e.second, kDecimateManyCorners, __ATOMIC_RELAXED);
          break;
        }
      }
    }
  });
  const uint64_t echunks = Decimate_chunk_count(eslots);
  uint8_t* joined = Decimate_take<uint8_t>(scratch, echunks);
  if (!joined) return 0;
  Decimate_parallel_chunks(eslots, [&](uint64_t c, uint64_t lo, uint64_t hi) {
    uint8_t any_join = 0;
    for (uint64_t i = lo; i < hi; ++i) {
      // Most slots are empty or hold one corner: look further ahead here.
      if (i + 4 * kPrefetchAhead < hi) {
        const EdgeSlot& next = edges[i + 4 * kPrefetchAhead];
        if (next.second < kDecimateManyCorners) {
          __builtin_prefetch(tris + next.first / 3);
          __builtin_prefetch(tris + next.second / 3);
        }
      }
      const EdgeSlot& e = edges[i];
      if (e.first == kDecimateNone || e.second == kDecimateNone || e.second == kDecimateManyCorners) continue;
      const DecimateTriangle& th = tris[e.first / 3];
      const DecimateTriangle& tg = tris[e.second / 3];
      const uint32_t kh = e.first % 3, kg = e.second % 3;
      const uint32_t l = th.v[kh], to = th.v[(kh + 1) % 3];
      const uint32_t o = tg.v[kg], m = tg.v[(kg + 1) % 3];
      if (rep[m] != rep[l] || rep[o] != rep[to] || (l == m && o == to)) continue;
      Decimate_unite_roots(parent, l, m);
      Decimate_unite_roots(parent, to, o);
      any_join = 1;
    }
    joined[c] = any_join;
  });
  any = false;
  for (uint64_t c = 0; c < echunks; ++c) any |= joined[c] != 0;
  if (any) s->point_uvs = 0;
  Decimate_parallel_chunks(listed_count, [&](uint64_t, uint64_t lo, uint64_t hi) {
    for (uint64_t j = lo; j < hi; ++j) {
      DecimateTriangle& tr = s->triangles[list[j]];
      if (any)
        for (int k = 0; k < 3; ++k)
          if (tr.v[k] < n) tr.v[k] = Decimate_find_root(parent, tr.v[k]);
      if (tr.alive) mark_used(tr);
    }
  });
  s->use_marked = 1;
  return 1;
}

// ------------------------------------------------------------ compaction

int Decimate_drop_unreferenced_vertices(DecimateState* s) {
  const uint64_t n = s->vertex_count, t = s->triangle_count;
  int32_t* mark = s->vertex_stamps;
  if (!s->use_marked) {
    for (uint64_t i = 0; i < n; ++i) mark[i] = -1;
    for (uint64_t i = 0; i < t; ++i)
      if (s->triangles[i].alive)
        for (int k = 0; k < 3; ++k) mark[s->triangles[i].v[k]] = 0;
  }
  s->use_marked = 0;
  uint64_t used = 0;
  for (uint64_t i = 0; i < n; ++i) used += mark[i] == 0;
  if (used < n) {
    s->vertex_origin = static_cast<uint32_t*>(Heap_alloc_array(used, sizeof(uint32_t)));
    if (!s->vertex_origin) return 0;
    DecimateVertex* verts = s->vertices;
    float* attrs = s->point_attributes;
    uint32_t* origin = s->vertex_origin;
    uint64_t j = 0;
    for (uint64_t i = 0; i < n; ++i) {
      if (mark[i] != 0) continue;
      // j < i past the leading run of used vertices: the blocks never overlap.
      if (j != i) {
        verts[j] = verts[i];
        if (attrs) std::memcpy(attrs + 6 * j, attrs + 6 * i, 6 * sizeof(float));
      }
      origin[j] = static_cast<uint32_t>(i);
      mark[i] = static_cast<int32_t>(j);  // the new index, read back below
      ++j;
    }
    DecimateTriangle* tris = s->triangles;
    for (uint64_t i = 0; i < t; ++i)
      if (tris[i].alive)
        for (int k = 0; k < 3; ++k) tris[i].v[k] = static_cast<uint32_t>(mark[tris[i].v[k]]);
    s->vertex_count = used;
  }
  std::memset(mark, 0, s->vertex_count * sizeof(int32_t));
  return 1;
}

}  // namespace brim
