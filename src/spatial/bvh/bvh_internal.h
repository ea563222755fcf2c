// Working records and routines shared by the files of the hierarchy build;
// other modules use bvh.h only.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstring>
#include <type_traits>

#include "runtime/heap/heap.h"
#include "spatial/bvh/bvh.h"

namespace brim {

// A primitive as the builders shuffle it: box and number in one record, so
// reordering moves 28 bytes instead of touching nine arrays. The centre is
// recomputed from the box when needed.
struct BvhPrimRef {
  float min_x, min_y, min_z;
  float max_x, max_y, max_z;
  uint32_t index;
};

inline float BvhPrimRef_centre(const BvhPrimRef& r, uint32_t axis) {
  const float* lo = &r.min_x;
  const float* hi = &r.max_x;
  return (lo[axis] + hi[axis]) * 0.5f;
}

constexpr float kBvhEmptyMin = 1e30f;
constexpr float kBvhEmptyMax = -1e30f;

// Bounds of a run of records: of their boxes and of their centres, each as
// three minima then three maxima.
struct BvhRangeBounds {
  float box[6];
  float centroid[6];
};
void BvhRangeBounds_empty(BvhRangeBounds* b);
void BvhRangeBounds_add(BvhRangeBounds* b, const BvhPrimRef& r);
void BvhRangeBounds_merge(BvhRangeBounds* into, const BvhRangeBounds& other);

// Surface area of a box (six floats); an inverted axis counts as flat.
inline float Bvh_box_area(const float* box) {
  const float dx = box[3] - box[0] > 0.0f ? box[3] - box[0] : 0.0f;
  const float dy = box[4] - box[1] > 0.0f ? box[4] - box[1] : 0.0f;
  const float dz = box[5] - box[2] > 0.0f ? box[5] - box[2] : 0.0f;
  return 2.0f * (dx * dy + dy * dz + dz * dx);
}

// Options after normalisation.
struct BvhOptionsInEffect {
  uint32_t leaf_size;
  uint32_t bin_count;
  float weight_a;
  float weight_b;
  uint32_t builder;
  uint32_t grain;  // max(task grain, 2 x leaf size)
};
BvhOptionsInEffect BvhBuildOptions_normalise(const BvhBuildOptions* options);

// One build's settings; sub-builds take a copy and change what differs.
struct BvhBuildContext {
  Bvh* tree;
  BvhPrimRef* refs;
  const uint32_t* weights;  // per primitive index, or null
  uint32_t leaf_size;
  uint32_t bin_count;
  uint32_t builder;
  uint32_t grain;
  float weight_a;
  float weight_b;
  BvhPrimRef* scratch;  // same length as refs (parallel mode only), or null
  uint32_t parallel;
  uint32_t centroid_known;
  float centroid[6];
  // The build's flag, shared by the copies its phases make, set
  // (atomically) where a builder is refused memory and would go on with a
  // tree of another shape; the build then leaves no nodes, since queries
  // break distance ties by the tree.
  uint32_t* out_of_memory;
};

// One pending node of the range builder.
struct BvhBuildTask {
  uint32_t node, first, count, depth;
  uint32_t in_scratch;  // the range's records are in ctx->scratch
  uint32_t bounds_known;
  float box[6];
  float centroid[6];
};

// A subtree deferred to a later parallel phase.
struct BvhFrontierItem {
  uint32_t node, first, count, depth;
  uint32_t in_scratch;
  uint32_t leaf_count;  // result
  uint32_t max_depth;   // result
  uint32_t bounds_known;
  float box[6];
  float centroid[6];
};

// The range builder's task for a deferred subtree (its records where the
// item left them).
inline BvhBuildTask Bvh_task_of(const BvhFrontierItem& item) {
  BvhBuildTask task{};
  task.node = item.node;
  task.first = item.first;
  task.count = item.count;
  task.depth = item.depth;
  task.bounds_known = item.bounds_known;
  std::memcpy(task.box, item.box, sizeof task.box);
  std::memcpy(task.centroid, item.centroid, sizeof task.centroid);
  return task;
}

// Hands out node indices in pairs. Without a shared counter it serves
// [next, end) only; with one it claims blocks of block_size indices and
// fills what it leaves unused with filler nodes.
struct BvhNodeAllocator {
  Bvh* tree;
  uint32_t next;
  uint32_t end;
  uint32_t capacity;
  std::atomic<uint32_t>* shared;
  uint32_t block_size;  // 0 = 1024
};
// Reserves two consecutive indices into *first; 0 when none are left.
[[nodiscard]] int32_t BvhNodeAllocator_reserve2(BvhNodeAllocator* a, uint32_t* first);
// Filler nodes into indices [from, to).
void Bvh_fill_empty_nodes(Bvh* tree, uint32_t from, uint32_t to);

// Builds the subtree of root over its slot range (binned range builder);
// children of at most frontier_limit primitives go to the frontier while it
// has room. Adds the leaves built to *leaf_count, raises *max_depth.
void Bvh_build_range(const BvhBuildContext* ctx, const BvhBuildTask* root, BvhNodeAllocator* alloc,
                     BvhFrontierItem* frontier, uint32_t* frontier_count, uint32_t frontier_capacity,
                     uint32_t frontier_limit, uint32_t* leaf_count, uint32_t* max_depth);

// Stable partition of src[first, first + count) into the same slots of dst
// (bins below split_bin go left), on the pool. Out of place, so the
// builder alternates between its two arrays instead of copying back.
// Returns the slot of the first record that goes right.
uint32_t Bvh_partition_parallel(const BvhPrimRef* src, BvhPrimRef* dst, uint32_t first, uint32_t count, uint32_t axis,
                                float centroid_min, float scale, uint32_t split_bin, uint32_t last_bin);

// A walk's stack of pending entries: the first N live in the record
// itself (on the walker's own stack), more move to the engine heap. A walk
// must never drop an entry because the stack is full: that silently skips
// a subtree. Reserve fails only when the heap does; the walk must then stop
// in a way its caller can see.
template <typename T, uint32_t N>
class BvhGrowStack {
  static_assert(std::is_trivially_copyable_v<T>);

 public:
  BvhGrowStack() : items_(inline_), size_(0), capacity_(N) {}
  ~BvhGrowStack() {
    if (items_ != inline_) Heap_free(items_);
  }
  BvhGrowStack(const BvhGrowStack&) = delete;
  BvhGrowStack& operator=(const BvhGrowStack&) = delete;

  // Room for `more` pushes; false only when memory is lacking.
  bool Reserve(uint32_t more) {
    const uint64_t need = uint64_t{size_} + more;
    if (need <= capacity_) return true;
    if (need > 0xFFFFFFFFull) return false;
    const bool was_inline = items_ == inline_;
    T* heap = was_inline ? nullptr : items_;
    uint64_t cap = was_inline ? 0 : capacity_;
    if (!Heap_reserve_doubling(&heap, &cap, need, 2ull * N)) return false;
    if (was_inline) std::memcpy(static_cast<void*>(heap), inline_, sizeof(T) * size_);
    items_ = heap;
    capacity_ = cap;
    return true;
  }
  // Grows as needed; false (stack unchanged) only when memory is lacking.
  bool Push(const T& v) {
    if (size_ == capacity_ && !Reserve(1)) return false;
    items_[size_++] = v;
    return true;
  }
  T Pop() { return items_[--size_]; }
  bool Empty() const { return size_ == 0; }
  uint32_t Size() const { return size_; }

 private:
  T inline_[N];
  T* items_;
  uint32_t size_;
  uint64_t capacity_;
};

// Bin of a centre: min(last_bin, trunc(max(0, (c - min) x scale))).
inline uint32_t Bvh_bin_of(float centre, float centroid_min, float scale, uint32_t last_bin) {
  if (scale == 0.0f) return 0;
  float f = (centre - centroid_min) * scale;
  if (!(f > 0.0f)) f = 0.0f;
  if (f >= static_cast<float>(last_bin)) return last_bin;
  return static_cast<uint32_t>(f);
}

// ------------------------------------------------------------ Morton

// 30-bit code of a centre over [lo, lo + 1 / scale] per axis.
uint32_t Bvh_morton_code(const float* centre, const float* lo, const float* scale);
// Per-axis 1 / (hi - lo), 0 for an empty or flat axis; bounds are six floats.
void Bvh_morton_scale(const float* bounds, float* scale);
// Sorts keys by their low 32 bits, stably. 0 when scratch memory is
// lacking; the keys are then a permutation of the input.
[[nodiscard]] int32_t Bvh_radix_sort_keys(uint64_t* keys, uint64_t n);
// Puts records[first, first + count) in Morton order over the given centre
// bounds (six floats) and returns their codes in that order, for the caller
// to Heap_free; null (records untouched) when memory runs out.
uint32_t* Bvh_morton_sort_range(BvhPrimRef* records, uint32_t first, uint32_t count, const float* bounds);
// The same for all n records, into a fresh array that replaces (and frees)
// ctx->refs. Returns the sorted keys, allocated in keys_scope; null leaves
// ctx as it was.
uint64_t* Bvh_morton_sort_all(BvhBuildContext* ctx, uint32_t n, const float* bounds, HeapScope* keys_scope);

// Where to cut a run of sorted codes ([first, end), c[0] belonging to
// slot first): take the top bit in which the run's two end codes disagree;
// the cut goes before the first slot that has it. Runs whose ends agree,
// or cuts that would leave a side empty, are cut in the middle.
uint32_t Bvh_morton_split(const uint32_t* c, uint32_t first, uint32_t end);
// The same over any code array: code(s) is the code of slot s.
template <typename CodeOf>
uint32_t Bvh_morton_split_by(uint32_t first, uint32_t end, CodeOf code) {
  const uint32_t count = end - first;
  const uint32_t a = code(first);
  const uint32_t z = code(end - 1);
  const uint32_t middle = first + count / 2;
  if (a == z) return middle;
  const uint32_t mask = 1u << (31u - static_cast<uint32_t>(__builtin_clz(a ^ z)));
  const uint32_t want = a & mask;
  uint32_t lo = first + 1, hi = end - 1;  // codes are sorted: the answer lies in [lo, hi]
  while (lo < hi) {
    const uint32_t mid = lo + (hi - lo) / 2;
    if ((code(mid) & mask) != want) {
      hi = mid;
    } else {
      lo = mid + 1;
    }
  }
  return lo > first && lo < end ? lo : middle;
}

struct MortonRangeState {
  const BvhBuildContext* ctx;
  BvhNodeAllocator* alloc;
  BvhPrimRef* refs;
  const uint32_t* codes;  // codes[slot - code_offset]
  uint32_t code_offset;
  uint32_t leaf_count;
  uint32_t max_depth;
};
// Builds node over the code-sorted slots [first, end), splitting where the
// highest differing code bit changes.
void Bvh_build_morton_range(MortonRangeState* state, uint32_t node, uint32_t first, uint32_t end, uint32_t depth);

// Builder 2. 1 with the counts set, or 0 (the caller falls back to the
// range builder on ctx->refs, which may be Morton-ordered by then).
[[nodiscard]] int32_t Bvh_build_hlbvh(BvhBuildContext* ctx, uint32_t n, uint32_t capacity, uint32_t* node_count,
                                      uint32_t* leaf_count, uint32_t* max_depth);

// ------------------------------------------------------------ triangles

// Box and centre of triangles 0..n-1 of the tree's sources into the nine
// per-primitive arrays (already sized), and into refs when given; parallel.
void Bvh_compute_triangle_boxes(Bvh* tree, uint32_t n, BvhPrimRef* refs);

// ------------------------------------------------------------ packing

struct BvhPackContext {
  Bvh* tree;
  const float* x;
  const float* y;
  const float* z;
  const int32_t* corners;
};
// Writes the 8-lane blocks and boxes of every leaf in nodes [first, end).
void Bvh_pack_leaf_blocks(const BvhPackContext* ctx, uint32_t first_node, uint32_t end_node);
// Drops the 8-lane layer, leaving the tree without one.
void Bvh_free_packets(Bvh* tree);
void Bvh_free_wide_nodes(Bvh* tree);

// ------------------------------------------------------------ profile

// Bvh_build_nodes writing its profile into *profile instead of publishing.
void Bvh_build_nodes_profiled(Bvh* tree, uint32_t n, const BvhBuildOptions* options, BvhPrimRef* refs,
                              const float* centroid_bounds, BvhBuildProfile* profile);
// Replaces the process-wide record with one build's record.
void Bvh_profile_publish(const BvhBuildProfile* profile);
// Monotonic microseconds for durations.
double Bvh_now_us();

}  // namespace brim
