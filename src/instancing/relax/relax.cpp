// The relaxation passes: grid, counting sort by cell, Jacobi pushes from
// one snapshot of the positions, damped and capped steps, and the pull
// back onto the surface.
#include <atomic>
#include <cmath>
#include <cstring>

#include "instancing/relax/instancing_relax.h"
#include "runtime/heap/heap.h"
#include "runtime/parallel/parallel.h"
#include "spatial/bvh/bvh.h"
#include "spatial/bvh_query/bvh_query.h"
#include "spatial/triangle_cache/triangle_cache.h"

namespace brim {

namespace {

// Compared with squared distances: pairs up to 1e-10 apart count as coincident.
constexpr float kCoincident2 = 1e-20f;
// Cells per block of the start-table scan, and per task of the run sort.
constexpr uint64_t kRelaxScanBlock = 65536;
constexpr uint64_t kRelaxCellGrain = 16384;
// A step is capped at half the radius, so the surface search reaches just past that. For radius 2
// the reach is 1 * 1.001 + 1e-6 = 1.001001.
constexpr float kSurfaceReachSlack = 1.001f;
constexpr float kSurfaceReachPad = 1e-6f;

// One instance as the push reads it, in the grid's sorted order.
struct RelaxPoint {
  // index is the instance's own number, needed to skip the instance itself and to pick the
  // direction for coincident pairs.
  float x, y, z, weight;
  uint32_t index;
};

// The grid's blocks and the caller's cursor go back however the run ends.
struct RelaxScratch {
  RelaxGrid grid{};
  uint32_t* cursor = nullptr;
  uint64_t cursor_capacity = 0;
  SdfClosestResult closest{};
  // Set only after closest was initialised, so a run without a surface never frees it.
  bool closest_used = false;
  ~RelaxScratch() {
    RelaxGrid_free(&grid);
    Heap_free(cursor);
    if (closest_used) SdfClosestResult_free(&closest);
  }
};

// Once positions were written, every way out says the set changed.
struct TouchOnExit {
  // Stays unarmed through the early exits, so a run that wrote nothing leaves the revisions alone.
  // It must be armed before the first write, because a later failure returns directly.
  Instancing* inst;
  bool armed = false;
  ~TouchOnExit() {
    if (armed) Instancing_touch(inst);
  }
};

// Folds the full 128-bit product by XOR of its halves, so the high bits also reach the result.
uint64_t Fold_mul(uint64_t a, uint64_t b) {
  const unsigned __int128 p = static_cast<unsigned __int128>(a) * b;
  return static_cast<uint64_t>(p >> 64) ^ static_cast<uint64_t>(p);
}

}  // namespace

void Relax_coincident_direction(uint64_t i, uint64_t k, float out[3]) {
  const uint64_t h = Fold_mul((i + 1) ^ 0x9e3779b97f4a7c15ull, (k + 1) ^ 0xc2b2ae3d27d4eb4full);
  float d[3];
  // Each axis takes its own 16 bits of the hash and maps them to -1 .. 1: 0 gives -1 and 65535
  // gives 1. The result depends on the two indices alone, so runs repeat exactly.
  for (int c = 0; c < 3; ++c) d[c] = static_cast<float>((h >> (16 * c)) & 0xFFFFu) / 65535.0f * 2.0f - 1.0f;
  float l2 = d[0] * d[0] + d[1] * d[1] + d[2] * d[2];
  if (l2 < 1e-12f) {
    d[0] = 1;
    d[1] = d[2] = 0;
    l2 = 1;
  }
  const float inv = 1.0f / std::sqrt(l2);
  const float sign = i > k ? -1.0f : 1.0f;
  for (int c = 0; c < 3; ++c) out[c] = d[c] * inv * sign;
}

int Instancing_relax(Instancing* inst, float radius, int32_t passes, float strength, const IntArray* indices) {
  return Instancing_relax_on_surface(inst, radius, passes, strength, nullptr, indices);
}

int Instancing_relax_on_surface(Instancing* inst, float radius, int32_t passes, float strength, Geometry* surface,
                                const IntArray* indices) {
  if (!Instancing_is_valid(inst)) return 0;
  const uint64_t n = inst->points.count;
  // The unsigned cast rejects negative indices with the same comparison, as -1 becomes 4294967295.
  // This runs before the nothing-to-do exit, so a bad index fails even with a zero radius.
  if (indices)
    for (uint64_t k = 0; k < indices->count; ++k)
      if (static_cast<uint32_t>(indices->data[k]) >= n) return 0;
  // Written as a negated comparison so that a NaN radius also ends here.
  if (n == 0 || !(radius > 0) || passes <= 0) return 1;
  // A NaN strength passes through the clamp unchanged and is stopped by the negated test that
  // follows.
  const float s = strength < 0 ? 0.0f : (strength > 1 ? 1.0f : strength);
  if (!(s > 0)) return 1;
  VectorArray* pos = &inst->points.positions;
  float* px = pos->x.data;
  float* py = pos->y.data;
  float* pz = pos->z.data;
  if (!px || !py || !pz) return 0;

  const uint32_t workers = Parallel_thread_count() ? Parallel_thread_count() : 1;
  HeapScope scope;
  // Zeroed on purpose: instances missing from the index list keep weight 0, which marks them as
  // fixed.
  float* weight = scope.calloc_array<float>(n);
  float* push[3] = {scope.calloc_array<float>(n), scope.calloc_array<float>(n), scope.calloc_array<float>(n)};
  uint32_t* neighbours = scope.calloc_array<uint32_t>(n);
  uint32_t* cell_of = scope.alloc_array<uint32_t>(n);
  float* largest = scope.calloc_array<float>(workers);
  float* boxes = scope.alloc_array<float>(static_cast<uint64_t>(workers) * 6);
  uint32_t* movable = scope.alloc_array<uint32_t>(n);
  RelaxPoint* packed = scope.alloc_array<RelaxPoint>(n);
  if (!packed || !weight || !push[0] || !push[1] || !push[2] || !neighbours || !cell_of || !largest || !boxes || !movable)
    return 0;
  if (indices) {
    for (uint64_t k = 0; k < indices->count; ++k) weight[static_cast<uint32_t>(indices->data[k])] = 1.0f;
  } else {
    for (uint64_t i = 0; i < n; ++i) weight[i] = 1.0f;
  }
  // Collects the movable instances in ascending order, each once. The list 5, 2, 5 sets two
  // weights and yields 2, 5, so no two tasks write the same instance.
  uint64_t moving = 0;
  for (uint64_t i = 0; i < n; ++i)
    if (weight[i] > 0) movable[moving++] = static_cast<uint32_t>(i);
  if (moving == 0) return 1;

  RelaxScratch scratch;
  TouchOnExit touch{inst};
  int32_t* hint = nullptr;
  VectorArray* normals = &inst->points.normals;
  // Movable instances are put on the surface before the first pass, so every pass starts from
  // surface points. The tree is built only when none is cached.
  if (surface) {
    Bvh* tree = Geometry_cached_bvh(surface);
    if (!tree) {
      (void)Geometry_ensure_triangle_bvh_corners_locked(surface);
      tree = Geometry_cached_bvh(surface);
    }
    if (!tree || Bvh_is_empty(tree)) return 0;
    hint = scope.alloc_array<int32_t>(n);
    if (!hint) return 0;
    // -1 stands for no known primitive; the loop below replaces it for every movable instance.
    for (uint64_t i = 0; i < n; ++i) hint[i] = -1;
    SdfClosestResult_init(&scratch.closest);
    scratch.closest_used = true;
    sdf_closest(tree, &scratch.closest, pos, -1.0f);
    if (scratch.closest.count != n) return 0;
    const SdfClosestResult& c = scratch.closest;
    for (uint64_t k = 0; k < moving; ++k) {
      const uint32_t i = movable[k];
      // A miss may come after earlier instances were already moved. The guard is armed by then, so
      // the return still advances the revisions.
      if (!c.found.data[i]) return 0;
      touch.armed = true;
      px[i] = c.point.x.data[i];
      py[i] = c.point.y.data[i];
      pz[i] = c.point.z.data[i];
      VectorArray_set(normals, i, Vec3{c.normal.x.data[i], c.normal.y.data[i], c.normal.z.data[i]});
      hint[i] = c.primitive.data[i];
    }
  }

  const float r2 = radius * radius;
  const float half = radius * 0.5f;
  RelaxGrid& grid = scratch.grid;
  for (int32_t pass = 0; pass < passes; ++pass) {
    // Rebuilt each pass because the positions moved. The cell size is at least the radius, so
    // everything within the radius of a point lies in the 3 x 3 x 3 block around its cell.
    if (!RelaxGrid_build(&grid, px, py, pz, n, radius, 0.0f, boxes, workers, &scratch.cursor,
                         &scratch.cursor_capacity))
      return 0;
    // One allocation serves all passes, since n never changes during the run.
    if (!grid.sorted) {
      grid.sorted = static_cast<uint32_t*>(Heap_alloc_array(n, sizeof(uint32_t)));
      if (!grid.sorted) return 0;
    }
    std::memset(largest, 0, workers * sizeof(float));
    // The extra last entry counts nothing, so after the exclusive scan it holds n. Counts 2, 0, 3,
    // 0 become 0, 2, 2, 5, and cell c owns the slots start[c] up to start[c + 1].
    std::memset(grid.start, 0, (grid.cell_total + 1) * sizeof(uint32_t));
    Parallel_for(0, n, kRelaxGrain, [&](uint32_t, uint64_t lo, uint64_t hi) {
      for (uint64_t i = lo; i < hi; ++i) {
        const uint32_t c = static_cast<uint32_t>(RelaxGrid_cell(&grid, px[i], py[i], pz[i]));
        cell_of[i] = c;
        // Several workers can count into one cell, hence the atomic add. Relaxed order is enough
        // because only the totals matter, and they are read after the loop has ended.
        std::atomic_ref<uint32_t>(grid.start[c]).fetch_add(1, std::memory_order_relaxed);
      }
    });
    Parallel_exclusive_scan(grid.start, grid.cell_total + 1, kRelaxScanBlock);
    // The sort advances the cursors as it claims slots, while start must keep the run boundaries
    // for the search.
    std::memcpy(scratch.cursor, grid.start, (grid.cell_total + 1) * sizeof(uint32_t));
    Parallel_for(0, n, kRelaxGrain, [&](uint32_t, uint64_t lo, uint64_t hi) {
      for (uint64_t i = lo; i < hi; ++i) {
        const uint32_t slot = std::atomic_ref<uint32_t>(scratch.cursor[cell_of[i]]).fetch_add(1, std::memory_order_relaxed);
        grid.sorted[slot] = static_cast<uint32_t>(i);
      }
    });
    // Claims come in any order; ascending runs keep the neighbour order, and
    // with it every sum, the same on any worker count.
    Parallel_for(0, grid.cell_total, kRelaxCellGrain, [&](uint32_t, uint64_t lo, uint64_t hi) {
      for (uint64_t c = lo; c < hi; ++c) {
        uint32_t* run = grid.sorted + grid.start[c];
        const uint32_t len = grid.start[c + 1] - grid.start[c];
        // Insertion sort, suited to short runs: 7, 3, 5 becomes 3, 7, 5 and then 3, 5, 7.
        for (uint32_t a = 1; a < len; ++a) {
          const uint32_t v = run[a];
          uint32_t b = a;
          for (; b > 0 && run[b - 1] > v; --b) run[b] = run[b - 1];
          run[b] = v;
        }
      }
    });

    // Positions and weights copied out in sorted order: a row of three
    // cells is then one contiguous run to read.
    Parallel_for(0, n, kRelaxGrain, [&](uint32_t, uint64_t lo, uint64_t hi) {
      for (uint64_t t = lo; t < hi; ++t) {
        const uint32_t K = grid.sorted[t];
        packed[t] = RelaxPoint{px[K], py[K], pz[K], weight[K], K};
      }
    });
    const uint64_t dx = static_cast<uint64_t>(grid.dims[0]);
    const uint64_t dxy = dx * static_cast<uint64_t>(grid.dims[1]);
    Parallel_for(0, moving, kRelaxGrain, [&](uint32_t worker, uint64_t lo, uint64_t hi) {
      float most = 0;
      for (uint64_t k = lo; k < hi; ++k) {
        const uint32_t i = movable[k];
        const uint64_t c = cell_of[i];
        const float wi = weight[i];
        float acc[3] = {0, 0, 0};
        uint32_t count = 0;
        for (int oz = -1; oz <= 1; ++oz)
          for (int oy = -1; oy <= 1; ++oy) {
            // First cell of a row of three along x. Negative offsets wrap as unsigned and cancel
            // in the sum. With dims 5, 4, 3 and c = 27, oy = oz = -1 gives 26 - 5 - 20 = 1, so
            // cells 1 to 3 are read. Cells are clamped away from the border, so the row stays
            // inside the table.
            const uint64_t first = c - 1 + static_cast<uint64_t>(static_cast<int64_t>(oy) * static_cast<int64_t>(dx)) +
                                   static_cast<uint64_t>(static_cast<int64_t>(oz) * static_cast<int64_t>(dxy));
            const uint32_t end = grid.start[first + 3];
            for (uint32_t slot = grid.start[first]; slot < end; ++slot) {
              const RelaxPoint& o = packed[slot];
              const uint32_t K = o.index;
              if (K == i) continue;
              const float d[3] = {px[i] - o.x, py[i] - o.y, pz[i] - o.z};
              const float d2 = (d[1] * d[1] + d[0] * d[0]) + d[2] * d[2];
              if (d2 >= r2) continue;
              // Two movable instances take half the overlap each; against a fixed one, of weight
              // 0, the share is 1. With radius 1 and a distance of 0.6, the overlap 0.4 becomes a
              // push of 0.2 or 0.4. wi is 1 here, so the divisor is never zero.
              const float share = wi / (wi + o.weight);
              float dir[3];
              float overlap;
              if (d2 > kCoincident2) {
                const float len = std::sqrt(d2);
                overlap = radius - len;
                for (int a = 0; a < 3; ++a) dir[a] = d[a] / len;
              } else {
                // At this distance the difference vector gives no usable direction, so the indices
                // supply one and the overlap is the full radius.
                Relax_coincident_direction(i, K, dir);
                overlap = radius;
              }
              for (int a = 0; a < 3; ++a) acc[a] += overlap * share * dir[a];
              ++count;
              most = overlap > most ? overlap : most;
            }
          }
        for (int a = 0; a < 3; ++a) push[a][i] = acc[a];
        neighbours[i] = count;
      }
      // Merged by maximum instead of assigned, because one worker may run several ranges in a
      // pass.
      float& slot = largest[worker < workers ? worker : 0];
      slot = most > slot ? most : slot;
    });
    float f = 0;
    for (uint32_t w = 0; w < workers; ++w) f = largest[w] > f ? largest[w] : f;
    if (f < radius * kRelaxStopFraction) break;

    touch.armed = true;
    Parallel_for(0, moving, kRelaxGrain, [&](uint32_t, uint64_t lo, uint64_t hi) {
      for (uint64_t k = lo; k < hi; ++k) {
        const uint32_t i = movable[k];
        const uint32_t nb = neighbours[i];
        if (nb == 0) continue;
        const float fn = static_cast<float>(nb);
        // Damping by neighbour count. Strength 1 gives 1 / fn, the average push; 4 neighbours at
        // strength 0.5 give 2.5 / 16 = 0.15625. With a single neighbour the factor is 1 at any
        // strength.
        const float kk = (fn * s - s + 1.0f) / (fn * fn);
        float step[3] = {kk * push[0][i], kk * push[1][i], kk * push[2][i]};
        const float l2 = (step[1] * step[1] + step[0] * step[0]) + step[2] * step[2];
        // Caps the step at half the radius while keeping its direction. For radius 1, a step of
        // length 2 is scaled by sqrt(0.25 / 4) = 0.25, down to 0.5.
        if (l2 > half * half && l2 > kCoincident2) {
          const float scale = std::sqrt(half * half / l2);
          for (float& v : step) v *= scale;
        }
        if (!surface) {
          px[i] += step[0];
          py[i] += step[1];
          pz[i] += step[2];
          continue;
        }
        const float target[3] = {px[i] + step[0], py[i] + step[1], pz[i] + step[2]};
        ClosestHit hit;
        // Without a hit the step is dropped and the instance keeps its position, normal and hint.
        if (!Geometry_closest_point(surface, target, half * kSurfaceReachSlack + kSurfaceReachPad, hint[i], &hit))
          continue;
        px[i] = hit.point[0];
        py[i] = hit.point[1];
        pz[i] = hit.point[2];
        hint[i] = hit.primitive;
        VectorArray_set(normals, i, Vec3{hit.direction[0], hit.direction[1], hit.direction[2]});
      }
    });
  }
  // Also reached when the first pass stopped before moving anything, so a run that got as far as
  // the passes reports a change on success.
  touch.armed = true;
  return 1;
}

}  // namespace brim
