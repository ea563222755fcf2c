// Faces around each point (CSR lists in the thread scratch), serial or by
// point buckets in parallel with the same result.
#include <cstring>

#include "geometry/topology/edge_topology.h"
#include "geometry/frame/meshops_frame.h"
#include "runtime/parallel/parallel.h"

namespace brim {

namespace {

constexpr uint64_t kParallelMinCorners = 65536;
constexpr uint64_t kParallelMinPoints = 4096;
constexpr uint32_t kMaxBuckets = 256;
constexpr uint32_t kMaxChunks = 64;

struct Faces {
  const Geometry* g;
  const uint32_t* cp;
  uint32_t implicit;  // 3 when face f owns corners 3f..3f+2
};

inline uint32_t Corners(const Faces& m, uint64_t f, uint32_t* start) {
  if (m.implicit) {
    *start = static_cast<uint32_t>(f * 3);
    return 3;
  }
  return MeshOps_face_corners(m.g, f, start);
}

void Build_serial(const Faces& m, uint64_t faces, uint64_t n, uint32_t* off, uint32_t* list) {
  std::memset(off, 0, (n + 1) * sizeof(uint32_t));
  for (uint64_t f = 0; f < faces; ++f) {
    uint32_t s = 0;
    const uint32_t k = Corners(m, f, &s);
    for (uint32_t i = 0; i < k; ++i) {
      const uint32_t p = m.cp[s + i];
      if (p < n) ++off[p + 1];
    }
  }
  for (uint64_t p = 0; p < n; ++p) off[p + 1] += off[p];
  // off[p] serves as the fill cursor of p, then is shifted back.
  for (uint64_t f = 0; f < faces; ++f) {
    uint32_t s = 0;
    const uint32_t k = Corners(m, f, &s);
    for (uint32_t i = 0; i < k; ++i) {
      const uint32_t p = m.cp[s + i];
      if (p < n) list[off[p]++] = static_cast<uint32_t>(f);
    }
  }
  for (uint64_t p = n; p > 0; --p) off[p] = off[p - 1];
  off[0] = 0;
}

struct BucketJob {
  Faces m;
  uint64_t faces;
  uint64_t n;
  uint32_t shift;
  uint32_t buckets;
  uint32_t chunks;
  uint32_t* counts;  // chunks x buckets, then each pair's write position
  uint32_t* bucket_start;  // buckets + 1
  uint64_t* pairs;   // point << 32 | face
  uint32_t* off;
  uint32_t* list;
};

inline uint64_t Chunk_begin(const BucketJob& j, uint64_t c) { return j.faces * c / j.chunks; }

void Count_body(void* ctx, uint32_t, uint64_t lo, uint64_t hi) {
  BucketJob& j = *static_cast<BucketJob*>(ctx);
  for (uint64_t c = lo; c < hi; ++c) {
    uint32_t* row = j.counts + c * j.buckets;
    std::memset(row, 0, j.buckets * sizeof(uint32_t));
    for (uint64_t f = Chunk_begin(j, c), e = Chunk_begin(j, c + 1); f < e; ++f) {
      uint32_t s = 0;
      const uint32_t k = Corners(j.m, f, &s);
      for (uint32_t i = 0; i < k; ++i) {
        const uint32_t p = j.m.cp[s + i];
        if (p < j.n) ++row[p >> j.shift];
      }
    }
  }
}

void Scatter_body(void* ctx, uint32_t, uint64_t lo, uint64_t hi) {
  BucketJob& j = *static_cast<BucketJob*>(ctx);
  for (uint64_t c = lo; c < hi; ++c) {
    uint32_t* cursor = j.counts + c * j.buckets;
    for (uint64_t f = Chunk_begin(j, c), e = Chunk_begin(j, c + 1); f < e; ++f) {
      uint32_t s = 0;
      const uint32_t k = Corners(j.m, f, &s);
      for (uint32_t i = 0; i < k; ++i) {
        const uint32_t p = j.m.cp[s + i];
        if (p < j.n) j.pairs[cursor[p >> j.shift]++] = (uint64_t{p} << 32) | f;
      }
    }
  }
}

// Pairs of a bucket arrive in chunk order, so faces ascend within a point.
void Bucket_body(void* ctx, uint32_t, uint64_t lo, uint64_t hi) {
  BucketJob& j = *static_cast<BucketJob*>(ctx);
  for (uint64_t b = lo; b < hi; ++b) {
    const uint64_t first = b << j.shift;
    const uint64_t last = ((b + 1) << j.shift) < j.n ? (b + 1) << j.shift : j.n;
    if (first >= last) continue;
    const uint32_t begin = j.bucket_start[b], end = j.bucket_start[b + 1];
    uint32_t* off = j.off + first;
    std::memset(off, 0, (last - first) * sizeof(uint32_t));
    for (uint32_t i = begin; i < end; ++i) ++off[(j.pairs[i] >> 32) - first];
    uint32_t run = begin;
    for (uint64_t p = 0; p < last - first; ++p) {
      const uint32_t c = off[p];
      off[p] = run;
      run += c;
    }
    // Fill through the offsets as cursors, then restore them.
    for (uint32_t i = begin; i < end; ++i) {
      const uint64_t pair = j.pairs[i];
      j.list[off[(pair >> 32) - first]++] = static_cast<uint32_t>(pair);
    }
    for (uint64_t p = last - first; p > 1; --p) off[p - 1] = off[p - 2];
    off[0] = begin;
  }
}

bool Build_parallel(const Faces& m, uint64_t faces, uint64_t n, uint64_t corners, MeshOpsScratch* s) {
  BucketJob j{};
  j.m = m;
  j.faces = faces;
  j.n = n;
  while (((n - 1) >> j.shift) >= kMaxBuckets) ++j.shift;
  j.buckets = static_cast<uint32_t>(((n - 1) >> j.shift) + 1);
  j.chunks = static_cast<uint32_t>(faces < kMaxChunks ? faces : kMaxChunks);
  const uint64_t counters = uint64_t{j.chunks} * j.buckets + j.buckets + 1;
  if (!Scratch_reserve_u32(&s->counters, &s->counters_capacity, counters)) return false;
  if (!Scratch_reserve_u64(&s->pairs, &s->pairs_capacity, corners ? corners : 1)) return false;
  j.counts = s->counters;
  j.bucket_start = s->counters + uint64_t{j.chunks} * j.buckets;
  j.pairs = s->pairs;
  j.off = s->point_offsets;
  j.list = s->face_list;

  Parallel_for(0, j.chunks, 1, Count_body, &j);
  // Bucket-major positions: every chunk's share of bucket b follows the
  // shares of the earlier chunks.
  uint32_t run = 0;
  for (uint32_t b = 0; b < j.buckets; ++b) {
    j.bucket_start[b] = run;
    for (uint32_t c = 0; c < j.chunks; ++c) {
      uint32_t& cell = j.counts[uint64_t{c} * j.buckets + b];
      const uint32_t k = cell;
      cell = run;
      run += k;
    }
  }
  j.bucket_start[j.buckets] = run;
  Parallel_for(0, j.chunks, 1, Scatter_body, &j);
  Parallel_for(0, j.buckets, 1, Bucket_body, &j);
  j.off[n] = run;
  return true;
}

}  // namespace

int MeshOps_vertex_faces(const Geometry* g, uint64_t n, const uint32_t** offsets, const uint32_t** faces) {
  if (offsets) *offsets = nullptr;
  if (faces) *faces = nullptr;
  if (!g || !offsets || !faces) return 0;
  const uint64_t face_count = Geometry_face_count(g);
  const uint64_t corners = g->corner_points.count;
  if (n >= UINT32_MAX || corners >= UINT32_MAX) return 0;
  MeshOpsScratch* s = MeshOps_thread_scratch();
  if (!Scratch_reserve_u32(&s->point_offsets, &s->point_offsets_capacity, n + 1) ||
      !Scratch_reserve_u32(&s->face_list, &s->face_list_capacity, corners ? corners : 1)) {
    return 0;
  }
  const Faces m{g, reinterpret_cast<const uint32_t*>(g->corner_points.data),
                MeshOps_implicit_face_size(g) == 3 ? 3u : 0u};
  const bool parallel = corners >= kParallelMinCorners && n >= kParallelMinPoints && face_count > 0 &&
                        !Parallel_is_serial();
  if (!parallel || !Build_parallel(m, face_count, n, corners, s)) {
    Build_serial(m, face_count, n, s->point_offsets, s->face_list);
  }
  *offsets = s->point_offsets;
  *faces = s->face_list;
  return 1;
}

}  // namespace brim
