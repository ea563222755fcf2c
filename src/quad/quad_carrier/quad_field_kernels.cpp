// Launch rules and the graph and patch range kernels of the quad builder.
#include <algorithm>
#include <atomic>
#include <cstring>

#include "quad/quad_carrier/quad_carrier.h"
#include "quad/quad_simplify/quad_simplify.h"

namespace brim {

// Decides whether a range body runs inline or in parallel, and supplies bodies that work on rows,
// half-edge buckets and mesh patches. The launchers return 0 for empty or inline work; otherwise
// one returns 1 and the other its task count. Row cleaning records how many entries each row
// keeps, and the copy kernel later packs those entries into a level. Patch simplification calls a
// replaceable function held in an atomic, and the default one also records its requests.
uint32_t QuadField_launch(uint64_t n, uint64_t inline_max, uint64_t grain, ParallelBody body, void* ctx) {
  if (n == 0) return 0;
  if (n <= inline_max || Parallel_is_serial()) {
    body(ctx, 0, 0, n);
    return 0;
  }
  Parallel_for(0, n, grain, body, ctx);
  return 1;
}

namespace {

struct BlockContext {
  ParallelBody body;
  void* ctx;
  uint64_t n, block;
};

void RunBlocks(void* p, uint32_t worker, uint64_t lo, uint64_t hi) {
  const BlockContext* b = static_cast<const BlockContext*>(p);
  for (uint64_t t = lo; t < hi; ++t) {
    // The last block is cut at n: 1000 items in blocks of 256 make 4 tasks, the last covering 768
    // to 1000.
    const uint64_t s = t * b->block, e = std::min(s + b->block, b->n);
    b->body(b->ctx, worker, s, e);
  }
}

}  // namespace

uint32_t QuadField_launch_blocks(uint64_t n, uint64_t inline_max, uint64_t block, ParallelBody body, void* ctx) {
  if (n == 0) return 0;
  if (n <= inline_max || Parallel_is_serial()) {
    body(ctx, 0, 0, n);
    return 0;
  }
  BlockContext b{body, ctx, n, block};
  const uint64_t tasks = (n + block - 1) / block;
  Parallel_tasks(tasks, &RunBlocks, &b);
  return static_cast<uint32_t>(tasks);
}

// Each row is sorted and made unique in place, and only its first kept[r] entries count
// afterwards. The offsets stay as they were, so the rows have gaps until they are copied.
void QuadField_sort_unique_rows_range(QuadRowsContext* c, uint64_t lo, uint64_t hi) {
  for (uint64_t r = lo; r < hi; ++r) {
    uint32_t* first = c->columns + c->offsets[r];
    uint32_t* last = c->columns + c->offsets[r + 1];
    std::sort(first, last);
    c->kept[r] = static_cast<uint32_t>(std::unique(first, last) - first);
  }
}

// The level's offsets must already be the running sum of kept and its columns sized to match,
// since rows are written straight to their final places.
void QuadField_copy_range(QuadCopyContext* c, uint64_t lo, uint64_t hi) {
  for (uint64_t r = lo; r < hi; ++r) {
    std::memcpy(c->level->adjacency_columns.data() + c->level->adjacency_offsets[r], c->columns + c->offsets[r],
                sizeof(uint32_t) * c->kept[r]);
  }
}

// Pairs half-edges that run in opposite directions between the same two vertices. Sorting on the
// larger endpoint brings candidates together, with ties ordered by corner number, so the result
// does not depend on the order within a bucket.
void QuadField_pair_opposite_corners_range(QuadPairContext* c, uint64_t lo, uint64_t hi) {
  std::vector<std::pair<uint32_t, uint32_t>> pairs;
  for (uint64_t v = lo; v < hi; ++v) {
    pairs.clear();
    for (uint32_t i = c->bucket_offsets[v]; i < c->bucket_offsets[v + 1]; ++i) {
      const uint32_t k = c->bucket_entries[i];
      pairs.emplace_back(std::max(c->corners[k], c->corners[QuadCarrier_next_corner(k)]), k);
    }
    std::sort(pairs.begin(), pairs.end());
    for (size_t i = 0; i < pairs.size();) {
      size_t j = i + 1;
      while (j < pairs.size() && pairs[j].first == pairs[i].first) ++j;
      // Only groups of exactly two are paired; for other sizes the opposite entries are left as
      // they came in.
      if (j - i == 2) {
        const uint32_t c1 = pairs[i].second, c2 = pairs[i + 1].second;
        // The directions must be opposed: 3 to 8 pairs with 8 to 3, but two half-edges both
        // running 3 to 8 stay unpaired.
        if (c->corners[QuadCarrier_next_corner(c2)] == c->corners[c1] &&
            c->corners[QuadCarrier_next_corner(c1)] == c->corners[c2]) {
          c->opposite[c1] = static_cast<int32_t>(c2);
          c->opposite[c2] = static_cast<int32_t>(c1);
        }
      }
      i = j;
    }
  }
}

namespace {

// Only the default simplifier updates these, so they stand still while a replacement is set.
std::atomic<uint64_t> g_patch_calls{0};
std::atomic<size_t> g_patch_target{0}, g_patch_count{0};

size_t OwnSimplifier(uint32_t* destination, const uint32_t* indices, size_t index_count, const float* positions,
                     size_t vertex_count, size_t stride, const uint8_t* locks, size_t target_index_count,
                     float target_error, uint32_t options) {
  g_patch_calls.fetch_add(1, std::memory_order_relaxed);
  g_patch_target.store(target_index_count, std::memory_order_relaxed);
  g_patch_count.store(index_count, std::memory_order_relaxed);
  return QuadSimplify_run(destination, indices, index_count, positions, vertex_count, stride, locks,
                          target_index_count, target_error, options, nullptr);
}

std::atomic<QuadPatchSimplifyFn> g_simplifier{&OwnSimplifier};

constexpr float kNoErrorBound = 3.4e38f;

}  // namespace

// Returns the function that was in place, so a caller can put it back later; null selects the
// default.
QuadPatchSimplifyFn QuadField_set_patch_simplifier(QuadPatchSimplifyFn fn) {
  return g_simplifier.exchange(fn ? fn : &OwnSimplifier);
}

QuadPatchSimplifyFn QuadField_patch_simplifier() { return g_simplifier.load(); }

QuadPatchRequest QuadField_patch_requests() {
  return QuadPatchRequest{g_patch_calls.load(), g_patch_target.load(), g_patch_count.load()};
}

size_t QuadField_patch_target_indices(uint64_t target_faces, uint32_t patch_faces, uint32_t total_faces) {
  // The patch gets its share of the target plus a quarter, and 64 faces on top. With target 1000,
  // a patch of 200 out of 4000 faces gives 62.5, so 62 + 64 = 126 faces or 378 indices. The total
  // must not be zero.
  const double x = static_cast<double>(target_faces) * patch_faces / total_faces * 1.25;
  return (static_cast<size_t>(x) + 64) * 3;
}

void QuadField_simplify_patch_range(QuadPatchContext* c, uint64_t lo, uint64_t hi) {
  constexpr uint32_t kUnseen = 0xFFFFFFFFu;
  std::vector<uint32_t> local_of;  // per global vertex: its local index, or kUnseen
  std::vector<uint32_t> local_ids, indices, dest;
  std::vector<float> pos;
  std::vector<uint8_t> locks;
  // Loaded once, so the whole range uses one function even if another is set meanwhile.
  const QuadPatchSimplifyFn simplify = g_simplifier.load();
  for (uint64_t p = lo; p < hi; ++p) {
    const QuadPatch patch = c->patches[p];
    std::vector<uint32_t>& out = c->output[p];
    const uint32_t faces = patch.end - patch.first;
    // Local indices go to the patch's vertices in ascending global order,
    // the order a sort of all its (vertex, slot) pairs gives; only the
    // distinct vertices are sorted.
    uint32_t top = 0;
    for (uint32_t k = 0; k < faces; ++k) {
      const uint32_t t = c->triangles[patch.first + k];
      top = std::max({top, c->corners[3 * t], c->corners[3 * t + 1], c->corners[3 * t + 2]});
    }
    // The table only grows and is shared by the patches of this range; new entries start as
    // kUnseen.
    if (faces > 0 && local_of.size() <= top) local_of.resize(size_t{top} + 1, kUnseen);
    local_ids.clear();
    for (uint32_t k = 0; k < faces; ++k) {
      const uint32_t t = c->triangles[patch.first + k];
      for (uint32_t j = 0; j < 3; ++j) {
        const uint32_t v = c->corners[3 * t + j];
        if (local_of[v] != kUnseen) continue;
        // The 0 only marks the vertex as seen; its real local index is written after the sort.
        local_of[v] = 0;
        local_ids.push_back(v);
      }
    }
    std::sort(local_ids.begin(), local_ids.end());
    pos.clear();
    locks.clear();
    for (size_t i = 0; i < local_ids.size(); ++i) {
      const uint32_t v = local_ids[i];
      local_of[v] = static_cast<uint32_t>(i);
      pos.insert(pos.end(), {c->positions[3 * v], c->positions[3 * v + 1], c->positions[3 * v + 2]});
      locks.push_back((c->lock_a && c->lock_a[v]) || (c->lock_b && c->lock_b[v]) ? 1 : 0);
    }
    indices.resize(3 * size_t{faces});
    for (uint32_t k = 0; k < faces; ++k) {
      const uint32_t t = c->triangles[patch.first + k];
      for (uint32_t j = 0; j < 3; ++j) indices[3 * k + j] = local_of[c->corners[3 * t + j]];
    }
    // Resets just the entries this patch touched, which restores the all-kUnseen state the next
    // patch relies on without clearing the whole table.
    for (const uint32_t v : local_ids) local_of[v] = kUnseen;
    // A seam vertex has triangles this patch cannot see, so a collapse onto
    // it could pass the link test here and still pinch the whole mesh: the
    // seam's neighbours in the patch are held as well.
    if (c->lock_b)
      for (uint32_t k = 0; k < faces; ++k) {
        const uint32_t t = c->triangles[patch.first + k];
        // Tests the caller's lock_b and not the local locks being written, so the hold reaches one
        // ring of triangles and does not spread further.
        if (!c->lock_b[c->corners[3 * t]] && !c->lock_b[c->corners[3 * t + 1]] && !c->lock_b[c->corners[3 * t + 2]])
          continue;
        for (uint32_t j = 0; j < 3; ++j) locks[indices[3 * k + j]] = 1;
      }
    // Old output is dropped before the empty test, so a patch without faces ends with an empty
    // list.
    std::vector<uint32_t>().swap(out);
    if (faces == 0) continue;
    const size_t target = QuadField_patch_target_indices(*c->target_faces, faces, *c->total_faces);
    dest.assign(indices.size(), 0);
    // The stride of 12 bytes is three packed floats. The error limit is close to the largest
    // float, so in practice the index target governs.
    const size_t got = simplify(dest.data(), indices.data(), indices.size(), pos.data(), local_ids.size(), 12,
                                locks.data(), target, kNoErrorBound, *c->options);
    dest.resize(std::min(got, dest.size()));
    for (uint32_t& id : dest) id = local_ids[id];
    // Copying instead of moving keeps the capacity of dest for the next patch.
    out = dest;
  }
}

}  // namespace brim
