// Parallel edge build: face edges split into 1,024 hash buckets that are
// deduplicated independently and numbered bucket by bucket, so the result
// is the same for any number of workers.
#include <algorithm>
#include <cstring>

#include "geometry/topology/edge_topology_internal.h"
#include "runtime/parallel/parallel.h"

namespace brim {

namespace {

constexpr uint64_t kCornersPerChunk = 65536;
constexpr uint64_t kMaxChunks = 1024;
constexpr uint64_t kMaxCorners = (uint64_t{1} << 31) - 1;
constexpr uint32_t kBuckets = kEdgeBucketCount;
constexpr uint64_t kMinTable = 16;

struct ParallelJob {
  TopologySource mesh;
  const uint32_t* fco;
  uint32_t* corner_edges;
  bool triangles;
  bool with_faces;
  const uint32_t* chunk_bounds;  // chunk count + 1 face numbers
  uint32_t* histogram;           // chunk * 1024 + bucket
  uint64_t* keys;                // per occurrence; compacted per bucket
  uint32_t* occ_corners;
  uint32_t* occ_faces;
  const uint32_t* bucket_starts;  // 1,025 occurrence offsets
  const uint64_t* table_offsets;  // 1,025 slot offsets
  uint64_t* table_keys;
  uint32_t* table_values;  // local edge + 1, 0 empty
  uint32_t* unique;        // per bucket
  const uint32_t* bases;   // per bucket: first global edge
  uint32_t* edges;
  uint32_t* lookup_values;  // null without lookup
  uint32_t* edge_counts;    // per edge: occurrences, then cursors
  const uint32_t* edge_face_offsets;
  uint32_t* edge_faces;
};

// Calls visit(tc, a, b) for every face edge of the faces [lo, hi): tc is the
// edge's first corner in topology numbering, a and b its two points.
template <bool kTriangles, typename Visit>
inline void For_face_edges(const ParallelJob& j, uint32_t lo, uint32_t hi, Visit visit) {
  for (uint32_t f = lo; f < hi; ++f) {
    const uint32_t first = j.fco[f];
    const uint32_t n = kTriangles ? 3 : j.fco[f + 1] - first;
    if (n < 2) continue;
    const uint32_t* p = j.mesh.corner_points + j.mesh.face_offsets[f];
    for (uint32_t k = 0; k < n; ++k) visit(f, first + k, p[k], p[k + 1 == n ? 0 : k + 1]);
  }
}

template <bool kTriangles>
void Count_chunk(const ParallelJob& j, uint64_t chunk) {
  uint32_t* counts = j.histogram + chunk * kBuckets;
  std::memset(counts, 0, kBuckets * sizeof(uint32_t));
  For_face_edges<kTriangles>(j, j.chunk_bounds[chunk], j.chunk_bounds[chunk + 1],
                             [&](uint32_t, uint32_t, uint32_t a, uint32_t b) {
                               counts[EdgeTopology_bucket(EdgeTopology_key(a, b))]++;
                             });
}

void Count_body(void* ctx, uint32_t, uint64_t lo, uint64_t hi) {
  const ParallelJob& j = *static_cast<const ParallelJob*>(ctx);
  for (uint64_t c = lo; c < hi; ++c) {
    if (j.triangles) {
      Count_chunk<true>(j, c);
    } else {
      Count_chunk<false>(j, c);
    }
  }
}

template <bool kTriangles>
void Scatter_chunk(const ParallelJob& j, uint64_t chunk) {
  uint32_t* cursor = j.histogram + chunk * kBuckets;
  For_face_edges<kTriangles>(j, j.chunk_bounds[chunk], j.chunk_bounds[chunk + 1],
                             [&](uint32_t f, uint32_t tc, uint32_t a, uint32_t b) {
                               const uint64_t key = EdgeTopology_key(a, b);
                               const uint32_t at = cursor[EdgeTopology_bucket(key)]++;
                               j.keys[at] = key;
                               j.occ_corners[at] = tc;
                               if (j.occ_faces) j.occ_faces[at] = f;
                             });
}

void Scatter_body(void* ctx, uint32_t, uint64_t lo, uint64_t hi) {
  const ParallelJob& j = *static_cast<const ParallelJob*>(ctx);
  for (uint64_t c = lo; c < hi; ++c) {
    if (j.triangles) {
      Scatter_chunk<true>(j, c);
    } else {
      Scatter_chunk<false>(j, c);
    }
  }
}

// Unique keys of each bucket in order of first appearance, compacted to the
// front of its occurrence range; each corner gets its bucket-local edge.
void Dedupe_body(void* ctx, uint32_t, uint64_t lo, uint64_t hi) {
  const ParallelJob& j = *static_cast<const ParallelJob*>(ctx);
  for (uint64_t b = lo; b < hi; ++b) {
    const uint32_t first = j.bucket_starts[b];
    const uint32_t end = j.bucket_starts[b + 1];
    if (first == end) {
      j.unique[b] = 0;
      continue;
    }
    const uint64_t slots = j.table_offsets[b + 1] - j.table_offsets[b];
    const uint64_t mask = slots - 1;
    uint64_t* tk = j.table_keys + j.table_offsets[b];
    uint32_t* tv = j.table_values + j.table_offsets[b];
    std::memset(tv, 0, slots * sizeof(uint32_t));
    uint32_t local_count = 0;
    for (uint32_t k = first; k < end; ++k) {
      const uint64_t key = j.keys[k];
      uint64_t slot = EdgeTopology_fmix64(key) & mask;
      uint32_t local;
      for (;;) {
        if (tv[slot] == 0) {
          local = local_count++;
          tv[slot] = local + 1;
          tk[slot] = key;
          j.keys[first + local] = key;  // never ahead of k: only read slots are overwritten
          break;
        }
        if (tk[slot] == key) {
          local = tv[slot] - 1;
          break;
        }
        slot = (slot + 1) & mask;
      }
      j.corner_edges[j.occ_corners[k]] = local;
    }
    j.unique[b] = local_count;
  }
}

// Edge pairs, global edge numbers per corner, lookup values and, with
// edge-face lists, occurrences per edge.
void Emit_body(void* ctx, uint32_t, uint64_t lo, uint64_t hi) {
  const ParallelJob& j = *static_cast<const ParallelJob*>(ctx);
  for (uint64_t b = lo; b < hi; ++b) {
    const uint32_t base = j.bases[b];
    const uint32_t first = j.bucket_starts[b];
    const uint32_t end = j.bucket_starts[b + 1];
    for (uint32_t l = 0; l < j.unique[b]; ++l) {
      const uint64_t key = j.keys[first + l];
      j.edges[2 * uint64_t{base + l}] = static_cast<uint32_t>(key >> 32);
      j.edges[2 * uint64_t{base + l} + 1] = static_cast<uint32_t>(key);
    }
    if (j.lookup_values) {
      const uint32_t* tv = j.table_values + j.table_offsets[b];
      uint32_t* out = j.lookup_values + j.table_offsets[b];
      const uint64_t slots = j.table_offsets[b + 1] - j.table_offsets[b];
      for (uint64_t s = 0; s < slots; ++s) out[s] = tv[s] ? base + tv[s] : 0;
    }
    if (j.with_faces) std::memset(j.edge_counts + base, 0, uint64_t{j.unique[b]} * sizeof(uint32_t));
    for (uint32_t k = first; k < end; ++k) {
      uint32_t& e = j.corner_edges[j.occ_corners[k]];
      e += base;
      if (j.with_faces) j.edge_counts[e]++;
    }
  }
}

// Each bucket appends the faces of its own edges; occurrences are in chunk,
// face and corner order, so every list comes out in face order.
void Edge_faces_body(void* ctx, uint32_t, uint64_t lo, uint64_t hi) {
  const ParallelJob& j = *static_cast<const ParallelJob*>(ctx);
  for (uint64_t b = lo; b < hi; ++b) {
    const uint32_t base = j.bases[b];
    for (uint32_t e = base; e < base + j.unique[b]; ++e) j.edge_counts[e] = j.edge_face_offsets[e];
    for (uint32_t k = j.bucket_starts[b]; k < j.bucket_starts[b + 1]; ++k) {
      const uint32_t e = j.corner_edges[j.occ_corners[k]];
      j.edge_faces[j.edge_counts[e]++] = j.occ_faces[k];
    }
  }
}

uint64_t Table_size(uint64_t n) {
  if (n == 0) return 0;
  uint64_t size = kMinTable;
  while (size < n + n / 2) size <<= 1;
  return size;
}

bool All_triangles(const uint32_t* fco, uint64_t faces) {
  for (uint64_t f = 0; f < faces; ++f) {
    if (fco[f + 1] - fco[f] != 3) return false;
  }
  return true;
}

int Set_count(IntArray* a, uint64_t n) { return PodArray_resize(AsPod(a), n); }

}  // namespace

int EdgeTopology_build_parallel(const Geometry* g, EdgeTopology* t, int with_edge_faces, int with_lookup) {
  if (!g || !t || t->face_corner_offsets.count != Geometry_face_count(g) + 1) return -1;
  const TopologySource m = TopologySource_of(g);
  const uint32_t* fco = U32(t->face_corner_offsets);
  const uint64_t corners = fco[m.face_count];
  if (corners < kEdgeParallelMinCorners || corners > kMaxCorners) return 0;
  if (t->corner_edges.count < corners) return -1;

  TopologyScratch* s = TopologyScratch_get();
  const uint64_t chunks = std::min((corners + kCornersPerChunk - 1) / kCornersPerChunk, kMaxChunks);
  // cursors: chunk bounds | bucket starts | unique counts | bases
  const uint64_t cursor_count = (chunks + 1) + (kBuckets + 1) + kBuckets + (kBuckets + 1);
  if (!Scratch_reserve_u64(&s->keys, &s->keys_capacity, corners) ||
      !Scratch_reserve_u32(&s->occurrence_corners, &s->occurrence_corners_capacity, corners) ||
      (with_edge_faces && !Scratch_reserve_u32(&s->occurrence_faces, &s->occurrence_faces_capacity, corners)) ||
      !Scratch_reserve_u32(&s->histogram, &s->histogram_capacity, chunks * kBuckets) ||
      !Scratch_reserve_u32(&s->cursors, &s->cursors_capacity, cursor_count) ||
      !Scratch_reserve_u64(&s->table_offsets, &s->table_offsets_capacity, kBuckets + 1)) {
    return -1;
  }
  uint32_t* chunk_bounds = s->cursors;
  uint32_t* bucket_starts = chunk_bounds + chunks + 1;
  uint32_t* unique = bucket_starts + kBuckets + 1;
  uint32_t* bases = unique + kBuckets;

  // Chunk i starts at the first face whose corner offset reaches S * i / c.
  chunk_bounds[0] = 0;
  for (uint64_t i = 1; i < chunks; ++i) {
    const uint64_t target = corners * i / chunks;
    chunk_bounds[i] = static_cast<uint32_t>(std::lower_bound(fco, fco + m.face_count + 1, target) - fco);
  }
  chunk_bounds[chunks] = static_cast<uint32_t>(m.face_count);

  ParallelJob j{};
  j.mesh = m;
  j.fco = fco;
  j.corner_edges = U32(t->corner_edges);
  j.triangles = All_triangles(fco, m.face_count);
  j.with_faces = with_edge_faces != 0;
  j.chunk_bounds = chunk_bounds;
  j.histogram = s->histogram;
  j.keys = s->keys;
  j.occ_corners = s->occurrence_corners;
  j.occ_faces = with_edge_faces ? s->occurrence_faces : nullptr;
  j.bucket_starts = bucket_starts;
  j.table_offsets = s->table_offsets;
  j.unique = unique;
  j.bases = bases;

  Parallel_for(0, chunks, 1, Count_body, &j);

  // Bucket-major exclusive sums: bucket 0 of chunks 0..c-1, then bucket 1...
  uint32_t running = 0;
  for (uint32_t b = 0; b < kBuckets; ++b) {
    bucket_starts[b] = running;
    for (uint64_t c = 0; c < chunks; ++c) {
      uint32_t& h = s->histogram[c * kBuckets + b];
      const uint32_t n = h;
      h = running;
      running += n;
    }
  }
  bucket_starts[kBuckets] = running;
  if (running == 0) {
    t->edge_count = 0;
    if (!Set_count(&t->edges, 0) || !Set_count(&t->edge_face_offsets, 1) || !Set_count(&t->edge_faces, 0)) return -1;
    U32(t->edge_face_offsets)[0] = 0;
    return 1;
  }

  Parallel_for(0, chunks, 1, Scatter_body, &j);

  uint64_t slots = 0;
  for (uint32_t b = 0; b < kBuckets; ++b) {
    s->table_offsets[b] = slots;
    slots += Table_size(bucket_starts[b + 1] - bucket_starts[b]);
  }
  s->table_offsets[kBuckets] = slots;
  if (slots > UINT32_MAX) return -1;
  if (!Scratch_reserve_u64(&s->table_keys, &s->table_keys_capacity, slots) ||
      !Scratch_reserve_u32(&s->values, &s->values_capacity, slots)) {
    return -1;
  }
  j.table_keys = s->table_keys;
  j.table_values = s->values;

  Parallel_for(0, kBuckets, 1, Dedupe_body, &j);

  uint32_t edges = 0;
  for (uint32_t b = 0; b < kBuckets; ++b) {
    bases[b] = edges;
    edges += unique[b];
  }
  bases[kBuckets] = edges;

  if (!Set_count(&t->edges, 2 * uint64_t{edges})) return -1;
  if (with_lookup) {
    if (!Set_count(&t->lookup_keys_a, kBuckets + 1) || !Set_count(&t->lookup_keys_b, 0) ||
        !Set_count(&t->lookup_values, slots)) {
      return -1;
    }
    uint32_t* offsets = U32(t->lookup_keys_a);
    for (uint32_t b = 0; b <= kBuckets; ++b) offsets[b] = static_cast<uint32_t>(s->table_offsets[b]);
    j.lookup_values = U32(t->lookup_values);
  }
  if (with_edge_faces && !Scratch_reserve_u32(&s->edge_counts, &s->edge_counts_capacity, edges)) return -1;
  j.edges = U32(t->edges);
  j.edge_counts = s->edge_counts;

  Parallel_for(0, kBuckets, 1, Emit_body, &j);

  if (with_edge_faces) {
    if (!Set_count(&t->edge_face_offsets, uint64_t{edges} + 1) || !Set_count(&t->edge_faces, running)) return -1;
    uint32_t* efo = U32(t->edge_face_offsets);
    uint32_t total = 0;
    for (uint32_t e = 0; e < edges; ++e) {
      efo[e] = total;
      total += s->edge_counts[e];
    }
    efo[edges] = total;
    j.edge_face_offsets = efo;
    j.edge_faces = U32(t->edge_faces);
    Parallel_for(0, kBuckets, 1, Edge_faces_body, &j);
  }
  if (with_lookup) t->lookup_mask = kEdgeLookupBucketed;
  t->edge_count = edges;
  return 1;
}

}  // namespace brim
