// Morton order for the builders: codes of record centres, a stable sort of
// code keys, and the builder that splits a sorted run at the highest bit
// in which its codes differ, which is a cheap spatial median.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "runtime/heap/heap.h"
#include "runtime/parallel/parallel.h"
#include "spatial/bvh/bvh_internal.h"

namespace brim {
namespace {

// Below this many keys one chunk sorts them; from here on the passes run
// over the pool. A million-record build spends most of its sort here, so
// the bar sits well below that; a stable sort's result does not depend on
// the chunking.
constexpr uint64_t kParallelSortFrom = 131072;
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

// Records of a slot range in code order: keys carry the code in the low
// and the range position in the high half.
void Reorder(const BvhPrimRef* src, BvhPrimRef* dst, const uint64_t* keys, uint32_t* codes, uint64_t n) {
  Parallel_for(0, n, kLoopGrain, [&](uint32_t, uint64_t lo, uint64_t hi) {
    for (uint64_t i = lo; i < hi; ++i) {
      dst[i] = src[keys[i] >> 32];
      if (codes) codes[i] = static_cast<uint32_t>(keys[i]);
    }
  });
}

// Keys of records[first, first + n) over the centre bounds.
void MakeKeys(const BvhPrimRef* records, uint32_t first, uint64_t n, const float* bounds, uint64_t* keys) {
  const float lo[3] = {bounds[0], bounds[1], bounds[2]};
  float scale[3];
  Bvh_morton_scale(bounds, scale);
  Parallel_for(0, n, kLoopGrain, [&](uint32_t, uint64_t a, uint64_t b) {
    for (uint64_t i = a; i < b; ++i) {
      const BvhPrimRef& r = records[first + i];
      const float c[3] = {BvhPrimRef_centre(r, 0), BvhPrimRef_centre(r, 1), BvhPrimRef_centre(r, 2)};
      keys[i] = Bvh_morton_code(c, lo, scale) | (i << 32);
    }
  });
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
  HeapScope scope;
  uint64_t* other = scope.alloc_array<uint64_t>(n);
  if (!other) return 0;
  // One chunk below the parallel size; above it at most 128 chunks of at
  // least 16384 keys, so a pass's cursor table stays small.
  const uint64_t chunk = n < kParallelSortFrom ? n : std::max<uint64_t>(16384, (n + 127) / 128);
  uint64_t* src = keys;
  uint64_t* dst = other;
  for (uint32_t shift = 0; shift < 32; shift += 8) {
    const int ok = Parallel_bucket_scan_write(
        n, chunk, 256, nullptr,
        [src, shift](uint64_t, uint64_t lo, uint64_t hi, uint64_t* row) {
          for (uint64_t i = lo; i < hi; ++i) ++row[Digit(src[i], shift)];
        },
        [src, dst, shift](uint64_t, uint64_t lo, uint64_t hi, uint64_t* row) {
          for (uint64_t i = lo; i < hi; ++i) {
            const uint64_t key = src[i];
            dst[row[Digit(key, shift)]++] = key;
          }
        });
    if (!ok) return 0;
    std::swap(src, dst);
  }
  // Four passes end where they started: the sorted keys are in `keys`.
  return 1;
}

uint32_t* Bvh_morton_sort_range(BvhPrimRef* records, uint32_t first, uint32_t count, const float* bounds) {
  const double t0 = Bvh_now_us();
  const uint64_t m = count ? count : 1;
  HeapScope scope;
  auto* keys = scope.alloc_array<uint64_t>(m);
  auto* codes = scope.alloc_array<uint32_t>(m);
  auto* sorted = scope.alloc_array<BvhPrimRef>(m);
  if (!keys || !codes || !sorted) return nullptr;
  const double t1 = Bvh_now_us();
  MakeKeys(records, first, count, bounds, keys);
  const double t2 = Bvh_now_us();
  if (!Bvh_radix_sort_keys(keys, count)) return nullptr;
  const double t3 = Bvh_now_us();
  Reorder(records + first, sorted, keys, codes, count);
  Parallel_for(0, count, kLoopGrain, [&](uint32_t, uint64_t lo, uint64_t hi) {
    std::memcpy(records + first + lo, sorted + lo, sizeof(BvhPrimRef) * (hi - lo));
  });
  PrintSortLine(count, t0, t1, t2, t3, Bvh_now_us());
  return scope.keep(codes);
}

uint64_t* Bvh_morton_sort_all(BvhBuildContext* ctx, uint32_t n, const float* bounds, HeapScope* keys_scope) {
  const double t0 = Bvh_now_us();
  const uint64_t m = n ? n : 1;
  HeapScope scope;
  auto* keys = keys_scope->alloc_array<uint64_t>(m);
  auto* sorted = scope.alloc_array<BvhPrimRef>(m);
  if (!keys || !sorted) return nullptr;
  const double t1 = Bvh_now_us();
  MakeKeys(ctx->refs, 0, n, bounds, keys);
  const double t2 = Bvh_now_us();
  if (!Bvh_radix_sort_keys(keys, n)) return nullptr;
  const double t3 = Bvh_now_us();
  Reorder(ctx->refs, sorted, keys, nullptr, n);
  Heap_free(ctx->refs);
  ctx->refs = scope.keep(sorted);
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
