// Morton codes of record centres, the stable radix sort of code keys, the
// two Morton sorts (one slot range in place, all records into a new array)
// and the range builder that splits a code-sorted range at its highest
// differing code bit.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "runtime/heap/heap.h"
#include "runtime/parallel/parallel.h"
#include "spatial/bvh/bvh_internal.h"

namespace brim {
namespace {

constexpr uint64_t kParallelSortFrom = 2097152;
constexpr uint64_t kLoopGrain = 16384;

// Spreads the low 10 bits of v to every third bit.
uint32_t Spread3(uint32_t v) {
  v &= 0x3FF;
  v = (v | (v << 16)) & 0x030000FF;
  v = (v | (v << 8)) & 0x0300F00F;
  v = (v | (v << 4)) & 0x030C30C3;
  v = (v | (v << 2)) & 0x09249249;
  return v;
}

uint32_t Quantise(float c, float lo, float scale) {
  float t = (c - lo) * scale;
  if (!(t > 0.0f)) t = 0.0f;
  if (t > 1.0f) t = 1.0f;
  return static_cast<uint32_t>(t * 1023.0f + 0.5f) & 0x3FF;
}

inline uint32_t Digit(uint64_t key, uint32_t shift) { return static_cast<uint32_t>(key >> shift) & 0xFF; }

// ---------------------------------------------------------- radix sort

struct RadixJob {
  const uint64_t* src;
  uint64_t* dst;
  uint64_t n;
  uint64_t block;
  uint32_t shift;
  uint32_t* histograms;  // 256 per block
  uint32_t* offsets;     // 256 per block
};

void CountDigits(void* p, uint32_t, uint64_t lo, uint64_t hi) {
  RadixJob* job = static_cast<RadixJob*>(p);
  for (uint64_t b = lo; b < hi; ++b) {
    uint32_t* h = job->histograms + 256 * b;
    std::memset(h, 0, 256 * sizeof(uint32_t));
    const uint64_t s1 = std::min(job->n, (b + 1) * job->block);
    for (uint64_t i = b * job->block; i < s1; ++i) ++h[Digit(job->src[i], job->shift)];
  }
}

void ScatterDigits(void* p, uint32_t, uint64_t lo, uint64_t hi) {
  RadixJob* job = static_cast<RadixJob*>(p);
  for (uint64_t b = lo; b < hi; ++b) {
    uint32_t* at = job->offsets + 256 * b;
    const uint64_t s1 = std::min(job->n, (b + 1) * job->block);
    for (uint64_t i = b * job->block; i < s1; ++i) job->dst[at[Digit(job->src[i], job->shift)]++] = job->src[i];
  }
}

// ---------------------------------------------------------- key loops

struct KeyJob {
  const BvhPrimRef* refs;
  uint32_t first;
  float lo[3];
  float scale[3];
  uint64_t* keys;
};

void MakeKeys(void* p, uint32_t, uint64_t lo, uint64_t hi) {
  const KeyJob* job = static_cast<const KeyJob*>(p);
  for (uint64_t i = lo; i < hi; ++i) {
    const BvhPrimRef& r = job->refs[job->first + i];
    const float c[3] = {BvhPrimRef_centre(r, 0), BvhPrimRef_centre(r, 1), BvhPrimRef_centre(r, 2)};
    job->keys[i] = Bvh_morton_code(c, job->lo, job->scale) | (i << 32);
  }
}

struct ReorderJob {
  const BvhPrimRef* src;  // the range's records, slot first at index 0
  BvhPrimRef* dst;
  const uint64_t* keys;
  uint32_t* codes;  // or null
};

void Reorder(void* p, uint32_t, uint64_t lo, uint64_t hi) {
  const ReorderJob* job = static_cast<const ReorderJob*>(p);
  for (uint64_t i = lo; i < hi; ++i) {
    job->dst[i] = job->src[job->keys[i] >> 32];
    if (job->codes) job->codes[i] = static_cast<uint32_t>(job->keys[i]);
  }
}

struct CopyJob {
  BvhPrimRef* dst;
  const BvhPrimRef* src;
};

void CopyRecords(void* p, uint32_t, uint64_t lo, uint64_t hi) {
  const CopyJob* job = static_cast<const CopyJob*>(p);
  std::memcpy(job->dst + lo, job->src + lo, sizeof(BvhPrimRef) * (hi - lo));
}

void PrintSortLine(uint32_t count, double t0, double t1, double t2, double t3, double t4) {
  if (!Bvh_profile_enabled()) return;
  std::printf("[bvhprof-morton] n=%u alloc=%.0fus keys=%.0fus radix=%.0fus reorder=%.0fus\n", count, t1 - t0, t2 - t1,
              t3 - t2, t4 - t3);
}

// Union of the boxes of refs[first, end).
void RecordsBox(const BvhPrimRef* refs, uint32_t first, uint32_t end, float* box) {
  for (int i = 0; i < 3; ++i) {
    box[i] = kBvhEmptyMin;
    box[i + 3] = kBvhEmptyMax;
  }
  for (uint32_t s = first; s < end; ++s) {
    const BvhPrimRef& r = refs[s];
    box[0] = std::min(box[0], r.min_x);
    box[1] = std::min(box[1], r.min_y);
    box[2] = std::min(box[2], r.min_z);
    box[3] = std::max(box[3], r.max_x);
    box[4] = std::max(box[4], r.max_y);
    box[5] = std::max(box[5], r.max_z);
  }
}

}  // namespace

void Bvh_morton_scale(const float* bounds, float* scale) {
  for (int i = 0; i < 3; ++i) scale[i] = bounds[i + 3] > bounds[i] ? 1.0f / (bounds[i + 3] - bounds[i]) : 0.0f;
}

uint32_t Bvh_morton_code(const float* centre, const float* lo, const float* scale) {
  return Spread3(Quantise(centre[0], lo[0], scale[0])) | (Spread3(Quantise(centre[1], lo[1], scale[1])) << 1) |
         (Spread3(Quantise(centre[2], lo[2], scale[2])) << 2);
}

int32_t Bvh_radix_sort_keys(uint64_t* keys, uint64_t n) {
  if (n == 0) return 1;
  if (n > 0xFFFFFFFFull) return 0;  // offsets are 32-bit
  uint64_t* scratch = static_cast<uint64_t*>(Heap_alloc(sizeof(uint64_t) * n));
  if (!scratch) return 0;
  uint64_t* src = keys;
  uint64_t* dst = scratch;

  uint32_t* histograms = nullptr;
  uint32_t* offsets = nullptr;
  uint64_t blocks = 1;
  if (n >= kParallelSortFrom && Parallel_thread_count() >= 2) {
    blocks = std::min<uint64_t>(128, (n + 16383) / 16384);
    histograms = static_cast<uint32_t*>(Heap_alloc(sizeof(uint32_t) * 256 * blocks));
    offsets = static_cast<uint32_t*>(Heap_alloc(sizeof(uint32_t) * 256 * blocks));
    if (!histograms || !offsets) {
      Heap_free(histograms);
      Heap_free(offsets);
      histograms = offsets = nullptr;
      blocks = 1;
    }
  }
  uint32_t one_histogram[256], one_offsets[256];
  if (!histograms) {
    histograms = one_histogram;
    offsets = one_offsets;
  }
  RadixJob job{src, dst, n, (n + blocks - 1) / blocks, 0, histograms, offsets};
  for (uint32_t shift = 0; shift < 32; shift += 8) {
    job.src = src;
    job.dst = dst;
    job.shift = shift;
    if (blocks > 1) {
      Parallel_for(0, blocks, 1, CountDigits, &job);
    } else {
      CountDigits(&job, 0, 0, 1);
    }
    uint32_t running = 0;
    for (uint32_t d = 0; d < 256; ++d) {
      for (uint64_t b = 0; b < blocks; ++b) {
        offsets[256 * b + d] = running;
        running += histograms[256 * b + d];
      }
    }
    if (blocks > 1) {
      Parallel_for(0, blocks, 1, ScatterDigits, &job);
    } else {
      ScatterDigits(&job, 0, 0, 1);
    }
    std::swap(src, dst);
  }
  if (src != keys) std::memcpy(keys, src, sizeof(uint64_t) * n);
  if (histograms != one_histogram) {
    Heap_free(histograms);
    Heap_free(offsets);
  }
  Heap_free(scratch);
  return 1;
}

uint32_t* Bvh_morton_sort_range(BvhPrimRef* records, uint32_t first, uint32_t count, const float* bounds) {
  const double t0 = Bvh_now_us();
  const uint64_t m = count ? count : 1;
  auto* keys = static_cast<uint64_t*>(Heap_alloc(sizeof(uint64_t) * m));
  auto* codes = static_cast<uint32_t*>(Heap_alloc(sizeof(uint32_t) * m));
  auto* scratch = static_cast<BvhPrimRef*>(Heap_alloc(sizeof(BvhPrimRef) * m));
  if (!keys || !codes || !scratch) {
    Heap_free(keys);
    Heap_free(codes);
    Heap_free(scratch);
    return nullptr;
  }
  const double t1 = Bvh_now_us();
  KeyJob kj{records, first, {bounds[0], bounds[1], bounds[2]}, {}, keys};
  Bvh_morton_scale(bounds, kj.scale);
  Parallel_for(0, count, kLoopGrain, MakeKeys, &kj);
  const double t2 = Bvh_now_us();
  if (!Bvh_radix_sort_keys(keys, count)) {
    Heap_free(keys);
    Heap_free(codes);
    Heap_free(scratch);
    return nullptr;
  }
  const double t3 = Bvh_now_us();
  ReorderJob rj{records + first, scratch, keys, codes};
  Parallel_for(0, count, kLoopGrain, Reorder, &rj);
  CopyJob cj{records + first, scratch};
  Parallel_for(0, count, kLoopGrain, CopyRecords, &cj);
  PrintSortLine(count, t0, t1, t2, t3, Bvh_now_us());
  Heap_free(keys);
  Heap_free(scratch);
  return codes;
}

uint64_t* Bvh_morton_sort_all(BvhBuildContext* ctx, uint32_t n, const float* bounds) {
  const double t0 = Bvh_now_us();
  const uint64_t m = n ? n : 1;
  auto* keys = static_cast<uint64_t*>(Heap_alloc(sizeof(uint64_t) * m));
  auto* sorted = static_cast<BvhPrimRef*>(Heap_alloc(sizeof(BvhPrimRef) * m));
  if (!keys || !sorted) {
    Heap_free(keys);
    Heap_free(sorted);
    return nullptr;
  }
  const double t1 = Bvh_now_us();
  KeyJob kj{ctx->refs, 0, {bounds[0], bounds[1], bounds[2]}, {}, keys};
  Bvh_morton_scale(bounds, kj.scale);
  Parallel_for(0, n, kLoopGrain, MakeKeys, &kj);
  const double t2 = Bvh_now_us();
  if (!Bvh_radix_sort_keys(keys, n)) {
    Heap_free(keys);
    Heap_free(sorted);
    return nullptr;
  }
  const double t3 = Bvh_now_us();
  ReorderJob rj{ctx->refs, sorted, keys, nullptr};
  Parallel_for(0, n, kLoopGrain, Reorder, &rj);
  Heap_free(ctx->refs);
  ctx->refs = sorted;
  PrintSortLine(n, t0, t1, t2, t3, Bvh_now_us());
  return keys;
}

uint32_t Bvh_morton_split(const uint32_t* c, uint32_t first, uint32_t end) {
  return Bvh_morton_split_by(first, end, [c, first](uint32_t s) { return c[s - first]; });
}

void Bvh_build_morton_range(MortonRangeState* st, uint32_t node, uint32_t first, uint32_t end, uint32_t depth) {
  Bvh* t = st->ctx->tree;
  st->max_depth = std::max(st->max_depth, depth);
  t->node_size.data[node] = static_cast<int32_t>(end - first);
  uint32_t p = 0;
  if (end - first > st->ctx->leaf_size && BvhNodeAllocator_reserve2(st->alloc, &p)) {
    const uint32_t split = Bvh_morton_split(st->codes + (first - st->code_offset), first, end);
    t->node_first.data[node] = static_cast<int32_t>(p);
    t->node_second.data[node] = static_cast<int32_t>(p + 1);
    Bvh_build_morton_range(st, p, first, split, depth + 1);
    Bvh_build_morton_range(st, p + 1, split, end, depth + 1);
    t->node_min_x.data[node] = std::min(t->node_min_x.data[p], t->node_min_x.data[p + 1]);
    t->node_min_y.data[node] = std::min(t->node_min_y.data[p], t->node_min_y.data[p + 1]);
    t->node_min_z.data[node] = std::min(t->node_min_z.data[p], t->node_min_z.data[p + 1]);
    t->node_max_x.data[node] = std::max(t->node_max_x.data[p], t->node_max_x.data[p + 1]);
    t->node_max_y.data[node] = std::max(t->node_max_y.data[p], t->node_max_y.data[p + 1]);
    t->node_max_z.data[node] = std::max(t->node_max_z.data[p], t->node_max_z.data[p + 1]);
    return;
  }
  float box[6];
  RecordsBox(st->refs, first, end, box);
  t->node_min_x.data[node] = box[0];
  t->node_min_y.data[node] = box[1];
  t->node_min_z.data[node] = box[2];
  t->node_max_x.data[node] = box[3];
  t->node_max_y.data[node] = box[4];
  t->node_max_z.data[node] = box[5];
  t->node_first.data[node] = static_cast<int32_t>(first | kBvhLeafBit);
  t->node_second.data[node] = static_cast<int32_t>(end - first);
  ++st->leaf_count;
}

}  // namespace brim
