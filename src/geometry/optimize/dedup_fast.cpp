// The fast split engine for large triangle meshes whose vertices differ
// only by corner normal: each corner points at the first corner of its
// point with the same normal, and those first corners are numbered in
// corner order.
#include <atomic>
#include <cstring>

#include "geometry/optimize/optimize_internal.h"
#include "runtime/heap/heap.h"
#include "runtime/parallel/parallel.h"

namespace brim {

namespace {

constexpr uint64_t kMinCorners = 65536;
constexpr uint64_t kMaxCorners = 0xffffffffull;
constexpr uint32_t kMaxPointCorners = 64;
constexpr uint32_t kMaxPointNormals = 32;
constexpr uint64_t kPointGrain = 2048;
constexpr uint64_t kBlock = 16384;

bool Packed_triangles(const DedupContext& c) {
  if (c.corners != 3 * c.faces) return false;
  const uint32_t* off = reinterpret_cast<const uint32_t*>(c.g->face_offsets.data);
  for (uint64_t f = 0; f <= c.faces; ++f) {
    if (off[f] != 3 * f) return false;
  }
  return true;
}

}  // namespace

int Dedup_fast(const DedupContext& c, const VertexCorners* lists, bool forced, uint64_t* vertices) {
  if (!c.cn[0] || c.uv[0] || c.col[0] || c.points == 0) return 0;
  if (c.corners > kMaxCorners || (!forced && c.corners < kMinCorners) || !Packed_triangles(c)) return 0;
  DedupCornerLists own;
  if (!own.take(c, lists)) return -1;
  lists = own.lists;

  HeapScope scope;
  uint32_t* rep = scope.alloc_array<uint32_t>(c.corners);
  const uint64_t blocks = (c.corners + kBlock - 1) / kBlock;
  uint64_t* block_first = scope.alloc_array<uint64_t>(blocks + 1);
  if (!rep || !block_first) return -1;

  // A point with too many corners or normals is left to the other engines.
  std::atomic<uint32_t> overflow{0};
  const uint32_t* offsets = lists->offsets;
  const uint32_t* corners = lists->corners;
  Parallel_for(0, c.points, kPointGrain, [&](uint32_t, uint64_t lo, uint64_t hi) {
    for (uint64_t p = lo; p < hi && !overflow.load(std::memory_order_relaxed); ++p) {
      const uint32_t a = offsets[p], b = offsets[p + 1];
      if (b - a > kMaxPointCorners) {
        overflow.store(1, std::memory_order_relaxed);
        return;
      }
      uint32_t seen[kMaxPointNormals];
      uint32_t bits[kMaxPointNormals][3];
      uint32_t unique = 0;
      for (uint32_t i = a; i < b; ++i) {
        const uint32_t corner = corners[i];
        // Bit equality, as in the other engines' keys.
        uint32_t nb[3];
        for (int k = 0; k < 3; ++k) std::memcpy(&nb[k], &c.cn[k][corner], 4);
        uint32_t j = 0;
        while (j < unique && !(bits[j][0] == nb[0] && bits[j][1] == nb[1] && bits[j][2] == nb[2])) ++j;
        if (j == unique) {
          if (unique == kMaxPointNormals) {
            overflow.store(1, std::memory_order_relaxed);
            return;
          }
          for (int k = 0; k < 3; ++k) bits[unique][k] = nb[k];
          seen[unique++] = corner;
        }
        rep[corner] = seen[j];
      }
    }
  });
  if (overflow.load()) return 0;

  Parallel_for(0, blocks, 1, [&](uint32_t, uint64_t lo, uint64_t hi) {
    for (uint64_t k = lo; k < hi; ++k) {
      const uint64_t end = (k + 1) * kBlock < c.corners ? (k + 1) * kBlock : c.corners;
      uint64_t own = 0;
      for (uint64_t corner = k * kBlock; corner < end; ++corner) own += rep[corner] == corner;
      block_first[k] = own;
    }
  });
  const uint64_t total = block_first[blocks] = Parallel_exclusive_scan(block_first, blocks, 0);
  uint32_t* out = reinterpret_cast<uint32_t*>(c.out->indices.data);
  Parallel_for(0, blocks, 1, [&](uint32_t, uint64_t lo, uint64_t hi) {
    for (uint64_t k = lo; k < hi; ++k) {
      const uint64_t end = (k + 1) * kBlock < c.corners ? (k + 1) * kBlock : c.corners;
      uint64_t number = block_first[k];
      for (uint64_t corner = k * kBlock; corner < end; ++corner) {
        if (rep[corner] != corner) continue;
        out[corner] = static_cast<uint32_t>(number);
        Dedup_emit(c, number++, corner);
      }
    }
  });
  // A representative comes before the corners that share it and was
  // numbered above; only the others are written here.
  Parallel_for(0, c.corners, kBlock, [&](uint32_t, uint64_t lo, uint64_t hi) {
    for (uint64_t corner = lo; corner < hi; ++corner) {
      if (rep[corner] != corner) out[corner] = out[rep[corner]];
    }
  });
  *vertices = total;
  return 1;
}

}  // namespace brim
