// The workhorse under every builder: grows the subtree below one node from
// a contiguous run of build records, reordering the run as it splits. Small
// runs are cut at the middle of their centres; larger ones at the cheapest
// of a few candidate planes by surface area; under the Morton builders a
// run that is small enough goes to the Morton code splitter instead. Node
// numbers come from an allocator that parallel phases share.
#include <immintrin.h>

#include <algorithm>
#include <cstring>

#include "runtime/heap/heap.h"
#include "runtime/parallel/parallel.h"
#include "spatial/bvh/bvh_internal.h"

namespace brim {
namespace {

constexpr uint32_t kMaxBins = 16;
constexpr uint32_t kParallelFrom = 16384;  // records per node before its passes go parallel
constexpr uint64_t kReduceGrain = 4096;
constexpr uint32_t kAllAxesBelow = 4096;
constexpr float kFlatExtent = 1e-12f;

// Box and centre bounds of one bin as two rows of 8 lanes, so that adding
// a record is one minimum and one maximum: lo = {box min x, y, z, centre
// min x, y, z, -, -}, hi = {box max x, y, z, centre max x, y, z, -, -}.
struct BvhBin {
  float lo[8];
  float hi[8];
  uint32_t count;
  uint32_t weight;
};

void Bin_empty(BvhBin* b) {
  for (int i = 0; i < 8; ++i) {
    b->lo[i] = kBvhEmptyMin;
    b->hi[i] = kBvhEmptyMax;
  }
  b->count = 0;
  b->weight = 0;
}

// Unaligned access: reduction partials need not be 32-byte aligned. A NaN
// in lo or hi leaves the bin as it was, as std::min(bin, v) would.
inline void Bin_grow(BvhBin* b, __m256 lo, __m256 hi) {
  _mm256_storeu_ps(b->lo, _mm256_min_ps(lo, _mm256_loadu_ps(b->lo)));
  _mm256_storeu_ps(b->hi, _mm256_max_ps(hi, _mm256_loadu_ps(b->hi)));
}

void Bin_merge(BvhBin* into, const BvhBin& b) {
  Bin_grow(into, _mm256_loadu_ps(b.lo), _mm256_loadu_ps(b.hi));
  into->count += b.count;
  into->weight += b.weight;
}

float Bin_area(const BvhBin& b) {
  const float box[6] = {b.lo[0], b.lo[1], b.lo[2], b.hi[0], b.hi[1], b.hi[2]};
  return Bvh_box_area(box);
}

void Bin_bounds(const BvhBin& b, BvhRangeBounds* out) {
  for (int i = 0; i < 3; ++i) {
    out->box[i] = b.lo[i];
    out->box[i + 3] = b.hi[i];
    out->centroid[i] = b.lo[i + 3];
    out->centroid[i + 3] = b.hi[i + 3];
  }
}

struct BinSet {
  BvhBin bins[3][kMaxBins];
};

// The bin grid of one node: which axes are binned, into how many bins, and
// each axis' centre minimum and bins per unit.
struct BinGrid {
  uint32_t bin_count;
  uint32_t axes[3];
  uint32_t axis_count;
  float centroid_min[3];
  float scale[3];
};

// Empties the bins of the grid's axes; the others are not looked at.
void BinSet_empty(BinSet* set, const BinGrid& g) {
  for (uint32_t k = 0; k < g.axis_count; ++k) {
    for (uint32_t i = 0; i < g.bin_count; ++i) Bin_empty(&set->bins[g.axes[k]][i]);
  }
}

void BinSet_add(BinSet* set, const BinGrid& g, const BvhPrimRef* refs, const uint32_t* weights, uint64_t lo,
                uint64_t hi) {
  const uint32_t last = g.bin_count - 1;
  for (uint64_t s = lo; s < hi; ++s) {
    const BvhPrimRef& r = refs[s];
    const uint32_t w = weights ? weights[r.index] : 1;
    const float c[3] = {(r.min_x + r.max_x) * 0.5f, (r.min_y + r.max_y) * 0.5f, (r.min_z + r.max_z) * 0.5f};
    const float rlo[8] = {r.min_x, r.min_y, r.min_z, c[0], c[1], c[2], kBvhEmptyMin, kBvhEmptyMin};
    const float rhi[8] = {r.max_x, r.max_y, r.max_z, c[0], c[1], c[2], kBvhEmptyMax, kBvhEmptyMax};
    const __m256 vlo = _mm256_loadu_ps(rlo);
    const __m256 vhi = _mm256_loadu_ps(rhi);
    for (uint32_t k = 0; k < g.axis_count; ++k) {
      const uint32_t axis = g.axes[k];
      BvhBin& b = set->bins[axis][Bvh_bin_of(c[axis], g.centroid_min[axis], g.scale[axis], last)];
      Bin_grow(&b, vlo, vhi);
      b.count += 1;
      b.weight += w;
    }
  }
}

void BinSet_merge(BinSet* into, const BinSet& set, const BinGrid& g) {
  for (uint32_t k = 0; k < g.axis_count; ++k) {
    const uint32_t axis = g.axes[k];
    for (uint32_t i = 0; i < g.bin_count; ++i) {
      if (set.bins[axis][i].count) Bin_merge(&into->bins[axis][i], set.bins[axis][i]);
    }
  }
}

void RangeBounds(const BvhBuildContext* ctx, const BvhPrimRef* refs, uint32_t first, uint32_t count,
                 BvhRangeBounds* out) {
  BvhRangeBounds_empty(out);
  if (count == 0) return;
  const BvhPrimRef* range = refs + first;
  auto add = [range](uint32_t, uint64_t lo, uint64_t hi, BvhRangeBounds& b) {
    for (uint64_t s = lo; s < hi; ++s) BvhRangeBounds_add(&b, range[s]);
  };
  if (ctx->parallel && count >= kParallelFrom) {
    *out = Parallel_reduce(0, count, kReduceGrain, *out, add,
                           [](BvhRangeBounds& into, const BvhRangeBounds& from) { BvhRangeBounds_merge(&into, from); });
  } else {
    add(0, 0, count, *out);
  }
}

void CopyBack(const BvhBuildContext* ctx, uint32_t first, uint32_t count) {
  std::memcpy(ctx->refs + first, ctx->scratch + first, sizeof(BvhPrimRef) * count);
}

void WriteNodeBounds(Bvh* t, uint32_t node, const float* box, uint32_t size) {
  t->node_min_x.data[node] = box[0];
  t->node_min_y.data[node] = box[1];
  t->node_min_z.data[node] = box[2];
  t->node_max_x.data[node] = box[3];
  t->node_max_y.data[node] = box[4];
  t->node_max_z.data[node] = box[5];
  t->node_size.data[node] = static_cast<int32_t>(size);
}

// Unstable in-place partition by two cursors, for runs too small to share;
// returns the slot of the first record that goes right.
template <typename GoesLeft>
uint32_t PartitionInPlace(BvhPrimRef* refs, uint32_t first, uint32_t count, GoesLeft goes_left) {
  int64_t i = first;
  int64_t j = static_cast<int64_t>(first) + count - 1;
  while (i <= j) {
    if (goes_left(refs[i])) {
      ++i;
    } else {
      std::swap(refs[i], refs[j]);
      --j;
    }
  }
  return static_cast<uint32_t>(i);
}

}  // namespace

void BvhRangeBounds_empty(BvhRangeBounds* b) {
  for (int i = 0; i < 3; ++i) {
    b->box[i] = b->centroid[i] = kBvhEmptyMin;
    b->box[i + 3] = b->centroid[i + 3] = kBvhEmptyMax;
  }
}

void BvhRangeBounds_add(BvhRangeBounds* b, const BvhPrimRef& r) {
  const float box[6] = {r.min_x, r.min_y, r.min_z, r.max_x, r.max_y, r.max_z};
  for (int i = 0; i < 3; ++i) {
    b->box[i] = std::min(b->box[i], box[i]);
    b->box[i + 3] = std::max(b->box[i + 3], box[i + 3]);
    const float c = (box[i] + box[i + 3]) * 0.5f;
    b->centroid[i] = std::min(b->centroid[i], c);
    b->centroid[i + 3] = std::max(b->centroid[i + 3], c);
  }
}

void BvhRangeBounds_merge(BvhRangeBounds* into, const BvhRangeBounds& o) {
  for (int i = 0; i < 3; ++i) {
    into->box[i] = std::min(into->box[i], o.box[i]);
    into->box[i + 3] = std::max(into->box[i + 3], o.box[i + 3]);
    into->centroid[i] = std::min(into->centroid[i], o.centroid[i]);
    into->centroid[i + 3] = std::max(into->centroid[i + 3], o.centroid[i + 3]);
  }
}

void Bvh_fill_empty_nodes(Bvh* t, uint32_t from, uint32_t to) {
  for (uint32_t i = from; i < to; ++i) {
    t->node_min_x.data[i] = t->node_min_y.data[i] = t->node_min_z.data[i] = kBvhEmptyMin;
    t->node_max_x.data[i] = t->node_max_y.data[i] = t->node_max_z.data[i] = kBvhEmptyMax;
    t->node_first.data[i] = static_cast<int32_t>(kBvhLeafBit);
    t->node_second.data[i] = 0;
    t->node_size.data[i] = 0;
  }
}

int32_t BvhNodeAllocator_reserve2(BvhNodeAllocator* a, uint32_t* first) {
  if (a->next + 2ull <= a->end) {
    *first = a->next;
    a->next += 2;
    return 1;
  }
  if (!a->shared) return 0;
  const uint32_t block = a->block_size ? a->block_size : 1024;
  const uint32_t start = a->shared->fetch_add(block, std::memory_order_relaxed);
  Bvh_fill_empty_nodes(a->tree, a->next, a->end);
  if (start >= a->capacity) {
    a->next = a->end = a->capacity;
    return 0;
  }
  a->next = start;
  a->end = static_cast<uint32_t>(std::min<uint64_t>(static_cast<uint64_t>(start) + block, a->capacity));
  if (a->end - a->next < 2) {
    Bvh_fill_empty_nodes(a->tree, a->next, a->end);
    a->next = a->end;
    return 0;
  }
  *first = a->next;
  a->next += 2;
  return 1;
}

// Parallel_partition_stable would do, but it copies the result back into its
// input, and that extra pass over the records costs the top levels of a
// large build about a third of their time. Here the result stays in dst and
// the builder switches arrays. The chunks are the shared fixed ones; only
// the count, scan and write steps are spelled out, because the right-hand
// cursors need the total of all chunks before any chunk writes.
uint32_t Bvh_partition_parallel(const BvhPrimRef* src, BvhPrimRef* dst, uint32_t first, uint32_t count, uint32_t axis,
                                float centroid_min, float scale, uint32_t split_bin, uint32_t last_bin) {
  if (count == 0) return first;
  auto goes_left = [=](const BvhPrimRef& r) {
    return Bvh_bin_of(BvhPrimRef_centre(r, axis), centroid_min, scale, last_bin) < split_bin;
  };
  // At most 256 chunks, so their counts fit on the stack.
  const uint32_t chunk = std::max<uint32_t>(8192, (count + 255) / 256);
  const uint32_t end = first + count;
  uint32_t left[256], left_at[256], right_at[256];
  Parallel_for_chunks(first, end, chunk, [&](uint64_t c, uint64_t lo, uint64_t hi) {
    uint32_t n = 0;
    for (uint64_t s = lo; s < hi; ++s) n += goes_left(src[s]) ? 1 : 0;
    left[c] = n;
  });
  const uint32_t chunks = static_cast<uint32_t>(Parallel_chunk_count(count, chunk));
  uint32_t total_left = 0;
  for (uint32_t c = 0; c < chunks; ++c) total_left += left[c];
  uint32_t l = first, r = first + total_left;
  for (uint32_t c = 0; c < chunks; ++c) {
    const uint32_t in_chunk = std::min(chunk, count - c * chunk);
    left_at[c] = l;
    right_at[c] = r;
    l += left[c];
    r += in_chunk - left[c];
  }
  Parallel_for_chunks(first, end, chunk, [&](uint64_t c, uint64_t lo, uint64_t hi) {
    uint32_t to_left = left_at[c], to_right = right_at[c];
    for (uint64_t s = lo; s < hi; ++s) {
      if (goes_left(src[s])) {
        dst[to_left++] = src[s];
      } else {
        dst[to_right++] = src[s];
      }
    }
  });
  return first + total_left;
}

void Bvh_build_range(const BvhBuildContext* ctx, const BvhBuildTask* root, BvhNodeAllocator* alloc,
                     BvhFrontierItem* frontier, uint32_t* frontier_count, uint32_t frontier_capacity,
                     uint32_t frontier_limit, uint32_t* leaf_count, uint32_t* max_depth) {
  Bvh* t = ctx->tree;
  uint32_t leaves = 0;
  uint32_t deepest = 0;
  // The smaller child is always handled next, so the stack stays near
  // log2(n) deep; it still grows rather than drop a subtree.
  BvhGrowStack<BvhBuildTask, 256> stack;
  stack.Reserve(1);
  stack.Push(*root);

  auto defer = [&](const BvhBuildTask& c) {
    if (frontier && c.count <= frontier_limit && *frontier_count < frontier_capacity) {
      BvhFrontierItem& f = frontier[(*frontier_count)++];
      f.node = c.node;
      f.first = c.first;
      f.count = c.count;
      f.depth = c.depth;
      f.in_scratch = c.in_scratch;
      f.leaf_count = 0;
      f.max_depth = 0;
      f.bounds_known = c.bounds_known;
      std::memcpy(f.box, c.box, sizeof f.box);
      std::memcpy(f.centroid, c.centroid, sizeof f.centroid);
    } else {
      stack.Push(c);
    }
  };

  while (!stack.Empty()) {
    const BvhBuildTask task = stack.Pop();
    const uint32_t first = task.first;
    const uint32_t count = task.count;
    const uint32_t end = first + count;
    const bool in_scratch = task.in_scratch && ctx->scratch;
    BvhPrimRef* refs = in_scratch ? ctx->scratch : ctx->refs;

    BvhRangeBounds b;
    if (task.bounds_known) {
      std::memcpy(b.box, task.box, sizeof b.box);
      std::memcpy(b.centroid, task.centroid, sizeof b.centroid);
    } else {
      RangeBounds(ctx, refs, first, count, &b);
    }
    WriteNodeBounds(t, task.node, b.box, count);
    deepest = std::max(deepest, task.depth);

    // `scratch_now`: where the range's records sit at the moment. Leaves
    // always end up in ctx->refs, which is where the leaf order is read.
    auto make_leaf = [&](bool scratch_now) {
      t->node_first.data[task.node] = static_cast<int32_t>(first | kBvhLeafBit);
      t->node_second.data[task.node] = static_cast<int32_t>(count);
      if (scratch_now) CopyBack(ctx, first, count);
      ++leaves;
    };

    if (count <= ctx->leaf_size) {
      make_leaf(in_scratch);
      continue;
    }
    const float ext[3] = {b.centroid[3] - b.centroid[0], b.centroid[4] - b.centroid[1], b.centroid[5] - b.centroid[2]};
    if (ctx->builder == 0) {
      if (ext[0] < kFlatExtent && ext[1] < kFlatExtent && ext[2] < kFlatExtent) {
        make_leaf(in_scratch);
        continue;
      }
    } else if (ctx->builder == 1 || count <= ctx->grain) {
      uint32_t* codes = Bvh_morton_sort_range(refs, first, count, b.centroid);
      if (codes) {
        MortonRangeState m{ctx, alloc, refs, codes, first, 0, 0};
        Bvh_build_morton_range(&m, task.node, first, end, task.depth);
        leaves += m.leaf_count;
        deepest = std::max(deepest, m.max_depth);
        Heap_free(codes);
        if (in_scratch) CopyBack(ctx, first, count);
        continue;
      }
      __atomic_store_n(ctx->out_of_memory, 1u, __ATOMIC_RELAXED);
    }
    if (!stack.Reserve(2)) {
      __atomic_store_n(ctx->out_of_memory, 1u, __ATOMIC_RELAXED);
      make_leaf(in_scratch);
      continue;
    }

    uint32_t axis = 0;
    if (ext[1] > ext[0] && ext[1] >= ext[2]) {
      axis = 1;
    } else if (ext[2] > ext[0] && ext[2] >= ext[1]) {
      axis = 2;
    }

    uint32_t split = first + count / 2;
    bool children_known = false;
    bool children_in_scratch = in_scratch;
    BvhRangeBounds left_b, right_b;

    if (!ctx->weights && static_cast<uint64_t>(count) <= 4ull * ctx->leaf_size) {
      const float value = b.centroid[axis] + ext[axis] * 0.5f;
      split =
          PartitionInPlace(refs, first, count, [&](const BvhPrimRef& r) { return value > BvhPrimRef_centre(r, axis); });
    } else {
      uint32_t bins = ctx->bin_count;
      if (count >= 131072) {
        bins = std::min(bins, 8u);
      } else if (count >= 32768) {
        bins = std::min(bins, 12u);
      }
      const float node_area = std::max(Bvh_box_area(b.box), 1e-30f);
      BinGrid grid;
      grid.bin_count = bins;
      for (int i = 0; i < 3; ++i) {
        grid.centroid_min[i] = b.centroid[i];
        grid.scale[i] = ext[i] > 0.0f ? static_cast<float>(bins) / ext[i] : 0.0f;
      }
      if (count < kAllAxesBelow) {
        grid.axis_count = 3;
        grid.axes[0] = 0;
        grid.axes[1] = 1;
        grid.axes[2] = 2;
      } else {
        grid.axis_count = 1;
        grid.axes[0] = axis;
      }
      const BvhPrimRef* range = refs + first;
      const uint32_t* weights = ctx->weights;
      BinSet set;
      if (ctx->parallel && count >= kParallelFrom) {
        BinSet empty{};
        BinSet_empty(&empty, grid);
        set = Parallel_reduce(
            0, count, kReduceGrain, empty,
            [&](uint32_t, uint64_t lo, uint64_t hi, BinSet& acc) { BinSet_add(&acc, grid, range, weights, lo, hi); },
            [&](BinSet& into, const BinSet& from) { BinSet_merge(&into, from, grid); });
      } else {
        BinSet_empty(&set, grid);
        BinSet_add(&set, grid, range, weights, 0, count);
      }

      float best = 1e30f;
      uint32_t best_axis = 0, best_pos = 0;
      bool found = false;
      for (uint32_t k = 0; k < grid.axis_count; ++k) {
        const uint32_t a = grid.axes[k];
        const BvhBin* bin = set.bins[a];
        uint32_t right_count[kMaxBins];
        float right_cost[kMaxBins];
        BvhBin acc;
        Bin_empty(&acc);
        for (uint32_t p = bins - 1; p >= 1; --p) {
          Bin_merge(&acc, bin[p]);
          right_count[p] = acc.count;
          right_cost[p] = acc.count ? Bin_area(acc) * static_cast<float>(acc.weight) : 0.0f;
        }
        Bin_empty(&acc);
        for (uint32_t p = 1; p < bins; ++p) {
          Bin_merge(&acc, bin[p - 1]);
          if (acc.count == 0 || right_count[p] == 0) continue;
          const float cost = ctx->weight_a + ctx->weight_b *
                                                 (Bin_area(acc) * static_cast<float>(acc.weight) + right_cost[p]) /
                                                 node_area;
          if (cost < best) {
            best = cost;
            best_axis = a;
            best_pos = p;
            found = true;
          }
        }
      }
      const bool x_filled = grid.axes[0] == 0;
      if (!found && x_filled) {
        best_axis = 0;
        best_pos = bins / 2;
        found = true;
      }
      if (found) {
        BvhBin lb, rb;
        Bin_empty(&lb);
        Bin_empty(&rb);
        for (uint32_t p = 0; p < bins; ++p) Bin_merge(p < best_pos ? &lb : &rb, set.bins[best_axis][p]);
        if (lb.count != 0 && lb.count != count) {
          const float cmin = grid.centroid_min[best_axis];
          const float scale = grid.scale[best_axis];
          const uint32_t last = bins - 1;
          uint32_t left_n;
          if (ctx->parallel && ctx->scratch && count >= kParallelFrom) {
            BvhPrimRef* dst = in_scratch ? ctx->refs : ctx->scratch;
            split = Bvh_partition_parallel(refs, dst, first, count, best_axis, cmin, scale, best_pos, last);
            children_in_scratch = !in_scratch;
          } else {
            split = PartitionInPlace(refs, first, count, [&](const BvhPrimRef& r) {
              return Bvh_bin_of(BvhPrimRef_centre(r, best_axis), cmin, scale, last) < best_pos;
            });
          }
          left_n = split - first;
          if (left_n == lb.count) {
            children_known = true;
            Bin_bounds(lb, &left_b);
            Bin_bounds(rb, &right_b);
          }
        }
      }
    }

    if (split == first || split == end) {
      split = first + count / 2;
      children_known = false;
      if (split == first || split == end) {
        make_leaf(children_in_scratch);
        continue;
      }
    }

    uint32_t p = 0;
    if (!BvhNodeAllocator_reserve2(alloc, &p)) {
      make_leaf(children_in_scratch);
      continue;
    }
    t->node_first.data[task.node] = static_cast<int32_t>(p);
    t->node_second.data[task.node] = static_cast<int32_t>(p + 1);

    BvhBuildTask left{}, right{};
    left.node = p;
    left.first = first;
    left.count = split - first;
    right.node = p + 1;
    right.first = split;
    right.count = end - split;
    left.depth = right.depth = task.depth + 1;
    left.in_scratch = right.in_scratch = children_in_scratch ? 1 : 0;
    left.bounds_known = right.bounds_known = children_known ? 1 : 0;
    if (children_known) {
      std::memcpy(left.box, left_b.box, sizeof left.box);
      std::memcpy(left.centroid, left_b.centroid, sizeof left.centroid);
      std::memcpy(right.box, right_b.box, sizeof right.box);
      std::memcpy(right.centroid, right_b.centroid, sizeof right.centroid);
    }
    // The smaller child goes on top, so it is processed next.
    if (left.count < right.count) {
      defer(right);
      defer(left);
    } else {
      defer(left);
      defer(right);
    }
  }
  *leaf_count += leaves;
  *max_depth = std::max(*max_depth, deepest);
}

}  // namespace brim
