// The edge operation passes: gather the candidate edges of one kind,
// order them, and apply them, in parallel on disjoint partitions of two
// staggered grids when the mesh is large, the rest serially.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "remesh/isotropic/remesh_internal.h"
#include "runtime/heap/heap.h"
#include "runtime/parallel/parallel.h"

namespace brim {

using namespace rv;

namespace {

// Faces per gather block. It also fixes where each block writes, 3 * 4096 = 12288 candidates
// apart.
constexpr uint32_t kGatherBlock = 4096;
constexpr uint32_t kInsertionMax = 48;
// Below this many candidates a pass runs serially; kSecondPhaseAbove is the number of deferred
// ones that must be exceeded before the shifted grid is tried.
constexpr uint32_t kParallelCandidates = 512;
constexpr uint32_t kSecondPhaseAbove = 255;
constexpr uint32_t kCancelEvery = 1024;
// Three digits of 11 bits, at shifts 0, 11 and 22, cover a 32-bit key, the last one having only 10
// bits left.
constexpr uint32_t kDigitBits = 11;
constexpr uint32_t kBuckets = 1u << kDigitBits;
constexpr uint64_t kSortChunk = 32768;

void* Word_pointer(const uint64_t* stats, uint32_t w) {
  void* p;
  std::memcpy(&p, &stats[w], sizeof p);
  return p;
}
void Set_word_pointer(uint64_t* stats, uint32_t w, void* p) {
  // Cleared first so that the upper bytes are defined where a pointer is shorter than 64 bits.
  uint64_t v = 0;
  std::memcpy(&v, &p, sizeof p);
  stats[w] = v;
}

// A buffer kept in two statistics words (pointer, capacity in bytes).
void* Stat_buffer(RemeshMesh& m, uint32_t word, uint64_t bytes) {
  void* p = Word_pointer(m.stats, word);
  uint64_t cap = m.stats[word + 1];
  // When growing fails, p and cap are unchanged, so writing them back keeps the old buffer on
  // record and it can still be freed.
  void* got = Remesh_grow_buffer(&p, &cap, bytes);
  Set_word_pointer(m.stats, word, p);
  m.stats[word + 1] = cap;
  return got;
}

// Maps a float to an unsigned number with the same order: negative values have all bits flipped,
// others get the top bit set. So -2 becomes 0x3FFFFFFF, -1 becomes 0x407FFFFF and 1 becomes
// 0xBF800000.
inline uint32_t Key_image(float key) {
  uint32_t u;
  std::memcpy(&u, &key, sizeof u);
  return (u & 0x80000000u) ? ~u : (u | 0x80000000u);
}

void Insertion_sort(RemeshCandidate* a, uint32_t n) {
  for (uint32_t i = 1; i < n; ++i) {
    const RemeshCandidate x = a[i];
    uint32_t j = i;
    // Only a strictly larger key is moved, so equal keys keep their incoming order. Gathered
    // candidates come in half-edge order, which then settles ties just as
    // Remesh_compare_candidates does.
    for (; j > 0 && a[j - 1].key > x.key; --j) a[j] = a[j - 1];
    a[j] = x;
  }
}

inline double Now() { return Clock_wall_ms(); }

// Callers count a result of 1 as applied, and Run_partition marks a candidate for a later phase on
// 2. Partition -1 stands for a serial run. The default case is kRemeshShorten, a flip with its
// last argument set.
int Apply_one(RemeshMesh& m, uint32_t op, uint32_t h, int32_t partition, RemeshSlotRange& slots) {
  switch (op) {
    case kRemeshSplit:
      return Remesh_split_edge(m, h, partition, slots);
    case kRemeshCollapse:
      return Remesh_collapse_edge(m, h, partition);
    case kRemeshFlip:
      return Remesh_flip_edge(m, h, partition, false);
    default:
      return Remesh_flip_edge(m, h, partition, true);
  }
}

struct PhaseContext {
  RemeshMesh* mesh;
  uint32_t op;
  RemeshCandidate* sorted;
  uint8_t* marks;
  // Has one entry more than there are partitions; partition k owns sorted[start[k]] up to
  // sorted[start[k + 1] - 1], and the same range of marks.
  const uint64_t* start;
  uint32_t vertex_base;
  uint32_t face_base;
  // One counter per partition, so workers do not need atomics; the totals are added up after the
  // parallel run.
  uint32_t* applied;
  uint32_t* deferred;
};

void Run_partition(void* ctx, uint32_t, uint64_t lo, uint64_t) {
  PhaseContext& c = *static_cast<PhaseContext*>(ctx);
  const uint64_t k = lo;
  const uint64_t first = c.start[k], end = c.start[k + 1];
  // A cancelled partition leaves its counters and marks at zero, so its candidates are dropped and
  // not passed on to the next phase.
  if (first == end || Parallel_is_cancelled()) return;
  RemeshCandidate* items = c.sorted + first;
  const uint32_t n = static_cast<uint32_t>(end - first);
  Remesh_sort_candidates(items, n);
  // New slots follow from the candidate's place in the sorted array, one vertex and two faces
  // each, so partitions cannot collide. With first = 100 and end = 140, the partition owns
  // vertices 100 to 139 and faces 200 to 279 past the bases.
  RemeshSlotRange slots{c.vertex_base + static_cast<uint32_t>(first), c.vertex_base + static_cast<uint32_t>(end),
                        c.face_base + 2 * static_cast<uint32_t>(first), c.face_base + 2 * static_cast<uint32_t>(end)};
  uint32_t applied = 0, deferred = 0;
  for (uint32_t i = 0; i < n; ++i) {
    const int r = Apply_one(*c.mesh, c.op, items[i].halfedge, static_cast<int32_t>(k), slots);
    if (r == 1) {
      ++applied;
    } else if (r == 2) {
      c.marks[first + i] = 1;
      ++deferred;
    }
  }
  c.applied[k] = applied;
  c.deferred[k] = deferred;
}

}  // namespace

void* Remesh_grow_buffer(void** buffer, uint64_t* capacity, uint64_t bytes) {
  if (*buffer && *capacity >= bytes) return *buffer;
  // Half as much again plus 4096 bytes keeps slowly growing requests from reallocating each time:
  // 10000 bytes asked for gives 19096.
  const uint64_t want = bytes + bytes / 2 + 4096;
  void* p = Heap_realloc(*buffer, want);
  if (!p) return nullptr;
  *buffer = p;
  *capacity = want;
  return p;
}

void Remesh_free_pass_buffers(RemeshMesh& m) {
  for (uint32_t w : {kRemeshStatCandidates, kRemeshStatPartScratch, kRemeshStatMarks}) {
    Heap_free(Word_pointer(m.stats, w));
    m.stats[w] = 0;
    m.stats[w + 1] = 0;
  }
}

// Breaking ties by half-edge makes the order total for distinct half-edges, so even the unstable
// std::sort gives one fixed result.
int Remesh_compare_candidates(const RemeshCandidate& a, const RemeshCandidate& b) {
  if (a.key < b.key) return -1;
  if (a.key > b.key) return 1;
  return a.halfedge < b.halfedge ? -1 : (a.halfedge > b.halfedge ? 1 : 0);
}

// Sorts by ascending key: insertion sort for short lists, else a radix sort from the lowest digit
// up. Each pass must keep the order of equal digits, or it would undo the passes before it.
void Remesh_sort_candidates(RemeshCandidate* items, uint32_t count) {
  if (count < 2) return;
  if (count <= kInsertionMax) {
    Insertion_sort(items, count);
    return;
  }
  const uint64_t chunks = Parallel_chunk_count(count, kSortChunk);
  RemeshCandidate* spare = static_cast<RemeshCandidate*>(Heap_alloc_array(count, sizeof(RemeshCandidate)));
  uint64_t* table = static_cast<uint64_t*>(Heap_alloc_array(chunks * kBuckets, sizeof(uint64_t)));
  // Without memory for the radix sort, the candidates are sorted in place, so this function cannot
  // fail.
  if (!spare || !table) {
    Heap_free(spare);
    Heap_free(table);
    std::sort(items, items + count,
              [](const RemeshCandidate& a, const RemeshCandidate& b) { return Remesh_compare_candidates(a, b) < 0; });
    return;
  }
  RemeshCandidate* from = items;
  RemeshCandidate* to = spare;
  uint64_t start[kBuckets + 1];
  for (uint32_t shift = 0; shift < 32; shift += kDigitBits) {
    const uint32_t first_digit = (Key_image(from[0].key) >> shift) & (kBuckets - 1);
    // True when all candidates have the same digit, which would make the pass a plain copy. Flip
    // gains of 1 to 4 give keys alike in their lower 22 bits, so only the pass at shift 22 moves
    // anything.
    auto shared = [&] { return start[first_digit + 1] - start[first_digit] == count; };
    const RemeshCandidate* in = from;
    RemeshCandidate* out = to;
    Parallel_bucket_scan_write_in(
        table, count, kSortChunk, kBuckets, start,
        [&](uint64_t, uint64_t lo, uint64_t hi, uint64_t* row) {
          for (uint64_t i = lo; i < hi; ++i) ++row[(Key_image(in[i].key) >> shift) & (kBuckets - 1)];
        },
        [&](uint64_t, uint64_t lo, uint64_t hi, uint64_t* row) {
          if (shared()) return;
          for (uint64_t i = lo; i < hi; ++i) out[row[(Key_image(in[i].key) >> shift) & (kBuckets - 1)]++] = in[i];
        });
    // Nothing was written to the other array in this case, so the two must not be swapped.
    if (shared()) continue;
    std::swap(from, to);
  }
  // After an odd number of swaps the sorted data lies in the spare array and has to be copied
  // back.
  if (from != items) std::memcpy(items, from, sizeof(RemeshCandidate) * count);
  Heap_free(spare);
  Heap_free(table);
}

// Scans all live faces and writes candidates in half-edge order. The returned list lies in a
// buffer owned by m.stats, so the caller must not free it, and the next gather overwrites it.
// False means out of memory; finding no candidates is a success with a null list.
bool Remesh_gather_candidates(RemeshMesh& m, uint32_t op, uint32_t since, RemeshCandidate** items_out,
                              uint32_t* count_out) {
  *items_out = nullptr;
  *count_out = 0;
  const uint32_t nf = m.face_count;
  if (nf == 0) return true;
  // Room for the worst case, all three half-edges of every face at 8 bytes each, so a block can
  // never run into the next one's space.
  RemeshCandidate* items = static_cast<RemeshCandidate*>(Stat_buffer(m, kRemeshStatCandidates, 24ull * nf));
  const uint32_t blocks = (nf + kGatherBlock - 1) / kGatherBlock;
  uint32_t* counts = static_cast<uint32_t*>(Heap_alloc_array(blocks, sizeof(uint32_t)));
  if (!items || !counts) {
    Heap_free(counts);
    return false;
  }
  const uint32_t* cv = m.corner_vertex;
  const int32_t* opp = m.opposite;
  auto body = [&](uint32_t, uint64_t lo, uint64_t hi) {
    for (uint64_t k = lo; k < hi; ++k) {
      RemeshCandidate* out = items + 3ull * kGatherBlock * k;
      uint32_t n = 0;
      const uint32_t f_end = std::min<uint32_t>(nf, static_cast<uint32_t>((k + 1) * kGatherBlock));
      for (uint32_t f = static_cast<uint32_t>(k * kGatherBlock); f < f_end; ++f) {
        if (cv[3 * f] == kRemeshNone) continue;
        for (uint32_t j = 0; j < 3; ++j) {
          const uint32_t h = 3 * f + j;
          const uint32_t a = cv[h], b = cv[Remesh_next(h)];
          // Skips an edge when neither end has been stamped since the given pass; a since of 0
          // turns the filter off.
          if (since != 0 && m.vertex_stamp[a] < since && m.vertex_stamp[b] < since) continue;
          const int32_t o = opp[h];
          // Takes an interior edge only from the lower of its two half-edges, so it is listed
          // once. Boundary half-edges have no partner and go through.
          if (o >= 0 && h > static_cast<uint32_t>(o)) continue;
          const float L = Len2(Sub(m.positions[a], m.positions[b]));
          // The target length is the mean of both ends' sizing, and squares are compared to avoid
          // roots. Sizing 1 and 3 gives S = 4; an edge of length 6 has L = 36 and, if split, the
          // key -9. Negated keys put the longest edges first, while collapse keys put the shortest
          // first.
          const float sm = (m.sizing[a] + m.sizing[b]) * 0.5f;
          const float S = sm * sm;
          switch (op) {
            case kRemeshSplit:
              if (L > m.split_ratio_sq * S && (o >= 0 || !m.lock_boundary)) out[n++] = {h, -L / S};
              break;
            case kRemeshCollapse:
              if (L < m.short_ratio_sq * S) out[n++] = {h, L / S};
              break;
            case kRemeshShorten:
              // In lengths, the edge must be more than twice the target and the other diagonal
              // less than 0.6 of the edge: an edge of 10 needs a diagonal under 6.
              if (o >= 0 && m.halfedge_chain[h] == -1 && L > 4.0f * S) {
                const uint32_t c = cv[Remesh_prev(h)], d = cv[Remesh_prev(static_cast<uint32_t>(o))];
                if (Len2(Sub(m.positions[c], m.positions[d])) < 0.36f * L) out[n++] = {h, -L / S};
              }
              break;
            default:
              if (o >= 0 && m.halfedge_chain[h] == -1) {
                const uint32_t c = cv[Remesh_prev(h)], d = cv[Remesh_prev(static_cast<uint32_t>(o))];
                const int gain = Remesh_flip_gain(m, a, b, c, d);
                if (gain > 0) out[n++] = {h, -static_cast<float>(gain)};
              }
              break;
          }
        }
      }
      counts[k] = n;
    }
  };
  if (m.parallel)
    Parallel_for(0, blocks, 1, body);
  else
    body(0, 0, blocks);
  uint32_t total = 0;
  // Closes the gaps between blocks in ascending order. If block 0 found 10, block 1 moves from
  // slot 12288 to slot 10. The target never lies past the source, but the ranges may overlap,
  // hence memmove.
  for (uint32_t k = 0; k < blocks; ++k) {
    const RemeshCandidate* from = items + 3ull * kGatherBlock * k;
    if (from != items + total && counts[k]) std::memmove(items + total, from, sizeof(RemeshCandidate) * counts[k]);
    total += counts[k];
  }
  Heap_free(counts);
  *items_out = total ? items : nullptr;
  *count_out = total;
  return true;
}

void Remesh_reserve_dead_slots(RemeshMesh& m, uint32_t vb, uint32_t ve, uint32_t fb, uint32_t fe) {
  // Slots a partition leaves untaken keep fixed contents, so a pass gives
  // the same bytes whichever worker ran which partition.
  const size_t n = ve > vb ? ve - vb : 0;
  std::memset(m.positions + vb, 0, n * sizeof(Vec3));
  std::memset(m.normals + vb, 0, n * sizeof(Vec3));
  std::memset(m.sizing + vb, 0, n * sizeof(float));
  // Bytes of 0xFF make every 32-bit entry -1, the value for no source face and no chain.
  std::memset(m.source_face + vb, 0xFF, n * sizeof(int32_t));
  std::memset(m.chain_hint + vb, 0xFF, n * sizeof(int32_t));
  std::memset(m.partition + vb, 0, n * sizeof(int32_t));
  std::memset(m.partition_shifted + vb, 0, n * sizeof(int32_t));
  std::memset(m.valence + vb, 0, n * sizeof(uint16_t));
  std::memset(m.target_valence + vb, 0, n);
  std::memset(m.vertex_stamp + vb, 0, n * sizeof(uint32_t));
  for (uint32_t v = vb; v < ve; ++v) {
    m.vertex_flags[v] = kRemeshVertexDead;
    m.vertex_halfedge[v] = kRemeshNone;
  }
  for (uint64_t h = 3ull * fb; h < 3ull * fe; ++h) {
    m.corner_vertex[h] = kRemeshNone;
    m.opposite[h] = -1;
    m.halfedge_chain[h] = -1;
  }
}

// Applies one phase on the grid chosen by use_shifted_partition. Candidates are grouped by
// partition, each group runs on one worker, and the number applied is returned. On success items
// comes back in grouped order, so marks[i] tells whether items[i] was deferred.
uint32_t Remesh_apply_partitioned(RemeshMesh& m, uint32_t op, RemeshCandidate* items, uint32_t count, uint8_t* marks,
                                  bool* ok) {
  *ok = false;
  const uint32_t n = m.partition_slots;
  uint64_t* start = static_cast<uint64_t*>(Heap_calloc_array(n + 1, sizeof(uint64_t)));
  uint32_t* applied = static_cast<uint32_t*>(Heap_calloc_array(n ? n : 1, sizeof(uint32_t)));
  uint32_t* deferred = static_cast<uint32_t*>(Heap_calloc_array(n ? n : 1, sizeof(uint32_t)));
  uint64_t* costs = static_cast<uint64_t*>(Heap_alloc_array(n ? n : 1, sizeof(uint64_t)));
  auto done = [&](uint32_t r) {
    Heap_free(start);
    Heap_free(applied);
    Heap_free(deferred);
    Heap_free(costs);
    return r;
  };
  if (!start || !applied || !deferred || !costs || n == 0) return done(0);
  RemeshCandidate* sorted = nullptr;
  {
    void* p = Word_pointer(m.stats, kRemeshStatPartScratch);
    uint64_t cap = m.stats[kRemeshStatPartScratch + 1];
    if (!p || cap < 8ull * count) {
      void* q = Heap_realloc(p, 12ull * count + 4096);
      if (!q) return done(0);
      Set_word_pointer(m.stats, kRemeshStatPartScratch, q);
      m.stats[kRemeshStatPartScratch + 1] = 12ull * count + 4096;
      p = q;
    }
    sorted = static_cast<RemeshCandidate*>(p);
  }
  const int32_t* P = m.use_shifted_partition ? m.partition_shifted : m.partition;
  // The start vertex decides the partition. Both the counting and the filling loop must get the
  // same answer, so no operation may run between them.
  auto part_of = [&](const RemeshCandidate& c) -> uint32_t {
    const uint32_t v = m.corner_vertex[c.halfedge];
    if (v == kRemeshNone) return 0;
    return static_cast<uint32_t>(P[v]) % n;
  };
  // Counts go one place up, so the running sum turns them into start offsets: 2, 0 and 3
  // candidates give 0, 2, 2, 5. The plain counts are saved as costs before they are overwritten.
  for (uint32_t i = 0; i < count; ++i) ++start[part_of(items[i]) + 1];
  for (uint32_t k = 0; k < n; ++k) {
    costs[k] = start[k + 1];
    start[k + 1] += start[k];
  }
  {
    uint64_t* cursor = static_cast<uint64_t*>(Heap_alloc_array(n, sizeof(uint64_t)));
    if (!cursor) return done(0);
    // The fill advances a copy because Run_partition still needs the untouched offsets.
    std::memcpy(cursor, start, n * sizeof(uint64_t));
    for (uint32_t i = 0; i < count; ++i) sorted[cursor[part_of(items[i])]++] = items[i];
    Heap_free(cursor);
  }
  const uint32_t vbase = m.vertex_count, fbase = m.face_count;
  if (op == kRemeshSplit) {
    // All room is reserved before the workers start, since the arrays cannot be moved while they
    // write to them.
    if (!Remesh_reserve_vertices(m, static_cast<uint64_t>(vbase) + count) ||
        !Remesh_reserve_faces(m, static_cast<uint64_t>(fbase) + 2ull * count))
      return done(0);
    Remesh_reserve_dead_slots(m, vbase, vbase + count, fbase, fbase + 2 * count);
  }
  std::memset(marks, 0, count);
  PhaseContext ctx{&m, op, sorted, marks, start, vbase, fbase, applied, deferred};
  ParallelItemOptions options{};
  options.costs = costs;
  options.sort_by_cost = 1;
  Parallel_for_each_weighted(n, &options, &Run_partition, &ctx);
  if (op == kRemeshSplit) {
    // Every reserved slot counts from here on, even those no split took; these stay marked dead.
    // The serial path instead ends its counts at the last slot used.
    m.vertex_count = vbase + count;
    m.face_count = fbase + 2 * count;
  }
  std::memcpy(items, sorted, sizeof(RemeshCandidate) * count);
  uint32_t total = 0;
  for (uint32_t k = 0; k < n; ++k) total += applied[k];
  *ok = true;
  return done(total);
}

uint32_t Remesh_apply_serial(RemeshMesh& m, uint32_t op, RemeshCandidate* items, uint32_t count, bool sort_first,
                             bool* ok) {
  *ok = false;
  if (sort_first) Remesh_sort_candidates(items, count);
  // Empty ranges at the end of the mesh; only splits widen them below, by one vertex and two faces
  // per candidate.
  RemeshSlotRange slots{m.vertex_count, m.vertex_count, m.face_count, m.face_count};
  if (op == kRemeshSplit) {
    if (!Remesh_reserve_vertices(m, static_cast<uint64_t>(m.vertex_count) + count) ||
        !Remesh_reserve_faces(m, static_cast<uint64_t>(m.face_count) + 2ull * count))
      return 0;
    slots.vertex_end = m.vertex_count + count;
    slots.face_end = m.face_count + 2 * count;
  }
  uint32_t applied = 0;
  for (uint32_t i = 0; i < count; ++i) {
    // A cancelled run still stores the new counts below and reports success, so splits already
    // made stay part of the mesh.
    if (i % kCancelEvery == 0 && Parallel_is_cancelled()) break;
    if (Apply_one(m, op, items[i].halfedge, -1, slots) == 1) ++applied;
  }
  if (op == kRemeshSplit) {
    m.vertex_count = slots.next_vertex;
    m.face_count = slots.next_face;
  }
  *ok = true;
  return applied;
}

// Runs one kind of operation: gather, then apply on the first grid, on the shifted grid for what
// was deferred, and serially for the rest. Small sets go straight to the serial step. Returns the
// number applied, or -1 on failure.
int64_t Remesh_run_pass(RemeshMesh& m, uint32_t op, uint32_t since) {
  double t = Now();
  RemeshCandidate* items = nullptr;
  uint32_t count = 0;
  const bool gathered = Remesh_gather_candidates(m, op, since, &items, &count);
  double t1 = Now();
  Remesh_stat_add_double(m.stats, kRemeshStatPhaseMs + 4 * op, t1 - t);
  if (!gathered) return -1;
  m.stats[kRemeshStatGathered + op] += count;
  if (count == 0) return 0;
  if (op == kRemeshSplit && m.face_limit != 0) {
    // Each split is budgeted at two faces: a limit of 1000 with 995 live faces leaves room for 2.
    // The list is sorted before it is cut so that the edges longest for their target are kept.
    const uint32_t room = m.live_face_count >= m.face_limit ? 0u : (m.face_limit - m.live_face_count) / 2;
    if (room < count) {
      std::sort(items, items + count,
                [](const RemeshCandidate& a, const RemeshCandidate& b) { return Remesh_compare_candidates(a, b) < 0; });
      if (room == 0) return 0;
      count = room;
    }
  }
  uint64_t applied = 0;
  bool ok = true;
  if (m.parallel && count >= kParallelCandidates) {
    uint8_t* marks = static_cast<uint8_t*>(Stat_buffer(m, kRemeshStatMarks, count));
    if (!marks) return -1;
    m.use_shifted_partition = 0;
    applied += Remesh_apply_partitioned(m, op, items, count, marks, &ok);
    if (!ok) return -1;
    // Packs the deferred candidates to the front in place, which works because items was put back
    // in the order of marks.
    auto keep_marked = [&] {
      uint32_t kept = 0;
      for (uint32_t i = 0; i < count; ++i)
        if (marks[i]) items[kept++] = items[i];
      count = kept;
    };
    keep_marked();
    m.stats[kRemeshStatDeferred + op] += count;
    t = Now();
    Remesh_stat_add_double(m.stats, kRemeshStatPhaseMs + 4 * op + 1, t - t1);
    if (count > kSecondPhaseAbove) {
      m.use_shifted_partition = 1;
      applied += Remesh_apply_partitioned(m, op, items, count, marks, &ok);
      m.use_shifted_partition = 0;
      if (!ok) return -1;
      keep_marked();
    }
    t1 = Now();
    Remesh_stat_add_double(m.stats, kRemeshStatPhaseMs + 4 * op + 2, t1 - t);
    if (count) {
      // The leftovers are not sorted again; they run in the grouped order the last phase left.
      applied += Remesh_apply_serial(m, op, items, count, false, &ok);
      m.stats[kRemeshStatSerial + op] += count;
      if (!ok) return -1;
    }
    Remesh_stat_add_double(m.stats, kRemeshStatPhaseMs + 4 * op + 3, Now() - t1);
  } else {
    applied = Remesh_apply_serial(m, op, items, count, true, &ok);
    Remesh_stat_add_double(m.stats, kRemeshStatPhaseMs + 4 * op + 3, Now() - t1);
    m.stats[kRemeshStatSerial + op] += count;
    if (!ok) return -1;
  }
  m.stats[kRemeshStatOps + op] += applied;
  if (op == kRemeshSplit) m.live_face_count += static_cast<uint32_t>(2 * applied);
  // The subtraction is capped at the current count so that the unsigned value cannot wrap below
  // zero.
  if (op == kRemeshCollapse) m.live_face_count -= static_cast<uint32_t>(std::min<uint64_t>(2 * applied, m.live_face_count));
  return static_cast<int64_t>(applied);
}

}  // namespace brim
