// Shards of several cells: seed sites grow over neighbouring cells by a
// randomised shortest-path walk; satellites follow their parent and each
// chip centre stands alone.
#include <cfloat>
#include <cmath>
#include <cstring>

#include "cut/fracture_shell/fracture_shell.h"
#include "cut/power_cell/power_cell.h"
#include "runtime/heap/heap.h"
#include "runtime/parallel/parallel.h"

namespace brim {

namespace {
// Gives each site of a shell a shard label and writes the result as offsets plus a site list.
// Neighbour lists come first, from computed power cells. A heap-ordered walk then spreads the seed
// labels over the primary sites; those it misses take the nearest seed, satellites copy their
// parent, and chips get labels after the seeds. Sites must be ordered as seeds, other primaries,
// satellites, chips, because index ranges decide how a site is treated.
constexpr uint32_t kListCapacity = 48;
constexpr uint32_t kNoLabel = 0xFFFFFFFFu;
constexpr uint64_t kEdgeSalt = 0x632BE59BD9B4E019ull;
constexpr uint64_t kSerialSites = 64;

struct HeapEntry {
  double d;
  uint32_t site;
};
inline bool before(const HeapEntry& a, const HeapEntry& b) { return a.d < b.d || (a.d == b.d && a.site < b.site); }
}  // namespace

// Each site has its own block of capacity entries, so parallel ranges never write to the same
// place. A site whose cell cannot be computed gets a count of 0, and if the worker's cell cannot
// be allocated the range keeps the zeros the caller set.
void FractureShell_cell_neighbors_range(void* j, uint32_t worker, uint64_t lo, uint64_t hi) {
  FractureNeighborJob* job = static_cast<FractureNeighborJob*>(j);
  FractureWorker* w = &job->workers[static_cast<int32_t>(worker) < 0 ? 0 : worker % job->worker_count];
  if (!w->cells) {
    w->cells = static_cast<PowerCell*>(Heap_calloc_array(1, sizeof(PowerCell)));
    if (!w->cells) return;
    w->cell_capacity = 1;
  }
  const FractureShell* s = job->shell;
  for (uint64_t b = lo; b < hi; ++b) {
    job->counts[b] = 0;
    if (!PowerCell_compute(s, static_cast<uint32_t>(b), w->cells, &w->spare_cell, &w->clip_scratch)) continue;
    uint32_t c = 0;
    for (uint64_t f = 0; f < w->cells->facets && c < job->capacity; ++f) {
      const uint32_t g = w->cells->facet_generator[f];
      // Facets whose generator is not a site index are left out, and neighbours beyond the
      // capacity are dropped.
      if (g < s->site_count) job->lists[b * job->capacity + c++] = g;
    }
    job->counts[b] = c;
  }
}

int FractureShell_cluster_shards(FractureShell* s, uint64_t seed) {
  const uint64_t N = s->site_count;
  const uint64_t n = s->primary_site_count < N ? s->primary_site_count : N;
  HeapScope scope;
  uint32_t* lists = scope.alloc_array<uint32_t>(n * kListCapacity + 1);
  uint32_t* counts = scope.calloc_array<uint32_t>(n + 1);
  double* dist = scope.alloc_array<double>(N + 1);
  uint32_t* label = scope.alloc_array<uint32_t>(N + 1);
  if (!lists || !counts || !dist || !label) return 0;
  const uint32_t W = n < kSerialSites ? 1 : Parallel_thread_count() + 1;
  FractureWorker* workers = static_cast<FractureWorker*>(Heap_calloc_array(W, sizeof(FractureWorker)));
  if (!workers) return 0;
  FractureNeighborJob job{s, lists, counts, kListCapacity, workers, W};
  if (n < kSerialSites)
    FractureShell_cell_neighbors_range(&job, 0, 0, n);
  else
    Parallel_for(0, n, 16, FractureShell_cell_neighbors_range, &job);
  for (uint32_t i = 0; i < W; ++i) FractureWorker_free(&workers[i]);
  Heap_free(workers);

  for (uint64_t i = 0; i < n; ++i) {
    dist[i] = DBL_MAX;
    label[i] = kNoLabel;
  }
  uint64_t heap_cap = 16, count = 0;
  HeapEntry* heap = static_cast<HeapEntry*>(Heap_alloc_array(heap_cap, sizeof(HeapEntry)));
  if (!heap) return 0;
  auto push = [&](double d, uint32_t v) {
    if (!Heap_reserve_doubling(&heap, &heap_cap, count + 1)) return false;
    uint64_t i = count++;
    heap[i] = {d, v};
    while (i > 0 && before(heap[i], heap[(i - 1) / 2])) {
      const HeapEntry t = heap[i];
      heap[i] = heap[(i - 1) / 2];
      heap[(i - 1) / 2] = t;
      i = (i - 1) / 2;
    }
    return true;
  };
  auto pop = [&]() {
    const HeapEntry top = heap[0];
    heap[0] = heap[--count];
    uint64_t i = 0;
    for (;;) {
      uint64_t m = i;
      const uint64_t l = 2 * i + 1, r = l + 1;
      if (l < count && before(heap[l], heap[m])) m = l;
      if (r < count && before(heap[r], heap[m])) m = r;
      if (m == i) break;
      const HeapEntry t = heap[i];
      heap[i] = heap[m];
      heap[m] = t;
      i = m;
    }
    return top;
  };
  const uint64_t seeds = s->seed_site_count;
  bool ok = true;
  for (uint64_t i = 0; i < seeds && i < n && ok; ++i) {
    dist[i] = 0;
    label[i] = static_cast<uint32_t>(i);
    ok = push(0, static_cast<uint32_t>(i));
  }
  const double* P = s->sites;
  while (ok && count > 0) {
    const HeapEntry e = pop();
    const uint32_t u = e.site;
    // An outdated entry: the site was reached more cheaply after this one was pushed.
    if (e.d > dist[u]) continue;
    for (uint32_t j = 0; j < counts[u] && ok; ++j) {
      const uint32_t v = lists[u * uint64_t{kListCapacity} + j];
      // Only primary sites have a list and an initialised distance.
      if (v >= n) continue;
      // Sorting the pair gives both directions the same random factor: 7 to 3 and 3 to 7 both hash
      // (3 << 32) | 7.
      const uint64_t lo = u < v ? u : v, hi = u < v ? v : u;
      const uint64_t h = Hash_fmix64(((lo << 32) | hi) ^ seed ^ kEdgeSalt);
      // The top 53 bits become a value in [0, 1), so a step costs from 0.25 to just under 1.75
      // times its length; r = 0.5 leaves the length unchanged.
      const double r = static_cast<double>(h >> 11) * 0x1.0p-53;
      const double dx = P[3 * u] - P[3 * v], dy = P[3 * u + 1] - P[3 * v + 1], dz = P[3 * u + 2] - P[3 * v + 2];
      const double nd = e.d + std::sqrt(dx * dx + dy * dy + dz * dz) * (0.25 + 1.5 * r);
      // At equal distance the smaller label wins, so the visiting order does not decide. The push
      // passes the new label on, and as labels can only fall at a fixed distance, the walk still
      // ends.
      if (nd < dist[v] || (nd == dist[v] && label[u] < label[v])) {
        dist[v] = nd;
        label[v] = label[u];
        ok = push(nd, v);
      }
    }
  }
  Heap_free(heap);
  if (!ok) return 0;
  // Sites without a path from a seed, such as those next to empty lists, take the nearest seed in
  // a straight line. Ties keep the lowest index, and without seeds the label is 0.
  for (uint64_t i = 0; i < n; ++i) {
    if (label[i] != kNoLabel) continue;
    double best = DBL_MAX;
    uint32_t bl = 0;
    for (uint64_t q = 0; q < seeds && q < n; ++q) {
      const double dx = P[3 * i] - P[3 * q], dy = P[3 * i + 1] - P[3 * q + 1], dz = P[3 * i + 2] - P[3 * q + 2];
      const double d2 = dx * dx + dy * dy + dz * dz;
      if (d2 < best) {
        best = d2;
        bl = static_cast<uint32_t>(q);
      }
    }
    label[i] = bl;
  }
  // Runs once the primaries are settled, since it copies their labels. Without a parent table site
  // 0 acts as parent, and a parent outside the primaries gives label 0.
  for (uint64_t j = n; j < s->first_chip_site && j < N; ++j) {
    const uint32_t p = s->satellite_parent ? s->satellite_parent[j - n] : 0;
    label[j] = p < n && label[p] != kNoLabel ? label[p] : 0;
  }
  // With 5 seeds and the first chip at site 40, site 42 gets label 7.
  for (uint64_t j = s->first_chip_site; j < N; ++j)
    label[j] = static_cast<uint32_t>(seeds + (j - s->first_chip_site));
  const uint32_t shards = s->shard_count;
  s->shard_offsets = static_cast<uint32_t*>(Heap_calloc_array(uint64_t{shards} + 1, sizeof(uint32_t)));
  s->shard_sites = static_cast<uint32_t*>(Heap_alloc_array(N + 1, sizeof(uint32_t)));
  uint32_t* fill = scope.alloc_array<uint32_t>(uint64_t{shards} + 1);
  if (!s->shard_offsets || !s->shard_sites || !fill) return 0;
  for (uint64_t j = 0; j < N; ++j)
    if (label[j] < shards) ++s->shard_offsets[label[j] + 1];
  for (uint32_t i = 0; i < shards; ++i) s->shard_offsets[i + 1] += s->shard_offsets[i];
  std::memcpy(fill, s->shard_offsets, sizeof(uint32_t) * (uint64_t{shards} + 1));
  // Must apply the same label test as the count above, or the cursors would run past their ranges.
  // Ascending j keeps a shard's sites in index order.
  for (uint64_t j = 0; j < N; ++j)
    if (label[j] < shards) s->shard_sites[fill[label[j]]++] = static_cast<uint32_t>(j);
  return 1;
}

}  // namespace brim
