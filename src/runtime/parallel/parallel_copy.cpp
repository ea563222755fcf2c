// Large copies in 1 MiB chunks, and side-by-side 64-bit computations.
#include <algorithm>
#include <cstring>

#include "runtime/parallel/parallel_internal.h"

namespace brim {

namespace {

struct CopyJob {
  unsigned char* dst;
  const unsigned char* src;
  size_t size;
};

void CopyChunks(void* ctx, uint32_t, uint64_t lo, uint64_t hi) {
  const CopyJob* job = static_cast<const CopyJob*>(ctx);
  const size_t from = static_cast<size_t>(lo) * kParallelMemcpyChunk;
  // The last chunk may be short: 2.5 MiB makes three chunks, and the third ends at `size`, not at
  // 3 MiB.
  const size_t to = std::min(job->size, static_cast<size_t>(hi) * kParallelMemcpyChunk);
  std::memcpy(job->dst + from, job->src + from, to - from);
}

struct MapJob {
  uint64_t* out;
  ParallelMapFn fn;
  void* ctx;
};

// Each index writes only its own `out[i]`, so participants need no lock, but `fn` runs on several
// threads at once with the same `ctx`.
void MapRange(void* ctx, uint32_t, uint64_t lo, uint64_t hi) {
  const MapJob* job = static_cast<const MapJob*>(ctx);
  for (uint64_t i = lo; i < hi; ++i) job->fn(job->ctx, static_cast<int32_t>(i), &job->out[i]);
}

}  // namespace

// The ranges must not partly overlap, since chunks are copied by memcpy and in no fixed order.
void Parallel_memcpy(void* dst, const void* src, size_t size) {
  if (size == 0 || dst == src) return;
  if (size < kParallelMemcpySerialBelow || Parallel_is_serial()) {
    std::memcpy(dst, src, size);
    return;
  }
  // Lives on this stack, so the loop has to finish every chunk before returning.
  CopyJob job{static_cast<unsigned char*>(dst), static_cast<const unsigned char*>(src), size};
  const uint64_t chunks = size / kParallelMemcpyChunk + (size % kParallelMemcpyChunk != 0);
  Parallel_for(0, chunks, 1, CopyChunks, &job);
}

void Parallel_map_u64(uint64_t* out, int32_t n, ParallelMapFn fn, void* ctx) {
  if (!out || !fn || n <= 0) return;
  // Called directly, without raising the thread's loop depth, so a loop inside `fn` can still be
  // broadcast.
  if (n == 1) {
    fn(ctx, 0, out);
    return;
  }
  MapJob job{out, fn, ctx};
  Parallel_for(0, static_cast<uint64_t>(n), 1, MapRange, &job);
}

}  // namespace brim
