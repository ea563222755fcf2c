// The strips stage of the strips path: hole loops and runs, a strip for
// every left/right run pair of each chain, the points the strips put on
// kept edges spliced into those faces, then the fill of what is still open.
#include <cstdio>

#include "meshops/bevel/carve2/carve2.h"
#include "meshops/bevel/carve2/carve2_debug.h"
#include "meshops/bevel/carve2/carve2_fill.h"
#include "meshops/bevel/carve2/carve2_holes.h"
#include "meshops/bevel/carve2/carve2_strip.h"
#include "meshops/bevel/carve2/carve2_strips.h"
#include "runtime/heap/heap.h"
#include "runtime/os/os.h"

namespace brim {

namespace {

constexpr uint32_t kSpliceMaxCorners = 120;
constexpr uint32_t kSpliceInsertLimit = 250;
// Caps the insertions gathered for one edge and so sizes the `order` buffer.
constexpr uint32_t kSpliceMaxPerEdge = 64;

// Working memory for both functions below: the stage uses the hole set and chain lists, the splice
// the insertion chains. The destructor covers their early returns.
struct StageScratch {
  Carve2HoleSet holes{};
  uint32_t* chain_starts = nullptr;
  uint32_t* chain_runs = nullptr;
  Carve2KeyMap first_insert{};
  int32_t* next_insert = nullptr;
  ~StageScratch() {
    Carve2HoleSet_free(&holes);
    Heap_free(chain_starts);
    Heap_free(chain_runs);
    Carve2KeyMap_free(&first_insert);
    Heap_free(next_insert);
  }
};

void PrintLoops(const Carve2HoleSet& h) {
  for (uint32_t i = 0; i < h.loop_count; ++i) {
    std::fprintf(stderr, "loop %u:", i);
    for (uint32_t k = h.loop_starts[i]; k < h.loop_starts[i + 1]; ++k) {
      const Carve2LoopPoint& p = h.points[k];
      std::fprintf(stderr, " [v%u ch%d s%u j%d c2=%d s2=%u t%.3f]", p.vertex, p.chain, static_cast<uint32_t>(p.side),
                   p.junction, p.chain2, static_cast<uint32_t>(p.side2), p.arc);
    }
    std::fprintf(stderr, "\n");
  }
  for (uint32_t r = 0; r < h.run_count; ++r) {
    const Carve2Run& run = h.runs[r];
    std::fprintf(stderr, "run %u: loop %u first %u count %u chain %d side %u junction %d\n", r, run.loop, run.first,
                 run.count, run.chain, static_cast<uint32_t>(run.side), run.junction);
  }
}

}  // namespace

// Strips may have placed vertices in the middle of kept edges. Unless the kept face gets the same
// vertices, its one long edge faces two short strip edges and the surface stays open there.
int32_t Carve2_splice_insertions(Carve2State* s, const Carve2HoleSet* h) {
  StageScratch owned;
  StageScratch* x = &owned;
  Carve2Mesh* m = &s->mesh;
  if (!h->insert_count) return 1;
  // Insertions of one key chained in list order.
  if (!Carve2KeyMap_init(&x->first_insert, h->insert_count)) return 0;
  x->next_insert = static_cast<int32_t*>(Heap_alloc_array(h->insert_count, sizeof(int32_t)));
  if (!x->next_insert) return 0;
  // Walking backwards while prepending leaves each list in recording order: if insertions 0 and 2
  // share a key, 2 becomes the head first and 0 is then put in front of it.
  for (uint32_t i = h->insert_count; i-- > 0;) {
    const uint32_t head = Carve2KeyMap_find(&x->first_insert, h->insert_keys[i]);
    x->next_insert[i] = head == kCarve2None ? -1 : static_cast<int32_t>(head);
    if (!Carve2KeyMap_insert(&x->first_insert, h->insert_keys[i], i)) return 0;
  }
  uint32_t vertices[kSpliceMaxCorners + kSpliceInsertLimit];
  int32_t sources[kSpliceMaxCorners + kSpliceInsertLimit];
  uint32_t order[kSpliceMaxPerEdge];
  // Fixed before the loop because replacements are appended; they are already spliced and must not
  // be visited again.
  const uint32_t faces = m->face_count;
  for (uint32_t f = 0; f < faces; ++f) {
    // Generated faces were built with the inserted vertices, so just the kept ones need them.
    if (m->face_states[f] != kCarve2Kept) continue;
    const uint32_t b = m->face_offsets[f], e = m->face_offsets[f + 1];
    if (e - b > kSpliceMaxCorners) continue;
    uint32_t n = 0;
    bool touched = false;
    for (uint32_t c = b; c < e; ++c) {
      const uint32_t from = m->corner_vertices[c], to = m->corner_vertices[c + 1 == e ? b : c + 1];
      vertices[n] = from;
      sources[n] = m->corner_sources[c];
      ++n;
      const uint32_t head = Carve2KeyMap_find(&x->first_insert, Carve2_half_edge_key(from, to));
      if (head == kCarve2None) continue;
      touched = true;
      uint32_t k = 0;
      for (int32_t i = static_cast<int32_t>(head); i >= 0 && k < kSpliceMaxPerEdge; i = x->next_insert[i])
        order[k++] = static_cast<uint32_t>(i);
      // Stable insertion sort by level.
      for (uint32_t i = 1; i < k; ++i) {
        const uint32_t t = order[i];
        uint32_t j = i;
        // The strict comparison keeps equal levels in recording order, which is what makes the
        // sort stable.
        while (j > 0 && h->insert_levels[order[j - 1]] > h->insert_levels[t]) {
          order[j] = order[j - 1];
          --j;
        }
        order[j] = t;
      }
      for (uint32_t i = 0; i < k; ++i) {
        // The same vertex recorded twice in succession on this edge becomes a single corner.
        if (i > 0 && h->insert_vertices[order[i]] == h->insert_vertices[order[i - 1]]) continue;
        // n counts original and inserted corners together. Once it reaches 250, just original
        // corners are added, at most 119 more, so the 370 entries suffice.
        if (n >= kSpliceInsertLimit) continue;
        vertices[n] = h->insert_vertices[order[i]];
        // An inserted corner takes the source of the corner at which its edge starts.
        sources[n] = m->corner_sources[c];
        ++n;
      }
    }
    if (!touched) continue;
    const uint32_t sheet = m->face_sheets[f];
    // Reserving before the old face is marked deleted means that a failure here leaves it in
    // place.
    if (!Carve2Mesh_reserve(m, 1, n)) return 0;
    m->face_states[f] = kCarve2Deleted;
    if (Carve2Mesh_add_face(m, vertices, n, 0, sources, sheet, kCarve2Kept) == kCarve2None) return 0;
  }
  return 1;
}

int32_t Carve2_strips(Carve2State* s) {
  const bool debug = Carve2_debug_enabled() != 0;
  Carve2EdgeTable_free(&s->edges);
  if (!Carve2EdgeTable_build(&s->edges, &s->mesh)) return 0;
  StageScratch x;
  Carve2HoleSet* h = &x.holes;
  if (!Carve2_hole_loops(s, h) || !Carve2_loop_runs(h)) return 0;
  if (debug)
    std::fprintf(stderr, "carve2: %u hole loops, %u runs, %u chains\n", h->loop_count, h->run_count, s->chain_count);
  if (Os_getenv("BRIM_BEVEL_CARVE2_LOOPS")) PrintLoops(*h);

  const uint32_t nc = s->chain_count;
  // Groups the runs by chain with a counting sort. Runs on chains 1, 0, 1 give counts 0, 1, 2,
  // starts 0, 1, 3 and the run list 1, 0, 2; the runs of chain c lie between starts c and c + 1.
  x.chain_starts = static_cast<uint32_t*>(Heap_calloc_array(nc + 1ull, sizeof(uint32_t)));
  x.chain_runs = static_cast<uint32_t*>(Heap_alloc_array(h->run_count ? h->run_count : 1, sizeof(uint32_t)));
  if (!x.chain_starts || !x.chain_runs) return 0;
  // Runs without a valid chain are skipped. The fill loop below must use the same condition, or
  // its cursors would leave their ranges.
  for (uint32_t r = 0; r < h->run_count; ++r)
    if (h->runs[r].chain >= 0 && static_cast<uint32_t>(h->runs[r].chain) < nc) ++x.chain_starts[h->runs[r].chain + 1];
  for (uint32_t c = 0; c < nc; ++c) x.chain_starts[c + 1] += x.chain_starts[c];
  {
    // The cursors advance while filling, so they work on a copy; chain_starts is needed unchanged
    // afterwards.
    uint32_t* cursor = static_cast<uint32_t*>(Heap_alloc_array(nc ? nc : 1, sizeof(uint32_t)));
    if (!cursor) return 0;
    for (uint32_t c = 0; c < nc; ++c) cursor[c] = x.chain_starts[c];
    for (uint32_t r = 0; r < h->run_count; ++r)
      if (h->runs[r].chain >= 0 && static_cast<uint32_t>(h->runs[r].chain) < nc) x.chain_runs[cursor[h->runs[r].chain]++] = r;
    Heap_free(cursor);
  }

  for (uint32_t c = 0; c < nc; ++c) {
    uint32_t lefts = 0, rights = 0;
    for (uint32_t k = x.chain_starts[c]; k < x.chain_starts[c + 1]; ++k) (h->runs[x.chain_runs[k]].side ? rights : lefts)++;
    if (lefts && rights) {
      // A chain broken into several runs has no fixed partner per run, so each left run is tried
      // against each right one. Pairs without a common arc range return at once.
      for (uint32_t i = x.chain_starts[c]; i < x.chain_starts[c + 1]; ++i) {
        if (h->runs[x.chain_runs[i]].side != 0) continue;
        for (uint32_t j = x.chain_starts[c]; j < x.chain_starts[c + 1]; ++j) {
          if (h->runs[x.chain_runs[j]].side != 1) continue;
          // Copies: a strip may grow the run array's neighbours, never the runs.
          const Carve2Run left = h->runs[x.chain_runs[i]], right = h->runs[x.chain_runs[j]];
          if (!Carve2_chain_strip(s, h, c, &left, &right)) return 0;
        }
      }
      continue;
    }
    // With one rail absent no strip is possible. The chain is marked failed just when it is longer
    // than four times the largest offset and the switch is on; otherwise the hole fill below is
    // left to deal with the gap.
    if (s->chains[c].length > 4 * s->max_offset && Carve2_drop_soft_enabled() && s->chain_failed)
      s->chain_failed[c] = 1;
    if (debug) std::fprintf(stderr, "carve2: chain %u has no %s rail\n", c, lefts ? "right" : "left");
  }

  // Runs after the last strip, because rails, half-edge lookups and insertion keys refer to the
  // kept edges before they are split.
  if (!Carve2_splice_insertions(s, h)) return 0;
  if (debug) Carve2_check(s, "strips+insertions", 0);
  return Carve2_open_holes(s, h);
}

}  // namespace brim
