// Parallel edge build. Edge occurrences are grouped by hash bucket in face
// order, each bucket finds its distinct edges on its own, and edges are
// numbered bucket after bucket: nothing depends on which worker ran what.
//
// Every pass walks either the faces in order or one bucket's occurrences,
// so memory is touched in long runs: a bucket's edges, edge-face lists and
// lookup slots are each one contiguous block, and the per-corner edge
// numbers are gathered back in corner order rather than scattered to
// corners from the buckets.
#include <algorithm>
#include <cstring>

#include "geometry/topology/edge_topology_internal.h"
#include "runtime/heap/heap.h"
#include "runtime/parallel/parallel.h"

namespace brim {

namespace {

// Face chunks of the scatter and the gather hold up to 65,536 corners, and
// smaller meshes are cut finer so that every worker gets some. Chunks only
// split the work: occurrences land in face order whatever the cut.
constexpr uint64_t kMaxCornersPerChunk = 65536;
constexpr uint64_t kMinCornersPerChunk = 8192;
constexpr uint64_t kWantedChunks = 64;
constexpr uint64_t kMaxChunks = 1024;
constexpr uint64_t kMaxCorners = (uint64_t{1} << 31) - 1;
constexpr uint32_t kBuckets = kEdgeBucketCount;
constexpr uint64_t kMinTable = 16;
constexpr uint64_t kDedupeAhead = 8;

// Calls visit(f, tc, key) for every face edge of the faces [lo, hi): tc is
// the edge's first corner in topology numbering, key its edge key.
template <bool kTriangles, typename Visit>
inline void For_face_edges(const TopologySource& m, const uint32_t* fco, uint32_t lo, uint32_t hi, Visit&& visit) {
  for (uint32_t f = lo; f < hi; ++f) {
    const uint32_t first = fco[f];
    const uint32_t n = kTriangles ? 3 : fco[f + 1] - first;
    if (n < 2) continue;
    const uint32_t* p = m.corner_points + m.face_offsets[f];
    for (uint32_t k = 0; k < n; ++k) visit(f, first + k, EdgeTopology_key(p[k], p[k + 1 == n ? 0 : k + 1]));
  }
}

// Every edge occurrence (one per corner of a face of 2 or more corners),
// grouped by bucket; within a bucket in face and corner order.
struct Occurrences {
  uint64_t* keys;   // per occurrence; dedupe moves each bucket's unique keys to its front
  uint32_t* edges;  // bucket-local edge of each occurrence
  uint32_t* faces;  // face of each occurrence, or null
  uint32_t* rows;   // chunk c's first position in each bucket: rows[c * kBuckets + b]
  uint16_t* buckets;  // per corner (topology numbering): its edge's bucket
  uint64_t starts[kBuckets + 1];
};

struct Chunks {
  const TopologySource* m;
  const uint32_t* fco;
  const uint32_t* bounds;  // face bounds, chunks + 1
  uint64_t count;
  bool triangles;

  template <typename Visit>
  void each_edge(uint64_t c, Visit&& visit) const {
    if (triangles) {
      For_face_edges<true>(*m, fco, bounds[c], bounds[c + 1], visit);
    } else {
      For_face_edges<false>(*m, fco, bounds[c], bounds[c + 1], visit);
    }
  }
};

// The stable bucket pass over face chunks of about equal corner counts.
// Each chunk's starting positions are kept for the gather at the end.
// False when its table cannot be allocated.
bool Scatter(const Chunks& ch, Occurrences* occ) {
  return Parallel_bucket_scan_write(
      ch.count, 1, kBuckets, occ->starts,
      [&](uint64_t, uint64_t lo, uint64_t hi, uint64_t* row) {
        for (uint64_t c = lo; c < hi; ++c) {
          // Each corner's bucket is noted here, so the write pass below
          // does not hash its key again.
          uint16_t* buckets = occ->buckets;
          ch.each_edge(c, [&](uint32_t, uint32_t tc, uint64_t key) {
            const uint32_t b = EdgeTopology_bucket(key);
            buckets[tc] = static_cast<uint16_t>(b);
            ++row[b];
          });
        }
      },
      [&](uint64_t, uint64_t lo, uint64_t hi, uint64_t* row) {
        for (uint64_t c = lo; c < hi; ++c) {
          uint32_t* kept = occ->rows + c * kBuckets;
          for (uint32_t b = 0; b < kBuckets; ++b) kept[b] = static_cast<uint32_t>(row[b]);
          uint64_t* keys = occ->keys;
          uint32_t* faces = occ->faces;
          const uint16_t* buckets = occ->buckets;
          if (faces) {
            ch.each_edge(c, [&](uint32_t f, uint32_t tc, uint64_t key) {
              const uint64_t at = row[buckets[tc]]++;
              keys[at] = key;
              faces[at] = f;
            });
          } else {
            ch.each_edge(c, [&](uint32_t, uint32_t tc, uint64_t key) { keys[row[buckets[tc]]++] = key; });
          }
        }
      });
}

// One open-addressing table per bucket: the unique keys of each bucket in
// order of first appearance are compacted to the front of its occurrences,
// each occurrence gets its bucket-local edge (with kFirstCorner on the
// edge's first occurrence) and unique[b] the bucket's count.
void Dedupe(Occurrences* occ, const uint64_t* table_offsets, uint32_t* table_values, uint32_t* unique) {
  Parallel_for(0, kBuckets, 1, [&](uint32_t, uint64_t lo, uint64_t hi) {
    for (uint64_t b = lo; b < hi; ++b) {
      const uint64_t first = occ->starts[b];
      const uint64_t end = occ->starts[b + 1];
      if (first == end) {
        unique[b] = 0;
        continue;
      }
      const uint64_t slots = table_offsets[b + 1] - table_offsets[b];
      const uint64_t mask = slots - 1;
      uint32_t* tv = table_values + table_offsets[b];
      uint64_t* keys = occ->keys;
      uint32_t* edges = occ->edges;
      std::memset(tv, 0, slots * sizeof(uint32_t));
      uint32_t local_count = 0;
      for (uint64_t k = first; k < end; ++k) {
        const uint64_t key = keys[k];
        uint64_t slot = EdgeTopology_fmix64(key) & mask;
        // The table outgrows the first-level cache; ask for the slots of an
        // occurrence a few steps ahead.
        if (k + kDedupeAhead < end) {
          const uint64_t ahead = EdgeTopology_fmix64(keys[k + kDedupeAhead]) & mask;
          __builtin_prefetch(tv + ahead);
        }
        // A slot holds its edge's number + 1, and the edge's key is read from
        // the bucket's unique keys at the front: values alone keep a
        // bucket's table within the second-level cache.
        uint32_t local;
        for (;;) {
          const uint32_t v = tv[slot];
          if (v == 0) {
            tv[slot] = local_count + 1;
            keys[first + local_count] = key;  // never ahead of k: only read slots are overwritten
            local = local_count++ | kFirstCorner;
            break;
          }
          if (keys[first + v - 1] == key) {
            local = v - 1;
            break;
          }
          slot = (slot + 1) & mask;
        }
        edges[k] = local;
      }
      unique[b] = local_count;
    }
  });
}

uint64_t Table_size(uint64_t n) {
  if (n == 0) return 0;
  uint64_t size = kMinTable;
  while (size < n + n / 2) size <<= 1;
  return size;
}

int Set_count(IntArray* a, uint64_t n) { return EdgeTopology_resize_list(a, n); }

}  // namespace

bool TopologySource_all_triangles(const uint32_t* fco, uint64_t faces) {
  return Parallel_reduce_ordered(
      0, faces, 65536, true,
      [&](uint64_t lo, uint64_t hi) {
        bool all = true;
        for (uint64_t f = lo; f < hi; ++f) all &= fco[f + 1] - fco[f] == 3;
        return all;
      },
      [](bool a, bool b) { return a && b; });
}

int EdgeTopology_build_parallel(const Geometry* g, EdgeTopology* t, int with_edge_faces, int with_lookup) {
  if (!g || !t || t->face_corner_offsets.count != Geometry_face_count(g) + 1) return -1;
  const TopologySource m = TopologySource_of(g);
  const uint32_t* fco = U32(t->face_corner_offsets);
  const uint64_t corners = fco[m.face_count];
  if (corners < kEdgeParallelMinCorners || corners > kMaxCorners) return 0;
  if (t->corner_edges.count < corners) return -1;
  return EdgeTopology_build_buckets(m, t, TopologyScratch_get(), TopologySource_all_triangles(fco, m.face_count),
                                    with_edge_faces, with_lookup, false);
}

int EdgeTopology_build_buckets(const TopologySource& m, EdgeTopology* t, TopologyScratch* s, bool all_triangles,
                               int with_edge_faces, int with_lookup, bool mark_first) {
  const uint32_t* fco = U32(t->face_corner_offsets);
  const uint64_t corners = fco[m.face_count];
  if (corners < kEdgeParallelMinCorners || corners > kMaxCorners) return 0;
  if (t->corner_edges.count < corners) return -1;

  const uint64_t per_chunk = std::clamp(corners / kWantedChunks, kMinCornersPerChunk, kMaxCornersPerChunk);
  const uint64_t chunks = std::min((corners + per_chunk - 1) / per_chunk, kMaxChunks);
  // cursors: chunk bounds | unique counts | bases
  const uint64_t cursor_count = (chunks + 1) + kBuckets + (kBuckets + 1);
  if (!TopologyScratch_reserve(&s->keys, &s->keys_capacity, corners) ||
      !TopologyScratch_reserve(&s->occurrence_edges, &s->occurrence_edges_capacity, corners) ||
      (with_edge_faces && !TopologyScratch_reserve(&s->occurrence_faces, &s->occurrence_faces_capacity, corners)) ||
      !TopologyScratch_reserve(&s->chunk_rows, &s->chunk_rows_capacity, chunks * kBuckets) ||
      !TopologyScratch_reserve(&s->corner_buckets, &s->corner_buckets_capacity, corners) ||
      !TopologyScratch_reserve(&s->cursors, &s->cursors_capacity, cursor_count) ||
      !TopologyScratch_reserve(&s->table_offsets, &s->table_offsets_capacity, kBuckets + 1)) {
    return -1;
  }
  uint32_t* chunk_bounds = s->cursors;
  uint32_t* unique = chunk_bounds + chunks + 1;
  uint32_t* bases = unique + kBuckets;
  uint64_t* table_offsets = s->table_offsets;

  // Chunk i starts at the first face whose corner offset reaches S * i / c.
  chunk_bounds[0] = 0;
  for (uint64_t i = 1; i < chunks; ++i) {
    const uint64_t target = corners * i / chunks;
    chunk_bounds[i] = static_cast<uint32_t>(std::lower_bound(fco, fco + m.face_count + 1, target) - fco);
  }
  chunk_bounds[chunks] = static_cast<uint32_t>(m.face_count);
  const Chunks ch{&m, fco, chunk_bounds, chunks, all_triangles};

  Occurrences occ;
  occ.keys = s->keys;
  occ.edges = s->occurrence_edges;
  occ.faces = with_edge_faces ? s->occurrence_faces : nullptr;
  occ.rows = s->chunk_rows;
  occ.buckets = s->corner_buckets;
  if (!Scatter(ch, &occ)) return -1;
  const uint64_t occurrences = occ.starts[kBuckets];
  if (occurrences == 0) {
    t->edge_count = 0;
    if (!Set_count(&t->edges, 0) || !Set_count(&t->edge_face_offsets, 1) || !Set_count(&t->edge_faces, 0)) return -1;
    U32(t->edge_face_offsets)[0] = 0;
    return 1;
  }

  for (uint32_t b = 0; b < kBuckets; ++b) table_offsets[b] = Table_size(occ.starts[b + 1] - occ.starts[b]);
  const uint64_t slots = table_offsets[kBuckets] = Parallel_exclusive_scan(table_offsets, kBuckets, 0);
  if (slots > UINT32_MAX) return -1;
  // With a lookup, the bucket tables are built in the lookup's own block
  // and turned into its values in place below.
  uint32_t* table_values = nullptr;
  if (with_lookup) {
    if (!Set_count(&t->lookup_values, slots)) return -1;
    table_values = U32(t->lookup_values);
  } else {
    if (!TopologyScratch_reserve(&s->values, &s->values_capacity, slots)) return -1;
    table_values = s->values;
  }
  Dedupe(&occ, table_offsets, table_values, unique);

  std::memcpy(bases, unique, kBuckets * sizeof(uint32_t));
  const uint32_t edges = bases[kBuckets] = Parallel_exclusive_scan(bases, kBuckets, 0);

  if (!Set_count(&t->edges, 2 * uint64_t{edges})) return -1;
  uint32_t* lookup_values = nullptr;
  if (with_lookup) {
    if (!Set_count(&t->lookup_keys_a, kBuckets + 1) || !Set_count(&t->lookup_keys_b, 0)) return -1;
    uint32_t* offsets = U32(t->lookup_keys_a);
    for (uint32_t b = 0; b <= kBuckets; ++b) offsets[b] = static_cast<uint32_t>(table_offsets[b]);
    lookup_values = U32(t->lookup_values);
  }
  uint32_t* efo = nullptr;
  uint32_t* edge_faces = nullptr;
  if (with_edge_faces) {
    if (!Set_count(&t->edge_face_offsets, uint64_t{edges} + 1) || !Set_count(&t->edge_faces, occurrences) ||
        !TopologyScratch_reserve(&s->edge_counts, &s->edge_counts_capacity, edges)) {
      return -1;
    }
    efo = U32(t->edge_face_offsets);
    edge_faces = U32(t->edge_faces);
    efo[edges] = static_cast<uint32_t>(occurrences);
  }
  uint32_t* pairs = U32(t->edges);

  // Per bucket, all inside the bucket's own blocks: edge pairs, lookup
  // values and, with edge-face lists, their offsets and entries. A bucket's
  // edges own exactly its occurrences, so its edge-face lists start at its
  // first occurrence; occurrences are in face order, and so is every list.
  Parallel_for(0, kBuckets, 1, [&](uint32_t, uint64_t lo, uint64_t hi) {
    for (uint64_t b = lo; b < hi; ++b) {
      const uint32_t base = bases[b];
      const uint32_t n = unique[b];
      const uint64_t first = occ.starts[b];
      const uint64_t end = occ.starts[b + 1];
      for (uint32_t l = 0; l < n; ++l) {
        const uint64_t key = occ.keys[first + l];
        pairs[2 * uint64_t{base + l}] = static_cast<uint32_t>(key >> 32);
        pairs[2 * uint64_t{base + l} + 1] = static_cast<uint32_t>(key);
      }
      if (lookup_values) {
        uint32_t* out = lookup_values + table_offsets[b];  // the bucket's table until now
        const uint64_t bucket_slots = table_offsets[b + 1] - table_offsets[b];
        for (uint64_t i = 0; i < bucket_slots; ++i) out[i] = out[i] ? base + out[i] : 0;
      }
      if (!efo) continue;
      uint32_t* cursor = s->edge_counts + base;
      std::memset(cursor, 0, uint64_t{n} * sizeof(uint32_t));
      for (uint64_t k = first; k < end; ++k) cursor[occ.edges[k] & ~kFirstCorner]++;
      uint32_t run = static_cast<uint32_t>(first);
      for (uint32_t l = 0; l < n; ++l) {
        efo[base + l] = run;
        const uint32_t c = cursor[l];
        cursor[l] = run;
        run += c;
      }
      for (uint64_t k = first; k < end; ++k) edge_faces[cursor[occ.edges[k] & ~kFirstCorner]++] = occ.faces[k];
    }
  });

  // Corner edges in corner order: each chunk replays its bucket positions
  // from the scatter (the bucket of each corner was noted there) and reads
  // its occurrences' edges back.
  uint32_t* corner_edges = U32(t->corner_edges);
  const uint32_t* local = occ.edges;
  const uint32_t keep = mark_first ? kFirstCorner : 0;
  const uint16_t* buckets = occ.buckets;
  Parallel_for(0, chunks, 1, [&](uint32_t, uint64_t lo, uint64_t hi) {
    for (uint64_t c = lo; c < hi; ++c) {
      uint32_t* row = occ.rows + c * kBuckets;
      auto gather = [&](uint32_t from, uint32_t to) {
        for (uint32_t tc = from; tc < to; ++tc) {
          const uint32_t b = buckets[tc];
          const uint32_t word = local[row[b]++];
          corner_edges[tc] = (bases[b] + (word & ~kFirstCorner)) | (word & keep);
        }
      };
      if (all_triangles) {
        gather(fco[chunk_bounds[c]], fco[chunk_bounds[c + 1]]);
        continue;
      }
      for (uint32_t f = chunk_bounds[c]; f < chunk_bounds[c + 1]; ++f) {
        if (fco[f + 1] - fco[f] >= 2) gather(fco[f], fco[f + 1]);
      }
    }
  });

  if (with_lookup) t->lookup_mask = kEdgeLookupBucketed;
  t->edge_count = edges;
  return 1;
}

}  // namespace brim
